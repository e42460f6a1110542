// The SQL Server connection's ODBC path, run against PostgreSQL through psqlODBC.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <tuple>

#include "support/tests/sql/ValuePrint.h"
#include "support/sql/ADO2.h"
#include "support/tests/sql_pg/PgEnv.h"

// psqlODBC keeps a little memory of a failed statement past its handle; not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\nleak:psqlodbca.so\n"; }

namespace zyn {
namespace {

std::string psqlOdbcDriver() {
  if (const char* env = std::getenv("ZYN_ODBC_PG_DRIVER")) return env;
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so"})
    if (access(p, R_OK) == 0) return p;
  return "PostgreSQL Unicode";
}

// psqlODBC takes braces around the driver and the password only; the other values are the
// test server's own.
ADO2::OdbcTarget target(const dbPostgreSQL::ConnectParams& p, const std::string& extra = {}) {
  return {ADO2::OdbcField("Driver", psqlOdbcDriver()) + ";Server=" + p.host + ";Port=" + std::to_string(p.port) +
              ";Database=" + p.database + ";UID=" + p.user + ";" + ADO2::OdbcField("PWD", p.password) + extra,
          5, {}};
}

class OdbcTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    params = p;
    table = TestTable();
    // psqlODBC declares text parameters with this size.
    db = std::make_unique<ADO2::Connection>(target(params, ";MaxVarcharSize=8"), ADO2::ConnectionOptions{});
    db->ExecQuery("DROP TABLE IF EXISTS " + table);
    db->ExecQuery("CREATE TABLE " + table + " (id integer, name varchar(40), data bytea, at timestamp)");
  }
  void TearDown() override {
    if (db && !db->closed()) db->ExecQuery("DROP TABLE IF EXISTS " + table);
  }

  dbPostgreSQL::ConnectParams params;
  std::string table;
  std::unique_ptr<ADO2::Connection> db;
};

TEST_F(OdbcTable, BindingRules) {
  // Text longer than the declared size of a text parameter is cut to it.
  // (The builder's bracketed names are SQL Server's; here statements are written out.)
  db->ExecQuery("INSERT INTO " + table + " (id, name, data) VALUES (?, ?, ?)", {1, "abcdefghijkl", Bytes("")});
  EXPECT_EQ(db->SelectFieldQ("SELECT name FROM " + table + " WHERE id = 1"), Value("abcdefgh"));
  // An empty binary value goes as NULL, a filled one whole.
  EXPECT_EQ(db->SelectFieldQ("SELECT count(*) FROM " + table + " WHERE data IS NULL"), Value(1));
  const std::string bytes("\0\x01\xff", 3);
  db->ExecQuery("INSERT INTO " + table + " (id, data, name) VALUES (?, ?, ?)", {2, Bytes(bytes), Value()});
  EXPECT_EQ(db->SelectTupleQ("SELECT data, name FROM " + table + " WHERE id = 2"), (List{Bytes(bytes), Value()}));
}

TEST_F(OdbcTable, DatesGoAsTextAndComeBackAsWallClock) {
  db->ExecQuery("INSERT INTO " + table + " (id, at) VALUES (?, ?)", {1, DateTime{2024, 2, 29, 23, 59, 58, 123456}});
  // The microseconds are not part of the bound text.
  EXPECT_EQ(db->SelectTupleListQ("SELECT at FROM " + table), (std::vector<List>{{DateTime{2024, 2, 29, 23, 59, 58}}}));
  const List p{DateTime{2024, 2, 29, 23, 59, 58}};
  EXPECT_EQ(db->SelectFieldQ("SELECT id FROM " + table + " WHERE at = ?", &p), Value(1));
}

