// The SQL Server maintenance commands against a recording server: the statements each
// command sends (as exact texts, with their bound values), what it delivers, its file work
// on a fixture host, the command runner and the database shrinking behind the finder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>

#include "platform/Host.h"
#include "support/db/ZynDBUtil.h"
#include "support/core/TextUtil.h"
#include "support/sql/ADO2.h"
#include "zyndiag/lib/sql/dbCommandRunner.h"
#include "zyndiag/lib/sql/dbcommand.h"
#include "zyndiag/tests/common/ScriptedServer.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace zyn::diag::dbcommand {
namespace {

using scripted::Answer;
using scripted::FakeServer;
using scripted::Lines;
using scripted::RecordingConnection;
using scripted::Rows;
using scripted::Sets;

// Holds one call of the output callback. The callback can run several times for one command, so
// tests compare both the number of deliveries and their order.
struct Delivery {
  Value context;
  std::vector<List> rows;
  Lines columns;
};

// A fixture host SQLHOST (drives C and D) as the local host, a recording server and a
// command record pointing at both.
class DBCommandTest : public ::testing::Test {
 protected:
  // The order matters: the drive folders must exist before host.json is written beside them and
  // loaded, and the server record needs the finished logger and connection. The log level is DEBUG
  // because many tests compare the statement lines, which are logged at that level.
  void SetUp() override {
    // The test name and the process id together keep test processes that run at the same time out
    // of each other's folders.
    folder_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "dbcommand_work" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    // A process id can come round again, so whatever an earlier run with the same name and id left
    // behind is cleared first; old files would change results such as the first free backup name.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "drives" / "C");
    fs::create_directories(folder_ / "drives" / "D");
    writeHostJson("[]");
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    logger_->setlevel(DEBUG);
    out_ = std::make_shared<MemoryTextStream>();
    SetStdOut(out_);
    conn_ = std::make_unique<RecordingConnection>(server_);
    params_.logger = logger_;
    // A plain pointer: the fixture keeps ownership through conn_, and every copy of params_ made
    // in the tests talks to the same connection and adds to the same record.
    params_.conn = conn_.get();
    params_.server_hostname = "SQLHOST";
    // The names carry the two characters that matter for quoting. A closing bracket must be
    // doubled inside a bracketed identifier, while a single quote stays as it is there and would
    // break a text literal if a value were pasted into one.
    params_.databasenames = {"a]b", "o'k"};
    params_.tablename = "t]1";
    params_.indexname = "i'x";
    // Captures the fixture, so copies of params_ also deliver into delivered_. The arguments are
    // copied because they are references that need not outlive the call.
    params_.output_filename = [this](const Value& c, const std::vector<List>& rows, const Lines& cols) {
      delivered_.push_back({c, rows, cols});
    };
  }
  // The standard output and the current host are process-wide settings. Both are reset so that the
  // next test can't write into this test's stream or work on a folder that has been removed.
  void TearDown() override {
    SetStdOut(nullptr);
    platform::SetCurrent(nullptr);
    fs::remove_all(folder_);
  }
  // May be called again in the middle of a test: the stream truncates the old file, and the
  // installation is loaded anew so that the changed program list takes effect. The programs
  // argument is pasted in as raw JSON and must be a complete array, "[]" for none.
  void writeHostJson(const std::string& programs) {
    std::ofstream(folder_ / "host.json") << R"({"name": "SQLHOST", "address": "10.40.0.5", "programs": )" << programs
                                         << "}";
    platform::SetCurrent(platform::LoadInstallation(folder_));
  }
  // A file of drive C (path below it with "/").
  fs::path cfile(const std::string& rel, const std::string& bytes = {}) {
    // The returned path is the real one below the fixture folder, for checks with the filesystem
    // library; the commands get the same file under its Windows name. For example "q/plain.sql" is
    // given to them as C:\q\plain.sql. An existing file is overwritten.
    fs::path p = folder_ / "drives" / "C" / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is closed and its bytes are on disk at the end of this
    // statement, before a command reads the file. Binary mode keeps the line ends and the encoded
    // bytes exactly as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Works on a copy of the record, since getCommand writes the command table into the one it gets.
  // The first word picks the command and the rest are its arguments. Exceptions from execute pass
  // through, which the EXPECT_THROW checks rely on. The assertion leaves just this helper when the
  // command is unknown; the calling test goes on.
  void run(const Lines& words) {
    Params p = params_;
    auto cmd = getCommand(p, words.at(0), Lines(words.begin() + 1, words.end()));
    ASSERT_NE(cmd, nullptr) << words[0];
    cmd->execute();
  }
  std::string log() const { return log_->text(); }

  fs::path folder_;
  // Declared before conn_, so it is destroyed after the connection that was built on it.
  FakeServer server_;
  std::unique_ptr<RecordingConnection> conn_;
  std::shared_ptr<MemoryTextStream> log_, out_;
  std::shared_ptr<Logger> logger_;
  Params params_;
  // Filled in the order of the callback's calls and not emptied between runs; a test that runs
  // several commands clears it itself or counts the total.
  std::vector<Delivery> delivered_;
};

// Expected after each successful change of database, or first when a command names no database. It
// appears in the server's record but not in the debug log, so the expected logs leave it out.
const std::string NC = "SET NOCOUNT ON";
// The bracket within the name is doubled and the outer pair added: a]b becomes [a]]b]. Bound
// values are not quoted at all, so the same name shows up as a]b in the bracketed value list that
// the record puts after a statement.
const std::string UA = "USE [a]]b]";
const std::string UO = "USE [o'k]";
const std::string UM = "USE [master]";

// Answers that the statement table relies on: the configuration options, the server's
// databases and the columns of a source table.
std::optional<Answer> TableAnswers(const std::string&, const std::string& sql, const List&) {
  if (sql == "sp_configure") return Sets({Rows({"name"}, {List{Value("allow updates")}, List{Value("max degree")}})});
  if (sql == "sp_databases") return Sets({Rows({"DATABASE_NAME"}, {List{Value("a]b")}, List{Value("other")}})});
  // Has columns but no rows: copying a table needs the column names alone, from which it builds
  // the lists ([id], [n]]m]) of its INSERT.
  if (sql == "SELECT TOP 1 * FROM [o'k]") return Sets({Rows({"id", "n]m"}, {})});
  // Leaves the statement to the recording server's own default answer, which the commands in the
  // table accept without logging an error.
  return std::nullopt;
}

// One row of the table: the words of the command, the databases it runs on, the exact record it
// must leave and the error it must log. An empty expected list means that nothing at all may be
// sent, and an empty error means that the log may not contain the word ERROR.
struct StatementCase {
  StatementCase(Lines w, Lines d, Lines e, std::string err = {})
      : words(std::move(w)), databases(std::move(d)), expected(std::move(e)), error(std::move(err)) {}
  // The command's name followed by its arguments, as run() takes them.
  Lines words;
  Lines databases;  // empty: a]b and o'k
  Lines expected;
  std::string error;  // a line the log must hold
};

// Runs the whole table against one fixture. Refused arguments must show an empty record, which
// proves that they are checked before the first statement goes out and not halfway through the
// list of databases.
TEST_F(DBCommandTest, StatementsOfEveryCommand) {
  // The second batch has no GO line after it, so the actionquery row expects "select 1" alone,
  // once for each database and with its line end kept.
  cfile("q/action.sql", "select 1\r\nGO\r\nselect 2\r\n");
  cfile("q/plain.sql", "select 'x'");
  // Rows with no database list run on two databases, which shows whether a command repeats its
  // work for each one, like check, or works once from master, like sqlperf. Some rows turn on
  // details: delete database first asks for the existing names, so "gone" gets no DROP; rename
  // with swap takes a]b_2 as the current name and a]b as the new one; a bare "backup database"
  // without a folder sends nothing and logs no error.
  const std::vector<StatementCase> cases = {
      {{"actionquery", "C:\\q\\action.sql"}, {}, {UA, NC, "select 1\r\n", UO, NC, "select 1\r\n"}},
      {{"backup", "database", "C:\\bk"}, {},
       {UA, NC, R"(BACKUP DATABASE [a]]b] TO DISK = ? WITH INIT [C:\bk\a]b.bak])", UO, NC,
        R"(BACKUP DATABASE [o'k] TO DISK = ? WITH INIT [C:\bk\o'k.bak])"}},
      {{"backup", "LOG", "C:\\bk"}, {"a]b"}, {UA, NC, R"(BACKUP LOG [a]]b] TO DISK = ? WITH INIT [C:\bk\a]b_log.bak])"}},
      {{"backup", "tape", "C:\\bk"}, {"a]b"}, {}, "ERROR: unsupported backup type tape)"},
      {{"backup", "database"}, {}, {}},
      {{"check"}, {}, {UA, NC, "DBCC CHECKDB ([a]]b]) WITH TABLOCK, TABLERESULTS", UO, NC,
                      "DBCC CHECKDB ([o'k]) WITH TABLOCK, TABLERESULTS"}},
      {{"check", "ALLOC"}, {"a]b"}, {UA, NC, "DBCC CHECKALLOC ([a]]b]) WITH TABLOCK, TABLERESULTS"}},
      {{"check", "disk"}, {}, {}, "ERROR: unknown action \"disk\" for check command"},
      {{"copy", "table", "o'k", "dst]"}, {"a]b"},
       {"USE [dst]]]", NC, "DELETE FROM [o'k]", "USE [dst]]]", NC, "SET IDENTITY_INSERT [o'k] ON", UA, NC,
        "SELECT TOP 1 * FROM [o'k]", UA, NC, "INSERT INTO [dst]]].dbo.[o'k] ([id], [n]]m]) SELECT [id], [n]]m] FROM [o'k]",
        "USE [dst]]]", NC, "SET IDENTITY_INSERT [o'k] OFF"}},
      {{"copy", "table", "o'k", "dst"}, {}, {}, "ERROR: copy table command can only be applied to one database (2 databases specified)"},
      {{"copy", "view", "o'k", "dst"}, {"a]b"}, {}, "ERROR: unknown object \"view\" for copy command"},
      {{"create", "database", "n]x"}, {}, {UM, NC, "CREATE DATABASE [n]]x] COLLATE SQL_Latin1_General_Cp1_CS_AS"}},
      {{"create", "index", "i]x", "c'l", "clustered", "5"}, {"a]b"},
       {UA, NC, "CREATE CLUSTERED INDEX [i]]x] ON [t]]1]([c'l]) WITH FILLFACTOR = 5"}},
      {{"create", "index", "i", "c"}, {"a]b"}, {UA, NC, "CREATE NONCLUSTERED INDEX [i] ON [t]]1]([c])"}},
      {{"create", "index", "i", "c", "nonclustered", "5; DROP"}, {}, {}, "ERROR: value \"5; DROP\" not accepted for the fill factor"},
      {{"create", "index", "i", "c", "CLUSTERED; DROP TABLE x"}, {}, {}, "not accepted for the index type"},
      {{"create", "index", "i"}, {}, {}, "ERROR: column name should be specified for creating an index"},
      {{"create", "view", "v"}, {}, {}, "ERROR: unknown object \"view\" for create command"},
      {{"delete", "database"}, {"a]b", "gone"}, {NC, "sp_databases", UM, NC, "DROP DATABASE [a]]b]"}},
      {{"delete", "table", "o'k", "truncate"}, {"a]b"}, {UA, NC, "TRUNCATE TABLE [o'k]"}},
      {{"delete", "table"}, {"a]b"}, {UA, NC, "DROP TABLE [t]]1]"}},
      {{"delete", "index"}, {"a]b"}, {UA, NC, "DROP INDEX [t]]1].[i'x]"}},
      {{"delete", "view"}, {}, {}, "ERROR: unknown object \"view\" for delete command"},
      {{"detach"}, {}, {UM, NC, "EXEC sp_detach_db ?, ? [a]b|true]", UM, NC, "EXEC sp_detach_db ?, ? [o'k|true]"}},
      {{"fragmentation", "table", "fast"}, {"a]b"}, {UA, NC, "DBCC SHOWCONTIG ([t]]1]) WITH TABLERESULTS, ALL_INDEXES, FAST"}},
      {{"fragmentation", "index"}, {"a]b"}, {UA, NC, "DBCC SHOWCONTIG ([t]]1], [i'x]) WITH TABLERESULTS"}},
      {{"fragmentation", "disk"}, {}, {}, "ERROR: unknown object \"disk\" for fragmentation command"},
      {{"info"}, {}, {UA, NC, "SELECT DATABASEPROPERTYEX(?, ?) [a]b|Recovery]", UO, NC, "SELECT DATABASEPROPERTYEX(?, ?) [o'k|Recovery]"}},
      {{"info", "database", "autoshrink"}, {"a]b"}, {UA, NC, "SELECT DATABASEPROPERTYEX(?, ?) [a]b|IsAutoShrink]"}},
      {{"info", "database", "Size"}, {}, {},
       "ERROR: property \"Size\" not in ['STATUS', 'RECOVERY', 'ANSINULLDEFAULT', 'ANSINULLSENABLED', 'AUTOCLOSE', "
       "'AUTOCREATESTATISTICS', 'AUTOSHRINK', 'AUTOUPDATESTATISTICS', 'TORNPAGEDETECTIONENABLED']"},
      {{"info", "table", "pintable"}, {"a]b"}, {UA, NC, "SELECT OBJECTPROPERTY(OBJECT_ID(?), ?) [t]1|TableIsPinned]"}},
      {{"info", "table"}, {"a]b"}, {UA, NC, "SELECT OBJECTPROPERTY(OBJECT_ID(?), ?) [t]1|TableTextInRowLimit]"}},
      {{"info", "log"}, {"a]b"}, {UA, NC, "DBCC LOGINFO"}},
      {{"info", "index"}, {"a]b"}, {UA, NC, "SELECT INDEXPROPERTY(OBJECT_ID(?), ?, ?) [t]1|i'x|IndexFillFactor]"}},
      {{"info", "statistics", "overview"}, {"a]b"}, {UA, NC, "EXEC sp_autostats ? [t]1]"}},
      {{"info", "statistics"}, {"a]b"}, {UA, NC, "DBCC SHOW_STATISTICS ([t]]1], [i'x])"}},
      {{"info", "statistics", "histogram"}, {}, {}, "ERROR: property \"histogram\" not in ['GENERAL', 'OVERVIEW', 'DETAILS']"},
      {{"info", "system", "Allow Updates"}, {}, {NC, "sp_configure", NC, "EXEC sp_configure ? [ALLOW UPDATES]"}},
      {{"info", "disk"}, {}, {}, "ERROR: unknown object \"disk\" for info command"},
      {{"list", "databases"}, {}, {NC, "select name from sysdatabases"}},
      {{"list", "tables"}, {"o'k"}, {UO, NC, "select name from sysobjects where OBJECTPROPERTY(id, N'IsUserTable') = 1"}},
      {{"list", "indexes"}, {"a]b"},
       {UA, NC,
        "select name, indid, OrigFillFactor, dpages, reserved, used, rowcnt, minlen, keycnt from sysindexes where id = "
        "OBJECT_ID(?) [t]1]"}},
      {{"list", "views"}, {}, {}, "ERROR: unknown object \"views\" for list command"},
      {{"reindex"}, {"a]b"}, {UA, NC, "DBCC DBREINDEX ([t]]1], [i'x], 0)"}},
      {{"reindex", "FULL", "70"}, {"a]b"}, {UA, NC, "DBCC DBREINDEX ([t]]1], [i'x], 70)"}},
      {{"reindex", "quick"}, {"a]b"}, {UA, NC, "DBCC INDEXDEFRAG ([a]]b], [t]]1], [i'x])"}},
      {{"reindex", "full", "5; DROP"}, {}, {}, "ERROR: value \"5; DROP\" not accepted for the fill factor"},
      {{"reindex", "slow"}, {}, {}, "ERROR: unsupported index mode slow for reindex command"},
      {{"rename", "n]m"}, {"a]b"}, {UA, NC, "EXEC sp_renamedb ?, ? [a]b|n]m]"}},
      {{"rename", "p_", "prefix"}, {"a]b"}, {UA, NC, "EXEC sp_renamedb ?, ? [a]b|p_a]b]"}},
      {{"rename", "_2", "postfix", "nameonly", "swap"}, {"a]b"}, {"USE [a]]b_2]", NC, "EXEC sp_renamedb ?, ? [a]b_2|a]b]"}},
      {{"rename", "x"}, {}, {}, "ERROR: only one databasename can be given for the rename command"},
      {{"rename"}, {"a]b"}, {}, "ERROR: no name for database specified"},
      {{"rename", "a", "replace", "nameonly", "swap", "more"}, {"a]b"}, {}, "ERROR: no name for database specified"},
      {{"selectquery", "C:\\q\\plain.sql"}, {"o'k"}, {UO, NC, "select 'x'"}},
      {{"selectquery", "C:\\q\\plain.sql", "ebcdic"}, {}, {}},
      {{"selectquery"}, {}, {}, "ERROR: input filename for query not specified"},
      {{"set", "database", "recovery", "bulk_logged"}, {"a]b"}, {UA, NC, "ALTER DATABASE [a]]b] SET RECOVERY BULK_LOGGED"}},
      {{"set", "database", "recovery", "full; DROP DATABASE x"}, {}, {}, "not accepted for the recovery model"},
      {{"set", "database", "AutoClose", "true"}, {"a]b"}, {UA, NC, "EXEC sp_dboption ?, ?, ? [a]b|IsAutoClose|true]"}},
      {{"set", "table", "text_in_row", "256"}, {"a]b"}, {UA, NC, "EXEC sp_tableoption ?, ?, ? [t]1|text in row|256]"}},
      {{"set", "table", "size", "1"}, {}, {}, "ERROR: property \"size\" not in ['PINTABLE', 'TABLE_LOCK_ON_BULK_LOAD', 'TEXT_IN_ROW']"},
      {{"set", "system", "max degree", "1"}, {},
       {NC, "sp_configure", NC, "EXEC sp_configure ?, ? [MAX DEGREE|1]", NC, "RECONFIGURE WITH OVERRIDE"}},
      {{"set", "system", "max", "1"}, {}, {NC, "sp_configure"}, "ERROR: property \"max\" not in ['allow updates', 'max degree']"},
      {{"set", "database", "recovery"}, {}, {}, "ERROR: object, property and value arguments required for set command"},
      {{"set", "disk", "a", "b"}, {}, {}, "ERROR: unknown object \"disk\" for set command"},
      {{"shrink"}, {"a]b"}, {UA, NC, "DBCC SHRINKDATABASE ([a]]b])"}},
      {{"shrink", "database", "10"}, {"o'k"}, {UO, NC, "DBCC SHRINKDATABASE ([o'k], 10)"}},
      {{"shrink", "database", "5; DROP"}, {}, {}, "ERROR: value \"5; DROP\" not accepted for the target percent"},
      {{"shrink", "table"}, {}, {}, "ERROR: unsupported shrink action table)"},
      {{"size", "database"}, {"a]b"}, {UA, NC, "sp_spaceused @updateusage = 'TRUE'"}},
      {{"size", "log"}, {}, {UM, NC, "DBCC SQLPERF (LOGSPACE)"}},
      {{"size", "disk"}, {}, {}, "ERROR: unknown object \"disk\" for size command"},
      {{"sqlperf"}, {}, {UM, NC, "DBCC SQLPERF(WAITSTATS)"}},
      {{"sqlperf", "lrustats"}, {}, {UM, NC, "DBCC SQLPERF(LRUSTATS) with tableresults, no_infomsgs"}},
      {{"sqlperf", "netstats"}, {}, {UM, NC, "DBCC SQLPERF(netstats)"}},
      {{"sqlperf", "WAITSTATS"}, {}, {}, "ERROR: unsupported sqlperf command WAITSTATS)"},
      {{"system"}, {}, {UA, NC, "CHECKPOINT", UO, NC, "CHECKPOINT"}},
      {{"system", "dropcleanbuffers"}, {}, {UM, NC, "DBCC DROPCLEANBUFFERS"}},
      {{"system", "freeproccache"}, {}, {UM, NC, "DBCC FREEPROCCACHE"}},
      {{"system", "lock"}, {}, {UM, NC, "sp_lock", UM, NC, "sp_lock"}},
      {{"system", "log"}, {"o'k"}, {UO, NC, "DBCC LOG ([o'k])"}},
      {{"system", "opentran"}, {}, {UM, NC, "DBCC OPENTRAN WITH TABLERESULTS"}},
      {{"system", "version"}, {}, {UM, NC, "xp_msver"}},
      {{"system", "who"}, {}, {UM, NC, "sp_who2"}},
      {{"system", "Checkpoint"}, {}, {}, "ERROR: unsupported system command Checkpoint)"},
  };
  server_.answer = TableAnswers;
  for (const StatementCase& c : cases) {
    // Both logs are emptied for each row, as the comparison below is for the complete record and
    // the check for ERROR would otherwise find the message of an earlier row.
    server_.record.clear();
    log_->clear();
    // Set in both cases, because the choice made for the previous row is still in params_.
    params_.databasenames = c.databases.empty() ? Lines{"a]b", "o'k"} : c.databases;
    run(c.words);
    // Joins the words into a label, so that a failure in the loop tells which row it belongs to.
    std::string name;
    for (const auto& w : c.words) name += w + " ";
    // Compares the full list, so an extra, lost or reordered statement fails the row even if its
    // texts are right.
    EXPECT_EQ(server_.record, c.expected) << name;
    if (c.error.empty()) {
      EXPECT_THAT(log(), Not(HasSubstr("ERROR"))) << name << log();
    } else {
      // A substring is enough here, as the log also holds the DEBUG lines of statements sent
      // before the error, such as sp_configure for an unknown option.
      EXPECT_THAT(log(), HasSubstr(c.error)) << name;
    }
  }
}

// The new password travels as a bound value. The record shows it after the statement, with an
// empty first value, while the log holds the statement with its question marks alone. Pasting a
// value into the statement text would put it in the log.
TEST_F(DBCommandTest, EveryStatementIsLoggedAtDebugWithoutItsValues) {
  run({"system", "password", "n3w-S3cret"});
  EXPECT_EQ(server_.record, (Lines{UM, NC, "EXEC sp_password ?, ? [|n3w-S3cret]"}));
  EXPECT_EQ(log(), "DEBUG: USE [master]\nDEBUG: EXEC sp_password ?, ?\n");
}

TEST_F(DBCommandTest, ANameHoldingNulIsRefusedBeforeAnythingIsSent) {
  // The length has to be given: built from the literal alone, the string would end at the NUL and
  // be a plain "a".
  params_.databasenames = {std::string("a\0b", 3)};
  EXPECT_THROW(run({"check"}), ValueError);
  EXPECT_THROW(run({"system", "log"}), ValueError);
  // Not even the USE statement was sent, so the name is refused while it is being quoted or
  // earlier, not by the server.
  EXPECT_TRUE(server_.record.empty());
}

// A table or index filter can stand for all objects, for a number or for one name. The test fixes
// which of these ask the server and how the names come back.
TEST_F(DBCommandTest, TableAndIndexFilters) {
  server_.answer = [](const std::string& db, const std::string& sql, const List& p) -> std::optional<Answer> {
    // The first name ends in a blank and is expected without it. The names are made from the
    // database, so the result also proves that the query ran in the right one.
    if (sql.starts_with("select name from sysobjects"))
      return Sets({Rows({"name"}, {List{Value(db + "_t1 ")}, List{Value(db + "_t2")}})});
    // Matches only if the filter "2" was bound as a number and not as the text "2".
    if (sql == "select name from sysindexes where id = OBJECT_ID(?) and indid = ?" && p.at(1) == Value(2))
      return Sets({Rows({"name"}, {List{Value("ix_two")}})});
    return std::nullopt;
  };
  Params p = params_;
  dbcommand cmd(p);
  // The word in either case and the empty text all select every table, with one and the same
  // query.
  for (const char* all : {"ALL", "all", ""}) {
    server_.record.clear();
    EXPECT_EQ(getFilteredTableNames(cmd, "a]b", all), (Lines{"a]b_t1", "a]b_t2"})) << all;
    EXPECT_EQ(server_.record, (Lines{UA, NC, "select name from sysobjects where OBJECTPROPERTY(id, N'IsUserTable') = 1"}));
  }
  // A plain name comes back unchanged and unquoted, although the server's list doesn't contain it.
  // Quoting is left to the code that builds the statement.
  EXPECT_EQ(getFilteredTableNames(cmd, "a]b", "x]y"), Lines{"x]y"});
  server_.record.clear();
  // A numeric filter is an index id: "2" is looked up with indid = 2 and gives the name ix_two.
  EXPECT_EQ(getFilteredIndexNames(cmd, "a]b", "t'1", "2"), Lines{"ix_two"});
  EXPECT_EQ(server_.record, (Lines{UA, NC, "select name from sysindexes where id = OBJECT_ID(?) and indid = ? [t'1|2]"}));
  server_.record.clear();
  // Here the query is what counts, not the result: asking for all indexes keeps just the entries
  // with key columns, by keycnt > 0. The mixed case "All" is accepted as well.
  getFilteredIndexNames(cmd, "a]b", "t'1", "All");
  EXPECT_EQ(server_.record, (Lines{UA, NC, "select name from sysindexes where id = OBJECT_ID(?) and keycnt > 0 [t'1]"}));
  EXPECT_EQ(getFilteredIndexNames(cmd, "a]b", "t'1", "ix]"), Lines{"ix]"});

  // Without a table list the command cannot go on.
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    if (sql.starts_with("select name from sysobjects")) return Answer{{}, ProviderError{"Invalid object", 208}, {}};
    return std::nullopt;
  };
  // With a fixed table name the command would not ask for the list, and the failing query would
  // not be reached.
  params_.tablename = "all";
  EXPECT_THROW(run({"info", "table"}), MissingResult);
}

TEST_F(DBCommandTest, HelpersAndTables) {
  EXPECT_TRUE(isNumber("12"));
  // Blanks around the number and a sign are accepted.
  EXPECT_TRUE(isNumber(" -3 "));
  EXPECT_FALSE(isNumber("1.5"));
  // The number must be the whole text. Fill factors and target percents go into statements as
  // plain text, not as bound values, so a leading 5 followed by more must not pass.
  EXPECT_FALSE(isNumber("5; DROP"));
  EXPECT_FALSE(isNumber(""));
  EXPECT_EQ(fieldIndex({"a", "IndexId", "c"}, "IndexId"), 1);
  // The search is case-sensitive, and -1 stands for a column that was not found.
  EXPECT_EQ(fieldIndex({"a"}, "indexid"), -1);
  EXPECT_TRUE(hasUpper("Full", {"SIMPLE", "FULL"}));
  // The value is put in upper case and compared as a whole, so a mere beginning of an allowed word
  // is not enough.
  EXPECT_FALSE(hasUpper("Ful", {"FULL"}));
  // Quoting doubles each closing bracket without looking for pairs that are doubled already: the
  // two in the name become four, and the outer one makes five in a row. A name must therefore be
  // quoted exactly once.
  EXPECT_EQ(quoteIdentifier("a]]b"), "[a]]]]b]");
  EXPECT_EQ(Commands().size(), 22u);

  Params p = params_;
  // The base class serves as a plain helper for the filter functions, but it can't be run or asked
  // for help itself.
  dbcommand base(p);
  try {
    base.execute();
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "must be implemented in subclass");
  }
  EXPECT_THROW(base.help(), UsageError);

