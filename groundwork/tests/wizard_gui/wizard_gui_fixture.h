// A wizard on a fixture host with a Desktop, ProgramData and the splash picture, shown
// without a modal loop and driven through its events; dialogs answer through the seam.
#pragma once

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "groundwork/gwk_preferences.h"
#include "groundwork/tests/checks/Fixture.h"
#include "groundwork/window/GroundworkWizard.h"
#include "support/tests/wx_test_env.h"

namespace groundwork::test {

struct AnsweringDialogs : zyn::ZynWX::DialogSeam {
  std::vector<std::string> messages;
  int answer = wxNO;
  int messageBox(wxWindow*, const std::string& message, const std::string&, long) override {
    messages.push_back(message);
    return answer;
  }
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
  void host(const std::string& setup = "", const std::string& prefs = "", HostExtras extras = {}) {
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

  // Without a portal unless `seams` says otherwise.
  void start(const std::vector<CheckEntry>* seq = nullptr, WizardSeams seams = {}) {
    if (!seams.checkConnection)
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
    const fs::path folder = out ? fs::path(out) : fs::path(ZYN_TEST_OUTPUT_DIR) / "wizard_screens";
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

}  // namespace groundwork::test
