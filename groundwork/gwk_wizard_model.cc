/*
 * Holds the wizard's decisions apart from its windows: which page follows, which buttons are live,
 * what a download tick does and what the texts say. WizardFlow must get its preferences through
 * initialised() before it can save or resume anything; until then the saving methods do nothing.
 * The last state kept in those preferences links one run to the next: leave() writes it and
 * resumePage() turns it into a page. For a verification pass, arrive() clears the finished flag,
 * passFinished() stores the checks, and next() then judges them. The remaining functions work only
 * on their arguments and fixed tables.
 */
#include "groundwork/gwk_wizard_model.h"

#include <cmath>
#include <cstdio>

#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_utils.h"

namespace groundwork {

namespace {

// Rows must stand in the order of the Page values, because pageInfo() uses the value as index.
// next() and prev() step through the same order by adding or subtracting one.
const std::array<PageInfo, kPageCount> kPages = {{
    {Page::Initializer, "InitializerPage", "Initializing", true},
    {Page::Registration, "RegistrationPage", "Registration", true},
    {Page::Verifying, "VerifyingPage", "Verifying System...", true},
    {Page::VerifiedWithErrors, "VerifiedWithErrorsPage", "Open Issues", false},
    {Page::VerifiedSuccessfully, "VerifiedSuccessfullyPage", "Success", true},
    {Page::Download, "DownloadPage", "Download", true},
    {Page::Downloaded, "DownloadedPage", "Download", false},
}};

int indexOf(Page p) { return static_cast<int>(p); }

// Stands for the checks when the worker that runs them failed.
class VerificationCheck : public BaseCheck {
 public:
  // The error is added on construction and executeCheck() adds nothing, so the issue is there
  // without any run.
  explicit VerificationCheck(const CheckServices& s) : BaseCheck(s, kVerificationCheck, checkContextAll) {
    addError(kVerificationFailed);
  }
  void executeCheck() override {}
};

}  // namespace

const std::array<PageInfo, kPageCount>& pageTable() { return kPages; }
const PageInfo& pageInfo(Page page) { return kPages[static_cast<std::size_t>(indexOf(page))]; }

std::string windowTitle(const std::string& productName, const std::string& pageTitle) {
  if (productName.empty()) return "Groundwork - " + pageTitle;
  return "Groundwork - " + productName + " - " + pageTitle;
}

// The list has the same form as a real pass, so it can go to passFinished() and issueRows()
// unchanged.
CheckList failedPassCheckList(const CheckServices& services) {
  return {std::make_shared<VerificationCheck>(services)};
}

// ---- WizardFlow ----

WizardFlow::WizardFlow(std::shared_ptr<zyn::Logger> logger, const Options& options)
    : logger_(std::move(logger)), options_(options) {}

void WizardFlow::initialised(std::shared_ptr<Preferences> prefs, const HostFacts& facts) {
  prefs_ = std::move(prefs);
  facts_ = facts;
  initFailed_ = false;
  // Setting the state to checked makes resumePage() go straight to the success page, past
  // registration and verification. This needs preferences that are not null.
  if (facts_.allreadyInstalled) {
    logger_->debug("Product is already installed");
    prefs_->setLastState(stateChecked);
  }
}

std::string WizardFlow::state() const { return prefs_ ? prefs_->getLastState() : std::string(); }

// Maps the saved state to the page where the wizard continues. An empty state is first stored as
// initializing, which matches no test below and so leads to registration. A registered state leads
// to Verifying, so the checks run again after a restart.
Page WizardFlow::resumePage() {
  if (!prefs_) return Page::Registration;
  std::string s = prefs_->getLastState();
  if (s.empty()) {
    prefs_->setLastState(stateInitializing);
    s = stateInitializing;
  }
  if (s == stateRegistered) return Page::Verifying;
  if (s == stateChecked) return Page::VerifiedSuccessfully;
  if (s == stateDownloading) return Page::Download;
  if (s == stateDownloaded) return Page::Downloaded;
  return Page::Registration;  // "Initializing" and any unknown text: the chained successor
}

std::optional<Page> WizardFlow::next(Page page) {
  if (page == Page::Initializer) return resumePage();
  // The checks are judged only once a pass has finished; before that, stored checks may belong to
  // an earlier pass. With ignorechecks set, errors do not hold the wizard back.
  if (page == Page::Verifying && passFinished_) {
    if (options_.ignorechecks || getErrorChecks(logger_, &checks_).empty()) successFollows_ = true;
  }
  if (page == Page::Verifying && successFollows_) return Page::VerifiedSuccessfully;
  // The last page has to return here, since adding one would give a value outside the page table.
  if (page == Page::Downloaded) return std::nullopt;
  // For Verifying this is the error branch: index 2 plus one is VerifiedWithErrors.
  return static_cast<Page>(indexOf(page) + 1);
}

// From VerifiedWithErrors this gives Verifying, which is how the "< Restart" button leads to a new
// pass.
std::optional<Page> WizardFlow::prev(Page page) const {
  if (page == Page::Initializer) return std::nullopt;
  return static_cast<Page>(indexOf(page) - 1);
}

// Gives the button state for a page just entered; members that a case does not set keep the
// defaults of Buttons. It must also be called when Verifying is entered again, because it resets
// the pass.
Buttons WizardFlow::arrive(Page page) {
  Buttons b;
  switch (page) {
    case Page::Initializer:
      b.back = false;
      b.forward = false;
      break;
    case Page::Registration:
      b.forward = false;
      b.back = facts_.newInstall;
      break;
    case Page::Verifying:
      // Without this, next() could judge the new pass by the checks of the previous one.
      passFinished_ = false;
      b.back = false;
      b.forward = false;
      break;
    case Page::VerifiedWithErrors:
      b.backLabel = "< Restart";
      b.back = true;
      b.forward = false;
      break;
    case Page::VerifiedSuccessfully:
      b.forwardLabel = "&Download >";
      b.back = false;
      b.forward = true;  // the drive list then decides
      b.cancel = true;
      break;
    case Page::Download:
      b.backLabel = "< &Back";
      b.back = false;
      b.forward = false;
      break;
    case Page::Downloaded:
      b.back = false;
      b.forward = true;
      b.cancel = false;
      break;
  }
  return b;
}

// Reads the whole record, changes the company name and writes it back, so the other registration
// entries survive.
void WizardFlow::saveRegistrationInfo(const std::string& companyName) {
  if (!prefs_) return;
  zyn::Dict info = prefs_->getRegistrationInfo();
  Preferences::setRegistrationInfoCompanyName(info, companyName);
  prefs_->setRegistrationInfo(info);
}

// Saves what the page being left has settled. The success page writes only with a client and a
// chosen drive; otherwise the location and the state stay as they were.
void WizardFlow::leave(Page page, const std::string& companyName, const std::string& driveLetter) {
  if (!prefs_) return;
  if (page == Page::Registration) {
    saveRegistrationInfo(companyName);
    prefs_->setLastState(stateRegistered);
  } else if (page == Page::VerifiedSuccessfully && facts_.haveClient && !driveLetter.empty()) {
    // Drive "E" is stored as "E:\Tarn_DVD"; getDriveInfo() later takes the first character back as
    // the preferred drive.
    prefs_->setDownloadLocation(downloadLocationFor(driveLetter));
    prefs_->setLastState(stateChecked);
  }
}

// Keeps the typed company name but does not touch the last state, so cancelling does not count as
// registered.
void WizardFlow::cancel(Page page, const std::string& companyName) {
  if (page == Page::Registration) saveRegistrationInfo(companyName);
}

void WizardFlow::passFinished(CheckList checks) {
  checks_ = std::move(checks);
  passFinished_ = true;
}

Page WizardFlow::restartDownload() {
  // A recorded error is cleared before going back to the download page, so a second call without a
  // new error leads to the success page instead.
  if (prefs_ && !prefs_->getDownloadError().empty()) {
    prefs_->setDownloadError(std::string());
    return Page::Download;
  }
  return Page::VerifiedSuccessfully;
}

// ---- The download page's tick ----

DownloadStep downloadTick(const DownloadTickInput& in) {
  // Ticks go on while a message box is open; ignoring them keeps a second box from appearing over
  // the first.
  if (in.boxOpen) return DownloadStep::Nothing;
  if (!in.haveClient) {
    // A downloading state without a client means an earlier download was interrupted. The user is
    // asked first, and only after the answer does the portal's reply decide between starting and a
    // connection error.
    if (in.state == stateDownloading && !in.resumeAnswered) return DownloadStep::AskResume;
    return in.portalAnswered ? DownloadStep::Start : DownloadStep::ConnectionError;
  }
  if (in.state == stateDownloading) {
    // Tested before the required flag, so a finished download is reported as finished even when
    // nothing more is required.
    if (in.progress._finished) return DownloadStep::Finished;
    if (!in.progress._downloadsRequired) return DownloadStep::NoneRequired;
    return DownloadStep::Progress;
  }
  if (in.state == stateDownloaded) return DownloadStep::Stop;
  return DownloadStep::Nothing;
}

// ---- Texts ----

EndText downloadEndText(const std::string& code) {
  struct Row {
    const char* code;
    const char* text;
  };
  static const Row rows[] = {
      {"MD5Mismatch", "The downloaded file seems to be corrupted. Please try again."},
      {"UnsupportedFormat", "The format is not supported."},
      {"ExtractError", "Error while extracting the file."},
      {"CannotDeleteTempFile",
       "Error while deleting the temporary file. It seems this file is in use by another process. Manually "
       "delete this file."},
      {"HTTP Error", "HTTP Error occurred."},
      {"HTTP Error 403", "HTTP permission error, check security settings"},
      {"URL Error", "Communication error occurred, check network and proxy settings"},
      {"Unknown", "Unknown error occurred."},
  };
  const bool shown = code.empty();
  // Codes are compared whole, so "HTTP Error 403" gets its own text although "HTTP Error" stands
  // before it.
  for (const Row& r : rows)
    if (code == r.code) return {r.text, shown, code == "Unknown"};
  return {"The download was successfully finished.", shown, false};
}

std::string formatDuration(double seconds) {
  // Written as a negated comparison so that NaN fails it too; negative and infinite values also
  // become zero.
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
  // A lying estimate must not overflow the arithmetic below.
  if (seconds > 9.0e15) seconds = 9.0e15;
  const auto total = static_cast<std::int64_t>(seconds);
  // For 93784 seconds this gives 1 day and a rest of 7384, shown as "1 day, 2:03:04". Below one
  // day the day part is left out.
  const std::int64_t days = total / 86400, rest = total % 86400;
  char hms[32];
  std::snprintf(hms, sizeof hms, "%d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  if (days == 0) return hms;
  return std::to_string(days) + (days == 1 ? " day, " : " days, ") + hms;
}

ProgressTexts progressTexts(const DownloadProgress& p) {
  ProgressTexts t;
  t.pulse = p._downloadStatus == "Extracting";
  // While extracting, only the item text is set and the function returns early; size and duration
  // are not filled in.
  if (t.pulse) {
    t.items = "Extracting...";
    return t;
  }
  t.items = p._totalItems == 1 ? "Downloading 1 item" : "Downloading " + std::to_string(p._totalItems) + " items";
  // 5000000 of 50000000 bytes at 10 percent reads "4 MB of 47 MB (10 %)", since formatByteStr()
  // rounds down.
  t.size = formatByteStr(p._totalBytesDone) + " of " + formatByteStr(p._totalBytesToDo) + " (" +
           std::to_string(p._progressValue) + " %)";
  t.duration = "time remaining: " + formatDuration(p._totalSecondsToDo);
  return t;
}

std::vector<std::string> issueColumns() { return {"Status", "Description"}; }

std::vector<std::vector<std::string>> issueRows(const CheckList& checks) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : checks) {
    if (!c) continue;
    // A check yields one row for each error or warning; issues with another status are left out,
    // so the table can be empty.
    for (const auto& [status, message] : c->issues()) {
      if (status == checkStatusError) rows.push_back({"Error", message});
      else if (status == checkStatusWarning) rows.push_back({"Warning", message});
    }
  }
  return rows;
}

