// The product configuration collector over a server database seeded on the test PostgreSQL
// server: sessions, system configuration and backups, job store, logging, the JDF server,
// storage sets, tracing, task processors and their comparison.
#include <unistd.h>

#include <cstdlib>

#include "support/data/ZynDataFormat.h"
#include "support/host/FileUtil.h"
#include "support/tests/host/PeBuilder.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "zyndiag/lib/collect/collectZynInfo.h"
#include "support/tests/shared/DemoFixture.h"
#include "support/tests/shared/SeededFinder.h"

namespace zyn::diag::collectZynInfo {
namespace {

using dbPostgreSQL::Connection;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// FLUID parameter texts.
std::string P(const std::string& name, const std::string& value) {
  // The value is spliced in as ready-made markup, so it has to come from one of the helpers below
  // or be well-formed XML itself; a bare text belongs in S first.
  return "<ParamTuple ParamName=\"" + name + "\">" + value + "</ParamTuple>";
}
// Nothing is escaped here: a quote, an ampersand or a less-than sign in v would break the XML.
// Backslashes, as in the disk paths, pass unchanged.
std::string S(const std::string& v) { return "<ParamValue_String value=\"" + v + "\"/>"; }
std::string I(long v) { return "<ParamValue_Integer value=\"" + std::to_string(v) + "\"/>"; }
// The explicit std::string starts the concatenation, because the conditional yields a plain char
// pointer and two of those cannot be added.
std::string B(bool v) { return std::string("<ParamValue_Boolean value=\"") + (v ? "true" : "false") + "\"/>"; }
// A group can stand as the value of another parameter, which is how storage sets hold disks:
// Diskset0 holds a group whose Disk_0 is again a group.
std::string Group(const std::string& tuples) { return "<ParamTupleList>" + tuples + "</ParamTupleList>"; }
// Kept apart from the single values because the comparison of task processors is expected to
// ignore a difference that lies only inside such a list.
std::string ValueList(const std::string& values) { return "<ParamValueList>" + values + "</ParamValueList>"; }
std::string Fluid(const std::string& tuples) {
  return "<?xml version=\"1.0\"?><FLUIDDataDescription>" + Group(tuples) + "</FLUIDDataDescription>";
}

// Builds the nested view that carries the two backup times as display texts. Groups with a key
// alternate with groups without one, and the empty siblings General and Other make a reader pick
// its way down by key instead of taking the first child.
std::string SysView(const std::string& full, const std::string& incremental) {
  auto field = [](const char* key, const std::string& t) {
    return std::string("<UIField Key=\"") + key + "\"><UITranslation Translation=\"" + t + "\"/></UIField>";
  };
  return "<?xml version=\"1.0\"?><Root><FLUIDUIDescription><UIGroup><UIGroup Key=\"General\"/>"
         "<UIGroup Key=\"DatabaseMaintenance\"><UIGroup><UIGroup Key=\"Backup\"><UIGroup Key=\"Other\"/>"
         "<UIGroup Key=\"Schedule\">" +
         field("rs_LastFullBackVal", full) + field("rs_LastIncrementalBackVal", incremental) +
         "</UIGroup></UIGroup></UIGroup></UIGroup></UIGroup></FLUIDUIDescription></Root>";
}

// The tracer list stays empty whatever the flag is, so the file switch and level 6 are the only
// signs of tracing a component gives.
std::string Tracing(bool on) {
  return P("Tracing_X_File", B(on)) + P("Tracing_X_TracerList", S("")) + P("Tracing_X_TraceLevel_6", B(on));
}

// Gives each test its own database schema holding a small node tree with properties. A test may
// change a property with prop, blob or pdfrender and then call run again; the collector reads
// through finder, so the committed change shows up in the next result set.
class InfoPg : public test::DemoFixture {
 protected:
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    DemoFixture::SetUp();
    // Kept as a member because prop, blob and TearDown each open a connection of their own later
    // on.
    pg = p;
    ::setenv("LC_ALL", "C", 1);
    // Fixes the present at noon on 5 March 2024. The age of a backup is judged against this
    // moment, so the backup texts in the tests are chosen around it.
    setClock([] { return DateTime{2024, 3, 5, 12, 0, 0}; });
    // The process number and the test's own name part keep parallel runs and neighbouring tests
    // out of each other's tables.
    schema = "info_" + std::to_string(::getpid()) + "_" + TestTable().substr(2);
    Connection admin(pg);
    test::CreateItemStoreSchema(admin, schema);
    // Each entry is node number, parent number and name. Services hang under 10, task processors
    // under 20 and client sessions under 30. Session 31 is deliberately named "7", so that a
    // mix-up of number and name becomes visible.
    const std::vector<List> nodes = {
        {1, 0, ""},         {10, 1, "SERVICE"},           {11, 10, "Demo"},         {12, 10, "DefaultJobStoreServer"},
        {13, 10, "DefaultLoggingServer"}, {14, 10, "JDFServer"}, {15, 10, "Demo_StorageServer"},
        {16, 10, "PreviewServer_1"},      {17, 10, "Render_1"},  {20, 1, "TP"},  {21, 20, "pdfrender_1"},
        {22, 20, "pdfrender_2"},          {23, 20, "xt_1"},      {24, 20, "broken_1"}, {30, 1, "CLIENT"},
        {31, 30, "7"},        {32, 30, "admin@10.20.0.51"},        {18, 10, "Demo_Render_1"}};
    for (const List& n : nodes)
      admin.ExecInsertQuery(schema + ".IS2Structures", Dict{{"uuid", n[0]}, {"puuid", n[1]}, {"name", n[2]}});
    // The nodes must be committed here, since prop and blob write over separate connections, which
    // do not see uncommitted rows of this one.
    admin.Commit();
    // 2024-03-01 00:00 UTC in server seconds: (36525 + 8400 + 60) days since 1901-01-01.
    const std::int64_t created = 3886704000;
    // Host names are spelled in several ways on purpose: ZYNSAT1, zynsat1, zynsat1.tarn and
    // zynsat1.tarn.local are all one machine, and results are expected under the short lower-case
    // name zynsat1. Node 24 gets no display name, which the task processor test relies on.
    for (const auto& [uuid, key, value] : std::vector<std::tuple<int, std::string, std::string>>{
             {12, "ComponentHost", "zynmain.tarn.local"}, {15, "ComponentHost", "zynmain.tarn.local"},
             {16, "ComponentHost", "ZYNSAT1"},           {17, "ComponentHost", "zynsat1"},
             {18, "ComponentHost", "zynsat1.tarn.local"},
             {21, "ComponentHost", "zynmain"},           {21, "PE_DISPLAY_NAME", "PDF Render 1"},
             {21, "PE_OWNING_GROUPS", "Render"},         {22, "ComponentHost", "zynsat1.tarn"},
             {22, "PE_DISPLAY_NAME", "PDF Render 2"},    {23, "ComponentHost", "zynsat1"},
             {23, "PE_DISPLAY_NAME", "XT Output"},       {24, "ComponentHost", "zynsat1"},
             {31, "ComponentIP", "10.20.0.50"},          {31, "SessionUserID", "admin"},
             {31, "SDN", "Administrator"},               {31, "CLIENT_OS", "Windows 10"}})
      prop(uuid, key, 3, value);
    // The status numbers come back as words: 2 as Running, 3 as Error and 0 as Offline. Node 24
    // has a running status too, so only its lacking display name can explain why it is left out.
    prop(21, "StatusKey", 1, "2");
    prop(22, "StatusKey", 1, "3");
    prop(23, "StatusKey", 1, "0");
    prop(24, "StatusKey", 1, "2");
    prop(31, "IS2_CT", 5, std::to_string(created));
    prop(32, "IS2_CT", 1, std::to_string(created + 3600));

