/*
 * Checks how diagnostic rows of a server dump become message boards, tables and the tree of nodes
 * a viewer shows. Hand-written rows pass through DumpOf into a dump; table tests view them through
 * Rows and call one table builder, while tests on the DumpTree fixture build a whole tree and walk
 * it with At. Labels and CellsOf turn nodes and tables into plain strings, so that expectations
 * can be written as literals. The fixture's logger writes to memory, which lets a test read what a
 * build has reported. Nodes found with At belong to their tree, so its root has to be kept while
 * they are used.
 */
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>

#include "platform/Text.h"
#include "support/core/Logger.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/lib/report/zyndiag_controller.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace zyn::diag {
namespace {

// One hand-written row.
struct R {
  // The order matters: rows are written as brace lists and DumpOf passes the fields on in the same
  // order. Since these are all strings, two swapped entries would still compile and just land in
  // the wrong column.
  std::string machine, category, object, instance, counter;
  // Takes text, numbers and booleans, and the difference is kept on purpose in some rows: a
  // Compressed value of true and one of "True" are both inputs the tables have to handle.
  Value value;
  // Left out in most rows, which makes them information rows: without a check they add nothing to
  // a message board.
  std::optional<DiagCheck> check = std::nullopt;
};

// Puts the level first, although DiagCheck takes it last, so that a test can vary it alone:
// Failed(1) is a failed check with the texts "d" and "s". Level 1 ends up as a warning on a board,
// level 2 as an error.
DiagCheck Failed(int level, std::string description = "d", std::string solution = "s") {
  return DiagCheck(false, std::move(description), std::move(solution), level);
}

// The program's own first and last rows of a run on srv01.
std::vector<R> HeaderAndTrailer(const std::string& extended = "False") {
  // The flag is text, not a boolean, and decides how the Windows branch treats device drivers.
  // These rows alone already yield the ZynDiag and Network nodes, so a test that adds rows can
  // attribute further branches to them.
  return {{"srv01", "ZynDiag", "ZynDiag", "", "Version", "5.2.1"},
          {"srv01", "ZynDiag", "ZynDiag", "", "Extended Analysis", extended},
          {"srv01", "ZynDiag", "ZynDiag", "", "Start Time", "2026-12-01 10:00:00"},
          {"srv01", "ZynDiag", "ZynDiag", "", "Elapsed Time", "12.5"},
          {"srv01", "ZynDiag", "ZynDiag", "", "Total Checks", 4},
          {"srv01", "ZynDiag", "ZynDiag", "", "Failed Checks", 0}};
}

// The left operand is taken by value, so the caller's vector stays unchanged and a chain of
// additions can reuse the temporary. Rows of the right operand follow those of the left.
std::vector<R> operator+(std::vector<R> a, const std::vector<R>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends the rows through a real DiagResultSet, so the dump holds them in its own export order and
// not in the order written in the test. An empty list still sets a result set, unlike a
// ServerDumpData on which setDiagResults was never called; NoRowsNoTree covers both.
std::shared_ptr<ServerDumpData> DumpOf(const std::vector<R>& rows) {
  DiagResultSet set;
  for (const auto& r : rows) set.addResult(DiagResult(r.machine, r.category, r.object, r.instance, r.counter, r.value, r.check));
  auto d = std::make_shared<ServerDumpData>();
  d->setDiagResults(set);
  return d;
}

// Rows of a table as the tree builders read them; the table must outlive the views.
struct Rows {
  // Builds the dump first and then the table from the dump's results. This relies on data being
  // declared before table, because members are initialised in the order of declaration.
  explicit Rows(const std::vector<R>& rows) : data(DumpOf(rows)), table(*data->getDiagResults()) {}
  // Hands out views into the table, so the Rows object must live as long as the result is used. A
  // temporary is enough within one full expression, as in the last host name check below.
  const DumpRows& operator*() const { return table.rows(); }
  // Has to stay above table: with the two swapped, the table would be built from a pointer that is
  // not yet initialised.
  std::shared_ptr<ServerDumpData> data;
  DumpTable table;
};

// Gives each test its own logger and log text. Builds within one test share them, so messages of
// an earlier build are still in the log when a later one is checked.
class DumpTree : public ::testing::Test {
 protected:
  // The same stream goes to the logger and stays in log_; that shared ownership is what lets log()
  // read the messages back.
  void SetUp() override {
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    // The lowest threshold used here, so that warnings and errors which tests search for are not
    // filtered out.
    logger_->setlevel(DEBUG);
  }
  // A null result has two meanings, which the flag tells apart: with failed false there were no
  // rows to show, with failed true the build broke off. Tests that don't pass the flag can't see
  // the difference.
  NodePtr build(const ServerDumpData& d, bool* failed = nullptr) { return buildTreeNode(logger_, Dict(), d, failed); }
  std::string log() const { return log_->text(); }

  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

// Lists the direct children in display order. A null node gives an empty list, just like a node
// without children, so a test that needs the node to exist has to assert that separately.
std::vector<std::string> Labels(const BaseNode* n) {
  std::vector<std::string> out;
  if (n)
    for (const auto& c : n->getTreeChildren()) out.push_back(c->getTreeLabel());
  return out;
}

// Follows one label per level from n and returns null as soon as a label is not found; an empty
// path returns n itself. The result points into the tree and is not owned by the caller.
const BaseNode* At(const BaseNode* n, std::initializer_list<std::string> path) {
  for (const auto& label : path) {
    // A failed lookup in the previous round leaves n null; without this check the next label would
    // dereference it.
    if (!n) return nullptr;
    const BaseNode* next = nullptr;
    // The loop does not stop at a match, so among siblings with the same label the last one is
    // taken.
    for (const auto& c : n->getTreeChildren())
      if (c->getTreeLabel() == label) next = c.get();
    n = next;
  }
  return n;
}

using Cells = std::vector<std::vector<std::string>>;
// Compares what is displayed, not the type: the number 3 and the text "3" give the same cell,
// while a floating-point 1536 shows as "1536.0". ConvertSizeString uses repr() instead because
// there the type counts.
Cells CellsOf(const Table& t) {
  Cells out;
  for (const auto& row : t) {
    out.emplace_back();
    for (const auto& v : row) out.back().push_back(v.str());
  }
  return out;
}
// The marker keeps a missing node, or one without list data, from looking like an empty table,
// which would give an empty Cells. A wrong path therefore fails the comparison instead of passing
// by chance.
Cells CellsOf(const BaseNode* n) { return n && n->getListData() ? CellsOf(*n->getListData()) : Cells{{"<no table>"}}; }

// SQL Server logs are stored in the dump as UTF-16LE bytes. The result is a byte string, so ASCII
// text takes two bytes per character, and appending a single char leaves an incomplete unit at the
// end.
std::string U16(std::string_view utf8) { return platform::Utf8ToUtf16Le(utf8); }

// ---- boards ----

TEST(TreeBoard, StatusAndIconFollowTheWorstEntryAndMergeAppends) {
  // The board with both kinds of entry is the telling case: its warning is added first, yet the
  // error decides status and icon. A board without entries counts as ok.
  MessageBoard ok, warning, error, both;
  warning.addWarning("w");
  error.addError("e", "fix");
  both.addWarning("w");
  both.addError("e");
  struct Case {
    const MessageBoard* board;
    int status;
    std::string icon;
  } cases[] = {{&ok, kStatusOK, "ok"}, {&warning, kStatusWarning, "alert"}, {&error, kStatusError, "error"},
               {&both, kStatusError, "error"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.board->getStatus(), c.status);
    EXPECT_EQ(c.board->getStatusIcon(), c.icon);
  }
  // Merges into a copy. The merged board keeps "w" with the empty solution stored when none was
  // given, gains "e" with "fix", and its status rises from warning to error.
  MessageBoard merged = warning;
  merged.mergeMessageBoard(error);
  EXPECT_EQ(merged.getStatus(), kStatusError);
  EXPECT_EQ(merged.warnings(), (std::vector<MessageBoard::Entry>{{"w", ""}}));
  EXPECT_EQ(merged.errors(), (std::vector<MessageBoard::Entry>{{"e", "fix"}}));
}

// A row without a check and a passed check leave the board ok, even if the passed check has level
// 2. Among failed checks just the warning level gives a warning; the info level counts as an
// error, like the error level.
TEST(TreeBoard, OnlyFailedChecksFeedABoardAndLevelOneIsAWarning) {
  struct Case {
    std::optional<DiagCheck> check;
    int status;
  } cases[] = {{std::nullopt, kStatusOK},
               {DiagCheck(true, "d", "s", 2), kStatusOK},
               {Failed(kDiagCheckLevelWarning), kStatusWarning},
               {Failed(kDiagCheckLevelError), kStatusError},
               {Failed(kDiagCheckLevelInfo), kStatusError}};
  for (const auto& c : cases) {
    Rows rows({{"srv01", "ZynDB", "O", "", "C", 1, c.check}});
    MessageBoard board;
    updateMessageBoardFromRow(board, (*rows).front());
    EXPECT_EQ(board.getStatus(), c.status) << (c.check ? c.check->str() : "info row");
  }
  // The texts travel too: the check's description becomes the message of the entry and the check's
  // solution its advice.
  Rows rows({{"srv01", "ZynDB", "O", "", "C", 1, Failed(1, "problem", "solution")}});
  EXPECT_EQ(BoardOfRows(*rows).warnings(), (std::vector<MessageBoard::Entry>{{"problem", "solution"}}));
}

// The check level is an optional column. DumpTable supplies an empty text for it, which does not
// match the warning level, so the failed check lands among the errors.
TEST(TreeBoard, ALoadedTableWithoutCheckLevelMakesFailuresErrors) {
  TSV table(kDiagResultSet,
            {"Machine", "Category", "Object", "Instance", "Counter", "Value", "CheckResult", "CheckDescription",
             "CheckSolution"},
            {{Value("srv01"), Value("ZynDB"), Value("O"), Value(""), Value("C"), Value("1"), Value(false), Value("d"),
              Value("s")}});
  DumpTable rows(table);
  EXPECT_EQ(BoardOfRows(rows.rows()).getStatus(), kStatusError);
  EXPECT_EQ(rows.rows().front()[idxCheckLevel], Value(""));
  // Other columns are required. The header is rejected when the table is built, even though there
  // are no rows that could be read wrongly.
  EXPECT_THROW(DumpTable(TSV(kDiagResultSet, {"Machine", "Value"})), ValueError);
}

// ---- nodes ----

TEST(TreeNodes, KindsCarryWhatTheyShowAndContainersKeepVisibleChildren) {
  // The length must be given: the literal starts with a zero byte, so a string built from the bare
  // pointer would be empty and the text would report 0 bytes.
  BinaryDataNode binary("a.dmp", std::string("\0\1\2", 3));
  EXPECT_EQ(*binary.getText(), "Binary data (3 bytes)");
  EXPECT_EQ(binary.getListData(), nullptr);
  EXPECT_FALSE(binary.hasTreeChildren());
  MessageBoard warn;
  warn.addWarning("w");
  // Both lists carry the same warning, and only the number of rows differs. The empty one is
  // invisible despite its warning.
  auto empty = std::make_shared<GenericListNode>("empty", Columns{"A"}, Table{}, warn);
  auto full = std::make_shared<GenericListNode>("full", Columns{"A"}, Table{{Value(1)}}, warn);
  EXPECT_FALSE(empty->isVisible());
  // The container drops the null child and the invisible one, and takes its icon from what is
  // left, here the warning of "full".
  ContainerNode c("c", {empty, nullptr, full});
  EXPECT_EQ(Labels(&c), std::vector<std::string>{"full"});
  EXPECT_STREQ(c.getTreeIcon(), "alert");
  // A dropped child also loses its say in the status: the icon is ok although "empty" holds a
  // warning. The container itself stays visible without children.
  ContainerNode none("none", {empty});
  EXPECT_TRUE(none.isVisible());
  EXPECT_FALSE(none.hasTreeChildren());
  EXPECT_STREQ(none.getTreeIcon(), "ok");
  // A board passed to the constructor replaces the one gathered from the children. The child's
  // warning is therefore absent, and just the container's own error remains.
  MessageBoard own;
  own.addError("mine");
  ContainerNode given("given", {full}, own);
  EXPECT_EQ(given.getMessageBoard().errors().size(), 1u);
  EXPECT_TRUE(given.getMessageBoard().warnings().empty());
}

// Takes the rows of one object, makes a line per host and instance, and sorts the lines. The first
// column list holds the titles, the second the fields to read: Host and Instance come from the row
// itself, UserID from the counter of that name. The failed level 2 check belongs to the object
// "Other", so the icon stays at alert.
TEST(TreeNodes, DiagResultsNodeGroupsOrdersAndIsVisibleOnlyWithRowsUnlessAsked) {
  Rows rows({{"srv02", "ZynInfo", "Sessions", "b", "UserID", "u2"},
             {"srv01", "ZynInfo", "Sessions", "b", "UserID", "u1", Failed(1)},
             {"srv01", "ZynInfo", "Sessions", "a", "UserID", "u0"},
             {"srv01", "ZynInfo", "Other", "a", "UserID", "x", Failed(2)}});
  DiagResultsNode n("S", *rows, "Sessions", {"Host", "Session", "User"}, {"Host", "Instance", "UserID"});
  EXPECT_EQ(*n.getColumns(), (Columns{"Host", "Session", "User"}));
  EXPECT_EQ(CellsOf(&n), (Cells{{"srv01", "a", "u0"}, {"srv01", "b", "u1"}, {"srv02", "b", "u2"}}));
  EXPECT_STREQ(n.getTreeIcon(), "alert");
  EXPECT_FALSE(DiagResultsNode("S", *rows, "Missing", {"Host"}, {"Host"}).isVisible());
  // The last argument keeps a node visible without rows. The tree uses such empty tables, for
  // example for WMI.
  EXPECT_TRUE(DiagResultsNode("S", *rows, "Missing", {"Host"}, {"Host"}, true).isVisible());
}

// ---- tables ----

TEST(TreeTables, SortTableIsStableFromTheLastColumnAndComparesText) {
  // The values are chosen so that text and number order differ: as text "10" sorts before "9".
  // With the columns {0, 1} the first is the main key; sorting by column 1 and then stably by
  // column 0 gives a10, a9, b10, b9.
  Table t{{Value("b"), Value(10)}, {Value("a"), Value(9)}, {Value("b"), Value(9)}, {Value("a"), Value(10)}};
  Table byBoth = t;
  sort_table(byBoth, {0, 1});
  EXPECT_EQ(CellsOf(byBoth), (Cells{{"a", "10"}, {"a", "9"}, {"b", "10"}, {"b", "9"}}));
  Table descending = t;
  sort_table(descending, {1}, true);
  // "9" > "10" as text; equal keys keep their order.
  EXPECT_EQ(CellsOf(descending), (Cells{{"a", "9"}, {"b", "9"}, {"b", "10"}, {"a", "10"}}));
  // Rows may be shorter than the sort columns. A missing cell sorts before "x", so the empty row
  // moves to the front instead of being read past its end.
  Table ragged{{Value("x")}, {}};
  sort_table(ragged, {1, 0});
  EXPECT_EQ(CellsOf(ragged), (Cells{{}, {"x"}}));
}

// Of the two Size values for C: the later one, 120, wins. The row with an empty instance yields no
// line, and the ZynDB row does not join the ZynInfo rows of the same host and drive, so srv01 has
// two lines, each with an empty cell for the counter it lacks.
TEST(TreeTables, GroupingKeepsTheLastValueOfACounterAndFillsMissingFields) {
  Rows rows({{"srv01", "ZynInfo", "Disk Info", "C:", "Size", "100"},
             {"srv01", "ZynInfo", "Disk Info", "C:", "Size", "120"},
             {"srv01", "ZynInfo", "Disk Info", "", "Size", "7"},
             {"srv01", "ZynDB", "Disk Info", "C:", "Free", "3"},
             {"srv02", "ZynInfo", "Disk Info", "C:", "Free", "5"}});
  auto [table, used] = groupDiagResults(*rows, "Disk Info", {"Host", "Instance", "Size", "Free"});
  // Export order of the dump: srv01 rows (Free before Size), then srv02.
  EXPECT_EQ(CellsOf(table), (Cells{{"srv01", "C:", "", "3"}, {"srv01", "C:", "120", ""}, {"srv02", "C:", "", "5"}}));
  EXPECT_EQ(used.size(), 4u);
}

// With a key counter, a group is called by host and the value of that counter. Groups lacking it
// are numbered among themselves: adapters 2 and 3 become ?1 and ?2, not ?2 and ?3. Each group has
// its own board, so the failed check of adapter 2 shows on that adapter.
TEST(TreeTables, InstanceGroupsAreNamedByHostAndKeyOrARunningNumber) {
  Rows rows({{"srv01", "SystemInfo", "Network Adapter", "1", "Name", "eth0"},
             {"srv01", "SystemInfo", "Network Adapter", "1", "MAC", "aa"},
             {"srv01", "SystemInfo", "Network Adapter", "2", "MAC", "bb", Failed(2)},
             {"srv01", "SystemInfo", "Network Adapter", "3", "MAC", "cc"},
             {"srv01", "SystemInfo", "System", "", "OS", "Windows"}});
  auto keyed = getObjectsListDataInstance(*rows, {"Network Adapter"}, "Name");
  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(keyed[0].name, "srv01 eth0");
  EXPECT_EQ(keyed[1].name, "srv01 ?1");
  EXPECT_EQ(keyed[2].name, "srv01 ?2");
  EXPECT_EQ(CellsOf(keyed[0].pairs), (Cells{{"MAC", "aa"}, {"Name", "eth0"}}));
  EXPECT_EQ(keyed[1].board.getStatus(), kStatusError);
  EXPECT_EQ(keyed[0].host, "srv01");
  // Without a key counter the instance completes the name, and an empty instance leaves the bare
  // host with no trailing blank. The adapters come before System although the list names System
  // first.
  auto plain = getObjectsListDataInstance(*rows, {"System", "Network Adapter"});
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0].name, "srv01 1");
  EXPECT_EQ(plain[3].name, "srv01");
}

// The property table filters by category and object, then leaves out the counters in the last
// argument: "Other" fails the category and "Server Role" is excluded by name. What remains is
// sorted by property.
TEST(TreeTables, PropertyAndObjectTables) {
  Rows rows({{"srv01", "ZynInfo", "Roreruda", "", "Server Role", "Main"},
             {"srv01", "ZynInfo", "Roreruda", "", "Path", "C:\\Z", Failed(1)},
             {"srv01", "ZynInfo", "Roreruda", "", "Build", "7"},
             {"srv01", "ZynDB", "Roreruda", "", "Other", "x"},
             {"srv01", "ZynDB", "Database Server", "", "Version", "15"},
             {"srv01", "ZynDB", "Database Server", "i", "Hidden", "y"},
             {"srv01", "ZynDB", "Database Statistics", "", "Count", "3", Failed(2)}});
  ListData p = getPropertyValueListData(*rows, "ZynInfo", "Roreruda", {"Server Role"});
  EXPECT_EQ(p.columns, kPropertyValueColumns);
  EXPECT_EQ(CellsOf(p.rows), (Cells{{"Build", "7"}, {"Path", "C:\\Z"}}));
  EXPECT_EQ(p.board.getStatus(), kStatusWarning);
  // Accepts several objects and skips rows that have an instance, so "Hidden" is absent. The
  // failed level 2 check sits on the Count row and turns the board to error.
  ListData o = getObjectsListDataMessageBoard(*rows, {"Database Statistics", "Database Server"});
  EXPECT_EQ(o.columns, (Columns{"Host", "Property", "Value"}));
  EXPECT_EQ(CellsOf(o.rows), (Cells{{"srv01", "Count", "3"}, {"srv01", "Version", "15"}}));
  EXPECT_EQ(o.board.getStatus(), kStatusError);
  // Picks up the Server Role row that the property table above was told to leave out.
  EXPECT_EQ(CellsOf(getServerRolesListData(*rows).rows), (Cells{{"srv01", "Main"}}));
  // In contrast to the object table, rows with an instance are included here, so "Hidden" appears.
  EXPECT_EQ(CellsOf(getCounterListData(*rows, "Database Server").rows),
            (Cells{{"srv01", "Hidden", "y"}, {"srv01", "Version", "15"}}));
}

// Entries 1 and 2 are usable. Entry 3 has no TYPE tag, entry 4 has text of the same 19 characters'
// length as a timestamp, entry 5 has a month 13, and entry 6 has no time at all. A TYPE tag alone
// is enough: entry 2 is listed with its other cells empty.
TEST(TreeTables, EventLogEntriesNeedATypeTagAndATimeAndListNewestFirst) {
  const std::string msg = "<TYPE>E</TYPE><EXE>zs.exe</EXE><JID>42</JID><MSG> failed </MSG>";
  Rows rows({{"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Time Generated", "2026-12-01 10:00:00"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Description", msg},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "2", "Time Generated", "2026-12-02 09:30:05.123"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "2", "Description", "<TYPE>W</TYPE>"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "3", "Time Generated", "2026-12-03 10:00:00"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "3", "Description", "<MSG>no type</MSG>"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "4", "Time Generated", "yesterday at noon!!"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "4", "Description", msg},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "5", "Time Generated", "2026-13-01 10:00:00"},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "5", "Description", msg},
             {"srv01", "EventLog", "Roreruda Event Log Entry", "6", "Description", msg}});
  // The time is rewritten on the way, not copied: "2026-12-02 09:30:05.123" loses its fraction and
  // gets a T between date and time. The message is trimmed, so " failed " becomes "failed".
  ListData d = getEventlogListData(*rows);
  EXPECT_EQ(d.columns, (Columns{"EventTime", "Host", "Process", "Order", "Job", "Job ID", "File", "Line", "Message"}));
  EXPECT_EQ(CellsOf(d.rows), (Cells{{"2026-12-02T09:30:05", "srv01", "", "", "", "", "", "", ""},
                                    {"2026-12-01T10:00:00", "srv01", "zs.exe", "", "", "42", "", "", "failed"}}));
}

TEST(TreeTables, EventLogMessagesWithManyTagsStayLinear) {
  // Many unclosed or distinct tags once cost a search of the whole text per tag.
  std::string repeated, distinct;
  // Opening tags that are never closed: a parser that looks for the closing tag anew for each of
  // them would scan the remaining text 100000 times.
  for (int i = 0; i < 100000; ++i) repeated += "<A>";
  // Writes i in base 26 with the lowest digit first, padded to four letters: 0 gives AAAA and 27
  // gives BBAA. Four letters allow 456976 combinations, so the 30000 tags differ. TYPE would need
  // i = 81087, which is out of reach, so the filler cannot shadow the real tag.
  for (int i = 0; i < 30000; ++i) {
    std::string t;
    for (int n = i; t.size() < 4; n /= 26) t += static_cast<char>('A' + n % 26);
    distinct += "<" + t + ">";
  }
  // The filler stands before and after the real tags, so the entry must be found past it and then
  // survive it.
  for (const std::string& body : {repeated, distinct}) {
    Rows rows({{"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Time Generated", "2026-12-01 10:00:00"},
               {"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Description",
                body + "<TYPE>E</TYPE><MSG>m</MSG>" + body}});
    EXPECT_EQ(CellsOf(getEventlogListData(*rows).rows),
              (Cells{{"2026-12-01T10:00:00", "srv01", "", "", "", "", "", "", "m"}}));
  }
  // Covers the parsing rules in one text. A foreign closing tag inside B stays part of its value,
  // the first A wins over the second, and C is dropped because it is not closed. The B after C
  // does not replace the earlier value either, and keys keep the order in which they first occur.
  auto d = parseStructuredZynaroXEventLog("<B>x</A></B><A>1</A><A>2</A><C>open <B>y</B>");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->keys(), (List{Value("B"), Value("A")}));
  EXPECT_EQ(d->at(Value("B")), Value("x</A>"));
  EXPECT_EQ(d->at(Value("A")), Value("1"));
}

// Two sources feed this table: system event log entries whose source is the Windows kernel, and
// the Zynaro Started rows of the database. Entry 3 is the newest but comes from another source, so
// it is neither counted nor listed. Unlike in the application event log table, the time is shown
// as it was stored.
TEST(TreeTables, StartEventsCountAndListNewestFirst) {
  Rows rows({{"srv01", "EventLog", "System Event Log Entry", "1", "Source Name", "Microsoft-Windows-Kernel-General"},
             {"srv01", "EventLog", "System Event Log Entry", "1", "Time Generated", "2026-12-01 08:00:00"},
             {"srv01", "EventLog", "System Event Log Entry", "2", "Source Name", "Microsoft-Windows-Kernel-General"},
             {"srv01", "EventLog", "System Event Log Entry", "2", "Time Generated", "2026-12-03 08:00:00"},
             {"srv01", "EventLog", "System Event Log Entry", "3", "Source Name", "Service Control Manager"},
             {"srv01", "EventLog", "System Event Log Entry", "3", "Time Generated", "2026-12-04 08:00:00"},
             {"srv01", "ZynDB", "Zynaro Started", "", "Time", "2026-12-02 08:05:00"}});
  StartStopData d = getStartStopListData(*rows);
  EXPECT_EQ(d.summary.columns, (Columns{"Events (Last 30 days)", "Count"}));
  EXPECT_EQ(CellsOf(d.summary.rows), (Cells{{"Zynaro Started", "1"}, {"Windows Started", "2"}}));
  EXPECT_EQ(d.details.columns, (Columns{"EventTime", "Host", "Message"}));
  EXPECT_EQ(CellsOf(d.details.rows), (Cells{{"2026-12-03 08:00:00", "srv01", "Windows Started"},
                                            {"2026-12-02 08:05:00", "srv01", "Zynaro Started"},
                                            {"2026-12-01 08:00:00", "srv01", "Windows Started"}}));
}

// Sizes are bytes divided by 1048576: 10747904 gives 10.25, 9961472 gives 9.5 and 1234 rounds to
// 0.001. Ordering them as text puts 9.5 before 10.25. Text that is not a number counts as 0.0, and
// a property count that is missing or not whole, such as "1.5", as 0. TotalSize may be a number or
// text.
TEST(TreeTables, JobSizesInMegabytesOrderedDescendingAsText) {
  Rows rows({{"srv01", "ZynDB", "JobStore Job Size Stats", "1", "JobID", "J1"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "1", "TotalSize", "10747904"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "1", "NrProperties", "12"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "2", "JobID", "J2"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "2", "OrderNumber", "O2"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "2", "JobName", "job two"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "2", "TotalSize", 9961472},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "3", "JobID", "J3"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "3", "TotalSize", "lots"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "3", "NrProperties", "1.5"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "4", "JobID", "J4"},
             {"srv01", "ZynDB", "JobStore Job Size Stats", "4", "TotalSize", "1234"}});
  ListData d = getJobSizeStats(*rows, "JobStore Job Size Stats");
  EXPECT_EQ(d.columns, (Columns{"Job ID", "Order Number", "Job Name", "Total Size (MB)", "Property Count"}));
  EXPECT_EQ(CellsOf(d.rows), (Cells{{"J2", "O2", "job two", "9.5", "0"},
                                    {"J1", "", "", "10.25", "12"},
                                    {"J4", "", "", "0.001", "0"},
                                    {"J3", "", "", "0.0", "0"}}));
}

