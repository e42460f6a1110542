/*
 * Checks the performance side of the tool: typed tables, event lists, Windows counters, process
 * samples, event logs and spreadsheet workbooks. Much of it is pure conversion, so the tests feed
 * hand-written text or tables and compare exact results. Where outside programs or host data are
 * involved, a fixture writes host.json into a work folder and loads it as the current
 * installation; the canned programs then answer, and the journal shows which command lines were
 * run. The job and event tables at the top are shared by several tests, whose expected counts and
 * sums depend on their rows.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "platform/WinError.h"
#include "platform/Workbook.h"
#include "zyndiag/lib/report/Excel.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "platform/Registry.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/reportWriters.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace zyn::diag {
namespace {

using test::ReadFile;

// Gives an empty folder that belongs to this test name and process. Leftovers of an earlier run
// with the same process id are removed first, since some tests check the exact contents of the
// folder.
fs::path WorkDir(const std::string& name) {
  fs::path p = fs::path(ZYN_TEST_OUTPUT_DIR) / "perf_work" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

struct LogCapture {
  // Must stay declared before logger: members are initialised in declaration order, and the logger
  // is built on this stream.
  std::shared_ptr<MemoryTextStream> stream = std::make_shared<MemoryTextStream>();
  std::shared_ptr<Logger> logger = std::make_shared<BaseFileLogger>(stream);
  std::string text() const { return stream->text(); }
};

// Fixes year and month to December 2026, so that expected texts such as "16/12 11:00:30" follow
// from the arguments.
DateTime EventAt(int day, int hour, int minute, int second) {
  return DateTime{2026, 12, day, hour, minute, second, 0};
}

// ---- typed-table forms ----

TEST(TypedTable, BlobRoundTripGivesTheTableBackWithByteTextsAsText) {
  // One name is given as bytes holding UTF-8, to show that it comes back as ordinary text; the tab
  // in the other name must survive unescaped.
  TSV t("JobSummary", {"JobID", "JobName"}, {{Value(7), Value("a\tb")}, {Value(8), Value(Bytes("caf\xc3\xa9"))}});
  Value blob = toBlob(t);
  // The blob is a tuple of type name, column names and rows, in that order; the refused cases in
  // the next test break this shape one part at a time.
  ASSERT_TRUE(blob.isTuple());
  EXPECT_EQ(blob.items()[0], Value("JobSummary"));
  TSV back = TSVFromBlob(blob);
  EXPECT_EQ(back.type(), "JobSummary");
  EXPECT_EQ(back.keys(), t.keys());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0][1], Value("a\tb"));
  EXPECT_EQ(back[1][1], Value("caf\xc3\xa9"));

  // Data written by another writer with byte texts everywhere.
  Value old = Value::tuple({Value(Bytes("PlayList")), Value(List{Value(Bytes("Name"))}),
                            Value(List{Value(List{Value(Bytes("p1"))})})});
  TSV o = TSVFromBlob(old);
  EXPECT_EQ(o.type(), "PlayList");
  EXPECT_EQ(o.keys(), std::vector<std::string>{"Name"});
  EXPECT_EQ(o[0][0], Value("p1"));
}

TEST(TypedTable, BlobsOfAnotherShapeAreRefused) {
  // In order: no value, a bare text, two parts instead of three, a type that is no text, columns
  // that are no list, a column name that is no text, a row that is no list, and a row with two
  // values for one column.
  const Value cases[] = {
      Value(),
      Value("JobSummary"),
      Value::tuple({Value("T"), Value(List{})}),
      Value::tuple({Value(1), Value(List{}), Value(List{})}),
      Value::tuple({Value("T"), Value("A"), Value(List{})}),
      Value::tuple({Value("T"), Value(List{Value(1)}), Value(List{})}),
      Value::tuple({Value("T"), Value(List{Value("A")}), Value(List{Value(1)})}),
      Value::tuple({Value("T"), Value(List{Value("A")}), Value(List{Value(List{Value(1), Value(2)})})}),
  };
  for (const auto& c : cases) EXPECT_THROW(TSVFromBlob(c), ValueError) << c.repr();
}

TEST(TypedTable, AsTSVWritesBracketedNamesThenRows) {
  TSV t("LogCounters", {"Counter", "Value"}, {{Value("Pages"), Value(12)}, {Value("Rate"), Value(2.5)}});
  EXPECT_EQ(asTSV(t), "[Counter]\t[Value]\nPages\t12\nRate\t2.5\n");
  // A table without columns still writes its header line, which is then just the line end.
  EXPECT_EQ(asTSV(TSV("E", {})), "\n");
}

TEST(TypedTable, KeyIndexesInTheOrderAsked) {
  TSV t("T", {"A", "B", "C"});
  // The result follows the request and not the table: C sits at position 2 and A at 0, hence 2, 0.
  EXPECT_THAT(getKeyIndexes(t, {"C", "A"}), ElementsAre(2u, 0u));
  EXPECT_THROW(getKeyIndexes(t, {"A", "D"}), KeyError);
  // Column names are compared with case, so "a" does not find "A".
  EXPECT_THROW(getKeyIndexes(t, {"a"}), KeyError);
}

// ---- event lists ----

TSV JobSummary() {
  // Job 7 runs exactly two hours with 4 media and 20 pages, which gives round hourly rates. Job 8
  // has its start as text, a stop that cannot be read and a page count that is no number, to cover
  // the fallbacks. Event counts and counter values in several tests rest on these rows.
  return TSV("JobSummary", {"JobID", "JobName", "Start", "Stop", "MediaCount", "Pages", "Errors"},
             {
                 {Value(7), Value("JobA"), Value(EventAt(16, 10, 0, 0)),
                  Value(EventAt(16, 12, 0, 0)), Value(4), Value(20), Value(1)},
                 {Value(8), Value("JobB"), Value("2026-12-16 09:00:00"), Value("not a time"),
                  Value(3), Value("x"), Value(0)},
             });
}

TSV WindowsEvents() {
  // One event lies after 16/12 10:00 and one before it, the reference time used for showEvents;
  // the first also serves to check the event text.
  return TSV("WindowsEventLog",
             {"RecordNumber", "EventLog", "SourceName", "EventType", "ComputerName",
              "TimeGenerated", "EventID", "Message"},
             {
                 {Value(11), Value("Application"), Value("ZynaroX"), Value("Error"), Value("SRV01"),
                  Value(EventAt(16, 11, 0, 30)), Value(100), Value("Rebooting TP 3")},
                 {Value(10), Value("System"), Value("Disk"), Value("Warning"), Value("SRV01"),
                  Value(EventAt(15, 23, 59, 59)), Value(7), Value("slow")},
             });
}

TEST(Events, ConvertersGiveTheirTablesEvents) {
  // Events come out in table order, unsorted: JobA's stop at 12:00 stands before JobB's start at
  // 09:00. Putting them in time order is left to showEvents.
  EventList j = ConvertJobSummary2EventList(JobSummary());
  // JobB's stop time does not read: only its start.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].kind, "Job Start");
  EXPECT_EQ(j[0].text, "JobA (7)");
  EXPECT_EQ(j[1].time, EventAt(16, 12, 0, 0));
  EXPECT_EQ(j[2].time, EventAt(16, 9, 0, 0));
  EventList w = ConvertWindowsEventLog2EventList(WindowsEvents());
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].kind, "Error");
  EXPECT_EQ(w[0].text, "SRV01 ZynaroX 100: Rebooting TP 3");

  // The time stamp is ISO text with a T and a fraction; .250 seconds must arrive as 250000
  // microseconds.
  TSV tp("JobTPEvents", {"JobID", "TimeStamp", "Group", "Event"},
         {{Value(7), Value("2026-12-16T10:30:00.250"), Value("render"), Value("start")}});
  EventList e = ConvertJobEvents2EventList(tp);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].time, (DateTime{2026, 12, 16, 10, 30, 0, 250000}));
  EXPECT_EQ(e[0].kind, "TP start");
  TSV pl("PlayList", {"Name", "Start", "Stop"},
         {{Value("p1"), Value(EventAt(1, 0, 0, 0)), Value(EventAt(1, 1, 0, 0))}});
  EXPECT_EQ(ConvertPlayList2EventList(pl).size(), 2u);
  TSV log("JobLogEvents", {"JobID", "TimeStamp", "EventType", "Message"},
          {{Value(7), Value(EventAt(1, 0, 0, 0)), Value("Info"), Value("done")}});
  EXPECT_EQ(ConvertJobLogEvents2EventList(log).at(0).text, "7: done");
  // A table without a column its converter reads.
  EXPECT_THROW(ConvertPlayList2EventList(TSV("PlayList", {"Name", "Start"})), KeyError);
}

TEST(Events, MapKnowsEveryTypeAndTheRestAddNothing) {
  const auto& m = Convert2EventListMap();
  for (const char* t : {"JobSummary", "JobLogEvents", "WindowsEventLog", "JobTPGroupEvents", "JobTPEvents", "PlayList"})
    EXPECT_EQ(m.count(t), 1u) << t;
  // Three events come from the jobs (JobB lacks its stop) and two from the Windows log. The table
  // "Other" has no converter and is passed over without an error.
  EventList all = ConvertTables2EventList({JobSummary(), TSV("Other", {"X"}, {{Value(1)}}), WindowsEvents()});
  EXPECT_EQ(all.size(), 5u);
}

TEST(Events, ShowEventsLogsOnlyLaterOnesInTimeOrder) {
  LogCapture log;
  EventList all = ConvertTables2EventList({JobSummary(), WindowsEvents()});
  // Of the five events, 15/12 23:59:59 and JobB's 09:00 are too early. The two that remain come in
  // as 12:00:00, then 11:00:30, so the expected text also proves the sorting.
  showEvents(log.logger, all, EventAt(16, 10, 0, 0));
  // The reference time itself (JobA's start) is not later.
  EXPECT_EQ(log.text(),
            "Event Overview\n"
            "\t16/12 11:00:30\tError\tSRV01 ZynaroX 100: Rebooting TP 3\n"
            "\t16/12 12:00:00\tJob Stop\tJobA (7)\n");
}

// ---- names ----

TEST(Names, ZynaroXProcessesAndEvents) {
  // The negative cases mark the edges of the patterns: "System" must be the whole name, since
  // "SystemIdle" is refused; "XZYNAROX" shows that the product name counts from the start of the
  // name; and "tp" alone does not do for what "TP_Render" passes.
  struct Case {
    const char* name;
    bool selected;
  } procs[] = {{"ZynaroXServer.exe", true}, {"mcshield.exe", true}, {"HRZXmon", true}, {"FW_Store", true},
               {"s_agent", true},           {"sqlservr.exe", true}, {"TP_Render", true}, {"System", true},
               {"SystemIdle", false},       {"explorer.exe", false}, {"XZYNAROX", false}, {"", false},
               {"tp", false}};
  for (const auto& c : procs) EXPECT_EQ(isZynaroXProcess(c.name), c.selected) << c.name;

  // Either the source or the message can select an event: a Disk event gets in by "Rebooting TP
  // 4". The source matches in lower case too ("zynaro"), whereas the message does not, and a slash
  // does not stand in for the backslash in the backup source.
  struct EventCase {
    const char* source;
    const char* message;
    bool selected;
  } events[] = {{"Tarn\\Roreruda Backup", "", true}, {"ZynaroX", "x", true},      {"zynaro", "", true},
                {"Disk", "Rebooting TP 4", true},      {"Disk", "rebooting tp", false}, {"Tarn/Roreruda", "", false},
                {"Disk", "", false}};
  for (const auto& c : events) EXPECT_EQ(isZynaroEvent(c.source, c.message), c.selected) << c.source;
}

TEST(Names, CvtmReadsHoursMinutesSeconds) {
  // 1 * 3600 + 2 * 60 + 3 = 3723 seconds.
  EXPECT_EQ(cvtm("01:02:03"), 3723);
  EXPECT_EQ(cvtm("0:00:00"), 0);
  // Hours may go past 24, as they do for long-running processes, and the fraction is cut off, not
  // rounded: .875 adds nothing.
  EXPECT_EQ(cvtm("123:59:59.875"), 123 * 3600 + 59 * 60 + 59);
  EXPECT_EQ(cvtm(" 2:00:01 "), 7201);
  // Exactly three parts made of digits are required, with minutes and seconds below 60. An hour
  // count too large for the number type is refused instead of wrapping round.
  for (const char* bad : {"", "1:2", "1:2:3:4", "a:00:00", "1:60:00", "1:00:60", "-1:00:00", "1::00",
                          "99999999999999999999:00:00", "1:00:00x"})
    EXPECT_THROW(cvtm(bad), ValueError) << bad;
}

// ---- counters ----

TEST(Counters, SplitCounterIsTheInverseOfComposeCounter) {
  // Each path is split and then composed again from its parts. The awkward ones are instances that
  // contain parentheses, "svc(1)", or a backslash, "1\2": neither may be taken for the end of the
  // instance or the start of the counter.
  struct Case {
    const char* path;
    CounterPath parts;
  } cases[] = {
      {"\\\\srv01\\Disk(C:)\\Free", {"srv01", "Disk", "C:", "Free"}},
      {"\\\\srv01\\Memory\\Available MBytes", {"srv01", "Memory", "", "Available MBytes"}},
      {"\\\\srv01\\Process(svc(1))\\% Processor Time", {"srv01", "Process", "svc(1)", "% Processor Time"}},
      {"\\\\srv01\\Network Interface(Intel[R] 1\\2)\\Bytes Total/sec",
       {"srv01", "Network Interface", "Intel[R] 1\\2", "Bytes Total/sec"}},
      {"\\\\srv01\\MSSQL$ZYN:Buffer Manager\\Page life expectancy",
       {"srv01", "MSSQL$ZYN:Buffer Manager", "", "Page life expectancy"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCounter(c.path), c.parts) << c.path;
    EXPECT_EQ(composeCounter(c.parts.machine, c.parts.object, c.parts.instance, c.parts.counter), c.path);
  }
  // A single leading backslash means that no machine is named, so the machine part stays empty.
  EXPECT_EQ(splitCounter("\\Memory\\Pages/sec"), (CounterPath{"", "Memory", "", "Pages/sec"}));
  // Covers a missing machine, object or counter, an empty pair of parentheses and an unclosed one.
  // An empty instance has to be written without parentheses, otherwise composing could not give
  // the same path back.
  for (const char* bad : {"", "Memory", "\\\\srv01", "\\\\\\Memory\\x", "\\Memory", "\\Memory\\", "\\(x)\\c",
                          "\\Disk()\\Free", "\\Disk(C:\\Free", "\\\\srv01\\Disk(C:)"})
    EXPECT_THROW(splitCounter(bad), ValueError) << bad;
}

TEST(Counters, CounterFiles) {
  // Comment lines and blank lines are dropped, the blanks around a path are trimmed, and both
  // kinds of line end are accepted.
  EXPECT_THAT(ParseCounterList("# wanted\r\n\\Memory\\Pages/sec\r\n\r\n  \\Processor(_Total)\\% Processor Time \n"),
              ElementsAre("\\Memory\\Pages/sec", "\\Processor(_Total)\\% Processor Time"));
  // Path and limit are separated by a tab, because paths contain blanks themselves. The limit is
  // kept as text, inner blank included: "> 90.5".
  auto m = ParseCounterMap("#c\n\\Memory\\Available MBytes\t<100\n\\Processor(_Total)\\% Processor Time\t> 90.5\r\n");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("\\Memory\\Available MBytes"), "<100");
  EXPECT_EQ(m.at("\\Processor(_Total)\\% Processor Time"), "> 90.5");
  // In order: a blank instead of the tab, a limit without an operator, an operator without a
  // number, a number too large for a double, an empty path, and an operator other than < and >.
  for (const char* bad : {"\\Memory\\x <100\n", "\\Memory\\x\t100\n", "\\Memory\\x\t<\n", "\\Memory\\x\t<1e999\n",
                          "\t<5\n", "\\Memory\\x\t=5\n"})
    EXPECT_THROW(ParseCounterMap(bad), ValueError) << bad;
}

// Hand-written relog text: two samples, a blank value, the network adapter at 100 Mbit/s.
constexpr const char* kRelogCsv =
    "\"(PDH-CSV 4.0) (W. Europe Standard Time)(-60)\",\"\\\\SRV01\\Memory\\Available MBytes\","
    "\"\\\\SRV01\\Network Interface(eth0)\\Bytes Total/sec\",\"\\\\SRV01\\Network Interface(eth0)\\Current "
    "Bandwidth\"\r\n"
    "\"12/16/2026 10:00:00.000\",\"512\",\"1250000\",\"100000000\"\r\n"
    "\"12/16/2026 10:01:00.000\",\" \",\"2500000\",\"100000000\"\r\n"
    "\"12/16/2026 10:02:00.000\",\"256\",\"500\",\"0\"\r\n";

TEST(Counters, RelogTextGivesSamplesAndNetworkShares) {
  // A sample that cannot be used is left out for its own counter alone, so the lists may differ in
  // length. The blank at 10:01 leaves 512 and 256 for the memory. For the network, 2500000 bytes/s
  // * 8 / 100000000 gives the 20 %, and the row with bandwidth 0 drops out.
  CounterSamples s = parseLogManCsv(kRelogCsv);
  EXPECT_THAT(s.at("\\\\SRV01\\Memory\\Available MBytes"), ElementsAre(512.0, 256.0));
  // 1250000 bytes/s of 100 Mbit/s is 10 %; a bandwidth of 0 gives no sample.
  EXPECT_THAT(s.at("\\\\SRV01\\Network Interface(eth0)\\Bytes Total/sec"), ElementsAre(10.0, 20.0));
  // The first column must carry the PDH heading; a CSV starting with another title is no counter
  // log, even if a counter path follows.
  EXPECT_THROW(parseLogManCsv("\"Time\",\"\\\\a\\b\\c\"\n"), ValueError);
  EXPECT_THROW(parseLogManCsv(""), ValueError);
}

TEST(Counters, SummaryTable) {
  // Queue has 4, 1, 7: average 12 / 3 = 4, first 4, last 7, minimum 1, maximum 7. The counter
  // without samples gets no row, as it has neither an average nor a first value.
  CounterSamples s = {{"\\\\SRV01\\Disk(C:)\\Queue", {4, 1, 7}}, {"\\\\SRV01\\Memory\\Free", {}}};
  TSV t = collectLogManCounters(s);
  EXPECT_EQ(t.type(), "LogCounters");
  EXPECT_EQ(asTSV(t),
            "[Machine]\t[Object]\t[Instance]\t[Counter]\t[Average]\t[First]\t[Last]\t[Minimum]\t[Maximum]\n"
            "SRV01\tDisk\tC:\tQueue\t4.0\t4.0\t7.0\t1.0\t7.0\n");
}

TEST(Counters, AlertsNameABottleneckOnlyAboveTenSamples) {
  const std::string cpu = "\\\\SRV01\\Processor(_Total)\\% Processor Time";
  const std::string mem = "\\\\SRV01\\Memory\\Available MBytes";
  std::map<std::string, std::string> thresholds = {{cpu, ">90"}, {mem, "<100"}};
  // Ten samples, each of them beyond its limit, are reported but are still too few to be called a
  // bottleneck.
  CounterSamples ten = {{cpu, std::vector<double>(10, 95)}, {mem, std::vector<double>(10, 50)}};
  LogCapture log;
  auto a = checkLogManOutputForAlerts(log.logger, ten, thresholds);
  ASSERT_EQ(a.size(), 2u);
  for (const auto& x : a) {
    EXPECT_EQ(x.beyond, 10u);
    EXPECT_FALSE(x.bottleneck);
  }
  EXPECT_THAT(log.text(), Not(HasSubstr("Bottleneck")));

  // One sample more than above. Six of eleven are beyond, 54.5 %; the seventh value of each list
  // equals its limit, and counting it would give 7.
  CounterSamples eleven = {{cpu, {95, 95, 95, 95, 95, 95, 90, 10, 10, 10, 10}},
                           {mem, {50, 50, 50, 50, 50, 50, 100, 200, 200, 200, 200}}};
  a = checkLogManOutputForAlerts(log.logger, eleven, thresholds);
  ASSERT_EQ(a.size(), 2u);
  // The limit itself is not beyond it.
  for (const auto& x : a) {
    EXPECT_EQ(x.samples, 11u);
    EXPECT_EQ(x.beyond, 6u);
    EXPECT_TRUE(x.bottleneck) << x.counter;
  }
  EXPECT_THAT(log.text(), HasSubstr("WARNING: Bottleneck: " + cpu + " >90\n"));
  EXPECT_THAT(log.text(), HasSubstr(mem + " <100: 54.5% of 11 samples beyond\n"));

  // Fewer than half beyond: reported, no bottleneck.
  CounterSamples few = {{cpu, {95, 95, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}}};
  // Two of twelve samples are beyond. The memory limit has no samples in this set and so gives no
  // alert, and a null logger is accepted.
  a = checkLogManOutputForAlerts(nullptr, few, thresholds);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(a[0].bottleneck);
  // A limit without < or > cannot be judged and is an error, not a counter that stays silent.
  EXPECT_THROW(checkLogManOutputForAlerts(nullptr, few, {{cpu, "90"}}), ValueError);
}

TEST(Counters, ChoosingCountersWithVariablesAndPatterns) {
  std::vector<std::string> offered = {
      "\\\\SRV01\\Processor(_Total)\\% Processor Time", "\\\\SRV01\\Processor(0)\\% Processor Time",
      "\\\\SRV01\\MSSQL$ZYN:Buffer Manager\\Page life expectancy", "\\\\SRV01\\ZynaroX Server\\Jobs",
      "\\\\SRV01\\Memory\\Available MBytes"};
  // The instance name is part of the SQL Server object name, so it is taken from the offered
  // counters: the text before the colon. Without such an object the name of a default instance,
  // "SQLServer", is used.
  std::string sql = LogManITF::sqlServerObject(offered);
  EXPECT_EQ(sql, "MSSQL$ZYN");
  EXPECT_EQ(LogManITF::sqlServerObject({"\\\\SRV01\\Memory\\Available MBytes"}), "SQLServer");
  // $SQLSERVER and $ZYNAROX are replaced by the two names passed in, % stands for any text, and
  // case does not matter. Results follow the wanted list first and the offered list within one
  // pattern. The fourth pattern adds nothing, its counter having been chosen by the second, and
  // one without a match is passed over.
  auto chosen = LogManITF::chooseCounters({"\\$SQLSERVER:Buffer Manager\\Page life expectancy",
                                           "\\processor(%)\\% Processor Time", "\\$ZYNAROX\\%",
                                           "\\Processor(_Total)\\% Processor Time", "\\Nothing\\%"},
                                          offered, sql, "ZynaroX Server");
  EXPECT_THAT(chosen, ElementsAre("\\\\SRV01\\MSSQL$ZYN:Buffer Manager\\Page life expectancy",
                                  "\\\\SRV01\\Processor(_Total)\\% Processor Time",
                                  "\\\\SRV01\\Processor(0)\\% Processor Time", "\\\\SRV01\\ZynaroX Server\\Jobs"));
}

// A work folder loaded as the installation of one host.
class LoneHost : public ::testing::Test {
 protected:
  // The work folder is named after the running test, so tests of one process do not share files.
  void SetUp() override { folder_ = WorkDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override {
    // The current installation is dropped before its folder is deleted.
    platform::SetCurrent(nullptr);
    fs::remove_all(folder_);
  }
  // Writes host.json and makes the folder the current installation. Folders and files the host
  // needs must be in place by then; the stream is a temporary, so its text is written out before
  // the load.
  void load(const nlohmann::json& host) {
    std::ofstream(folder_ / "host.json") << host.dump();
    platform::SetCurrent(platform::LoadInstallation(folder_));
  }
  fs::path folder_;
  LogCapture log_;
};

// Stands in for logman, typeperf and relog with fixed answers: an exit code, an output text, or a
// file that the run leaves behind. The tests can thus check the command lines and the parsing
// without Windows.
class CounterTools : public LoneHost {
 protected:
  // A lone host whose outside tools answer as given.
  void host(int logmanExit) {
    nlohmann::json j;
    j["name"] = "SRV01";
    j["address"] = "10.1.0.1";
    // The one exit code applies to each logman command alike. With 1, the query fails and so does
    // the create that follows it.
    j["programs"] = {
        {{"path", "C:\\Windows\\System32\\logman.exe"}, {"exit", logmanExit}},
        {{"path", "C:\\Windows\\System32\\typeperf.exe"},
         {"output", "\r\n\\\\SRV01\\Memory\\Available MBytes\r\n\\\\SRV01\\Processor(_Total)\\% Processor "
                    "Time\r\nThe command completed successfully.\r\n"}},
        {{"path", "C:\\Windows\\System32\\relog.exe"}, {"files", {{"C:\\PerfLogs\\zynperf.csv", kRelogCsv}}}},
    };
    // The folder that relog's CSV is written to, made before the installation is loaded.
    fs::create_directories(folder_ / "drives" / "C" / "PerfLogs");
    load(j);
  }
  // Picks the argument lists of program runs out of the journal, in the order they happened;
  // entries of other kinds are skipped.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& a : platform::Current().local().journal())
      if (a.action == "run") out.push_back(a.argv);
    return out;
  }
};

TEST_F(CounterTools, CreateStartStopDeleteAndTheLogThroughTheTools) {
  host(0);
  LogManITF itf(log_.logger, "SRV01", "zynperf", "C:\\PerfLogs");
  EXPECT_TRUE(itf.create("C:\\PerfLogs\\counters.txt"));  // exists (query succeeds): updated
  EXPECT_TRUE(itf.start());
  EXPECT_TRUE(itf.stop());
  EXPECT_TRUE(itf.remove());
  // The typeperf output also holds a blank line and a closing message, and neither may end up in
  // the list of counters.
  auto offered = itf.availableCounters();
  ASSERT_TRUE(offered);
  EXPECT_THAT(*offered, ElementsAre("\\\\SRV01\\Memory\\Available MBytes", "\\\\SRV01\\Processor(_Total)\\% Processor Time"));
  // Goes through relog, which turns the binary log into the CSV; the samples are the ones
  // parseLogManCsv gives for the same text above.
  auto samples = itf.parseLogManOutput();
  ASSERT_TRUE(samples);
  EXPECT_THAT(samples->at("\\\\SRV01\\Memory\\Available MBytes"), ElementsAre(512.0, 256.0));
  const std::string logman = "C:\\Windows\\System32\\logman.exe";
  // Order and arguments are both fixed here. create() accounts for the first two runs: a query,
  // then "update" because the query succeeded. The interval -si 01:00 is one minute, and relog
  // gets -y so that an existing CSV is overwritten without a question that would hold up the run.
  EXPECT_THAT(runs(),
              ElementsAre(std::vector<std::string>{logman, "query", "zynperf", "-s", "SRV01"},
                          std::vector<std::string>{logman, "update", "counter", "zynperf", "-s", "SRV01", "-cf",
                                                   "C:\\PerfLogs\\counters.txt", "-f", "bin", "-si", "01:00", "-o",
                                                   "C:\\PerfLogs\\zynperf.blg"},
                          std::vector<std::string>{logman, "start", "zynperf", "-s", "SRV01"},
                          std::vector<std::string>{logman, "stop", "zynperf", "-s", "SRV01"},
                          std::vector<std::string>{logman, "delete", "zynperf", "-s", "SRV01"},
                          std::vector<std::string>{"C:\\Windows\\System32\\typeperf.exe", "-qx", "-s", "SRV01"},
                          std::vector<std::string>{"C:\\Windows\\System32\\relog.exe", "C:\\PerfLogs\\zynperf.blg",
                                                   "-f", "csv", "-o", "C:\\PerfLogs\\zynperf.csv", "-y"}));
}

TEST_F(CounterTools, AFailingQueryCreatesAndFailuresAreReported) {
  host(1);
  LogManITF itf(log_.logger, "SRV01", "zynperf", "C:\\PerfLogs");
  // The failed query means that the collection does not exist, so create() chooses "create" over
  // "update". That run fails as well, which makes the result false and puts the command into the
  // log.
  EXPECT_FALSE(itf.create("C:\\PerfLogs\\counters.txt"));
  auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].at(1), "create");
  EXPECT_EQ(r[1].at(2), "counter");
  EXPECT_THAT(log_.text(), HasSubstr("ERROR: Failed to run logman create counter zynperf"));
}

TEST_F(CounterTools, NativelyTheToolsAreAbsent) {
  // Uses the real machine instead of a canned host. Tools that cannot be started must give false
  // or an empty optional plus a logged error, not an exception.
  platform::SetCurrent(platform::NativeInstallation());
  LogManITF itf(log_.logger, "localhost", "zynperf", "/tmp");
  EXPECT_FALSE(itf.query());
  EXPECT_FALSE(itf.availableCounters());
  EXPECT_FALSE(itf.parseLogManOutput());
  EXPECT_THAT(log_.text(), HasSubstr("ERROR: Failed to run logman query zynperf"));
}

// ---- job counters ----

TEST(JobCounters, SummariesToMapsAndTheirDifferences) {
  // The map is keyed by the job id as text: "7", not 7.
  auto perJob = createJobSummaryCounterTSVMap("SRV01", JobSummary());
  ASSERT_EQ(perJob.size(), 2u);
  const TSV& a = perJob.at("7");
  // From 10:00 to 12:00 is 7200 seconds or 2 hours, so 4 media give 2.0 and 20 pages give 10.0 an
  // hour. Durations are in seconds while the rates are per hour.
  EXPECT_EQ(asTSV(a),
            "[Machine]\t[Object]\t[Instance]\t[Counter]\t[Value]\n"
            "SRV01\tZynaroX Log\tJobA\tDuration\t7200.0\n"
            "SRV01\tZynaroX Log\tJobA\tMediaCount\t4.0\n"
            "SRV01\tZynaroX Log\tJobA\tMedia_Per_Hour\t2.0\n"
            "SRV01\tZynaroX Log\tJobA\tPages\t20.0\n"
            "SRV01\tZynaroX Log\tJobA\tPages_Per_Hour\t10.0\n"
            "SRV01\tZynaroX Log\tJobA\tErrors\t1.0\n");
  // JobB has no stop time: no duration and no rates.
  CounterMap b = CounterTSV2Map(perJob.at("8"));
  // What cannot be computed is kept as a counter of value 0 and not left out. The page count "x"
  // likewise reads as 0.
  EXPECT_EQ(b.at("\\\\SRV01\\ZynaroX Log(JobB)\\Duration"), 0);
  EXPECT_EQ(b.at("\\\\SRV01\\ZynaroX Log(JobB)\\Media_Per_Hour"), 0);
  EXPECT_EQ(b.at("\\\\SRV01\\ZynaroX Log(JobB)\\Pages"), 0);

  CounterMap m1 = {{"x", 1}, {"y", 2}}, m2 = {{"y", 5}, {"z", 3}};
  // Counters present on both sides are added, 2 + 5 = 7; the others are carried over unchanged.
  EXPECT_EQ(MergeCounters(m1, m2), (CounterMap{{"x", 1}, {"y", 7}, {"z", 3}}));
  // A side that lacks a counter stays empty in the entry, and GetDiffer takes it as 0: x gives 0 -
  // 1 = -1, y gives 5 - 2 = 3 and z gives 3 - 0 = 3. An unknown name gives 0.
  auto d = CounterDiffer(m1, m2);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.at("x").before, 1);
  EXPECT_FALSE(d.at("x").after);
  EXPECT_EQ(GetDiffer(d, "x"), -1);
  EXPECT_EQ(GetDiffer(d, "y"), 3);
  EXPECT_EQ(GetDiffer(d, "z"), 3);
  EXPECT_EQ(GetDiffer(d, "none"), 0);
}

TEST(JobCounters, TablesOfCountersToMaps) {
  // A log table has no Value column; its average is what counts, (2 + 4) / 2 = 3.
  TSV log = collectLogManCounters({{"\\\\SRV01\\Memory\\Free", {2, 4}}});
  EXPECT_EQ(convertTable2CounterMap(log), (CounterMap{{"\\\\SRV01\\Memory\\Free", 3}}));
  // Numbers given as text are read, "12.5" as 12.5. The row with "n/a" is left out, not entered as
  // 0.
  TSV proc("ProcCounters", {"Machine", "Object", "Instance", "Counter", "Value", "Start", "Stop", "PIDCnt", "RebootCnt"},
           {{Value("SRV01"), Value("Process"), Value("a"), Value("CPU"), Value("12.5"), Value(), Value(), Value(1),
             Value(0)},
            {Value("SRV01"), Value("Process"), Value("b"), Value("CPU"), Value("n/a"), Value(), Value(), Value(1),
             Value(0)}});
  EXPECT_EQ(convertTable2CounterMap(proc), (CounterMap{{"\\\\SRV01\\Process(a)\\CPU", 12.5}}));
  EXPECT_THROW(convertTable2CounterMap(TSV("T", {"Machine"})), KeyError);
}


// ---- process monitor ----

struct Proc {
  // Borrowed text: the string behind it must live at least until PsListText has run.
  const char* name;
  int pid;
  const char* cpu;
  // Kilobytes of private memory, from which PsListText also derives the other sizes.
  int priv;
};

// PsList's two tables as it prints them for a host.
std::string PsListText(const std::vector<Proc>& procs) {
  std::string s =
      "\r\nPsList v1.4 - Process information lister\r\nCopyright (C) 2000-2016 Mark Russinovich\r\n"
      "Sysinternals - www.sysinternals.com\r\n\r\nProcess information for SRV01:\r\n\r\n"
      "Name                Pid Pri Thd  Hnd   Priv        CPU Time    Elapsed Time\r\n";
  char line[200];
  for (const auto& p : procs) {
    // Threads (4) and handles (100) are the same for each process, so tests can expect them
    // without passing them in.
    std::snprintf(line, sizeof line, "%-18s %5d   8  %3d  %3d %6d %14s    40:03:50.781\r\n", p.name, p.pid, 4, 100,
                  p.priv, p.cpu);
    s += line;
  }
  s += "\r\nProcess memory detail for SRV01:\r\n\r\n"
       "Name                Pid      VM      WS    Priv Priv Pk   Faults   NonP Page\r\n";
  for (const auto& p : procs) {
    // Virtual size is twice the private memory and the working set half of it: 64 gives 128 and
    // 32, the values that PsListTablesAreRead looks for.
    std::snprintf(line, sizeof line, "%-18s %5d %7d %7d %7d %7d %8d %6d %4d\r\n", p.name, p.pid, 2 * p.priv,
                  p.priv / 2, p.priv, p.priv, 10, 1, 2);
    s += line;
  }
  return s;
}

ProcSample Sample(const std::vector<Proc>& procs) {
  ProcSample s;
  std::string text = PsListText(procs);
  // The text holds both tables, so it can serve as the output of the plain run and of the memory
  // run.
  s.hosts["SRV01"] = parsePsList(text, text);
  return s;
}

TEST(ProcessMonitor, PsListTablesAreRead) {
  // A name with a blank in it, "Memory Compression", makes sure that the columns are not found by
  // simply splitting at blanks. CPU times become seconds: 0:16:40.250 is 16 * 60 + 40.25 =
  // 1000.25.
  auto list = parsePsList(PsListText({{"Idle", 0, "0:16:40.250", 0}, {"Memory Compression", 2000, "1:02:03.000", 64}}),
                          "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cpuSeconds, 1000.25);
  EXPECT_EQ(list[1].name, "Memory Compression");
  EXPECT_EQ(list[1].pid, 2000);
  EXPECT_EQ(list[1].cpuSeconds, 3723);
  EXPECT_EQ(list[1].privateKB, 64);
  EXPECT_EQ(list[1].threads, 4);
  EXPECT_EQ(list[1].handles, 100);
  EXPECT_EQ(list[1].workingSetKB, 0);  // only in the memory table
  // Either table is enough on its own: with the first text empty, the process is built from the
  // memory table.
  auto both = parsePsList("", PsListText({{"Memory Compression", 2000, "1:02:03.000", 64}}));
  EXPECT_EQ(both.at(0).workingSetKB, 32);
  EXPECT_EQ(both.at(0).virtualKB, 128);
  EXPECT_EQ(both.at(0).pageFaults, 10);
  // Output without a process table is an error, which keeps an unreachable host from looking like
  // a host without processes.
  EXPECT_THROW(parsePsList("PsList v1.4\r\nno such host\r\n", ""), ValueError);
}

TEST(ProcessMonitor, DiffGivesTopProcessesSharesAndRestarts) {
  // First of two samples. TP_Render is the one whose process id changes in the second, from 300 to
  // 301, with its CPU time falling from 10 to 5 seconds as the new process starts at zero.
  ProcSample a = Sample({{"ZynaroXServer", 100, "0:01:40.000", 500000},
                         {"sqlservr", 200, "0:00:50.000", 400000},
                         {"TP_Render", 300, "0:00:10.000", 100000},
                         {"Idle", 0, "0:16:40.000", 0},
                         {"tiny", 400, "0:00:00.000", 50}});
  ProcSample b = Sample({{"ZynaroXServer", 100, "0:02:40.000", 520000},
                         {"sqlservr", 200, "0:01:10.000", 400000},
                         {"TP_Render", 301, "0:00:05.000", 90000},
                         {"Idle", 0, "0:16:55.000", 0},
                         {"tiny", 400, "0:00:00.000", 50}});
  TSV d = diff(a, b);
  EXPECT_EQ(d.type(), "ProcCounters");
  EXPECT_THAT(d.keys(), ElementsAre("Machine", "Object", "Instance", "Counter", "Value", "Start", "Stop", "PIDCnt",
                                    "RebootCnt"));
  // CPU used: 60, 20, 15 (Idle) and 5 of 100 s; "tiny" has no share of either total.
  ASSERT_EQ(d.size(), 4u * 9u);
  std::vector<std::string> order;
  for (const auto& r : d)
    if (r[3] == Value("CPU Time")) order.push_back(r[2].str());
  EXPECT_THAT(order, ElementsAre("ZynaroXServer", "sqlservr", "Idle", "TP_Render"));
  // Looks a row up by process and counter. The return type is written out because it would
  // otherwise be a copy; the reference points into d, which must stay unchanged while it is used.
  // A missing row throws and so fails the test.
  auto find = [&](const std::string& name, const std::string& counter) -> const TSV::Row& {
    for (const auto& r : d)
      if (r[2] == Value(name) && r[3] == Value(counter)) return r;
    throw KeyError(name + " " + counter);
  };
  EXPECT_EQ(find("ZynaroXServer", "CPU Time")[4], Value(60.0));
  // 60 of the 100 seconds used in total, Idle included.
  EXPECT_EQ(find("ZynaroXServer", "CPU Share")[4], Value(0.6));
  // For sizes the value is the change, 520000 - 500000 = 20000, with start and stop in the two
  // columns after it.
  EXPECT_EQ(find("ZynaroXServer", "Private KB")[4], Value(20000));
  EXPECT_EQ(find("ZynaroXServer", "Private KB")[5], Value(500000));
  EXPECT_EQ(find("ZynaroXServer", "Private KB")[6], Value(520000));
  // The share refers to the memory in the second sample: 520000 + 400000 + 90000 + 0 + 50 =
  // 1010050. The 50 of "tiny" count in the total although it has no rows.
  EXPECT_EQ(find("sqlservr", "Private Share")[4], Value(400000.0 / 1010050.0));
  const auto& tp = find("TP_Render", "CPU Time");
  // After a restart the value is not stop minus start, which would be -5: the new process has used
  // its 5 seconds since the first sample, so they count in full.
  EXPECT_EQ(tp[4], Value(5.0));
  EXPECT_EQ(tp[5], Value(10.0));
  EXPECT_EQ(tp[6], Value(5.0));
  EXPECT_EQ(tp[7], Value(2));  // process ids 300 and 301
  EXPECT_EQ(tp[8], Value(1));  // the id changed: a restart
  EXPECT_EQ(find("ZynaroXServer", "Threads")[7], Value(1));
  EXPECT_EQ(find("ZynaroXServer", "Threads")[8], Value(0));

  // Only the top 30 by CPU time.
  std::vector<std::string> names;
  std::vector<Proc> many, later;
  // The names are filled in completely before a pointer to one is taken below; growing the vector
  // later would move the strings and leave those pointers dangling.
  for (int i = 0; i < 35; ++i) names.push_back("p" + std::to_string(i));
  for (int i = 0; i < 35; ++i) {
    many.push_back({names[i].c_str(), 1000 + i, "0:00:00.000", 0});
    // The first thirty processes use 2 seconds and the last five 1 second, so the limit of 30 has
    // to drop p30 to p34.
    later.push_back({names[i].c_str(), 1000 + i, i < 30 ? "0:00:02.000" : "0:00:01.000", 0});
  }
  TSV top = diff(Sample(many), Sample(later));
  EXPECT_EQ(top.size(), 30u * 9u);
  // Cuts the "p" off and reads the number: "p12" gives 12.
  for (const auto& r : top) EXPECT_LT(std::stoi(r[2].str().substr(1)), 30) << r[2].str();
}

TEST(ProcessMonitor, WmicRawXmlInstances) {
  // Entities must be decoded, &quot; to a quotation mark and &amp; to an ampersand. The second
  // instance has a CommandLine property without a VALUE, which must be missing from the map rather
  // than present as an empty text.
  auto inst = RAWXML_Handler::parse(
      "<COMMAND SEQUENCENUM=\"1\" ISSUEDBY=\"TARN\\zynadmin\" GENTIME=\"16-12-2026 10:00:00\">"
      "<REQUEST><COMMANDLINE>wmic process get</COMMANDLINE></REQUEST><RESULTS NODE=\"SRV01\"><CIM>"
      "<INSTANCE CLASSNAME=\"Win32_Process\"><PROPERTY NAME=\"CommandLine\" TYPE=\"string\"><VALUE>"
      "&quot;C:\\ZynaroX\\ZynaroXServer.exe&quot; -service &amp; more</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"ProcessId\" TYPE=\"uint32\"><VALUE>100</VALUE></PROPERTY></INSTANCE>"
      "<INSTANCE CLASSNAME=\"Win32_Process\"><PROPERTY NAME=\"CommandLine\" TYPE=\"string\"></PROPERTY>"
      "<PROPERTY NAME=\"ProcessId\" TYPE=\"uint32\"><VALUE>0</VALUE></PROPERTY></INSTANCE></CIM></RESULTS></COMMAND>");
  ASSERT_EQ(inst.size(), 2u);
  EXPECT_EQ(inst[0].at("CommandLine"), "\"C:\\ZynaroX\\ZynaroXServer.exe\" -service & more");
  EXPECT_EQ(inst[0].at("ProcessId"), "100");
  EXPECT_EQ(inst[1].count("CommandLine"), 0u);
  // Empty input, an unclosed element and a document type with an entity of its own are all
  // refused.
  for (const char* bad : {"", "<COMMAND>", "<!DOCTYPE x [<!ENTITY a \"b\">]><COMMAND>&a;</COMMAND>"})
    EXPECT_THROW(RAWXML_Handler::parse(bad), ValueError) << bad;
}

class MonitorHost : public LoneHost {
 protected:
  // Starts from a host with a PATH of two folders and adds the parts a test needs; update()
  // replaces a key that is already there.
  void host(nlohmann::json extra) {
    nlohmann::json j = {{"name", "SRV01"}, {"address", "10.1.0.1"}, {"environment", {{"PATH", "C:\\Tools;C:\\Bin"}}}};
    j.update(extra);
    load(j);
  }
};

TEST_F(MonitorHost, SamplesWithPsListAndWmicAndAcceptsTheLicence) {
  std::string raw =
      "<COMMAND><RESULTS NODE=\"SRV01\"><CIM><INSTANCE CLASSNAME=\"Win32_Process\">"
      "<PROPERTY NAME=\"CommandLine\"><VALUE>zx.exe -s</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"ProcessId\"><VALUE>100</VALUE></PROPERTY></INSTANCE></CIM></RESULTS></COMMAND>";
  host({{"programs",
         {{{"path", "C:\\Bin\\pslist.exe"}, {"output", PsListText({{"ZynaroXServer", 100, "0:00:01.000", 10}})}},
          {{"path", "C:\\Windows\\System32\\wbem\\wmic.exe"}, {"output", raw}}}}});
  // The name is looked up in the folders of PATH with .exe added: it is not in C:\Tools and is
  // found in C:\Bin. A name that contains a path is not looked up.
  EXPECT_EQ(getfullpath("pslist"), "C:\\Bin\\pslist.exe");
  EXPECT_FALSE(getfullpath("psexec"));
  EXPECT_FALSE(getfullpath("..\\pslist"));
  // Host names become part of the arguments, as in /node:SRV01, where a comma would separate two
  // hosts. The two odd names are therefore reported and left out, and the run list below shows
  // that no program was started for them.
  ProcMonitor m(log_.logger, {"SRV01", "bad,host", "a\"b"});
  ProcSample s = m.sample();
  ASSERT_EQ(s.hosts.size(), 1u);
  const auto& p = s.hosts.at("SRV01").at(0);
  EXPECT_EQ(p.name, "ZynaroXServer");
  // The name comes from pslist and the command line from wmic; the process id 100 joins the two.
  EXPECT_EQ(p.commandLine, "zx.exe -s");
  EXPECT_THAT(log_.text(), HasSubstr("ERROR: Not a host name for the process monitor: bad,host\n"));
  std::vector<std::vector<std::string>> runs;
  for (const auto& a : platform::Current().local().journal())
    if (a.action == "run") runs.push_back(a.argv);
  // One host takes three runs: the CPU table, the memory table with -m, and the command lines.
  // Neither of the first two carries the command line, hence the third.
  EXPECT_THAT(runs, ElementsAre(std::vector<std::string>{"C:\\Bin\\pslist.exe", "\\\\SRV01"},
                                std::vector<std::string>{"C:\\Bin\\pslist.exe", "-m", "\\\\SRV01"},
                                std::vector<std::string>{"C:\\Windows\\System32\\wbem\\wmic.exe", "/node:SRV01",
                                                         "process", "get", "ProcessId,CommandLine", "/format:rawxml"}));
  // PsList asks for its licence to be accepted on first use, which would stall an unattended run;
  // the value under the current user answers that beforehand.
  auto key = platform::Current().local().registry()->open(platform::RegRoot::CurrentUser, "Software\\Sysinternals\\PsList",
                                                          platform::RegView::Process, false, false);
  EXPECT_EQ(key->value("EulaAccepted")->dword(), 1u);
  // The tool name becomes the last part of a registry key, so a backslash or an empty name would
  // lead to another key and is refused.
  EXPECT_FALSE(AcceptEULA(log_.logger, "a\\b"));
  EXPECT_FALSE(AcceptEULA(log_.logger, ""));
}

TEST_F(MonitorHost, WithoutPsListNothingIsSampled) {
  // No extra parts: the PATH is there, but neither folder holds a program.
  host(nlohmann::json::object());
  ProcMonitor m(log_.logger, {"SRV01"});
  EXPECT_TRUE(m.sample().hosts.empty());
  EXPECT_THAT(log_.text(), HasSubstr("ERROR: pslist.exe not found\n"));
}

// ---- Windows event logs ----

std::string Cim(const DateTime& t) {
  // Writes a time in the form WMI uses, fraction and offset in minutes included: 16/12/2026
  // 10:00:00 becomes 20261216100000.000000+060.
  char s[40];
  std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d.000000+060", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return s;
}

TEST_F(MonitorHost, EventLogsNewestFirstWithinMinutesAndMessagesFromInsertionStrings) {
  // The events are dated back from the current time, because the limit in minutes used below is
  // measured against the clock; fixed dates would fall out of it.
  DateTime now = LocalNow();
  // The event id is 7000 plus the record number, so a row can be traced by either: record 2 is
  // 7002 and record 3 is 7003.
  auto ev = [&](int record, const char* log, const char* source, const char* type, int agoMinutes,
                nlohmann::json message, nlohmann::json inserts) {
    return nlohmann::json{{"Logfile", log},           {"RecordNumber", record},
                          {"SourceName", source},     {"EventCode", 7000 + record},
                          {"Type", type},             {"TimeGenerated", {{"datetime", Cim(now.plusSeconds(-60 * agoMinutes))}}},
                          {"Message", message},       {"InsertionStrings", inserts},
                          {"ComputerName", "SRV01"}};
  };
  host({{"event_log",
         {ev(1, "Application", "ZynaroX", "Error", 120, "old", nullptr),
          ev(2, "Application", "ZynaroX", "Warning", 5, nullptr, {"TP_Render", "3"}),
          ev(3, "Application", "Disk", "Error", 1, "Rebooting TP 3", nullptr),
          ev(4, "System", "Service Control Manager", "Error", 2, "stopped", nullptr),
          ev(5, "Application", "Tarn\\Roreruda Backup", "Information", 3, "", nlohmann::json::array())}}});
  TSV all = getWindowsEventLog(log_.logger, {"SRV01"}, {"Application", "System"});
  EXPECT_EQ(all.type(), "WindowsEventLog");
  EXPECT_THAT(all.keys(), ElementsAre("RecordNumber", "EventLog", "SourceName", "EventType", "ComputerName",
                                      "TimeGenerated", "EventID", "Message"));
  std::vector<std::int64_t> records;
  for (const auto& r : all) records.push_back(r[0].asInt());
  // Sorted newest first within a log, with the logs in the order asked. Record 4 is 2 minutes old,
  // yet it stands behind record 1 at 120 minutes, since System comes after Application.
  EXPECT_THAT(records, ElementsAre(3, 5, 2, 1, 4));
  // This event has no message of its own, so its insertion strings are joined with a comma.
  EXPECT_EQ(all[2][7], Value("TP_Render, 3"));
  EXPECT_EQ(all[2][6], Value(7002));
  EXPECT_TRUE(all[0][5].isDateTime());

  // The 10 minutes leave out record 1, which is 120 minutes old.
  TSV recent = getWindowsEventLog(log_.logger, {"SRV01"}, {"Application"}, 10);
  records.clear();
  for (const auto& r : recent) records.push_back(r[0].asInt());
  EXPECT_THAT(records, ElementsAre(3, 5, 2));

  EventCounts c = countWindowsEventLog(all);
  EXPECT_EQ(c.errors, 2u);  // ZynaroX (1) and Rebooting TP (3); not the service's
  // The warning is record 2. Record 5 has a selected source too, but as Information it counts in
  // neither sum.
  EXPECT_EQ(c.warnings, 1u);
  LogCapture out;
  analyzeWindowsEventLog(out.logger, recent);
  std::string text = out.text();
  // rfind with position 0 tests whether the text begins with this heading.
  EXPECT_EQ(text.rfind("ZynaroX events\n", 0), 0u);
  EXPECT_THAT(text, HasSubstr("\tSRV01\tError\tDisk\t7003\tRebooting TP 3\n"));
  EXPECT_THAT(text, Not(HasSubstr("Service Control")));
  // A message of blanks counts as no message, and without insertion strings nothing is left. A
  // real message wins over the insertion strings.
  EXPECT_EQ(SafeFormatMessage("  ", {}), "");
  EXPECT_EQ(SafeFormatMessage("text", {"a"}), "text");

  // A log name cannot change the query; an unknown host is passed over.
  EXPECT_EQ(getWindowsEventLog(log_.logger, {"SRV01", "NOSUCH"}, {"Application' Or Logfile = 'System"}).size(), 0u);
}

// ---- workbooks ----

class Workbooks : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = WorkDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override { fs::remove_all(folder_); }
  // Two sheets; the second has a gap of two empty rows before its last record.
  fs::path twoSheets() {
    fs::path p = folder_ / "book.xml";
    XMLMultiSheetExport x(p.string());
    x.openSheet("Jobs & <Pages>");
    x.writeRow({Value("ID"), Value("Name"), Value("Pages")});
    x.writeRow({Value(7), Value("a, \"b\""), Value(2.5)});
    x.writeRow({Value(8), Value("line1\nline2"), Value(true)});
    x.closeSheet();
    x.openSheet("Counters");
    x.writeRow({Value("Counter"), Value("Value")});
    x.writeRow({Value("CPU"), Value(90)});
    // A row whose values are missing or empty counts as empty, just like the row without cells
    // after it; together they form the gap that the record set test reads across.
    x.writeRow({Value(), Value("")});
    x.writeRow({});
    x.writeRow({Value("Memory"), Value(512)});
    // The second sheet is still open here, so close() has to finish it along with the workbook.
    x.close();
    return p;
  }
  fs::path folder_;
};

TEST_F(Workbooks, MultiSheetFormHasTheHeaderAndOneWorksheetPerSheet) {
  std::string text = ReadFile(twoSheets());
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<?mso-application progid=\"Excel.Sheet\"?>\r\n", 0), 0u);
  // The creation time is fixed, which makes the output the same on each run.
  EXPECT_THAT(text, HasSubstr("  <Created>2005-06-21T10:03:06Z</Created>\r\n"));
  EXPECT_THAT(text, HasSubstr(" </Styles>\r\n <Worksheet ss:Name=\"Jobs &amp; &lt;Pages&gt;\">\r\n"
                              "  <Table x:FullColumns=\"1\" x:FullRows=\"1\">\r\n<Row>\r\n"
                              "<Cell><Data ss:Type=\"String\">ID</Data></Cell>\r\n"));
  // The line break is written as &#10; to survive reading, and the boolean is stored as the text
  // "True", which is also how it reads back.
  EXPECT_THAT(text, HasSubstr("<Cell><Data ss:Type=\"String\">line1&#10;line2</Data></Cell>\r\n"
                              "<Cell><Data ss:Type=\"String\">True</Data></Cell>\r\n"));
  EXPECT_THAT(text, HasSubstr("  </Table>\r\n  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">\r\n"
                              "   <Selected/>\r\n"));
  EXPECT_THAT(text, HasSubstr(" <Worksheet ss:Name=\"Counters\">\r\n"));
  // First and last occurrence are the same, so exactly one sheet is marked as selected; by the
  // check above it is the first.
  EXPECT_EQ(text.find("<Selected/>"), text.rfind("<Selected/>"));
  // The closing lines are 28 characters long: 13 and 11 for the two tags, the leading blank
  // included, plus 2 for each line end.
  EXPECT_EQ(text.substr(text.size() - 28), " </Worksheet>\r\n</Workbook>\r\n");
  EXPECT_EQ(text.find("Sheet1"), std::string::npos);
}

TEST_F(Workbooks, SheetNamesAndOrderAreChecked) {
  fs::path p = folder_ / "bad.xml";
  {
    XMLMultiSheetExport x(p.string());
    // Forbidden characters, an empty name, and one of 32 characters, where 31 is the limit tested
    // below. The last name is built with its length, as the zero byte would otherwise end it after
    // "a".
    const std::vector<std::string> bad_names = {"", "a:b", "a\\b", "a/b", "a?b", "a*b", "[a]",
                                                std::string(32, 'x'), std::string("a\0b", 3)};
    for (const auto& bad : bad_names)
      EXPECT_THROW(x.openSheet(bad), ValueError) << bad;
    // Rows and closeSheet() need an open sheet, and a second sheet cannot be opened before the
    // first is closed. Breaking this order is a UsageError, while a bad name is a ValueError.
    EXPECT_THROW(x.writeRow({Value(1)}), UsageError);
    EXPECT_THROW(x.closeSheet(), UsageError);
    x.openSheet(std::string(31, 'x'));
    EXPECT_THROW(x.openSheet("other"), UsageError);
    x.closeSheet();
    // Sheet names must differ in more than case: these 31 capitals clash with the 31 small letters
    // used before.
    EXPECT_THROW(x.openSheet(std::string(31, 'X')), ValueError);
    // Dropped without close: nothing is left behind.
  }
  EXPECT_FALSE(fs::exists(p));
  // Comparing with the end iterator shows that the folder is empty, so no temporary file is left
  // either.
  EXPECT_EQ(fs::directory_iterator(folder_), fs::directory_iterator());
  XMLMultiSheetExport empty(p.string());
  // A workbook without sheets can be closed, and it reads as a set without records.
  empty.close();
  ExcelRecordSet r(p.string());
  EXPECT_EQ(r.size(), 0u);
}

TEST_F(Workbooks, RecordSetsReadSheetsByTheirFirstRowAndStopAtEmptyRows) {
  fs::path p = twoSheets();
  // Excel itself is absent here and starting it fails, but the record sets below read the file
  // without it.
  EXPECT_FALSE(IsExcelInstalled());
  EXPECT_FALSE(GenerateCache());
  EXPECT_THROW(Application(), OSError);

  // Without a sheet name the first sheet is read. Its first row gives the keys and is not counted
  // as a record.
  ExcelRecordSet jobs(p.string());
  EXPECT_THAT(jobs.keys(), ElementsAre("ID", "Name", "Pages"));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["ID"], Value(7));
  EXPECT_EQ(jobs[0]["Name"], Value("a, \"b\""));
  EXPECT_EQ(jobs[0]["Pages"], Value(2.5));
  EXPECT_EQ(jobs[1]["Name"], Value("line1\nline2"));
  EXPECT_EQ(jobs[1]["Pages"], Value("True"));
  EXPECT_THROW(jobs[0]["Missing"], KeyError);

  // The third argument is the number of empty rows in a row that ends the reading. The gap is two
  // rows, so 1 and 2 both stop after CPU, and 3 gets across to Memory. The empty rows themselves
  // give no records, hence 2 and not 4.
  ExcelRecordSet one(p.string(), "Counters", 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["Value"], Value(90));
  ExcelRecordSet two(p.string(), "Counters", 2);
  EXPECT_EQ(two.size(), 1u);
  ExcelRecordSet three(p.string(), "Counters", 3);
  ASSERT_EQ(three.size(), 2u);
  std::vector<std::string> names;
  for (const auto& rec : three) names.push_back(rec["Counter"].str());
  EXPECT_THAT(names, ElementsAre("CPU", "Memory"));
  // An unknown sheet in a good file is a ValueError; a file that cannot be opened is an OSError.
  EXPECT_THROW(ExcelRecordSet(p.string(), "Sheet9"), ValueError);
  EXPECT_THROW(ExcelRecordSet((folder_ / "missing.xml").string()), OSError);
}

TEST_F(Workbooks, ReaderRefusesWhatIsNoWorkbook) {
  // The common start of the cases that break a row or cell position; the rest of each text closes
  // it again, so the position is the sole reason for refusal.
  const std::string row = "<Workbook><Worksheet ss:Name=\"S\"><Table>";
  // Positions count from 1 up to 1048576 rows and 16384 columns, and they must rise. The cases try
  // 0, one past either limit, a number too large to hold, a step backwards and a text that is no
  // number.
  const std::string cases[] = {
      "",
      "<Other/>",
      "<Workbook><Worksheet>",
      row + "<Row ss:Index=\"0\"/></Table></Worksheet></Workbook>",
      row + "<Row ss:Index=\"1048577\"/></Table></Worksheet></Workbook>",
      row + "<Row ss:Index=\"99999999999999999999999\"/></Table></Worksheet></Workbook>",
      row + "<Row ss:Index=\"3\"/><Row ss:Index=\"2\"/></Table></Worksheet></Workbook>",
      row + "<Row><Cell ss:Index=\"16385\"/></Row></Table></Worksheet></Workbook>",
      row + "<Row><Cell ss:Index=\"x\"/></Row></Table></Worksheet></Workbook>",
      "<!DOCTYPE Workbook [<!ENTITY a \"aaaa\">]><Workbook>&a;</Workbook>",
  };
  for (const auto& c : cases) {
    try {
      platform::ParseWorkbook(c);
      // The case with a document type may be either read or refused, the others must throw. A
      // refusal has to carry code 13, the Windows code for invalid data.
      if (c.find("DOCTYPE") == std::string::npos) ADD_FAILURE() << "accepted: " << c;
    } catch (const platform::WinError& e) {
      EXPECT_EQ(e.code(), 13) << c;
    }
  }
  // Positions by index leave gaps; the last row sits where it says.
  auto book = platform::ParseWorkbook(row + "<Row ss:Index=\"5\"><Cell ss:Index=\"3\"><Data ss:Type=\"Number\">4"
                                            "</Data></Cell></Row></Table></Worksheet></Workbook>");
  ASSERT_EQ(book.size(), 1u);
  // Row index 5 gives five rows, the data being in rows[4], and column index 3 gives three cells,
  // the first two of them empty.
  ASSERT_EQ(book[0].rows.size(), 5u);
  ASSERT_EQ(book[0].rows[4].cells.size(), 3u);
  EXPECT_FALSE(book[0].rows[4].cells[0]);
  EXPECT_EQ(book[0].rows[4].cells[2]->text, "4");
  // Wide rows claimed by ss:Index in a small file: refused before they take memory.
  std::string wide = row;
  // Each row takes about forty characters but claims 16384 cells, so 200 of them would ask for
  // 3276800.
  for (int i = 0; i < 200; ++i) wide += "<Row><Cell ss:Index=\"16384\"/></Row>";
  wide += "</Table></Worksheet></Workbook>";
  try {
    platform::ParseWorkbook(wide);
    ADD_FAILURE() << "200 rows of 16384 positions accepted";
  } catch (const platform::WinError& e) {
    EXPECT_EQ(e.code(), 13);
  }
  // A sheet that uses the last row and column still reads.
  book = platform::ParseWorkbook(row + "<Row ss:Index=\"1048576\"><Cell ss:Index=\"16384\"><Data>z</Data></Cell>"
                                       "</Row></Table></Worksheet></Workbook>");
  // Over a million rows are accepted when just one of them is wide, so the refusal above is not a
  // matter of row count or width alone.
  EXPECT_EQ(book.at(0).rows.size(), 1048576u);
  EXPECT_EQ(book.at(0).rows.back().cells.back()->text, "z");
  // Nesting 10^5 deep inside a cell neither crashes nor counts as data.
  std::string deep = row + "<Row><Cell><Data>";
  // A reader that calls itself for each level could run out of stack here.
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  for (int i = 0; i < 100000; ++i) deep += "</b>";
  deep += "</Data></Cell></Row></Table></Worksheet></Workbook>";
  book = platform::ParseWorkbook(deep);
  EXPECT_EQ(book.at(0).rows.at(0).cells.at(0)->text, "");
}

// The workbook as another reader sees it: LibreOffice, headless, one CSV per sheet.
TEST_F(Workbooks, LibreOfficeReadsBothSheets) {
  // LibreOffice is optional: where the shell does not find it, the test is skipped and not failed.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  fs::path p = twoSheets();
  // A profile inside the work folder keeps the run apart from a LibreOffice the user has open and
  // from its settings; TearDown removes it with the rest.
  fs::path out = folder_ / "csv", profile = folder_ / "profile";
  // The single quotes matter: the filter description contains blanks and parentheses, which the
  // shell would otherwise take apart.
  std::string cmd = "soffice -env:UserInstallation=file://" + profile.string() +
                    " --headless --infilter=\"MS Excel 2003 XML\" --convert-to "
                    "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' --outdir '" +
                    out.string() + "' '" + p.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  ASSERT_THAT(files, ElementsAre("book-Counters.csv", "book-Jobs & <Pages>.csv"));
  EXPECT_EQ(ReadFile(out / "book-Jobs & <Pages>.csv"),
            "ID,Name,Pages\n7,\"a, \"\"b\"\"\",2.5\n8,\"line1\nline2\",True\n");
  // The two empty rows are really in the file, as lines with just a comma. It is ExcelRecordSet
  // that skips them, not the export.
  EXPECT_EQ(ReadFile(out / "book-Counters.csv"), "Counter,Value\nCPU,90\n,\n,\nMemory,512\n");
}

}  // namespace
}  // namespace zyn::diag
