// The wizard's pages without a display: resume rule, page flow, buttons, stored state and
// the texts the pages show.
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_wizard_model.h"
#include "groundwork/tests/checks/Fixture.h"
#include "support/core/Logger.h"

namespace groundwork::test {
namespace {

// The checks' fixture for the case's folder and logger; no host is loaded.
class WizardModelTest : public ChecksTest {
 protected:
  // Fresh preferences from the case's "prefs.txt", as a new start reads them.
  std::shared_ptr<Preferences> prefs() {
    // Each call builds a new object from the same file, so a test that reads back through prefs()
    // sees what was really written, not what the flow's own object holds in memory.
    return std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
  }
  // The state is set through the same object that is returned, and the tests that read it back
  // with prefs() rely on setLastState having reached the file by then.
  std::shared_ptr<Preferences> prefsInState(const std::string& state) {
    auto p = prefs();
    p->setLastState(state);
    return p;
  }
  // Only the logger and the options are set. The options go in by address, so checks built from
  // this must not outlive the fixture.
  CheckServices services() { return CheckServices{logger_, nullptr, nullptr, &options_, nullptr}; }
};

TEST_F(WizardModelTest, PageTableInWizardOrder) {
  const struct {
    Page page;
    const char* cls;
    const char* title;
    bool timer;
  } expected[] = {
      {Page::Initializer, "InitializerPage", "Initializing", true},
      {Page::Registration, "RegistrationPage", "Registration", true},
      {Page::Verifying, "VerifyingPage", "Verifying System...", true},
      {Page::VerifiedWithErrors, "VerifiedWithErrorsPage", "Open Issues", false},
      {Page::VerifiedSuccessfully, "VerifiedSuccessfullyPage", "Success", true},
      {Page::Download, "DownloadPage", "Download", true},
      {Page::Downloaded, "DownloadedPage", "Download", false},
  };
  // ASSERT rather than EXPECT, because the loop indexes the table by the expected rows and would
  // read past the end of a shorter one.
  ASSERT_EQ(pageTable().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    // Only this line depends on the position in the table; the texts and the timer flag are looked
    // up by page, so the order and the lookup are tested separately.
    EXPECT_EQ(pageTable()[i].page, expected[i].page);
    // The names are C strings, so STREQ compares their characters; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(pageInfo(expected[i].page).className, expected[i].cls);
    EXPECT_STREQ(pageInfo(expected[i].page).title, expected[i].title);
    EXPECT_EQ(pageInfo(expected[i].page).timer, expected[i].timer);
  }
}

TEST_F(WizardModelTest, WindowTitles) {
  // An empty product name drops its separator too, so the title does not become "Groundwork -  -
  // Initializing".
  EXPECT_EQ(windowTitle("", "Initializing"), "Groundwork - Initializing");
  EXPECT_EQ(windowTitle("Zynaro Roreruda 13.0", "Registration"), "Groundwork - Zynaro Roreruda 13.0 - Registration");
  EXPECT_EQ(windowTitle("Zynaro Roreruda 13.0", "Verifying System..."),
            "Groundwork - Zynaro Roreruda 13.0 - Verifying System...");
}

// The match is exact: "checked" and "Checked " (with a trailing blank) count as unknown, just like
// "Installed?". Unknown states lead to registration but stay stored as they are; only the empty
// state is replaced, by "Initializing".
TEST_F(WizardModelTest, ResumeFromEachStoredState) {
  const struct {
    const char* stored;
    Page page;
    const char* after;  // the state stored afterwards
  } cases[] = {
      {"", Page::Registration, "Initializing"},
      {"Initializing", Page::Registration, "Initializing"},
      {"Registered", Page::Verifying, "Registered"},
      {"Checked", Page::VerifiedSuccessfully, "Checked"},
      {"Downloading", Page::Download, "Downloading"},
      {"Downloaded", Page::Downloaded, "Downloaded"},
      {"Installed?", Page::Registration, "Installed?"},
      {"checked", Page::Registration, "checked"},
      {"Checked ", Page::Registration, "Checked "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Every case starts without a file, so nothing stored by the row before can decide the
    // outcome.
    fs::remove(dir_ / "prefs.txt");
    WizardFlow flow(logger_, options_);
    flow.initialised(prefsInState(c.stored), HostFacts{});
    EXPECT_EQ(flow.next(Page::Initializer), c.page);
    EXPECT_EQ(prefs()->getLastState(), c.after);
  }
}

TEST_F(WizardModelTest, FirstStartWithoutPreferencesStoresInitializing) {
  // The fixture must not have left a file here, or the later check that nothing is stored would
  // prove nothing.
  ASSERT_FALSE(fs::exists(dir_ / "prefs.txt"));
  WizardFlow flow(logger_, options_);
  // Before initialisation the chained successor follows and nothing is stored.
  EXPECT_EQ(flow.next(Page::Initializer), Page::Registration);
  EXPECT_FALSE(fs::exists(dir_ / "prefs.txt"));
  // The same flow goes on after the early call. Both calls to next() answer Registration, so it is
  // the stored state that shows the preferences now take part.
  flow.initialised(prefs(), HostFacts{});
  EXPECT_EQ(flow.next(Page::Initializer), Page::Registration);
  EXPECT_EQ(prefs()->getLastState(), "Initializing");
}

TEST_F(WizardModelTest, InstalledRevisionGoesToSuccessWhateverStored) {
  // Every kind of stored state is tried, even unknown text, because the installed revision must
  // outrank the resume rule. The file stays between rounds, but prefsInState overwrites the state
  // each time.
  for (const char* stored : {"", "Initializing", "Registered", "Downloading", "Downloaded", "junk"}) {
    SCOPED_TRACE(stored);
    WizardFlow flow(logger_, options_);
    HostFacts facts;
    facts.allreadyInstalled = true;
    flow.initialised(prefsInState(stored), facts);
    // Read before next() is called: initialised() itself must store "Checked", so the state is
    // right even if the wizard is closed on its first page.
    EXPECT_EQ(prefs()->getLastState(), "Checked");
    EXPECT_EQ(flow.next(Page::Initializer), Page::VerifiedSuccessfully);
  }
}

// An empty optional means arrive() gives no value for that button or label, which is not the same
// as false. Registration, for instance, says nothing about cancel, while Downloaded turns it off
// explicitly. The two Registration rows differ only in newInstall, which alone decides whether
// back is enabled there.
TEST_F(WizardModelTest, ButtonsOnArrival) {
  const struct {
    Page page;
    bool newInstall;
    std::optional<bool> back, forward, cancel;
    std::optional<std::string> backLabel, forwardLabel;
  } cases[] = {
      {Page::Initializer, true, false, false, {}, {}, {}},
      {Page::Registration, true, true, false, {}, {}, {}},
      {Page::Registration, false, false, false, {}, {}, {}},
      {Page::Verifying, true, false, false, {}, {}, {}},
      {Page::VerifiedWithErrors, true, true, false, {}, "< Restart", {}},
      {Page::VerifiedSuccessfully, true, false, true, true, {}, "&Download >"},
      {Page::Download, true, false, false, {}, "< &Back", {}},
      {Page::Downloaded, true, false, true, false, {}, {}},
  };
  for (const auto& c : cases) {
    // The suffix tells the two Registration rows apart in a failure message.
    SCOPED_TRACE(pageInfo(c.page).className + std::string(c.newInstall ? " new" : " upgrade"));
    WizardFlow flow(logger_, options_);
    HostFacts facts;
    facts.newInstall = c.newInstall;
    flow.initialised(prefs(), facts);
    const Buttons b = flow.arrive(c.page);
    EXPECT_EQ(b.back, c.back);
    EXPECT_EQ(b.forward, c.forward);
    EXPECT_EQ(b.cancel, c.cancel);
    EXPECT_EQ(b.backLabel, c.backLabel);
    EXPECT_EQ(b.forwardLabel, c.forwardLabel);
  }
}

// The plain chain, with no pass run and no page arrived at: the two directions mirror each other,
// so Verifying leads to VerifiedWithErrors, whose prev is Verifying again. The next page of
// Initializer is left out because it depends on the stored state.
TEST_F(WizardModelTest, BackAndForwardOfEachPage) {
  WizardFlow flow(logger_, options_);
  flow.initialised(prefs(), HostFacts{});
  const struct {
    Page page;
    std::optional<Page> next, prev;
  } cases[] = {
      {Page::Registration, Page::Verifying, Page::Initializer},
      {Page::Verifying, Page::VerifiedWithErrors, Page::Registration},  // before the pass ends
      {Page::VerifiedWithErrors, Page::VerifiedSuccessfully, Page::Verifying},
      {Page::VerifiedSuccessfully, Page::Download, Page::VerifiedWithErrors},
      {Page::Download, Page::Downloaded, Page::VerifiedSuccessfully},
      {Page::Downloaded, std::nullopt, Page::Download},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pageInfo(c.page).className);
    EXPECT_EQ(flow.next(c.page), c.next);
    EXPECT_EQ(flow.prev(c.page), c.prev);
  }
  // The chain ends here as it does after Downloaded: no page, rather than the same page again.
  EXPECT_EQ(flow.prev(Page::Initializer), std::nullopt);
}

// Only an error (status 3) holds the user at the open issues; a warning (status 2) or an empty
// list goes on to success. With ignorechecks set, an error no longer matters, and this holds for a
// failed worker too, since its failure arrives as an ordinary check list.
TEST_F(WizardModelTest, VerifyingPageFollowsThePass) {
  const CheckServices s = services();
  const auto err = std::make_shared<Found>(s, "Disks", std::vector<BaseCheck::Issue>{{3, "too small"}});
  const auto warn = std::make_shared<Found>(s, "Network", std::vector<BaseCheck::Issue>{{2, "slow"}});
  const struct {
    const char* name;
    CheckList checks;
    bool ignore;
    Page next;
  } cases[] = {
      {"no checks", {}, false, Page::VerifiedSuccessfully},
      {"warnings only", {warn}, false, Page::VerifiedSuccessfully},
      {"an error", {warn, err}, false, Page::VerifiedWithErrors},
      {"an error, ignored", {err}, true, Page::VerifiedSuccessfully},
      {"failed worker", failedPassCheckList(s), false, Page::VerifiedWithErrors},
      {"failed worker, ignored", failedPassCheckList(s), true, Page::VerifiedSuccessfully},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate options for each case, so one row's ignore flag cannot reach the next. They are
    // declared before the flow and so outlive it. The checks still point to the fixture's options;
    // the flag is given to the flow alone.
    Options o;
    o.ignorechecks = c.ignore;
    WizardFlow flow(logger_, o);
    flow.initialised(prefs(), HostFacts{});
    // Arriving clears the finished flag, so it has to come before passFinished(); the other way
    // round the result would look like a pass still running.
    flow.arrive(Page::Verifying);
    flow.passFinished(c.checks);
    EXPECT_TRUE(flow.passFinishedFlag());
    EXPECT_EQ(flow.next(Page::Verifying), c.next);
  }
}

TEST_F(WizardModelTest, SuccessAfterAPassStaysForTheRun) {
  const CheckServices s = services();
  const auto err = std::make_shared<Found>(s, "Disks", std::vector<BaseCheck::Issue>{{3, "too small"}});
  WizardFlow flow(logger_, options_);
  flow.initialised(prefs(), HostFacts{});
  flow.arrive(Page::Verifying);
  // An empty list counts as a pass without errors, which is enough to fix the success page as the
  // successor.
  flow.passFinished({});
  EXPECT_EQ(flow.next(Page::Verifying), Page::VerifiedSuccessfully);
  // A later pass with errors no longer changes where the verifying page leads.
  flow.arrive(Page::Verifying);
  // Arriving again resets the finished flag but not the earlier success; the two are kept
  // separately, as the next lines show.
  EXPECT_FALSE(flow.passFinishedFlag());
  flow.passFinished({err});
  EXPECT_EQ(flow.next(Page::Verifying), Page::VerifiedSuccessfully);
}

TEST_F(WizardModelTest, FailedWorkerGivesOneVerificationError) {
  const CheckList checks = failedPassCheckList(services());
  // Stops here on an empty list, because the lines below index its first element.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]->shortDescription(), "Verification");
  ASSERT_EQ(checks[0]->issues().size(), 1u);
  EXPECT_EQ(checks[0]->issues()[0].first, checkStatusError);
  EXPECT_EQ(checks[0]->issues()[0].second,
            "The readiness checks could not be run. Check the log file for details.");
  // The row has the status as a word and the issue's text; the check's own name, "Verification",
  // does not appear in it.
  EXPECT_EQ(issueRows(checks), (std::vector<std::vector<std::string>>{
                                   {"Error", "The readiness checks could not be run. Check the log file for details."}}));
}

TEST_F(WizardModelTest, LeavingRegistrationByBackStoresRegisteredAndResumesAtVerifying) {
  WizardFlow flow(logger_, options_);
  flow.initialised(prefs(), HostFacts{});
  ASSERT_EQ(flow.next(Page::Initializer), Page::Registration);
  // Quote, bracket, brace and semicolon in the name must survive being written to the preferences
  // file and read back, so they must not end or break the stored value.
  flow.leave(Page::Registration, "Acme ]'};");
  EXPECT_EQ(prefs()->getLastState(), "Registered");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "Acme ]'};");
  // The first page initialises again with new preferences and continues at the checks.
  flow.initialised(prefs(), HostFacts{});
  // The same flow answered Registration before. Its answer must follow the preferences given last,
  // not a successor remembered from the first initialisation.
  EXPECT_EQ(flow.next(Page::Initializer), Page::Verifying);
}

// Unlike leaving the page, cancelling must not store "Registered": the next start would then skip
// registration and go straight to the checks. The typed name is kept all the same.
TEST_F(WizardModelTest, CancelOnRegistrationSavesNameKeepsState) {
  {
    // The block ends the first flow before the file is read again, as when the wizard is closed
    // and started anew.
    WizardFlow flow(logger_, options_);
    flow.initialised(prefs(), HostFacts{});
    flow.next(Page::Initializer);
    flow.cancel(Page::Registration, "Typed Name");
  }
  auto p = prefs();
  EXPECT_EQ(p->getLastState(), "Initializing");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(p->getRegistrationInfo()), "Typed Name");
  // Cancel elsewhere stores nothing.
  WizardFlow flow(logger_, options_);
  flow.initialised(p, HostFacts{});
  flow.cancel(Page::Verifying, "Other");
  // Read through new preferences, so the check is on the file: the "Other" passed with the cancel
  // must not have replaced the saved name.
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "Typed Name");
}

