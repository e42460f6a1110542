/*
 * Shows an error box through the dialog seam. On the main thread show() calls ShowNow() directly;
 * elsewhere it queues the call with copies of both strings, which must outlive the caller's.
 */
#include "groundwork/window/ErrorBoxWindow.h"

#include <wx/app.h>
#include <wx/thread.h>

#include "support/wx/ZynWX.h"

namespace groundwork {
namespace {

void ShowNow(const std::string& title, const std::string& message) {
  try {
    zyn::ZynWX::Dialogs().messageBox(nullptr, message, title, wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
  } catch (...) {
    // The lines are in the log all the same.
  }
}

}  // namespace

void ErrorBoxWindow::show(const std::string& title, const std::string& message) {
  if (!wxTheApp) return;
  if (wxThread::IsMain()) {
    ShowNow(title, message);
    return;
  }
  wxTheApp->CallAfter([title, message] { ShowNow(title, message); });
}

}  // namespace groundwork
