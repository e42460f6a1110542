// The PostgreSQL connection: the generic driver connection of dbWrap over libpq.
// Names are written unquoted (the server folds them to lower case).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/sql/PgDriver.h"
#include "support/sql/dbWrap.h"

namespace zyn::dbPostgreSQL {

// Where and how to connect.
struct ConnectParams {
  std::string host, database, user, password;
  int port = 5432;
  int timeout = 10;  // seconds, sent as connect_timeout
  // Default: the running program's file name without folder and extension.
  std::optional<std::string> application_name;
  // The diagnostics program's older form: no application_name and no connect_timeout.
  bool legacy = false;
};

// The connection keywords in their order: host, port, user, password, dbname,
// application_name, connect_timeout (the last two not in the legacy form).
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const ConnectParams& p);
// Their keyword/value text, "k=v" separated by blanks; a value with a blank, a quote or a
// backslash, or an empty one, is quoted as libpq reads it ('...' with \' and \\).
std::string ConnectionString(const std::vector<std::pair<std::string, std::string>>& keywords);
// The running program's file name without folder and extension ("zyndiag").
std::string ProgramName();

// Row values from the server's text form, by the column's type: bool, integers, reals,
// numeric (an integer when it has no fraction), bytea, date and timestamp (timestamptz
// converted to UTC); anything else stays text.
Value ValueFromPg(unsigned type, const std::string& text);
// A bindable value as a parameter; TypeError for lists and dictionaries.
PgParam PgParamFromValue(const Value& v);

// The driver connection over libpq (paramstyle "format": "%s").
class PgDriverConnection : public dbWrap::DriverConnection {
 public:
  explicit PgDriverConnection(const std::vector<std::pair<std::string, std::string>>& keywords)
      : pg_(keywords) {}
  dbWrap::ParamStyle paramstyle() const override { return dbWrap::ParamStyle::format; }
  std::unique_ptr<dbWrap::Cursor> cursor() override;
  void commit() override { pg_.commit(); }
  void rollback() override { pg_.rollback(); }
  void set_isolation_level(int level) override { pg_.setIsolationLevel(level); }
  int isolation_level() const override { return pg_.isolationLevel(); }
  void close() override { pg_.close(); }
  PgConnection& pg() { return pg_; }

 private:
  PgConnection pg_;
};

// The PostgreSQL builder alone: names unquoted, "%s" markers, "date_part".
class SQLQueryBuilder : public dbWrap::SQLQueryBuilder {
 public:
  std::string SQLKey(const std::string& key) const override { return key; }

 protected:
  const char* strDatePart() const override { return "date_part"; }
};

class Connection : public dbWrap::Connection {
 public:
  // Connects or fails with the driver's error. logger optional; it must outlive this.
  Connection(const ConnectParams& params, Logger* logger = nullptr);
  Connection(const std::string& host, const std::string& database, const std::string& user,
             const std::string& password, Logger* logger = nullptr, int port = 5432, int timeout = 10);

  const char* dbtype() const override { return "PostgreSQL"; }
  std::string SQLKey(const std::string& key) const override { return key; }

  // Visible ordinary tables of the database.
  List GetTableList();
  // 0 autocommit (needed to drop databases), 1 read committed.
  void setIsolationLevel(int level) { driver().set_isolation_level(level); }

 protected:
  const char* strDatePart() const override { return "date_part"; }
  std::string quoteName(const std::string& name) const override;
  void dropIndexQuietly(const std::string& indexName, const std::string& tableName) override;
  void dropTableQuietly(const std::string& tableName) override;
  std::string idColumnSQL(const std::string& id) const override;
  std::string columnTypeSQL(const std::string& field, const Value& v, std::optional<int> size) const override;
};

}  // namespace zyn::dbPostgreSQL