  // Command names are case-sensitive. An unknown one gives a null pointer and a log line instead
  // of an exception, and leaves the record's command table unset.
  EXPECT_EQ(getCommand(p, "Check", {}), nullptr);
  EXPECT_EQ(log(), "ERROR: unknown command Check\n");
  EXPECT_EQ(p.commands, nullptr);
  ASSERT_NE(getCommand(p, "check", {}), nullptr);
  // A successful lookup stores the address of the shared table in the record, so the object passed
  // in is changed.
  EXPECT_EQ(p.commands, &Commands());
}

// Help goes to the standard output and errors to the log, which is why the unknown name "nothing"
// leaves no trace in the output text. The plain list is sorted by name; a new command changes it
// and also the count checked in HelpersAndTables.
TEST_F(DBCommandTest, HelpAndTheCommandList) {
  run({"commands", "shrink"});
  run({"commands", "nothing"});
  EXPECT_EQ(out_->text(), "shrink [database [target_percent] | (file | log) [target_percent [min_percent_free]]]\n");
  EXPECT_EQ(log(), "ERROR: unknown command nothing\n");
  out_->clear();
  run({"commands"});
  EXPECT_EQ(out_->text(),
            "Following commands are supported:\nactionquery\nattach\nbackup\nbcp\ncheck\ncommands\ncopy\ncreate\ndelete\n"
            "detach\nfragmentation\ninfo\nlist\nreindex\nrename\nrestore\nselectquery\nset\nshrink\nsize\nsqlperf\nsystem\n");
}

