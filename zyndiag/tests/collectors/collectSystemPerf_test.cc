// The performance collector: the choice of processes per statistic with their shares, the
// throughput figures of the tool's output, and a real iperf3 between the demo's server and
// satellite on loopback addresses.
#include "zyndiag/lib/collect/collectSystemPerf.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include "support/diag/diagUtils.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag::collectSystemPerf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uses repr() for the value, so that a share such as 5.0 keeps its decimal and differs visibly
// from a count of 5.
std::vector<std::string> Lines(const DiagResultSet& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows)
    out.push_back(r->machine().str() + " | " + r->object().str() + " | " + r->instance().str() + " | " +
                  r->counter().str() + " = " + r->value().repr());
  return out;
}

// A process whose eleven statistics are all `other`, but for page faults and thread count.
ProcessStats Process(const std::string& name, std::int64_t id, std::int64_t other, std::int64_t pageFaults,
                     std::int64_t threads) {
  // The third field is the handle count, ten times the ID, so process 4 shows 40. The eleven
  // values follow the header from its fourth name on: values[0] is CPU Time, so values[i] belongs
  // to header()[i + 3].
  ProcessStats p{name, id, id * 10, std::vector<std::int64_t>(11, other)};
  p.values[2] = pageFaults;  // "Page Faults"
  p.values[7] = threads;     // "Thread Count"
  return p;
}

TEST(ProcessRows, TopThreePerStatisticWithTheirShares) {
  EXPECT_THAT(header(), ElementsAre("Name", "ID", "Handle Count", "CPU Time", "Other Transfer Count", "Page Faults",
                                    "Page File Usage", "Peak Page File Usage", "Peak Virtual Size",
                                    "Read Transfer Count", "Thread Count", "Virtual Size", "Working Set Size",
                                    "Write Transfer Count"));
  // Page faults of 50, 30, 15 and 5 percent choose a, b and c; d is chosen for its threads
  // only and shows no statistic of 3 percent or less. Thread counts of a, b and c are equal:
  // the later process comes first, so c and b are chosen with d.
  DiagResultSet rows;
  // Each statistic adds up to 100 over the four processes (40 + 30 + 27 + 3, 50 + 30 + 15 + 5, 10
  // + 10 + 10 + 70), so every input number is also its expected percentage.
  processRows(rows, "srv", "SystemPerf",
              {Process("a", 1, 40, 50, 10), Process("b", 2, 30, 30, 10), Process("c", 3, 27, 15, 10),
               Process("d", 4, 3, 5, 70)});
  std::vector<std::string> d, a;
  for (const auto& l : Lines(rows)) {
    // The prefix is 24 characters long; cutting it off leaves "counter = value".
    if (l.rfind("srv | System Perf | d | ", 0) == 0) d.push_back(l.substr(24));
    if (l.rfind("srv | System Perf | a | ", 0) == 0) a.push_back(l.substr(24));
  }
  // Being chosen for one statistic brings in the others above the limit too: page faults show at 5
  // percent although d is not among their top three. Its statistics at exactly 3 percent are left
  // out. ID and handle count come without a share.
  EXPECT_THAT(d, ElementsAre("ID = 4", "Handle Count = 40", "Page Faults = 5", "Page Faults Perc = 5.0",
                             "Thread Count = 70", "Thread Count Perc = 70.0"));
  // ID and handle count take two rows, then each of the eleven statistics takes a value row and a
  // share row. Statistic i therefore starts at 2 + 2 * i: page faults (2) at 6, thread count (7)
  // at 16. The size is asserted first because the lines below index into the vector.
  ASSERT_EQ(a.size(), 2u + 2 * 11);
  EXPECT_EQ(a[0], "ID = 1");
  EXPECT_EQ(a[1], "Handle Count = 10");
  EXPECT_EQ(a[2], "CPU Time = 40");
  EXPECT_EQ(a[3], "CPU Time Perc = 40.0");
  EXPECT_EQ(a[6], "Page Faults = 50");
  EXPECT_EQ(a[7], "Page Faults Perc = 50.0");
  EXPECT_EQ(a[16], "Thread Count = 10");
  EXPECT_EQ(a[17], "Thread Count Perc = 10.0");
  // Several statistics choose a, b and c, yet each process may be written only once; a repeated
  // process would show here as a repeated share.
  std::vector<std::string> faults;
  for (const auto& l : Lines(rows))
    if (l.find("| Page Faults Perc") != std::string::npos) faults.push_back(l);
  EXPECT_THAT(faults, ElementsAre("srv | System Perf | a | Page Faults Perc = 50.0",
                                  "srv | System Perf | b | Page Faults Perc = 30.0",
                                  "srv | System Perf | c | Page Faults Perc = 15.0",
                                  "srv | System Perf | d | Page Faults Perc = 5.0"));
}

