/*
 * Builds the clean-up window and runs the clean-up sequence behind it on a worker thread. The base
 * frame lays out the controls; the derived one installs a logger that feeds both the pane and the
 * logger before it, then sets the buttons by whether a reboot is pending. Log lines from the
 * worker wait in a locked queue until the main thread drains it, and changes to the buttons are
 * queued in the same spirit. An exception while the window is being opened ends in a message box
 * and a null frame, which stops the application's start.
 */
#include "zynaro_zap/window/zynaro_zap_WXG.h"

#include <wx/image.h>
#include <wx/log.h>

#include "support/host/FileUtil.h"
#include "support/wx/ZynWX.h"

namespace zyn::zap {

namespace {

wxString U(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  auto st = GetStat(path);
  return st && st->isDir;
}

}  // namespace

// ---- MyFrame ----

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style)
    : wxFrame(parent, id, title, pos, size, style) {
  // On Windows, wxTE_RICH is what lets the control hold different colours for parts of its text,
  // as drain needs.
  txt_ctrl_Log = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
  checkbox_1 = new wxCheckBox(this, wxID_ANY, "Remove local download location");
  btn_go = new wxButton(this, wxID_ANY, "Go!");
  btn_reboot = new wxButton(this, wxID_ANY, "Reboot");
  set_properties();
  do_layout();
}

void MyFrame::set_properties() {
  SetTitle("Cleanup Tool");
  txt_ctrl_Log->SetFont(
      wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "MS Shell Dlg 2"));
  checkbox_1->SetValue(false);
  btn_go->SetToolTip("Start system cleanup");
  btn_reboot->SetToolTip("Reboot system");
  btn_reboot->Hide();
}

void MyFrame::do_layout() {
  auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Logging"), wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  auto* right = new wxBoxSizer(wxVERTICAL);
  left->Add(txt_ctrl_Log, 1, wxEXPAND, 0);
  left->Add(checkbox_1, 0, wxEXPAND, 0);
  box->Add(left, 1, wxEXPAND, 0);
  right->Add(btn_go, 0, 0, 0);
  right->Add(btn_reboot, 0, 0, 0);
  box->Add(right, 0, wxEXPAND, 0);
  SetSizer(box);
  // Fit sizes the frame to its controls' least size, but the SetSize at the end has the last word.
  box->Fit(this);
  Layout();
  SetSize(wxSize(944, 747));
}

// ---- the pane ----

void WXPane::AppendColoured(std::string_view text, PaneColour colour) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.emplace_back(std::string(text), colour);
    if (scheduled_) return;  // a drain is on its way and takes this line after the others
    if (!wxThread::IsMain()) {
      // Without an application object nothing could run a queued drain, so the waiting lines are
      // dropped.
      if (!wxTheApp) {
        pending_.clear();
        return;
      }
      scheduled_ = true;
      // The queued call holds the pane weakly, so it does nothing if the pane has gone by then.
      // shared_from_this requires the pane to be owned by a shared_ptr, as the frame's constructor
      // arranges.
      std::weak_ptr<WXPane> self = shared_from_this();
      wxTheApp->CallAfter([self] {
        if (auto s = self.lock()) s->drain();
      });
      return;
    }
  }
  // Reached only on the main thread with no drain scheduled. The lock is already released, which
  // matters because drain takes the same mutex.
  drain();
}

// Takes the whole queue and clears the flag under one lock, so a line that arrives during the
// writing schedules a new drain. The control is written outside the lock, so a logging worker need
// not wait for it.
void WXPane::drain() {
  std::deque<std::pair<std::string, PaneColour>> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines.swap(pending_);
    scheduled_ = false;
  }
  wxTextCtrl* control = control_;
  if (!control) return;
  const wxColour normal = control->GetForegroundColour();
  for (const auto& [text, colour] : lines) {
    if (colour == PaneColour::Default) {
      control->AppendText(U(text));
      continue;
    }
    control->SetDefaultStyle(wxTextAttr(colour == PaneColour::Blue ? *wxBLUE : *wxRED));
    control->AppendText(U(text));
    // Appended text takes the default style, so without this the next plain line would keep the
    // blue or red.
    control->SetDefaultStyle(wxTextAttr(normal));
  }
}

// ---- the window ----

std::string ZapIconPath() { return ProgramFile("zap.ico"); }