    // Two values here are not reported as stored. Keeping old backups is off, so the count of 5 is
    // expected as 0, and an interval of 2 with the unit hours becomes 120 minutes.
    blob(11, "sys_data",
         Fluid(P("memory_SQL", I(4096)) + P("rs_KeepOldBackups", B(false)) + P("rs_KeepNBackups", I(5)) +
               P("rs_IncrementalBackupEveryX", S("hours")) + P("rs_IncrementalBackupInterval", I(2)) +
               P("rs_EnableLogBackup", B(true)) + P("rs_Enabled", B(false)) + P("timeouts_Ping", I(30))));
    blob(11, "sys_view", SysView("none", "Mon Mar  4 01:00:00 2024"));
    // The housekeeping time is expected without its date and with a padded hour, "02:30:00". Two
    // weeks become 14 days.
    blob(12, "cfg_data",
         Fluid(P("JobHousekeeping_EveryTimeAt", S("2024-01-01 2:30:00")) + P("NumberOfJobs", I(1000)) +
               P("JobHousekeeping_KeepAtLeastUnit", S("weeks")) + P("JobHousekeeping_KeepAtLeastAmount", I(2)) +
               P("WriteDebugFiles", B(false))));
    blob(13, "cfg_data",
         Fluid(P("Job_Events_To_Log_Errors", B(true)) + P("Job_Events_To_Log_Start_Stop", B(true)) +
               P("System_Events_To_Log_HousKeeping", B(true)) + P("System_Events_KeepAtLeastTime", S("days")) +
               P("System_Events_KeepAtLeastTimeValue", I(30)) + P("Job_Events_Remove_After", B(true))));
    // An approval host that is not a host name is never asked.
    blob(14, "cfg_data",
         Fluid(P("jdfserver_Approval_HostName", S("bad host;x")) + P("jdfserver_WriteDebugFiles", B(false))));
    // Both levels are stored as integers and reported smaller and rounded: 5120 comes back as 5.0,
    // 2048 as 2.0, and the 1000 of the missing share as 1.0.
    const std::string disk = [](const char* path, long notify, long stop) {
      return Group(P("Disk", S(path)) + P("NotifyLevel", I(notify)) + P("StopLevel", I(stop)));
    }("D:\\Store", 5120, 2048);
    // TypesAllowed is a bit mask in which 1 stands for System, 2 for Raster and 4 for PDF.
    // Diskset0 has 1 | 4 = 5, reported as "System,PDF". Both numbered sets carry the System bit
    // and both use D:\Store, which sets up the duplicate check and the merged disk row.
    blob(15, "cfg_data",
         Fluid(P("Diskset0", Group(P("TypesAllowed", I(1 | 4)) + P("Disk_0", disk))) +
               // No number, and a number beyond any integer: left out, the others stay.
               P("DisksetX", Group(P("TypesAllowed", I(1)))) +
               P("Diskset99999999999999999999", Group(P("TypesAllowed", I(1)))) +
               P("Diskset1", Group(P("TypesAllowed", I(1 | 2)) +
                                   P("Disk_0", Group(P("Disk", S("D:\\Store")) + P("NotifyLevel", I(5120)) +
                                                     P("StopLevel", I(2048)))) +
                                   P("Disk_1", Group(P("Disk", S("\\\\ZYNSAT1\\Missing")) +
                                                     P("NotifyLevel", I(1000)) + P("StopLevel", I(0))))))));
    // Nodes 16 and 17 get identical tracing data, as does task processor 23 below, yet only the
    // preview server may appear among the traced components.
    blob(16, "cfg_data", Fluid(Tracing(true)));
    blob(17, "cfg_data", Fluid(Tracing(true)));
    // The two processors start out equal except for the font, which sits in a value list and so
    // must not count as a difference.
    pdfrender(21, 512, "a");
    pdfrender(22, 512, "b");
    // One output device names its interface as the text PCI, the other gives a type number, 1,
    // which is counted as a USB board.
    blob(23, "cfg_data",
         Fluid(P("DeviceHandler_Devices_XT2231_InterfaceCard", S("PCI")) +
               P("DeviceHandler_Devices_apis_IntfType", I(1)) + Tracing(true)));
    finder = std::make_shared<test::SeededFinder>(pg, schema, "FW_ZynaroServer_Demo");
  }
  void TearDown() override {
    // The clock and the locale variable are global to the process, so they are restored before the
    // early return below and also when SetUp stopped before it had created a schema.
    setClock(nullptr);
    ::unsetenv("LC_ALL");
    DemoFixture::TearDown();
    // An empty name means SetUp ended before a schema was chosen, for instance when no server is
    // available, and there is nothing to drop.
    if (schema.empty()) return;
    Connection cleanup(pg);
    cleanup.ExecQuery("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    cleanup.Commit();
  }
  // Replaces a property rather than adding to it: the old row is deleted and the new one inserted
  // in a single transaction, so a repeated call leaves one row per node and key. The text goes
  // into the string column and the blob column stays null.
  void prop(int uuid, const std::string& key, int type, const Value& text) {
    Connection admin(pg);
    admin.ExecQuery("DELETE FROM " + schema + ".IS2Properties WHERE uuid = " + std::to_string(uuid) +
                    " AND propKey = '" + key + "'");
    admin.ExecInsertQuery(schema + ".IS2Properties", Dict{{"uuid", uuid}, {"propKey", key}, {"propType", type},
                                                          {"propStrVal", text}, {"propBlobVal", Value()}});
    admin.Commit();
  }
  // The counterpart of prop for XML documents: the bytes go into the blob column with type 6 and
  // the string column stays null. Tests call it again with the same key to swap a whole
  // configuration between two runs.
  void blob(int uuid, const std::string& key, const std::string& xml) {
    Connection admin(pg);
    admin.ExecQuery("DELETE FROM " + schema + ".IS2Properties WHERE uuid = " + std::to_string(uuid) +
                    " AND propKey = '" + key + "'");
    admin.ExecInsertQuery(schema + ".IS2Properties", Dict{{"uuid", uuid}, {"propKey", key}, {"propType", 6},
                                                          {"propStrVal", Value()}, {"propBlobVal", Bytes(xml)}});
    admin.Commit();
  }
  // Writes a complete configuration, so calling it for the same node again replaces all
  // parameters. Memory and font are the two that callers vary: the first must be reported as a
  // difference, the second must not.
  void pdfrender(int uuid, long maxMemory, const char* font) {
    blob(uuid, "cfg_data",
         Fluid(P("Interpreter_MaxMemory", I(maxMemory)) + P("Interpreter_APPEMTR", B(false)) +
               P("Fonts", ValueList(S(font))) + Tracing(false)));
  }
  // Can be called repeatedly in one test, each time with a fresh WMI cache. It leaves
  // params.hwConfig alone, so a test that needs roles sets that before calling.
  DiagResultSet run() {
    load();
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kCategory, "ZynInfo");
    params.cfDB = finder;
    params.WMICache = std::make_shared<WMICache2>(logger);
    return collect(logger, params);
  }
  // The value of the one row of object, instance and counter.
  DiagRow row(const DiagResultSet& rs, const std::string& object, const std::string& instance,
              const std::string& counter) {
    // More than one match is as much a failure as none, so each lookup through this method also
    // checks that the collector did not report a row twice.
    std::vector<DiagRow> found;
    for (const auto& r : rs.rows)
      if (r->object().str() == object && r->instance().str() == instance && r->counter().str() == counter)
        found.push_back(r);
    EXPECT_EQ(found.size(), 1u) << object << "/" << instance << "/" << counter;
    // The expectation above does not stop the test, so a blank row is returned in place of a null
    // pointer and callers can dereference the result without a check.
    return found.empty() ? std::make_shared<const DiagResult>("", "", "", "", "", "") : found[0];
  }
  // Keeps the collector's order, which the tests comparing whole lists or counting rows depend on.
  // An object without rows gives an empty list, not a failure.
  std::vector<DiagRow> rowsOf(const DiagResultSet& rs, const std::string& object) {
    std::vector<DiagRow> out;
    for (const auto& r : rs.rows)
      if (r->object().str() == object) out.push_back(r);
    return out;
  }

