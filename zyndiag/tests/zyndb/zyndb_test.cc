// The database collector against a scripted SQL Server: each statement it may send is
// answered, as exact text, with the rows SQL Server gives for it; the tests check what the
// collector computes from those rows (counters, periods, checks, sizes), worked out by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "platform/Host.h"
#include "support/core/TextUtil.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/lib/collect/collectDatabaseAnalysis.h"
#include "zyndiag/lib/collect/collectZynDB.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/collect/jobUtils.h"
#include "zyndiag/tests/common/ScriptedServer.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace zyn::diag::collectZynDB {
namespace {

using scripted::Answer;
using scripted::FakeServer;
using scripted::Lines;
using scripted::Rows;
using scripted::Sets;

// 2024-03-05 12:00:00 UTC; the zone is one hour east of UTC now, two in summer.
const std::int64_t kNowUtc = 1709640000;
// The three fields are the current UTC time, the daylight-saving offset in seconds west of UTC and
// the present offset in seconds east. That gives -7200 for two hours east in summer and 3600 for
// one hour east now.
const Clock kClock{kNowUtc, -7200, 3600};
// The offset that timeOffset() gives for kClock, 3155752800. It must match what the collector
// computes, because it is written into the query text and the scripted server finds its answers by
// that text.
const std::int64_t kO = 3155760000 - 7200;
// The current moment in the count used by the events, 1709640000 + 2177452800 = 3887092800. Event
// times in the tests are set back from it.
const std::int64_t kNowServer = kNowUtc + 2177452800;

// The bracket in the name is there on purpose: a USE statement works for this database only if the
// bracket is doubled.
const std::string kLog = "FW_DefaultLoggingServer_a]b";
const std::string kStore = "FW_DefaultStorageServer";
const std::string kReport = "Reporting_SRV";
const std::string kJobs = "FW_DefaultJobStoreServer";
const std::string kNotify = "FW_DefaultNotificationServer";
const std::string kServerDb = "FW_ZynaroServer_SRV";

// The library is loaded on first use and then shared by the tests that follow. It serves both
// ways: tests encode descriptions to binary XML with it, and the fixture hands it to the collector
// for decoding.
QuilletLoader& Library() {
  static QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

// Text values are taken as they are and others by their printed form, so a boolean compares as
// "True" and a real number as "100.0".
std::string Text(const Value& v) { return v.isText() ? v.asText() : v.str(); }

// A description document whose root holds the parameters.
std::string Description(const std::vector<std::pair<std::string, std::string>>& params) {
  // Names and values are inserted unescaped, so callers must pass text without XML special
  // characters.
  std::string tuples;
  for (const auto& [name, value] : params)
    tuples += "<ParamTuple ParamName=\"" + name + "\"><ParamValue_String value=\"" + value + "\"/></ParamTuple>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FLUIDDataDescription xmlns=\"Fluid.xsd\"><ParamTupleList>" +
         tuples + "</ParamTupleList></FLUIDDataDescription>";
}

// A job ticket of one task-processor group.
std::string Ticket(const std::string& group) {
  // The group appears as "gr_press" for the task-processor group and "gr_press_1" for its one
  // member. The feature statistics report it without the prefix, as "press".
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<JobDescription xmlns=\"JobDescription.xsd\" xmlns:fluid=\"Fluid.xsd\"><Administration><JobInfo "
         "PlanPropertiesFlag=\"0\"/></Administration><FlowDescription><FOperationList/><FTPGroupList><FTPGroup "
         "FTPGroupID=\"gr_" + group + "_1\" TPGroupID=\"gr_" + group + "\"/></FTPGroupList><FlowEdgeList><FlowEdge "
         "LeftOpID=\"start\" RightOpID=\"end\"/></FlowEdgeList></FlowDescription></JobDescription>";
}

// Shared ground of the collector tests: row functions write through sink() into results_, and
// find(), value(), one() and lines() read from there. Rows pile up over calls, so a test with
// several steps clears them in between.
class Base : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    // Some outcomes are visible only as debug messages, such as an installation history that
    // cannot be used, so the lowest level must reach the log.
    logger_->setlevel(DEBUG);
    // The clock and the binary XML converter are process-wide hooks. The fixed clock makes the
    // monthly windows, the query texts and the ages repeatable.
    setClock([] { return kClock; });
    SetBinaryXMLConverter([](std::string_view b) { return Library().FromBinary(b); });
  }
  void TearDown() override {
    // Both hooks go back to their defaults, or later tests in the same process would run on the
    // frozen time and this converter.
    setClock(nullptr);
    SetBinaryXMLConverter(nullptr);
  }
  // Quick mode is off unless asked for. The sink carries the host, category and logger along, so
  // the row functions need no global state.
  Sink sink(bool quick = false) { return Sink{results_, "SQLHOST", "ZynDB", quick, logger_}; }
  // The rows of object, instance and counter.
  std::vector<DiagRow> find(const std::string& object, const std::string& instance, const std::string& counter) const {
    // Compares the printed forms and keeps the order of the rows. Several matches are possible,
    // because the same object, instance and counter may be written more than once.
    std::vector<DiagRow> out;
    for (const DiagRow& r : results_.rows)
      if (Text(r->object()) == object && Text(r->instance()) == instance && Text(r->counter()) == counter)
        out.push_back(r);
    return out;
  }
  // The one row's value as text; fails the test when there is not exactly one.
  std::string value(const std::string& object, const std::string& instance, const std::string& counter) const {
    auto rows = find(object, instance, counter);
    EXPECT_EQ(rows.size(), 1u) << object << " / " << instance << " / " << counter;
    return rows.size() == 1 ? Text(rows[0]->value()) : std::string("<none>");
  }
  DiagRow one(const std::string& object, const std::string& instance, const std::string& counter) const {
    auto rows = find(object, instance, counter);
    EXPECT_EQ(rows.size(), 1u) << object << " / " << instance << " / " << counter;
    // With several matches the first is returned and the count check has already failed the test.
    // With none the result is null, so a caller must test the pointer before following it.
    return rows.empty() ? nullptr : rows[0];
  }
  // "object / instance / counter = value" of every row, in order.
  Lines lines() const {
    // Comparing the full list also catches extra rows and a changed order, which a lookup of
    // single values would miss.
    Lines out;
    for (const DiagRow& r : results_.rows)
      out.push_back(Text(r->object()) + " / " + Text(r->instance()) + " / " + Text(r->counter()) + " = " +
                    Text(r->value()));
    return out;
  }
  std::string log() const { return log_->text(); }

  DiagResultSet results_;
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

// ---- the statements ----------------------------------------------------------------------

TEST(ZynDBQueries, UseQuotesTheNameAndThePivotIsExact) {
  // A closing bracket inside a bracketed name is doubled, so "a]b" becomes "[a]]b]". A NUL in the
  // name is refused with an error; the explicit length 3 is what carries it into the string.
  EXPECT_EQ(useStatement("a]b"), "USE [a]]b]");
  EXPECT_EQ(useStatement("FW_x"), "USE [FW_x]");
  EXPECT_THROW(useStatement(std::string("a\0b", 3)), ValueError);
  // The text is fixed in full because the scripted server matches statements by their exact text.
  // Each event's properties are separate rows, and MAX(CASE ...) picks one of them per event. The
  // largest page count of a job's events then stands for the job, and jobs without pages stay out
  // of both average and count.
  EXPECT_EQ(queryText("PAGESINFO_QUERY"),
            "WITH ev AS (\n"
            "SELECT e.puuid AS owner, e.uuid AS event,\n"
            "  MAX(CASE WHEN p.propKey = 'LE_pgs' THEN CAST(p.propStrVal AS int) END) AS pgs\n"
            "FROM IS2Structures r\n"
            "JOIN IS2Structures o ON o.puuid = r.uuid\n"
            "JOIN IS2Structures e ON e.puuid = o.uuid\n"
            "JOIN IS2Properties p ON p.uuid = e.uuid\n"
            "WHERE r.puuid = 1 AND r.name = 'Job'\n"
            "GROUP BY e.puuid, e.uuid\n"
            "HAVING MAX(CASE WHEN p.propKey = 'LE_Type' THEN CAST(p.propStrVal AS int) END) IN (46)\n"
            "), jobs AS (SELECT owner, MAX(ISNULL(pgs, 0)) AS pages FROM ev GROUP BY owner)\n"
            "SELECT MAX(pages) AS AD_max_pages_per_job, AVG(pages) AS AD_avg_pages_per_job,\n"
            "  COUNT(*) AS AD_NrJobsWithRunlist\n"
            "FROM jobs WHERE pages > 0");
  EXPECT_EQ(queryText("WUNCOUNT_QUERY"),
            "SELECT COUNT(*)\nFROM IS2Structures r\nJOIN IS2Structures g ON g.puuid = r.uuid\n"
            "JOIN IS2Structures w ON w.puuid = g.uuid\nWHERE r.puuid = 1 AND g.name LIKE 'gr_%'");
  // Every time shown is moved by the offset, written in as a number.
  const std::string summary = queryText("JOB_SUMMARY_QUERY", kO);
  // The offset is 3155760000 - 7200 = 3155752800. It must be subtracted before the cast:
  // kNowServer, 3887092800, is too large for the int that DATEADD takes, while the remainder
  // 731340000 fits and counts seconds from the start of 2001.
  EXPECT_THAT(summary, HasSubstr("DATEADD(second, CAST(MIN(first_ts) - 3155752800 AS int), '20010101') AS "
                                 "AD_FirstLogEventTime"));
  // No query may keep its offset placeholder, whether or not it shows a time, because it would
  // reach the server as invalid SQL.
  for (const std::string& name : queryNames()) EXPECT_THAT(queryText(name, kO), Not(HasSubstr("{O}"))) << name;
  EXPECT_THROW(queryText("NO_SUCH_QUERY"), KeyError);
}

TEST(ZynDBQueries, VersionBatchIsShipped) {
  // Read in binary mode, so a changed line ending or a missing last line break also fails the
  // comparison.
  std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/zyndiag/resources/version.sql", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "SELECT CAST(SERVERPROPERTY('ServerName') AS nvarchar(128)) AS ServerName,\n"
            "  CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS ProductVersion,\n"
            "  @@LANGUAGE AS Language,\n"
            "  CAST(SERVERPROPERTY('ProductLevel') AS nvarchar(128)) AS ProductLevel,\n"
            "  CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS Edition\n");
}

