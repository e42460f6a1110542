// The item store over a recording stand-in connection, in both SQL dialects: the
// statements each operation runs, their bound values, caching and the result shapes.
#include <gtest/gtest.h>

#include "support/tests/sql/ValuePrint.h"

#include <deque>

#include "support/sql/ADO2.h"
#include "support/core/Logger.h"
#include "support/db/ZynIS2.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn {
namespace {

// One recorded statement with its bound values. The defaulted equality compares both, so a single
// check of the whole record against an expected vector covers the text, the parameters, the order
// and the number of statements at once.
struct Ran {
  std::string text;
  List params;
  bool operator==(const Ran&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Ran.
// Wrapping the list in a Value borrows its repr, and a failed comparison then shows readable
// statements.
void PrintTo(const Ran& r, std::ostream* os) { *os << r.text << " " << Value(r.params).repr(); }

// Records every statement and answers selects from a queue of row lists.
class StandIn : public SQLConnection {
 public:
  // The one flag picks the reported database type, the statement builder and both dialect switches
  // below, so they cannot disagree.
  explicit StandIn(bool pg) : SQLConnection(nullptr), pg_(pg) {}
  const char* dbtype() const override { return pg_ ? "PostgreSQL" : "SQLServer"; }
  const zyn::SQLQueryBuilder& builder() const override {
    if (pg_) return pgBuilder_;
    return adoBuilder_;
  }
  int TableExists(const std::string&) override { return 1; }
  // A commit goes into the same list as the statements, which lets a test check that it comes
  // after the writes and how often it runs.
  void Commit() override { ran.push_back({"COMMIT", {}}); }
  void Close() override { closed = true; }

  // Each select takes one entry from the front, and that entry is its complete row list; an inner
  // {} means no rows. Writes and commits take nothing. Entries have to be queued in the order the
  // store will ask, since the query text is not used to choose an answer.
  std::deque<std::vector<List>> answers;
  std::vector<Ran> ran;
  bool closed = false;

 protected:
  void runStatement(const std::string& q, const List* params) override {
    // A null parameter pointer is recorded as an empty list, so it compares equal to an expected
    // {text, {}}.
    ran.push_back({q, params ? *params : List{}});
  }
  ResultRows runSelect(const std::string& q, const List* params, bool firstRowOnly) override {
    ran.push_back({q, params ? *params : List{}});
    ResultRows r;
    // An exhausted queue answers with no rows and does not fail. Tests rely on this for lookups
    // that should miss, and a superfluous query shows up only in the record.
    if (!answers.empty()) {
      r.rows = answers.front();
      answers.pop_front();
    }
    // Rows beyond the first are dropped with their entry; they are not kept for the next select.
    if (firstRowOnly && r.rows.size() > 1) r.rows.resize(1);
    return r;
  }
  bool commitsHelperWrites() const override { return pg_; }
  bool mapRowsMustBePairs() const override { return pg_; }

 private:
  bool pg_;
  ADO2::SQLQueryBuilder adoBuilder_;
  dbPostgreSQL::SQLQueryBuilder pgBuilder_;
};

// Standard output captured for the test's lifetime.
struct CapturedOut {
  std::shared_ptr<MemoryTextStream> out = std::make_shared<MemoryTextStream>();
  // The stream member is built before this body runs, so a live stream is handed over. Declare the
  // object ahead of the calls whose output is wanted; the destructor ends the capture by passing
  // null.
  CapturedOut() { SetStdOut(out); }
  ~CapturedOut() { SetStdOut(nullptr); }
  std::string text() const { return out->text(); }
};

const Ran kCommit{"COMMIT", {}};

// Parameterised by dialect: true is PostgreSQL ("%s", names unquoted), false SQL Server.
class ItemStoreSql : public ::testing::TestWithParam<bool> {
 protected:
  bool pg() const { return GetParam(); }
  // A statement the store writes by hand, given with "?" markers.
  std::string Q(std::string text) const {
    // SQL Server text keeps its markers. For PostgreSQL each "?" becomes "%s", so "uuid = ? AND
    // name = ?" turns into "uuid = %s AND name = %s". The replacement knows nothing of quoting, so
    // the text given must not hold a literal question mark.
    if (!pg()) return text;
    std::string out;
    for (char c : text) out += c == '?' ? std::string("%s") : std::string(1, c);
    return out;
  }
  // The lookup of one path level, bound to the uuid of the parent and then the name.
  std::string levelQ() const { return Q("SELECT uuid FROM IS2Structures WHERE puuid = ? AND name = ?"); }
  std::string propQ() const {
    return Q("SELECT propType, propStrVal, propBlobVal FROM IS2Properties WHERE uuid = ? AND propKey = ?");
  }
  // The join of both tables on uuid, as the builder writes it.
  std::string joined() const {
    return pg() ? "IS2Structures INNER JOIN IS2Properties ON IS2Structures.uuid = IS2Properties.uuid"
                : "[IS2Structures] INNER JOIN [IS2Properties] ON [IS2Structures].[uuid] = [IS2Properties].[uuid]";
  }
  // The PostgreSQL builder leaves two blanks after SELECT. Statements are compared character by
  // character, so the expected text needs both.
  std::string select() const { return pg() ? "SELECT  " : "SELECT "; }

  std::shared_ptr<StandIn> con = std::make_shared<StandIn>(GetParam());
  IS2DB db{con};
};

// Bool() runs each parameterised test with false and with true, and the lambda turns the flag into
// a readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Dialects, ItemStoreSql, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLServer"; });

TEST_P(ItemStoreSql, PathResolvesOneLevelPerQuery) {
  // Each uuid answered becomes the parent bound in the next lookup: 1 gives 5 for "SERVICE", 5
  // gives 9 for "MyServer", 9 gives 12 for "sys_data". The returned node has no parent even though
  // the walk passed through two levels above it.
  con->answers = {{{5}}, {{9}}, {{12}}};
  IS2StructPtr n = db["SERVICE/MyServer/sys_data"];
  ASSERT_TRUE(n);
  EXPECT_EQ(n->key(), "sys_data");
  EXPECT_EQ(n->uuid(), 12);
  EXPECT_EQ(n->parent(), nullptr);
  EXPECT_EQ(con->ran, (std::vector<Ran>{{levelQ(), {1, "SERVICE"}}, {levelQ(), {5, "MyServer"}},
                                        {levelQ(), {9, "sys_data"}}}));
}

TEST_P(ItemStoreSql, PathMissesAndRefusals) {
  // A missing level stops the walk; a uuid of 0 counts as missing.
  con->answers = {{{5}}, {}};
  // "A" resolves to 5 and "B" finds no row, so "C" is never asked for: two statements for three
  // levels.
  EXPECT_FALSE(db["A/B/C"]);
  EXPECT_EQ(con->ran.size(), 2u);
  con->ran.clear();
  con->answers = {{{0}}};
  EXPECT_FALSE(db["A/B"]);
  EXPECT_EQ(con->ran.size(), 1u);

  con->ran.clear();
  // A backslash is refused before any statement runs, not looked up as part of a name.
  EXPECT_THROW(db["SERVICE\\MyServer"], ValueError);
  EXPECT_TRUE(con->ran.empty());

  // The empty path looks up an empty name below the root; "a//b" an empty middle name.
  con->answers = {{{3}}};
  EXPECT_EQ(db[""]->uuid(), 3);
  con->answers = {{{3}}, {{4}}, {{6}}};
  EXPECT_EQ(db["a//b"]->key(), "b");
  // The record covers both paths: one lookup for the empty path, then three for "a//b" with the
  // parents 1, 3 and 4.
  EXPECT_EQ(con->ran, (std::vector<Ran>{{levelQ(), {1, ""}}, {levelQ(), {1, "a"}}, {levelQ(), {3, ""}},
                                        {levelQ(), {4, "b"}}}));

  con->ran.clear();
  // The root's key and its uuid 1 are fixed, so getting it costs no query.
  IS2StructPtr root = db.root();
  EXPECT_EQ(root->key(), "root");
  EXPECT_EQ(root->uuid(), 1);
  EXPECT_TRUE(con->ran.empty());
}

TEST_P(ItemStoreSql, ChildMapReadOnceWhenFilledAgainWhenEmpty) {
  IS2Struct node(con, 7, "TP");
  const Ran mapQ{Q("SELECT name, uuid FROM IS2Structures WHERE puuid = ?"), {7}};
  // With nothing queued the map comes back empty, and an empty map does not count as read: the
  // second call asks again. Children added in the meantime can therefore still appear.
  EXPECT_TRUE(node.structs().empty());
  EXPECT_TRUE(node.structs().empty());
  EXPECT_EQ(con->ran, (std::vector<Ran>{mapQ, mapQ}));

  con->ran.clear();
  con->answers = {{{"b", 31}, {"a", 30}}};
  // The rows arrive as b, a and the names come out sorted. The single recorded query shows that
  // the second call and the child lookups after it use the stored map.
  EXPECT_EQ(node.structs(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node.structs(), (std::vector<std::string>{"a", "b"}));
  IS2StructPtr a = node.getStruct("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->uuid(), 30);
  EXPECT_EQ(a->parent(), &node);
  EXPECT_FALSE(node.getStruct("zz"));  // answered from the map
  EXPECT_EQ(node.getStructs().size(), 2u);
  EXPECT_EQ(con->ran, (std::vector<Ran>{mapQ}));

  // Without a map the child is looked up by name.
  IS2Struct other(con, 8, "X");
  con->ran.clear();
  con->answers = {{{44}}};
  EXPECT_EQ(other.getStruct("c")->uuid(), 44);
  EXPECT_EQ(con->ran, (std::vector<Ran>{{levelQ(), {8, "c"}}}));

  // A child keeps a shared-owned parent alive.
  con->answers = {{{10}}};
  // The shared pointer returned by root() is a temporary that ends with this statement. The parent
  // checks below hold only because the child shares ownership of it.
  IS2StructPtr service = db.root()->getStruct("SERVICE");
  ASSERT_TRUE(service && service->parent());
  EXPECT_EQ(service->parent()->key(), "root");
  EXPECT_EQ(service->path(), "root.SERVICE");
}

TEST_P(ItemStoreSql, ScalarClassesByType) {
  struct Case {
    int type;
    Value stored;
    const char* typeStr;
    Value typed;
    const char* display;
  };
  // The DateTime rows fix the scale: stored seconds count from 1901-01-01 01:00:00. From there
  // 3155756400 plus the 3600 of that first hour makes 3155760000, which is 36525 days and lands on
  // 2001-01-01 00:00:00.
  const Case cases[] = {
      {0, "t", "Boolean", true, "t"},
      {0, "f", "Boolean", false, "f"},
      {1, "-42", "Integer", -42, "-42"},
      {2, "2.5", "Float", 2.5, "2.5"},
      {3, "abc", "String", "abc", "abc"},
      {4, "\xc3\xa9t\xc3\xa9", "UTFString", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {4, Bytes("\xc3\xa9"), "UTFString", "\xc3\xa9", "\xc3\xa9"},
      {5, "3155756400", "DateTime", DateTime{2001, 1, 1, 0, 0, 0}, "2001-01-01 00:00:00"},
      {5, "0", "DateTime", DateTime{1901, 1, 1, 1, 0, 0}, "1901-01-01 01:00:00"},
  };
  IS2Struct node(con, 7, "N");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typeStr) + " " + c.stored.repr());
    con->ran.clear();
    // The row follows the column order of propQ: type, string value, blob value. The blob column
    // is null for a scalar.
    con->answers = {{{c.type, c.stored, Value()}}};
    IS2Item item = node.getProp("k");
    ASSERT_TRUE(item.scalar);
    EXPECT_FALSE(item.blob);
    EXPECT_EQ(item.scalar->typeStr(), c.typeStr);
    EXPECT_EQ(item.scalar->getType(), c.typeStr);
    EXPECT_EQ(item.scalar->getVal(), c.typed);
    EXPECT_EQ(item.scalar->asPy(), c.typed);
    EXPECT_EQ(item.scalar->valStr(), c.display);
    EXPECT_EQ(con->ran, (std::vector<Ran>{{propQ(), {7, "k"}}}));
  }
  con->answers = {};
  EXPECT_FALSE(node.getProp("missing"));
}

TEST_P(ItemStoreSql, StoredTextThatDoesNotReadAsItsType) {
  // Building a property with unreadable text succeeds; the error comes only when the typed value
  // is asked for. Trailing characters, as in "12x", are not cut off, and empty text does not read
  // as zero.
  IS2PropInteger i(7, "n", "12x");
  EXPECT_THROW(i.getVal(), ValueError);
  IS2PropFloat f(7, "x", "");
  EXPECT_THROW(f.getVal(), ValueError);
  // The display text of a bad time stays the stored text.
  IS2PropDateTime t(7, "d", "soon");
  EXPECT_THROW(t.getVal(), ValueError);
  EXPECT_EQ(t.valStr(), "soon");
  IS2Struct node(con, 7, "N");
  // A type code without a class fails the read with TypeError, unlike a missing row, which gives
  // an empty item.
  con->answers = {{{-1, "x", Value()}}};
  EXPECT_THROW(node.getProp("k"), TypeError);
}

TEST_P(ItemStoreSql, StringListReadAsTheEngineStoresIt) {
  // PostgreSQL keeps a leading count; SQL Server keeps the strings up to the end.
  const std::string bytes = pg() ? std::string("\x02\0\0\0a\0bc\0", 9) : std::string("a\0bc\0", 5);
  IS2Struct node(con, 7, "N");
  // The byte strings above carry explicit lengths because they contain zero bytes. PostgreSQL has
  // 4 count bytes, low byte first, plus "a\0" and "bc\0", 9 in all; SQL Server has just the 5
  // string bytes. Both must read as the same list, while getBlobVal returns the stored bytes
  // unchanged.
  con->answers = {{{7, Value(), Bytes(bytes)}}};
  IS2Item item = node.getProp("names");
  ASSERT_TRUE(item.blob);
  EXPECT_EQ(item.blob->parent(), &node);
  EXPECT_EQ(item.blob->key(), "names");
  EXPECT_EQ(item.blob->asPy(), Value(List{"a", "bc"}));
  EXPECT_EQ(item.blob->getBlobVal(), bytes);
}

TEST_P(ItemStoreSql, BlobPropertiesClassifiedAndCached) {
  IS2Struct node(con, 7, "N");
  const std::string version("\x01\0\x02\0\x03\0\x04\0", 8);
  // Both rows have type 6, so the type code alone cannot tell "Empty" from "Framework_Version".
  // The columns here are key, blob, type, whereas the scalar query below yields key, type, text.
  con->answers = {{{"a", Bytes(""), 6}, {"v", Bytes(version), 6}}};
  const auto& blobs = node.getBlobProps();
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_EQ(dynamic_cast<BlobBase&>(*blobs[0]).getType(), "Empty");
  EXPECT_EQ(dynamic_cast<BlobBase&>(*blobs[1]).getType(), "Framework_Version");
  EXPECT_EQ(node.getBlobProps().size(), 2u);

  con->answers = {{{"b", 1, "5"}, {"s", 3, "x"}}};
  const auto& others = node.getOtherProps();
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0]->str(), "IS2Prop<b, 7, Integer, 5>");
  EXPECT_EQ(node.getOtherProps().size(), 2u);
  // Four reads gave two statements, so filled lists are served from the node. The bound 6 splits
  // the types: 6 and above are blobs, anything below is scalar.
  EXPECT_EQ(con->ran,
            (std::vector<Ran>{
                {Q("SELECT propKey, propBlobVal, propType FROM IS2Properties WHERE uuid = ? AND propType >= ? "
                   "ORDER BY propKey"),
                 {7, 6}},
                {Q("SELECT propKey, propType, propStrVal FROM IS2Properties WHERE uuid = ? AND propType < ? "
                   "ORDER BY propKey"),
                 {7, 6}}}));

