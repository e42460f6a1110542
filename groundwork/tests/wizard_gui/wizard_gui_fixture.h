// A wizard on a fixture host with a Desktop, ProgramData and the splash picture, shown
// without a modal loop and driven through its events; dialogs answer through the seam.
#pragma once

#include <wx/button.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/statline.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "groundwork/gwk_preferences.h"
#include "groundwork/tests/checks/Fixture.h"
#include "groundwork/window/GroundworkWizard.h"
#include "support/tests/wx_test_env.h"
#include "support/tests/wx_test_render.h"

namespace groundwork::test {

using wxtest::AwaitFrame;
using wxtest::Gtk;
using wxtest::Render;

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
    // A state's looks at once, not faded in from the last one's (a button enabled again
    // would show disabled in the frame that follows).
    Gtk<void(void*, const char*, ...)>("g_object_set")(Gtk<void*()>("gtk_settings_get_default")(),
                                                       "gtk-enable-animations", 0, nullptr);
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
  // Two checks: one with a warning and an error, one with a warning.
  static const std::vector<CheckEntry>& IssuesFound() {
    static const std::vector<CheckEntry> checks = {
        {[](const CheckServices& c) {
           return std::make_shared<Found>(c, "Disks", std::vector<BaseCheck::Issue>{{2, "C: is small"}, {3, "D: is full"}});
         }},
        {[](const CheckServices& c) { return std::make_shared<Found>(c, "Network", std::vector<BaseCheck::Issue>{{2, "slow"}}); }},
    };
    return checks;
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
  // The wizard as it is drawn now, after the events due have run; saved as NAME.png in the
  // test output folder (or ZYN_TEST_ARTEFACTS) when a name is given.
  wxImage screenshot(const std::string& name = "") {
    wxtest::Pump();
    EXPECT_TRUE(AwaitFrame(wizard_)) << "the window was not drawn";
    const wxImage image = Render(wizard_);
    if (!name.empty()) {
      const char* out = std::getenv("ZYN_TEST_ARTEFACTS");
      const fs::path folder = out ? fs::path(out) : fs::path(ZYN_TEST_OUTPUT_DIR) / "wizard_screens";
      fs::create_directories(folder);
      if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
      image.SaveFile(wxString::FromUTF8((folder / (name + ".png")).string()), wxBITMAP_TYPE_PNG);
    }
    return image;
  }

  // The page shown is laid out as a user must see it: the page inside the dialog above the
  // separator, the separator above the button row, every shown control of the page inside
  // the page and none on another.
  void expectLaidOut() {
    StandardPage* page = current();
    ASSERT_NE(page, nullptr);
    SCOPED_TRACE(page->className());
    const wxRect client(wxPoint(0, 0), wizard_->GetClientSize());
    const wxRect pageRect = page->GetRect();
    wxRect line;
    for (wxWindow* c : wizard_->GetChildren())
      if (wxDynamicCast(c, wxStaticLine) && c->IsShown()) line = c->GetRect();
    ASSERT_FALSE(line.IsEmpty()) << "no separator";
    wxRect buttons;
    for (int id : {wxID_BACKWARD, wxID_FORWARD, wxID_CANCEL}) {
      wxButton* b = wizard_->button(id);
      ASSERT_NE(b, nullptr);
      if (b->IsShown()) buttons = buttons.IsEmpty() ? b->GetRect() : buttons.Union(b->GetRect());
    }
    EXPECT_TRUE(client.Contains(pageRect)) << Text(pageRect) << " in " << Text(client);
    EXPECT_LE(pageRect.GetBottom(), line.GetTop()) << Text(pageRect) << " above the separator " << Text(line);
    EXPECT_LE(line.GetBottom(), buttons.GetTop()) << Text(line) << " above the buttons " << Text(buttons);
    EXPECT_TRUE(client.Contains(buttons)) << Text(buttons) << " in " << Text(client);
    std::vector<std::pair<wxWindow*, wxRect>> shown;
    for (wxWindow* c : page->GetChildren()) {
      if (!c->IsShown()) continue;
      const wxRect r(pageRect.GetPosition() + c->GetPosition(), c->GetSize());
      EXPECT_TRUE(pageRect.Contains(r)) << Name(c) << " " << Text(r) << " in the page " << Text(pageRect);
      for (const auto& [other, o] : shown)
        EXPECT_FALSE(r.Intersects(o)) << Name(c) << " " << Text(r) << " on " << Name(other) << " " << Text(o);
      if (!r.IsEmpty()) shown.emplace_back(c, r);
    }
  }
  static std::string Text(const wxRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  }
  static std::string Name(wxWindow* w) {
    return std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) + " \"" +
           std::string(w->GetLabel().utf8_str()) + "\"";
  }

  AnsweringDialogs dialogs_;
  std::shared_ptr<GWKLogger> gwkLogger_;
  GroundworkWizard* wizard_ = nullptr;
};

}  // namespace groundwork::test
