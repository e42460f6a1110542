/*
 * Drives the tree, list, dialog, menu and logger helpers of ZynWX against real wx controls on a
 * display. A fixture builds one frame with a tree and a report list for each test and tears it
 * down afterwards, while the managers are locals of the test bodies and so are gone before their
 * controls. Tests call the helpers directly or send them made-up events, then compare what the
 * control shows with what the manager reports. Modal dialogs and popup menus are answered by a
 * scripted seam, since a real one would wait for a person. Files written go below
 * ZYN_TEST_OUTPUT_DIR.
 */
#include "support/wx/ZynWX.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/tests/wx_test_env.h"

namespace fs = std::filesystem;
using namespace zyn::ZynWX;
using zyn::List;
using zyn::Value;

namespace {

using wxtest::Pump;
// The data model has a TreeNode of its own.
using zyn::ZynWX::TreeNode;

// A tree made up on demand, which counts how often it is asked for children. With `empty` set and
// a depth above 0 the node claims children but then delivers none, the case in which an expander
// has to be withdrawn.
class CountingNode : public TreeNode {
 public:
  CountingNode(std::string label, int depth, std::string icon = "default", bool empty = false)
      : label_(std::move(label)), depth_(depth), icon_(std::move(icon)), empty_(empty) {}
  std::string getTreeLabel() const override { return label_; }
  bool hasTreeChildren() const override { return depth_ > 0; }
  // Makes new nodes on each call, so asking twice would give different objects and not just a
  // higher count. Depth falls by one per level: "root" with depth 2 gives "root.0" and "root.1"
  // with depth 1, whose own children have depth 0 and claim none. The `empty` flag is not handed
  // down.
  std::vector<std::shared_ptr<TreeNode>> getTreeChildren() override {
    ++asked;
    std::vector<std::shared_ptr<TreeNode>> out;
    if (empty_) return out;
    for (int i = 0; i < 2; ++i)
      out.push_back(std::make_shared<CountingNode>(label_ + "." + std::to_string(i), depth_ - 1, icon_));
    return out;
  }
  std::string getTreeIcon() const override { return icon_; }
  int asked = 0;

 private:
  std::string label_;
  int depth_;
  std::string icon_;
  bool empty_;
};

// A tree with fixed contents: the same child objects come back on each call, and a node claims
// children exactly when it has some.
class LabelNode : public TreeNode {
 public:
  LabelNode(std::string label, std::vector<std::shared_ptr<TreeNode>> kids = {})
      : label_(std::move(label)), kids_(std::move(kids)) {}
  std::string getTreeLabel() const override { return label_; }
  bool hasTreeChildren() const override { return !kids_.empty(); }
  std::vector<std::shared_ptr<TreeNode>> getTreeChildren() override { return kids_; }

 private:
  std::string label_;
  std::vector<std::shared_ptr<TreeNode>> kids_;
};

class WxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "helpers", wxPoint(0, 0), wxSize(900, 600));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    tree_ = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 600));
    list_ = new wxListCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(600, 600), wxLC_REPORT);
    sizer->Add(tree_, 1, wxEXPAND);
    sizer->Add(list_, 2, wxEXPAND);
    frame_->SetSizer(sizer);
    frame_->Show();
    // Lets the show and the first layout take place, so that a test starts with a window already
    // on screen.
    Pump();
  }
  void TearDown() override {
    // The seam is a local of the test body and already destroyed here; leaving its pointer set
    // would let a later test's dialog call into a dead object.
    SetDialogSeam(nullptr);
    // A top-level window is only queued for deletion by Destroy(). The Pump() after it lets the
    // deletion happen, together with the tree, the list and the buttons the frame owns, before the
    // next test builds its own.
    frame_->Destroy();
    Pump();
  }
  wxFrame* frame_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
  wxListCtrl* list_ = nullptr;
};

