/*
 * Checks how encoding names and code page numbers are resolved to transcoders, and how the
 * service's case, space and local code page helpers behave. The first four tests each build their
 * own Win32TransService from a charset table path, so rows loaded in one cannot reach another; the
 * last two use the shared instance. A lookup tries the built-in names before the rows of the
 * table, which WriteCharsetTable puts on disk before the service is constructed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/TNKStartup.h"
#include "runtime/TransService.h"

namespace {

using TNK::Win32TransService;
using TNK::WString;

std::unique_ptr<TNK::Transcoder> Make(const TNK::TransService& service, const WString& name,
                                      int& status) {
  // Reset before each call, so that a status check cannot pass on a value left by an earlier
  // lookup.
  status = -1;
  return std::unique_ptr<TNK::Transcoder>(service.NewTranscoderFor(name, status, 256));
}

// Binary mode keeps the mix of "\n" and "\r\n" as written. The stream is a temporary that closes
// at the end of its statement, so the file is complete before a service opens the path.
std::string WriteCharsetTable(const std::string& name, const std::string& text) {
  std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(TransService, BuiltInNamesInUpperCase) {
  Win32TransService service("");
  int status;
  auto lower = Make(service, u"utf-8", status);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(status, TNK::kTranscoderOk);
  EXPECT_NE(dynamic_cast<TNK::UTF8Transcoder*>(lower.get()), nullptr);
  EXPECT_EQ(lower->EncodingName(), u"UTF-8");
  EXPECT_EQ(lower->BlockSize(), 256u);

  struct Kind {
    const char16_t* name;
    bool (*is)(TNK::Transcoder*);
  } kinds[] = {
      {u"Latin_1", [](TNK::Transcoder* t) { return !!dynamic_cast<TNK::ISO88591Transcoder*>(t); }},
      {u"MacStandard", [](TNK::Transcoder* t) { return !!dynamic_cast<TNK::MacRomanTranscoder*>(t); }},
      {u"windows-1252", [](TNK::Transcoder* t) { return !!dynamic_cast<TNK::Win1252Transcoder*>(t); }},
      {u"ucs2", [](TNK::Transcoder* t) { return !!dynamic_cast<TNK::UTF16Transcoder*>(t); }},
  };
  for (const Kind& k : kinds) {
    auto t = Make(service, k.name, status);
    // The null test comes first because the failed lookup would otherwise reach the cast. The
    // label is narrowed unit by unit, which works for these ASCII names.
    EXPECT_TRUE(t && k.is(t.get())) << std::string(k.name, k.name + std::char_traits<char16_t>::length(k.name));
  }
  // The big-endian names read the high byte first.
  auto be = Make(service, u"UTF-16 (BE)", status);
  ASSERT_NE(be, nullptr);
  // High byte first gives 0x20AC, the euro sign; the other order would give 0xAC20.
  const std::uint8_t bytes[] = {0x20, 0xAC};
  char16_t unit = 0;
  std::uint32_t eaten = 0;
  be->TranscodeFrom(bytes, 2, &unit, 1, eaten, nullptr);
  EXPECT_EQ(unit, u'\u20AC');
}

TEST(TransService, CodesAndNames) {
  Win32TransService service("");
  struct Case {
    const char16_t* name;
    std::uint32_t code;
  } cases[] = {
      {u"UTF-16LE", 1202}, {u"MacRoman", 10000}, {u"utf-16 (be)", 1200}, {u"UTF16", 1205},
      {u"ibm819", 28591},  {u"UTF8", 65001},     {u"Windows-1252", 1252}, {u"KOI8-R", 0xFFFFFFFF},
  };
  // 0xFFFFFFFF is the answer for a name without a code, as for KOI8-R here.
  for (const Case& c : cases) EXPECT_EQ(service.CodeForName(c.name), c.code);

  // The first key in code-unit order gives the name.
  EXPECT_EQ(service.NameForCode(10000), WString(u"ISO8850-1"));
  // Several names share a code, so going there and back may change the name: UTF16 gives 1205, and
  // 1205 gives IBM-1200.
  EXPECT_EQ(service.NameForCode(1205), WString(u"IBM-1200"));
  EXPECT_EQ(service.NameForCode(28591), WString(u"IBM-819"));
  EXPECT_EQ(service.NameForCode(65001), WString(u"UTF-8"));
  EXPECT_EQ(service.NameForCode(1250), std::nullopt);
  EXPECT_EQ(service.LocalCodePage(), 1252u);
  EXPECT_EQ(service.LocalCodePageName(), WString(u"WINDOWS-1252"));

  WString tooLong(1025, u'A');
  EXPECT_EQ(service.CodeForName(tooLong), 0xFFFFFFFFu);
  EXPECT_FALSE(service.IsSupportedName(tooLong));
  int status;
  // An overlong name reports kTranscoderFailure, unlike an ordinary unknown name, which reports
  // kEncodingUnknown.
  EXPECT_EQ(Make(service, WString(2049, u'A'), status), nullptr);
  EXPECT_EQ(status, TNK::kTranscoderFailure);

  EXPECT_TRUE(service.IsSupportedName(u"latin-1"));
  EXPECT_TRUE(service.IsSupportedCode(1200));
  EXPECT_EQ(TNK::TransService::Names().size(), 22u);
}

TEST(TransService, WithoutCharsetTableOnlyBuiltInNames) {
  // A table file that does not exist leaves the table empty, and construction still succeeds.
  Win32TransService service(std::string(ZYN_TEST_OUTPUT_DIR) + "/no-such-charsets.csv");
  EXPECT_TRUE(service.CodePages().empty());
  int status;
  EXPECT_EQ(Make(service, u"windows-1250", status), nullptr);
  EXPECT_EQ(status, TNK::kEncodingUnknown);
  // UTF-8 is built in, yet this call fails because it consults the table alone.
  EXPECT_EQ(service.NewPlatformTranscoder(u"UTF-8", status, 256), nullptr);
  EXPECT_EQ(status, TNK::kEncodingUnknown);
  EXPECT_FALSE(service.IsSupportedCode(1250));
  EXPECT_FALSE(service.IsSupportedName(u"windows-1250"));
}

TEST(TransService, CharsetTableAddsHostCodePages) {
  // Comment and blank lines are skipped, and blanks after commas are tolerated. An alias row
  // leaves both numbers empty and names its target in any case. The self-alias, the dangling
  // alias, the repeated name, the unknown page and the malformed number add no entry.
  std::string path = WriteCharsetTable("charsets.csv",
                                       "# name,codepage,internet encoding,alias for\n"
                                       "windows-1250,1250,1250,\n"
                                       "\n"
                                       "iso-8859-2, 28592, 28591,\n"
                                       "latin2,,,ISO-8859-2\n"
                                       "csISOLatin2,,,iso-8859-2\r\n"
                                       "iso-8859-2,,,iso-8859-2\n"
                                       "x-dangling,,,no-such-charset\n"
                                       "windows-1250,1252,1252,\n"
                                       "x-unknown-page,99999,99999,\n"
                                       "x-garbage,12a,1,\n"
                                       "utf-8,65001,65001,\n");
  Win32TransService service(path);
  EXPECT_EQ(service.CodePages().size(), 5u);  // 1250, 8859-2, two aliases, utf-8
  EXPECT_EQ(service.CodeForName(u"Windows-1250"), 1250u);  // the first row wins
  EXPECT_EQ(service.CodeForName(u"LATIN2"), 28592u);
  EXPECT_EQ(service.CodeForName(u"x-dangling"), 0xFFFFFFFFu);
  EXPECT_FALSE(service.IsSupportedName(u"x-unknown-page"));
  EXPECT_FALSE(service.IsSupportedName(u"x-garbage"));

  const auto& entries = service.CodePages();
  ASSERT_TRUE(entries.count(u"ISO-8859-2"));
  EXPECT_EQ(entries.at(u"ISO-8859-2").aliasTarget, std::nullopt);
  // The row's two numbers differ, 28592 and 28591, so mixing up the columns would show.
  EXPECT_EQ(entries.at(u"ISO-8859-2").internetEncoding, 28591u);
  ASSERT_TRUE(entries.count(u"LATIN2"));
  EXPECT_EQ(entries.at(u"LATIN2").aliasTarget, WString(u"ISO-8859-2"));
  // CSISOLATIN2 comes first in key order and answers with its target's name.
  EXPECT_EQ(service.NameForCode(28592), WString(u"ISO-8859-2"));
  EXPECT_EQ(service.NameForCode(1250), WString(u"WINDOWS-1250"));
  EXPECT_TRUE(service.IsSupportedCode(28592));

  int status;
  auto latin2 = Make(service, u"latin2", status);
  ASSERT_NE(latin2, nullptr);
  EXPECT_EQ(status, TNK::kTranscoderOk);
  auto* host = dynamic_cast<TNK::Win32Transcoder*>(latin2.get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->CodePage(), 28592u);
  // 0xA9 is U+0160 in ISO 8859-2 but U+00A9 in Latin-1, so the result shows which table was used.
  const std::uint8_t bytes[] = {0xA9};
  char16_t unit = 0;
  std::uint32_t eaten = 0;
  latin2->TranscodeFrom(bytes, 1, &unit, 1, eaten, nullptr);
  EXPECT_EQ(unit, u'\u0160');
  // Built-in names come before the table.
  auto utf8 = Make(service, u"UTF-8", status);
  EXPECT_NE(dynamic_cast<TNK::UTF8Transcoder*>(utf8.get()), nullptr);
}

TEST(TransService, CaseServicesLeaveTheProcessLocaleAlone) {
  const TNK::TransService& service = *TNK::TransService::Instance();
  EXPECT_EQ(&service, TNK::TransService::Instance());
  TNK::PlatformInit();  // the start-up keeps the service it finds
  EXPECT_EQ(&service, TNK::TransService::Instance());
  EXPECT_EQ(service.CompareNoCase(u"utf-8", u"UTF-8"), 0);
  EXPECT_EQ(service.CompareNoCase(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
  // By raw code units 'a' (0x61) follows 'B' (0x42); it sorts first once case is folded.
  EXPECT_LT(service.CompareNoCase(u"a", u"B"), 0);
  EXPECT_GT(service.CompareNoCase(u"ab", u"A"), 0);
  EXPECT_EQ(service.CompareNoCaseN(u"abcX", u"ABCY", 3), 0);
  EXPECT_NE(service.CompareNoCaseN(u"abcX", u"ABCY", 4), 0);
  WString text = u"utf-8 \u00E9\u03C9";
  service.UpperCase(text);
  EXPECT_EQ(text, u"UTF-8 \u00C9\u03A9");
  service.LowerCase(text);
  EXPECT_EQ(text, u"utf-8 \u00E9\u03C9");
  EXPECT_TRUE(service.IsSpace(u' '));
  EXPECT_FALSE(service.IsSpace(u'x'));
  EXPECT_TRUE(service.SupportsSourceOffsets());
  // A null argument only queries the locale. A program starts in "C", so this comes last, to catch
  // a change made by the calls above.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

TEST(TransService, LocalCodePageTranscoder) {
  std::unique_ptr<TNK::LCPTranscoder> lcp(TNK::TransService::Instance()->NewLocalTranscoder());
  std::unique_ptr<char[]> bytes(lcp->WideToNewBytes(u"\u20AC1"));
  // The literal is split so that the hex escape does not take in the following 1.
  EXPECT_STREQ(bytes.get(), "\x80" "1");
  std::unique_ptr<char16_t[]> wide(lcp->BytesToNewWide("\x80\x9D"));
  // 0x9D has no character in windows-1252 and passes through as the code point of the same value.
  EXPECT_EQ(WString(wide.get()), u"\u20AC\u009D");
  EXPECT_EQ(lcp->BytesToNewWide(nullptr), nullptr);
  // The size counts the terminator: two characters make 3.
  EXPECT_EQ(lcp->WideSizeInBytes(u"ab"), 3u);
  EXPECT_EQ(lcp->WideSizeInBytes(nullptr), 0u);
  // The limit of 2 excludes the terminator, so the buffer needs a third byte. Cutting "abcd" short
  // still returns true.
  char small[3];
  EXPECT_TRUE(lcp->WideToBytes(u"abcd", small, 2));
  EXPECT_STREQ(small, "ab");
}

}  // namespace