TEST(TreeTables, ConvertSizeString) {
  // Gigabytes give a floating-point number of megabytes, 1.5 x 1024 = 1536.0, while megabytes give
  // a whole number with the fraction cut, so 12.75 becomes 12. Input without a readable number
  // gives 0, and so do 1e400, which overflows a double, a value that is not text, and 9e30, which
  // fits no integer. A negative size is kept.
  struct Case {
    Value in, out;
  } cases[] = {{"1.5 GB", 1536.0}, {"200 MB", 200}, {"x", 0},        {"", 0},          {"2 GB", 2048.0},
               {"12.75 MB", 12},   {"GB", 0},       {" 3 KB", 3},   {"1e400 GB", 0},  {"abc GB", 0},
               {Value(5), 0},      {"-2 MB", -2},   {"9e30 MB", 0}};
  for (const auto& c : cases) {
    // repr() tells 1536.0 from 1536 and a number from text, so the type of the result is checked
    // along with its value.
    const Value got = convertSizeString(c.in);
    EXPECT_EQ(got.repr(), c.out.repr()) << c.in.repr();
  }
}

// A missing size is shown as 0, while a missing fragment count stays empty. Compressed is
// understood as a boolean and as the text "True" or "False". Lines are sorted by database, not by
// the order of the rows.
TEST(TreeTables, DatabaseStatisticsConvertSizesAndShowYesOrNo) {
  Rows rows({{"srv01", "ZynDB", "Database Statistics", "ZynJobStore", "used", "1.5 GB"},
             {"srv01", "ZynDB", "Database Statistics", "ZynJobStore", "total", "2 GB"},
             {"srv01", "ZynDB", "Database Statistics", "ZynJobStore", "Compressed", true},
             {"srv01", "ZynDB", "Database Statistics", "ZynJobStore", "Disk Fragments", 4, Failed(1)},
             {"srv01", "ZynDB", "Database Statistics", "Archive", "used", "200 MB"},
             {"srv01", "ZynDB", "Database Statistics", "Archive", "Compressed", "False"},
             {"srv01", "ZynDB", "Database Statistics", "Backup", "Compressed", "True"}});
  ListData d = getDatabaseStatsListData(*rows);
  EXPECT_EQ(d.columns, (Columns{"Database", "Used Size (MB)", "File Size (MB)", "Compressed", "Disk Fragments"}));
  EXPECT_EQ(CellsOf(d.rows), (Cells{{"Archive", "200", "0", "No", ""},
                                    {"Backup", "0", "0", "Yes", ""},
                                    {"ZynJobStore", "1536.0", "2048.0", "Yes", "4"}}));
  EXPECT_EQ(d.board.getStatus(), kStatusWarning);
}

