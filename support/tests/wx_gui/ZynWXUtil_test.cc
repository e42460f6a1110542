#include "support/wx/ZynWXUtil.h"

#include <gtest/gtest.h>
#include <wx/checklst.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "support/tests/wx_test_env.h"

namespace fs = std::filesystem;
using namespace zyn::ZynWX;
using zyn::List;
using zyn::Value;

namespace {

// A toolkit assertion would open a modal dialog and hang the run; make it a test failure.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  // A non-fatal failure: the test is marked as failed and keeps running, so its clean-up is still
  // reached.
  ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " (" << msg.utf8_string()
                << ") in " << func.utf8_string() << " at " << file.utf8_string() << ":" << line;
}

// After the shared toolkit start-up: assertions fail the test, refused keys stay quiet.
class UtilEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    wxSetAssertHandler(FailOnAssert);
    wxValidator::SuppressBellOnError(true);
  }
};
// Registration happens during static initialisation, before the tests run. The variable exists to
// make that call; the test framework owns the environment and deletes it.
const auto* const kUtilEnv = ::testing::AddGlobalTestEnvironment(new UtilEnvironment);

using wxtest::Pump;

class WxUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "utilities", wxPoint(0, 0), wxSize(900, 600));
    frame_->Show();
    Pump();
  }
  void TearDown() override {
    // The answering object is a local of the test body and is gone by now, so the pointer to it
    // must be cleared before another dialog is requested.
    SetDialogSeam(nullptr);
    frame_->Destroy();
    Pump();
  }
  wxFrame* frame_ = nullptr;
};

// ---- choice dialogs ----

class ChoiceAnswers : public DialogSeam {
 public:
  std::optional<int> singleChoiceDialog(wxWindow*, const std::string& message, const std::string& caption,
                                        const std::vector<std::string>& choices, int selection) override {
    // Records the request as one string, with the number of choices at the end, so a single
    // comparison covers all three parts.
    asked = message + "|" + caption + "|" + std::to_string(choices.size());
    preselected = selection;
    return single;
  }
  std::optional<std::vector<int>> multiChoiceDialog(wxWindow*, const std::string&, const std::string&,
                                                    const std::vector<std::string>&,
                                                    const std::vector<int>& selections) override {
    preset = selections;
    return multi;
  }
  std::string asked;
  // Starts at -2 so that the -1 passed for no preselection can be told from a dialog that was
  // never requested.
  int preselected = -2;
  std::optional<int> single;
  std::vector<int> preset;
  // Three states matter: no value is a cancel, an empty vector is a confirmation with nothing
  // chosen, and a filled one lists the chosen indexes.
  std::optional<std::vector<int>> multi;
};

TEST_F(WxUtilTest, ChoiceDialogsAnsweredThroughTheSeam) {
  ChoiceAnswers d;
  SetDialogSeam(&d);
  const std::vector<std::string> fruit{"apple", "pear", "plum"};

  d.single = 1;
  // The answer 1 comes back as the text pear by default; with true as the last argument the same
  // answer comes back as the index 1.
  EXPECT_EQ(GetChoice(frame_, "Pick one", "Fruit", fruit), std::optional<Value>(Value("pear")));
  EXPECT_EQ(d.asked, "Pick one|Fruit|3");
  EXPECT_EQ(d.preselected, -1);
  EXPECT_EQ(GetChoice(frame_, "Pick", "Fruit", fruit, 2, true), std::optional<Value>(Value(1)));
  EXPECT_EQ(d.preselected, 2);
  d.single.reset();
  EXPECT_FALSE(GetChoice(frame_, "Pick", "Fruit", fruit));
  // With three choices the valid preselections end at 2, so 3 is refused, and so is a list with
  // nothing to choose from. Both throw instead of returning the empty result that means cancel.
  EXPECT_THROW(GetChoice(frame_, "Pick", "Fruit", fruit, 3), zyn::UsageError);
  EXPECT_THROW(GetChoice(frame_, "Pick", "Fruit", {}), zyn::UsageError);

  d.multi = std::vector<int>{2, 0};
  // The dialog answers 2, 0 and the caller gets 0, 2: the indexes are put in ascending order.
  EXPECT_EQ(GetChoices(frame_, "Pick some", "Fruit", fruit, {1}), (std::optional<std::vector<int>>({0, 2})));
  EXPECT_EQ(d.preset, std::vector<int>{1});
  d.multi = std::vector<int>{};  // confirmed with nothing chosen is not a cancel
  EXPECT_EQ(GetChoices(frame_, "Pick some", "Fruit", fruit), (std::optional<std::vector<int>>(std::vector<int>{})));
  d.multi.reset();
  EXPECT_FALSE(GetChoices(frame_, "Pick some", "Fruit", fruit));
  // One index out of range is enough to refuse the call, even though 0 is valid.
  EXPECT_THROW(GetChoices(frame_, "Pick some", "Fruit", fruit, {0, 5}), zyn::UsageError);
}

