/*
 * Checks the text helpers: numbers to text in a given radix, hashing, comparing, copying, and
 * conversion between bytes and 16-bit text by code page or encoding name. Tables cover the
 * ordinary and the refused inputs, and for failures the exception's class and message count too.
 * Arrays returned by Duplicate and transcode belong to the caller, hence the unique_ptr around
 * them. The transcode message also depends on the thread, because a stack dump is appended only
 * where a runtime Thread exists.
 */
#include "runtime/TNKString.h"

#include <climits>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/TNKStartup.h"
#include "runtime/TNKThread.h"
#include "runtime/Windows1252.h"

namespace {

namespace S = TNK::String;
using TNK::WChar;
using TNK::WString;

// A row expects one of three outcomes: a text, an IllegalArgumentException with the given message
// or, with both pointers null, a RuntimeException with code 1 and no message.
struct RadixCase {
  uint32_t value;
  uint32_t maximum;
  uint32_t radix;
  const char16_t* expected;  // null: the call throws `error`
  const char16_t* error;     // message of IllegalArgumentException, or null for the radix error
};

TEST(TNKString, UnsignedToTextRadixTable) {
  // The maximum counts digits without the terminating zero: 99 fits in 2 but 255 doesn't, and the
  // largest value needs exactly 32 binary digits, so 31 is refused.
  const RadixCase cases[] = {
      {0x1E, 8, 16, u"1E", nullptr},
      {5, 8, 2, u"101", nullptr},
      {8, 8, 8, u"10", nullptr},
      {0, 1, 7, u"0", nullptr},  // zero is written before the radix is looked at
      {1, 8, 7, nullptr, nullptr},
      {1, 8, 36, nullptr, nullptr},
      {99, 2, 10, u"99", nullptr},
      {255, 2, 10, nullptr, u"target buffer is too small"},
      {7, 0, 10, nullptr, u"zero sized target buffer"},
      {0xFFFFFFFFu, 8, 16, u"FFFFFFFF", nullptr},
      {0xFFFFFFFFu, 10, 10, u"4294967295", nullptr},
      {0xFFFFFFFFu, 32, 2, u"11111111111111111111111111111111", nullptr},
      {0xFFFFFFFFu, 31, 2, nullptr, u"target buffer is too small"},
      {0xABCDEF, 6, 16, u"ABCDEF", nullptr},
  };
  for (const RadixCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " max " << c.maximum << " radix " << c.radix);
    // The longest row needs 32 digits and a terminator, which 40 units hold. The filler makes a
    // missing terminator visible as trailing # characters.
    WString buffer(40, u'#');
    if (c.expected != nullptr) {
      S::UnsignedToText(c.value, buffer.data(), c.maximum, c.radix);
      EXPECT_EQ(WString(buffer.c_str()), c.expected);
    } else if (c.error != nullptr) {
      try {
        S::UnsignedToText(c.value, buffer.data(), c.maximum, c.radix);
        ADD_FAILURE() << "no exception";
      } catch (const TNK::IllegalArgumentException& e) {
        EXPECT_EQ(e.getMessage(), c.error);
      }
    } else {
      // Handlers are tried in order, so the one for the class that a radix error must not have
      // comes before the general one.
      try {
        S::UnsignedToText(c.value, buffer.data(), c.maximum, c.radix);
        ADD_FAILURE() << "no exception";
      } catch (const TNK::IllegalArgumentException&) {
        ADD_FAILURE() << "wrong class";
      } catch (const TNK::RuntimeException& e) {
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_TRUE(e.getMessage().empty());
      }
    }
  }
}

TEST(TNKString, SignedTextAndDecimalStrings) {
  WString buffer(40, u'#');
  S::IntToText(-255, buffer.data(), 8, 16);
  EXPECT_EQ(WString(buffer.c_str()), u"-FF");
  // The magnitude 2147483648 doesn't fit in an int, so plain negation can't produce it. Its 10
  // digits use up the maximum exactly.
  S::IntToText(INT_MIN, buffer.data(), 10, 10);
  EXPECT_EQ(WString(buffer.c_str()), u"-2147483648");
  S::IntToText(42, buffer.data(), 8, 8);
  EXPECT_EQ(WString(buffer.c_str()), u"52");
  // The maximum counts digits only; the sign takes the extra unit.
  S::IntToText(-99, buffer.data(), 2, 10);
  EXPECT_EQ(WString(buffer.c_str()), u"-99");
  EXPECT_THROW(S::IntToText(-100, buffer.data(), 2, 10), TNK::IllegalArgumentException);

  EXPECT_EQ(S::FromInt(0), u"0");
  EXPECT_EQ(S::FromInt(-1), u"-1");
  EXPECT_EQ(S::FromInt(INT_MIN), u"-2147483648");
  EXPECT_EQ(S::FromInt(INT_MAX), u"2147483647");
  EXPECT_EQ(S::FromUnsigned(0xFFFFFFFFu), u"4294967295");
  EXPECT_EQ(S::FromUnsigned(1000), u"1000");
}