// The columns after the first depend on the data: one for each host that reports a binary, in
// sorted order. Just the Version counter fills cells, so the Size row of c.dll leaves no trace. A
// binary a host does not report stays an empty cell, which keeps the lines equally long.
TEST(TreeTables, DllDifferencesHaveAColumnPerHostAndEmptyCells) {
  Rows rows({{"srv01", "ZynInfo", "DLL Differences", "bin\\b.dll", "Version", "2.0"},
             {"srv01", "ZynInfo", "DLL Differences", "bin\\a.dll", "Version", "1.0", Failed(1)},
             {"sat1", "ZynInfo", "DLL Differences", "bin\\a.dll", "Version", "1.1"},
             {"sat2", "ZynInfo", "DLL Differences", "bin\\c.dll", "Version", "3.0"},
             {"sat2", "ZynInfo", "DLL Differences", "bin\\c.dll", "Size", "99"}});
  ListData d = getDLLDifferencesListData(*rows);
  EXPECT_EQ(d.columns, (Columns{"DLL", "sat1", "sat2", "srv01"}));
  EXPECT_EQ(CellsOf(d.rows), (Cells{{"bin\\a.dll", "1.1", "", "1.0"},
                                    {"bin\\b.dll", "", "", "2.0"},
                                    {"bin\\c.dll", "", "3.0", ""}}));
  EXPECT_EQ(d.board.getStatus(), kStatusWarning);
}

