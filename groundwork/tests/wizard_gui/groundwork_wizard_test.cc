// The wizard's window on fixture hosts, driven through its events without a portal.
#include <mutex>

#include "groundwork/tests/wizard_gui/wizard_gui_fixture.h"
#include "groundwork/window/ErrorBoxWindow.h"

namespace groundwork::test {
namespace {

// Walks one wizard from first start through a pass with issues and then a second pass. Each page's
// work is run by calling onUpdate() directly instead of waiting for a timer tick.
TEST_F(WizardGuiTest, FirstStartThroughAPassWithIssues) {
  host();
  start(&IssuesFound());
  EXPECT_EQ(wizard_->GetTitle(), "Groundwork - Initializing");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Registration);
  EXPECT_EQ(wizard_->GetTitle(), "Groundwork - Zynaro Roreruda 13.0 - Registration");
  EXPECT_EQ(prefs()->getLastState(), "Initializing");
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->registrationPage->onUpdate();
  // A tick with an empty name leaves Forward off. Typing alone changes nothing either: the tick
  // after SetValue reads the field and enables the button.
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->registrationPage->companyName()->SetValue("A");
  wizard_->registrationPage->onUpdate();
  EXPECT_TRUE(wizard_->button(wxID_FORWARD)->IsEnabled());
  press(wxID_FORWARD);
  ASSERT_EQ(current()->page(), Page::Verifying);
  EXPECT_EQ(prefs()->getLastState(), "Registered");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "A");
  // This tick only starts the worker. The result comes back as a posted call, so the page changes
  // while waitFor() pumps events.
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors)) << log();
  wxListCtrl* list = wizard_->verifiedWithErrorsPage->issues().list();
  // IssuesFound() has two checks, but each issue gets its own row: two from "Disks" and one from
  // "Network". Level 2 is listed as "Warning" and level 3 as "Error".
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->issues().rows(),
            (std::vector<zyn::ZynWX::Row>{{"Warning", "C: is small"}, {"Error", "D: is full"}, {"Warning", "slow"}}));
  EXPECT_EQ(wizard_->button(wxID_BACKWARD)->GetLabel(), "< Restart");
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->footer()->GetLabel(),
            "A status report Roreruda-13.0-Groundwork-report.txt is saved on your desktop.");
  // The same report is seen twice: here as a file under the fixture host's drives folder, and
  // below under its Windows path in the journal of host actions.
  const fs::path report = hostDir() / "drives/C/Users/Administrator/Desktop/Roreruda-13.0-Groundwork-report.txt";
  ASSERT_TRUE(fs::exists(report));
  EXPECT_NE(ReadFile(report).find("D: is full"), std::string::npos);
  const auto journal = zyn::platform::Current().local().journal();
  EXPECT_EQ(journal.back(), (zyn::platform::HostAction{
                                "shell.open", {"C:\\Users\\Administrator\\Desktop\\Roreruda-13.0-Groundwork-report.txt"}}));
  // "< Restart" runs a new pass.
  press(wxID_BACKWARD);
  // Arriving on Verifying again resets the pass, so the next onUpdate() starts a second worker
  // instead of only moving the gauge.
  ASSERT_EQ(current()->page(), Page::Verifying);
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors));
  // Still 3 and not 6, because the list is cleared before each fill.
  EXPECT_EQ(list->GetItemCount(), 3);
}

// An exception thrown while a check is being made must end as a single "Error" row and a log
// entry, not as a wizard stuck on the Verifying page.
TEST_F(WizardGuiTest, FailingWorkerListsVerification) {
  host("", "");
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices&) -> CheckPtr { throw std::runtime_error("sequence broke"); }}};
  start(&seq);
  // Goes into the prefs file before the first tick, because initialise() opens the preferences
  // only then. "Registered" makes the flow skip the Registration page.
  prefs()->setLastState("Registered");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Verifying);
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors)) << log();
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->issues().rows(),
            (std::vector<zyn::ZynWX::Row>{
                {"Error", "The readiness checks could not be run. Check the log file for details."}}));
  EXPECT_NE(log().find("Exception ProduceSingleThread"), std::string::npos);
}

