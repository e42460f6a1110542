// The PostgreSQL finder against the test server: the probe order as the server saw it,
// the older form, opening databases and dropping them by name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/tests/db/DBUtilFixture.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "support/db/ZynDBUtil.h"

namespace zyn::test {
namespace {

using namespace ZynDBUtil;

// A loopback port that refuses connections for as long as this lives (bound, not listening).
class RefusedPort {
 public:
  // The port in the address is left at zero, so the kernel picks a free one, and getsockname reads
  // back which. A failure is recorded without ending the constructor, so the object still exists
  // and its test is marked as failed.
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback port";
    // The socket address holds the port in network byte order.
    port_ = ntohs(a.sin_port);
  }
  ~RefusedPort() {
    // The descriptor stays negative when the socket could not be made, and then there is nothing
    // to close.
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The finder logs in as "postgres"; the test server's superuser may have another name.
void EnsurePostgresRole(const dbPostgreSQL::ConnectParams& admin) {
  // The server's own login is already the one the finder uses, so its password is left alone.
  if (admin.user == "postgres") return;
  dbPostgreSQL::Connection c(admin);
  // No commit follows below, so the role change has to take effect with the statement itself.
  c.setIsolationLevel(0);
  // The password goes into the statement as a literal, since CREATE ROLE and ALTER ROLE take no
  // bound parameters. EscapeString deals with its content and the quotes are added here.
  const std::string pw = "'" + ADO2::EscapeString(admin.password) + "'";
  // An empty result means that the role does not exist yet. Either branch leaves it with the test
  // server's password, the one that Prepare offers as the fallback.
  if (c.SelectFieldQ("SELECT 1 FROM pg_roles WHERE rolname = 'postgres'").isNone())
    c.ExecQuery("CREATE ROLE postgres LOGIN SUPERUSER PASSWORD " + pw);
  else
    c.ExecQuery("ALTER ROLE postgres LOGIN SUPERUSER PASSWORD " + pw);
  c.Close();
}

// The finder's databases restricted to names holding a tag, so that a test never sees
// (or drops) what other tests keep on the same server.
class TaggedConnection : public dbPostgreSQL::Connection {
 public:
  TaggedConnection(const dbPostgreSQL::ConnectParams& p, std::string tag) : Connection(p), tag_(std::move(tag)) {}

 protected:
  // Runs the query unchanged and then drops rows from the result, just for queries that mention
  // pg_database. The database name has to be the first column. With firstRowOnly the filter sees
  // no more than the base call returned, so it can leave nothing.
  ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) override {
    ResultRows r = Connection::runSelect(query, params, firstRowOnly);
    if (query.find("pg_database") != std::string::npos)
      std::erase_if(r.rows, [&](const List& row) { return row.at(0).asText().find(tag_) == std::string::npos; });
    return r;
  }

 private:
  std::string tag_;
};

class DBUtilPgTest : public DBUtilTest {
 protected:
  // Makes USEPG1 (UsePostgreSQL 1) name the test server as its database host; the local
  // host's outside-module password is wrong there, so only the fallback gets in.
  FinderOptions Prepare(const dbPostgreSQL::ConnectParams& server, const std::vector<int>& ports) {
    // The role must exist with the server's password before a finder tries to log in as
    // "postgres".
    EnsurePostgresRole(server);
    SetHostValue("USEPG1", "SOFTWARE\\Tarn\\ZynaroX\\Setup", "SQLServerHost", platform::RegValue::Sz(server.host));
    // Writes the settings file but does not make it known: a test that wants the fallback password
    // read from it sets kSettingsEnv to this path itself.
    settings_ = DBUtilWorkFile("pg-settings.json");
    nlohmann::json j;
    j[kFallbackPasswordKey] = server.password;
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // finder opens it.
    std::ofstream(settings_) << j.dump();
    FinderOptions o;
    o.postgresPorts = ports;
    return o;
  }
  std::filesystem::path settings_;
};

// Reads the lines written since the file had the given size. Binary mode keeps the offset a plain
// byte count.
std::vector<std::string> LogLinesFrom(const std::filesystem::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(DBUtilPgTest, ProbeOrderSeenByTheServer) {
  ZYN_REQUIRE_PG(server);
  const char* dataDir = std::getenv("ZYN_PG_DATA_DIR");
  if (!dataDir) GTEST_SKIP() << "ZYN_PG_DATA_DIR is not set: the server log is unknown";
  const std::filesystem::path serverLog = std::filesystem::path(dataDir) / "server.log";
  RefusedPort refused;
  // The refusing port comes first, so the finder has to get past it to reach the server, once for
  // each password.
  FinderOptions o = Prepare(server, {refused.port(), server.port});
  ScopedEnv env(kSettingsEnv, settings_.string());
  std::vector<std::pair<int, std::string>> tries;
  // A copy of the original opener. The replacement below calls this copy; going through
  // o.openPostgreSQL would make it call itself.
  const auto open = o.openPostgreSQL;
  // Our own application name, so that our login is told from those of tests running beside.
  const std::string appName = "dbutil_probe_" + std::to_string(::getpid());
  o.openPostgreSQL = [&](const dbPostgreSQL::ConnectParams& p) {
    // Recorded before the attempt, so tries that throw are counted as well.
    tries.emplace_back(p.port, p.password);
    dbPostgreSQL::ConnectParams named = p;
    named.application_name = appName;
    return open(named);
  };
  // Taken just before the finder runs, so older refusals in the server's log are not mistaken for
  // ours.
  const std::uintmax_t logStart = std::filesystem::file_size(serverLog);

  auto f = ConnectionFinder("USEPG1", logger_, nullptr, std::nullopt, o);

  ASSERT_NE(f, nullptr);
  // The finder tries every port with one password before it moves to the next password. With two
  // ports and two passwords that makes four tries, and the last one succeeds.
  const std::vector<std::pair<int, std::string>> expected = {
      {refused.port(), "Local_Pw"}, {server.port, "Local_Pw"}, {refused.port(), server.password},
      {server.port, server.password}};
  EXPECT_EQ(tries, expected);
  auto& pg = dynamic_cast<ConnectionFinder_Postgresql&>(*f);
  EXPECT_TRUE(pg.ok());
  EXPECT_EQ(pg.port(), server.port);
  EXPECT_EQ(pg.address(), server.host);
  EXPECT_EQ(pg.password(), server.password);
  EXPECT_GE(pg.majorVersion(), 10) << *pg.version();
  const auto all = pg.getDatabaseNames(kAllDatabases);
  EXPECT_NE(std::find(all.begin(), all.end(), "postgres"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "template1"), all.end()) << "templates are not listed";
  // Neither the password that worked nor the one that was refused may show up in the finder's log.
  for (const std::string& pw : {server.password, std::string("Local_Pw")})
    EXPECT_EQ(log_->text().find(pw), std::string::npos);

  // The server saw the wrong password refused, then the fallback let in.
  const auto lines = LogLinesFrom(serverLog, logStart);
  const std::string refusal = "password authentication failed for user \"postgres\"";
  const std::string authorized = "connection authorized: user=postgres database=postgres application_name=" + appName;
  std::ostringstream shown;
  for (const auto& l : lines) shown << l << "\n";
  dbPostgreSQL::Connection admin(server);
  // The server writes "connection authorized" lines only with this setting on. With it off, the
  // test cannot tell when our login took place.
  const bool logsConnections = admin.SelectFieldQ("SHOW log_connections").asText() == "on";
  admin.Close();
  auto has = [](const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; };
  // Without a login line the search for the refusal covers all the new lines. With one it stops
  // there, so a refusal that came later does not count.
  auto authorizedAt = lines.end();
  if (logsConnections) {
    authorizedAt = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, authorized); });
    ASSERT_NE(authorizedAt, lines.end()) << shown.str();
  }
  // find_if returns the end of its range when nothing matches, so a result equal to authorizedAt
  // means that no refusal was found before the login.
  EXPECT_NE(std::find_if(lines.begin(), authorizedAt, [&](const std::string& l) { return has(l, refusal); }),
            authorizedAt)
      << "no refusal before our login:\n" << shown.str();
}