TEST(ZynDBTime, OffsetAndDeviation) {
  // The offset is 3155760000 plus the daylight-saving offset. The third clock field has no part in
  // it: the last case gives 3155760000 + 14400 although the present offset is -18000.
  EXPECT_EQ(timeOffset(Clock{0, 0, 0}), 3155760000);
  EXPECT_EQ(timeOffset(Clock{0, -7200, 3600}), 3155752800);  // east of Greenwich: negative
  EXPECT_EQ(timeOffset(Clock{0, 14400, -18000}), 3155774400);
  // No value or a single one gives 0 instead of a division by zero.
  EXPECT_EQ(stddev({}), 0);
  EXPECT_EQ(stddev({5}), 0);
  // The mean is 5 and the squared deviations add up to 32. Dividing by 7, one less than the eight
  // values, makes it the sample deviation.
  EXPECT_DOUBLE_EQ(stddev({2, 4, 4, 4, 5, 5, 7, 9}), std::sqrt(32.0 / 7.0));  // sample deviation
}

// The zone of the collecting host: its daylight-saving offset, whatever the season.
TEST(ZynDBTime, SystemZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv() may invalidate the pointer that getenv() returned.
  const std::string saved = old ? old : "";
  struct Case {
    const char* zone;
    int dstWest;
  };
  // The expected values are seconds west, so eastern zones are negative. Sydney is eleven hours
  // east in its summer time, which falls in the northern winter, and Tokyo has no daylight saving,
  // so its ordinary nine hours count.
  for (const Case& c : std::vector<Case>{{"UTC", 0}, {"Europe/Berlin", -7200}, {"America/New_York", 14400},
                                         {"Australia/Sydney", -39600}, {"Asia/Tokyo", -32400}}) {
    setenv("TZ", c.zone, 1);
    // The C library rereads TZ here; without it the previous zone could stay in force for the next
    // case.
    tzset();
    // Removing the test clock makes now() read the system's time and zone, which is what this test
    // is about.
    setClock(nullptr);
    const Clock clock = now();
    EXPECT_EQ(clock.dstOffsetWest, c.dstWest) << c.zone;
    EXPECT_EQ(timeOffset(clock), 3155760000 + c.dstWest) << c.zone;
  }
  // The test is on the old pointer and not on the copy, because an unset TZ and an empty one mean
  // different things.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---- row computations ----------------------------------------------------------------------

using ZynDBRows = Base;

// One maintenance event as its query returns it: time, summary, details. The database name and the
// duration are both found in the details text.
List Maint(std::int64_t t, const std::string& summary, const std::string& details) {
  return List{t, summary, details};
}

// An event's time is the end of one database's maintenance, and its duration leads back to the
// start. The newest run is not counted, as more databases may still follow.
TEST_F(ZynDBRows, MaintenanceRuns) {
  const std::int64_t t = kNowServer - 1000000;
  // One run (two databases of the same summary): it stays open, no rows.
  maintenanceRows(sink(), {Maint(t, "S", "FW_Logging_x duration 5.5s"), Maint(t + 100, "S", "FW_Jobs_y duration 1.0s")},
                  kNowServer);
  // The second database continues the same run, so there is no finished run to report.
  EXPECT_TRUE(results_.rows.empty());
  // Two runs: the first is recorded (start t - 5, end t + 100); a run starts again when its
  // first database comes back.
  maintenanceRows(sink(),
                  {Maint(t, "S", "FW_Logging_x duration 5.5s"), Maint(t + 100, "S", "FW_Jobs_y duration 1.0s"),
                   Maint(t + 5000, "S", "FW_Logging_x duration 2.0s")},
                  kNowServer);
  // The 5.5 seconds are cut to 5, so the run starts at t - 5. It ends at t + 100 and lasts 105
  // seconds.
  EXPECT_EQ(lines(), (Lines{"System Maintenance /  / Last Month Task Count = 1",
                            "System Maintenance /  / Last Month Percentage = 100.0",
                            "System Maintenance /  / Last Month Max Duration = 105"}));
  // The first event below is one second older than 30 days (2592000 seconds) and falls outside the
  // window. In the next one the database name runs over a line break, so the search must not stop
  // at line ends.
  results_.rows.clear();
  // Three runs of changing summaries over multi-line details, the Reporting form, and what
  // is skipped: events outside the window and details without a duration.
  maintenanceRows(sink(),
                  {Maint(kNowServer - 2592001, "old", "FW_A_b duration 9.0s"),
                   Maint(t, "S1", "line\nFW_A_\nx duration 10.9s"), Maint(t + 50, "S1", "no match here"),
                   Maint(t + 100, "S2", "Reporting_R_1 duration 3.2s"), Maint(t + 130, "S2", "FW_B_q duration 1.0s"),
                   Maint(t + 300, "S3", "FW_A_b duration 1.0s")},
                  kNowServer);
  // Runs: S1 [t-10, t], S2 [t+97, t+130]; S3 open. Durations 10 and 33; period 107.
  EXPECT_EQ(value("System Maintenance", "", "Last Month Task Count"), "2");
  // S2 starts 3 seconds before its first event, since 3.2 is cut to 3. It runs from t + 97 to t +
  // 130, which is 33 seconds.
  EXPECT_EQ(value("System Maintenance", "", "Last Month Max Duration"), "33");
  const double pct = one("System Maintenance", "", "Last Month Percentage")->value().asReal();
  // The runs last 10 + 33 = 43 seconds together. The 107 seconds reach from the start of S1 at t -
  // 10 to the start of S2 at t + 97, so the share is about 40.2 percent.
  EXPECT_DOUBLE_EQ(pct, 43.0 * 100.0 / 107.0);
}

// A details text of this size must be searched without exhausting the stack or running for
// minutes. The middle text lacks the final "s" and therefore has no duration. The first database
// coming back closes one run and leaves the second open.
TEST_F(ZynDBRows, MaintenanceDetailsOfAMillionCharacters) {
  const std::int64_t t = kNowServer - 1000;
  const std::string big = "FW_A_" + std::string(1000000, 'x') + " duration 1.5s";
  const std::string noDuration = "FW_A_" + std::string(1000000, '_') + " duration 1.5";
  maintenanceRows(sink(), {Maint(t, "S", big), Maint(t + 1, "S", noDuration), Maint(t + 2, "S", big)}, kNowServer);
  EXPECT_EQ(value("System Maintenance", "", "Last Month Task Count"), "1");
}

// The columns are time, purged, deleted and archived jobs, and the message. An event counts only
// if its message holds exactly one duration, so the nines of the three events in between appear in
// no total.
TEST_F(ZynDBRows, JobStoreHousekeeping) {
  const std::int64_t t = kNowServer - 10000;
  housekeepingRows(sink(),
                   {List{t, 1, 2, 3, "Jobstore housekeeping duration 10.0s"},
                    List{t + 10, 9, 9, 9, Value()},  // no message
                    List{t + 20, 9, 9, 9, "Jobstore housekeeping duration 1.0s Jobstore housekeeping duration 2.0s"},
                    List{t + 30, 9, 9, 9, "Jobstore housekeeping took long"},
                    List{t + 1000, 4, 0, 1, "Jobstore housekeeping duration 40.5s"}},
                   kNowServer);
  // Two events count: 1 + 4 purged, 2 + 0 deleted, 3 + 1 archived, and 10.0 + 40.5 = 50.5 seconds.
  // These lie 1000 seconds apart, which makes the share 5.05 percent.
  EXPECT_EQ(lines(), (Lines{"JobStore Housekeeping /  / Last Month Total Purged Jobs = 5",
                            "JobStore Housekeeping /  / Last Month Total Deleted Jobs = 2",
                            "JobStore Housekeeping /  / Last Month Total Archived Jobs = 4",
                            "JobStore Housekeeping /  / Last Month Total Duration = 50.5",
                            "JobStore Housekeeping /  / Last Month Percentage = 5.05",
                            "JobStore Housekeeping /  / Last Month Max Duration = 40.5"}));
  const std::string text = log();
  // Three events were skipped but two lines logged, so not every skipped event is reported.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(log(), HasSubstr("ERROR: Jobstore housekeeping event at " + std::to_string(t + 20) + " has 2 durations"));
}

// The name splits at the underscore into the instance and the first half of the counter, so
// "M1_Plate" with part "C" becomes "Plate\C" of M1. "Totals" has no such prefix and gets an empty
// instance.
TEST_F(ZynDBRows, CountersByPeriodAndPart) {
  counterRows(sink(true), {List{"M1_Plate", "A\\B", "5"}, List{"M1_Plate", "C", "7"}, List{"M2_Film", "F", "1"},
                           List{"Totals", "Jobs", "12"}, List{"M1_Other", std::string("x\0y", 3), "3"},
                           List{"M1_Paper", "bad", "five"}, List{"M1_FEATURES", "media_plate", "123456"},
                           List{"M1_features", "zoom", "4"}});
  // In quick mode plate and film counters are written twice, first with the part's backslashes
  // turned into underscores and then unchanged. The media counts are added per instance at the
  // end, 5 + 7 = 12 plates for M1. The NUL in "x\0y" is removed, and the media_plate feature is
  // scaled down, from 123456 to 12.3.
  EXPECT_EQ(lines(), (Lines{"Counter Statistics / M1 / Plate\\A_B = 5", "Counter Statistics / M1 / Plate\\A\\B = 5",
                            "Counter Statistics / M1 / Plate\\C = 7", "Counter Statistics / M1 / Plate\\C = 7",
                            "Counter Statistics / M2 / Film\\F = 1", "Counter Statistics / M2 / Film\\F = 1",
                            "Counter Statistics /  / Totals\\Jobs = 12",
                            "Counter Statistics / M1 / Other\\xy = 3",
                            "Counter Statistics / M1 / FEATURES\\media_plate = 12.3",
                            "Counter Statistics / M1 / features\\zoom = 4",
                            "Counter Statistics / M1 / Media Count\\Plate = 12",
                            "Counter Statistics / M2 / Media Count\\Film = 1"}));
  // A value that is no integer costs its own row and a log line; the counters after it are still
  // processed.
  EXPECT_THAT(log(), HasSubstr("Counter M1_Paper\\bad left out: its value is no integer"));
}

// Help pages are counted over the instances instead of listed for each. The two rows give 2
// although both hold the value 9, so the rows are counted and not their values. The spelling
// "Features" is accepted as well as "features", and an unknown page falls under "other".
TEST_F(ZynDBRows, OnlineHelpPages) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"online_help_Zynaro%20RorerudaBasicReport.html", "online_help_basic_report"},
      {"online_help_Zynaro%20RorerudaExtendedReport.html", "online_help_extended_report"},
      {"online_help_index.html", "online_help_index"},
      {"online_help_redirect_tarn.html", "online_help_zynaronetwork"},
      {"online_help_redirect_icons.html", "online_help_icon_overview"},
      {"online_help_redirect_shortcuts.html", "online_help_icon_shortcuts"},
      {"online_help_redirect_variables.html", "online_help_icon_variables"},
      {"online_help_else.html", "other"},
  };
  for (const auto& [page, statistic] : table) {
    // Rows of the previous page would otherwise remain in the list that is compared.
    results_.rows.clear();
    counterRows(sink(), {List{"M1_features", page, "9"}, List{"M2_Features", page, "9"}});
    EXPECT_EQ(lines(), (Lines{"Counter Statistics /  / " + statistic + " = 2"})) << page;
  }
}

