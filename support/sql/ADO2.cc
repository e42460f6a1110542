/*
 * Turns ADO-style connection strings and dynamic values into what an ODBC driver takes, and runs
 * queries over the resulting connection. Text from the builders is split into fields by
 * ParseConnectionString and rebuilt as an OdbcTarget by TranslateConnectionString; the Connection
 * constructors then probe a named instance before they open the ODBC connection. Values reach the
 * server in two ways: written into the SQL as literals (P2SQL, FlattenQuery, IDList), or bound
 * through binder and AssignParameter. The run functions share binder, which refuses a closed
 * connection before odbc_ is used.
 */
#include "support/sql/ADO2.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "support/core/Logger.h"
#include "support/sql/SQLQueryLog.h"

namespace zyn::ADO2 {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// An ADO connection-string value: as it is when it is plain, else double-quoted.
std::string adoValue(const std::string& v) {
  // Outer blanks force quoting as well, since ParseConnectionString trims unquoted values and
  // would lose them. A value such as a;b must be quoted too, or it would end at the semicolon.
  const bool plain = v.find_first_of(";\"'") == std::string::npos && trimmed(v) == v;
  return plain ? v : QuoteWithDoubling(v, '"', '"');
}

// Lets an instance be given as X, \X or \X\, so that the caller can put exactly one backslash
// between server and instance.
std::string stripBackslashes(std::string s) {
  while (!s.empty() && s.front() == '\\') s.erase(0, 1);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

bool isSQLServerProvider(const std::string& provider) {
  std::string p = lower(provider);
  const size_t dot = p.find('.');
  if (dot != std::string::npos) p.erase(dot);  // version suffix, "SQLOLEDB.1"
  for (const char* known : {"sqloledb", "sqlncli", "sqlncli10", "sqlncli11", "sqlncli13"})
    if (p == known) return true;
  return false;
}

std::string sqlServerDriver() {
  // A non-empty environment variable wins over the search. After it comes the first readable
  // library path, and last a bare driver name, which the ODBC driver manager has to find in its
  // own configuration.
  if (const char* env = std::getenv("ZYN_ODBC_SQLSERVER_DRIVER"); env && *env) return env;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                           "/usr/lib/odbc/libtdsodbc.so"})
    if (access(path, R_OK) == 0) return path;
  return "FreeTDS";
}