TEST_F(DBCommandTest, FailingStatementsAndProviderMessages) {
  // The first database fails with a provider error; the second succeeds but carries a message. The
  // two must end up at different levels, ERROR and WARNING, with the message number appended to
  // the text.
  server_.answer = [](const std::string& db, const std::string& sql, const List&) -> std::optional<Answer> {
    if (db == "a]b" && sql == "CHECKPOINT")
      return Answer{{}, ProviderError{"Could not locate entry in sysdatabases", 911}, {}};
    if (db == "o'k" && sql == "CHECKPOINT") return Answer{{Result{}}, std::nullopt, {{"Checkpoint took long", 3014}}};
    return std::nullopt;
  };
  run({"system", "checkpoint"});
  EXPECT_EQ(server_.record, (Lines{UA, NC, "CHECKPOINT", UO, NC, "CHECKPOINT"})) << "goes on after the failure";
  EXPECT_EQ(log(),
            "DEBUG: USE [a]]b]\nDEBUG: CHECKPOINT\nERROR: Could not locate entry in sysdatabases (message 911)\n"
            "DEBUG: USE [o'k]\nDEBUG: CHECKPOINT\nWARNING: Checkpoint took long (message 3014)\n");
  Params p = params_;
  // The summary describes the connection's latest statement, the CHECKPOINT in o'k, and no longer
  // the failure in a]b. It has to be read before another command runs on the same connection.
  EXPECT_EQ(getADOerrorSummary(*p.conn), "Checkpoint took long (message 3014)");

  // A failed switch of database sends nothing more for that statement.
  server_.record.clear();
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    // Here the USE itself fails. Neither SET NOCOUNT ON nor CHECKPOINT may follow, since both
    // would run in whatever database was current before; the command then goes on with o'k.
    if (sql == "USE [a]]b]") return Answer{{}, ProviderError{"Database 'a]b' does not exist", 911}, {}};
    return std::nullopt;
  };
  run({"system", "checkpoint"});
  EXPECT_EQ(server_.record, (Lines{UA, UO, NC, "CHECKPOINT"}));

  // opentran ignores its failures.
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    // Having no open transaction is reported by the server as an error, though it is an ordinary
    // outcome for this command. It must neither throw nor deliver a result.
    if (sql == "DBCC OPENTRAN WITH TABLERESULTS") return Answer{{}, ProviderError{"No active open transactions.", 0}, {}};
    return std::nullopt;
  };
  EXPECT_NO_THROW(run({"system", "opentran"}));
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(DBCommandTest, ShowResultsLogsTheRowsAtInfo) {
  // Rows are then written to the log in addition to the normal delivery, not in its place. Each
  // row takes a line of its own, with texts in quotes and numbers without.
  params_.show_results = true;
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    if (sql == "sp_who2") return Sets({Rows({"SPID", "Status"}, {List{Value(51), Value("sleeping")}})});
    return std::nullopt;
  };
  run({"system", "who"});
  EXPECT_THAT(log(), HasSubstr("\n[51, 'sleeping']\n"));
  ASSERT_EQ(delivered_.size(), 1u);
  // system who passes an empty context, unlike commands such as size that hand on the context of
  // the record.
  EXPECT_EQ(delivered_[0].context, Value(""));
  EXPECT_EQ(delivered_[0].columns, (Lines{"SPID", "Status"}));
}

