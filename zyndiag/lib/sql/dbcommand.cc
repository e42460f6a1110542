/*
 * Carries out SQL Server maintenance commands chosen by a word: getCommand finds the word in the
 * table of Commands() and builds the matching subclass of Command. Its execute sends statements
 * through run, which ends in execDatabaseCommandCrsr on a cursor of params.conn, and passes rows
 * to the caller's callback through deliver. A database error is logged there and becomes a missing
 * result; steps that cannot go on without one turn it into MissingResult with need. The statements
 * of a command share one connection, so USE and session settings last from one to the next. Object
 * names are quoted into the text by quoteIdentifier.
 */
#include "zyndiag/lib/sql/dbcommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "platform/Host.h"
#include "platform/Text.h"
#include "platform/WinError.h"
#include "support/core/TextUtil.h"
#include "support/host/DirUtil.h"
#include "support/host/FileUtil.h"
#include "support/sql/OdbcDriver.h"
#include "support/sql/SQLConnection.h"
#include "support/sql/SQLQueryBuilder.h"

namespace fs = std::filesystem;

namespace zyn::diag::dbcommand {

// ---- the cursor adapter over the SQL layer ----

namespace {

// Gives the SQL layer the shape of a cursor. execute reads the whole batch at once, and its result
// sets then wait in pending_ for nextset. The connection and the error list belong to the
// AdaptedConnection that made the cursor, so the cursor must not outlive it.
class SqlLayerCursor : public Cursor {
 public:
  SqlLayerCursor(SQLConnection& c, std::vector<ProviderError>& errors) : conn_(c), errors_(errors) {}
  void execute(const std::string& statement, const List& params) override {
    // Errors and rows of the previous statement go first, so that errors() and fetchall speak only
    // of this one, even when it fails.
    errors_.clear();
    rows_ = ResultRows();
    pending_.clear();
    next_ = 0;
    try {
      ResultSets r = conn_.SelectSetsQ(statement, params.empty() ? nullptr : &params);
      // Messages of a successful statement land in the same list as errors;
      // execDatabaseCommandCrsr logs the first of them as a warning.
      for (auto& [text, native] : r.messages) errors_.push_back({text, native});
      pending_ = std::move(r.sets);
      nextset();
    } catch (const OdbcError& e) {
      // Recorded before the throw, because the catch in execDatabaseCommandCrsr takes the text and
      // number from errors().
      errors_.push_back({e.what(), e.native});
      throw DatabaseError(e.what());
    } catch (const SQLError& e) {
      errors_.push_back({e.what(), 0});
      throw DatabaseError(e.what());
    }
  }
  // Hands the rows out once: a second call gives an empty list. The columns stay, so description
  // may be asked after fetchall.
  std::vector<List> fetchall() override { return std::exchange(rows_.rows, {}); }
  Description description() const override { return rows_.columns; }
  bool nextset() override {
    if (next_ >= pending_.size()) {
      rows_ = ResultRows();
      return false;
    }
    rows_ = std::move(pending_[next_++]);
    return true;
  }
  void close() override {}

 private:
  SQLConnection& conn_;
  std::vector<ProviderError>& errors_;
  ResultRows rows_;
  std::vector<ResultRows> pending_;  // every result set of the batch; next_ follows the current one
  size_t next_ = 0;
};

// Owns the SQL connection. If that object is itself a Connection, cursors, errors and close go to
// it directly; otherwise SqlLayerCursor does the work and errors_ holds what its last statement
// reported. own_ points into the object conn_ owns or is null, and is never deleted.
class AdaptedConnection : public Connection {
 public:
  explicit AdaptedConnection(std::unique_ptr<SQLConnection> c)
      : conn_(std::move(c)), own_(dynamic_cast<Connection*>(conn_.get())) {}
  std::unique_ptr<Cursor> cursor() override {
    if (own_) return own_->cursor();
    return std::make_unique<SqlLayerCursor>(*conn_, errors_);
  }
  std::vector<ProviderError> errors() const override { return own_ ? own_->errors() : errors_; }
  void close() override {
    if (own_) own_->close();
    conn_->Close();
  }

