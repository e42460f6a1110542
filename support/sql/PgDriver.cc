/*
 * Runs SQL on PostgreSQL through libpq and copies the results into the program's own rows. A
 * statement written with %s markers is checked for NUL bytes, its markers are rewritten to $1, $2
 * and so on, and it is sent with its parameters beside it. Unless autocommit is on, a transaction
 * is opened before the first statement and stays open until commit or rollback. Server errors
 * surface as PgError with the SQLSTATE when there is one.
 */
#include "support/sql/PgDriver.h"

#include <libpq-fe.h>

#include <cctype>
#include <memory>

namespace zyn {

namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// libpq ends its messages with a newline, which would break up the exception text. A null or blank
// message gets a fixed one.
std::string trimmedMessage(const char* text) {
  std::string m = text ? text : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m.empty() ? "unknown PostgreSQL error" : m;
}

// Length of the quoted run or comment starting at `i`, or 0 when none starts there.
size_t skipQuoted(const std::string& s, size_t i) {
  // Lets TranslatePgMarkers copy such runs untouched. A run that is not closed reaches to the end
  // of the text, so nothing in it is taken for a marker.
  const char c = s[i];
  const size_t n = s.size();
  if (c == '\'' || c == '"') {
    // E'...' strings take backslash escapes; elsewhere a doubled quote stays inside.
    const bool escapes = c == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                         (i == 1 || !(std::isalnum(static_cast<unsigned char>(s[i - 2])) ||
                                      s[i - 2] == '_'));
    size_t j = i + 1;
    while (j < n) {
      if (escapes && s[j] == '\\') {
        // Skips the backslash with the character after it, so the escaped quote in E'a\'b' does
        // not end the string.
        j += 2;
        continue;
      }
      if (s[j] == c) {
        // A doubled quote is content: in 'it''s' the scan steps over the pair and ends at the last
        // quote, returning 7.
        if (j + 1 < n && s[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      ++j;
    }
    return n - i;
  }
  if (c == '-' && i + 1 < n && s[i + 1] == '-') {
    // The newline is left out of the run and gets copied as an ordinary character.
    const size_t e = s.find('\n', i);
    return (e == std::string::npos ? n : e) - i;
  }
  if (c == '/' && i + 1 < n && s[i + 1] == '*') {
    const size_t e = s.find("*/", i + 2);
    return (e == std::string::npos ? n : e + 2) - i;
  }
  if (c == '$') {
    // Dollar quoting: $tag$ ... $tag$, where tag is empty or an identifier.
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))
      return 0;
    size_t j = i + 1;
    while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
    // A tag cannot start with a digit, so a parameter such as $1 is not taken for an opening
    // quote.
    if (j >= n || s[j] != '$' || (j > i + 1 && std::isdigit(static_cast<unsigned char>(s[i + 1]))))
      return 0;
    // The tag is kept with both dollar signs, and the same text has to close the run: "$f$ %s $f$"
    // is one run of 10 characters, its %s left alone.
    const std::string tag = s.substr(i, j + 1 - i);
    const size_t e = s.find(tag, j + 1);
    return (e == std::string::npos ? n : e + tag.size()) - i;
  }
  return 0;
}

}  // namespace

// Numbers the markers from left to right, so "a = %s AND b LIKE 'x%' AND c = %s" becomes "a = $1
// AND b LIKE 'x%' AND c = $2". Outside quoted runs "%%" yields one "%"; inside them both signs
// stay.
std::string TranslatePgMarkers(const std::string& sql, size_t paramCount) {
  std::string out;
  out.reserve(sql.size() + 8);
  size_t markers = 0;
  for (size_t i = 0; i < sql.size();) {
    if (size_t q = skipQuoted(sql, i)) {
      out.append(sql, i, q);
      i += q;
      continue;
    }
    if (sql[i] != '%') {
      out += sql[i++];
      continue;
    }
    // A "%" at the very end sees NUL as its successor and is refused like any other unknown
    // marker.
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (next == 's') {
      out += '$' + std::to_string(++markers);
    } else if (next == '%') {
      out += '%';
    } else {
      throw PgError("unsupported parameter marker at offset " + std::to_string(i) +
                    " (write a literal % as %%)");
    }
    i += 2;
  }
  if (markers != paramCount)
    throw PgError("statement has " + std::to_string(markers) + " parameter markers but " +
                  std::to_string(paramCount) + " parameters were given");
  return out;
}

PgConnection::PgConnection(const std::vector<std::pair<std::string, std::string>>& keywords) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : keywords) {
    // Cut at a NUL, a password would log in by its first part, a name open another database.
    if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
      throw PgError("connection value of " + k.substr(0, k.find('\0')) + " holds a NUL byte");
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq finds the end of both arrays by a null pointer. The other pointers refer to the strings
  // in keywords, which outlive the call.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps libpq from expanding a database name that looks like a connection string
  // into further settings.
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn_) throw PgError("out of memory while connecting to PostgreSQL");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // A failed connect still returns an object that must be finished, and the message belongs to
    // it, so the text is copied first.
    const std::string message = trimmedMessage(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError(message);
  }
  PQsetClientEncoding(conn_, "UTF8");
  // Server notices ("does not exist, skipping") are not failures; keep them off stderr.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