// ---- the character validator ----

TEST(CharListValidatorTest, AcceptsControlKeysListedCharactersAndWideCodes) {
  // The last character takes two bytes in UTF-8 but is matched as the single code 0xE9, so the
  // list is compared by character and not by byte.
  CharListValidator v("0123456789.\xC3\xA9");  // digits, point, e-acute
  struct Case { int code; bool through; };
  const Case cases[] = {
      {'7', true},   {'.', true},      {0xE9, true},         // listed (one beyond ASCII)
      {'a', false},  {' ', false},     {',', false},         // the blank is no control key
      {0xFF, false}, {0xE8, false},                           // Latin-1, not listed
      {8, true},     {'\t', true},     {31, true},           // control keys
      {WXK_DELETE, true}, {256, true}, {0x20AC, true},       // Delete; above 255
      {WXK_LEFT, true},
  };
  for (const auto& c : cases) EXPECT_EQ(v.accepts(c.code), c.through) << c.code;

  // A wx control stores a clone of the validator it is given, so a copy that lost its character
  // list would make the original useless.
  std::unique_ptr<wxObject> clone(v.Clone());
  auto* copy = dynamic_cast<CharListValidator*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->accepts('5'));
  EXPECT_FALSE(copy->accepts('x'));
}

// Fills the event's fields directly, which lets a test set key code and character independently,
// including pairs where one of them is empty.
wxKeyEvent CharEvent(wxWindow* target, int keyCode, wxChar uni) {
  wxKeyEvent e(wxEVT_CHAR);
  e.m_keyCode = keyCode;
  e.m_uniChar = uni;
  e.SetEventObject(target);
  return e;
}

TEST_F(WxUtilTest, ValidatorSwallowsRefusedKeysOfItsControl) {
  auto* text = new wxTextCtrl(frame_, wxID_ANY);
  text->SetValidator(CharListValidator("ab"));
  // The control's copy of the validator: a key that goes on is skipped (left to the control),
  // a refused one is consumed.
  wxValidator* v = text->GetValidator();
  ASSERT_NE(v, nullptr);
  struct Case { int keyCode; wxChar uni; bool consumed; };
  const Case cases[] = {
      {'a', 'a', false},
      {'z', 'z', true},
      {WXK_LEFT, WXK_NONE, false},  // a special key has no character
      {WXK_NONE, 0x20AC, false},    // beyond Latin-1 only the character says it
      {WXK_NONE, 0xE9, true},
  };
  for (const auto& c : cases) {
    auto e = CharEvent(text, c.keyCode, c.uni);
    // ProcessEvent returns false when the handler skipped the event, so false means the key goes
    // on to the control. For the last case the key code is empty and 0xE9 is judged by its
    // character: within Latin-1 and not in the list, hence consumed.
    EXPECT_EQ(v->ProcessEvent(e), c.consumed) << c.keyCode << "/" << static_cast<int>(c.uni);
  }
}

// ---- list boxes ----