// Without a client, leaving the page changes neither the state nor the location. With one, the
// state becomes "Checked" and the drive letter "E" is stored as the full folder, "E:\Tarn_DVD".
TEST_F(WizardModelTest, LeavingSuccessStoresLocationOnlyWithClient) {
  for (bool client : {false, true}) {
    SCOPED_TRACE(client);
    fs::remove(dir_ / "prefs.txt");
    WizardFlow flow(logger_, options_);
    HostFacts facts;
    facts.haveClient = client;
    // Starting from "Registered" makes an untouched state distinguishable from the "Checked" that
    // leaving may store.
    flow.initialised(prefsInState("Registered"), facts);
    flow.leave(Page::VerifiedSuccessfully, "", "E");
    EXPECT_EQ(prefs()->getLastState(), client ? "Checked" : "Registered");
    EXPECT_EQ(prefs()->getDownloadLocation(), client ? "E:\\Tarn_DVD" : "");
  }
}

TEST_F(WizardModelTest, RestartDownload) {
  WizardFlow flow(logger_, options_);
  auto p = prefsInState("Downloaded");
  flow.initialised(p, HostFacts{});
  // The error is set after initialised(), so restartDownload() must look at it when called and not
  // rely on what was there at the start.
  p->setDownloadError(std::string("MD5Mismatch"));
  EXPECT_EQ(flow.restartDownload(), Page::Download);
  // The restart also clears the stored error. That is why the second call, which finds none, goes
  // to the success page instead of the download.
  EXPECT_EQ(prefs()->getDownloadError(), "");
  EXPECT_EQ(flow.restartDownload(), Page::VerifiedSuccessfully);
}

