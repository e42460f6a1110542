/*
 * Assembles SELECT, INSERT, UPDATE and DELETE text from tables, columns and criteria, and collects
 * the values to bind beside it. Column names go through the virtual SQLKey, which calls itself on
 * the pieces of a compound name, while table names enter statements as given so that the text from
 * join can stand there. The shared rule is order: a value is appended to the params list in the
 * same sequence as its marker appears in the text, so clauses must be built in the order they are
 * written. BuildCriteria walks the criteria tree and hands each leaf entry to condition, which
 * does that appending.
 */
#include "support/sql/SQLQueryBuilder.h"

namespace zyn {

namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  // Both ends are inclusive, hence the + 1: "  a b " gives b = 2 and e = 4, so three characters
  // are kept.
  return s.substr(b, e - b + 1);
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, since the unsigned subtraction would wrap for a text shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void appendMembers(const Value& v, List& params) {
  for (const Value& m : v.items()) params.push_back(m);
}

}  // namespace

std::string QuoteWithDoubling(const std::string& text, char open, char close) {
  std::string out(1, open);
  for (char c : text) {
    out += c;
    // Doubling the closing character keeps it from ending the name: a]b in brackets becomes
    // [a]]b].
    if (c == close) out += c;
  }
  out += close;
  return out;
}

std::string QuoteBracketName(const std::string& name) { return QuoteWithDoubling(name, '[', ']'); }
std::string QuoteDoubleName(const std::string& name) { return QuoteWithDoubling(name, '"', '"'); }

std::string QuoteParts(const std::string& name, const std::function<std::string(const std::string&)>& quote) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    // start is 0 just for the first part; after any point it is at least 1, so even a name with a
    // leading point gets its separator back.
    if (start) out += '.';
    out += quote(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

// timegm reads the fields as UTC, whatever the TZ setting. The result is whole seconds, so a
// caller that needs the microseconds must carry them separately and hand them to FromUtcSeconds.
std::int64_t UtcSeconds(const DateTime& t) {
  std::tm tm = BrokenDown(t);
  return static_cast<std::int64_t>(timegm(&tm));
}

DateTime FromUtcSeconds(std::int64_t seconds, int microsecond) {
  const time_t tt = static_cast<time_t>(seconds);
  std::tm r{};
  gmtime_r(&tt, &r);
  // tm counts years from 1900 and months from 0, so second 0 becomes 1970-01-01 00:00:00.
  return DateTime{r.tm_year + 1900, r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec, microsecond};
}

Criteria::Criteria(std::initializer_list<Entry> entries) {
  // Going through set means a repeated key keeps its first position but takes the last condition.
  for (const Entry& e : entries) set(e.first, e.second);
}

Criteria::Criteria(const Dict& dict) {
  for (const auto& [k, v] : dict) {
    if (!k.isText()) throw TypeError(std::string("criteria keys must be str, not ") + k.kindName());
    set(k.asText(), v);
  }
}

Criteria Criteria::Or(Criteria left, Criteria right) {
  Criteria c;
  // The node is immutable and shared, so copying a criteria tree copies a pointer rather than its
  // branches. entries_ stays empty in this form.
  c.node_ = std::make_shared<const Node>(Node{true, std::move(left), std::move(right)});
  return c;
}

Criteria Criteria::And(Criteria left, Criteria right) {
  Criteria c;
  c.node_ = std::make_shared<const Node>(Node{false, std::move(left), std::move(right)});
  return c;
}

void Criteria::set(const std::string& key, Condition c) {
  if (node_) throw UsageError("cannot set an entry on an OR/AND criteria node");
  // A linear search keeps insertion order, which decides the order of the conditions in the text
  // and of their bound values.
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(c);
      return;
    }
  }
  entries_.emplace_back(key, std::move(c));
}

const std::vector<Criteria::Entry>& Criteria::entries() const {
  if (node_) throw UsageError("an OR/AND criteria node has no entries");
  return entries_;
}

std::string SQLQueryBuilder::SQLKey(const std::string& k) const {
  if (k == "*" || (!k.empty() && k[0] == '[')) return k;
  // A parenthesis marks an expression such as COUNT(*), which would turn into a column name if
  // quoted.
  if (k.find('(') != std::string::npos) return k;
  // The direction is taken off before the split at points. Otherwise the SQL Server side would
  // quote it into the last part; this way "T.Name DESC" gives [T].[Name] DESC.
  for (const char* dir : {" ASC", " DESC"}) {
    if (endsWith(k, dir)) return SQLKey(trim(k.substr(0, k.size() - std::string(dir).size()))) + dir;
  }
  if (k.find('.') != std::string::npos) {
    // The SQL Server side brackets every part, a star included.
    return QuoteParts(k, [&](const std::string& part) {
      return isSQLServerSide() ? QuoteBracketName(part) : SQLKey(part);
    });
  }
  if (!isSQLServerSide()) {
    const size_t as = k.find(" AS ");
    // The split at points comes earlier, so "T.Col AS X" arrives here as "Col AS X" and ends as
    // [T].[Col] AS [X] with this class's quoting. The 4 is the length of " AS ".
    if (as != std::string::npos) return SQLKey(k.substr(0, as)) + " AS " + SQLKey(k.substr(as + 4));
  }
  return QuoteBracketName(k);
}