TEST_F(OdbcTable, OlderFormBindsDatesNativelyAndShowsThemInLocalTime) {
  ADO2::Connection old(target(params), ADO2::ConnectionOptions{30, true});
  const DateTime at{2024, 7, 1, 12, 0, 0, 250000};
  old.ExecQuery("INSERT INTO " + table + " (id, at, name) VALUES (?, ?, ?)", {1, at, "x"});
  // Bound to a date parameter natively, so the fraction is kept; the text form drops it.
  EXPECT_EQ(db->SelectFieldQ("SELECT at FROM " + table), Value(at));

  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // a rule, so no zone files are needed
  tzset();
  const auto list = old.SelectTupleListQ("SELECT at FROM " + table);
  const auto one = old.SelectTupleQ("SELECT at FROM " + table);
  if (saved)
    setenv("TZ", restore.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Only the list form takes the stored value as UTC and shows it in local (summer) time.
  EXPECT_EQ(list, (std::vector<List>{{DateTime{2024, 7, 1, 14, 0, 0, 250000}}}));
  EXPECT_EQ(one, (List{at}));
}

TEST_F(OdbcTable, SubSelectStatementsAreBoundNotFlattened) {
  for (const List& row : std::vector<List>{{1, "it's ?"}, {2, "plain"}})
    db->ExecQuery("INSERT INTO " + table + " (id, name) VALUES (?, ?)", row);
  const List p{"it's ?", 1};
  EXPECT_EQ(db->SelectFieldListQ("SELECT id FROM " + table + " WHERE name = ? AND id IN (SELECT id FROM " + table +
                                     " WHERE id = ?)",
                                 &p),
            (List{1}));
}

TEST_F(OdbcTable, StatementsCommitOnTheirOwn) {
  db->ExecQuery("INSERT INTO " + table + " (id) VALUES (?)", {1});
  ADO2::Connection other(target(params), ADO2::ConnectionOptions{});
  EXPECT_EQ(other.SelectFieldQ("SELECT count(*) FROM " + table), Value(1));
  // A failed statement leaves the connection usable.
  EXPECT_THROW(db->ExecQuery("SELECT * FROM no_such_table_here"), OdbcError);
  EXPECT_EQ(db->SelectFieldQ("SELECT count(*) FROM " + table), Value(1));
}

TEST_F(OdbcTable, CommandTimeOutApplies) {
  ADO2::Connection quick(target(params), ADO2::ConnectionOptions{1, false});
  EXPECT_THROW(quick.ExecQuery("SELECT pg_sleep(5)"), OdbcError);
}

TEST(OdbcConnect, DoubleCloseAndBadLogin) {
  ZYN_REQUIRE_PG(p);
  ADO2::Connection c(target(p), ADO2::ConnectionOptions{});
  c.Close();
  EXPECT_THROW(c.Close(), SQLError);
  EXPECT_THROW(c.SelectFieldQ("SELECT 1"), SQLError);

  dbPostgreSQL::ConnectParams wrong = p;
  wrong.password = "wrong";
  EXPECT_THROW(ADO2::Connection(target(wrong), ADO2::ConnectionOptions{}), OdbcError);
}

// A loopback port that only records whether anything connected to it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  bool reached() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The refusal names the field and never repeats its value (it may be a password).
void ExpectRefused(const std::function<void()>& connect, const std::string& key, const std::string& label) {
  try {
    connect();
    ADD_FAILURE() << label << ": connected";
  } catch (const SQLError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("value of " + key + " "), std::string::npos) << label << ": " << what;
    EXPECT_EQ(what.find("Port"), std::string::npos) << label << ": " << what;
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": not refused: " << e.what();
  }
}

TEST(OdbcConnect, ValueThatWouldAddAKeyIsRefusedBeforeConnecting) {
  ZYN_REQUIRE_PG(p);
  // Where a value ending its field with "}}" or ";" would send the connection.
  Listener elsewhere;
  const std::string port = std::to_string(elsewhere.port());

  // Built directly for psqlODBC, which reads "{x}};Port={n}" as the password "x" and a Port.
  for (const std::string& password : {"x};Port={" + port, "x;Port=" + port, "{x};Port=" + port}) {
    dbPostgreSQL::ConnectParams bad = p;
    bad.password = password;
    ExpectRefused([&] { ADO2::Connection(target(bad), ADO2::ConnectionOptions{}); }, "PWD", password);
  }

  // The SQL Server form, translated and handed to psqlODBC in place of FreeTDS.
  setenv("ZYN_ODBC_SQLSERVER_DRIVER", psqlOdbcDriver().c_str(), 1);
  const std::string server = "Provider=SQLOLEDB; Data Source=" + p.host + "; ";
  const std::string login = "User Id=" + p.user + "; Password=" + p.password + "; ";
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {server + "User Id=" + p.user + "; Password=\"x};Port={" + port + "\"", "PWD"},
      {server + login + "Initial Catalog=\"FW_Main};Port=" + port + ";X={\"", "Database"},
      {server + "User Id=\"" + p.user + "};Port={" + port + "\"; Password=" + p.password, "UID"},
      {"Provider=SQLOLEDB; Data Source=\"" + p.host + ";Port=" + port + "\"; " + login, "Server"},
  };
  for (const auto& c : cases) {
    const std::string& cs = std::get<0>(c);
    ExpectRefused([&] { ADO2::Connection(cs, 3); }, std::get<1>(c), cs);
  }
  unsetenv("ZYN_ODBC_SQLSERVER_DRIVER");

  EXPECT_FALSE(elsewhere.reached());
}

TEST(OdbcConnect, AwkwardPasswordWithoutBracesOrSemicolonsStillLogsIn) {
  ZYN_REQUIRE_PG(p);
  const std::string role = "zyn_odbc_awkward_login";
  const std::string password = "a b=c'd\"e\\f";
  ADO2::Connection admin(target(p), ADO2::ConnectionOptions{});
  admin.ExecQuery("DROP ROLE IF EXISTS " + role);
  admin.ExecQuery("CREATE ROLE " + role + " LOGIN PASSWORD 'a b=c''d\"e\\f'");
  dbPostgreSQL::ConnectParams awkward = p;
  awkward.user = role;
  awkward.password = password;
  try {
    ADO2::Connection c(target(awkward), ADO2::ConnectionOptions{});
    EXPECT_EQ(c.SelectFieldQ("SELECT current_user"), Value(role));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  admin.ExecQuery("DROP ROLE " + role);
}

}  // namespace
}  // namespace zyn