// The rows fix which condition wins. An open box silences everything, even a finished download.
// Before the start, a stored "Downloading" asks about resuming, and does so before a missing
// portal is reported; once resuming is agreed, or in another state, the download starts. While it
// runs, the progress counts only in state "Downloading": "Downloaded" stops and "Checked" does
// nothing.
TEST_F(WizardModelTest, DownloadTickDecisions) {
  // The three differ in one field at most: running keeps the defaults, which must mean not
  // finished and downloads required, or the "running" row could not give Progress.
  DownloadProgress running, finished, none;
  finished._finished = true;
  none._downloadsRequired = false;
  const struct {
    const char* name;
    DownloadTickInput in;
    DownloadStep step;
  } cases[] = {
      {"box open", {true, true, false, true, "Downloading", finished}, DownloadStep::Nothing},
      {"resume asked", {false, false, false, true, "Downloading", running}, DownloadStep::AskResume},
      {"resume asked without portal", {false, false, false, false, "Downloading", running}, DownloadStep::AskResume},
      {"resumed", {false, false, true, true, "Downloading", running}, DownloadStep::Start},
      {"from success page", {false, false, false, true, "Checked", running}, DownloadStep::Start},
      {"after restart", {false, false, false, true, "Downloaded", running}, DownloadStep::Start},
      {"no portal", {false, false, false, false, "Checked", running}, DownloadStep::ConnectionError},
      {"running", {false, true, false, true, "Downloading", running}, DownloadStep::Progress},
      {"finished", {false, true, false, true, "Downloading", finished}, DownloadStep::Finished},
      {"none required", {false, true, false, true, "Downloading", none}, DownloadStep::NoneRequired},
      {"done", {false, true, false, true, "Downloaded", running}, DownloadStep::Stop},
      {"other state", {false, true, false, true, "Checked", running}, DownloadStep::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloadTick(c.in), c.step);
  }
}

