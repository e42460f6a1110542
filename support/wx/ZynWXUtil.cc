/*
 * Moves Values into and out of window controls, either directly by control type or through small
 * adapters that a list manager uses to edit the cells of its selected row. Selecting a row loads
 * its cells into the adapters; leaving it writes changed cells back before the adapters are
 * disabled, since disabling overwrites their contents. Choice dialogs go through Dialogs() after
 * their arguments are checked. The last part converts lengths by way of points and shows them in a
 * text control, which keeps the exact value in one fixed unit beside the rounded text of the
 * current unit system.
 */
#include "support/wx/ZynWXUtil.h"
#include "support/core/TextUtil.h"
#include "support/wx/WxText.h"

#include <wx/checklst.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace zyn::ZynWX {

namespace {

using wxtext::W;
using wxtext::U;


// Leading, trailing and repeated blanks yield no empty names: " a  b" gives "a" and "b".
std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinBlanks(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

bool Contains(const std::vector<std::string>& names, const wxString& s) {
  return std::find(names.begin(), names.end(), U(s)) != names.end();
}

std::string TextOf(const Value& v) { return v.isNone() ? "" : v.str(); }

// from_chars takes no leading '+', which people type.
std::string_view NoPlus(std::string_view s) {
  // "+5" becomes "5", but "+-5" stays whole so that from_chars refuses it instead of reading -5. A
  // lone "+" also stays and is refused.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

std::optional<std::int64_t> ParseInt(const std::string& text) {
  std::string_view s = NoPlus(text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "12a" reads 12 but stops at the 'a', so it is refused. A
  // number too large for 64 bits sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseReal(const std::string& text) {
  std::string_view s = NoPlus(text);
  double v = 0;
  // from_chars also takes "inf" and "nan"; a caller that needs a finite number has to test for it,
  // as UnitControl::readText() does.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An item's text selects it; other text is typed into an editable box and refused by a
// read-only one.
void ShowInCombo(wxComboBox* combo, const wxString& text) {
  int index = combo->FindString(text, true);
  if (index != wxNOT_FOUND)
    combo->SetSelection(index);
  else if (!combo->HasFlag(wxCB_READONLY))
    combo->ChangeValue(text);
  else
    combo->SetSelection(wxNOT_FOUND);
}

int SpinValue(const Value& v) {
  if (v.isNone()) return 0;
  double d = v.asReal();  // TypeError for non-numbers
  // Halves round away from zero, so 2.5 gives 3. The clamp must come before the cast, because
  // converting a double beyond int's range is undefined; 3e9 becomes 2147483647.
  return static_cast<int>(std::clamp(std::round(d), -2147483648.0, 2147483647.0));
}

}  // namespace

// ---- choice dialogs ----

std::optional<Value> GetChoice(wxWindow* parent, const std::string& text, const std::string& caption,
                               const std::vector<std::string>& choices, int selection,
                               bool returnIndex) {
  if (choices.empty()) throw UsageError("GetChoice: no choices");
  if (selection < -1 || selection >= static_cast<int>(choices.size()))
    throw UsageError("GetChoice: selection " + std::to_string(selection) + " is not a choice");
  auto chosen = Dialogs().singleChoiceDialog(parent, text, caption, choices, selection);
  // The answer is range-checked before it indexes choices; an index outside them counts as
  // cancelled.
  if (!chosen || *chosen < 0 || *chosen >= static_cast<int>(choices.size())) return std::nullopt;
  if (returnIndex) return Value(*chosen);
  return Value(choices[static_cast<std::size_t>(*chosen)]);
}

std::optional<std::vector<int>> GetChoices(wxWindow* parent, const std::string& text,
                                           const std::string& caption,
                                           const std::vector<std::string>& choices,
                                           const std::vector<int>& selections) {
  // Unlike GetChoice(), an empty choices list is let through as long as selections is empty too.
  for (int s : selections)
    if (s < 0 || s >= static_cast<int>(choices.size()))
      throw UsageError("GetChoices: selection " + std::to_string(s) + " is not a choice");
  auto chosen = Dialogs().multiChoiceDialog(parent, text, caption, choices, selections);
  if (!chosen) return std::nullopt;
  // Callers get ascending indices whatever order the dialog reports. An empty list means confirmed
  // with nothing chosen, which stays distinct from cancelled.
  std::sort(chosen->begin(), chosen->end());
  return chosen;
}

// ---- layout and log ----

LabelAndSizer makeLabelAndSizer(wxWindow* parent, const std::string& label, wxWindow* control) {
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  auto* text = new wxStaticText(parent, wxID_ANY, W(label));
  // Proportion 0 keeps the label at its own width, while the control's proportion 1 takes the
  // width that is left. The caller has to place the returned sizer.
  sizer->Add(text, 0, wxEXPAND | wxRIGHT, 5);
  sizer->Add(control, 1, wxEXPAND);
  return {sizer, text};
}

void Log::write(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
  wxLogMessage("%s", W(std::string(text)));
}

// ---- list boxes ----

void PopulateControl(wxItemContainer* control, const std::vector<std::string>& items, int select,
                     bool clear) {
  if (clear) control->Clear();
  wxArrayString texts;
  for (const auto& i : items) texts.Add(W(i));
  if (!texts.empty()) control->Append(texts);
  // select counts from the control's first item, not from the first one added: with three items
  // kept and two appended, 3 selects the first new one. A value out of range leaves the selection
  // alone.
  if (select >= 0 && select < static_cast<int>(control->GetCount())) control->SetSelection(select);
}

// Sets every item either way, so items not named lose their tick; names without an item are
// ignored.
void CheckListItems(wxCheckListBox* control, const std::vector<std::string>& names) {
  for (unsigned i = 0; i < control->GetCount(); ++i)
    control->Check(i, Contains(names, control->GetString(i)));
}

std::vector<std::string> GetCheckListItems(const wxCheckListBox* control) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < control->GetCount(); ++i)
    if (control->IsChecked(i)) out.push_back(U(control->GetString(i)));
  return out;
}

std::vector<std::string> GetSelectedListItems(const wxListBox* control) {
  wxArrayInt selected;
  control->GetSelections(selected);
  std::vector<std::string> out;
  for (int i : selected) out.push_back(U(control->GetString(static_cast<unsigned>(i))));
  return out;
}

std::vector<std::string> GetListItems(const wxItemContainerImmutable* control) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < control->GetCount(); ++i) out.push_back(U(control->GetString(i)));
  return out;
}