// The window thread waits for a cancelled pass when the wizard goes; the worker's error box
// must not wait for the window thread then: it comes afterwards.
TEST_F(WizardGuiTest, WorkerErrorWhileTheWindowWaitsComesAfterwards) {
  host();
  // The real box shows its text through the dialog seam, so dialogs_ records each box that would
  // have appeared.
  set_error_box(std::make_shared<ErrorBoxWindow>());
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  const std::vector<CheckEntry> seq = {{[&](const CheckServices&) -> CheckPtr {
    std::lock_guard<std::mutex> wait(gate);
    throw std::runtime_error("sequence broke");
  }}};
  start(&seq);
  prefs()->setLastState("Registered");
  wizard_->initializerPage->onUpdate();
  wizard_->verifyingPage->onUpdate();
  press(wxID_CANCEL);
  EXPECT_FALSE(wizard_->IsShown());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hold.unlock();
  });
  delete wizard_;  // joins the pass
  // The wizard is already deleted, and TearDown() would otherwise call Destroy() on the old
  // pointer.
  wizard_ = nullptr;
  release.join();
  // The worker's box is only queued at this point. The pump that follows runs the queued call, and
  // then exactly one message is there.
  EXPECT_TRUE(dialogs_.messages.empty());
  wxtest::Pump();
  set_error_box(nullptr);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_NE(dialogs_.messages[0].find("Exception ProduceSingleThread"), std::string::npos);
  EXPECT_NE(log().find("Exception ProduceSingleThread"), std::string::npos);
}

TEST_F(WizardGuiTest, IssuesListShowsEveryValueAsText) {
  host();
  start();
  GWKListCtrlMgr& mgr = wizard_->verifiedWithErrorsPage->issues();
  EXPECT_TRUE(mgr.columns().empty());
  // Mixes an integer, None, a string and a float to show that getStringValue() turns each kind
  // into text.
  mgr.Update({"Status", "Description"}, {{zyn::Value(3), zyn::Value()}, {zyn::Value("Error"), zyn::Value(2.5)}});
  EXPECT_EQ(mgr.list()->GetColumnCount(), 2);
  EXPECT_EQ(mgr.getStringValue(0, 0), "3");
  EXPECT_EQ(mgr.getStringValue(0, 1), "None");
  EXPECT_EQ(mgr.getStringValue(1, 1), "2.5");
  // A second fill replaces rows and columns.
  mgr.Update({"Only"}, {{zyn::Value("x")}});
  EXPECT_EQ(mgr.list()->GetColumnCount(), 1);
  EXPECT_EQ(mgr.list()->GetItemCount(), 1);
  EXPECT_EQ(mgr.selectedRow(), std::nullopt);
}

// An installed revision goes straight to the success page although the saved state is only
// "Initializing": neither Registration nor a pass comes in between.
TEST_F(WizardGuiTest, InstalledRevisionGoesToSuccess) {
  host("\"ProductName\"=\"Zynaro Roreruda 13.0\"\r\n\"ProductVersion\"=\"13.81.0\"");
  start();
  prefs()->setLastState("Initializing");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::VerifiedSuccessfully) << log();
  EXPECT_EQ(prefs()->getLastState(), "Checked");
  EXPECT_EQ(wizard_->button(wxID_FORWARD)->GetLabel(), "&Download >");
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->finishLabel()->GetLabel(),
            "All groundwork checks were succesfull!\nYou can now start downloading.\n\n"
            "A status report Roreruda-13.0-Groundwork-report.txt \nis saved on your desktop.\n");
  // The fixture host has no fixed disk with more than 20 GB free.
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->drives()->GetCount(), 0u);
  // fill() turns Forward off when the drive list is empty, since there is no drive to download to.
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
}

