/*
 * Checks the ZynITF module in two kinds: one that answers from a described installation, and the
 * native one, which has no module to call. The fixture tests write a small installation to disk,
 * load it, and ask its module for decoded data and for two kinds of password per host. Data that
 * cannot be decoded must end in a Windows error code, while a host without a password gives an
 * empty string. Both fixture tests rebuild the same folder, so within one process they must run
 * one after the other.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Fixture.h"
#include "platform/ZynITF.h"
#include "platform/fixture/FixtureZynITF.h"
#include "platform/native/NativeZynITF.h"

namespace fs = std::filesystem;

namespace zyn::platform::test {
namespace {

// A small installation: ONE (local) and TWO describe the module's answers, THREE is only
// listed, BAD holds a password that is not text.
fs::path ModuleInstallation() {
  // The process number keeps parallel test processes apart; removing the folder first clears what
  // an earlier test left in it.
  const fs::path root = Work() / ("zynitf-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* h : {"one", "two", "bad"}) fs::create_directories(root / h);
  std::ofstream(root / "installation.json") << R"({"domain": "LAB", "local": "ONE", "hosts": [
    {"name": "ONE", "address": "10.1.0.1", "folder": "one"},
    {"name": "TWO", "address": "10.1.0.2", "folder": "two"},
    {"name": "THREE", "address": "10.1.0.3"},
    {"name": "BAD", "address": "10.1.0.4", "folder": "bad"}]})";
  std::ofstream(root / "one" / "host.json") << R"({"zynitf": {"complex_sa_password": "One:Pw"}})";
  std::ofstream(root / "two" / "host.json")
      << R"({"zynitf": {"complex_sa_password": "Two;Pw'}", "sa_password": "Two-Old"}})";
  std::ofstream(root / "bad" / "host.json") << R"({"zynitf": {"sa_password": 7}})";
  return root;
}

TEST(FixtureZynITF, StoredFormDecodesBack) {
  EXPECT_EQ(FixtureRDEncode("abc"), "ZYNITF-FIXTUREcba");
  auto inst = LoadInstallation(ModuleInstallation());
  const ZynITFModule& m = inst->zynITF();
  // The length is given because the literal holds NULs: without it the string would end before its
  // first character and be empty.
  const std::string binary("\0<x>\xff\0", 6);
  struct Case {
    std::string data, plain;
  } cases[] = {
      {"ZYNITF-FIXTUREcba", "abc"},
      {"ZYNITF-FIXTURE", ""},
      {FixtureRDEncode(binary), binary},
      {"ZYNITF-FIXTUREy" + std::string(100000, 'x'), std::string(100000, 'x') + "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.RDDecode(c.data), c.plain);
  // The prefix must be complete, in upper case and at the very start. The last entry is one NUL
  // plus the 14 characters of the prefix, 15 in all.
  const std::string bads[] = {"", "ZYNITF", "zynitf-fixturecba", "<?xml?>", std::string("\0ZYNITF-FIXTURE", 15)};
  for (const std::string& bad : bads) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { m.RDDecode(bad); }), kErrorInvalidData);
  }
}

TEST(FixtureZynITF, PasswordsFromTheDescribedHosts) {
  auto inst = LoadInstallation(ModuleInstallation());
  const ZynITFModule& m = inst->zynITF();
  struct Case {
    std::string host, complexPw, oldPw;
  } cases[] = {
      {"ONE", "One:Pw", ""},  {"localhost", "One:Pw", ""}, {"", "One:Pw", ""},
      {"two.lab", "Two;Pw'}", "Two-Old"}, {"10.1.0.2", "Two;Pw'}", "Two-Old"},
      {"THREE", "", ""},  // listed without a folder
      {"10.9.9.9", "", ""}, {"nobody", "", ""}, {std::string("TWO\0", 4), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(m.GetComplexSAPassword(c.host), c.complexPw);
    EXPECT_EQ(m.GetSAPassword(c.host), c.oldPw);
  }
  // A password that is not text is bad fixture data; the answers stay out of the text.
  try {
    m.GetSAPassword("BAD");
    ADD_FAILURE() << "no error";
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kErrorInvalidData);
    EXPECT_NE(std::string(e.what()).find("zynitf.sa_password"), std::string::npos) << e.what();
  }
  // The same host still answers the other question: a bad member spoils only the answer that reads
  // it.
  EXPECT_EQ(m.GetComplexSAPassword("BAD"), "");
}

TEST(NativeZynITF, TheModuleIsNotHere) {
  auto inst = NativeInstallation();
  const ZynITFModule& m = inst->zynITF();
  EXPECT_NE(dynamic_cast<const NativeZynITF*>(&m), nullptr);
  EXPECT_EQ(CodeOf([&] { m.RDDecode(FixtureRDEncode("<a/>")); }), kErrorModNotFound);
  EXPECT_EQ(m.GetComplexSAPassword("localhost"), "");
  EXPECT_EQ(m.GetSAPassword("127.0.0.1"), "");
}

}  // namespace
}  // namespace zyn::platform::test
