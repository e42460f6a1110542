/*
 * Checks that registry editor files are read into an in-memory registry and written back without
 * loss. Most cases load text or a stored file, open keys through a 32-bit or 64-bit view and
 * inspect values and their order, or export the tree, load that export into a second registry and
 * compare. Refused files must raise kErrorInvalidData with a message that points at the fault.
 * Some inputs are very deep, wide or long, so that work growing faster than the file shows up as a
 * test that hardly ends.
 */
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
  // The path is spelled in other cases than the key, since lookup ignores case. The two last flags
  // are false wherever a test expects the key to be there already; the one test that builds a key
  // through open passes true for both.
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
  // The two views of the same path are separate keys here, so the value seen through the 32-bit
  // view must be absent in this one.
  EXPECT_FALSE(run64->value("Updater"));
  auto user = reg->open(RegRoot::CurrentUser, "Software\\Tarn\\ZynDiag", RegView::Process, false, false);
  // The empty name stands for a key's default value, which the file form writes as @.
  EXPECT_EQ(user->value("")->text(), "defaults");
}

TEST(RegFile, Regedit4DeletionsAndEscapes) {
  // The text is applied from top to bottom. Gone is first set and then removed when the key is
  // named a second time, and the last line removes Sub together with Deep below it. The backslash
  // after ff continues the hex list on the next line, whose indentation does not count.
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
  // The bytes are stored lowest first, so 01 ends up as the lowest byte and 80 as the highest.
  EXPECT_EQ(a->value("Q")->qword(), 0x8000000000000001ull);
  EXPECT_TRUE(a->subKeyNames().empty());
  // Values are listed in the order they were first set, and the removed Gone leaves no gap between
  // Quote and Bin.
  EXPECT_EQ(a->valueNames(), (Strings{"Quote", "Bin", "Exp", "Q"}));
}

// The cases are a missing header, a value before any key, a number of nine hex digits, a character
// that is no hex digit, a value name without its closing quote, and an unknown root. Lines count
// from 1; for the root, the message is checked for its name instead.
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
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidData);
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

TEST(RegFile, ExportWritesTheEditorForm) {
  // One value for each way of writing. In P the backslash and the quote each gain a backslash, so
  // four characters become six. E is written as UTF-16 bytes, lowest first, with its closing NUL:
  // %X% takes three pairs and the end a fourth.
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
  // The flag selects UTF-16 output. It starts with the two-byte mark FF FE, and the rest, turned
  // back into UTF-8, must be the same text as the 8-bit form.
  std::string wide = FormatRegFile(keys, true);
  ASSERT_GE(wide.size(), 2u);
  EXPECT_EQ(wide.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Utf16LeToUtf8(wide.substr(2)), expected);
}

TEST(RegFile, ExportReadsBackTheSameTree) {
  auto reg = Registry::Create();
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\R\\Sub", RegView::Bits64, true, true);
  // Long enough that its hex list does not fit on one line, which the last check of this test
  // depends on.
  std::string longBin(100, '\x5a');
  k->setValue("Long", RegValue::Binary(longBin));
  k->setValue("Multi", RegValue::MultiSz({"één", "two"}));
  k->setValue("Q", RegValue::Qword(5));
  // A type number without a named constant here must come back unchanged along with its bytes.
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

// "[HKEY_LOCAL_MACHINE\name\name...]" with `levels` parts below the root.
std::string KeyLine(int levels, const std::string& name = "k") {
  std::string line = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < levels; ++i) line += "\\" + name;
  return line + "]\r\n";
}