std::string SQLQueryBuilder::markers(size_t n, const char* sep) const {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += marker_;
  }
  return out;
}

Comparison SQLQueryBuilder::NE(Value v) const {
  if (v.isNone()) return {" IS NOT NULL", Value(), {}};
  if (v.isSequence()) {
    // The size is read before v is moved into the result. Three members give " NOT IN (?,?,?)"
    // with the marker "?".
    const size_t n = v.items().size();
    return {" NOT IN (" + markers(n, ",") + ")", std::move(v), {}};
  }
  return compare(" <> ", std::move(v));
}

std::string SQLQueryBuilder::condition(const std::string& key, const Condition& c,
                                       List& params) const {
  const std::string k = SQLKey(key);
  if (const SubQuery* s = c.subQuery()) {
    // The sub-select's values go in at this point because its markers stand here, after those of
    // earlier conditions and before those of later ones.
    for (const Value& p : s->query.params) params.push_back(p);
    return k + " IN (" + s->query.text + ")";
  }
  if (const Comparison* cmp = c.comparison()) {
    if (cmp->variable) {
      std::string frag = cmp->fragment;
      const size_t at = frag.find(marker_);
      // The column takes the marker's place and the method returns without touching params, so the
      // remaining markers and values stay in step.
      if (at != std::string::npos) frag.replace(at, marker_.size(), SQLKey(cmp->variable->name));
      return k + frag;
    }
    // An absent value adds nothing, which suits the " IS NOT NULL" fragment from NE, as it holds
    // no marker.
    if (cmp->value.isSequence())
      appendMembers(cmp->value, params);
    else if (!cmp->value.isNone())
      params.push_back(cmp->value);
    return k + cmp->fragment;
  }
  // The other two alternatives have returned by now, so the pointer is not null.
  const Value& v = *c.value();
  if (v.isNone()) return k + " IS NULL";
  if (v.isSequence()) {
    appendMembers(v, params);
    return k + " IN (" + markers(v.items().size(), ",") + ")";
  }
  params.push_back(v);
  return k + " = " + marker_;
}

std::string SQLQueryBuilder::BuildCriteria(const Criteria& criteria, List& params) const {
  if (const Criteria::Node* n = criteria.node()) {
    // Left and right are built in separate statements because operands of one + expression have no
    // fixed evaluation order, and the right side's values could then be appended first. The
    // parentheses keep each branch whole when AND and OR are nested.
    const std::string l = BuildCriteria(n->left, params);
    const std::string r = BuildCriteria(n->right, params);
    return "(" + l + (n->isOr ? ") OR (" : ") AND (") + r + ")";
  }
  std::vector<std::string> parts;
  for (const auto& [key, cond] : criteria.entries()) parts.push_back(condition(key, cond, params));
  return joined(parts, " AND ");
}

BuiltQuery SQLQueryBuilder::BuildSelectQueryTFC(const std::string& tableName,
                                                const std::vector<std::string>& fieldList,
                                                const Criteria& criteria,
                                                const SelectOptions& opts) const {
  std::vector<std::string> fields;
  for (const std::string& f : fieldList) fields.push_back(SQLKey(f));
  BuiltQuery q;
  if (selectWithDistinct())
    q.text = "SELECT " + std::string(opts.distinct ? "DISTINCT" : "") + " " + joined(fields, ", ") +
             " FROM " + tableName;
  else
    q.text = "SELECT " + joined(fields, ", ") + " FROM " + tableName;
  // WHERE is built before HAVING, so its values precede the HAVING values just as its markers do.
  if (!criteria.empty()) q.text += " WHERE " + BuildCriteria(criteria, q.params);
  if (!opts.groupList.empty()) {
    std::vector<std::string> group;
    for (const std::string& g : opts.groupList) group.push_back(SQLKey(g));
    q.text += " GROUP BY " + joined(group, ", ");
    if (!opts.groupCriteria.empty()) q.text += " HAVING " + BuildCriteria(opts.groupCriteria, q.params);
  }
  if (!opts.sortOrder.empty()) {
    std::vector<std::string> sort;
    for (const std::string& s : opts.sortOrder) sort.push_back(SQLKey(s));
    q.text += " ORDER BY " + joined(sort, ", ");
  }
  // The limit is written into the text as a number and adds nothing to params.
  if (selectWithDistinct() && opts.limit) q.text += " LIMIT " + std::to_string(*opts.limit);
  return q;
}

BuiltQuery SQLQueryBuilder::BuildInsertQuery(const std::string& tableName, const Dict& recDict) const {
  std::vector<std::string> keys;
  List values;
  // One pass fills both lists, so each value has the same index as its column.
  for (const auto& [k, v] : recDict) {
    keys.push_back(k.asText());
    values.push_back(v);
  }
  return BuildInsertListQuery(tableName, keys, std::move(values));
}

