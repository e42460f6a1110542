/*
 * Turns requests for tables, fields and records into SQL through the builder, runs them through
 * the virtual hooks of the database side and reshapes the rows into values, lists, records and
 * maps. A TFC select builds its query and passes it to the matching Q form, which logs it and then
 * calls runSelect; writes are logged and go to runStatement. List syncing, ID lookup, table
 * creation and TableMap are built on these calls. Record maps, cached IDs and cached table rows
 * are keyed by tuples of field values, so lookups depend on a fixed order of the key fields.
 */
#include "support/sql/SQLConnection.h"

#include <algorithm>
#include <cctype>

#include "support/core/Logger.h"
#include "support/sql/SQLQueryLog.h"

namespace zyn {

namespace {

// Wraps the list as one tuple value, so that a composite key compares as a unit in the ordered
// maps.
Value tupleKey(const List& key) { return Value::tuple(key); }

// Pairs names and values by position and stops at the shorter of the two: three columns with a
// two-value row give a record of two fields.
Dict recordOf(const std::vector<std::string>& columns, const List& row) {
  Dict d;
  for (size_t i = 0; i < columns.size() && i < row.size(); ++i) d.set(columns[i], row[i]);
  return d;
}

bool contains(const List& list, const Value& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// The key has as many values as `fields`, since a missing field still contributes a none;
// positions therefore line up between records.
List MakeRecKey(const Dict& rec, const std::vector<std::string>& fields) {
  List key;
  for (const std::string& f : fields) key.push_back(rec.get(f));
  return key;
}

// A field absent from both records compares equal and is left out; one present only in the old
// record enters the diff with none as its new value.
Dict DiffRec(const Dict& oldRec, const Dict& newRec, const std::vector<std::string>& fields) {
  Dict diff;
  for (const std::string& f : fields) {
    const Value n = newRec.get(f);
    if (!(oldRec.get(f) == n)) diff.set(f, n);
  }
  return diff;
}

RecMap::RecMap(std::vector<std::string> keyFields, const std::vector<Dict>& records)
    : keyFields_(std::move(keyFields)) {
  // Pointers to the kept records stay valid while the loop goes on inserting, because std::map
  // does not move its nodes.
  std::vector<std::pair<Dict, const Dict*>> duplicates;
  for (const Dict& r : records) {
    // emplace leaves an existing entry untouched, so the first record with a key is the one kept
    // and later ones are reported against it.
    auto [it, inserted] = map_.emplace(tupleKey(recKey(r)), r);
    if (!inserted) duplicates.emplace_back(r, &it->second);
  }
  if (duplicates.empty()) return;
  Print("RecMap Duplicate Keys " + std::to_string(records.size()) + " " + std::to_string(map_.size()));
  for (const auto& [dup, kept] : duplicates) Print("RecMap Duplicate " + Value(dup).repr() + " " + Value(*kept).repr());
  // Thrown after the whole input was scanned, so the count covers each surplus record: three
  // records sharing one key count as 2 duplicates.
  throw ValueError("RecMap: " + std::to_string(duplicates.size()) + " records with duplicate keys");
}

// Only the key fields of `r` matter for the lookup. The pointer leads into the map itself, so it
// must not outlive the map, and an insertRec with the same key changes the record it points to.
const Dict* RecMap::getRec(const Dict& r) const {
  auto it = map_.find(tupleKey(recKey(r)));
  return it == map_.end() ? nullptr : &it->second;
}

// Comes in the map's key order, the same order as values(), so equal positions in the two lists
// belong together.
std::vector<List> RecMap::keys() const {
  std::vector<List> out;
  for (const auto& [k, _] : map_) out.push_back(k.items());
  return out;
}

std::vector<Dict> RecMap::values() const {
  std::vector<Dict> out;
  for (const auto& [_, v] : map_) out.push_back(v);
  return out;
}

// Takes the bare key values in the order of the key fields, where getRec takes a record and
// extracts them itself.
const Dict& RecMap::operator[](const List& key) const {
  auto it = map_.find(tupleKey(key));
  if (it == map_.end()) throw KeyError(tupleKey(key).repr());
  return it->second;
}

std::string RecMap::str() const {
  Dict d;
  for (const auto& [k, v] : map_) d.set(k, v);
  return "RecMap" + Value(d).repr();
}

// The line is formatted only when a logger is set, so without one a query costs no formatting.
void SQLConnection::logQuery(const char* call, const std::string& query, const List* params) const {
  if (logger_) LogQueryLine(*logger_, FormatQueryLogLine(call, query, params));
}

// Common path of the Q selects. Logging comes before the run, so a query that fails still appears
// in the log, under the name given in `call`.
ResultRows SQLConnection::select(const char* call, const std::string& query, const List* params,
                                 bool firstRowOnly) {
  logQuery(call, query, params);
  return runSelect(query, params, firstRowOnly);
}

// Passes a null parameter list, which differs from an empty one: null means the text is sent as it
// stands, while the overload below hands on a list even when it has no entries.
void SQLConnection::ExecQuery(const std::string& query) {
  logQuery("ExecQuery", query, nullptr);
  runStatement(query, nullptr);
}

void SQLConnection::ExecQuery(const std::string& query, const List& params) {
  logQuery("ExecQuery", query, &params);
  runStatement(query, &params);
}

// Returns the built query after it ran, so the caller can see the text and parameters used; if the
// statement throws, nothing is returned.
BuiltQuery SQLConnection::ExecInsertQuery(const std::string& tableName, const Dict& recDict) {
  BuiltQuery q = builder().BuildInsertQuery(tableName, recDict);
  ExecQuery(q.text, q.params);
  return q;
}

BuiltQuery SQLConnection::ExecUpdateQuery(const std::string& tableName, const Dict& recDict,
                                          const std::vector<std::string>& primaryKeys) {
  BuiltQuery q = builder().BuildUpdateQuery(tableName, recDict, primaryKeys);
  ExecQuery(q.text, q.params);
  return q;
}

BuiltQuery SQLConnection::ExecDeleteQuery(const std::string& tableName, const Criteria& criteria) {
  BuiltQuery q = builder().BuildDeleteQuery(tableName, criteria);
  ExecQuery(q.text, q.params);
  return q;
}

// No row gives none, so a caller can't tell that case from a row whose first column is none.
Value SQLConnection::SelectFieldQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectFieldQ", query, params, true);
  if (r.rows.empty() || r.rows[0].empty()) return Value();
  return r.rows[0][0];
}

// Goes to runBatch rather than runSelect, because a side may hand back several sets; the default
// runBatch wraps the one set of runSelect.
ResultSets SQLConnection::SelectSetsQ(const std::string& query, const List* params) {
  logQuery("SelectSetsQ", query, params);
  return runBatch(query, params);
}

List SQLConnection::SelectFieldListQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectFieldListQ", query, params, false);
  List out;
  for (List& row : r.rows)
    if (!row.empty()) out.push_back(std::move(row[0]));
  return out;
}

std::optional<List> SQLConnection::SelectTupleQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectTupleQ", query, params, true);
  if (r.rows.empty()) return std::nullopt;
  return std::move(r.rows[0]);
}

