/*
 * Checks the byte form of tagged binary values from both sides: the exact bytes a writer emits for
 * given values, and the results, error codes and stream positions a reader gives for given bytes.
 * A value opens with a type byte, its kind in the low five bits and a width selector in the top
 * three, and a payload or a length with contents may follow. Atoms make order matter, since a
 * reference is an index into the definitions the same writer or reader has already handled.
 * Chunked streams then cut the bytes into small windows, so that values straddle window edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSKeyMgr.h"
#include "psio_fixtures.h"

namespace {

using psio_test::ChunkedInputStream;
using psio_test::CodeOf;
using psio_test::Hex;

// Runs the callback on a fresh writer and returns the bytes it produced. Because the writer is new
// on each call, atom indices start from 0 again, so values that refer to one another must be
// written inside one callback.
std::string Written(const std::function<void(TNPSBinDataWriter&)>& write) {
  TNPS_StringOutputStream out(16, 16);
  TNPSBinDataWriter writer(out);
  write(writer);
  return std::string(out.View());
}

// The type byte is the kind plus a selector shifted left by five. Widths 0, 1, 2, 4 and 8 map to
// selectors 0 to 4: kind 19 at width 1 is 0x20 | 0x13 = 0x33, and kind 4 at width 8 is 0x80 | 0x04
// = 0x84. Width 3 has no selector, so it is refused with code 4.
TEST(ValueWriter, TypeBytesAndLengthWidths) {
  EXPECT_EQ(TNPSBinData::MakeTypeByte(19, 0), 0x13);
  EXPECT_EQ(TNPSBinData::MakeTypeByte(19, 1), 0x33);
  EXPECT_EQ(TNPSBinData::MakeTypeByte(3, 4), 0x63);
  EXPECT_EQ(TNPSBinData::MakeTypeByte(4, 8), 0x84);
  EXPECT_EQ(CodeOf([] { TNPSBinData::MakeTypeByte(3, 3); }), 4);
  EXPECT_EQ(TNPSBinData::LengthWidth(0), 0);
  EXPECT_EQ(TNPSBinData::LengthWidth(255), 1);
  EXPECT_EQ(TNPSBinData::LengthWidth(256), 2);
  EXPECT_EQ(TNPSBinData::LengthWidth(65535), 2);
  EXPECT_EQ(TNPSBinData::LengthWidth(65536), 4);
  // LengthWidth does not itself refuse a length too big for four bytes; it still answers 4. The
  // refusal comes when the length is written, as the 2^32 case below shows with code 4.
  EXPECT_EQ(TNPSBinData::LengthWidth(1ull << 40), 4);
  EXPECT_EQ(Written([](auto& w) { w.WriteBDLen(2, 0x1234); }), Hex({0x34, 0x12}));
  EXPECT_EQ(CodeOf([] { Written([](auto& w) { w.WriteBDLen(3, 1); }); }), 4);
  EXPECT_EQ(CodeOf([] { Written([](auto& w) { w.WriteBDLen(1, 256); }); }), 4);
  EXPECT_EQ(CodeOf([] { Written([](auto& w) { w.WriteTypeAndLength(16, 1ull << 32); }); }), 4);
}

// The width follows the signed range, not the magnitude: 128 would read back as -128 from one
// byte, so it takes two, while -128 itself fits in one. Zero needs no payload at all, only the
// type byte. Payloads are little-endian two's complement, so -129 = 0xFF7F is stored as 7F FF.
TEST(ValueWriter, SignedLongTakesTheSmallestWidth) {
  struct Case {
    int32_t value;
    std::string bytes;
  } cases[] = {
      {0, Hex({0x03})},
      {127, Hex({0x23, 0x7F})},
      {128, Hex({0x43, 0x80, 0x00})},
      {-128, Hex({0x23, 0x80})},
      {-129, Hex({0x43, 0x7F, 0xFF})},
      {32767, Hex({0x43, 0xFF, 0x7F})},
      {32768, Hex({0x63, 0x00, 0x80, 0x00, 0x00})},
      {-32768, Hex({0x43, 0x00, 0x80})},
      {-32769, Hex({0x63, 0xFF, 0x7F, 0xFF, 0xFF})},
      {INT32_MIN, Hex({0x63, 0x00, 0x00, 0x00, 0x80})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written([&](auto& w) { w.WriteSignedLong(c.value); }), c.bytes) << c.value;
}

// A double that equals a 32-bit signed integer is written as that integer, so 3.0 becomes 23 03.
// Otherwise it takes four bytes if a float holds it exactly, else eight: 3e9 is beyond int32 but
// exact as the float 0x4F32D05E, while 0.1 is not exact as a float. Negative zero goes out as
// integer 0 and so loses its sign, and infinity takes the eight-byte form.
TEST(ValueWriter, RealsTakeTheirSmallestExactForm) {
  struct Case {
    double value;
    std::string bytes;
  } cases[] = {
      {0.5, Hex({0x64, 0x00, 0x00, 0x00, 0x3F})},
      {0.1, Hex({0x84, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F})},
      {3.0, Hex({0x23, 0x03})},
      {3e9, Hex({0x64, 0x5E, 0xD0, 0x32, 0x4F})},
      {-0.0, Hex({0x03})},
      {-70000.0, Hex({0x63, 0x90, 0xEE, 0xFE, 0xFF})},
      {INFINITY, Hex({0x84, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written([&](auto& w) { w.WriteDouble(c.value); }), c.bytes) << c.value;
  // Only the size and type byte are compared for NaN, because its sign and payload bits may differ
  // between platforms.
  std::string nan = Written([](auto& w) { w.WriteDouble(NAN); });
  ASSERT_EQ(nan.size(), 9u);
  EXPECT_EQ(static_cast<unsigned char>(nan[0]), 0x84);

  // An array is a kind 0 type byte with the element count, then the elements as complete values of
  // their own. They need not share a form: 1.0 goes out as a one-byte integer and 0.5 as a
  // four-byte real.
  double values[] = {1.0, 0.5};
  EXPECT_EQ(Written([&](auto& w) { w.WriteDoubleArray(values, 2); }),
            Hex({0x20, 0x02, 0x23, 0x01, 0x64, 0x00, 0x00, 0x00, 0x3F}));
  EXPECT_EQ(Written([&](auto& w) { w.WriteDoubleArray(values, 0); }), Hex({0x00}));
}

// Booleans and dates have a fixed width whatever the value, so the date-time 1 still takes four
// bytes. Day 2415386 is 0x24DB1A, stored low byte first.
TEST(ValueWriter, FixedFormsAndHeader) {
  EXPECT_EQ(Written([](auto& w) { w.WriteBoolean(true); }), Hex({0x21, 0x01}));
  EXPECT_EQ(Written([](auto& w) { w.WriteDate(2415386); }), Hex({0x65, 0x1A, 0xDB, 0x24, 0x00}));
  EXPECT_EQ(Written([](auto& w) { w.WriteDateTime(1); }), Hex({0x66, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Written([](auto& w) { w.WriteASCIIString("ab", 2); }), Hex({0x30, 0x02, 'a', 'b'}));
  EXPECT_EQ(Written([](auto& w) { w.WriteASCIIString("", 0); }), Hex({0x10}));
  // The length is passed apart from the pointer, so a zero byte is content and does not end the
  // string.
  EXPECT_EQ(Written([](auto& w) { w.WriteBinaryString("\0", 1); }), Hex({0x31, 0x01, 0x00}));
  // The header is raw text without a type byte or length, followed by the two bytes 02 00.
  EXPECT_EQ(Written([](auto& w) { w.WriteHeader("MAG"); }), Hex({'M', 'A', 'G', 0x02, 0x00}));
}

// After the type byte come a total T and a unit count N, both of the same width; T covers the N
// field as well as the text. For A, U+0000, B the text is four bytes because U+0000 becomes C0 80,
// so T = 1 + 4 = 5 and N = 3. An empty string has neither field.
TEST(ValueWriter, UnicodeStringsUseModifiedUTF8) {
  EXPECT_EQ(Written([](auto& w) { w.WriteUnicodeString(u""); }), Hex({0x13}));
  EXPECT_EQ(Written([](auto& w) { w.WriteUnicodeString(std::u16string(u"A\0B", 3)); }),
            Hex({0x33, 0x05, 0x03, 0x41, 0xC0, 0x80, 0x42}));
  // 252 bytes + 4 = 256 needs width 2: T = 254, N = 252.
  std::string long252 = Written([](auto& w) { w.WriteUnicodeString(std::u16string(252, u'x')); });
  EXPECT_EQ(long252.substr(0, 5), Hex({0x53, 0xFE, 0x00, 0xFC, 0x00}));
  EXPECT_EQ(long252.size(), 5u + 252u);
  // A character beyond U+FFFF is written as its two surrogates, three bytes each, and N counts
  // both. Here that is six bytes of text, T = 7 and N = 2.
  std::string pair = Written([](auto& w) { w.WriteUnicodeString(u"\U0001F600"); });
  EXPECT_EQ(pair, Hex({0x33, 0x07, 0x02, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

// Runs of ASCII go four units at a time: what breaks a run, wherever it lies in the four.
// 83 units take at most 249 bytes and one-byte counts; 84 units of three bytes do not.
TEST(ValueWriter, UnicodeStringsAroundRunsAndCountWidths) {
  struct Case {
    std::u16string text;
    std::string head;  // the type byte and both counts
    std::string body;  // the bytes that follow, or empty: not compared
    size_t size;
  };
  // The euro sign takes three bytes, so these two lengths sit on either side of the width change:
  // 83 * 3 + 4 = 253 still fits one byte, while 84 * 3 + 4 = 256 does not. The second string then
  // has T = 252 + 2 = 254, which alone would have fitted in one byte.
  const std::u16string euro83(83, u'\u20AC'), euro84(84, u'\u20AC');
  const Case cases[] = {
      {u"abcd", Hex({0x33, 0x05, 0x04}), "abcd", 7},
      {std::u16string(u"abc\0defg", 8), Hex({0x33, 0x0A, 0x08}), "abc" + Hex({0xC0, 0x80}) + "defg", 12},
      {u"abcd\u00E9", Hex({0x33, 0x07, 0x05}), "abcd" + Hex({0xC3, 0xA9}), 9},
      {u"\u0080abcd", Hex({0x33, 0x07, 0x05}), Hex({0xC2, 0x80}) + "abcd", 9},
      {u"ab\u007Fc\u07FFdefgh", Hex({0x33, 0x0C, 0x0A}), "ab\x7F" "c" + Hex({0xDF, 0xBF}) + "defgh", 14},
      {euro83, Hex({0x33, 0xFA, 0x53}), "", 3 + 249},
      {euro84, Hex({0x53, 0xFE, 0x00, 0x54, 0x00}), "", 5 + 252},
  };
  for (const Case& c : cases) {
    const std::string bytes = Written([&](auto& w) { w.WriteUnicodeString(c.text); });
    EXPECT_EQ(bytes.size(), c.size) << bytes;
    EXPECT_EQ(bytes.substr(0, c.head.size()), c.head);
    if (!c.body.empty()) {
      EXPECT_EQ(bytes.substr(c.head.size()), c.body);
    }
  }
  EXPECT_EQ(Written([&](auto& w) { w.WriteUnicodeString(euro83); }).substr(3, 3), Hex({0xE2, 0x82, 0xAC}));
}

// The first use of an atom writes its text (kind 18) and gives it the next index; later uses write
// only that index as kind 7. The null atom is the bare byte 0x12 and takes no index, which is why
// "y", written after it, has index 1. Index 0 needs no payload, hence 0x07, while index 1 is 27
// 01.
TEST(ValueWriter, AtomsAreDefinedOnceThenReferenced) {
  TNPSAtom a = TNPSAtomMgr::Instance().FromString("psio-atom", 9);
  TNPSAtom b = TNPSAtomMgr::Instance().FromString("y", 1);
  std::string bytes = Written([&](auto& w) {
    w.WriteAtom(a);
    w.WriteAtom(TNPSAtom());
    w.WriteAtom(b);
    w.WriteAtom(a);
    w.WriteAtom(TNPSAtom());
    w.WriteAtom(b);
  });
  EXPECT_EQ(bytes, Hex({0x32, 0x09, 'p', 's', 'i', 'o', '-', 'a', 't', 'o', 'm', 0x12, 0x32, 0x01,
                        'y', 0x07, 0x12, 0x27, 0x01}));

  // Reading the same bytes back shows that reader and writer number the atoms alike; if the null
  // atom took an index on one side only, the later references would resolve to the wrong text.
  TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(in);
  TNPSAtom got;
  for (TNPSAtom want : {a, TNPSAtom(), b, a, TNPSAtom(), b}) {
    reader.GetAtom(got, TNPSAtomMgr::Instance());
    EXPECT_EQ(got, want);
  }
}

// Atoms made after many others (high ids) are referenced as those made early.
TEST(ValueWriter, AtomsOfHighIdsAreReferencedAlike) {
  TNPSAtom low = TNPSAtomMgr::Instance().FromString("psio-low", 8);
  TNPSAtom high = low;
  std::string text;
  // Makes new atoms until one has an id of at least 70000, past what 16 bits hold. The text of the
  // last one is kept, since the expected bytes are built from it.
  for (int i = 0; high.Id() < 70000; ++i) {
    text = "psio-high-" + std::to_string(i);
    high = TNPSAtomMgr::Instance().FromString(text.data(), text.size());
  }
  std::string bytes = Written([&](auto& w) {
    for (TNPSAtom atom : {low, high, low, high, high}) w.WriteAtom(atom);
  });
  // The written indices depend on the order of first use within this writer and not on the atom
  // ids: low is 0 and high is 1, however large its id.
  std::string want = Hex({0x32, 0x08}) + "psio-low" + Hex({0x32, static_cast<int>(text.size())}) +
                     text + Hex({0x07, 0x27, 0x01, 0x27, 0x01});
  EXPECT_EQ(bytes, want);
}

// One row of what a Get accepts: the bytes, the call, and the outcome (-1 = accepted).
struct GetRow {
  const char* what;
  std::string bytes;
  std::function<void(TNPSBinDataReader&)> get;
  // In the tables below, 1 stands for a kind or width the Get does not take, 2 for data that ends
  // too early, 3 for malformed text or an undefined atom reference, and 4 for a count that does
  // not agree.
  int code;
};

// Each row gets its own stream and reader, so neither the position nor the atoms defined by one
// row reach the next. The row's name is printed on a mismatch, since the code alone would not tell
// which row failed.
void RunRows(const std::vector<GetRow>& rows) {
  for (const GetRow& row : rows) {
    TNPS_StringInputStream in(row.bytes.data(), row.bytes.size(), false);
    TNPSBinDataReader reader(in);
    EXPECT_EQ(CodeOf([&] { row.get(reader); }), row.code) << row.what;
  }
}

// Wraps a member function pointer and a wanted value in a callable for a row. If the Get throws,
// the comparison is never reached, so in a refused row the wanted value only serves to fix T. T
// must be the exact type of the Get's out parameter, which is why the rows spell out int32_t(0)
// and the like. Both captures are copies because the callable outlives this call.
template <class T, class Get>
std::function<void(TNPSBinDataReader&)> Expect(Get get, T want) {
  return [get, want](TNPSBinDataReader& r) {
    T got{};
    (r.*get)(got);
    EXPECT_EQ(got, want);
  };
}

// Accepted kinds differ from one Get to the next, and there is little conversion between them:
// signed and unsigned refuse each other, and a double takes signed integers but not unsigned ones.
// Text is accepted for booleans and numbers. A number is read from the leading part of the text,
// so "12abc" gives 12 and "x" gives 0, yet an empty text is refused with code 1.
TEST(ValueReader, WhatEachGetAccepts) {
  using R = TNPSBinDataReader;
  // Supplies the full payload for the eight-byte rows, so that their code 1 comes from the width
  // and not from missing data, which would give 2.
  const std::string eight(8, '\0');
  // The unit count in a Unicode string is in UTF-16 units. The four-byte form F0 9F 98 80 is
  // accepted on reading although the writer emits surrogates instead, and it must be counted as 2;
  // counted as 1 it fails with code 4. Reading such a string as ASCII hands over the UTF-8 bytes
  // unchanged.
  std::vector<GetRow> rows = {
      {"bool", Hex({0x21, 0x01}), Expect(&R::GetBoolean, true), -1},
      {"bool any selector", Hex({0x01, 0x05}), Expect(&R::GetBoolean, true), -1},
      {"bool text", Hex({0x33, 0x06, 0x05, 'f', 'a', 'l', 's', 'e'}), Expect(&R::GetBoolean, false), -1},
      {"bool True", Hex({0x33, 0x05, 0x04, 'T', 'r', 'u', 'e'}), Expect(&R::GetBoolean, true), 1},
      {"bool from signed", Hex({0x23, 0x01}), Expect(&R::GetBoolean, true), 1},

      {"signed 0", Hex({0x03}), Expect(&R::GetSignedLong, int32_t(0)), -1},
      {"signed 1", Hex({0x23, 0xFF}), Expect(&R::GetSignedLong, int32_t(-1)), -1},
      {"signed 2", Hex({0x43, 0x00, 0x80}), Expect(&R::GetSignedLong, int32_t(-32768)), -1},
      {"signed 4", Hex({0x63, 0x00, 0x00, 0x00, 0x80}), Expect(&R::GetSignedLong, INT32_MIN), -1},
      {"signed 8", Hex({0x83}) + eight, Expect(&R::GetSignedLong, int32_t(0)), 1},
      {"signed text", Hex({0x33, 0x06, 0x05, '1', '2', 'a', 'b', 'c'}), Expect(&R::GetSignedLong, int32_t(12)), -1},
      {"signed text blanks", Hex({0x33, 0x05, 0x04, ' ', ' ', '-', '7'}), Expect(&R::GetSignedLong, int32_t(-7)), -1},
      {"signed text no digits", Hex({0x33, 0x02, 0x01, 'x'}), Expect(&R::GetSignedLong, int32_t(0)), -1},
      {"signed empty text", Hex({0x13}), Expect(&R::GetSignedLong, int32_t(0)), 1},
      {"signed from unsigned", Hex({0x22, 0x05}), Expect(&R::GetSignedLong, int32_t(5)), 1},

      {"unsigned 1", Hex({0x22, 0xFF}), Expect(&R::GetUnsignedLong, uint32_t(255)), -1},
      {"unsigned 4", Hex({0x62, 0xFF, 0xFF, 0xFF, 0xFF}), Expect(&R::GetUnsignedLong, UINT32_MAX), -1},
      {"unsigned 0", Hex({0x02}), Expect(&R::GetUnsignedLong, uint32_t(0)), -1},
      {"unsigned text", Hex({0x33, 0x03, 0x02, '4', '2'}), Expect(&R::GetUnsignedLong, uint32_t(42)), -1},
      {"unsigned from signed", Hex({0x23, 0x01}), Expect(&R::GetUnsignedLong, uint32_t(1)), 1},
      {"unsigned 8", Hex({0x82}) + eight, Expect(&R::GetUnsignedLong, uint32_t(0)), 1},

      {"double from signed", Hex({0x23, 0xFE}), Expect(&R::GetDouble, -2.0), -1},
      {"double real 0", Hex({0x04}), Expect(&R::GetDouble, 0.0), -1},
      {"double real 4", Hex({0x64, 0x00, 0x00, 0xC0, 0x3F}), Expect(&R::GetDouble, 1.5), -1},
      {"double real 8", Hex({0x84, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), Expect(&R::GetDouble, 0.1), -1},
      {"double text", Hex({0x33, 0x04, 0x03, '1', '.', '5'}), Expect(&R::GetDouble, 1.5), -1},
      {"double real 1", Hex({0x24, 0x00}), Expect(&R::GetDouble, 0.0), 1},
      {"double real 2", Hex({0x44, 0x00, 0x00}), Expect(&R::GetDouble, 0.0), 1},
      {"double signed 8", Hex({0x83}) + eight, Expect(&R::GetDouble, 0.0), 1},
      {"double empty text", Hex({0x13}), Expect(&R::GetDouble, 0.0), 1},
      {"double from unsigned", Hex({0x22, 0x01}), Expect(&R::GetDouble, 1.0), 1},

      {"ascii", Hex({0x30, 0x03, 'a', 'b', 'c'}), Expect(&R::GetASCIIString, std::string("abc")), -1},
      {"ascii from binary", Hex({0x31, 0x02, 'x', 0x00}), Expect(&R::GetASCIIString, Hex({'x', 0})), -1},
      {"ascii from text keeps UTF-8", Hex({0x33, 0x03, 0x01, 0xC3, 0xA9}), Expect(&R::GetASCIIString, Hex({0xC3, 0xA9})), -1},
      {"ascii from signed", Hex({0x23, 0x01}), Expect(&R::GetASCIIString, std::string()), 1},
      {"binary", Hex({0x31, 0x01, 0xFF}), Expect(&R::GetBinaryString, Hex({0xFF})), -1},
      {"binary from text", Hex({0x33, 0x02, 0x01, 'a'}), Expect(&R::GetBinaryString, std::string()), 1},
      {"unicode", Hex({0x33, 0x03, 0x02, 'h', 'i'}), Expect(&R::GetUnicodeString, std::u16string(u"hi")), -1},
      {"unicode four-byte form", Hex({0x33, 0x05, 0x02, 0xF0, 0x9F, 0x98, 0x80}), Expect(&R::GetUnicodeString, std::u16string(u"\U0001F600")), -1},
      {"unicode four-byte form counted once", Hex({0x33, 0x05, 0x01, 0xF0, 0x9F, 0x98, 0x80}), Expect(&R::GetUnicodeString, std::u16string()), 4},
      {"unicode from ascii", Hex({0x30, 0x01, 'a'}), Expect(&R::GetUnicodeString, std::u16string()), 1},
      {"unicode malformed", Hex({0x33, 0x03, 0x01, 0xE9, 0x41}), Expect(&R::GetUnicodeString, std::u16string()), 3},
  };
  RunRows(rows);
}

TEST(ValueReader, DatesArraysAndAtomsAccept) {
  using R = TNPSBinDataReader;
  // GetDate has two out parameters because a date may be stored as a day number or as text. The
  // check covers both, so that a number must leave the text empty.
  auto date = [](int32_t want, std::u16string wantText) {
    return [=](R& r) {
      int32_t day = 0;
      std::u16string text;
      r.GetDate(day, text);
      EXPECT_EQ(day, want);
      EXPECT_EQ(text, wantText);
    };
  };
  auto datetime = [](uint32_t want) {
    return [=](R& r) {
      uint32_t seconds = 0;
      std::u16string text;
      r.GetDateTime(seconds, text);
      EXPECT_EQ(seconds, want);
    };
  };
  // Reads into a buffer of the caller's, which must know the count beforehand. The buffer has six
  // slots so that it also covers the largest count asked for in the rows.
  auto array1 = [](size_t n) {
    return [=](R& r) {
      double v[6] = {};
      r.GetDoubleArray1(v, n);
      EXPECT_EQ(v[0], 1.0);
      EXPECT_EQ(v[1], 1.5);
    };
  };
  // The target starts with four elements, so a result of another size shows that the vector is
  // resized and its old contents do not linger.
  auto array2 = [](std::vector<double> want) {
    return [=](R& r) {
      std::vector<double> got{9, 9, 9, 9};
      r.GetDoubleArray2(got);
      EXPECT_EQ(got, want);
    };
  };
  auto atom = [](std::string want) {
    return [=](R& r) {
      TNPSAtom a;
      r.GetAtom(a, TNPSAtomMgr::Instance());
      EXPECT_EQ(a.Text(), want);
    };
  };
  // The array 1.0, 1.5 in two different element forms: a one-byte integer, then a four-byte real.
  const std::string pair = Hex({0x20, 0x02, 0x23, 0x01, 0x64, 0x00, 0x00, 0xC0, 0x3F});
  // Two rows fix the order of the checks. "array1 count differs" claims 4 where 6 are asked for
  // and has no elements, so code 4 rather than 2 means the count is compared before an element is
  // read. "date any selector" has selector 0 but still carries four payload bytes, so the width of
  // a date does not come from its selector.
  std::vector<GetRow> rows = {
      {"date", Hex({0x65, 0x1A, 0xDB, 0x24, 0x00}), date(2415386, u""), -1},
      {"date any selector", Hex({0x05, 0x01, 0x00, 0x00, 0x00}), date(1, u""), -1},
      {"date text", Hex({0x33, 0x03, 0x02, '2', '0'}), date(0, u"20"), -1},
      {"date from datetime", Hex({0x66, 0, 0, 0, 0}), date(0, u""), 1},
      {"datetime", Hex({0x66, 0x02, 0x00, 0x00, 0x00}), datetime(2), -1},
      {"datetime from date", Hex({0x65, 0, 0, 0, 0}), datetime(0), 1},
      {"array1", pair, array1(2), -1},
      {"array1 count differs", Hex({0x20, 0x04}), array1(6), 4},
      {"array1 not an array", Hex({0x23, 0x02, 0x23, 0x01}), array1(2), 1},
      {"array1 claims more than the data", Hex({0x20, 0x02, 0x03}), array1(2), 2},
      {"array2", Hex({0x20, 0x03, 0x03, 0x23, 0x02, 0x04}), array2({0, 2, 0}), -1},
      {"array2 empty", Hex({0x00}), array2({}), -1},
      {"array2 not an array", Hex({0x23, 0x01}), array2({}), 1},
      {"array2 claims more than the data", Hex({0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}), array2({}), 2},
      {"atom def", Hex({0x32, 0x02, 'q', 'z'}), atom("qz"), -1},
      {"atom text", Hex({0x33, 0x03, 0x02, 'q', 'w'}), atom("qw"), -1},
      {"atom undefined ref", Hex({0x27, 0x05}), atom(""), 3},
      {"atom ref 0 undefined", Hex({0x07}), atom(""), 3},
      {"atom from signed", Hex({0x23, 0x01}), atom(""), 1},
  };
  RunRows(rows);
}

// A zero length leaves nothing to copy, so a reader that returned early without touching the
// target would leave "old" in place.
TEST(ValueReader, EmptyStringsClearTheTarget) {
  for (std::string bytes : {Hex({0x10}), Hex({0x11}), Hex({0x13})}) {
    TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
    TNPSBinDataReader reader(in);
    std::string target = "old";
    reader.GetASCIIString(target);
    EXPECT_EQ(target, "");
  }
  std::string bytes = Hex({0x13});
  TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(in);
  std::u16string text = u"old";
  reader.GetUnicodeString(text);
  EXPECT_EQ(text, u"");
}

// Running out of data is reported in two ways. With no byte left at the start of a value, the
// reader raises a plain stream exception with code 0; once a value has begun, it raises a
// TNPSException with code 2. A caller can thus tell a clean end from a cut value.
TEST(ValueReader, EndOfDataAndClaimsBeyondIt) {
  {
    // Before a type byte: the runtime exception with the fixed text.
    TNPS_StringInputStream in("", 0, false);
    TNPSBinDataReader reader(in);
    int32_t v;
    try {
      reader.GetSignedLong(v);
      FAIL();
    } catch (const TNPSException&) {
      FAIL() << "not a stream exception";
    } catch (const TNK::Exception& e) {
      EXPECT_EQ(e.getMessage(), u"TNPSBinDataReader::ReadUChar: Unexpected EOF");
      EXPECT_EQ(e.getCode(), 0);
    }
    // The failed read above leaves the reader usable: further reads at the end fail again in the
    // same manner, which CodeOf reports as -2.
    EXPECT_EQ(CodeOf([&] { reader.PeekUChar(); }), -2);
    EXPECT_EQ(CodeOf([&] { reader.ReadSChar(); }), -2);
  }
  // A claimed length is never taken at its word: the cases claim up to 4 GiB with one byte present
  // and must still end in the ordinary out-of-data error. In "text total below its width" T is 1,
  // although the count field that T covers is itself two bytes wide.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"inside a string", Hex({0x30, 0x05, 'a', 'b'})},
      {"ascii claims 2 GiB", Hex({0x70, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
      {"text claims 4 GiB", Hex({0x73, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
      {"text total below its width", Hex({0x53, 0x01, 0x00})},
      {"number straddles the end", Hex({0x63, 0x01, 0x02})},
  };
  for (const Case& c : cases) {
    TNPS_StringInputStream in(c.bytes.data(), c.bytes.size(), false);
    TNPSBinDataReader reader(in);
    TNPSException e = psio_test::Caught([&] {
      std::string s;
      int32_t v;
      // Only the last case is a number; its type byte 0x63 selects the matching Get, as any other
      // would fail on the kind instead of the missing bytes.
      if (c.bytes[0] == 0x63)
        reader.GetSignedLong(v);
      else
        reader.GetASCIIString(s);
    });
    EXPECT_EQ(e.code(), 2) << c.what;
    EXPECT_EQ(e.function(), u"TNPSBinDataReader::ReadBytes; Out of data") << c.what;
  }
  // A unit count above the byte count is refused before anything is sized for it.
  std::string bytes = Hex({0x73, 0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'});
  TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(in);
  std::u16string text;
  EXPECT_EQ(CodeOf([&] { reader.GetUnicodeString(text); }), 4);

  // Skipping fails with the same text but under its own function name, so the message tells
  // whether a value was being read or passed over.
  std::string skip = Hex({0x30, 0x09, 'a'});
  TNPS_StringInputStream skipIn(skip.data(), skip.size(), false);
  TNPSBinDataReader skipper(skipIn);
  EXPECT_EQ(psio_test::Caught([&] { skipper.SkipValue(); }).function(),
            u"TNPSBinDataReader::SkipBytes; Out of data");
}

// Selector 4 means eight bytes and 5 to 7 mean no width at all. As the width of a string length
// they give code 4, while on a signed number they give code 1. Eight zero bytes follow the type
// byte, so that a shortage of data cannot be the cause.
TEST(ValueReader, UnsupportedWidthSelectors) {
  for (int selector : {4, 5, 6, 7}) {
    std::string bytes = Hex({(selector << 5) | 0x10, 0, 0, 0, 0, 0, 0, 0, 0});
    TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
    TNPSBinDataReader reader(in);
    std::string s;
    EXPECT_EQ(CodeOf([&] { reader.GetASCIIString(s); }), 4) << selector;
    std::string number = Hex({(selector << 5) | 0x03, 0, 0, 0, 0, 0, 0, 0, 0});
    TNPS_StringInputStream numberIn(number.data(), number.size(), false);
    TNPSBinDataReader numberReader(numberIn);
    double d;
    EXPECT_EQ(CodeOf([&] { numberReader.GetDouble(d); }), 1) << selector;
  }
}

// Skipping has to find the end of a value from its type byte alone, even for kinds that no Get
// knows. Kinds below 16, apart from arrays, are followed by a payload of the selector's width, and
// those from 16 on by a length and that many bytes. The written values use ten kinds of call; the
// bytes appended by hand add what the writer is not asked for here.
TEST(ValueReader, SkipValueOverEveryKind) {
  std::string body = Written([](TNPSBinDataWriter& w) {
    double values[] = {1, 0.5, 0.1};
    w.WriteDoubleArray(values, 3);
    w.WriteBoolean(false);
    w.WriteSignedLong(-40000);
    w.WriteDouble(0.1);
    w.WriteDate(5);
    w.WriteDateTime(6);
    w.WriteASCIIString("abc", 3);
    w.WriteBinaryString("", 0);
    w.WriteUnicodeString(u"\u00E9t\u00E9");
    w.WriteAtom(TNPSAtomMgr::Instance().FromString("skipped", 7));
  });
  body += Hex({0x62, 1, 2, 3, 4});          // unsigned, width 4
  // Nothing defines index 0 for this reader, since the definition before it is skipped too.
  // Passing over a reference must therefore not look it up.
  body += Hex({0x07});                      // atom reference, width 0
  body += Hex({0x28, 0xAA});                // undefined kind 8, width 1
  body += Hex({0x34, 0x02, 0xAA, 0xBB});    // undefined kind 20, length 2
  // An outer array of two elements: an array holding a single 0, then the string "x". One
  // SkipValue has to pass the whole tree, or the count of skips below would no longer reach the
  // sentinel.
  body += Hex({0x20, 0x02, 0x20, 0x01, 0x03, 0x30, 0x01, 'x'});  // nested arrays
  body += Hex({0x23, 0x2A});                // the sentinel 42
  ChunkedInputStream in(body, 3);           // windows cut values apart
  TNPSBinDataReader reader(in);
  // Ten written values and five appended ones. A skip that went too far or not far enough would
  // make the next read miss the 42.
  for (int i = 0; i < 15; ++i) reader.SkipValue();
  int32_t v = 0;
  reader.GetSignedLong(v);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(reader.BytesRead(), body.size());
  EXPECT_TRUE(reader.AtEnd());

  // A skipped definition takes no index.
  std::string defs = Hex({0x32, 0x01, 'a', 0x07});
  TNPS_StringInputStream defsIn(defs.data(), defs.size(), false);
  TNPSBinDataReader defsReader(defsIn);
  defsReader.SkipValue();
  TNPSAtom a;
  EXPECT_EQ(CodeOf([&] { defsReader.GetAtom(a, TNPSAtomMgr::Instance()); }), 3);

  // Deep nesting neither recurses nor loops: it ends with the data.
  std::string deep;
  // Each array claims one element, which is the next array, and the innermost claims an element
  // that is not there, hence code 2.
  for (int i = 0; i < 200000; ++i) deep += Hex({0x20, 0x01});
  TNPS_StringInputStream deepIn(deep.data(), deep.size(), false);
  TNPSBinDataReader deepReader(deepIn);
  EXPECT_EQ(CodeOf([&] { deepReader.SkipValue(); }), 2);
}

// The second use of the name is written as a reference, so the reader must have kept the
// definition across many windows. Windows of 1, 2 and 5 bytes cut the numbers and multi-byte
// characters apart, while 4096 holds the whole input in one. The text has 7 units because the
// emoji counts as two.
TEST(ValueReader, RoundTripAcrossSmallWindows) {
  TNPSAtom name = TNPSAtomMgr::Instance().FromString("psio-roundtrip", 14);
  std::u16string text = std::u16string(u"a\0\u00E9\u20AC\U0001F600z", 7);
  std::string bytes = Written([&](TNPSBinDataWriter& w) {
    w.WriteAtom(name);
    w.WriteUnicodeString(text);
    w.WriteSignedLong(-123456);
    w.WriteDouble(0.1);
    w.WriteAtom(name);
    w.WriteUnicodeString(std::u16string(300, u'\u00E9'));
  });
  for (size_t chunk : {1, 2, 5, 4096}) {
    ChunkedInputStream in(bytes, chunk);
    TNPSBinDataReader reader(in);
    TNPSAtom a;
    std::u16string s;
    int32_t i = 0;
    double d = 0;
    reader.GetAtom(a, TNPSAtomMgr::Instance());
    EXPECT_EQ(a, name);
    reader.GetUnicodeString(s);
    EXPECT_EQ(s, text);
    reader.GetSignedLong(i);
    EXPECT_EQ(i, -123456);
    reader.GetDouble(d);
    EXPECT_EQ(d, 0.1);
    reader.GetAtom(a, TNPSAtomMgr::Instance());
    EXPECT_EQ(a, name);
    reader.GetUnicodeString(s);
    EXPECT_EQ(s, std::u16string(300, u'\u00E9'));
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(ValueReader, ASCIITextsInPlaceWhereverAnotherUnitStands) {
  // Texts of 1 to 20 units, all 'a' or 0x7F but for one U+00E9 at each place in turn
  // (at == n: none), its unit count true or claimed as the byte count; a byte follows, so
  // that each text lies inside the window.
  for (const char plain : {'a', '\x7F'})
    for (const bool claimBytes : {false, true})
      for (size_t n = 1; n <= 20; ++n)
        for (size_t at = 0; at <= n; ++at) {
          std::string utf8(n, plain);
          std::u16string units(n, static_cast<char16_t>(plain));
          if (at < n) {
            utf8.replace(at, 1, "\xC3\xA9");
            units[at] = u'\u00E9';
          }
          // With the byte count claimed for a text that holds U+00E9, units and bytes seem to
          // agree, so comparing the two is not enough and the bytes themselves must be looked at.
          // With the true count, n units against n + 1 bytes already gives the text away.
          const size_t count = claimBytes ? utf8.size() : n;
          std::string bytes = Hex({0x33, static_cast<int>(utf8.size() + 1), static_cast<int>(count)}) + utf8 + Hex({0x00});
          TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
          TNPSBinDataReader reader(in);
          {
            // Any text in the window is given in place with the count it claims.
            TNPS_StringInputStream again(bytes.data(), bytes.size(), false);
            TNPSBinDataReader any(again);
            std::string_view seen;
            uint64_t claimed = 0;
            // The taker gets a view of the bytes and the count as claimed, unchecked, and its
            // answer decides whether the value is consumed. The view points into the window, so it
            // is compared before the next read moves the reader on.
            EXPECT_TRUE(any.GetUnicodeInPlace([&](std::string_view b, uint64_t u) {
              seen = b;
              claimed = u;
              return true;
            }));
            EXPECT_EQ(seen, utf8);
            EXPECT_EQ(claimed, count);
            EXPECT_EQ(any.ReadUChar(), 0x00);
            // Refused by the taker: nothing is read.
            TNPS_StringInputStream third(bytes.data(), bytes.size(), false);
            TNPSBinDataReader refused(third);
            EXPECT_FALSE(
                refused.GetUnicodeInPlace([](std::string_view, uint64_t) { return false; }));
            EXPECT_EQ(refused.PeekUChar(), 0x33);
          }
          // Taken in place when its units are ASCII, one byte each.
          std::string_view ascii;
          const bool inPlace = reader.GetUnicodeInPlace([&](std::string_view b, uint64_t u) {
            if (u != b.size()) return false;
            for (char c : b)
              if (static_cast<unsigned char>(c) >= 0x80) return false;
            ascii = b;
            return true;
          });
          EXPECT_EQ(inPlace, at == n) << n << " units, other at " << at;
          if (inPlace) {
            EXPECT_EQ(ascii, utf8);
            EXPECT_EQ(reader.ReadUChar(), 0x00);
            continue;
          }
          // After a refusal the reader stands at the type byte again, so the caller can fall back
          // to an ordinary read of the same value.
          EXPECT_EQ(reader.BytesRead(), 0u);
          EXPECT_EQ(reader.PeekUChar(), 0x33);
          // The fallback is tried only with the true count, since a text whose claimed count is
          // wrong has no correct units to compare with.
          if (!claimBytes) {
            EXPECT_EQ(reader.GetUnicodeView(), units) << n << " units, other at " << at;
          }
        }
}

TEST(ValueReader, PlainReadsAndWindows) {
  // With windows of three bytes the input falls into FE 34 12, 78 56 34, 12 01 02 and 03. The
  // four-byte read therefore takes three bytes from the second window and one from the third,
  // which is what makes BytesRead 7 while the stream stands at 6.
  std::string bytes = Hex({0xFE, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03});
  ChunkedInputStream in(bytes, 3);
  {
    TNPSBinDataReader reader(in);
    EXPECT_EQ(reader.PeekUChar(), 0xFE);
    EXPECT_EQ(reader.ReadSChar(), -2);
    EXPECT_EQ(reader.ReadUShort(), 0x1234);
    EXPECT_EQ(reader.ReadULong(), 0x12345678u);
    EXPECT_EQ(reader.BytesRead(), 7u);
    // Six bytes were read through whole windows; the seventh sits in a window in use.
    EXPECT_EQ(in.Position(), 6u);
    EXPECT_EQ(CodeOf([&] { TNPS_InputLease second(in); }), 0);  // the reader holds the lease
  }
  // A reader destroyed inside a window leaves the stream at the window's start.
  EXPECT_EQ(in.Position(), 6u);
  TNPSBinDataReader again(in);
  // The byte 0x12 was already consumed by the first reader as the top byte of its 32-bit value. It
  // is read again here because the new reader begins at the start of that window.
  EXPECT_EQ(again.ReadUChar(), 0x12);
  unsigned char rest[3];
  // Only 01 02 03 remain, so a request for four bytes ends with code 2.
  EXPECT_EQ(CodeOf([&] { again.ReadBytes(rest, 4); }), 2);
}

// A match needs the magic and two version bytes after it, seven bytes here, and consumes exactly
// those; without a match nothing is consumed. Major version 3 is still found, but major2 is false.
// The s suffix keeps the zero bytes inside the literals, where a plain literal would end at the
// first one.
TEST(ValueReader, MatchMagic) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool found;
    bool major2;
    size_t left;
  } cases[] = {
      {"MAGIC"s, false, false, 5},
      {"MAGIC\x02\x00rest"s, true, true, 4},
      {"MAGIC\x03\x00rest"s, true, false, 4},
      {"MAGIX\x02\x00"s, false, false, 7},
  };
  for (const Case& c : cases) {
    TNPS_StringInputStream in(c.bytes.data(), c.bytes.size(), false);
    // Both flags start as true, so a false result shows that MatchMagic set them and did not just
    // leave them alone.
    bool found = true, major2 = true;
    {
      TNPS_InputLease lease(in);
      lease.MatchMagic("MAGIC", found, major2);
      EXPECT_EQ(lease.Available(), c.left) << c.bytes;
    }
    EXPECT_EQ(found, c.found) << c.bytes;
    EXPECT_EQ(major2, c.major2) << c.bytes;
  }
}

}  // namespace