// Cuts UTF-8 text to at most n characters.
std::string cutToChars(const std::string& s, std::uint64_t n) {
  std::uint64_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so only the other bytes start a character.
    // The cut comes just before the start of character n + 1, which keeps multi-byte characters
    // whole: "aéb" with n = 2 stops at byte 3 and gives "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string dateTimeText(const DateTime& t) {
  char buf[32];
  // Whole seconds only; the microseconds of the value are not written.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace

bool IsAdoStringType(int t) {
  switch (t) {
    case adBSTR: case adChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar:
    case adWChar: case adGUID:
      return true;
    default:
      return false;
  }
}

bool IsAdoDateType(int t) { return t == adDBDate || t == adDBTime || t == adDBTimeStamp; }

// Translates the type the driver reports for a parameter into the ADO number that AssignParameter
// tests. An unlisted type becomes adEmpty, which is neither a string nor a date type, so text for
// it is not cut and a date-time goes out as text.
int AdoTypeFromSql(short sqlType) {
  switch (sqlType) {
    case SQL_CHAR: return adChar;
    case SQL_VARCHAR: return adVarChar;
    case SQL_LONGVARCHAR: return adLongVarChar;
    case SQL_WCHAR: return adWChar;
    case SQL_WVARCHAR: return adVarWChar;
    case SQL_WLONGVARCHAR: return adLongVarWChar;
    case SQL_GUID: return adGUID;
    case SQL_TYPE_DATE: return adDBDate;
    case SQL_TYPE_TIME: return adDBTime;
    case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: return adDBTimeStamp;
    case SQL_BIT: return adBoolean;
    case SQL_TINYINT: return adUnsignedTinyInt;
    case SQL_SMALLINT: return adSmallInt;
    case SQL_INTEGER: return adInteger;
    case SQL_BIGINT: return adBigInt;
    case SQL_REAL: return adSingle;
    case SQL_FLOAT: case SQL_DOUBLE: return adDouble;
    case SQL_DECIMAL: return adDecimal;
    case SQL_NUMERIC: return adNumeric;
    case SQL_BINARY: return adBinary;
    case SQL_VARBINARY: return adVarBinary;
    case SQL_LONGVARBINARY: return adLongVarBinary;
    default: return adEmpty;
  }
}

std::string BuildConnectionString_SQLServer(const std::string& server, const std::string& user,
                                            const std::string& password, const std::string& database,
                                            const std::string& instancename, const std::string& provider) {
  std::string source = server;
  const std::string instance = stripBackslashes(instancename);
  if (!instance.empty()) source += "\\" + instance;
  std::string s = "Provider=" + adoValue(provider) + "; Data Source=" + adoValue(source);
  // No user, or the word "integrated" in any letter case, asks for Windows authentication and
  // drops the password. TranslateConnectionString refuses such a string, so it can be built here
  // but not opened through that path.
  if (user.empty() || lower(user) == "integrated")
    s += "; Integrated Security=SSPI;";
  else
    s += "; User Id=" + adoValue(user) + "; Password=" + adoValue(password);
  if (!database.empty()) s += "; Initial Catalog=" + adoValue(database);
  return s;
}

// Only builds the text: TranslateConnectionString reduces this provider to "microsoft" and rejects
// it as unsupported.
std::string BuildConnectionString_Access(const std::string& mdbName) {
  return "Provider=\"Microsoft.Jet.OLEDB.4.0\"; Data Source=" + QuoteWithDoubling(mdbName, '"', '"');
}

// Fields come back in their written order with keys in their original case, and duplicates are
// kept, so the caller decides which one counts. For example, Data Source="a;b"; UID=x gives (Data
// Source, a;b) and (UID, x).
std::vector<std::pair<std::string, std::string>> ParseConnectionString(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find('=', i);
    if (eq == std::string::npos) {
      // Blanks after the last field are accepted; other text without an equals sign is an error.
      if (!trimmed(s.substr(i)).empty()) throw SQLError("connection string: a field without \"=\"");
      break;
    }
    std::string key = trimmed(s.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    std::string value;
    if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
      const char q = s[j++];
      while (true) {
        if (j >= s.size()) throw SQLError("connection string: unterminated quoted value of " + key);
        if (s[j] == q) {
          // A doubled quote inside a quoted value stands for one quote character: "a""b" yields
          // a"b. A single one ends the value. The other kind of quote is ordinary text here.
          if (j + 1 < s.size() && s[j + 1] == q) {
            value += q;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += s[j++];
      }
      const size_t semi = s.find(';', j);
      // Only blanks may stand between the closing quote and the next semicolon or the end.
      if (!trimmed(s.substr(j, semi == std::string::npos ? std::string::npos : semi - j)).empty())
        throw SQLError("connection string: text after the quoted value of " + key);
      i = semi == std::string::npos ? s.size() : semi + 1;
    } else {
      const size_t semi = s.find(';', j);
      value = trimmed(s.substr(j, semi == std::string::npos ? std::string::npos : semi - j));
      i = semi == std::string::npos ? s.size() : semi + 1;
    }
    if (!key.empty()) out.emplace_back(key, value);
    while (i < s.size() && (s[i] == ' ' || s[i] == ';')) ++i;
  }
  return out;
}

std::string OdbcField(const std::string& key, const std::string& value) {
  // The value is wrapped in braces, so a brace within it could end it early or alter the fields
  // that follow. Such values are refused rather than escaped, which also limits the characters a
  // password may have.
  if (value.find_first_of("{};") != std::string::npos)
    throw SQLError("connection string: the value of " + key +
                   " holds \"{\", \"}\" or \";\", which the ODBC driver cannot take");
  return key + "={" + value + "}";
}

OdbcTarget TranslateConnectionString(const std::string& ado) {
  std::string provider, server, user, password, database;
  bool haveUser = false;
  OdbcTarget t;
  // Keys are matched without regard to case, a repeated key overwrites the earlier value, and keys
  // not listed here are ignored.
  for (const auto& [k, v] : ParseConnectionString(ado)) {
    const std::string key = lower(k);
    if (key == "provider") {
      provider = v;
    } else if (key == "data source" || key == "server" || key == "address") {
      server = v;
    } else if (key == "user id" || key == "uid") {
      user = v;
      haveUser = true;
    } else if (key == "password" || key == "pwd") {
      password = v;
    } else if (key == "initial catalog" || key == "database") {
      database = v;
    } else if (key == "connect timeout" || key == "timeout") {
      // atoi gives 0 for text that is not a number, and CheckInstanceReachable makes no probe for
      // 0.
      t.loginTimeout = std::atoi(v.c_str());
    } else if (key == "integrated security" || key == "trusted_connection") {
      // The key alone is refused, whatever its value.
      throw SQLError("integrated security is unsupported on this host: give a user and a password");
    }
  }
  if (!isSQLServerProvider(provider))
    throw SQLError("unsupported provider \"" + provider + "\": only the SQL Server providers are available");
  // An absent user means integrated security; a user field that is present but empty passes this
  // test.
  if (!haveUser) throw SQLError("integrated security is unsupported on this host: give a user and a password");
  // Kept apart from the ODBC text because CheckInstanceReachable needs the bare server\instance
  // form.
  t.server = server;
  t.connectionString = OdbcField("Driver", sqlServerDriver()) + ";" + OdbcField("Server", server) + ";" +
                       OdbcField("UID", user) + ";" + OdbcField("PWD", password);
  if (!database.empty()) t.connectionString += ";" + OdbcField("Database", database);
  return t;
}

// The result is meant to stand between single quotes, as P2SQL places it. Quotes are doubled in a
// first pass, because the second one adds quotes of its own that must stay single.
std::string EscapeString(const std::string& s) {
  std::string doubled;
  for (char c : s) {
    doubled += c;
    if (c == '\'') doubled += c;
  }
  std::string out;
  for (size_t i = 0; i < doubled.size(); ++i) {
    // Transact-SQL treats a backslash before a line break inside a literal as a continuation and
    // drops both. Closing the literal after the backslash and joining the line break as a literal
    // of its own keeps both characters.
    if (doubled[i] == '\\' && i + 1 < doubled.size() && doubled[i + 1] == '\n') {
      out += "\\' + '\n' + '";
      ++i;
    } else {
      out += doubled[i];
    }
  }
  return out;
}

std::string P2SQL(const Value& v, bool isSQLServer) {
  switch (v.kind()) {
    case Value::Kind::Text: return "N'" + EscapeString(v.asText()) + "'";
    // SQL Server has no True or False literals, so its bit values are written as 1 and 0.
    case Value::Kind::Bool: return isSQLServer ? (v.asBool() ? "1" : "0") : (v.asBool() ? "True" : "False");
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Real: return RealRepr(v.asReal());
    case Value::Kind::None: return "Null";
    default:
      Print(std::string("P2SQL: no SQL literal for a ") + v.kindName() + " value; written as text");
      return "N'" + EscapeString(v.str()) + "'";
  }
}

std::string FlattenQuery(const std::string& query, const List& params, bool isSQLServer) {
  // Each question mark counts as a marker, including one inside a quoted literal of the query, so
  // the parameter list must allow for it.
  const size_t markers = static_cast<size_t>(std::count(query.begin(), query.end(), '?'));
  if (markers != params.size())
    throw SQLError("FlattenQuery: " + std::to_string(markers) + " markers but " + std::to_string(params.size()) +
                   " parameters");
  std::string out;
  size_t next = 0;
  // Walks the original query and not the output, so a question mark within an inserted value is
  // never taken for a marker. With the parameters 5 and "x", a=? AND b=? becomes a=5 AND b=N'x'.
  for (char c : query) {
    if (c == '?')
      out += P2SQL(params[next++], isSQLServer);
    else
      out += c;
  }
  return out;
}

// An empty result means that the parameter's direction takes no input. binder passes adParamInput
// for its parameters, so its calls get a value or the TypeError.
std::optional<OdbcParam> AssignParameter(const Value& v, const ParameterInfo& p, bool legacy) {
  if (p.direction != adParamInput && p.direction != adParamInputOutput && p.direction != adParamUnknown)
    return std::nullopt;
  OdbcParam out;
  switch (v.kind()) {
    case Value::Kind::Text:
      out.kind = OdbcParam::Kind::Text;
      // Text is cut to the declared length only for string types with a known size; a size of 0
      // leaves it whole.
      out.data = IsAdoStringType(p.type) && p.size > 0 ? cutToChars(v.asText(), p.size) : v.asText();
      // Text size is counted in characters, while the binary case below counts bytes.
      out.size = Utf8Length(out.data);
      break;
    case Value::Kind::Bytes:
      // Empty binary data is sent as NULL, not as a zero-length value. The type is set explicitly
      // here, which the None case does not do.
      if (v.asBytes().data.empty()) {
        out.kind = OdbcParam::Kind::Null;
        out.sqlType = SQL_VARBINARY;
        break;
      }
      out.kind = OdbcParam::Kind::Binary;
      out.data = v.asBytes().data;
      out.size = out.data.size();
      break;
    case Value::Kind::DateTime:
      // Only legacy mode with a date-typed target binds a real timestamp; otherwise the value goes
      // out as text to whole seconds.
      if (legacy && IsAdoDateType(p.type)) {
        out.kind = OdbcParam::Kind::Timestamp;
        out.t = v.asDateTime();
        break;
      }
      out.kind = OdbcParam::Kind::Text;
      out.data = dateTimeText(v.asDateTime());
      out.size = out.data.size();
      break;
    case Value::Kind::Int:
      out.kind = OdbcParam::Kind::Int;
      out.i = v.asInt();
      break;
    case Value::Kind::Real:
      out.kind = OdbcParam::Kind::Real;
      out.d = v.asReal();
      break;
    case Value::Kind::Bool:
      out.kind = OdbcParam::Kind::Bool;
      out.b = v.asBool();
      break;
    case Value::Kind::None:
      out.kind = OdbcParam::Kind::Null;
      break;
    default:
      throw TypeError(std::string("cannot bind a ") + v.kindName() + " value as a parameter");
  }
  return out;
}

namespace dbapi {
DateTime TimestampFromTicks(std::int64_t t) {
  if (t == 0) throw ValueError("TimestampFromTicks needs a time other than 0");
  return FromUtcSeconds(t);
}
}  // namespace dbapi

DateTime Time(std::int64_t t) {
  Print("Time() is outdated: use dbapi.TimestampFromTicks");
  // Here 0 means the current time, and it must be replaced before the call below, which rejects 0.
  if (t == 0)
    t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return dbapi::TimestampFromTicks(t);
}

std::string SQLQueryBuilder::IDList(const List& values) const {
  std::string out;
  // Values are separated by a comma and a blank, so 3 and 7 give "3, 7". An empty list gives empty
  // text, which SQL does not accept between the parentheses of IN.
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + P2SQL(values[i], sqlServer_);
  return out;
}

namespace {

// Whether the SQL Server browser of an address answers for a named instance within the
// time-out. The ODBC driver asks it too before it connects, but keeps retrying for many
// seconds where nothing answers, ignoring the login time-out.
bool BrowserAnswers(const std::string& address, const std::string& instance, int timeoutSeconds) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(1434);
  // A result of true means "go on and connect", so the cases that cannot be probed, here and at
  // the socket call, also return true.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return true;  // names: the driver's job
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  bool answered = false;
  // Connected, so that a refusal (ICMP port unreachable) ends the wait at once.
  if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    std::string request(1, '\x04');  // unicast instance request
    request += instance;
    // The instance name in the request ends with a zero byte.
    request += '\0';
    if (send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
      while (true) {
        // Computed anew on each pass, so that a wait interrupted by a signal resumes with the time
        // left and not with the full time-out. Less than a millisecond left rounds down to 0 and
        // ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{s, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char reply[2048];
        const ssize_t n = recv(s, reply, sizeof reply, 0);
        // A refused port makes recv fail, so n is negative and the result stays false. The first
        // datagram decides; no second one is awaited.
        answered = n > 0 && reply[0] == '\x05';  // server response
        break;
      }
    }
  }
  close(s);
  return answered;
}

// A connect time-out must bound the instance look-up too.
void CheckInstanceReachable(const OdbcTarget& t) {
  // Only a server\instance form with a positive time-out is probed; the server part is what
  // precedes the first backslash.
  const auto slash = t.server.find('\\');
  if (t.loginTimeout <= 0 || slash == std::string::npos) return;
  const std::string address = t.server.substr(0, slash);
  if (!BrowserAnswers(address, t.server.substr(slash + 1), t.loginTimeout))
    throw SQLError("the SQL Server browser of " + address + " did not answer within " +
                   std::to_string(t.loginTimeout) + " s");
}

}  // namespace

