#include <gtest/gtest.h>

#include "Fixture.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::platform::test {
namespace {

using Strings = std::vector<std::string>;

TEST(RegFile, Utf16ExportWithExpandAndMultiTexts) {
  auto reg = Registry::Create();
  reg->load(Slurp(std::filesystem::path(ZYN_SOURCE_DIR) /
                  "testdata/installation/zynmain/registry/10-software.reg"));
  auto setup = reg->open(RegRoot::LocalMachine, "software\\TARN\\zynarox\\setup", RegView::Bits64, false, false);
  EXPECT_EQ(setup->value("main")->type, REG_DWORD);
  EXPECT_EQ(setup->value("MAIN")->dword(), 1u);
  EXPECT_EQ(setup->value("LocalDownloadLocation")->text(), "D:\\Tarn_DVD");
  auto lines = setup->value("ProductLines");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->type, REG_MULTI_SZ);
  EXPECT_EQ(lines->texts(), (Strings{"Roreruda", "Velmar"}));
  // The hex(2) value is in the 32-bit view only.
  auto run32 = reg->open(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                         RegView::Bits32, false, false);
  EXPECT_EQ(run32->value("Updater")->type, REG_EXPAND_SZ);
  EXPECT_EQ(run32->value("Updater")->text(), "%WINDIR%\\um.exe");
  auto run64 = reg->open(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                         RegView::Bits64, false, false);
  EXPECT_FALSE(run64->value("Updater"));
  auto user = reg->open(RegRoot::CurrentUser, "Software\\Tarn\\ZynDiag", RegView::Process, false, false);
  EXPECT_EQ(user->value("")->text(), "defaults");
}

TEST(RegFile, Regedit4DeletionsAndEscapes) {
  const std::string text =
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
      "\"Quote\"=\"say \\\"hi\\\" in C:\\\\x\"\r\n"
      "\"Gone\"=dword:0000000a\r\n"
      "\"Bin\"=hex:01,ff,\\\r\n"
      "   10\r\n"
      "\"Exp\"=hex(2):41,42,00\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,80\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub\\Deep]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub]\r\n";
  auto reg = Registry::Create();
  reg->load(text);
  auto a = reg->open(RegRoot::LocalMachine, "SOFTWARE\\A", RegView::Bits64, false, false);
  EXPECT_EQ(a->value("Quote")->text(), "say \"hi\" in C:\\x");
  EXPECT_FALSE(a->value("Gone"));
  EXPECT_EQ(a->value("Bin")->data, std::string("\x01\xff\x10", 3));
  EXPECT_EQ(a->value("Exp")->text(), "AB");  // 8-bit text in the old form
  EXPECT_EQ(a->value("Q")->type, REG_QWORD);
  EXPECT_EQ(a->value("Q")->qword(), 0x8000000000000001ull);
  EXPECT_TRUE(a->subKeyNames().empty());
  EXPECT_EQ(a->valueNames(), (Strings{"Quote", "Bin", "Exp", "Q"}));
}

TEST(RegFile, BadFilesNameTheLine) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"hello\r\n", "line 1"},
      {"REGEDIT4\r\n\"x\"=\"y\"\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:123456789\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:1g\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x=\"y\"\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_NOWHERE\\A]\r\n", "HKEY_NOWHERE"},
  };
  for (const auto& c : cases) {
    auto reg = Registry::Create();
    try {
      reg->load(c.text);
      ADD_FAILURE() << c.text;
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidData);
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

TEST(RegFile, ExportWritesTheEditorForm) {
  std::vector<RegExportKey> keys{
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\T",
       {{"", RegValue::Sz("d")},
        {"N", RegValue::Dword(0x1f)},
        {"P", RegValue::Sz("a\\\"b")},
        {"E", RegValue::Sz("%X%", REG_EXPAND_SZ)},
        {"B", RegValue::Binary(std::string("\x00\xab", 2))}}},
  };
  const std::string expected =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n"
      "@=\"d\"\r\n"
      "\"N\"=dword:0000001f\r\n"
      "\"P\"=\"a\\\\\\\"b\"\r\n"
      "\"E\"=hex(2):25,00,58,00,25,00,00,00\r\n"
      "\"B\"=hex:00,ab\r\n\r\n";
  EXPECT_EQ(FormatRegFile(keys, false), expected);
  std::string wide = FormatRegFile(keys, true);
  ASSERT_GE(wide.size(), 2u);
  EXPECT_EQ(wide.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Utf16LeToUtf8(wide.substr(2)), expected);
}

TEST(RegFile, ExportReadsBackTheSameTree) {
  auto reg = Registry::Create();
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\R\\Sub", RegView::Bits64, true, true);
  std::string longBin(100, '\x5a');
  k->setValue("Long", RegValue::Binary(longBin));
  k->setValue("Multi", RegValue::MultiSz({"één", "two"}));
  k->setValue("Q", RegValue::Qword(5));
  k->setValue("Odd", RegValue::Binary("xyz", 0x20));
  std::string out = reg->exportReg(RegRoot::LocalMachine, "SOFTWARE\\R");
  auto again = Registry::Create();
  again->load(out);
  auto k2 = again->open(RegRoot::LocalMachine, "SOFTWARE\\R\\Sub", RegView::Bits64, false, false);
  for (const auto& n : k->valueNames()) EXPECT_EQ(*k2->value(n), *k->value(n)) << n;
  EXPECT_EQ(k2->value("Multi")->texts(), (Strings{"één", "two"}));
  // Long hex lists are wrapped with continuation lines.
  std::string narrow = Utf16LeToUtf8(out.substr(2));
  EXPECT_NE(narrow.find(",\\\r\n  5a"), std::string::npos);
}

}  // namespace
// The 8-bit text of REGEDIT4 files (names, keys, texts) is Latin-1: held as UTF-8, found by
// its UTF-8 spelling, and an export of it loads back as the same registry.
TEST(RegFile, EightBitTextIsLatin1) {
  auto reg = Registry::Create();
  reg->load("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xE9t\xE9]\r\n\"caf\xE9\"=\"\xFF\"\r\n");
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\\xC3\xA9t\xC3\xA9", RegView::Bits64, false, false);
  EXPECT_EQ(k->valueNames(), (Strings{"caf\xC3\xA9"}));
  EXPECT_EQ(k->value("caf\xC3\xA9")->text(), "\xC3\xBF");
  // A fuzz finding: a value name of NULs and 8-bit bytes before a long hex(7) list; its
  // export wrapped the list at another place once loaded again.
  const std::string found = Slurp(std::filesystem::path(ZYN_SOURCE_DIR) /
                                  "platform/tests/core/findings/regedit4-8bit-value-name.reg");
  auto first = Registry::Create();
  first->load(found);
  const std::string out = first->exportReg(RegRoot::Users);
  auto again = Registry::Create();
  again->load(out);
  EXPECT_EQ(again->exportReg(RegRoot::Users), out);
}

}  // namespace zyn::platform::test