// Dates are written day first. From 3 January to 5 March 2024 there are 28 + 29 + 5 = 62 days, the
// February of a leap year included. The later update and the unreadable entry do not change the
// age.
TEST_F(ZynDBRows, InstallationAge) {
  installationAgeRows(sink(), {"3-1-2024: Install: 13.1.0", "20-2-2024: Update: 13.1.1", "garbage"},
                      DateTime{2024, 3, 5, 13});
  EXPECT_EQ(lines(), (Lines{"General Statistics /  / AD_nr_days_after_install = 62"}));
  results_.rows.clear();
  // An installation made today counts as 1 day, not 0.
  installationAgeRows(sink(), {"5-3-2024: Install: 13.1.0"}, DateTime{2024, 3, 5, 13});
  EXPECT_EQ(lines(), (Lines{"General Statistics /  / AD_nr_days_after_install = 1"}));
  results_.rows.clear();
  // An empty history gives no row and a debug message instead of an error.
  installationAgeRows(sink(), {}, DateTime{2024, 3, 5, 13});
  EXPECT_TRUE(results_.rows.empty());
  EXPECT_THAT(log(), HasSubstr("DEBUG: Failed to calculate avgs for plates, proofs and films"));
}

// A row holds the program, the time and an event code. Code 1 ends an uptime. Codes 0 and 2 both
// begin one, which is why the start list below has three entries, the second of them from the code
// 2 event.
TEST_F(ZynDBRows, LifeCycle) {
  const DateTime now{2024, 3, 5, 13};
  // Builds a time the given number of hours before now. The event at 800 hours lies outside the
  // window of 30 days, which is 720 hours.
  auto at = [&](int hoursBefore) { return Value(now.plusSeconds(-3600LL * hoursBefore)); };
  const std::string z = "Zynaro Roreruda";
  startStopRows(sink(), {List{"Other", at(800), 0},   // outside the window
                         List{"Other", at(100), 0}, List{"Other", at(90), 0}, List{"Other", at(80), 2},
                         List{z, at(50), 0}, List{z, at(40), 1}, List{z, at(30), 2}, List{z, at(28), 1},
                         List{z, at(27), 1}, List{z, at(20), 0}, List{z, at(10), 1}},
                 now);
  // The shutdown at 27 hours follows the one at 28, so the program is already down. It is logged
  // and adds neither an uptime nor a shutdown to the count.
  EXPECT_THAT(log(), HasSubstr("WARNING: Unexpected shutdown event for Zynaro Roreruda"));
  // Uptimes 10, 2 and 10 hours; one restart of a stopped server is no reboot.
  const double sd = stddev({10, 2, 10});
  // "Other" has no shutdown and so no uptime rows; its events at 90 and 80 hours both arrive while
  // it still counts as running, and give one crash and one reboot. The Zynaro shutdowns at 40, 28
  // and 10 hours end the uptimes of 10, 2 and 10 hours.
  EXPECT_EQ(lines(), (Lines{"Zynaro Started / 1 / Time Generated = 2024-03-03T11:00:00",
                            "Zynaro Started / 2 / Time Generated = 2024-03-04T07:00:00",
                            "Zynaro Started / 3 / Time Generated = 2024-03-04T17:00:00",
                            "Live Cycle / Other / Last Month Crash Count = 1",
                            "Live Cycle / Other / Last Month Reboot Count = 1",
                            "Live Cycle / Zynaro Roreruda / Last Month Average Uptime Hours = " + Value(22.0 / 3).str(),
                            "Live Cycle / Zynaro Roreruda / Last Month Standard Deviation Uptime Hours = " +
                                Value(sd).str(),
                            "Live Cycle / Zynaro Roreruda / Last Month Maximum Uptime Hours = 10.0",
                            "Live Cycle / Zynaro Roreruda / Last Month Clean Shutdown Count = 3"}));
  // A single uptime: average and maximum equal it, no deviation row.
  results_.rows.clear();
  // One uptime from 10 to 4 hours before now. A deviation needs two values, so that row is left
  // out here.
  startStopRows(sink(), {List{z, at(10), 0}, List{z, at(4), 1}}, now);
  EXPECT_EQ(lines(), (Lines{"Zynaro Started / 1 / Time Generated = 2024-03-05T03:00:00",
                            "Live Cycle / Zynaro Roreruda / Last Month Average Uptime Hours = 6.0",
                            "Live Cycle / Zynaro Roreruda / Last Month Maximum Uptime Hours = 6.0",
                            "Live Cycle / Zynaro Roreruda / Last Month Clean Shutdown Count = 1"}));
}

TEST_F(ZynDBRows, FontsAndPressParameters) {
  // XML text and binary XML alike.
  fontRows(sink(), "Arial", Description({{"FontName", "Arial"}}));
  // A font is reported when the name inside its description is the error text; the good font above
  // adds no row. The row is named after the resource, "Broken", while the check's text quotes the
  // name from the description.
  fontRows(sink(), "Broken", Library().ToBinary(Description({{"FontName", "Cannot find name of font"}})));
  EXPECT_EQ(lines(), (Lines{"Fonts /  / Broken = True"}));
  const DiagRow r = one("Fonts", "", "Broken");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Text((*r)[idxCheckDescription]), "The font Cannot find name of font is corrupted.");
  EXPECT_EQ(Text((*r)[idxCheckSolution]), "Delete the corrupted font Cannot find name of font.");
  EXPECT_EQ(Text((*r)[idxCheckLevel]), "2");
  EXPECT_EQ(Text(r->checkResult()), "False");

  results_.rows.clear();
  // The signature counts up to its NUL and the rest is ignored, as the instance in the expected
  // rows shows. The length 23 is 18 characters, the NUL and "rest".
  const std::string press = std::string("print GenericPress\0rest", 23);
  // Builds a binary description of a parameter set with its device id and press name.
  auto set = [&](const std::string& device, const std::string& name) {
    return Library().ToBinary(Description({{"JDFDeviceID", device}, {"PressName", name}}));
  };
  // Gathers the press names of each device over the calls. pressRows() must come after the last
  // parameter set, because a device can be judged only when its names are complete.
  PressNames presses;
  parameterSetRows(sink(), "P1", press, set("D1", "A"), presses);
  parameterSetRows(sink(), "P2", press, set("D1", "B"), presses);
  parameterSetRows(sink(), "P3", press, set("D2", "C"), presses);
  parameterSetRows(sink(), "P4", press, set("D2", "C"), presses);
  parameterSetRows(sink(), "P5", press, set("", "E"), presses);
  // Device D2 already has the name "C". This set has another signature, so its "F" must not be
  // added, or D2 would be reported with two names.
  parameterSetRows(sink(), "T1", std::string("print Other", 11), set("D2", "F"), presses);
  // XML text descriptions of the press signature are not read.
  parameterSetRows(sink(), "P6", press, Description({{"JDFDeviceID", "D2"}, {"PressName", "G"}}), presses);
  pressRows(sink(), presses);
  // D1 has two different names and gets a row. D2 has the same name twice, which is no conflict,
  // and the set without a device id belongs to no device. Every set has its DisplayName row,
  // whether or not its description is read.
  EXPECT_EQ(lines(), (Lines{"ParameterSets / print GenericPress / DisplayName = P1",
                            "ParameterSets / print GenericPress / DisplayName = P2",
                            "ParameterSets / print GenericPress / DisplayName = P3",
                            "ParameterSets / print GenericPress / DisplayName = P4",
                            "ParameterSets / print GenericPress / DisplayName = P5",
                            "ParameterSets / print Other / DisplayName = T1",
                            "ParameterSets / print GenericPress / DisplayName = P6",
                            "Press Parameters / D1 / JDF Device ID = A,B"}));
  // The check text names the device, so the finding can be understood without the list of
  // parameter sets.
  const DiagRow d = one("Press Parameters", "D1", "JDF Device ID");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Text((*d)[idxCheckDescription]), "JDFDeviceID D1 is mapped to multiple press names.");
}

