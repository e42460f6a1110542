/*
 * Carries statements to an ODBC driver and turns what comes back into the program's values. A
 * connection owns an environment handle and a connection handle. A statement is prepared by its
 * constructor, described and bound marker by marker, then executed, after which readSet copies
 * columns and rows out through readCell. Failure codes pass through check, which raises an
 * OdbcError carrying the driver's diagnostics. The order matters: binding hands the driver
 * addresses that it reads only at execution, so the statement object has to live until its rows
 * are read.
 */
#include "support/sql/OdbcDriver.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zyn {

namespace {

// Walks the handle's diagnostic records from 1 upward and joins their texts with "; ". The state
// is taken from the first record that has one, the native number from record 1 alone. ODBC
// replaces the records at the next call on the same handle, so this has to run right after the
// call that failed.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* state, std::int64_t* firstNative = nullptr) {
  std::string out;
  SQLCHAR st[6], msg[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, st, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i) {
    if (i == 1 && firstNative) *firstNative = native;
    if (state && state->empty()) *state = reinterpret_cast<char*>(st);
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<char*>(msg);
  }
  return out.empty() ? "unknown ODBC error" : out;
}

// Success with information and SQL_NO_DATA both pass, so a caller for which "no data" matters
// compares the code itself. A null handle has no records to read, which is the case when the
// environment handle could not be allocated.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::string state;
  std::int64_t native = 0;
  const std::string msg = handle ? diagnostics(type, handle, &state, &native) : std::string("no handle");
  throw OdbcError(std::string(what) + ": " + msg, state, native);
}

// The result points into s, so it is valid only while s lives and is not resized.
SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

bool isTextType(SQLSMALLINT t) {
  switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_GUID:
      return true;
    default:
      return false;
  }
}

// Reads a variable-length column completely, in chunks.
template <class Unit>
bool readAll(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT ctype, std::basic_string<Unit>& out) {
  out.clear();
  Unit buf[2048];
  // Each SQLGetData call continues where the previous one stopped, and ind gives the bytes that
  // were left before the call. A text of 3000 units (6000 bytes) comes as 2047 units with ind
  // 6000, then as 953 units with ind 1906 and SQL_SUCCESS, which ends the loop.
  while (true) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(st, col, ctype, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, st, "SQLGetData");
    // NULL is reported by false; an empty value returns true with out empty, so the two stay
    // distinct.
    if (ind == SQL_NULL_DATA) return false;
    // For text the driver uses the last unit of the buffer for a terminator, which must not be
    // appended; binary data has none and may fill the whole buffer.
    const size_t term = ctype == SQL_C_BINARY ? 0 : sizeof(Unit);
    size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof buf - term)
                     ? sizeof buf - term
                     : static_cast<size_t>(ind);
    out.append(buf, got / sizeof(Unit));
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

// Chooses the C type to fetch by the column's SQL type; NULL becomes an empty Value in each
// branch. readSet calls it from the first column to the last, the order in which ODBC guarantees
// that SQLGetData works.
Value readCell(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT type) {
  SQLLEN ind = 0;
  switch (type) {
    case SQL_BIT: {
      unsigned char b = 0;
      check(SQLGetData(st, col, SQL_C_BIT, &b, 0, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      return ind == SQL_NULL_DATA ? Value() : Value(b != 0);
    }
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: {
      SQLBIGINT i = 0;
      check(SQLGetData(st, col, SQL_C_SBIGINT, &i, 0, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      return ind == SQL_NULL_DATA ? Value() : Value(static_cast<std::int64_t>(i));
    }
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
      double d = 0;
      check(SQLGetData(st, col, SQL_C_DOUBLE, &d, 0, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      return ind == SQL_NULL_DATA ? Value() : Value(d);
    }
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: {
      SQL_TIMESTAMP_STRUCT ts{};
      check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      if (ind == SQL_NULL_DATA) return Value();
      // The driver's fraction counts nanoseconds and DateTime microseconds: 123456000 becomes
      // 123456.
      return Value(DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                            static_cast<int>(ts.fraction / 1000)});
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
      std::string bytes;
      if (!readAll<char>(st, col, SQL_C_BINARY, bytes)) return Value();
      return Value(Bytes(std::move(bytes)));
    }
    default: {
      std::u16string text;
      if (!readAll<char16_t>(st, col, SQL_C_WCHAR, text)) return Value();
      std::string utf8 = Utf16ToUtf8(text);
      // Decimals arrive as text. "42" has neither point nor exponent and becomes an integer,
      // "42.50" becomes the double 42.5. Text that the conversion does not use up to its end stays
      // a string.
      if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
        char* end = nullptr;
        if (utf8.find_first_of(".eE") == std::string::npos) {
          const long long i = std::strtoll(utf8.c_str(), &end, 10);
          if (end && *end == '\0') return Value(static_cast<std::int64_t>(i));
        }
        const double d = std::strtod(utf8.c_str(), &end);
        if (end && *end == '\0') return Value(d);
      }
      return Value(std::move(utf8));
    }
  }
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const int n = Utf8Decode(s, i, cp);
    // A length of 0 marks a bad sequence. Without the throw, i would not advance and the loop
    // would not end.
    if (n == 0) throw ValueError("invalid UTF-8 in a text sent to the database");
    i += static_cast<size_t>(n);
    // Code points above the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Joins a high surrogate with the low one after it and steps over both, so 0xD83D 0xDE00 gives
    // U+1F600 again. A surrogate without its partner goes to Utf8Append as it is.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    Utf8Append(out, cp);
  }
  return out;
}

OdbcConnection::OdbcConnection(const std::string& connectionString, int loginTimeout) {
  check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_HANDLE_ENV, nullptr, "SQLAllocHandle");
  try {
    // ODBC wants the version declared before a connection handle is allocated from the
    // environment.
    check(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env_, "SQLSetEnvAttr");
    check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, "SQLAllocHandle");
    // The login time-out only counts when set before the connect call.
    if (loginTimeout > 0)
      check(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)), 0),
            SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr");
    std::u16string cs = Utf8ToUtf16(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    check(SQLDriverConnectW(dbc_, nullptr, wide(cs), static_cast<SQLSMALLINT>(cs.size()), out, 1024, &outLen,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "connect");
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the handles are freed
    // here, the connection before the environment it belongs to.
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw;
  }
}

