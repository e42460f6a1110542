// The item store against the test PostgreSQL server: a seeded store in a schema of its
// own per test, read and changed through IS2DB, checked through a second connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tests/sql/ValuePrint.h"
#include "support/tests/sql_pg/PgEnv.h"

#include <algorithm>

#include "support/core/Logger.h"
#include "support/db/ZynIS2.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn {
namespace {

using dbPostgreSQL::Connection;

// Keeps the connection's query log lines.
class QueryLog : public Logger {
 public:
  // One entry per _write call, in call order. Entries pile up until a test clears them, so a count
  // covers everything since the last clear.
  std::vector<std::string> lines;
  void _write(std::string_view t) override { lines.emplace_back(t); }
  // Counts the entries in which SELECT comes straight after a closing bracket and a space, where a
  // logged statement starts. A SELECT further inside another statement, as in an INSERT from a
  // query, does not match.
  int selects() const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("] SELECT") != std::string::npos;
    }));
  }
};

// Standard output captured for the holder's lifetime.
struct CapturedOut {
  std::shared_ptr<MemoryTextStream> out = std::make_shared<MemoryTextStream>();
  CapturedOut() { SetStdOut(out); }
  // Takes the stream away again, so that later output does not land in this test's buffer.
  ~CapturedOut() { SetStdOut(nullptr); }
};

// Tree: SERVICE(10) / MyServer(11) / sys_data(12); SERVICE / Other_Server(13);
// TP(20) / job_a(21) / step(23); TP / job_b(22).
class ItemStorePg : public ::testing::Test {
 protected:
  // Seeds the schema through one connection and hands the test another one. GoogleTest runs
  // TearDown even when SetUp stops early, which is why the schema name doubles as the sign that
  // there is something to clean up.
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    params = p;
    // The process id keeps test processes that run at once apart, and the TestTable() part, less
    // its first two characters, follows.
    schema = "is2_" + std::to_string(::getpid()) + "_" + TestTable().substr(2);
    Connection admin(params);
    // A schema left by an earlier process with the same id would make the CREATE below fail.
    admin.ExecQuery("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    admin.ExecQuery("CREATE SCHEMA " + schema);
    // UNIQUE (puuid, name) means that a name under a parent leads to at most one node. There is no
    // foreign key on puuid, so a parent's row can go while its children's rows stay, which
    // DeletesOneNodeOrTheSubtree depends on.
    admin.ExecQuery("CREATE TABLE " + schema +
                    ".IS2Structures (uuid integer PRIMARY KEY, puuid integer NOT NULL, name text NOT NULL, "
                    "UNIQUE (puuid, name))");
    admin.ExecQuery("CREATE TABLE " + schema +
                    ".IS2Properties (uuid integer NOT NULL, propKey text NOT NULL, propType integer NOT NULL, "
                    "propStrVal text, propBlobVal bytea, PRIMARY KEY (uuid, propKey))");
    // Each row is uuid, puuid, name. The root is uuid 1 with an empty name. The tests compare
    // totals with these nine rows, so a row added here changes the counts in both delete tests.
    const std::vector<List> nodes = {{1, 0, ""},          {10, 1, "SERVICE"}, {11, 10, "MyServer"},
                                     {12, 11, "sys_data"}, {13, 10, "Other_Server"}, {20, 1, "TP"},
                                     {21, 20, "job_a"},    {22, 20, "job_b"},   {23, 21, "step"}};
    for (const List& n : nodes)
      admin.ExecInsertQuery(schema + ".IS2Structures", Dict{{"uuid", n[0]}, {"puuid", n[1]}, {"name", n[2]}});
    // Each row is uuid, propKey, propType, propStrVal, propBlobVal. There are 18 rows, 11 of them
    // on node 12, and the tests count on both numbers. The keys a_x, abx and a%z differ just where
    // a LIKE wildcard would blur them. The blob of "names" holds NUL bytes, so its length of 9 is
    // given; without it the string would end after the first byte.
    const std::vector<List> props = {
        {12, "port", 1, "5432", Value()},
        {12, "enabled", 0, "t", Value()},
        {12, "ratio", 2, "0.5", Value()},
        {12, "label", 3, "main", Value()},
        {12, "title", 4, "\xc3\xa9t\xc3\xa9", Value()},
        {12, "since", 5, "3155756400", Value()},
        {12, "a_x", 3, "underscore", Value()},
        {12, "abx", 3, "letter", Value()},
        {12, "a%z", 3, "percent", Value()},
        {12, "names", 7, Value(), Bytes(std::string("\x02\0\0\0a\0bc\0", 9))},
        {12, "empty", 6, Value(), Bytes("")},
        {21, "Kind", 3, "TP", Value()},
        {21, "A", 1, "1", Value()},
        {21, "B", 3, "b", Value()},
        {22, "Kind", 3, "TP", Value()},
        {22, "A", 1, "2", Value()},
        {23, "p", 3, "x", Value()},
        {13, "q", 3, "y", Value()},
    };
    for (const List& r : props)
      admin.ExecInsertQuery(schema + ".IS2Properties", Dict{{"uuid", r[0]}, {"propKey", r[1]}, {"propType", r[2]},
                                                            {"propStrVal", r[3]}, {"propBlobVal", r[4]}});
    // The connection under test is a different one and sees none of these rows until they are
    // committed.
    admin.Commit();

    con = std::make_shared<Connection>(params, &log);
    con->ExecQuery("SET search_path TO " + schema);
    // PostgreSQL takes a SET back when its transaction rolls back, so the commit makes the search
    // path outlast a later rollback.
    con->Commit();
    db = std::make_unique<IS2DB>(con);
    // The setup's own statements must not count in a test's selects().
    log.lines.clear();
  }