// Methods that need an open connection get the handle here, so use after close gives a PgError and
// does not pass null to libpq.
pg_conn* PgConnection::live() const {
  if (!conn_) throw PgError("connection already closed");
  return conn_;
}

// True after a statement failed inside a transaction; the server then refuses further statements
// until a rollback. A closed connection gives false.
bool PgConnection::inFailedTransaction() const {
  return conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

namespace {

// The parallel arrays libpq expects. They point into the parameters' own data, so params must
// outlive this object. A null value pointer stands for SQL NULL, and lengths matter only for
// binary values.
struct ParamArrays {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<Oid> types;
  explicit ParamArrays(const std::vector<PgParam>& params) {
    for (const PgParam& p : params) {
      values.push_back(p.data ? p.data->data() : nullptr);
      lengths.push_back(p.data ? static_cast<int>(p.data->size()) : 0);
      formats.push_back(p.binary ? 1 : 0);
      types.push_back(p.type);
    }
  }
};

// libpq sends the statement and text parameters as C strings, so a NUL would cut them
// short: a condition would match another row, an insert store a shortened value. Refused
// as the server refuses a NUL in text, before anything is sent.
constexpr const char* kNulInText = "invalid byte sequence for encoding \"UTF8\": 0x00";
constexpr const char* kInvalidByteSequence = "22021";

void refuseNul(const std::string& sql) {
  if (sql.find('\0') != std::string::npos)
    throw PgError(std::string(kNulInText) + " in the statement text", kInvalidByteSequence);
}

void refuseNul(const std::vector<PgParam>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const PgParam& p = params[i];
    // Binary values are sent with their length and may hold NUL bytes. The number in the message
    // counts from 1, like the $n markers.
    if (!p.binary && p.data && p.data->find('\0') != std::string::npos)
      throw PgError(std::string(kNulInText) + " in parameter " + std::to_string(i + 1), kInvalidByteSequence);
  }
}

void checkResult(pg_conn* c, const Result& r) {
  // No result at all means that libpq itself failed, for example on a lost connection, so the
  // message comes from the connection. An empty statement has neither accepted status and throws
  // below.
  if (!r) throw PgError(trimmedMessage(PQerrorMessage(c)));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    throw PgError(trimmedMessage(PQresultErrorMessage(r.get())), state ? state : "");
  }
}

}  // namespace

void PgConnection::beginIfIdle() {
  // Does nothing inside an open or failed transaction. It calls run, not execute, which would come
  // back here.
  if (!autocommit_ && PQtransactionStatus(live()) == PQTRANS_IDLE) run("BEGIN", nullptr);
}