void SetSelectedListItems(wxListBox* control, const std::vector<std::string>& names) {
  for (unsigned i = 0; i < control->GetCount(); ++i) {
    int n = static_cast<int>(i);
    bool want = Contains(names, control->GetString(i));
    // Items already in the wanted state are not touched.
    if (want != control->IsSelected(n)) control->SetSelection(n, want);
  }
}

std::optional<int> ListBoxHitTest(wxListBox* control, const wxPoint& point) {
  int height = control->GetTextExtent("Aq").GetHeight();
  // Division rounds toward zero, so a y of -5 would otherwise count as item 0; the height test
  // prevents a division by zero.
  if (height <= 0 || point.y < 0) return std::nullopt;
  int index = point.y / height;
  if (index >= static_cast<int>(control->GetCount())) return std::nullopt;
  return index;
}

// ---- the character validator ----

CharListValidator::CharListValidator(const std::string& characters) {
  // Iterating the wxString gives whole characters rather than UTF-8 bytes, so a character outside
  // ASCII is stored as one code.
  for (wxUniChar c : W(characters)) characters_.push_back(static_cast<char32_t>(c.GetValue()));
  Bind(wxEVT_CHAR, &CharListValidator::onChar, this);
}

CharListValidator::CharListValidator(std::u32string characters) : characters_(std::move(characters)) {
  Bind(wxEVT_CHAR, &CharListValidator::onChar, this);
}

// A window keeps a clone of the validator it is given. Building the clone from the characters runs
// the constructor, which binds onChar on the new object; bound handlers are not copied along.
wxObject* CharListValidator::Clone() const { return new CharListValidator(characters_); }