TEST(TreeTables, SmallListsOfSharesPluginsSpeedsAndHostName) {
  // The instance plays a different part per table: the plugin table shows it as its first column,
  // the speed table uses it as the destination, and the share table does not show it.
  Rows rows({{"srv01", "ZynInfo", "Network Shares", "s2", "Folder Name", "D:\\b"},
             {"srv01", "ZynInfo", "Network Shares", "s1", "Folder Name", "D:\\a", Failed(2)},
             {"srv01", "ZynInfo", "Missing Plugins", "Fonts", "Plugin", "f.dll"},
             {"srv01", "ZynInfo", "Extra Plugins", "Color", "Plugin", "c.dll", Failed(1)},
             {"srv01", "NetworkInfo", "Network Speed", "sat1", "Network Speed Mbits/sec", 940.5},
             {"srv01", "ZynDiag", "ZynDiag", "", "Version", "5.2"}});
  ListData shares = getNetworkSharesListData(*rows);
  EXPECT_EQ(CellsOf(shares.rows), (Cells{{"srv01", "D:\\a"}, {"srv01", "D:\\b"}}));
  EXPECT_EQ(shares.board.getStatus(), kStatusError);
  EXPECT_EQ(CellsOf(getDLLMissingExtraListData(*rows, "Missing Plugins").rows), (Cells{{"Fonts", "f.dll"}}));
  EXPECT_EQ(getDLLMissingExtraListData(*rows, "Extra Plugins").board.getStatus(), kStatusWarning);
  ListData speed = getNetworkSpeedListData(*rows);
  EXPECT_EQ(speed.columns, (Columns{"Source", "Destination", "Speed (Mbits/sec)"}));
  EXPECT_EQ(CellsOf(speed.rows), (Cells{{"srv01", "sat1", "940.5"}}));
  EXPECT_EQ(getHostNameFromMainSystem(*rows), "srv01");
  // The name is taken from the machine of the ZynDiag rows and must be unambiguous: two machines
  // give "Unknown", and so does a dump without such rows.
  Rows two({{"srv01", "ZynDiag", "ZynDiag", "", "Version", "5.2"}, {"srv02", "ZynDiag", "ZynDiag", "", "Version", "5.2"}});
  EXPECT_EQ(getHostNameFromMainSystem(*two), "Unknown");
  EXPECT_EQ(getHostNameFromMainSystem(*Rows({{"srv01", "ZynDB", "O", "", "C", 1}})), "Unknown");
}