// Creates the folder on each call, which does nothing when it exists. The "no-bitmaps" path that
// tests append is not created by them, so those managers run without a bitmaps folder.
std::string OutputDir() {
  fs::path p = fs::path(ZYN_TEST_OUTPUT_DIR) / "wx_gui";
  fs::create_directories(p);
  return p.string();
}

TEST_F(WxTest, TreeFillsEachItemOnceAndDropsAnEmptyExpander) {
  auto root = std::make_shared<CountingNode>("root", 2);
  auto hollow = std::make_shared<CountingNode>("hollow", 1, "default", true);
  TreeCtrlMgr mgr(frame_, tree_, OutputDir() + "/no-bitmaps");
  wxTreeItemId r = mgr.SetRoot(root);
  ASSERT_TRUE(r.IsOk());
  // Setting the root asks it for children at once and expands it; the grandchildren wait until
  // their parent is expanded.
  EXPECT_EQ(root->asked, 1);
  EXPECT_TRUE(tree_->IsExpanded(r));
  EXPECT_EQ(tree_->GetChildrenCount(r, false), 2u);

  wxTreeItemId first = mgr.findChild({}, [](TreeNode& n) { return n.getTreeLabel() == "root.0"; });
  ASSERT_TRUE(first.IsOk());
  auto firstNode = std::dynamic_pointer_cast<CountingNode>(mgr.GetItemData(first));
  // Only the first expansion may fill the item. Asking again on the second or third round would
  // raise the count above 1 and could add the children twice.
  for (int i = 0; i < 3; ++i) {
    tree_->Expand(first);
    tree_->Collapse(first);
  }
  EXPECT_EQ(firstNode->asked, 1);
  EXPECT_EQ(tree_->GetChildrenCount(first, false), 2u);

  // `hollow` has depth 1, so it gets an expander when added. Expanding it asks once, receives
  // nothing, and the expander must go.
  wxTreeItemId h = mgr.AddChild(r, hollow);
  EXPECT_TRUE(tree_->ItemHasChildren(h));
  tree_->Expand(h);
  EXPECT_FALSE(tree_->ItemHasChildren(h));
  EXPECT_EQ(hollow->asked, 1);

  // A null root is accepted: it yields an invalid item and leaves the tree empty.
  EXPECT_FALSE(mgr.SetRoot(nullptr).IsOk());
  EXPECT_EQ(tree_->GetCount(), 0u);
}

TEST_F(WxTest, TreeIconsFromTheBitmapsFolder) {
  std::string folder = OutputDir() + "/bitmaps";
  fs::create_directories(folder);
  // Image handlers are registered for the whole process and SaveFile needs the PNG one. AddHandler
  // takes ownership, and the check avoids a second registration when another test has added it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage img(16, 16);
  img.SetRGB(wxRect(0, 0, 16, 16), 200, 30, 30);
  ASSERT_TRUE(img.SaveFile(wxString::FromUTF8(folder + "/Blob.PNG"), wxBITMAP_TYPE_PNG));
  ASSERT_TRUE(img.SaveFile(wxString::FromUTF8(folder + "/blobopen.png"), wxBITMAP_TYPE_PNG));
  std::ofstream(folder + "/notes.txt") << "not an image";

  TreeCtrlMgr mgr(frame_, tree_, folder);
  std::set<std::string> keys;
  for (auto& [k, v] : mgr.icons()) keys.insert(k);
  // Keys are the file names in lower case without extension: "Blob.PNG" becomes "blob". The text
  // file gives no key, and the three default names are present although the folder has no pictures
  // for them.
  EXPECT_EQ(keys, (std::set<std::string>{"default", "dir", "defaultopen", "blob", "blobopen"}));

  // Two leaves test the lookup: "BLOB" must find the key "blob" whatever its case, and "Nope" has
  // no picture and must fall back to the default pair.
  auto root = std::make_shared<LabelNode>("r", std::vector<std::shared_ptr<TreeNode>>{
      std::make_shared<CountingNode>("b", 0, "BLOB"), std::make_shared<CountingNode>("u", 0, "Nope")});
  wxTreeItemId r = mgr.SetRoot(root);
  wxTreeItemIdValue cookie;
  wxTreeItemId b = tree_->GetFirstChild(r, cookie);
  wxTreeItemId u = tree_->GetNextChild(r, cookie);
  EXPECT_EQ(tree_->GetItemImage(b, wxTreeItemIcon_Normal), mgr.icons().at("blob"));
  // The picture for the expanded state is found by adding "open" to the icon's key, so "blob"
  // pairs with "blobopen".
  EXPECT_EQ(tree_->GetItemImage(b, wxTreeItemIcon_Expanded), mgr.icons().at("blobopen"));
  EXPECT_EQ(tree_->GetItemImage(u, wxTreeItemIcon_Normal), mgr.icons().at("default"));
  EXPECT_EQ(tree_->GetItemImage(u, wxTreeItemIcon_Expanded), mgr.icons().at("defaultopen"));
}