Connection::Connection(const std::string& connectionString, int cmdTimeOut, Logger* logger)
    : Connection(connectionString, ConnectionOptions{cmdTimeOut, false}, logger) {}

Connection::Connection(const std::string& connectionString, const ConnectionOptions& opts, Logger* logger)
    : SQLConnection(logger), opts_(opts) {
  sqlServer_ = connectionString.find("SQLOLEDB") != std::string::npos;
  // Called before translation and connecting, so that it also runs for attempts that then throw.
  logQuery("Connection", MaskConnectionString(connectionString), nullptr);
  const OdbcTarget t = TranslateConnectionString(connectionString);
  // Must precede the construction of OdbcConnection, whose own instance look-up is not held to the
  // login time-out.
  CheckInstanceReachable(t);
  odbc_ = std::make_unique<OdbcConnection>(t.connectionString, t.loginTimeout);
}

// Takes a target that is already in ODBC form, so the provider and user checks of
// TranslateConnectionString do not apply.
Connection::Connection(const OdbcTarget& target, const ConnectionOptions& opts, Logger* logger)
    : SQLConnection(logger), opts_(opts) {
  logQuery("Connection", MaskConnectionString(target.connectionString), nullptr);
  CheckInstanceReachable(target);
  odbc_ = std::make_unique<OdbcConnection>(target.connectionString, target.loginTimeout);
}

