/*
 * Runs statements over any driver that implements the cursor and connection interfaces, and turns
 * whole-day ranges into criteria. Writes share one cursor, while each select opens its own, so a
 * write does not disturb rows still being read. Statement text comes from the query builder base,
 * and logging goes through SQLConnection. Operations reach the driver through driver(), which
 * throws once Close has run.
 */
#include "support/sql/dbWrap.h"

#include <ctime>

namespace zyn::dbWrap {

namespace {

// Days since 1970-01-01 of a date.
std::int64_t epochDay(const DateTime& d) { return UtcSeconds(d) / 86400; }

// Relies on str() beginning with the ten characters of YYYY-MM-DD.
std::string dateText(const DateTime& d) { return d.str().substr(0, 10); }

}  // namespace

const std::string& ParamStyleMap(ParamStyle style) {
  // Static, because the function returns a reference that must stay valid after the call. Both
  // format and pyformat get "%s".
  static const std::string format = "%s", qmark = "?";
  return style == ParamStyle::qmark ? qmark : format;
}

BuiltQuery SQLQueryBuilder::BuildUpdateQuery(const std::string& tableName, const Dict& recDict,
                                             const std::vector<std::string>& primaryKeys,
                                             const LiteralValues& literalValues) const {
  std::vector<std::pair<std::string, std::string>> literals;
  // Unwraps each expression to plain SQL text, which enters the statement unbound.
  for (const auto& [k, e] : literalValues) literals.emplace_back(k, e.sql());
  return buildUpdate(tableName, recDict, primaryKeys, literals);
}

std::string SQLQueryBuilder::datePartKey(const std::string& part) { return QuoteWithDoubling(part, '\'', '\''); }

// The function name and SQLKey are virtual, so a derived builder shapes the result: on PostgreSQL,
// year and created give date_part('year', created).
SQLExpression SQLQueryBuilder::datePart(const std::string& part, const std::string& field) const {
  return SQLExpression(std::string(strDatePart()) + "(" + datePartKey(part) + ", " + SQLKey(field) + ")");
}

// A negative nr counts backwards, as in DateAdd('day', -7, created).
SQLExpression SQLQueryBuilder::dateAdd(const std::string& part, std::int64_t nr, const std::string& field) const {
  return SQLExpression("DateAdd(" + datePartKey(part) + ", " + std::to_string(nr) + ", " + SQLKey(field) + ")");
}

// Bases are initialised before members, so paramstyle() is still read from the argument before it
// is moved into connection_. The pointer must not be null.
Connection::Connection(std::unique_ptr<DriverConnection> connection, Logger* logger)
    : SQLQueryBuilder(connection->paramstyle()), SQLConnection(logger),
      connection_(std::move(connection)) {
  cursor_ = connection_->cursor();
  logQuery("Connection", "", nullptr);
}

Connection::~Connection() { logQuery("Connection.Destroy", "", nullptr); }

DriverConnection& Connection::driver() {
  if (!connection_) throw SQLError("connection already closed");
  return *connection_;
}

void Connection::runStatement(const std::string& query, const List* params) {
  // Called only for its check: after Close cursor_ is null, and this throws SQLError before it is
  // used.
  driver();
  cursor_->execute(query, params);
}

ResultRows Connection::runSelect(const std::string& query, const List* params, bool firstRowOnly) {
  std::unique_ptr<Cursor> c = driver().cursor();
  c->execute(query, params);
  ResultRows r;
  r.columns = c->columnNames();
  if (firstRowOnly) {
    // Limits what is fetched, not what the server runs. With no row, the result still carries the
    // column names.
    if (std::optional<List> row = c->fetchone()) r.rows.push_back(std::move(*row));
  } else {
    r.rows = c->fetchall();
  }
  return r;
}

BuiltQuery Connection::ExecUpdateQuery(const std::string& tableName, const Dict& recDict,
                                       const std::vector<std::string>& primaryKeys,
                                       const LiteralValues& literalValues) {
  BuiltQuery q = BuildUpdateQuery(tableName, recDict, primaryKeys, literalValues);
  SQLConnection::ExecQuery(q.text, q.params);
  return q;
}

std::string Connection::ExecInsertListQuery(const std::string& tableName,
                                            const std::vector<std::string>& keys,
                                            const std::vector<List>& valuesList) {
  std::string names;
  // Keys are joined as they stand, without SQLKey, so a caller must pass them ready for use in
  // SQL.
  for (size_t i = 0; i < keys.size(); ++i) names += (i ? ", " : "") + keys[i];
  const std::string text =
      "INSERT INTO " + tableName + " (" + names + ") VALUES (" + markers(keys.size(), ",") + ")";
  // Built only for the log, as one list holding all value lists. Each of them needs as many values
  // as there are keys, since the statement has one marker per key.
  const List shown(valuesList.begin(), valuesList.end());
  logQuery("ExecQuery", text, &shown);
  driver();
  // With no lists nothing is executed, yet the text is logged and returned.
  if (!valuesList.empty()) cursor_->executemany(text, valuesList);
  return text;
}

std::pair<std::vector<std::string>, std::vector<List>> Connection::SelectKeyTupleListQ(
    const std::string& query, const List* params) {
  ResultRows r = select("SelectRecListQ", query, params, false);
  return {std::move(r.columns), std::move(r.rows)};
}

std::pair<std::vector<std::string>, std::vector<List>> Connection::SelectKeyTupleListTFC(
    const std::string& t, const Fields& f, const Criteria& c, const SelectOptions& o) {
  const BuiltQuery q = BuildSelectQueryTFC(t, f, c, o);
  return SelectKeyTupleListQ(q.text, &q.params);
}

std::unique_ptr<Cursor> Connection::SelectCursorQ(const std::string& query, const List* params) {
  logQuery("SelectCursorQ", query, params);
  // The caller owns this cursor and must drop it before the connection closes, because a driver's
  // cursor may refer to the driver connection, as PgCursor does.
  std::unique_ptr<Cursor> c = driver().cursor();
  c->execute(query, params);
  return c;
}

std::unique_ptr<Cursor> Connection::SelectCursorTFC(const std::string& t, const Fields& f,
                                                    const Criteria& c, const SelectOptions& o) {
  const BuiltQuery q = BuildSelectQueryTFC(t, f, c, o);
  // q ends with this function while the cursor lives on, so a cursor must be done with the
  // parameters when execute returns. PgCursor converts them into its own list.
  return SelectCursorQ(q.text, &q.params);
}

bool Connection::tryStatement(const std::string& query) {
  // In autocommit there is no transaction to protect, and PostgreSQL refuses a savepoint outside
  // one. This stands before the try blocks, so a closed connection throws instead of returning
  // false.
  const bool inTransaction = driver().isolation_level() != 0;
  try {
    if (inTransaction) cursor_->execute("SAVEPOINT zyn_probe", nullptr);
  } catch (const std::exception&) {
    return false;  // the transaction had already failed
  }
  try {
    ExecQuery(query);
  } catch (const std::exception&) {
    if (inTransaction) {
      // Rolling back makes a failed transaction usable again but keeps the savepoint defined. The
      // release then removes it, so repeated probes do not pile up.
      cursor_->execute("ROLLBACK TO SAVEPOINT zyn_probe", nullptr);
      cursor_->execute("RELEASE SAVEPOINT zyn_probe", nullptr);
    }
    return false;
  }
  if (inTransaction) cursor_->execute("RELEASE SAVEPOINT zyn_probe", nullptr);
  return true;
}

int Connection::TableExists(const std::string& tableName) {
  SelectOptions one;
  one.limit = 1;
  // The limit keeps the probe cheap on a large table. 0 means the select failed for whatever
  // reason, including a missing permission or a transaction that had already failed.
  return tryStatement(BuildSelectQueryTFC(tableName, {"*"}, {}, one).text) ? 1 : 0;
}

void Connection::Commit() { driver().commit(); }

void Connection::Close() {
  logQuery("Connection.Close", "", nullptr);
  // A second Close throws here. The cursor is released before the connection it may refer to.
  driver().close();
  cursor_.reset();
  connection_.reset();
}

DateRange::DateRange(DateTime start, DateTime end) : start_(start), end_(end) {
  for (const DateTime* d : {&start_, &end_}) {
    // Both bounds must lie at midnight, because the day arithmetic and endDateTime build on that.
    // Equal bounds are allowed and mean one day.
    if (!d->isValid() || d->hour || d->minute || d->second || d->microsecond)
      throw ValueError("DateRange: " + d->str() + " is not a date");
  }
  if (end_ < start_) throw ValueError("DateRange: start " + dateText(start_) + " lies after end " + dateText(end_));
}

DateTime DateRange::endDateTime() const {
  DateTime t = end_;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  return t;
}

Criteria DateRange::buildTimestampCriteria(const zyn::SQLQueryBuilder& dbCon, Criteria crit,
                                           const std::string& field) const {
  crit.set(field, dbCon.GE(start_));
  // Both bounds concern the same field, so the upper one goes into its own Criteria joined by And
  // instead of a second set on the same key. crit is a copy, and the caller's stays unchanged.
  return Criteria::And(std::move(crit), Criteria{{field, dbCon.LE(endDateTime())}});
}

Criteria DateRange::buildDateCriteria(const zyn::SQLQueryBuilder& dbCon, Criteria crit,
                                      const std::string& field) const {
  crit.set(field, dbCon.GE(start_));
  // Compares with the end date at midnight, which suits date columns. In a timestamp column, rows
  // later on the last day would be missed; buildTimestampCriteria covers those.
  return Criteria::And(std::move(crit), Criteria{{field, dbCon.LE(end_)}});
}

// Depends on the process's time zone. For a single day the two values normally differ by 86399,
// but by 82799 when the clocks go forward an hour.
std::pair<std::int64_t, std::int64_t> DateRange::getTimes() const {
  return {LocalSeconds(start_), LocalSeconds(endDateTime())};
}

std::int64_t DateRange::days() const {
  // Counts steps between days: 1 March to 3 March gives 2, while dates() returns 3 entries.
  // Working in UTC keeps clock changes out of it.
  return epochDay(end_) - epochDay(start_);
}

std::vector<DateTime> DateRange::dates() const {
  std::vector<DateTime> out;
  const std::int64_t first = epochDay(start_);
  // Day numbers times 86400 give midnight UTC, so each entry is again a plain date.
  for (std::int64_t d = 0; d <= days(); ++d) out.push_back(FromUtcSeconds((first + d) * 86400));
  return out;
}

std::string DateRange::str() const { return "DateRange(" + dateText(start_) + " - " + dateText(end_) + ")"; }

}  // namespace zyn::dbWrap
