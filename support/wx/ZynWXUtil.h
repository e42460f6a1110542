// Window utilities beside the main helpers: choice dialogs, a label-and-control sizer, a writer
// into the toolkit's log, list-box helpers, a character validator, controls enabled with their
// labels, list edit controls, and a control that shows lengths in the chosen unit system.
// All of it belongs to the window thread. Windows handed in must outlive the objects here.
#pragma once

#include <wx/wx.h>
#include <wx/spinctrl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "support/wx/ZynWX.h"

namespace zyn::ZynWX {

// ---- choice dialogs (through the dialog seam) ----

// The chosen index (returnIndex) or text; absent when cancelled. selection -1 preselects
// nothing. Empty choices or a selection outside them: UsageError.
std::optional<Value> GetChoice(wxWindow* parent, const std::string& text, const std::string& caption,
                               const std::vector<std::string>& choices, int selection = -1,
                               bool returnIndex = false);
// The chosen indices, ascending; absent when cancelled. Preselected indices outside the
// choices: UsageError.
std::optional<std::vector<int>> GetChoices(wxWindow* parent, const std::string& text,
                                           const std::string& caption,
                                           const std::vector<std::string>& choices,
                                           const std::vector<int>& selections = {});

// ---- layout ----

struct LabelAndSizer {
  wxBoxSizer* sizer;  // owned by whichever sizer or window the caller gives it to
  wxStaticText* label;
};
// A horizontal sizer: a label (no stretch, 5 pixels right border) and the control (stretching).
LabelAndSizer makeLabelAndSizer(wxWindow* parent, const std::string& label, wxWindow* control);

// ---- the toolkit's log ----

// Passes each text, less one trailing line feed, to the toolkit's log as a message.
class Log : public TextStream {
 public:
  void write(std::string_view text) override;
};

// ---- list boxes and other item containers ----

// Clears first when asked, appends the items, then selects index select when it is an item.
void PopulateControl(wxItemContainer* control, const std::vector<std::string>& items, int select = 0,
                     bool clear = false);
// Checks exactly the items whose text is among names.
void CheckListItems(wxCheckListBox* control, const std::vector<std::string>& names);
inline void SetCheckListItems(wxCheckListBox* control, const std::vector<std::string>& names) {
  CheckListItems(control, names);
}
std::vector<std::string> GetCheckListItems(const wxCheckListBox* control);
std::vector<std::string> GetSelectedListItems(const wxListBox* control);
std::vector<std::string> GetListItems(const wxItemContainerImmutable* control);
// Selects exactly the items whose text is among names.
void SetSelectedListItems(wxListBox* control, const std::vector<std::string>& names);
// The index of the line under point (client coordinates), lines being as high as the text
// "Aq"; absent outside the items.
std::optional<int> ListBoxHitTest(wxListBox* control, const wxPoint& point);

// ---- the character validator ----

// Lets through control keys (below the blank), Delete, codes above 255 and the characters of
// its list (UTF-8); rings the bell for any other key unless validators are silent.
class CharListValidator : public wxValidator {
 public:
  explicit CharListValidator(const std::string& characters);
  wxObject* Clone() const override;
  bool Validate(wxWindow*) override { return true; }
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }
  bool accepts(int code) const;

 private:
  explicit CharListValidator(std::u32string characters);
  void onChar(wxKeyEvent& event);
  std::u32string characters_;
};

// ---- controls and their values ----

// The value a control holds: check box -> Boolean, spin control -> integer, check-list box ->
// checked names joined by blanks, choice -> selected text, text entry -> text. Other
// controls: UsageError.
Value GetControlValue(const wxWindow* control);
// Puts a value into a control of those kinds; absent shows as empty text (0, unchecked).
void SetControlValue(wxWindow* control, const Value& value);

// A control enabled and disabled together with its labels; disabling puts disabledValue in.
class ControlWithLabels {
 public:
  ControlWithLabels(wxWindow* control, std::vector<wxWindow*> labels, Value disabledValue = "");
  virtual ~ControlWithLabels() = default;
  virtual void Enable(bool enable);
  virtual void SetValue(const Value& value) { SetControlValue(control_, value); }
  virtual Value GetValue() const { return GetControlValue(control_); }
  wxWindow* control() const { return control_; }

 protected:
  wxWindow* control_;
  std::vector<wxWindow*> labels_;
  Value disabledValue_;
};

// ---- list edit controls ----

// A list item edit control: a control (and an optional label) that shows one cell of the
// selected row and gives back what was typed.
class LIEC : public ControlWithLabels {
 public:
  LIEC(wxWindow* control, wxStaticText* label = nullptr, Value disabledValue = "");
  void SetLabel(const std::string& text);
};

class LIEC_CheckBox : public LIEC {
 public:
  explicit LIEC_CheckBox(wxCheckBox* control, wxStaticText* label = nullptr)
      : LIEC(control, label, false) {}
};

class LIEC_TextCtrl : public LIEC {
 public:
  explicit LIEC_TextCtrl(wxTextCtrl* control, wxStaticText* label = nullptr)
      : LIEC(control, label, "") {}
};

