// A stand-in SQL Server for the tests: it records every statement it receives (as "text" or
// "text [value|value]" with its bound values) and answers each from the test's script.
// Connections opened on it serve both the SQL layer (SelectTupleListQ, ExecQuery, ...) and
// the cursor interface of the maintenance commands. The database finder's probe (version
// and database list) is answered apart and not recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/TextUtil.h"
#include "support/db/ZynDBUtil.h"
#include "support/sql/ADO2.h"
#include "support/sql/SQLConnection.h"
#include "zyndiag/lib/sql/dbcommand.h"

namespace zyn::diag::scripted {

using dbcommand::Description;
using dbcommand::ProviderError;
using dbcommand::Result;
using Lines = std::vector<std::string>;

// What the server answers to one statement.
struct Answer {
  std::vector<Result> sets = {Result{}};
  std::optional<ProviderError> error;    // the statement fails
  std::vector<ProviderError> messages;   // it succeeds with these provider messages
};

inline Result Rows(Description d, std::vector<List> rows) { return Result{std::move(rows), std::move(d)}; }
inline Answer Sets(std::vector<Result> sets) {
  Answer a;
  a.sets = std::move(sets);
  return a;
}
inline Answer Fails(const std::string& text) {
  Answer a;
  a.error = ProviderError{text, 208};
  return a;
}

// The server side shared by every connection opened on it.
struct FakeServer {
  Lines record;
  std::string current;  // database of the last USE
  std::vector<std::string> databases;
  std::string version = "8.00.2039";  // what the finder's probe reads
  // By database and statement; unanswered statements succeed with one empty result set,
  // unless strict is set: then they fail (all but USE and SET NOCOUNT ON).
  std::function<std::optional<Answer>(const std::string& db, const std::string& sql, const List& params)> answer;
  // Exact statements of a database, consulted before answer.
  std::map<std::pair<std::string, std::string>, Answer> script;
  bool strict = false;
  int opened = 0, closed = 0;

  void on(const std::string& db, const std::string& sql, Answer a) { script[{db, sql}] = std::move(a); }

  Answer respond(const std::string& sql, const List& params) {
    std::string line = sql;
    if (!params.empty()) {
      line += " [";
      for (size_t i = 0; i < params.size(); ++i) line += (i ? "|" : "") + params[i].str();
      line += "]";
    }
    record.push_back(line);
    const bool use = sql.starts_with("USE [") && sql.ends_with("]");
    if (use) current = ReplaceAll(sql.substr(5, sql.size() - 6), "]]", "]");
    if (auto it = script.find({current, sql}); it != script.end()) return it->second;
    if (answer)
      if (auto a = answer(current, sql, params)) return *a;
    if (strict && !use && sql != "SET NOCOUNT ON") return Fails("no answer scripted in " + current + " for: " + sql);
    return Answer{};
  }
};

class FakeCursor : public dbcommand::Cursor {
 public:
  FakeCursor(FakeServer& s, std::vector<ProviderError>& errors) : server_(s), errors_(errors) {}
  void execute(const std::string& statement, const List& params) override {
    Answer a = server_.respond(statement, params);
    errors_ = a.messages;
    sets_ = a.sets;
    at_ = 0;
    if (a.error) {
      errors_ = {*a.error};
      throw dbcommand::DatabaseError(a.error->description);
    }
  }
  std::vector<List> fetchall() override { return at_ < sets_.size() ? sets_[at_].rows : std::vector<List>{}; }
  Description description() const override { return at_ < sets_.size() ? sets_[at_].description : Description{}; }
  bool nextset() override { return ++at_ < sets_.size(); }
  void close() override {}

 private:
  FakeServer& server_;
  std::vector<ProviderError>& errors_;
  std::vector<Result> sets_;
  size_t at_ = 0;
};

// A connection of the SQL layer (what the finder's opener hands back) that offers cursors
// itself.
class RecordingConnection : public SQLConnection, public dbcommand::Connection {
 public:
  explicit RecordingConnection(FakeServer& s) : SQLConnection(nullptr), server_(s) { ++server_.opened; }
  const char* dbtype() const override { return "SQLServer"; }
  const zyn::SQLQueryBuilder& builder() const override { return builder_; }
  int TableExists(const std::string&) override { return 0; }
  void Commit() override {}
  void Close() override { ++server_.closed; }

  std::unique_ptr<dbcommand::Cursor> cursor() override { return std::make_unique<FakeCursor>(server_, errors_); }
  std::vector<ProviderError> errors() const override { return errors_; }
  void close() override {}

 protected:
  void runStatement(const std::string& query, const List* params) override { answered(query, params); }
  ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) override {
    ResultRows r;
    r.columns = {"c"};
    // The finder's probe: the version and the database list.
    if (query.find("serverproperty") != std::string::npos) {
      r.rows.push_back(List{Value(server_.version)});
      return r;
    }
    if (query.find("sysdatabases") != std::string::npos) {
      for (const auto& n : server_.databases) r.rows.push_back(List{Value(n)});
      return r;
    }
    Answer a = answered(query, params);
    if (a.sets.empty()) return r;
    r.columns = a.sets[0].description;
    r.rows = a.sets[0].rows;
    if (firstRowOnly && r.rows.size() > 1) r.rows.resize(1);
    return r;
  }
  bool commitsHelperWrites() const override { return false; }
  bool mapRowsMustBePairs() const override { return false; }

 private:
  Answer answered(const std::string& query, const List* params) {
    Answer a = server_.respond(query, params ? *params : List{});
    if (a.error) throw SQLError(a.error->description);
    return a;
  }
  FakeServer& server_;
  ADO2::SQLQueryBuilder builder_;
  std::vector<ProviderError> errors_;
};

// A SQL Server finder of SQLHOST whose connections are opened on the server; with found
// false every connection is refused.
inline std::unique_ptr<ZynDBUtil::ConnectionFinder_ADO2> Finder(FakeServer& server, bool found = true) {
  ZynDBUtil::FinderOptions o;
  o.resolve = [](const std::string&) { return std::vector<std::string>{"10.40.0.5"}; };
  o.complexSAPassword = [](const std::string&) { return std::string("Sql-Pw-1"); };
  o.saPassword = [](const std::string&) { return std::string("Sql-Pw-1"); };
  o.openSQLServer = [&server, found](const std::string& cs, int, bool) -> std::unique_ptr<SQLConnection> {
    if (!found || cs.find("Initial Catalog") != std::string::npos) throw SQLError("Login failed for user 'sa'");
    return std::make_unique<RecordingConnection>(server);
  };
  return std::make_unique<ZynDBUtil::ConnectionFinder_ADO2>("SQLHOST", nullptr, std::nullopt, std::nullopt, o);
}

}  // namespace zyn::diag::scripted
