// The PostgreSQL finder's probe order and passwords on fixture hosts (nothing answers, so
// every finder stays empty), the fallback password setting, and the older form.
#include <gtest/gtest.h>

#include <fstream>

#include "support/tests/db/DBUtilFixture.h"
#include "support/db/ZynDBUtil.h"

namespace zyn::test {
namespace {

using namespace ZynDBUtil;

// One connection attempt as the opener received it. The defaulted comparison covers every field,
// so comparing two vectors of these checks the order of the attempts as well as their content.
struct Try {
  std::string host, database, user, password;
  int port, timeout;
  bool legacy;
  bool operator==(const Try&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Try;
// otherwise a failed comparison would print raw bytes instead of readable attempts.
void PrintTo(const Try& t, std::ostream* os) {
  *os << t.host << ":" << t.port << "/" << t.database << " " << t.user << " pw=" << t.password
      << " timeout=" << t.timeout << (t.legacy ? " legacy" : "");
}

// Builds options whose PostgreSQL opener notes the attempt and then throws, so a finder goes
// through its whole probe order. The opener keeps a reference to tries, which must outlive the
// options and any finder that uses them.
FinderOptions Refusing(std::vector<Try>& tries) {
  FinderOptions o;
  o.openPostgreSQL = [&tries](const dbPostgreSQL::ConnectParams& p) -> std::unique_ptr<dbPostgreSQL::Connection> {
    // The values are matched to the members of Try by position, so a change in the member order
    // has to be repeated here. Recording comes before the throw, or the attempt would be lost.
    tries.push_back({p.host, p.database, p.user, p.password, p.port, p.timeout, p.legacy});
    throw std::runtime_error("connection refused");
  };
  return o;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before the path is returned. Writing to the same name again replaces the content, which the
// table tests below use.
std::filesystem::path WriteSettings(const std::string& name, const std::string& text) {
  const auto p = DBUtilWorkFile(name);
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// Pins the nesting of the probe: addresses outermost, then passwords, then ports. Two addresses,
// two passwords and two ports make the eight attempts listed.
TEST_F(DBUtilTest, PostgresTriesPasswordsThenPortsPerAddress) {
  const auto settings = WriteSettings("fallback.json", R"({"postgres_fallback_password": "Fall-Back-9"})");
  // The options leave fallbackPassword alone, so Fall-Back-9 can reach the attempts only through
  // the settings file. The variable therefore has to be in place before the options and the finder
  // are built.
  ScopedEnv env(kSettingsEnv, settings.string());
  std::vector<Try> tries;
  FinderOptions o = Refusing(tries);
  o.resolve = [](const std::string&) { return std::vector<std::string>{"10.30.0.21", "10.30.1.21"}; };
  // PGNEW: ReleaseID 12.80.0, database host PGDB, whose password holds a colon.
  EXPECT_EQ(ConnectionFinder("PGNEW", logger_, nullptr, std::nullopt, o), nullptr);
  // The host's own password comes before the fallback, and port 5434 before 5432. The colon in the
  // PGDB password arrives as an underscore.
  const std::vector<Try> expected = {
      {"10.30.0.21", "postgres", "postgres", "Pg_Pw", 5434, 10, false},
      {"10.30.0.21", "postgres", "postgres", "Pg_Pw", 5432, 10, false},
      {"10.30.0.21", "postgres", "postgres", "Fall-Back-9", 5434, 10, false},
      {"10.30.0.21", "postgres", "postgres", "Fall-Back-9", 5432, 10, false},
      {"10.30.1.21", "postgres", "postgres", "Pg_Pw", 5434, 10, false},
      {"10.30.1.21", "postgres", "postgres", "Pg_Pw", 5432, 10, false},
      {"10.30.1.21", "postgres", "postgres", "Fall-Back-9", 5434, 10, false},
      {"10.30.1.21", "postgres", "postgres", "Fall-Back-9", 5432, 10, false},
  };
  EXPECT_EQ(tries, expected);
  // Failed attempts leave no trace in the log, although a logger is passed.
  EXPECT_EQ(log_->text(), "");
}

// Builds the finder directly to show that ports and fallback password from the options replace the
// defaults. A failed probe does not throw from the constructor: the object exists, reports ok()
// false and port 0, and refuses to open a database.
TEST_F(DBUtilTest, PostgresPortsAreTheFindersToChoose) {
  std::vector<Try> tries;
  FinderOptions o = Refusing(tries);
  o.postgresPorts = std::vector<int>{6001};
  o.fallbackPassword = "other";
  ConnectionFinder_Postgresql f("PGDB", nullptr, std::nullopt, o);
  EXPECT_EQ(f.ports(), std::vector<int>{6001});
  // One address times two passwords times one port gives two attempts. The assertion guards the
  // two index accesses below.
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].port, 6001);
  EXPECT_EQ(tries[1].password, "other");
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.port(), 0);
  EXPECT_THROW(f.openDatabase("postgres"), SQLError);
}

// Separates a missing setting from a broken one. With the variable unset or the key absent the
// built-in value applies; a file that is not JSON, or a value that is not text, is an error and
// does not fall back silently. The escaped quote in the "key" row must come back decoded, as p
// w"x.
TEST_F(DBUtilTest, TheFallbackPasswordIsASetting) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // content; absent: the variable is unset
    std::optional<std::string> password;  // absent: an error
  };
  const Case cases[] = {
      {"unset", std::nullopt, "kx"},
      {"key", R"({"postgres_fallback_password": "p w\"x"})", "p w\"x"},
      {"other keys", R"({"something": 1})", "kx"},
      {"not json", "postgres_fallback_password=abc", std::nullopt},
      {"not text", R"({"postgres_fallback_password": 5})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> path;
    if (c.file) path = WriteSettings("settings.json", *c.file).string();
    // Declared inside the loop body so that each case runs under its own setting; an absent path
    // stands for an unset variable.
    ScopedEnv env(kSettingsEnv, path);
    if (c.password)
      EXPECT_EQ(FallbackPostgresPassword(), *c.password);
    else
      EXPECT_THROW(FallbackPostgresPassword(), OSError);
  }
  // A variable that names a file which does not exist counts as broken, not as unset.
  ScopedEnv missing(kSettingsEnv, DBUtilWorkFile("no-such-settings.json").string());
  EXPECT_THROW(FallbackPostgresPassword(), OSError);
}

