// The shared connection operations over a scripted connection: result shapes, the ID
// helpers, list sync, record and table maps, table helpers and the query log.
#include <gtest/gtest.h>

#include "support/tests/sql/ValuePrint.h"

#include <deque>
#include <optional>

#include "support/sql/ADO2.h"
#include "support/core/Logger.h"
#include "support/sql/SQLConnection.h"
#include "support/sql/SQLQueryLog.h"

namespace zyn {
namespace {

// Answers selects from a queue and records every statement.
class ScriptedConnection : public ADO2::SQLQueryBuilder, public SQLConnection {
 public:
  // The flag is handed out by the two hooks at the end of the class, which decide whether helper
  // writes are committed and whether map rows must be pairs.
  explicit ScriptedConnection(bool driverSide, Logger* logger = nullptr)
      : SQLConnection(logger), driverSide_(driverSide) {}
  // Stays the same for both values of the flag, as do the brackets and ? markers inherited from
  // the builder. A driver-side test here therefore still expects SQL Server texts.
  const char* dbtype() const override { return "SQLServer"; }
  // The object is its own builder through its first base class.
  const zyn::SQLQueryBuilder& builder() const override { return *this; }
  int TableExists(const std::string&) override { return tableExists; }
  // A commit is recorded among the statements so that tests can check its place, but it adds
  // nothing to bound. After a commit the same index in ran and bound no longer means the same
  // statement.
  void Commit() override { ran.push_back("COMMIT"); }
  void Close() override {}

  // Each select takes one entry from the front. Once the queue is empty, a select gives a result
  // without columns or rows, which is how the tests act out a row that is not found.
  std::deque<ResultRows> answers;
  std::vector<std::string> ran;
  std::vector<List> bound;
  // Handed back by TableExists as it is; a test sets it to 1 to act out a table that is already
  // there.
  int tableExists = 0;

 protected:
  // The parameters are copied because the pointer belongs to the caller. No list and an empty list
  // are both recorded as an empty one.
  void runStatement(const std::string& q, const List* params) override {
    ran.push_back(q);
    bound.push_back(params ? *params : List{});
  }
  ResultRows runSelect(const std::string& q, const List* params, bool firstRowOnly) override {
    ran.push_back(q);
    bound.push_back(params ? *params : List{});
    if (answers.empty()) return {};
    // Copied before the pop, which destroys the entry at the front.
    ResultRows r = answers.front();
    answers.pop_front();
    // Keeps the promise of a single row even when a test queued more, so the same answer can serve
    // every kind of select.
    if (firstRowOnly && r.rows.size() > 1) r.rows.resize(1);
    return r;
  }
  bool commitsHelperWrites() const override { return driverSide_; }
  bool mapRowsMustBePairs() const override { return driverSide_; }