std::vector<List> SQLConnection::SelectTupleListQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectTupleListQ", query, params, false);
  // The side may convert values in place here, before the rows are handed out; the single-row
  // SelectTupleQ has no such step.
  adjustTupleList(r.rows);
  return std::move(r.rows);
}

std::optional<Dict> SQLConnection::SelectRecQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectRecQ", query, params, true);
  if (r.rows.empty()) return std::nullopt;
  return recordOf(r.columns, r.rows[0]);
}

std::vector<Dict> SQLConnection::SelectRecListQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectRecListQ", query, params, false);
  std::vector<Dict> out;
  for (const List& row : r.rows) out.push_back(recordOf(r.columns, row));
  return out;
}

// The first column becomes the key. A pair maps to its second value; a longer row maps to the list
// of the remaining values where the side allows it, so (7, "x", 2) gives 7 -> ["x", 2]. One-column
// rows fail on both sides, and the error discards what was collected so far.
Dict SQLConnection::SelectMapQ(const std::string& query, const List* params) {
  ResultRows r = select("SelectMap", query, params, false);
  Dict out;
  for (List& row : r.rows) {
    if (row.size() == 2) {
      out.set(row[0], std::move(row[1]));
    } else if (row.size() > 2 && !mapRowsMustBePairs()) {
      out.set(row[0], List(row.begin() + 1, row.end()));
    } else {
      throw SQLError("SelectMap: rows must have two columns, not " + std::to_string(row.size()));
    }
  }
  return out;
}

