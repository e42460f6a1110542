#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Fixture.h"
#include "platform/Registry.h"
#include "platform/RegistryNode.h"
#include "platform/WinError.h"

namespace zyn::platform::test {
namespace {

using Strings = std::vector<std::string>;

TEST(Registry, NamesIgnoreCaseAndKeepCreationOrder) {
  auto reg = Registry::Create();
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\Zeta", RegView::Bits64, true, true);
  k->open("b", RegView::Bits64, true, true);
  k->open("A", RegView::Bits64, true, true);
  k->open("B", RegView::Bits64, true, true);  // same key as "b"
  k->setValue("Z", RegValue::Dword(1));
  k->setValue("a", RegValue::Dword(2));
  k->setValue("z", RegValue::Dword(3));  // replaces "Z", keeps its place and spelling
  EXPECT_EQ(k->subKeyNames(), (Strings{"b", "A"}));
  EXPECT_EQ(k->valueNames(), (Strings{"Z", "a"}));
  EXPECT_EQ(k->value("Z")->dword(), 3u);
  auto again = reg->open(RegRoot::LocalMachine, "software\\ZETA", RegView::Bits64, false, false);
  EXPECT_EQ(again->value("A")->dword(), 2u);
}

TEST(Registry, ViewsOfSoftware) {
  auto reg = Registry::Create(true, true);
  reg->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Bits32, true, true)->setValue("v", RegValue::Sz("32"));
  reg->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Bits64, true, true)->setValue("v", RegValue::Sz("64"));
  auto w = reg->open(RegRoot::LocalMachine, "SOFTWARE\\Wow6432Node\\P", RegView::Bits64, false, false);
  EXPECT_EQ(w->value("v")->text(), "32");
  EXPECT_EQ(reg->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Process, false, false)->value("v")->text(), "64");
  // Keys outside SOFTWARE and of the current user are shared by both views.
  reg->open(RegRoot::LocalMachine, "SYSTEM\\S", RegView::Bits32, true, true);
  EXPECT_NO_THROW(reg->open(RegRoot::LocalMachine, "SYSTEM\\S", RegView::Bits64, false, false));
  // A 32-bit process sees the 32-bit view by default.
  auto r32 = Registry::Create(true, false);
  r32->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Process, true, true);
  EXPECT_NO_THROW(r32->open(RegRoot::LocalMachine, "SOFTWARE\\Wow6432Node\\P", RegView::Bits64, false, false));
  // A 32-bit system has one view.
  auto old = Registry::Create(false, false);
  old->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Bits32, true, true);
  EXPECT_NO_THROW(old->open(RegRoot::LocalMachine, "SOFTWARE\\P", RegView::Bits64, false, false));
}

TEST(Registry, ErrorsCarryWindowsCodes) {
  auto reg = Registry::Create();
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\E\\Child", RegView::Bits64, true, true);
  auto ro = reg->open(RegRoot::LocalMachine, "SOFTWARE\\E", RegView::Bits64, false, false);
  auto rw = reg->open(RegRoot::LocalMachine, "SOFTWARE\\E", RegView::Bits64, true, false);
  EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::LocalMachine, "SOFTWARE\\None", RegView::Bits64, false, false); }), 2);
  EXPECT_EQ(CodeOf([&] { ro->setValue("x", RegValue::Dword(1)); }), 5);
  EXPECT_EQ(CodeOf([&] { rw->deleteValue("missing"); }), 2);
  EXPECT_EQ(CodeOf([&] { rw->deleteSubKey("missing", RegView::Bits64); }), 2);
  EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::LocalMachine, "SOFTWARE", RegView::Bits64, true, false)->deleteSubKey("E", RegView::Bits64); }), 5);
  rw->deleteSubKey("child", RegView::Bits64);
  EXPECT_EQ(CodeOf([&] { k->valueNames(); }), kErrorKeyDeleted);
  EXPECT_EQ(reg->journal().back(), "delete key HKEY_LOCAL_MACHINE\\SOFTWARE\\E\\Child");
}

// A path of `levels` parts named `name`.
std::string Levels(int levels, const std::string& name = "k") {
  std::string path = name;
  for (int i = 1; i < levels; ++i) path += "\\" + name;
  return path;
}

TEST(Registry, CreatedKeysKeepTheRegistryLimits) {
  struct Case {
    const char* label;
    std::string path;
    int code;  // of opening with create
  } cases[] = {
      {"512 levels", Levels(512), 0},
      {"513 levels", Levels(513), kErrorInvalidParameter},
      {"a name of 255 characters", "SYSTEM\\" + std::string(255, 'n'), 0},
      {"a name of 256 characters", "SYSTEM\\" + std::string(256, 'n'), kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reg = Registry::Create();
    EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::CurrentUser, c.path, RegView::Bits64, true, true); }), c.code);
    // A refused key is not made in part either.
    EXPECT_EQ(reg->journal().size(), c.code ? 0u : static_cast<std::size_t>(std::count(c.path.begin(), c.path.end(), '\\') + 1));
  }
  // From an open key the levels below the root count.
  auto reg = Registry::Create();
  auto deep = reg->open(RegRoot::CurrentUser, Levels(511), RegView::Bits64, true, true);
  EXPECT_NO_THROW(deep->open("last", RegView::Bits64, true, true));
  EXPECT_EQ(CodeOf([&] { deep->open("a\\b", RegView::Bits64, true, true); }), kErrorInvalidParameter);
  // Looking up a key that cannot exist is not an error of its own.
  EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::CurrentUser, Levels(600), RegView::Bits64, false, false); }), 2);
}

// A key chain deeper than any the registry makes, freed as the registry frees its keys.
TEST(Registry, DeepTreesAreFreedWithoutRecursion) {
  auto top = std::make_unique<Registry::Node>();
  Registry::Node* n = top.get();
  for (int i = 0; i < 1000000; ++i) n = n->addChild("k");
  n->setValue("v", RegValue::Dword(1));
  top.reset();
  SUCCEED();
}

TEST(Registry, ConcurrentWritersLoseNothing) {
  auto reg = Registry::Create();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\C\\T" + std::to_string(t), RegView::Bits64, true, true);
      for (int i = 0; i < 200; ++i) k->setValue("v" + std::to_string(i), RegValue::Dword(i));
    });
  for (auto& t : ts) t.join();
  auto c = reg->open(RegRoot::LocalMachine, "SOFTWARE\\C", RegView::Bits64, false, false);
  ASSERT_EQ(c->subKeyNames().size(), 4u);
  for (const auto& n : c->subKeyNames()) EXPECT_EQ(c->open(n, RegView::Bits64, false, false)->valueNames().size(), 200u);
}

}  // namespace
}  // namespace zyn::platform::test
