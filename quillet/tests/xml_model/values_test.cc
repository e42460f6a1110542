/*
 * Checks how the XMLPD value types read text, write XML and pass through the binary value stream.
 * The fixture pins the clock and the time zone before each test and puts both back afterwards,
 * because results for times depend on them. Text goes in by constructor, assignment or ReadText
 * and comes out through a TextRecorder, whose output is compared with the expected markup. The
 * binary tests write values with one stream writer and read them back in the same order, which the
 * sequential reader needs. Many cases start from a known value, so that a refused input can be
 * told from one that was stored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "runtime/Calendar.h"
#include "runtime/TNKException.h"
#include "xml/TN_NumberText.h"
#include "xml_model_support.h"

using namespace xmlm_test;

namespace {

// A fixed clock and zone for every test here: 2024-01-15 12:00:00 UTC.
class Values : public ::testing::Test {
 protected:
  // Static, so that its address converts to the plain function pointer SetClock takes.
  static int64_t FixedClock() { return 1705320000; }
  // Both calls return what was installed before, and TearDown needs those results to leave the
  // process-wide settings as it found them for other tests.
  void SetUp() override {
    previousClock_ = TNK::SetClock(&FixedClock);
    previousZone_ = TNK::TimezoneSimple::Replace(&utc_);
  }
  // Runs before the fixture's members are destroyed, so utc_ is no longer installed when it goes
  // away. It restores the zone saved in SetUp, whichever zone a test body has installed since.
  void TearDown() override {
    TNK::TimezoneSimple::Replace(previousZone_);
    TNK::SetClock(previousClock_);
  }
  TNK::TimezoneSimple utc_{TNK::DaylightRules(0), 0, "UTC", "UTC"};
  TNK::ClockFunction previousClock_ = nullptr;
  TNK::Timezone* previousZone_ = nullptr;
};

// Each call uses a new recorder, so the result holds this value's text alone.
std::string Xml(const XMLPD_Base& v) {
  TextRecorder r;
  v.WriteXML(r);
  return r.out;
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// JDN of 2024-01-15 and its midnight in seconds since 1901-01-01 UTC.
constexpr uint32_t kJan15 = 2460325;
// 2415386 is the day number of 1901-01-01, so this is 44939 days * 86400 = 3882729600. That fits
// 32 bits only when unsigned; the time types hold it as a negative int32_t, hence the casts to
// uint32_t in the comparisons below.
constexpr uint32_t kJan15Midnight = (kJan15 - 2415386u) * 86400u;

}  // namespace

TEST_F(Values, BooleanAcceptsOnlyTheTwoWords) {
  EXPECT_TRUE(XMLPD_Boolean(u"true").value);
  EXPECT_FALSE(XMLPD_Boolean(u"false").value);
  // Case, digits, a leading blank, no text and an overlong text are each refused; nothing is
  // trimmed or converted.
  for (std::u16string bad : {std::u16string(u"True"), std::u16string(u"1"),
                             std::u16string(u" true"), std::u16string(u""), Repeat(u'x', 40)}) {
    // Starts as true, so a parser that stored false before throwing would be noticed. The refusal
    // is a plain int here, not the TNK::Exception that the length limits below raise.
    XMLPD_Boolean b(true);
    EXPECT_THROW(b = bad.c_str(), int) << Utf8(bad);
    EXPECT_TRUE(b.value);
  }
  EXPECT_EQ(Xml(XMLPD_Boolean(true)), "true");
  EXPECT_EQ(Xml(XMLPD_Boolean(false)), "false");
}

TEST_F(Values, TextLimitsRefuseLongerTextsAndKeepTheValue) {
  // Each type takes exactly its limit and refuses one unit more. A real's limit is the
  // longest text the number writer makes.
  struct Case {
    const char* type;
    // A factory rather than an object, because each case needs separate values for the accepted
    // and the refused text.
    std::function<std::unique_ptr<XMLPD_Base>()> make;
    size_t limit;
    char16_t fill;
  };
  const Case cases[] = {
      {"Real", [] { return std::make_unique<XMLPD_Real>(7.0); }, kDoubleTextSize - 1, u'1'},
      {"Integer", [] { return std::make_unique<XMLPD_Integer>(7); }, 63, u' '},
      {"Date", [] { return std::make_unique<XMLPD_Date>(7u); }, 63, u' '},
      {"DateTime", [] { return std::make_unique<XMLPD_DateTime>(7); }, 63, u' '},
      {"Time", [] { return std::make_unique<XMLPD_Time>(7); }, 63, u' '},
      // A vector's limit holds each of its numbers in the writer's longest form.
      {"Matrix", [] { return std::make_unique<XMLPD_Matrix>(); }, 6 * kDoubleTextSize, u' '},
      {"Rect", [] { return std::make_unique<XMLPD_Rect>(); }, 4 * kDoubleTextSize, u' '},
      {"XYPair", [] { return std::make_unique<XMLPD_XYPair>(); }, 2 * kDoubleTextSize, u' '},
  };
  for (const Case& c : cases) {
    auto fits = c.make();
    EXPECT_NO_THROW(fits->ReadText(Repeat(c.fill, c.limit).c_str())) << c.type;
    auto value = c.make();
    // The copy taken before the attempt is the reference for the last check of the loop: the
    // length must be refused before anything is stored.
    auto before = value->Clone();
    try {
      value->ReadText(Repeat(c.fill, c.limit + 1).c_str());
      ADD_FAILURE() << c.type << " took a text beyond its limit";
    } catch (const TNK::Exception& e) {
      EXPECT_EQ(e.getCode(), 0) << c.type;
    }
    EXPECT_TRUE(value->IsEqual(*before)) << c.type;
  }
  // The loop went through ReadText; this goes through the assignment operator and also pins the
  // exact message. kDoubleTextSize units are one more than a real accepts.
  try {
    XMLPD_Real r;
    r = Repeat(u'1', kDoubleTextSize).c_str();
    ADD_FAILURE() << "a real text beyond the writer's longest was taken";
  } catch (const TNK::Exception& e) {
    EXPECT_EQ(e.getMessage(),
              u"TypeCheckError XMLPD_Real::operator=(const XMLCh* svalue) out of bounds");
  }
}

TEST_F(Values, IntegerText) {
  // Leading blanks and a sign are accepted, reading stops at the first non-digit, no digits give
  // 0, and values out of range stop at the int32_t limits. In the low-byte cases U+0131 counts as
  // 0x31, the digit 1, so with the 2 it gives 12; U+0120 counts as a blank and U+012D as a minus,
  // giving -5.
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"42", 42},
      {u"  -42abc", -42},
      {u"+7", 7},
      {u"abc", 0},
      {u"", 0},
      {u"99999999999", std::numeric_limits<int32_t>::max()},
      {u"-99999999999", std::numeric_limits<int32_t>::min()},
      {u"2147483647", 2147483647},
      // Each unit counts by its low byte; a unit whose low byte is 0 ends the number.
      {u"\u0131\u0032", 12},
      {u"\u0120\u012D5", -5},
      {u"1\u01002", 1},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(XMLPD_Integer(text).value, expected) << Utf8(text);
  EXPECT_EQ(Xml(XMLPD_Integer(-5)), "-5");
}

TEST_F(Values, RealTextAndTolerance) {
  // Blanks are skipped, -12.5e1 is read as -125, and the letters after the number are ignored.
  EXPECT_EQ(XMLPD_Real(u"  -12.5e1xyz").value, -125.0);
  XMLPD_Real one(1.0);
  // Without an argument, equality allows a small difference: 0.00005 passes and 0.0002 does not.
  // The optional pointer replaces that tolerance, so with 0.001 the same 0.0002 passes.
  EXPECT_TRUE(one.IsEqual(XMLPD_Real(1.00005)));
  EXPECT_FALSE(one.IsEqual(XMLPD_Real(1.0002)));
  const double loose = 0.001;
  EXPECT_TRUE(one.IsEqual(XMLPD_Real(1.0002), &loose));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN differs even from itself, so code that looks for changes with IsEqual sees a NaN value
  // as changed each time.
  EXPECT_FALSE(XMLPD_Real(nan).IsEqual(XMLPD_Real(nan)));
  // Other types never compare equal, whatever their numbers.
  EXPECT_FALSE(XMLPD_Integer(1).IsEqual(XMLPD_Real(1.0)));
  EXPECT_FALSE(one.IsEqual(XMLPD_Integer(1)));
  EXPECT_EQ(Xml(XMLPD_Real(2.5)), "2.5");
}

// Whatever the writer makes of a real reads back as the same text: the digits of large
// values are the writer's own (not the exact ones), and the largest values' text lies
// beyond the double range.
TEST_F(Values, RealReadsBackEveryTextTheWriterMakes) {
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // The literal 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to 2^53, so
  // the product is 2^63, a large value with many digits.
  for (double v : {1e200, -1e200, max, -max, 9007199254740993.0 * 1024, 1e22, 0.5, -0.25, 123.456, inf,
                   -inf}) {
    const std::string text = DoubleToText(v);
    ASSERT_LE(text.size(), kDoubleTextSize - 1);
    XMLPD_Real r;
    r = std::u16string(text.begin(), text.end()).c_str();
    // The texts are compared, not the doubles, because the number read back may differ slightly
    // from v while still producing the same text.
    EXPECT_EQ(DoubleToText(r.value), text) << v;
    if (std::isinf(v)) {
      EXPECT_EQ(r.value, v);
    }
  }
  XMLPD_Real nan;
  nan = u"NaN";
  EXPECT_TRUE(std::isnan(nan.value));
  // One object takes all the texts that follow, so each assignment must replace the result of the
  // one before; the 0 expected for "nan" shows that 0.25 was overwritten.
  XMLPD_Real big;
  big = u"1e200";  // hand-written texts are read correctly rounded
  EXPECT_EQ(big.value, 1e200);
  big = u"2.";  // the point marks digits the writer dropped; the value is the text's
  EXPECT_EQ(big.value, 2);
  big = u"1e400";
  EXPECT_EQ(big.value, inf);
  big = u"  +2.5e-1x";
  EXPECT_EQ(big.value, 0.25);
  big = u"nan";  // the writer's spelling only
  EXPECT_EQ(big.value, 0);
  // 10^309 in digits is no writer's text: beyond the range it stays infinite.
  big = (u"1" + Repeat(u'0', 309)).c_str();
  // The text has 310 units, so it must also stay within the length limit of a real; otherwise the
  // assignment would throw instead of giving infinity.
  EXPECT_EQ(big.value, inf);
}

TEST_F(Values, BinaryText) {
  // The form is a decimal count, one blank, then Base64. QUJD decodes to ABC, and a count of 2
  // keeps AB. Text that does not match the form is taken as the bytes themselves, without an
  // error.
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"2 QUJD", "AB"},
      {u"3 QUJD", "ABC"},
      {u"abc", "abc"},          // no blank: the narrowed text
      {u"1a QUJD", "1a QUJD"},  // a non-digit before the blank
      {u"12 QUJD", "ABC"},      // a claim beyond the Base64 text is capped
      {u"4000000000 QUJD", "ABC"},
      {u"0 ", ""},
  };
  for (auto [text, expected] : cases) {
    XMLPD_Binary b;
    b = text;
    EXPECT_EQ(b.value, expected) << Utf8(text);
  }
  // The explicit length keeps the final zero byte, which a plain C string would lose; the recorder
  // prints the count and then the bytes in hex.
  EXPECT_EQ(Xml(XMLPD_Binary(std::string("AB\0", 3))), "3:414200");
}

TEST_F(Values, DateText) {
  // Values are Julian day numbers, with 0 for unset. "24-01-15" is read as 1924-01-15: 8414 days
  // after 1901-01-01, so 2415386 + 8414 = 2423800.
  const std::pair<const char16_t*, uint32_t> cases[] = {
      {u"2024-01-15", kJan15},  {u"2024/01/15", kJan15},  // separators are not examined
      {u"24-01-15", 2423800},                             // two-digit years are 19xx
      {u"2024-02-30", 0},                                 // impossible day: unset
      {u"2000-01-01", 2451545},
  };
  for (auto [text, expected] : cases) {
    XMLPD_Date d;
    d = text;
    EXPECT_EQ(d.value, expected) << Utf8(text);
  }
  EXPECT_EQ(Xml(XMLPD_Date(kJan15)), "2024-01-15");
  EXPECT_FALSE(XMLPD_Date().IsSet());
}

TEST_F(Values, DateTimeText) {
  const uint32_t tenAM = kJan15Midnight + 36000u;
  // Four spellings of one instant. The zone offset is subtracted: 11:00 at +01:00 and 08:30 at
  // -01:30 both give 10:00 UTC.
  for (const char16_t* text : {u"2024-01-15T10:00:00", u"2024-01-15T10:00:00+00:00",
                               u"2024-01-15T11:00:00+01:00", u"2024-01-15T08:30:00-01:30"}) {
    XMLPD_DateTime dt;
    dt = text;
    EXPECT_EQ(static_cast<uint32_t>(dt.value), tenAM) << Utf8(text);
  }
  // A missing separator leaves the value as it was.
  for (const char16_t* text :
       {u"2024-01-15 10:00:00", u"2024-01-15T10-00:00", u"2024-01-15T10:00:00+0100"}) {
    // Starts at 7, so an untouched value can be told from one that was cleared.
    XMLPD_DateTime dt(7);
    dt = text;
    EXPECT_EQ(dt.value, 7) << Utf8(text);
  }
  // An impossible date gives no time, whatever the zone.
  XMLPD_DateTime impossible(7);
  // Unlike a bad separator, this clears the old value. The offset must not be applied to the unset
  // result, or 0 would become -3600 and count as a time.
  impossible = u"2024-02-30T10:00:00+01:00";
  EXPECT_FALSE(impossible.IsSet());
  EXPECT_EQ(Xml(XMLPD_DateTime(static_cast<int32_t>(tenAM))), "2024-01-15T10:00:00");
}

TEST_F(Values, TimeTextFollowsTheLocalZone) {
  XMLPD_Time t;
  t = u"10:00:00";
  // A time text has no date; the day comes from the fixed clock, which is why the value lies on
  // 2024-01-15.
  EXPECT_EQ(static_cast<uint32_t>(t.value), kJan15Midnight + 36000u);
  EXPECT_EQ(Xml(t), "10:00:00");
  XMLPD_Time zoned;
  zoned = u"10:00:00+01:00";
  // The offset is used up in reading, and the value is written in the local zone, here UTC, so
  // 10:00 at +01:00 appears as 09:00.
  EXPECT_EQ(Xml(zoned), "09:00:00");

  // One hour east of UTC, no summer time: local text without zone is local time, and the
  // offset is written back.
  TNK::TimezoneSimple east(TNK::DaylightRules(0), -3600, "CET", "CEST");
  TNK::TimezoneSimple::Replace(&east);
  XMLPD_Time local;
  local = u"10:00:00";
  EXPECT_EQ(static_cast<uint32_t>(local.value), kJan15Midnight + 32400u);
  EXPECT_EQ(Xml(local), "10:00:00+01:00");
}

TEST_F(Values, VectorTexts) {
  XMLPD_Matrix bracketed, blanks, commas;
  bracketed = u"[1 0 0 1 10 20]";
  blanks = u"  1 0 0 1 10 20";
  commas = u"1,0,0,1,10,20";
  // Brackets and leading blanks do not change the numbers, but commas do not separate them: the
  // comma text below yields its first 1 and leaves the other five at 0.
  EXPECT_TRUE(bracketed.IsEqual(blanks));
  EXPECT_EQ(blanks.value.m[4], 10);
  EXPECT_EQ(blanks.value.m[5], 20);
  const double oneThenZeros[6] = {1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(commas.value.m[i], oneThenZeros[i]);
  EXPECT_EQ(Xml(bracketed), "1 0 0 1 10 20");

  XMLPD_Rect rect;
  EXPECT_FALSE(rect.IsSet());
  // A rectangle is unset only when its four numbers are all -1, which is also the default;
  // changing the last one to 0 is enough to make it set.
  rect = u"-1 -1 -1 0";
  EXPECT_TRUE(rect.IsSet());
  rect = u"-1 -1 -1 -1";
  EXPECT_FALSE(rect.IsSet());

  XMLPD_XYPair pair;
  EXPECT_FALSE(pair.IsSet());
  pair = u"3\t4.5";
  EXPECT_EQ(pair.value.x, 3);
  EXPECT_EQ(pair.value.y, 4.5);
  EXPECT_EQ(Xml(pair), "3 4.5");

  // The writer's text of the largest values is taken again (a fuzzed document held such a
  // pair); vector numbers are read by the plain number reader, close but not always exact.
  const double max = std::numeric_limits<double>::max();
  XMLPD_Matrix huge;
  huge.value.m = {max, -max, max, -max, max, -max};
  XMLPD_Matrix back;
  const std::string text = Xml(huge);
  EXPECT_NO_THROW(back = std::u16string(text.begin(), text.end()).c_str());
  // The ratio is checked because a fixed difference means nothing near 1e308; 1e-14 leaves room
  // for rounding in the last digits.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.value.m[i] / huge.value.m[i], 1.0, 1e-14) << i;
  XMLPD_XYPair wide;
  wide.value.x = -max;
  wide.value.y = 1e300;
  const std::string pairText = Xml(wide);
  EXPECT_NO_THROW(pair = std::u16string(pairText.begin(), pairText.end()).c_str());
  EXPECT_NEAR(pair.value.x / -max, 1.0, 1e-14);
  EXPECT_NEAR(pair.value.y / 1e300, 1.0, 1e-14);
}

TEST_F(Values, RealListText) {
  struct Case {
    const char16_t* text;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"1 2.5  3", {1, 2.5, 3}},
      {u"1 2.5 x 3", {1, 2.5}},  // a stray character ends the list there
      {u"1,2", {1}},
      {u" -4e1\t5 ", {-40, 5}},
      {u"-Infinity 1 Infinity", {-HUGE_VAL, 1, HUGE_VAL}},
      {u"1 Inf 2", {1}},
  };
  // A bad item ends the list without an error and keeps the numbers before it, so "1,2" gives just
  // 1. A list counts as set when it holds at least one number.
  for (const Case& c : cases) {
    XMLPD_RealList list;
    list = c.text;
    EXPECT_EQ(list.value, c.expected) << Utf8(c.text);
    EXPECT_EQ(list.IsSet(), !c.expected.empty());
  }
  XMLPD_RealList list;
  // Kept out of the table because NaN never equals NaN, so comparing the vectors would fail even
  // when the reading is right.
  list = u"NaN 2";  // what the writer makes of a NaN
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_TRUE(std::isnan(list.value[0]));
  list = u"1 2.5  3";
  EXPECT_EQ(Xml(list), "1 2.5 3");
  // The shorter list is a prefix of the longer one, so this fails if only the common items are
  // compared.
  EXPECT_FALSE(list.IsEqual(XMLPD_RealList({1, 2.5})));
}

TEST_F(Values, StringsAndTokensWriteThroughTheEscaping) {
  XMLPD_CString c;
  c = u"a<b";
  EXPECT_EQ(c.value, "a<b");
  EXPECT_EQ(Xml(c), "a&lt;b");
  EXPECT_TRUE(c == "a<b");
  EXPECT_EQ(Xml(XMLPD_WString(u"x\"y&")), "x&quot;y&amp;");

  // Plain ASCII tokens go out byte by byte, others through the UTF-8 decoding.
  struct Which : TextRecorder {
    int narrow = 0, wide = 0;
    void WriteEscaped(std::string_view s) override { ++narrow, TextRecorder::WriteEscaped(s); }
    void WriteEscaped(std::u16string_view s) override { ++wide, TextRecorder::WriteEscaped(s); }
  };
  Which ascii, accented;
  XMLPD_NMTOKEN(AtomFromWide(u"Token_1")).WriteXML(ascii);
  XMLPD_NMTOKEN(AtomFromWide(u"caf\u00e9")).WriteXML(accented);
  EXPECT_EQ(ascii.narrow, 1);
  EXPECT_EQ(ascii.out, "Token_1");
  EXPECT_EQ(accented.wide, 1);
  EXPECT_EQ(accented.out, "caf\xc3\xa9");
  EXPECT_FALSE(XMLPD_NMTOKEN().IsSet());
}

TEST_F(Values, URIHoldsAParsedURL) {
  XMLPD_URI uri;
  EXPECT_FALSE(uri.IsSet());
  uri = u"Fluid.xsd";
  EXPECT_TRUE(uri.IsSet());
  // A name without a scheme becomes a file URL. Its letter case is kept in the output but ignored
  // in the comparison below.
  EXPECT_EQ(Xml(uri), "file:///Fluid.xsd");
  XMLPD_URI same;
  same = u"file:///FLUID.xsd";
  EXPECT_TRUE(uri.IsEqual(same));
}

TEST_F(Values, AssignChecksTheType) {
  XMLPD_Integer i(3);
  // A different type is refused through the return value, not an exception, and the target keeps
  // its 3.
  EXPECT_FALSE(i.Assign(XMLPD_Real(9.0)));
  EXPECT_EQ(i.value, 3);
  EXPECT_TRUE(i.Assign(XMLPD_Integer(9)));
  EXPECT_EQ(i.value, 9);
  // The source is a temporary that is gone after this statement, so the clone must hold its own
  // text.
  auto copy = XMLPD_WString(u"abc").Clone();
  EXPECT_TRUE(copy->IsEqual(XMLPD_WString(u"abc")));
  EXPECT_EQ(copy->GetTypeName().Text(), "WString");
}

TEST_F(Values, TypeNames) {
  const std::pair<std::unique_ptr<XMLPD_Base>, const char*> cases[] = {
      {std::make_unique<XMLPD_Binary>(), "Binary"},
      {std::make_unique<XMLPD_Boolean>(), "Boolean"},
      {std::make_unique<XMLPD_CString>(), "CString"},
      {std::make_unique<XMLPD_Date>(), "Date"},
      {std::make_unique<XMLPD_DateTime>(), "DateTime"},
      {std::make_unique<XMLPD_Integer>(), "Integer"},
      {std::make_unique<XMLPD_Matrix>(), "Matrix"},
      {std::make_unique<XMLPD_NMTOKEN>(), "NMTOKEN"},
      {std::make_unique<XMLPD_Real>(), "Real"},
      {std::make_unique<XMLPD_RealList>(), "RealList"},
      {std::make_unique<XMLPD_Rect>(), "Rect"},
      {std::make_unique<XMLPD_Time>(), "Time"},
      {std::make_unique<XMLPD_URI>(), "URI"},
      {std::make_unique<XMLPD_WString>(), "WString"},
      {std::make_unique<XMLPD_XYPair>(), "XYPair"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(value->GetTypeName().Text(), name);
}

// ---- the binary form -------------------------------------------------------------------

namespace {

// The bytes are copied into the result because the stream ends with this call.
std::string WriteOne(const XMLPD_Base& v) {
  TNPS_StringOutputStream out(64, 64);
  TNPSBinDataWriter w(out);
  v.WriteBinary(w);
  return std::string(out.View());
}

}  // namespace

TEST_F(Values, EveryTypeRoundTripsThroughTheValueStream) {
  XMLPD_Matrix matrix;
  matrix = u"2 0 0 2 10.5 -3";
  XMLPD_Rect rect;
  rect = u"0 0 595.25 842";
  XMLPD_XYPair pair;
  pair = u"1.5 -2";
  XMLPD_URI uri;
  uri = u"http://host/a#b";
  // Each sample with a value of its type that holds something else.
  std::vector<std::pair<std::unique_ptr<XMLPD_Base>, std::unique_ptr<XMLPD_Base>>> samples;
  auto add = [&](std::unique_ptr<XMLPD_Base> v, std::unique_ptr<XMLPD_Base> other) {
    samples.emplace_back(std::move(v), std::move(other));
  };
  // Zero bytes and 0xFF must survive, so the length is given explicitly; the WString sample below
  // does the same with a zero unit in the middle.
  add(std::make_unique<XMLPD_Binary>(std::string("\0\1\xff", 3)),
      std::make_unique<XMLPD_Binary>("x"));
  add(std::make_unique<XMLPD_Boolean>(true), std::make_unique<XMLPD_Boolean>(false));
  add(std::make_unique<XMLPD_CString>("plain bytes"), std::make_unique<XMLPD_CString>("y"));
  add(std::make_unique<XMLPD_Date>(kJan15), std::make_unique<XMLPD_Date>(1u));
  add(std::make_unique<XMLPD_DateTime>(static_cast<int32_t>(kJan15Midnight + 1)),
      std::make_unique<XMLPD_DateTime>(1));
  add(std::make_unique<XMLPD_Integer>(-40000), std::make_unique<XMLPD_Integer>(1));
  add(matrix.Clone(), std::make_unique<XMLPD_Matrix>());
  add(std::make_unique<XMLPD_NMTOKEN>(AtomFromWide(u"Token")), std::make_unique<XMLPD_NMTOKEN>());
  add(std::make_unique<XMLPD_Real>(0.1), std::make_unique<XMLPD_Real>(5.0));
  add(std::make_unique<XMLPD_RealList>(std::vector<double>{1, 2.5, -1e10}),
      std::make_unique<XMLPD_RealList>());
  add(rect.Clone(), std::make_unique<XMLPD_Rect>());
  add(std::make_unique<XMLPD_Time>(static_cast<int32_t>(kJan15Midnight + 36000u)),
      std::make_unique<XMLPD_Time>(1));
  add(uri.Clone(), std::make_unique<XMLPD_URI>());
  add(std::make_unique<XMLPD_WString>(std::u16string(u"A\0B\u20ac", 4)),
      std::make_unique<XMLPD_WString>(u"z"));
  add(pair.Clone(), std::make_unique<XMLPD_XYPair>());
  for (const auto& [sample, back] : samples) {
    // If the target already equalled the sample, a ReadBinary that did nothing would pass.
    ASSERT_FALSE(back->IsEqual(*sample)) << sample->GetTypeName().Text();
    const std::string bytes = WriteOne(*sample);
    TNPS_StringInputStream in(bytes.data(), bytes.size(), false);
    TNPSBinDataReader r(in);
    back->ReadBinary(r);
    EXPECT_TRUE(back->IsEqual(*sample)) << sample->GetTypeName().Text();
    // Reading must use up exactly the bytes written; in a stream of several values a leftover byte
    // would be taken as the type byte of the next one.
    EXPECT_TRUE(r.AtEnd()) << sample->GetTypeName().Text();
  }
}

TEST_F(Values, BinaryKindsWritten) {
  // Type bytes: kind in the low five bits.
  EXPECT_EQ(WriteOne(XMLPD_Boolean(true)), std::string("\x21\x01", 2));
  EXPECT_EQ(WriteOne(XMLPD_Integer(0)), "\x03");
  EXPECT_EQ(WriteOne(XMLPD_Date(kJan15))[0], '\x65');
  EXPECT_EQ(WriteOne(XMLPD_Time(5))[0], '\x66');
  EXPECT_EQ(WriteOne(XMLPD_WString()), "\x13");
  // The length is given because a literal holding just a zero byte would otherwise make an empty
  // string.
  EXPECT_EQ(WriteOne(XMLPD_RealList()), std::string("\x00", 1));
  // The mask drops the upper three bits, so only the kind is pinned for a matrix.
  EXPECT_EQ(WriteOne(XMLPD_Matrix())[0] & 0x1F, 0);
}

TEST_F(Values, BinaryTextFormsAreParsed) {
  TNPS_StringOutputStream out(64, 64);
  TNPSBinDataWriter w(out);
  // The reads below must follow this order, since each takes the next value from the stream. The
  // three strings pass through the text parsers of their target types.
  w.WriteUnicodeString(u"1 2.5 3");
  w.WriteUnicodeString(u"2024-01-15");
  w.WriteUnicodeString(u"2024-01-15T10:00:00");
  w.WriteBoolean(true);
  TNPS_StringInputStream in(out.Data(), out.Length(), false);
  TNPSBinDataReader r(in);
  XMLPD_RealList list;
  list = r;
  EXPECT_EQ(list.value, (std::vector<double>{1, 2.5, 3}));
  XMLPD_Date date;
  date = r;
  EXPECT_EQ(date.value, kJan15);
  XMLPD_DateTime dt;
  dt = r;
  EXPECT_EQ(static_cast<uint32_t>(dt.value), kJan15Midnight + 36000u);
  // Holds 4 beforehand, to show that a value of the wrong kind is refused before the old list is
  // cleared.
  XMLPD_RealList refused({4});
  try {
    refused = r;
    ADD_FAILURE() << "a Boolean became a real list";
  } catch (const TNK::Exception& e) {
    EXPECT_EQ(e.getMessage(), u"TypeCheckError XMLPD_RealList::operator=(TN_XMLBinParser& parser)");
  }
  EXPECT_EQ(refused.value, std::vector<double>{4});
}
