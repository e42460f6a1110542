// The clean-up tool: its log file first, the download folder once, then the window.
#include <wx/app.h>
#include <wx/init.h>

#include <ctime>
#include <iostream>
#include <string>

#include "support/core/Logger.h"
#include "support/wx/ZynWX.h"
#include "zynaro_zap/window/zynaro_zap_WXG.h"
#include "zynaro_zap/zynaro_zap.h"
#include "zynaro_zap/zynaro_zap_pane.h"

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

void ShowStartError() {
  zyn::ZynWX::Dialogs().messageBox(nullptr, zyn::GetExceptionTrace(), "Cleanup Error", wxOK | wxICON_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
  if (!zyn::zap::StartCleanup(LocalNow(), std::cerr)) return 1;
  const std::string downloadFolder = zyn::zap::getLocalDownloadFolder();
  try {
    wxApp::SetInstance(new zyn::zap::ZynaroZapApp(downloadFolder));
    if (!wxEntryStart(argc, argv)) {
      zyn::zap::logger()->error("The window toolkit cannot start (no display?)");
      return 1;
    }
    // A window that could not be built has shown its error box already.
    const bool started = wxTheApp->CallOnInit();
    if (started) wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return started ? 0 : 1;
  } catch (const std::exception&) {
    zyn::zap::logger()->exceptionError();
    ShowStartError();
    return 1;
  }
}
