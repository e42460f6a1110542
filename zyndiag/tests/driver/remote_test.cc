// Remote collection over the demo installation: the satellite's zyndiag found and started
// through PsExec, its result file awaited with an injected clock, checked and loaded; and
// once with two real processes, the fixture PsExec starting the built zyndiag.
#include "platform/Network.h"
#include "platform/tests/core/Fixture.h"
#include "support/archive/ZynZIP.h"
#include "zyndiag/ZynDiag.h"
#include "support/diag/diagUtils.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The command as the log shows it, joined with blanks. The drive goes into --outputdirectory, so
// the result lands in the root of the drive the program was found on.
std::string MainPsExecArgs(const std::string& host, const std::string& program, const std::string& drive) {
  return "C:\\zyndiag\\PsExec.exe \\\\" + host + " " + program + " --outputdirectory " + drive +
         ":\\ --filename zyndiag.zip -l --networkhost ZYNMAIN -c NetworkInfo -f dmp /accepteula";
}

// A dump as a remote zyndiag writes it.
void WriteDump(const fs::path& path, const std::vector<std::string>& systems) {
  // Each system gets one NetworkInfo row, which is the single row the loading test counts
  // afterwards.
  ServerDumpDataCollection c;
  for (const auto& s : systems) {
    auto data = std::make_shared<ServerDumpData>();
    DiagResultSet rs;
    rs.addResult(DiagResult("ZYNSAT1", "NetworkInfo", "o", "", "c", 1));
    data->setDiagResults(rs);
    c.setServerDumpData(s, data);
  }
  c.save(path.string());
}

// Runs the collection against the demo hosts with time under the test's control. The wait for a
// result calls env.sleep, which advances now and writes the result file once now reaches arrival.
// A test therefore sets arrival, calls run(), and then reads the results, the log, slept and the
// journal of started programs.
class Remote : public test::DemoFixture {
 protected:
  void SetUp() override {
    // The base must set up the demo installation first, because scriptPsExec edits a host of it
    // and loads it again.
    DemoFixture::SetUp();
    scriptPsExec(0);
    env.sleep = [this](int s) {
      slept.push_back(s);
      now += s;
      // With arrival at 10 and steps of 3 the file appears on the fourth call, when now is 12.
      // Without an arrival it never appears. A file already there is left alone, so an old result
      // that the collection failed to remove would not be replaced by a good one.
      if (arrival && now >= *arrival && !fs::exists(resultFile())) WriteDump(resultFile(), arrivingSystems);
    };
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kExtractedAppDir, "C:\\zyndiag");
    params.setTexts(kHosts, {"ZYNMAIN", "ZYNSAT1"});
    // A test that changes the satellite and calls load() again also puts a new cache here before
    // its next run.
    params.WMICache = std::make_shared<WMICache2>(logger);
  }
  // PsExec that returns without starting anything; the clock brings the file.
  void scriptPsExec(double delay) {
    editHost("zynmain", [delay](nlohmann::json& j) {
      j["programs"] = {{{"path", "C:\\zyndiag\\PsExec.exe"}, {"kind", "script"}, {"delay_seconds", delay}}};
    });
    // The edited description takes effect with this load.
    load();
  }
  // Where the satellite's drive lies in the test's own file system. It follows resultDrive at each
  // call, so a test must set the drive before it runs the collection.
  fs::path resultFile() const { return drive("zynsat1", resultDrive) / "zyndiag.zip"; }
  RemoteResults run() { return collectRemoteZynDiag(logger, logger, options, params, env); }
  // Picks the started programs out of the local host's journal, which also holds other actions.
  // The list covers the whole test so far and not just the latest run().
  std::vector<platform::HostAction> runs() const {
    std::vector<platform::HostAction> out;
    for (const auto& a : platform::Current().local().journal())
      if (a.action == "run") out.push_back(a);
    return out;
  }

  Options options;
  RunParams params;
  CollectionEnv env;
  std::vector<int> slept;
  int now = 0;
  std::optional<int> arrival;
  // A zyndiag run names its own system main; the collector hands the data on under the host's name
  // instead.
  std::vector<std::string> arrivingSystems = {"main"};
  std::string resultDrive = "C";
};