  // The browser sees child nodes, then blob nodes, and the scalar rows as properties.
  con->ran.clear();
  // Only the child map needs an answer here. The blobs a and v and the scalar rows are still held
  // from the reads above, which makes three tree children: c, a, v.
  con->answers = {{{"c", 9}}};
  const auto kids = node.getTreeChildren();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->getTreeLabel(), "c (uuid=9)");
  EXPECT_EQ(kids[0]->getTreeIcon(), "DBStruct");
  EXPECT_EQ(kids[2]->key(), "v");
  const auto rows = node.getNodeProperties();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].first, "s");
  EXPECT_EQ(node.getColumnStrings(rows[1]), (std::vector<std::string>{"s", "String", "x"}));
}

TEST_P(ItemStoreSql, PropertyNamesAndPresence) {
  IS2Struct node(con, 7, "N");
  con->answers = {{{"a"}, {"b"}}, {{"a"}}, {}};
  EXPECT_EQ(node.props(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(node.hasProp("a"));
  EXPECT_FALSE(node.hasProp("z"));
  const std::string has = Q("SELECT propKey FROM IS2Properties WHERE uuid = ? AND propKey = ?");
  EXPECT_EQ(con->ran, (std::vector<Ran>{{Q("SELECT propKey FROM IS2Properties WHERE uuid = ? ORDER BY propKey"), {7}},
                                        {has, {7, "a"}},
                                        {has, {7, "z"}}}));

  // Indexing by a name: the child first, else the property.
  con->ran.clear();
  // "kid" is found by the child lookup and uses one answer. "count" uses two: the empty one for
  // the child lookup that misses, then the property row.
  con->answers = {{{12}}, {}, {{1, "3", Value()}}};
  EXPECT_EQ(node["kid"].node->uuid(), 12);
  IS2Item p = node["count"];
  EXPECT_FALSE(p.node);
  EXPECT_EQ(p.scalar->getVal(), Value(3));
}

TEST_P(ItemStoreSql, StructsWithPropValue) {
  con->answers = {{{"s1", 4}, {"s2", 5}}};
  auto nodes = db.getStructsWithPropValue("Kind", "TP");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1]->key(), "s2");
  EXPECT_EQ(nodes[1]->uuid(), 5);
  // Nodes found by value come from a search over the whole store, so they carry no parent.
  EXPECT_EQ(nodes[1]->parent(), nullptr);
  const std::string fields = pg() ? "IS2Structures.name, IS2Structures.uuid" : "[IS2Structures].[name], [IS2Structures].[uuid]";
  const std::string where = pg() ? " WHERE propKey = %s AND IS2Properties.propStrVal = %s"
                                 : " WHERE [propKey] = ? AND [IS2Properties].[propStrVal] = ?";
  EXPECT_EQ(con->ran, (std::vector<Ran>{{select() + fields + " FROM " + joined() + where, {"Kind", "TP"}}}));
}