// Bytes that can't be decoded become U+FFFD, written here as its UTF-8 bytes EF BF BD, so that
// damaged text is still shown. Valid text, including a zero byte, passes unchanged.
TEST(TreeTables, TextIsShownWithReplacementCharacters) {
  EXPECT_EQ(ShowUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because a hex escape takes as many hex digits as follow, and b is one.
  // Both an invalid byte in the middle and a sequence cut off at the end are replaced.
  EXPECT_EQ(ShowUtf8(std::string("a\xFF" "b\xC3", 4)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ShowUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ShowUtf16Le(U16("E\xC3\xA9")), "E\xC3\xA9");
  // Three bytes: one complete character and half of another. The leftover byte gives one
  // replacement character.
  EXPECT_EQ(ShowUtf16Le(U16("E") + "x"), "E\xEF\xBF\xBD");
  // The bytes 00 D8 are the unit D800 in little-endian order, a high surrogate without its
  // partner. The explicit length is needed because the first byte is zero.
  EXPECT_EQ(ShowUtf16Le(std::string("\x00\xD8", 2)), "\xEF\xBF\xBD");
}

// ---- the tree of one system ----

TEST_F(DumpTree, HeaderAndTrailerGiveZynDiagAndAnEmptyNetwork) {
  // ZynDiag and Network are there even with nothing to report, whereas the other branches are left
  // out without data. The root is labelled with the machine name from the rows.
  auto d = DumpOf(HeaderAndTrailer());
  NodePtr root = build(*d);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getTreeLabel(), "srv01");
  EXPECT_EQ(Labels(root.get()), (std::vector<std::string>{"ZynDiag", "Network"}));
  EXPECT_EQ(Labels(At(root.get(), {"ZynDiag"})), (std::vector<std::string>{"Info", "WMI"}));
  EXPECT_FALSE(At(root.get(), {"Network"})->hasTreeChildren());
  // Elapsed Time and the two check counts are in the rows but are not shown under Info.
  EXPECT_EQ(CellsOf(At(root.get(), {"ZynDiag", "Info"})),
            (Cells{{"Extended Analysis", "False"}, {"Start Time", "2026-12-01 10:00:00"}, {"Version", "5.2.1"}}));
  const BaseNode* wmi = At(root.get(), {"ZynDiag", "WMI"});
  // The WMI node keeps its columns with no lines, so the branch stays visible before a connection
  // was checked.
  EXPECT_EQ(*wmi->getColumns(), (Columns{"Host", "WMI Connected"}));
  EXPECT_TRUE(wmi->getListData()->empty());
  EXPECT_STREQ(root->getTreeIcon(), "ok");
}

TEST_F(DumpTree, NoRowsNoTree) {
  // This dump has no result set at all; the next one has a result set without rows. Neither is
  // treated as an error.
  ServerDumpData none;
  EXPECT_EQ(build(none), nullptr);
  auto empty = DumpOf({});
  // Starts as true so that the test notices if the build does not write the flag when it returns
  // null.
  bool failed = true;
  EXPECT_EQ(build(*empty, &failed), nullptr);
  EXPECT_FALSE(failed);
}

TEST_F(DumpTree, FailedWmiCheckColoursItsWayUp) {
  // The host whose connection was checked is in the instance, not in the machine, which is srv01
  // for both rows. That is why the table lists sat1 and srv01.
  auto wmi = [](int level) {
    return std::vector<R>{{"srv01", "ZynDiag", "ZynDiag", "srv01", "WMI Connected", true},
                          {"srv01", "ZynDiag", "ZynDiag", "sat1", "WMI Connected", false, Failed(level, "no WMI")}};
  };
  // The error rises from the WMI node to ZynDiag and to the root, while its sibling Info stays ok:
  // a status moves up, not sideways.
  auto error = DumpOf(HeaderAndTrailer() + wmi(kDiagCheckLevelError));
  NodePtr root = build(*error);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(At(root.get(), {"ZynDiag", "WMI"})->getTreeIcon(), "error");
  EXPECT_STREQ(At(root.get(), {"ZynDiag", "Info"})->getTreeIcon(), "ok");
  EXPECT_STREQ(At(root.get(), {"ZynDiag"})->getTreeIcon(), "error");
  EXPECT_STREQ(root->getTreeIcon(), "error");
  EXPECT_EQ(CellsOf(At(root.get(), {"ZynDiag", "WMI"})), (Cells{{"sat1", "False"}, {"srv01", "True"}}));

  // A warning shows alert up to the first error above it.
  auto warning = DumpOf(HeaderAndTrailer() + wmi(kDiagCheckLevelWarning) +
                        std::vector<R>{{"srv01", "NetworkInfo", "Network Info", "sat1", "Ping Status", "Lost",
                                        Failed(kDiagCheckLevelError, "no ping")}});
  // Replaces the former tree, so nodes have to be looked up again from the new root. The two
  // branches now differ, a warning under ZynDiag and an error under Network, and the root shows
  // the worse one.
  root = build(*warning);
  EXPECT_STREQ(At(root.get(), {"ZynDiag", "WMI"})->getTreeIcon(), "alert");
  EXPECT_STREQ(At(root.get(), {"ZynDiag"})->getTreeIcon(), "alert");
  EXPECT_STREQ(At(root.get(), {"Network"})->getTreeIcon(), "error");
  EXPECT_STREQ(root->getTreeIcon(), "error");
}

// The alert comes from a board the container is given itself, whose message counts the files. An
// empty file counts as well, hence 2. The files are listed by name, not in the order they were
// added, and the Build row supplies the System child beside them.
TEST_F(DumpTree, ServerCrashDumpsWarnFromTheContainersOwnBoard) {
  auto d = DumpOf(HeaderAndTrailer() + std::vector<R>{{"srv01", "ZynInfo", "Roreruda", "", "Build", "7"}});
  d->setServerCrashDumps("z.dmp", std::string("\0\1\2", 3));
  d->setServerCrashDumps("a.dmp", "");
  NodePtr root = build(*d);
  const BaseNode* crash = At(root.get(), {"Zynaro", "Server Crash Dump"});
  ASSERT_NE(crash, nullptr);
  EXPECT_STREQ(crash->getTreeIcon(), "alert");
  EXPECT_EQ(crash->getMessageBoard().warnings(),
            (std::vector<MessageBoard::Entry>{{"There are 2 recent server crash dumps collected",
                                               "Server crash dumps provide important information to resolve crash "
                                               "problems."}}));
  EXPECT_EQ(Labels(crash), (std::vector<std::string>{"a.dmp", "z.dmp"}));
  EXPECT_EQ(*At(crash, {"z.dmp"})->getText(), "Binary data (3 bytes)");
  EXPECT_STREQ(At(root.get(), {"Zynaro"})->getTreeIcon(), "alert");
  EXPECT_EQ(Labels(At(root.get(), {"Zynaro"})), (std::vector<std::string>{"Server Crash Dump", "System"}));
}

// The rule takes the first text of the form "Error: number, Severity: number" and ignores later
// ones: 9645 comes before 823 in the second case, so the log stays ok. The blank after "Error:"
// and the comma are needed, extra blanks before "Severity" are accepted, and leading zeros don't
// matter, so 0018456 is 18456.
TEST_F(DumpTree, SqlServerLogsInReverseOrderAndTheErrorLogRule) {
  struct Case {
    std::string log;
    std::string icon;
  } cases[] = {
      {"2026-12-01 Logon  Error: 18456, Severity: 14, State: 8.\r\n", "alert"},
      {"Error: 9645, Severity: 16\r\nError: 823, Severity: 24\r\n", "ok"},
      {"spid7s  Error: 823, Severity: 24, State: 2.", "error"},
      {"Error: 17054, Severity: 16\r\n", "ok"},
      {"Error:823, Severity: 24\r\nError: 18456,  Severity: 14", "alert"},  // the first full match counts
      {"Error: 0018456, Severity: 14", "alert"},
      {"Error: 823 Severity: 24\r\nno errors", "ok"},
      {"", "ok"},
  };
  for (const auto& c : cases) {
    auto d = DumpOf(HeaderAndTrailer());
    // This text would give an error in the current log. In the numbered, older file it is not
    // rated, and its node stays ok.
    d->setSQLServeLog("ERRORLOG.1", U16("Error: 823, Severity: 24"));
    d->setSQLServeLog("ERRORLOG", U16(c.log));
    d->setSQLServeLog("ERRORLOG.2", U16("old"));
    NodePtr root = build(*d);
    const BaseNode* logs = At(root.get(), {"Database", "SQL Server Log"});
    ASSERT_NE(logs, nullptr);
    // Reverse name order puts the current log, the shortest name, last.
    EXPECT_EQ(Labels(logs), (std::vector<std::string>{"ERRORLOG.2", "ERRORLOG.1", "ERRORLOG"}));
    EXPECT_STREQ(At(logs, {"ERRORLOG"})->getTreeIcon(), c.icon.c_str()) << c.log;
    EXPECT_STREQ(At(logs, {"ERRORLOG.1"})->getTreeIcon(), "ok");
    EXPECT_EQ(*At(logs, {"ERRORLOG"})->getText(), c.log);
    EXPECT_STREQ(At(root.get(), {"Database"})->getTreeIcon(), c.icon.c_str());
  }
  auto d = DumpOf(HeaderAndTrailer());
  d->setSQLServeLog("ERRORLOG", U16("Error: 18456, Severity: 14"));
  NodePtr root = build(*d);
  const BaseNode* log = At(root.get(), {"Database", "SQL Server Log", "ERRORLOG"});
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->getMessageBoard().warnings(),
            (std::vector<MessageBoard::Entry>{
                {"Error found in sql server log file", "Check sql server log file for detailed error description."}}));
  // The extra byte makes the length odd. The decoder replaces the broken end, and the match is
  // still found in the text before it. Severity 14 gives an error here, whereas number 18456 with
  // the same severity is just a warning.
  d->setSQLServeLog("ERRORLOG", U16("Error: 1, Severity: 14") + "!");
  root = build(*d);
  // log still points into the tree that root has given up, so it must be fetched again before use.
  log = At(root.get(), {"Database", "SQL Server Log", "ERRORLOG"});
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(*log->getText(), "Error: 1, Severity: 14\xEF\xBF\xBD");
  EXPECT_EQ(log->getMessageBoard().errors(),
            (std::vector<MessageBoard::Entry>{{"Important error found in sql server log file",
                                               "Check sql server log file for detailed error description."}}));
}