TEST_F(WxUtilTest, ListBoxHelpers) {
  auto* box = new wxListBox(frame_, wxID_ANY, wxPoint(0, 0), wxSize(200, 200), 0, nullptr, wxLB_MULTIPLE);
  PopulateControl(box, {"red", "green"});
  EXPECT_EQ(GetListItems(box), (std::vector<std::string>{"red", "green"}));
  EXPECT_EQ(GetSelectedListItems(box), std::vector<std::string>{"red"});  // index 0 by default
  PopulateControl(box, {"blue"}, -1);  // appends, selects nothing more
  EXPECT_EQ(GetListItems(box), (std::vector<std::string>{"red", "green", "blue"}));
  // The new selection replaces the old one, so red is dropped, and a name that is not in the box
  // is ignored. Reading back follows the order of the box, green before blue, not the order of the
  // call.
  SetSelectedListItems(box, {"blue", "green", "absent"});
  EXPECT_EQ(GetSelectedListItems(box), (std::vector<std::string>{"green", "blue"}));
  // The last argument empties the box first, so index 1 refers to the new items and selects two.
  PopulateControl(box, {"one", "two"}, 1, true);
  EXPECT_EQ(GetListItems(box), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(GetSelectedListItems(box), std::vector<std::string>{"two"});
  PopulateControl(box, {}, 5, true);  // nothing to select: no toolkit assertion
  EXPECT_TRUE(GetListItems(box).empty());

  auto* choice = new wxChoice(frame_, wxID_ANY);
  PopulateControl(choice, {"a", "b"}, 1);
  EXPECT_EQ(choice->GetStringSelection(), "b");

  auto* checks = new wxCheckListBox(frame_, wxID_ANY);
  PopulateControl(checks, {"x", "y", "z"}, -1);
  // The items were added with -1, so the box starts without a selection.
  CheckListItems(checks, {"x", "z"});
  EXPECT_EQ(GetCheckListItems(checks), (std::vector<std::string>{"x", "z"}));
  SetCheckListItems(checks, {"y"});  // exactly these: the others are unchecked
  EXPECT_EQ(GetCheckListItems(checks), std::vector<std::string>{"y"});
}

TEST_F(WxUtilTest, ListBoxHitTestUsesTheTextHeightAsLineHeight) {
  auto* box = new wxListBox(frame_, wxID_ANY, wxPoint(0, 0), wxSize(200, 300));
  PopulateControl(box, {"a", "b", "c"});
  int h = box->GetTextExtent("Aq").GetHeight();
  ASSERT_GT(h, 0);
  struct Case { int y; std::optional<int> line; };
  const Case cases[] = {{0, 0}, {h - 1, 0}, {h, 1}, {2 * h + 1, 2}, {3 * h, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ListBoxHitTest(box, wxPoint(5, c.y)), c.line) << c.y;
}

// ---- layout and log ----

TEST_F(WxUtilTest, LabelAndSizerGiveTheRestToTheControl) {
  auto* panel = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(400, 40));
  auto* text = new wxTextCtrl(panel, wxID_ANY);
  auto [sizer, label] = makeLabelAndSizer(panel, "Name", text);
  EXPECT_EQ(label->GetLabel(), "Name");
  panel->SetSizer(sizer);
  panel->Layout();
  // Five pixels separate the label from the control. In a panel 400 wide, a label of 40 puts the
  // control at 45 with a width of 355.
  EXPECT_EQ(text->GetPosition().x, label->GetSize().GetWidth() + 5);
  EXPECT_EQ(text->GetSize().GetWidth(), 400 - label->GetSize().GetWidth() - 5);
}

class CaptureLog : public wxLog {
 public:
  std::vector<std::string> messages;

 protected:
  // Keeps the text of message-level records as it arrives, before a log target would add a time
  // stamp or write it out.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level == wxLOG_Message) messages.push_back(msg.utf8_string());
  }
};

TEST_F(WxUtilTest, LogPassesTextWithoutOneTrailingLineFeed) {
  auto* capture = new CaptureLog;
  // SetActiveTarget hands back the previous target without deleting it. It is held here and put
  // back at the end, where the same call returns the capturing target for deletion.
  std::unique_ptr<wxLog> old(wxLog::SetActiveTarget(capture));
  Log log;
  log.write("saved\n");
  // Just one line feed is removed, so the second stays in the recorded message.
  log.write("two ends\n\n");
  log.write("no end");
  log.write("100% done\n");  // the text is no format
  wxLog::FlushActive();
  EXPECT_EQ(capture->messages, (std::vector<std::string>{"saved", "two ends\n", "no end", "100% done"}));
  delete wxLog::SetActiveTarget(old.release());
}

// ---- controls with labels and the adapters ----

TEST_F(WxUtilTest, ControlWithLabelsEnablesTogetherAndResetsWhenDisabled) {
  auto* text = new wxTextCtrl(frame_, wxID_ANY, "typed");
  auto* l1 = new wxStaticText(frame_, wxID_ANY, "Size");
  auto* l2 = new wxStaticText(frame_, wxID_ANY, "pt");
  ControlWithLabels c(text, {l1, l2}, "n/a");
  // Disabling writes the reset value into the control, and the typed text is lost: enabling again
  // leaves n/a in place.
  c.Enable(false);
  EXPECT_FALSE(text->IsEnabled());
  EXPECT_FALSE(l1->IsEnabled());
  EXPECT_FALSE(l2->IsEnabled());
  EXPECT_EQ(text->GetValue(), "n/a");
  c.Enable(true);
  EXPECT_TRUE(text->IsEnabled() && l1->IsEnabled() && l2->IsEnabled());
  EXPECT_EQ(c.GetValue(), Value("n/a"));
  EXPECT_THROW(ControlWithLabels(l1, {}).GetValue(), zyn::UsageError);  // a label holds no value
}