TEST_P(ItemStoreSql, ChildValuesPerKeyWithGaps) {
  IS2Struct node(con, 7, "N");
  con->answers = {{{"c1", "A", 1, "5"}, {"c1", "B", 3, "x"}, {"c2", "A", 1, "7"}}};
  auto vals = node.getChildPropValsForKeys({"A", "B"});
  // Each child gets one slot per requested key, in the order of the request. c2 has no row for
  // "B", so its second slot holds a null Value and the positions still match the keys.
  EXPECT_EQ(vals, (std::map<std::string, List>{{"c1", {5, "x"}}, {"c2", {7, Value()}}}));
  const std::string fields = pg() ? "name, propKey, propType, propStrVal" : "[name], [propKey], [propType], [propStrVal]";
  const std::string where = pg() ? " WHERE IS2Structures.puuid = %s AND propKey IN (%s,%s)"
                                 : " WHERE [IS2Structures].[puuid] = ? AND [propKey] IN (?,?)";
  EXPECT_EQ(con->ran, (std::vector<Ran>{{select() + fields + " FROM " + joined() + where, {7, "A", "B"}}}));

  // No keys, no query; a blob row fails the read.
  con->ran.clear();
  EXPECT_TRUE(node.getChildPropValsForKeys({}).empty());
  EXPECT_TRUE(con->ran.empty());
  // Type 6 is a blob and this query fetches no blob column, so the read throws and leaves no gap
  // in the result.
  con->answers = {{{"c1", "A", 6, Value()}}};
  EXPECT_THROW(node.getChildPropValsForKeys({"A"}), TypeError);
}

