/*
 * Converts between Values and what PostgreSQL exchanges: result cells arrive as text and are
 * parsed by column type, parameters leave with a type of their own. A PgCursor runs statements on
 * a PgConnection it only borrows, keeps the whole result and converts a row when it is fetched.
 * The Connection class supplies the SQL peculiar to this server, such as name quoting, identity
 * columns and column types, and leaves running statements to its dbWrap base.
 */
#include "support/sql/dbPostgreSQL.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace zyn::dbPostgreSQL {

namespace {

// Decides whether a name may go out without quotes. An empty name or one with a leading digit,
// such as 2024_log, is refused. Upper case is accepted, so MyTab stays unquoted and the server
// reads it as mytab. The casts are needed because the ctype functions are undefined for negative
// char values.
bool plainIdentifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the server's hex output form "\x0102...".
Bytes byteaFromText(const std::string& t) {
  if (t.size() < 2 || t[0] != '\\' || t[1] != 'x') throw ValueError("bytea value not in hex form");
  std::string out;
  out.reserve((t.size() - 2) / 2);
  for (size_t i = 2; i + 1 < t.size(); i += 2) {
    const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("bad hex digit in a bytea value");
    // Two digits make one byte: "\x01ff" yields 0*16+1 = 1 and 15*16+15 = 255.
    out += static_cast<char>(hi * 16 + lo);
  }
  return Bytes(std::move(out));
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff][+HH[:MM[:SS]]]]". False for forms kept as text
// (infinity, BC dates).
bool parseTimestamp(const std::string& t, bool toUtc, DateTime& out) {
  int y, mo, d, h = 0, mi = 0, s = 0, n = 0;
  // %n stores how many characters were read and does not count in the result of 3. Requiring
  // exactly 10 refuses short forms such as 2024-1-5; a five-digit year already fails at the first
  // dash. Both then stay text.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return false;
  size_t i = 10;
  int micro = 0;
  if (i < t.size() && t[i] == ' ') {
    int m = 0;
    if (std::sscanf(t.c_str() + i, " %2d:%2d:%2d%n", &h, &mi, &s, &m) != 3) return false;
    i += m;
    if (i < t.size() && t[i] == '.') {
      int digits = 0;
      // Brings the fraction to microseconds: digits after the sixth are dropped, and a shorter
      // fraction is padded with zeros. So ".5" gives micro 5 after one digit, then five
      // multiplications by 10 make it 500000.
      for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++digits)
        if (digits < 6) micro = micro * 10 + (t[i] - '0');
      for (; digits < 6; ++digits) micro *= 10;
    }
  }
  int offset = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const int sign = t[i] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    // Minutes and seconds of the offset are optional. The sign applies to the whole sum, so
    // "-03:30" gives -(10800 + 1800) = -12600.
    if (std::sscanf(t.c_str() + i + 1, "%2d:%2d:%2d", &oh, &om, &os) < 1) return false;
    offset = sign * (oh * 3600 + om * 60 + os);
    i = t.size();
  }
  // Anything left over means a form not understood here. The " BC" after a time ends up here, and
  // the caller then keeps the text.
  if (i != t.size()) return false;
  out = DateTime{y, mo, d, h, mi, s, micro};
  // Local time minus its offset is UTC: 12:00:00+02 loses 7200 seconds and becomes 10:00:00. The
  // microseconds are passed on separately. Without toUtc an offset is read but not applied.
  if (toUtc && offset) out = FromUtcSeconds(UtcSeconds(out) - offset, micro);
  return true;
}

// Knows the same three special spellings that realText writes, so NaN and the infinities survive
// the way to the server and back.
double realFromText(const std::string& t) {
  if (t == "NaN") return std::nan("");
  if (t == "Infinity") return HUGE_VAL;
  if (t == "-Infinity") return -HUGE_VAL;
  return std::strtod(t.c_str(), nullptr);
}

std::string realText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return RealRepr(d);
}

class PgCursor : public dbWrap::Cursor {
 public:
  explicit PgCursor(PgConnection& c) : conn_(c) {}

  void execute(const std::string& query, const List* params) override {
    std::vector<PgParam> p;
    if (params)
      for (const Value& v : *params) p.push_back(PgParamFromValue(v));
    // The last argument tells a missing list from an empty one: only a null params counts as none
    // given. If this call throws, the previous result, its names and the position are still in
    // place, because they are replaced afterwards.
    rows_ = conn_.execute(query, p, params != nullptr);
    next_ = 0;
    names_.clear();
    for (const PgColumn& c : rows_.columns) names_.push_back(c.name);
  }

