// The maintenance commands' cursor interface over the SQL layer's ODBC connection, run
// against PostgreSQL through psqlODBC: rows and column names, bound values, every result
// set of a batch, server messages, and the provider error a refused statement leaves.
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdlib>

#include "support/sql/ADO2.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "zyndiag/lib/sql/dbcommand.h"

// psqlODBC keeps a little memory of a failed statement past its handle; not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\nleak:psqlodbca.so\n"; }

namespace zyn::diag::dbcommand {
namespace {

std::string psqlOdbcDriver() {
  if (const char* env = std::getenv("ZYN_ODBC_PG_DRIVER")) return env;
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so"})
    if (access(p, R_OK) == 0) return p;
  return "PostgreSQL Unicode";
}

TEST(CursorOverOdbc, RowsNamesBoundValuesAndErrors) {
  ZYN_REQUIRE_PG(p);
  ADO2::OdbcTarget t{ADO2::OdbcField("Driver", psqlOdbcDriver()) + ";Server=" + p.host + ";Port=" + std::to_string(p.port) +
                         ";Database=" + p.database + ";UID=" + p.user + ";" + ADO2::OdbcField("PWD", p.password),
                     5, {}};
  std::unique_ptr<Connection> conn =
      CursorConnection(std::make_unique<ADO2::Connection>(t, ADO2::ConnectionOptions{}));
  std::unique_ptr<Cursor> c = conn->cursor();
  c->execute("select ?::text as \"n]m\", 2 as two union all select 'x', 3", List{Value("o'k")});
  EXPECT_EQ(c->description(), (Description{"n]m", "two"}));
  EXPECT_EQ(c->fetchall(), (std::vector<List>{List{Value("o'k"), Value(2)}, List{Value("x"), Value(3)}}));
  EXPECT_FALSE(c->nextset());
  EXPECT_TRUE(conn->errors().empty());

  // A batch of two statements gives two result sets.
  c->execute("select 1 as a; select 'b' as b, 2 as c");
  EXPECT_EQ(c->description(), Description{"a"});
  ASSERT_TRUE(c->nextset());
  EXPECT_EQ(c->description(), (Description{"b", "c"}));
  EXPECT_EQ(c->fetchall(), (std::vector<List>{List{Value("b"), Value(2)}}));
  EXPECT_FALSE(c->nextset());
  EXPECT_TRUE(c->description().empty());

  // A server message after a statement that succeeded is kept, with its number.
  c->execute("do $$ begin raise notice 'vacuum due'; end $$");
  ASSERT_EQ(conn->errors().size(), 1u);
  EXPECT_THAT(conn->errors()[0].description, ::testing::HasSubstr("vacuum due"));

  // A later statement of a batch that fails fails the batch.
  EXPECT_THROW(c->execute("select 1; select * from no_such_table"), DatabaseError);

  c->execute("create temporary table tmp_cursor (x int)");
  EXPECT_TRUE(c->description().empty());
  EXPECT_TRUE(c->fetchall().empty());

  // A command over it: the switch of database is SQL Server's and fails here; the summary
  // is logged as the error and the command goes on.
  auto log = std::make_shared<MemoryTextStream>();
  Params params;
  params.logger = std::make_shared<BaseFileLogger>(log);
  params.conn = conn.get();
  params.databasenames = {"a]b"};
  auto cmd = getCommand(params, "system", {"checkpoint"});
  ASSERT_NE(cmd, nullptr);
  cmd->execute();
  ASSERT_EQ(conn->errors().size(), 1u);
  const ProviderError e = conn->errors()[0];
  EXPECT_THAT(e.description, ::testing::HasSubstr("syntax error"));
  EXPECT_NE(e.native, 0) << "the driver's message number is kept";
  EXPECT_EQ(getADOerrorSummary(*conn), e.description + " (message " + std::to_string(e.native) + ")");
  EXPECT_EQ(log->text(), "ERROR: " + getADOerrorSummary(*conn) + "\n");

  EXPECT_THROW(c->execute("select * from no_such_table"), DatabaseError);
  EXPECT_THAT(getADOerrorSummary(*conn), ::testing::HasSubstr("no_such_table"));
  c->execute("select 1");
  EXPECT_TRUE(conn->errors().empty()) << "errors belong to the last statement";
  conn->close();
}

}  // namespace
}  // namespace zyn::diag::dbcommand