// A single counter is enough for a line: the job's missing texts stay empty, 1048576 bytes become
// 1.0 and the property count defaults to 0. The JobStore table has no rows and gets no node.
TEST_F(DumpTree, DatabaseTablesAppearWhenTheyHaveRows) {
  auto d = DumpOf(HeaderAndTrailer() +
                  std::vector<R>{{"srv01", "ZynDB", "StorageServer Job Size Stats", "1", "TotalSize", "1048576"},
                                 {"srv01", "ZynDB", "Database Server", "", "Version", "15"}});
  NodePtr root = build(*d);
  EXPECT_EQ(Labels(At(root.get(), {"Database"})), (std::vector<std::string>{"Info", "StorageServer Job Size"}));
  EXPECT_EQ(CellsOf(At(root.get(), {"Database", "StorageServer Job Size"})), (Cells{{"", "", "", "1.0", "0"}}));
}

TEST_F(DumpTree, ModulesFromTheServerReport) {
  // The plain Version element differs from ver:Version just by its namespace, so that part is
  // listed with an empty version. The module without parts gets no node. LATE is well formed but
  // follows the launcher without a host name.
  const std::string report =
      "<?xml version=\"1.0\"?>\n<Report xmlns:ver=\"file:///Version.xsd\">"
      "<LauncherInfo><SystemInfo hostname=\"SRV01\"/><ProductInfo>"
      "<ModuleInfo modulename=\"Core\">"
      "<ModulePartInfo modulepartname=\"JobStore\"><ver:Version Major=\"5\" Minor=\"2\" Patch=\"0\" Build=\"17\"/>"
      "</ModulePartInfo>"
      "<ModulePartInfo modulepartname=\"Loose\"><Version Major=\"9\" Minor=\"9\" Patch=\"9\" Build=\"9\"/>"
      "</ModulePartInfo>"
      "</ModuleInfo><ModuleInfo modulename=\"Empty\"/></ProductInfo></LauncherInfo>"
      "<LauncherInfo><SystemInfo hostname=\"SAT1\"/><ProductInfo><ModuleInfo modulename=\"Render\">"
      "<ModulePartInfo modulepartname=\"RIP\"><ver:Version Major=\"1\" Minor=\"0\" Patch=\"3\" Build=\"4\"/>"
      "</ModulePartInfo></ModuleInfo></ProductInfo></LauncherInfo>"
      "<LauncherInfo><SystemInfo/><ProductInfo/></LauncherInfo>"
      "<LauncherInfo><SystemInfo hostname=\"LATE\"/><ProductInfo/></LauncherInfo>"
      "</Report>";
  auto d = DumpOf(HeaderAndTrailer());
  d->setExtendedReport(report);
  NodePtr root = build(*d);
  EXPECT_EQ(Labels(At(root.get(), {"Zynaro"})), (std::vector<std::string>{"Extended Report", "Modules"}));
  EXPECT_EQ(*At(root.get(), {"Zynaro", "Extended Report"})->getText(), report);
  const BaseNode* modules = At(root.get(), {"Zynaro", "Modules"});
  // The third launcher has no host name: the reading stops there.
  EXPECT_EQ(Labels(modules), (std::vector<std::string>{"SRV01", "SAT1"}));
  EXPECT_EQ(Labels(At(modules, {"SRV01"})), std::vector<std::string>{"Core"});
  const BaseNode* core = At(modules, {"SRV01", "Core"});
  EXPECT_EQ(*core->getColumns(), (Columns{"Module Part Name", "Version"}));
  // The version joins Major, Minor, Patch and Build with dots, in that order.
  EXPECT_EQ(CellsOf(core), (Cells{{"JobStore", "5.2.0.17"}, {"Loose", ""}}));
  EXPECT_EQ(CellsOf(At(modules, {"SAT1", "Render"})), (Cells{{"RIP", "1.0.3.4"}}));
  // What was read before the stop is kept, and the log is the one place that tells the list is
  // incomplete.
  EXPECT_THAT(log(), HasSubstr("WARNING: Reading the modules of the server report stopped"));

  // Reports that can't be read: no XML, XML that ends early, a long run of zero bytes, and 100000
  // nested elements, which could exhaust the stack of a reader that recurses per level. Each must
  // cost just the Modules node; the report text and the rest of the tree remain.
  struct Bad {
    std::string report;
  } bad[] = {{"not xml at all"}, {"<?xml version=\"1.0\"?><Report><LauncherInfo>"},
             {"<?xml version=\"1.0\"?>" + std::string(100000, '\0')},
             {"<?xml version=\"1.0\"?>" + [] {
                std::string s;
                for (int i = 0; i < 100000; ++i) s += "<a>";
                for (int i = 0; i < 100000; ++i) s += "</a>";
                return s;
              }()}};
  for (const auto& b : bad) {
    // Sets the report anew on the same dump, so each round sees just its own text.
    d->setExtendedReport(b.report);
    root = build(*d);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Labels(At(root.get(), {"Zynaro"})), std::vector<std::string>{"Extended Report"});
  }
}