TEST_F(WxTest, FindNodeMatchesLabels) {
  TreeCtrlMgr mgr(frame_, tree_, OutputDir() + "/no-bitmaps");
  auto deep = std::make_shared<LabelNode>("Deep abc");
  auto root = std::make_shared<LabelNode>("root", std::vector<std::shared_ptr<TreeNode>>{
      std::make_shared<LabelNode>("xabc"), std::make_shared<LabelNode>("abcdef"),
      std::make_shared<LabelNode>("folder", std::vector<std::shared_ptr<TreeNode>>{deep})});
  mgr.SetRoot(root);
  struct Case { std::string text; int flags; bool unexpanded; std::string want; };
  // SetRoot expands the root but not "folder", so "Deep abc" is reachable only when unexpanded
  // items are searched too. The case that must miss it runs before the one that may open the
  // folder. Without wxFR_MATCHCASE case is ignored, which is why "deep" finds "Deep abc" while
  // "ABC" with the flag finds nothing.
  const std::vector<Case> cases{
      {"abc", wxFR_WHOLEWORD, false, "abcdef"},  // must begin with it
      {"abc", 0, false, "xabc"},                 // contains
      {"ABC", wxFR_MATCHCASE, false, ""},
      {"deep", 0, false, ""},                    // below an unexpanded item
      {"deep", 0, true, "Deep abc"},
  };
  for (const auto& c : cases) {
    wxTreeItemId found = mgr.FindNode(c.text, c.flags, false, 5, c.unexpanded);
    EXPECT_EQ(found.IsOk() ? tree_->GetItemText(found).utf8_string() : "", c.want) << c.text;
  }
  // A find-next starts at the selected item's next sibling.
  wxTreeItemId x = mgr.findChild({}, [](TreeNode& n) { return n.getTreeLabel() == "xabc"; });
  tree_->SelectItem(x);
  // From the start the same search gives "xabc", as in the second case above; beginning after the
  // selected "xabc" it must move on to "abcdef".
  wxTreeItemId next = mgr.FindNode("abc", 0, true, 5, false);
  ASSERT_TRUE(next.IsOk());
  EXPECT_EQ(tree_->GetItemText(next), "abcdef");
}

