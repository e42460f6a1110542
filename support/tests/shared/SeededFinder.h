// A database finder that found a seeded server database on the test PostgreSQL server: its
// connections read the test's own schema, which also stands in for SQL Server's catalog.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "support/db/ZynDBUtil.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn::diag::test {

// A fresh schema holding the item store's two tables, empty.
inline void CreateItemStoreSchema(dbPostgreSQL::Connection& admin, const std::string& schema) {
  admin.ExecQuery("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  admin.ExecQuery("CREATE SCHEMA " + schema);
  admin.ExecQuery("CREATE TABLE " + schema +
                  ".IS2Structures (uuid integer PRIMARY KEY, puuid integer NOT NULL, name text NOT NULL)");
  admin.ExecQuery("CREATE TABLE " + schema +
                  ".IS2Properties (uuid integer NOT NULL, propKey text NOT NULL, propType integer NOT NULL, "
                  "propStrVal text, propBlobVal bytea, PRIMARY KEY (uuid, propKey))");
}

// The test schema stands in for SQL Server's catalog schema sys.
class CatalogConnection : public dbPostgreSQL::Connection {
 public:
  CatalogConnection(const dbPostgreSQL::ConnectParams& p, std::string schema) : dbPostgreSQL::Connection(p), schema_(std::move(schema)) {}

 protected:
  ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) override {
    std::string q = query;
    if (auto at = q.find("sys.master_files"); at != std::string::npos) q.replace(at, 3, schema_);
    return dbPostgreSQL::Connection::runSelect(q, params, firstRowOnly);
  }

 private:
  std::string schema_;
};

// A finder that found the seeded database: its connections read the test's schema.
class SeededFinder : public ZynDBUtil::ConnectionFinder_Base {
 public:
  SeededFinder(dbPostgreSQL::ConnectParams p, std::string schema, std::string dbName)
      : ConnectionFinder_Base("zynmain", "postgres", nullptr, std::nullopt, ZynDBUtil::FinderOptions()),
        params_(std::move(p)), schema_(std::move(schema)) {
    dbnames_ = {std::move(dbName)};
    version_ = "15.0";
  }
  const char* dbtype() const override { return "PostgreSQL"; }
  std::unique_ptr<SQLConnection> openDatabase(const std::string&, int) const override {
    auto c = std::make_unique<CatalogConnection>(params_, schema_);
    c->ExecQuery("SET search_path TO " + schema_);
    c->Commit();
    return c;
  }
  void dropDatabases(const std::shared_ptr<Logger>&) override {}

 private:
  dbPostgreSQL::ConnectParams params_;
  std::string schema_;
};

}  // namespace zyn::diag::test
