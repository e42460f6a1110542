// Databases by role, the core server as the source of the finder's facts, the outside
// module's passwords, and what the finder keeps out of its log.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/tests/db/DBUtilFixture.h"
#include "support/db/ZynDBUtil.h"
#include "platform/ZynITF.h"

namespace zyn::test {
namespace {

using namespace ZynDBUtil;

// Runs getZynDatabaseName over a table of name lists, roles and optional server names, checking
// both the result and the exact log text. An exact match on role plus server wins: BETA picks
// FW_ZynaroServer_BETA out of two candidates. Without such a match the role must leave one
// candidate: ALPH names no database, yet FW_ZynaroServer_ALPHA is returned because it stands
// alone. None or several give an absent result and one error line.
TEST_F(DBUtilTest, DatabaseOfARole) {
  const std::vector<std::string> two = {"master", "FW_ZynaroServer_ALPHA", "FW_ZynaroServer_BETA", "Reporting_ALPHA"};
  struct Case {
    std::vector<std::string> names;
    const char* role;
    std::optional<std::string> server;
    std::optional<std::string> result;
    const char* errorLine;  // nullptr: none
  };
  const Case cases[] = {
      {two, "ZynaroServer", std::nullopt, std::nullopt,
       "ERROR: Multiple matches found for database name ZynaroServer\n"},
      {two, "ZynaroServer", "BETA", "FW_ZynaroServer_BETA", nullptr},
      // a server name that has no database of its own falls back to the candidates
      {two, "ZynaroServer", "GAMMA", std::nullopt, "ERROR: Multiple matches found for database name ZynaroServer\n"},
      {two, "Reporting", std::nullopt, "Reporting_ALPHA", nullptr},
      {two, "DefaultStorageServer", std::nullopt, std::nullopt,
       "ERROR: No match found for database name DefaultStorageServer\n"},
      // names are compared whole: another name that merely begins alike is no candidate
      {{"FW_ZynaroServer_ALPHA", "FW_ZynaroServerBackup", "XFW_ZynaroServer_B"}, "ZynaroServer", std::nullopt,
       "FW_ZynaroServer_ALPHA", nullptr},
      {{"FW_ZynaroServer_ALPHA"}, "ZynaroServer", "ALPH", "FW_ZynaroServer_ALPHA", nullptr},
      {{"FW_DefaultJobStoreServer"}, "DefaultJobStoreServer", std::nullopt, "FW_DefaultJobStoreServer", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.server.value_or("(no server)"));
    // The log belongs to the fixture and lives across the loop, so without clearing it the exact
    // comparison below would also see the lines of earlier cases.
    log_->clear();
    EXPECT_EQ(getZynDatabaseName(logger_, c.names, c.role, c.server), c.result);
    // A null errorLine demands an empty log, so a successful lookup that logs anything fails here
    // too.
    EXPECT_EQ(log_->text(), c.errorLine ? c.errorLine : "");
  }
  // Without a logger the error is only the absent result.
  EXPECT_EQ(getZynDatabaseName(nullptr, two, "ZynaroServer"), std::nullopt);
}

// Answers three questions with three different names: SQLDB as the database host, USEPG0 as the
// main server whose registry decides the engine, and BETA as the server name in the XML. Since
// they differ, a finder that confuses two of them fails a check below.
class StandInCoreServer : public CoreServer {
 public:
  std::string getSQLServerProperty() override { return "SQLDB"; }
  std::string getMainServer() override { return "USEPG0"; }
  Element xml() override { return ParseBytes(R"(<?xml version="1.0"?><Server name="BETA" id="1"/>)"); }
};

// Passes a core server along with the host name "ignored" and follows each of its answers into the
// finder: SQLDB becomes server(), USEPG0 leads to SQL Server, and BETA settles which of the two
// ZynaroServer databases is meant.
TEST_F(DBUtilTest, TheCoreServerNamesHostMainServerAndServerName) {
  // USEPG0's registry says SQL Server; its SQLServerHost is not read when the core server
  // names the host.
  SetHostValue("USEPG0", "SOFTWARE\\Tarn\\ZynaroX\\Setup", "SQLServerHost", platform::RegValue::Sz("ELSEWHERE"));
  auto statements = std::make_shared<std::vector<std::string>>();
  FinderOptions o;
  std::vector<std::string> tries;
  // Answers every try, so the first probe succeeds and tries ends with one entry. The lambda holds
  // tries by reference, which is why that vector is declared before the finder that may call it.
  o.openSQLServer = [&](const std::string& cs, int, bool) -> std::unique_ptr<SQLConnection> {
    tries.push_back(cs);
    return std::make_unique<FakeSqlServer>(
        "13.0.1601.5", std::vector<std::string>{"FW_ZynaroServer_ALPHA", "FW_ZynaroServer_BETA"}, statements);
  };
  StandInCoreServer core;
  auto f = ConnectionFinder("ignored", logger_, &core, std::nullopt, o);
  // An assertion rather than an expectation, because the lines below dereference f.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->server(), "SQLDB");
  EXPECT_EQ(f->zynaroServerName(), "BETA");
  EXPECT_EQ(f->getZynaroServerDatabaseName(), "FW_ZynaroServer_BETA");
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_NE(tries[0].find("Data Source=10.30.0.20\\SQLEXPRESS;"), std::string::npos) << tries[0];
  // The major version 13 comes from 13.0.1601.5. Casting to a reference throws std::bad_cast for a
  // finder of another type, so this line also proves the engine.
  EXPECT_TRUE(dynamic_cast<ConnectionFinder_ADO2&>(*f).isSQL2016());
}

// Checks the password lookup by short name, by lower-case full name and by address, which must all
// lead to the same host. A host without a password to report gives an empty string, while BADITF
// raises an error with its own code.
TEST_F(DBUtilTest, TheOutsideModuleAnswersFromTheHostDescription) {
  using platform::ZynITF::GetComplexSAPassword;
  using platform::ZynITF::GetSAPassword;
  EXPECT_EQ(GetComplexSAPassword("SQLDB"), "Sql-Pw-1");
  EXPECT_EQ(GetComplexSAPassword("sqldb.tarn"), "Sql-Pw-1");
  EXPECT_EQ(GetComplexSAPassword("10.30.0.20"), "Sql-Pw-1");
  EXPECT_EQ(GetSAPassword("10.30.0.20"), "Sql-Old-1");
  EXPECT_EQ(GetComplexSAPassword("127.0.0.1"), "Local:Pw");  // the local host
  EXPECT_EQ(GetSAPassword("10.30.0.21"), "");                // not described
  EXPECT_EQ(GetComplexSAPassword("LISTED"), "");             // no host folder
  EXPECT_EQ(GetComplexSAPassword("192.0.2.1"), "");          // not in the installation
  // EXPECT_THROW would check the type alone; the handler is written out so that the error code can
  // be compared as well.
  try {
    GetComplexSAPassword("BADITF");
    ADD_FAILURE() << "no error";
  } catch (const platform::WinError& e) {
    EXPECT_EQ(e.code(), platform::kErrorInvalidData);
  }
}

// Drives the finders through their logging calls with passwords that contain separators, then
// searches the collected text for each password and for pieces of it.
TEST_F(DBUtilTest, AdministratorPasswordsStayOutOfTheLog) {
  // Every logging path of a found SQL Server finder, and a PostgreSQL probe.
  auto statements = std::make_shared<std::vector<std::string>>();
  FinderOptions o;
  o.openSQLServer = [&](const std::string&, int, bool) -> std::unique_ptr<SQLConnection> {
    return std::make_unique<FakeSqlServer>("15.0.2000.5", std::vector<std::string>{"FW_ZynaroServer_A"}, statements);
  };
  // Refusing each connection makes the PGNEW probe run through its passwords and end without a
  // finder.
  o.openPostgreSQL = [](const dbPostgreSQL::ConnectParams&) -> std::unique_ptr<dbPostgreSQL::Connection> {
    throw std::runtime_error("connection refused");
  };
  // The semicolon and the equals sign are separators in a connection string. Masking that stopped
  // at the first semicolon would leave "Back=9" readable, so the search below looks for both
  // halves.
  o.fallbackPassword = "Fall;Back=9";
  // Puts a semicolon into the Data Source part, ahead of the password, so the masking must also
  // cope with a separator that comes early in the string.
  SetHostValue("SQLOLD", "SOFTWARE\\Tarn\\ZynaroX", "InstanceName", platform::RegValue::Sz("ZYN;SQL"));
  auto f = ConnectionFinder("SQLOLD", logger_, nullptr, std::nullopt, o);
  ASSERT_NE(f, nullptr);
  auto& sql = dynamic_cast<ConnectionFinder_ADO2&>(*f);
  // The returned strings are dropped here; the two calls matter for what they write to the log,
  // once without and once with a database name.
  sql.getConnectionStringForDatabase("");
  sql.getConnectionStringForDatabase("FW_ZynaroServer_A");
  f->openDatabase("FW_ZynaroServer_A");
  f->dropDatabases(logger_);
  EXPECT_EQ(ConnectionFinder("PGNEW", logger_, nullptr, std::nullopt, o), nullptr);

  const std::string text = log_->text();
  // These two checks come first because an empty log would pass the search for secrets below
  // without proving anything.
  EXPECT_NE(text.find("getConnectionStringForDatabase FW_ZynaroServer_A"), std::string::npos) << text;
  EXPECT_NE(text.find("Password=***"), std::string::npos) << text;
  // The PostgreSQL password is searched in two spellings, with the colon and with the underscore
  // that the finder sends in its place.
  for (const char* secret : {"Sql-Pw-1", "Pg_Pw", "Pg:Pw", "Fall;Back", "Back=9"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// Expects the name from the fixture's installation first, then swaps in the native one and expects
// the name the operating system reports. The order matters, since the swap replaces what the first
// check reads.
TEST_F(DBUtilTest, LocalHostName) {
  EXPECT_EQ(getLocalHost(), "ZYNDIAG");
  platform::SetCurrent(platform::NativeInstallation());
  // gethostname need not terminate a name it cuts short. The zeroed buffer and the length one
  // below its size keep a terminator in the last byte.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(getLocalHost(), buf);
}

}  // namespace
}  // namespace zyn::test
