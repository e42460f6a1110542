// The run driver on the demo installation's main server: window mode, report and dump
// paths, the first run parameters, shrink and dump loading, exit statuses and the log.
#include <sys/wait.h>

#include <stdexcept>

#include "support/archive/ZynZIP.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/ZynDiag.h"
#include "support/tests/shared/DemoFixture.h"
#include "zyndiag/tests/common/UnreachableFinder.h"

namespace zyn::diag {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Stands at namespace scope because Remember is a plain function and has no fixture to write to.
// SetUp clears it, and tests that check it after several runs clear it between them, so an empty
// value shows that Remember was not called.
Dict seen;  // the run parameters the first collector saw

DiagResultSet Remember(const std::shared_ptr<Logger>&, RunParams& params) {
  seen = params.values;
  return {};
}

// Builds its single row from the parameters as they stand when it is called, so one function can
// serve several categories and the row still tells which one it ran for. Run for EventLog, it
// gives the row zynmain, EventLog, Obj, Count, 7.
DiagResultSet RowCollector(const std::shared_ptr<Logger>&, RunParams& params) {
  DiagResultSet rs;
  rs.addResult(DiagResult(params.text(kLocalSystem), params.text(kCategory), "Obj", "", "Count", 7));
  return rs;
}

DiagResultSet ThrowingCollector(const std::shared_ptr<Logger>&, RunParams&) { throw std::runtime_error("collector broke"); }

// Holds what the driver handed to the window callback. While shown is false the callback was not
// called; systems is appended to, so a second window in the same test would add its names to the
// first one's.
struct Gui {
  bool shown = false;
  Options options;
  Dict values;
  std::vector<std::string> systems;
};

class Driver : public test::DemoFixture {
 protected:
  // Replaces the collectors, the connection finder and the window, so that a run goes from the
  // command line to the report without a database or a display. Tests change single members of env
  // afterwards, before they call the driver.
  void SetUp() override {
    DemoFixture::SetUp();
    seen.clear();
    // Without -c these categories are all collected, so Remember runs and fills seen. A test that
    // passes -c ZynInfo or -c ServerDump gets only rows from RowCollector.
    env.collection.categories = {{"ZynDB", Remember},
                                 {"ZynInfo", RowCollector},
                                 {"NetworkInfo", RowCollector},
                                 {"ServerDump", RowCollector}};
    // A null finder means that there is no database to connect to. The run accepts this and can
    // still end with kExitOk, unlike a finder that cannot be built or whose role table cannot be
    // read, which ends the run early.
    env.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
      return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
    };
    // Returning true tells the driver that the window opened; false means that it could not, which
    // the driver turns into kExitFailed.
    env.runGUI = [this](const std::shared_ptr<Logger>&, const Options& o, RunParams& p, ServerDumpDataCollection& c) {
      gui.shown = true;
      gui.options = o;
      gui.values = p.values;
      for (const auto& s : c.getServerDumpDataCollection()) gui.systems.push_back(s.first);
      return true;
    };
  }
  // Parses the arguments and calls doZynDiag directly with the fixture's logger, so messages are
  // read with text() and no log file comes into play; tests of the log file and of standard error
  // call runZynDiag instead. A command line the parser refuses is only recorded as a failed
  // expectation, and the call still goes on.
  int run(std::vector<std::string> argv) {
    CommandLine cl = parseCommandLine("zyndiag", argv);
    EXPECT_TRUE(cl.run) << cl.err;
    return doZynDiag(logger, cl.options, cl.args, "ZYNMAIN", getAppDirs("ZYNMAIN"), env);
  }
  // Lists what a run left in the program folder. template.txt and .keep are passed over because
  // they are no output of a run, and the names are sorted because a directory iterator gives them
  // in no fixed order.
  std::vector<std::string> programFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(drive("zynmain", "C") / "zyndiag"))
      if (e.path().filename() != "template.txt" && e.path().filename() != ".keep")
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  DriverEnv env;
  Gui gui;
};

TEST_F(Driver, FoldersOfTheProgram) {
  AppDirs d = getAppDirs("ZYNMAIN");
  EXPECT_EQ(d.baseAppDir, "C:\\zyndiag");
  EXPECT_EQ(d.extractedAppDir, "C:\\zyndiag");
  EXPECT_EQ(d.localAppDir, "C:\\Users\\zynadmin\\AppData\\Local\\zyndiag");
  EXPECT_TRUE(fs::is_directory(drive("zynmain", "C") / "Users/zynadmin/AppData/Local/zyndiag"));
  // Without the registry value the program folder serves.
  fs::remove(folder / "zynmain/registry/10-software.reg");
  // The registry file was removed on disk, so the installation is loaded again before the folders
  // are asked for.
  load();
  EXPECT_EQ(getAppDirs("ZYNMAIN").localAppDir, "C:\\zyndiag");
}

