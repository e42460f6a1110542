/*
 * A tree of data nodes is wrapped for the tree control, and the test checks labels, icons, the way
 * back from item to data node, and how often children are fetched. The fixture supplies a real
 * frame and tree control, while a counting dictionary records each request for its children. The
 * icon folder must be filled before the tree manager is built, since the manager receives its path
 * on construction.
 */
#include "support/wx/ZynWXData.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/treectrl.h>

#include <filesystem>
#include <fstream>

#include "support/tests/wx_test_env.h"

namespace fs = std::filesystem;
using namespace zyn;

namespace {

// Counts how often the data layer is asked for children.
class CountingDict : public DictWrapper {
 public:
  using DictWrapper::DictWrapper;
  // Counts first and then hands on to the base class, so the tree sees the same children as it
  // would with an ordinary dictionary.
  std::vector<zyn::NodePtr> getTreeChildren() override {
    ++asked;
    return DictWrapper::getTreeChildren();
  }
  int asked = 0;
};

// One plain value and one list: the value is a property, so the item for this dictionary ends up
// with a single tree child, names.
std::shared_ptr<CountingDict> Inner() {
  TreeItems items;
  items.emplace_back("count", std::make_shared<BlobValInteger>(Value(3)));
  items.emplace_back("names", std::make_shared<ListWrapper>(
                                  nullptr, "names",
                                  std::vector<TreeEntry>{std::make_shared<BlobValString>(Value("a"))}));
  return std::make_shared<CountingDict>(nullptr, "inner", std::move(items));
}

class DataTree : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "data tree", wxPoint(0, 0), wxSize(400, 400));
    tree_ = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(400, 400));
    frame_->Show();
    wxtest::Pump();
  }
  void TearDown() override {
    // Destroy on a frame is carried out later, in idle time, so events are pumped for it to happen
    // before the next test. The tree control goes with its parent frame.
    frame_->Destroy();
    wxtest::Pump();
  }
  wxFrame* frame_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
};

TEST_F(DataTree, DataNodesShowWithTheirLabelsIconsAndLazyChildren) {
  fs::path bitmaps = fs::path(ZYN_TEST_OUTPUT_DIR) / "wx_data_gui" / "bitmaps";
  fs::create_directories(bitmaps);
  // Saving a PNG needs its handler; the lookup avoids registering a second one. wxImage owns the
  // handler after this.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  {
    wxImage img(16, 16);
    img.SetRGB(wxRect(0, 0, 16, 16), 200, 0, 0);
    // Dict.png is the one picture written here, which is why the dictionary gets the dict icon and
    // the list further down falls back to the default.
    ASSERT_TRUE(img.SaveFile((bitmaps / "Dict.png").string(), wxBITMAP_TYPE_PNG));
  }

  auto inner = Inner();
  TreeItems top;
  top.emplace_back("inner", inner);
  top.emplace_back("flag", std::make_shared<BlobValBoolean>(Value(true)));
  auto root = std::make_shared<DictWrapper>(nullptr, "root", std::move(top));

  ZynWX::TreeCtrlMgr mgr(frame_, tree_, bitmaps.string());
  wxTreeItemId r = mgr.SetRoot(ZynWX::WrapDataNode(root));
  ASSERT_TRUE(r.IsOk());
  EXPECT_EQ(tree_->GetItemText(r).ToStdString(), "root");
  // Values are properties of the dictionary; only the nested dictionary is a tree child.
  ASSERT_EQ(tree_->GetChildrenCount(r, false), 1u);
  wxTreeItemId innerItem =
      mgr.findChild({}, [](ZynWX::TreeNode& n) { return n.getTreeLabel() == "inner"; });
  ASSERT_TRUE(innerItem.IsOk());
  EXPECT_EQ(ZynWX::DataNodeOf(mgr.GetItemData(innerItem)), inner);
  EXPECT_EQ(tree_->GetItemImage(innerItem), mgr.icons().at("dict"));

  // Setting the root may already have asked for children, so the test measures the difference from
  // here. Fetching on every expansion would give at least three requests for the three rounds,
  // above the limit of two.
  int before = inner->asked;
  for (int i = 0; i < 3; ++i) {
    tree_->Expand(innerItem);
    tree_->Collapse(innerItem);
  }
  // hasTreeChildren may ask the data node too; filling the item asks exactly once more.
  EXPECT_LE(inner->asked - before, 2);
  ASSERT_EQ(tree_->GetChildrenCount(innerItem, false), 1u);
  wxTreeItemIdValue cookie;
  wxTreeItemId names = tree_->GetFirstChild(innerItem, cookie);
  EXPECT_EQ(tree_->GetItemText(names).ToStdString(), "names");
  EXPECT_EQ(tree_->GetItemImage(names), mgr.icons().at("default"));  // no list.png here
}

class PlainNode : public ZynWX::TreeNode {
 public:
  std::string getTreeLabel() const override { return "plain"; }
};

// Wrapping null gives null instead of a node without data, and a node that did not come from
// WrapDataNode yields null as its data.
TEST(DataTreeNode, NullStaysNullAndOtherNodesHaveNoData) {
  EXPECT_EQ(ZynWX::WrapDataNode(nullptr), nullptr);
  EXPECT_EQ(ZynWX::DataNodeOf(std::make_shared<PlainNode>()), nullptr);
}

}  // namespace