  void executemany(const std::string& query, const std::vector<List>& paramsList) override {
    // Every list is converted before anything is sent, so a value that cannot be bound throws
    // before the first row is written.
    std::vector<std::vector<PgParam>> all;
    for (const List& params : paramsList) {
      std::vector<PgParam> p;
      for (const Value& v : params) p.push_back(PgParamFromValue(v));
      all.push_back(std::move(p));
    }
    conn_.executeMany(query, all);
    // Dropping the old result makes later fetches return nothing instead of rows from an earlier
    // select.
    rows_ = PgRows();
    names_.clear();
    next_ = 0;
  }

  std::optional<List> fetchone() override {
    if (next_ >= rows_.rows.size()) return std::nullopt;
    // next_ moves before the conversion. If a cell cannot be converted, the exception leaves the
    // cursor on the following row.
    return convert(rows_.rows[next_++]);
  }

  std::vector<List> fetchall() override {
    std::vector<List> out;
    while (next_ < rows_.rows.size()) out.push_back(convert(rows_.rows[next_++]));
    return out;
  }

  const std::vector<std::string>& columnNames() const override { return names_; }

 private:
  List convert(const std::vector<std::optional<std::string>>& cells) const {
    List row;
    // Cells are matched to column types by position. A cell without text is an SQL NULL and
    // becomes a default Value.
    for (size_t i = 0; i < cells.size(); ++i)
      row.push_back(cells[i] ? ValueFromPg(rows_.columns[i].type, *cells[i]) : Value());
    return row;
  }

  // Borrowed, not owned: the connection must outlive the cursor.
  PgConnection& conn_;
  PgRows rows_;
  // Index of the next row to hand out; equal to the row count once all are fetched.
  size_t next_ = 0;
  std::vector<std::string> names_;
};

ConnectParams makeParams(const std::string& host, const std::string& database, const std::string& user,
                         const std::string& password, int port, int timeout) {
  ConnectParams p;
  p.host = host;
  p.database = database;
  p.user = user;
  p.password = password;
  p.port = port;
  p.timeout = timeout;
  return p;
}

}  // namespace

std::string ProgramName() {
  std::string path;
  std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
  // The arguments in this Linux file are separated by zero bytes, so reading up to the first one
  // yields the program's path. If the file cannot be read, path stays empty and so does the
  // result.
  std::getline(cmd, path, '\0');
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Cuts only the last extension, so tool.v2.bin becomes tool.v2. A dot in first place is no
  // extension, and .tool stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const ConnectParams& p) {
  std::vector<std::pair<std::string, std::string>> k = {
      {"host", p.host}, {"port", std::to_string(p.port)}, {"user", p.user},
      {"password", p.password}, {"dbname", p.database}};
  if (!p.legacy) {
    // Only an unset name is replaced by the program's; one set to an empty string is sent empty.
    k.emplace_back("application_name", p.application_name ? *p.application_name : ProgramName());
    k.emplace_back("connect_timeout", std::to_string(p.timeout));
  }
  return k;
}