TEST_F(Driver, NoOptionOpensTheWindowWithRemoteCollectionAndADump) {
  EXPECT_EQ(run({}), kExitOk);
  ASSERT_TRUE(gui.shown);
  // No -f was given, yet the window receives the format dmp; the dump is only prepared as a
  // choice, and the program folder stays empty.
  EXPECT_EQ(gui.options.format, std::optional<std::string>("dmp"));
  EXPECT_TRUE(gui.options.include_remote);
  EXPECT_EQ(gui.values.get(kDoServerDump), Value(true));
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
  EXPECT_THAT(text(), ::testing::StartsWith("Starting zyndiag 1.78.0.304\n"));
}

TEST_F(Driver, WithoutAWindowTheWindowModesEndWithStatusOneAndNameTheReports) {
  const std::string reports =
      "; write a report instead: -f txt, tsv, xls, xml, zip or dmp (with -o and --filename for its folder and name)";
  // An empty callback and one that returns false are different cases with different messages: the
  // first says that the build has no window, the second that there is no display.
  env.runGUI = nullptr;
  EXPECT_EQ(run({"--loaddump"}), kExitFailed);
  EXPECT_THAT(text(), HasSubstr("ERROR: zyndiag has no window in this build" + reports + "\n"));

  // No display: the window cannot open, in every mode that would show it.
  int opened = 0;
  env.runGUI = [&](const std::shared_ptr<Logger>&, const Options&, RunParams&, ServerDumpDataCollection&) {
    ++opened;
    return false;
  };
  // The last case passes -f txt as well: a format beside --loaddump does not turn the run into a
  // plain report, so the window is still tried and the run fails like the other three.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{}, {"--loaddump"}, {"--shrinkdata"}, {"--loaddump", "-f", "txt"}}) {
    // New streams for each pass, because the comparison of err below is exact and must see the
    // message of one run only.
    std::ostringstream out, err;
    EXPECT_EQ(runZynDiag("zyndiag", argv, env, out, err), kExitFailed) << argv.size();
    EXPECT_EQ(err.str(), "zyndiag cannot open its window: there is no display" + reports + "\n");
    // The same message goes to the log file, there with the level before it and a carriage return
    // at the end of the line.
    EXPECT_THAT(test::Slurp(drive("zynmain", "C") / "zyndiag" / "ZynDiag.log"),
                HasSubstr(" ERROR: zyndiag cannot open its window: there is no display" + reports + "\r\n"));
    // All four runs share env, so the notice is emptied here to let the next run start without
    // one.
    env.consoleNotice.clear();
  }
  EXPECT_EQ(opened, 4);
  // A report needs no window.
  std::ostringstream out, err;
  // No category is called none, so nothing is collected, but the report is still written and the
  // run succeeds. The counter stays at 4, which shows that a report run does not even try the
  // window.
  EXPECT_EQ(runZynDiag("zyndiag", {"-f", "tsv", "-c", "none"}, env, out, err), kExitOk);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(opened, 4);
}

