// A finder that found the server database of the system "zynmain" by name, on a database
// server that no longer answers: every connection fails.
#pragma once

#include <memory>
#include <string>

#include "support/db/ZynDBUtil.h"
#include "support/sql/SQLQueryBuilder.h"

namespace zyn::diag::test {

class UnreachableFinder : public ZynDBUtil::ConnectionFinder_Base {
 public:
  UnreachableFinder() : ConnectionFinder_Base("ZYNMAIN", "sa", nullptr, std::nullopt, ZynDBUtil::FinderOptions()) {
    dbnames_ = {"FW_ZynaroServer_zynmain"};
  }
  const char* dbtype() const override { return "SQLServer"; }
  std::unique_ptr<SQLConnection> openDatabase(const std::string& database, int) const override {
    throw SQLError("the database server of " + database + " does not answer");
  }
  void dropDatabases(const std::shared_ptr<Logger>&) override {}
};

}  // namespace zyn::diag::test
