// The wizard's window on fixture hosts, driven through its events without a portal.
#include "groundwork/window/GroundworkWizard.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <thread>

#include "groundwork/gwk_preferences.h"
#include "groundwork/tests/checks/Fixture.h"
#include "support/tests/wx_test_env.h"

namespace groundwork::test {
namespace {

struct AnsweringDialogs : zyn::ZynWX::DialogSeam {
  std::vector<std::string> messages;
  int answer = wxNO;
  int messageBox(wxWindow*, const std::string& message, const std::string&, long) override {
    messages.push_back(message);
    return answer;
  }
};

class Found : public BaseCheck {
 public:
  Found(const CheckServices& s, std::string descr, std::vector<Issue> issues)
      : BaseCheck(s, std::move(descr), checkContextAll) {
    for (auto& [status, message] : issues) addIssue(status, message);
  }
  void executeCheck() override {}
};

class WizardGuiTest : public ChecksTest {
 protected:
  void SetUp() override {
    ChecksTest::SetUp();
    zyn::ZynWX::SetDialogSeam(&dialogs_);
    gwkLogger_ = std::make_shared<GWKLogger>((dir_ / "Groundwork.log").string(), nullptr, true, false);
    gwkLogger_->setlevel(zyn::DEBUG);
  }
  void TearDown() override {
    if (wizard_) {
      wizard_->Destroy();
      wxtest::Pump();
      wxTheApp->ProcessIdle();
    }
    zyn::ZynWX::SetDialogSeam(nullptr);
    ChecksTest::TearDown();
  }

  // A fixture host with a Desktop, ProgramData and prefs in its program folder.
  void host(const std::string& setup = "", const std::string& prefs = "") {
    HostExtras extras;
    extras.files["drives/C/Users/Administrator/Desktop/.keep"] = "";
    extras.files["drives/C/ProgramData/.keep"] = "";
    if (!prefs.empty()) extras.files["drives/C/Groundwork/prefs.txt"] = prefs;
    extras.files["drives/C/Groundwork/bitmaps/splash.bmp"] = ReadFile(GWK_SPLASH);
    makeSettings(setup, {}, extras);
  }
  fs::path hostDir() const { return dir_ / ("host" + std::to_string(hosts_)); }
  std::shared_ptr<Preferences> prefs() {
    return std::make_shared<Preferences>(logger_, (hostDir() / "drives/C/Groundwork/prefs.txt").string());
  }