 private:
  std::unique_ptr<SQLConnection> conn_;
  Connection* own_;
  std::vector<ProviderError> errors_;
};

}  // namespace

std::unique_ptr<Connection> CursorConnection(std::unique_ptr<SQLConnection> connection) {
  if (!connection) throw UsageError("CursorConnection without a connection");
  return std::make_unique<AdaptedConnection>(std::move(connection));
}

// ---- tables ----

const PropertyTable DATABASE_PROPERTIES = {
    {"STATUS", "Status"},
    {"RECOVERY", "Recovery"},
    {"ANSINULLDEFAULT", "IsAnsiNullDefault"},
    {"ANSINULLSENABLED", "IsAnsiNullsEnabled"},
    {"AUTOCLOSE", "IsAutoClose"},
    {"AUTOCREATESTATISTICS", "IsAutoCreateStatistics"},
    {"AUTOSHRINK", "IsAutoShrink"},
    {"AUTOUPDATESTATISTICS", "IsAutoUpdateStatistics"},
    {"TORNPAGEDETECTIONENABLED", "IsTornPageDetectionEnabled"},
};
// A table option can have different names for setting and reading, hence two tables: PINTABLE is
// set as "pintable" but read as "TableIsPinned".
const PropertyTable TABLE_SET_PROPERTIES = {
    {"PINTABLE", "pintable"},
    {"TABLE_LOCK_ON_BULK_LOAD", "table lock on bulk load"},
    {"TEXT_IN_ROW", "text in row"},
};
const PropertyTable TABLE_INFO_PROPERTIES = {
    {"PINTABLE", "TableIsPinned"},
    {"TEXT_IN_ROW", "TableTextInRowLimit"},
};
const PropertyTable STATISTICS_PROPERTIES = {{"GENERAL", "GENERAL"}, {"OVERVIEW", "OVERVIEW"}, {"DETAILS", "DETAILS"}};

namespace {

std::string lower(std::string_view s) { return LowerAscii(s); }
std::string upper(std::string_view s) { return platform::UpperAscii(s); }

// Ignores case and gives a pointer into the table, null when the key is missing. The pointer stays
// valid because the property tables live as long as the program.
const std::string* lookup(const PropertyTable& t, const std::string& key) {
  for (const auto& [k, v] : t)
    if (platform::EqualsNoCase(k, key)) return &v;
  return nullptr;
}

// The list as the error texts show it: ['a', 'b'].
std::string listText(const std::vector<std::string>& names) {
  List l;
  for (const auto& n : names) l.emplace_back(n);
  return Value(l).repr();
}
std::vector<std::string> keysOf(const PropertyTable& t) {
  std::vector<std::string> out;
  for (const auto& e : t) out.push_back(e.first);
  return out;
}

std::string textOf(const Value& v) { return v.isText() ? v.asText() : v.str(); }

// Numbers may arrive as text: "12.5" reads as 12.5. What cannot be read raises MissingResult,
// since a made-up zero would pass for a measurement.
double numberOf(const Value& v) {
  if (v.isNumber()) return v.asReal();
  if (v.isText()) {
    try {
      return std::stod(v.asText());
    } catch (const std::exception&) {
    }
  }
  throw MissingResult("not a number: " + v.repr());
}

// The whole trimmed text must be a number that fits: " +80 " gives 80, while "80%", "" and an
// overflowing value are refused. The plus sign is removed by hand because from_chars does not take
// one. out is written only on success.
bool isInteger(const std::string& s, long long* out = nullptr) {
  std::string_view t = TrimView(s);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return false;
  if (out) *out = v;
  return true;
}

platform::Host& localHost() { return platform::Current().local(); }

// The folder decides the separator: a backslash or a drive colon means Windows, so "D:\data" and
// "x" give "D:\data\x", while "/srv" and "x" give "/srv/x". An empty folder leaves the name
// relative.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  const bool windows = folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':');
  return folder + (windows ? "\\" : "/") + name;
}

// The separator is dropped too: "C:\a.mdf" gives "C:", which the rename command has to complete
// again.
std::string folderOf(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(LocalPath(path), ec);
}

// A name used as one part of a file path: no separators, drive colons, NUL or dot names,
// so that it stays inside its folder.
bool isPlainFileName(const std::string& name) {
  // The length 4 makes the string include the NUL; without it the literal would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(LocalPath(path), std::ios::binary);
  if (!in) throw OSError("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes one to three bytes, enough for code points below 0x10000, which is what decodeAnsi
// passes: 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The system code page: Windows-1252 (its five undefined bytes read as C1 controls).
std::string decodeAnsi(std::string_view bytes) {
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  // Only 0x80 to 0x9F go through the table; every other byte is its own code point. The unsigned
  // type keeps b from being negative.
  for (unsigned char b : bytes) appendUtf8(out, b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b);
  return out;
}

// UTF-16 as its decoder reads it: a byte-order mark decides, little-endian without one.
std::string decodeUtf16(std::string_view bytes) {
  if (bytes.size() % 2) throw ValueError("UTF-16 text of odd length");
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    // Big-endian input: the mark is dropped and the two bytes of each unit are swapped, so 00 41
    // becomes 41 00 for the little-endian converter.
    std::string le(bytes.substr(2));
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    return platform::Utf16LeToUtf8(le);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    bytes.remove_prefix(2);
  return platform::Utf16LeToUtf8(bytes);
}

// Destructive steps stay away from drive roots and the system's own folders.
bool isProtectedFolder(const std::string& folder) {
  // Compared in upper case and without trailing separators, so "c:\windows\" and "C:\WINDOWS" are
  // the same folder. An empty name is refused as well, as is a bare drive such as "D:\".
  std::string f = upper(folder);
  while (f.size() > 1 && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  if (f.empty() || f == "\\" || f == "/" || (f.size() == 2 && f[1] == ':')) return true;
  // ".." could climb from a harmless name into any of the folders below.
  for (size_t start = 0; start <= f.size();) {
    size_t end = f.find_first_of("\\/", start);
    if (end == std::string::npos) end = f.size();
    // Whole path parts are compared, so "A..B" is not taken for a climb.
    if (f.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  if (f.starts_with("\\\\")) {  // \\host\share and \\host\X$ are roots
    const size_t share = f.find('\\', 2);
    if (share == std::string::npos || f.find('\\', share + 1) == std::string::npos) return true;
  }
  const platform::Host& h = localHost();
  for (const char* var : {"WINDIR", "SystemRoot", "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMDATA", "USERPROFILE"}) {
    auto v = h.env(var);
    if (v && !v->empty() && platform::EqualsNoCase(f, *v)) return true;
  }
  for (const char* var : {"WINDIR", "SystemRoot"}) {  // nothing below the system folder either
    auto v = h.env(var);
    if (v && !v->empty() && f.starts_with(upper(*v) + "\\")) return true;
  }
  // Fixed names on any drive, for when the variables are unset or point elsewhere.
  for (const char* sys : {"\\WINDOWS", "\\PROGRAM FILES", "\\PROGRAM FILES (X86)", "\\PROGRAMDATA", "\\USERS"})
    if (f.size() > 2 && f[1] == ':' && f.substr(2) == sys) return true;
  return false;
}

}  // namespace

// ---- the base class and the helpers ----

Logger& dbcommand::log() const {
  if (!params.logger) throw UsageError("dbcommand without a logger");
  return *params.logger;
}

void dbcommand::execute() { throw UsageError("must be implemented in subclass"); }
void dbcommand::help() { throw UsageError("must be implemented in subclass"); }

// Looks the name up in Commands() and calls the factory found there. An unknown name is logged and
// gives null, so the caller must test the result. The table goes into params before the factory
// runs, so the command is built with it.
std::unique_ptr<dbcommand> getCommand(Params& params, const std::string& name, const std::vector<std::string>& args) {
  const CommandTable& table = Commands();
  auto it = table.find(name);
  if (it == table.end()) {
    if (params.logger) params.logger->error("unknown command " + name);
    return nullptr;
  }
  params.commands = &table;
  return it->second(params, args);
}

// Identifiers cannot be bound as parameters, so they have to be quoted into the text. A NUL is
// refused first, as it could cut the statement short.
std::string quoteIdentifier(const std::string& name) {
  if (name.find('\0') != std::string::npos) throw ValueError("a name holding NUL cannot be placed into a statement");
  return QuoteBracketName(name);
}

// Reports only the first entry: description x with native number 7 gives "x (message 7)". Empty
// text means that the connection holds no message.
std::string getADOerrorSummary(const Connection& connection) {
  const std::vector<ProviderError> errors = connection.errors();
  if (errors.empty()) return {};
  return errors[0].description + " (message " + std::to_string(errors[0].native) + ")";
}

// Runs one statement on the given cursor and leaves it open, so the caller can move on to further
// result sets. None means that the statement, or the USE before it, failed and has been logged;
// without fetch, success gives an empty Result. An empty database name skips USE and keeps the
// connection's current database.
std::optional<Result> execDatabaseCommandCrsr(Cursor& cursor, dbcommand& cmd, const std::string& database,
                                              const std::string& statement, bool fetch, const List& params) {
  Logger& log = cmd.log();
  Connection& conn = *cmd.params.conn;
  try {
    if (!database.empty()) {
      const std::string use = "USE " + quoteIdentifier(database);
      log.debug(use);
      cursor.execute(use);
    }
    // Keeps the "rows affected" counts of the statement from arriving ahead of or between its
    // result sets.
    cursor.execute("SET NOCOUNT ON");
    log.debug(statement);  // the text only: bound values (passwords among them) are never logged
    cursor.execute(statement, params);
    // With SqlLayerCursor each execute clears the errors first, so this sees the messages of the
    // statement above, not those of USE.
    if (std::string w = getADOerrorSummary(conn); !w.empty()) log.warning(w);
    Result r;
    if (fetch) {
      r.rows = cursor.fetchall();
      r.description = cursor.description();
      if (cmd.params.show_results)
        for (const List& row : r.rows) log.info(Value(row).repr());
    }
    return r;
  } catch (const DatabaseError& e) {
    std::string summary = getADOerrorSummary(conn);
    log.error(summary.empty() ? std::string(e.what()) : summary);
    return std::nullopt;
  }
}

// Uses a cursor of its own, closed before returning. Without fetch the answer is none on success
// as well as on failure, so only the log tells them apart; a caller that needs to know uses
// execDatabaseCommandCrsr, as the statistics report of info does.
std::optional<Result> execDatabaseCommand(dbcommand& cmd, const std::string& database, const std::string& statement,
                                          bool fetch, const List& params) {
  std::unique_ptr<Cursor> c = cmd.params.conn->cursor();
  std::optional<Result> r = execDatabaseCommandCrsr(*c, cmd, database, statement, fetch, params);
  c->close();
  if (!fetch) return std::nullopt;
  return r;
}

// A failed statement has no result, so the callback is not called for it. An empty result set does
// reach the callback, with no rows.
void writeresults(const ResultCallback& callback, const std::string&, const std::optional<Result>& result,
                  const Value& context) {
  if (!result || !callback) return;
  callback(context, result->rows, result->description);
}

namespace {

// A statement whose result a step needs; its absence ends the command.
Result need(std::optional<Result> r, const std::string& what) {
  if (!r) throw MissingResult("no result for " + what);
  return std::move(*r);
}

// Both "" and "all" in any case stand for everything, so a table or index named all cannot be
// picked by its name.
bool isAll(const std::string& filter) { return filter.empty() || lower(filter) == "all"; }

std::vector<std::string> firstColumn(const Result& r) {
  std::vector<std::string> out;
  for (const List& row : r.rows)
    if (!row.empty()) out.push_back(Trim(textOf(row[0])));
  return out;
}

}  // namespace

// Asks for user tables only, so the filter "all" does not take in system tables. A failed query
// throws instead of giving an empty list, which would look like a database without tables.
std::vector<std::string> getTableNames(dbcommand& cmd, const std::string& database) {
  return firstColumn(need(
      execDatabaseCommand(cmd, database, "select name from sysobjects where OBJECTPROPERTY(id, N'IsUserTable') = 1"),
      "the table list"));
}

std::vector<std::string> getFilteredTableNames(dbcommand& cmd, const std::string& database, const std::string& filter) {
  if (isAll(filter)) return getTableNames(cmd, database);
  return {filter};
}

std::vector<std::string> getIndexNames(dbcommand& cmd, const std::string& database, const std::string& table) {
  return firstColumn(need(execDatabaseCommand(cmd, database,
                                              "select name from sysindexes where id = OBJECT_ID(?) and keycnt > 0",
                                              true, List{Value(table)}),
                          "the index list"));
}

// The filter can be all, an index id or a name: "2" is looked up as indid 2 and replaced by that
// index's name. An unknown id gives an empty list, so the caller's loop does nothing. A number is
// always taken as an id, never as a name.
std::vector<std::string> getFilteredIndexNames(dbcommand& cmd, const std::string& database, const std::string& table,
                                               const std::string& filter) {
  if (isAll(filter)) return getIndexNames(cmd, database, table);
  long long id = 0;
  if (isInteger(filter, &id))
    return firstColumn(need(execDatabaseCommand(cmd, database,
                                                "select name from sysindexes where id = OBJECT_ID(?) and indid = ?",
                                                true, List{Value(table), Value(static_cast<std::int64_t>(id))}),
                            "the index of id " + filter));
  return {filter};
}

bool isNumber(const std::string& text) { return isInteger(text); }

// The name must match in case; -1 stands for a missing column and must be tested before it is used
// as an index.
int fieldIndex(const Description& description, const std::string& name) {
  for (size_t i = 0; i < description.size(); ++i)
    if (description[i] == name) return static_cast<int>(i);
  return -1;
}

bool hasUpper(const std::string& text, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return platform::EqualsNoCase(s, text); });
}

// ---- the commands ----

namespace {

// Base of the commands in the table: holds the words after the command name and calls the free
// functions with itself as their context. usage_ is kept as a pointer, so it must be a string
// literal or live as long as the command. Bad arguments are reported with fail, which only logs;
// execute then returns normally.
class Command : public dbcommand {
 public:
  Command(const Params& p, std::vector<std::string> a, const char* usage) : dbcommand(p), args(std::move(a)), usage_(usage) {}
  void help() override { Print(usage_); }

 protected:
  std::string arg(size_t i, const std::string& def = {}) const { return i < args.size() ? args[i] : def; }
  // With fetch the first result set comes back, or none on failure; statements without rows pass
  // false and give none in either case.
  std::optional<Result> run(const std::string& db, const std::string& sql, bool fetch = true, const List& p = {}) {
    return execDatabaseCommand(*this, db, sql, fetch, p);
  }
  void deliver(const std::optional<Result>& r, const Value& context = Value("")) {
    writeresults(params.output_filename, usage_, r, context);
  }
  void fail(const std::string& text) { log().error(text); }
  void unknownObject(const std::string& object, const char* command) {
    fail("unknown object \"" + object + "\" for " + command + " command");
  }
  std::vector<std::string> tables(const std::string& db, const std::string& filter) {
    return getFilteredTableNames(*this, db, filter);
  }
  std::vector<std::string> indexes(const std::string& db, const std::string& table, const std::string& filter) {
    return getFilteredIndexNames(*this, db, table, filter);
  }
  // A value for a keyword or number position; refused values leave the statement unsent.
  bool accept(bool ok, const std::string& value, const char* what) {
    if (!ok) fail("value \"" + value + "\" not accepted for " + what);
    return ok;
  }
  const std::string& masterDb() const {
    static const std::string m = "master";
    return m;
  }

  std::vector<std::string> args;

 private:
  const char* usage_;
};

// The configuration options of the server ("sp_configure", server level).
std::optional<std::vector<std::string>> configOptions(dbcommand& base) {
  auto r = execDatabaseCommand(base, "", "sp_configure");
  if (!r) return std::nullopt;
  return firstColumn(*r);
}

// Runs a script file without delivering rows. GO is a separator for client tools, not a statement,
// so the file is cut into batches at such lines, and each batch runs in every listed database
// before the next one starts. The lines A, GO, B, GO over databases X and Y run A in X, A in Y, B
// in X, B in Y.
class dbcommand_actionquery : public Command {
 public:
  dbcommand_actionquery(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "actionquery filename") {}
  void execute() override {
    if (args.empty()) return fail("filename for query not specified");
    const std::string text = decodeAnsi(readFileBytes(args[0]));
    std::vector<std::string> batches;
    std::string batch;
    bool separated = false;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      // The line keeps its line break, so the batch text stays as it was. The test for npos
      // matters: npos + 1 is 0 and the loop would start over.
      end = end == std::string::npos ? text.size() : end + 1;
      std::string_view line(text.data() + pos, end - pos);
      if (line.starts_with("GO")) {
        batches.push_back(std::exchange(batch, {}));
        separated = true;
      } else {
        batch += line;
      }
      pos = end;
    }
    if (!separated) batches.push_back(batch);  // text after the last separator is not run
    for (const std::string& b : batches)
      for (const std::string& db : params.databasenames) run(db, b, false);
  }
};

// Attaches each FW_ data file of a folder under its file name without the extension. Its log is
// looked for among the other FW_ files: first NAME_log.ldf, then files whose names start with
// NAME. Only a single match is accepted, since a wrong log must not be attached.
class dbcommand_attach : public Command {
 public:
  dbcommand_attach(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "attach directoryname") {}
  void execute() override {
    if (args.empty()) return fail("directory name which contains the databases to be attached not specified");
    const std::string& folder = args[0];
    std::vector<std::string> data, logs;
    for (const std::string& f : getFiles(folder)) {
      const std::string u = upper(f);
      if (!u.starts_with("FW_")) continue;
      (u.ends_with(".MDF") ? data : logs).push_back(f);
    }
    for (const std::string& file : data) {
      const std::string db = file.substr(0, file.size() - 4);
      std::vector<std::string> found;
      for (const std::string& l : logs)
        if (platform::EqualsNoCase(l, db + "_log.LDF")) found = {l};
      if (found.empty())
        for (const std::string& l : logs)
          if (upper(l).starts_with(upper(db))) found.push_back(l);
      // FW_X1.ldf and FW_X2.ldf both start with FW_X, so for FW_X.mdf the choice would be open and
      // the file is skipped; the next data file still gets its turn.
      if (found.size() != 1) {
        fail("can not find log file for datafile " + file + ")");
        continue;
      }
      run(masterDb(), "EXEC sp_attach_db ?, ?, ?", false,
          List{Value(db), Value(joinPath(folder, file)), Value(joinPath(folder, found[0]))});
    }
  }
};

// Writes each database to a .bak file of its own in the given directory. The server process opens
// that path, while exists looks at it from this host, so the directory has to mean the same to
// both.
class dbcommand_backup : public Command {
 public:
  dbcommand_backup(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "backup (database | log) directory") {}
  void execute() override {
    if (args.size() < 2) return;
    const std::string type = lower(args[0]);
    for (const std::string& db : params.databasenames) {
      if (type != "database" && type != "log") {
        fail("unsupported backup type " + args[0] + ")");
        continue;
      }
      if (!isPlainFileName(db)) {
        fail("database name " + db + " can not be used as a file name");
        continue;
      }
      const std::string stem = joinPath(args[1], db + (type == "log" ? "_log" : ""));
      std::string file = stem + ".bak";
      // Looks for the first unused name: with X.bak and X_1.bak present the backup goes to
      // X_2.bak. Because of WITH INIT, a name in use would have its earlier backup sets
      // overwritten.
      for (int i = 1; exists(file); ++i) file = stem + "_" + std::to_string(i) + ".bak";
      run(db, std::string(type == "log" ? "BACKUP LOG " : "BACKUP DATABASE ") + quoteIdentifier(db) +
                  " TO DISK = ? WITH INIT",
          false, List{Value(file)});
    }
  }
};

// Copies one table to or from TABLE.bcp with the bcp tool instead of a statement. The tool opens
// its own connection, so params.conn is not used, and its output is not delivered; only the exit
// code is judged.
class dbcommand_bcp : public Command {
 public:
  dbcommand_bcp(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "bcp (import | export) tablename directory") {}
  void execute() override {
    if (args.size() != 3) return fail("invalid parameters specified; type commands bcp for help");
    std::string exe;
    for (char drive : {'C', 'D', 'E', 'F'}) {
      std::string candidate = std::string(1, drive) + ":\\Program Files\\Microsoft SQL Server\\80\\Tools\\Binn\\bcp.exe";
      if (localHost().hasProgram(candidate)) {
        exe = candidate;
        break;
      }
    }
    if (exe.empty())
      return fail(
          "failed to locate the bcp executable (should be installed in \"Program Files\\Microsoft SQL "
          "Server\\80\\Tools\\Binn\")");
    // A password on a command line is visible to every process of the host.
    if (!params.password.empty()) return fail("the bcp command takes no password on its command line");
    const std::string& table = args[1];
    const std::string& folder = args[2];
    if (!isPlainFileName(table)) return fail("table name " + table + " can not be used as a file name");
    const bool exporting = lower(args[0]) == "export";
    const std::string file = joinPath(folder, table + ".bcp");
    for (const std::string& db : params.databasenames) {
      if (exporting) {
        // The old export goes first, reached from its folder (made where missing).
        try {
          const platform::Root out = OpenRoot(folder, true);
          if (out.exists(table + ".bcp")) out.removeFile(table + ".bcp");
        } catch (const std::exception&) {
        }
      } else if (!exists(file)) {
        fail("can not find input file " + file + " for bulk copy");
      }
      // /n copies in native format, /E keeps the identity values of the file on import, and /b
      // sends batches of 10000 rows. The two dots in db..table leave the owner to its default.
      const std::vector<std::string> argv = {exe, db + ".." + table, exporting ? "out" : "in", file, "/n", "/E",
                                             "/b", "10000", "/U", "sa", "/P", "/S", params.server_hostname};
      std::string line;
      for (const auto& w : argv) line += (line.empty() ? "" : " ") + w;
      log().info("start executing\t" + line + "\t" + params.server_hostname);
      platform::RunResult r = localHost().run(platform::RunRequest{argv, std::nullopt, {}, std::nullopt});
      log().info("finished executing\t" + line + "\t" + params.server_hostname);
      if (r.exitCode != 0) fail("executing the bcp command failed (" + std::to_string(r.exitCode) + ")");
    }
  }
};

// WITH TABLERESULTS turns the findings into rows, so that deliver can pass them on; otherwise they
// would come as messages. TABLOCK makes the check take locks, which can hold up other users while
// it runs.
class dbcommand_check : public Command {
 public:
  dbcommand_check(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "check [db | alloc]") {}
  void execute() override {
    const std::string action = lower(arg(0, "db"));
    if (action != "db" && action != "alloc") return fail("unknown action \"" + arg(0) + "\" for check command");
    for (const std::string& db : params.databasenames)
      deliver(run(db, std::string(action == "db" ? "DBCC CHECKDB (" : "DBCC CHECKALLOC (") + quoteIdentifier(db) +
                          ") WITH TABLOCK, TABLERESULTS"));
  }
};

// For help on one command that command is built without arguments, which works because the
// constructors only store them; they are looked at in execute, which is not called.
class dbcommand_commands : public Command {
 public:
  dbcommand_commands(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "commands [command]") {}
  void execute() override {
    if (args.empty()) {
      Print("Following commands are supported:");
      for (const auto& e : Commands()) Print(e.first);  // the table is sorted
      return;
    }
    Params p = params;
    if (auto c = getCommand(p, args[0], {})) c->help();
  }
};

// Replaces the rows of a table in dstDatabase by those of the one listed database. Both must be on
// the same server, since a single INSERT ... SELECT spans them. The order is fixed: empty the
// target, allow explicit identity values, insert, and switch that setting off again.
class dbcommand_copy : public Command {
 public:
  dbcommand_copy(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "copy table name dstDatabase") {}
  void execute() override {
    if (args.size() < 3) return;
    if (lower(args[0]) != "table") return unknownObject(args[0], "copy");
    if (params.databasenames.size() != 1)
      return fail("copy table command can only be applied to one database (" +
                  std::to_string(params.databasenames.size()) + " databases specified)");
    const std::string& src = params.databasenames[0];
    const std::string& dst = args[2];
    const std::string t = quoteIdentifier(args[1]);
    run(dst, "DELETE FROM " + t, false);
    // Holds for this connection and for one table at a time; the INSERT below benefits because run
    // takes a new cursor each time but stays on the same connection.
    run(dst, "SET IDENTITY_INSERT " + t + " ON", false);
    // Only the column names are used, so an empty source table will do. With IDENTITY_INSERT on,
    // the server demands an explicit column list for the INSERT.
    Result first = need(run(src, "SELECT TOP 1 * FROM " + t), "the columns of " + args[1]);
    std::string cols;
    for (const auto& c : first.description) cols += (cols.empty() ? "" : ", ") + quoteIdentifier(c);
    run(src, "INSERT INTO " + quoteIdentifier(dst) + ".dbo." + t + " (" + cols + ") SELECT " + cols + " FROM " + t,
        false);
    run(dst, "SET IDENTITY_INSERT " + t + " OFF", false);
  }
};

// Creates a database, or the same index on every selected table. The words "create index IX col
// unique 80" give a UNIQUE index IX on the column col with FILLFACTOR = 80.
class dbcommand_create : public Command {
 public:
  dbcommand_create(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "create object name [options]") {}
  void execute() override {
    const std::string object = lower(arg(0));
    if (object == "database") {
      if (args.size() < 2) return;
      run(masterDb(), "CREATE DATABASE " + quoteIdentifier(args[1]) + " COLLATE SQL_Latin1_General_Cp1_CS_AS", false);
    } else if (object == "index") {
      if (args.size() < 3) return fail("column name should be specified for creating an index");
      static const std::vector<std::string> kTypes = {"CLUSTERED", "NONCLUSTERED", "UNIQUE", "UNIQUE CLUSTERED",
                                                      "UNIQUE NONCLUSTERED"};
      // The type goes into the statement as plain text, so only the listed words pass. A two-word
      // type must come as a single argument, "unique clustered".
      const std::string type = upper(arg(3, "NONCLUSTERED"));
      if (!accept(hasUpper(type, kTypes), arg(3), "the index type")) return;
      std::string with;
      long long fill = 0;
      if (args.size() > 4) {
        if (!accept(isInteger(args[4], &fill), args[4], "the fill factor")) return;
        with = " WITH FILLFACTOR = " + std::to_string(fill);
      }
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          run(db,
              "CREATE " + type + " INDEX " + quoteIdentifier(args[1]) + " ON " + quoteIdentifier(t) + "(" +
                  quoteIdentifier(args[2]) + ")" + with,
              false);
    } else {
      unknownObject(arg(0), "create");
    }
  }
};

// Drops databases, tables or indexes, empties tables, or removes a folder of exports, depending on
// the first word. Tables and indexes not named by an argument come from params, where "all"
// selects every one in the listed databases.
class dbcommand_delete : public Command {
 public:
  dbcommand_delete(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "delete object [name] [rows]") {}
  void execute() override {
    const std::string object = lower(arg(0));
    if (object == "database") {
      // Databases the server does not list are passed over without an error. If the list itself
      // cannot be read, nothing is dropped.
      auto listed = run("", "sp_databases");
      if (!listed) return;
      const std::vector<std::string> names = firstColumn(*listed);
      for (const std::string& db : params.databasenames)
        if (hasUpper(db, names)) run(masterDb(), "DROP DATABASE " + quoteIdentifier(db), false);
    } else if (object == "table") {
      const std::string option = lower(arg(2));
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, arg(1, params.tablename))) {
          const std::string q = quoteIdentifier(t);
          // rows deletes row by row, truncate empties the table by releasing its pages, and a
          // missing or other word drops the table itself.
          run(db, option == "rows" ? "DELETE FROM " + q : option == "truncate" ? "TRUNCATE TABLE " + q : "DROP TABLE " + q,
              false);
        }
    } else if (object == "index") {
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          for (const std::string& i : indexes(db, t, arg(1, params.indexname)))
            run(db, "DROP INDEX " + quoteIdentifier(t) + "." + quoteIdentifier(i), false);
    } else if (object == "dir") {
      deleteDir(arg(1));
    } else {
      unknownObject(arg(0), "delete");
    }
  }

 private:
  // Removes the .bcp files of a folder, then the folder if that leaves it empty. A folder holding
  // a.bcp and notes.txt loses a.bcp; the removal of the folder then fails and is reported.
  void deleteDir(const std::string& folder) {
    if (isProtectedFolder(folder)) return fail("refusing to delete the folder " + folder);
    try {
      // The folder is opened once; its files and then the folder itself go from what was
      // opened. A link would carry the removal to wherever it points.
      platform::OpenedEntry entry;
      try {
        entry = platform::Current().openEntry(folder);
      } catch (const platform::WinError& e) {
        if (e.code() == platform::kErrorPathNotFound) return;  // nothing to delete
        throw;
      }
      struct stat st {};
      if (::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
      } else if (S_ISLNK(st.st_mode)) {
        return fail("refusing to delete the folder " + folder);
      }
      const platform::Root dir = platform::Root::At(entry);
      for (const std::string& f : dir.list()) {
        if (!upper(f).ends_with(".BCP")) continue;
        const std::optional<struct stat> file = dir.stat(f);
        if (file && S_ISREG(file->st_mode)) dir.removeFile(f);  // links are not files here
      }
      // Only when nothing else is left in it, and only if its name still names it.
      if (!(platform::IdentityAt(entry.folder.get(), entry.name) == dir.identity()))
        throw OSError("the folder was moved");
      // AT_REMOVEDIR takes only an empty directory, so files of other kinds keep the folder in
      // place.
      if (::unlinkat(entry.folder.get(), entry.name.c_str(), AT_REMOVEDIR) != 0) throw OSError(std::strerror(errno));
    } catch (const std::exception& e) {
      fail("can not delete the folder " + folder + " (" + e.what() + ")");
    }
  }
};

// Detaches from master, because a database that this connection is using could not be detached.
// The second argument, true, skips the statistics update the server would otherwise do first.
class dbcommand_detach : public Command {
 public:
  dbcommand_detach(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "detach") {}
  void execute() override {
    for (const std::string& db : params.databasenames)
      run(masterDb(), "EXEC sp_detach_db ?, ?", false, List{Value(db), Value("true")});
  }
};

// Measures with DBCC SHOWCONTIG. For database and table the figures are reduced to the worst
// index: indexes at 12.5 and 40 make the table 40, and with another table at 10 the database is 40
// too. For index the server's rows are delivered as they come.
class dbcommand_fragmentation : public Command {
 public:
  dbcommand_fragmentation(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "fragmentation object [fast]") {}
  void execute() override {
    const std::string object = lower(arg(0, "database"));
    const std::string fast = args.size() > 1 ? ", FAST" : "";
    if (object == "database" || object == "table") {
      Result gathered;
      gathered.description = object == "table" ? Description{"database", "table", "fragmentation"}
                                               : Description{"database", "fragmentation"};
      for (const std::string& db : params.databasenames) {
        double dbFrag = 0;
        for (const std::string& t : tables(db, params.tablename)) {
          Result r = need(run(db, "DBCC SHOWCONTIG (" + quoteIdentifier(t) + ") WITH TABLERESULTS, ALL_INDEXES" + fast),
                          "the fragmentation of " + t);
          const int frag = fieldIndex(r.description, "LogicalFragmentation");
          const int id = fieldIndex(r.description, "IndexId");
          double tableFrag = 0;
          for (const List& row : r.rows) {
            if (frag < 0 || id < 0 || static_cast<size_t>(std::max(frag, id)) >= row.size()) continue;
            const double indexId = numberOf(row[id]);
            // Ids 1 to 254 are real indexes; 0 is the heap and 255 the text data, so neither
            // counts towards index fragmentation.
            if (indexId >= 1 && indexId <= 254) tableFrag = std::max(tableFrag, numberOf(row[frag]));
          }
          dbFrag = std::max(dbFrag, tableFrag);
          if (object == "table") gathered.rows.push_back(List{Value(db), Value(t), Value(tableFrag)});
        }
        if (object == "database") {
          gathered.rows.push_back(List{Value(db), Value(dbFrag)});
          deliver(gathered, Value(db));
        }
      }
      if (object == "table" && !params.databasenames.empty()) deliver(gathered, Value(params.databasenames.back()));
    } else if (object == "index") {
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename)) {
          if (lower(params.indexname) == "all") {
            deliver(run(db, "DBCC SHOWCONTIG (" + quoteIdentifier(t) + ") WITH TABLERESULTS, ALL_INDEXES" + fast), Value(db));
            continue;
          }
          for (const std::string& i : indexes(db, t, params.indexname))
            deliver(run(db, "DBCC SHOWCONTIG (" + quoteIdentifier(t) + ", " + quoteIdentifier(i) + ") WITH TABLERESULTS" + fast),
                    Value(db));
        }
    } else {
      unknownObject(arg(0), "fragmentation");
    }
  }
};