// Descriptions as an outsider may store them: nested deep, cut off, or claimed small but absent.
TEST_F(ZynDBRows, HostileDescriptions) {
  // A hundred thousand nested elements, none of them closed. The reader has to give up with an
  // exception and must not overflow the stack.
  std::string deep = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_ANY_THROW(fontRows(sink(), "Deep", deep));
  // The cut leaves the root element unclosed, so the document is incomplete although its beginning
  // is valid.
  EXPECT_ANY_THROW(fontRows(sink(), "Cut", Description({{"FontName", "Cannot find name"}}).substr(0, 80)));
  EXPECT_ANY_THROW(fontRows(sink(), "Empty", ""));
  EXPECT_ANY_THROW(fontRows(sink(), "Binary", "TARNXMLBIN\x01\x02 not really"));
  PressNames presses;
  EXPECT_ANY_THROW(parameterSetRows(sink(), "P", "print GenericPress", "TARNXMLBINZIP\xff", presses));
  // The DisplayName row is written before the description is read, so it outlasts the exception.
  // The press names remain as they were. Callers have to catch the exception if the remaining
  // resources are to be processed.
  EXPECT_EQ(lines(), (Lines{"ParameterSets / print GenericPress / DisplayName = P"}));
  EXPECT_TRUE(presses.empty());
}

TEST(ZynDBChecks, Limits) {
  struct Case {
    DiagCheck check;
    bool passes;
    int level;
  };
  // Limits are tried on both sides: 1000000 work units pass and 1000001 fail, 10 fragments pass
  // and 11 fail. A passed check has a level too, so the level alone does not tell a failure.
  // Active finished jobs are the one check here whose level depends on the count, 1 up to 49 jobs
  // and 2 from 50.
  const std::vector<Case> cases = {
      {ActiveFinishedJobsCheck(0), true, 2},       {ActiveFinishedJobsCheck(1), false, 1},
      {ActiveFinishedJobsCheck(49), false, 1},     {ActiveFinishedJobsCheck(50), false, 2},
      {TooManyWUNSCheck(1000000), true, 2},        {TooManyWUNSCheck(1000001), false, 2},
      {FragmentsCheck("f", 10), true, 1},          {FragmentsCheck("f", 11), false, 1},
      {NotTooManyFontsCheck(2500), true, 1},       {NotTooManyFontsCheck(2501), false, 1},
      {CompressedFileCheck("f", false), true, 2},  {CompressedFileCheck("f", true), false, 2},
      {checkSQLVersion(10), false, 1},             {checkSQLVersion(13), true, 1},
      {checkSQLMiniDumpCount(0, "d"), true, 2},    {checkSQLMiniDumpCount(1, "d"), false, 2},
      {SlateFerryCorrectlyEnabled(nullptr, "OK"), true, 2}, {SlateFerryCorrectlyEnabled(nullptr, "no"), false, 2},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is printed with a failure because the cases carry no names.
    EXPECT_EQ(cases[i].check.result(), cases[i].passes) << i;
    EXPECT_EQ(cases[i].check.level(), cases[i].level) << i;
  }
  // Passing with 0 jobs leaves the description empty, so no text speaks of zero finished jobs.
  EXPECT_EQ(ActiveFinishedJobsCheck(0).description(), "");
  EXPECT_EQ(ActiveFinishedJobsCheck(49).description(),
            "49 finished jobs have the input enabled. This will increase the amount of system resources Zynaro is "
            "using.");
  EXPECT_EQ(TooManyWUNSCheck(1000001).description(),
            "The number of work units on the system (1000001) exceeds the warning limit (1000000). You might "
            "experience a slow system performance.");
  EXPECT_EQ(FragmentsCheck("C:\\d\\x.mdf", 11).description(),
            "File C:\\d\\x.mdf is fragmented (11 fragments). This will impact the database performance.");
  EXPECT_EQ(checkSQLMiniDumpCount(2, "C:\\L").description(), "There are 2 sql minidump files found in directory C:\\L.");
  // The font check has its text even when it passes, as here with 1 font. A description is
  // therefore no sign of a failure.
  EXPECT_EQ(NotTooManyFontsCheck(1).description(),
            "You might experience a slow startup of Task Processors which have a Font list that exceeds 2500. Be "
            "aware that also processing speed will be decreased.");
}

TEST_F(ZynDBRows, JobCountsAndWorkUnits) {
  const std::int64_t recent = kNowServer - 86400;
  // (type, bitfield, ext, ext2)
  auto job = [&](std::int64_t type, Value bitfield, std::int64_t ext = 0, std::int64_t ext2 = 0,
                 std::int64_t created = 0) {
    // The columns stand in the order of the job overview query, with the bit field last. The uuid
    // is made from the job type and so repeats, and a creation time of 0 selects the recent
    // default.
    return List{"u" + std::to_string(type), "id", created ? created : recent, type, 0, "o", "n", "op", ext, ext2,
                bitfield};
  };
  // A job that is finished while its input is still active, the condition the check on active
  // finished jobs looks for.
  const std::int64_t finishedActive = BITFIELD_ALL_OUTPUT_READY | BITFIELD_INPUT_ACTIVE;
  std::vector<List> rows;
  // 49 is the largest number that still gives level 1.
  for (int i = 0; i < 49; ++i) rows.push_back(job(0, finishedActive));
  // One job may count under several headings: this one is archived and at the same time a
  // Tradepost, HarrowBay and layout job. The next one is both merged and merging.
  rows.push_back(job(0, BITFIELD_ARCHIVED, EXTENDED_BITFIELD_WEBSHOP_JOB | EXTENDED_BITFIELD_SIGN_AND_DISPLAY,
                     EXTENDED2_BITFIELD_DRIVE_UPLOAD));
  rows.push_back(job(0, 0, EXTENDED_BITFIELD_GANGED_JOB | EXTENDED_BITFIELD_GANGING_JOB));
  // Type 1 marks a hot ticket. Hot tickets have their own total and layout count and are not part
  // of the job total.
  rows.push_back(job(1, 0, EXTENDED_BITFIELD_SIGN_AND_DISPLAY));
  rows.push_back(job(1, 0));
  // An age of 91 days is beyond the period that counts as recent, so this job is dropped although
  // its flags match the 49 others.
  rows.push_back(job(0, finishedActive, 0, 0, kNowServer - 91 * 86400));  // too old
  rows.push_back(job(0, Value()));                                        // no bit field
  const auto jobs = recentJobs(sink(), rows, kNowServer);
  // Of 55 rows the old one and the one without a bit field are gone. The 53 left are 49 + 2 jobs
  // and 2 hot tickets, which are the totals 51 and 2 below.
  EXPECT_EQ(jobs.size(), 53u);
  EXPECT_THAT(log(), HasSubstr("WARNING: Corrupt job in jobstore for uuid u0"));
  jobCountRows(sink(), jobs);
  wunRows(sink(), 1000001);
  EXPECT_EQ(lines(), (Lines{"JobStore JobStats /  / Archived Job Count = 1", "JobStore JobStats /  / Finished Job Count = 49",
                            "JobStore JobStats /  / Tradepost Job Count = 1", "JobStore JobStats /  / HarrowBay Job Count = 1",
                            "JobStore JobStats /  / Merged Job Count = 1", "JobStore JobStats /  / Merging Job Count = 1",
                            "JobStore JobStats /  / Layout Job Count = 1",
                            "JobStore JobStats /  / Active Finished Job Count = 49",
                            "JobStore JobStats /  / Total Job Count = 51",
                            "JobStore JobStats /  / Total Hot Ticket Count = 2",
                            "JobStore JobStats /  / Layout Hot Ticket Count = 1",
                            "WUN Statistics /  / Total WUN Count = 1000001"}));
  EXPECT_EQ(one("JobStore JobStats", "", "Active Finished Job Count")->fields()[idxCheckLevel], Value(1));
  EXPECT_EQ(one("WUN Statistics", "", "Total WUN Count")->checkResult(), Value(false));
}

// A row holds the job, the work-unit group and a count. Groups are matched by their full name:
// "gr_press_2" and "other" are unknown, and their 100 and 50 enter neither the totals nor the
// maximum.
TEST_F(ZynDBRows, JobStoreStatisticsByGroup) {
  jobStoreStatisticsRows(sink(), {List{"j1", "gr_press_1", 4}, List{"j1", "gr_flatten_1", 2},
                                  List{"j2", "ug_PDFTrapAuto_1", 6}, List{"j2", "gr_press_2", 100},
                                  List{"j3", "other", 50}, List{"j3", "resultexporter_1", 1}});
  // Job totals 6, 6, 1.
  EXPECT_EQ(lines(), (Lines{"JobStore Statistics /  / Average Count WorkUnits = " + Value(13.0 / 3).str(),
                            "JobStore Statistics /  / Max Count WorkUnits = 6",
                            "JobStore Statistics /  / Standard Deviation Count WorkUnits = " +
                                Value(stddev({6, 6, 1})).str(),
                            "JobStore Statistics /  / Job Count = 3",
                            "JobStore Statistics / export / Job Percentage = " + Value(100.0 / 3).str(),
                            "JobStore Statistics / generic_press / Job Percentage = " + Value(100.0 / 3).str(),
                            "JobStore Statistics / pdfready / Job Percentage = " + Value(200.0 / 3).str(),
                            "JobStore Statistics / export / Result Count = 1",
                            "JobStore Statistics / generic_press / Result Count = 4",
                            "JobStore Statistics / pdfready / Result Count = 8"}));
}

// ---- the result callbacks of the database commands ----------------------------------------