// From an item: its label, then its later siblings with their subtrees, then its children.
// So a label further along a row wins over one below an earlier item, and of two earlier
// items' subtrees the later item's is searched first.
TEST_F(WxTest, FindNodeLooksAtLaterSiblingsBeforeChildren) {
  TreeCtrlMgr mgr(frame_, tree_, OutputDir() + "/no-bitmaps");
  auto leaf = [](const char* label) { return std::make_shared<LabelNode>(label); };
  auto node = [](const char* label, std::vector<std::shared_ptr<TreeNode>> kids) {
    return std::make_shared<LabelNode>(label, std::move(kids));
  };
  auto root = node("root", {node("folder", {leaf("target below folder")}), leaf("target after folder"),
                            node("p", {leaf("hit below p")}), node("q", {leaf("hit below q"), leaf("hit again")})});
  mgr.SetRoot(root);
  struct Case { std::string text; std::string want; };
  // "below" occurs under folder, p and q. The children of folder and of p are put off until their
  // later siblings are done, so the search gets to q, has no sibling left, and goes down to "hit
  // below q" first.
  const Case cases[] = {
      {"target", "target after folder"},
      {"hit", "hit below q"},
      {"again", "hit again"},
      {"below", "hit below q"},
  };
  for (const auto& c : cases) {
    wxTreeItemId found = mgr.FindNode(c.text, 0, false, 5, true);
    EXPECT_EQ(found.IsOk() ? tree_->GetItemText(found).utf8_string() : "", c.want) << c.text;
  }
  // Expanded items are searched the same way without searchUnexpanded.
  wxTreeItemId folder = mgr.findChild({}, [](TreeNode& n) { return n.getTreeLabel() == "folder"; });
  // Once open, the child "target below folder" is a candidate as well, yet the later sibling must
  // still win.
  tree_->Expand(folder);
  wxTreeItemId found = mgr.FindNode("target", 0, false, 5, false);
  EXPECT_EQ(found.IsOk() ? tree_->GetItemText(found).utf8_string() : "", "target after folder");
  // Nesting 1 reaches the root's children only.
  EXPECT_FALSE(mgr.FindNode("hit", 0, false, 1, true).IsOk());
  EXPECT_TRUE(mgr.FindNode("hit", 0, false, 2, true).IsOk());
}

// Rows 1 and 3 are equal in Name and Tag and differ only in Count, so sorting by those two columns
// leaves a tie that shows whether the sort is stable.
std::vector<Row> SampleRows() {
  return {{Value("b"), Value(std::int64_t{2}), Value("z")},
          {Value("a"), Value(std::int64_t{1}), Value("y")},
          {Value("b"), Value(std::int64_t{1}), Value("x")},
          {Value("a"), Value(std::int64_t{3}), Value("y")}};
}

// displayOrder() gives, for each line shown, the index of its row in rows(); sorting changes this
// order and not the rows.
TEST_F(WxTest, ListSortsByKeysAndKeepsItsRows) {
  ListManager mgr(frame_, list_, {"Name", "Count", "Tag"}, SampleRows());
  EXPECT_EQ(mgr.displayOrder(), (std::vector<std::size_t>{0, 1, 2, 3}));
  // The tags by row are z, y, x, y, so ascending order is row 2, then the tied rows 1 and 3, then
  // row 0.
  mgr.sortColumn(2);
  EXPECT_EQ(mgr.displayOrder(), (std::vector<std::size_t>{2, 1, 3, 0}));
  // The new column becomes the first key and the former one stays behind it: both "a" rows come
  // first, then the "b" rows ordered by tag, x (row 2) before z (row 0).
  mgr.sortColumn(0);
  EXPECT_EQ(mgr.sortKeys(), (std::vector<std::size_t>{0, 2}));
  EXPECT_FALSE(mgr.descending());
  // a,y / a,y tie: row order decides.
  EXPECT_EQ(mgr.displayOrder(), (std::vector<std::size_t>{1, 3, 2, 0}));
  // Sorting by the column that is already first turns the direction for all keys: b,z then b,x
  // then the "a" rows. The tied rows stay 1 before 3, so the result is not the earlier order read
  // backwards.
  mgr.sortColumn(0);
  EXPECT_TRUE(mgr.descending());
  EXPECT_EQ(mgr.displayOrder(), (std::vector<std::size_t>{0, 2, 1, 3}));
  EXPECT_EQ(mgr.rows()[0][2], Value("z"));  // rows untouched by sorting
  EXPECT_EQ(list_->GetItemText(0, 2), "z");
  mgr.sortColumn(2);  // a later key comes to the front
  EXPECT_EQ(mgr.sortKeys(), (std::vector<std::size_t>{2, 0}));
}

