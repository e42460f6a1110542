// The query builder shared by both database sides: turns a table, a field list and a
// criteria structure into SQL text with parameter markers plus the values to bind, in
// marker order. The SQL Server variant lives in ADO2, the driver variant in dbWrap; they
// differ only in the hooks below (key quoting, marker, SELECT head, Variables).
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

// A statement and the values for its markers, in order.
struct BuiltQuery {
  std::string text;
  List params;
  bool operator==(const BuiltQuery&) const = default;
};

// A column reference used in place of a value in a comparison (SQL Server side): the
// marker is replaced by the quoted column and nothing is bound.
struct Variable {
  std::string name;
};

// A condition fragment that begins with a blank and holds markers (" <= ?"), with the
// values it binds. A list value binds member by member, an absent value binds nothing.
struct Comparison {
  std::string fragment;
  Value value;
  std::optional<Variable> variable;
};

// A sub-select used as an IN (...) condition; its parameters are bound where it stands.
struct SubQuery {
  BuiltQuery query;
};

// One condition of a criteria dictionary: an absent value (IS NULL), a list or tuple
// (IN), a Comparison, a SubQuery, or any other value (equality).
class Condition {
 public:
  Condition() = default;
  template <class T>
    requires std::constructible_from<Value, T>
  Condition(T&& v) : c_(Value(std::forward<T>(v))) {}
  Condition(Comparison c) : c_(std::move(c)) {}
  Condition(SubQuery s) : c_(std::move(s)) {}

  const Value* value() const { return std::get_if<Value>(&c_); }
  const Comparison* comparison() const { return std::get_if<Comparison>(&c_); }
  const SubQuery* subQuery() const { return std::get_if<SubQuery>(&c_); }

 private:
  std::variant<Value, Comparison, SubQuery> c_;
};

// Criteria: an ordered dictionary of (column key, condition), or an OR / AND node of two
// criteria. Setting a key that is present keeps its place. Cheap to copy (shared nodes).
class Criteria {
 public:
  using Entry = std::pair<std::string, Condition>;

  Criteria() = default;
  Criteria(std::initializer_list<Entry> entries);
  // A dictionary of values; its keys must be text.
  Criteria(const Dict& dict);

  static Criteria Or(Criteria left, Criteria right);
  static Criteria And(Criteria left, Criteria right);

  // An empty dictionary (gives no WHERE clause); a node is never empty.
  bool empty() const { return !node_ && entries_.empty(); }
  bool isNode() const { return node_ != nullptr; }
  // Dictionary form only (UsageError on a node).
  void set(const std::string& key, Condition c);
  const std::vector<Entry>& entries() const;

  struct Node;
  const Node* node() const { return node_.get(); }

 private:
  std::vector<Entry> entries_;
  std::shared_ptr<const Node> node_;
};

struct Criteria::Node {
  bool isOr;
  Criteria left, right;
};

// A join field: a column name, or (table, column).
struct JoinField {
  std::optional<std::string> table;
  std::string field;
  JoinField(const char* f) : field(f) {}
  JoinField(std::string f) : field(std::move(f)) {}
  JoinField(std::string t, std::string f) : table(std::move(t)), field(std::move(f)) {}
};

struct JoinOptions {
  std::string joinType = "INNER";
  std::optional<std::string> aliasLeft, aliasRight, refLeft, refRight;
};

// Optional parts of a SELECT.
struct SelectOptions {
  std::vector<std::string> groupList;  // empty: no GROUP BY (and no HAVING)
  Criteria groupCriteria;
  std::vector<std::string> sortOrder;
  std::optional<std::int64_t> limit;  // driver side only
  bool distinct = false;              // driver side only
};

// `text` between `open` and `close`, every `close` inside doubled.
std::string QuoteWithDoubling(const std::string& text, char open, char close);
// The name's parts between points, each passed through `quote`, joined by points again.
std::string QuoteParts(const std::string& name, const std::function<std::string(const std::string&)>& quote);
// Quotes a name for SQL Server: "[" name "]" with every "]" doubled.
std::string QuoteBracketName(const std::string& name);
// Quotes a name for PostgreSQL: '"' name '"' with every '"' doubled.
std::string QuoteDoubleName(const std::string& name);

// Calendar arithmetic of the database layer, in UTC and without the process locale.
std::int64_t UtcSeconds(const DateTime& t);
DateTime FromUtcSeconds(std::int64_t seconds, int microsecond = 0);

class SQLQueryBuilder {
 public:
  virtual ~SQLQueryBuilder() = default;