TEST_F(Remote, AFileThatArrivesWithinTheWaitIsLoaded) {
  arrival = 10;
  // The old file has to be removed before PsExec starts. If it stayed, the wait would end at once
  // with text that is no archive, and the sleep hook would not write the new one over it.
  std::ofstream(resultFile()) << "the result of the previous run";
  RemoteResults r = run();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, "ZYNSAT1");
  ASSERT_TRUE(r[0].second->getDiagResults().has_value());
  EXPECT_EQ(r[0].second->getDiagResults()->size(), 1u);
  // At 3, 6 and 9 seconds the file is still missing; at 12 it is there and the wait ends.
  EXPECT_THAT(slept, ElementsAre(3, 3, 3, 3));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].argv.size(), 15u);
  EXPECT_THAT(text(), HasSubstr("Collecting remote zyndiag statistics\n"));
  EXPECT_THAT(text(), HasSubstr("Collecting remote zyndiag statistics for ZYNSAT1\n"));
  // The satellite's program folder does not exist in this setup, so the search goes on to the
  // zyndiag folder in the drive's root.
  EXPECT_THAT(text(), HasSubstr("Path D:\\Tarn\\Satellite\\Development\\bin on host ZYNSAT1 not found, fall back to "
                                "root directory\n"));
  EXPECT_THAT(text(), HasSubstr("Path for zyndiag on host ZYNSAT1: C:\\zyndiag\\zyndiag.exe\n"));
  EXPECT_THAT(text(), HasSubstr("before execute cmd " + MainPsExecArgs("ZYNSAT1", "C:\\zyndiag\\zyndiag.exe", "C") +
                                "\n"));
  EXPECT_THAT(text(), HasSubstr("after execute zyndiag cmd\nDEBUG: sleep 3 seconds\n"));
  EXPECT_THAT(text(), HasSubstr("Finished remote zyndiag statistics\n"));
}

TEST_F(Remote, AFileThatArrivesTooLateCountsAsNoResult) {
  arrival = 40;
  RemoteResults r = run();
  EXPECT_TRUE(r.empty());
  // Ten steps of three seconds use up the wait of 30, so a file due at 40 is never seen.
  EXPECT_EQ(slept.size(), 10u);
  EXPECT_EQ(now, 30);
  EXPECT_THAT(text(), HasSubstr("no results found for zyndiag on host ZYNSAT1 (wait time 30 seconds)\n"));
}

TEST_F(Remote, AResultThatIsNotOneMainSystemIsNotUsed) {
  // The first dump has main but also a second system; the second has a single system under another
  // name. Both are refused, since a result must hold exactly one system, called main.
  for (const std::vector<std::string>& systems : std::vector<std::vector<std::string>>{{"main", "ZYNSAT2"}, {"other"}}) {
    // Both rounds share one fixture, so the file and the clock are set back before each. An
    // arrival of 0 brings the file with the first sleep.
    fs::remove(resultFile());
    now = 0;
    arrival = 0;
    arrivingSystems = systems;
    EXPECT_TRUE(run().empty());
  }
  EXPECT_THAT(text(), HasSubstr("ERROR: unexpected result remote zyndiag\n"));
}

TEST_F(Remote, ADamagedResultEndsOnlyThatHost) {
  arrival = 0;
  // The text begins with the signature of a zip entry but has no directory, so it gets as far as
  // the loader and fails there. The finishing message shows that the failure does not end the
  // whole collection.
  env.sleep = [this](int) { std::ofstream(resultFile()) << "PK\x03\x04 not really a zip"; };
  EXPECT_TRUE(run().empty());
  EXPECT_THAT(text(), HasSubstr("ERROR: could not load \\\\ZYNSAT1\\C$\\zyndiag.zip\n"));
  EXPECT_THAT(text(), HasSubstr("Finished remote zyndiag statistics\n"));
}

TEST_F(Remote, AResultFileThatLeadsOutOfTheHostIsNotTouched) {
  const fs::path outside = folder / "outside.zip";
  std::ofstream(outside) << "not the satellite's";
  // The result's name now points to a file outside the satellite's folders. Removing the old
  // result is refused, and without that removal PsExec is not started, because a leftover could be
  // taken for the new result.
  fs::create_symlink(outside, resultFile());
  arrival = 0;
  EXPECT_TRUE(run().empty());
  EXPECT_THAT(text(), HasSubstr("could not remove \\\\ZYNSAT1\\C$\\zyndiag.zip\n"));
  EXPECT_EQ(test::Slurp(outside), "not the satellite's");
  EXPECT_TRUE(runs().empty());
}