class ZynDBCallbacks : public Base {
 protected:
  // The callbacks take no sink and read their context from the global dictionary, so the fixture
  // fills that in. It also sets up a simulated host from files in a folder, where programs, drives
  // and file attributes are scripted.
  void SetUp() override {
    // The base comes first because it creates the logger that the dictionary and the WMI cache
    // take below.
    Base::SetUp();
    folder_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "zyndb_work" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "drives" / "C" / "SQL" / "DATA");
    // Just the main data file exists on the simulated drive; the log file that the tests name is
    // not there.
    std::ofstream(folder_ / "drives" / "C" / "SQL" / "DATA" / "FW_ZynaroServer_SRV.mdf") << "m";
    std::ofstream(folder_ / "host.json")
        << R"({"name": "SQLHOST", "address": "10.40.0.5",
              "programs": [{"path": "C:\\zyndiag\\contig.exe", "output": "Average fragmentation    : 11 frags/file\n"}],
              "file_attributes": {"C:\\SQL\\DATA\\FW_ZynaroServer_SRV.mdf": {"Compressed": true}}})";
    // The installation is loaded after its files have been written. Files added later need another
    // load, as the derived fixture does.
    platform::SetCurrent(platform::LoadInstallation(folder_));
    CollectZynDBDict& r = collectZynDBDict();
    // Clears what an earlier test may have left in the global dictionary before the fields are set
    // one by one.
    r = CollectZynDBDict{};
    r.category = "ZynDB";
    r.server = "SQLHOST";
    // This points into the fixture object, so the dictionary must be reset in TearDown, before the
    // object is destroyed.
    r.results = &results_;
    r.logger = logger_;
    // Equal names for system and local host mean that the database server runs on the collecting
    // machine. That switches on the checks that read the database files directly.
    r.params.set(kLocalSystem, "SQLHOST");
    r.params.set(kLocalHost, "SQLHOST");
    r.params.set(kExtractedAppDir, "C:\\zyndiag");
    r.wmi = std::make_shared<WMICache2>(logger_);
  }
  void TearDown() override {
    // Everything is undone in reverse: the dictionary first, as it refers to the fixture, then the
    // simulated host and its folder, and the base with its logger and hooks last.
    collectZynDBDict() = CollectZynDBDict{};
    platform::SetCurrent(nullptr);
    fs::remove_all(folder_);
    Base::TearDown();
  }
  fs::path folder_;
};

// The order of the fields is that of version.sql: server name, version, language, level, edition.
// The callback goes by position, so the two must change together.
List VersionRow(const std::string& version) {
  return List{"SQLHOST\\SQLEXPRESS", version, "us_english", "SP3", "Express Edition (64-bit)"};
}

TEST_F(ZynDBCallbacks, SQLVersionAndEdition) {
  struct Case {
    std::string version, edition;
    bool passes;
  };
  // The second number matters as well, since 10.50 is 2008 R2 and 10.0 is 2008. A major version
  // without a known name becomes "UNKNOWN". The check fails for the two versions 10 and passes for
  // 8, 13 and 16, so it is no plain minimum.
  for (const Case& c : std::vector<Case>{{"10.50.6000.34", "SQL Server 2008 R2 Express Edition (64-bit)", false},
                                         {"10.0.6000.29", "SQL Server 2008 Express Edition (64-bit)", false},
                                         {"13.0.5026.0", "SQL Server 2016 Express Edition (64-bit)", true},
                                         {"8.00.2039", "SQL Server 2000 Express Edition (64-bit)", true},
                                         {"16.0.1000.6", "SQL Server UNKNOWN Express Edition (64-bit)", true}}) {
    results_.rows.clear();
    collectSQLVersion(Value(""), {VersionRow(c.version)}, {});
    EXPECT_EQ(lines(), (Lines{"Database Server /  / Version = " + c.version, "Database Server /  / Language = us_english",
                              "Database Server /  / Edition = " + c.edition}))
        << c.version;
    const DiagRow e = one("Database Server", "", "Edition");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->checkResult(), Value(c.passes)) << c.version;
  }
  // No row, two rows, parts that are no numbers and a number too large for an integer. In these
  // cases not even the version row is written, so the answer has to be accepted before the first
  // row is added.
  for (const std::vector<List>& rows : std::vector<std::vector<List>>{
           {}, {VersionRow("13.0.1.1"), VersionRow("13.0.1.1")}, {VersionRow("x.0.1")}, {VersionRow("13.y")},
           {VersionRow("99999999999999999999.1")}}) {
    results_.rows.clear();
    collectSQLVersion(Value(""), rows, {});
    EXPECT_TRUE(results_.rows.empty()) << rows.size();
  }
  // A version of one part: no edition.
  results_.rows.clear();
  // A lone major number is accepted, but the edition row needs two parts and is left out.
  collectSQLVersion(Value(""), {VersionRow("13")}, {});
  EXPECT_EQ(lines(), (Lines{"Database Server /  / Version = 13", "Database Server /  / Language = us_english"}));
}

TEST_F(ZynDBCallbacks, DatabaseFiles) {
  // Each row gives the logical name, the path, and the total and used size in MB. The path leads
  // to the file checks, and the sizes are shown as whole numbers.
  collectDBSizeInfo(Value(""),
                    {List{"FW_ZynaroServer_SRV", "C:\\SQL\\DATA\\FW_ZynaroServer_SRV.mdf", 100.0, 49.5},
                     List{"FW_ZynaroServer_SRV_log", "C:\\SQL\\DATA\\FW_ZynaroServer_SRV_log.ldf", 10.4, 5.2}},
                    {"name", "filename", "total", "used"});
  // The data folder comes from the file of the ZynaroServer database. The simulated contig.exe
  // reports 11 fragments for whatever file it is given, so the log file has that row too, but a
  // Compressed row appears just for the file whose attributes are scripted.
  EXPECT_EQ(lines(), (Lines{"Database Statistics /  / Data folder = C:\\SQL\\DATA",
                            "Database Statistics / FW_ZynaroServer_SRV / Disk Fragments = 11",
                            "Database Statistics / FW_ZynaroServer_SRV / Compressed = True",
                            "Database Statistics / FW_ZynaroServer_SRV / filename = C:\\SQL\\DATA\\FW_ZynaroServer_SRV.mdf",
                            "Database Statistics / FW_ZynaroServer_SRV / total = 100 MB",
                            "Database Statistics / FW_ZynaroServer_SRV / used = 50 MB",
                            "Database Statistics / FW_ZynaroServer_SRV_log / Disk Fragments = 11",
                            "Database Statistics / FW_ZynaroServer_SRV_log / filename = "
                            "C:\\SQL\\DATA\\FW_ZynaroServer_SRV_log.ldf",
                            "Database Statistics / FW_ZynaroServer_SRV_log / total = 10 MB",
                            "Database Statistics / FW_ZynaroServer_SRV_log / used = 5 MB"}));
  // 11 is the first count above the limit of 10.
  EXPECT_EQ(one("Database Statistics", "FW_ZynaroServer_SRV", "Disk Fragments")->fields()[idxCheckLevel], Value(1));
  EXPECT_EQ(one("Database Statistics", "FW_ZynaroServer_SRV", "Compressed")->checkResult(), Value(false));
  // Another database, not on the server's host: no data folder, no fragments.
  results_.rows.clear();
  // Sizes come from the server's answer and remain available for a remote host: 1.5 is shown as 2
  // MB and 0.4 as 0 MB. The fragment row needs the file itself and is missing.
  collectZynDBDict().params.set(kLocalHost, "OTHER");
  collectDBSizeInfo(Value(""), {List{"FW_Jobs", "E:\\sql\\FW_Jobs.mdf", 1.5, 0.4}}, {});
  EXPECT_EQ(lines(), (Lines{"Database Statistics / FW_Jobs / filename = E:\\sql\\FW_Jobs.mdf",
                            "Database Statistics / FW_Jobs / total = 2 MB", "Database Statistics / FW_Jobs / used = 0 MB"}));
}

TEST_F(ZynDBCallbacks, IndexFragmentationInQuickModeOnly) {
  // Outside quick mode the answer is ignored without a message.
  collectIndexInfo(Value("FW_Jobs"), {List{"ix", 12.5}}, {});
  EXPECT_TRUE(results_.rows.empty());
  collectZynDBDict().quick = true;
  collectIndexInfo(Value("FW_Jobs"), {List{"ix", 12.5}, List{"iy", 3.0}}, {});
  // The index name is not part of the row, so two indexes of one database give two rows that
  // differ in their value alone.
  EXPECT_EQ(lines(), (Lines{"Database Fragmentation / FW_Jobs / Fragmentation = 12.5",
                            "Database Fragmentation / FW_Jobs / Fragmentation = 3.0"}));
}

TEST_F(ZynDBCallbacks, MinidumpsOfTheLastDay) {
  // Two of the five files count. Subfolders are searched and the extension may be in capitals, but
  // a name without the SQLDump beginning, another extension or an age of two days rules a file
  // out.
  const fs::path dumps = folder_ / "drives" / "C" / "SQL" / "LOG";
  fs::create_directories(dumps / "sub");
  for (const char* name : {"SQLDump0001.mdmp", "sub/SQLDump0002.MDMP", "SQLDump0003.txt", "other.mdmp",
                           "SQLDump0004.mdmp"})
    std::ofstream(dumps / name) << "d";
  // The last one is two days old.
  struct timespec times[2] = {{kNowUtc - 2 * 86400, 0}, {kNowUtc - 2 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dumps / "SQLDump0004.mdmp").c_str(), times, 0), 0);
  // A link to a subfolder that was already searched. Following it would count SQLDump0002 twice
  // and give 3.
  fs::create_directory_symlink(dumps / "sub", dumps / "link");
  EXPECT_EQ(countMinidumps("C:\\SQL\\LOG", kNowUtc), 2);
  // A missing folder gives -1, which keeps it apart from an existing folder without dumps.
  EXPECT_EQ(countMinidumps("C:\\SQL\\NONE", kNowUtc), -1);
}

// ---- the whole collection over the scripted server ---------------------------------------

