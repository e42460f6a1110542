/*
 * Implements the dialogs in which a user picks hosts and an analysis mode, opens a shortcut or
 * answers a prompt of the exchange. Buttons call plain methods through lambdas, and those that end
 * a dialog reach finish(), which sets the return code. AnalyzeDialog keeps its state in its two
 * controls: result() reads them, both for the registry check in analyze() and for RunAnalyzeDialog
 * after run() has returned. ShortcutDialog keeps a vector parallel to its rows, so that a row
 * number finds its entry. WxExchangeUI forwards prompts with its stored parent window.
 */
#include "zyndiag/window/zyndiag_gui_helper.h"

#include "support/wx/ZynWX.h"
#include "support/wx/ZynWXUtil.h"
#include "support/diag/diagUtils.h"
#include "support/wx/WxText.h"

namespace zyn::diag {

namespace {

using wxtext::W;
using wxtext::U;

// The handler does not call Skip(), so wxDialog's own treatment of wxID_OK and wxID_CANCEL does
// not run after it; the action itself has to end the dialog. The action must be non-empty, as
// calling an empty std::function throws.
wxButton* Button(wxWindow* parent, wxWindowID id, const std::string& label, int width, std::function<void()> action) {
  auto* b = new wxButton(parent, id, W(label), wxDefaultPosition, wxSize(width, -1));
  b->Bind(wxEVT_BUTTON, [action = std::move(action)](wxCommandEvent&) { action(); });
  return b;
}

}  // namespace

int SeamDialog::run() { return ZynWX::Dialogs().showModal(*this); }

void SeamDialog::finish(int code) {
  // Set ahead of the branch so that GetReturnCode() gives the code in the non-modal case too.
  // EndModal() is valid only while the dialog runs modally.
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

// ---- analysis ----

AnalyzeDialog::AnalyzeDialog(wxWindow* parent, std::shared_ptr<Logger> logger, const std::vector<std::string>& hosts,
                             std::function<void(wxWindow*)> openShortcuts)
    : SeamDialog(parent, wxID_ANY, ""), logger_(std::move(logger)), openShortcuts_(std::move(openShortcuts)) {
  // Set before the controls are created, because wx children take over their parent's font at
  // creation.
  SetFont(wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  wxArrayString modes;
  for (const auto& m : kAnalysisModes) modes.Add(W(m));
  modeChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(300, -1), modes);
  modeChoice->SetSelection(0);
  wxArrayString names;
  for (const auto& h : hosts) names.Add(W(h));
  hostList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(170, -1), names, wxLB_MULTIPLE);

  auto* grid = new wxFlexGridSizer(2, 2, 5, 5);
  grid->Add(new wxStaticText(this, wxID_ANY, "Analyze information for:", wxDefaultPosition, wxSize(140, -1),
                             wxALIGN_RIGHT),
            0, wxALIGN_CENTER_VERTICAL);
  grid->Add(modeChoice, 0, 0, 0);
  grid->Add(new wxStaticText(this, wxID_ANY, "Computers:", wxDefaultPosition, wxSize(140, -1), wxALIGN_RIGHT), 0, 0, 0);
  auto* hostsRow = new wxBoxSizer(wxHORIZONTAL);
  hostsRow->Add(hostList, 0, wxEXPAND, 0);
  auto* hostButtons = new wxBoxSizer(wxVERTICAL);
  hostButtons->Add(Button(this, wxID_ANY, "Add Computer", 120, [this] { addComputer(); }), 0, wxLEFT | wxBOTTOM, 5);
  hostButtons->Add(Button(this, wxID_ANY, "Remove Computer", 120, [this] { removeComputers(); }), 0, wxLEFT, 5);
  hostsRow->Add(hostButtons, 0, 0, 0);
  grid->Add(hostsRow, 0, 0, 0);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(Button(this, wxID_ANY, "Shortcuts", -1, [this] { shortcuts(); }), 0, 0, 0);
  bottom->AddStretchSpacer(1);
  bottom->Add(Button(this, wxID_OK, "&Analyze", -1, [this] { analyze(); }), 0, wxRIGHT, 5);
  bottom->Add(Button(this, wxID_CANCEL, "Close", -1, [this] { close(); }), 0, 0, 0);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxALL | wxEXPAND, 10);
  top->Add(bottom, 0, wxALL | wxEXPAND, 10);
  SetSizerAndFit(top);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close(); });
}

void AnalyzeDialog::addComputer() {
  const auto name = ZynWX::Dialogs().textEntryDialog(this, "Specify computer name to add", "Add Computer", "");
  // A cancelled or empty entry adds nothing. Names are not compared with the list, so a name
  // entered twice appears twice.
  if (name && !name->empty()) hostList->Append(W(*name));
}

void AnalyzeDialog::removeComputers() {
  // Runs backwards because Delete() moves later rows down: with rows 1 and 2 selected, deleting 1
  // first would turn 2 into 1 and a forward loop would pass over it. The signed index lets an
  // empty list start at -1 and end at once.
  for (int i = static_cast<int>(hostList->GetCount()) - 1; i >= 0; --i)
    if (hostList->IsSelected(i)) hostList->Delete(static_cast<unsigned>(i));
}

void AnalyzeDialog::shortcuts() {
  if (openShortcuts_) openShortcuts_(this);
}