TEST_F(DBCommandTest, BackupTakesTheFirstFreeName) {
  // X.bak and X_1.bak are taken, so the database backup must go to X_2.bak. The log backup counts
  // on its own base name: X_log.bak is taken, which gives X_log_1.bak.
  cfile("bk/X.bak");
  cfile("bk/X_1.bak");
  cfile("bk/X_log.bak");
  params_.databasenames = {"X"};
  run({"backup", "database", "C:\\bk"});
  // The folder ends in a backslash this time, and the path built from it must not hold two.
  run({"backup", "log", "C:\\bk\\"});
  EXPECT_EQ(server_.record, (Lines{"USE [X]", NC, R"(BACKUP DATABASE [X] TO DISK = ? WITH INIT [C:\bk\X_2.bak])", "USE [X]",
                                   NC, R"(BACKUP LOG [X] TO DISK = ? WITH INIT [C:\bk\X_log_1.bak])"}));

  // A database name that would leave the folder gives no file name.
  server_.record.clear();
  // The file name is made from the database name, so separators or a colon in it would point
  // elsewhere. Both names are turned down before a USE is sent.
  params_.databasenames = {"..\\..\\Windows\\x", "a:b"};
  run({"backup", "database", "C:\\bk"});
  EXPECT_TRUE(server_.record.empty());
  EXPECT_THAT(log(), HasSubstr("ERROR: database name ..\\..\\Windows\\x can not be used as a file name\n"));
}

TEST_F(DBCommandTest, ActionQueryBatches) {
  params_.databasenames = {"d"};
  // The line "GO 1" separates batches just like a plain GO. Two batches end in a separator and are
  // sent, each with its own USE; the DROP after the last one is left out.
  cfile("q/tail.sql", "create table a(x int)\nGO 1\ninsert a values (1)\ninsert a values (2)\nGO\ndrop table a\n");
  run({"actionquery", "C:\\q\\tail.sql"});
  EXPECT_EQ(server_.record, (Lines{"USE [d]", NC, "create table a(x int)\n", "USE [d]", NC,
                                   "insert a values (1)\ninsert a values (2)\n"}))
      << "the text after the last GO line is not run";
  server_.record.clear();
  // Without any separator line the whole file is sent as one batch, in contrast to tail.sql, where
  // the unfinished end is dropped. The byte 0x80 tells the code pages apart: it is the euro sign
  // in Windows-1252 but a control character in Latin-1.
  cfile("q/whole.sql", "select 1\n  GO\nselect '\xe9\x80'");  // an indented GO is not a separator
  run({"actionquery", "C:\\q\\whole.sql"});
  EXPECT_EQ(server_.record, (Lines{"USE [d]", NC, "select 1\n  GO\nselect '\xc3\xa9\xe2\x82\xac'"}))
      << "read in the system code page";
  // A million lines without a separator are one batch.
  server_.record.clear();
  std::string big;
  for (int i = 0; i < 1000000; ++i) big += "x\n";
  // The GO line ends the huge batch, so it is sent, and "left over" is dropped. The three records
  // are USE, SET NOCOUNT ON and the batch, which must arrive complete.
  cfile("q/big.sql", big + "GO\nleft over");
  run({"actionquery", "C:\\q\\big.sql"});
  ASSERT_EQ(server_.record.size(), 3u);
  EXPECT_EQ(server_.record[2], big);
  // A script that can't be opened throws out of the command, while a call without a script name is
  // just logged.
  EXPECT_THROW(run({"actionquery", "C:\\q\\missing.sql"}), OSError);
  run({"actionquery"});
  EXPECT_THAT(log(), HasSubstr("ERROR: filename for query not specified\n"));
}