OdbcConnection::~OdbcConnection() {
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Nulling dbc_ is what closed() and the Statement constructor test, and it keeps the destructor
// from freeing the handle twice. The environment handle stays until the destructor.
void OdbcConnection::close() {
  if (!dbc_) throw OdbcError("connection already closed");
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
}

// Prepares at once, because describe can ask about markers only after the statement has been
// prepared. On failure the handle is freed here, as the destructor will not run.
OdbcConnection::Statement::Statement(OdbcConnection& c, const std::string& sql, int queryTimeout) {
  if (!c.dbc_) throw OdbcError("connection already closed");
  check(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc_, &stmt_), SQL_HANDLE_DBC, c.dbc_, "SQLAllocHandle");
  try {
    if (queryTimeout > 0)
      SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(queryTimeout)), 0);
    std::u16string w = Utf8ToUtf16(sql);
    check(SQLPrepareW(stmt_, wide(w), static_cast<SQLINTEGER>(w.size())), SQL_HANDLE_STMT, stmt_, "prepare");
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    throw;
  }
}

OdbcConnection::Statement::~Statement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// index counts from 0, ODBC from 1. If the driver cannot describe the marker, the zeros remain,
// and bind then derives type and size from the value unless the caller's parameter sets them.
OdbcParamInfo OdbcConnection::Statement::describe(size_t index) {
  OdbcParamInfo info;
  SQLSMALLINT type = 0, decimals = 0, nullable = 0;
  SQLULEN size = 0;
  if (SQL_SUCCEEDED(SQLDescribeParam(stmt_, static_cast<SQLUSMALLINT>(index + 1), &type, &size, &decimals, &nullable))) {
    info.sqlType = type;
    info.size = size;
    info.decimals = decimals;
  }
  return info;
}

// Takes ownership of p and hands the driver pointers into the stored copy, not into the argument,
// which is gone before execution. A type or size given in p wins; zeros are filled in by kind.
void OdbcConnection::Statement::bind(size_t index, OdbcParam p) {
  params_.push_back(std::move(p));
  OdbcParam& q = params_.back();
  lengths_.push_back(0);
  SQLLEN& len = lengths_.back();
  SQLSMALLINT ctype = SQL_C_CHAR, stype = q.sqlType;
  SQLPOINTER data = nullptr;
  SQLULEN colSize = q.size;
  SQLLEN bufLen = 0;
  switch (q.kind) {
    case OdbcParam::Kind::Null:
      ctype = SQL_C_CHAR;
      if (!stype) stype = SQL_VARCHAR;
      // The column size is kept at 1 or more, since drivers may refuse 0 for a variable-length
      // type; empty text and empty binary are treated alike.
      if (!colSize) colSize = 1;
      len = SQL_NULL_DATA;
      break;
    case OdbcParam::Kind::Text: {
      wide_.push_back(Utf8ToUtf16(q.data));
      std::u16string& w = wide_.back();
      ctype = SQL_C_WCHAR;
      if (!stype) stype = SQL_WVARCHAR;
      // The column size counts UTF-16 units while the length counts bytes: "abc" gives 3 and 6.
      if (!colSize) colSize = w.size() ? w.size() : 1;
      data = w.data();
      len = static_cast<SQLLEN>(w.size() * sizeof(char16_t));
      bufLen = len;
      break;
    }
    case OdbcParam::Kind::Binary:
      ctype = SQL_C_BINARY;
      // A text type declared for the marker is replaced, so that the bytes are sent as binary and
      // not as characters.
      if (!stype || isTextType(stype)) stype = SQL_VARBINARY;
      if (!colSize) colSize = q.data.size() ? q.data.size() : 1;
      data = q.data.data();
      len = static_cast<SQLLEN>(q.data.size());
      bufLen = len;
      break;
    case OdbcParam::Kind::Int:
      // For this and the other fixed-size kinds len stays 0: ODBC takes the size from the C type
      // and looks at the indicator only for NULL.
      ctype = SQL_C_SBIGINT;
      if (!stype) stype = SQL_BIGINT;
      data = &q.i;
      break;
    case OdbcParam::Kind::Real:
      ctype = SQL_C_DOUBLE;
      if (!stype) stype = SQL_DOUBLE;
      data = &q.d;
      break;
    case OdbcParam::Kind::Bool:
      ctype = SQL_C_BIT;
      if (!stype) stype = SQL_BIT;
      data = &q.b;
      break;
    case OdbcParam::Kind::Timestamp: {
      static_assert(sizeof(SQL_TIMESTAMP_STRUCT) <= sizeof(q.native));
      // The driver's struct is built inside the stored parameter, so it lives as long as the other
      // bound data; the assertion above ensures that it fits.
      auto* ts = new (q.native) SQL_TIMESTAMP_STRUCT{};
      ts->year = static_cast<SQLSMALLINT>(q.t.year);
      ts->month = static_cast<SQLUSMALLINT>(q.t.month);
      ts->day = static_cast<SQLUSMALLINT>(q.t.day);
      ts->hour = static_cast<SQLUSMALLINT>(q.t.hour);
      ts->minute = static_cast<SQLUSMALLINT>(q.t.minute);
      ts->second = static_cast<SQLUSMALLINT>(q.t.second);
      ts->fraction = static_cast<SQLUINTEGER>(q.t.microsecond) * 1000;
      ctype = SQL_C_TYPE_TIMESTAMP;
      if (!stype) stype = SQL_TYPE_TIMESTAMP;
      // 26 is the length of "yyyy-mm-dd hh:mm:ss.ffffff"; its six fraction digits match the 6
      // passed to SQLBindParameter below.
      if (!colSize) colSize = 26;
      data = ts;
      break;
    }
  }
  check(SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype, stype, colSize,
                         stype == SQL_TYPE_TIMESTAMP ? 6 : 0, data, bufLen, &len),
        SQL_HANDLE_STMT, stmt_, "SQLBindParameter");
}