TEST_F(Driver, FirstRunParameters) {
  EXPECT_EQ(run({"-f", "tsv", "-s", "ZynMain", "--networkhost", "a", "--networkhost", "B", "-q", "--dumpfeatures",
                 "/accepteula"}),
            kExitOk);
  // The system name keeps the spelling given with -s, while the local host below is the upper-case
  // ZYNMAIN.
  EXPECT_EQ(seen.get(kLocalSystem), Value("ZynMain"));
  EXPECT_EQ(seen.get(kLocalHost), Value("ZYNMAIN"));
  EXPECT_EQ(seen.get(kNetworkTest), Value(false));  // exact comparison, case included
  // The names are put in upper case and the local host is added: a and B become A, B and ZYNMAIN.
  // The second run below passes zynmain and gets a single ZYNMAIN, so the local host is not listed
  // twice.
  EXPECT_EQ(seen.get(kCollectNetworkHosts), Value(List{"A", "B", "ZYNMAIN"}));
  EXPECT_EQ(seen.get(kQuick), Value(true));
  EXPECT_EQ(seen.get(kDumpFeatures), Value(true));
  EXPECT_EQ(seen.get(kDumpCounters), Value(false));
  EXPECT_EQ(seen.get(kExtended), Value(false));
  EXPECT_EQ(seen.get(kProgramVersion), Value("1.78.0.304"));
  EXPECT_EQ(seen.get(kProgramShortVersion), Value("1.78.304"));
  EXPECT_EQ(seen.get(kDoServerDump), Value(false));
  EXPECT_EQ(seen.get(kBaseAppDir), Value("C:\\zyndiag"));
  EXPECT_EQ(seen.get(kExtractedAppDir), Value("C:\\zyndiag"));
  EXPECT_EQ(seen.get(kLocalAppDir), Value("C:\\Users\\zynadmin\\AppData\\Local\\zyndiag"));
  EXPECT_EQ(seen.get(kCategory), Value("ZynDB"));
  EXPECT_EQ(seen.get(kHosts), Value(List{"ZYNMAIN"}));

  seen.clear();
  // Sets a known level first, so the two checks below show that a run without -v leaves it alone
  // and that -v changes it to DEBUG.
  logger->setlevel(INFO);
  EXPECT_EQ(run({"-f", "tsv", "-s", "ZYNMAIN", "--networkhost", "zynmain"}), kExitOk);
  EXPECT_EQ(seen.get(kNetworkTest), Value(true));
  EXPECT_EQ(seen.get(kCollectNetworkHosts), Value(List{"ZYNMAIN"}));
  EXPECT_EQ(logger->level(), INFO);
  EXPECT_EQ(run({"-f", "tsv", "-v"}), kExitOk);
  EXPECT_EQ(logger->level(), DEBUG);
}

TEST_F(Driver, UpperCaseFormatWritesTheTextReportUnderItsName) {
  EXPECT_EQ(run({"-f", "TXT", "-c", "ZynInfo"}), kExitOk);
  std::vector<std::string> files = programFiles();
  // Asserted, not just expected, because files[0] is read on the next lines.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0], ::testing::StartsWith("zyndiag_log_ZYNMAIN_"));
  EXPECT_THAT(files[0], ::testing::EndsWith(".TXT"));
  // The time in the name differs from run to run, so only the length is compared: 20 characters up
  // to the last underscore of the prefix, 15 for date and time and 4 for .TXT, 39 in all.
  EXPECT_EQ(files[0].size(), std::string("zyndiag_log_ZYNMAIN_20240101_120000.TXT").size());
  const std::string report = test::Slurp(drive("zynmain", "C") / "zyndiag" / files[0]);
  EXPECT_THAT(report, HasSubstr("WMI Connected (ZYNMAIN):"));
  // The row that RowCollector returned is a counter with the value 7 and not a check, so the
  // totals stay at zero although something was collected.
  EXPECT_THAT(report, HasSubstr("Total Checks: 0 (0 Succeeded; 0 Failed)"));
  EXPECT_THAT(text(), HasSubstr("Saving C:\\zyndiag\\" + files[0] + "\n"));
}

TEST_F(Driver, ADumpReplacesTheFileNamedByFilenameAndOutputDirectory) {
  fs::create_directories(drive("zynmain", "D"));
  // The old content is no ZIP archive, so the load below can succeed only if the dump took the
  // place of the file.
  std::ofstream(drive("zynmain", "D") / "zyndiag.zip") << "an older dump";
  EXPECT_EQ(run({"-f", "dmp", "--filename", "zyndiag.zip", "-o", "D:\\", "-c", "ZynInfo"}), kExitOk);
  ServerDumpDataCollection loaded;
  loaded.load((drive("zynmain", "D") / "zyndiag.zip").string());
  ASSERT_EQ(loaded.getServerDumpDataCollection().size(), 1u);
  EXPECT_EQ(loaded.getServerDumpDataCollection()[0].first, "main");
  auto main = loaded.getMainServerDumpData();
  ASSERT_TRUE(main->getDiagResults().has_value());
  // A dump without the category ServerDump holds only rows.
  EXPECT_THAT(main->getDataKeys(), ElementsAre("zyndiag"));
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
}

