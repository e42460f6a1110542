// Which engine, which host and which instance the main server's registry names.
#include <gtest/gtest.h>

#include "support/tests/db/DBUtilFixture.h"
#include "support/db/ZynDBUtil.h"

namespace zyn::test {
namespace {

using namespace ZynDBUtil;
using platform::RegValue;

constexpr const char* kSetup = "SOFTWARE\\Tarn\\ZynaroX\\Setup";

struct Row {
  const char* host;
  bool withCredentials;
  bool pg;       // current form
  bool olderPg;  // the diagnostics program's older form
  std::optional<std::string> dbHost;
  std::string instance;
};

TEST_F(DBUtilTest, EveryRowOfTheDecisionOnFixtureHosts) {
  const RegistryCredentials dbadmin{"TARN\\dbadmin", "Reg-Pass-3"};
  const Row rows[] = {
      // ReleaseID 12.80.0, no UsePostgreSQL
      {"PGNEW", false, true, false, "PGDB", "SQLEXPRESS"},
      // ReleaseID 12.79.0, no UsePostgreSQL; InstanceName set
      {"SQLOLD", false, false, false, "SQLDB", "ZYNSQL"},
      // neither value, no SQLServerHost, empty InstanceName
      {"BARE", false, false, false, "BARE", "SQLEXPRESS"},
      // ReleaseID empty
      {"EMPTYREL", false, true, false, "EMPTYREL", "SQLEXPRESS"},
      // UsePostgreSQL 0 beats ReleaseID 13.1, and 1 beats 12.1
      {"USEPG0", false, false, false, "SQLDB", "SQLEXPRESS"},
      {"USEPG1", false, true, true, "PGDB", "SQLEXPRESS"},
      // no Setup key in either view
      {"NOSETUP", false, true, false, std::nullopt, "ZYNSQL"},
      // registry denied to the process account: PostgreSQL on the main server itself
      {"DENIED", false, true, false, "DENIED", "SQLEXPRESS"},
      // ... and read with credentials the host accepts
      {"DENIED", true, false, false, "SQLDB", "ZYNSQL"},
      // Setup key only in the 32-bit view, which a 32-bit process sees without a view flag
      {"WOW32", false, true, true, "PGDB", "SQLEXPRESS"},
      // host down: counts as access, nothing opens
      {"DOWN", false, true, false, std::nullopt, "SQLEXPRESS"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.host) + (r.withCredentials ? " with credentials" : ""));
    std::optional<RegistryCredentials> creds;
    if (r.withCredentials) creds = dbadmin;
    EXPECT_EQ(getIsPGFromRegistry(r.host, creds), r.pg);
    EXPECT_EQ(Older::getIsPGFromRegistry(r.host, creds), r.olderPg);
    EXPECT_EQ(getSQLServerFromRegistry(r.host, creds), r.dbHost);
    EXPECT_EQ(getInstanceNameFromRegistry(r.host, creds), r.instance);
    EXPECT_EQ(platform::Impersonation(), nullptr) << "impersonation must end after each read";
  }
}

TEST_F(DBUtilTest, ReleaseIDComparesAsNumbersPartByPart) {
  const std::pair<const char*, bool> cases[] = {
      {"12.79.0", false}, {"12.79", false},  {"12.80", true},   {"13", true},     {"12.79.1", true},
      {"12.79.0.1", true}, {"12.100.0", true}, {"12.8", false},  {"9.99.99", false}, {"12", false},
  };
  for (const auto& [release, pg] : cases) {
    SCOPED_TRACE(release);
    EXPECT_EQ(releaseAbove12_79(release), pg);
    SetHostValue("BARE", kSetup, "ReleaseID", RegValue::Sz(release));
    EXPECT_EQ(getIsPGFromRegistry("BARE"), pg);
  }
}

TEST_F(DBUtilTest, AReleaseIDPartThatIsNoNumberIsAnError) {
  for (const char* bad : {"12.x.0", "12..0", "12.79 beta", "-1.0", "12.", "1e2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(releaseAbove12_79(bad), ValueError);
  }
  EXPECT_THROW(getIsPGFromRegistry("BADREL"), ValueError);
  EXPECT_THROW(ConnectionFinder("BADREL"), ValueError);
  // UsePostgreSQL decides without looking at ReleaseID.
  SetHostValue("BADREL", kSetup, "UsePostgreSQL", RegValue::Dword(0));
  EXPECT_FALSE(getIsPGFromRegistry("BADREL"));
}

TEST_F(DBUtilTest, ARegistryFailureOtherThanAMissingValueFailsTheFinder) {
  FinderOptions o;
  const auto real = o.readRegistry;
  int failCode = platform::kErrorKeyDeleted;
  o.readRegistry = [&](const std::string& host, const std::string& key, const std::string& name,
                       const std::optional<RegistryCredentials>& c) -> Value {
    if (name == "ReleaseID" || name == "UsePostgreSQL") throw WindowsError(failCode, "the key was deleted");
    return real(host, key, name, c);
  };
  try {
    ConnectionFinder("BARE", nullptr, nullptr, std::nullopt, o);
    ADD_FAILURE() << "no error";
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.winerror, platform::kErrorKeyDeleted);
    EXPECT_NE(std::string(e.what()).find("BARE"), std::string::npos) << e.what();
  }
  // A missing value (error 2) is part of the decision, not a failure.
  failCode = platform::kErrorFileNotFound;
  EXPECT_FALSE(getIsPGFromRegistry("BARE", std::nullopt, o));
}

TEST_F(DBUtilTest, ProvidersFollowTheNewestLocalClient) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {nullptr, {"SQLOLEDB"}},
      {"90", {"SQLNCLI", "SQLOLEDB"}},
      {"100", {"SQLNCLI10", "SQLOLEDB"}},
      {"110", {"SQLNCLI11", "SQLOLEDB"}},
      {"130", {"SQLNCLI13", "SQLOLEDB"}},
  };
  for (const auto& [version, providers] : cases) {
    SCOPED_TRACE(version ? version : "none");
    // Each case adds a newer client to those before it.
    if (version)
      SetHostValue("ZYNDIAG", std::string("SOFTWARE\\Microsoft\\Microsoft SQL Server\\") + version, "x",
                   RegValue::Dword(1));
    EXPECT_EQ(getProviders(), providers);
    EXPECT_EQ(getProvider(), providers.front());
  }
}

TEST_F(DBUtilTest, ProvidersAreReadInTheSixtyFourBitView) {
  SetHostValue("ZYNDIAG", "SOFTWARE\\Microsoft\\Microsoft SQL Server\\110", "x", RegValue::Dword(1),
               platform::RegView::Bits32);
  EXPECT_EQ(getProviders(), std::vector<std::string>{"SQLOLEDB"});
}

}  // namespace
}  // namespace zyn::test