TEST(TNKString, Hash) {
  EXPECT_EQ(S::Hash(u"ab", 1000), 784u);  // (97 * 38 + 98) mod 1000
  // Long enough for the 64-bit value to wrap and for the shifted term to count.
  EXPECT_EQ(S::Hash(u"The quick brown fox", 1000003), 332743u);
  EXPECT_EQ(S::Hash(u"The quick brown fox", UINT64_MAX), 93915807159908982u);
  EXPECT_EQ(S::Hash(nullptr, 7), 0u);
  EXPECT_EQ(S::Hash(u"", 7), 0u);
  try {
    S::Hash(u"ab", 0);
    FAIL() << "no exception";
  } catch (const TNK::IllegalArgumentException& e) {
    // With no message the text is the bare class name, without a colon.
    EXPECT_EQ(e.toString(), u"IllegalArgumentException");
  }
}

TEST(TNKString, CompareOrdinal) {
  // Against null the result is the length of the other text, negative when null comes first: null
  // and "abc" give -3. Otherwise it is the difference of the first units that differ, with the end
  // counting as 0, so "ab" and "abc" give minus the code of c.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {nullptr, u"abc", -3}, {u"", nullptr, 0},    {u"abc", nullptr, 3}, {nullptr, nullptr, 0},
      {u"abc", u"abc", 0},   {u"a", u"b", -1},     {u"ab", u"abc", -'c'},
      {u"\uFFFF", u"a", 0xFFFF - 'a'},  // units compare unsigned
      {u"B", u"a", 'B' - 'a'},          // no case folding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S::CompareOrdinal(c.a, c.b), c.expected);
  }
}

TEST(TNKString, CopyNAndDuplicate) {
  WChar target[8];
  // False reports that the source was cut. The target is terminated even then, so it needs room
  // for one unit more than the limit.
  EXPECT_FALSE(S::CopyN(target, u"abc", 2));
  EXPECT_EQ(WString(target), u"ab");
  EXPECT_TRUE(S::CopyN(target, u"abc", 3));
  EXPECT_EQ(WString(target), u"abc");
  EXPECT_TRUE(S::CopyN(target, u"", 0));
  EXPECT_EQ(WString(target), u"");

  EXPECT_EQ(S::Duplicate(nullptr), nullptr);
  std::unique_ptr<WChar[]> copy(S::Duplicate(u"x\u00E9"));
  EXPECT_EQ(WString(copy.get()), u"x\u00E9");
}

TEST(TNKString, AnsiCodePageConversion) {
  EXPECT_EQ(S::AnsiCodePage(), 1252u);
  EXPECT_EQ(S::FromACP(""), u"");
  // Byte 0x80 becomes the euro sign, whereas 0x81 becomes the control character of the same value.
  EXPECT_EQ(S::FromACP("A\x80\x81\xE9\x9F"), u"A\u20AC\u0081\u00E9\u0178");
  // This direction goes by the string's length and keeps an embedded zero; ToACP below ends at
  // one.
  EXPECT_EQ(S::FromACP(std::string("a\0b", 3)), WString(u"a\0b", 3));

  EXPECT_EQ(S::ToACP(u""), "");
  EXPECT_EQ(S::ToACP(u"\u20AC\u00E9\u2122"), "\x80\xE9\x99");
  EXPECT_EQ(S::ToACP(u"\uFF21\uFF5E"), "A~");              // fullwidth forms
  EXPECT_EQ(S::ToACP(u"\u0100\u0080"), "??");              // not in the code page
  EXPECT_EQ(S::ToACP(u"x\U0001F600y"), "x?y");             // one default character per pair
  EXPECT_EQ(S::ToACP(WString(u"ab\0cd", 5)), "ab");        // stops at the first zero unit
}

WString Transcode(const std::string& bytes, const WString& encoding) {
  // The returned array is owned here and freed on return, after its text has been copied into the
  // result.
  std::unique_ptr<WChar[]> text(S::transcode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size(), encoding));
  return text.get();
}

// The message of the UnsupportedEncodingException the call throws, or "(none)".
WString TranscodeFailure(const std::string& bytes, const WString& encoding) {
  try {
    Transcode(bytes, encoding);
  } catch (const TNK::UnsupportedEncodingException& e) {
    return e.getMessage();
  }
  return u"(none)";
}

TEST(TNKString, TranscodeByEncodingName) {
  EXPECT_EQ(Transcode("\xC3\xA9", u"UTF-8"), u"\u00E9");
  EXPECT_EQ(Transcode("\xC3\xA9", u"utf-8"), u"\u00E9");  // names match in upper case
  EXPECT_EQ(Transcode("\xF0\x9F\x98\x80", u"UTF8"), u"\U0001F600");
  EXPECT_EQ(Transcode("", u"UTF-8"), u"");
  EXPECT_EQ(Transcode("\x80\xE9", u"WINDOWS-1252"), u"\u20AC\u00E9");

  // Longer than one 256-byte chunk, with sequences across the chunk border.
  std::string many;
  // The 300 sequences of 3 bytes make 900 bytes. Since 256 isn't a multiple of 3, the first chunk
  // holds 85 whole sequences in 255 bytes plus the first byte of the next, which has to be carried
  // over.
  for (int i = 0; i < 300; ++i) many += "\xE2\x82\xAC";
  EXPECT_EQ(Transcode(many, u"UTF-8"), WString(300, u'\u20AC'));

  // Malformed UTF-8 keeps the transcoder's own exception.
  EXPECT_THROW(Transcode("a\x80", u"UTF-8"), TNK::UTFDataFormatException);
}