// Reads settings and delivers one result per object it goes through. For databases, tables and
// statistics the property is looked up in the tables above, and a miss logs the accepted names.
// shrinkdatabases uses "info database recovery" and takes the model from the first cell.
class dbcommand_info : public Command {
 public:
  dbcommand_info(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "info object [property]") {}
  void execute() override {
    const std::string object = lower(arg(0, "database"));
    if (object == "system") {
      auto options = configOptions(*this);
      if (!options) return;
      // Also the way to see the options: "info system" without a property logs the names the
      // server offers.
      if (args.size() < 2 || !hasUpper(args[1], *options)) return notIn(arg(1), *options);
      deliver(run("", "EXEC sp_configure ?", true, List{Value(upper(args[1]))}));
    } else if (object == "database") {
      const std::string prop = arg(1, "Recovery");
      const std::string* name = lookup(DATABASE_PROPERTIES, prop);
      if (!name) return notIn(prop, keysOf(DATABASE_PROPERTIES));
      for (const std::string& db : params.databasenames)
        deliver(run(db, "SELECT DATABASEPROPERTYEX(?, ?)", true, List{Value(db), Value(*name)}));
    } else if (object == "table") {
      const std::string prop = arg(1, "TEXT_IN_ROW");
      const std::string* name = lookup(TABLE_INFO_PROPERTIES, prop);
      if (!name) return notIn(prop, keysOf(TABLE_INFO_PROPERTIES));
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          deliver(run(db, "SELECT OBJECTPROPERTY(OBJECT_ID(?), ?)", true, List{Value(t), Value(*name)}));
    } else if (object == "log") {
      for (const std::string& db : params.databasenames) deliver(run(db, "DBCC LOGINFO"));
    } else if (object == "index") {
      const std::string prop = arg(1, "IndexFillFactor");
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          for (const std::string& i : indexes(db, t, params.indexname))
            deliver(run(db, "SELECT INDEXPROPERTY(OBJECT_ID(?), ?, ?)", true, List{Value(t), Value(i), Value(prop)}));
    } else if (object == "statistics") {
      const std::string prop = arg(1, "General");
      if (!lookup(STATISTICS_PROPERTIES, prop)) return notIn(prop, keysOf(STATISTICS_PROPERTIES));
      const std::string kind = lower(prop);
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          for (const std::string& i : indexes(db, t, params.indexname)) statistics(kind, db, t, i);
    } else {
      unknownObject(arg(0), "info");
    }
  }

