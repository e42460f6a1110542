// The check sequence, its filters, the SQL Server facts against a scripted server and the
// small helpers the checks share.
#include <stdexcept>

#include "groundwork/tests/checks/Fixture.h"

namespace groundwork::test {
namespace {

// Values in .reg form for the fixture's Setup key, describing an installed product that is not a
// satellite.
const char* kUpgradeKey = "\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"12.4.1\"";
// The same installation with the Satellite value set.
const char* kSatelliteKey =
    "\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"12.4.1\"\r\n\"Satellite\"=dword:00000001";

// Reduces a check list to its names in order, so that a test compares selection and order in one
// step.
std::vector<std::string> Descriptions(const CheckList& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c->shortDescription());
  return out;
}

// The key decides the role and the context is passed separately, so the two filters are tested in
// combination. An upgrade runs the full sequence of 16 checks, a new installation nine of them. On
// a satellite only "Roles" remains, and since that check is not part of a new installation, the
// last case leaves nothing.
TEST_F(ChecksTest, SequenceByContextAndRole) {
  // Despite its name this is the new installation's list; it lacks the seven checks that appear
  // only in the upgrade list, such as "Fonts" and "Product".
  const std::vector<std::string> all = {"User Administrative Privileges", "Disks", "Domain Controller",
                                        "File Sharing", "Network", "Platform", "Release Status",
                                        "Remote Desktop Services", "UM Service"};
  const std::vector<std::string> upgrade = {"Roles", "User Administrative Privileges", "Disks",
                                            "Domain Controller", "File Sharing", "Fonts", "Network", "Platform",
                                            "Product", "Release Status", "Remote Desktop Services",
                                            "SQL Server Instances", "SQL Server Locked", "SQL Server Services",
                                            "Task Processors", "UM Service"};
  struct Case {
    const char* name;
    const char* key;
    int context;
    std::vector<std::string> expected;
  } cases[] = {
      {"new installation", "", checkContextNewInstall, all},
      {"upgrade", kUpgradeKey, checkContextUpgrade, upgrade},
      {"satellite upgrade", kSatelliteKey, checkContextUpgrade, {"Roles"}},
      {"satellite new installation", kSatelliteKey, checkContextNewInstall, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings& s = makeSettings(c.key);
    Preferences& p = makePreferences();
    std::vector<std::string> progress;
    // No database finder is passed; the SQL Server checks must still appear in the upgrade's list.
    const CheckList checks = executeChecks([&](const std::string& t) { progress.push_back(t); }, logger_, p, s,
                                           options_, nullptr, c.context);
    EXPECT_EQ(Descriptions(checks), c.expected);
    std::vector<std::string> expectedProgress;
    for (const auto& d : c.expected) expectedProgress.push_back("Checking " + d + "...");
    // The closing empty text comes even when no check ran, so the satellite's new installation
    // expects exactly one progress call.
    expectedProgress.push_back("");
    EXPECT_EQ(progress, expectedProgress);
  }
}

// The Windows Update check can be built and has its text form, but it must not be part of the
// sequence.
TEST_F(ChecksTest, CheckClassesAndTextForm) {
  makeSettings("");
  Preferences& p = makePreferences();
  const CheckServices services{logger_, &p, settings_.get(), &options_, nullptr};
  const WindowsUpdateCheck wu(services);
  EXPECT_EQ(wu.shortDescription(), "Windows Update");
  EXPECT_EQ(wu.context(), checkContextAll);
  EXPECT_EQ(wu.str(), "[descr=Windows Update]");
  EXPECT_TRUE(wu.issues().empty());
  EXPECT_EQ(checkSequence().size(), 16u);
  // Makes a check from each entry, which also shows that the makers work without a database
  // finder.
  for (const auto& e : checkSequence()) EXPECT_NE(e.make(services)->shortDescription(), "Windows Update");
  // The contexts are bit masks, and the "all" mask must contain the bits of both others.
  EXPECT_EQ(checkContextAll & checkContextNewInstall, checkContextNewInstall);
  EXPECT_EQ(checkContextAll & checkContextUpgrade, checkContextUpgrade);
}

// A check that adds what it is given and then, when asked, raises.
class StandIn : public BaseCheck {
 public:
  StandIn(const CheckServices& s, std::string descr, std::vector<Issue> add, bool raise)
      : BaseCheck(s, std::move(descr), checkContextAll), add_(std::move(add)), raise_(raise) {}
  void executeCheck() override {
    for (auto& [status, message] : add_) addIssue(status, message);
    if (raise_) throw std::runtime_error("probe broke");
  }

 private:
  std::vector<Issue> add_;
  bool raise_;
};

// The lambda captures copies of its arguments because the entry is called after this function has
// returned; each call makes a fresh check.
CheckEntry StandInEntry(std::string descr, std::vector<BaseCheck::Issue> add, bool raise = false) {
  return {[=](const CheckServices& s) -> CheckPtr { return std::make_shared<StandIn>(s, descr, add, raise); }, true};
}

// A check that throws must not end the pass. The check after it still runs, and the broken one
// stays in the list with the issues it had added before the throw.
TEST_F(ChecksTest, IssuesAreLoggedAndARaisingCheckKeepsItsIssues) {
  Settings& s = makeSettings("");
  Preferences& p = makePreferences();
  const std::vector<CheckEntry> sequence = {
      StandInEntry("First", {{checkStatusError, "first error"}, {checkStatusWarning, "first warning"}}),
      StandInEntry("Broken", {{checkStatusError, "kept error"}}, true),
      StandInEntry("Last", {{checkStatusWarning, "last warning"}}),
  };
  std::vector<std::string> progress;
  const CheckList checks = executeChecks([&](const std::string& t) { progress.push_back(t); }, logger_, p, s,
                                         options_, nullptr, checkContextNewInstall, &sequence);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(progress, (std::vector<std::string>{"Checking First...", "Checking Broken...", "Checking Last...", ""}));
  EXPECT_EQ(checks[1]->issues(), (std::vector<BaseCheck::Issue>{{checkStatusError, "kept error"}}));
  EXPECT_TRUE(checks[1]->has_errors());
  const std::string text = log();
  EXPECT_NE(text.find("first error"), std::string::npos);
  EXPECT_NE(text.find("first warning"), std::string::npos);
  EXPECT_NE(text.find("last warning"), std::string::npos);
  EXPECT_NE(text.find("Exception executing Broken check: "), std::string::npos);
  EXPECT_NE(text.find("probe broke"), std::string::npos);
  // The broken check's issue is kept in the list but not written to the log, where only the
  // exception line stands for it.
  EXPECT_EQ(text.find("kept error"), std::string::npos) << text;

  // "First" holds one error and one warning and so appears in both filtered lists; "Broken" counts
  // as an error check although it never finished.
  EXPECT_EQ(Descriptions(getErrorChecks(logger_, &checks)), (std::vector<std::string>{"First", "Broken"}));
  EXPECT_EQ(Descriptions(getWarningChecks(logger_, &checks)), (std::vector<std::string>{"First", "Last"}));
  const CheckList none;
  EXPECT_TRUE(getErrorChecks(logger_, &none).empty());
  // A null list is allowed and gives the same empty result as a list without checks.
  EXPECT_TRUE(getWarningChecks(logger_, nullptr).empty());
}

// Each repeated name is given once and in sorted order: "b" occurs three times, "a" twice and "c"
// once, which gives a, b. The comparison is case-sensitive, so "press1" and "Press1" are no
// duplicates.
TEST_F(ChecksTest, Dupes) {
  EXPECT_EQ(getDupes({"b", "a", "b", "c", "b", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(getDupes({}).empty());
  EXPECT_TRUE(getDupes({"press1", "Press1"}).empty());
}

// The text is read as month/day/year. Text without exactly three parts between slashes gives no
// date and no log line, while three parts that form no real date, a number too large to convert
// and a missing text are logged.
TEST_F(ChecksTest, InstalledDate) {
  using namespace std::chrono;
  // `logged` tells whether the conversion error must appear in the log, apart from whether a date
  // results.
  struct Case {
    std::optional<std::string> text;
    std::optional<year_month_day> date;
    bool logged;
  } cases[] = {
      {"3/7/2021", year(2021) / March / 7, false},
      {"2021-03-07", std::nullopt, false},
      {"1/2/3/4", std::nullopt, false},
      {"13/1/2021", std::nullopt, true},
      {"2/30/2021", std::nullopt, true},
      {"2/29/2020", year(2020) / February / 29, false},
      {"a/1/2021", std::nullopt, true},
      {"1/1/99999999999999999999", std::nullopt, true},
      {std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    // The log is shared by the cases, so an earlier error line must not satisfy a later case.
    log_->clear();
    EXPECT_EQ(getInstalledDateAsDate(logger_, c.text), c.date);
    // Compares "the line was found" with `logged`, so an unexpected line fails the case just as a
    // missing one does. A missing text is logged as "None".
    EXPECT_EQ(log().find("Error converting date in getInstalledDateAsDate: " + c.text.value_or("None")) !=
                  std::string::npos,
              c.logged)
        << log();
  }
}

// At each step of the path a child node is looked up first and a property second. The walk ends at
// a property's value, or at the last node reached when neither is found.
TEST_F(ChecksTest, ResolvePathStepsThroughChildrenThenProperties) {
  const std::string child = "SELECT uuid FROM IS2Structures WHERE puuid = ? AND name = ?";
  const std::string prop = "SELECT propType, propStrVal, propBlobVal FROM IS2Properties WHERE uuid = ? AND propKey = ?";
  // Builds the key that ScriptedConnection::answer tries first: statement, blank, repr of the
  // parameter list. The two must keep the same form or the lookup falls through to the plain
  // statement text.
  auto key = [](const std::string& q, std::int64_t uuid, const char* name) {
    return q + " " + Value(List{Value(uuid), Value(name)}).repr();
  };
  auto script = std::make_shared<Script>();
  // The entries under the bare statement text are the fallback for parameters without an entry of
  // their own. Without them such a lookup would throw as unscripted instead of finding no rows.
  script->answers[child] = {};  // no such child
  script->answers[prop] = {};   // no such property
  // The root has uuid 1, and its child "TP" has uuid 10.
  script->answers[key(child, 1, "TP")] = {{List{Value(10)}}};
  // "press" exists only as a property of node 10, so the child lookup must fail before it is
  // found.
  script->answers[key(prop, 10, "press")] = {{List{Value(3), Value("Press 1"), Value()}}};
  auto db = std::make_shared<ScriptedConnection>(script);
  const zyn::IS2DB store(db);

  const zyn::IS2Item tp = resolvePath(store.root(), "TP");
  ASSERT_TRUE(tp.node);
  EXPECT_EQ(tp.node->uuid(), 10);
  // "press" is a value and has nothing below it, so "deeper" is ignored and the value itself is
  // the result.
  const zyn::IS2Item scalar = resolvePath(store.root(), "TP/press/deeper");
  ASSERT_TRUE(scalar.scalar);
  EXPECT_EQ(scalar.scalar->val(), "Press 1");
  // Node 10 does have a "press", yet the result is the node: after "missing" the walk stops
  // instead of trying the next part.
  const zyn::IS2Item stopped = resolvePath(store.root(), "TP/missing/press");
  ASSERT_TRUE(stopped.node);
  EXPECT_EQ(stopped.node->uuid(), 10);
  // When even the first part is unknown, the root comes back rather than an empty item.
  const zyn::IS2Item root = resolvePath(store.root(), "nothing");
  ASSERT_TRUE(root.node);
  EXPECT_EQ(root.node->uuid(), 1);
}

// ---- SQL Server facts ----

const std::string kVersion4 =
    "SQL Server 2008 R2 - 10.50.4000.0 (X64) \n\tJun 28 2012\n\tCopyright\n\tExpress Edition (64-bit) on NT\n";

// One row of DBCC SHOWFILESTATS. The third column holds the extents from which the size is
// computed and the fifth the file's name; the other values are filler here.
List FileRow(std::int64_t extents, const std::string& name) {
  return List{Value(std::int64_t{1}), Value(std::int64_t{1}), Value(extents), Value(std::int64_t{1}), Value(name),
              Value("C:\\data\\" + name + ".mdf")};
}

// Scripts the statements that come before the databases are visited. A test adds the USE statement
// of each database and the file rows itself, since an unscripted statement throws.
std::shared_ptr<Script> ServerScript(const std::string& version, const std::vector<std::string>& dbs) {
  auto s = std::make_shared<Script>();
  s->answers["USE master"] = {};
  s->answers["SELECT @@VERSION"] = {{List{Value(version)}}};
  Answer names;
  // The name comes first in the row; the second value is the same for each database.
  for (const auto& d : dbs) names.rows.push_back(List{Value(d), Value(std::int64_t{5})});
  s->answers["select * from sys.databases where name <> 'tempdb'"] = names;
  return s;
}

// Follows one complete run over a single connection: version first, then the database list, then
// the files of each database.
TEST_F(ChecksTest, DatabaseInfoStatementsAndLimit) {
  auto script = ServerScript(kVersion4, {"master", "a]b"});
  script->answers["USE [master]"] = {};
  // A closing bracket inside a quoted name is doubled, so a]b becomes [a]]b]. Without that the
  // name would end too early.
  script->answers["USE [a]]b]"] = {};
  // Both databases are asked the same statement; the script answers per text, so the
  // second answer comes from a counter-free entry: give both the same rows.
  script->answers["DBCC SHOWFILESTATS"] = {{FileRow(147456, "data1"), FileRow(147457, "data2")}};
  ScriptedFinder finder(script);
  const DatabaseInfo info = getDatabaseInfo(logger_, &finder);
  // The whole exchange is compared, order included. "open  300" has two blanks because the
  // database name between them is empty.
  EXPECT_EQ(script->received,
            (std::vector<std::string>{"open  300", "USE master", "SELECT @@VERSION",
                                      "select * from sys.databases where name <> 'tempdb'", "USE [master]",
                                      "DBCC SHOWFILESTATS", "USE [a]]b]", "DBCC SHOWFILESTATS", "Close"}));
  ASSERT_TRUE(info.versionInfo);
  // The version is the first line of the server's text, with its trailing blank kept.
  EXPECT_EQ(info.versionInfo->version, "SQL Server 2008 R2 - 10.50.4000.0 (X64) ");
  // The edition is the fourth line, lower-cased and with its leading tab kept.
  EXPECT_EQ(info.versionInfo->edition, "\texpress edition (64-bit) on nt");
  EXPECT_TRUE(info.versionInfo->is2008);
  EXPECT_TRUE(info.versionInfo->isSQLExpressEdition);
  EXPECT_FALSE(info.versionInfo->is2008StandardVerson);
  ASSERT_TRUE(info.sizeInfo);
  // Two databases with two files each give four entries, grouped by database.
  ASSERT_EQ(info.sizeInfo->databases.size(), 4u);
  const DatabaseFileSize& exact = info.sizeInfo->databases[0];
  EXPECT_EQ(exact.database, "master");
  EXPECT_EQ(exact.fileName, "data1");
  // An extent is 64 KB: 147456 * 64 = 9437184 KB, and divided by 1048576 that is exactly 9 GB.
  // This size does not exceed the limit yet, whereas one more extent in the next file does.
  EXPECT_EQ(exact.sizeGB, 9.0);
  EXPECT_FALSE(exact.exceeds);
  EXPECT_TRUE(info.sizeInfo->databases[1].exceeds);
  EXPECT_EQ(info.sizeInfo->databases[3].database, "a]b");
  EXPECT_TRUE(info.sizeInfo->has_database_which_exceeds_limit);
  EXPECT_EQ(log().find("Error"), std::string::npos) << log();
}

// Version and sizes are gathered independently, so a failure in one leaves the other usable.
// Within the size part it is all or nothing: when the second database fails, the sizes of the
// first are not given either.
TEST_F(ChecksTest, DatabaseInfoPartsFailApart) {
  struct Case {
    const char* name;
    std::string version;
    bool versionFails, secondDbFails;
    bool hasVersion, hasSizes;
    // Texts the log must contain; an empty list asks for none. The version text of three lines has
    // no fourth line to take the edition from, and so gives no version info.
    std::vector<const char*> lines;
  } cases[] = {
      {"three lines", "line1\nline2\nline3", false, false, false, true, {}},
      {"version fails", kVersion4, true, false, false, true, {"Error retrieving SQL Server version info"}},
      {"second database fails", kVersion4, false, true, true, false, {"Error retrieving SQL Server database size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    auto script = ServerScript(c.version, {"one", "two"});
    if (c.versionFails) script->answers["SELECT @@VERSION"].fails = true;
    script->answers["USE [one]"] = {};
    // The answer has no rows, and its second member makes the statement fail when the case asks
    // for it.
    script->answers["USE [two]"] = {{}, c.secondDbFails};
    script->answers["DBCC SHOWFILESTATS"] = {{FileRow(16, "f")}};
    ScriptedFinder finder(script);
    const DatabaseInfo info = getDatabaseInfo(logger_, &finder);
    EXPECT_EQ(info.versionInfo.has_value(), c.hasVersion);
    ASSERT_EQ(info.sizeInfo.has_value(), c.hasSizes);
    if (c.hasSizes) {
      ASSERT_EQ(info.sizeInfo->databases.size(), 2u);
      // 16 extents of 64 KB are 1024 KB, or 1/1024 GB, far below the limit.
      EXPECT_EQ(info.sizeInfo->databases[0].sizeGB, 16.0 * 64 / 1048576);
      EXPECT_FALSE(info.sizeInfo->has_database_which_exceeds_limit);
    }
    for (const char* line : c.lines) EXPECT_NE(log().find(line), std::string::npos) << log();
    // The connection is closed after a failed part as well.
    EXPECT_EQ(script->received.back(), "Close");
  }
}

// Three ways of having no SQL Server: no finder at all, which is silent, a refused login, which is
// logged, and a finder for another database type.
TEST_F(ChecksTest, DatabaseInfoWithoutAServer) {
  EXPECT_FALSE(getDatabaseInfo(logger_, nullptr).versionInfo);
  EXPECT_FALSE(getConnection(logger_, nullptr, std::string("master")));
  EXPECT_EQ(log(), "");

  auto refused = std::make_shared<Script>();
  refused->refuseOpen = true;
  ScriptedFinder down(refused);
  const DatabaseInfo none = getDatabaseInfo(logger_, &down);
  EXPECT_FALSE(none.versionInfo);
  EXPECT_FALSE(none.sizeInfo);
  EXPECT_NE(log().find("Failed to connect to the database server"), std::string::npos);

  log_->clear();
  auto pg = std::make_shared<Script>();
  ScriptedFinder postgres(pg, "PostgreSQL");
  const DatabaseInfo empty = getDatabaseInfo(logger_, &postgres);
  EXPECT_FALSE(empty.versionInfo);
  EXPECT_FALSE(empty.sizeInfo);
  // The type is tested before connecting, so nothing was opened; the log names the type instead.
  EXPECT_TRUE(pg->received.empty());
  EXPECT_NE(log().find("PostgreSQL"), std::string::npos);

  auto named = std::make_shared<Script>();
  ScriptedFinder f(named);
  EXPECT_TRUE(getConnection(logger_, &f, std::string("FW_Store")));
  // A named database is opened directly with the same time-out of 300, and no statement follows.
  EXPECT_EQ(named->received, (std::vector<std::string>{"open FW_Store 300"}));
}

// Text in the extents column cannot be turned into a size. That ends the size part with its log
// line, while the version read before it is kept.
TEST_F(ChecksTest, ExtentsThatAreNotANumberEndTheSizePart) {
  auto script = ServerScript(kVersion4, {"one"});
  script->answers["USE [one]"] = {};
  script->answers["DBCC SHOWFILESTATS"] = {{List{Value(1), Value(1), Value("lots"), Value(1), Value("f")}}};
  ScriptedFinder finder(script);
  const DatabaseInfo info = getDatabaseInfo(logger_, &finder);
  EXPECT_TRUE(info.versionInfo);
  EXPECT_FALSE(info.sizeInfo);
  EXPECT_NE(log().find("Error retrieving SQL Server database size"), std::string::npos);
}

}  // namespace
}  // namespace groundwork::test
