/*
 * Checks converters between bytes and UTF-16 units for UTF-8, UTF-16, Latin-1, MacRoman and code
 * pages. Tests go through Decode and Encode, which supply the output buffers, cut them to what was
 * written and report how much input was used. That count is the heart of the contract: a converter
 * stops before a character that is incomplete or does not fit, and the caller passes the rest
 * again. Characters with no byte in the target either throw or are replaced, as the caller asks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Transcoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Units = std::u16string;

// eaten counts the input bytes used; sizes holds, for each unit written, the number of bytes it
// came from.
struct Decoded {
  Units units;
  std::uint32_t eaten = 0;
  Bytes sizes;
};

Decoded Decode(TNK::Transcoder& t, const Bytes& in, std::uint32_t maxUnits = 256) {
  Decoded d;
  // Both buffers get full room before the call, one size entry per possible unit, and are cut to
  // the n units written afterwards.
  d.units.resize(maxUnits);
  d.sizes.resize(maxUnits);
  std::uint32_t n = t.TranscodeFrom(in.data(), static_cast<std::uint32_t>(in.size()),
                                    d.units.data(), maxUnits, d.eaten, d.sizes.data());
  d.units.resize(n);
  d.sizes.resize(n);
  return d;
}

struct Encoded {
  Bytes bytes;
  std::uint32_t eaten = 0;
};

// With replace 0 a character the target cannot hold throws; the tests pass 1 to get a substitute
// instead.
Encoded Encode(TNK::Transcoder& t, const Units& in, std::uint32_t maxBytes = 256,
               int replace = 0) {
  Encoded e;
  e.bytes.resize(maxBytes);
  std::uint32_t n = t.TranscodeTo(in.data(), static_cast<std::uint32_t>(in.size()),
                                  e.bytes.data(), maxBytes, e.eaten, replace);
  e.bytes.resize(n);
  return e;
}

TEST(UTF8Transcoder, DecodesAndStopsAtIncompleteSequences) {
  TNK::UTF8Transcoder utf8(u"UTF-8", 256);
  // For a surrogate pair the first unit carries all four bytes and the second 0, so the sizes add
  // up to eaten. A pair is not split: with room for one unit, nothing is written or used. C0 80 is
  // accepted as NUL, and an encoded surrogate passes through as a single unit.
  struct Case {
    const char* what;
    Bytes in;
    std::uint32_t maxUnits;
    Units units;
    std::uint32_t eaten;
    Bytes sizes;
  } cases[] = {
      {"euro", {0xE2, 0x82, 0xAC}, 256, u"\u20AC", 3, {3}},
      {"lone lead byte at the end", {0xC3}, 256, u"", 0, {}},
      {"lead byte after ASCII", {0x41, 0xC3}, 256, u"A", 1, {1}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 256, u"\U0001F600", 4, {4, 0}},
      {"four bytes, one unit of room", {0xF0, 0x9F, 0x98, 0x80}, 1, u"", 0, {}},
      {"four bytes after ASCII, one unit left", {0x41, 0xF0, 0x9F, 0x98, 0x80}, 2, u"A", 1, {1}},
      {"overlong NUL", {0xC0, 0x80}, 256, Units(1, u'\0'), 2, {2}},
      {"two-byte form", {0xC3, 0xA9, 0x7A}, 256, u"\u00E9z", 3, {2, 1}},
      {"encoded surrogate", {0xED, 0xB0, 0x80}, 256, Units(1, u'\xDC00'), 3, {3}},
      {"room runs out", {0x61, 0x62, 0x63}, 2, u"ab", 2, {1, 1}},
      {"nothing to read", {}, 256, u"", 0, {}},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(utf8, c.in, c.maxUnits);
    EXPECT_EQ(d.units, c.units) << c.what;
    EXPECT_EQ(d.eaten, c.eaten) << c.what;
    EXPECT_EQ(d.sizes, c.sizes) << c.what;
  }
}

TEST(UTF8Transcoder, RejectsMalformedBytes) {
  TNK::UTF8Transcoder utf8(u"UTF-8", 256);
  // A stray continuation byte, or a lead byte followed by something else, throws. {0xC3, 0xC3} is
  // an error, whereas a single 0xC3 at the end of the input just waits for more.
  const Bytes malformed[] = {
      {0x80}, {0xE2, 0x41, 0x41}, {0xBF, 0x41}, {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x41},
      {0xC3, 0xC3},
  };
  for (const Bytes& in : malformed) EXPECT_THROW(Decode(utf8, in), TNK::UTFDataFormatException);
}

TEST(UTF8Transcoder, OutOfRangeCharacterFailsOnlyAtTheStartOfACall) {
  TNK::UTF8Transcoder utf8(u"UTF-8", 256);
  const Bytes tooLarge = {0xF4, 0x90, 0x80, 0x80};  // U+110000
  EXPECT_THROW(Decode(utf8, tooLarge), TNK::TranscodingException);

  // With 32 characters before it the bad one still makes the call throw. With 33 the call returns
  // those 33 and leaves the bad one unread, so the exception comes on the next call.
  Bytes after32(32, 'a');
  after32.insert(after32.end(), tooLarge.begin(), tooLarge.end());
  EXPECT_THROW(Decode(utf8, after32), TNK::TranscodingException);

  Bytes after33(33, 'a');
  after33.insert(after33.end(), tooLarge.begin(), tooLarge.end());
  Decoded d = Decode(utf8, after33);
  EXPECT_EQ(d.units, Units(33, u'a'));
  EXPECT_EQ(d.eaten, 33u);
  // Starts exactly at the bad character, as a caller that continues from eaten would.
  Bytes rest(after33.begin() + d.eaten, after33.end());
  EXPECT_THROW(Decode(utf8, rest), TNK::TranscodingException);
}

TEST(UTF8Transcoder, Encodes) {
  TNK::UTF8Transcoder utf8(u"UTF-8", 256);
  // A high surrogate at the end of the input is left unread, since its partner may come with the
  // next call; followed by something else, it is written as three bytes by itself. In "no room for
  // the euro" two bytes are left after the A, but the euro needs three, so eaten is 1.
  struct Case {
    const char* what;
    Units in;
    std::uint32_t maxBytes;
    Bytes out;
    std::uint32_t eaten;
  } cases[] = {
      {"pair", u"\U0001F600", 256, {0xF0, 0x9F, 0x98, 0x80}, 2},
      {"lone low surrogate", Units(1, u'\xDC00'), 256, {0xED, 0xB0, 0x80}, 1},
      {"high surrogate last", Units(u"a") + u'\xD83D', 256, {0x61}, 1},
      {"high surrogate without partner", Units(1, u'\xD800') + u"A", 256, {0xED, 0xA0, 0x80, 0x41},
       2},
      {"widths", u"A\u00E9\u07FF\u0800\uFFFF", 256,
       {0x41, 0xC3, 0xA9, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, 5},
      {"no room for the euro", u"A\u20AC", 3, {0x41}, 1},
      {"NUL", Units(1, u'\0'), 256, {0x00}, 1},
  };
  for (const Case& c : cases) {
    Encoded e = Encode(utf8, c.in, c.maxBytes);
    EXPECT_EQ(e.bytes, c.out) << c.what;
    EXPECT_EQ(e.eaten, c.eaten) << c.what;
  }
  // 0x10FFFF is the last Unicode character, so the limit is tested on both sides.
  EXPECT_TRUE(utf8.CanTranscodeTo(0x10FFFF));
  EXPECT_FALSE(utf8.CanTranscodeTo(0x110000));
}

TEST(UTF8Transcoder, RoundTripsEveryCharacter) {
  TNK::UTF8Transcoder utf8(u"UTF-8", 256);
  Units all;
  // Tries each character up to U+FFFF but just every 97th beyond, which keeps the run short.
  for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 97)) {
    // Surrogate values are not characters by themselves; next to each other they could be read as
    // a pair.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c <= 0xFFFF) {
      all += static_cast<char16_t>(c);
    } else {
      // Splits a character above U+FFFF into a pair: for U+1F600 the remainder is 0xF600, whose
      // upper bits give 0xD83D and whose low ten bits give 0xDE00.
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  // Through small chunks, as callers do.
  Bytes encoded;
  for (std::size_t at = 0; at < all.size();) {
    Encoded e = Encode(utf8, all.substr(at, 100), 64);
    // Without progress the loop would not end, so the test stops here.
    ASSERT_GT(e.eaten, 0u);
    encoded.insert(encoded.end(), e.bytes.begin(), e.bytes.end());
    // Advance by what was used, not by 100: 64 bytes hold just 21 three-byte characters, and a
    // chunk may also end inside a pair.
    at += e.eaten;
  }
  Units decoded;
  for (std::size_t at = 0; at < encoded.size();) {
    // 50 bytes can end in the middle of a character, and 37 units may fill up first; in both cases
    // the unread bytes are offered again in the next round.
    Decoded d = Decode(utf8, Bytes(encoded.begin() + at, encoded.begin() + std::min(at + 50, encoded.size())), 37);
    ASSERT_GT(d.eaten, 0u);
    decoded += d.units;
    at += d.eaten;
  }
  EXPECT_TRUE(decoded == all);
}

TEST(UTF16Transcoder, ReadsAndWritesBothOrders) {
  // The last argument chooses the byte order: true puts the high byte first.
  TNK::UTF16Transcoder le(u"UTF-16LE", 256, false), be(u"UTF-16BE", 256, true);
  Decoded d = Decode(le, {0x41, 0x00, 0xAC, 0x20, 0x7A});
  EXPECT_EQ(d.units, u"A\u20AC");
  EXPECT_EQ(d.eaten, 4u);  // the odd last byte stays
  EXPECT_EQ(d.sizes, (Bytes{2, 2}));
  EXPECT_EQ(Decode(be, {0x00, 0x41, 0x20, 0xAC}).units, u"A\u20AC");
  EXPECT_EQ(Encode(be, u"A\u20AC").bytes, (Bytes{0x00, 0x41, 0x20, 0xAC}));
  // Three bytes have room for one unit and a half; the half is not written.
  Encoded e = Encode(le, u"A\u20AC", 3);
  EXPECT_EQ(e.bytes, (Bytes{0x41, 0x00}));
  EXPECT_EQ(e.eaten, 1u);
}

TEST(ISO88591Transcoder, MapsBytesToTheSameUnits) {
  TNK::ISO88591Transcoder latin1(u"ISO-8859-1", 256);
  EXPECT_EQ(Decode(latin1, {0x41, 0xE9, 0xFF}).units, u"A\u00E9\u00FF");
  EXPECT_EQ(Encode(latin1, u"A\u00E9").bytes, (Bytes{0x41, 0xE9}));
  EXPECT_THROW(Encode(latin1, u"\u20AC"), TNK::TranscodingException);
  // The substitute here is 0x1A, while the MacRoman and code page converters write '?'.
  EXPECT_EQ(Encode(latin1, u"a\u20AC", 256, 1).bytes, (Bytes{0x61, 0x1A}));
  EXPECT_TRUE(latin1.CanTranscodeTo(0xFF));
  EXPECT_FALSE(latin1.CanTranscodeTo(0x100));
}

TEST(MacRomanTranscoder, FollowsThePublishedTable) {
  TNK::MacRomanTranscoder mac(u"MacRoman", 256);
  EXPECT_EQ(mac.PairCount(), 350u);
  struct Case {
    std::uint8_t byte;
    char16_t unit;
  } cases[] = {
      {0x41, u'A'},     {0x80, u'\u00C4'}, {0x8E, u'\u00E9'}, {0xA5, u'\u2022'}, {0xAA, u'\u2122'},
      {0xBD, u'\u03A9'}, {0xCA, u'\u00A0'}, {0xD0, u'\u2013'}, {0xDB, u'\u20AC'}, {0xDE, u'\uFB01'},
      {0xF0, u'\uF8FF'}, {0xFF, u'\u02C7'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(mac, {c.byte}).units, Units(1, c.unit)) << int(c.byte);
    EXPECT_EQ(Encode(mac, Units(1, c.unit)).bytes, Bytes{c.byte}) << int(c.byte);
  }
  // Every byte but 0 comes back; fullwidth forms fold to ASCII.
  Bytes all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(Encode(mac, Decode(mac, all).units).bytes, all);
  // Fullwidth forms lie 0xFEE0 above ASCII: U+FF21 becomes 0x41 and U+FF5E becomes 0x7E.
  EXPECT_EQ(Encode(mac, u"\uFF21\uFF5E").bytes, (Bytes{0x41, 0x7E}));

  EXPECT_FALSE(mac.CanTranscodeTo(0));
  EXPECT_FALSE(mac.CanTranscodeTo(0x4E00));
  EXPECT_TRUE(mac.CanTranscodeTo(0x20AC));
  // NUL counts as having no byte in this table, which is why the round trip above starts at 1.
  EXPECT_THROW(Encode(mac, Units(1, u'\0')), TNK::TranscodingException);
  EXPECT_THROW(Encode(mac, u"\u4E00"), TNK::TranscodingException);
  EXPECT_EQ(Encode(mac, u"a\u4E00", 256, 1).bytes, (Bytes{0x61, '?'}));
}

TEST(Win32Transcoder, ConvertsHostCodePages) {
  TNK::Win32Transcoder cp1250(u"WINDOWS-1250", 256, 1250, 1250);
  EXPECT_EQ(Decode(cp1250, {0x8A, 0x41}).units, u"\u0160A");
  EXPECT_EQ(Encode(cp1250, u"\u0160").bytes, Bytes{0x8A});
  EXPECT_THROW(Encode(cp1250, u"\u0E01"), TNK::TranscodingException);
  EXPECT_EQ(Encode(cp1250, u"\u0E01b", 256, 1).bytes, (Bytes{'?', 'b'}));
  EXPECT_FALSE(cp1250.CanTranscodeTo(0x0E01));
  EXPECT_TRUE(cp1250.CanTranscodeTo(0x0160));

  TNK::Win32Transcoder sjis(u"SHIFT_JIS", 256, 932, 932);
  Decoded d = Decode(sjis, {0x41, 0x82, 0xA0, 0x82});
  EXPECT_EQ(d.units, u"A\u3042");
  // One byte for the A and two for the kana are used; the final 0x82 is a lead byte without its
  // second half.
  EXPECT_EQ(d.eaten, 3u);  // the cut double-byte character stays
  EXPECT_EQ(d.sizes, (Bytes{1, 2}));
  EXPECT_EQ(Encode(sjis, u"\u3042").bytes, (Bytes{0x82, 0xA0}));
  // After the A one byte is left, but the kana needs two, so it stays unread.
  Encoded e = Encode(sjis, u"A\u3042", 2);
  EXPECT_EQ(e.bytes, Bytes{0x41});
  EXPECT_EQ(e.eaten, 1u);

  EXPECT_TRUE(TNK::IsValidCodePage(1252));
  EXPECT_FALSE(TNK::IsValidCodePage(99999));
  // An unknown code page is refused when the converter is built, not at the first conversion.
  EXPECT_THROW(TNK::Win32Transcoder(u"X", 256, 99999, 0), TNK::UnsupportedEncodingException);
}

}  // namespace

namespace {

TEST(Win1252Transcoder, FollowsTheCodePage) {
  TNK::Win1252Transcoder cp(u"WINDOWS-1252", 256);
  EXPECT_EQ(cp.PairCount(), 350u);
  // 0x81 and 0x9D have no printable character and map to the control characters of the same value,
  // so they survive the round trip below.
  EXPECT_EQ(Decode(cp, {0x80, 0x81, 0x8A, 0x9D, 0x9F, 0xE9}).units,
            u"\u20AC\u0081\u0160\u009D\u0178\u00E9");
  Bytes all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(Encode(cp, Decode(cp, all).units).bytes, all);
  // The fullwidth exclamation mark folds to 0x21, while the trade mark sign has its own byte,
  // 0x99.
  EXPECT_EQ(Encode(cp, u"\uFF01\u2122").bytes, (Bytes{0x21, 0x99}));
  EXPECT_THROW(Encode(cp, u"\u0100"), TNK::TranscodingException);
  EXPECT_FALSE(cp.CanTranscodeTo(0x80));  // U+0080 has no byte: 0x80 is the euro sign
}

}  // namespace