  // The SQL form of a column key: "*", "[..." and expressions stay; " ASC"/" DESC" kept
  // after the quoted key; qualified names quoted part by part; else the quoted name.
  virtual std::string SQLKey(const std::string& key) const;
  // The parameter marker of this side: "?" or "%s".
  const std::string& marker() const { return marker_; }

  Comparison NE(Value v) const;
  Comparison LE(Value v) const { return compare(" <= ", std::move(v)); }
  Comparison LT(Value v) const { return compare(" < ", std::move(v)); }
  Comparison GE(Value v) const { return compare(" >= ", std::move(v)); }
  Comparison GT(Value v) const { return compare(" > ", std::move(v)); }
  Comparison LIKE(Value v) const { return compare(" LIKE ", std::move(v)); }
  static Criteria OR(Criteria l, Criteria r) { return Criteria::Or(std::move(l), std::move(r)); }
  static Criteria AND(Criteria l, Criteria r) { return Criteria::And(std::move(l), std::move(r)); }
  static SubQuery SUBQUERY(BuiltQuery q) { return SubQuery{std::move(q)}; }
  SubQuery SubQueryTFC(const std::string& tableName, const std::vector<std::string>& fieldList,
                       const Criteria& criteria = {}, const SelectOptions& opts = {}) const {
    return SubQuery{BuildSelectQueryTFC(tableName, fieldList, criteria, opts)};
  }

  // The criteria text; their values are appended to `params`.
  std::string BuildCriteria(const Criteria& criteria, List& params) const;

  BuiltQuery BuildSelectQueryTFC(const std::string& tableName,
                                 const std::vector<std::string>& fieldList,
                                 const Criteria& criteria = {},
                                 const SelectOptions& opts = {}) const;
  // recDict: text keys, in order.
  BuiltQuery BuildInsertQuery(const std::string& tableName, const Dict& recDict) const;
  BuiltQuery BuildInsertListQuery(const std::string& tableName,
                                  const std::vector<std::string>& keys, List values) const;
  // Every primary-key field must be in the record (SQLError otherwise), so the statement
  // names its row and never changes the whole table.
  BuiltQuery BuildUpdateQuery(const std::string& tableName, const Dict& recDict,
                              const std::vector<std::string>& primaryKeys) const {
    return buildUpdate(tableName, recDict, primaryKeys, {});
  }
  BuiltQuery BuildDeleteQuery(const std::string& tableName, const Criteria& criteria = {}) const;

  // Join text usable as a table name. A side that is an earlier join (holds "JOIN")
  // needs its reference name (refLeft / refRight).
  std::string join(const std::string& tableLeft, const std::string& tableRight,
                   const JoinField& fieldLeft, const JoinField& fieldRight,
                   const JoinOptions& opts = {}) const;
  std::string left_join(const std::string& tl, const std::string& tr, const JoinField& fl,
                        const JoinField& fr, JoinOptions opts = {}) const {
    opts.joinType = "LEFT";
    return join(tl, tr, fl, fr, opts);
  }
  std::string right_join(const std::string& tl, const std::string& tr, const JoinField& fl,
                         const JoinField& fr, JoinOptions opts = {}) const {
    opts.joinType = "RIGHT";
    return join(tl, tr, fl, fr, opts);
  }

 protected:
  explicit SQLQueryBuilder(std::string marker) : marker_(std::move(marker)) {}

  // Hooks of the two sides.
  virtual bool isSQLServerSide() const = 0;
  // Driver side: "SELECT %s %s FROM %s" with DISTINCT and LIMIT.
  virtual bool selectWithDistinct() const { return !isSQLServerSide(); }

  // A field named in `literals` is assigned the given SQL expression instead of a marker.
  BuiltQuery buildUpdate(const std::string& tableName, const Dict& recDict,
                         const std::vector<std::string>& primaryKeys,
                         const std::vector<std::pair<std::string, std::string>>& literals) const;
  std::string markers(size_t n, const char* sep) const;

 private:
  Comparison compare(const char* op, Value v) const { return {op + marker_, std::move(v), {}}; }
  std::string condition(const std::string& key, const Condition& c, List& params) const;
  std::string joinSide(const std::string& table, const std::optional<std::string>& alias,
                       const std::optional<std::string>& ref, const JoinField& field,
                       std::string& sideRef) const;

  std::string marker_;
};

// Orderly failures of the builder and the connections built on it.
struct SQLError : Error {
  using Error::Error;
};

}  // namespace zyn