class ZynDBCollect : public ZynDBCallbacks {
 protected:
  // Extends the simulated host with a registry, a dump folder and the version batch, and puts the
  // scripted SQL Server behind it. Without further answers a run meets empty databases.
  void SetUp() override {
    ZynDBCallbacks::SetUp();
    std::ofstream(folder_ / "registry.reg");
    fs::create_directories(folder_ / "registry");
    // The install date here leads to the 62 days the tests expect, and the dump folder to the
    // minidump count. Backslashes in a registry value are doubled in the file and once more in the
    // C++ literal.
    std::ofstream(folder_ / "registry" / "10-software.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\InstallHistory1]\r\n"
           "\"Date\"=\"3-1-2024\"\r\n\"Description\"=\"Install\"\r\n\"ReleaseID\"=\"13.1.0\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL13.SQLEXPRESS\\CPE]\r\n"
           "\"ErrorDumpDir\"=\"C:\\\\SQL\\\\LOG\"\r\n";
    fs::create_directories(folder_ / "drives" / "C" / "SQL" / "LOG");
    std::ofstream(folder_ / "drives" / "C" / "SQL" / "LOG" / "SQLDump0001.mdmp") << "d";
    fs::create_directories(folder_ / "drives" / "C" / "zyndiag");
    // The collector reads the batch from the program folder of the simulated host, so the shipped
    // file is copied there. A test can remove the copy to see what happens without it.
    fs::copy_file(std::string(ZYN_SOURCE_DIR) + "/zyndiag/resources/version.sql",
                  folder_ / "drives" / "C" / "zyndiag" / "version.sql");
    // The base fixture loaded the installation before these files existed, so it has to be loaded
    // again.
    platform::SetCurrent(platform::LoadInstallation(folder_));

    server_.strict = true;
    server_.version = "13.0.5026.0";
    server_.databases = {kLog, kStore, kReport, kJobs, kNotify, kServerDb};
    // Every query of every database answers with no rows unless a test scripts it.
    for (const auto& db : server_.databases)
      for (const auto& name : queryNames()) server_.on(db, queryText(name, kO), Sets({Rows({"c"}, {})}));
    params_.values.set(kLocalSystem, "SQLHOST");
    params_.values.set(kLocalHost, "SQLHOST");
    params_.values.set(kCategory, "ZynDB");
    params_.values.set(kExtractedAppDir, "C:\\zyndiag");
    params_.WMICache = std::make_shared<WMICache2>(logger_);
  }
  // Replaces the empty answer of one query. Column names matter just for the summary queries,
  // whose columns become the counter names; the others are read by position, so one dummy name
  // will do.
  void answer(const std::string& db, const std::string& query, std::vector<List> rows, Lines columns = {"c"}) {
    server_.on(db, queryText(query, kO), Sets({Rows(std::move(columns), std::move(rows))}));
  }
  // Answers the three statements from which the file sizes are worked out. An extent is 64 KB, so
  // 1600 extents are 100 MB and 800 are 50 MB. The log gives its size and the used share directly,
  // and half of 10.4 is 5.2 MB.
  void files(const std::string& db) {
    server_.on(db, "DBCC showfilestats", Sets({Rows({"Fileid", "FileGroup", "TotalExtents", "UsedExtents"},
                                                     {List{1, 1, 1600, 800}})}));
    server_.on(db, "DBCC SQLPERF(LOGSPACE)", Sets({Rows({"Database Name", "Log Size (MB)", "Log Space Used (%)"},
                                                         {List{db, 10.4, 50.0}})}));
    server_.on(db, "select name,filename from sysfiles",
               Sets({Rows({"name", "filename"}, {List{db, "C:\\SQL\\DATA\\" + db + ".mdf"},
                                                 List{db + "_log", "C:\\SQL\\DATA\\" + db + "_log.ldf"}})}));
  }
  DiagResultSet run(bool found = true) {
    finder_ = scripted::Finder(server_, found);
    params_.cfDB = finder_;
    // Clears the statements of an earlier run, so that indexes into the record start with this
    // run's first statement.
    server_.record.clear();
    DiagResultSet rs = collect(logger_, params_);
    // Copies the result into the fixture, because value(), find() and lines() look there.
    results_ = rs;
    return rs;
  }

  FakeServer server_;
  std::shared_ptr<ZynDBUtil::ConnectionFinder_Base> finder_;
  RunParams params_;
};

TEST_F(ZynDBCollect, NoFinderAndPostgreSQL) {
  // No connection finder is set yet. The run ends with one error line and an empty result instead
  // of following a null pointer.
  EXPECT_TRUE(collect(logger_, params_).rows.empty());
  EXPECT_EQ(log(), "ERROR: Failed to connect to database on host SQLHOST\n");

  // The PostgreSQL installation: no statement, one line.
  struct PgFinder : ZynDBUtil::ConnectionFinder_Base {
    PgFinder() : ConnectionFinder_Base("SQLHOST", "postgres", nullptr, std::nullopt, {}) {}
    // The type is asked before a connection is opened, so for PostgreSQL the collector stops here
    // with a plain message and no error.
    const char* dbtype() const override { return "PostgreSQL"; }
    std::unique_ptr<SQLConnection> openDatabase(const std::string&, int) const override {
      // Being called at all is the failure. The exception follows because the function has to
      // leave without a connection to return.
      ADD_FAILURE() << "opened a connection";
      throw SQLError("no");
    }
    void dropDatabases(const std::shared_ptr<Logger>&) override {}
  };
  // Cleared because the comparison that follows covers the complete log.
  log_->clear();
  params_.cfDB = std::make_shared<PgFinder>();
  EXPECT_TRUE(collect(logger_, params_).rows.empty());
  EXPECT_EQ(log(),
            "The database statistics of SQLHOST are not collected: they are read from SQL Server, and this "
            "installation keeps its databases in PostgreSQL\n");
}

// A SQL Server finder that found nothing: the connection fails inside the guard, and with
// no product databases the database server is not read.
TEST_F(ZynDBCollect, RefusedConnection) {
  // The exception ends in the collector's guard, so the caller gets an empty result and a log
  // line. The empty record shows that no statement was sent.
  EXPECT_TRUE(run(false).rows.empty());
  EXPECT_THAT(log(), HasSubstr("ERROR: error collectZynDB"));
  EXPECT_TRUE(server_.record.empty());
}

// Scripts answers for the logging, storage, reporting, job, notification and master databases and
// mixes in four kinds of bad data: a failing query, an oversized resource, a parameter set that is
// no XML and a broken ticket. Each may cost its own part of the result, but the run has to reach
// its end.
TEST_F(ZynDBCollect, WholeRun) {
  // Logging: one summary query, counters, one maintenance run pair.
  answer(kLog, "PAGESINFO_QUERY", {List{12, 7, 3}},
         {"AD_max_pages_per_job", "AD_avg_pages_per_job", "AD_NrJobsWithRunlist"});
  // This query fails after the page figures have been read, so those rows must still be in the
  // result, next to a logged error.
  server_.on(kLog, queryText("SYSTEMLOGERRORS_QUERY", kO), scripted::Fails("Invalid object name 'IS2Structures'"));
  answer(kLog, "LOG_COUNTERS_QUERY", {List{"M1_Plate", "A\\B", "5"}});
  // Storage: fonts and parameter sets by their category node.
  answer(kStore, "RESOURCE_CATEGORY_OVERVIEW_QUERY",
         {List{"n1", "fonts", 2}, List{"n2", "parameter_sets", 1}, List{"n3", "marks", 4}});
  // The second resource has no data and a size just above the limit. It is named in the log and
  // skipped, while the font before it is still checked.
  server_.on(kStore, queryText("RESDESCRIPTION_RESOURCES_QUERY", kO) + "",
             Sets({Rows({"description", "size", "name"},
                        {List{Bytes(Description({{"FontName", "Cannot find name"}})), 300, "Bad"},
                         List{Value(), kBlobLimit + 1, "Huge"}})}));
  answer(kStore, "PARAMETERSET_RESOURCES_QUERY",
         {List{Bytes(std::string("print GenericPress\0", 19)), 19, "Press 1", Bytes("not xml"), 7}});
  // Reporting: queued tasks.
  answer(kReport, "QUEUED_TASK_COUNT_QUERY", {List{"TP1", 2.5}});
  // Job store: the job table, sizes, jobs and their tickets.
  answer(kJobs, "JOBSTORE_JOB_INFO_QUERY", {List{"job1", "u1", "O-1", "First"}});
  // "job1" can be matched with the job table and gets its order number and name. "sys" has no job
  // behind it, so its order number stays empty, and its missing size must not end the step.
  answer(kJobs, "JOB_SIZE_STATS_QUERY", {List{"job1", 40, 5000}, List{"sys", 3, Value()}});
  answer(kNotify, "NOTIFICATIONS_STATS_QUERY", {List{"N-1", 6, 600}});
  const std::int64_t recent = kNowServer - 3600;
  // Three recent jobs without flags. They count in the job total, and the ticket of each is then
  // fetched by uuid for the feature statistics.
  answer(kJobs, "JOBSTORE_OVERVIEW_QUERY",
         {List{"u1", "1", recent, 0, 0, "O-1", "First", "op", 0, 0, 0},
          List{"u2", "2", recent, 0, 0, "O-2", "Second", "op", 0, 0, 0},
          List{"u3", "3", recent, 0, 0, "O-3", "Third", "op", 0, 0, 0}});
  const std::string ticket = queryText("JOB_TICKET_QUERY", kO);
  // The ticket query has a parameter and must answer differently for each job. The fixed empty
  // answer is removed so that the handler set next gets the call.
  server_.script.erase({kJobs, ticket});
  server_.answer = [&](const std::string& db, const std::string& sql, const List& p) -> std::optional<Answer> {
    // Returning no value tells the server that this handler has no answer for the statement. The
    // number of parameters is checked before the first one is read.
    if (db != kJobs || sql != ticket || p.size() != 1) return std::nullopt;
    const std::string uuid = Text(p[0]);
    const std::string data = uuid == "u2" ? std::string("<?xml version=\"1.0\"?><broken") : Ticket("press");
    return Sets({Rows({"ticket", "ticket_size"}, {List{Bytes(data), static_cast<std::int64_t>(data.size())}})});
  };
  answer(kJobs, "WUNCOUNT_QUERY", {List{42}});
  // The database server.
  std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/zyndiag/resources/version.sql", std::ios::binary);
  const std::string version((std::istreambuf_iterator<char>(in)), {});
  // The version batch runs in master, and its text is the shipped file's content, so a changed
  // file changes the statement on both sides.
  server_.on("master", version, Sets({Rows({"a", "b", "c", "d", "e"}, {VersionRow("13.0.5026.0")})}));
  for (const auto& db : server_.databases) files(db);

  run();
  EXPECT_EQ(server_.record.at(0), "USE [FW_DefaultLoggingServer_a]]b]");
  EXPECT_EQ(server_.record.at(1), queryText("JOB_SUMMARY_QUERY", kO));
  // Connections must be closed on the failing paths of this run as well.
  EXPECT_EQ(server_.opened, server_.closed);

  EXPECT_EQ(value("General Statistics", "", "AD_max_pages_per_job"), "12");
  EXPECT_EQ(value("General Statistics", "", "AD_NrJobsWithRunlist"), "3");
  EXPECT_THAT(log(), HasSubstr("ERROR: Failed to retrieve log info from " + kLog));
  EXPECT_EQ(value("Counter Statistics", "M1", "Plate\\A_B"), "5");
  EXPECT_TRUE(find("Counter Statistics", "M1", "Plate\\A\\B").empty()) << "only in quick mode";
  // The media count is written outside quick mode too; just the second spelling of the plate
  // counter depends on it.
  EXPECT_EQ(value("Counter Statistics", "M1", "Media Count\\Plate"), "5");
  EXPECT_EQ(value("General Statistics", "", "AD_nr_days_after_install"), "62");
  EXPECT_EQ(value("Resources", "", "fonts"), "2");
  EXPECT_EQ(value("Fonts", "", "Bad"), "True");
  EXPECT_THAT(log(), HasSubstr("Resource Huge left out: its data of " + std::to_string(kBlobLimit + 1) + " bytes"));
  EXPECT_EQ(value("Resources", "", "parameter_sets"), "1");
  EXPECT_EQ(value("ParameterSets", "print GenericPress", "DisplayName"), "Press 1");
  EXPECT_EQ(value("Resources", "", "marks"), "4");
  EXPECT_EQ(value("Queued Task Stats", "", "TP1"), "2.5");
  // The instances "0" and "1" are the positions in the query's answer, not job numbers.
  EXPECT_EQ(value("JobStore Job Size Stats", "0", "OrderNumber"), "O-1");
  EXPECT_EQ(value("JobStore Job Size Stats", "0", "JobName"), "First");
  EXPECT_EQ(value("JobStore Job Size Stats", "1", "JobID"), "sys");
  EXPECT_EQ(value("JobStore Job Size Stats", "1", "OrderNumber"), "");
  EXPECT_EQ(value("NotificationServer Job Size Stats", "0", "NrProperties"), "6");
  EXPECT_EQ(value("JobStore JobStats", "", "Total Job Count"), "3");
  // The ticket that does not parse is left out; the others are counted.
  EXPECT_EQ(value("Feature Statistics", "", "Job Count"), "2");
  // The share refers to the two jobs whose ticket could be read, both with a press group, and not
  // to the three in the store.
  EXPECT_EQ(value("Feature Statistics", "press", "Job Percentage"), "100.0");
  EXPECT_EQ(value("Feature Statistics", "", "Flow_Count_Value"), "1.0");
  EXPECT_THAT(log(), HasSubstr("WARNING: Job 2 left out of the feature statistics"));
  EXPECT_EQ(value("WUN Statistics", "", "Total WUN Count"), "42");
  EXPECT_EQ(value("Database Server", "", "Edition"), "SQL Server 2016 Express Edition (64-bit)");
  EXPECT_EQ(value("Database Statistics", "", "Data folder"), "C:\\SQL\\DATA");
  EXPECT_EQ(value("Database Statistics", kJobs, "total"), "100 MB");
  EXPECT_EQ(value("Database Server", "", "SQL Minidump Count"), "1");
  // The outer guard must not have been needed: the four planted faults are handled where they
  // occur. Had it caught one, the steps after that point would be missing.
  EXPECT_THAT(log(), Not(HasSubstr("error collectZynDB"))) << log();
  for (const char* line : {"Collect storage info", "Collect start stop info", "Collect jobstore size stats",
                           "Collect storageserver size stats", "Collect notificationserver size stats",
                           "Collect logging size stats", "Collect reporting size stats", "Collect feature stats",
                           "Collect wun stats", "Collect jobstore statistics", "After feature stats"})
    EXPECT_THAT(log(), HasSubstr(line));
}

// What the five summary queries return for a small event set, worked out by hand: two jobs,
// A (user job, events at 08:00 and 09:30 local on 2024-03-01, one error event, 4 pages,
// 2 plates) and B (hot ticket, 14:00 on 2024-03-02, 1 film); one system error.
TEST_F(ZynDBCollect, SummaryColumns) {
  // The rows are copied from the answer: a column's name becomes the counter and its value the
  // row's value. Renaming a column in the SQL therefore renames a counter in the reports.
  answer(kLog, "JOB_SUMMARY_QUERY",
         {List{Value(DateTime{2024, 3, 1, 8}), Value(DateTime{2024, 3, 2, 14}), 1, 0, 0, 1, 0, 2, 1, 1}},
         {"AD_FirstLogEventTime", "AD_LastLogEventTime", "AD_NrJobsCreatedByUser", "AD_NrJobsCreatedByHotTicket",
          "AD_NrProoflineJobs", "AD_NrHotTickets", "AD_NrPublicPageStoreJobs", "AD_NrTotalJobs", "AD_NrJobsInError",
          "AD_NrJobLogErrors"});
  answer(kLog, "PAGESINFO_QUERY", {List{4, 4, 1}},
         {"AD_max_pages_per_job", "AD_avg_pages_per_job", "AD_NrJobsWithRunlist"});
  answer(kLog, "SYSTEMLOGERRORS_QUERY", {List{1}}, {"AD_NrSystemLogErrors"});
  // The start figures follow from 08:00 and 14:00, which are 480 and 840 minutes. Their average is
  // 660, or 11:00, and the sample deviation is 360 divided by the root of 2, about 254.56.
  answer(kLog, "STATISTICS_TIME_QUERY", {List{2, "11:00", 660, 254.55844122715712, "11:45", 705, 318.1980515339464}},
         {"AD_nr_production_days", "AD_avg_start_time", "AD_avg_start_time_minutes", "AD_std_start_time_minutes",
          "AD_avg_end_time", "AD_avg_end_time_minutes", "AD_std_end_time_minutes"});
  run();
  // The run writes rows of other objects as well; these are filtered out so that the order of the
  // summary rows can be compared. The installation age comes from the registry and follows after
  // the queries' rows.
  Lines general;
  for (const std::string& l : lines())
    if (l.starts_with("General Statistics")) general.push_back(l);
  EXPECT_EQ(general, (Lines{"General Statistics /  / AD_FirstLogEventTime = 2024-03-01 08:00:00",
                            "General Statistics /  / AD_LastLogEventTime = 2024-03-02 14:00:00",
                            "General Statistics /  / AD_NrJobsCreatedByUser = 1",
                            "General Statistics /  / AD_NrJobsCreatedByHotTicket = 0",
                            "General Statistics /  / AD_NrProoflineJobs = 0",
                            "General Statistics /  / AD_NrHotTickets = 1",
                            "General Statistics /  / AD_NrPublicPageStoreJobs = 0",
                            "General Statistics /  / AD_NrTotalJobs = 2",
                            "General Statistics /  / AD_NrJobsInError = 1",
                            "General Statistics /  / AD_NrJobLogErrors = 1",
                            "General Statistics /  / AD_max_pages_per_job = 4",
                            "General Statistics /  / AD_avg_pages_per_job = 4",
                            "General Statistics /  / AD_NrJobsWithRunlist = 1",
                            "General Statistics /  / AD_NrSystemLogErrors = 1",
                            "General Statistics /  / AD_nr_production_days = 2",
                            "General Statistics /  / AD_avg_start_time = 11:00",
                            "General Statistics /  / AD_avg_start_time_minutes = 660",
                            "General Statistics /  / AD_std_start_time_minutes = 254.55844122715712",
                            "General Statistics /  / AD_avg_end_time = 11:45",
                            "General Statistics /  / AD_avg_end_time_minutes = 705",
                            "General Statistics /  / AD_std_end_time_minutes = 318.1980515339464",
                            "General Statistics /  / AD_nr_days_after_install = 62"}));
  // The summary comes first, after the switch to the logging database.
  EXPECT_EQ(server_.record.at(0), "USE [FW_DefaultLoggingServer_a]]b]");
  EXPECT_EQ(server_.record.at(1), queryText("JOB_SUMMARY_QUERY", kO));
}

// The dump folder is read on the server: through its administrative share from another
// host; a folder that is no drive path of the server is not read.
TEST_F(ZynDBCollect, MinidumpFolderOnTheServer) {
  // Another local host makes the server remote. The count stays 1 and the check still names the
  // folder as the server knows it, not the share it was read through.
  params_.values.set(kLocalHost, "OTHER");
  run();
  EXPECT_EQ(value("Database Server", "", "SQL Minidump Count"), "1");
  const DiagRow r = one("Database Server", "", "SQL Minidump Count");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Text((*r)[idxCheckDescription]), "There are 1 sql minidump files found in directory C:\\SQL\\LOG.");