// Runs as the Q form, so the log shows this call as SelectFieldQ; the other TFC selects likewise
// appear under their Q names.
Value SQLConnection::SelectFieldTFC(const std::string& t, const Fields& f, const Criteria& c,
                                    const SelectOptions& o) {
  return SelectFieldQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
List SQLConnection::SelectFieldListTFC(const std::string& t, const Fields& f, const Criteria& c,
                                       const SelectOptions& o) {
  return SelectFieldListQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
std::optional<List> SQLConnection::SelectTupleTFC(const std::string& t, const Fields& f,
                                                  const Criteria& c, const SelectOptions& o) {
  return SelectTupleQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
std::vector<List> SQLConnection::SelectTupleListTFC(const std::string& t, const Fields& f,
                                                    const Criteria& c, const SelectOptions& o) {
  return SelectTupleListQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
std::optional<Dict> SQLConnection::SelectRecTFC(const std::string& t, const Fields& f,
                                                const Criteria& c, const SelectOptions& o) {
  return SelectRecQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
std::vector<Dict> SQLConnection::SelectRecListTFC(const std::string& t, const Fields& f,
                                                  const Criteria& c, const SelectOptions& o) {
  return SelectRecListQ(builder().BuildSelectQueryTFC(t, f, c, o));
}
Dict SQLConnection::SelectMapTFC(const std::string& t, const Fields& f, const Criteria& c,
                                 const SelectOptions& o) {
  // Checked before the query is built, and on both sides alike, even where SelectMapQ would accept
  // longer rows.
  if (f.size() != 2)
    throw SQLError("SelectMapTFC needs exactly two fields, not " + std::to_string(f.size()));
  return SelectMapQ(builder().BuildSelectQueryTFC(t, f, c, o));
}

// Fails like the RecMap constructor when two rows share the key, so the key fields must be unique
// within the result and not just within some table.
RecMap SQLConnection::SelectRecMap(const std::string& query, const std::vector<std::string>& keyFields) {
  return RecMap(keyFields, SelectRecListQ(query));
}

std::pair<List, List> SQLConnection::SyncListTFC(const std::string& tableName, const std::string& field,
                                                 const Dict& criteria, const List& curList,
                                                 const std::function<void(Dict&)>& checkInsertRec) {
  // Read once before the first write; both loops compare against this snapshot. With [1, 2] in the
  // table and curList [2, 3], the first loop inserts 3, the second deletes 1, and the result is
  // ([3], [1]).
  const List inDb = SelectFieldListTFC(tableName, {field}, criteria);
  List inserted, deleted;
  for (const Value& v : curList) {
    if (contains(inDb, v)) continue;
    Dict row;
    row.set(field, v);
    for (const auto& [k, c] : criteria) row.set(k, c);
    // Runs last, so the callback sees the finished row and can add or change columns before the
    // insert. The returned list still reports the value from curList.
    if (checkInsertRec) checkInsertRec(row);
    ExecInsertQuery(tableName, row);
    // On a side that commits helper writes this happens row by row, so a failure later on leaves
    // the earlier changes in place.
    commitHelperWrite();
    inserted.push_back(v);
  }
  for (const Value& v : inDb) {
    if (contains(curList, v)) continue;
    Dict crit;
    crit.set(field, v);
    // The criteria narrow the delete, so rows outside them that hold the same value stay.
    for (const auto& [k, c] : criteria) crit.set(k, c);
    ExecDeleteQuery(tableName, crit);
    commitHelperWrite();
    deleted.push_back(v);
  }
  return {inserted, deleted};
}

// Builds a one-field record, so with `cache` it shares the table's cache entry with GetIDForRec.
Value SQLConnection::GetIDForName(const std::string& tableName, const Value& name, bool add,
                                  bool cache, const std::string& key) {
  Dict rec;
  rec.set(key, name);
  return GetIDForRec(tableName, rec, add, cache);
}

Value SQLConnection::selectID(const std::string& tableName, const Dict& rec) {
  Value id = SelectFieldTFC(tableName, {"ID"}, rec);
  // An ID of 0 is no row of ours.
  if (id.isNumber() && id.asReal() == 0) return Value();
  return id;
}

Value SQLConnection::GetIDForRec(const std::string& tableName, const Dict& rec, bool add, bool cache) {
  IDCache* c = nullptr;
  Value cacheKey;
  if (cache) {
    // The pointer stays good across the statements below, as std::map keeps its elements in place.
    c = &idCache_[tableName];
    // The first cached call for a table fixes the fields and their order. Later keys are built by
    // those names, so {a:1, b:2} and {b:2, a:1} both give (1, 2); cached calls for one table must
    // therefore use the same fields.
    if (c->fields.empty())
      for (const auto& [k, _] : rec) c->fields.push_back(k.asText());
    cacheKey = tupleKey(MakeRecKey(rec, c->fields));
    auto hit = c->ids.find(cacheKey);
    if (hit != c->ids.end()) return hit->second;
  }
  Value id = selectID(tableName, rec);
  if (id.isNone() && add) {
    ExecInsertQuery(tableName, rec);
    commitHelperWrite();
    // The insert itself returns no ID, so the row is looked up again by the same record; the
    // values must match in a select just as they were written.
    id = selectID(tableName, rec);
    if (id.isNone() && !cache)
      throw SQLError("GetIDForRec: the row just inserted into " + tableName + " was not found");
  }
  // A none is not stored, so a row that appears later is still found by the next call.
  if (c && !id.isNone()) c->ids[cacheKey] = id;
  return id;
}

// Reports failure as false and drops the error text. This base form does nothing to the
// transaction; a side that needs cleanup after a failed statement has to override it.
bool SQLConnection::tryStatement(const std::string& query) {
  try {
    ExecQuery(query);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SQLConnection::dropIndexQuietly(const std::string& indexName, const std::string&) {
  tryStatement("DROP INDEX " + indexName);
}

// Tests for the table first instead of ignoring errors, so a DROP that fails on an existing table
// still throws.
void SQLConnection::dropTableQuietly(const std::string& tableName) {
  if (TableExists(tableName)) DeleteTable(tableName);
}

// The type follows the sample value's kind, so a kind outside these five throws and the record
// needs a typed value even for an optional field. Text without a size gives "varchar(128)", with
// size 40 "varchar(40)".
std::string SQLConnection::columnTypeSQL(const std::string& field, const Value& v,
                                         std::optional<int> size) const {
  std::string type;
  switch (v.kind()) {
    case Value::Kind::Bool: type = "bit"; break;
    case Value::Kind::Real: type = "real"; break;
    case Value::Kind::Int: type = "int"; break;
    case Value::Kind::Text: type = "varchar"; if (!size) size = 128; break;
    case Value::Kind::DateTime: type = "datetime"; break;
    default:
      throw TypeError("CreateTableForRec: no column type for the " + std::string(v.kindName()) +
                      " value of " + field);
  }
  if (size) type += "(" + std::to_string(*size) + ")";
  return type;
}

void SQLConnection::CreateIndex(const std::string& tableName, const std::vector<std::string>& fields,
                                const IndexOptions& opts) {
  std::string name = tableName;
  if (opts.name) {
    name = *opts.name;
  } else {
    // Table T with fields a and b gives the name T_a_b.
    for (const std::string& f : fields) name += "_" + f;
  }
  if (opts.deleteExisting) dropIndexQuietly(name, tableName);
  std::string cols;
  for (size_t i = 0; i < fields.size(); ++i) cols += (i ? ", " : "") + builder().SQLKey(fields[i]);
  ExecQuery("CREATE " + std::string(opts.unique ? "UNIQUE " : "") + "INDEX " + quoteName(name) + " ON " +
            quoteName(tableName) + " (" + cols + ")");
}

void SQLConnection::CreateTableForRec(const std::string& tableName, const Dict& rec, const TableOptions& opts) {
  // deleteExisting is on by default in the table options, so a plain call replaces an existing
  // table and its rows.
  if (opts.deleteExisting) dropTableQuietly(tableName);
  std::vector<std::string> order;
  // Names the record lacks and repeated names are skipped, so no column is made twice and rec.at
  // below finds each field.
  for (const std::string& f : opts.fieldOrder)
    if (rec.contains(f) && std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  std::vector<std::string> rest;
  for (const auto& [k, _] : rec)
    if (std::find(order.begin(), order.end(), k.asText()) == order.end()) rest.push_back(k.asText());
  // Sorting makes the column order independent of the record's own order. With fields b, a, c, ID
  // and a fieldOrder of [c], the columns come out as ID, c, a, b.
  std::sort(rest.begin(), rest.end());
  order.insert(order.end(), rest.begin(), rest.end());

  std::vector<std::string> columns;
  if (opts.id) columns.push_back(idColumnSQL(*opts.id));
  for (const std::string& f : order) {
    // The ID column was already written by idColumnSQL, so a record that carries an ID field must
    // not define it again.
    if (opts.id && f == *opts.id) continue;
    auto size = opts.fieldSizes.find(f);
    std::string col = quoteName(f) + " " +
                      columnTypeSQL(f, rec.at(f), size == opts.fieldSizes.end() ? std::nullopt
                                                                                 : std::optional<int>(size->second));
    auto def = opts.defaults.find(f);
    if (def != opts.defaults.end()) col += " DEFAULT " + def->second;
    if (std::find(opts.optionalFields.begin(), opts.optionalFields.end(), f) == opts.optionalFields.end())
      col += " NOT NULL";
    columns.push_back(col);
  }
  std::string cols;
  for (size_t i = 0; i < columns.size(); ++i) cols += (i ? ", " : "") + columns[i];
  ExecQuery("CREATE TABLE " + quoteName(tableName) + " (" + cols + ")");
}

TableMap::TableMap(SQLConnection& dbCon, std::string tableName, std::vector<std::string> keyFields,
                   std::vector<std::string> valueFields, bool fill)
    : db_(dbCon), table_(std::move(tableName)), keyFields_(std::move(keyFields)),
      valueFields_(std::move(valueFields)) {
  if (!fill) return;
  std::vector<std::string> fields = keyFields_;
  fields.insert(fields.end(), valueFields_.begin(), valueFields_.end());
  for (const List& row : db_.SelectTupleListTFC(table_, fields)) {
    // Splits the row at the number of key fields: with two of them, (1, 2, "x") gives the key (1,
    // 2) and the values ("x"). The min keeps the iterator inside a shorter row.
    const List key(row.begin(), row.begin() + std::min(row.size(), keyFields_.size()));
    const List values(row.begin() + key.size(), row.end());
    // Rows with equal keys overwrite one another, so the last one read stays.
    rows_[tupleKey(key)] = values;
  }
}

// Pads a short key with none; operator[] refuses such keys before they get here.
Criteria TableMap::keyCriteria(const List& key) const {
  Criteria c;
  for (size_t i = 0; i < keyFields_.size(); ++i) c.set(keyFields_[i], i < key.size() ? key[i] : Value());
  return c;
}

// Replaces the cached values with what the table holds now, so defaults and conversions made by
// the server show up. When the row is missing it throws and leaves the cache as it was.
void TableMap::reload(const List& key) {
  std::optional<List> row = db_.SelectTupleTFC(table_, valueFields_, keyCriteria(key));
  if (!row) throw SQLError("TableMap: no row in " + table_ + " for " + tupleKey(key).repr());
  rows_[tupleKey(key)] = *row;
}

// The position among the value fields is also the position in the cached row, since both the fill
// and reload select the fields in that order.
size_t TableMap::valueIndex(const std::string& field) const {
  auto it = std::find(valueFields_.begin(), valueFields_.end(), field);
  if (it == valueFields_.end()) throw KeyError(Value(field).repr());
  return static_cast<size_t>(it - valueFields_.begin());
}

TableMap::Entry TableMap::operator[](const List& key) {
  if (key.size() != keyFields_.size())
    throw ValueError("TableMap: a key of " + table_ + " has " + std::to_string(keyFields_.size()) +
                     " values, not " + std::to_string(key.size()));
  // Looks at the loaded rows, not at the table: with `fill` off, a key counts as missing at its
  // first use and is inserted.
  if (!has(key)) {
    List fields;
    for (const std::string& f : keyFields_) fields.push_back(f);
    Print("Adding " + table_ + " " + Value(fields).repr() + " " + tupleKey(key).repr());
    Dict row;
    for (size_t i = 0; i < keyFields_.size(); ++i) row.set(keyFields_[i], key[i]);
    // The row carries just the key fields, so the table must accept the value columns left out,
    // through defaults or NULL.
    db_.ExecInsertQuery(table_, row);
    db_.commitHelperWrite();
    // Runs after the commit, so on a side that commits helper writes the new row stays even if
    // reading it back fails.
    reload(key);
  }
  return Entry(*this, key);
}

// The reference points into the cached row; a reload of that key replaces the row, so copy the
// value if it is needed after a set().
const Value& TableMap::Entry::operator[](const std::string& field) const {
  return map_.rows_.at(tupleKey(key_)).at(map_.valueIndex(field));
}

void TableMap::Entry::set(const std::string& field, const Value& value) {
  // Skips the statement when nothing changes. Reading the field first also rejects a name outside
  // the value fields with KeyError before any SQL runs, so key columns can't be changed this way
  // unless they are listed as value fields too.
  if ((*this)[field] == value) return;
  Dict rec;
  for (size_t i = 0; i < map_.keyFields_.size(); ++i) rec.set(map_.keyFields_[i], key_[i]);
  rec.set(field, value);
  map_.db_.ExecUpdateQuery(map_.table_, rec, map_.keyFields_);
  // Rereads the row instead of storing `value`, so the cache holds the server's form, such as a
  // text the column type altered.
  map_.reload(key_);
}

}  // namespace zyn
