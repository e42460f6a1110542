/*
 * Pins down how a Value prints, compares, orders, converts and copies, and how a Dict built from
 * Values keeps its keys. The expected texts follow Python's repr and str, so a change in
 * formatting shows up as a plain text difference. Equality is the base for much of the rest: Dict
 * finds its keys by it, and numbers of different kinds can therefore meet in one key. Ordering is
 * stricter than equality and throws where two kinds have no common order.
 */
#include "support/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zyn {
namespace {

// The form changes with the exponent: 0.0001 and 1e15 are written out, while 1e-05 and 1e16 take
// an exponent. A whole number in the written-out form keeps ".0", so it can't be read back as an
// integer. The float 0.1f shows its widened double value, not "0.1".
TEST(ValueRepr, RealsTakeTheShortestRoundTripForm) {
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {50.0, "50.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e+20, "1e+20"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-0.0, "-0.0"},
      {-1.5e-300, "-1.5e-300"},
      {123456.789, "123456.789"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.d).repr(), c.text) << c.text;
}

// repr quotes and escapes, str gives a text as it is; inside a container both use the repr of the
// items. Double quotes are chosen when a text holds a single quote and no double one; with both
// present, the single quote is escaped. Invisible characters such as U+200B are escaped, printable
// non-ASCII ones are kept. A date's repr drops trailing zero seconds and microseconds.
TEST(ValueRepr, ScalarsContainersAndDates) {
  Dict inner{{"k", Value(List{1, Value::tuple({})})}};
  const struct {
    Value v;
    const char* repr;
    const char* str;
  } cases[] = {
      {Value(), "None", "None"},
      {Value(true), "True", "True"},
      {Value(false), "False", "False"},
      {Value(-42), "-42", "-42"},
      {Value(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
      {Value("abc"), "'abc'", "abc"},
      {Value("it's"), "\"it's\"", "it's"},
      {Value("it's \"q\""), "'it\\'s \"q\"'", "it's \"q\""},
      {Value("a\\b\tc\nd\re"), "'a\\\\b\\tc\\nd\\re'", "a\\b\tc\nd\re"},
      {Value("\x01\x7f"), "'\\x01\\x7f'", "\x01\x7f"},
      {Value("caf\xc3\xa9 \xe4\xb8\xad"), "'caf\xc3\xa9 \xe4\xb8\xad'", "caf\xc3\xa9 \xe4\xb8\xad"},
      {Value("\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf"), "'\\xa0\\u200b\\ufeff'", "\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf"},
      {Value("\xf3\xa0\x80\x81"), "'\\U000e0001'", "\xf3\xa0\x80\x81"},
      {Value("\xff"), "'\\xff'", "\xff"},
      {Value(Bytes(std::string("a'\x00\xff\n", 5))), "b\"a'\\x00\\xff\\n\"", "b\"a'\\x00\\xff\\n\""},
      {Value(List{}), "[]", "[]"},
      {Value(List{1, "a", 2.0}), "[1, 'a', 2.0]", "[1, 'a', 2.0]"},
      {Value::tuple({}), "()", "()"},
      {Value::tuple({1}), "(1,)", "(1,)"},
      {Value::tuple({1, "x"}), "(1, 'x')", "(1, 'x')"},
      {Value(Dict{}), "{}", "{}"},
      {Value(Dict{{"b", 1}, {"a", Value(inner)}}), "{'b': 1, 'a': {'k': [1, ()]}}",
       "{'b': 1, 'a': {'k': [1, ()]}}"},
      {Value(DateTime{2020, 1, 2, 3, 4, 0, 0}), "datetime.datetime(2020, 1, 2, 3, 4)",
       "2020-01-02 03:04:00"},
      {Value(DateTime{2020, 1, 2, 3, 4, 5, 0}), "datetime.datetime(2020, 1, 2, 3, 4, 5)",
       "2020-01-02 03:04:05"},
      {Value(DateTime{2020, 12, 31, 0, 0, 0, 7}),
       "datetime.datetime(2020, 12, 31, 0, 0, 0, 7)", "2020-12-31 00:00:00.000007"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.repr(), c.repr);
    EXPECT_EQ(c.v.str(), c.str);
  }
}

TEST(DateTimeTest, EpochArithmeticAndTexts) {
  // Each row is checked in both directions. The rows include the second before the epoch (-1), a
  // leap day in 2000, and the first and last years that a DateTime holds.
  const struct {
    DateTime t;
    std::int64_t epoch;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2001, 1, 1, 0, 0, 0, 0}, 978307200},
      {{1901, 1, 1, 1, 0, 0, 0}, -2177449200},
      {{2000, 2, 29, 23, 59, 59, 0}, 951868799},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},
      {{1, 1, 1, 0, 0, 0, 0}, -62135596800},
      {{9999, 12, 31, 23, 59, 59, 0}, 253402300799},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.toEpochSeconds(), c.epoch) << c.t.str();
    EXPECT_EQ(DateTime::FromEpochSeconds(c.epoch), c.t) << c.epoch;
  }
  // The item store's zero: 2001-01-01 plus (0 - 3155756400) s.
  EXPECT_EQ((DateTime{2001, 1, 1}).plusSeconds(-3155756400).str(), "1901-01-01 01:00:00");
  // One second past 9999-12-31 23:59:59, the last row of the table, has no year to go to and
  // throws.
  EXPECT_THROW(DateTime::FromEpochSeconds(253402300800), ValueError);
  EXPECT_EQ((DateTime{2020, 1, 2, 3, 4, 5, 60}).isoformat(), "2020-01-02T03:04:05.000060");
  EXPECT_TRUE((DateTime{2024, 2, 29}).isValid());
  EXPECT_FALSE((DateTime{2023, 2, 29}).isValid());
  EXPECT_FALSE((DateTime{2023, 1, 1, 24}).isValid());
}