// A saved state of "Downloading" with no client in this run means an earlier download was
// interrupted, so the first tick asks whether to resume.
TEST_F(WizardGuiTest, ResumeQuestionNoClosesAndKeepsState) {
  host();
  start();
  prefs()->setLastState("Downloading");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Download);
  dialogs_.answer = wxNO;
  wizard_->downloadPage->onUpdate();
  // Answering No only queues the cancel event; the wizard closes when the pump handles it.
  wxtest::Pump();
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Download has been stopped. Do you want to resume?"});
  EXPECT_FALSE(wizard_->IsShown());
  EXPECT_EQ(wizard_->GetReturnCode(), wxID_CANCEL);
  // The state is left alone, so a later start comes back to the Download page and can ask again.
  EXPECT_EQ(prefs()->getLastState(), "Downloading");
}

// Two ticks give three messages. No client is ever made, so both ticks ask the question, but the
// connection error is shown after the first answer only.
TEST_F(WizardGuiTest, ResumedWithoutPortalShowsConnectionErrorOnce) {
  host();
  start();
  prefs()->setLastState("Downloading");
  wizard_->initializerPage->onUpdate();
  dialogs_.answer = wxYES;
  wizard_->downloadPage->onUpdate();
  wizard_->downloadPage->onUpdate();
  EXPECT_EQ(dialogs_.messages, (std::vector<std::string>{"Download has been stopped. Do you want to resume?",
                                                         "Error connecting to service. Check network and proxy settings",
                                                         "Download has been stopped. Do you want to resume?"}));
  EXPECT_NE(log().find("onupdate um connection not ok"), std::string::npos);
}

TEST_F(WizardGuiTest, EndPageAfterAnErrorAndRestart) {
  host();
  start();
  auto p = prefs();
  p->setLastState("Downloaded");
  // A saved error code decides what the end page offers: with "MD5Mismatch" Explore and Install
  // are hidden, and Restart stays.
  p->setDownloadError(std::string("MD5Mismatch"));
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Downloaded);
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "The downloaded file seems to be corrupted. Please try again.");
  EXPECT_FALSE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_FALSE(wizard_->downloadedPage->installButton()->IsShown());
  EXPECT_FALSE(wizard_->button(wxID_CANCEL)->IsEnabled());
  wxCommandEvent e(wxEVT_BUTTON, wizard_->downloadedPage->restartButton()->GetId());
  wizard_->downloadedPage->restartButton()->GetEventHandler()->ProcessEvent(e);
  ASSERT_EQ(current()->page(), Page::Download);
  // Restarting clears the saved code, so the next arrival on the end page does not show the old
  // failure.
  EXPECT_EQ(prefs()->getDownloadError(), "");
  EXPECT_TRUE(wizard_->button(wxID_CANCEL)->IsEnabled());
}

TEST_F(WizardGuiTest, CancelOnRegistrationSavesTheName) {
  host();
  start();
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Registration);
  // Quotes, brackets and a semicolon must come back unchanged after the name has been stored in
  // and read from the prefs.
  wizard_->registrationPage->companyName()->SetValue("Typed ]'};");
  press(wxID_CANCEL);
  EXPECT_FALSE(wizard_->IsShown());
  // Cancel saves the name without marking the step as done, so the state does not move on to
  // "Registered".
  EXPECT_EQ(prefs()->getLastState(), "Initializing");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "Typed ]'};");
}

// Leaving Registration saves name and state in both directions. After Back the state is therefore
// "Registered", and initialising again leads to Verifying instead of Registration.
TEST_F(WizardGuiTest, BackOnRegistrationInitialisesAgain) {
  host();
  start();
  wizard_->initializerPage->onUpdate();
  wizard_->registrationPage->companyName()->SetValue("Acme");
  press(wxID_BACKWARD);
  ASSERT_EQ(current()->page(), Page::Initializer);
  EXPECT_EQ(prefs()->getLastState(), "Registered");
  wizard_->initializerPage->onUpdate();
  EXPECT_EQ(current()->page(), Page::Verifying);
}

}  // namespace
}  // namespace groundwork::test