// Children without rows are skipped, and DLLs is then inserted after the first three that remain,
// which puts it between Configuration and Corrupted Fonts. Adding a child before that point shifts
// what stands next to it.
TEST_F(DumpTree, ZynaroChildrenInOrderWithDllsFourth) {
  const std::string msg = "<TYPE>E</TYPE>";
  auto d = DumpOf(
      HeaderAndTrailer() +
      std::vector<R>{{"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Time Generated", "2026-12-01 10:00:00"},
                     {"srv01", "EventLog", "Roreruda Event Log Entry", "1", "Description", msg},
                     {"srv01", "ZynInfo", "Sessions", "s1", "UserID", "admin"},
                     {"srv01", "ZynInfo", "Tracing Config", "JobStore", "Info or Call Tracing", "on"},
                     {"srv01", "ZynDB", "Fonts", "", "Arial", "False"},
                     {"srv01", "ZynInfo", "Network Shares", "s", "Folder Name", "D:\\s"},
                     {"srv01", "ZynInfo", "Roreruda Patches", "p1", "ProductName", "Fix 1"},
                     {"srv01", "ZynDB", "Resources", "", "Fonts", 12},
                     {"srv01", "ZynInfo", "Roreruda", "", "Server Role", "Main"},
                     {"srv01", "ZynInfo", "Task Processor Config", "TP1", "Status", "Running"},
                     {"srv01", "ZynInfo", "Extra Plugins", "Color", "Plugin", "c.dll"}});
  NodePtr root = build(*d);
  EXPECT_EQ(Labels(At(root.get(), {"Zynaro"})),
            (std::vector<std::string>{"Application Event Log Error", "Client Sessions", "Configuration", "DLLs",
                                      "Corrupted Fonts", "Network Shares", "Patches", "Resources", "Server Roles",
                                      "Task Processors"}));
  EXPECT_EQ(Labels(At(root.get(), {"Zynaro", "DLLs"})), std::vector<std::string>{"Extra Plug-ins"});
  EXPECT_EQ(Labels(At(root.get(), {"Zynaro", "Configuration"})), std::vector<std::string>{"Tracing"});
  EXPECT_EQ(*At(root.get(), {"Zynaro", "Configuration", "Tracing"})->getColumns(),
            (Columns{"Host", "Component", "Info or Call Tracing"}));
  EXPECT_EQ(*At(root.get(), {"Zynaro", "Corrupted Fonts"})->getColumns(), (Columns{"Name", "Corrupted"}));
  // A counter that no row supplies leaves an empty cell at the end instead of a shorter line.
  EXPECT_EQ(CellsOf(At(root.get(), {"Zynaro", "Task Processors"})), (Cells{{"srv01", "TP1", "Running", ""}}));

  // Fewer than three children before it: DLLs goes last.
  auto few = DumpOf(HeaderAndTrailer() + std::vector<R>{{"srv01", "ZynInfo", "Roreruda", "", "Server Role", "Main"},
                                                        {"srv01", "ZynInfo", "Missing Plugins", "F", "Plugin", "f"}});
  NodePtr fewRoot = build(*few);
  EXPECT_EQ(Labels(At(fewRoot.get(), {"Zynaro"})), (std::vector<std::string>{"Server Roles", "DLLs"}));
}

// Entries are added out of order on purpose. Host files, stack dumps and adapters come out
// ascending, but the update manager logs descending: with the date in the name, that lists the
// latest first.
TEST_F(DumpTree, NetworkStartEventsStacksTracingAndUpdateManager) {
  auto d = DumpOf(
      HeaderAndTrailer() +
      std::vector<R>{{"srv01", "NetworkInfo", "Network Info", "sat1", "IP Address", "10.0.0.2"},
                     {"srv01", "SystemInfo", "Network Adapter", "2", "Name", "eth1"},
                     {"srv01", "SystemInfo", "Network Adapter", "1", "Name", "eth0"},
                     {"srv01", "NetworkInfo", "Network Speed", "sat1", "Network Speed Mbits/sec", "900"},
                     {"srv01", "ZynDB", "Zynaro Started", "", "Time", "2026-12-02 08:05:00"},
                     {"srv01", "ZynInfo", "Update Manager", "", "Version", "3.1"}});
  d->setHostFile("sat1", "10.0.0.2 sat1");
  d->setHostFile("srv01", "127.0.0.1 localhost");
  d->setStackTrace("Zeta", "z");
  d->setStackTrace("Alpha", "stack \xFF");
  d->setTracing("JobStore", "trace");
  d->setUpdateManagerLog("service.2026-12-01.log", "a");
  d->setUpdateManagerLog("service.2026-12-02.log", "b");
  NodePtr root = build(*d);
  EXPECT_EQ(Labels(root.get()), (std::vector<std::string>{"ZynDiag", "Network", "Start Events", "Stack Dump",
                                                          "Tracing", "Update Manager"}));
  EXPECT_EQ(Labels(At(root.get(), {"Network"})), (std::vector<std::string>{"Info", "Adapters", "Speed", "Host Files"}));
  EXPECT_EQ(Labels(At(root.get(), {"Network", "Adapters"})), (std::vector<std::string>{"srv01 eth0", "srv01 eth1"}));
  // The first cell is the instance, the host that was examined, and not srv01, which recorded the
  // row. Counters without a row stay empty.
  EXPECT_EQ(CellsOf(At(root.get(), {"Network", "Info"})), (Cells{{"sat1", "10.0.0.2", "", "", "", "", "", ""}}));
  EXPECT_EQ(Labels(At(root.get(), {"Network", "Host Files"})), (std::vector<std::string>{"sat1", "srv01"}));
  EXPECT_EQ(Labels(At(root.get(), {"Start Events"})), (std::vector<std::string>{"Summary", "Details"}));
  EXPECT_EQ(Labels(At(root.get(), {"Stack Dump"})), (std::vector<std::string>{"Alpha", "Zeta"}));
  // Stack traces are decoded like other text, so the stray byte FF is replaced and does not spoil
  // the node.
  EXPECT_EQ(*At(root.get(), {"Stack Dump", "Alpha"})->getText(), "stack \xEF\xBF\xBD");
  EXPECT_EQ(Labels(At(root.get(), {"Update Manager"})), (std::vector<std::string>{"Info", "Log"}));
  EXPECT_EQ(Labels(At(root.get(), {"Update Manager", "Log"})),
            (std::vector<std::string>{"service.2026-12-02.log", "service.2026-12-01.log"}));
}

