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

namespace zyn::platform::test {
namespace {

// A key with as many sub-keys as HKEY_CLASSES_ROOT and as many values, loaded from a file:
// every one found in any case, creation order kept, deletions in the middle leaving the
// rest found (the look-ups go through indexes).
TEST(Registry, ManySubKeysAndValuesInOneKey) {
  constexpr int kCount = 20000;
  std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < kCount; ++i) file += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wide\\k" + std::to_string(i) + "]\r\n";
  file += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wide]\r\n";
  for (int i = 0; i < kCount; ++i) file += "\"v" + std::to_string(i) + "\"=dword:00000001\r\n";
  file += "\"v7\"=dword:00000002\r\n\"V8\"=-\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Wide\\K9]\r\n";
  auto reg = Registry::Create();
  reg->load(file);
  auto k = reg->open(RegRoot::LocalMachine, "software\\wide", RegView::Bits64, true, false);
  auto keys = k->subKeyNames();
  ASSERT_EQ(keys.size(), static_cast<size_t>(kCount - 1));
  EXPECT_EQ(keys[8], "k8");
  EXPECT_EQ(keys[9], "k10");
  EXPECT_EQ(keys.back(), "k" + std::to_string(kCount - 1));
  auto names = k->valueNames();
  ASSERT_EQ(names.size(), static_cast<size_t>(kCount - 1));
  EXPECT_EQ(names[8], "v9");
  EXPECT_EQ(k->value("V7")->dword(), 2u);
  EXPECT_FALSE(k->value("v8"));
  EXPECT_EQ(k->value("v" + std::to_string(kCount - 1))->dword(), 1u);
  k->deleteValue("V100");
  EXPECT_EQ(k->value("v101")->dword(), 1u);
  k->setValue("v101", RegValue::Dword(5));
  EXPECT_EQ(k->valueNames()[99], "v101");
  EXPECT_EQ(k->value("V101")->dword(), 5u);
  k->deleteSubKey("K100", RegView::Bits64);
  EXPECT_NO_THROW(reg->open(RegRoot::LocalMachine, "SOFTWARE\\Wide\\k101", RegView::Bits64, false, false));
  EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::LocalMachine, "SOFTWARE\\Wide\\k100", RegView::Bits64, false, false); }), 2);
  reg->open(RegRoot::LocalMachine, "SOFTWARE\\Wide\\K100", RegView::Bits64, true, true);
  EXPECT_EQ(k->subKeyNames().back(), "K100");
}

// Windows keeps keys at most 512 levels deep; a file with a deeper key is bad data (its
// export would grow with the square of the depth).
TEST(Registry, KeysDeeperThanWindowsAllowsAreBadData) {
  auto file = [](int depth) {
    std::string key = "HKEY_LOCAL_MACHINE";
    for (int i = 0; i < depth; ++i) key += "\\a";
    return "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n\"v\"=\"x\"\r\n";
  };
  auto reg = Registry::Create();
  reg->load(file(512));
  EXPECT_NE(reg->exportReg(RegRoot::LocalMachine).size(), 0u);
  EXPECT_EQ(CodeOf([&] { Registry::Create()->load(file(513)); }), kErrorInvalidData);
  EXPECT_EQ(CodeOf([&] { Registry::Create()->load(file(100000)); }), kErrorInvalidData);
}

}  // namespace
}  // namespace zyn::platform::test