TEST_F(WxUtilTest, AdaptersShowReadAndReset) {
  auto* label = new wxStaticText(frame_, wxID_ANY, "");
  // The adapter works with or without a label; when it has one, SetLabel and Enable reach the
  // label too.
  LIEC_IntegerNumberControl integer(new wxTextCtrl(frame_, wxID_ANY), label);
  integer.SetLabel("Count");
  EXPECT_EQ(label->GetLabel(), "Count");
  integer.SetValue(Value(42));
  EXPECT_EQ(static_cast<wxTextCtrl*>(integer.control())->GetValue(), "42");
  // Puts text into the control without a change event, so GetValue has to read what the control
  // holds at that moment.
  auto typeInto = [](LIEC& a, const char* text) { static_cast<wxTextCtrl*>(a.control())->ChangeValue(text); };
  struct IntCase { const char* text; std::optional<std::int64_t> value; };
  // Surrounding blanks and a single sign are accepted, so " -7 " reads as -7.
  for (const IntCase& c : {IntCase{" -7 ", -7}, {"+3", 3}, {"0", 0}}) {
    typeInto(integer, c.text);
    EXPECT_EQ(integer.GetValue(), Value(*c.value)) << c.text;
  }
  // Empty text means no value and not zero, which keeps an empty cell distinct from a 0.
  typeInto(integer, "");
  EXPECT_TRUE(integer.GetValue().isNone());
  // The whole text must be an integer: a valid start such as the 12 of 12abc is not taken, and a
  // second sign is refused.
  for (const char* bad : {"4.5", "12abc", "--1", "+-2"}) {
    typeInto(integer, bad);
    EXPECT_THROW(integer.GetValue(), zyn::ValueError) << bad;
  }
  integer.Enable(false);
  EXPECT_FALSE(label->IsEnabled());
  EXPECT_EQ(static_cast<wxTextCtrl*>(integer.control())->GetValue(), "");

  LIEC_RealNumberControl real(new wxTextCtrl(frame_, wxID_ANY));
  real.SetValue(Value(2.5));
  EXPECT_EQ(static_cast<wxTextCtrl*>(real.control())->GetValue(), "2.5");
  // An integer is shown with a decimal part, 3 as 3.0, so the field reads as a real number.
  real.SetValue(Value(3));
  EXPECT_EQ(static_cast<wxTextCtrl*>(real.control())->GetValue(), "3.0");
  typeInto(real, "1e3");
  EXPECT_EQ(real.GetValue(), Value(1000.0));
  typeInto(real, "-0.25");
  EXPECT_EQ(real.GetValue(), Value(-0.25));
  // A decimal comma throws instead of being read as 1 or 15.
  typeInto(real, "1,5");
  EXPECT_THROW(real.GetValue(), zyn::ValueError);

  LIEC_CheckBox check(new wxCheckBox(frame_, wxID_ANY, ""));
  check.SetValue(Value(true));
  EXPECT_EQ(check.GetValue(), Value(true));
  check.Enable(false);
  EXPECT_EQ(check.GetValue(), Value(false));

  LIEC_SpinControl spin(new wxSpinCtrl(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, -10, 100));
  spin.SetValue(Value(7));
  EXPECT_EQ(spin.GetValue(), Value(7));
  // Each kind of adapter has its own empty state when disabled: 0 for the spin control, false for
  // the check box, empty text for the text fields.
  spin.Enable(false);
  EXPECT_EQ(spin.GetValue(), Value(0));

  auto* checks = new wxCheckListBox(frame_, wxID_ANY);
  LIEC_CheckListBox names(checks);
  names.Append("red");
  names.Append("green");
  names.Append("blue");
  // The value is a list of names separated by blanks, and a doubled blank adds no empty name. It
  // is read back in the order of the items, so blue red becomes red blue.
  names.SetValue(Value("blue  red"));
  EXPECT_EQ(names.GetValue(), Value("red blue"));
  names.Check(1);
  EXPECT_EQ(names.GetValue(), Value("red green blue"));
  names.Check(0, false);
  EXPECT_EQ(names.GetValue(), Value("green blue"));
  // Three names were appended, so the valid indexes are 0 to 2.
  EXPECT_THROW(names.Check(3), zyn::IndexError);
  names.Enable(false);
  EXPECT_EQ(names.GetValue(), Value(""));

  wxString items[] = {"low", "high"};
  // A read-only box can hold nothing but its items, so None, an unknown text and disabling all end
  // with no selection, which reads as None.
  LIEC_ComboBox fixed(new wxComboBox(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2, items, wxCB_READONLY));
  fixed.SetValue(Value("high"));
  EXPECT_EQ(fixed.GetValue(), Value("high"));
  fixed.SetValue(Value());
  EXPECT_TRUE(fixed.GetValue().isNone());
  fixed.SetValue(Value("medium"));  // not an item: nothing selected
  EXPECT_TRUE(fixed.GetValue().isNone());
  fixed.SetValue(Value("low"));
  fixed.Enable(false);
  EXPECT_TRUE(fixed.GetValue().isNone());

  LIEC_ComboBox open(new wxComboBox(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2, items));
  open.SetValue(Value("medium"));  // an editable box keeps typed text
  EXPECT_EQ(open.GetValue(), Value("medium"));
  open.SetValue(Value("low"));
  EXPECT_EQ(open.GetValue(), Value("low"));
  open.SetValue(Value());
  EXPECT_TRUE(open.GetValue().isNone());

  // The plain adapter takes whatever the control holds.
  LIEC anyCombo(new wxComboBox(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2, items));
  anyCombo.SetValue(Value("typed"));
  EXPECT_EQ(anyCombo.GetValue(), Value("typed"));
  LIEC anyChoice(new wxChoice(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, items));
  anyChoice.SetValue(Value("high"));
  EXPECT_EQ(anyChoice.GetValue(), Value("high"));
  // The plain adapter gives empty text for a control with nothing selected, where the combo box
  // adapter above gives None.
  anyChoice.Enable(false);
  EXPECT_EQ(anyChoice.GetValue(), Value(""));
}