TEST_P(ItemStoreSql, PrefixReadTakesThePrefixLiterally) {
  IS2Struct node(con, 7, "N");
  con->answers = {{{"job_1", 1, "3"}, {"job_2", 0, "t"}}};
  auto vals = node.getPropValsForKeysThatStartWith("job_");
  EXPECT_EQ(vals, (std::map<std::string, Value>{{"job_1", 3}, {"job_2", true}}));
  const std::string fields = pg() ? "propKey, propType, propStrVal" : "[propKey], [propType], [propStrVal]";
  const std::string where = pg() ? " WHERE IS2Structures.uuid = %s AND propKey LIKE %s ESCAPE '!'"
                                 : " WHERE [IS2Structures].[uuid] = ? AND [propKey] LIKE ? ESCAPE '!'";
  // "job_" is bound as "job!_%": the underscore would otherwise match any single character, so it
  // is escaped with "!", and the closing "%" admits any ending. The same pattern is bound in both
  // dialects.
  EXPECT_EQ(con->ran, (std::vector<Ran>{{select() + fields + " FROM " + joined() + where, {7, "job!_%"}}}));

  con->answers = {{{"job_3", 7, Value()}}};
  EXPECT_THROW(node.getPropValsForKeysThatStartWith("job"), TypeError);
}