TEST_F(DBCommandTest, SelectQueryEncodings) {
  params_.databasenames = {"master"};
  // A byte order mark and then "sel é" in little-endian UTF-16: 2 + 5 * 2 = 12 bytes. The length
  // must be given because the text is full of NUL bytes.
  const std::string utf16 = std::string("\xff\xfes\0e\0l\0 \0\xe9\0", 12);
  cfile("q/Snapshot.SQL", utf16);
  // UTF-16 without a byte order mark, so here the encoding has to be named by the caller; the
  // upper-case "UTF16" used below is accepted.
  cfile("q/le.sql", std::string("s\0\xe9\0", 4));
  cfile("q/u8.sql", "sel \xc3\xa9");
  cfile("q/ansi.sql", "sel \xe9");
  server_.answer = [](const std::string&, const std::string&, const List&) -> std::optional<Answer> {
    // Two result sets, although a select query delivers just the first one.
    return Sets({Rows({"v"}, {List{Value("8.00")}}), Rows({"w"}, {})});
  };
  // The encoding word has no influence on this file: the same text comes out for all three, even
  // for "ebcdic", an encoding with which the statement table expects nothing to be sent for
  // plain.sql.
  for (const char* enc : {"ansi", "utf8", "ebcdic"}) run({"selectquery", "C:\\q\\Snapshot.SQL", enc});
  run({"selectquery", "C:\\q\\le.sql", "UTF16"});
  run({"selectquery", "C:\\q\\u8.sql", "utf8"});
  run({"selectquery", "C:\\q\\ansi.sql"});
  const std::string s = "sel \xc3\xa9";
  EXPECT_EQ(server_.record, (Lines{UM, NC, s, UM, NC, s, UM, NC, s, UM, NC, "s\xc3\xa9", UM, NC, s, UM, NC, s}));
  // Six runs give six deliveries, one for each run although every answer had two sets.
  ASSERT_EQ(delivered_.size(), 6u);
  EXPECT_EQ(delivered_[0].columns, Lines{"v"}) << "the first result set";
  EXPECT_EQ(delivered_[0].rows, (std::vector<List>{List{Value("8.00")}}));
}

// Shrinking first measures each database with three queries and then decides, file by file,
// whether a DBCC SHRINKFILE is worth sending. The size command uses the same measurements, so both
// are tested with one set of answers.
TEST_F(DBCommandTest, ShrinkLeavesAFullLogAlone) {
  params_.databasenames = {"full]", "roomy"};
  // extents: 1600 total (100 MB), 800 used (50 MB); logs of 40 MB, 100% and 25% used.
  server_.answer = [](const std::string& db, const std::string& sql, const List&) -> std::optional<Answer> {
    // An extent is 64 KB in SQL Server, so 1600 extents are 1600 * 64 / 1024 = 100 MB and 800 are
    // 50 MB.
    if (sql == "DBCC showfilestats")
      return Sets({Rows({"Fileid", "FileGroup", "TotalExtents", "UsedExtents", "Name", "FileName"},
                        {List{Value(1), Value(1), Value(1600), Value(800), Value("d"), Value("f")}})});
    // The server reports all databases at once, and the command has to pick the row with its own
    // name. The unquoted "full]" shows that the comparison is made with the raw name.
    if (sql == "DBCC SQLPERF(LOGSPACE)")
      return Sets({Rows({"Database Name", "Log Size (MB)", "Log Space Used (%)", "Status"},
                        {List{Value("full]"), Value(40.0), Value(100.0), Value(0)},
                         List{Value("roomy"), Value(40.0), Value(25.0), Value(0)}})});
    // Some names and paths end in blanks. They must be trimmed before use, or the statements below
    // would read [roomy_Data  ].
    if (sql == "select name,filename from sysfiles")
      return Sets({Rows({"name", "filename"}, {List{Value(db + "_Data  "), Value("D:\\sql\\" + db + ".mdf ")},
                                              List{Value(db + "_Log"), Value("D:\\sql\\" + db + "_log.ldf")}})});
    return std::nullopt;
  };
  const Lines measure = {NC, "DBCC showfilestats", NC, "DBCC SQLPERF(LOGSPACE)", NC, "select name,filename from sysfiles"};
  // Builds the expected record of one database: the USE statement goes before every SET NOCOUNT ON
  // in the body, because each query switches the database again. The tail is added as it is and
  // must contain its own USE.
  auto with = [](std::string use, Lines body, Lines tail) {
    Lines out;
    for (const auto& l : body) {
      if (l == NC) out.push_back(use);
      out.push_back(l);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // No target is given, so the log of roomy is shrunk without a size. The log of "full]" is
  // completely used, and its record therefore ends after the measuring.
  run({"shrink", "log"});
  Lines expected = with("USE [full]]]", measure, {});
  Lines roomy = with("USE [roomy]", measure, {"USE [roomy]", NC, "DBCC SHRINKFILE ([roomy_Log])"});
  expected.insert(expected.end(), roomy.begin(), roomy.end());
  EXPECT_EQ(server_.record, expected);

  // file with a target: the data file (50% free) to round(50 / 0.8) MB, then the log.
  server_.record.clear();
  params_.databasenames = {"roomy"};
  // The words are the target percent of free space and the minimum free share. The data file is
  // 50% free and the log 75%, both above 30. The log uses 25% of 40 = 10 MB, so its new size is 10
  // / 0.8 = 12.5, rounded up to 13; the data file's 62.5 likewise becomes 63.
  run({"shrink", "file", "20", "30"});
  EXPECT_EQ(server_.record, with("USE [roomy]", measure,
                                 {"USE [roomy]", NC, "DBCC SHRINKFILE ([roomy_Data], 63)", "USE [roomy]", NC,
                                  "DBCC SHRINKFILE ([roomy_Log], 13)"}));
  // A minimum above the free share leaves both alone.
  server_.record.clear();
  // With 50% and 75% free, neither file reaches the minimum of 80, so the record ends with the
  // measuring.
  run({"shrink", "file", "20", "80"});
  EXPECT_EQ(server_.record, with("USE [roomy]", measure, {}));

  // size file delivers the measures, data file first, with the record's context.
  delivered_.clear();
  params_.context = Value("run");
  // size without an object means size file. Total and used are in MB: the data file gives 100 and
  // 50, and the log 40 and 25% of that, 10.
  run({"size"});
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].context, Value("run"));
  EXPECT_EQ(delivered_[0].columns, (Lines{"name", "filename", "total", "used"}));
  EXPECT_EQ(delivered_[0].rows,
            (std::vector<List>{List{Value("roomy_Data"), Value("D:\\sql\\roomy.mdf"), Value(100.0), Value(50.0)},
                               List{Value("roomy_Log"), Value("D:\\sql\\roomy_log.ldf"), Value(40.0), Value(10.0)}}));

  // A database without its log-space row: size fails, shrink skips it silently.
  params_.databasenames = {"absent", "roomy"};
  server_.record.clear();
  log_->clear();
  run({"shrink", "log"});
  EXPECT_EQ(server_.record.back(), "DBCC SHRINKFILE ([roomy_Log])");
  EXPECT_THAT(log(), Not(HasSubstr("ERROR")));
  // size has nothing to deliver without the measurement and throws, whereas shrink treats the same
  // gap as nothing to do.
  EXPECT_THROW(run({"size", "file"}), MissingResult);
}