  dbPostgreSQL::ConnectParams pg;
  std::string schema;
  // Declared before params, so it is destroyed after it. The raw pointer handed to HWBoxConfig
  // therefore stays valid for as long as params holds that object.
  std::shared_ptr<test::SeededFinder> finder;
  RunParams params;
};

// The creation time (seconds since 1901) as the database collector shows times: 2001-01-01
// plus (value - O), O = 3155760000 plus the zone's summer-time offset west of UTC. The
// value is 2024-03-01 00:00 UTC; the second session's, stored as a number, an hour later.
TEST_F(InfoPg, SessionCreationTimesInTheHostsSummerTime) {
  const char* old = std::getenv("TZ");
  // Copied at once, because the setenv calls in the loop may overwrite the storage that getenv
  // points to. Afterwards the old pointer only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  struct Case {
    const char* zone;
    DateTime first, second;
  };
  // The summer offset applies although 1 March is still winter time in both zones. New York is
  // expected four hours behind UTC, not five, so midnight becomes 20:00 on 29 February; Berlin is
  // two hours ahead, not one.
  const std::vector<Case> cases = {
      {"UTC", {2024, 3, 1, 0, 0, 0}, {2024, 3, 1, 1, 0, 0}},
      {"America/New_York", {2024, 2, 29, 20, 0, 0}, {2024, 2, 29, 21, 0, 0}},  // O + 14400
      {"Europe/Berlin", {2024, 3, 1, 2, 0, 0}, {2024, 3, 1, 3, 0, 0}},         // O - 7200
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    // The collection must come after tzset, which makes the C library take up the new zone. The
    // stored data stays the same for all three zones.
    DiagResultSet rs = run();
    EXPECT_EQ(row(rs, "Sessions", "31", "CreationDate")->value(), Value(c.first)) << c.zone;
    EXPECT_EQ(row(rs, "Sessions", "32", "CreationDate")->value(), Value(c.second)) << c.zone;
  }
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(InfoPg, SessionsSystemConfigurationAndBackups) {
  DiagResultSet rs = run();
  // Keyed by the node's number, not its name (which here is another number).
  EXPECT_EQ(row(rs, "Sessions", "31", "IPAddress")->value(), Value("10.20.0.50"));
  EXPECT_EQ(row(rs, "Sessions", "31", "UserID")->value(), Value("admin"));
  EXPECT_EQ(row(rs, "Sessions", "31", "UserDisplayName")->value(), Value("Administrator"));
  EXPECT_EQ(row(rs, "Sessions", "31", "ClientOS")->value(), Value("Windows 10"));
  // No such property was seeded; the row is still expected, with an empty value.
  EXPECT_EQ(row(rs, "Sessions", "31", "ClientVersion")->value(), Value(""));
  EXPECT_EQ(row(rs, "Sessions", "31", "IPAddress")->instance(), Value(31));
  // Two sessions with six counters each. Session 32 has little more than a creation time but still
  // gets its full set of rows.
  EXPECT_EQ(rowsOf(rs, "Sessions").size(), 12u);
  for (const auto& r : rowsOf(rs, "Sessions")) EXPECT_NE(r->instance().str(), "7");

  EXPECT_EQ(row(rs, "Database Config", "", "Database Max Memory")->value(), Value(4096));
  EXPECT_EQ(row(rs, "Database Config", "", "Keep Backup Count")->value(), Value(0));
  EXPECT_EQ(row(rs, "Database Config", "", "Minutes Backup Log Interval")->value(), Value(120));
  // Parameters missing from the seeded data show what is reported in their place: an empty text
  // here and for the event timeout, false for the process resources.
  EXPECT_EQ(row(rs, "Database Config", "", "Full Reindex Fragmentation Threshold")->value(), Value(""));
  DiagRow enabled = row(rs, "Database Config", "", "Full Backup Enabled");
  EXPECT_EQ(enabled->value(), Value(false));
  EXPECT_EQ(enabled->checkResult(), Value(false));
  EXPECT_EQ((*enabled)[idxCheckLevel], Value(1));
  EXPECT_EQ(row(rs, "Database Config", "", "Full Backup Includes Process Resources")->value(), Value(false));
  EXPECT_EQ(row(rs, "Zynaro Config", "", "Ping Timeout")->value(), Value(30));
  EXPECT_EQ(row(rs, "Zynaro Config", "", "Event Delivery Timeout")->value(), Value(""));

  // "none": no date, so no recent backup and no check.
  EXPECT_EQ(row(rs, "Database Config", "", "Last Full Backup")->value(), Value("none"));
  DiagRow recent = row(rs, "Database Config", "", "Recent Full Backup Available");
  EXPECT_EQ(recent->value(), Value(false));
  EXPECT_EQ(recent->checkResult(), Value(""));
  EXPECT_EQ(row(rs, "Database Config", "", "Last Incremental Backup")->value(), Value("Mon Mar  4 01:00:00 2024"));

  // Each text is weighed against the fixed noon of 5 March. The first lies 48 hours back and fails
  // the 24-hour check, the second only 4 hours. The third cannot be read as a date, so it gives
  // false without any check result, just like "none".
  struct Case {
    const char* text;
    bool recent;
    Value check;
  } cases[] = {
      {"Sun Mar  3 12:00:00 2024", false, Value(false)},  // two days back
      {"Tue Mar  5 08:00:00 2024", true, Value("")},
      {"yesterday-ish", false, Value("")},  // unreadable
  };
  for (const auto& c : cases) {
    // This also blanks the incremental time, and the loop further down confirms that an empty text
    // yields no row at all, unlike "none", which is shown as it stands.
    blob(11, "sys_view", SysView(c.text, ""));
    DiagResultSet again = run();
    DiagRow r = row(again, "Database Config", "", "Recent Full Backup Available");
    EXPECT_EQ(r->value(), Value(c.recent)) << c.text;
    EXPECT_EQ(r->checkResult(), c.check) << c.text;
    if (c.check == Value(false)) {
      EXPECT_EQ((*r)[idxCheckLevel], Value(1));
      EXPECT_EQ((*r)[idxCheckDescription], Value("Database has been backed up more then 24 hours ago."));
    }
    EXPECT_TRUE(rowsOf(again, "Database Config").size() > 0);
    for (const auto& x : again.rows) EXPECT_NE(x->counter(), Value("Last Incremental Backup"));
  }
  EXPECT_THAT(text(), HasSubstr("Failed to retrieve last full backup date for the database. Database backed up on "
                                "'yesterday-ish', current locale is C"));
  // Passing a null pointer only queries the locale and does not change it.
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), "C");  // the process locale is left alone
}