// The zipped report names its entry after the host's path without the drive, not after the
// file of this machine that holds the host's drive.
TEST_F(Driver, TheZippedReportNamesItsEntryAfterTheHostsPath) {
  fs::create_directories(drive("zynmain", "D") / "out");
  EXPECT_EQ(run({"-f", "zip", "--filename", "r.zip", "-o", "D:\\out", "-c", "ZynInfo"}), kExitOk);
  ZipFile zip((drive("zynmain", "D") / "out" / "r.zip").string());
  // D:\out\r.zip gives out/r.xml: the drive is dropped, the backslash becomes a slash and the
  // extension changes to that of the report inside.
  EXPECT_THAT(zip.namelist(), ElementsAre("out/r.xml"));
  EXPECT_THAT(zip.read("out/r.xml"),
              ::testing::StartsWith("<?xml version=\"1.0\" ?>\r\n<DiagResultSet>"));
}

TEST_F(Driver, TheLiveServerDumpGoesIntoTheMainSystemWhenTheServerAnswers) {
  for (const char* status : {"ok", "nok"}) {
    // Set anew in each pass because the lambda holds its own copy of status. The two runs hand
    // over the same data and differ in the status alone, so whatever is missing after nok is
    // missing because of it.
    env.collection.liveServerDump = [status](const std::shared_ptr<Logger>&, const std::shared_ptr<Logger>&,
                                             RunParams&) {
      LiveServerDump d;
      d.status = status;
      d.extended_report = "<report/>";
      d.stack_trace = {{"JobStore", "stack"}};
      d.tracing = {{"JobStore", "trace"}};
      d.update_manager = {{"um.log", "um"}};
      // The length 6 is given because the text contains zero bytes; built from the literal alone,
      // the string would end after the first letter.
      d.sql_log = {{"ERRORLOG", std::string("l\0o\0g\0", 6)}};
      d.server_crash_dump = {{"crash.dmp", "MDMP"}};
      d.host_files = {{"ZYNMAIN", "hosts"}};
      return d;
    };
    EXPECT_EQ(run({"-f", "dmp", "-c", "ServerDump", "--filename", std::string(status) + ".zip"}), kExitOk);
    ServerDumpDataCollection loaded;
    loaded.load((drive("zynmain", "C") / "zyndiag" / (std::string(status) + ".zip")).string());
    auto main = loaded.getMainServerDumpData();
    ASSERT_NE(main, nullptr);
    if (std::string(status) == "ok") {
      EXPECT_EQ(main->getExtendedReport(), "<report/>");
      EXPECT_EQ(main->getStackTraces(), (DumpEntries{{"JobStore", "stack"}}));
      EXPECT_EQ(main->getTracing(), (DumpEntries{{"JobStore", "trace"}}));
      EXPECT_EQ(main->getUpdateManagerLog(), (DumpEntries{{"um.log", "um"}}));
      EXPECT_EQ(main->getServerCrashDumps(), (DumpEntries{{"crash.dmp", "MDMP"}}));
      EXPECT_EQ(main->getHostFiles(), (DumpEntries{{"ZYNMAIN", "hosts"}}));
      // Only the number of log entries is compared here, while the other parts are compared with
      // their content.
      EXPECT_EQ(main->getSQLServerLog().size(), 1u);
    } else {
      // With any data from the server left out, the dump has the same single key as one made
      // without the ServerDump category.
      EXPECT_THAT(main->getDataKeys(), ElementsAre("zyndiag"));
    }
  }
  EXPECT_THAT(text(), HasSubstr("categories: ['ServerDump']\n"));
  EXPECT_THAT(text(), HasSubstr("Collecting ServerDump\n"));
}

TEST_F(Driver, LoadingADumpOpensTheWindowAndWritesNoReport) {
  // Builds a small dump and saves it in the program folder as serverdump.zip, which --loaddump
  // finds below without being given a path.
  ServerDumpDataCollection dump;
  auto data = std::make_shared<ServerDumpData>();
  DiagResultSet rs;
  rs.addResult(DiagResult("ZYNMAIN", "ZynDB", "o", "", "c", 1));
  data->setDiagResults(rs);
  dump.setServerDumpData("main", data);
  dump.save((drive("zynmain", "C") / "zyndiag" / "serverdump.zip").string());
  EXPECT_EQ(run({"--loaddump", "-f", "txt"}), kExitOk);
  ASSERT_TRUE(gui.shown);
  EXPECT_THAT(gui.systems, ElementsAre("main"));
  // The dump itself is the only file, so -f txt produced no report; the empty seen below shows
  // that nothing was collected either.
  EXPECT_THAT(programFiles(), ElementsAre("serverdump.zip"));
  EXPECT_TRUE(seen.empty());
}

