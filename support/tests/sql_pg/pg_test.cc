// The PostgreSQL connection against a real server.
#include <gtest/gtest.h>

#include <functional>

#include "support/tests/sql/ValuePrint.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "support/core/Logger.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn {
namespace {

using dbPostgreSQL::Connection;

// Keeps log output in memory. The counter goes up once for each _write call, not for each line
// feed, so a test can tell how many messages a connection logged.
class CapturingLog : public Logger {
 public:
  int lines = 0;
  std::string text;
  void _write(std::string_view t) override {
    text.append(t);
    ++lines;
  }
};

// A fresh committed table for the test, dropped at the end.
class PgTable : public ::testing::Test {
 protected:
  // Without a server the macro returns here and db stays null, which TearDown has to expect. The
  // final Commit makes the empty table visible to other connections, count() among them.
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    params = p;
    table = TestTable();
    db = std::make_unique<Connection>(params);
    db->ExecQuery("DROP TABLE IF EXISTS " + table);
    db->ExecQuery("CREATE TABLE " + table + " (id integer, name text, propKey text, data bytea, at timestamp)");
    db->Commit();
  }
  void TearDown() override {
    if (!db) return;
    db.reset();  // its open transaction would hold the table
    // A new connection works whatever state the test left db in: closed, failed in mid-transaction
    // or holding uncommitted rows.
    Connection cleanup(params);
    cleanup.ExecQuery("DROP TABLE IF EXISTS " + table);
    cleanup.Commit();
  }
  // Counts through a connection of its own, so it sees committed rows and not those still pending
  // in db. Tests use it to tell whether a write was committed.
  Value count() {
    Connection other(params);
    return other.SelectFieldQ("SELECT count(*) FROM " + table);
  }

  dbPostgreSQL::ConnectParams params;
  std::string table;
  std::unique_ptr<Connection> db;
};

TEST_F(PgTable, PercentMarkersBesideLiteralPercents) {
  db->ExecInsertQuery(table, Dict{{"id", 1}, {"name", "a%b"}});
  db->ExecInsertQuery(table, Dict{{"id", 2}, {"name", "a%c"}});
  const List p{2};
  // Both names fit LIKE 'a%', so the bound id decides. The quoted % stays as it is while the %s
  // after it takes the parameter.
  EXPECT_EQ(db->SelectFieldQ("SELECT name FROM " + table + " WHERE name LIKE 'a%' AND id = %s", &p), Value("a%c"));
  // Outside quotes a literal % is written %% when there are parameters, and as it is without.
  const List none;
  // An empty list still counts as having parameters: %% becomes one %, and 7 modulo 4 is 3. The
  // next call passes no list, so its single % goes through unchanged.
  EXPECT_EQ(db->SelectFieldQ("SELECT 7 %% 4", &none), Value(3));
  EXPECT_EQ(db->SelectFieldQ("SELECT 7 % 4"), Value(3));
}

TEST_F(PgTable, EverySelectShape) {
  const std::vector<List> rows = {{1, "x", "k1"}, {2, "y", "k2"}, {3, "y", "k3"}};
  for (const List& r : rows) db->ExecInsertListQuery(table, {"id", "name", "propKey"}, {r});
  const std::string q = "SELECT id, name FROM " + table + " ORDER BY id";
  EXPECT_EQ(db->SelectFieldQ(q), Value(1));
  EXPECT_EQ(db->SelectFieldListQ(q), (List{1, 2, 3}));
  EXPECT_EQ(db->SelectTupleQ(q), (List{1, "x"}));
  EXPECT_EQ(db->SelectTupleListQ(q), (std::vector<List>{{1, "x"}, {2, "y"}, {3, "y"}}));
  EXPECT_EQ(db->SelectRecQ(q), (Dict{{"id", 1}, {"name", "x"}}));
  EXPECT_EQ(db->SelectRecListQ(q).size(), 3u);
  // The first column becomes the key and the second the value, so a query for a map must select
  // exactly two columns.
  EXPECT_EQ(db->SelectMapQ(q), (Dict{{1, "x"}, {2, "y"}, {3, "y"}}));
  auto [cols, all] = db->SelectKeyTupleListQ(q);
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(all.size(), 3u);
  // The cursor moves forward through the three rows: fetchone takes the first, fetchall the two
  // that remain, and a further fetchone finds nothing.
  auto cursor = db->SelectCursorQ(q);
  EXPECT_EQ(cursor->fetchone(), (List{1, "x"}));
  EXPECT_EQ(cursor->fetchall().size(), 2u);
  EXPECT_FALSE(cursor->fetchone());

  // Builder forms: names go unquoted and the server folds propKey to propkey.
  EXPECT_EQ(db->SelectFieldTFC(table, {"propKey"}, Criteria{{"id", 2}}), Value("k2"));
  SelectOptions d;
  d.distinct = true;
  d.sortOrder = {"name"};
  EXPECT_EQ(db->SelectFieldListTFC(table, {"name"}, {}, d), (List{"x", "y"}));
  SelectOptions lim;
  lim.limit = 2;
  lim.sortOrder = {"id DESC"};
  // NE of an empty Value has to mean IS NOT NULL, since a comparison with NULL matches no row in
  // SQL. All three rows have names, so the descending order and the limit leave 3 and 2.
  EXPECT_EQ(db->SelectTupleListTFC(table, {"id"}, Criteria{{"name", db->NE(Value())}}, lim),
            (std::vector<List>{{3}, {2}}));
  EXPECT_EQ(db->SelectRecTFC(table, {"id"}, Criteria::Or(Criteria{{"id", 9}}, Criteria{{"name", "x"}})),
            (Dict{{"id", 1}}));
  // A list as criterion matches any of its elements, here ids 1 and 3, so row 2 is left out of the
  // map.
  EXPECT_EQ(db->SelectMapTFC(table, {"propKey", "id"}, Criteria{{"id", List{1, 3}}}), (Dict{{"k1", 1}, {"k3", 3}}));

  // No rows.
  const std::string none = "SELECT id FROM " + table + " WHERE id < 0";
  EXPECT_TRUE(db->SelectFieldQ(none).isNone());
  EXPECT_TRUE(db->SelectFieldListQ(none).empty());
  EXPECT_TRUE(db->SelectTupleListQ(none).empty());
  EXPECT_FALSE(db->SelectRecQ(none));
  // Rows must be pairs for a map.
  EXPECT_THROW(db->SelectMapQ("SELECT id, name, propKey FROM " + table), SQLError);
}