// The mode is read from the Extended Analysis row. In basic mode a note replaces the driver table,
// even though a driver row exists.
TEST_F(DumpTree, WindowsDeviceDriversByAnalysisMode) {
  const std::vector<R> windows{{"srv01", "SystemInfo", "System", "", "OS", "Windows Server 2019"},
                               {"srv01", "SystemInfo", "Device Driver", "nvlddmkm", "Device Class", "DISPLAY"},
                               {"srv01", "SystemInfo", "Service", "Spooler", "State", "Running"},
                               {"srv01", "ZynInfo", "Service", "Other", "State", "Stopped"},
                               {"srv01", "SystemInfo", ".NET Framework", "4.8", "Release", "528040"}};
  // The dump is a temporary and is gone after this statement, while the tree is still used: its
  // nodes must not refer back to the dump.
  NodePtr basic = build(*DumpOf(HeaderAndTrailer("False") + windows));
  EXPECT_EQ(Labels(At(basic.get(), {"Windows"})),
            (std::vector<std::string>{"Info", "Device Drivers", "Services", ".Net Framework"}));
  // Compared letter for letter, so a change to the message in the tree builder has to be made here
  // as well.
  EXPECT_EQ(*At(basic.get(), {"Windows", "Device Drivers"})->getText(),
            "Device drivers are not available in the basic analysis mode. Enable the extended analisys mode in the "
            "Options menu to collect this information.");
  EXPECT_EQ(Labels(At(basic.get(), {"Windows", "Info"})), std::vector<std::string>{"srv01"});
  // The service named "Other" is missing because its row has the category ZynInfo; this table
  // reads SystemInfo.
  EXPECT_EQ(CellsOf(At(basic.get(), {"Windows", "Services"})), (Cells{{"Spooler", "", "Running"}}));
  EXPECT_EQ(*At(basic.get(), {"Windows", ".Net Framework"})->getColumns(), (Columns{"Version", "Release"}));

  NodePtr extended = build(*DumpOf(HeaderAndTrailer("True") + windows));
  const BaseNode* drivers = At(extended.get(), {"Windows", "Device Drivers"});
  // A node shows text or a table. With extended analysis it is the table, and asking for text
  // gives null.
  EXPECT_EQ(drivers->getText(), nullptr);
  EXPECT_EQ(*drivers->getColumns(), (Columns{"Host", "Driver", "Device Class", "Driver Version"}));
  EXPECT_EQ(CellsOf(drivers), (Cells{{"srv01", "nvlddmkm", "DISPLAY", ""}}));

  // Without system information there is neither Info nor Device Drivers.
  NodePtr bare = build(*DumpOf(HeaderAndTrailer() + std::vector<R>{windows[2]}));
  EXPECT_EQ(Labels(At(bare.get(), {"Windows"})), std::vector<std::string>{"Services"});
}

TEST_F(DumpTree, LabelsAndCellsFromOutsideStayAsTheyAre) {
  // Quotes, brackets and a zero byte could break code that builds expressions or C strings from
  // labels. The length 7 counts the zero byte and the b behind it, which would otherwise be cut
  // off.
  const std::string odd = std::string("a]'};\0b", 7);
  auto d = DumpOf(HeaderAndTrailer() + std::vector<R>{{"srv01", "SystemInfo", "Network Adapter", odd, "Name", odd}});
  d->setHostFile(odd, odd);
  NodePtr root = build(*d);
  EXPECT_EQ(Labels(At(root.get(), {"Network", "Adapters"})), std::vector<std::string>{"srv01 " + odd});
  EXPECT_EQ(*At(root.get(), {"Network", "Host Files", odd})->getText(), odd);
}

// ---- systems ----

TEST_F(DumpTree, SystemsPutMainFirstAndLeaveOutATreeThatFails) {
  // The key "main" decides the position, not the order of adding, while the labels come from the
  // machine names in the rows. A system without rows is left out silently; one whose build fails
  // is left out, named in the failed list and logged.
  ServerDumpDataCollection c;
  c.setServerDumpData("sat1", DumpOf(std::vector<R>{{"sat1", "ZynDiag", "ZynDiag", "", "Version", "5.2"}}));
  c.setServerDumpData("broken", [] {
    auto d = std::make_shared<ServerDumpData>();
    // The rows exist but lack the needed columns, so DumpTable throws; the collection must catch
    // that per system to keep the others.
    d->setDiagResults(TSV(kDiagResultSet, {"A", "B"}, {{Value("x"), Value("y")}}));
    return d;
  }());
  c.setServerDumpData("norows", std::make_shared<ServerDumpData>());
  c.setServerDumpData("main", DumpOf(HeaderAndTrailer()));
  std::vector<std::string> failed;
  NodePtr root = buildTreeNodes(logger_, Dict(), c, &failed);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getTreeLabel(), "Systems");
  EXPECT_EQ(Labels(root.get()), (std::vector<std::string>{"srv01", "sat1"}));
  EXPECT_EQ(failed, std::vector<std::string>{"broken"});
  EXPECT_THAT(log(), HasSubstr("ERROR: Error building tree view"));
  EXPECT_THAT(log(), HasSubstr("the rows have no column Machine"));

  // Without a system under the key "main" there is no tree, even though sat1 has usable rows.
  ServerDumpDataCollection noMain;
  noMain.setServerDumpData("sat1", DumpOf(HeaderAndTrailer()));
  EXPECT_EQ(buildTreeNodes(logger_, Dict(), noMain), nullptr);
}

// The table has a column per host and a line per binary, so it grows with the product of both:
// 1500 rows would need 2250000 cells. The build refuses such a table, reports the system as failed
// and returns no tree.
TEST_F(DumpTree, DllDifferencesOfManyHostsAndBinariesFailTheSystemInOrder) {
  // 1500 hosts with a binary each would be 1500 x 1500 cells.
  std::vector<R> rows = HeaderAndTrailer();
  for (int i = 0; i < 1500; ++i)
    rows.push_back({"h" + std::to_string(i), "ZynInfo", "DLL Differences", "b" + std::to_string(i), "Version", "1"});
  auto d = DumpOf(rows);
  bool failed = false;
  EXPECT_EQ(build(*d, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_THAT(log(), HasSubstr("DLL differences: 1500 binaries on 1500 hosts are too many for one table"));
  // Drops rows from the end, so the header rows and the first 600 hosts stay. That makes 360000
  // cells, which is below the limit.
  rows.resize(rows.size() - 900);  // 600 x 600 fits
  EXPECT_NE(build(*DumpOf(rows)), nullptr);
}

// Saves and reloads a dump and expects the tree to come out as from memory. The warning icon for
// WMI shows that the check level survives, since a failure without a level would be an error. The
// size given as a number must still convert to 10.25 after the reload.
TEST_F(DumpTree, ALoadedDumpGivesTheSameTree) {
  // The process number in the name keeps test processes that run at the same time from sharing a
  // directory.
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / ("controller_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto d = DumpOf(HeaderAndTrailer() +
                  std::vector<R>{{"srv01", "ZynDiag", "ZynDiag", "sat1", "WMI Connected", false, Failed(1, "no WMI")},
                                 {"srv01", "ZynDB", "JobStore Job Size Stats", "1", "TotalSize", 10747904}});
  d->setSQLServeLog("ERRORLOG", U16("Error: 823, Severity: 24"));
  ServerDumpDataCollection c;
  c.setServerDumpData("main", d);
  c.save((dir / "serverdump.zip").string());
  ServerDumpDataCollection back;
  back.load((dir / "serverdump.zip").string());
  // Removed before the tree is built, so the loaded collection has to hold its contents in memory
  // and can't go back to the archive.
  fs::remove_all(dir);
  NodePtr root = buildTreeNodes(logger_, Dict(), back);
  const BaseNode* sys = At(root.get(), {"srv01"});
  ASSERT_NE(sys, nullptr);
  EXPECT_STREQ(At(sys, {"ZynDiag", "WMI"})->getTreeIcon(), "alert");
  EXPECT_STREQ(At(sys, {"Database", "SQL Server Log", "ERRORLOG"})->getTreeIcon(), "error");
  EXPECT_EQ(CellsOf(At(sys, {"Database", "JobStore Job Size"})), (Cells{{"", "", "", "10.25", "0"}}));
  EXPECT_STREQ(root->getTreeIcon(), "error");
}

}  // namespace
}  // namespace zyn::diag