 private:
  void notIn(const std::string& prop, const std::vector<std::string>& names) {
    fail("property \"" + prop + "\" not in " + listText(names));
  }
  // DBCC SHOW_STATISTICS answers with three result sets: header, densities and histogram. general
  // delivers the first, details the third; overview uses sp_autostats, which is asked about the
  // table, not about the one index.
  void statistics(const std::string& kind, const std::string& db, const std::string& t, const std::string& i) {
    if (kind == "overview") return deliver(run(db, "EXEC sp_autostats ?", true, List{Value(t)}));
    const std::string sql = "DBCC SHOW_STATISTICS (" + quoteIdentifier(t) + ", " + quoteIdentifier(i) + ")";
    if (kind == "general") return deliver(run(db, sql));
    std::unique_ptr<Cursor> c = params.conn->cursor();
    // The first set stays unfetched, and two steps of nextset reach the histogram. The cursor is
    // held here because execDatabaseCommand would have closed it; even without fetch, a result
    // that is present means success.
    if (execDatabaseCommandCrsr(*c, *this, db, sql, false) && c->nextset() && c->nextset())
      deliver(Result{c->fetchall(), c->description()});
    c->close();
  }
};

class dbcommand_list : public Command {
 public:
  dbcommand_list(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "list object") {}
  void execute() override {
    const std::string object = lower(arg(0));
    if (object == "databases") {
      deliver(run("", "select name from sysdatabases"), Value(List{Value(0)}));
    } else if (object == "tables") {
      for (const std::string& db : params.databasenames)
        deliver(run(db, "select name from sysobjects where OBJECTPROPERTY(id, N'IsUserTable') = 1"));
    } else if (object == "indexes") {
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          deliver(run(db,
                      "select name, indid, OrigFillFactor, dpages, reserved, used, rowcnt, minlen, keycnt from "
                      "sysindexes where id = OBJECT_ID(?)",
                      true, List{Value(t)}));
    } else {
      unknownObject(arg(0), "list");
    }
  }
};

