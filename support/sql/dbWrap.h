// The generic connection over an SQL driver (a driver connection that declares its
// parameter style and hands out cursors), its variant of the query builder, and DateRange.
// dbPostgreSQL derives the PostgreSQL connection from it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sql/SQLConnection.h"
#include "support/sql/SQLQueryBuilder.h"
#include "support/core/Value.h"

namespace zyn::dbWrap {

// The parameter styles a driver can declare; ParamStyleMap gives each style's marker.
enum class ParamStyle { qmark, format, pyformat };
const std::string& ParamStyleMap(ParamStyle style);

// An SQL expression written into a statement as it stands. Only code builds these (from
// datePart, dateAdd or constant text); never wrap outside input in one.
class SQLExpression {
 public:
  explicit SQLExpression(std::string sql) : sql_(std::move(sql)) {}
  const std::string& sql() const { return sql_; }

 private:
  std::string sql_;
};
using LiteralValues = std::map<std::string, SQLExpression>;

// A driver cursor. Column names are known after a statement that returns rows.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Without params the text is sent as it stands; with params it carries the markers.
  virtual void execute(const std::string& query, const List* params) = 0;
  // One statement, run for every parameter list.
  virtual void executemany(const std::string& query, const std::vector<List>& paramsList) = 0;
  virtual std::optional<List> fetchone() = 0;
  virtual std::vector<List> fetchall() = 0;
  virtual const std::vector<std::string>& columnNames() const = 0;
};

// An open driver connection.
class DriverConnection {
 public:
  virtual ~DriverConnection() = default;
  virtual ParamStyle paramstyle() const = 0;
  virtual std::unique_ptr<Cursor> cursor() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // 0 autocommit, 1 read committed.
  virtual void set_isolation_level(int level) = 0;
  virtual int isolation_level() const = 0;
  virtual void close() = 0;
};

class SQLQueryBuilder : public zyn::SQLQueryBuilder {
 public:
  explicit SQLQueryBuilder(ParamStyle style = ParamStyle::format)
      : zyn::SQLQueryBuilder(ParamStyleMap(style)) {}

  using zyn::SQLQueryBuilder::BuildUpdateQuery;
  // A key listed in literalValues is assigned its expression and binds nothing.
  BuiltQuery BuildUpdateQuery(const std::string& tableName, const Dict& recDict,
                              const std::vector<std::string>& primaryKeys,
                              const LiteralValues& literalValues) const;

  // "DatePart('part', field)" ("date_part" on PostgreSQL).
  SQLExpression datePart(const std::string& part, const std::string& field) const;
  // "DateAdd('part', nr, field)".
  SQLExpression dateAdd(const std::string& part, std::int64_t nr, const std::string& field) const;
  // The part name in single quotes.
  static std::string datePartKey(const std::string& part);

 protected:
  bool isSQLServerSide() const override { return false; }
  virtual const char* strDatePart() const { return "DatePart"; }
};

// The connection over a driver. Writes wait for Commit; the helpers commit their own.
class Connection : public SQLQueryBuilder, public SQLConnection {
 public:
  // Takes an open driver connection. logger optional; it must outlive the connection.
  Connection(std::unique_ptr<DriverConnection> connection, Logger* logger = nullptr);
  // Only logs: closes nothing and commits nothing.
  ~Connection() override;

  const char* dbtype() const override { return "dbWrap"; }
  const zyn::SQLQueryBuilder& builder() const override { return *this; }

  using SQLConnection::ExecUpdateQuery;
  BuiltQuery ExecUpdateQuery(const std::string& tableName, const Dict& recDict,
                             const std::vector<std::string>& primaryKeys,
                             const LiteralValues& literalValues);
  // One statement run for every value list; returns its text.
  std::string ExecInsertListQuery(const std::string& tableName, const std::vector<std::string>& keys,
                                  const std::vector<List>& valuesList);

  // (column names, rows).
  std::pair<std::vector<std::string>, std::vector<List>> SelectKeyTupleListQ(
      const std::string& query, const List* params = nullptr);
  std::pair<std::vector<std::string>, std::vector<List>> SelectKeyTupleListTFC(
      const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  // An open cursor positioned before the first row.
  std::unique_ptr<Cursor> SelectCursorQ(const std::string& query, const List* params = nullptr);
  std::unique_ptr<Cursor> SelectCursorTFC(const std::string& t, const Fields& f, const Criteria& c = {},
                                          const SelectOptions& o = {});

  // Runs a LIMIT 1 select inside a savepoint, so a missing table leaves the connection
  // and the work not yet committed as they were.
  int TableExists(const std::string& tableName) override;

  void Commit() override;
  void Close() override;
  DriverConnection& driver();

 protected:
  void runStatement(const std::string& query, const List* params) override;
  ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) override;
  bool commitsHelperWrites() const override { return true; }
  bool mapRowsMustBePairs() const override { return true; }
  // Outside autocommit the statement runs inside a savepoint, so its failure neither
  // leaves the transaction failed nor loses the work not yet committed.
  bool tryStatement(const std::string& query) override;
  bool trySelect(const std::string& query);

 private:
  std::unique_ptr<DriverConnection> connection_;
  std::unique_ptr<Cursor> cursor_;  // shared by the Exec operations
};

// A range of whole days, start not after end. Dates are date-times at midnight.
class DateRange {
 public:
  // ValueError when a bound is not a date or start lies after end.
  DateRange(DateTime start, DateTime end);

  const DateTime& start() const { return start_; }
  const DateTime& end() const { return end_; }
  // The end date at 23:59:59.
  DateTime endDateTime() const;
  // crit[field] >= start, AND field <= endDateTime.
  Criteria buildTimestampCriteria(const zyn::SQLQueryBuilder& dbCon, Criteria crit,
                                  const std::string& field) const;
  // crit[field] >= start, AND field <= end.
  Criteria buildDateCriteria(const zyn::SQLQueryBuilder& dbCon, Criteria crit,
                             const std::string& field) const;
  // Local-time seconds since the epoch of start at midnight and of endDateTime.
  std::pair<std::int64_t, std::int64_t> getTimes() const;
  // Days from start to end (0 for a single day).
  std::int64_t days() const;
  // Every date from start to end inclusive.
  std::vector<DateTime> dates() const;
  // "DateRange(YYYY-MM-DD - YYYY-MM-DD)".
  std::string str() const;

 private:
  DateTime start_, end_;
};

}  // namespace zyn::dbWrap