// Codes are matched exactly, with case: "HTTP Error 403" has a text of its own and must not be
// caught by the shorter "HTTP Error". The buttons appear for the empty code alone.
TEST_F(WizardModelTest, EndTextPerCode) {
  const struct {
    const char* code;
    const char* text;
    bool buttons;
  } cases[] = {
      {"MD5Mismatch", "The downloaded file seems to be corrupted. Please try again.", false},
      {"UnsupportedFormat", "The format is not supported.", false},
      {"ExtractError", "Error while extracting the file.", false},
      {"CannotDeleteTempFile",
       "Error while deleting the temporary file. It seems this file is in use by another process. Manually delete "
       "this file.",
       false},
      {"HTTP Error", "HTTP Error occurred.", false},
      {"HTTP Error 403", "HTTP permission error, check security settings", false},
      {"URL Error", "Communication error occurred, check network and proxy settings", false},
      {"Unknown", "Unknown error occurred.", false},
      {"", "The download was successfully finished.", true},
      {"Disk full", "The download was successfully finished.", false},
      {"md5mismatch", "The download was successfully finished.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const EndText t = downloadEndText(c.code);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.showExploreInstall, c.buttons);
    // The code is wrapped in a std::string so that == compares the text; between two C strings it
    // would compare addresses.
    EXPECT_EQ(t.unknown, std::string(c.code) == "Unknown");
  }
}

// Fractions are cut, not rounded: 307.99 is still 5 * 60 + 7, "0:05:07". Hours have no leading
// zero, minutes and seconds do. From 86400 on the days are split off, so 90061 = 86400 + 3600 + 60
// + 1 gives "1 day, 1:01:01", and the plural starts at two days. Negative values show as zero.
TEST_F(WizardModelTest, Durations) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},
      {307, "0:05:07"},
      {307.99, "0:05:07"},
      {3599, "0:59:59"},
      {36000, "10:00:00"},
      {86399, "23:59:59"},
      {86400, "1 day, 0:00:00"},
      {90061, "1 day, 1:01:01"},
      {172800 + 5, "2 days, 0:00:05"},
      {-5, "0:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(formatDuration(c.seconds), c.text);
  }
  // Estimates that lie: no overflow, no negative text.
  EXPECT_EQ(formatDuration(std::numeric_limits<double>::quiet_NaN()), "0:00:00");
  EXPECT_EQ(formatDuration(std::numeric_limits<double>::infinity()), "0:00:00");
  // 1e300 is finite, so a test for NaN and infinity lets it through, yet converting it to an
  // integer type is undefined in C++. The exact text is left open; just a minus sign is ruled out.
  EXPECT_EQ(formatDuration(1e300).find('-'), std::string::npos);
}

