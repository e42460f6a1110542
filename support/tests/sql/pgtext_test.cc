// PostgreSQL side without a server: markers, connection keywords, value conversion.
#include <gtest/gtest.h>

#include "support/tests/sql/ValuePrint.h"

#include "support/sql/PgDriver.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn {
namespace {

// Checks the conversions between the program's values and PostgreSQL's text forms without
// connecting. Statements written with %s get numbered markers, connection settings become one
// keyword string, column texts become typed values, and parameters go the other way. The tests are
// independent of each other and compare exact results. Input that does not fit, such as a wrong
// marker count or a broken number, has to throw.
TEST(PgMarkers, TranslatedOutsideQuotesOnly) {
  struct Case {
    const char* in;
    size_t n;
    const char* out;
  } cases[] = {
      {"a = %s AND b = %s", 2, "a = $1 AND b = $2"},
      {"name LIKE 'a%' AND id = %s", 1, "name LIKE 'a%' AND id = $1"},
      {"x LIKE 'it''s %s' AND y = %s", 1, "x LIKE 'it''s %s' AND y = $1"},
      {"x = E'\\'%s' AND y = %s", 1, "x = E'\\'%s' AND y = $1"},
      {"\"odd%s\" = %s", 1, "\"odd%s\" = $1"},
      {"a %% b = %s -- %s\n", 1, "a % b = $1 -- %s\n"},
      {"/* %s */ %s", 1, "/* %s */ $1"},
      {"$$ %s $$ || $t$ %s $t$ || %s", 1, "$$ %s $$ || $t$ %s $t$ || $1"},
  };
  // Only a %s outside literals, quoted names, comments and dollar quotes counts towards n and gets
  // a number. Outside them a double %% shrinks to one.
  for (const Case& c : cases) EXPECT_EQ(TranslatePgMarkers(c.in, c.n), c.out) << c.in;
  // One marker for two values is refused, and so are a code other than %s and a lone percent sign
  // at the end.
  EXPECT_THROW(TranslatePgMarkers("a = %s", 2), PgError);
  EXPECT_THROW(TranslatePgMarkers("a = %d", 0), PgError);
  EXPECT_THROW(TranslatePgMarkers("100%", 0), PgError);
}

TEST(PgConnectionString, KeywordsInOrder) {
  dbPostgreSQL::ConnectParams p;
  p.host = "10.1.2.3";
  p.database = "postgres";
  p.user = "postgres";
  p.password = "pw";
  p.port = 5434;
  p.application_name = "zyndiag";
  EXPECT_EQ(dbPostgreSQL::ConnectionString(dbPostgreSQL::ConnectionKeywords(p)),
            "host=10.1.2.3 port=5434 user=postgres password=pw dbname=postgres application_name=zyndiag "
            "connect_timeout=10");
  // The legacy form leaves out the application name and the connect time-out.
  p.legacy = true;
  // The blank forces quotes round the value, and the inner quote and the backslash each get a
  // backslash in front.
  p.password = "a b'c\\";
  EXPECT_EQ(dbPostgreSQL::ConnectionString(dbPostgreSQL::ConnectionKeywords(p)),
            "host=10.1.2.3 port=5434 user=postgres password='a b\\'c\\\\' dbname=postgres");
  // The default application name is the program's file name without its folder.
  EXPECT_EQ(dbPostgreSQL::ProgramName(), "support_unit_tests");
}

TEST(PgValues, ConvertedByColumnType) {
  using dbPostgreSQL::ValueFromPg;
  EXPECT_EQ(ValueFromPg(pgoid::kBool, "t"), Value(true));
  EXPECT_EQ(ValueFromPg(pgoid::kBool, "f"), Value(false));
  EXPECT_TRUE(ValueFromPg(pgoid::kInt8, "-9000000000").isInt());
  EXPECT_EQ(ValueFromPg(pgoid::kInt8, "-9000000000"), Value(std::int64_t{-9000000000}));
  // A numeric without a fraction becomes an integer, while 1.5 becomes a floating-point value.
  EXPECT_TRUE(ValueFromPg(pgoid::kNumeric, "12").isInt());
  EXPECT_EQ(ValueFromPg(pgoid::kNumeric, "1.5"), Value(1.5));
  EXPECT_EQ(ValueFromPg(pgoid::kFloat8, "2.25"), Value(2.25));
  // The length 3 keeps the leading zero byte. The literal is split before A because the hex escape
  // would otherwise take it in as another digit.
  EXPECT_EQ(ValueFromPg(pgoid::kBytea, "\\x00ff41"), Value(Bytes(std::string("\0\xff" "A", 3))));
  EXPECT_EQ(ValueFromPg(pgoid::kTimestamp, "2024-01-02 03:04:05.5"), Value(DateTime{2024, 1, 2, 3, 4, 5, 500000}));
  // The offset is taken off to reach UTC: 01:04:05 at +02 is 23:04:05 on the day before, here in
  // the previous year.
  EXPECT_EQ(ValueFromPg(pgoid::kTimestampTz, "2024-01-01 01:04:05+02"), Value(DateTime{2023, 12, 31, 23, 4, 5}));
  EXPECT_EQ(ValueFromPg(pgoid::kTimestampTz, "2024-01-02 03:04:05-05:30"), Value(DateTime{2024, 1, 2, 8, 34, 5}));
  EXPECT_EQ(ValueFromPg(pgoid::kDate, "2024-02-29"), Value(DateTime{2024, 2, 29}));
  // Infinity has no date to stand for it, so the text is kept.
  EXPECT_EQ(ValueFromPg(pgoid::kTimestamp, "infinity"), Value("infinity"));
  EXPECT_EQ(ValueFromPg(pgoid::kText, "42"), Value("42"));
  // The whole text must be a number; 4x is not cut down to 4.
  EXPECT_THROW(ValueFromPg(pgoid::kInt4, "4x"), ValueError);
}

TEST(PgValues, ParametersByKind) {
  using dbPostgreSQL::PgParamFromValue;
  // An absent value is sent as a parameter without data.
  EXPECT_FALSE(PgParamFromValue(Value()).data);
  EXPECT_EQ(*PgParamFromValue(true).data, "t");
  // Even a small integer is declared with the eight-byte type.
  EXPECT_EQ(PgParamFromValue(5).type, pgoid::kInt8);
  EXPECT_EQ(*PgParamFromValue(DateTime{2024, 1, 2, 3, 4, 5}).data, "2024-01-02 03:04:05");
  const PgParam b = PgParamFromValue(Bytes("\x01"));
  EXPECT_TRUE(b.binary);
  EXPECT_EQ(b.type, pgoid::kBytea);
  // Text goes untyped, so the server types it from its place in the statement.
  EXPECT_EQ(PgParamFromValue("x").type, pgoid::kUnknown);
  // A list has no form as a single parameter.
  EXPECT_THROW(PgParamFromValue(List{1}), TypeError);
}

}  // namespace
}  // namespace zyn