TEST(ItemStoreLike, PatternCharactersEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"}, {"a_b", "a!_b"}, {"50%", "50!%"}, {"x!y", "x!!y"}, {"[x]", "![x]"}, {"", ""},
  };
  // The helper only escapes; the closing "%" is added by its caller. The escape character itself
  // is doubled, as in "x!!y", or it would swallow the character after it. An opening bracket is
  // escaped too, since it starts a character set in SQL Server patterns.
  for (const auto& [in, out] : cases) EXPECT_EQ(IS2LikePrefix(in), out) << in;
}

TEST_P(ItemStoreSql, IntegerProps) {
  IS2Struct node(con, 7, "N");
  con->answers = {{{"port", "5432"}, {"n", " 12 "}}};
  // Blanks around the stored digits are accepted, so " 12 " reads as 12.
  EXPECT_EQ(node.getIntegerProps(), (std::map<std::string, std::int64_t>{{"port", 5432}, {"n", 12}}));
  const std::string text = pg() ? "SELECT  propKey, propStrVal FROM IS2Properties WHERE IS2Properties.uuid = %s AND propType = %s"
                                : "SELECT [propKey], [propStrVal] FROM IS2Properties WHERE [IS2Properties].[uuid] = ? AND [propType] = ?";
  EXPECT_EQ(con->ran, (std::vector<Ran>{{text, {7, 1}}}));
}

