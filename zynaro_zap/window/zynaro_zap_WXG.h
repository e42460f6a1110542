// The clean-up tool's window: the generated layout MyFrame, the window ZynaroZapFrame that
// runs the clean-up on one worker and shows its lines in colour, and the application.
#pragma once

#include <wx/wx.h>
#include <wx/weakref.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "zynaro_zap/zynaro_zap.h"
#include "zynaro_zap/zynaro_zap_pane.h"

namespace zyn::zap {

// The controls and their layout, nothing else.
class MyFrame : public wxFrame {
 public:
  MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE);

 protected:
  wxTextCtrl* txt_ctrl_Log;
  wxCheckBox* checkbox_1;
  wxButton* btn_go;
  wxButton* btn_reboot;

 private:
  void set_properties();
  void do_layout();
};

// The log pane as a text control of the window: lines from any thread are appended on the
// window thread, in order, each in its colour. Lines for a control that is gone are dropped.
// Must be owned by a std::shared_ptr.
class WXPane : public PaneControl, public std::enable_shared_from_this<WXPane> {
 public:
  explicit WXPane(wxTextCtrl* control) : control_(control) {}
  void AppendColoured(std::string_view text, PaneColour colour) override;

 private:
  void drain();
  wxWeakRef<wxTextCtrl> control_;
  std::mutex mu_;
  std::deque<std::pair<std::string, PaneColour>> pending_;
  bool scheduled_ = false;
};

class ZynaroZapFrame : public MyFrame, private SequenceWindow {
 public:
  // downloadFolder: what getLocalDownloadFolder gave at start. Makes its window logger the
  // module-wide logger. Building fails when the reboot test does.
  ZynaroZapFrame(wxWindow* parent, const wxString& title, std::string downloadFolder);
  // Waits for a running worker: the tool ends only after it.
  ~ZynaroZapFrame() override;

  void OnClickStart(wxCommandEvent& event);
  void OnClickReboot(wxCommandEvent& event);
  // The worker's end, on the window thread.
  void ConsumeItemInfo(SequenceEnd end);

  // For the tests: the controls, how the last run ended and how many ended.
  wxButton* goButton() const { return btn_go; }
  wxButton* rebootButton() const { return btn_reboot; }
  wxCheckBox* downloadCheckBox() const { return checkbox_1; }
  wxTextCtrl* logControl() const { return txt_ctrl_Log; }
  int runsEnded() const { return runsEnded_; }
  SequenceEnd lastEnd() const { return lastEnd_; }

 private:
  void StartProcess(bool removeDownloadFolder);
  void enableGo() override;
  void enableReboot() override;

  std::string downloadFolder_;
  std::thread worker_;
  int runsEnded_ = 0;
  SequenceEnd lastEnd_ = SequenceEnd::Failed;
};

// The icon file beside the program's unpacked files.
std::string ZapIconPath();

// Builds and shows the window with the download folder; a failure shows the "Cleanup Error"
// box with its trace (through the window helpers' dialog seam) and gives nullptr.
ZynaroZapFrame* OpenZapWindow(const std::string& downloadFolder);

class ZynaroZapApp : public wxApp {
 public:
  explicit ZynaroZapApp(std::string downloadFolder) : downloadFolder_(std::move(downloadFolder)) {}
  bool OnInit() override;

 private:
  std::string downloadFolder_;
};

}  // namespace zyn::zap