TEST_F(PgTable, ValuesRoundTripByServerType) {
  // The length is passed because the literal starts with a NUL byte, where a plain C string would
  // end. The quote and the backslash are there to test escaping.
  const std::string bytes("\0\x01\xff'\\", 5);
  const DateTime at{2024, 2, 29, 13, 14, 15, 250000};
  db->ExecInsertQuery(table, Dict{{"id", 1}, {"name", "caf\xC3\xA9 'q'"}, {"data", Bytes(bytes)}, {"at", at}});
  const auto row = db->SelectTupleQ("SELECT name, data, at, true, 2.5::float8, 10::numeric, "
                                    "'2024-01-01 00:30:00+01'::timestamptz FROM " + table);
  ASSERT_TRUE(row);
  // The numeric 10 compares equal to an integer. The timestamptz comes back as UTC without a zone:
  // 00:30 at +01 is 23:30 on the day before, here in the previous year.
  EXPECT_EQ(*row, (List{"caf\xC3\xA9 'q'", Bytes(bytes), at, true, 2.5, 10, DateTime{2023, 12, 31, 23, 30}}));
  const List p{Bytes(bytes), at};
  EXPECT_EQ(db->SelectFieldQ("SELECT id FROM " + table + " WHERE data = %s AND at = %s", &p), Value(1));
}

TEST_F(PgTable, TextWithNulIsAnErrorAndTouchesNoRow) {
  db->ExecInsertListQuery(table, {"id", "name"}, {{1, "victim"}, {2, "victim\x01-not-this-one"}});
  db->Commit();
  // Twenty bytes: six for victim, one NUL and thirteen after it. Cut at the NUL it would equal the
  // name in row 1, so a write that lost the tail would hit that row.
  const std::string nul("victim\0-not-this-one", 20);
  const std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
  // Covers the ways text gets into a statement: criteria, updated values, single and multiple
  // inserts, and the statement itself. Cut at its NUL, the last one would be a complete DELETE
  // without the id condition.
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"delete by a bound value", [&] { db->ExecDeleteQuery(table, Criteria{{"name", nul}}); }},
      {"update by a bound value", [&] { db->ExecUpdateQuery(table, Dict{{"name", nul}, {"id", 9}}, {"name"}); }},
      {"insert", [&] { db->ExecInsertQuery(table, Dict{{"id", 3}, {"name", nul}}); }},
      {"insert of many rows, the last one bad",
       [&] { db->ExecInsertListQuery(table, {"id", "name"}, {{4, "fine"}, {5, nul}}); }},
      {"statement text", [&] { db->ExecQuery("DELETE FROM " + table + " WHERE name = 'victim'" + std::string(1, '\0') +
                                             " AND id = 3"); }},
  };
  for (const auto& [label, write] : writes) {
    try {
      write();
      ADD_FAILURE() << label << ": accepted";
    } catch (const PgError& e) {
      // rfind from position 0 is a prefix test, so the message may go on after the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(refused, 0), 0u) << label << ": " << e.what();
      EXPECT_EQ(e.sqlstate(), "22021") << label;
    }
    // Refused before it reached the server: the transaction is still usable.
    db->Commit();
  }
  // Each refused write was followed by a Commit, so a row 4 sent ahead of the bad row 5 would show
  // up here. Its absence shows that the list is refused as a whole.
  EXPECT_EQ(db->SelectTupleListQ("SELECT id, name FROM " + table + " ORDER BY id"),
            (std::vector<List>{{1, "victim"}, {2, "victim\x01-not-this-one"}}));
  // A NUL in binary data is data.
  db->ExecInsertQuery(table, Dict{{"id", 6}, {"data", Bytes(nul)}});
  const List six{6};
  EXPECT_EQ(db->SelectFieldQ("SELECT data FROM " + table + " WHERE id = %s", &six), Value(Bytes(nul)));
}