// The fragmentation of a table is the highest value among its indexes, and that of a database the
// highest among its tables. The two forms of the command also differ in when they deliver, which
// the contexts and row counts show.
TEST_F(DBCommandTest, FragmentationOfDatabasesGrowsRowByRow) {
  params_.tablename = "all";
  server_.answer = [](const std::string& db, const std::string& sql, const List&) -> std::optional<Answer> {
    // A different table list for each database, so a wrong current database would show up in the
    // result.
    if (sql.starts_with("select name from sysobjects"))
      return Sets({Rows({"name"}, db == "one" ? std::vector<List>{List{Value("t1")}, List{Value("t2")}}
                                              : std::vector<List>{List{Value("t3")}})});
    if (sql.starts_with("DBCC SHOWCONTIG")) {
      const Description d = {"ObjectName", "IndexId", "LogicalFragmentation"};
      // Index id 0 is the heap and 255 the text and image data in SQL Server; neither counts here.
      // Hence t1 gives 12.5 and not 90, and t2 gives 30 and not 99. A filter that let one of them
      // through would change the expected rows.
      if (sql.find("[t1]") != std::string::npos)
        return Sets({Rows(d, {List{Value("t1"), Value(0), Value(90.0)}, List{Value("t1"), Value(1), Value(12.5)}})});
      if (sql.find("[t2]") != std::string::npos)
        return Sets({Rows(d, {List{Value("t2"), Value(2), Value(30.0)}, List{Value("t2"), Value(255), Value(99.0)}})});
      return Sets({Rows(d, {List{Value("t3"), Value(1), Value(7.0)}})});
    }
    return std::nullopt;
  };
  params_.databasenames = {"one", "two"};
  run({"fragmentation"});
  // The database form delivers after each database and repeats the rows gathered so far: one row,
  // then two. A receiver should replace its earlier table, not append to it. The value for "one"
  // is the larger of 12.5 and 30.
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0].context, Value("one"));
  EXPECT_EQ(delivered_[0].columns, (Lines{"database", "fragmentation"}));
  EXPECT_EQ(delivered_[0].rows, (std::vector<List>{List{Value("one"), Value(30.0)}}));
  EXPECT_EQ(delivered_[1].context, Value("two"));
  EXPECT_EQ(delivered_[1].rows, (std::vector<List>{List{Value("one"), Value(30.0)}, List{Value("two"), Value(7.0)}}));

  delivered_.clear();
  run({"fragmentation", "table"});
  ASSERT_EQ(delivered_.size(), 1u);
  // The table form delivers once, after the last database, so the context names "two" although the
  // rows cover both.
  EXPECT_EQ(delivered_[0].context, Value("two"));
  EXPECT_EQ(delivered_[0].columns, (Lines{"database", "table", "fragmentation"}));
  EXPECT_EQ(delivered_[0].rows, (std::vector<List>{List{Value("one"), Value("t1"), Value(12.5)},
                                                   List{Value("one"), Value("t2"), Value(30.0)},
                                                   List{Value("two"), Value("t3"), Value(7.0)}}));
}

// Commands treat several result sets in different ways: the statistics details pick one set out of
// three, while size database passes on all of them.
TEST_F(DBCommandTest, MultipleResultSets) {
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    if (sql.starts_with("DBCC SHOW_STATISTICS"))
      return Sets({Rows({"Name"}, {}), Rows({"All density"}, {}), Rows({"RANGE_HI_KEY"}, {List{Value(5)}})});
    if (sql.starts_with("sp_spaceused"))
      return Sets({Rows({"database_name"}, {List{Value("a]b")}}), Rows({"reserved"}, {List{Value("80 KB")}})});
    return std::nullopt;
  };
  params_.databasenames = {"a]b"};
  // A value that differs from the empty context, so the checks can tell whether a command hands on
  // the record's context or sets its own.
  params_.context = Value(7);
  run({"info", "statistics", "DETAILS"});
  ASSERT_EQ(delivered_.size(), 1u);
  // DETAILS selects the third set, the histogram rows, and skips the two before it.
  EXPECT_EQ(delivered_[0].columns, Lines{"RANGE_HI_KEY"});
  EXPECT_EQ(delivered_[0].context, Value(""));
  delivered_.clear();
  run({"size", "database"});
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0].columns, Lines{"database_name"});
  EXPECT_EQ(delivered_[1].columns, Lines{"reserved"});
  EXPECT_EQ(delivered_[1].context, Value(7));
  delivered_.clear();
  run({"list", "databases"});
  ASSERT_EQ(delivered_.size(), 1u);
  // Neither the record's 7 nor the empty text: this command passes a list holding a single 0 as
  // its context.
  EXPECT_EQ(delivered_[0].context, Value(List{Value(0)}));
}

TEST_F(DBCommandTest, DeleteTableRowsKeepsTheTable) {
  params_.databasenames = {"d"};
  // The word "rows" turns DROP TABLE into a DELETE that leaves the table in place. The table named
  // on the command wins over params_.tablename.
  run({"delete", "table", "X", "rows"});
  EXPECT_EQ(server_.record, (Lines{"USE [d]", NC, "DELETE FROM [X]"}));
}

// The allowed options are not a fixed list but come from the server's sp_configure rows. An empty
// property is not among them, so the command stops after that query and the error shows the names
// the server gave.
TEST_F(DBCommandTest, InfoSystemWithoutPropertyListsTheOptions) {
  server_.answer = TableAnswers;
  run({"info", "system"});
  EXPECT_EQ(server_.record, (Lines{NC, "sp_configure"}));
  EXPECT_THAT(log(), HasSubstr("ERROR: property \"\" not in ['allow updates', 'max degree']\n"));
}

// For each data file exactly one log file has to be found. FW_A has two candidates and takes the
// one ending in _log; FW_B has a single one and takes it whatever its ending. FW_C has none, and
// the two of FW_D can't be told apart, so both give an error and no attach. The database is named
// after the data file without its extension, and the extensions match in any case.
TEST_F(DBCommandTest, AttachFindsTheLogFiles) {
  cfile("att/FW_A.MDF");
  cfile("att/FW_A_log.LDF");
  cfile("att/FW_A_2.LDF");
  cfile("att/FW_B.mdf");
  cfile("att/FW_B_journal.ldf");
  cfile("att/FW_C.MDF");
  cfile("att/FW_D.MDF");
  cfile("att/FW_D1.LDF");
  cfile("att/FW_D2.LDF");
  cfile("att/other.MDF");
  run({"attach", "C:\\att"});
  EXPECT_EQ(server_.record, (Lines{UM, NC, R"(EXEC sp_attach_db ?, ?, ? [FW_A|C:\att\FW_A.MDF|C:\att\FW_A_log.LDF])", UM,
                                   NC, R"(EXEC sp_attach_db ?, ?, ? [FW_B|C:\att\FW_B.mdf|C:\att\FW_B_journal.ldf])"}));
  EXPECT_THAT(log(), HasSubstr("ERROR: can not find log file for datafile FW_C.MDF)\n"));
  EXPECT_THAT(log(), HasSubstr("ERROR: can not find log file for datafile FW_D.MDF)\n"));
  run({"attach"});
  EXPECT_THAT(log(), HasSubstr("ERROR: directory name which contains the databases to be attached not specified\n"));
}

// Each backup is first asked for the files it contains. The first logical name becomes the name of
// the database, and the files are moved next to the backup: E:\a.mdf turns into C:\bk\Dat'a.mdf,
// keeping just the extension of the old path.
TEST_F(DBCommandTest, RestoreReadsEachBackupsFileList) {
  cfile("bk/one.BAK");
  cfile("bk/two.bak");
  // Has another extension and must not be opened as a backup.
  cfile("bk/notes.txt");
  server_.answer = [](const std::string&, const std::string& sql, const List& p) -> std::optional<Answer> {
    if (sql != "RESTORE FILELISTONLY FROM DISK = ?") return std::nullopt;
    // The logical names become file names, so one with a path in it ends the restore of this
    // backup: its file list is read, but no RESTORE DATABASE follows.
    if (p.at(0).asText().ends_with("two.bak"))
      return Sets({Rows({"LogicalName"}, {List{Value("..\\evil")}, List{Value("x")}})});
    return Sets({Rows({"LogicalName", "PhysicalName"}, {List{Value("Dat'a"), Value("E:\\a.mdf")},
                                                        List{Value("Dat'a_log"), Value("E:\\a.ldf")}})});
  };
  run({"restore", "database", "C:\\bk"});
  EXPECT_EQ(server_.record,
            (Lines{UM, NC, R"(RESTORE FILELISTONLY FROM DISK = ? [C:\bk\one.BAK])", UM, NC,
                   R"(RESTORE DATABASE [Dat'a] FROM DISK = ? WITH FILE = 1, MOVE ? TO ?, MOVE ? TO ? [C:\bk\one.BAK|Dat'a|C:\bk\Dat'a.mdf|Dat'a_log|C:\bk\Dat'a_log.ldf])",
                   UM, NC, R"(RESTORE FILELISTONLY FROM DISK = ? [C:\bk\two.bak])"}));
  EXPECT_THAT(log(), HasSubstr("ERROR: logical file names of C:\\bk\\two.bak can not be used as file names\n"));
  server_.record.clear();
  run({"restore", "log", "C:\\bk"});
  EXPECT_THAT(log(), HasSubstr("ERROR: restore log not yet implemented\n"));
  run({"restore", "tape", "C:\\bk"});
  EXPECT_THAT(log(), HasSubstr("ERROR: unsupported restore type tape)\n"));
  // The type is not looked at until the lists have been read: two runs, two backups and three
  // records for each (USE, SET NOCOUNT ON, the query) make 2 * 2 * 3 = 12.
  EXPECT_EQ(server_.record.size(), 12u) << "the file lists only";
}