// Used to build names of many characters: the two bytes C3 A9 repeated 255 times make 510 bytes
// but only 255 characters.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A key may lie at most 512 levels below its root, and one name may have at most 255 characters,
// counted as characters and not as bytes. Each limit is tried at its last allowed value and one
// above it, and a deletion is held to the same depth.
TEST(RegFile, KeysKeepTheRegistryLimits) {
  struct Case {
    const char* label;
    std::string keyLine;
    bool loads;
  } cases[] = {
      {"512 levels", KeyLine(512), true},
      {"513 levels", KeyLine(513), false},
      {"a million levels and one", KeyLine(1000001), false},
      {"a name of 255 characters", KeyLine(2, std::string(255, 'n')), true},
      {"a name of 256 characters", KeyLine(2, std::string(256, 'n')), false},
      {"255 characters of two bytes each", KeyLine(1, Repeat("\xC3\xA9", 255)), true},
      {"256 characters of two bytes each", KeyLine(1, Repeat("\xC3\xA9", 256)), false},
      {"a deletion 513 levels deep", "[-" + KeyLine(513).substr(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reg = Registry::Create();
    const std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\First]\r\n" + c.keyLine + "\"v\"=dword:00000001\r\n";
    if (c.loads) {
      EXPECT_NO_THROW(reg->load(text));
      continue;
    }
    try {
      reg->load(text);
      ADD_FAILURE() << "loaded";
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidData);
      EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
    // Nothing of a refused file is applied.
    EXPECT_EQ(CodeOf([&] { reg->open(RegRoot::LocalMachine, "First", RegView::Bits64, false, false); }), 2);
  }
  // The deepest key a file may hold is there, with its value.
  auto reg = Registry::Create();
  reg->load("REGEDIT4\r\n" + KeyLine(512) + "\"v\"=dword:00000007\r\n");
  // The path starts with one k and the loop adds 511 more, which makes the 512 levels that KeyLine
  // wrote.
  std::string path = "k";
  for (int i = 1; i < 512; ++i) path += "\\k";
  EXPECT_EQ(reg->open(RegRoot::LocalMachine, path, RegView::Bits64, false, false)->value("v")->dword(), 7u);
}

TEST(RegFile, LongRunsOfContinuationLines) {
  // Each of these lines adds one byte, so the value is 200000 bytes of ab and a final cd. Copying
  // the joined text again for each line would make the time grow with the square of the count. The
  // value After shows that reading goes on at the right line.
  const int lines = 200000;
  std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Long]\r\n\"Bin\"=hex:";
  for (int i = 0; i < lines; ++i) text += "ab,\\\r\n  ";
  text += "cd\r\n\"After\"=dword:00000002\r\n";
  auto reg = Registry::Create();
  reg->load(text);
  auto k = reg->open(RegRoot::LocalMachine, "SOFTWARE\\Long", RegView::Bits64, false, false);
  EXPECT_EQ(k->value("Bin")->data, std::string(lines, '\xab') + "\xcd");
  EXPECT_EQ(k->value("After")->dword(), 2u);
}

