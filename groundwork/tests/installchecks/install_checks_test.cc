// The checks of the installed product on fixture hosts: roles, product and version, the
// download location, SQL Server instances, locked files and services, and the fonts of the
// storage database through a scripted SQL Server whose descriptions the library converts.
#include <zlib.h>

#include "groundwork/gwk_install_checks.h"
#include "groundwork/tests/checks/Fixture.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"

namespace groundwork::test {
namespace {


// Values for the product's setup key in registry file syntax. There is no line end after the last
// one, so a test that appends values has to put one in between.
const char* kRoreruda12 =
    "\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ShortProductName\"=\"Roreruda\"\r\n\"ProductVersion\"=\"12.4.1\"";

// Tests describe a host through makeSettings(), run one check and compare its issues. Checks are
// executed directly here, so an exception that a check lets out would fail the test; the sequence
// that catches such exceptions is used in ProductVersionNotThreeNumbersEndsInTheSequence.
class InstallChecksTest : public ChecksTest {
 protected:
  CheckServices services(DatabaseFinder* finder = nullptr) {
    // Preferences are made at the first use and then kept, so a test can prepare its own before it
    // runs a check.
    if (!preferences_) makePreferences();
    return CheckServices{logger_, preferences_.get(), settings_.get(), &options_, finder};
  }
  template <class C>
  Issues run(DatabaseFinder* finder = nullptr) {
    // The finder stays null unless a test passes one, which is how a host without a database
    // server is described.
    C check(services(finder));
    check.executeCheck();
    return check.issues();
  }
  // Searches the whole log. Tests that look for the same line in several cases clear it first, or
  // an earlier case could satisfy a later one.
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
};


// ---- roles ----

TEST_F(InstallChecksTest, RolesFromTheSetupKey) {
  const std::string satellite =
      "Groundwork only validates server systems. You cannot run this tool on satellite systems.";
  const std::string failover = "Groundwork only validates server systems. You cannot run this tool on failover systems.";
  // A role counts when its value is a number other than zero, whether 1, 2 or the text "3". Text
  // that is no whole number, such as "yes" or "1x", counts as unset and raises nothing. Two roles
  // give two errors, the satellite first.
  struct Case {
    const char* name;
    const char* values;
    Issues expected;
  } cases[] = {
      {"main server", "\"Satellite\"=dword:00000000", {}},
      {"satellite", "\"Satellite\"=dword:00000001", Errors({satellite})},
      {"satellite and its fail-over", "\"Satellite\"=dword:00000001\r\n\"Satellite_Failover\"=dword:00000002",
       Errors({satellite, failover})},
      {"main fail-over", "\"Main_Failover\"=dword:00000001", Errors({"Upgrade Main failover system is not supported"})},
      {"number as text", "\"Satellite_Failover\"=\"3\"", Errors({failover})},
      {"no number", "\"Satellite\"=\"yes\"\r\n\"Main_Failover\"=\"1x\"", {}},
      {"no values", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The role values share a key with the product's values, hence the line end between them.
    makeSettings(std::string(kRoreruda12) + "\r\n" + c.values);
    EXPECT_EQ(run<ZynaroRolesCheck>(), c.expected);
  }
}

// ---- product ----

TEST_F(InstallChecksTest, ProductNameVersionAndLocation) {
  const std::string wrong = " detected. This version is not supported for the upgrade.";
  // A null argument leaves the value out of the key, which differs from an empty value.
  // Backslashes are escaped twice, for C++ and for the registry file: four in the source are two
  // in the file and one in the value.
  auto key = [](const char* name, const char* shortName, const char* version, const char* location) {
    std::string k = std::string("\"ProductName\"=\"") + name + "\"\r\n\"ProductVersion\"=\"" + version + "\"";
    if (shortName) k += std::string("\r\n\"ShortProductName\"=\"") + shortName + "\"";
    if (location) k += std::string("\r\n\"LocalDownloadLocation\"=\"") + location + "\"";
    return k;
  };
  // The table also fixes the order of the rules. A product of the other line is reported without a
  // word about its version 11.0.0, and a wrong version is reported without a look at the location.
  // The major number has to be 12 for both lines, so Velmar passes with 12.2.0 and fails with
  // 5.0.3. The media folder is compared with its case, and D:\tarn_dvd gets the same warning as a
  // folder further down.
  struct Case {
    const char* name;
    std::string values;
    bool roreruda;
    Issues expected;
  } cases[] = {
      {"supported", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1", nullptr), true, {}},
      {"short name in any case", key("Zynaro Roreruda 12.0", "ROreruDA", "12.0.0", nullptr), true, {}},
      {"older", key("Zynaro Roreruda 11.0", "Roreruda", "11.0.0", nullptr), true, Errors({"Wrong version (11.0.0)" + wrong})},
      {"newer", key("Zynaro Roreruda 13.0", "Roreruda", "13.0.0", nullptr), true, Errors({"Wrong version (13.0.0)" + wrong})},
      {"blanks around numbers", key("Zynaro Roreruda 12.0", "Roreruda", " 12. 1 .0", nullptr), true, {}},
      // The product writes a build number after the revision.
      {"with a build number", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1.0", nullptr), true, {}},
      {"older, with a build number", key("Zynaro Roreruda 13.1", "Roreruda", "13.1.0.42", nullptr), true,
       Errors({"Wrong version (13.1.0.42)" + wrong})},
      {"other product line installed",
       key("Velmar 5.0", "Velmar", "11.0.0", nullptr),
       true,
       Errors({"This version of Groundwork does not support the installed product (Velmar). Uninstall the product or "
               "use the correct Groundwork version."})},
      {"no short name", key("Zynaro Roreruda 12.0", nullptr, "12.4.1", nullptr), true, {}},
      {"velmar line", key("Velmar 5.0", "Velmar", "12.2.0", nullptr), false, {}},
      {"velmar line, its own version", key("Velmar 5.0", "Velmar", "5.0.3", nullptr), false,
       Errors({"Wrong version (5.0.3)" + wrong})},
      {"unknown product", key("Zynaro Classic", "Roreruda", "12.0.0", nullptr), true,
       Errors({"Upgrade product Zynaro Classic not supported"})},
      {"media at the root", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1", "D:\\\\Tarn_DVD"), true, {}},
      {"media below a folder", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1", "D:\\\\Media\\\\Tarn_DVD"), true,
       Warnings({"Unsupported DVD location (D:\\Media\\Tarn_DVD). Tarn_DVD folder should be at the root of the volume."})},
      {"media folder in lower case", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1", "D:\\\\tarn_dvd"), true,
       Warnings({"Unsupported DVD location (D:\\tarn_dvd). Tarn_DVD folder should be at the root of the volume."})},
      {"a drive alone", key("Zynaro Roreruda 12.0", "Roreruda", "12.4.1", "D:"), true, {}},
      {"location after a wrong version", key("Zynaro Roreruda 12.0", "Roreruda", "13.0.0", "D:\\\\x"), true,
       Errors({"Wrong version (13.0.0)" + wrong})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option, not the registry, says which product line the check is for.
    Options o;
    o.isRoreruda = c.roreruda;
    makeSettings(c.values, o);
    EXPECT_EQ(run<ProductCheck>(), c.expected);
  }
}

TEST_F(InstallChecksTest, ProductVersionNotThreeNumbersEndsInTheSequence) {
  const CheckEntry product{[](const CheckServices& s) -> CheckPtr { return std::make_shared<ProductCheck>(s); }};
  // A sequence of this one check replaces the usual one, so the returned list and the log concern
  // it alone.
  const std::vector<CheckEntry> sequence = {product};
  // Three numbers are accepted and a fourth may follow. Five parts, two parts, an empty text or a
  // part that is no number throw instead of giving an issue.
  for (const char* version : {"12.4.1.0.0", "12.4.1.x", "12.4", "12.x.1", ""}) {
    SCOPED_TRACE(version);
    // Without this the line logged for the first version would satisfy the later ones.
    log_->clear();
    // This location would earn a warning with a good version. The empty issue list below shows
    // that the check stopped at the version, before it got there.
    Settings& s = makeSettings(std::string("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"") +
                               version + "\"\r\n\"LocalDownloadLocation\"=\"D:\\\\Media\\\\Tarn_DVD\"");
    // Unlike run(), this goes through the code that catches a check's exception, logs it and keeps
    // the check in the list.
    const CheckList checks = executeChecks(nullptr, logger_, makePreferences(), s, options_, nullptr,
                                           checkContextUpgrade, &sequence);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]->issues().empty());
    EXPECT_TRUE(logHas("ERROR: Exception executing Product check: ")) << log();
  }
}

// --upgrade stands for a product whose facts hold no short name and a version with a build
// number: the check reads them and reports the version.
TEST_F(InstallChecksTest, ProductCheckOfAForcedUpgrade) {
  for (bool roreruda : {true, false}) {
    SCOPED_TRACE(roreruda);
    Options o;
    o.upgrade = true;
    o.isRoreruda = roreruda;
    // The key holds nothing but a location, so the version in the error can come only from the
    // forced upgrade. The location is a good one and adds no warning.
    makeSettings("\"LocalDownloadLocation\"=\"D:\\\\Tarn_DVD\"", o);
    const std::string version = roreruda ? "10.0.0.0" : "3.0.0.0";
    EXPECT_EQ(run<ProductCheck>(),
              Errors({"Wrong version (" + version + ") detected. This version is not supported for the upgrade."}));
  }
}

// ---- SQL Server instances ----

std::string RegKey(const std::string& key, const std::string& values) {
  return "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n" + values + "\r\n\r\n";
}

// The text is split at line ends: the first line names the version and is the one logged, the
// fourth names the edition.
const std::string kVersion2008Standard =
    "Microsoft SQL Server 2008 (SP3) - 10.0.5500.0 (X64)\n\tSep 21 2011\n\tCopyright\n\tStandard Edition (64-bit)\n";

// One row in the column order of DBCC SHOWFILESTATS: the third column is the number of extents,
// the fifth the file's logical name and the sixth its path. The ones are fillers.
List StatsRow(std::int64_t extents, const std::string& name) {
  return List{Value(1), Value(1), Value(extents), Value(1), Value(name), Value("D:\\data\\" + name + ".mdf")};
}

// A server with one database whose one file has the extents given.
std::shared_ptr<Script> SizedServer(const std::string& version, std::int64_t extents, bool sizesFail = false) {
  // Answers are looked up by the exact statement text, so a change to a statement in the check has
  // to be repeated here.
  auto s = std::make_shared<Script>();
  s->answers["USE master"] = {};
  s->answers["SELECT @@VERSION"] = {{List{Value(version)}}};
  // With sizesFail the list of databases fails after the version has been read, which separates a
  // failure of the size part from a server that cannot be asked.
  s->answers["select * from sys.databases where name <> 'tempdb'"] = {{List{Value("FW_ZynaroServer")}}, sizesFail};
  s->answers["USE [FW_ZynaroServer]"] = {};
  s->answers["DBCC SHOWFILESTATS"] = {{StatsRow(extents, "data")}};
  return s;
}

TEST_F(InstallChecksTest, SqlServerInstancesFromTheRegistry) {
  // Instances are the names of the values, not their data. They are reported from two upwards and
  // in registry order: ZED, ALPHA, MID is not sorted.
  struct Case {
    const char* name;
    std::string registry;
    Issues expected;
  } cases[] = {
      {"two instances",
       RegKey("SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL",
              "\"MSSQLSERVER\"=\"MSSQL10_50.MSSQLSERVER\"\r\n\"SQLEXPRESS\"=\"MSSQL10_50.SQLEXPRESS\""),
       Warnings({"Multiple instances of SQL Server Installed: MSSQLSERVER,SQLEXPRESS"})},
      {"registry order", RegKey("SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL",
                                "\"ZED\"=\"a\"\r\n\"ALPHA\"=\"b\"\r\n\"MID\"=\"c\""),
       Warnings({"Multiple instances of SQL Server Installed: ZED,ALPHA,MID"})},
      {"one instance", RegKey("SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL", "\"SQLEXPRESS\"=\"x\""),
       {}},
      // The 32-bit view is not the place.
      {"32-bit view only",
       RegKey("SOFTWARE\\Wow6432Node\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL", "\"A\"=\"1\"\r\n\"B\"=\"2\""),
       {}},
      {"no key", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostExtras extras;
    extras.registry = c.registry;
    makeSettings(kRoreruda12, {}, extras);
    EXPECT_EQ(run<SqlServerInstanceCheck>(), c.expected);
  }
  EXPECT_FALSE(logHas("Exception in SqlServerInstanceCheck")) << log();
}

TEST_F(InstallChecksTest, SqlServer2008Warning) {
  const std::string clean = "; Only a clean install is possible";
  const std::string express = "Microsoft SQL Server 2008 - 10.0 (X64)\n\tSep\n\tCopyright\n\tExpress Edition\n";
  // The warning needs a 2008 server, an edition other than Express and no file above the limit. An
  // extent is 64 KB, so 147456 of them are 9437184 KB, exactly 9 GB, which still warns; one extent
  // more does not. If the sizes cannot be read, nothing is reported.
  struct Case {
    const char* name;
    std::string version;
    std::int64_t extents;  // 147456 extents are 9.0 GB
    bool sizesFail, roreruda;
    Issues expected;
  } cases[] = {
      {"2008 standard, small files", kVersion2008Standard, 16, false, true,
       Warnings({"The SQL configuration of Zynaro Roreruda 12.0 does not allow upgrading to Zynaro Roreruda 13.0" +
                 clean})},
      {"a file of exactly the limit", kVersion2008Standard, 147456, false, true,
       Warnings({"The SQL configuration of Zynaro Roreruda 12.0 does not allow upgrading to Zynaro Roreruda 13.0" +
                 clean})},
      {"velmar line", kVersion2008Standard, 16, false, false,
       Warnings({"The SQL configuration of Velmar 5.0 does not allow upgrading to Velmar 6.0" + clean})},
      {"a file above the limit", kVersion2008Standard, 147457, false, true, {}},
      {"no size part", kVersion2008Standard, 16, true, true, {}},
      {"express", express, 16, false, true, {}},
      {"2012", "Microsoft SQL Server 2012 - 11.0\n\tx\n\tx\n\tStandard Edition\n", 16, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    Options o;
    // The product names in the warning follow this option, although the registry names Roreruda in
    // each case.
    o.isRoreruda = c.roreruda;
    makeSettings(kRoreruda12, o);
    auto script = SizedServer(c.version, c.extents, c.sizesFail);
    ScriptedFinder finder(script);
    EXPECT_EQ(run<SqlServerInstanceCheck>(&finder), c.expected);
    // The version is logged even where no warning follows, so an empty issue list cannot come from
    // a check that did not ask.
    EXPECT_TRUE(logHas("DEBUG: database info: " + splitText(c.version, '\n')[0])) << log();
  }

  // PostgreSQL has no such facts: no statement, no warning.
  log_->clear();
  makeSettings(kRoreruda12);
  auto pg = std::make_shared<Script>();
  ScriptedFinder postgres(pg, "PostgreSQL");
  EXPECT_EQ(run<SqlServerInstanceCheck>(&postgres), Issues{});
  // Nothing reached the server, not even the opening of a connection.
  EXPECT_TRUE(pg->received.empty());
  EXPECT_FALSE(logHas("database info")) << log();
}

// ---- SQL Server locked ----

const char* kSqlFolder = "C:\\Program Files\\Microsoft SQL Server\\MSSQL10_50.SQLEXPRESS\\MSSQL";
// The fixture keeps drive C below drives/C, so a file at drives/C/Groundwork/handle.exe is what
// the check finds under this path.
const char* kHandle = "C:\\Groundwork\\handle.exe";

// Imitates one line of the tool's output: process name, the word pid with a number, type, handle
// and path. The word can be replaced, because its case must not matter.
std::string HandleLine(const std::string& process, const std::string& pidWord = "pid") {
  return process + "       " + pidWord + ": 1424   type: File           1A4: " + kSqlFolder + "\\DATA\\master.mdf\r\n";
}

TEST_F(InstallChecksTest, SqlServerLockedByHandleOutput) {
  const std::string header = "Nthandle v4.22 - Handle viewer\r\nCopyright (C) 1997-2019\r\n\r\n";
  // The process name is what stands before the word pid and its colon, so it may contain blanks.
  // sqlservr.exe and sqlceip.exe are expected to hold the folder and are left out. The others are
  // listed once, in byte order: "Rapid Copy.exe" comes before "backup.exe" because capitals sort
  // before small letters.
  struct Case {
    const char* name;
    std::string output;
    Issues expected;
  } cases[] = {
      {"only the server", header + HandleLine("sqlservr.exe") + HandleLine("sqlservr.exe"), {}},
      {"the server and its telemetry", header + HandleLine("sqlservr.exe") + HandleLine("sqlceip.exe"), {}},
      {"nothing holds the folder", header + "No matching handles found.\r\n", {}},
      {"other processes, sorted",
       header + HandleLine("sqlservr.exe") + HandleLine("backup.exe") + HandleLine("Rapid Copy.exe", "PID") +
           HandleLine("backup.exe"),
       Warnings({std::string(kSqlFolder) + " locked by process Rapid Copy.exe,backup.exe"})},
      // A name that holds "pid" is no handle line of its own; the names are compared exactly.
      {"names that hold pid or another case",
       header + HandleLine("rapid.exe") + HandleLine("SQLSERVR.EXE") + "line without the word: pidgin\n",
       Warnings({std::string(kSqlFolder) + " locked by process SQLSERVR.EXE,rapid.exe"})},
      {"line ends without CR", "tool.exe pid: 3 type: File\nsqlservr.exe pid: 4\n",
       Warnings({std::string(kSqlFolder) + " locked by process tool.exe"})},
      // A line that begins with the word is no process name.
      {"nameless line", " pid: 3\r\npid: 4\r\n", {}},
      {"a million lines", [] {
         // About 20 MB of lines of 20 characters each, then the single line that matters, then a
         // million characters without a line end. A parser whose effort grows faster than the
         // text, or that gives up early, would fail or stall here.
         const std::string line = "sqlservr.exe pid: 1\n";
         std::string out;
         out.reserve(line.size() * 1000000 + 2000000);
         for (int i = 0; i < 1000000; ++i) out.append(line);
         out.append("late.exe pid: 2\n");
         out.append(1000000, 'x');
         return out;
       }(),
       Warnings({std::string(kSqlFolder) + " locked by process late.exe"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostExtras extras;
    extras.registry = RegKey("SOFTWARE\\Microsoft\\Microsoft SQL Server\\SQLEXPRESS\\Setup",
                             "\"SQLPath\"=\"C:\\\\Program Files\\\\Microsoft SQL Server\\\\MSSQL10_50.SQLEXPRESS\\\\MSSQL\"");
    // The tool needs two entries: this file makes it exist on the drive, and the program entry
    // below gives it something to print.
    extras.files["drives/C/Groundwork/handle.exe"] = "stand-in";
    // Read from a file: a million lines are too many for the host's JSON.
    extras.files["handle-output.txt"] = c.output;
    extras.members["programs"] = nlohmann::json::array({{{"path", kHandle}, {"output_file", "handle-output.txt"}}});
    makeSettings(kRoreruda12, {}, extras);
    // The folder in the warning is the SQLPath value read back from the registry, with single
    // backslashes.
    EXPECT_EQ(run<SqlServerLockedCheck>(), c.expected);
    // The folder with its blanks is one argument; no shell sees it.
    const std::vector<zyn::platform::HostAction> journal = zyn::platform::Current().local().journal();
    // One start of the tool and no other action on the host; it also guards the access to
    // journal[0].
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], (zyn::platform::HostAction{"run", {kHandle, kSqlFolder, "/accepteula"}}));
  }
  EXPECT_FALSE(logHas("Exception")) << log();
}

TEST_F(InstallChecksTest, SqlServerLockedWithoutFolderOrTool) {
  const std::string sqlPath = RegKey("SOFTWARE\\Microsoft\\Microsoft SQL Server\\SQLEXPRESS\\Setup",
                                     "\"SQLPath\"=\"D:\\\\SQL\"");
  // None of these is an issue for the user; they differ in the log alone. The two flags separate a
  // tool that is missing from one that exists but cannot be started. The default output serves the
  // rows that do not care, and the last row replaces it with a name whose accented letter takes
  // two bytes outside ASCII.
  struct Case {
    const char* name;
    std::string registry;
    bool toolFile, toolDeclared;
    const char* logLine;  // nullptr: none of the two
    std::string output = HandleLine("x.exe");
  } cases[] = {
      {"no SQL folder", "", true, true, nullptr},
      {"no tool", sqlPath, false, false, "ERROR: Handle.exe not found in SqlServerLockedCheck"},
      // A file that the host cannot run gives no output at all.
      {"tool does not run", sqlPath, true, false, "Exception in SqlServerLockedCheck"},
      {"output not ASCII", sqlPath, true, true, "Exception in SqlServerLockedCheck", HandleLine("caf\xc3\xa9.exe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    HostExtras extras;
    extras.registry = c.registry;
    if (c.toolFile) extras.files["drives/C/Groundwork/handle.exe"] = "stand-in";
    if (c.toolDeclared)
      extras.members["programs"] = nlohmann::json::array({{{"path", kHandle}, {"output", c.output}}});
    makeSettings(kRoreruda12, {}, extras);
    EXPECT_EQ(run<SqlServerLockedCheck>(), Issues{});
    if (c.logLine) {
      EXPECT_TRUE(logHas(c.logLine)) << log();
    } else {
      // Without an SQL folder the check ends before it looks for the tool: no mention in the log
      // and no program started.
      EXPECT_FALSE(logHas("handle")) << log();
      EXPECT_TRUE(zyn::platform::Current().local().journal().empty());
    }
  }
}

// ---- SQL Server services ----

TEST_F(InstallChecksTest, SqlServerExpressServices) {
  auto service = [](const char* name, const char* caption, const char* state) {
    return nlohmann::json{{"Name", name}, {"Caption", caption}, {"State", state}};
  };
  const std::string error = "Multiple running SQL EXPRESS services have been detected.";
  // Services are counted by the text "SQL Server (SQLEXPRESS)" anywhere in the caption, with its
  // case. The copy with a 2 behind it counts, and so does a stopped service. "SQL Server Agent
  // (SQLEXPRESS)" does not contain the text, and a service without a caption is passed over
  // without an exception.
  struct Case {
    const char* name;
    nlohmann::json services;
    Issues expected;
  } cases[] = {
      {"two, one stopped",
       {service("MSSQL$SQLEXPRESS", "SQL Server (SQLEXPRESS)", "Running"),
        service("MSSQL$SQLEXPRESS2", "Copy of SQL Server (SQLEXPRESS) 2", "Stopped")},
       Errors({error})},
      {"one", {service("MSSQL$SQLEXPRESS", "SQL Server (SQLEXPRESS)", "Running"),
               service("SQLAgent$SQLEXPRESS", "SQL Server Agent (SQLEXPRESS)", "Running")},
       {}},
      {"case as written", {service("a", "SQL Server (SQLEXPRESS)", "Running"), service("b", "sql server (sqlexpress)", "Running")},
       {}},
      {"no caption", {service("a", "SQL Server (SQLEXPRESS)", "Running"), nlohmann::json{{"Name", "b"}}}, {}},
      {"none", nlohmann::json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostExtras extras;
    extras.members["services"] = c.services;
    makeSettings(kRoreruda12, {}, extras);
    EXPECT_EQ(run<SqlServerMultipleServicesCheck>(), c.expected);
  }
  EXPECT_FALSE(logHas("Exception")) << log();
}

// ---- fonts ----

zyn::QuilletLoader& Library() {
  // Loaded at the first call and then shared by the tests of this process.
  static zyn::QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

// The plain binary form of a compressed one: the same records, not deflated.
std::string PlainBinary(const std::string& compressed) {
  // The length is given because the header ends in a zero byte, at which a plain C string would
  // stop: 13 letters and 2 bytes make 15. The plain form's header has 10 letters and 2 bytes, 12
  // in all.
  const std::string header("TARNXMLBINZIP\x02\x00", 15);
  EXPECT_EQ(compressed.compare(0, header.size(), header), 0);
  std::string out(std::string("TARNXMLBIN\x02\x00", 12));
  z_stream z{};
  inflateInit(&z);
  // zlib's interface wants a pointer to non-const bytes, though inflate does not write to its
  // input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + header.size()));
  z.avail_in = static_cast<uInt>(compressed.size() - header.size());
  int status = Z_OK;
  char buffer[4096];
  // Runs while inflate reports progress. The end of the stream and any error leave the loop, so
  // damaged or short input cannot keep it going; the check after the loop tells the two apart.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    // avail_out is the part of the buffer left unused, so the difference is what this round
    // produced.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

// The font name goes into the XML unescaped, so it must not contain quotes, ampersands or angle
// brackets. Further parameters follow the font name, which therefore stays near the start however
// long the description gets.
std::string FontDescription(const std::string& fontName, const std::string& more = "") {
  return "<?xml version=\"1.0\"?>\r\n<FLUIDDataDescription xmlns=\"Fluid.xsd\"><ParamTupleList>"
         "<ParamTuple ParamName=\"FontName\"><ParamValue_String value=\"" +
         fontName + "\"/></ParamTuple>" + more + "</ParamTupleList></FLUIDDataDescription>";
}

enum class Form { Text, Plain, Compressed };
// Gives the description as the bytes a database column would hold. The library writes the
// compressed form, so the plain one is made by inflating that.
Value Stored(const std::string& xml, Form form) {
  if (form == Form::Text) return Value(zyn::Bytes(xml));
  const std::string compressed = Library().ToBinary(xml);
  return Value(zyn::Bytes(form == Form::Compressed ? compressed : PlainBinary(compressed)));
}

const char* kStorage = "FW_DefaultStorageServer_zyn]main";
// Inside a bracketed SQL Server name a closing bracket is written twice; the odd database name
// above exists to test that.
const char* kUseStorage = "USE [FW_DefaultStorageServer_zyn]]main]";

// A finder of a SQL Server that holds these databases.
class NamedFinder : public ScriptedFinder {
 public:
  NamedFinder(std::shared_ptr<Script> script, std::vector<std::string> names, const char* type = "SQLServer")
      : ScriptedFinder(std::move(script), type) {
    // Sets the inherited list directly, so the names are known without a statement to the server,
    // and the recorded statements are those of the check.
    dbnames_ = std::move(names);
  }
};

class FontsTest : public InstallChecksTest {
 protected:
  void SetUp() override {
    InstallChecksTest::SetUp();
    // The converter is global to the process, so TearDown has to take it out again; otherwise
    // later tests would run with it.
    zyn::SetBinaryXMLConverter([](std::string_view b) { return Library().FromBinary(b); });
    makeSettings(kRoreruda12);
  }
  void TearDown() override {
    zyn::SetBinaryXMLConverter(nullptr);
    InstallChecksTest::TearDown();
  }
  // Categories 5 (fonts) and 6 (images); the fonts' rows as given.
  std::shared_ptr<Script> server(std::vector<List> fonts) {
    auto s = std::make_shared<Script>();
    s->answers[kUseStorage] = {};
    // The fonts are neither the first row nor the only similar name: category 7 differs by its
    // capital letter. No answer is scripted for it, and the statements show a single query for
    // resources, so the name is compared exactly.
    s->answers[RESOURCE_CATEGORY_OVERVIEW_QUERY] = {
        {List{Value(6), Value("images"), Value(1)}, List{Value(5), Value("fonts"), Value(2)},
         List{Value(7), Value("Fonts"), Value(1)}}};
    // The parameter is part of the key of the answer, so rows come back only if the check asks for
    // category 5.
    s->answers[std::string(RESDESCRIPTION_RESOURCES_QUERY) + " [5]"] = {std::move(fonts)};
    return s;
  }
  std::vector<std::string> statements() const {
    // Two blanks after "open", because the connection is opened without a database name; 300
    // follows it. The storage database is selected afterwards by the USE statement.
    return {"open  300", kUseStorage, RESOURCE_CATEGORY_OVERVIEW_QUERY, RESDESCRIPTION_RESOURCES_QUERY, "Close"};
  }
};

TEST_F(FontsTest, DamagedFontsInEveryForm) {
  // Damage shows as "Cannot find name" anywhere within the font name of the description. The name
  // reported is the second column, so each broken font is told by its row, in the order of the
  // rows and not by form.
  auto script = server({
      List{Stored(FontDescription("Arial"), Form::Plain), Value("Arial")},
      List{Stored(FontDescription("Cannot find name (id 7)"), Form::Compressed), Value("Broken One")},
      List{Stored(FontDescription("Times"), Form::Compressed), Value("Times")},
      List{Stored(FontDescription("x Cannot find name"), Form::Text), Value("Broken Two")},
      List{Stored(FontDescription("Cannot find name"), Form::Plain), Value("Broken Three")},
      List{Stored(FontDescription("Helvetica"), Form::Text), Value("Helvetica")},
  });
  // The server database comes first in the list, so the storage database has to be picked by its
  // name.
  NamedFinder finder(script, {"FW_ZynaroServer_zyn", kStorage});
  EXPECT_EQ(run<FontsCheck>(&finder), Errors({"Corrupted Fonts detected: Broken One,Broken Two,Broken Three"}));
  EXPECT_EQ(script->received, statements());
  EXPECT_FALSE(logHas("Failed to retrieve resource category info")) << log();
}

TEST_F(FontsTest, HealthyFontsGiveNothing) {
  auto script = server({List{Stored(FontDescription("Arial"), Form::Compressed), Value("Arial")}});
  NamedFinder finder(script, {kStorage});
  EXPECT_EQ(run<FontsCheck>(&finder), Issues{});
  // The same statements as for damaged fonts, so the empty result comes from a complete scan.
  EXPECT_EQ(script->received, statements());
}

TEST_F(FontsTest, UnreadableDescriptionEndsTheScan) {
  // Enough parameters of scattered values that even the compressed form is longer than the
  // part of a description that is read.
  std::string many;
  // A fixed start value makes the same numbers in each run. They look random enough that
  // compression cannot shrink the text below the cut; repeated text would deflate to very little.
  std::uint64_t x = 88172645463325252u;
  for (int i = 0; i < 3000; ++i) {
    std::string value;
    for (int j = 0; j < 4; ++j) {
      // One xorshift step on 64 bits. The unsigned type matters, since bits shifted out at the top
      // are simply dropped.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      value += std::to_string(x % 100000000);
    }
    many += "<ParamTuple ParamName=\"P" + std::to_string(i) + "\"><ParamValue_String value=\"" + value +
            "\"/></ParamTuple>";
  }
  auto cut = [&](Form form) {
    std::string bytes = Stored(FontDescription("Cannot find name", many), form).asBytes().data;
    // Makes sure that the cut removes something. If the text got shorter, resize() would pad it
    // instead and the case would no longer test a cut.
    EXPECT_GT(bytes.size(), 32000u);
    bytes.resize(32000);
    return Value(zyn::Bytes(bytes));
  };
  const std::string noFontName = "<?xml version=\"1.0\"?><FLUIDDataDescription><ParamTupleList/></FLUIDDataDescription>";
  const std::string noTextName =
      "<?xml version=\"1.0\"?><FLUIDDataDescription><ParamTupleList><ParamTuple ParamName=\"FontName\">"
      "<ParamValue_Integer value=\"5\"/></ParamTuple></ParamTupleList></FLUIDDataDescription>";
  // The elements are opened and not closed. A parser that recurses for each level without a limit
  // would run out of stack here.
  std::string deep = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const std::string noList = "<?xml version=\"1.0\"?><FLUIDDataDescription/>";
  // The descriptions fail at different points: in the conversion, in the XML, at a missing
  // parameter or at a value of the wrong type. The outcome is the same for each. In the cut cases
  // the damaged name stands before the cut and still must not be reported.
  struct Case {
    const char* name;
    Value description;
  } cases[] = {
      {"text cut", cut(Form::Text)},
      {"plain binary cut", cut(Form::Plain)},
      {"compressed binary cut", cut(Form::Compressed)},
      {"no font name", Value(zyn::Bytes(noFontName))},
      {"no parameter list", Value(zyn::Bytes(noList))},
      {"not XML", Value(zyn::Bytes("RD-encoded"))},
      {"no description", Value()},
      {"font name no text", Value(zyn::Bytes(noTextName))},
      {"nested 100000 deep", Value(zyn::Bytes(deep))},
      {"binary claiming more than it holds", Value(zyn::Bytes(std::string("TARNXMLBIN\x02\x00\x01\x12\x32\x7f", 16)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    // A damaged font before the unreadable one: the scan ends and reports nothing.
    auto script = server({List{Stored(FontDescription("Cannot find name"), Form::Text), Value("Broken")},
                          List{c.description, Value("Unreadable")}});
    NamedFinder finder(script, {kStorage});
    EXPECT_EQ(run<FontsCheck>(&finder), Issues{});
    EXPECT_TRUE(logHas("Failed to retrieve resource category info")) << log();
    // The connection is closed even though the scan ended on an error.
    EXPECT_EQ(script->received, statements());
  }
}

TEST_F(FontsTest, NoServerStorageOrSqlServer) {
  // Without a finder nothing runs.
  EXPECT_EQ(run<FontsCheck>(nullptr), Issues{});

  // No storage database: the connection is closed, nothing asked.
  auto none = server({});
  NamedFinder unnamed(none, {"FW_ZynaroServer_zyn"});
  EXPECT_EQ(run<FontsCheck>(&unnamed), Issues{});
  // The connection is opened before the storage database is looked for, so opening and closing are
  // recorded with nothing in between.
  EXPECT_EQ(none->received, (std::vector<std::string>{"open  300", "Close"}));

  // A refused connection ends it with the connection's own line.
  auto refused = server({});
  refused->refuseOpen = true;
  NamedFinder down(refused, {kStorage});
  EXPECT_EQ(run<FontsCheck>(&down), Issues{});
  EXPECT_TRUE(logHas("Failed to connect to the database server")) << log();

  // PostgreSQL: a debug line and no statement.
  log_->clear();
  auto pg = server({});
  NamedFinder postgres(pg, {kStorage}, "PostgreSQL");
  EXPECT_EQ(run<FontsCheck>(&postgres), Issues{});
  EXPECT_TRUE(pg->received.empty());
  // The line also separates this case from a missing finder, which gives no issues either.
  EXPECT_TRUE(logHas("DEBUG: Fonts not checked: the database server is PostgreSQL")) << log();
}

// ---- task processors (the store itself: installchecks_pg) ----

TEST_F(InstallChecksTest, TaskProcessorsWithoutServerDatabase) {
  makeSettings(kRoreruda12);
  EXPECT_EQ(run<SupportedTaskProcessorsCheck>(nullptr), Issues{});
  // A missing finder is an ordinary state, so the check must not even name itself in the log.
  EXPECT_EQ(log().find("SupportedTaskProcessorsCheck"), std::string::npos) << log();

  auto script = std::make_shared<Script>();
  NamedFinder storageOnly(script, {kStorage});
  EXPECT_EQ(run<SupportedTaskProcessorsCheck>(&storageOnly), Issues{});
  EXPECT_TRUE(logHas("ERROR: Failed to get getZynaroServerDatabaseName in SupportedTaskProcessorsCheck")) << log();
  // The server database's name is needed to connect, so without it no connection is tried. The
  // fonts check differs here: it connects first.
  EXPECT_TRUE(script->received.empty());

  // A refused connection is the opener's line; nothing more.
  auto refused = std::make_shared<Script>();
  refused->refuseOpen = true;
  NamedFinder down(refused, {"FW_ZynaroServer_zyn"});
  EXPECT_EQ(run<SupportedTaskProcessorsCheck>(&down), Issues{});
  // The attempt is recorded although it was refused, and no Close follows, since nothing was
  // opened. The database name is part of the opening here.
  EXPECT_EQ(refused->received, (std::vector<std::string>{"open FW_ZynaroServer_zyn 300"}));
  EXPECT_TRUE(logHas("Failed to connect to the database server")) << log();
}

// ---- the task-processor table ----

TEST(UnsupportedTaskProcessors, TableShape) {
  const auto& table = unsupportedTaskProcessors();
  // Fixes the size of the table. Adding or removing an entry means changing this number and the
  // one for distinct keys, and perhaps the two counts at the end.
  ASSERT_EQ(table.size(), 12u);
  int warningOnly = 0, successors = 0;
  std::set<std::string> keys;
  for (const auto& e : table) {
    // Keys must be stored in lower case, so that a name put into lower case can be found by plain
    // comparison.
    EXPECT_EQ(e.key, zyn::LowerText(e.key));
    EXPECT_FALSE(e.key.empty());
    EXPECT_FALSE(e.displayName.empty());
    // The set drops duplicates, so its size of 12 at the end proves that no key occurs twice.
    keys.insert(e.key);
    // A bool adds 0 or 1, which turns the sum into a count.
    warningOnly += e.warningOnly;
    successors += e.successor.has_value();
    // An entry may be a mere warning or name a successor, but not both.
    EXPECT_FALSE(e.warningOnly && e.successor) << e.key;
  }
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_EQ(warningOnly, 1);
  EXPECT_EQ(successors, 2);
}

}  // namespace
}  // namespace groundwork::test