TEST_F(Driver, ShrinkingCollectsNothing) {
  std::vector<std::string> modes;
  bool hadLogger = false;
  env.shrink = [&](const std::shared_ptr<Logger>&, RunParams& p, const std::string& mode) {
    modes.push_back(mode);
    hadLogger = p.logger != nullptr;
  };
  EXPECT_EQ(run({"--shrinklog", "--shrinkdata", "-f", "txt"}), kExitOk);
  // The file mode comes before the log mode, although the command line names --shrinklog first.
  EXPECT_THAT(modes, ElementsAre("file", "log"));
  // The callback gets its logger a second time inside the parameters, so the driver must have set
  // it there before it calls.
  EXPECT_TRUE(hadLogger);
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
  EXPECT_TRUE(seen.empty());

  // The cast selects the function with the signature that env.shrink takes. The finder from SetUp
  // is null, so the real shrink has no database to work on and must pass over that without logging
  // an error.
  env.shrink = static_cast<DriverEnv::ShrinkFn*>(shrinkdatabases);
  EXPECT_EQ(run({"--shrinkdata", "-f", "txt"}), kExitOk);
  EXPECT_THAT(text(), Not(HasSubstr("ERROR")));
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
}

// The finder of an installation on PostgreSQL; nothing may be opened through it.
class PostgresFinder : public ZynDBUtil::ConnectionFinder_Base {
 public:
  PostgresFinder() : ConnectionFinder_Base("ZYNMAIN", "postgres", nullptr, std::nullopt, ZynDBUtil::FinderOptions()) {}
  const char* dbtype() const override { return "PostgreSQL"; }
  // Throws so that an attempt to open a database cannot go unnoticed; dropDatabases below does the
  // same.
  std::unique_ptr<SQLConnection> openDatabase(const std::string&, int) const override {
    throw std::runtime_error("opened a database");
  }
  void dropDatabases(const std::shared_ptr<Logger>&) override { throw std::runtime_error("dropped the databases"); }
};

// The demo installation keeps its databases in PostgreSQL; the shrink is T-SQL.
TEST_F(Driver, ShrinkingOnPostgreSQLSaysInOneLineWhyItDoesNothing) {
  env.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::make_shared<PostgresFinder>();
  };
  int shrinks = 0;
  env.shrink = [&](const std::shared_ptr<Logger>&, RunParams&, const std::string&) { ++shrinks; };
  EXPECT_EQ(run({"--shrinklog", "--shrinkdata", "-f", "txt"}), kExitOk);
  EXPECT_EQ(shrinks, 0);
  const std::string line =
      "The databases of ZYNMAIN are not shrunk: shrinking works on SQL Server, and this installation keeps its "
      "databases in PostgreSQL\n";
  EXPECT_THAT(text(), HasSubstr(line));
  // The first and the last place of the line are the same, so it appears once although two shrinks
  // were asked for. The check before it is needed, since both searches would also agree if the
  // line were absent.
  EXPECT_EQ(text().find(line), text().rfind(line));
  EXPECT_THAT(text(), Not(HasSubstr("ERROR")));
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
}

// A main server whose UsePostgreSQL is no number: the roles and the configuration cannot
// be read, and the run must not pretend otherwise.
TEST_F(Driver, AFinderThatCannotBeBuiltEndsTheRunWithStatusOne) {
  const fs::path reg = folder / "zynmain/registry/10-software.reg";
  // This local hides the fixture's text(), which is why the checks below write this->text().
  std::string text = test::Slurp(reg);
  const std::string number = "\"UsePostgreSQL\"=dword:00000001";
  // Without this assertion a changed demo registry would make the replacement start at npos, which
  // throws instead of naming the cause.
  ASSERT_NE(text.find(number), std::string::npos);
  text.replace(text.find(number), number.size(), "\"UsePostgreSQL\"=\"yes\"");
  std::ofstream(reg, std::ios::binary) << text;
  load();
  // Brings back the default finder builder, because the one from SetUp returns null without
  // looking at the registry value changed above.
  env.collection.makeFinder = CollectionEnv().makeFinder;
  for (const char* format : {"txt", "dmp"}) {
    // Both are emptied for each format, so that the messages of the txt run cannot satisfy the
    // checks of the dmp run.
    log->clear();
    seen.clear();
    EXPECT_EQ(run({"-f", format}), kExitFailed) << format;
    EXPECT_THAT(this->text(), HasSubstr("ERROR: Failed to find the databases of ZYNMAIN\n"));
    EXPECT_THAT(this->text(), HasSubstr("UsePostgreSQL on ZYNMAIN is not a number"));
    EXPECT_THAT(this->text(), HasSubstr("ERROR: The run ends: its parameters could not be completed\n"));
    EXPECT_TRUE(seen.empty()) << format;
    EXPECT_THAT(programFiles(), ::testing::IsEmpty()) << format;
  }
}