TEST(ProcessRows, InstancesOfOneProgramAndEmptyStatistics) {
  DiagResultSet rows;
  // Two instances of one program share an instance, told apart by their ID rows; a
  // statistic whose total is 0 gives no shares; 1 of 3 is 33.3 percent.
  ProcessStats one{"svchost.exe", 7, 70, std::vector<std::int64_t>(11, 0)}, two = one;
  two.id = 9;
  one.values[0] = 1;
  two.values[0] = 2;
  // CPU time totals 1 + 2 = 3, which gives 33.3 and 66.7 after rounding to one decimal. The other
  // ten statistics total 0 and give neither value nor share rows. Fewer than three processes are
  // accepted as they are.
  processRows(rows, "srv", "SystemPerf", {one, two});
  EXPECT_THAT(Lines(rows), ElementsAre("srv | System Perf | svchost.exe | ID = 7",
                                       "srv | System Perf | svchost.exe | Handle Count = 70",
                                       "srv | System Perf | svchost.exe | CPU Time = 1",
                                       "srv | System Perf | svchost.exe | CPU Time Perc = 33.3",
                                       "srv | System Perf | svchost.exe | ID = 9",
                                       "srv | System Perf | svchost.exe | Handle Count = 70",
                                       "srv | System Perf | svchost.exe | CPU Time = 2",
                                       "srv | System Perf | svchost.exe | CPU Time Perc = 66.7"));
  // An empty process list gives no rows and no error.
  DiagResultSet none;
  processRows(none, "srv", "SystemPerf", {});
  EXPECT_TRUE(none.rows.empty());
}

TEST(Bandwidth, FiguresOfTheToolsOutput) {
  using Figures = std::pair<double, double>;
  // The text in `what` is printed when a case fails, as all cases share one assertion.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Figures expected;
  } cases[] = {
      {"two summary lines", {"[  4]  0.0-10.0 sec  1.10 GBytes   941 Mbits/sec", "[  5]  0.0-10.0 sec  1.19 GBytes  1.02 Gbits/sec"},
       {941.0, 1020.0}},
      {"any case and blanks", {"  x 5 MBITS/SEC  ", "y 2.5 gbits/Sec\r"}, {5.0, 2500.0}},
      {"one summary line", {"[  4]  0.0-10.0 sec  1.10 GBytes   941 Mbits/sec", "iperf Done."}, {0, 0}},
      {"nothing", {}, {0, 0}},
      // Both directions in one run: the receiver's summary lines count, the interval
      // lines and the sender's do not.
      {"both directions",
       {"[  5][TX-C]   0.00-1.00   sec   805 MBytes  6.74 Gbits/sec   14   4.37 MBytes",
        "[  7][RX-C]   0.00-1.00   sec   686 MBytes  5.75 Gbits/sec",
        "- - - - - - - - - - - - - - - - - - - - - - - - -",
        "[ ID][Role] Interval           Transfer     Bitrate         Retr",
        "[  5][TX-C]   0.00-1.00   sec   805 MBytes  6.74 Gbits/sec   14             sender",
        "[  5][TX-C]   0.00-1.01   sec   804 MBytes  941 Mbits/sec                  receiver",
        "[  7][RX-C]   0.00-1.00   sec   690 MBytes  5.78 Gbits/sec   10             sender",
        "[  7][RX-C]   0.00-1.01   sec   686 MBytes  1.02 Gbits/sec                  receiver", "", "iperf Done."},
       {941.0, 1020.0}},
      {"one receiver line", {"a 1 Mbits/sec", "b 2 Mbits/sec", "c 941 Mbits/sec  receiver"}, {0, 0}},
  };
  // Mbits count as they are and Gbits times 1000, so 1.02 Gbits/sec is 1020. Exactly two usable
  // lines fill the pair in their order; one or none gives {0, 0}. Once a receiver line is present
  // only such lines count, which is why the last case yields zeros despite its three speeds.
  for (const auto& c : cases) EXPECT_EQ(BandwidthFromIperfOutput(nullptr, c.lines), c.expected) << c.what;
  // A unit without a number in front of it throws, which keeps unreadable output apart from
  // missing output, where the result is {0, 0}.
  EXPECT_THROW(BandwidthFromIperfOutput(nullptr, {"x Mbits/sec", "y Gbits/sec"}), std::exception);
  EXPECT_EQ(getBandWidthValue(nullptr, "12.5 Gbits/sec"), 12500.0);
}

