// The window toolkit for a gui test executable: started once per process on the test
// thread (a display must be set), and an event pump for what the tests drive.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace wxtest {

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "support_gui_tests";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display (DISPLAY unset?)";
    wxTheApp->CallOnInit();
    // Toolkit messages go to standard error: a message box would wait for a person.
    delete wxLog::SetActiveTarget(new wxLogStderr);
  }
  void TearDown() override { wxEntryCleanup(); }
};

inline void Pump() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

}  // namespace wxtest

// One per executable: the header is included by one test file of each gui folder.
inline const auto* const kWxTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new wxtest::WxEnvironment);