TEST_F(WxTest, ListColumnWidthsAndClipboardText) {
  ListManager mgr(frame_, list_, {"A long header", "C"},
                  {{Value("x"), Value("a much wider cell text")}, {Value("y"), Value("z")}});
  // A column is as wide as its widest text, header included, plus 12 pixels. Here the header
  // decides column 0 and a cell decides column 1.
  EXPECT_EQ(list_->GetColumnWidth(0), list_->GetTextExtent("A long header").GetWidth() + 12);
  EXPECT_EQ(list_->GetColumnWidth(1), list_->GetTextExtent("a much wider cell text").GetWidth() + 12);
  int before = list_->GetColumnWidth(0);
  mgr.setList({});
  EXPECT_EQ(list_->GetItemCount(), 0);
  EXPECT_EQ(list_->GetColumnWidth(0), before);

  mgr.setList({{Value("one"), Value(std::int64_t{1})},
               {Value(zyn::Bytes("caf\xE9")), Value()}});
  // Copied rows follow the order of the given indices, after a header line, with tabs between
  // cells and a newline after each row. The byte E9 comes out as the UTF-8 pair C3 A9, and a Value
  // without content gives an empty cell.
  EXPECT_EQ(mgr.ClipboardText({1, 0}), "A long header\tC\ncaf\xC3\xA9\t\none\t1\n");
  mgr.OnCopy2ClipBoard({0});
}

TEST_F(WxTest, ListButtonsDeleteAndMoveAtTheEnds) {
  auto* del = new wxButton(frame_, wxID_ANY, "Delete");
  auto* up = new wxButton(frame_, wxID_ANY, "Up");
  auto* down = new wxButton(frame_, wxID_ANY, "Down");
  std::vector<Row> rows{{Value("r0")}, {Value("r1")}, {Value("r2")}};
  ListManager mgr(frame_, list_, {"Row"}, rows, {{"Delete", del}, {"Up", up}, {"Down", down}});
  // With no row selected there is nothing to delete, so the button starts disabled.
  EXPECT_FALSE(del->IsEnabled());
  // Reads the control itself and not rows(), so that a move or a deletion which reached only the
  // data would be noticed.
  auto texts = [&] {
    std::vector<std::string> t;
    for (long i = 0; i < list_->GetItemCount(); ++i) t.push_back(list_->GetItemText(i).utf8_string());
    return t;
  };
  mgr.SelectRow(0);
  Pump();
  mgr.EventButtonUp();  // already first
  EXPECT_EQ(texts(), (std::vector<std::string>{"r0", "r1", "r2"}));
  mgr.EventButtonDown();
  EXPECT_EQ(texts(), (std::vector<std::string>{"r1", "r0", "r2"}));
  // The selection travels with the moved row: r0 went from 0 to 1. Further moves and deletions act
  // on the selection, so they depend on this.
  EXPECT_EQ(mgr.GetSelectedRow(), std::optional<std::size_t>(1));
  mgr.SelectRow(2);
  mgr.EventButtonDown();  // already last
  EXPECT_EQ(texts(), (std::vector<std::string>{"r1", "r0", "r2"}));
  mgr.EventButtonDelete();  // last one: the new last is selected
  EXPECT_EQ(texts(), (std::vector<std::string>{"r1", "r0"}));
  EXPECT_EQ(mgr.rows().size(), 2u);
  ASSERT_TRUE(mgr.GetSelectedRow());
  EXPECT_EQ(mgr.rows()[*mgr.GetSelectedRow()][0], Value("r0"));
  // Two rows are left, r1 and r0, with r0 selected. The second deletion works only because the
  // first one selects the remaining row.
  mgr.EventButtonDelete();
  mgr.EventButtonDelete();
  EXPECT_TRUE(mgr.rows().empty());
  EXPECT_FALSE(mgr.GetSelectedRow());
  mgr.EventButtonDelete();  // nothing selected: nothing happens
}