bool CharListValidator::accepts(int code) const {
  // Control codes, Delete and codes above 255 pass, so editing and cursor keys keep working. With
  // "0123" allowed, Backspace (8) passes and '7' is refused.
  if (code < WXK_SPACE || code == WXK_DELETE || code > 255) return true;
  return characters_.find(static_cast<char32_t>(code)) != std::u32string::npos;
}

void CharListValidator::onChar(wxKeyEvent& event) {
  // Special keys have no character; their key code (above 255) stands for them.
  int code = static_cast<int>(event.GetUnicodeKey());
  if (code == WXK_NONE) code = event.GetKeyCode();
  if (accepts(code)) {
    // Skip() lets the key reach the control; without it the key is swallowed, which is how a
    // refused character is kept out.
    event.Skip();
    return;
  }
  if (!wxValidator::IsSilent()) wxBell();
}

// ---- controls and their values ----

Value GetControlValue(const wxWindow* control) {
  // The order of the tests matters: a wxComboBox is a wxTextEntry as well, so it has to be
  // recognised before the general text case. Ticked items come back as one text joined by blanks,
  // the form SetControlValue() splits again.
  if (auto* c = dynamic_cast<const wxCheckBox*>(control)) return Value(c->GetValue());
  if (auto* s = dynamic_cast<const wxSpinCtrl*>(control)) return Value(s->GetValue());
  if (auto* l = dynamic_cast<const wxCheckListBox*>(control)) return Value(JoinBlanks(GetCheckListItems(l)));
  // A combo box may be a choice too, but its text is what it holds.
  if (auto* co = dynamic_cast<const wxComboBox*>(control)) return Value(U(co->GetValue()));
  if (auto* ch = dynamic_cast<const wxChoice*>(control)) return Value(U(ch->GetStringSelection()));
  if (auto* t = dynamic_cast<const wxTextEntry*>(control)) return Value(U(t->GetValue()));
  throw UsageError("no value for this kind of control");
}

void SetControlValue(wxWindow* control, const Value& value) {
  if (auto* c = dynamic_cast<wxCheckBox*>(control)) {
    c->SetValue(value.truthy());
  } else if (auto* s = dynamic_cast<wxSpinCtrl*>(control)) {
    s->SetValue(SpinValue(value));
  } else if (auto* l = dynamic_cast<wxCheckListBox*>(control)) {
    CheckListItems(l, SplitBlanks(TextOf(value)));
  } else if (auto* co = dynamic_cast<wxComboBox*>(control)) {
    ShowInCombo(co, W(TextOf(value)));
  } else if (auto* ch = dynamic_cast<wxChoice*>(control)) {
    // Text that matches no item gives wxNOT_FOUND, which clears the selection.
    ch->SetSelection(ch->FindString(W(TextOf(value)), true));
  } else if (auto* t = dynamic_cast<wxTextEntry*>(control)) {
    t->ChangeValue(W(TextOf(value)));  // no text event: the program set it, not the user
  } else {
    throw UsageError("no value for this kind of control");
  }
}

ControlWithLabels::ControlWithLabels(wxWindow* control, std::vector<wxWindow*> labels,
                                     Value disabledValue)
    : control_(control), labels_(std::move(labels)), disabledValue_(std::move(disabledValue)) {}

// Disabling replaces the control's contents with disabledValue_, and enabling does not bring them
// back. Whoever needs the typed text must read it first, as leave() does.
void ControlWithLabels::Enable(bool enable) {
  control_->Enable(enable);
  for (auto* l : labels_) l->Enable(enable);
  if (!enable) SetValue(disabledValue_);
}

// ---- list edit controls ----

LIEC::LIEC(wxWindow* control, wxStaticText* label, Value disabledValue)
    : ControlWithLabels(control, label ? std::vector<wxWindow*>{label} : std::vector<wxWindow*>{},
                        std::move(disabledValue)) {}

void LIEC::SetLabel(const std::string& text) {
  if (!labels_.empty()) labels_.front()->SetLabel(W(text));
}

void LIEC_IntegerNumberControl::SetValue(const Value& value) {
  std::string text;
  // Booleans are written as 1 or 0 so that GetValue() can parse the text again; None becomes an
  // empty field.
  if (value.isInt() || value.isBool())
    text = std::to_string(value.isBool() ? static_cast<int>(value.asBool()) : value.asInt());
  else
    text = TextOf(value);
  static_cast<wxTextCtrl*>(control_)->ChangeValue(W(text));
}