TEST_F(InfoPg, JobStoreLoggingAndJDFServer) {
  DiagResultSet rs = run();
  EXPECT_EQ(row(rs, "JobStore Config", "", "Schedule Job Housekeeping")->value(), Value("02:30:00"));
  EXPECT_EQ(row(rs, "JobStore Config", "", "Maximum Number of Jobs")->value(), Value(1000));
  EXPECT_EQ(row(rs, "JobStore Config", "", "Days To Keep Jobs")->value(), Value(14));
  EXPECT_EQ(row(rs, "JobStore Config", "", "Maximum WUNS Per Task")->value(), Value(""));
  EXPECT_EQ(row(rs, "Logging Config", "", "Job Log Errors")->value(), Value(true));
  EXPECT_EQ(row(rs, "Logging Config", "", "System Log House Keeping")->value(), Value(true));
  EXPECT_EQ(row(rs, "Logging Config", "", "Days To Keep System Log")->value(), Value(30));
  DiagRow events = row(rs, "Logging Config", "", "Job Log Task Events");
  EXPECT_EQ(events->checkResult(), Value(false));
  EXPECT_EQ((*events)[idxCheckDescription],
            Value("Logging setting Job Log Task Events is enabled. This will impact the size of the logging database "
                  "and performance."));
  DiagRow edits = row(rs, "Logging Config", "", "Job Log Trace Job Parameter Changes");
  EXPECT_EQ(edits->value(), Value(false));
  EXPECT_EQ(edits->checkResult(), Value(true));

  EXPECT_EQ(row(rs, "JDFServer Config", "", "Proofline Hostname")->value(), Value("bad host;x"));
  // No port was seeded, so 80 is the default, and it also appears in the address built below.
  EXPECT_EQ(row(rs, "JDFServer Config", "", "Proofline Port")->value(), Value(80));
  DiagRow approval = row(rs, "JDFServer Config", "", "Approval URL");
  EXPECT_EQ(approval->value(), Value("http://bad host;x:80/JDF/queueSubmit.htm"));
  EXPECT_EQ(approval->checkResult(), Value(false));
  // Both the job store and the JDF server have their debug file switch off, and components that
  // write no debug files produce no row.
  EXPECT_TRUE(rowsOf(rs, "Debug Config").empty());

  // A missing parameter read without a default leaves its group only.
  blob(12, "cfg_data", Fluid(P("NumberOfJobs", I(3))));
  // The new configuration also lacks the housekeeping time, but the log names the unit, so that is
  // the parameter whose absence ends the group. The logging group must be unaffected.
  DiagResultSet partial = run();
  EXPECT_TRUE(rowsOf(partial, "Logging Config").size() > 0);
  EXPECT_EQ(rowsOf(partial, "JobStore Config").size(), 3u);  // the rows before the failing one
  EXPECT_THAT(text(), HasSubstr("JobHousekeeping_KeepAtLeastUnit"));
}