// full rebuilds indexes, quick defragments them in place. quick goes index by index, since DBCC
// INDEXDEFRAG is sent for one index at a time, and it leaves the fill factor unused.
class dbcommand_reindex : public Command {
 public:
  dbcommand_reindex(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "reindex [quick | full [fillfactor]]") {}
  void execute() override {
    const std::string mode = lower(arg(0, "Full"));
    if (mode != "full" && mode != "quick") return fail("unsupported index mode " + arg(0) + " for reindex command");
    long long fill = 0;
    // The default 0 tells DBCC DBREINDEX to keep the original fill factor of the index. The
    // argument is checked in quick mode too.
    if (!accept(isInteger(arg(1, "0"), &fill), arg(1), "the fill factor")) return;
    const std::string ff = std::to_string(fill);
    for (const std::string& db : params.databasenames)
      for (const std::string& t : tables(db, params.tablename)) {
        const std::string qt = quoteIdentifier(t);
        if (mode == "full" && isAll(params.indexname)) {
          // An empty index name means every index of the table in one statement.
          run(db, "DBCC DBREINDEX (" + qt + ", '', " + ff + ")", false);
          continue;
        }
        for (const std::string& i : indexes(db, t, params.indexname))
          run(db,
              mode == "full" ? "DBCC DBREINDEX (" + qt + ", " + quoteIdentifier(i) + ", " + ff + ")"
                             : "DBCC INDEXDEFRAG (" + quoteIdentifier(db) + ", " + qt + ", " + quoteIdentifier(i) + ")",
              false);
      }
  }
};

