// The SQL Server finder: probe order, what a found server answers, and the probe's cost
// against addresses where nothing listens.
#include <gtest/gtest.h>

#include <chrono>

#include "support/tests/db/DBUtilFixture.h"
#include "support/db/ZynDBUtil.h"

namespace zyn::test {
namespace {

using namespace ZynDBUtil;
using platform::RegValue;

// Options whose SQL Server opener records each connection string and fails, or on the
// n-th try (1-based) answers as a server of this version with these databases.
struct Recorder {
  // Holds probe attempts only, in order; connections made afterwards go to opened.
  std::vector<std::string> tries;
  std::vector<std::pair<std::string, int>> opened;  // after the probe: string, command time-out
  // Zero matches no attempt, because the count is already 1 when it is first compared, so by
  // default every probe fails.
  int succeedOn = 0;
  std::string version = "11.0.2100.60";
  std::vector<std::string> names;
  // Handed to each fake connection, so the statements of several connections end up in one list in
  // the order they ran.
  std::shared_ptr<std::vector<std::string>> statements = std::make_shared<std::vector<std::string>>();

  // The opener captures this, so the Recorder must stay alive and in place for as long as the
  // options or a finder may call it.
  FinderOptions options() {
    FinderOptions o;
    o.openSQLServer = [this](const std::string& cs, int cmdTimeOut, bool) -> std::unique_ptr<SQLConnection> {
      // The suffix tells a probe from a later connection: strings for a database end with the
      // password or the catalogue and carry no connect time-out.
      const bool probe = cs.ends_with(";Connect Timeout=1");
      if (probe) {
        tries.push_back(cs);
        // The attempt is already counted here. With succeedOn at 2, the first try compares 1 with
        // 2 and throws, and the second one passes.
        if (static_cast<int>(tries.size()) != succeedOn) throw SQLError("Login failed");
      } else {
        opened.emplace_back(cs, cmdTimeOut);
      }
      return std::make_unique<FakeSqlServer>(version, names, statements);
    };
    return o;
  }
};

// Registers a client version on the local host. The version in the key name selects the provider,
// for instance 110 puts SQLNCLI11 ahead of SQLOLEDB, so this has to run before the finder is
// built.
void AddLocalClient(const char* version) {
  SetHostValue("ZYNDIAG", std::string("SOFTWARE\\Microsoft\\Microsoft SQL Server\\") + version, "x",
               RegValue::Dword(1));
}

// Pins the nesting of the probe: addresses outermost, then providers, then passwords, eight
// attempts in all. It also fixes what a finder reports after finding nothing.
TEST_F(DBUtilTest, ProbesAddressesThenProvidersThenPasswords) {
  AddLocalClient("110");
  Recorder rec;
  FinderOptions o = rec.options();
  // The check inside the resolver confirms that the finder resolves the host it was given.
  o.resolve = [](const std::string& host) {
    EXPECT_EQ(host, "EMPTYDB");
    return std::vector<std::string>{"10.30.0.23", "10.30.1.23"};
  };
  // The host's own password is empty, so each address asks for its passwords.
  o.complexSAPassword = [](const std::string& h) { return h == "EMPTYDB" ? std::string() : "C-" + h; };
  // The prefixes C- and S- show in each recorded string which of the two password sources it came
  // from.
  o.saPassword = [](const std::string& a) { return "S-" + a; };
  // The whole probe runs inside this constructor, so every option must be set beforehand.
  ConnectionFinder_ADO2 f("EMPTYDB", logger_, std::nullopt, "ZYNSQL", o);

  // Builds the exact string expected for one probe. Its ending, with no space after the semicolon,
  // is also what the Recorder uses to recognise a probe.
  auto cs = [](const char* provider, const char* addr, const char* pw) {
    return std::string("Provider=") + provider + "; Data Source=" + addr + "\\ZYNSQL; User Id=sa; Password=" + pw +
           ";Connect Timeout=1";
  };
  const std::vector<std::string> expected = {
      cs("SQLNCLI11", "10.30.0.23", "C-10.30.0.23"), cs("SQLNCLI11", "10.30.0.23", "S-10.30.0.23"),
      cs("SQLOLEDB", "10.30.0.23", "C-10.30.0.23"),  cs("SQLOLEDB", "10.30.0.23", "S-10.30.0.23"),
      cs("SQLNCLI11", "10.30.1.23", "C-10.30.1.23"), cs("SQLNCLI11", "10.30.1.23", "S-10.30.1.23"),
      cs("SQLOLEDB", "10.30.1.23", "C-10.30.1.23"),  cs("SQLOLEDB", "10.30.1.23", "S-10.30.1.23"),
  };
  EXPECT_EQ(rec.tries, expected);
  EXPECT_FALSE(f.ok());
  // An empty finder still answers: version 0, the old provider, no instance name although ZYNSQL
  // was passed in, and an empty list of names. Opening a database is the call that throws.
  EXPECT_EQ(f.majorVersion(), 0);
  EXPECT_EQ(f.provider(), "SQLOLEDB");
  EXPECT_EQ(f.instanceName(), std::nullopt);
  EXPECT_TRUE(f.getDatabaseNames(kAllDatabases).empty());
  EXPECT_THROW(f.openDatabase("master"), SQLError);
  EXPECT_EQ(log_->text(), "") << "failed probes are silent";
}

// Follows a successful probe into everything derived from it: the version, the combination that
// worked, the database filters, the lookups by role and the connection strings.
TEST_F(DBUtilTest, AFoundServerFixesAddressProviderAndPassword) {
  AddLocalClient("130");
  Recorder rec;
  rec.succeedOn = 2;  // SQLOLEDB with the host's password
  // OLDFW_backup contains FW_ but does not begin with it, so it shows that the filters below
  // compare the start of a name.
  rec.names = {"master", "FW_ZynaroServer_ALPHA", "Reporting_ALPHA", "DataStatistics_ALPHA", "OLDFW_backup",
               "FW_DefaultStorageServer_ALPHA", "tempdb"};
  ConnectionFinder_ADO2 f("SQLDB", logger_, std::nullopt, "ZYNSQL", rec.options());

  ASSERT_EQ(rec.tries.size(), 2u);
  EXPECT_EQ(rec.tries[0], "Provider=SQLNCLI13; Data Source=10.30.0.20\\ZYNSQL; User Id=sa; Password=Sql-Pw-1;Connect Timeout=1");
  // The failed first try leaves no statements. The successful connection reads version and
  // database names and is then closed, so the finder does not hold it open.
  EXPECT_EQ(*rec.statements, (std::vector<std::string>{"select serverproperty(N'ProductVersion') AS version",
                                                       "select name from sysdatabases", "Close"}));
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(f.version(), "11.0.2100.60");
  EXPECT_EQ(f.majorVersion(), 11);
  EXPECT_FALSE(f.isSQL2008());
  EXPECT_EQ(f.server(), "SQLDB");
  EXPECT_EQ(f.address(), "10.30.0.20");
  EXPECT_EQ(f.provider(), "SQLOLEDB");
  EXPECT_EQ(f.password(), "Sql-Pw-1");
  EXPECT_EQ(f.instanceName(), "ZYNSQL");

  EXPECT_EQ(f.getDatabaseNames(kAllDatabases), rec.names);
  EXPECT_EQ(f.getDatabaseNames(), (std::vector<std::string>{"FW_ZynaroServer_ALPHA", "Reporting_ALPHA",
                                                            "DataStatistics_ALPHA", "FW_DefaultStorageServer_ALPHA"}));
  // The item store filter is narrower than the default one: the Reporting_ and DataStatistics_
  // databases drop out, and the server's order is kept.
  EXPECT_EQ(f.getDatabaseNames(kItemStoreDatabases),
            (std::vector<std::string>{"FW_ZynaroServer_ALPHA", "FW_DefaultStorageServer_ALPHA"}));
  EXPECT_EQ(f.getZynaroStorageDatabaseName(), "FW_DefaultStorageServer_ALPHA");
  EXPECT_EQ(f.getZynaroReportingDatabaseName(), "Reporting_ALPHA");
  EXPECT_EQ(f.getZynaroDataStatisticsDatabaseName(), "DataStatistics_ALPHA");

  const std::string storage =
      "Provider=SQLOLEDB; Data Source=10.30.0.20\\ZYNSQL; User Id=sa; Password=Sql-Pw-1; Initial Catalog=FW_DefaultStorageServer_ALPHA";
  EXPECT_EQ(f.getConnectionStringForDatabase("FW_DefaultStorageServer_ALPHA"), storage);
  // The caller receives the real password while the log shows the same string with the password
  // masked.
  EXPECT_EQ(log_->text(),
            "DEBUG: getConnectionStringForDatabase FW_DefaultStorageServer_ALPHA: Provider=SQLOLEDB; "
            "Data Source=10.30.0.20\\ZYNSQL; User Id=sa; Password=***; Initial Catalog=FW_DefaultStorageServer_ALPHA\n");

  // An empty name leaves out the Initial Catalog part altogether.
  EXPECT_EQ(f.getConnectionStringForDatabase(""),
            "Provider=SQLOLEDB; Data Source=10.30.0.20\\ZYNSQL; User Id=sa; Password=Sql-Pw-1");

  f.openDatabase("FW_DefaultStorageServer_ALPHA", 1200);
  ASSERT_EQ(rec.opened.size(), 1u);
  // The time-out of 1200 reaches the opener as a separate argument and does not appear in the
  // connection string.
  EXPECT_EQ(rec.opened[0], std::make_pair(storage, 1200));
}

// A closing bracket inside a quoted name has to be doubled, so FW_Zynaro]Server_A becomes
// [FW_Zynaro]]Server_A]; left single, it would end the name early. The databases master and
// keep_FW_x do not begin with a known prefix and must survive.
TEST_F(DBUtilTest, DropDatabasesQuotesEachServerDatabase) {
  Recorder rec;
  rec.succeedOn = 1;
  rec.names = {"master", "FW_Zynaro]Server_A", "Reporting_A", "keep_FW_x"};
  ConnectionFinder_ADO2 f("SQLDB", nullptr, std::nullopt, "ZYNSQL", rec.options());
  // Discards what the probe ran. The later comparison then also shows that dropDatabases works
  // from the names already read, without asking the server again.
  rec.statements->clear();
  f.dropDatabases(logger_);
  ASSERT_EQ(rec.opened.size(), 1u);
  // SQL Server refuses to drop the database a connection is using, so the statements run from
  // master.
  EXPECT_NE(rec.opened[0].first.find("Initial Catalog=master"), std::string::npos);
  EXPECT_EQ(*rec.statements, (std::vector<std::string>{"DROP DATABASE [FW_Zynaro]]Server_A]",
                                                       "DROP DATABASE [Reporting_A]", "Close"}));
  EXPECT_EQ(log_->text(), "DROP DATABASE [FW_Zynaro]]Server_A]\nDROP DATABASE [Reporting_A]\n");
}

// The probe succeeds through SQLNCLI11, but a major version of 8 switches the finder to SQLOLEDB
// for later connections. The provider that worked is therefore not always the one reported.
TEST_F(DBUtilTest, ServersBelowVersionNineUseTheOldProvider) {
  AddLocalClient("110");
  Recorder rec;
  rec.succeedOn = 1;  // SQLNCLI11
  rec.version = "8.00.2039";
  ConnectionFinder_ADO2 f("SQLDB", nullptr, std::nullopt, "ZYNSQL", rec.options());
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(f.majorVersion(), 8);
  EXPECT_EQ(f.provider(), "SQLOLEDB");
}

TEST_F(DBUtilTest, APasswordWithAControlCharacterFindsNothing) {
  // Through the decision: BARE says SQL Server, its database host is TABDB.
  SetHostValue("BARE", "SOFTWARE\\Tarn\\ZynaroX\\Setup", "SQLServerHost", RegValue::Sz("TABDB"));
  Recorder rec;
  // The first try would succeed, so the empty list checked below proves that the finder gave up
  // before calling the opener.
  rec.succeedOn = 1;
  auto f = ConnectionFinder("BARE", logger_, nullptr, std::nullopt, rec.options());
  // Unlike a failed PostgreSQL probe, which gives a null pointer, a failed SQL Server probe still
  // returns a finder. Callers have to ask ok().
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->dbtype(), "SQLServer");
  EXPECT_EQ(f->server(), "TABDB");
  EXPECT_FALSE(f->ok());
  EXPECT_TRUE(f->getDatabaseNames(kAllDatabases).empty());
  EXPECT_TRUE(rec.tries.empty());
  EXPECT_EQ(dynamic_cast<ConnectionFinder_ADO2&>(*f).instanceName(), std::nullopt);
}

// A database host that cannot be resolved raises an error instead of giving an empty finder. The
// resolver ignores case, accepts short and full names, and returns a numeric address unchanged
// even when no host has it.
TEST_F(DBUtilTest, AnUnresolvableDatabaseHostFailsTheFinder) {
  SetHostValue("BARE", "SOFTWARE\\Tarn\\ZynaroX\\Setup", "SQLServerHost", RegValue::Sz("NOWHERE"));
  EXPECT_THROW(ConnectionFinder("BARE"), OSError);
  EXPECT_EQ(ResolveIPv4("sqldb"), std::vector<std::string>{"10.30.0.20"});
  EXPECT_EQ(ResolveIPv4("SQLDB.TARN"), std::vector<std::string>{"10.30.0.20"});
  EXPECT_EQ(ResolveIPv4("192.0.2.7"), std::vector<std::string>{"192.0.2.7"});
}

TEST_F(DBUtilTest, RefusedAddressesEndTheProbeWithinItsBudget) {
  // Nothing listens for SQL Server here: each try is a real connection attempt with a
  // one-second connect time-out. Two providers and one password per address; a named
  // instance first asks the address's browser, a default instance connects at once.
  AddLocalClient("110");
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> instance;
  };
  const Case cases[] = {
      {{"127.0.0.1", "127.0.0.2"}, "SQLEXPRESS"},
      {{"127.0.0.1"}, std::nullopt},
      {{"192.0.2.1"}, "SQLEXPRESS"},  // an address that may swallow the request silently
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addresses.front() + "\\" + c.instance.value_or(""));
    FinderOptions o;
    // Only the resolver is replaced; the opener stays the real one. The host passed to the
    // constructor has a password of its own, which keeps the count at one password per address.
    o.resolve = [&](const std::string&) { return c.addresses; };
    // The steady clock is unaffected by changes to the system time, and since the constructor does
    // the probing, the interval covers all of it.
    const auto start = std::chrono::steady_clock::now();
    ConnectionFinder_ADO2 f("127.0.0.1", logger_, std::nullopt, c.instance, o);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(f.ok());
    // Two providers per address: the first case makes four tries and may take up to seven seconds,
    // the others make two and may take up to five.
    const double tries = 2.0 * static_cast<double>(c.addresses.size());
    EXPECT_LT(seconds, tries * 1.0 + 3.0) << "one second per try, with slack";
    EXPECT_EQ(log_->text(), "");
  }
}

}  // namespace
}  // namespace zyn::test