TEST_F(WizardModelTest, ProgressTexts) {
  DownloadProgress p;
  p._totalItems = 1;
  p._totalBytesDone = 1200LL * 1048576;
  // The LL suffix matters: 4800 * 1048576 is 5033164800, more than a 32-bit int can hold.
  p._totalBytesToDo = 4800LL * 1048576;
  p._progressValue = 25;
  p._totalSecondsToDo = 307;
  p._downloadStatus = "Downloading";
  ProgressTexts t = progressTexts(p);
  EXPECT_EQ(t.items, "Downloading 1 item");
  EXPECT_EQ(t.size, "1200 MB of 4800 MB (25 %)");
  EXPECT_EQ(t.duration, "time remaining: 0:05:07");
  EXPECT_FALSE(t.pulse);
  // One item alone takes the singular; zero is worded as a plural.
  for (int n : {0, 2, 5}) {
    p._totalItems = n;
    EXPECT_EQ(progressTexts(p).items, "Downloading " + std::to_string(n) + " items");
  }
  // The counters keep their values from above, so it is the status alone that switches to the
  // pulsing bar and empties the size and the duration.
  p._downloadStatus = "Extracting";
  t = progressTexts(p);
  EXPECT_TRUE(t.pulse);
  EXPECT_EQ(t.items, "Extracting...");
  EXPECT_EQ(t.size, "");
  EXPECT_EQ(t.duration, "");
}

