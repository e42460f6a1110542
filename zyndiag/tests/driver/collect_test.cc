// The collection loop over the demo installation: categories chosen, program rows, hosts
// that WMI reaches, guarded collectors, run parameters completed and released.
#include <stdexcept>

#include "zyndiag/collectZynDiag.h"
#include "zyndiag/collectZynLive.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "support/diag/diagUtils.h"
#include "platform/tests/core/canary_test.cc"
#include "support/tests/shared/DemoFixture.h"
#include "zyndiag/tests/common/UnreachableFinder.h"

namespace zyn::diag {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// File-wide because the collectors below are free functions with no fixture to write to. SetUp
// empties it, so one test's entries never reach the next.
std::vector<std::string> ran;  // categories whose collector ran, in order

// Adds one row with a passing check, so each category run through it raises Total Checks by
// exactly one: 7 when all seven run, 6 when one of them throws instead. It reads the category from
// params, so the loop has to set kCategory before each call.
DiagResultSet Recorder(const std::shared_ptr<Logger>&, RunParams& params) {
  ran.push_back(params.text(kCategory));
  DiagResultSet rs;
  rs.addResult(DiagResult(params.text(kLocalSystem), params.text(kCategory), "Obj", "", "Count", 1,
                          DiagCheck(true)));
  return rs;
}

// Throws before touching ran, so a category given this collector is missing from that list.
DiagResultSet Throws(const std::shared_ptr<Logger>&, RunParams&) { throw std::runtime_error("collector broke"); }

// The row texts without the time stamp's value.
std::vector<std::string> RowTexts(const DiagResultSet& rs) {
  std::vector<std::string> out;
  // The time stamp differs from run to run, so its row is reduced to its counter name and can
  // still be compared by position.
  for (const auto& r : rs.rows)
    out.push_back(r->counter().str() == "TimeStamp" ? "TimeStamp" : r->str());
  return out;
}

// Runs the real parameter setup and collection loop over the demo installation, but with the
// collectors swapped for Recorder and with no database finder. Tests change options, env or params
// first, then call run() and look at the rows, the log, ran and what is left in params.
class Collect : public test::DemoFixture {
 protected:
  void SetUp() override {
    DemoFixture::SetUp();
    ran.clear();
    env.categories.clear();
    // Names and order come from the real table, so tests may replace a collector by position: 0 is
    // ZynDB, 1 ZynInfo, 2 EventLog, 3 NetworkInfo.
    for (const Category& c : categoryEntryPoints()) env.categories.push_back({c.name, Recorder});
    env.makeFinder = [this](const std::shared_ptr<Logger>&, const std::string& host) {
      finderHosts.push_back(host);
      // A null finder stands for a host without a database; no role table can be read, and the
      // host list falls back to the local system.
      return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
    };
    params.values.set(kLocalSystem, "ZYNMAIN");
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kProgramVersion, programVersion);
    params.values.set(kExtended, false);
  }
  // The setup comes first because the loop works on the params it completes; if it throws, no
  // collector runs. finalizeParams is left out on purpose of the checks: tests read kHosts,
  // kMachines and hwConfig afterwards, and finalizing releases such keys.
  DiagResultSet run() {
    initializeParams(logger, options, params, env);
    return collectZynDiag(logger, logger, options, params, env);
  }

  Options options;
  RunParams params;
  CollectionEnv env;
  // Filled by the makeFinder set in SetUp; a test that installs its own makeFinder no longer
  // records here.
  std::vector<std::string> finderHosts;
};

// "none" is accepted as a choice and not reported as an unknown category. The header rows and the
// WMI rows are left out too, so only the three trailer rows remain.
TEST_F(Collect, CategoryNoneGivesOnlyTheTrailerRows) {
  options.filtered_categories = {"none"};
  DiagResultSet rs = run();
  EXPECT_THAT(RowTexts(rs), ElementsAre("['zynmain', 'ZynDiag', 'ZynDiag', '', 'Failed Checks', 0, '', '', '', 0]",
                                        "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Total Checks', 0, '', '', '', 0]",
                                        "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Elapsed Time', 0, '', '', '', 0]"));
  EXPECT_THAT(ran, ::testing::IsEmpty());
  EXPECT_THAT(text(), Not(HasSubstr("ERROR")));
}