// A database server that stops answering once the finder found it: without the role
// table the report would have no main host and only the local system's rows.
TEST_F(Driver, ARoleTableThatCannotBeReadEndsTheRunWithStatusOne) {
  env.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::make_shared<test::UnreachableFinder>();
  };
  for (const char* format : {"txt", "dmp"}) {
    log->clear();
    seen.clear();
    // Here the finder is built and the reading of the roles fails, so the first message differs
    // from the one for a finder that cannot be built, but the end is the same: no collector runs
    // and no file is written.
    EXPECT_EQ(run({"-f", format}), kExitFailed) << format;
    EXPECT_THAT(text(), HasSubstr("ERROR: Failed to read the host roles of ZYNMAIN\n"));
    EXPECT_THAT(text(), HasSubstr("ERROR: The run ends: its parameters could not be completed\n"));
    EXPECT_TRUE(seen.empty()) << format;
    EXPECT_THAT(programFiles(), ::testing::IsEmpty()) << format;
  }
}

TEST_F(Driver, AFailingCategoryKeepsTheOthersAndEndsWithStatusOne) {
  // The failing category stands between two good ones, so the test shows that rows collected
  // before it are kept and that the collection goes on after it.
  env.collection.categories = {
      {"ZynDB", RowCollector}, {"ZynInfo", ThrowingCollector}, {"EventLog", RowCollector}};
  // The status reports the failed category even though the report was written.
  EXPECT_EQ(run({"-f", "tsv", "--filename", "r.tsv"}), kExitFailed);
  const std::string tsv = test::Slurp(drive("zynmain", "C") / "zyndiag" / "r.tsv");
  EXPECT_THAT(tsv, HasSubstr("zynmain\tZynDB\tObj\t\tCount\t7\t\t\t\t0\r\n"));
  EXPECT_THAT(tsv, HasSubstr("zynmain\tEventLog\tObj\t\tCount\t7\t\t\t\t0\r\n"));
  EXPECT_THAT(tsv, Not(HasSubstr("ZynInfo")));
}

TEST_F(Driver, ADatabaseCollectorWithoutADatabaseEndsWithStatusOne) {
  // Puts the real collectors back while the finder stays null, so the ZynDB category meets a
  // missing database.
  env.collection.categories = CollectionEnv().categories;
  EXPECT_EQ(run({"-f", "txt", "-c", "ZynDB", "-c", "Foo", "--filename", "r.txt"}), kExitFailed);
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to connect to database on host ZYNMAIN\n"));
  EXPECT_THAT(test::Slurp(drive("zynmain", "C") / "zyndiag" / "r.txt"), HasSubstr("Total Checks: 0"));
  // Unknown names alone fail nothing.
  EXPECT_EQ(run({"-f", "txt", "-c", "Foo", "--filename", "r.txt"}), kExitOk);
}

TEST_F(Driver, AReportThatIsNotWrittenEndsWithStatusOne) {
  EXPECT_EQ(run({"-f", "pdf", "-c", "ZynInfo"}), kExitFailed);
  EXPECT_THAT(text(), HasSubstr("ERROR: Unsupported format pdf\n"));
  EXPECT_EQ(run({"-f", "txt", "-c", "ZynInfo", "-o", "C:\\missing\\folder"}), kExitFailed);
  // The message names the report as the host knows it and why it was not written.
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to write output C:\\missing\\folder\\zyndiag_log_ZYNMAIN_"));
  EXPECT_THAT(text(), HasSubstr("The system cannot find the path specified"));
  // The test keeps the host's drives in folders of this machine; a path with /drives/ in the
  // message would be such a folder and not the name the host knows.
  EXPECT_THAT(text(), Not(HasSubstr("/drives/")));
  EXPECT_EQ(run({"-f", "tsv", "-c", "ZynInfo", "-o", "C:\\missing\\folder"}), kExitFailed);
  EXPECT_THAT(programFiles(), ::testing::IsEmpty());
}