TEST(ValueEquality, NumbersMeetAcrossKindsOtherKindsDoNot) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_EQ(Value(false), Value(0.0));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value("a"), Value(Bytes("a")));
  EXPECT_NE(Value(List{1}), Value::tuple({1}));
  EXPECT_NE(Value(), Value(0));
  EXPECT_EQ(Value(), Value());
  // 2^53 + 1 is not representable as a double: the integer must not equal 2^53.
  EXPECT_NE(Value(std::int64_t(9007199254740993)), Value(9007199254740992.0));
  // Ordering has to be exact as well: turning the integer into a double would round it to 2^53 and
  // make the two sides equal.
  EXPECT_TRUE(Value(std::int64_t(9007199254740993)) > Value(9007199254740992.0));
  const double nan = std::nan("");
  EXPECT_NE(Value(nan), Value(nan));
  // Dictionaries compare by content, not order.
  EXPECT_EQ(Value(Dict{{"a", 1}, {"b", 2}}), Value(Dict{{"b", 2.0}, {"a", true}}));
  EXPECT_NE(Value(Dict{{"a", 1}}), Value(Dict{{"a", 2}}));
}

// Lists compare item by item and a shorter list comes before a longer one that starts with it, so
// [1] < [1, 0]. None and dictionaries have no order even against their own kind, and a list does
// not order against a tuple.
TEST(ValueOrdering, DefinedWithinKindsAndThrowsAcross) {
  EXPECT_TRUE(Value(1) < Value(1.5));
  EXPECT_TRUE(Value(false) < Value(1));
  EXPECT_TRUE(Value("B") < Value("a"));  // code-point order
  EXPECT_TRUE(Value("z") < Value("\xc3\xa9"));
  EXPECT_TRUE(Value(List{1, 2}) < Value(List{1, 3}));
  EXPECT_TRUE(Value(List{1}) < Value(List{1, 0}));
  EXPECT_TRUE(Value(DateTime{2020, 1, 1}) < Value(DateTime{2020, 1, 1, 0, 0, 0, 1}));
  EXPECT_THROW((void)(Value("a") < Value(1)), TypeError);
  EXPECT_THROW((void)(Value() < Value()), TypeError);
  EXPECT_THROW((void)(Value(List{1}) < Value::tuple({1})), TypeError);
  EXPECT_THROW((void)(Value(Dict{}) < Value(Dict{})), TypeError);
}