// Statuses 0 and 1 give no row, so "Fonts" vanishes altogether. The rest keep the order of the
// checks and of the issues within each: the warning for C: stays ahead of the error for D:, with
// no sorting by severity.
TEST_F(WizardModelTest, IssueRowsInCheckOrder) {
  const CheckServices s = services();
  const CheckList checks = {
      std::make_shared<Found>(s, "Disks", std::vector<BaseCheck::Issue>{{2, "C: is small"}, {3, "D: is full"}}),
      std::make_shared<Found>(s, "Fonts", std::vector<BaseCheck::Issue>{{1, "ok"}, {0, "skipped"}}),
      std::make_shared<Found>(s, "Network", std::vector<BaseCheck::Issue>{{2, "slow"}}),
  };
  EXPECT_EQ(issueColumns(), (std::vector<std::string>{"Status", "Description"}));
  EXPECT_EQ(issueRows(checks), (std::vector<std::vector<std::string>>{
                                   {"Warning", "C: is small"}, {"Error", "D: is full"}, {"Warning", "slow"}}));
  EXPECT_TRUE(issueRows({}).empty());
}

TEST_F(WizardModelTest, PageLabels) {
  EXPECT_EQ(finishLabel("Roreruda-13.0-Groundwork-report.txt"),
            "All groundwork checks were succesfull!\nYou can now start downloading.\n\n"
            "A status report Roreruda-13.0-Groundwork-report.txt \nis saved on your desktop.\n");
  EXPECT_EQ(issuesFooter("r.txt"), "A status report r.txt is saved on your desktop.");
  EXPECT_EQ(driveRangeLabel(), "Only disks with > 20 GB free disk space will be shown");
  // The drive comes as a bare letter; the colon and backslash are added here. Leaving the success
  // page stores this same form.
  EXPECT_EQ(downloadLocationFor("E"), "E:\\Tarn_DVD");
  // The folder below the location is built from name and version as "Roreruda_13.0.0_DVD", the
  // archive's name without ".zip".
  EXPECT_EQ(setupPath("E:\\Tarn_DVD", "Roreruda", "13.0.0"), "E:\\Tarn_DVD\\Roreruda_13.0.0_DVD\\setup.exe");
}

TEST_F(WizardModelTest, ItemBoxes) {
  // The ".zip" ending is dropped, and an empty revision leaves no empty parentheses behind.
  EXPECT_EQ(itemBoxLabel({"Roreruda_13.0.0_DVD.zip", ""}), "Roreruda_13.0.0_DVD");
  EXPECT_EQ(itemBoxLabel({"Roreruda_13.0.0_DVD.zip", "13.0.0.42"}), "Roreruda_13.0.0_DVD (13.0.0.42)");
  std::vector<OfferedItem> offered;
  for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip", "g.zip"}) offered.push_back({n, "1"});
  const auto shown = itemsForBoxes(*logger_, offered);
  // There are five boxes for seven items, so the first five are kept in order. ASSERT, because
  // back() on an empty vector is undefined.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown.back().baseFilename, "e.zip");
  EXPECT_NE(log_->text().find("Retrieved item a.zip with detailedRevision 1"), std::string::npos);
  EXPECT_NE(log_->text().find("f.zip is not offered"), std::string::npos);
  EXPECT_NE(log_->text().find("g.zip is not offered"), std::string::npos);
  // An item without a box is logged as not offered and must not also be logged as retrieved.
  EXPECT_EQ(log_->text().find("Retrieved item f.zip"), std::string::npos);

  const std::vector<OfferedItem> three(offered.begin(), offered.begin() + 3);
  EXPECT_EQ(chosenItems(three, {true, false, false, false, false}), (std::vector<std::string>{"a.zip"}));
  // There are always five ticks, one per box, even with fewer items. Here the fourth and fifth
  // have no item behind them and must be ignored, not used as an index past the three items.
  EXPECT_EQ(chosenItems(three, {true, false, true, true, true}), (std::vector<std::string>{"a.zip", "c.zip"}));
  EXPECT_TRUE(chosenItems({}, {true, false, false, false, false}).empty());
}

}  // namespace
}  // namespace groundwork::test