  // A second registry file that sets the same value again; the warning below shows that its value
  // is the one in force. Once both levels of escaping are undone it reads \\OTHER\dumps, a path on
  // a third machine.
  std::ofstream(folder_ / "registry" / "20-dumps.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL13.SQLEXPRESS\\CPE]\r\n"
         "\"ErrorDumpDir\"=\"\\\\\\\\OTHER\\\\dumps\"\r\n";
  platform::SetCurrent(platform::LoadInstallation(folder_));
  // Cleared so that the warning can come from the second run alone.
  log_->clear();
  run();
  EXPECT_TRUE(find("Database Server", "", "SQL Minidump Count").empty());
  EXPECT_THAT(log(), HasSubstr("WARNING: The SQL Server dump folder \\\\OTHER\\dumps is no drive path of SQLHOST: not read"));
}

TEST_F(ZynDBCollect, WithoutNotificationDatabaseAndWithServerDump) {
  // Without the storage, notification and server databases, the steps that need them add nothing
  // and the others still run.
  server_.databases = {kLog, kReport, kJobs};
  answer(kLog, "LOGGING_SIZE_STATS_QUERY", {List{"ev1", 2, 20}});
  answer(kReport, "REPORTING_SIZE_STATS_QUERY", {List{"job1", 3, 30}});
  answer(kJobs, "JOB_SIZE_STATS_QUERY", {List{"job1", 4, 40}});
  // An answer is ready, so the missing work-unit row further down is due to the server dump
  // setting and not to an empty result.
  answer(kJobs, "WUNCOUNT_QUERY", {List{7}});
  params_.values.set(kDoServerDump, true);
  run();
  EXPECT_EQ(value("LoggingServer Job Size Stats", "0", "TotalSize"), "20");
  EXPECT_EQ(value("Reporting Size Stats", "0", "TotalSize"), "30");
  EXPECT_EQ(value("JobStore Job Size Stats", "0", "TotalSize"), "40");
  EXPECT_TRUE(find("NotificationServer Job Size Stats", "0", "TotalSize").empty());
  // The job total is written as 0 when the overview has no rows, so "no jobs" can be told from
  // "not collected".
  EXPECT_EQ(value("JobStore JobStats", "", "Total Job Count"), "0");
  // With a server dump, no feature or work-unit statistics.
  EXPECT_TRUE(find("WUN Statistics", "", "Total WUN Count").empty());
  EXPECT_TRUE(find("Feature Statistics", "", "Job Count").empty());
}

TEST_F(ZynDBCollect, FailuresKeepTheRowsGathered) {
  // The job store's overview fails: the later job-store steps end, the rows before stay,
  // and the database server is still read. A missing version file loses only the version.
  answer(kReport, "QUEUED_TASK_COUNT_QUERY", {List{"TP1", 2.5}});
  // The fault sits in the job store's overview, on which the counts and features depend. The total
  // job count is therefore missing altogether and not 0.
  server_.on(kJobs, queryText("JOBSTORE_OVERVIEW_QUERY", kO), scripted::Fails("Timeout expired"));
  fs::remove(folder_ / "drives" / "C" / "zyndiag" / "version.sql");
  for (const auto& db : server_.databases) files(db);
  run();
  EXPECT_EQ(value("Queued Task Stats", "", "TP1"), "2.5");
  EXPECT_THAT(log(), HasSubstr("ERROR: error collectZynDB"));
  EXPECT_THAT(log(), HasSubstr("ERROR: Failed to retrieve the SQL Server version"));
  EXPECT_TRUE(find("JobStore JobStats", "", "Total Job Count").empty());
  // 800 used extents of 64 KB are 50 MB. The row shows that the database server was read after the
  // job-store failure and without the version file.
  EXPECT_EQ(value("Database Statistics", kJobs, "used"), "50 MB");
  // Connections are closed as well when a step ends with an exception.
  EXPECT_EQ(server_.opened, server_.closed);
}

// The cells of a spreadsheet file, row by row.
std::vector<Lines> XlsRows(const fs::path& file) {
  // A plain text scan that relies on how the exporter writes its cells. Within a cell ">" is
  // escaped, so the two characters that end the opening tag cannot occur in the content. The cell
  // text is returned still escaped.
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<Lines> rows;
  for (std::size_t at = text.find("<Row>"); at != std::string::npos; at = text.find("<Row>", at + 1)) {
    const std::size_t end = text.find("</Row>", at);
    Lines cells;
    // The bound keeps the scan from running into the next row, and a row without cells gives an
    // empty list.
    for (std::size_t c = text.find("\">", at); c != std::string::npos && c < end; c = text.find("\">", c + 1)) {
      const std::size_t close = text.find("</Data>", c);
      cells.push_back(text.substr(c + 2, close - c - 2));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The dumps are written to the process's current folder, so the test moves into one of its own.
// The counters are answered out of order to show that the file is sorted by name and part.
TEST_F(ZynDBCollect, DumpFilesInTheCurrentFolder) {
  answer(kLog, "LOG_COUNTERS_QUERY", {List{"M2_Film", "F", "1"}, List{"M1_Plate", "B", "2"}, List{"M1_Plate", "A", "5"}});
  const std::int64_t recent = kNowServer - 3600;
  // An archived layout job, a hot ticket and a finished job with active input. Their order numbers
  // are not in sequence, which shows the difference between the two feature files.
  answer(kJobs, "JOBSTORE_OVERVIEW_QUERY",
         {List{"u1", "1", recent, 0, 0, "O-2", "B", "op", EXTENDED_BITFIELD_SIGN_AND_DISPLAY, 0, BITFIELD_ARCHIVED},
          List{"u2", "2", recent, 1, 0, "O-3", "H", "op", 0, 0, 0},
          List{"u3", "3", recent, 0, 0, "O-1", "Z", "op", 0, 0, BITFIELD_INPUT_ACTIVE | BITFIELD_ALL_OUTPUT_READY}});
  const std::string ticket = queryText("JOB_TICKET_QUERY", kO);
  server_.script.erase({kJobs, ticket});
  server_.answer = [&](const std::string& db, const std::string& sql, const List& p) -> std::optional<Answer> {
    if (db != kJobs || sql != ticket || p.size() != 1) return std::nullopt;
    // u1 uses the press group and the other jobs use cut, so the two groups fall into different
    // columns.
    const std::string data = Ticket(Text(p[0]) == "u1" ? "press" : "cut");
    return Sets({Rows({"ticket", "ticket_size"}, {List{Bytes(data), static_cast<std::int64_t>(data.size())}})});
  };
  params_.values.set(kDumpCounters, true);
  params_.values.set(kDumpFeatures, true);
  const fs::path cwd = folder_ / "cwd";
  fs::create_directories(cwd);
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  run();
  // Restored before the checks, because the folder is deleted in TearDown and must not be the
  // current one by then.
  fs::current_path(before);
  EXPECT_EQ(XlsRows(cwd / "counters.xls"),
            (std::vector<Lines>{{"M1_Plate", "A", "5"}, {"M1_Plate", "B", "2"}, {"M2_Film", "F", "1"}}));
  const std::vector<Lines> summary = XlsRows(cwd / "job_features_summary.xls");
  // The header and three jobs. The summary keeps the order of the overview and includes the hot
  // ticket, which the details leave out.
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0], (Lines{"jobid", "order", "jobname", "bitfield", "extbitfield", "ext2bitfield", "is_archived",
                               "is_inputactive", "is_finished", "is_proofline85", "is_proofline", "is_harrowbay",
                               "is_tradepost", "is_ganged", "is_ganging", "is_layout", "is_layoutht",
                               "is_finishedactive"}));
  // 262144 is the archived flag and sets is_archived; 2147483648 is the sign-and-display flag and
  // sets is_layout. The second is one more than a signed 32-bit integer can hold, so the fields
  // need a wider type.
  EXPECT_EQ(summary[1], (Lines{"1", "O-2", "B", "262144", "2147483648", "0", "1", "0", "0", "0", "0", "0", "0", "0",
                               "0", "1", "0", "0"}));
  // 34078720 is the sum of the two flags for active input and finished output, 33554432 and
  // 524288. Together they also set the last column, is_finishedactive.
  EXPECT_EQ(summary[3], (Lines{"3", "O-1", "Z", "34078720", "0", "0", "0", "1",
                               "1", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
  // Only jobs (type 0), by order number.
  EXPECT_EQ(XlsRows(cwd / "job_features_details.xls"),
            (std::vector<Lines>{{"ID", "Order", "Name", "Flow_Count_Value", "JobSource Unknown", "cut", "press"},
                                {"3", "O-1", "Z", "1", "1", "1", "0"},
                                {"1", "O-2", "B", "1", "1", "0", "1"}}));
  // One of the two jobs uses cut, hence 50 percent. Both tickets name no known source, so that
  // feature stands at 100.
  EXPECT_EQ(value("Feature Statistics", "cut", "Job Percentage"), "50.0");
  EXPECT_EQ(value("Feature Statistics", "JobSource Unknown", "Job Percentage"), "100.0");
}

TEST(ZynDBAnalysis, EmptySections) {
  auto out = std::make_shared<MemoryTextStream>();
  // Redirects standard output to memory, so that what the two calls print can be compared as a
  // whole.
  SetStdOut(out);
  RunParams params;
  EXPECT_TRUE(collectDatabaseAnalysis::collect(nullptr, params).rows.empty());
  const Dict r = collectDatabaseAnalysis::getAnalysisResults(nullptr, nullptr, params);
  // Reset before the checks, so that output from later tests goes to the real stream again.
  SetStdOut(nullptr);
  EXPECT_EQ(out->text(), "analysis_results\n");
  // The four sections exist even when there is nothing to analyse, each as an empty dictionary, so
  // a reader can look them up without testing for the key. Both calls also accept a null logger.
  EXPECT_EQ(r.keys(), (List{"general", "jobstore", "logging", "storage_server"}));
  for (const auto& [k, v] : r) EXPECT_TRUE(v.asDict().empty()) << k.str();
}

}  // namespace
}  // namespace zyn::diag::collectZynDB