Connection::~Connection() {
  logQuery("Connection.Destroy", "", nullptr);
}

std::function<OdbcParam(size_t, const OdbcParamInfo&)> Connection::binder(const List* params) const {
  if (closed()) throw SQLError("connection already closed");
  // The callback keeps the pointer, not a copy, so the list must outlive the execution. With a
  // null list the callers pass a count of 0, and the callback must then not be invoked, since it
  // dereferences the pointer.
  return [params, legacy = opts_.legacy](size_t i, const OdbcParamInfo& info) {
    const ParameterInfo p{AdoTypeFromSql(info.sqlType), info.size, adParamInput};
    std::optional<OdbcParam> a = AssignParameter((*params)[i], p, legacy);
    return a ? std::move(*a) : OdbcParam{};
  };
}

OdbcRows Connection::run(const std::string& query, const List* params, size_t maxRows) {
  // Comes first because binder throws on a closed connection, before odbc_ is touched.
  auto bind = binder(params);
  return odbc_->execute(query, params ? params->size() : 0, bind, opts_.cmdTimeOut, maxRows);
}

void Connection::runStatement(const std::string& query, const List* params) { run(query, params, 0); }

namespace {
ResultRows ToResultRows(OdbcRows r) {
  ResultRows out;
  for (const OdbcColumn& c : r.columns) out.columns.push_back(c.name);
  out.rows = std::move(r.rows);
  return out;
}
}  // namespace