TEST(ValueAccess, WrongKindIsATypeErrorNamingBoth) {
  Value v("x");
  try {
    (void)v.asInt();
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "expected int, got str 'x'");
  }
  EXPECT_THROW((void)Value(1).asText(), TypeError);
  // A bool equals the integer 1 in comparisons but is not accepted as an int here; the accessors
  // go by kind.
  EXPECT_THROW((void)Value(true).asInt(), TypeError);
  EXPECT_THROW((void)Value(List{}).asDict(), TypeError);
  EXPECT_THROW((void)Value::tuple({}).asList(), TypeError);
  EXPECT_EQ(Value::tuple({1}).items().size(), 1u);
  // Reading an integer as a real is the one widening tested here.
  EXPECT_DOUBLE_EQ(Value(3).asReal(), 3.0);
  // The largest unsigned 64-bit number doesn't fit the signed integer that a Value stores, so it
  // is refused instead of wrapping to -1.
  EXPECT_THROW((void)Value(~0ull), ValueError);
  EXPECT_THROW((void)Value(static_cast<const char*>(nullptr)), UsageError);
}

TEST(ValueAccess, CopiesAreDeep) {
  Value a(List{Value(Dict{{"k", 1}})});
  Value b = a;
  // The change goes through two levels, a list and the dictionary inside it; a copy that shared
  // either level would alter a's text too.
  b.asList()[0].asDict().set("k", 2);
  EXPECT_EQ(a.repr(), "[{'k': 1}]");
  EXPECT_EQ(b.repr(), "[{'k': 2}]");
}

TEST(ValueTruth, FollowsEmptinessAndZero) {
  for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(""),
                         Value(Bytes()), Value(List{}), Value::tuple({}), Value(Dict{})})
    EXPECT_FALSE(v.truthy()) << v.repr();
  // A list holding 0 is true because it is not empty; the truth of its items is not asked. A
  // default DateTime is true as well.
  for (const Value& v : {Value(true), Value(-1), Value(0.5), Value(" "), Value(List{0}),
                         Value(DateTime{})})
    EXPECT_TRUE(v.truthy()) << v.repr();
}

TEST(DictTest, KeepsInsertionOrderAcrossSetAndErase) {
  Dict d;
  d.set("b", 1);
  d.set("a", 2);
  d.set(3, "three");
  d.set("b", 10);  // keeps its place
  EXPECT_EQ(Value(d).repr(), "{'b': 10, 'a': 2, 3: 'three'}");
  // The second erase of the same key returns false. Setting "a" again afterwards puts it at the
  // end, since its old place is gone.
  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  d.set("a", 4);
  EXPECT_EQ(Value(d).repr(), "{'b': 10, 3: 'three', 'a': 4}");
  EXPECT_EQ(d.at(3), Value("three"));
  EXPECT_EQ(d.get("missing"), Value());
  EXPECT_EQ(d.get("missing", 7), Value(7));
  EXPECT_THROW(d.at("missing"), KeyError);
  // Equal numbers are one key; the first spelling stays.
  d.set(3.0, "again");
  // 3.0 finds the entry stored under 3, so its value is replaced, the size stays at 3 and the key
  // still prints as 3.
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(Value(d).repr(), "{'b': 10, 3: 'again', 'a': 4}");
}

TEST(DictTest, SortedKeysOrdersOrRefuses) {
  Dict d{{"b", 1}, {"B", 2}, {"a", 3}};
  List keys = d.sortedKeys();
  EXPECT_EQ(Value(keys).repr(), "['B', 'a', 'b']");
  // With an integer among the text keys there is no order for all of them, so sortedKeys throws
  // the TypeError of the comparison.
  d.set(1, 0);
  EXPECT_THROW(d.sortedKeys(), TypeError);
}

TEST(DictTest, ContainersAsKeys) {
  Dict d;
  d.set(Value::tuple({1, "a"}), "t");
  d.set(Value(DateTime{2001, 1, 1}), "dt");
  // The tuples match because their items do, 1 and 1.0 being equal. The list with the same items
  // is another kind and finds nothing, without an error.
  EXPECT_EQ(d.get(Value::tuple({1.0, "a"})), Value("t"));
  EXPECT_FALSE(d.contains(Value(List{1, "a"})));
  EXPECT_TRUE(d.contains(Value(DateTime{2001, 1, 1})));
}

}  // namespace
}  // namespace zyn