class LIEC_SpinControl : public LIEC {
 public:
  explicit LIEC_SpinControl(wxSpinCtrl* control, wxStaticText* label = nullptr)
      : LIEC(control, label, std::int64_t{0}) {}
};

// Decimal text; reads an integer, absent for empty text, ValueError for other text.
class LIEC_IntegerNumberControl : public LIEC_TextCtrl {
 public:
  using LIEC_TextCtrl::LIEC_TextCtrl;
  void SetValue(const Value& value) override;
  Value GetValue() const override;
};

// The real's text; reads a real, absent for empty text, ValueError for other text.
class LIEC_RealNumberControl : public LIEC_TextCtrl {
 public:
  using LIEC_TextCtrl::LIEC_TextCtrl;
  void SetValue(const Value& value) override;
  Value GetValue() const override;
};

// Shows blank-separated names as checked items; reads the checked names joined by one blank.
class LIEC_CheckListBox : public LIEC {
 public:
  explicit LIEC_CheckListBox(wxCheckListBox* control, wxStaticText* label = nullptr)
      : LIEC(control, label, "") {}
  void Append(const std::string& item);
  void Check(int index, bool check = true);
};

// Absent shows no selection; reads absent when nothing is selected or typed, else the text.
class LIEC_ComboBox : public LIEC {
 public:
  explicit LIEC_ComboBox(wxComboBox* control, wxStaticText* label = nullptr)
      : LIEC(control, label, Value()) {}
  void SetValue(const Value& value) override;
  Value GetValue() const override;
};

// A list whose selected row is edited in one adapter per column (nullptr: that column is not
// edited). Adapters get the column headers as labels and are enabled while a row is selected;
// when the row is left, changed values go back into it. Fewer adapters than columns:
// UsageError. The manager owns the adapters, not their windows.
class ListManagerWithEditControls : public ListManager {
 public:
  ListManagerWithEditControls(wxWindow* parent, wxListCtrl* list, std::vector<std::string> columns,
                              std::map<std::string, wxButton*> buttons,
                              std::vector<std::unique_ptr<LIEC>> controls, std::vector<Row> rows = {});
  ~ListManagerWithEditControls() override;

  // false: empties the list and disables it, its buttons and the adapters; true: enables the
  // list and the New and Clear buttons.
  void Enable(bool enable);
  LIEC* control(std::size_t column) const { return controls_.at(column).get(); }
  // Stores the adapters' values into the row being edited, when they differ from it.
  void storeEdits();

  void setList(std::vector<Row> rows, bool resizeColumns = true) override;
  void Clear() override;
  void EventButtonDelete() override;
  void EventButtonUp() override;
  void EventButtonDown() override;
  void EventButtonNew() override;

 private:
  void show(std::size_t row);
  void disableControls();
  void leave();
  void follow();
  void onSelected(wxListEvent& e);
  void onDeselected(wxListEvent& e);

  wxWindow* parent_;
  std::vector<std::unique_ptr<LIEC>> controls_;
  std::optional<std::size_t> editing_;
};

// ---- lengths in unit systems ----

inline constexpr std::array<const char*, 3> kUnitSystems{"Points", "Metric", "Imperial"};
// Converts through points. Unknown source unit: ValueError; unknown target unit: points.
double convertValue(double value, const std::string& from, const std::string& to);
// Fewer decimals the larger the value (6 below 0.001 ... 0 from 100 on), trailing zeros dropped.
std::string formatValue(double value);

// The stored unit, then the unit shown for Points, Metric and Imperial.
using UnitList = std::array<std::string, 4>;
const UnitList& NormalUnits();  // points; points, mm, inch
const UnitList& TinyUnits();    // points; dots@2400dpi, µm, mils

// Sent by a UnitControl (and up to its parents) when typing changed the stored value.
wxDECLARE_EVENT(EVT_UNIT_VALUE_CHANGED, wxCommandEvent);

// A text field that keeps a length, or a tuple of lengths, in the stored unit and shows it
// in the unit of its system, tuples joined by "x". Typed text is read on Enter and when
// the field loses focus.
class UnitControl : public wxTextCtrl {
 public:
  UnitControl(wxWindow* parent, wxWindowID id = wxID_ANY, const UnitList& units = NormalUnits(),
              const std::string& system = "Points");
  ~UnitControl() override;
  // A number or a tuple (or list) of numbers in the stored unit; anything else: TypeError.
  void setValue(const Value& value);
  const Value& value() const { return value_; }
  // One of kUnitSystems (ValueError otherwise); shows the value again in that system.
  void setUnitSystem(const std::string& system);
  const std::string& unitSystem() const { return system_; }
  const std::string& shownUnit() const;
  // Reads the typed text: empty is 0, text with "x" a tuple, else one number. Text that is
  // no such thing is refused: the value is shown again and false returned. Text left as
  // shown is not read back, so that rounding for display never changes the value.
  bool readText();

 private:
  void display();
  void onEnter(wxCommandEvent& e);
  void onKillFocus(wxFocusEvent& e);

  UnitList units_;
  std::string system_;
  Value value_{0.0};
  wxString shown_;
};

}  // namespace zyn::ZynWX
