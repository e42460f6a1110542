// Maintenance commands for the SQL Server databases of an installation: a small interpreter
// of named commands (checks, sizes, shrinking, backup and restore, attach and detach, index
// work, server settings), each sending its statements through a cursor of the caller's
// connection and handing result rows to the caller's callback.
//
// Quoting: names placed into statements are bracket-quoted identifiers ("]" doubled);
// values of stored procedures and property functions and the paths of BACKUP and RESTORE
// are bound parameters; keyword and number positions take only accepted keywords and
// integers, otherwise the statement is not sent. A name holding NUL is refused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn {
class SQLConnection;
}

namespace zyn::diag::dbcommand {

// ---- the cursor interface ----

// One entry of the provider's error collection.
struct ProviderError {
  std::string description;
  std::int64_t native = 0;  // the server's message number
};

// A statement that the server refused; the connection's errors describe it.
struct DatabaseError : Error {
  using Error::Error;
};

// A step that needs a result that did not come (a table list, file statistics).
struct MissingResult : Error {
  using Error::Error;
};

// Column names of the current result set, in order.
using Description = std::vector<std::string>;

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Runs one batch with its bound parameters ("?" markers); DatabaseError on failure.
  virtual void execute(const std::string& statement, const List& params = {}) = 0;
  // The rows of the current result set (empty without one).
  virtual std::vector<List> fetchall() = 0;
  virtual Description description() const = 0;
  // Moves to the next result set; false when there is none.
  virtual bool nextset() = 0;
  virtual void close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // A cursor of this connection; it must not outlive it.
  virtual std::unique_ptr<Cursor> cursor() = 0;
  // The provider's errors and messages of the last statement run on any cursor.
  virtual std::vector<ProviderError> errors() const = 0;
  virtual void close() = 0;
};

// The cursor interface over a connection of the SQL layer. A connection that offers cursors
// itself (it is also a Connection) is used as it is; otherwise each execute runs through
// the SQL layer, with the result sets and messages its side hands back.
std::unique_ptr<Connection> CursorConnection(std::unique_ptr<SQLConnection> connection);

// ---- the parameter record ----

// Called with (context, rows, column names).
using ResultCallback =
    std::function<void(const Value& context, const std::vector<List>& rows, const std::vector<std::string>& columns)>;

class dbcommand;
using CommandFactory = std::function<std::unique_ptr<dbcommand>(const struct Params&, const std::vector<std::string>&)>;
using CommandTable = std::map<std::string, CommandFactory>;

struct Params {
  std::shared_ptr<Logger> logger;
  Connection* conn = nullptr;  // open; must outlive the command
  std::string server_hostname;
  std::string password;
  std::vector<std::string> databasenames;
  std::string tablename = "all";  // a name, or empty or "all" (any case) for all user tables
  std::string indexname = "all";  // a name, an index id, or empty or "all"
  ResultCallback output_filename;  // the result callback, not a file
  int logginglevel = 0;            // not read
  bool show_results = false;       // rows of fetching statements also logged at info
  Value context;
  const CommandTable* commands = nullptr;  // set by getCommand
};

// Property tables: key (matched in any case) -> name used in statements.
using PropertyTable = std::vector<std::pair<std::string, std::string>>;
extern const PropertyTable DATABASE_PROPERTIES;
extern const PropertyTable TABLE_SET_PROPERTIES;
extern const PropertyTable TABLE_INFO_PROPERTIES;
extern const PropertyTable STATISTICS_PROPERTIES;

// The command table: command name -> its class.
const CommandTable& Commands();

// ---- the base class ----

class dbcommand {
 public:
  explicit dbcommand(const Params& p) : params(p) {}
  virtual ~dbcommand() = default;
  // Runs the command; the base fails with "must be implemented in subclass".
  virtual void execute();
  // Prints the usage text to standard output; the base fails likewise.
  virtual void help();

  Params params;
  Logger& log() const;
};

// A new instance of the named command, the table stored in the record; "unknown command %s"
// logged and none when the name is not in the table.
std::unique_ptr<dbcommand> getCommand(Params& params, const std::string& name, const std::vector<std::string>& args);

struct Result {
  std::vector<List> rows;
  Description description;
};

// One statement on a new cursor of the command's connection, after a switch to the
// database when one is named; the result when fetching. A refused statement logs the
// provider's error summary as an error and gives none. On a cursor of the caller's, a
// statement that ran without fetching gives an empty result, so that the caller can go on
// to its further result sets.
std::optional<Result> execDatabaseCommand(dbcommand& cmd, const std::string& database, const std::string& statement,
                                          bool fetch = true, const List& params = {});
std::optional<Result> execDatabaseCommandCrsr(Cursor& cursor, dbcommand& cmd, const std::string& database,
                                              const std::string& statement, bool fetch, const List& params = {});
// "<description> (message <number>)" of the first provider error, or empty.
std::string getADOerrorSummary(const Connection& connection);
// Hands the result to the callback as (context, rows, column names); the label only names it.
void writeresults(const ResultCallback& callback, const std::string& label, const std::optional<Result>& result,
                  const Value& context = Value(""));

std::vector<std::string> getTableNames(dbcommand& cmd, const std::string& database);
std::vector<std::string> getFilteredTableNames(dbcommand& cmd, const std::string& database, const std::string& filter);
std::vector<std::string> getIndexNames(dbcommand& cmd, const std::string& database, const std::string& table);
std::vector<std::string> getFilteredIndexNames(dbcommand& cmd, const std::string& database, const std::string& table,
                                               const std::string& filter);

bool isNumber(const std::string& text);
int fieldIndex(const Description& description, const std::string& name);
bool hasUpper(const std::string& text, const std::vector<std::string>& list);

// "[name]" with "]" doubled; ValueError for a name holding NUL.
std::string quoteIdentifier(const std::string& name);

}  // namespace zyn::diag::dbcommand
