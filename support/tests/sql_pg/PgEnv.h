// The test server's address from the environment (scripts/services/postgres).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/sql/dbPostgreSQL.h"

namespace zyn {

// Gives nullopt unless all five variables exist, so a partly configured environment counts as no
// server. A variable set to an empty string passes, because getenv then returns a non-null
// pointer.
inline std::optional<dbPostgreSQL::ConnectParams> PgTestServer() {
  const char* host = std::getenv("ZYN_PG_HOST");
  const char* port = std::getenv("ZYN_PG_PORT");
  const char* user = std::getenv("ZYN_PG_USER");
  const char* pass = std::getenv("ZYN_PG_PASSWORD");
  const char* db = std::getenv("ZYN_PG_DB");
  if (!host || !port || !user || !pass || !db) return std::nullopt;
  dbPostgreSQL::ConnectParams p;
  p.host = host;
  p.port = std::atoi(port);
  p.user = user;
  p.password = pass;
  p.database = db;
  p.timeout = 5;
  return p;
}

// A table name of the running test, so that tests running side by side do not meet.
inline std::string TestTable(const char* suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name() + suffix;
  // PostgreSQL folds unquoted names to lower case, so the name matches what its catalog reports.
  // tolower needs an unsigned char value, because a negative char is undefined for it.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace zyn

// Expands to several statements, so it cannot be the body of an unbraced if. GTEST_SKIP returns
// from the enclosing function, which must return void; skipping in SetUp keeps the test body from
// running, but TearDown still runs.
#define ZYN_REQUIRE_PG(params)                                                            \
  auto params##_opt = ::zyn::PgTestServer();                                              \
  if (!params##_opt)                                                                      \
    GTEST_SKIP() << "no test PostgreSQL server: ZYN_PG_HOST, ZYN_PG_PORT, ZYN_PG_USER, "  \
                    "ZYN_PG_PASSWORD and ZYN_PG_DB are not set (scripts/services/postgres " \
                    "start prints them)";                                                 \
  const ::zyn::dbPostgreSQL::ConnectParams params = *params##_opt