TEST(TNKString, TranscodeFailuresOnAThreadWithoutRuntimeThread) {
  // A new std::thread has no runtime Thread, so the message must be the fixed text alone, with no
  // stack dump after it.
  std::thread([] {
    EXPECT_EQ(TranscodeFailure("abc", u"NO-SUCH-ENCODING"), u"String::transcode illegal encoder\n");
    // A sequence cut by the end of the input is never consumed.
    EXPECT_EQ(TranscodeFailure("ab\xC3", u"UTF-8"), u"String::transcode illegal input chars\n");
  }).join();
}

TEST(TNKString, TranscodeFailureOnTheRuntimeThreadCarriesItsStackDump) {
  TNK::PlatformInit();
  TNK::Thread* main = TNK::MainRuntimeThread();
  ASSERT_EQ(TNK::Thread::current(), main);
  const WString message = TranscodeFailure("abc", u"NO-SUCH-ENCODING");
  // The fixed text, then the thread's description and one line per frame of its stack.
  EXPECT_EQ(message.rfind(u"String::transcode illegal encoder\nThread[,5,system]\n", 0), 0u);
  EXPECT_NE(message.find(u"String::transcode("), WString::npos);
  EXPECT_EQ(message.back(), u'\n');
}

TEST(TNKString, TranscodeToWideEndsAtAZeroByte) {
  WString target = u"old";
  const uint8_t bytes[] = {'a', 0xC3, 0xA9, 0, 'z', 0xFF};  // nothing after the zero is read
  // The size passed is 6, but conversion ends at index 3. Were the 0xFF behind it read, it would
  // count as malformed UTF-8. The old content of the target is replaced, not extended.
  S::TranscodeToWide(bytes, sizeof bytes, target, u"UTF-8");
  EXPECT_EQ(target, u"a\u00E9");
  S::TranscodeToWide(bytes, 0, target, u"UTF-8");
  EXPECT_EQ(target, u"");
  target = u"old";
  // The input starts with the zero byte, so the result is empty although the length is 3.
  S::TranscodeToWide(bytes + 3, 3, target, u"UTF-8");
  EXPECT_EQ(target, u"");
}

TEST(TNKString, CaseInsensitiveCompareAndUpperCase) {
  EXPECT_EQ(S::Compare(u"Windows-1252", u"WINDOWS-1252"), 0);
  // Shows that case is folded before comparing: by raw code, B (66) would sort before a (97).
  EXPECT_LT(S::Compare(u"a", u"B"), 0);
  EXPECT_GT(S::Compare(u"abd", u"ABC"), 0);
  EXPECT_LT(S::Compare(u"ab", u"ABC"), 0);

  // A writable array, because the conversion is done in place.
  WChar text[] = u"utf-8 \u00e9x";
  S::UpperCase(text);
  EXPECT_EQ(WString(text), u"UTF-8 \u00C9X");
  S::UpperCase(nullptr);
}

TEST(TNKWindows1252, TablesAreInverseAndSorted) {
  namespace W = TNK::Windows1252;
  EXPECT_EQ(W::kEncode.size(), 350u);
  for (size_t i = 1; i < W::kEncode.size(); ++i) {
    // Strictly rising order also rules out a character that is listed twice.
    EXPECT_LT(W::kEncode[i - 1].character, W::kEncode[i].character);
  }
  // Each byte survives decoding and encoding. The reverse can't hold for the whole table, since
  // its 350 characters share 256 bytes.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(W::Encode(W::kDecode[b]), b) << b;

  struct Case {
    uint8_t byte;
    uint16_t character;
  } published[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8E, 0x017D},
                   {0x90, 0x0090}, {0x96, 0x2013}, {0x98, 0x02DC}, {0x9F, 0x0178},
                   {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x7F, 0x007F}};
  for (const Case& c : published) EXPECT_EQ(W::kDecode[c.byte], c.character) << int(c.byte);

  // Fullwidth forms lie 0xFEE0 above their ASCII counterparts: 0xFF01 gives 0x21 and 0xFF5E gives
  // 0x7E, while 0xFF5F has no entry.
  EXPECT_EQ(W::Encode(0xFF01), 0x21);
  EXPECT_EQ(W::Encode(0xFF5E), 0x7E);
  EXPECT_EQ(W::Encode(0xFF5F), -1);
  // Byte 0x80 stands for the euro sign, so U+0080 has no byte of its own, unlike U+0081.
  EXPECT_EQ(W::Encode(0x0080), -1);
  EXPECT_EQ(W::Encode(0x0081), 0x81);
}

}  // namespace