TEST_P(ItemStoreSql, ScalarEditWritesOneRowAndCommitsOnce) {
  IS2Struct node(con, 7, "N");
  con->answers = {{{0, "t", Value()}}};
  // The edit first reads the stored row, because the property's type decides how the new value
  // becomes text: false is written as "f". Nothing is written until the dirty children are
  // committed, so clearing the record next leaves only the write to compare.
  EXPECT_EQ(node.updatePropertyValue("flag", false), "f");
  EXPECT_TRUE(node.isDirty());
  con->ran.clear();
  std::vector<TreeNode*> refresh = node.commitDirtyChildren();
  EXPECT_EQ(refresh, (std::vector<TreeNode*>{&node}));
  const std::string update = pg() ? "UPDATE IS2Properties SET propStrVal = %s WHERE uuid = %s AND propKey = %s"
                                  : "UPDATE IS2Properties SET [propStrVal] = ? WHERE [uuid] = ? AND [propKey] = ?";
  EXPECT_EQ(con->ran, (std::vector<Ran>{{update, {"f", 7, "flag"}}, kCommit}));
  EXPECT_FALSE(node.isDirty());

  // Nothing recorded: the commit only commits.
  con->ran.clear();
  node.commitDirtyChildren();
  EXPECT_EQ(con->ran, (std::vector<Ran>{kCommit}));
}

TEST_P(ItemStoreSql, SetValRules) {
  struct Case {
    int type;
    const char* stored;
    Value v;
    const char* newText;  // null: refused
  };
  // Conversion depends on the stored type. Boolean accepts the number 0, Integer accepts true as 1
  // but refuses the text "2", and String turns 12 into "12". Float and DateTime refuse even a
  // value of their own type.
  const Case cases[] = {
      {0, "f", true, "t"},     {0, "t", 0, "f"},       {1, "1", 99, "99"},       {1, "1", true, "1"},
      {1, "1", "2", nullptr},  {2, "1.5", 2.5, nullptr}, {3, "a", 12, "12"},     {4, "a", "\xc3\xa9", "\xc3\xa9"},
      {5, "0", DateTime{2020, 1, 1}, nullptr},
  };
  IS2Struct node(con, 7, "N");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.v.repr());
    con->answers = {{{c.type, c.stored, Value()}}};
    if (c.newText) {
      EXPECT_EQ(node.updatePropertyValue("k", c.v), c.newText);
    } else {
      EXPECT_THROW(node.updatePropertyValue("k", c.v), Error);
    }
    std::vector<TreeNode*> ignored;
    // A refused value must leave the node clean. Clearing the state afterwards keeps one case from
    // affecting the next.
    EXPECT_EQ(node.isDirty(), c.newText != nullptr);
    node.clearDirty(ignored);
  }
  con->answers = {};
  EXPECT_THROW(node.updatePropertyValue("missing", 1), KeyError);
}

TEST_P(ItemStoreSql, BrowserReadsAndEditsProperties) {
  IS2Struct node(con, 7, "N");
  const std::string list = pg() ? std::string("\x01\0\0\0a\0", 6) : std::string("a\0", 2);
  con->answers = {{{1, "12", Value()}}, {{7, Value(), Bytes(list)}}, {}};
  EXPECT_EQ(node.getPropertyValue("n"), Value(12));
  EXPECT_EQ(node.getPropertyValue("names"), Value(List{"a"}));
  EXPECT_THROW(node.getPropertyValue("gone"), KeyError);

  // Blob properties change through their own node.
  con->answers = {{{7, Value(), Bytes(list)}}};
  EXPECT_THROW(node.updatePropertyValue("names", "x"), UnsupportedOperation);
  EXPECT_FALSE(node.isDirty());

  // The row object already shown takes the new text.
  con->answers = {{{"n", 1, "12"}}, {{1, "12", Value()}}};
  // The first queued answer fills the rows shown; the second serves the read that
  // updatePropertyValue makes for the type.
  const auto rows = node.getNodeProperties();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(node.updatePropertyValue("n", 13), "13");
  EXPECT_EQ(rows[0].second->valStr(), "13");
  // The queue is empty by now, so a fresh read would find no rows; the value 13 comes from the row
  // the node already holds.
  EXPECT_EQ(node.getNodeProperties()[0].second->valStr(), "13");
}

