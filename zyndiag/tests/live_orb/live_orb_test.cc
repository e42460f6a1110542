// The live server collector against the fake server in its own process on 127.0.0.1,
// driven by the demo installation's server scenario, its finder on a port of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_interface/fake/FakeServerProcess.h"
#include "zyndiag/ZynDiag.h"
#include "zyndiag/collectZynLive.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Entries = std::vector<std::pair<std::string, std::string>>;

// CollectLive has no parameter for a LiveEnv, so the test hands one over through this pointer. It
// must be set before doZynDiag runs, because CollectLive dereferences it. It borrows the fixture's
// env, which outlives that call.
const LiveEnv* gEnv = nullptr;
DiagResultSet CollectLive(const std::shared_ptr<Logger>& logger, RunParams& params) {
  return collectZynLive(logger, params, *gEnv);
}

class LiveOrb : public test::DemoFixture {
 protected:
  void SetUp() override {
    DemoFixture::SetUp();
    nlohmann::json scenario =
        nlohmann::json::parse(test::Slurp(fs::path(ZYN_SOURCE_DIR) / "testdata/demo/server.json"));
    // Port 0 leaves the choice of a free port to the system; the number really in use comes back
    // through finderPort() below.
    scenario["finder"]["port"] = 0;
    // A component online in the server's tables whose object the server does not give.
    scenario["items"][0]["dict"][2][1]["isStringSeq"].push_back("ZYNMAIN::Service_Gone");
    // Belongs with the object name added above: the error expected in
    // OnlyOnlineComponentsGiveStacks names both 'Gone' from this item and 'ZYNMAIN::Service_Gone'
    // from the list.
    scenario["items"].push_back(nlohmann::json::parse(
        R"({"id": 7, "name": "Gone", "parent": 3,
            "dict": [["NameKey", {"isString": "Gone"}], ["StatusKey", {"isInteger": 2}]]})"));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fake = std::make_unique<zyn_fake::FakeServerProcess>(
        ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, std::string("live_") + info->name(), scenario.dump());
    env.finder.port = fake->finderPort();
    // With the fake stopped, these two settings limit how long the search for the server goes on.
    env.finder.timeout = std::chrono::milliseconds(1000);
    env.finder.tries = 2;
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kCategory, "ServerDump");
    params.setTexts(kMachines, {"ZYNMAIN"});
    out = std::make_shared<MemoryTextStream>();
    // Captures standard output, so that the tests can assert that collecting prints nothing there;
    // TearDown ends the redirection with a null stream.
    SetStdOut(out);
  }
  void TearDown() override {
    SetStdOut(nullptr);
    DemoFixture::TearDown();
  }
  // Runs the collector and reads its single row. A wrong row count is recorded as a failure
  // without ending the test, so the empty check still has to guard the index.
  bool running() {
    const DiagResultSet rows = collectZynLive(logger, params, env);
    EXPECT_EQ(rows.rows.size(), 1u);
    return !rows.rows.empty() && rows.rows[0]->value() == Value(true);
  }

  std::unique_ptr<zyn_fake::FakeServerProcess> fake;
  LiveEnv env;
  RunParams params;
  std::shared_ptr<MemoryTextStream> out;
};

TEST_F(LiveOrb, RunningWhileTheServerAnswers) {
  EXPECT_TRUE(running());
  fake->Stop();
  EXPECT_FALSE(running());
  // A dump without a server still succeeds. The report, stacks and tracing need the server and
  // stay empty, while the update manager log, SQL log and host files are gathered without it.
  const LiveServerDump d = takeServerDump(logger, params, env);
  EXPECT_EQ(d.status, "ok");
  EXPECT_FALSE(d.extended_report);
  EXPECT_TRUE(d.stack_trace.empty());
  EXPECT_TRUE(d.tracing.empty());
  EXPECT_EQ(d.update_manager.size(), 2u);
  EXPECT_EQ(d.sql_log.size(), 2u);
  EXPECT_EQ(d.host_files.size(), 1u);
  EXPECT_THAT(text(), HasSubstr("WARNING: Cannot connect to Zynaro server\n"));
  EXPECT_EQ(out->text(), "");
}