void AnalyzeDialog::analyze() {
  // Binding to the hosts member keeps the temporary result alive for the whole loop. A host that
  // fails the check is reported but stays in the list, and the dialog still ends with OK.
  for (const auto& host : result().hosts) {
    if (!canAccessRegistry(logger_, host))
      ZynWX::Dialogs().messageBox(
          this, "Registry for host " + host + " cannot be accessed. Check if remote registry service is running.",
          "Error", wxOK | wxICON_ERROR);
  }
  finish(wxID_OK);
}

void AnalyzeDialog::close() { finish(wxID_CANCEL); }

AnalyzeResult AnalyzeDialog::result() const {
  AnalyzeResult r;
  // Without a selection GetSelection() is wxNOT_FOUND, which is -1; max() turns that into 0, the
  // first mode.
  r.mode = std::max(0, modeChoice->GetSelection());
  for (unsigned i = 0; i < hostList->GetCount(); ++i) r.hosts.push_back(U(hostList->GetString(i)));
  return r;
}

std::optional<AnalyzeResult> RunAnalyzeDialog(wxWindow* parent, const std::shared_ptr<Logger>& logger,
                                              const std::vector<std::string>& hosts,
                                              std::function<void(wxWindow*)> openShortcuts) {
  AnalyzeDialog dlg(parent, logger, hosts, std::move(openShortcuts));
  std::optional<AnalyzeResult> r;
  // The controls still hold their contents once run() returns, so the result is read here, before
  // Destroy().
  if (dlg.run() == wxID_OK) r = dlg.result();
  dlg.Destroy();
  return r;
}

// ---- shortcuts ----

ShortcutDialog::ShortcutDialog(wxWindow* parent, std::shared_ptr<Logger> logger, std::vector<ShortcutEntry> entries)
    : SeamDialog(parent, wxID_ANY, "Shortcuts"), logger_(std::move(logger)) {
  wxArrayString names;
  // Rows and listed_ grow in the same pass to keep their indexes equal: of A listed, B unlisted
  // and C listed, row 1 is C and so is listed_[1]. The text is read before the entry is moved
  // from. Sorting the list box would break this match.
  for (auto& e : entries)
    if (e.listed) {
      names.Add(W(e.text));
      listed_.push_back(std::move(e));
    }
  list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(300, 400), names, wxLB_SINGLE);
  list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& e) { activate(e.GetSelection()); });
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, "Double click short cut to open"), 0, wxALL, 5);
  top->Add(list, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);
  top->Add(Button(this, wxID_CANCEL, "Close", -1, [this] { finish(wxID_CANCEL); }), 0, wxALL | wxALIGN_RIGHT, 5);
  SetSizerAndFit(top);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { finish(wxID_CANCEL); });
}

void ShortcutDialog::activate(int index) {
  // Rejects wxNOT_FOUND (-1) as well as an index past the last entry; the sign is tested first
  // because the cast would make -1 a huge number.
  if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) return;
  const ShortcutEntry& e = listed_[static_cast<std::size_t>(index)];
  bool opened;
  {
    // The inner scope restores the normal cursor before the error box opens.
    wxBusyCursor busy;
    opened = runShortcut(logger_, e);
  }
  if (!opened)
    ZynWX::Dialogs().messageBox(this, "Unable to open path " + e.target, "Path Error", wxOK | wxICON_ERROR);
}

std::optional<std::string> GetChoice(wxWindow* parent, const std::string& text, const std::string& caption,
                                     const std::vector<std::string>& choices) {
  // With nothing to choose from no dialog is shown, and the caller gets the same empty result as
  // after a cancel.
  if (choices.empty()) return std::nullopt;
  const auto chosen = ZynWX::GetChoice(parent, text, caption, choices, 0, true);
  if (!chosen) return std::nullopt;
  // The answer is used as an index into choices; at() throws for one outside the range, a negative
  // one included.
  return choices.at(static_cast<std::size_t>(chosen->asInt()));
}

// ---- the exchange's dialogs ----

void WxExchangeUI::errorBox(const std::string& text, const std::string& caption) {
  ZynWX::Dialogs().messageBox(parent_, text, caption, wxOK | wxICON_ERROR);
}

void WxExchangeUI::infoBox(const std::string& text, const std::string& caption) {
  ZynWX::Dialogs().messageBox(parent_, text, caption, wxOK | wxICON_INFORMATION);
}

bool WxExchangeUI::confirm(const std::string& text, const std::string& caption) {
  // Any answer other than wxOK counts as a refusal.
  return ZynWX::Dialogs().messageBox(parent_, text, caption, wxOK | wxCANCEL) == wxOK;
}

std::optional<std::string> WxExchangeUI::choose(const std::string& text, const std::string& caption,
                                                const std::vector<std::string>& choices) {
  return GetChoice(parent_, text, caption, choices);
}

std::optional<std::string> WxExchangeUI::enterText(const std::string& text, const std::string& caption,
                                                   const std::string& proposed) {
  return ZynWX::Dialogs().textEntryDialog(parent_, text, caption, proposed);
}

// wx counts nested busy cursors, so a call with true needs a matching call with false before the
// normal cursor returns.
void WxExchangeUI::busy(bool on) {
  if (on)
    wxBeginBusyCursor();
  else
    wxEndBusyCursor();
}

void WxExchangeUI::collectionChanged() {
  // The callback is optional; without one the notice is dropped.
  if (changed_) changed_();
}

}  // namespace zyn::diag