namespace {

void appendInfo(SQLRETURN rc, SQLHSTMT stmt, std::vector<OdbcMessage>& out) {
  if (rc != SQL_SUCCESS_WITH_INFO) return;
  SQLCHAR st[6], msg[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, st, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
    out.push_back({reinterpret_cast<char*>(msg), native});
}

}  // namespace

OdbcRows OdbcConnection::Statement::run(size_t maxRows) {
  const SQLRETURN rc = SQLExecute(stmt_);
  check(rc, SQL_HANDLE_STMT, stmt_, "execute");
  OdbcRows out;
  // An UPDATE or DELETE that touches no row may answer SQL_NO_DATA; it gives an empty result, not
  // an error.
  if (rc == SQL_NO_DATA) return out;
  readSet(out, maxRows);
  return out;
}

OdbcBatch OdbcConnection::Statement::runBatch() {
  OdbcBatch out;
  SQLRETURN rc = SQLExecute(stmt_);
  check(rc, SQL_HANDLE_STMT, stmt_, "execute");
  while (rc != SQL_NO_DATA) {
    // The messages are collected before readSet, whose own driver calls would replace them.
    appendInfo(rc, stmt_, out.messages);
    // A statement in the batch that yields no columns still adds an entry, with columns and rows
    // empty, so positions follow the results as the driver reports them.
    readSet(out.sets.emplace_back(), 0);
    rc = SQLMoreResults(stmt_);
    check(rc, SQL_HANDLE_STMT, stmt_, "SQLMoreResults");
  }
  return out;
}

void OdbcConnection::Statement::readSet(OdbcRows& out, size_t maxRows) {
  SQLSMALLINT ncols = 0;
  check(SQLNumResultCols(stmt_, &ncols), SQL_HANDLE_STMT, stmt_, "SQLNumResultCols");
  for (SQLSMALLINT c = 1; c <= ncols; ++c) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeColW(stmt_, static_cast<SQLUSMALLINT>(c), name, 256, &nameLen, &type, &size, &decimals, &nullable),
          SQL_HANDLE_STMT, stmt_, "SQLDescribeCol");
    // nameLen is the full length even when the name was cut to the buffer, so a name of 300 units
    // is taken as 255 and nothing past the buffer is read.
    out.columns.push_back({Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(name),
                                                       std::min<size_t>(static_cast<size_t>(nameLen), 255))),
                           type});
  }
  // Without columns there is no cursor, and a fetch would fail.
  if (ncols == 0) return;
  // Once maxRows is reached no further row is fetched; what remains is dropped with the statement
  // handle.
  while (maxRows == 0 || out.rows.size() < maxRows) {
    const SQLRETURN f = SQLFetch(stmt_);
    if (f == SQL_NO_DATA) break;
    check(f, SQL_HANDLE_STMT, stmt_, "fetch");
    List row;
    for (SQLSMALLINT c = 1; c <= ncols; ++c)
      row.push_back(readCell(stmt_, static_cast<SQLUSMALLINT>(c), out.columns[c - 1].sqlType));
    out.rows.push_back(std::move(row));
  }
}

}  // namespace zyn