// ---- over the demo installation ----

class SystemPerfTest : public test::DemoFixture {
 protected:
  // The last two parts of the address come from the process ID, and the modulo plus one keeps them
  // between 1 and 250. Process 1000 gives 3 + 1 and 0 + 1, hence 127.66.4.1.
  void SetUp() override {
    DemoFixture::SetUp();
    // A loopback address of this test's own, so that runs side by side do not meet.
    traffic = "127.66." + std::to_string((::getpid() >> 8) % 250 + 1) + "." + std::to_string(::getpid() % 250 + 1);
    // Besides the address, the satellite gets a service and a process 2800 that stand for an iperf
    // server left running. The throughput test expects both to be removed before a new server
    // starts.
    editHost("zynsat1", [this](nlohmann::json& j) {
      j["traffic_address"] = traffic;
      j["services"] = nlohmann::json::parse(R"([{"Name": "iperfsvc", "DisplayName": "iperf service", "State": "Running"}])");
      j["processes"].push_back({{"ProcessId", 2800}, {"Name", "iperf.exe"}});
    });
    load();
  }
  // The defaults allow the network test: the local system is the server host itself. Passing
  // another name is how a test switches that condition off. The application folder is where
  // networkspeed.txt is expected afterwards.
  RunParams params(const std::string& localSystem = "ZYNMAIN") {
    RunParams p;
    p.values[kCategory] = "SystemPerf";
    p.values[kLocalSystem] = localSystem;
    p.values[kLocalHost] = "zynmain";
    p.values[kNetworkTest] = true;
    p.values[kLocalAppDir] = "C:\\zyndiag";
    p.setTexts(kHosts, {"ZYNMAIN", "ZYNSAT1"});
    p.WMICache = std::make_shared<WMICache2>(logger);
    return p;
  }
  // Returns a copy of the host's recorded actions. An unknown name also gives an empty list, so a
  // misspelt host would let the empty() checks below pass; the names are compared exactly, in
  // upper case.
  std::vector<platform::HostAction> journal(const std::string& host) {
    for (const auto& e : platform::Current().entries())
      if (e.name == host) return e.host->journal();
    return {};
  }
  std::string traffic;
};

// Processes of this machine whose command line names the address.
std::vector<std::string> ProgramsFor(const std::string& address) {
  std::vector<std::string> out;
  // Entries of /proc that are not processes, and processes that end meanwhile, have no readable
  // cmdline; they yield an empty string and drop out below.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cl((std::istreambuf_iterator<char>(in)), {});
    // The kernel separates the arguments with NUL bytes; blanks make the line readable in a
    // failure message.
    for (char& c : cl)
      if (c == '\0') c = ' ';
    // Both words are required, because another test process may be running iperf3 on its own
    // address at the same time.
    if (cl.find("iperf3") != std::string::npos && cl.find(address) != std::string::npos) out.push_back(cl);
  }
  return out;
}