TEST_F(Remote, TheProgramBelowTargetDirAndItsDrive) {
  resultDrive = "D";
  // A folder with blanks stays one argument.
  std::ofstream(folder / "zynsat1/registry/20-targetdir.reg")
      << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Satellite]\r\n"
         "\"TargetDir\"=\"D:\\\\Tarn  Sat 1\"\r\n";
  load();
  params.WMICache = std::make_shared<WMICache2>(logger);
  const fs::path bin = drive("zynsat1", "D") / "Tarn  Sat 1/Development/bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zyndiag.exe") << "placeholder";
  arrival = 3;
  RemoteResults r = run();
  ASSERT_EQ(r.size(), 1u) << text();
  ASSERT_EQ(runs().size(), 1u);
  // The arguments are compared one by one, since the joined text in the log could not show that
  // the path with its blanks is a single argument.
  EXPECT_EQ(runs()[0].argv,
            (std::vector<std::string>{"C:\\zyndiag\\PsExec.exe", "\\\\ZYNSAT1",
                                      "D:\\Tarn  Sat 1\\Development\\bin\\zyndiag.exe", "--outputdirectory",
                                      "D:\\", "--filename", "zyndiag.zip", "-l", "--networkhost", "ZYNMAIN", "-c",
                                      "NetworkInfo", "-f", "dmp", "/accepteula"}));
  // The folder name stands in the query with doubled backslashes, because WQL reads a backslash as
  // an escape.
  EXPECT_THAT(text(), HasSubstr("[WMIFolderExist] Execute query \"Select * From Win32_Directory Where Name = "
                                "\"D:\\\\Tarn  Sat 1\\\\Development\\\\bin\"\" on host ZYNSAT1\n"));
}

TEST_F(Remote, HostsWithoutWMIOrProgramOrAValidNameArePassedOver) {
  // ZYNMAIN and zynmain are both the local host, as case does not count, and two entries are no
  // host names. That leaves ZYNSAT1, whose program is removed on the next line. A name containing
  // a single quote is logged in double quotes.
  params.setTexts(kHosts, {"ZYNMAIN", "BAD NAME", "ZYNSAT1", "ZYNSAT1']", "zynmain"});
  fs::remove(drive("zynsat1", "C") / "zyndiag/zyndiag.exe");
  EXPECT_TRUE(run().empty());
  EXPECT_THAT(text(), HasSubstr("ERROR: Not a host name, skipped: 'BAD NAME'\n"));
  EXPECT_THAT(text(), HasSubstr("ERROR: Not a host name, skipped: \"ZYNSAT1']\"\n"));
  EXPECT_TRUE(runs().empty());

  editHost("zynsat1", [](nlohmann::json& j) { j["access"] = {{"wmi", nlohmann::json::array()}}; });
  load();
  params.WMICache = std::make_shared<WMICache2>(logger);
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(runs().empty());
  EXPECT_THAT(text(), Not(HasSubstr("before execute cmd")));
}

TEST_F(Remote, OnlyTheLocalHostLeavesNothingToDo) {
  // After the local host is taken out the list is empty, and then not even the opening message is
  // logged.
  params.setTexts(kHosts, {"zynmain"});
  EXPECT_TRUE(run().empty());
  EXPECT_THAT(text(), Not(HasSubstr("Collecting remote zyndiag statistics")));
}

TEST_F(Remote, APsExecRunThatDoesNotEndIsEnded) {
  scriptPsExec(30);
  // The script takes 30 seconds against a limit of one. A file would come with the first sleep, so
  // the empty slept list shows that a run ended by the limit is not followed by a wait.
  env.psexecTimeoutSeconds = 1;
  arrival = 0;
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(slept.empty());
  EXPECT_THAT(text(), HasSubstr("ERROR: zyndiag on host ZYNSAT1 did not end within 1 seconds and was ended\n"));
}

// A dump run that was asked for a host and has none of its data fails, whatever the reason
// the host gave nothing; the dump is written with what was collected.
TEST_F(Remote, ADumpRunWithoutAHostAskedForEndsWithStatusOne) {
  DriverEnv driver;
  // The sleep returns at once and brings no file, so the satellite's wait runs out without taking
  // any real time.
  driver.collection.sleep = [](int) {};
  driver.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
  };
  CommandLine cl = parseCommandLine("zyndiag", {"-f", "dmp", "-r", "-c", "none", "--host", "ZYNMAIN", "--host",
                                                "ZYNSAT1", "--filename", "all.zip"});
  // The status reports failure although the dump is written, so a caller cannot take an incomplete
  // dump for a full one.
  EXPECT_EQ(doZynDiag(logger, cl.options, cl.args, "ZYNMAIN", getAppDirs("ZYNMAIN"), driver), kExitFailed);
  EXPECT_THAT(text(), HasSubstr("no results found for zyndiag on host ZYNSAT1"));
  EXPECT_THAT(text(),
              HasSubstr("ERROR: The dump C:\\zyndiag\\all.zip lacks the data of host ZYNSAT1: it was not collected\n"));
  ServerDumpDataCollection all;
  all.load((drive("zynmain", "C") / "zyndiag/all.zip").string());
  ASSERT_EQ(all.getServerDumpDataCollection().size(), 1u);
  EXPECT_EQ(all.getServerDumpDataCollection()[0].first, "main");
}