// The marker count comes from keys, so values must hold one entry per key, in the same order.
BuiltQuery SQLQueryBuilder::BuildInsertListQuery(const std::string& tableName,
                                                 const std::vector<std::string>& keys,
                                                 List values) const {
  std::vector<std::string> quoted;
  for (const std::string& k : keys) quoted.push_back(SQLKey(k));
  return {"INSERT INTO " + tableName + " (" + joined(quoted, ", ") + ") VALUES (" +
              markers(keys.size(), ", ") + ")",
          std::move(values)};
}

BuiltQuery SQLQueryBuilder::buildUpdate(
    const std::string& tableName, const Dict& recDict, const std::vector<std::string>& primaryKeys,
    const std::vector<std::pair<std::string, std::string>>& literals) const {
  // Without all of its key fields the statement would change every row, or many.
  if (primaryKeys.empty()) throw SQLError("BuildUpdateQuery: no primary-key fields given for " + tableName);
  for (const std::string& key : primaryKeys)
    if (!recDict.contains(Value(key)))
      throw SQLError("BuildUpdateQuery: the record for " + tableName + " lacks its primary-key field \"" + key + "\"");
  // Key conditions are collected apart because WHERE follows SET. A record {id: 7, name: "A"} with
  // key id gives SET [name] = ? WHERE [id] = ? and params "A", 7, although id comes first in the
  // record.
  Criteria keyCriteria;
  std::vector<std::string> assignments;
  BuiltQuery q;
  for (const auto& [kv, v] : recDict) {
    const std::string& k = kv.asText();
    // The key test precedes the literal lookup, so a key field that also appears in literals still
    // goes to the WHERE clause.
    if (std::find(primaryKeys.begin(), primaryKeys.end(), k) != primaryKeys.end()) {
      keyCriteria.set(k, v);
      continue;
    }
    auto lit = std::find_if(literals.begin(), literals.end(), [&](const auto& l) { return l.first == k; });
    if (lit != literals.end()) {
      assignments.push_back(SQLKey(k) + " = " + lit->second);
    } else {
      assignments.push_back(SQLKey(k) + " = " + marker_);
      q.params.push_back(v);
    }
  }
  q.text = "UPDATE " + tableName + " SET " + joined(assignments, ", ") + " WHERE " + BuildCriteria(keyCriteria, q.params);
  return q;
}

BuiltQuery SQLQueryBuilder::BuildDeleteQuery(const std::string& tableName, const Criteria& criteria) const {
  BuiltQuery q{"DELETE FROM " + tableName, {}};
  // With empty criteria, the default, there is no WHERE and the statement covers the whole table.
  if (!criteria.empty()) q.text += " WHERE " + BuildCriteria(criteria, q.params);
  return q;
}

std::string SQLQueryBuilder::joinSide(const std::string& table, const std::optional<std::string>& alias,
                                      const std::optional<std::string>& ref, const JoinField& field,
                                      std::string& fieldText) const {
  std::string side, reference;
  bool haveRef = true;
  // An earlier join is recognised by the upper-case word in its text. It is put in parentheses
  // unquoted, its alias is not used, and its columns are reached through ref.
  if (table.find("JOIN") != std::string::npos) {
    side = "(" + table + ")";
    if (ref)
      reference = *ref;
    else
      haveRef = false;
  } else if (alias) {
    side = SQLKey(table) + " AS " + SQLKey(*alias);
    reference = *alias;
  } else {
    side = SQLKey(table);
    reference = table;
  }
  if (field.table) {
    fieldText = SQLKey(*field.table) + "." + SQLKey(field.field);
    // On the SQL Server side a field that names its own table is enough for an earlier join; the
    // driver side still requires ref.
    haveRef = haveRef || isSQLServerSide();
  } else if (!isSQLServerSide() && field.field.find('.') != std::string::npos) {
    // A qualified field on the driver side is taken as written, without quoting.
    fieldText = field.field;
  } else {
    // The empty text is a placeholder, since the check below throws whenever there is no
    // reference.
    fieldText = haveRef ? SQLKey(reference) + "." + SQLKey(field.field) : std::string();
  }
  if (!haveRef)
    throw SQLError("join: the side \"" + table + "\" is an earlier join and needs its reference name");
  return side;
}

std::string SQLQueryBuilder::join(const std::string& tableLeft, const std::string& tableRight,
                                  const JoinField& fieldLeft, const JoinField& fieldRight,
                                  const JoinOptions& opts) const {
  std::string fl, fr;
  // Each call also fills the ON text of its side, so both must run before the result is put
  // together. Tables A and B with fields id and aid give [A] INNER JOIN [B] ON [A].[id] =
  // [B].[aid] under this class's quoting; passing that back as the left table requires refLeft,
  // for example A.
  const std::string l = joinSide(tableLeft, opts.aliasLeft, opts.refLeft, fieldLeft, fl);
  const std::string r = joinSide(tableRight, opts.aliasRight, opts.refRight, fieldRight, fr);
  return l + " " + opts.joinType + " JOIN " + r + " ON " + fl + " = " + fr;
}

}  // namespace zyn