std::string issuesFooter(const std::string& reportFileName) {
  return "A status report " + reportFileName + " is saved on your desktop.";
}

std::string finishLabel(const std::string& reportFileName) {
  return "All groundwork checks were succesfull!\nYou can now start downloading.\n\nA status report " +
         reportFileName + " \nis saved on your desktop.\n";
}

std::string driveRangeLabel() {
  // Uses the same limit by which getDriveInfo() filters, so text and list agree; the cast drops
  // the decimals and gives "20".
  return "Only disks with > " + std::to_string(static_cast<int>(MIN_FREE_DISK_SPACE_GB)) +
         " GB free disk space will be shown";
}

std::string itemBoxLabel(const OfferedItem& item) {
  // "disc.iso" with revision "13.0.1" becomes "disc (13.0.1)"; without a revision the brackets are
  // left out too.
  std::string label = stripext(item.baseFilename);
  if (!item.detailedRevision.empty()) label += " (" + item.detailedRevision + ")";
  return label;
}

std::vector<OfferedItem> itemsForBoxes(zyn::Logger& logger, const std::vector<OfferedItem>& offered) {
  std::vector<OfferedItem> shown;
  for (const OfferedItem& item : offered) {
    // The first kMaxItems items are kept in the order offered; each further one is only logged.
    if (shown.size() < static_cast<std::size_t>(kMaxItems)) {
      // Escaping keeps a line break inside a name from starting a log line of its own.
      logger.debug("Retrieved item " + zyn::EscapeLineBreaks(item.baseFilename) + " with detailedRevision " +
                   zyn::EscapeLineBreaks(item.detailedRevision));
      shown.push_back(item);
    } else {
      logger.debug("Item " + zyn::EscapeLineBreaks(item.baseFilename) + " is not offered: the page has only " +
                   std::to_string(kMaxItems) + " boxes");
    }
  }
  return shown;
}

std::vector<std::string> chosenItems(const std::vector<OfferedItem>& offered, const std::vector<bool>& ticks) {
  std::vector<std::string> out;
  // Ticks and items are paired by position, so the list must be in the order of the boxes. The
  // loop stops at the shorter one, and the full file name is returned, not the shortened label.
  for (std::size_t i = 0; i < ticks.size() && i < offered.size(); ++i)
    if (ticks[i]) out.push_back(offered[i].baseFilename);
  return out;
}

std::string downloadLocationFor(const std::string& driveLetter) { return driveLetter + ":\\Tarn_DVD"; }

std::string setupPath(const std::string& location, const std::string& shortName, const std::string& longVersion) {
  std::string p = location;
  // Adds the separator only where it is missing: "E:\Tarn_DVD" with "Velmar" and "6.0.0" gives
  // "E:\Tarn_DVD\Velmar_6.0.0_DVD\setup.exe". An empty location gives a relative path.
  if (!p.empty() && p.back() != '\\') p += '\\';
  return p + shortName + "_" + longVersion + "_DVD\\setup.exe";
}

}  // namespace groundwork