// A second manager on the same list and buttons: events must reach only the live one.
TEST_F(WxTest, ListEventsStopAtTheManagersEnd) {
  auto* add = new wxButton(frame_, wxID_ANY, "New");
  // Builds the click by hand and has it handled before the call returns, so the counts can be
  // checked without a Pump().
  auto click = [&] {
    wxCommandEvent e(wxEVT_BUTTON, add->GetId());
    e.SetEventObject(add);
    add->ProcessWindowEvent(e);
  };
  class Counting : public ListManager {
   public:
    using ListManager::ListManager;
    void EventButtonNew() override { ++added; }
    int added = 0;
  };
  auto first = std::make_unique<Counting>(frame_, list_, std::vector<std::string>{"Row"},
                                          std::vector<Row>{}, std::map<std::string, wxButton*>{{"New", add}});
  click();
  EXPECT_EQ(first->added, 1);
  // The button and the list outlive the manager, so its end must take its handlers off them; a
  // handler left behind would run on a destroyed object at the next click.
  first.reset();
  Counting second(frame_, list_, {"Row"}, {}, {{"New", add}});
  click();
  click();
  EXPECT_EQ(second.added, 2);
}

// Stands in for the modal dialogs: keeps the style flags it was given and returns at once with a
// preset answer. An empty `answer`, a `dir` without a value and a `choose` of wxID_NONE play the
// person who cancels.
class ScriptedDialogs : public DialogSeam {
 public:
  std::vector<std::string> fileDialog(wxWindow*, const std::string&, const std::string&, long style,
                                      const std::string&, const std::string&) override {
    lastStyle = style;
    return answer;
  }
  std::optional<std::string> dirDialog(wxWindow*, const std::string&, long style,
                                       const std::string&) override {
    lastStyle = style;
    return dir;
  }
  int popupMenu(wxWindow*, wxMenu& menu) override {
    labels.clear();
    for (auto* item : menu.GetMenuItems()) labels.push_back(item->GetItemLabelText().utf8_string());
    return choose;
  }
  long lastStyle = 0;
  std::vector<std::string> answer;
  std::optional<std::string> dir;
  int choose = wxID_NONE;
  std::vector<std::string> labels;
};

TEST_F(WxTest, ChoosersThroughTheSeam) {
  ScriptedDialogs d;
  SetDialogSeam(&d);
  d.answer = {"/tmp/out.xml"};
  // The last argument makes the result a List even for a single path. Saving still must not set
  // wxFD_MULTIPLE, which wx does not allow together with wxFD_SAVE.
  auto saved = OpenFileDialog(frame_, "Save", "*.xml", true, "", "", true);
  EXPECT_TRUE(d.lastStyle & wxFD_SAVE);
  EXPECT_TRUE(d.lastStyle & wxFD_OVERWRITE_PROMPT);
  EXPECT_FALSE(d.lastStyle & wxFD_MULTIPLE);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, Value(List{Value("/tmp/out.xml")}));

  auto opened = OpenFileDialog(frame_, "Open", "*.xml");
  EXPECT_TRUE(d.lastStyle & wxFD_FILE_MUST_EXIST);
  // By default the result is the bare path and not a List, so callers must know which form they
  // asked for.
  EXPECT_EQ(*opened, Value("/tmp/out.xml"));
  d.answer.clear();
  EXPECT_FALSE(OpenFileDialog(frame_, "Open", "*.xml"));

  d.dir = "/data";
  EXPECT_EQ(OpenFolderDialog(frame_, "Folder"), std::optional<std::string>("/data"));
  EXPECT_EQ(d.lastStyle, wxDD_DIR_MUST_EXIST);
  d.dir.reset();
  EXPECT_FALSE(OpenFolderDialog(frame_, "Folder", false));
  EXPECT_EQ(d.lastStyle, wxDD_DEFAULT_STYLE);
}

