// Statement texts and parameter orders of the query builder, both sides.
#include <gtest/gtest.h>

#include "support/tests/sql/ValuePrint.h"

#include "support/sql/ADO2.h"
#include "support/sql/dbPostgreSQL.h"
#include "support/sql/dbWrap.h"

namespace zyn {
namespace {

// Fixes the exact statement texts and the parameter lists that the query builders produce, without
// running anything. Three builders at file scope serve the tests: one for SQL Server with ?
// markers and bracketed names, one for PostgreSQL with %s markers and bare names, and a generic
// one. A build call returns text and parameters together, while BuildCriteria returns text and
// fills a list passed to it. In both forms the values must stand in the order in which their
// markers appear in the text.
ADO2::SQLQueryBuilder ms;
dbPostgreSQL::SQLQueryBuilder pg;
dbWrap::SQLQueryBuilder generic(dbWrap::ParamStyle::qmark);

// A sort direction stays outside the brackets, a key that already has brackets or is a function
// call is left alone, and a closing bracket inside a name is doubled, so x]y becomes [x]]y]. The
// two bracket styles part ways on a star after a table name and on AS.
TEST(SqlKey, QuotingRulesPerSide) {
  struct Case {
    const char* key;
    const char* sqlServer;
    const char* driver;
  } cases[] = {
      {"a", "[a]", "[a]"},
      {"*", "*", "*"},
      {"[done]", "[done]", "[done]"},
      {"count(*)", "count(*)", "count(*)"},
      {"a DESC", "[a] DESC", "[a] DESC"},
      {"t.c ASC", "[t].[c] ASC", "[t].[c] ASC"},
      {"t.*", "[t].[*]", "[t].*"},
      {"a AS b", "[a AS b]", "[a] AS [b]"},
      {"t.a AS b", "[t].[a AS b]", "[t].[a] AS [b]"},
      {"x]y", "[x]]y]", "[x]]y]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ms.SQLKey(c.key), c.sqlServer) << c.key;
    EXPECT_EQ(generic.SQLKey(c.key), c.driver) << c.key;
    // The PostgreSQL builder gives back each of these keys unchanged, so a name that needs quotes
    // gets none from it.
    EXPECT_EQ(pg.SQLKey(c.key), c.key) << c.key;
  }
}

TEST(SqlBuildSelect, CriteriaKindsInOrderOnBothSides) {
  // The kind of value picks the operator: an absent value gives IS NULL and binds nothing, a list
  // gives IN with one marker for each element, and a plain value gives an equals sign. The list is
  // flattened into the parameters, hence 1, 2, 3.
  const Criteria crit{{"x", Value()}, {"y", List{1, 2}}, {"z", 3}};
  const BuiltQuery a = ms.BuildSelectQueryTFC("T", {"a", "b.c DESC"}, crit);
  EXPECT_EQ(a.text, "SELECT [a], [b].[c] DESC FROM T WHERE [x] IS NULL AND [y] IN (?,?) AND [z] = ?");
  EXPECT_EQ(a.params, (List{1, 2, 3}));
  const BuiltQuery b = pg.BuildSelectQueryTFC("T", {"a", "b.c DESC"}, crit);
  // The two blanks after SELECT are expected: DISTINCT goes between them when it is asked for.
  EXPECT_EQ(b.text, "SELECT  a, b.c DESC FROM T WHERE x IS NULL AND y IN (%s,%s) AND z = %s");
  EXPECT_EQ(b.params, (List{1, 2, 3}));
}

TEST(SqlBuildSelect, EmptyCriteriaAndGroupCriteriaWithoutGroupAreLeftOut) {
  SelectOptions o;
  // With no group list there is no HAVING clause to hold this criterion, so its value 1 must not
  // show up among the parameters either.
  o.groupCriteria = Criteria{{"n", 1}};
  EXPECT_EQ(ms.BuildSelectQueryTFC("T", {"a"}, {}, o), (BuiltQuery{"SELECT [a] FROM T", {}}));
  EXPECT_EQ(pg.BuildSelectQueryTFC("T", {"a"}, Criteria(Dict{}), o), (BuiltQuery{"SELECT  a FROM T", {}}));
}

TEST(SqlBuildSelect, GroupHavingOrderAndDriverExtras) {
  SelectOptions o;
  o.groupList = {"a"};
  // Helpers such as GT and LIKE wrap the value, so the criterion brings its own operator instead
  // of the equals sign.
  o.groupCriteria = Criteria{{"count(*)", ms.GT(2)}};
  o.sortOrder = {"a DESC", "b"};
  const BuiltQuery q = ms.BuildSelectQueryTFC("T", {"a", "count(*)"}, Criteria{{"b", ms.LIKE("x%")}}, o);
  EXPECT_EQ(q.text,
            "SELECT [a], count(*) FROM T WHERE [b] LIKE ? GROUP BY [a] HAVING count(*) > ? ORDER BY [a] DESC, [b]");
  // WHERE comes before HAVING in the text, so x% is bound before 2 although the group criteria
  // were set first.
  EXPECT_EQ(q.params, (List{"x%", 2}));

  SelectOptions d;
  d.distinct = true;
  d.limit = 5;
  d.sortOrder = {"a"};
  EXPECT_EQ(pg.BuildSelectQueryTFC("T", {"a"}, {}, d).text, "SELECT DISTINCT a FROM T ORDER BY a LIMIT 5");
  // The SQL Server side has neither.
  EXPECT_EQ(ms.BuildSelectQueryTFC("T", {"a"}, {}, d).text, "SELECT [a] FROM T ORDER BY [a]");
}

TEST(SqlCriteria, ComparisonsAndNodes) {
  List p;
  // Or puts brackets round both sides. NE of an absent value turns into IS NOT NULL without a
  // marker, so 1 is the only parameter.
  EXPECT_EQ(ms.BuildCriteria(Criteria::Or(Criteria{{"a", 1}}, Criteria{{"b", ms.NE(Value())}}), p),
            "([a] = ?) OR ([b] IS NOT NULL)");
  EXPECT_EQ(p, (List{1}));

  // Emptied so that the next comparison sees the values of the next call alone.
  p.clear();
  // NE follows the kind of its value: a list gives NOT IN, a plain value gives <>. Fields within
  // one Criteria are joined without brackets, whereas joining two through AND brackets each side.
  const Criteria c{{"a", ms.NE(List{1, 2})}, {"b", ms.NE(3)}, {"c", ms.LE(4)}, {"d", ms.LT(5)}, {"e", ms.GE(6)}};
  EXPECT_EQ(ms.BuildCriteria(ms.AND(c, Criteria{{"f", ms.GT(7)}}), p),
            "([a] NOT IN (?,?) AND [b] <> ? AND [c] <= ? AND [d] < ? AND [e] >= ?) AND ([f] > ?)");
  EXPECT_EQ(p, (List{1, 2, 3, 4, 5, 6, 7}));

  p.clear();
  // A tuple is treated like a list, and a list with one element still uses the IN form.
  EXPECT_EQ(pg.BuildCriteria(Criteria{{"a", Value::tuple({1, 2, 3})}, {"b", pg.NE(List{4})}}, p),
            "a IN (%s,%s,%s) AND b NOT IN (%s)");
  EXPECT_EQ(p, (List{1, 2, 3, 4}));
}

TEST(SqlCriteria, VariableBindsNothing) {
  List p;
  // VAR names a column, so it is quoted like a key and gets no marker. The only marker then
  // belongs to c, and binding a value for a as well would shift the list.
  EXPECT_EQ(ms.BuildCriteria(Criteria{{"a", ms.GE(ms.VAR("t.b"))}, {"c", 1}}, p), "[a] >= [t].[b] AND [c] = ?");
  EXPECT_EQ(p, (List{1}));
}

TEST(SqlCriteria, SubQueryParametersAreBoundInPlace) {
  // Both elements are cast to the common base because the loop's initializer list needs one type
  // for its elements.
  for (const zyn::SQLQueryBuilder* b : {static_cast<const zyn::SQLQueryBuilder*>(&ms),
                                        static_cast<const zyn::SQLQueryBuilder*>(&pg)}) {
    List p;
    const std::string text = b->BuildCriteria(
        Criteria{{"x", 1}, {"a", b->SubQueryTFC("U", {"c"}, Criteria{{"d", "it's ?"}})}, {"z", 3}}, p);
    // The subquery's value lies between the outer ones, just as its marker lies between theirs in
    // the text. The question mark inside that value is data and stays there.
    EXPECT_EQ(p, (List{1, "it's ?", 3}));
    const std::string m = b->marker();
    EXPECT_EQ(text, b->SQLKey("x") + " = " + m + " AND " + b->SQLKey("a") + " IN (SELECT " +
                        (b == &pg ? " c" : "[c]") + " FROM U WHERE " + b->SQLKey("d") + " = " + m +
                        ") AND " + b->SQLKey("z") + " = " + m);
  }
}

TEST(SqlBuildWrites, InsertUpdateDelete) {
  // Column names and values come from the same record in the same order, so each marker matches
  // its column.
  EXPECT_EQ(ms.BuildInsertQuery("T", Dict{{"a", 1}, {"b", "x"}}),
            (BuiltQuery{"INSERT INTO T ([a], [b]) VALUES (?, ?)", {1, "x"}}));
  // This form pairs fields and values by position.
  EXPECT_EQ(pg.BuildInsertListQuery("T", {"a", "b"}, {1, 2}),
            (BuiltQuery{"INSERT INTO T (a, b) VALUES (%s, %s)", {1, 2}}));
  // Assignment values come before the key values.
  EXPECT_EQ(ms.BuildUpdateQuery("T", Dict{{"k", 5}, {"v", "x"}}, {"k"}),
            (BuiltQuery{"UPDATE T SET [v] = ? WHERE [k] = ?", {"x", 5}}));
  // The absent value is written as IS NULL, so the parameter list is empty.
  EXPECT_EQ(ms.BuildDeleteQuery("T", Criteria{{"a", Value()}}), (BuiltQuery{"DELETE FROM T WHERE [a] IS NULL", {}}));
  // Without criteria a delete covers the whole table. BuildUpdateQuery is stricter and throws when
  // its key fields are missing.
  EXPECT_EQ(pg.BuildDeleteQuery("T"), (BuiltQuery{"DELETE FROM T", {}}));
}

TEST(SqlBuildWrites, UpdateRefusesARecordWithoutItsKeys) {
  // Without every key field in the record the WHERE clause would be missing or partial,
  // and the statement would change every row, or many.
  struct Case {
    Dict rec;
    std::vector<std::string> keys;
    const char* message;
  } cases[] = {
      {Dict{{"v", "x"}}, {}, "BuildUpdateQuery: no primary-key fields given for T"},
      {Dict{{"v", "x"}}, {"k"}, "BuildUpdateQuery: the record for T lacks its primary-key field \"k\""},
      {Dict{{"uuid", 7}, {"propStrVal", "x"}}, {"uuid", "propKey"},
       "BuildUpdateQuery: the record for T lacks its primary-key field \"propKey\""},
      {Dict{{"K", 5}, {"v", "x"}}, {"k"}, "BuildUpdateQuery: the record for T lacks its primary-key field \"k\""},
  };
  dbWrap::LiteralValues lit;
  // The form that takes literal expressions has to refuse the same records, so it is called with
  // one for the field v.
  lit.emplace("v", pg.datePart("year", "d"));
  // The cases are an empty key list, a missing single key, one of two keys missing, and a key that
  // differs in letter case: a field K does not stand in for k.
  for (const Case& c : cases) {
    for (const zyn::SQLQueryBuilder* b : {static_cast<const zyn::SQLQueryBuilder*>(&ms),
                                          static_cast<const zyn::SQLQueryBuilder*>(&pg)}) {
      try {
        b->BuildUpdateQuery("T", c.rec, c.keys);
        ADD_FAILURE() << c.message;
      } catch (const SQLError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    EXPECT_THROW(pg.BuildUpdateQuery("T", c.rec, c.keys, lit), SQLError) << c.message;
  }
  // A key field holding NULL is still a key: the row is named by IS NULL.
  EXPECT_EQ(ms.BuildUpdateQuery("T", Dict{{"k", Value()}, {"v", "x"}}, {"k"}),
            (BuiltQuery{"UPDATE T SET [v] = ? WHERE [k] IS NULL", {"x"}}));
}

TEST(SqlBuildWrites, UpdateWithLiteralExpressions) {
  dbWrap::LiteralValues lit;
  lit.emplace("t", pg.datePart("year", "d"));
  // The field t is in both the record and the literals. The expression wins and is written into
  // the text, so the record's value is not bound and the parameters are just y and 5.
  EXPECT_EQ(pg.BuildUpdateQuery("T", Dict{{"k", 5}, {"t", "ignored"}, {"v", "y"}}, {"k"}, lit),
            (BuiltQuery{"UPDATE T SET t = date_part('year', d), v = %s WHERE k = %s", {"y", 5}}));
  // The generic builder writes DatePart with a bracketed field, while the PostgreSQL one writes
  // date_part with a bare name.
  EXPECT_EQ(generic.datePart("month", "d").sql(), "DatePart('month', [d])");
  EXPECT_EQ(pg.dateAdd("day", -3, "d").sql(), "DateAdd('day', -3, d)");
  // The part name goes into the statement as a quoted literal, so a quote within it is doubled.
  EXPECT_EQ(dbWrap::SQLQueryBuilder::datePartKey("it's"), "'it''s'");
}

TEST(SqlJoin, SimpleAliasedAndNested) {
  EXPECT_EQ(ms.join("IS2Structures", "IS2Properties", "uuid", "uuid"),
            "[IS2Structures] INNER JOIN [IS2Properties] ON [IS2Structures].[uuid] = [IS2Properties].[uuid]");
  EXPECT_EQ(pg.join("IS2Structures", "IS2Properties", "uuid", "uuid"),
            "IS2Structures INNER JOIN IS2Properties ON IS2Structures.uuid = IS2Properties.uuid");

  const std::string first = ms.join("A", "B", "id", "aid");
  JoinOptions o;
  o.aliasRight = "c";
  // An earlier join used as the left side is put in brackets. Once the right table has an alias,
  // the ON clause must use c and not C.
  EXPECT_EQ(ms.left_join(first, "C", JoinField("B", "cid"), "id", o),
            "([A] INNER JOIN [B] ON [A].[id] = [B].[aid]) LEFT JOIN [C] AS [c] ON [B].[cid] = [c].[id]");
  // The options are reused, so the alias c still applies. The reference B qualifies the plain
  // field cid, while B.x already names its table and is taken as it is.
  o.refLeft = "B";
  EXPECT_EQ(pg.right_join(pg.join("A", "B", "id", "aid"), "C", "cid", "B.x", o),
            "(A INNER JOIN B ON A.id = B.aid) RIGHT JOIN C AS c ON B.cid = B.x");
}

TEST(SqlJoin, EarlierJoinWithoutReferenceFails) {
  const std::string first = ms.join("A", "B", "id", "aid");
  // The left side now holds two tables, so a bare cid does not say which one it belongs to, and
  // the builder throws instead of picking one.
  EXPECT_THROW(ms.join(first, "C", "cid", "id"), SQLError);
  // A (table, field) pair names the reference on the SQL Server side only.
  EXPECT_THROW(pg.join(pg.join("A", "B", "id", "aid"), "C", JoinField("B", "cid"), "id"), SQLError);
}

TEST(SqlDateRange, CriteriaAndCalendar) {
  // The range crosses the end of February in a leap year, so a calendar that skipped the 29th
  // would show up in both counts.
  const DateTime s{2024, 2, 27}, e{2024, 3, 1};
  const dbWrap::DateRange r(s, e);
  EXPECT_EQ(r.str(), "DateRange(2024-02-27 - 2024-03-01)");
  // days gives the distance between the two dates, 3, while dates lists both ends and so has four
  // entries.
  EXPECT_EQ(r.days(), 3);
  EXPECT_EQ(r.dates(), (std::vector<DateTime>{{2024, 2, 27}, {2024, 2, 28}, {2024, 2, 29}, {2024, 3, 1}}));
  EXPECT_EQ(r.endDateTime(), (DateTime{2024, 3, 1, 23, 59, 59}));

  List p;
  // The start condition joins the caller's criteria in one group and the end condition is added as
  // a second. The end is bound as 23:59:59, so rows from the last day are included.
  EXPECT_EQ(ms.BuildCriteria(r.buildTimestampCriteria(ms, Criteria{{"a", 1}}, "d"), p),
            "([a] = ? AND [d] >= ?) AND ([d] <= ?)");
  EXPECT_EQ(p, (List{1, s, DateTime{2024, 3, 1, 23, 59, 59}}));
  p.clear();
  pg.BuildCriteria(r.buildDateCriteria(pg, {}, "d"), p);
  // The date form binds the two dates as they are, without moving the end to the last second of
  // its day.
  EXPECT_EQ(p, (List{s, e}));

  // TZ=UTC in the tests: local seconds are UTC seconds.
  EXPECT_EQ(r.getTimes(), (std::pair<std::int64_t, std::int64_t>{1708992000, 1709337599}));
}

TEST(SqlDateRange, RejectsReversedRangesAndNonDates) {
  // A range of one day is valid. The ones below fail because the end lies before the start,
  // because a bound has a time of day, or because 30 February does not exist.
  EXPECT_NO_THROW(dbWrap::DateRange(DateTime{2024, 1, 1}, DateTime{2024, 1, 1}));
  EXPECT_THROW(dbWrap::DateRange(DateTime{2024, 1, 2}, DateTime{2024, 1, 1}), ValueError);
  EXPECT_THROW(dbWrap::DateRange(DateTime{2024, 1, 1, 12}, DateTime{2024, 1, 2}), ValueError);
  EXPECT_THROW(dbWrap::DateRange(DateTime{2024, 2, 30}, DateTime{2024, 3, 2}), ValueError);
}

}  // namespace
}  // namespace zyn