// Renames one database, by name only or together with its logical and physical files. With all,
// the order matters: the logical names change while the database is attached, then it is detached
// so that the server lets go of the files, the files are renamed, and it is attached under the new
// name.
class dbcommand_rename : public Command {
 public:
  dbcommand_rename(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "rename newname [replace|prefix|postfix] [nameonly|all] [swap]") {}
  void execute() override {
    if (params.databasenames.size() != 1) return fail("only one databasename can be given for the rename command");
    if (args.empty() || args.size() > 4) return fail("no name for database specified");
    std::string src = params.databasenames[0];
    const std::string how = lower(arg(1, "replace"));
    // For the database X and the argument _old, prefix gives _oldX, postfix X_old and replace
    // _old. Any other word acts like replace.
    std::string dst = how == "prefix" ? args[0] + src : how == "postfix" ? src + args[0] : args[0];
    // swap undoes such a rename: "rename _old postfix nameonly swap" with X listed goes from X_old
    // back to X.
    if (args.size() > 3 && lower(args[3]) == "swap") std::swap(src, dst);
    if (lower(arg(2, "nameonly")) != "all") {
      run(src, "EXEC sp_renamedb ?, ?", false, List{Value(src), Value(dst)});
      return;
    }
    if (!isPlainFileName(dst)) return fail("database name " + dst + " can not be used as a file name");
    // The first row is taken as the data file and the second as the log, which fits a database
    // with one of each; further files are not renamed.
    Result files = need(run(src, "select name,filename from sysfiles"), "the files of " + src);
    if (files.rows.size() < 2 || files.rows[0].size() < 2 || files.rows[1].size() < 2)
      throw MissingResult("no data and log file for " + src);
    const std::string dataName = Trim(textOf(files.rows[0][0])), dataFile = Trim(textOf(files.rows[0][1]));
    const std::string logName = Trim(textOf(files.rows[1][0])), logFile = Trim(textOf(files.rows[1][1]));
    const std::string qsrc = quoteIdentifier(src);
    run(src, "ALTER DATABASE " + qsrc + " MODIFY FILE (NAME = " + quoteIdentifier(dataName) + ", NEWNAME = " +
                 quoteIdentifier(dst) + ")",
        false);
    run(src, "ALTER DATABASE " + qsrc + " MODIFY FILE (NAME = " + quoteIdentifier(logName) + ", NEWNAME = " +
                 quoteIdentifier(dst + "_log") + ")",
        false);
    run(masterDb(), "EXEC sp_detach_db ?, ?", false, List{Value(src), Value("true")});
    const std::string newData = joinPath(folderOf(dataFile), dst + ".mdf");
    const std::string newLog = joinPath(folderOf(logFile), dst + "_log.ldf");
    try {
      // Each renamed within its folder, opened once.
      for (const std::pair<std::string, std::string>& move : {std::pair{dataFile, newData}, std::pair{logFile, newLog}}) {
        std::string in = folderOf(move.first);
        // folderOf turns "C:\x.mdf" into "C:", which would mean the current directory of that
        // drive, not its root.
        if (!in.empty() && in.back() == ':') in += '\\';
        const auto name = [](const std::string& p) { return p.substr(p.find_last_of("\\/") + 1); };
        OpenRoot(in).rename(name(move.first), name(move.second));
      }
    } catch (const std::exception&) {
      return fail("error renaming os files");
    }
    run(masterDb(), "EXEC sp_attach_db ?, ?, ?", false, List{Value(dst), Value(newData), Value(newLog)});
  }
};