ResultRows Connection::runSelect(const std::string& query, const List* params, bool firstRowOnly) {
  // A row limit of 0 asks for all rows.
  return ToResultRows(run(query, params, firstRowOnly ? 1 : 0));
}

ResultSets Connection::runBatch(const std::string& query, const List* params) {
  // The same closed check and binding rules as in run, but without a row limit.
  auto bind = binder(params);
  OdbcBatch b = odbc_->executeBatch(query, params ? params->size() : 0, bind, opts_.cmdTimeOut);
  ResultSets out;
  for (OdbcRows& r : b.sets) out.sets.push_back(ToResultRows(std::move(r)));
  for (OdbcMessage& m : b.messages) out.messages.emplace_back(std::move(m.text), m.native);
  return out;
}

// In legacy mode, reads each date-time as UTC and replaces it in place with the local time of the
// process. In a zone two hours ahead of UTC, 23:30 becomes 01:30 on the next day.
void Connection::adjustTupleList(std::vector<List>& rows) const {
  if (!opts_.legacy) return;
  for (List& row : rows) {
    for (Value& v : row) {
      if (!v.isDateTime()) continue;
      const DateTime& d = v.asDateTime();
      const time_t utc = static_cast<time_t>(UtcSeconds(d));
      std::tm l{};
      localtime_r(&utc, &l);
      // The microseconds are carried over from the old value because tm has no field for them. d
      // refers into v, so the new value is built in full before it is assigned.
      v = DateTime{l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, d.microsecond};
    }
  }
}

void Connection::ExecInsertListQuery(const std::string& tableName, const std::vector<std::string>& keys,
                                     const std::vector<List>& valuesList) {
  // One statement per row, with no transaction opened here: an exception at one row leaves the
  // later rows untried. An empty list executes nothing.
  for (const List& values : valuesList) {
    const BuiltQuery q = BuildInsertListQuery(tableName, keys, values);
    ExecQuery(q.text, q.params);
  }
}

// Tests by selecting from the table, so 0 means that the select failed for whatever reason, not
// only that the table is absent. An empty table still gives 1.
int Connection::TableExists(const std::string& tableName) {
  try {
    SelectRecListQ("SELECT TOP 1 * FROM " + tableName);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

void Connection::Close() {
  // A second Close is an error, not a no-op.
  if (closed()) throw SQLError("connection already closed");
  logQuery("Connection.Close", "", nullptr);
  odbc_->close();
}

}  // namespace zyn::ADO2