Value LIEC_IntegerNumberControl::GetValue() const {
  std::string text = Trim(U(static_cast<wxTextCtrl*>(control_)->GetValue()));
  // An empty field means None, not 0. Unreadable text throws ValueError, which storeEdits()
  // catches to keep the old cell.
  if (text.empty()) return Value();
  auto v = ParseInt(text);
  if (!v) throw ValueError("not an integer: '" + text + "'");
  return Value(*v);
}

void LIEC_RealNumberControl::SetValue(const Value& value) {
  // An integer is made a real first, so whole numbers are written in the same form as other reals.
  std::string text = value.isNumber() ? Value(value.asReal()).str() : TextOf(value);
  static_cast<wxTextCtrl*>(control_)->ChangeValue(W(text));
}

Value LIEC_RealNumberControl::GetValue() const {
  std::string text = Trim(U(static_cast<wxTextCtrl*>(control_)->GetValue()));
  if (text.empty()) return Value();
  auto v = ParseReal(text);
  if (!v) throw ValueError("not a number: '" + text + "'");
  return Value(*v);
}

void LIEC_CheckListBox::Append(const std::string& item) {
  static_cast<wxCheckListBox*>(control_)->Append(W(item));
}

void LIEC_CheckListBox::Check(int index, bool check) {
  auto* list = static_cast<wxCheckListBox*>(control_);
  // Checked here so that a bad index raises IndexError before it reaches the toolkit.
  if (index < 0 || index >= static_cast<int>(list->GetCount()))
    throw IndexError("check-list item " + std::to_string(index) + " does not exist");
  list->Check(static_cast<unsigned>(index), check);
}

void LIEC_ComboBox::SetValue(const Value& value) {
  auto* combo = static_cast<wxComboBox*>(control_);
  bool editable = !combo->HasFlag(wxCB_READONLY);
  if (value.isNone()) {
    combo->SetSelection(wxNOT_FOUND);
    // Clearing the selection is not relied on to remove text that was typed and is not an item.
    if (editable) combo->ChangeValue("");
    return;
  }
  ShowInCombo(combo, W(value.str()));
}

Value LIEC_ComboBox::GetValue() const {
  auto* combo = static_cast<wxComboBox*>(control_);
  if (combo->HasFlag(wxCB_READONLY)) {
    int index = combo->GetSelection();
    // No selection reads as None, while a selected item with empty text reads as an empty string.
    // In an editable box empty text is None.
    return index == wxNOT_FOUND ? Value() : Value(U(combo->GetString(static_cast<unsigned>(index))));
  }
  // An editable box also holds what was typed, which is not one of its items.
  wxString text = combo->GetValue();
  return text.empty() ? Value() : Value(U(text));
}

namespace {

std::vector<std::string> CheckedColumns(std::vector<std::string> columns,
                                        const std::vector<std::unique_ptr<LIEC>>& controls) {
  // Later loops index controls_ by column, so there must be at least one entry per column. Entries
  // may be null for columns without an adapter, and surplus entries are allowed.
  if (controls.size() < columns.size())
    throw UsageError("ListManagerWithEditControls: " + std::to_string(controls.size()) +
                     " edit controls for " + std::to_string(columns.size()) + " columns");
  return columns;
}

}  // namespace

// The adapters are checked before the base binds anything on the parent.
ListManagerWithEditControls::ListManagerWithEditControls(
    wxWindow* parent, wxListCtrl* list, std::vector<std::string> columns,
    std::map<std::string, wxButton*> buttons, std::vector<std::unique_ptr<LIEC>> controls,
    std::vector<Row> rows)
    : ListManager(parent, list, CheckedColumns(std::move(columns), controls), std::move(rows),
                  std::move(buttons)),
      parent_(parent),
      controls_(std::move(controls)) {
  for (std::size_t c = 0; c < this->columns().size(); ++c)
    if (controls_[c]) controls_[c]->SetLabel(this->columns()[c]);
  disableControls();
  int id = list->GetId();
  // The toolkit tries the latest bound handler first, so these run before handlers bound earlier
  // for the same event and id. Their e.Skip() passes the event on to those.
  parent_->Bind(wxEVT_LIST_ITEM_SELECTED, &ListManagerWithEditControls::onSelected, this, id);
  parent_->Bind(wxEVT_LIST_ITEM_DESELECTED, &ListManagerWithEditControls::onDeselected, this, id);
}