// ---- the list with edit controls ----

// A click on an item: the toolkit's own selection, with the events a person's click gives.
void Click(wxListCtrl* list, long position) {
  // The old row is deselected before the new one is selected, so the manager can store the row
  // being left before the next one is loaded into the controls. A position of -1 stops after this
  // step and leaves nothing selected.
  for (long i = 0; i < list->GetItemCount(); ++i)
    if (i != position && list->GetItemState(i, wxLIST_STATE_SELECTED))
      list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  if (position >= 0) list->SetItemState(position, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Pump();
}

class EditListTest : public WxUtilTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the frame that serves as parent for
    // everything below.
    WxUtilTest::SetUp();
    list_ = new wxListCtrl(frame_, wxID_ANY, wxPoint(0, 0), wxSize(500, 300), wxLC_REPORT | wxLC_SINGLE_SEL);
    for (const char* b : {"New", "Delete", "Up", "Down", "Clear"})
      buttons_[b] = new wxButton(frame_, wxID_ANY, b);
    name_ = new wxTextCtrl(frame_, wxID_ANY);
    count_ = new wxTextCtrl(frame_, wxID_ANY);
    flag_ = new wxCheckBox(frame_, wxID_ANY, "");
    nameLabel_ = new wxStaticText(frame_, wxID_ANY, "");
  }
  // Builds one adapter slot per column, in column order; a null slot marks a column that is shown
  // but not edited. The controls belong to the frame, while the adapters are moved into the
  // manager.
  std::unique_ptr<ListManagerWithEditControls> make(std::vector<Row> rows) {
    std::vector<std::unique_ptr<LIEC>> controls;
    controls.push_back(std::make_unique<LIEC_TextCtrl>(name_, nameLabel_));
    controls.push_back(std::make_unique<LIEC_IntegerNumberControl>(count_));
    controls.push_back(nullptr);  // the note column is not edited
    controls.push_back(std::make_unique<LIEC_CheckBox>(flag_));
    return std::make_unique<ListManagerWithEditControls>(frame_, list_, std::vector<std::string>{"Name", "Count", "Note", "On"},
                                                         buttons_, std::move(controls), std::move(rows));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (long i = 0; i < list_->GetItemCount(); ++i) out.push_back(list_->GetItemText(i).utf8_string());
    return out;
  }
  static std::vector<Row> Rows() {
    return {{Value("alpha"), Value(3), Value("n1"), Value(true)},
            {Value("beta"), Value(5), Value("n2"), Value(false)},
            {Value("gamma"), Value(8), Value("n3"), Value(true)}};
  }
  wxListCtrl* list_ = nullptr;
  std::map<std::string, wxButton*> buttons_;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* count_ = nullptr;
  wxCheckBox* flag_ = nullptr;
  wxStaticText* nameLabel_ = nullptr;
};

TEST_F(EditListTest, SelectedRowIsEditedAndStoredWhenLeft) {
  auto mgr = make(Rows());
  // The label was created empty: the manager fills it with the column heading. With no row
  // selected yet, control and label are disabled.
  EXPECT_EQ(nameLabel_->GetLabel(), "Name");
  EXPECT_FALSE(name_->IsEnabled());
  EXPECT_FALSE(nameLabel_->IsEnabled());

  Click(list_, 0);
  EXPECT_TRUE(name_->IsEnabled());
  EXPECT_EQ(name_->GetValue(), "alpha");
  EXPECT_EQ(count_->GetValue(), "3");
  EXPECT_TRUE(flag_->GetValue());

  // These changes live in the controls until the selection moves; the click on row 1 is what
  // stores them in row 0.
  name_->ChangeValue("ALPHA");
  count_->ChangeValue("three");  // unreadable: the cell keeps its number
  flag_->SetValue(false);
  Click(list_, 1);
  // The unreadable count keeps its 3, the other edits are taken, and the unedited Note column
  // still has n1.
  EXPECT_EQ(mgr->rows()[0], (Row{Value("ALPHA"), Value(3), Value("n1"), Value(false)}));
  EXPECT_EQ(list_->GetItemText(0, 0), "ALPHA");
  EXPECT_EQ(list_->GetItemText(0, 1), "3");
  EXPECT_EQ(list_->GetItemText(0, 3), "False");
  EXPECT_EQ(name_->GetValue(), "beta");
  EXPECT_EQ(count_->GetValue(), "5");

  count_->ChangeValue("50");
  Click(list_, -1);  // nothing selected: stored, adapters off and empty
  EXPECT_EQ(mgr->rows()[1][1], Value(50));
  EXPECT_FALSE(name_->IsEnabled());
  EXPECT_EQ(name_->GetValue(), "");
  EXPECT_FALSE(flag_->GetValue());
}