TEST_F(PgTable, CloseOrDropWithoutCommitLeavesDataUnchanged) {
  db->ExecInsertQuery(table, Dict{{"id", 1}});
  db->Close();
  EXPECT_EQ(count(), Value(0));
  EXPECT_THROW(db->SelectFieldQ("SELECT 1"), SQLError);
  {
    // This connection goes out of scope with neither Close nor Commit, so its destructor must also
    // discard the update and the insert.
    Connection other(params);
    other.ExecQuery("UPDATE " + table + " SET id = 5");
    other.ExecInsertQuery(table, Dict{{"id", 2}});
  }
  EXPECT_EQ(count(), Value(0));
  db = std::make_unique<Connection>(params);
  db->ExecInsertQuery(table, Dict{{"id", 3}});
  db->Commit();
  EXPECT_EQ(count(), Value(1));
}

TEST_F(PgTable, OneInsertStatementForManyRows) {
  CapturingLog log;
  Connection logged(params, &log);
  // The returned text has one group of markers however many rows are bound. An empty Value stands
  // for NULL.
  const std::string text = logged.ExecInsertListQuery(table, {"id", "name"}, {{1, "a"}, {2, Value()}, {3, "c"}});
  EXPECT_EQ(text, "INSERT INTO " + table + " (id, name) VALUES (%s,%s)");
  logged.Commit();
  EXPECT_EQ(count(), Value(3));
  EXPECT_EQ(log.lines, 2);  // construction and the one statement
  // An empty row list still gives back the statement text and raises no error.
  EXPECT_EQ(logged.ExecInsertListQuery(table, {"id"}, {}), "INSERT INTO " + table + " (id) VALUES (%s)");
}

TEST_F(PgTable, FailedProbeLeavesConnectionAndPendingWorkUsable) {
  db->ExecInsertQuery(table, Dict{{"id", 1}});
  // In PostgreSQL an error aborts the whole transaction, so a probe for a missing table must not
  // leave one behind. The row inserted before it is still pending and is committed with the second
  // one below.
  EXPECT_EQ(db->TableExists("no_such_table_here"), 0);
  EXPECT_EQ(db->TableExists(table), 1);
  db->ExecInsertQuery(table, Dict{{"id", 2}});
  db->Commit();
  EXPECT_EQ(count(), Value(2));

  // A failed statement of the caller's own still fails the transaction until rollback.
  EXPECT_THROW(db->ExecQuery("SELECT * FROM no_such_table_here"), PgError);
  // Even a valid statement is refused once the transaction has failed. The rollback that follows
  // ends that state.
  EXPECT_THROW(db->ExecQuery("SELECT 1"), PgError);
  db->driver().rollback();
  EXPECT_EQ(db->SelectFieldQ("SELECT 1"), Value(1));
}

TEST_F(PgTable, HelpersCommitTheirWrites) {
  EXPECT_EQ(db->GetIDForName(table, "n1", false, false, "name"), Value());
  db->ExecInsertQuery(table, Dict{{"id", 0}, {"name", "zero"}});
  db->Commit();
  // The stored ID 0 counts as none: the helper inserts a second row, which has no ID
  // either, so it fails after committing the insert.
  EXPECT_THROW(db->GetIDForName(table, "zero", true, false, "name"), SQLError);
  // The count comes from another connection, so the second row was committed although the call
  // threw.
  EXPECT_EQ(count(), Value(2));

  // Makes the names stored under id 7 equal to the given list and returns what it inserted and
  // deleted. Both names are new, so two rows grow to four, and no Commit is needed here.
  auto [ins, del] = db->SyncListTFC(table, "name", Dict{{"id", 7}}, {"a", "b"});
  EXPECT_EQ(ins, (List{"a", "b"}));
  EXPECT_TRUE(del.empty());
  EXPECT_EQ(count(), Value(4));
  // Now b is already there and a is no longer wanted, so one row goes and three remain. The two
  // older rows do not have id 7 and are left alone.
  auto [ins2, del2] = db->SyncListTFC(table, "name", Dict{{"id", 7}}, {"b"});
  EXPECT_TRUE(ins2.empty());
  EXPECT_EQ(del2, (List{"a"}));
  EXPECT_EQ(count(), Value(3));
}