ListManagerWithEditControls::~ListManagerWithEditControls() {
  // Unbind needs the same method, object and id as Bind. A binding left behind would make the
  // parent call a destroyed object, so the list and the parent must still exist here.
  int id = list()->GetId();
  parent_->Unbind(wxEVT_LIST_ITEM_SELECTED, &ListManagerWithEditControls::onSelected, this, id);
  parent_->Unbind(wxEVT_LIST_ITEM_DESELECTED, &ListManagerWithEditControls::onDeselected, this, id);
}

void ListManagerWithEditControls::show(std::size_t row) {
  editing_ = row;
  for (std::size_t c = 0; c < columns().size(); ++c) {
    if (!controls_[c]) continue;
    // Enabled before the value is set, so the cell's value is the last thing written to the
    // adapter.
    controls_[c]->Enable(true);
    controls_[c]->SetValue(getValue(row, c));
  }
}

void ListManagerWithEditControls::disableControls() {
  for (auto& c : controls_)
    if (c) c->Enable(false);
}

void ListManagerWithEditControls::storeEdits() {
  // The index may have outlived its row if rows were removed in the meantime.
  if (!editing_ || *editing_ >= rows().size()) return;
  std::size_t r = *editing_;
  std::vector<std::size_t> changed;
  for (std::size_t c = 0; c < columns().size(); ++c) {
    if (!controls_[c]) continue;
    Value v;
    try {
      v = controls_[c]->GetValue();
    } catch (const ValueError&) {
      continue;  // unreadable text: the cell keeps what it had
    }
    // Equal values are skipped, so merely passing through a row causes no refresh.
    if (v == getValue(r, c)) continue;
    Row& row = mutableRow(r);
    // A row may hold fewer cells than there are columns: storing column 2 in a row of one cell
    // grows it to three.
    if (row.size() <= c) row.resize(c + 1);
    row[c] = std::move(v);
    changed.push_back(c);
  }
  if (!changed.empty()) update(std::vector<std::size_t>{r}, changed, true);
}

void ListManagerWithEditControls::leave() {
  // The order is fixed: the edits are read while the adapters still hold them, and editing_ is
  // reset before disabling, so that the disabled values can never be stored as edits.
  storeEdits();
  editing_.reset();
  disableControls();
}

// After a row operation: the adapters show whatever row is selected now.
void ListManagerWithEditControls::follow() {
  // Nothing is stored here; each caller has already stored or dropped the edits, while the row
  // index still meant the same row.
  if (auto row = GetSelectedRow()) {
    show(*row);
  } else {
    editing_.reset();
    disableControls();
  }
}

void ListManagerWithEditControls::onSelected(wxListEvent& e) {
  // The item data holds the index into rows(), which can differ from the item's position in the
  // sorted display.
  std::size_t row = list()->GetItemData(e.GetIndex());
  // Selecting the row already being edited leaves the adapters alone, so text typed but not yet
  // stored survives.
  if (editing_ != row) {
    storeEdits();
    show(row);
  }
  e.Skip();
}

void ListManagerWithEditControls::onDeselected(wxListEvent& e) {
  leave();
  e.Skip();
}

void ListManagerWithEditControls::Enable(bool enable) {
  if (!enable) {
    Clear();
    list()->Enable(false);
    EnableButtons({"Delete", "Up", "Down", "New", "Clear"}, false);
  } else {
    list()->Enable(true);
    // Delete, Up and Down are left as they are here; only New and Clear are turned on again.
    EnableButtons({"New", "Clear"}, true);
  }
}