TEST_F(EditListTest, RowButtonsKeepEditsWithTheirRow) {
  auto mgr = make(Rows());
  Click(list_, 1);
  name_->ChangeValue("BETA");
  // The pending edit is stored before the rows swap places. Starting from alpha, beta, gamma with
  // row 1 selected, BETA moves to the end and stays selected, so the two Up calls that follow
  // bring it to the front.
  mgr->EventButtonDown();  // the edit goes with the row it belongs to
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "gamma", "BETA"}));
  EXPECT_EQ(name_->GetValue(), "BETA");
  mgr->EventButtonUp();
  mgr->EventButtonUp();
  EXPECT_EQ(names(), (std::vector<std::string>{"BETA", "alpha", "gamma"}));
  EXPECT_EQ(name_->GetValue(), "BETA");

  name_->ChangeValue("discarded");
  // Here the pending edit must not be stored: alpha moves up to index 0, and writing the text by
  // index after the removal would overwrite it.
  mgr->EventButtonDelete();  // the next row is shown, untouched by the deleted row's edit
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(name_->GetValue(), "alpha");
  EXPECT_EQ(mgr->rows()[0][0], Value("alpha"));

  // The new row goes to the end and is selected at once, with empty controls.
  mgr->EventButtonNew();
  EXPECT_EQ(mgr->rows().size(), 3u);
  EXPECT_TRUE(name_->IsEnabled());
  EXPECT_EQ(name_->GetValue(), "");
  EXPECT_EQ(count_->GetValue(), "");
  name_->ChangeValue("delta");
  Click(list_, 0);
  EXPECT_EQ(mgr->rows()[2][0], Value("delta"));
  EXPECT_TRUE(mgr->rows()[2][1].isNone());  // left empty: still absent
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "gamma", "delta"}));

  mgr->EventButtonClear();
  EXPECT_TRUE(mgr->rows().empty());
  EXPECT_FALSE(name_->IsEnabled());
}

TEST_F(EditListTest, EnableClearsAndDisablesEverything) {
  auto mgr = make(Rows());
  Click(list_, 0);
  // Disabling empties the rows as well, and enabling does not bring them back. That is why Delete
  // stays off afterwards while New and Clear, which need no selected row, are on.
  mgr->Enable(false);
  EXPECT_EQ(list_->GetItemCount(), 0);
  EXPECT_TRUE(mgr->rows().empty());
  EXPECT_FALSE(list_->IsEnabled());
  for (auto& [name, button] : buttons_) EXPECT_FALSE(button->IsEnabled()) << name;
  EXPECT_FALSE(name_->IsEnabled());
  mgr->Enable(true);
  EXPECT_TRUE(list_->IsEnabled());
  EXPECT_TRUE(buttons_["New"]->IsEnabled());
  EXPECT_TRUE(buttons_["Clear"]->IsEnabled());
  EXPECT_FALSE(buttons_["Delete"]->IsEnabled());
}

TEST_F(EditListTest, FewerAdaptersThanColumnsIsRefused) {
  // One adapter for two columns. A column without editing needs an explicit null slot, so a short
  // list is refused rather than filled up.
  std::vector<std::unique_ptr<LIEC>> one;
  one.push_back(std::make_unique<LIEC_TextCtrl>(name_));
  EXPECT_THROW(ListManagerWithEditControls(frame_, list_, {"A", "B"}, {}, std::move(one)), zyn::UsageError);
  Click(list_, -1);  // nothing of the refused manager is left bound to the list's events
}

// ---- lengths ----

TEST(UnitsTest, ConvertThroughPoints) {
  // Each conversion goes to points first and from there to the target, with 72 points, 25.4 mm,
  // 1000 mils or 2400 dots to the inch. So 25400 micrometres become 72 points and then 25.4 mm.
  struct Case { double value; const char* from; const char* to; double want; };
  const Case cases[] = {
      {72, "points", "mm", 25.4},           {25.4, "mm", "points", 72},
      {1, "\"", "points", 72},              {1000, "\xC2\xB5points", "points", 1},
      {25400, "\xC2\xB5m", "mm", 25.4},     {1000, "mils", "\"", 1},
      {2400, "dots@2400dpi", "\"", 1},      {36, "points", "\xC2\xB5points", 36000},
      {2, "\"", "furlongs", 144},           // unknown target: points
  };
  for (const auto& c : cases) EXPECT_NEAR(convertValue(c.value, c.from, c.to), c.want, 1e-9) << c.from << "->" << c.to;
  // The two sides differ: an unknown target falls back to points, as 2 inches giving 144 shows,
  // but an unknown source has no known size and throws.
  EXPECT_THROW(convertValue(1, "furlongs", "points"), zyn::ValueError);
}