// Restores from the .bak files of a folder. Database and file names come from the logical names
// inside the backup, not from the name of the .bak file, and the restored files land in the same
// folder. Logical names Shop and Shop_log in D:\b give the database Shop with D:\b\Shop.mdf and
// D:\b\Shop_log.ldf.
class dbcommand_restore : public Command {
 public:
  dbcommand_restore(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "restore (database | log) directory") {}
  void execute() override {
    if (args.size() < 2) return;
    const std::string type = lower(args[0]);
    const std::string& folder = args[1];
    for (const std::string& f : getFiles(folder)) {
      if (!upper(f).ends_with(".BAK")) continue;
      const std::string path = joinPath(folder, f);
      Result list = need(run(masterDb(), "RESTORE FILELISTONLY FROM DISK = ?", true, List{Value(path)}),
                         "the file list of " + path);
      if (type == "log") {
        fail("restore log not yet implemented");
        continue;
      }
      if (type != "database") {
        fail("unsupported restore type " + args[0] + ")");
        continue;
      }
      // The first row has to be the data file and the second the log, since they are used by
      // position below.
      const std::vector<std::string> logical = firstColumn(list);
      if (logical.size() < 2) throw MissingResult("no data and log file in " + path);
      if (!isPlainFileName(logical[0]) || !isPlainFileName(logical[1])) {
        fail("logical file names of " + path + " can not be used as file names");
        continue;
      }
      run(masterDb(),
          "RESTORE DATABASE " + quoteIdentifier(logical[0]) + " FROM DISK = ? WITH FILE = 1, MOVE ? TO ?, MOVE ? TO ?",
          false,
          List{Value(path), Value(logical[0]), Value(joinPath(folder, logical[0] + ".mdf")), Value(logical[1]),
               Value(joinPath(folder, logical[1] + ".ldf"))});
    }
  }
};

// Sends a file as one statement to each listed database and delivers its first result set. Unlike
// actionquery it does not split at GO, so the file must be a single batch.
class dbcommand_selectquery : public Command {
 public:
  dbcommand_selectquery(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "selectquery filename [ansi | utf8 | utf16]") {}
  void execute() override {
    if (args.empty()) return fail("input filename for query not specified");
    std::string encoding = lower(arg(1, "ansi"));
    // A file whose path contains snapshot.sql, in any case, is read as UTF-16 whatever the
    // argument says.
    if (upper(args[0]).find("SNAPSHOT.SQL") != std::string::npos) encoding = "utf16";
    std::string text;
    if (encoding == "ansi")
      text = decodeAnsi(readFileBytes(args[0]));
    else if (encoding == "utf8")
      text = readFileBytes(args[0]);
    else if (encoding == "utf16")
      text = decodeUtf16(readFileBytes(args[0]));
    else
      return;
    for (const std::string& db : params.databasenames) deliver(run(db, text));
  }
};

// Changes one setting. Values are bound where a procedure takes them; the recovery model is a
// keyword of ALTER DATABASE and is therefore checked against a fixed list first.
class dbcommand_set : public Command {
 public:
  dbcommand_set(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "set object property value") {}
  void execute() override {
    if (args.size() != 3) return fail("object, property and value arguments required for set command");
    const std::string object = lower(args[0]);
    const std::string& prop = args[1];
    const std::string& value = args[2];
    if (object == "system") {
      auto options = configOptions(*this);
      if (!options) return;
      if (!hasUpper(prop, *options)) return fail("property \"" + prop + "\" not in " + listText(*options));
      run("", "EXEC sp_configure ?, ?", false, List{Value(upper(prop)), Value(value)});
      // sp_configure only records the value; RECONFIGURE puts it into force, and OVERRIDE accepts
      // values outside the recommended range.
      run("", "RECONFIGURE WITH OVERRIDE", false);
    } else if (object == "database") {
      const std::string* name = lookup(DATABASE_PROPERTIES, prop);
      if (!name) return fail("property \"" + prop + "\" not in " + listText(keysOf(DATABASE_PROPERTIES)));
      const bool recovery = upper(prop) == "RECOVERY";
      // The word may come in any case, as it is compared without case and written in upper case.
      // shrinkdatabases gives a database its own model back through this branch.
      if (recovery && !accept(hasUpper(value, {"FULL", "SIMPLE", "BULK_LOGGED"}), value, "the recovery model")) return;
      for (const std::string& db : params.databasenames) {
        if (recovery)
          run(db, "ALTER DATABASE " + quoteIdentifier(db) + " SET RECOVERY " + upper(value), false);
        else
          run(db, "EXEC sp_dboption ?, ?, ?", false, List{Value(db), Value(*name), Value(value)});
      }
    } else if (object == "table") {
      const std::string* name = lookup(TABLE_SET_PROPERTIES, prop);
      if (!name) return fail("property \"" + prop + "\" not in " + listText(keysOf(TABLE_SET_PROPERTIES)));
      for (const std::string& db : params.databasenames)
        for (const std::string& t : tables(db, params.tablename))
          run(db, "EXEC sp_tableoption ?, ?, ?", false, List{Value(t), Value(*name), Value(value)});
    } else {
      unknownObject(args[0], "set");
    }
  }
};

// A database file as the size command measures it.
struct FileSize {
  std::string name, filename;
  double total = 0, used = 0;  // MB
};

// Data file first, then the log file.
std::pair<FileSize, FileSize> measureFiles(dbcommand& base, const std::string& db) {
  Result stats = need(execDatabaseCommand(base, db, "DBCC showfilestats"), "the file statistics of " + db);
  if (stats.rows.empty() || stats.rows[0].size() < 4) throw MissingResult("no file statistics for " + db);
  FileSize data, logf;
  // DBCC showfilestats counts extents of 64 KB, the total in the third column and the used ones in
  // the fourth: 1600 extents give 1600 * 64 / 1024 = 100 MB. Only the first row, one data file, is
  // measured.
  data.total = numberOf(stats.rows[0][2]) * 64 / 1024;
  data.used = numberOf(stats.rows[0][3]) * 64 / 1024;
  Result space = need(execDatabaseCommand(base, db, "DBCC SQLPERF(LOGSPACE)"), "the log space");
  bool found = false;
  for (const List& row : space.rows) {
    // LOGSPACE lists the databases of the whole server, so the right row is searched by name;
    // short rows are skipped.
    if (row.size() < 3 || !platform::EqualsNoCase(Trim(textOf(row[0])), db)) continue;
    logf.total = numberOf(row[1]);
    // The third column is a percentage: a log of 200 MB at 25 has 50 MB in use.
    logf.used = logf.total * numberOf(row[2]) / 100;
    found = true;
    break;
  }
  if (!found) throw MissingResult("no log space row for " + db);
  Result files = need(execDatabaseCommand(base, db, "select name,filename from sysfiles"), "the files of " + db);
  if (files.rows.size() < 2 || files.rows[0].size() < 2 || files.rows[1].size() < 2)
    throw MissingResult("no data and log file for " + db);
  data.name = Trim(textOf(files.rows[0][0]));
  data.filename = Trim(textOf(files.rows[0][1]));
  logf.name = Trim(textOf(files.rows[1][0]));
  logf.filename = Trim(textOf(files.rows[1][1]));
  return {data, logf};
}

