// Thin layer over libpq: the SQL driver under the PostgreSQL connection of dbPostgreSQL.
// It speaks the driver's "%s" parameter style, opens a transaction with the first statement
// (unless autocommit is on) and hands rows back as text with the server's type of each column.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace zyn {

// A failure reported by libpq or the server; `sqlstate` is empty when the server gave none.
class PgError : public std::runtime_error {
 public:
  PgError(const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// Type ids of the server's built-in types that the connection converts.
namespace pgoid {
constexpr unsigned kUnknown = 0, kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                   kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kDate = 1082,
                   kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;
}

// One statement parameter. Text parameters go with the unknown type so the server infers
// it from the context, as a quoted literal would; bytea goes in binary form.
struct PgParam {
  std::optional<std::string> data;  // absent: NULL
  unsigned type = pgoid::kUnknown;
  bool binary = false;
};

struct PgColumn {
  std::string name;
  unsigned type = 0;
};

struct PgRows {
  std::vector<PgColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // text form; absent: NULL
  bool hasRows = false;  // the statement returned a row set (possibly empty)
};

// Rewrites the driver's "%s" markers as libpq's "$1", "$2", ... and "%%" as "%". Quoted
// text, quoted identifiers and comments are left as they stand. Fails on any other "%"
// sequence outside quotes, and when the number of markers differs from `paramCount`.
std::string TranslatePgMarkers(const std::string& sql, size_t paramCount);

// One open libpq connection. Not thread-safe: one thread at a time.
class PgConnection {
 public:
  // Connects with keyword/value pairs (PQconnectdbParams), so a value can never add a key;
  // a keyword or value holding a NUL is refused.
  explicit PgConnection(const std::vector<std::pair<std::string, std::string>>& keywords);
  // Closes without committing: the server rolls back what was not committed.
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement. With parameters the text carries "%s" markers (see
  // TranslatePgMarkers); without, it is sent exactly as given. Outside autocommit a
  // transaction is opened first when none is open. A NUL in the text or in a text
  // parameter fails (SQLSTATE 22021, as the server's own refusal) before anything is sent.
  PgRows execute(const std::string& sql, const std::vector<PgParam>& params,
                 bool withParams);

  // One statement (with "%s" markers) prepared once and run for every parameter list;
  // every list is checked for NUL first, so a bad one runs none.
  void executeMany(const std::string& sql, const std::vector<std::vector<PgParam>>& paramsList);

  void commit();
  // Ends a failed or unwanted transaction; nothing happens when none is open.
  void rollback();
  // 0: autocommit; 1: read committed (a transaction per unit of work). An open
  // transaction is rolled back first, as the level applies to the next one.
  void setIsolationLevel(int level);
  int isolationLevel() const { return autocommit_ ? 0 : 1; }
  bool inFailedTransaction() const;

  // Closing twice fails.
  void close();
  bool closed() const { return conn_ == nullptr; }

 private:
  PgRows run(const std::string& sql, const std::vector<PgParam>* params);
  void beginIfIdle();
  pg_conn* live() const;

  pg_conn* conn_ = nullptr;
  bool autocommit_ = false;
};

}  // namespace zyn