TEST_F(InfoPg, StorageSetsAndDisks) {
  DiagResultSet rs = run();
  // Instances count from one while the parameter names count from zero: Diskset0 is reported as
  // "1" and Diskset1 as "2".
  DiagRow first = row(rs, "Storage Config", "1", "Allowed Types");
  EXPECT_EQ(first->machine(), Value("zynmain"));
  EXPECT_EQ(first->value(), Value("System,PDF"));
  EXPECT_EQ(first->checkResult(), Value(true));
  EXPECT_EQ((*first)[idxCheckDescription], Value(""));
  EXPECT_EQ((*first)[idxCheckLevel], Value(2));
  // The first System set passes and the duplicate is flagged on the second, so the check result
  // depends on the order in which the sets are handled.
  DiagRow second = row(rs, "Storage Config", "2", "Allowed Types");
  EXPECT_EQ(second->checkResult(), Value(false));
  EXPECT_EQ((*second)[idxCheckDescription], Value("There are 2 system storage sets available."));
  EXPECT_EQ(row(rs, "Storage Config", "2", "Disks")->value(), Value("D:\\Store,\\\\ZYNSAT1\\Missing"));
  EXPECT_EQ(row(rs, "Storage Config", "1", "Mirrors in sync")->value(), Value("OK"));
  EXPECT_EQ(row(rs, "Storage Config", "2", "Mirrors in sync")->value(), Value("Not Available"));
  EXPECT_EQ(row(rs, "Storage Disk Config", "D:\\Store", "Notify Level")->value(), Value(5.0));
  EXPECT_EQ(row(rs, "Storage Disk Config", "D:\\Store", "Stop Level")->value(), Value(2.0));
  // D:\Store belongs to both sets but gets a single row with their types joined: 5 | 3 = 7, hence
  // all three names.
  EXPECT_EQ(row(rs, "Storage Disk Config", "D:\\Store", "Allowed Types")->value(), Value("System,PDF,Raster"));
  EXPECT_EQ(row(rs, "Storage Disk Config", "\\\\ZYNSAT1\\Missing", "Notify Level")->value(), Value(1.0));
  DiagRow access = row(rs, "Storage Disk Config", "\\\\ZYNSAT1\\Missing", "Accessible");
  EXPECT_EQ(access->value(), Value(false));
  EXPECT_EQ((*access)[idxCheckDescription], Value("Path \\\\ZYNSAT1\\Missing cannot be found,"));
  // Four sets were seeded, but the one without a number and the one with an oversized number must
  // not be counted.
  int sets = 0;
  for (const auto& r : rowsOf(rs, "Storage Config")) sets += r->counter() == Value("Allowed Types");
  EXPECT_EQ(sets, 2);
  EXPECT_THAT(text(), HasSubstr("Storage set DisksetX left out"));
  // Only a share path is tried.
  for (const auto& r : rowsOf(rs, "Storage Disk Config"))
    if (r->instance() == Value("D:\\Store")) {
      EXPECT_NE(r->counter(), Value("Accessible"));
    }
}