// Two real processes: PsExec starts the built zyndiag for the satellite, whose dump the
// main server's run takes into its own.
TEST_F(Remote, TheSatellitesZyndiagRunsAndItsDumpIsTakenIn) {
  // This kind of PsExec starts the program named here, the zyndiag of this build, in place of the
  // satellite's own.
  editHost("zynmain", [](nlohmann::json& j) {
    j["programs"] = {{{"path", "C:\\zyndiag\\PsExec.exe"}, {"kind", "psexec"},
                      {"program", std::string(ZYN_BINARY_DIR) + "/zyndiag/zyndiag"}}};
  });
  load();
  DriverEnv driver;
  // PsExec returns after the program it started has ended, so the result must exist by then and a
  // single sleep is already a failure.
  driver.collection.sleep = [](int) { FAIL() << "the result file was not there when PsExec ended"; };
  driver.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
  };
  CommandLine cl = parseCommandLine("zyndiag", {"-f", "dmp", "-r", "-c", "none", "--host", "ZYNMAIN", "--host",
                                                "ZYNSAT1", "--filename", "all.zip"});
  // The satellite's pings are refused at once (all lost) instead of taking ten seconds each.
  platform::test::ScopedEnv noTraffic(platform::kNetAllowEnv, std::string("192.0.2.1/32"));
  ASSERT_EQ(doZynDiag(logger, cl.options, cl.args, "ZYNMAIN", getAppDirs("ZYNMAIN"), driver), kExitOk) << text();

  // The satellite's own run: its log and its dump on its drive.
  const std::string satLog = test::Slurp(drive("zynsat1", "C") / "zyndiag/ZynDiag.log");
  EXPECT_THAT(satLog, HasSubstr("Starting zyndiag 1.78.0.304"));
  EXPECT_TRUE(fs::exists(drive("zynsat1", "C") / "zyndiag.zip"));

  ServerDumpDataCollection all;
  all.load((drive("zynmain", "C") / "zyndiag/all.zip").string());
  std::vector<std::string> systems;
  for (const auto& s : all.getServerDumpDataCollection()) systems.push_back(s.first);
  // The satellite's system, main in its own dump, is now called ZYNSAT1 and stands before the main
  // server's.
  EXPECT_THAT(systems, ElementsAre("ZYNSAT1", "main"));
  const auto& sat = all.getServerDumpDataCollection()[0].second;
  ASSERT_TRUE(sat->getDiagResults().has_value());
  std::vector<std::string> counters, pings;
  for (const auto& row : *sat->getDiagResults()) {
    const std::string counter =
        row[idxCounter].str() + (row[idxInstance].str().empty() ? "" : "/" + row[idxInstance].str());
    // Network rows come from more than one machine, so they are kept apart and just their ping
    // rows are compared. The remaining rows must all belong to the satellite.
    if (row[idxCategory].str() == "NetworkInfo") {
      if (row[idxCounter].str() == "Ping Status") pings.push_back(row[idxMachine].str() + " " + counter);
      continue;
    }
    EXPECT_EQ(row[idxMachine].str(), "zynsat1");
    counters.push_back(counter);
  }
  // Sorting makes the counter comparison independent of the row order. The pings are left
  // unsorted, so their order is part of the check.
  std::sort(counters.begin(), counters.end());
  EXPECT_THAT(counters, ElementsAre("Elapsed Time", "Extended Analysis", "Failed Checks", "TimeStamp", "Total Checks",
                                    "Version", "WMI Connected/ZYNSAT1"));
  // The network collection of the hosts given by --networkhost and its own.
  EXPECT_THAT(pings, ElementsAre("zynmain Ping Status/ZYNMAIN", "zynsat1 Ping Status/ZYNSAT1"));
}

}  // namespace
}  // namespace zyn::diag