TEST(UnitsTest, FormatValueDecimalsByMagnitude) {
  // These cases show at most three significant digits, with trailing zeros dropped. The edges are
  // values that round up into the next magnitude: 9.999 becomes 10 and 99.96 becomes 100. A tiny
  // negative value rounds to 0 without a minus sign.
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {0, "0"},          {0.0005, "0.0005"}, {0.0012345, "0.00123"}, {0.05, "0.05"},
      {0.12345, "0.123"}, {1.23456, "1.23"},  {9.999, "10"},          {12.345, "12.3"},
      {99.96, "100"},    {123.6, "124"},     {1500, "1500"},         {-2.5, "-2.5"},
      {-0.0000001, "0"}, {-250, "-250"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.value), c.text) << c.value;
}

TEST_F(WxUtilTest, UnitControlShowsAndReadsInTheChosenSystem) {
  auto* field = new UnitControl(frame_, wxID_ANY, NormalUnits());
  int notices = 0;
  // The handler sits on the frame, so the notice has to travel up from the field to its parent,
  // still naming the field as its source.
  frame_->Bind(EVT_UNIT_VALUE_CHANGED, [&](wxCommandEvent& e) {
    EXPECT_EQ(e.GetEventObject(), field);
    ++notices;
  });
  // The value is given in points, and changing the system converts the display alone: 72 points
  // are 25.4 mm or 1 inch.
  field->setValue(Value(72));
  struct Shown { const char* system; const char* text; const char* unit; };
  for (const Shown& s : {Shown{"Points", "72", "points"}, {"Metric", "25.4", "mm"}, {"Imperial", "1", "\""}}) {
    field->setUnitSystem(s.system);
    EXPECT_EQ(field->GetValue(), s.text) << s.system;
    EXPECT_EQ(field->shownUnit(), s.unit);
  }
  EXPECT_EQ(notices, 0);  // setting from the program is no change notice

  field->setUnitSystem("Metric");
  // The new text counts once Enter arrives: 50.8 mm are 2 inches, so 144 points are stored and one
  // notice is sent.
  field->ChangeValue("50.8");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
  enter.SetEventObject(field);
  field->ProcessWindowEvent(enter);
  EXPECT_NEAR(field->value().asReal(), 144, 1e-9);
  EXPECT_EQ(notices, 1);
  field->setUnitSystem("Points");
  EXPECT_EQ(field->GetValue(), "144");

  field->ChangeValue("144");  // same value typed again: no notice
  EXPECT_TRUE(field->readText());
  EXPECT_EQ(notices, 1);
  // Empty text is a valid entry here and means 0, which differs from 144 and so sends the second
  // notice.
  field->ChangeValue("");
  EXPECT_TRUE(field->readText());
  EXPECT_EQ(field->value(), Value(0.0));
  EXPECT_EQ(field->GetValue(), "0");
  EXPECT_EQ(notices, 2);

  field->setUnitSystem("Imperial");
  // Two lengths joined by x form a pair, and blanks around either number are allowed. One inch and
  // half an inch are stored as the tuple 72, 36, which makes the third notice.
  field->ChangeValue(" 1 x 0.5 ");
  EXPECT_TRUE(field->readText());
  EXPECT_EQ(field->value(), Value::tuple(List{Value(72.0), Value(36.0)}));
  EXPECT_EQ(field->GetValue(), "1x0.5");
  field->setUnitSystem("Metric");
  EXPECT_EQ(field->GetValue(), "25.4x12.7");

  // Text that gives no finite number, or half a pair, is refused: readText returns false, the
  // display returns to the stored value and no notice is sent.
  for (const char* bad : {"abc", "1x", "x2", "1xx2", "nan", "1e999"}) {
    field->ChangeValue(bad);
    EXPECT_FALSE(field->readText()) << bad;
    EXPECT_EQ(field->GetValue(), "25.4x12.7") << bad;
  }
  EXPECT_EQ(notices, 3);
  // A refused value or system throws and leaves the unit system as it was.
  EXPECT_THROW(field->setValue(Value("wide")), zyn::TypeError);
  EXPECT_THROW(field->setValue(Value::tuple({})), zyn::TypeError);
  EXPECT_THROW(field->setUnitSystem("Nautical"), zyn::ValueError);
  EXPECT_EQ(field->unitSystem(), "Metric");
}