TEST_F(LiveOrb, OnlyOnlineComponentsGiveStacks) {
  const LiveServerDump d = takeServerDump(logger, params, env);
  ASSERT_TRUE(d.extended_report);
  EXPECT_THAT(*d.extended_report, HasSubstr("<Server name=\"ZYNMAIN\" version=\"13.1\"/>"));
  // Archive is offline, Preflight not ready; Imposer's stack dump fails; Screen1 has no tracing.
  EXPECT_EQ(d.stack_trace,
            (Entries{{"JobQueue", "Thread 1 JobQueue main\nThread 2 JobQueue worker\n"},
                     {"Screen1", "Thread 1 Screen1 main\n"}}));
  // Imposer shows up here although its stack dump fails, and Screen1 the other way round: a
  // failure in one kind of material does not cost a component the other kind.
  EXPECT_EQ(d.tracing, (Entries{{"Imposer", "Imposer: template loaded\n"},
                                {"JobQueue", "JobQueue: job 4711 queued\n"}}));
  EXPECT_THAT(text(), HasSubstr("ERROR: Error in getComponentObject (('Service', 'Gone', "
                                "'ZYNMAIN::Service_Gone', LauncherWrapper L1))"));
  EXPECT_EQ(out->text(), "");
}

TEST_F(LiveOrb, ADumpOfTheDemoServerHoldsTheLiveMaterialAndLoadsBack) {
  gEnv = &env;
  DriverEnv driver;
  driver.collection.categories = {{"ServerDump", CollectLive}};
  // A null finder: this run gets by without a database connection.
  driver.collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
  };
  // The first logger is ignored and the second one goes to takeServerDump, with the fixture's env
  // captured through this.
  driver.collection.liveServerDump = [this](const std::shared_ptr<Logger>&,
                                            const std::shared_ptr<Logger>& log,
                                            RunParams& p) { return takeServerDump(log, p, env); };
  CommandLine cl = parseCommandLine(
      "zyndiag", {"-l", "-f", "dmp", "-c", "ServerDump", "--filename", "live.zip"});
  ASSERT_TRUE(cl.run) << cl.err;
  EXPECT_EQ(doZynDiag(logger, cl.options, cl.args, "ZYNMAIN", getAppDirs("ZYNMAIN"), driver),
            kExitOk)
      << text();

  ServerDumpDataCollection loaded;
  // The bare name given to --filename ends up in the zyndiag folder of drive C of the host
  // zynmain.
  loaded.load((drive("zynmain", "C") / "zyndiag" / "live.zip").string());
  ASSERT_EQ(loaded.getServerDumpDataCollection().size(), 1u);
  auto main = loaded.getMainServerDumpData();
  ASSERT_NE(main, nullptr);
  EXPECT_THAT(main->getExtendedReport(), HasSubstr("<Jobs running=\"2\"/>"));
  EXPECT_EQ(main->getStackTraces().size(), 2u);
  EXPECT_EQ(main->getTracing().size(), 2u);
  EXPECT_EQ(main->getUpdateManagerLog().size(), 2u);
  EXPECT_EQ(main->getSQLServerLog().size(), 2u);
  // The length 12 is needed because the data holds zero bytes: built from the literal alone, the
  // string would end after 6 bytes, at the first \x00.
  EXPECT_EQ(main->getServerCrashDumps(),
            (DumpEntries{{"ZynaroCoreServer_20261215.dmp",
                          std::string("MDMP\x93\xa7\x00\x00\x01\x02\x00\xff", 12)}}));
  ASSERT_EQ(main->getHostFiles().size(), 1u);
  EXPECT_EQ(main->getHostFiles()[0].first, "ZYNMAIN");
  ASSERT_TRUE(main->getDiagResults());
  // The dump's rows hold values as text.
  const auto& rows = *main->getDiagResults();
  ASSERT_GE(rows.size(), 1u);
  // The same row for which running() sees Value(true) comes back from the zip with the text
  // "True", while the last column, the check level, is still the number 0.
  EXPECT_EQ(rows[0],
            (std::vector<Value>{Value("zynmain"), Value("ServerDump"), Value("Server State"),
                                Value(""), Value("Running"), Value("True"), Value(""), Value(""),
                                Value(""), Value(0)}));
  EXPECT_THAT(text(), Not(HasSubstr("ERROR: Error in getServerDump")));
  EXPECT_EQ(out->text(), "");
}

}  // namespace
}  // namespace zyn::diag