// Shrinks a whole database, or its files one by one: log handles only the log file, file both the
// data and the log file. The arguments are checked before the loop, so a bad one shrinks nothing.
class dbcommand_shrink : public Command {
 public:
  dbcommand_shrink(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a), "shrink [database [target_percent] | (file | log) [target_percent [min_percent_free]]]") {}
  void execute() override {
    const std::string action = lower(arg(0, "database"));
    if (action != "database" && action != "file" && action != "log")
      return fail("unsupported shrink action " + arg(0) + ")");
    // -1 means that no target was given; the statement then leaves the size to the server.
    long long target = -1, minFree = 0;
    // The target stays below 100 because shrinkFile divides by 100 minus target.
    if (args.size() > 1 && !accept(isInteger(args[1], &target) && target >= 0 && target < 100, args[1], "the target percent"))
      return;
    if (action != "database" && args.size() > 2 && !accept(isInteger(args[2], &minFree), args[2], "the minimum percent free"))
      return;
    for (const std::string& db : params.databasenames) {
      try {
        if (action == "database") {
          deliver(run(db, "DBCC SHRINKDATABASE (" + quoteIdentifier(db) +
                              (target >= 0 ? ", " + std::to_string(target) : std::string()) + ")"));
          continue;
        }
        auto [data, logf] = measureFiles(*this, db);
        if (action == "file") shrinkFile(db, data, target, minFree);
        shrinkFile(db, logf, target, minFree);
      } catch (const std::exception&) {
        // each database on its own: a failure skips it
      }
    }
  }

 private:
  // Shrinks a file only if more than minFree percent of it is free. The new size is chosen so that
  // target percent stay free: 100 MB with 40 MB used is 60 percent free, and with a target of 20
  // it becomes 40 / 0.8 = 50 MB. An empty total returns early, before the division by it.
  void shrinkFile(const std::string& db, const FileSize& f, long long target, long long minFree) {
    if (f.total <= 0) return;
    const double freePercent = (1 - f.used / f.total) * 100;
    if (freePercent <= static_cast<double>(minFree)) return;
    std::string sql = "DBCC SHRINKFILE (" + quoteIdentifier(f.name);
    if (target >= 0)
      sql += ", " + std::to_string(static_cast<long long>(std::llround(f.used / ((100.0 - static_cast<double>(target)) / 100))));
    deliver(run(db, sql + ")"));
  }
};

// Reports sizes. The callback gets params.context, as the caller set it, where the other commands
// send a value of their own.
class dbcommand_size : public Command {
 public:
  dbcommand_size(const Params& p, std::vector<std::string> a) : Command(p, std::move(a), "size [object]") {}
  void execute() override {
    const std::string object = lower(arg(0, "file"));
    if (object == "file") {
      for (const std::string& db : params.databasenames) {
        // Unlike in shrink, nothing catches MissingResult here, so one database without figures
        // ends the command.
        auto [data, logf] = measureFiles(*this, db);
        Result r;
        r.description = {"name", "filename", "total", "used"};
        for (const FileSize* f : {&data, &logf})
          r.rows.push_back(List{Value(f->name), Value(f->filename), Value(f->total), Value(f->used)});
        deliver(r, params.context);
      }
    } else if (object == "database") {
      for (const std::string& db : params.databasenames) {
        std::unique_ptr<Cursor> c = params.conn->cursor();
        // sp_spaceused answers with two result sets, the database totals and the breakdown of the
        // used space, each delivered on its own. updateusage makes the server correct its usage
        // figures first, which can take long on a large database.
        if (auto first = execDatabaseCommandCrsr(*c, *this, db, "sp_spaceused @updateusage = 'TRUE'", true)) {
          deliver(first, params.context);
          if (c->nextset()) deliver(Result{c->fetchall(), c->description()}, params.context);
        }
        c->close();
      }
    } else if (object == "log") {
      deliver(run(masterDb(), "DBCC SQLPERF (LOGSPACE)"), params.context);
    } else {
      unknownObject(arg(0), "size");
    }
  }
};

// The word only selects one of the fixed statements and never enters the text itself. It is
// compared as typed, so it must be in lower case.
class dbcommand_sqlperf : public Command {
 public:
  dbcommand_sqlperf(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a),
                "sqlperf waitstats | lrustats | memorystats | cachestats | umsstats | showstats | netstats") {}
  void execute() override {
    static const std::map<std::string, std::string> kStatements = {
        {"waitstats", "DBCC SQLPERF(WAITSTATS)"},
        {"cachestats", "DBCC CACHESTATS"},
        {"lrustats", "DBCC SQLPERF(LRUSTATS) with tableresults, no_infomsgs"},
        {"memorystats", "DBCC MEMORYSTATUS"},
        {"umsstats", "DBCC SQLPERF(UMSSTATS)"},
        {"netstats", "DBCC SQLPERF(netstats)"},
        {"showstats", "DBCC SHOW_STATISTICS"},
    };
    const std::string name = arg(0, "waitstats");
    auto it = kStatements.find(name);
    if (it == kStatements.end()) return fail("unsupported sqlperf command " + name + ")");
    deliver(run(masterDb(), it->second));
  }
};

// Upkeep and reports for the server, run from master, except for checkpoint and log, which run in
// each listed database. The word must be in lower case, as it is compared as typed.
class dbcommand_system : public Command {
 public:
  dbcommand_system(const Params& p, std::vector<std::string> a)
      : Command(p, std::move(a),
                "system checkpoint | dropcleanbuffers | freeproccache | opentran | lock | log | version | who | "
                "password sapassword") {}
  void execute() override {
    const std::string name = arg(0, "checkpoint");
    if (name == "checkpoint") {
      // CHECKPOINT writes out the changed pages of the current database only, hence one per
      // database.
      for (const std::string& db : params.databasenames) run(db, "CHECKPOINT", false);
    } else if (name == "dropcleanbuffers") {
      run(masterDb(), "DBCC DROPCLEANBUFFERS", false);
    } else if (name == "freeproccache") {
      deliver(run(masterDb(), "DBCC FREEPROCCACHE"));
    } else if (name == "lock") {
      for (size_t i = 0; i < params.databasenames.size(); ++i) deliver(run(masterDb(), "sp_lock"));
    } else if (name == "log") {
      for (const std::string& db : params.databasenames) deliver(run(db, "DBCC LOG (" + quoteIdentifier(db) + ")"));
    } else if (name == "opentran") {
      try {
        deliver(run(masterDb(), "DBCC OPENTRAN WITH TABLERESULTS"));
      } catch (const std::exception&) {
        // an open-transaction report is optional
      }
    } else if (name == "password") {
      if (args.size() < 2) return fail("new password for system password command not specified");
      // Both passwords are bound, so the logged statement shows only question marks. No login is
      // named, so the server changes the one of this connection.
      run(masterDb(), "EXEC sp_password ?, ?", false, List{Value(params.password), Value(args[1])});
    } else if (name == "version") {
      deliver(run(masterDb(), "xp_msver"));
    } else if (name == "who") {
      deliver(run(masterDb(), "sp_who2"));
    } else {
      fail("unsupported system command " + name + ")");
    }
  }
};

// Makes the table entry for one command class. The lambda captures nothing; each call builds a
// fresh object that belongs to the caller.
template <class C>
CommandFactory factory() {
  return [](const Params& p, const std::vector<std::string>& a) -> std::unique_ptr<dbcommand> {
    return std::make_unique<C>(p, a);
  };
}

}  // namespace

// Built on the first call and kept for the life of the program, so params.commands may point at
// it. A new command becomes reachable by name, and shows up in the commands listing, through its
// row here.
const CommandTable& Commands() {
  static const CommandTable table = {
      {"actionquery", factory<dbcommand_actionquery>()}, {"attach", factory<dbcommand_attach>()},
      {"backup", factory<dbcommand_backup>()},           {"bcp", factory<dbcommand_bcp>()},
      {"check", factory<dbcommand_check>()},             {"commands", factory<dbcommand_commands>()},
      {"copy", factory<dbcommand_copy>()},               {"create", factory<dbcommand_create>()},
      {"delete", factory<dbcommand_delete>()},           {"detach", factory<dbcommand_detach>()},
      {"fragmentation", factory<dbcommand_fragmentation>()}, {"info", factory<dbcommand_info>()},
      {"list", factory<dbcommand_list>()},               {"reindex", factory<dbcommand_reindex>()},
      {"rename", factory<dbcommand_rename>()},           {"restore", factory<dbcommand_restore>()},
      {"selectquery", factory<dbcommand_selectquery>()}, {"set", factory<dbcommand_set>()},
      {"shrink", factory<dbcommand_shrink>()},           {"size", factory<dbcommand_size>()},
      {"sqlperf", factory<dbcommand_sqlperf>()},         {"system", factory<dbcommand_system>()},
  };
  return table;
}

}  // namespace zyn::diag::dbcommand