TEST_F(WxUtilTest, TinyUnitControlKeepsItsValueThroughFocusChanges) {
  auto* field = new UnitControl(frame_, wxID_ANY, TinyUnits(), "Imperial");
  auto* other = new wxTextCtrl(frame_, wxID_ANY, "", wxPoint(0, 50));
  field->setValue(Value(0.03));
  // 0.03 points are 0.41667 mils, shown as 0.417. The same value is 1 dot at 2400 dpi and 10.583
  // micrometres, shown as 10.6.
  EXPECT_EQ(field->GetValue(), "0.417");  // mils, rounded for display
  field->setUnitSystem("Points");
  EXPECT_EQ(field->GetValue(), "1");  // dots at 2400 dpi
  field->setUnitSystem("Metric");
  EXPECT_EQ(field->GetValue(), "10.6");  // micrometres
  field->setUnitSystem("Imperial");
  frame_->Raise();
  for (int i = 0; i < 3; ++i) {  // leaving the field unedited reads nothing back
    field->SetFocus();
    Pump();
    other->SetFocus();
    Pump();
  }
  // The comparison is exact on purpose. Reading the rounded 0.417 back would give 0.030024 points,
  // so a value could drift just by moving the focus through the field.
  EXPECT_EQ(field->value(), Value(0.03));
  field->ChangeValue("1");  // one mil
  EXPECT_TRUE(field->readText());
  // One mil is 72 / 1000 points.
  EXPECT_NEAR(field->value().asReal(), 0.072, 1e-12);
}

// ---- a picture of the controls ----

TEST_F(WxUtilTest, ScreenshotOfTheUtilities) {
  // Gui tests run side by side on one display: this window sits apart from theirs, under a
  // title of its own, and the picture is taken of it alone.
  std::string title = "utilities " + std::to_string(::getpid());
  frame_->SetTitle(title);
  // The four numbers are x, y, width and height, so this call moves the window as well as resizing
  // it.
  frame_->SetSize(560, 424, 720, 600);
  auto* panel = new wxPanel(frame_);
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* list = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 160), wxLC_REPORT | wxLC_SINGLE_SEL);
  auto* name = new wxTextCtrl(panel, wxID_ANY);
  auto* count = new wxTextCtrl(panel, wxID_ANY);
  // The labels start empty because the manager below writes the column headings into them.
  auto nameRow = makeLabelAndSizer(panel, "", name);
  auto countRow = makeLabelAndSizer(panel, "", count);
  std::vector<std::unique_ptr<LIEC>> controls;
  controls.push_back(std::make_unique<LIEC_TextCtrl>(name, nameRow.label));
  controls.push_back(std::make_unique<LIEC_IntegerNumberControl>(count, countRow.label));
  ListManagerWithEditControls mgr(panel, list, {"Name", "Count"}, {}, std::move(controls),
                                  {{Value("alpha"), Value(3)}, {Value("beta"), Value(5)}});
  auto* checks = new wxCheckListBox(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 80));
  PopulateControl(checks, {"Proofs", "Plates", "Reports"}, -1);
  CheckListItems(checks, {"Plates"});
  auto* size = new UnitControl(panel, wxID_ANY, NormalUnits(), "Metric");
  // The page size is in points: 595.276 / 72 * 25.4 gives 210 mm and 841.89 gives 297 mm, shown as
  // 210x297 in the metric system.
  size->setValue(Value::tuple(List{Value(595.276), Value(841.89)}));
  auto sizeRow = makeLabelAndSizer(panel, "Page (mm)", size);
  top->Add(list, 0, wxEXPAND | wxALL, 4);
  top->Add(nameRow.sizer, 0, wxEXPAND | wxALL, 4);
  top->Add(countRow.sizer, 0, wxEXPAND | wxALL, 4);
  top->Add(checks, 0, wxEXPAND | wxALL, 4);
  top->Add(sizeRow.sizer, 0, wxEXPAND | wxALL, 4);
  panel->SetSizer(top);
  frame_->Layout();
  // Selecting the second row loads it into the two text fields, so the picture shows enabled and
  // filled controls.
  Click(list, 1);
  ASSERT_EQ(name->GetValue(), "beta");
  EXPECT_EQ(size->GetValue(), "210x297");
  frame_->Refresh();
  for (int i = 0; i < 20; ++i) {  // painting happens in idle time
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  frame_->Raise();
  Pump();
  fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / "wxutil_gui";
  fs::create_directories(dir);
  fs::path shot = dir / "utilities.png";
  // A picture left by an earlier run would satisfy the size check below, so it is removed first.
  fs::remove(shot);
  // The ImageMagick tool import finds the window by its title, which is why the process id was put
  // into it. The quotes keep the title and the path as single arguments, as the title contains a
  // blank. A missing tool or window gives a non-zero status and fails the test.
  std::string cmd = "import -window '" + title + "' '" + shot.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 0u);
}

}  // namespace