TEST_F(SystemPerfTest, RealThroughputBetweenServerAndSatellite) {
  // Two things are needed: the demo host must offer its client program, and a real iperf3 must be
  // on this machine's path. Otherwise the test is skipped, not failed.
  if (!platform::Current().local().hasProgram("C:\\Program Files\\Tarn\\ZynaroX\\Development\\bin\\iperf3.exe") ||
      system("command -v iperf3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "iperf3 is not installed on this machine";
  RunParams p = params();
  PerfEnv env;
  // Shortens the measurement to one second, since the traffic is real.
  env.testSeconds = 1;
  DiagResultSet rows = collect(logger, p, env);
  std::map<std::string, double> speeds;
  for (const auto& r : rows.rows)
    if (r->object() == Value("Network Speed"))
      speeds[r->machine().str() + " " + r->instance().str() + " " + r->counter().str()] = r->value().asReal();
  // One figure per direction is expected. Real speeds vary from run to run, so the checks below
  // only ask for more than 0.
  ASSERT_EQ(speeds.size(), 2u) << text();
  EXPECT_GT(speeds["zynmain ZYNSAT1 Network Speed Mbits/sec"], 0) << text();
  EXPECT_GT(speeds["zynsat1 ZYNMAIN Network Speed Mbits/sec"], 0) << text();
  // Neither the server nor the client may outlive the collection.
  EXPECT_TRUE(ProgramsFor(traffic).empty());
  EXPECT_TRUE(fs::exists(drive("zynmain", "C") / "zyndiag/networkspeed.txt"));

  std::vector<std::string> actions;
  for (const auto& a : journal("ZYNSAT1")) {
    std::string line = a.action;
    for (const auto& w : a.argv) line += " " + w;
    actions.push_back(line);
  }
  // The one-off server ends after its test; it is ended in any case, and is still listed
  // when it has not ended yet.
  if (actions.size() == 4) {
    EXPECT_THAT(actions[3], ::testing::StartsWith("Win32_Process.Terminate "));
    // Dropping the optional fourth action leaves the same three to compare in both cases.
    actions.pop_back();
  }
  // The order matters: the old service and process are removed first, and only then is the new
  // server created on its port.
  EXPECT_THAT(actions, ElementsAre("Win32_Service.Delete iperfsvc", "Win32_Process.Terminate 2800",
                                   "Win32_Process.Create c:\\iperf3.exe -s -1 -p 5001"));
  std::vector<std::string> runs;
  for (const auto& a : journal("ZYNMAIN"))
    if (a.action == "run") runs.push_back(a.argv.size() > 1 ? a.argv[1] + " " + a.argv[2] + " " + a.argv[5] : "");
  // A single client run must supply both directions, so exactly one entry is allowed.
  EXPECT_THAT(runs, ElementsAre("-c ZYNSAT1 --bidir"));
  // Process rows of both hosts, the server's process 0 left out.
  bool sat = false, idle = false;
  // Looks for one known satellite process as proof that the second host was listed, and for the
  // idle process, which must be absent.
  for (const auto& r : rows.rows) {
    sat = sat || (r->machine() == Value("zynsat1") && r->instance() == Value("FW_Satellite.exe"));
    idle = idle || r->instance() == Value("System Idle Process");
  }
  EXPECT_TRUE(sat);
  EXPECT_FALSE(idle);
}

TEST_F(SystemPerfTest, NoTestWhereItCannotRun) {
  // The server host is not the host running the program.
  RunParams p = params("ZYNSAT1");
  DiagResultSet rows = collect(logger, p);
  for (const auto& r : rows.rows) EXPECT_NE(r->object(), Value("Network Speed"));
  // Nothing was touched on the satellite: even the leftover service and process from SetUp stay
  // when the test cannot run.
  EXPECT_TRUE(journal("ZYNSAT1").empty());

  // No server tool on the satellite.
  fs::remove(drive("zynsat1", "C") / "iperf3.exe");
  load();
  // Builds new parameters because p still names ZYNSAT1 as the local system, which alone would
  // prevent the test.
  p = params();
  collect(logger, p);
  EXPECT_THAT(text(), HasSubstr("iperf server path on host ZYNSAT1: D:\\Tarn\\Satellite\\Development\\bin\\iperf3.exe "
                                "not found\n"));
  EXPECT_THAT(text(), HasSubstr("ERROR: Iperf tool is not installed on host ZYNSAT1\n"));
  // The missing tool is noticed before any clean-up, so the satellite's journal is still empty.
  EXPECT_TRUE(journal("ZYNSAT1").empty());

  // No client tool here: no test at all.
  editHost("zynmain", [](nlohmann::json& j) { j["programs"].erase(1); });
  load();
  p = params();
  collect(logger, p);
  // collect writes to the caller's parameters: the flag was true in params() and is turned off
  // when the client tool is missing. Code that reuses p afterwards sees the changed value.
  EXPECT_EQ(p.values.get(kNetworkTest), Value(false));
  EXPECT_THAT(text(), HasSubstr("ERROR: Iperf tool is not installed on local system ZYNMAIN. Path c:\\iperf3.exe not "
                                "found.\n"));
}

TEST_F(SystemPerfTest, AFailureWhileListingProcessesEndsThatHostOnly) {
  editHost("zynmain", [](nlohmann::json& j) { j["processes"][0]["CreationDate"] = {{"datetime", 1}}; });
  load();
  RunParams p = params();
  // Leaves only the process listing, so the logged failure cannot come from a throughput test.
  p.values[kNetworkTest] = false;
  DiagResultSet rows = collect(logger, p);
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to retrieve info for host ZYNMAIN ([WinError 13]"));
  // Must come first: the loop below would pass on an empty list, and Lines(rows)[0] needs a row.
  ASSERT_FALSE(rows.rows.empty());
  for (const auto& r : rows.rows) EXPECT_EQ(r->machine(), Value("zynsat1"));
  EXPECT_EQ(Lines(rows)[0], "zynsat1 | System Perf | System | ID = 4");
}

TEST_F(SystemPerfTest, WmiHelpers) {
  // The cache is a temporary that is gone after this statement, so the connection has to stay
  // usable without it.
  WmiConnection wmi = WMICache2(logger).getProvider("ZYNSAT1");
  ASSERT_TRUE(wmi);
  // An empty command line gives no process ID and a debug line; it does not throw.
  EXPECT_FALSE(WMICreateProcess(logger, wmi, "", "ZYNSAT1", 0));
  EXPECT_THAT(text(), HasSubstr("DEBUG: [WMICreateProcess] Failed to create process \"\" on host ZYNSAT1\n"));
  auto pid = WMICreateProcess(logger, wmi, "C:\\x\\tool.exe -a", "ZYNSAT1", 0);
  ASSERT_TRUE(pid);
  // The process is listed under the program's file name, without the folder and the argument of
  // its command line.
  auto listed = wmi->query("Select * From Win32_Process Where Name = \"tool.exe\"");
  ASSERT_EQ(listed.size(), 1u);
  // The object path quotes the process ID although it is a number.
  EXPECT_EQ(WMIGetObjPath(listed[0]), "Win32_Process.Handle=\"" + std::to_string(*pid) + "\"");
  // Ends the process by name, not by the ID returned above.
  WMIDestroyProcess(logger, wmi, "tool.exe", "ZYNSAT1");
  EXPECT_TRUE(wmi->query("Select * From Win32_Process Where Name = \"tool.exe\"").empty());
  // The service is looked up by its display name, while the logged object path carries its Name,
  // iperfsvc. It was the only service SetUp defined, so the query for all services must then be
  // empty.
  WMIDeleteService(logger, wmi, "iperf service", "ZYNSAT1");
  EXPECT_TRUE(wmi->query("Select * From Win32_Service").empty());
  EXPECT_THAT(text(), HasSubstr("DEBUG: Win32_Service.Name=\"iperfsvc\"\n"));
}

}  // namespace
}  // namespace zyn::diag::collectSystemPerf