// An absent result means that no ports were configured, which differs from an empty list: that is
// an error. Ports must be whole numbers from 1 to 65535, so 0, 65536 and 5432.5 are rejected.
TEST_F(DBUtilTest, ThePostgresPortsAreASetting) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::vector<int>> ports;  // absent with throws: an error
    bool throws = false;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"no key", R"({"postgres_fallback_password": "x"})", std::nullopt},
      {"ports", R"({"postgres_ports": [6001, 5432]})", std::vector<int>{6001, 5432}},
      {"empty", R"({"postgres_ports": []})", std::nullopt, true},
      {"text", R"({"postgres_ports": "6001"})", std::nullopt, true},
      {"zero", R"({"postgres_ports": [0]})", std::nullopt, true},
      {"too big", R"({"postgres_ports": [65536]})", std::nullopt, true},
      {"real", R"({"postgres_ports": [5432.5]})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> path;
    if (c.file) path = WriteSettings("ports.json", *c.file).string();
    ScopedEnv env(kSettingsEnv, path);
    if (c.throws)
      EXPECT_THROW(SettingsPostgresPorts(), OSError);
    else
      EXPECT_EQ(SettingsPostgresPorts(), c.ports);
  }
  // The older form probes the ports of the setting instead of 5432.
  const auto settings = WriteSettings("ports.json", R"({"postgres_ports": [6001]})");
  ScopedEnv env(kSettingsEnv, settings.string());
  std::vector<Try> tries;
  EXPECT_EQ(Older::ConnectionFinder("USEPG1", logger_, nullptr, std::nullopt, Refusing(tries)), nullptr);
  // One attempt in total: the older form skips the host's own password, and "kx" applies because
  // this file sets ports only.
  EXPECT_EQ(tries, (std::vector<Try>{{"10.30.0.21", "postgres", "postgres", "kx", 6001, 10, true}}));
}

// Covers both engines in the older form: first a host it takes for PostgreSQL, then one that the
// current form would probe as PostgreSQL but the older form treats as SQL Server.
TEST_F(DBUtilTest, OlderFormTriesOnlyTheFallbackOnPort5432) {
  // Clears the variable explicitly, since a value from the surrounding environment could change
  // the expected password and port.
  ScopedEnv env(kSettingsEnv, std::nullopt);
  std::vector<Try> tries;
  // USEPG1: UsePostgreSQL 1, the one value that means PostgreSQL to the older form.
  EXPECT_EQ(Older::ConnectionFinder("USEPG1", logger_, nullptr, std::nullopt, Refusing(tries)), nullptr);
  EXPECT_EQ(tries, (std::vector<Try>{{"10.30.0.21", "postgres", "postgres", "kx", 5432, 10, true}}));

  // PGNEW (ReleaseID 12.80.0 only) is SQL Server to the older form.
  tries.clear();
  // Keeps the recording PostgreSQL opener in place, so that the empty list checked further down
  // proves it was not called.
  FinderOptions o = Refusing(tries);
  std::vector<bool> sqlTries;  // the older connection form, per try
  auto statements = std::make_shared<std::vector<std::string>>();
  o.openSQLServer = [&](const std::string&, int, bool legacy) -> std::unique_ptr<SQLConnection> {
    sqlTries.push_back(legacy);
    return std::make_unique<FakeSqlServer>("12.0.2000.8", std::vector<std::string>{}, statements);
  };
  auto f = Older::ConnectionFinder("PGNEW", nullptr, nullptr, std::nullopt, o);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->dbtype(), "SQLServer");
  // The registry value SQLServerHost supplies the database host whichever engine is chosen, hence
  // PGDB here.
  EXPECT_EQ(f->server(), "PGDB");
  EXPECT_TRUE(tries.empty());
  // Its connections to databases take the older form; the probe is the same in both.
  f->openDatabase("master");
  // The first entry is the probe made while the finder was built, the second is openDatabase.
  EXPECT_EQ(sqlTries, (std::vector<bool>{false, true}));
}

// Both hosts are decided as PostgreSQL but yield no database host. The result is then a null
// finder without a single connection attempt, not an error.
TEST_F(DBUtilTest, NoDatabaseHostGivesNoFinder) {
  std::vector<Try> tries;
  for (const char* host : {"NOSETUP", "DOWN"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(ConnectionFinder(host, nullptr, nullptr, std::nullopt, Refusing(tries)), nullptr);
  }
  EXPECT_TRUE(tries.empty());
}

}  // namespace
}  // namespace zyn::test