// The whole program: status, log file, standard output redirected into it.
TEST_F(Driver, TheProgramLogsToItsFileAndEndsWithItsStatus) {
  std::ostringstream out, err;
  EXPECT_EQ(runZynDiag("zyndiag", {"--bogus"}, env, out, err), kExitUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "usage: zyndiag [options]\n\nzyndiag: error: no such option: --bogus\n");
  // The command line is refused before a log file is opened, so a usage error leaves nothing in
  // the program folder.
  EXPECT_FALSE(fs::exists(drive("zynmain", "C") / "zyndiag" / "ZynDiag.log"));

  EXPECT_EQ(runZynDiag("zyndiag", {"-f", "tsv", "-c", "none", "--filename", "n.tsv"}, env, out, err), kExitOk);
  const std::string logText = test::Slurp(drive("zynmain", "C") / "zyndiag" / "ZynDiag.log");
  EXPECT_THAT(logText, HasSubstr(" Starting zyndiag 1.78.0.304\r\n"));
  EXPECT_THAT(logText, HasSubstr(" Saving C:\\zyndiag\\n.tsv\r\n"));
  // With no category collected, the report still holds the three rows the program writes about
  // itself. The exact comparison relies on the elapsed time coming out as 0 for a run that does no
  // collecting.
  EXPECT_EQ(test::Slurp(drive("zynmain", "C") / "zyndiag" / "n.tsv"),
            "zynmain\tZynDiag\tZynDiag\t\tElapsed Time\t0\t\t\t\t0\r\n"
            "zynmain\tZynDiag\tZynDiag\t\tFailed Checks\t0\t\t\t\t0\r\n"
            "zynmain\tZynDiag\tZynDiag\t\tTotal Checks\t0\t\t\t\t0\r\n");
}

// A name planted at the log's place in the program folder, a second name of a file outside
// the installation or a link to another file on the host's drive, is not written through:
// the run passes it over as a name another run holds and logs to ZynDiag_2.log.
TEST_F(Driver, TheLogIsNotWrittenThroughANamePlantedAtItsPlace) {
  const fs::path programFolder = drive("zynmain", "C") / "zyndiag";
  const fs::path log = programFolder / "ZynDiag.log", second = programFolder / "ZynDiag_2.log";
  // Lies beside the fixture's folder and takes its name, so that tests with different folders do
  // not share it. It is outside that folder, and so the test removes it itself at the end.
  const fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside.txt");
  const fs::path inside = programFolder / "notes.txt";
  const struct {
    const char* what;
    fs::path target;
    void (*plant)(const fs::path&, const fs::path&);
  } cases[] = {
      {"hard link outside", outside,
       [](const fs::path& t, const fs::path& l) { fs::create_hard_link(t, l); }},
      {"link inside", inside,
       [](const fs::path& t, const fs::path& l) { fs::create_symlink(t.filename(), l); }},
  };
  for (const auto& c : cases) {
    // Clears both log names of the case before, since a link cannot be created where a name exists
    // and an old second log could satisfy the check below. Removing a link leaves its target in
    // place.
    fs::remove(log);
    fs::remove(second);
    // Written before the link is planted, because a hard link needs an existing file.
    std::ofstream(c.target) << "keep";
    c.plant(c.target, log);
    std::ostringstream out, err;
    EXPECT_EQ(
        runZynDiag("zyndiag", {"-f", "tsv", "-c", "none", "--filename", "n.tsv"}, env, out, err),
        kExitOk)
        << c.what;
    EXPECT_EQ(test::Slurp(c.target), "keep") << c.what;
    EXPECT_THAT(test::Slurp(second), HasSubstr(" Saving C:\\zyndiag\\n.tsv\r\n")) << c.what;
  }
  fs::remove(outside);
}