TEST_F(InfoPg, TracingTaskProcessorsAndComparison) {
  DiagResultSet rs = run();
  std::vector<std::string> traced;
  for (const auto& r : rowsOf(rs, "Tracing Config")) traced.push_back(r->machine().str() + " " + r->instance().str());
  // An empty tracer list keeps a preview server tracing; task processors never report it.
  EXPECT_EQ(traced, std::vector<std::string>{"zynsat1 PreviewServer_1"});

  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 1", "Internal Name")->value(), Value("pdfrender_1"));
  DiagRow running = row(rs, "Task Processor Config", "PDF Render 1", "Status");
  EXPECT_EQ(running->value(), Value("Running"));
  EXPECT_EQ(running->machine(), Value("zynmain"));
  EXPECT_EQ((*running)[idxCheckLevel], Value(2));
  DiagRow error = row(rs, "Task Processor Config", "PDF Render 2", "Status");
  EXPECT_EQ(error->value(), Value("Error"));
  EXPECT_EQ(error->checkResult(), Value(false));
  EXPECT_EQ((*error)[idxCheckLevel], Value(1));
  EXPECT_EQ(error->machine(), Value("zynsat1"));
  EXPECT_EQ(row(rs, "Task Processor Config", "XT Output", "Status")->value(), Value("Offline"));
  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 1", "Groups")->value(), Value("Render"));
  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 2", "Groups")->value(), Value(""));
  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 1", "APPE MaximumMemory")->value(), Value(512));
  // The stored value is the boolean false, expected here as the number 0. The raster memory below
  // was not seeded and is expected as 0 as well.
  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 1", "APPE MTR")->value(), Value(0));
  EXPECT_EQ(row(rs, "Task Processor Config", "PDF Render 1", "Render Raster Memory")->value(), Value(0));
  EXPECT_EQ(row(rs, "Task Processor Output", "", "Interface_PCI_Count")->value(), Value(1));
  EXPECT_EQ(row(rs, "Task Processor Output", "", "Board_USB_Count")->value(), Value(1));
  EXPECT_EQ(row(rs, "Task Processor Output", "", "Board_PCI_Count")->value(), Value(0));
  // The task processor without a display name is left out, and said so.
  for (const auto& r : rs.rows) EXPECT_NE(r->value(), Value("broken_1"));
  EXPECT_THAT(text(), HasSubstr("broken_1"));
  // Only a value list differs: no difference.
  for (const auto& r : rs.rows) EXPECT_NE(r->counter(), Value("Parameter Differences"));

  // Now the memory differs as well, 512 against 1024, while the fonts still do. Only the memory
  // parameter may be named.
  pdfrender(22, 1024, "b");
  DiagResultSet differs = run();
  // The difference is reported once for the pair, under the display name without its number, and
  // on the machine of the first processor.
  DiagRow diff = row(differs, "Task Processor Config", "PDF Render", "Parameter Differences");
  EXPECT_EQ(diff->value(), Value("Interpreter_MaxMemory"));
  EXPECT_EQ(diff->machine(), Value("zynmain"));
  EXPECT_EQ((*diff)[idxCheckDescription], Value("Different configuration parameters detected for PDF Render"));
  EXPECT_EQ((*diff)[idxCheckLevel], Value(1));
  EXPECT_THAT(text(), HasSubstr("different parameters: Interpreter_MaxMemory"));
}