std::string ConnectionString(const std::vector<std::pair<std::string, std::string>>& keywords) {
  std::string out;
  for (const auto& [k, v] : keywords) {
    if (!out.empty()) out += ' ';
    out += k + '=';
    // An empty value needs quotes because libpq skips blanks after the equals sign and would take
    // the next keyword as the value.
    const bool quote = v.empty() || v.find_first_of(" \t\n'\\") != std::string::npos;
    if (!quote) {
      out += v;
      continue;
    }
    out += '\'';
    for (char c : v) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  return out;
}

Value ValueFromPg(unsigned type, const std::string& text) {
  switch (type) {
    case pgoid::kBool:
      return Value(text == "t");
    case pgoid::kInt2:
    case pgoid::kInt4:
    case pgoid::kInt8:
    case pgoid::kOid: {
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      // Both tests are needed: ec reports overflow or a missing number, p reports characters left
      // after the digits.
      if (ec != std::errc() || p != text.data() + text.size()) throw ValueError("bad integer from the server: " + text);
      return Value(i);
    }
    case pgoid::kNumeric:
      // A point, an exponent or NaN goes straight to double, so 1.00 is a real while 1 is an
      // integer. Infinity passes this test but from_chars refuses it. It then becomes a real
      // below, as does an integer beyond 64 bits, which may lose digits.
      if (text.find_first_of(".eEN") == std::string::npos) {
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
        if (ec == std::errc() && p == text.data() + text.size()) return Value(i);
      }
      return Value(realFromText(text));
    case pgoid::kFloat4:
    case pgoid::kFloat8:
      return Value(realFromText(text));
    case pgoid::kBytea:
      return Value(byteaFromText(text));
    case pgoid::kDate:
    case pgoid::kTimestamp:
    case pgoid::kTimestampTz: {
      DateTime t;
      // Only timestamptz is shifted to UTC. Callers must expect text from date columns too, for
      // values such as infinity.
      if (parseTimestamp(text, type == pgoid::kTimestampTz, t)) return Value(t);
      return Value(text);
    }
    default:
      return Value(text);
  }
}

PgParam PgParamFromValue(const Value& v) {
  PgParam p;
  switch (v.kind()) {
    case Value::Kind::None:
      break;
    case Value::Kind::Bool:
      p.data = v.asBool() ? "t" : "f";
      p.type = pgoid::kBool;
      break;
    case Value::Kind::Int:
      p.data = std::to_string(v.asInt());
      p.type = pgoid::kInt8;
      break;
    case Value::Kind::Real:
      p.data = realText(v.asReal());
      p.type = pgoid::kFloat8;
      break;
    case Value::Kind::Text:
      p.data = v.asText();
      break;
    case Value::Kind::Bytes:
      // The one kind sent in binary, so the raw bytes need no escaping. Results take the other
      // form, hex text read by byteaFromText.
      p.data = v.asBytes().data;
      p.type = pgoid::kBytea;
      p.binary = true;
      break;
    case Value::Kind::DateTime:
      p.data = v.asDateTime().str();
      p.type = pgoid::kTimestamp;
      break;
    default:
      throw TypeError(std::string("cannot bind a ") + v.kindName() + " value as a parameter");
  }
  return p;
}

// The cursor refers to pg_, so it must be destroyed before this driver connection.
std::unique_ptr<dbWrap::Cursor> PgDriverConnection::cursor() { return std::make_unique<PgCursor>(pg_); }

Connection::Connection(const ConnectParams& params, Logger* logger)
    : dbWrap::Connection(std::make_unique<PgDriverConnection>(ConnectionKeywords(params)), logger) {}

Connection::Connection(const std::string& host, const std::string& database, const std::string& user,
                       const std::string& password, Logger* logger, int port, int timeout)
    : Connection(makeParams(host, database, user, password, port, timeout), logger) {}

// Visible means found through the search path without a schema name. Views and partitioned parent
// tables have other relkind values and are left out.
List Connection::GetTableList() {
  return SelectFieldListQ(
      "select c.relname FROM pg_catalog.pg_class c LEFT JOIN pg_catalog.pg_namespace n ON n.oid = "
      "c.relnamespace WHERE c.relkind IN ('r','') AND n.nspname NOT IN ('pg_catalog', 'pg_toast') AND "
      "pg_catalog.pg_table_is_visible(c.oid)");
}

std::string Connection::quoteName(const std::string& name) const {
  // Plain names stay unquoted so that they fold like the builder's unquoted keys.
  return QuoteParts(name, [](const std::string& part) { return plainIdentifier(part) ? part : QuoteDoubleName(part); });
}

// The table name is not needed because PostgreSQL index names belong to the schema. IF EXISTS
// turns a missing index into a notice; an error would leave an open transaction failed.
void Connection::dropIndexQuietly(const std::string& indexName, const std::string&) {
  ExecQuery("DROP INDEX IF EXISTS " + quoteName(indexName));
}

void Connection::dropTableQuietly(const std::string& tableName) {
  ExecQuery("DROP TABLE IF EXISTS " + quoteName(tableName));
}

// BY DEFAULT lets an insert supply its own id, which GENERATED ALWAYS would refuse. Such an insert
// does not advance the sequence.
std::string Connection::idColumnSQL(const std::string& id) const {
  return quoteName(id) + " INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
}

// Only the kind of v decides, not its content, and size counts for text alone: 40 gives
// VARCHAR(40). A None value throws, since no type can be derived from it.
std::string Connection::columnTypeSQL(const std::string& field, const Value& v, std::optional<int> size) const {
  switch (v.kind()) {
    case Value::Kind::Bool: return "BOOLEAN";
    case Value::Kind::Real: return "DOUBLE PRECISION";
    case Value::Kind::Int: return "INTEGER";
    case Value::Kind::Text: return size ? "VARCHAR(" + std::to_string(*size) + ")" : "TEXT";
    case Value::Kind::Bytes: return "BYTEA";
    case Value::Kind::DateTime: return "TIMESTAMP";
    default:
      throw TypeError("CreateTableForRec: no column type for the " + std::string(v.kindName()) +
                      " value of " + field);
  }
}

}  // namespace zyn::dbPostgreSQL
