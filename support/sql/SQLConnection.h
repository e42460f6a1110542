// The connection interface that both database sides implement (ADO2 over ODBC for SQL
// Server, dbWrap/dbPostgreSQL over libpq): statements by SQL text or by table, fields and
// criteria, result shapes, the ID cache, record maps and the query log.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sql/SQLQueryBuilder.h"
#include "support/core/Value.h"

namespace zyn {

class Logger;
class RecMap;

// The key of a record: its values of `fields`, in order; a missing field gives none.
List MakeRecKey(const Dict& rec, const std::vector<std::string>& fields);
// The listed fields whose values differ between the records, with the new values.
Dict DiffRec(const Dict& oldRec, const Dict& newRec, const std::vector<std::string>& fields);

// Records keyed by their key-field values. Duplicate keys fail (after a notice naming
// them on standard output).
class RecMap {
 public:
  RecMap(std::vector<std::string> keyFields, const std::vector<Dict>& records);

  List recKey(const Dict& r) const { return MakeRecKey(r, keyFields_); }
  // The stored record with r's key, or absent.
  const Dict* getRec(const Dict& r) const;
  bool hasRec(const Dict& r) const { return getRec(r) != nullptr; }
  bool has_key(const List& key) const { return map_.count(Value::tuple(key)) != 0; }
  void insertRec(const Dict& r) { map_[Value::tuple(recKey(r))] = r; }
  std::vector<List> keys() const;
  std::vector<Dict> values() const;
  size_t size() const { return map_.size(); }
  // KeyError when absent.
  const Dict& operator[](const List& key) const;
  RecMap copy() const { return *this; }  // records are values: a deep copy
  const std::vector<std::string>& keyFields() const { return keyFields_; }
  // "RecMap" followed by the map's printed form.
  std::string str() const;

  using Map = std::map<Value, Dict, Value::TotalLess>;  // key: tuple of the key values
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  std::vector<std::string> keyFields_;
  Map map_;
};

// Rows of a statement: column names and values.
struct ResultRows {
  std::vector<std::string> columns;
  std::vector<List> rows;
};

// Every result set of a batch and the server's messages (text, message number) of a batch
// that succeeded.
struct ResultSets {
  std::vector<ResultRows> sets;
  std::vector<std::pair<std::string, std::int64_t>> messages;
};

// Options of CreateIndex.
struct SQLIndexOptions {
  bool unique = false;
  std::optional<std::string> name;  // default: table "_" fields joined by "_"
  bool deleteExisting = false;
};

// Options of CreateTableForRec.
struct SQLTableOptions {
  std::vector<std::string> fieldOrder;  // these first (those the record has), the rest sorted
  std::optional<std::string> id = std::string("ID");
  std::map<std::string, std::string> defaults;  // SQL text, written as given
  std::vector<std::string> optionalFields;      // the others are NOT NULL
  std::map<std::string, int> fieldSizes;
  bool deleteExisting = true;
};

class SQLConnection {
 public:
  virtual ~SQLConnection() = default;

  // "SQLServer" or "PostgreSQL" (the generic driver connection: "dbWrap").
  virtual const char* dbtype() const = 0;
  virtual const SQLQueryBuilder& builder() const = 0;

  // Statements by text. Without params the text is sent as it stands.
  void ExecQuery(const std::string& query);
  void ExecQuery(const std::string& query, const List& params);
  BuiltQuery ExecInsertQuery(const std::string& tableName, const Dict& recDict);
  BuiltQuery ExecUpdateQuery(const std::string& tableName, const Dict& recDict,
                             const std::vector<std::string>& primaryKeys);
  BuiltQuery ExecDeleteQuery(const std::string& tableName, const Criteria& criteria = {});

  // Selects by text; each has a form without parameters.
  Value SelectFieldQ(const std::string& query, const List* params = nullptr);
  List SelectFieldListQ(const std::string& query, const List* params = nullptr);
  std::optional<List> SelectTupleQ(const std::string& query, const List* params = nullptr);
  std::vector<List> SelectTupleListQ(const std::string& query, const List* params = nullptr);
  std::optional<Dict> SelectRecQ(const std::string& query, const List* params = nullptr);
  std::vector<Dict> SelectRecListQ(const std::string& query, const List* params = nullptr);
  Dict SelectMapQ(const std::string& query, const List* params = nullptr);
  Value SelectFieldQ(const BuiltQuery& q) { return SelectFieldQ(q.text, &q.params); }
  List SelectFieldListQ(const BuiltQuery& q) { return SelectFieldListQ(q.text, &q.params); }
  std::optional<List> SelectTupleQ(const BuiltQuery& q) { return SelectTupleQ(q.text, &q.params); }
  std::vector<List> SelectTupleListQ(const BuiltQuery& q) { return SelectTupleListQ(q.text, &q.params); }
  std::optional<Dict> SelectRecQ(const BuiltQuery& q) { return SelectRecQ(q.text, &q.params); }
  std::vector<Dict> SelectRecListQ(const BuiltQuery& q) { return SelectRecListQ(q.text, &q.params); }
  Dict SelectMapQ(const BuiltQuery& q) { return SelectMapQ(q.text, &q.params); }