std::string PE(int major, int minor, int build, int revision) {
  return zyn::test::BuildPE(IMAGE_FILE_MACHINE_AMD64, true, static_cast<std::uint32_t>(major << 16 | minor),
                       static_cast<std::uint32_t>(build << 16 | revision));
}

TEST_F(InfoPg, RolesAndBinaryDifferencesWithoutTheReleaseBinary) {
  // The demo's program folders: the main server's and the satellite's.
  const fs::path server = drive("zynmain", "C") / "Program Files" / "Tarn" / "ZynaroX" / "Server";
  // The satellite's program folder lies on another drive and under another path, so files can only
  // be matched by their path below the program folder, such as Framework\bin\core_dl.dll.
  const fs::path satellite = drive("zynsat1", "D") / "Tarn" / "Satellite";
  fs::create_directories(server / "Framework" / "bin");
  fs::create_directories(satellite / "Framework" / "bin");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the collection. Binary mode keeps the image bytes unchanged.
  std::ofstream(server / "Framework" / "bin" / "core_dl.dll", std::ios::binary) << PE(13, 1, 0, 7);
  std::ofstream(satellite / "Framework" / "bin" / "core_dl.dll", std::ios::binary) << PE(13, 1, 0, 9);
  // Present with the same version on both machines, so it must not show up among the differences.
  std::ofstream(server / "Framework" / "bin" / "same_dl.dll", std::ios::binary) << PE(1, 0, 0, 0);
  std::ofstream(satellite / "Framework" / "bin" / "same_dl.dll", std::ios::binary) << PE(1, 0, 0, 0);
  load();
  params.hwConfig = std::make_shared<HWBoxConfig>(logger, nullptr, finder.get());
  DiagResultSet rs = run();
  std::vector<std::string> roles, versions;
  for (const auto& r : rs.rows) {
    if (r->counter() == Value("Server Role")) roles.push_back(r->machine().str() + " " + r->value().str());
    if (r->object() == Value("DLL Differences")) {
      versions.push_back(r->machine().str() + " " + r->instance().str() + " " + r->value().str());
      EXPECT_EQ((*r)[idxCheckDescription], Value("DLL Framework\\bin\\core_dl.dll has conflicting versions."));
      EXPECT_EQ((*r)[idxCheckSolution], Value("Use Update Manager to sync patches between all computers."));
      EXPECT_EQ((*r)[idxCheckLevel], Value(2));
    }
    EXPECT_NE(r->object(), Value("Missing Plugins"));
  }
  EXPECT_EQ(roles, (std::vector<std::string>{"zynmain main", "zynsat1 sat1"}));
  // A conflict yields one row per machine with that machine's own version, here differing only in
  // the last part, 7 against 9.
  EXPECT_EQ(versions, (std::vector<std::string>{"zynmain Framework\\bin\\core_dl.dll 13.1.0.7",
                                                "zynsat1 Framework\\bin\\core_dl.dll 13.1.0.9"}));
}

}  // namespace
}  // namespace zyn::diag::collectZynInfo