 private:
  bool driverSide_;
};

// Builds an answer from column names and rows. Both are taken by value and moved on, so braced
// lists can be passed directly.
ResultRows rows(std::vector<std::string> cols, std::vector<List> r) { return {std::move(cols), std::move(r)}; }

TEST(SqlSelectShapes, EmptyAndFilledResults) {
  ScriptedConnection c(false);
  // Nothing is queued yet, so these calls show what an empty result looks like in each shape: an
  // absent value, an empty list, or no tuple and no record.
  EXPECT_TRUE(c.SelectFieldQ("q").isNone());
  EXPECT_TRUE(c.SelectFieldListQ("q").empty());
  EXPECT_TRUE(c.SelectTupleListQ("q").empty());
  EXPECT_FALSE(c.SelectTupleQ("q"));
  EXPECT_FALSE(c.SelectRecQ("q"));

  const ResultRows two = rows({"k", "v"}, {{1, "a"}, {2, "b"}});
  // Four copies, because each of the four calls below uses one up.
  c.answers = {two, two, two, two};
  // A single field is the first column of the first row, a field list is the first column of every
  // row, and a map takes its keys from the first column and its values from the second.
  EXPECT_EQ(c.SelectFieldQ("q"), Value(1));
  EXPECT_EQ(c.SelectFieldListQ("q"), (List{1, 2}));
  EXPECT_EQ(c.SelectRecListQ("q"), (std::vector<Dict>{Dict{{"k", 1}, {"v", "a"}}, Dict{{"k", 2}, {"v", "b"}}}));
  EXPECT_EQ(c.SelectMapQ("q"), (Dict{{1, "a"}, {2, "b"}}));
}

TEST(SqlSelectShapes, MapOfWiderRowsPerSide) {
  const ResultRows three = rows({"k", "a", "b"}, {{1, "x", "y"}});
  ScriptedConnection sqlServer(false), driver(true);
  sqlServer.answers = {three};
  // With more than two columns, the side without the flag gathers everything after the key into a
  // list.
  EXPECT_EQ(sqlServer.SelectMapQ("q"), (Dict{{1, List{"x", "y"}}}));
  driver.answers = {three};
  EXPECT_THROW(driver.SelectMapQ("q"), SQLError);
  // No answer is queued here, so there is no row to object to: the three field names alone are
  // enough for the refusal.
  EXPECT_THROW(driver.SelectMapTFC("T", {"a", "b", "c"}), SQLError);
}

TEST(SqlIDHelpers, ZeroIdInsertsAndCacheAvoidsQueries) {
  ScriptedConnection c(true);
  // An ID of 0 counts as not found. The first answer therefore leads to the insert and its commit,
  // and the second select then reads 7.
  c.answers = {rows({"ID"}, {{0}}), rows({"ID"}, {{7}})};
  EXPECT_EQ(c.GetIDForName("Names", "n1"), Value(7));
  EXPECT_EQ(c.ran, (std::vector<std::string>{"SELECT [ID] FROM Names WHERE [Name] = ?",
                                             "INSERT INTO Names ([Name]) VALUES (?)", "COMMIT",
                                             "SELECT [ID] FROM Names WHERE [Name] = ?"}));

  c.ran.clear();
  // Only the first select has an answer, so the one after the insert finds nothing either.
  c.answers = {rows({"ID"}, {})};
  EXPECT_THROW(c.GetIDForName("Names", "n2"), SQLError);  // inserted, then not found

  c.ran.clear();
  c.answers = {rows({"ID"}, {{3}})};
  // The first call uses up the only answer and the second must return the same 3 from the cache.
  // The count of one statement confirms that no second select ran.
  EXPECT_EQ(c.GetIDForRec("R", Dict{{"a", 1}, {"b", 2}}, true, true), Value(3));
  EXPECT_EQ(c.GetIDForRec("R", Dict{{"a", 1}, {"b", 2}}, true, true), Value(3));
  EXPECT_EQ(c.ran.size(), 1u);
  // Cached form: a row that cannot be found after the insert gives absent.
  c.answers = {};
  EXPECT_TRUE(c.GetIDForRec("R", Dict{{"a", 9}, {"b", 9}}, true, true).isNone());
  // With false as the last argument a name that is not found gives an absent value, where the
  // default form above throws.
  EXPECT_TRUE(c.GetIDForName("Names", "n3", false).isNone());
}

TEST(SqlSyncList, InsertsMissingDeletesExtraAndCommitsOnDriverSide) {
  ScriptedConnection c(true);
  // The table holds a and b while b and c are wanted, so c is inserted, a is deleted and b is left
  // alone.
  c.answers = {rows({"v"}, {{"a"}, {"b"}})};
  // The callback changes the record just before it is inserted. Its extra field therefore shows up
  // in the INSERT but not in the WHERE clause of the DELETE.
  auto [ins, del] = c.SyncListTFC("L", "v", Dict{{"owner", 4}}, {"b", "c"}, [](Dict& r) { r.set("extra", 1); });
  EXPECT_EQ(ins, (List{"c"}));
  EXPECT_EQ(del, (List{"a"}));
  EXPECT_EQ(c.ran, (std::vector<std::string>{"SELECT [v] FROM L WHERE [owner] = ?",
                                             "INSERT INTO L ([v], [owner], [extra]) VALUES (?, ?, ?)", "COMMIT",
                                             "DELETE FROM L WHERE [v] = ? AND [owner] = ?", "COMMIT"}));
  // bound has no entries for commits: index 0 is the select, 1 the insert and 2 the delete, which
  // is index 3 in ran.
  EXPECT_EQ(c.bound[1], (List{"c", 4, 1}));
  EXPECT_EQ(c.bound[2], (List{"a", 4}));
}

TEST(SqlRecMap, KeysLookupsAndDuplicates) {
  // Both records have the same b and differ in a, so a and b together form a unique key while b
  // alone does not.
  const std::vector<Dict> recs = {Dict{{"a", 1}, {"b", "x"}, {"v", 10}}, Dict{{"a", 2}, {"b", "x"}, {"v", 20}}};
  RecMap m({"a", "b"}, recs);
  EXPECT_EQ(m.size(), 2u);
  // A lookup by record picks out the key fields by name, so the order in which the record lists
  // them does not matter.
  EXPECT_TRUE(m.hasRec(Dict{{"b", "x"}, {"a", 2}}));
  EXPECT_FALSE(m.hasRec(Dict{{"a", 3}, {"b", "x"}}));
  // A lookup by bare values has no names to go by, so they must follow the order of the key
  // fields: a, then b.
  EXPECT_EQ((m[{1, "x"}].get("v")), Value(10));
  RecMap copy = m.copy();
  // Inserting a record whose key is already present replaces the old one and does not throw,
  // unlike duplicates given to the constructor. The change from 10 to 11 must stay in the copy.
  copy.insertRec(Dict{{"a", 1}, {"b", "x"}, {"v", 11}});
  EXPECT_EQ(m.getRec(Dict{{"a", 1}, {"b", "x"}})->get("v"), Value(10));
  EXPECT_EQ(copy.getRec(Dict{{"a", 1}, {"b", "x"}})->get("v"), Value(11));

  auto out = std::make_shared<MemoryTextStream>();
  // The constructor prints a report before it throws, so the output is caught here and put back
  // right after. The test's own pointer keeps the text readable once the stream is no longer in
  // use.
  SetStdOut(out);
  EXPECT_THROW(RecMap({"b"}, recs), ValueError);
  SetStdOut(nullptr);
  EXPECT_NE(out->text().find("RecMap Duplicate Keys 2 1"), std::string::npos);
}

TEST(SqlRecMap, DiffRecListsChangedFieldsWithNewValues) {
  // The values come from the second record. a is equal and left out, c is missing there and so
  // becomes an absent value, and d is new.
  EXPECT_EQ(DiffRec(Dict{{"a", 1}, {"b", 2}, {"c", 3}}, Dict{{"a", 1}, {"b", 5}, {"d", 4}}, {"a", "b", "c", "d"}),
            (Dict{{"b", 5}, {"c", Value()}, {"d", 4}}));
}

TEST(SqlTableMap, LoadsAddsMissingKeysAndUpdatesChangedValues) {
  ScriptedConnection c(true);
  // The map reads the table when it is constructed, so this answer must be queued first.
  c.answers = {rows({"k", "v"}, {{"a", 1}})};
  TableMap m(c, "T", {"k"}, {"v"});
  EXPECT_TRUE(m.has({"a"}));
  EXPECT_EQ(m[{"a"}]["v"], Value(1));

  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  c.ran.clear();
  // Reading the unknown key b inserts a row holding just the key and then selects its values; this
  // is the answer to that select.
  c.answers = {rows({"v"}, {{Value()}})};
  EXPECT_TRUE(m[{"b"}]["v"].isNone());
  SetStdOut(nullptr);
  // The addition is announced on standard output with the table, the key fields and the key
  // values.
  EXPECT_EQ(out->text(), "Adding T ['k'] ('b',)\n");
  EXPECT_EQ(c.ran, (std::vector<std::string>{"INSERT INTO T ([k]) VALUES (?)", "COMMIT",
                                             "SELECT [v] FROM T WHERE [k] = ?"}));

  c.ran.clear();
  m[{"a"}].set("v", 1);  // unchanged: nothing runs
  EXPECT_TRUE(c.ran.empty());
  c.answers = {rows({"v"}, {{2}})};
  m[{"a"}].set("v", 2);
  // Only the first statement is fixed here; the answer queued above is there for a select that
  // follows it.
  EXPECT_EQ(c.ran.front(), "UPDATE T SET [v] = ? WHERE [k] = ?");
  EXPECT_EQ(m[{"a"}]["v"], Value(2));
  // Only the value fields named at construction can be read; another name throws and does not give
  // an absent value.
  EXPECT_THROW(m[{"a"}]["other"], KeyError);
}

TEST(SqlUpdate, RecordWithoutItsKeyRunsNothing) {
  ScriptedConnection c(false);
  // The builder throws while the text is being made, so neither an update nor a commit may have
  // been recorded.
  EXPECT_THROW(c.ExecUpdateQuery("T", Dict{{"v", 2}}, {"k"}), SQLError);
  EXPECT_THROW(c.ExecUpdateQuery("T", Dict{{"v", 2}}, {}), SQLError);
  EXPECT_TRUE(c.ran.empty());
}

TEST(SqlTableHelpers, SQLServerForms) {
  ScriptedConnection c(false);
  c.CreateIndex("T", {"a", "b"}, {true, std::nullopt, true});
  // The index name is made from the table and its fields, T_a_b. These options give both the drop
  // in front and the word UNIQUE.
  EXPECT_EQ(c.ran, (std::vector<std::string>{"DROP INDEX T_a_b", "CREATE UNIQUE INDEX [T_a_b] ON [T] ([a], [b])"}));

  c.ran.clear();
  // Makes the table count as present, which is why a DROP TABLE comes before the CREATE.
  c.tableExists = 1;
  SQLTableOptions o;
  // Fields listed here come first, and missing is skipped because the record does not have it. The
  // remaining columns follow in alphabetical order: b, f, n, s, when.
  o.fieldOrder = {"name", "missing"};
  o.defaults = {{"n", "0"}};
  // An optional field is the one column without NOT NULL.
  o.optionalFields = {"when"};
  // Sets varchar(40) for name; s has no entry and gets 128.
  o.fieldSizes = {{"name", 40}};
  // The column types follow the sample values: a bool gives bit, 1.5 gives real, 1 gives int, text
  // gives varchar and a date gives datetime.
  c.CreateTableForRec("T", Dict{{"when", DateTime{}}, {"n", 1}, {"name", "x"}, {"f", 1.5}, {"b", true}, {"s", "y"}}, o);
  EXPECT_EQ(c.ran, (std::vector<std::string>{
                       "DROP TABLE T",
                       "CREATE TABLE [T] ([ID] int IDENTITY PRIMARY KEY, [name] varchar(40) NOT NULL, [b] bit NOT NULL, "
                       "[f] real NOT NULL, [n] int DEFAULT 0 NOT NULL, [s] varchar(128) NOT NULL, [when] datetime)"}));
}

class CapturingLogger : public Logger {
 public:
  std::string text;
  void _write(std::string_view t) override { text.append(t); }
};

TEST(SqlQueryLog, WhichStatementsHideTheirValues) {
  // The same update with both kinds of marker: the parameter that belongs to propKey must be found
  // either way.
  const std::string update = "UPDATE IS2Properties SET [propStrVal] = ? WHERE [uuid] = ? AND [propKey] = ?";
  const std::string updatePg = "UPDATE IS2Properties SET propStrVal = %s WHERE uuid = %s AND propKey = %s";
  const std::string insert = "INSERT INTO IS2Properties ([uuid], [propKey], [propType], [propStrVal]) VALUES (?, ?, ?, ?)";
  const std::string read = "SELECT propStrVal FROM IS2Properties WHERE uuid = ? AND propKey = ";
  struct Case {
    std::string query;
    // Without a value the function is given a null pointer, the case of a statement run without
    // parameters.
    std::optional<List> params;
    bool hidden;
  } cases[] = {
      // Columns that name a secret.
      {"UPDATE Users SET Password = ? WHERE ID = ?", List{"x", 1}, true},
      {"UPDATE Users SET pwd = 'x'", std::nullopt, true},
      {"SELECT passwd, secretAnswer FROM Users", std::nullopt, true},
      {"UPDATE T SET name = ?", List{"x"}, false},
      {"SELECT a FROM T", std::nullopt, false},
      // Item-store properties whose name suggests a secret, bound or written as a literal.
      {update, List{"s3cret", 7, "Password"}, true},
      {updatePg, List{"s3cret", 7, "AdminPwd"}, true},
      {update, List{"s3cret", 7, "passwd"}, true},
      {update, List{"s3cret", 7, "ClientSecret"}, true},
      {update, List{"s3cret", 7, "LicenseKey"}, true},
      {update, List{"s3cret", 7, "ACCESS_TOKEN"}, true},
      {insert, List{7, "DBPassword", 3, "s3cret"}, true},
      {read + "'ApiToken'", List{7}, true},
      {read + "'it''s a key'", List{7}, true},
      {read + "?", List{7, "keyring"}, true},
      // Other properties, and the same words where no property is named.
      {update, List{"f", 7, "flag"}, false},
      {read + "'Color'", List{7}, false},
      {read + "'unterminated", List{7}, false},
      {"UPDATE IS2Properties SET propStrVal = ? WHERE uuid = ?", List{"token", 7}, false},
      {"UPDATE T SET name = ?", List{"LicenseKey"}, false},
      {update, List{"f", 7, 42}, false},
  };
  // For IS2Properties the name compared with propKey decides, whether bound or literal. The third
  // parameter Password hides the update, but token bound to propStrVal does not, since no property
  // is named there. The number 42 as a name hides nothing.
  for (const Case& c : cases)
    EXPECT_EQ(QueryLogHidesValues(c.query, c.params ? &*c.params : nullptr), c.hidden) << c.query;
}

TEST(SqlQueryLog, LinesAndSecretsKeptOut) {
  // Bytes outside ASCII are dropped from the line, so the last letter of the word disappears. A
  // statement without parameters ends in None.
  EXPECT_EQ(FormatQueryLogLine("SelectFieldQ", "SELECT a FROM T WHERE b = 'caf\xC3\xA9'", nullptr),
            "[SelectFieldQ] SELECT a FROM T WHERE b = 'caf' None");
  const List p{1, "x"};
  EXPECT_EQ(FormatQueryLogLine("ExecQuery", "UPDATE T SET a = ?", &p), "[ExecQuery] UPDATE T SET a = ? [1, 'x']");
  const List secret{"hunter2", 5};
  // Once a statement counts as secret, all its values are masked, even the harmless 5. The doubled
  // quote in 'bob''s' does not end the literal, so the whole of it becomes a single '***'.
  EXPECT_EQ(FormatQueryLogLine("ExecQuery", "UPDATE Users SET Password = ? WHERE Name = 'bob''s' AND ID = ?", &secret),
            "[ExecQuery] UPDATE Users SET Password = ? WHERE Name = '***' AND ID = ? [***, ***]");
  const List prop{"s3cret", 7, "Password"};
  // No column here names a secret; the third parameter does, and it hides all three values, itself
  // included.
  EXPECT_EQ(FormatQueryLogLine("ExecQuery", "UPDATE IS2Properties SET propStrVal = ? WHERE uuid = ? AND propKey = ?", &prop),
            "[ExecQuery] UPDATE IS2Properties SET propStrVal = ? WHERE uuid = ? AND propKey = ? [***, ***, ***]");
  EXPECT_EQ(FormatQueryLogLine("SelectFieldQ", "SELECT propStrVal FROM IS2Properties WHERE propKey = 'ApiToken'", nullptr),
            "[SelectFieldQ] SELECT propStrVal FROM IS2Properties WHERE propKey = '***' None");

  CapturingLogger log;
  ScriptedConnection c(false, &log);
  c.ExecInsertQuery("T", Dict{{"a", 1}});
  c.SelectTupleListQ("SELECT 1");
  // The insert helper is logged under the name ExecQuery, and no commit appears because the
  // connection was made without the driver-side flag.
  EXPECT_EQ(log.text, "[ExecQuery] INSERT INTO T ([a]) VALUES (?) [1]\n[SelectTupleListQ] SELECT 1 None\n");
}

}  // namespace
}  // namespace zyn