ZynaroZapFrame::ZynaroZapFrame(wxWindow* parent, const wxString& title, std::string downloadFolder)
    : MyFrame(parent, wxID_ANY, title), downloadFolder_(std::move(downloadFolder)) {
  {
    // A missing or unreadable icon leaves the toolkit's own; no box about it.
    wxLogNull quiet;
    wxInitAllImageHandlers();
    wxIcon icon;
    const std::string local = LocalPath(ZapIconPath()).string();
    if (icon.LoadFile(U(local), wxBITMAP_TYPE_ICO)) SetIcon(icon);
  }
  SetTitle(U(std::string("Cleanup Tool ") + programVersion));
  // The current logger is passed in before setLogger replaces it, so lines go on reaching it. This
  // has to precede the first message below.
  setLogger(std::make_shared<MyTextLogger>(std::make_shared<WXPane>(txt_ctrl_Log), logger()));
  btn_go->Bind(wxEVT_BUTTON, &ZynaroZapFrame::OnClickStart, this);
  btn_reboot->Bind(wxEVT_BUTTON, &ZynaroZapFrame::OnClickReboot, this);
  if (FolderExists(downloadFolder_)) {
    checkbox_1->Show();
    checkbox_1->Enable();
    checkbox_1->SetLabel(U("Clean TARN DVD folder(" + downloadFolder_ + ")"));
  } else {
    checkbox_1->Hide();
  }
  btn_reboot->Show();
  Layout();
  if (isRebootPending()) {
    btn_go->Disable();
    btn_reboot->Enable();
    logger()->warning(
        "*** A Reboot is pending. Please reboot your system by clicking on the Reboot button! Restart the tool "
        "afterwards ***");
  } else {
    btn_reboot->Disable();
    logger()->info("*** Click the GO-button to start the cleanup of your system! ***");
  }
}

ZynaroZapFrame::~ZynaroZapFrame() {
  // The worker uses this frame's members, so it must end before they go; destroying a joinable
  // std::thread would also end the program.
  if (worker_.joinable()) worker_.join();
}

void ZynaroZapFrame::OnClickStart(wxCommandEvent&) {
  btn_go->Disable();
  checkbox_1->Disable();
  const bool remove = checkbox_1->IsShown() && checkbox_1->GetValue();
  // After a cancel the last worker has ended; only its thread object is left.
  if (worker_.joinable()) worker_.join();
  // The choice is copied into the thread, so the worker does not read the check box. Assigning to
  // a thread that is still joinable would terminate the program, hence the join before it.
  worker_ = std::thread([this, remove] { StartProcess(remove); });
}

// The worker reaches the window only through events queued on the frame: the frame waits
// for the worker before it goes, and its queued events go with it.
void ZynaroZapFrame::StartProcess(bool removeDownloadFolder) {
  DatabaseEngineSteps engines;
  const SequenceEnd end = RunSequence(removeDownloadFolder, downloadFolder_, *this, engines);
  // Queued after the sequence has returned, so it follows any button changes the sequence queued
  // on this frame.
  CallAfter([this, end] { ConsumeItemInfo(end); });
}

void ZynaroZapFrame::ConsumeItemInfo(SequenceEnd end) {
  lastEnd_ = end;
  ++runsEnded_;
}

void ZynaroZapFrame::enableGo() {
  CallAfter([this] { btn_go->Enable(); });
}

void ZynaroZapFrame::enableReboot() {
  CallAfter([this] { btn_reboot->Enable(); });
}

void ZynaroZapFrame::OnClickReboot(wxCommandEvent&) {
  logger()->info("Reboot button clicked by user...");
  try {
    ExecCommand("shutdown /r /t 0 /d p:4:2");
  } catch (const std::exception&) {
    // A host that starts nothing: the window stays usable and says why.
    logger()->exceptionError();
  }
}

ZynaroZapFrame* OpenZapWindow(const std::string& downloadFolder) {
  ZynaroZapFrame* frame = nullptr;
  try {
    frame = new ZynaroZapFrame(nullptr, wxEmptyString, downloadFolder);
    frame->Show();
    return frame;
  } catch (const std::exception&) {
    // The trace is taken first, while the exception is still being handled. The frame is null here
    // if its constructor threw, and set if Show did.
    const std::string trace = GetExceptionTrace();
    if (frame) frame->Destroy();
    ZynWX::Dialogs().messageBox(nullptr, trace, "Cleanup Error", wxOK | wxICON_ERROR);
    return nullptr;
  }
}

bool ZynaroZapApp::OnInit() {
  ZynaroZapFrame* frame = OpenZapWindow(downloadFolder_);
  if (!frame) return false;
  SetTopWindow(frame);
  return true;
}

}  // namespace zyn::zap