TEST_F(Driver, TheConsoleLoggerWritesTimeStampedLinesToStandardOutput) {
  startup();  // the older logger form: a plain console sink
  auto out = std::make_shared<MemoryTextStream>();
  // The console logger writes to this process-wide stream and not to the streams passed to
  // runZynDiag, so the text is captured here.
  SetStdOut(out);
  std::ostringstream o, e;
  const int status = runZynDiag("zyndiag", {"--consoleLogger", "-f", "tsv", "-c", "none"}, env, o, e);
  // The output stream, logger form, XML form and converter are shared by the whole process, so
  // they are set back before later tests run.
  SetStdOut(nullptr);
  SetLoggerForm(LoggerForm::Current);
  SetProductXMLForm(ProductXMLForm::Current);
  SetBinaryXMLConverter(nullptr);
  EXPECT_EQ(status, kExitOk);
  EXPECT_FALSE(fs::exists(drive("zynmain", "C") / "zyndiag" / "ZynDiag.log"));
  // The expression must match the whole text, so its last group lets further lines of any content
  // follow the first.
  EXPECT_THAT(out->text(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Starting zyndiag 1.78.0.304\n(.|\n)*"));
}

TEST_F(Driver, AFailureThatReachesTheTopIsLoggedWithItsTrace) {
  // The return type is written out because the body only throws; the lambda would otherwise return
  // void and not fit a callback that gives a bool.
  env.runGUI = [](const std::shared_ptr<Logger>&, const Options&, RunParams&, ServerDumpDataCollection&) -> bool {
    throw std::runtime_error("the window broke");
  };
  std::ostringstream out, err;
  EXPECT_EQ(runZynDiag("zyndiag", {}, env, out, err), kExitFailed);
  const std::string logText = test::Slurp(drive("zynmain", "C") / "zyndiag" / "ZynDiag.log");
  EXPECT_THAT(logText, HasSubstr(" ERROR: zyndiag ended by a failure\r\n"));
  EXPECT_THAT(logText, HasSubstr("the window broke"));
}

// The installation the program runs on is read before anything else: one that cannot be
// read (a folder without one, a broken table, a broken registry overlay of this host) ends
// the run with status 1 and the reason, never with an abort.
TEST(Program, AnInstallationThatCannotBeReadEndsWithStatusOneAndItsReason) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const fs::path dir =
      fs::path(ZYN_TEST_OUTPUT_DIR) / ("bad_installation-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "broken");
  // The program is copied with its library into the test's own folder and started there, so what
  // it writes beside itself does not land in the build folder.
  for (const char* file : {"zyndiag", "libQuillet.so"})
    fs::copy_file(fs::path(ZYN_BINARY_DIR) / "zyndiag" / file, dir / file);
  // The array and the object are never closed, so this is no valid JSON. The overlay below is
  // broken in a similar way: its key line lacks the closing bracket.
  std::ofstream(dir / "broken" / "installation.json") << "{\"hosts\": [";
  std::ofstream(dir / "overlay.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\r\n";
  const struct {
    const char* what;
    std::string env;
  } cases[] = {
      {"no installation", "ZYN_INSTALLATION='" + (dir / "missing").string() + "'"},
      {"broken table", "ZYN_INSTALLATION='" + (dir / "broken").string() + "'"},
      {"broken overlay",
       "-u ZYN_INSTALLATION ZYN_NATIVE_REGISTRY='" + (dir / "overlay.reg").string() + "'"},
  };
  for (const auto& c : cases) {
    // The paths stand in single quotes so that the shell keeps a path with spaces in one piece,
    // and out.txt and err.txt land in dir because of the cd before.
    const std::string cmd = "cd '" + dir.string() + "' && env " + c.env +
                            " ./zyndiag -l -f tsv -c none >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": " << status;
    // The status comes through the shell, which reports a program killed by a signal as 128 plus
    // its number, for example 134 after an abort. The exact comparison is therefore what tells a
    // crash from an orderly failure.
    EXPECT_EQ(WEXITSTATUS(status), kExitFailed) << c.what;
    EXPECT_THAT(test::Slurp(dir / "err.txt"),
                ::testing::StartsWith("zyndiag: cannot read the installation: "))
        << c.what;
    EXPECT_EQ(test::Slurp(dir / "out.txt"), "") << c.what;
  }
  fs::remove_all(dir);
}

// The built program on this host without a display: a clear line and status 1 in every
// window mode, never a crash of the window toolkit.
TEST(Program, WithoutADisplayTheWindowModesEndWithStatusOne) {
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / ("no_display-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* file : {"zyndiag", "libQuillet.so"})
    fs::copy_file(fs::path(ZYN_BINARY_DIR) / "zyndiag" / file, dir / file);
  // The empty string is the plain start without options, which is a window mode too.
  for (const std::string args : {"", "--loaddump", "--shrinkdata"}) {
    // Both display variables are removed, so neither X11 nor Wayland is offered even when the
    // tests run on a desktop. Without ZYN_INSTALLATION the program works on this host.
    const std::string cmd = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u ZYN_INSTALLATION ./zyndiag " +
                            args + " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), kExitFailed) << args;
    // Either message is accepted, because the program may have been built with or without a
    // window.
    EXPECT_THAT(test::Slurp(dir / "err.txt"),
                ::testing::MatchesRegex("zyndiag (has no window in this build|cannot open its window: there is "
                                        "no display); write a report instead: -f txt, tsv, xls, xml, zip or dmp .*\n"))
        << args;
    EXPECT_EQ(test::Slurp(dir / "out.txt"), "") << args;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zyn::diag