TEST_F(WxTest, PopupMenuCallsTheChosenHandler) {
  ScriptedDialogs d;
  SetDialogSeam(&d);
  int called = 0;
  // Only entries that can be chosen take an id. The separator and the "More" heading take none,
  // which is why "Third" has 2.
  MenuOptions options{MenuOption::Item("First", [&] { ++called; return Value("one"); }),
                      MenuOption::Separator(),
                      MenuOption::Sub("More", {MenuOption::Item("Second", [] { return Value("two"); })}),
                      MenuOption::Item("Third", [] { return Value("three"); })};
  PopupMenu popup(frame_);
  d.choose = 1;  // ids run across submenus: First 0, Second 1, Third 2
  EXPECT_EQ(popup.show(options), std::optional<Value>(Value("two")));
  d.choose = 2;
  EXPECT_EQ(popup.show(options), std::optional<Value>(Value("three")));
  // A menu closed without a choice gives no value. `called` must still be 0, since "First" was
  // never chosen in any of the three rounds.
  d.choose = wxID_NONE;
  EXPECT_FALSE(popup.show(options));
  EXPECT_EQ(called, 0);
  EXPECT_THROW(popup.show({}), zyn::UsageError);

  wxMenu menu;
  int hits = 0;
  // An id of 0 asks for a fresh one, which must lie above wxID_HIGHEST to stay clear of the
  // toolkit's own ids. The handler is bound to the frame, so an event with that id sent there
  // reaches it without the menu being shown.
  wxMenuItem* item = AppendAndBindMenu(&menu, 0, "Go", "help", frame_, [&](wxCommandEvent&) { ++hits; });
  EXPECT_GT(item->GetId(), wxID_HIGHEST);
  wxCommandEvent ev(wxEVT_MENU, item->GetId());
  frame_->GetEventHandler()->ProcessEvent(ev);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(menu.GetHelpString(item->GetId()), "help");
}

// Controls may be touched only by the window thread, so lines logged by a worker have to be handed
// over to it as events, with none lost or reordered.
TEST_F(WxTest, WorkerLinesReachTheTextControlInOrder) {
  auto* text = new wxTextCtrl(frame_, wxID_ANY, "", wxDefaultPosition, wxSize(400, 300),
                              wxTE_MULTILINE);
  auto logger = MakeTextControlLogger(text);
  logger->info("from the window thread");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) logger->info("line " + std::to_string(i));
    done = true;
  });
  int turns = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The worker being done is not enough, as its last lines may still be queued. The deadline ends
  // the loop if events never run out.
  while ((!done || wxTheApp->HasPendingEvents()) && std::chrono::steady_clock::now() < deadline) {
    Pump();  // the window thread keeps serving events while the worker logs
    ++turns;
  }
  worker.join();
  // After the join no new line can arrive, so this turn delivers whatever was queued after the
  // loop's last check.
  Pump();
  EXPECT_GT(turns, 0);
  std::string want = "from the window thread\n";
  for (int i = 0; i < 1000; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(text->GetValue().utf8_string(), want);
}

TEST_F(WxTest, ScreenshotOfAFilledTreeAndList) {
  TreeCtrlMgr tree(frame_, tree_, OutputDir() + "/no-bitmaps");
  tree.SetRoot(std::make_shared<CountingNode>("Server", 3));
  ListManager list(frame_, list_, {"Name", "Count", "Tag"}, SampleRows());
  list.sortColumn(0);
  ASSERT_GT(tree_->GetCount(), 1u);
  ASSERT_EQ(list_->GetItemCount(), 4);
  frame_->Raise();
  frame_->Refresh();
  // Painting happens in idle time; give the window a moment to draw.
  for (int i = 0; i < 20; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string shot = OutputDir() + "/helpers.png";
  // A picture from an earlier run would otherwise satisfy the size check below.
  fs::remove(shot);
  // Takes the whole screen with ImageMagick's import, which must be installed and needs an X
  // display; the frame is raised beforehand so that other windows do not cover it.
  std::string cmd = "import -window root '" + shot + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 0u);
}

}  // namespace