void ListManagerWithEditControls::setList(std::vector<Row> rows, bool resizeColumns) {
  // Reset first, so a deselection raised while the list is rebuilt finds no row to store into.
  // Otherwise old edits could land in a new row with the same index.
  editing_.reset();
  ListManager::setList(std::move(rows), resizeColumns);
  disableControls();
}

void ListManagerWithEditControls::Clear() {
  editing_.reset();
  ListManager::Clear();
  disableControls();
}

void ListManagerWithEditControls::EventButtonDelete() {
  // With the reset, a deselection during the removal cannot write the typed text into a row that
  // has taken over the index.
  editing_.reset();  // the row goes, and its edits with it
  ListManager::EventButtonDelete();
  follow();
}

void ListManagerWithEditControls::EventButtonUp() {
  // The edits are stored before the move, because afterwards the same index may mean another row;
  // follow() then loads the row that is selected.
  leave();
  ListManager::EventButtonUp();
  follow();
}

void ListManagerWithEditControls::EventButtonDown() {
  leave();
  ListManager::EventButtonDown();
  follow();
}

void ListManagerWithEditControls::EventButtonNew() {
  leave();
  ListManager::EventButtonNew();
  follow();
}

// ---- lengths in unit systems ----

namespace {

// A length in the unit times num / den is points.
struct UnitFactor {
  const char* name;
  double num, den;
};
// The fractions keep the defining numbers: 25.4 mm times 72 / 25.4 is 72 points, the same as one
// inch. The bytes C2 B5 are the micro sign in UTF-8, and callers' unit names must match byte for
// byte.
constexpr UnitFactor kUnits[] = {
    {"points", 1, 1},          {"\xC2\xB5points", 1, 1000}, {"mm", 72, 25.4},
    {"\xC2\xB5m", 72, 25400},  {"\"", 72, 1},               {"mils", 72, 1000},
    {"dots@2400dpi", 72, 2400},
};

const UnitFactor* FindUnit(const std::string& name) {
  for (const auto& u : kUnits)
    if (name == u.name) return &u;
  return nullptr;
}

std::size_t SystemIndex(const std::string& system) {
  for (std::size_t i = 0; i < kUnitSystems.size(); ++i)
    if (system == kUnitSystems[i]) return i;
  throw ValueError("unknown unit system: '" + system + "'");
}

}  // namespace

// Goes through points: 25.4 mm is 72 points, and 72 * 1000 / 72 gives 1000 mils. An unknown source
// unit throws, while an unknown target unit returns the length in points.
double convertValue(double value, const std::string& from, const std::string& to) {
  const UnitFactor* f = FindUnit(from);
  if (!f) throw ValueError("unknown unit: '" + from + "'");
  double points = value * f->num / f->den;
  const UnitFactor* t = FindUnit(to);
  return t ? points * t->den / t->num : points;
}

std::string formatValue(double value) {
  double a = std::fabs(value);
  // Fewer decimals for larger values, which keeps about three significant digits between 0.001 and
  // 100: 0.01234 gives 0.0123 and 12.34 gives 12.3. From 100 up the value is rounded to a whole
  // number.
  int decimals = a < 0.001 ? 6 : a < 0.01 ? 5 : a < 0.1 ? 4 : a < 1 ? 3 : a < 10 ? 2 : a < 100 ? 1 : 0;
  // Room for the longest case: the largest double has 309 digits in fixed notation.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Zeros are trimmed only behind a decimal point; without this test "100" would shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";  // a tiny negative value rounds to zero, without a sign
  return s;
}

const UnitList& NormalUnits() {
  // Entry 0 is the unit in which a UnitControl keeps its value; the entries after it are the shown
  // units, in the order of kUnitSystems.
  static const UnitList units{"points", "points", "mm", "\""};
  return units;
}

const UnitList& TinyUnits() {
  static const UnitList units{"points", "dots@2400dpi", "\xC2\xB5m", "mils"};
  return units;
}

wxDEFINE_EVENT(EVT_UNIT_VALUE_CHANGED, wxCommandEvent);