TEST_P(ItemStoreSql, ChangedBlobWrittenFromItsNode) {
  IS2Struct node(con, 7, "N");
  const std::string before = pg() ? std::string("\x01\0\0\0a\0", 6) : std::string("a\0", 2);
  const std::string after = pg() ? std::string("\x01\0\0\0zz\0", 7) : std::string("zz\0", 3);
  con->answers = {{{7, Value(), Bytes(before)}}};
  {
    IS2Item item = node.getProp("names");
    ASSERT_TRUE(item.blob);
    // Elements of a string list are edited by their index given as text. Only the bytes change:
    // the PostgreSQL count stays 1 while the blob grows from 6 to 7 bytes.
    item.blob->updatePropertyValue("0", "zz");
  }  // the caller lets go of the node; the store keeps it until written
  EXPECT_TRUE(node.isDirty());
  con->ran.clear();
  auto refresh = node.commitDirtyChildren();
  // The node itself comes first in the refresh list, followed by the blob node that was written.
  ASSERT_EQ(refresh.size(), 2u);
  EXPECT_EQ(refresh[0], &node);
  EXPECT_EQ(refresh[1]->key(), "names");
  const std::string update = pg() ? "UPDATE IS2Properties SET propBlobVal = %s WHERE uuid = %s AND propKey = %s"
                                  : "UPDATE IS2Properties SET [propBlobVal] = ? WHERE [uuid] = ? AND [propKey] = ?";
  EXPECT_EQ(con->ran, (std::vector<Ran>{{update, {Bytes(after), 7, "names"}}, kCommit}));
}

TEST_P(ItemStoreSql, DeletesPrintedAndCommitted) {
  const std::string delProps = pg() ? "DELETE FROM IS2Properties WHERE uuid = %s" : "DELETE FROM IS2Properties WHERE [uuid] = ?";
  const std::string delStruct = pg() ? "DELETE FROM IS2Structures WHERE uuid = %s" : "DELETE FROM IS2Structures WHERE [uuid] = ?";
  const std::string delKey = pg() ? "DELETE FROM IS2Properties WHERE uuid = %s AND propKey = %s"
                                  : "DELETE FROM IS2Properties WHERE [uuid] = ? AND [propKey] = ?";
  CapturedOut out;
  IS2Struct node(con, 2, "N");
  node.deleteChild("k");
  EXPECT_EQ(con->ran, (std::vector<Ran>{{delKey, {2, "k"}}, kCommit}));
  // The deletion also prints its statement and bound values to standard output, which is why these
  // tests capture it.
  EXPECT_EQ(out.text(), delKey + " [2, 'k']\n");

  // A deleted property leaves the cached rows.
  con->answers = {{{"a", 3, "x"}, {"b", 3, "y"}}};
  ASSERT_EQ(node.getOtherProps().size(), 2u);
  node.deleteChild("a");
  ASSERT_EQ(node.getOtherProps().size(), 1u);
  EXPECT_EQ(node.getOtherProps()[0]->key(), "b");

  con->ran.clear();
  node.delete_();
  // Properties go before the structure row, and a single commit covers both deletes.
  EXPECT_EQ(con->ran, (std::vector<Ran>{{delProps, {2}}, {delStruct, {2}}, kCommit}));

  // 2 has children 3 and 4, and 3 has 5: children go first, one commit per node.
  con->ran.clear();
  // The answers follow the depth-first order of the walk: children of 2, of 3, of 5, then of 4.
  con->answers = {{{3}, {4}}, {{5}}, {}, {}};
  node.deleteRecursive();
  const Ran kids2{Q("SELECT uuid FROM IS2Structures WHERE puuid = ?"), {2}};
  const auto kids = [&](int u) { return Ran{Q("SELECT uuid FROM IS2Structures WHERE puuid = ?"), {u}}; };
  const auto rows = [&](int u) { return std::vector<Ran>{{delProps, {u}}, {delStruct, {u}}, kCommit}; };
  // Node 4 is queried only after 5 and 3 are deleted, so selects and deletes interleave. In full:
  // ask 2, 3, 5; delete 5, 3; ask 4; delete 4, 2. That makes 4 selects and 4 groups of three
  // entries.
  std::vector<Ran> expected{kids2, kids(3), kids(5)};
  for (int u : {5, 3}) for (const Ran& r : rows(u)) expected.push_back(r);
  expected.push_back(kids(4));
  for (int u : {4, 2}) for (const Ran& r : rows(u)) expected.push_back(r);
  EXPECT_EQ(con->ran, expected);
}