// A full rename changes the logical names while the database is attached, detaches it, renames the
// files and attaches them under the new name. The server keeps the files of an attached database
// open, so they can be renamed only between the detach and the attach.
TEST_F(DBCommandTest, RenameAllRenamesTheFiles) {
  cfile("sql/old.mdf", "data");
  cfile("sql/old_log.ldf", "log");
  params_.databasenames = {"old"};
  server_.answer = [](const std::string&, const std::string& sql, const List&) -> std::optional<Answer> {
    // The answer stays the same for the whole test. In the second run the server therefore still
    // names the old paths, which are no longer there.
    if (sql == "select name,filename from sysfiles")
      return Sets({Rows({"name", "filename"}, {List{Value("old_Data "), Value("C:\\sql\\old.mdf  ")},
                                              List{Value("old_Log"), Value("C:\\sql\\old_log.ldf")}})});
    return std::nullopt;
  };
  // The new name is quoted as an identifier, [new]]], but stays raw in the file names and bound
  // values. The log file gets _log added to both its logical and its file name.
  run({"rename", "new]", "replace", "all"});
  EXPECT_EQ(server_.record,
            (Lines{"USE [old]", NC, "select name,filename from sysfiles", "USE [old]", NC,
                   "ALTER DATABASE [old] MODIFY FILE (NAME = [old_Data], NEWNAME = [new]]])", "USE [old]", NC,
                   "ALTER DATABASE [old] MODIFY FILE (NAME = [old_Log], NEWNAME = [new]]_log])", UM, NC,
                   "EXEC sp_detach_db ?, ? [old|true]", UM, NC,
                   R"(EXEC sp_attach_db ?, ?, ? [new]|C:\sql\new].mdf|C:\sql\new]_log.ldf])"}));
  const fs::path sql = folder_ / "drives" / "C" / "sql";
  EXPECT_TRUE(fs::exists(sql / "new].mdf"));
  EXPECT_TRUE(fs::exists(sql / "new]_log.ldf"));
  EXPECT_FALSE(fs::exists(sql / "old.mdf"));

  // The files are gone now: the file part fails and nothing is attached.
  server_.record.clear();
  run({"rename", "newer", "replace", "all"});
  EXPECT_THAT(log(), HasSubstr("ERROR: error renaming os files\n"));
  // The detach is the last statement, so after a failed file rename the database stays detached.
  EXPECT_THAT(server_.record.back(), HasSubstr("sp_detach_db"));

  server_.record.clear();
  // The name would lead out of the folder and is turned down before the first query; a later check
  // would leave the database half renamed.
  run({"rename", "..\\up", "replace", "all"});
  EXPECT_TRUE(server_.record.empty());
}

TEST_F(DBCommandTest, BcpRunsTheToolOfTheFirstDriveThatHasIt) {
  params_.databasenames = {"FW_A"};
  // The host has no programs yet, so the search over its drives ends without a match.
  run({"bcp", "export", "T1", "C:\\out"});
  EXPECT_THAT(log(), HasSubstr("ERROR: failed to locate the bcp executable (should be installed in \"Program "
                               "Files\\Microsoft SQL Server\\80\\Tools\\Binn\")\n"));
  // Both D and E have the tool, so the expected path on D proves that the search follows the drive
  // order and stops at the first match. Drive C is there too but has no tool.
  writeHostJson(R"([{"path": "D:\\Program Files\\Microsoft SQL Server\\80\\Tools\\Binn\\bcp.exe", "exit": 0},
                    {"path": "E:\\Program Files\\Microsoft SQL Server\\80\\Tools\\Binn\\bcp.exe", "exit": 0}])");
  fs::create_directories(folder_ / "drives" / "E");
  // The scripted program writes no file of its own, so if T1.bcp is gone afterwards, the command
  // itself has deleted it.
  cfile("out/T1.bcp", "old");
  log_->clear();
  run({"bcp", "export", "T1", "C:\\out"});
  run({"bcp", "import", "T2", "C:\\new"});
  const std::string exe = "D:\\Program Files\\Microsoft SQL Server\\80\\Tools\\Binn\\bcp.exe";
  std::vector<platform::HostAction> runs;
  // The journal also records other actions on the host, so the program starts are picked out
  // before they are counted.
  for (const auto& a : platform::Current().local().journal())
    if (a.action == "run") runs.push_back(a);
  ASSERT_EQ(runs.size(), 2u);
  // The table is given as database..table with the default owner. The account has an empty
  // password, so /P stands without a value and is followed directly by /S.
  EXPECT_EQ(runs[0].argv, (Lines{exe, "FW_A..T1", "out", "C:\\out\\T1.bcp", "/n", "/E", "/b", "10000", "/U", "sa", "/P",
                                 "/S", "SQLHOST"}));
  EXPECT_EQ(runs[1].argv[2], "in");
  EXPECT_FALSE(fs::exists(folder_ / "drives" / "C" / "out" / "T1.bcp")) << "the old export is deleted first";
  const std::string line = exe + " FW_A..T1 out C:\\out\\T1.bcp /n /E /b 10000 /U sa /P /S SQLHOST";
  EXPECT_THAT(log(), HasSubstr("start executing\t" + line + "\tSQLHOST\nfinished executing\t" + line + "\tSQLHOST\n"));
  EXPECT_THAT(log(), HasSubstr("ERROR: can not find input file C:\\new\\T2.bcp for bulk copy\n"));

  // Replaces the program list with a tool that exits with 3, which must appear in the error
  // message.
  writeHostJson(R"([{"path": "C:\\Program Files\\Microsoft SQL Server\\80\\Tools\\Binn\\bcp.exe", "exit": 3}])");
  run({"bcp", "export", "T1", "C:\\out"});
  EXPECT_THAT(log(), HasSubstr("ERROR: executing the bcp command failed (3)\n"));

  // A password never goes on a command line.
  log_->clear();
  params_.password = "Sql-Pw-1";
  run({"bcp", "export", "T1", "C:\\out"});
  // Compares the whole log: without the "start executing" line the tool was not started.
  EXPECT_EQ(log(), "ERROR: the bcp command takes no password on its command line\n");
  run({"bcp", "export", "T1"});
  EXPECT_THAT(log(), HasSubstr("ERROR: invalid parameters specified; type commands bcp for help\n"));
  // Cleared so that the table name is the one thing left to object to in the next call.
  params_.password.clear();
  run({"bcp", "export", "..\\T1", "C:\\out"});
  EXPECT_THAT(log(), HasSubstr("ERROR: table name ..\\T1 can not be used as a file name\n"));
}

// The folder itself is removed only if it is empty once its .bcp files are gone. C:\exp still
// holds a subfolder and stays, with an error; C:\only is removed completely.
TEST_F(DBCommandTest, DeleteDirRemovesOnlyBcpFilesAndRefusesSystemFolders) {
  cfile("exp/a.bcp");
  cfile("exp/B.BCP");
  cfile("exp/sub/c.bcp");
  cfile("only/x.bcp");
  run({"delete", "dir", "C:\\exp"});
  const fs::path c = folder_ / "drives" / "C";
  EXPECT_FALSE(fs::exists(c / "exp" / "a.bcp"));
  EXPECT_FALSE(fs::exists(c / "exp" / "B.BCP"));
  EXPECT_TRUE(fs::exists(c / "exp" / "sub" / "c.bcp")) << "only inside the named folder";
  EXPECT_THAT(log(), HasSubstr("ERROR: can not delete the folder C:\\exp"));
  run({"delete", "dir", "C:\\only"});
  EXPECT_FALSE(fs::exists(c / "only"));
  // These files would be deleted if one of the refused folders were accepted, and are checked at
  // the end.
  cfile("x.bcp");
  cfile("Windows/y.bcp");
  // A link inside an ordinary folder that leads to Windows: comparing the typed path alone would
  // not notice it.
  fs::create_directory_symlink(c / "Windows", c / "exp" / "win");
  // Different ways to name a protected place: a drive root with and without its backslash, other
  // case, a trailing backslash, an administrative share, a way through "..", a link and a folder
  // below Windows. C:\Program Files is refused although this test never creates it, so the refusal
  // doesn't depend on the folder being there.
  for (const char* f : {"C:\\", "C:", "c:\\windows", "C:\\Windows\\", "C:\\Program Files", "\\\\SQLHOST\\C$",
                        "C:\\exp\\..\\Windows", "C:\\exp\\win", "C:\\Windows\\System32"}) {
    log_->clear();
    run({"delete", "dir", f});
    // The message repeats the folder as it was typed, not in its resolved form, and nothing else
    // may be logged.
    EXPECT_EQ(log(), std::string("ERROR: refusing to delete the folder ") + f + "\n");
  }
  EXPECT_TRUE(fs::exists(c / "x.bcp"));
  EXPECT_TRUE(fs::exists(c / "Windows" / "y.bcp"));
}