// Keys and values are found by name however many a key holds.
TEST(RegFile, KeysWithManySubKeysAndValues) {
  // All the keys and values are added first, then the even-numbered ones are removed under names
  // with a capital K or V, so each removal has to find its entry among many without regard to
  // case. The odd half remains, 50000 of each.
  const int n = 100000;
  std::string text = "REGEDIT4\r\n";
  for (int i = 0; i < n; ++i) text += "[HKEY_LOCAL_MACHINE\\Wide\\k" + std::to_string(i) + "]\r\n";
  text += "[HKEY_LOCAL_MACHINE\\Wide]\r\n";
  // Seven zeros and the last digit of i make the eight digits of a dword, so v99999 holds 9.
  for (int i = 0; i < n; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::string(7, '0') + std::to_string(i % 10) + "\r\n";
  for (int i = 0; i < n; i += 2) text += "\"V" + std::to_string(i) + "\"=-\r\n";
  text += "\"V7\"=dword:00000010\r\n";
  for (int i = 0; i < n; i += 2) text += "[-HKEY_LOCAL_MACHINE\\Wide\\K" + std::to_string(i) + "]\r\n";
  auto reg = Registry::Create();
  reg->load(text);
  auto k = reg->open(RegRoot::LocalMachine, "Wide", RegView::Bits64, false, false);
  auto subKeys = k->subKeyNames();
  auto values = k->valueNames();
  ASSERT_EQ(subKeys.size(), static_cast<std::size_t>(n / 2));
  ASSERT_EQ(values.size(), static_cast<std::size_t>(n / 2));
  EXPECT_EQ(subKeys.front(), "k1");
  EXPECT_EQ(subKeys.back(), "k99999");
  // The values left are v1, v3, v5 and v7, so v7 is at index 3.
  EXPECT_EQ(values[3], "v7");  // replaced in its place, its spelling kept
  EXPECT_EQ(k->value("v7")->dword(), 0x10u);
  EXPECT_EQ(k->value("v99999")->dword(), 9u);
  EXPECT_FALSE(k->value("v99998"));
}

}  // namespace
// The 8-bit text of REGEDIT4 files (names, keys, texts) is Latin-1: held as UTF-8, found by
// its UTF-8 spelling, and an export of it loads back as the same registry.
TEST(RegFile, EightBitTextIsLatin1) {
  auto reg = Registry::Create();
  // Each 8-bit character becomes two bytes of UTF-8: E9 turns into C3 A9, and FF into C3 BF.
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
  // Comparing the two exports as text is stricter than comparing values, as it also catches a list
  // wrapped at another place.
  EXPECT_EQ(again->exportReg(RegRoot::Users), out);
}

// Keys named by paths that share levels with the key before them, in other spellings, below
// a removed tree, or sharing text without sharing a level.
TEST(RegFile, PathsSharingLevelsWithTheKeyBefore) {
  auto reg = Registry::Create();
  // The second key is spelled with a small a but joins the existing A. The doubled backslash in
  // the third counts as one separator, so D is made below B and disappears when B is removed. AB
  // merely begins with the same letter and has to become a key of its own beside A.
  reg->load("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\r\n\"v\"=\"1\"\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a\\C]\r\n\"v\"=\"2\"\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\\\B\\D]\r\n\"v\"=\"3\"\r\n"
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\AB]\r\n\"v\"=\"4\"\r\n"
            "[HKLM\\SOFTWARE\\A\\C]\r\n\"w\"=\"5\"\r\n");
  auto open = [&](const char* path) { return reg->open(RegRoot::LocalMachine, path, RegView::Bits64, false, false); };
  EXPECT_EQ(open("SOFTWARE")->subKeyNames(), (Strings{"A", "AB"}));
  // B was made again after its removal, after C: no value and no D.
  EXPECT_EQ(open("SOFTWARE\\A")->subKeyNames(), (Strings{"C", "B"}));
  EXPECT_TRUE(open("SOFTWARE\\A\\B")->valueNames().empty());
  EXPECT_TRUE(open("SOFTWARE\\A\\B")->subKeyNames().empty());
  // The value v was set through the spelling a\C and w through the short root name HKLM, and both
  // end up in the same key.
  EXPECT_EQ(open("SOFTWARE\\A\\C")->valueNames(), (Strings{"v", "w"}));
  EXPECT_EQ(open("SOFTWARE\\AB")->value("v")->text(), "4");
}

// A fuzz finding: a key 300 levels deep. Its export names each level by its whole path;
// loading that again once cost an allocation per level for every key.
TEST(RegFile, ADeepKeyLoadsFromItsExport) {
  const std::string found = Slurp(std::filesystem::path(ZYN_SOURCE_DIR) /
                                  "platform/tests/core/findings/regedit4-deep-key.reg");
  auto first = Registry::Create();
  first->load(found);
  // Both output encodings are tried, each loaded into a new registry. The empty path exports
  // everything below the root, and the second export must equal the first byte for byte.
  for (bool utf16 : {false, true}) {
    const std::string out = first->exportReg(RegRoot::Users, {}, utf16);
    auto again = Registry::Create();
    again->load(out);
    EXPECT_EQ(again->exportReg(RegRoot::Users, {}, utf16), out);
  }
}

}  // namespace zyn::platform::test