TEST_P(ItemStoreSql, RecursiveDeleteSurvivesACycle) {
  IS2Struct node(con, 2, "N");
  CapturedOut out;
  con->answers = {{{3}}, {{2}}};  // 3 names 2 as its child
  node.deleteRecursive();
  int commits = 0;
  for (const Ran& r : con->ran) commits += r == kCommit;
  // Two commits mean that 2 and 3 were each deleted once, although 3 leads back to 2.
  EXPECT_EQ(commits, 2);
}

TEST_P(ItemStoreSql, RecursiveDeleteOfAChainOf100000Nodes) {
  // Each node the only child of the one before: the walk once recursed per level.
  constexpr int kNodes = 100000;
  CapturedOut out;
  IS2Struct node(con, 1, "N");
  // The answer for node u - 1 names u as its only child; the empty entry after the loop ends the
  // chain at node 100000.
  for (int u = 2; u <= kNodes; ++u) con->answers.push_back({{u}});
  con->answers.push_back({});
  node.deleteRecursive();
  // Each node costs four entries: one select, two deletes and a commit, 400000 in total.
  ASSERT_EQ(con->ran.size(), 4u * kNodes);
  const std::string kids = Q("SELECT uuid FROM IS2Structures WHERE puuid = ?");
  // A chain has no siblings, so all the selects come before the first delete, with node u at index
  // u - 1. ASSERT stops at the first mismatch, where EXPECT could report thousands.
  for (int u = 1; u <= kNodes; ++u) ASSERT_EQ(con->ran[u - 1], (Ran{kids, {u}})) << u;
  // Then the deepest node first, up to the node itself, each with its commit.
  const std::string delStruct = pg() ? "DELETE FROM IS2Structures WHERE uuid = %s" : "DELETE FROM IS2Structures WHERE [uuid] = ?";
  for (int k = 0; k < kNodes; ++k) {
    // Deletes start at index kNodes in groups of three: properties, structure, commit. For k = 0
    // the structure delete stands at 100001 and names node 100000; for k = 99999 the commit is the
    // last entry, 399999.
    ASSERT_EQ(con->ran[kNodes + 3 * k + 1], (Ran{delStruct, {kNodes - k}})) << k;
    ASSERT_EQ(con->ran[kNodes + 3 * k + 2], kCommit) << k;
  }
}

TEST_P(ItemStoreSql, CanDeleteOnlyWithoutChildren) {
  IS2Struct node(con, 2, "N");
  EXPECT_TRUE(node.canDelete());
  // The first check found no children, and an empty map is read again, so this answer is picked up
  // by the same node.
  con->answers = {{{"c", 3}}};
  EXPECT_FALSE(node.canDelete());
  EXPECT_TRUE(node.canDeleteRecursive());
}

TEST_P(ItemStoreSql, ShowWritesTheSubtreeToTheDepth) {
  CapturedOut out;
  IS2Struct node(con, 1, "root");
  // root has a and b, a has x; x stands at the last level, so its children are not read.
  con->answers = {{{"a", 2}, {"b", 3}}, {{"x", 4}}, {}};
  // Depth 2 allows two levels below the starting node. Answers are used in the order root, a, b; x
  // is printed without a query, and b is asked but has no children.
  node.show(2);
  EXPECT_EQ(out.text(), "root\n\ta\n\t\tx\n\tb\n");
  EXPECT_EQ(con->ran.size(), 3u);  // the children of root, a and b
}

TEST_P(ItemStoreSql, TextForms) {
  IS2Struct node(con, 42, "sys_data");
  EXPECT_EQ(node.str(), "IS2DB.IS2Struct<sys_data, 42>");
  EXPECT_EQ(node.getTreeLabel(), "sys_data (uuid=42)");
  // The stored 3155756460 is 60 seconds past the value for 2001-01-01 00:00:00, so the text shows
  // 00:01:00.
  EXPECT_EQ(IS2PropDateTime(42, "at", "3155756460").str(), "IS2Prop<at, 42, DateTime, 2001-01-01 00:01:00>");
  EXPECT_EQ(node.isPG(), pg());
}

TEST_P(ItemStoreSql, CloseClosesTheConnection) {
  db.close();
  EXPECT_TRUE(con->closed);
}

TEST(ItemStoreNames, DatabaseNamesOfAServer) {
  EXPECT_EQ(IS2DatabaseNames("SRV1"),
            (std::vector<std::string>{"FW_ZynaroServer_SRV1", "FW_DefaultJobStoreServer_SRV1",
                                      "FW_DefaultLoggingServer_SRV1", "FW_DefaultNotificationServer_SRV1",
                                      "FW_DefaultStorageServer_SRV1", "FW_DefaultTranslationServer_SRV1"}));
}

}  // namespace
}  // namespace zyn