// ---- the runner and the shrinking, through the finder ----

class RunnerTest : public DBCommandTest {
 protected:
  // The finder opens its connections on the fixture's server, so they count in the same opened and
  // closed numbers and write to the same record. With found set to false it reports that no server
  // was found.
  std::unique_ptr<ZynDBUtil::ConnectionFinder_ADO2> finder(bool found = true) {
    return scripted::Finder(server_, found);
  }
};

TEST_F(RunnerTest, ExecDBCommandLogsAndClosesItsConnection) {
  server_.databases = {"master", "FW_A"};
  auto f = finder();
  ASSERT_TRUE(f->ok());
  // The finder has opened connections of its own while probing, so the count is taken here and the
  // difference below covers the command alone.
  const int probes = server_.opened;
  std::vector<Delivery> got;
  execDBCommand(logger_, "SQLHOST", *f, {"system", "version"},
                [&](const Value& c, const std::vector<List>& rows, const Lines& cols) { got.push_back({c, rows, cols}); },
                {"FW_A"}, "all", "all", Value("ctx"));
  EXPECT_EQ(server_.opened - probes, 1);
  EXPECT_EQ(server_.opened - server_.closed, 1) << "only the fixture's own stays open";
  EXPECT_EQ(server_.record, (Lines{UM, NC, "xp_msver"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].context, Value("")) << "system version names no context";
  EXPECT_EQ(log(),
            "DEBUG: start executing\tsystem version\tSQLHOST\nDEBUG: USE [master]\nDEBUG: xp_msver\n"
            "DEBUG: finished executing\tsystem version\tSQLHOST\n");

  log_->clear();
  // An unknown command logs no start or finish line and still may not leave a connection open. The
  // callback can be null, as nothing is delivered.
  execDBCommand(logger_, "SQLHOST", *f, {"vacuum"}, nullptr, {"FW_A"});
  EXPECT_EQ(log(), "ERROR: unknown command vacuum\n");
  EXPECT_EQ(server_.opened - server_.closed, 1) << "only the fixture's own stays open";

  log_->clear();
  auto lost = finder(false);
  execDBCommand(logger_, "SQLHOST", *lost, {"system", "version"}, nullptr, {"FW_A"});
  // The finder's own reason is appended in brackets, and no command is started.
  EXPECT_EQ(log(), "ERROR: failed to connect to SQLHOST (no SQLServer database server was found on SQLHOST)\n");
}

TEST_F(RunnerTest, ExecDBCommandLogsNoPassword) {
  server_.databases = {"master", "FW_A"};
  auto f = finder();
  ASSERT_TRUE(f->ok());
  // The command words are logged on starting and finishing, and here one of them is a password. It
  // must be masked in both lines but reach the server unchanged.
  execDBCommand(logger_, "SQLHOST", *f, {"system", "password", "n3w-S3cret"}, nullptr, {"FW_A"});
  EXPECT_EQ(server_.record.back(), "EXEC sp_password ?, ? [|n3w-S3cret]") << "the command itself gets it";
  EXPECT_EQ(log(),
            "DEBUG: start executing\tsystem password ********\tSQLHOST\nDEBUG: USE [master]\n"
            "DEBUG: EXEC sp_password ?, ?\nDEBUG: finished executing\tsystem password ********\tSQLHOST\n");
}

// Only databases in the FULL model are switched to SIMPLE for the shrinking and switched back
// afterwards. BULK_LOGGED is left alone, and master and tempdb in the list must not be touched at
// all.
TEST_F(RunnerTest, ShrinkGivesEachDatabaseBackItsOwnModel) {
  server_.databases = {"master", "FW_ZynaroServer", "Reporting_X", "DataStatistics_X", "tempdb"};
  std::map<std::string, std::string> models = {
      {"FW_ZynaroServer", "FULL"}, {"Reporting_X", "SIMPLE"}, {"DataStatistics_X", "BULK_LOGGED"}};
  // Behaves like a server that remembers: a change of model is stored and seen by later queries,
  // so the final state can be checked as well as the statements. Asking for a database outside the
  // map would throw from at().
  server_.answer = [&](const std::string& db, const std::string& sql, const List& p) -> std::optional<Answer> {
    if (sql == "SELECT DATABASEPROPERTYEX(?, ?)") return Sets({Rows({""}, {List{Value(models.at(p.at(0).asText()))}})});
    // The model is the word after the last blank, and it is stored for the database that is
    // current, so a change sent after the wrong USE would show in the map.
    if (sql.starts_with("ALTER DATABASE ") && sql.find(" SET RECOVERY ") != std::string::npos)
      models[db] = sql.substr(sql.rfind(' ') + 1);
    return std::nullopt;
  };
  auto f = finder();
  shrinkdatabases(logger_, "SQLHOST", f.get(), "log");
  // The order is the point: all models are read before any is changed, so that what has to be
  // restored is known. The checkpoint comes after the switch to SIMPLE, where it lets the server
  // free log space for the shrinking, and the old model returns last.
  const Lines expected = {
      "USE [FW_ZynaroServer]", NC, "SELECT DATABASEPROPERTYEX(?, ?) [FW_ZynaroServer|Recovery]",
      "USE [Reporting_X]", NC, "SELECT DATABASEPROPERTYEX(?, ?) [Reporting_X|Recovery]",
      "USE [DataStatistics_X]", NC, "SELECT DATABASEPROPERTYEX(?, ?) [DataStatistics_X|Recovery]",
      "USE [FW_ZynaroServer]", NC, "ALTER DATABASE [FW_ZynaroServer] SET RECOVERY SIMPLE",
      "USE [FW_ZynaroServer]", NC, "CHECKPOINT",
      "USE [Reporting_X]", NC, "CHECKPOINT",
      "USE [DataStatistics_X]", NC, "CHECKPOINT",
      // shrink log measures each database; without file statistics here each is skipped
      "USE [FW_ZynaroServer]", NC, "DBCC showfilestats",
      "USE [Reporting_X]", NC, "DBCC showfilestats",
      "USE [DataStatistics_X]", NC, "DBCC showfilestats",
      "USE [FW_ZynaroServer]", NC, "ALTER DATABASE [FW_ZynaroServer] SET RECOVERY FULL",
  };
  EXPECT_EQ(server_.record, expected);
  // Equal to the starting map, so each database ended with its own model and not with one common
  // to all.
  EXPECT_EQ(models, (std::map<std::string, std::string>{
                        {"FW_ZynaroServer", "FULL"}, {"Reporting_X", "SIMPLE"}, {"DataStatistics_X", "BULK_LOGGED"}}));
  EXPECT_EQ(server_.opened - server_.closed, 1) << "only the fixture's own stays open";
  EXPECT_THAT(log(), Not(HasSubstr("ERROR")));
}

TEST_F(RunnerTest, ShrinkWithoutFullDatabasesOnlyCheckpointsAndShrinks) {
  server_.databases = {"FW_A", "Reporting_B"};
  server_.answer = [](const std::string& db, const std::string& sql, const List&) -> std::optional<Answer> {
    if (sql == "SELECT DATABASEPROPERTYEX(?, ?)") {
      // The model of this database can't be read. It must then not be switched, as there would be
      // no known model to give back.
      if (db == "FW_A") return Answer{{}, ProviderError{"Database is offline", 942}, {}};
      return Sets({Rows({""}, {List{Value("SIMPLE")}})});
    }
    return std::nullopt;
  };
  auto f = finder();
  shrinkdatabases(logger_, "SQLHOST", f.get(), "file");
  // The comparison is case-sensitive: the queries that read the model bind "Recovery" and don't
  // match, while an ALTER DATABASE with SET RECOVERY would.
  for (const auto& l : server_.record) EXPECT_THAT(l, Not(HasSubstr("RECOVERY"))) << "a model not read counts as not full";
  EXPECT_THAT(log(), HasSubstr("ERROR: Database is offline (message 942)\n"));
  EXPECT_THAT(log(), HasSubstr("DEBUG: start executing\tshrink file\tSQLHOST\n"));

  server_.record.clear();
  // A null finder is accepted and does nothing. The same goes for a server that has system
  // databases alone, for which a new finder is made after the list has changed.
  shrinkdatabases(logger_, "SQLHOST", nullptr, "log");
  server_.databases = {"master", "tempdb"};
  auto none = finder();
  shrinkdatabases(logger_, "SQLHOST", none.get(), "log");
  EXPECT_TRUE(server_.record.empty());
}

}  // namespace
}  // namespace zyn::diag::dbcommand