TEST_F(DBUtilPgTest, OlderFormListsTemplatesAndUsesTheFallbackOnly) {
  ZYN_REQUIRE_PG(server);
  FinderOptions o = Prepare(server, {server.port});
  ScopedEnv env(kSettingsEnv, settings_.string());
  std::vector<std::string> passwords;
  const auto open = o.openPostgreSQL;
  o.openPostgreSQL = [&](const dbPostgreSQL::ConnectParams& p) {
    passwords.push_back(p.password);
    // Each connection the older form opens must carry the legacy flag.
    EXPECT_TRUE(p.legacy);
    return open(p);
  };
  auto f = Older::ConnectionFinder("USEPG1", nullptr, nullptr, std::nullopt, o);
  ASSERT_NE(f, nullptr);
  // A single try: the older form goes straight to the fallback password and leaves out the local
  // one.
  EXPECT_EQ(passwords, std::vector<std::string>{server.password});
  const auto all = f->getDatabaseNames(kAllDatabases);
  EXPECT_NE(std::find(all.begin(), all.end(), "template1"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "template0"), all.end());
}

TEST_F(DBUtilPgTest, DatabasesWithAwkwardNamesAreOpenedAndDropped) {
  ZYN_REQUIRE_PG(server);
  FinderOptions o = Prepare(server, {server.port});
  // This test leaves kSettingsEnv unset; the server's password comes from this hook.
  o.complexSAPassword = [&](const std::string&) { return server.password; };
  const std::string tag = "dbutil" + std::to_string(::getpid());
  // Each connection the finder opens filters its database list by the tag, so dropDatabases below
  // works on this test's databases alone.
  o.openPostgreSQL = [&](const dbPostgreSQL::ConnectParams& p) -> std::unique_ptr<dbPostgreSQL::Connection> {
    return std::make_unique<TaggedConnection>(p, tag);
  };
  // The names hold a double quote, a semicolon, a single quote and spaces, so an unquoted or badly
  // quoted name breaks its statement or hits another database.
  const std::vector<std::string> ours = {"FW_ZynaroServer_" + tag + " \"q\"", "FW_DefaultStorageServer_" + tag + ";x",
                                         "Reporting_" + tag + " o'k"};
  const std::string keep = "keep_FW_" + tag;  // holds FW_ but is not the server's

  dbPostgreSQL::Connection admin(server);
  // PostgreSQL refuses CREATE DATABASE and DROP DATABASE inside a transaction block, so this
  // connection must not open one around them.
  admin.setIsolationLevel(0);
  for (const auto& n : ours) admin.ExecQuery("DROP DATABASE IF EXISTS " + QuoteDoubleName(n));
  for (const auto& n : ours) admin.ExecQuery("CREATE DATABASE " + QuoteDoubleName(n));
  admin.ExecQuery("DROP DATABASE IF EXISTS " + QuoteDoubleName(keep));
  admin.ExecQuery("CREATE DATABASE " + QuoteDoubleName(keep));

  auto f = ConnectionFinder("USEPG1", logger_, nullptr, std::nullopt, o);
  ASSERT_NE(f, nullptr);
  std::vector<std::string> expectedList = ours;
  std::sort(expectedList.begin(), expectedList.end());
  std::vector<std::string> listed = f->getDatabaseNames();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expectedList);
  // The three databases above plus the kept one. The count is fixed because the tag filter hides
  // all other databases on the server.
  EXPECT_EQ(f->getDatabaseNames(kAllDatabases).size(), 4u);

  auto storage = f->openDatabase(*f->getZynaroStorageDatabaseName());
  EXPECT_EQ(storage->SelectFieldQ("SELECT current_database()"), Value(ours[1]));
  // Closed before the drop, so the test has no session of its own in that database.
  storage->Close();

  // From here on the log may hold nothing but the DROP statements, as it is compared whole.
  log_->clear();
  f->dropDatabases(logger_);
  // A double quote within a name is doubled, so the name ending in "q" closes with three quotes:
  // two for its own last quote and one for the identifier.
  std::vector<std::string> expectedLines = {
      "DROP DATABASE IF EXISTS \"FW_ZynaroServer_" + tag + " \"\"q\"\"\" WITH (FORCE)",
      "DROP DATABASE IF EXISTS \"FW_DefaultStorageServer_" + tag + ";x\" WITH (FORCE)",
      "DROP DATABASE IF EXISTS \"Reporting_" + tag + " o'k\" WITH (FORCE)",
  };
  std::vector<std::string> logged;
  std::istringstream text(log_->text());
  for (std::string l; std::getline(text, l);) logged.push_back(l);
  // The order in which the databases are dropped does not matter, so both lists are sorted.
  std::sort(logged.begin(), logged.end());
  std::sort(expectedLines.begin(), expectedLines.end());
  EXPECT_EQ(logged, expectedLines);

  // Asked through the plain connection, which shows the server's real list. The tag is made of
  // letters and digits, so it needs no escaping in the pattern.
  const List left = admin.SelectFieldListQ("SELECT datname FROM pg_database WHERE datname LIKE '%" + tag + "%'");
  EXPECT_EQ(left, List{Value(keep)});
  // The finder leaves this database alone, so the test removes it.
  admin.ExecQuery("DROP DATABASE IF EXISTS " + QuoteDoubleName(keep));
  admin.Close();
}

}  // namespace
}  // namespace zyn::test