TEST_F(PgTable, TableHelpersInPostgreSQLForm) {
  const std::string made = TestTable("_made");
  db->CreateTableForRec(made, Dict{{"Name", "x"}, {"n", 1}, {"f", 1.5}, {"b", true}, {"at", DateTime{2024, 1, 1}}},
                        SQLTableOptions{{"Name"}, std::string("ID"), {}, {"at"}, {{"Name", 10}}, true});
  db->CreateIndex(made, {"Name", "n"}, {true, std::nullopt, true});
  db->CreateIndex(made, {"Name", "n"}, {true, std::nullopt, true});  // replaces the index
  db->ExecInsertQuery(made, Dict{{"Name", "x"}, {"n", 1}, {"f", 1.5}, {"b", true}});
  // The record differs from the stored one in f and b alone, so it is the repeated Name and n that
  // get it refused. The rollback after it makes the connection usable again.
  EXPECT_THROW(db->ExecInsertQuery(made, Dict{{"Name", "x"}, {"n", 1}, {"f", 2.5}, {"b", false}}), PgError);
  db->driver().rollback();
  db->CreateTableForRec(made, Dict{{"Name", "x"}}, {});
  db->ExecInsertQuery(made, Dict{{"Name", "y"}});
  // The record has no ID field and the options are empty, yet the table has an ID column that
  // numbers its first row 1.
  EXPECT_EQ(db->SelectFieldQ("SELECT ID FROM " + made), Value(1));
  db->Commit();
  List tables = db->GetTableList();
  EXPECT_NE(std::find(tables.begin(), tables.end(), Value(made)), tables.end());
  // TearDown drops the fixture's own table and knows nothing of this second one, so the test
  // removes it itself.
  db->DeleteTable(made);
  db->Commit();
  EXPECT_EQ(db->TableExists(made), 0);
}

TEST(PgConnect, AwkwardPasswordAndFailures) {
  ZYN_REQUIRE_PG(p);
  const std::string role = TestTable();
  const std::string password = "semi;colon and 'quote' \\ x=1";
  {
    Connection admin(p);
    // Level 0 is autocommit, so the role exists for other connections without a Commit.
    admin.setIsolationLevel(0);
    admin.ExecQuery("DROP ROLE IF EXISTS " + role);
    // The literal doubles each quote, as SQL requires; the server stores the same text that
    // password holds.
    admin.ExecQuery("CREATE ROLE " + role + " LOGIN PASSWORD '" + std::string("semi;colon and ''quote'' \\ x=1") + "'");
  }
  dbPostgreSQL::ConnectParams q = p;
  q.user = role;
  q.password = password;
  q.application_name = "zyndiag";
  {
    Connection c(q);
    EXPECT_EQ(c.SelectFieldQ("SELECT current_user"), Value(role));
    EXPECT_EQ(c.SelectFieldQ("SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"),
              Value("zyndiag"));
  }
  // This is the part before the semicolon. Its refusal also shows that the server really checks
  // passwords, without which the cases below would prove nothing.
  q.password = "semi";
  EXPECT_THROW(Connection c(q), PgError);
  // The added text must stay part of the password value. Read as a separate setting, it would
  // change the user.
  q.password = password + " user=postgres";
  EXPECT_THROW(Connection c(q), PgError);
  // libpq takes C strings: cut at a NUL, the value would log in with its first part.
  q.password = password + std::string(1, '\0') + "the rest";
  EXPECT_THROW(Connection c(q), PgError);
  // The password is right again, so the NUL in the database name is the one reason left for a
  // refusal.
  q.password = password;
  q.database = p.database + std::string(1, '\0') + "other";
  EXPECT_THROW(Connection c(q), PgError);
  Connection admin(p);
  admin.setIsolationLevel(0);
  admin.ExecQuery("DROP ROLE " + role);
}

TEST(PgConnect, AutocommitForDatabaseCommands) {
  ZYN_REQUIRE_PG(p);
  const std::string name = TestTable();
  Connection c(p);
  // A new connection works inside a transaction, where PostgreSQL refuses CREATE DATABASE. The
  // failure needs a rollback before the level can serve the next attempt.
  EXPECT_THROW(c.ExecQuery("CREATE DATABASE " + name), PgError);  // not inside a transaction
  c.driver().rollback();
  c.setIsolationLevel(0);
  c.ExecQuery("CREATE DATABASE " + name);
  EXPECT_EQ(c.SelectFieldQ("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), Value(1));
  c.ExecQuery("DROP DATABASE " + name);
  c.setIsolationLevel(1);
  EXPECT_EQ(c.SelectFieldQ("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), Value(0));
}

}  // namespace
}  // namespace zyn