  // Selects by table, fields and criteria (BuildSelectQueryTFC, then the Q form).
  using Fields = std::vector<std::string>;
  Value SelectFieldTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  List SelectFieldListTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  std::optional<List> SelectTupleTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  std::vector<List> SelectTupleListTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  std::optional<Dict> SelectRecTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  std::vector<Dict> SelectRecListTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});
  // Exactly two fields.
  Dict SelectMapTFC(const std::string& t, const Fields& f, const Criteria& c = {}, const SelectOptions& o = {});

  // Every result set of a batch with its column names. Sides that cannot hand back more
  // give the first set and no messages.
  ResultSets SelectSetsQ(const std::string& query, const List* params = nullptr);

  RecMap SelectRecMap(const std::string& query, const std::vector<std::string>& keyFields);

  // Makes the rows matching `criteria` hold exactly the values of `curList` in `field`:
  // inserts the missing ones (the row: field plus the criteria entries, completed by
  // `checkInsertRec` when given), deletes the others. Returns (inserted, deleted).
  std::pair<List, List> SyncListTFC(const std::string& tableName, const std::string& field,
                                    const Dict& criteria, const List& curList,
                                    const std::function<void(Dict&)>& checkInsertRec = {});

  // The "ID" of the row whose `key` column equals name (an ID of 0 counts as none); with
  // add the row is inserted when missing. With cache, the record form with the ID cache.
  Value GetIDForName(const std::string& tableName, const Value& name, bool add = true,
                     bool cache = false, const std::string& key = "Name");
  Value GetIDForRec(const std::string& tableName, const Dict& rec, bool add = true, bool cache = false);

  // 1 when a select of the table runs, 0 when it fails.
  virtual int TableExists(const std::string& tableName) = 0;
  void DeleteTable(const std::string& tableName) { ExecQuery("DROP TABLE " + tableName); }
  using IndexOptions = SQLIndexOptions;
  void CreateIndex(const std::string& tableName, const std::vector<std::string>& fields,
                   const IndexOptions& opts = {});
  using TableOptions = SQLTableOptions;
  // Columns typed by the kinds of the record's values.
  void CreateTableForRec(const std::string& tableName, const Dict& rec, const TableOptions& opts = {});

  virtual void Commit() = 0;
  virtual void Close() = 0;

  // The helpers (SyncListTFC, GetIDFor*, TableMap) commit their own writes on the
  // driver side; over SQL Server each statement commits by itself.
  void commitHelperWrite() {
    if (commitsHelperWrites()) Commit();
  }

  Logger* logger() const { return logger_; }

 protected:
  explicit SQLConnection(Logger* logger) : logger_(logger) {}

  // Runs one statement that returns no rows.
  virtual void runStatement(const std::string& query, const List* params) = 0;
  // Runs a select; with firstRowOnly at most one row is fetched.
  virtual ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) = 0;
  virtual ResultSets runBatch(const std::string& query, const List* params) {
    return ResultSets{{runSelect(query, params, false)}, {}};
  }
  virtual bool commitsHelperWrites() const = 0;
  // Rows of the SQL Server side may map one column to the row of the others.
  virtual bool mapRowsMustBePairs() const = 0;
  // Hook for SelectTupleListQ only (the SQL Server side converts date columns).
  virtual void adjustTupleList(std::vector<List>&) const {}

  // Table helper hooks; the defaults are the SQL Server forms.
  virtual std::string quoteName(const std::string& name) const { return QuoteBracketName(name); }
  virtual void dropIndexQuietly(const std::string& indexName, const std::string& tableName);
  virtual void dropTableQuietly(const std::string& tableName);
  virtual std::string idColumnSQL(const std::string& id) const { return quoteName(id) + " int IDENTITY PRIMARY KEY"; }
  // The type of a column from its value's kind ("varchar" gets a default size of 128).
  virtual std::string columnTypeSQL(const std::string& field, const Value& v, std::optional<int> size) const;
  // Runs a statement whose failure is expected and ignored, leaving the connection usable.
  virtual bool tryStatement(const std::string& query);

  // The query log line "[call] text params" at INFO, when there is a logger.
  void logQuery(const char* call, const std::string& query, const List* params) const;
  ResultRows select(const char* call, const std::string& query, const List* params, bool firstRowOnly);

 private:
  struct IDCache {
    std::vector<std::string> fields;
    std::map<Value, Value, Value::TotalLess> ids;  // tuple of field values -> ID
  };
  Value selectID(const std::string& tableName, const Dict& rec);

  Logger* logger_;
  std::map<std::string, IDCache> idCache_;
};

// A table loaded as key -> value fields. Indexing a missing key inserts a row holding only
// the key fields (after a notice on standard output) and reads it back.
class TableMap {
 public:
  // dbCon must outlive the map.
  TableMap(SQLConnection& dbCon, std::string tableName, std::vector<std::string> keyFields,
           std::vector<std::string> valueFields, bool fill = true);

  class Entry {
   public:
    // The cached value of a value field (KeyError for another name).
    const Value& operator[](const std::string& field) const;
    // Updates the row when the value differs, then reads it back.
    void set(const std::string& field, const Value& value);

   private:
    friend class TableMap;
    Entry(TableMap& m, List key) : map_(m), key_(std::move(key)) {}
    TableMap& map_;
    List key_;
  };

  bool has(const List& key) const { return rows_.count(Value::tuple(key)) != 0; }
  bool has_key(const List& key) const { return has(key); }
  Entry operator[](const List& key);
  size_t size() const { return rows_.size(); }

 private:
  Criteria keyCriteria(const List& key) const;
  void reload(const List& key);
  size_t valueIndex(const std::string& field) const;

  SQLConnection& db_;
  std::string table_;
  std::vector<std::string> keyFields_, valueFields_;
  std::map<Value, List, Value::TotalLess> rows_;
};

}  // namespace zyn