  void start(const std::vector<CheckEntry>* seq = nullptr) {
    WizardSeams seams;
    seams.checkConnection = [](const std::shared_ptr<zyn::Logger>&, const std::string&) { return false; };
    seams.sequence = seq;
    wizard_ = new GroundworkWizard(gwkLogger_, options_, seams);
    wizard_->createPages();
    wizard_->ShowPage(wizard_->initializerPage);
    wizard_->Show();
    wxtest::Pump();
  }
  StandardPage* current() const { return dynamic_cast<StandardPage*>(wizard_->GetCurrentPage()); }
  void press(int id) {
    wxButton* b = wizard_->button(id);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->IsEnabled());
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
    wxtest::Pump();
  }
  // Pumps until the page is shown; the pass's result arrives as a posted call.
  bool waitFor(Page p) {
    for (int i = 0; i < 500; ++i) {
      if (current() && current()->page() == p) return true;
      wxtest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string log() const { return ReadFile(dir_ / "Groundwork.log"); }
  void screenshot(const std::string& name) {
    const char* out = std::getenv("ZYN_TEST_ARTEFACTS");
    const fs::path folder = out ? fs::path(out) : fs::temp_directory_path() / "groundwork_wizard_screens";
    fs::create_directories(folder);
    wizard_->Refresh();
    wizard_->Update();
    for (int i = 0; i < 10; ++i) {
      wxtest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wxClientDC src(wizard_);
    const wxSize size = wizard_->GetClientSize();
    wxBitmap bmp(size);
    wxMemoryDC dst(bmp);
    dst.Blit(0, 0, size.x, size.y, &src, 0, 0);
    dst.SelectObject(wxNullBitmap);
    bmp.SaveFile(wxString::FromUTF8((folder / (name + ".png")).string()), wxBITMAP_TYPE_PNG);
  }

  AnsweringDialogs dialogs_;
  std::shared_ptr<GWKLogger> gwkLogger_;
  GroundworkWizard* wizard_ = nullptr;
};

TEST_F(WizardGuiTest, FirstStartThroughAPassWithIssues) {
  host();
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices& c) {
         return std::make_shared<Found>(c, "Disks", std::vector<BaseCheck::Issue>{{2, "C: is small"}, {3, "D: is full"}});
       }},
      {[](const CheckServices& c) { return std::make_shared<Found>(c, "Network", std::vector<BaseCheck::Issue>{{2, "slow"}}); }},
  };
  start(&seq);
  EXPECT_EQ(wizard_->GetTitle(), "Groundwork - Initializing");
  screenshot("1-initializing");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Registration);
  EXPECT_EQ(wizard_->GetTitle(), "Groundwork - Zynaro Roreruda 13.0 - Registration");
  EXPECT_EQ(prefs()->getLastState(), "Initializing");
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->registrationPage->onUpdate();
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->registrationPage->companyName()->SetValue("A");
  wizard_->registrationPage->onUpdate();
  EXPECT_TRUE(wizard_->button(wxID_FORWARD)->IsEnabled());
  screenshot("2-registration");
  press(wxID_FORWARD);
  ASSERT_EQ(current()->page(), Page::Verifying);
  EXPECT_EQ(prefs()->getLastState(), "Registered");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "A");
  screenshot("3-verifying");
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors)) << log();
  wxListCtrl* list = wizard_->verifiedWithErrorsPage->issues().list();
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->issues().rows(),
            (std::vector<zyn::ZynWX::Row>{{"Warning", "C: is small"}, {"Error", "D: is full"}, {"Warning", "slow"}}));
  EXPECT_EQ(wizard_->button(wxID_BACKWARD)->GetLabel(), "< Restart");
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->footer()->GetLabel(),
            "A status report Roreruda-13.0-Groundwork-report.txt is saved on your desktop.");
  const fs::path report = hostDir() / "drives/C/Users/Administrator/Desktop/Roreruda-13.0-Groundwork-report.txt";
  ASSERT_TRUE(fs::exists(report));
  EXPECT_NE(ReadFile(report).find("D: is full"), std::string::npos);
  const auto journal = zyn::platform::Current().local().journal();
  EXPECT_EQ(journal.back(), (zyn::platform::HostAction{
                                "shell.open", {"C:\\Users\\Administrator\\Desktop\\Roreruda-13.0-Groundwork-report.txt"}}));
  screenshot("4-open-issues");
  // "< Restart" runs a new pass.
  press(wxID_BACKWARD);
  ASSERT_EQ(current()->page(), Page::Verifying);
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors));
  EXPECT_EQ(list->GetItemCount(), 3);
}

TEST_F(WizardGuiTest, FailingWorkerListsVerification) {
  host("", "");
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices&) -> CheckPtr { throw std::runtime_error("sequence broke"); }}};
  start(&seq);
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
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  screenshot("5-success");
}

TEST_F(WizardGuiTest, ResumeQuestionNoClosesAndKeepsState) {
  host();
  start();
  prefs()->setLastState("Downloading");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Download);
  screenshot("6-download");
  dialogs_.answer = wxNO;
  wizard_->downloadPage->onUpdate();
  wxtest::Pump();
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Download has been stopped. Do you want to resume?"});
  EXPECT_FALSE(wizard_->IsShown());
  EXPECT_EQ(wizard_->GetReturnCode(), wxID_CANCEL);
  EXPECT_EQ(prefs()->getLastState(), "Downloading");
}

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
  p->setDownloadError(std::string("MD5Mismatch"));
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Downloaded);
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "The downloaded file seems to be corrupted. Please try again.");
  EXPECT_FALSE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_FALSE(wizard_->downloadedPage->installButton()->IsShown());
  EXPECT_FALSE(wizard_->button(wxID_CANCEL)->IsEnabled());
  screenshot("7-downloaded");
  wxCommandEvent e(wxEVT_BUTTON, wizard_->downloadedPage->restartButton()->GetId());
  wizard_->downloadedPage->restartButton()->GetEventHandler()->ProcessEvent(e);
  ASSERT_EQ(current()->page(), Page::Download);
  EXPECT_EQ(prefs()->getDownloadError(), "");
  EXPECT_TRUE(wizard_->button(wxID_CANCEL)->IsEnabled());
}

TEST_F(WizardGuiTest, CancelOnRegistrationSavesTheName) {
  host();
  start();
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Registration);
  wizard_->registrationPage->companyName()->SetValue("Typed ]'};");
  press(wxID_CANCEL);
  EXPECT_FALSE(wizard_->IsShown());
  EXPECT_EQ(prefs()->getLastState(), "Initializing");
  EXPECT_EQ(Preferences::getRegistrationInfoCompanyName(prefs()->getRegistrationInfo()), "Typed ]'};");
}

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