  void TearDown() override {
    if (schema.empty()) return;
    // The store was built on the shared connection, so it goes first; a reference left in it could
    // keep the connection open past the reset below.
    db.reset();
    con.reset();  // its open transaction would hold the tables
    Connection cleanup(params);
    cleanup.ExecQuery("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    cleanup.Commit();
  }

  // Read through a connection of its own, so only committed work shows.
  Value committed(const std::string& query) {
    Connection other(params);
    return other.SelectFieldQ(query);
  }
  // Qualifies a table with the test's schema. Queries on admin or committed() connections need it,
  // since the search path is set on con alone.
  std::string t(const char* table) const { return schema + "." + table; }

  dbPostgreSQL::ConnectParams params;
  std::string schema;
  // Declared before con, which is given its address. Members are destroyed in reverse order, so
  // the log outlives the connection that writes to it.
  QueryLog log;
  std::shared_ptr<Connection> con;
  std::unique_ptr<IS2DB> db;
};

TEST_F(ItemStorePg, ThreeLevelsThreeLookups) {
  IS2StructPtr n = (*db)["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  EXPECT_EQ(n->uuid(), 12);
  EXPECT_EQ(n->key(), "sys_data");
  // A node reached by a path carries no link to the nodes passed on the way.
  EXPECT_EQ(n->parent(), nullptr);
  // One SELECT for each of the three names in the path. The check has to come before the next
  // lookup, which adds its own lines to the log.
  EXPECT_EQ(log.selects(), 3);
  // A name missing in the middle of a path gives an empty pointer, while a backslash in the path,
  // on the next line, throws.
  EXPECT_FALSE((*db)["SERVICE/Nobody/sys_data"]);
  EXPECT_THROW((*db)["SERVICE\\MyServer"], ValueError);
  // A key with "_" is an ordinary name.
  EXPECT_EQ((*db)["SERVICE/Other_Server"]->uuid(), 13);
}

TEST_F(ItemStorePg, TypedPropertiesAndBlobs) {
  IS2StructPtr n = (*db)["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  // The stored text "5432" comes back as an integer because propType is 1. The lines below do the
  // same for types 0, 2, 4 and 5.
  EXPECT_EQ(n->getProp("port").scalar->getVal(), Value(5432));
  EXPECT_EQ(n->getProp("enabled").scalar->getVal(), Value(true));
  EXPECT_EQ(n->getProp("ratio").scalar->getVal(), Value(0.5));
  EXPECT_EQ(n->getProp("title").scalar->getVal(), Value("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(n->getProp("since").scalar->getVal(), Value(DateTime{2001, 1, 1, 0, 0, 0}));
  IS2Item names = n->getProp("names");
  ASSERT_TRUE(names.blob);
  EXPECT_EQ(names.blob->asPy(), Value(List{"a", "bc"}));
  EXPECT_FALSE(n->getProp("nothing"));
  EXPECT_TRUE(n->hasProp("a_x"));
  // hasProp compares whole keys: "a_" is the start of a_x but no key itself.
  EXPECT_FALSE(n->hasProp("a_"));
  // The expected order is by byte value: "%" sorts before "_", and "_" before "b".
  EXPECT_EQ(n->props(), (std::vector<std::string>{"a%z", "a_x", "abx", "empty", "enabled", "label", "names",
                                                  "port", "ratio", "since", "title"}));
  EXPECT_EQ(n->getIntegerProps(), (std::map<std::string, std::int64_t>{{"port", 5432}}));

  // Of the node's 11 properties, "empty" and "names" are blobs, which leaves the 9 that
  // getOtherProps is checked for below.
  const auto& blobs = n->getBlobProps();
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_EQ(blobs[0]->key(), "empty");
  // The cast to a reference throws std::bad_cast if the object is not a BlobBase, so a wrong type
  // fails the test here.
  EXPECT_EQ(dynamic_cast<BlobBase&>(*blobs[0]).getType(), "Empty");
  EXPECT_EQ(dynamic_cast<BlobBase&>(*blobs[1]).getType(), "StringList");
  EXPECT_EQ(n->getOtherProps().size(), 9u);
}

TEST_F(ItemStorePg, PrefixMatchesLiterally) {
  IS2StructPtr n = (*db)["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  // As a LIKE pattern, "a_" followed by "%" would also match abx and a%z. Just a_x may come back,
  // so the prefix has to be taken as plain text.
  EXPECT_EQ(n->getPropValsForKeysThatStartWith("a_"), (std::map<std::string, Value>{{"a_x", "underscore"}}));
  EXPECT_EQ(n->getPropValsForKeysThatStartWith("a%"), (std::map<std::string, Value>{{"a%z", "percent"}}));
  EXPECT_EQ(n->getPropValsForKeysThatStartWith("a").size(), 3u);
  // A prefix that reaches the blob rows fails the read.
  EXPECT_THROW(n->getPropValsForKeysThatStartWith("n"), TypeError);
}

TEST_F(ItemStorePg, ChildrenAndBulkReads) {
  IS2StructPtr tp = db->root()->getStruct("TP");
  ASSERT_TRUE(tp);
  // The lookup of TP has logged its own SELECT, which must not count below.
  log.lines.clear();
  EXPECT_EQ(tp->structs(), (std::vector<std::string>{"job_a", "job_b"}));
  EXPECT_EQ(tp->getStructs().size(), 2u);
  EXPECT_EQ(tp->getStruct("job_b")->uuid(), 22);
  EXPECT_EQ(log.selects(), 1);  // the child map, read once

  // job_b has no B, and an empty value holds its place, so each list lines up with the requested
  // keys. The node "step" below job_a is not a child of TP and does not appear.
  EXPECT_EQ(tp->getChildPropValsForKeys({"A", "B"}),
            (std::map<std::string, List>{{"job_a", {1, "b"}}, {"job_b", {2, Value()}}}));

  auto found = db->getStructsWithPropValue("Kind", "TP");
  std::vector<std::int64_t> uuids;
  for (const auto& s : found) uuids.push_back(s->uuid());
  // The test does not depend on the order in which the nodes are found, so the ids are sorted
  // before the comparison.
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::int64_t>{21, 22}));
}

TEST_F(ItemStorePg, SecretPropertyValuesStayOutOfTheQueryLog) {
  {
    // The block closes this connection once its row is committed, before the store reads it.
    Connection admin(params);
    admin.ExecInsertQuery(t("IS2Properties"),
                          Dict{{"uuid", 12}, {"propKey", "Password"}, {"propType", 3}, {"propStrVal", "Old-Secret-1"}});
    admin.Commit();
  }
  IS2StructPtr n = (*db)["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  EXPECT_EQ(n->getProp("Password").scalar->getVal(), Value("Old-Secret-1"));
  n->updatePropertyValue("Password", "New-Secret-2");
  n->commitDirtyChildren();
  EXPECT_EQ(committed("SELECT propStrVal FROM " + t("IS2Properties") + " WHERE uuid = 12 AND propKey = 'Password'"),
            Value("New-Secret-2"));
  std::string all;
  for (const std::string& l : log.lines) all += l;
  // "Secret-" is common to the old and the new value, so one search covers both the read and the
  // update.
  EXPECT_EQ(all.find("Secret-"), std::string::npos) << all;
  // All three parameters are masked, the uuid and the key included, while the statement text stays
  // readable.
  EXPECT_NE(all.find("UPDATE IS2Properties SET propStrVal = %s WHERE uuid = %s AND propKey = %s [***, ***, ***]"),
            std::string::npos)
      << all;
}

TEST_F(ItemStorePg, EditsWaitForTheCommit) {
  IS2StructPtr n = (*db)["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  const std::string enabled = "SELECT propStrVal FROM " + t("IS2Properties") + " WHERE uuid = 12 AND propKey = 'enabled'";
  const std::string names = "SELECT propBlobVal FROM " + t("IS2Properties") + " WHERE uuid = 12 AND propKey = 'names'";
  // The return value is the text form that goes into propStrVal: false becomes "f".
  EXPECT_EQ(n->updatePropertyValue("enabled", false), "f");
  // The index counts from zero, so "1" replaces "bc" and leaves "a" as it was.
  n->getProp("names").blob->updatePropertyValue("1", "zz");
  // Both edits are still held back: another connection reads the old value.
  EXPECT_EQ(committed(enabled), Value("t"));
  auto refresh = n->commitDirtyChildren();
  // Two properties were edited, one scalar and one blob, and two entries come back.
  EXPECT_EQ(refresh.size(), 2u);
  EXPECT_FALSE(n->isDirty());
  EXPECT_EQ(committed(enabled), Value("f"));
  EXPECT_EQ(committed(names), Value(Bytes(std::string("\x02\0\0\0a\0zz\0", 9))));
  EXPECT_EQ(n->getProp("enabled").scalar->getVal(), Value(false));
}

TEST_F(ItemStorePg, DeletesOneNodeOrTheSubtree) {
  const std::string nodes = "SELECT count(*) FROM " + t("IS2Structures");
  const std::string propsOf = "SELECT count(*) FROM " + t("IS2Properties") + " WHERE uuid IN ";
  CapturedOut captured;

  // delete leaves the children's rows in place.
  IS2StructPtr service = db->root()->getStruct("SERVICE");
  ASSERT_TRUE(service);
  // canDelete just answers the question. The delete_ call below still goes through after the false
  // answer.
  EXPECT_FALSE(service->canDelete());
  service->delete_();
  // Nine seeded nodes less SERVICE.
  EXPECT_EQ(committed(nodes), Value(8));
  EXPECT_EQ(committed("SELECT count(*) FROM " + t("IS2Structures") + " WHERE uuid IN (11, 12, 13)"), Value(3));

  // deleteRecursive removes TP, its children and their properties, and nothing else.
  IS2StructPtr tp = db->root()->getStruct("TP");
  ASSERT_TRUE(tp);
  tp->deleteRecursive();
  // The eight nodes left lose 20, 21, 22 and 23. The root and 11, 12 and 13 remain.
  EXPECT_EQ(committed(nodes), Value(4));
  EXPECT_EQ(committed(propsOf + "(20, 21, 22, 23)"), Value(0));
  // Node 12 keeps its 11 properties and node 13 its one.
  EXPECT_EQ(committed(propsOf + "(12, 13)"), Value(12));

  // Built directly from its uuid, because the SERVICE row that a path lookup would start from is
  // gone.
  IS2Struct sys(con, 12, "sys_data");
  sys.deleteChild("label");
  EXPECT_EQ(committed(propsOf + "(12)"), Value(10));
  EXPECT_NE(captured.out->text().find("DELETE FROM IS2Properties WHERE uuid = %s AND propKey = %s [12, 'label']\n"),
            std::string::npos);
}

TEST_F(ItemStorePg, DeletesAChainOf100000Nodes) {
  // Under the root: node 100 and then each node the only child of the one before.
  constexpr int kFirst = 100, kNodes = 100000;
  Connection admin(params);
  // The series runs from 100 to 100099. Node 100 gets puuid 1 and each later g gets g - 1, so the
  // tree is 100000 levels deep. The ids start above the highest seeded one, 23.
  admin.ExecQuery("INSERT INTO " + t("IS2Structures") + " (uuid, puuid, name) SELECT g, CASE WHEN g = " +
                  std::to_string(kFirst) + " THEN 1 ELSE g - 1 END, 'n' || g FROM generate_series(" +
                  std::to_string(kFirst) + ", " + std::to_string(kFirst + kNodes - 1) + ") AS g");
  admin.ExecQuery("INSERT INTO " + t("IS2Properties") + " (uuid, propKey, propType, propStrVal) SELECT g, 'k', 3, 'v' "
                  "FROM generate_series(" + std::to_string(kFirst) + ", " + std::to_string(kFirst + kNodes - 1) + ") AS g");
  // The committed() check below and the delete on con use other connections, which see the chain
  // just after this commit.
  admin.Commit();
  ASSERT_EQ(committed("SELECT count(*) FROM " + t("IS2Structures")), Value(9 + kNodes));

  CapturedOut captured;
  IS2Struct chain(con, kFirst, "n" + std::to_string(kFirst));
  // A delete that made one nested call per level would be 100000 calls deep here.
  chain.deleteRecursive();
  EXPECT_EQ(committed("SELECT count(*) FROM " + t("IS2Structures")), Value(9));
  EXPECT_EQ(committed("SELECT count(*) FROM " + t("IS2Properties") + " WHERE uuid >= " + std::to_string(kFirst)),
            Value(0));
  // The 18 seeded properties are untouched.
  EXPECT_EQ(committed("SELECT count(*) FROM " + t("IS2Properties")), Value(18));
}

}  // namespace
}  // namespace zyn