TEST_F(Collect, UnknownCategoriesAreReportedOnceAndTheKnownOnesRun) {
  // Names match by exact case: "zyndb" is unknown although "ZynDB" runs. The message lists the
  // unknown ones in the order given.
  options.filtered_categories = {"Foo", "ZynDB", "Bar", "zyndb"};
  DiagResultSet rs = run();
  EXPECT_THAT(ran, ElementsAre("ZynDB"));
  EXPECT_THAT(text(), HasSubstr("ERROR: Non existing categories found (Foo,Bar,zyndb)\nAvailable categories are "
                                "ZynDB,ZynInfo,EventLog,NetworkInfo,ServerDump,SystemInfo,SystemPerf\n"));
  EXPECT_THAT(text(), HasSubstr("Collecting ZynDB\n"));
  EXPECT_THAT(text(), HasSubstr("Finished ZynDB\n"));
}

TEST_F(Collect, AllCategoriesInTableOrderWithHeaderAndTrailer) {
  options.extended = true;
  // The flag is held in two places, and SetUp has already stored false in params, so both are set
  // to keep them in step.
  params.values.set(kExtended, true);
  DiagResultSet rs = run();
  EXPECT_THAT(ran, ElementsAre("ZynDB", "ZynInfo", "EventLog", "NetworkInfo", "ServerDump", "SystemInfo", "SystemPerf"));
  std::vector<std::string> texts = RowTexts(rs);
  // Four rows before the collectors (version, time stamp, extended flag, WMI for one host), seven
  // from Recorder, three trailer rows. It is an ASSERT because the fixed indexes below would
  // otherwise run past the end.
  ASSERT_EQ(texts.size(), 4u + 7u + 3u);
  EXPECT_EQ(texts[0], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Version', '1.78.0.304', '', '', '', 0]");
  EXPECT_EQ(texts[1], "TimeStamp");
  EXPECT_TRUE(rs.rows[1]->value().isDateTime());
  EXPECT_EQ(texts[2], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Extended Analysis', 'True', '', '', '', 0]");
  EXPECT_EQ(texts[3], "['zynmain', 'ZynDiag', 'ZynDiag', 'ZYNMAIN', 'WMI Connected', 1, '', '', '', 0]");
  EXPECT_EQ(texts[4], "['zynmain', 'ZynDB', 'Obj', '', 'Count', 1, True, '', '', 2]");
  // The first trailer row sits at index 4 + 7 = 11.
  EXPECT_EQ(texts[11], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Failed Checks', 0, '', '', '', 0]");
  EXPECT_EQ(texts[12], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Total Checks', 7, '', '', '', 0]");
  EXPECT_THAT(params.texts(kMachines), ElementsAre("ZYNMAIN"));
}

TEST_F(Collect, AHostWithoutWMIHasAFailedCheckAndIsNoMachine) {
  // The added host has only a name and an address, and the installation is loaded again afterwards
  // so that the run sees it.
  editInstallation([](nlohmann::json& j) { j["hosts"].push_back({{"name", "ZYNOLD"}, {"address", "10.20.0.9"}}); });
  load();
  options.collect_hosts = {"zynmain", "ZynSat1", "zynold"};
  options.filtered_categories = {"ZynInfo"};
  DiagResultSet rs = run();
  // The names were given in mixed case and come back in upper case. ZYNOLD still gets a WMI row
  // below, but is not among the machines.
  EXPECT_THAT(params.texts(kMachines), ElementsAre("ZYNMAIN", "ZYNSAT1"));
  std::vector<std::string> wmi;
  for (const auto& r : rs.rows)
    if (r->counter().str() == "WMI Connected") wmi.push_back(r->str());
  EXPECT_THAT(wmi, ElementsAre("['zynmain', 'ZynDiag', 'ZynDiag', 'ZYNMAIN', 'WMI Connected', 1, '', '', '', 0]",
                               "['zynmain', 'ZynDiag', 'ZynDiag', 'ZYNSAT1', 'WMI Connected', 1, '', '', '', 0]",
                               "['zynmain', 'ZynDiag', 'ZynDiag', 'ZYNOLD', 'WMI Connected', 0, False, "
                               "'WMI connection to the ZYNOLD failed.', 'Run ZynDiag under the account with "
                               "administrative privileges on the ZYNOLD. Check also the network connectivity.', 2]"));
  // The failed check counts: one of two checks failed.
  EXPECT_EQ(RowTexts(rs).end()[-3], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Failed Checks', 1, '', '', '', 0]");
  // The two checks are Recorder's row for ZynInfo and the failed WMI row. The WMI rows of the two
  // reachable hosts carry no check, so they don't count.
  EXPECT_EQ(RowTexts(rs).end()[-2], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Total Checks', 2, '', '', '', 0]");
}

TEST_F(Collect, HostListsOfTheRun) {
  struct Case {
    std::vector<std::string> hostOptions;
    bool localOnly;
    std::string localSystem;
    std::vector<std::string> hosts;
  };
  const std::vector<Case> cases = {
      {{}, true, "OTHER", {"OTHER"}},
      {{}, false, "zynmain", {"ZYNMAIN"}},  // no role table without a database
      {{"a", "LocalHost", "127.0.0.1", "A", "b"}, true, "OTHER", {"A", "B"}},
  };
  for (const Case& c : cases) {
    options.collect_hosts = c.hostOptions;
    options.local_host_only = c.localOnly;
    params.values.set(kLocalSystem, c.localSystem);
    finderHosts.clear();
    // Called again for each case on the same params without finalizing between, so every call must
    // replace the host list of the one before.
    initializeParams(logger, options, params, env);
    EXPECT_EQ(params.texts(kHosts), c.hosts) << c.localSystem;
    // The finder is asked for once per call, with the local system's name as given: "zynmain"
    // stays lower case here while the host list has ZYNMAIN.
    EXPECT_THAT(finderHosts, ElementsAre(c.localSystem));
    EXPECT_EQ(params.text(kLocalHost), "ZYNMAIN");
    EXPECT_EQ(params.values.get(kNetworkProblemsFound), Value(false));
    ASSERT_NE(params.hwConfig, nullptr);
    ASSERT_NE(params.WMICache, nullptr);
  }
  finalizeParams(logger, options, params);
  EXPECT_FALSE(params.values.contains(kHosts));
  EXPECT_EQ(params.hwConfig, nullptr);
  EXPECT_EQ(params.WMICache, nullptr);
  EXPECT_EQ(params.cfDB, nullptr);
}

TEST_F(Collect, AFailingFinderIsLoggedAndEndsTheRun) {
  env.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) -> std::shared_ptr<ZynDBUtil::ConnectionFinder_Base> {
    throw OSError("database settings: not a JSON object");
  };
  options.filtered_categories = {"ZynDB"};
  // The failure is logged and then thrown on out of initializeParams, so the loop is never entered
  // and ran stays empty.
  EXPECT_THROW(run(), OSError);
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to find the databases of ZYNMAIN\n"));
  EXPECT_THAT(text(), HasSubstr("database settings: not a JSON object"));
  EXPECT_EQ(params.cfDB, nullptr);
  EXPECT_THAT(ran, ::testing::IsEmpty());
  // The window goes on with the other keys.
  EXPECT_THAT(params.texts(kHosts), ElementsAre("ZYNMAIN"));
  // The remaining keys must be filled before the exception leaves initializeParams, or a caller
  // that catches it would meet null pointers.
  EXPECT_NE(params.hwConfig, nullptr);
  EXPECT_NE(params.WMICache, nullptr);
}

// The role table cannot be read: the run ends as for a finder that cannot be built, and
// the window, which goes on, keeps an empty table and the other keys.
TEST_F(Collect, ARoleTableThatCannotBeReadIsLoggedAndEndsTheRun) {
  env.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    // Here the finder itself can be built and fails only when it is queried, which is a later step
    // than in the test above.
    return std::make_shared<test::UnreachableFinder>();
  };
  options.filtered_categories = {"ZynDB"};
  EXPECT_THROW(run(), SQLError);
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to read the host roles of ZYNMAIN\n"));
  EXPECT_THAT(text(), HasSubstr("the database server of FW_ZynaroServer_zynmain does not answer"));
  EXPECT_THAT(ran, ::testing::IsEmpty());
  ASSERT_NE(params.hwConfig, nullptr);
  EXPECT_TRUE(params.hwConfig->table().empty());
  // The finder was built, so it is kept, unlike the case where makeFinder throws and cfDB stays
  // null.
  EXPECT_NE(params.cfDB, nullptr);
  EXPECT_THAT(params.texts(kHosts), ElementsAre("ZYNMAIN"));
  EXPECT_NE(params.WMICache, nullptr);
}

// Returns normally with no rows, so the logged error is the only sign that the category failed.
DiagResultSet LogsAnError(const std::shared_ptr<Logger>& logger, RunParams& params) {
  ran.push_back(params.text(kCategory));
  logger->error("error collect" + params.text(kCategory));
  return {};
}

// Returns the same empty result as LogsAnError; only the log level differs, which shows that the
// level decides.
DiagResultSet LogsAWarning(const std::shared_ptr<Logger>& logger, RunParams& params) {
  ran.push_back(params.text(kCategory));
  logger->warning("nothing to read on " + params.text(kLocalSystem));
  return {};
}

// A collector that catches its own failure logs it as an error: its category failed, the
// next ones still run. Warnings and unknown names fail nothing.
TEST_F(Collect, ACollectorThatCaughtItsOwnFailureCountsAsFailed) {
  env.categories[0].collect = LogsAnError;
  env.categories[2].collect = LogsAWarning;
  env.categories[3].collect = LogsAnError;
  options.filtered_categories = {"ZynDB", "EventLog", "NetworkInfo", "SystemInfo", "Foo"};
  run();
  EXPECT_THAT(ran, ElementsAre("ZynDB", "EventLog", "NetworkInfo", "SystemInfo"));
  // ZynDB and NetworkInfo count. EventLog only warned, SystemInfo ran Recorder, and the error
  // logged for the unknown "Foo" belongs to no category.
  EXPECT_EQ(env.failedCategories, 2);

  // The real database collector on a host without a database.
  env = CollectionEnv();
  // The fresh environment brings back the real collectors and drops the fixture's finder, so a
  // null one has to be set again. Its failure count starts anew as well, hence 1 below and not 3.
  env.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
  };
  options.filtered_categories = {"ZynDB"};
  run();
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to connect to database on host ZYNMAIN\n"));
  EXPECT_EQ(env.failedCategories, 1);
}

TEST_F(Collect, AFailingCollectorLosesOnlyItsOwnRows) {
  env.categories[1].collect = Throws;
  DiagResultSet rs = run();
  EXPECT_EQ(env.failedCategories, 1);
  EXPECT_THAT(ran, ElementsAre("ZynDB", "EventLog", "NetworkInfo", "ServerDump", "SystemInfo", "SystemPerf"));
  EXPECT_THAT(text(), HasSubstr("ERROR: Collecting ZynInfo failed\n"));
  EXPECT_THAT(text(), HasSubstr("collector broke"));
  // The closing line is written only for a collector that returned, so the log shows which
  // category broke off.
  EXPECT_THAT(text(), Not(HasSubstr("Finished ZynInfo")));
  // Six of the seven categories ran Recorder; the one that threw adds no check, failed or passed.
  EXPECT_EQ(RowTexts(rs).end()[-2], "['zynmain', 'ZynDiag', 'ZynDiag', '', 'Total Checks', 6, '', '', '', 0]");
}

// Only a build without the server interface has a stand-in: the live server's collector.
TEST_F(Collect, StandInsAddNoRowsAndSaySo) {
  if (liveServerBuilt()) GTEST_SKIP() << "every collector is built";
  env = CollectionEnv();
  env.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>();
  };
  options.filtered_categories = {"ServerDump"};
  DiagResultSet rs = run();
  // Three rows on the run, one WMI row for the single host and three trailer rows make 7, which
  // leaves none for ServerDump.
  EXPECT_EQ(rs.rows.size(), 3u + 1u + 3u);
  EXPECT_THAT(text(), HasSubstr("The collector of ServerDump is not built yet: no rows\n"));
}

TEST(HostNames, OnlyNamesReachShareAndCommandLine) {
  for (const char* good : {"ZYNSAT1", "srv-01.tarn.local", "10.0.0.5", "a_b"}) EXPECT_TRUE(isHostName(good)) << good;
  // These are std::string so that the name with an embedded NUL keeps its length of 3; as a C
  // string it would end after "a". The others cover the empty name, a leading dash or dot, a
  // space, backslash, brackets, quote and semicolon, and a length of 256.
  for (const std::string& bad : {std::string(""), std::string("-x"), std::string(".x"), std::string("a b"),
                                std::string("a\\b"), std::string("a]b"), std::string("a'b"), std::string("a;b"),
                                std::string("a}b"), std::string("a\0b", 3), std::string(256, 'a')})
    EXPECT_FALSE(isHostName(bad)) << bad;
}

}  // namespace
}  // namespace zyn::diag