UnitControl::UnitControl(wxWindow* parent, wxWindowID id, const UnitList& units,
                         const std::string& system)
    : wxTextCtrl(parent, id, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER),
      units_(units),
      system_(kUnitSystems[SystemIndex(system)]) {
  // This event is sent only because the control was created with wxTE_PROCESS_ENTER.
  Bind(wxEVT_TEXT_ENTER, &UnitControl::onEnter, this);
  Bind(wxEVT_KILL_FOCUS, &UnitControl::onKillFocus, this);
  display();
}

// A focus change while the window goes must not reach the parts already gone.
UnitControl::~UnitControl() {
  Unbind(wxEVT_TEXT_ENTER, &UnitControl::onEnter, this);
  Unbind(wxEVT_KILL_FOCUS, &UnitControl::onKillFocus, this);
}

// The 1 skips the storage unit: with NormalUnits(), system index 1 shows entry 2, "mm".
const std::string& UnitControl::shownUnit() const { return units_[1 + SystemIndex(system_)]; }

void UnitControl::setValue(const Value& value) {
  if (value.isNumber()) {
    value_ = Value(value.asReal());
  } else if (value.isSequence() && !value.items().empty()) {
    // The lengths are collected apart from value_, so a bad element throws and leaves the old
    // value in place. Lengths are given in units_[0], and no change event is sent.
    List lengths;
    for (const auto& v : value.items()) {
      if (!v.isNumber()) throw TypeError("a length must be a number, not " + std::string(v.kindName()));
      lengths.push_back(Value(v.asReal()));
    }
    value_ = Value::tuple(std::move(lengths));
  } else {
    throw TypeError("a length must be a number or a tuple of numbers, not " +
                    std::string(value.kindName()));
  }
  display();
}

void UnitControl::setUnitSystem(const std::string& system) {
  // An unknown name throws before anything changes. Only the display switches; value_ stays in
  // units_[0], and typed text not yet read is replaced.
  system_ = kUnitSystems[SystemIndex(system)];
  display();
}

void UnitControl::display() {
  auto shown = [&](const Value& v) { return formatValue(convertValue(v.asReal(), units_[0], shownUnit())); };
  std::string text;
  if (value_.isTuple()) {
    // Several lengths are joined by "x": 72 and 144 points shown in mm give "25.4x50.8".
    for (const auto& v : value_.items()) text += (text.empty() ? "" : "x") + shown(v);
  } else {
    text = shown(value_);
  }
  shown_ = W(text);
  ChangeValue(shown_);
}

bool UnitControl::readText() {
  wxString typed = GetValue();
  // The shown text is rounded, so reading it back unchanged would alter the value: 100 points
  // shows as "35.3" mm, which would return as about 100.06.
  if (typed == shown_) return true;
  std::string text = Trim(U(typed));
  auto length = [&](const std::string& part) -> std::optional<Value> {
    auto v = ParseReal(Trim(part));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return Value(convertValue(*v, shownUnit(), units_[0]));
  };
  std::optional<Value> read;
  if (text.empty()) {
    read = Value(0.0);
  } else if (text.find('x') != std::string::npos) {
    List parts;
    std::size_t i = 0;
    // Each part between the "x" signs must be a number. In "10x" the last part is empty, so the
    // loop ends with read still absent and the whole text is refused.
    for (;;) {
      std::size_t j = text.find('x', i);
      auto part = length(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (!part) break;
      parts.push_back(*part);
      if (j == std::string::npos) {
        read = Value::tuple(std::move(parts));
        break;
      }
      i = j + 1;
    }
  } else {
    read = length(text);
  }
  bool changed = read && !(*read == value_);
  if (changed) value_ = *read;
  // Runs in every outcome: accepted text is put into standard form, and refused text gives way to
  // the last good value.
  display();
  if (changed) {
    // Sent after value_ and the text are updated, so a handler that asks the control sees the new
    // state.
    wxCommandEvent event(EVT_UNIT_VALUE_CHANGED, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
  }
  // True means the text was understood, even if the value did not change.
  return read.has_value();
}

void UnitControl::onEnter(wxCommandEvent&) { readText(); }

void UnitControl::onKillFocus(wxFocusEvent& e) {
  readText();
  // The toolkit needs focus events to go on to the native control. Leaving the field after Enter
  // sends no second change event, since the text then equals shown_.
  e.Skip();
}

}  // namespace zyn::ZynWX