void PgConnection::executeMany(const std::string& sql,
                               const std::vector<std::vector<PgParam>>& paramsList) {
  if (paramsList.empty()) return;
  // The first row sets the parameter count that the markers and the later rows must match.
  const size_t n = paramsList.front().size();
  const std::string translated = TranslatePgMarkers(sql, n);
  refuseNul(sql);
  for (const std::vector<PgParam>& params : paramsList) refuseNul(params);
  beginIfIdle();
  // Types are settled over all rows before preparing: if a column holds NULL in the first row and
  // an integer in the second, it gets the integer's type. A column with only NULLs keeps kUnknown.
  pg_conn* c = live();
  // A column's type is that of its first non-NULL value.
  std::vector<Oid> types(n, pgoid::kUnknown);
  for (const std::vector<PgParam>& params : paramsList) {
    if (params.size() != n)
      throw PgError("every row needs " + std::to_string(n) + " parameters, not " + std::to_string(params.size()));
    for (size_t i = 0; i < n; ++i)
      if (types[i] == pgoid::kUnknown && params[i].data) types[i] = params[i].type;
  }
  // The empty name is the unnamed statement, which the next prepare replaces, so nothing has to be
  // released. With autocommit on and no transaction open, each row below commits by itself, and a
  // failure leaves the earlier rows stored.
  checkResult(c, Result(PQprepare(c, "", translated.c_str(), static_cast<int>(n), types.data())));
  for (const std::vector<PgParam>& params : paramsList) {
    const ParamArrays a(params);
    checkResult(c, Result(PQexecPrepared(c, "", static_cast<int>(n), a.values.data(), a.lengths.data(),
                                         a.formats.data(), 0)));
  }
}

// Sends sql as it is; marker translation and NUL checks are the caller's part. Null params choose
// PQexec, which accepts several statements in one text; PQexecParams takes a single one, even with
// an empty list.
PgRows PgConnection::run(const std::string& sql, const std::vector<PgParam>* params) {
  pg_conn* c = live();
  Result r;
  if (params) {
    const ParamArrays a(*params);
    r.reset(PQexecParams(c, sql.c_str(), static_cast<int>(params->size()), a.types.data(),
                         a.values.data(), a.lengths.data(), a.formats.data(), 0));
  } else {
    r.reset(PQexec(c, sql.c_str()));
  }
  checkResult(c, r);
  PgRows out;
  // Tells a query that found no rows from a command that returns none.
  out.hasRows = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
  const int nf = PQnfields(r.get());
  for (int f = 0; f < nf; ++f) out.columns.push_back({PQfname(r.get(), f), PQftype(r.get(), f)});
  const int nr = PQntuples(r.get());
  out.rows.reserve(nr);
  for (int row = 0; row < nr; ++row) {
    std::vector<std::optional<std::string>> cells;
    cells.reserve(nf);
    for (int f = 0; f < nf; ++f) {
      // PQgetvalue gives an empty string for NULL too, so this test is what keeps NULL and empty
      // text apart.
      if (PQgetisnull(r.get(), row, f))
        cells.emplace_back();
      else
        cells.emplace_back(std::string(PQgetvalue(r.get(), row, f), PQgetlength(r.get(), row, f)));
    }
    out.rows.push_back(std::move(cells));
  }
  return out;
}

PgRows PgConnection::execute(const std::string& sql, const std::vector<PgParam>& params,
                             bool withParams) {
  // The NUL checks come before BEGIN, so a refused text does not open a transaction.
  refuseNul(sql);
  if (withParams) refuseNul(params);
  beginIfIdle();
  // Without parameters the text is not translated, so "%" needs no doubling here.
  if (!withParams) return run(sql, nullptr);
  const std::string translated = TranslatePgMarkers(sql, params.size());
  return run(translated, &params);
}

void PgConnection::commit() {
  // Asks libpq for the state, so a transaction started by a BEGIN in the caller's own SQL is ended
  // as well; when idle, nothing is sent.
  if (PQtransactionStatus(live()) != PQTRANS_IDLE) run("COMMIT", nullptr);
}

void PgConnection::rollback() {
  if (PQtransactionStatus(live()) != PQTRANS_IDLE) run("ROLLBACK", nullptr);
}

void PgConnection::setIsolationLevel(int level) {
  // Level 0 turns autocommit on, 1 turns it off. The level is checked first, so a refused one
  // leaves the open transaction alone; an accepted one discards uncommitted work.
  if (level != 0 && level != 1)
    throw PgError("unsupported isolation level " + std::to_string(level));
  rollback();
  autocommit_ = level == 0;
}

void PgConnection::close() {
  // A second close throws in live(). Work not committed by now is rolled back by the server, and
  // the null keeps the destructor from finishing the handle again.
  PQfinish(live());
  conn_ = nullptr;
}

}  // namespace zyn
