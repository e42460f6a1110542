/*
 * Reads and edits a tree of nodes and typed properties held in two SQL tables. IS2DB resolves
 * names or a path to a node by walking from uuid 1, and each node then queries its own children
 * and properties by uuid over the shared connection. A property row's type decides its form: types
 * below propTypeBlob become scalar objects from MakeIS2Prop, the others nodes from ClassifyBlob.
 * Scalar edits and changed blob nodes are only recorded on the owning node until
 * commitDirtyChildren writes them, whereas the delete methods run and commit at once.
 */
#include "support/db/ZynIS2.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "support/core/Logger.h"
#include "support/data/ZynDataFormat.h"

namespace zyn {

namespace {

constexpr std::int64_t kRootUuid = 1;
constexpr const char* kStructs = "IS2Structures";
constexpr const char* kProps = "IS2Properties";

// Statements written with "?"; the connection's own marker replaces each one.
constexpr const char* kChildUuidQ = "SELECT uuid FROM IS2Structures WHERE puuid = ? AND name = ?";
constexpr const char* kChildMapQ = "SELECT name, uuid FROM IS2Structures WHERE puuid = ?";
constexpr const char* kChildUuidsQ = "SELECT uuid FROM IS2Structures WHERE puuid = ?";
constexpr const char* kPropKeysQ = "SELECT propKey FROM IS2Properties WHERE uuid = ? ORDER BY propKey";
constexpr const char* kHasPropQ = "SELECT propKey FROM IS2Properties WHERE uuid = ? AND propKey = ?";
// Fetches both value columns, since the type that decides which one counts is only known once the
// row is here.
constexpr const char* kPropQ =
    "SELECT propType, propStrVal, propBlobVal FROM IS2Properties WHERE uuid = ? AND propKey = ?";
// This and the next statement split a node's properties at the same bound type: one takes it and
// above, the other all below, so no typed row lands in both lists. The scalar one leaves
// propBlobVal out and so moves no blob bytes.
constexpr const char* kBlobPropsQ =
    "SELECT propKey, propBlobVal, propType FROM IS2Properties WHERE uuid = ? AND propType >= ? ORDER BY propKey";
constexpr const char* kOtherPropsQ =
    "SELECT propKey, propType, propStrVal FROM IS2Properties WHERE uuid = ? AND propType < ? ORDER BY propKey";

// Replaces every "?" without looking at quoting, so a statement passed here must not hold a
// literal question mark.
std::string Sql(const SQLConnection& db, std::string_view text) {
  const std::string& m = db.builder().marker();
  std::string out;
  for (char c : text) {
    if (c == '?') out += m;
    else out += c;
  }
  return out;
}

std::string_view Trimmed(std::string_view s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  // Text of nothing but white space ends here. Past this point one other character is known to
  // exist, so find_last_not_of cannot fail.
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Accepts the text only when the number uses up all of it: " 42 " gives 42, while "42x", an empty
// text and a number too large for 64 bits give nothing.
std::optional<std::int64_t> ParseWhole(std::string_view text) {
  std::string_view t = Trimmed(text);
  // from_chars does not accept a leading plus sign, so it is taken off first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A whole number from a row value (integer columns may arrive as reals or text).
std::int64_t WholeNumber(const Value& v, const char* what) {
  if (v.isInt()) return v.asInt();
  if (v.isReal()) {
    const double d = v.asReal();
    // The bound lies just below 2^63 (about 9.223e18), because converting a double outside the
    // 64-bit range is undefined. 7.0 passes as 7; 7.5, NaN and infinity fall through to the error.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  if (v.isText())
    if (auto n = ParseWhole(v.asText())) return *n;
  throw TypeError(std::string("item store: ") + what + " is not a whole number: " + v.repr());
}

// A found uuid; none and 0 mean no node.
std::optional<std::int64_t> FoundUuid(const Value& v) {
  if (v.isNone()) return std::nullopt;
  const std::int64_t u = WholeNumber(v, "uuid");
  if (u == 0) return std::nullopt;
  return u;
}

// Drivers may deliver a text column as text or as bytes; both give the same string, with bytes
// taken over unconverted. None becomes empty text, so callers cannot tell the two apart.
std::string StoredText(const Value& v) {
  if (v.isNone()) return {};
  if (v.isText()) return v.asText();
  if (v.isBytes()) return v.asBytes().data;
  return v.str();
}

std::optional<std::int64_t> LookupChild(SQLConnection& db, std::int64_t parent, const std::string& name) {
  const List params{parent, name};
  return FoundUuid(db.SelectFieldQ(Sql(db, kChildUuidQ), &params));
}

// The typed value of a scalar row of a bulk read.
Value TypedValue(const std::string& key, const Value& type, const Value& stored) {
  const std::int64_t t = WholeNumber(type, "propType");
  // Checked before the object is built so that the error names the property as a blob, where
  // MakeIS2Prop would only report an unknown type number.
  if (t >= static_cast<std::int64_t>(propTypeBlob))
    throw TypeError("item store: " + key + " is a blob property, not a scalar one");
  // The object lives only for this conversion. Its uuid of 0 is a filler that can show up in
  // nothing but the text of a conversion error.
  return MakeIS2Prop(0, key, t, stored)->getVal();
}

[[noreturn]] void NotSettable(const IS2PropBase& p) {
  throw UnsupportedOperation(p.str() + ": a " + p.typeStr() + " property cannot be set");
}

}  // namespace

std::vector<std::string> IS2DatabaseNames(std::string_view serverName) {
  std::vector<std::string> out;
  for (std::string_view f : kIS2DatabaseNameFormats) {
    std::string name(f);
    // Relies on each format holding "%s"; without it find would give npos and replace would throw.
    name.replace(name.find("%s"), 2, serverName);
    out.push_back(std::move(name));
  }
  return out;
}

// Puts the escape character before each character LIKE would interpret, and before the escape
// character itself: "a_b" becomes "a!_b" and "5!" becomes "5!!". The caller adds the closing "%"
// afterwards, as it must stay a wildcard.
std::string IS2LikePrefix(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    // "[" opens a character class on SQL Server.
    if (c == kIS2LikeEscape || c == '%' || c == '_' || c == '[') out += kIS2LikeEscape;
    out += c;
  }
  return out;
}

// --- IS2DB ---

IS2DB::IS2DB(std::shared_ptr<SQLConnection> connection) : db_(std::move(connection)) {
  if (!db_) throw UsageError("IS2DB needs a connection");
}

// The deleter does nothing, so the shared pointer copied into every node never frees the caller's
// connection.
IS2DB::IS2DB(SQLConnection& connection) : db_(&connection, [](SQLConnection*) {}) {}

// Closes the connection itself, which nodes already handed out share.
void IS2DB::close() { db_->Close(); }

IS2StructPtr IS2DB::root() const { return std::make_shared<IS2Struct>(db_, kRootUuid, "root"); }

// Splits at each slash and keeps empty parts: "TP/Jobs" gives "TP" and "Jobs", but "/TP" gives an
// empty name first and is looked up as such. An empty path therefore asks for a child with an
// empty name, not for the root.
IS2StructPtr IS2DB::operator[](std::string_view path) const {
  if (path.find('\\') != std::string_view::npos)
    throw ValueError("item store path with a backslash: " + std::string(path));
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    names.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return getPath(names);
}

// Each name is looked up under the uuid found for the one before it, starting at the root, and the
// first miss ends the walk. No node objects are made for the levels in between, which is why the
// result has no parent.
IS2StructPtr IS2DB::getPath(const std::vector<std::string>& names) const {
  if (names.empty()) return root();
  std::int64_t uuid = kRootUuid;
  for (const std::string& name : names) {
    auto found = LookupChild(*db_, uuid, name);
    if (!found) return nullptr;
    uuid = *found;
  }
  return std::make_shared<IS2Struct>(db_, uuid, names.back());
}

std::vector<IS2StructPtr> IS2DB::getStructsWithPropValue(const std::string& propKey, const Value& propVal) const {
  const std::string table = db_->builder().join(kStructs, kProps, "uuid", "uuid");
  // Both joined tables have a uuid column, so the selected one is qualified.
  const auto rows = db_->SelectTupleListTFC(table, {"IS2Structures.name", "IS2Structures.uuid"},
                                            Criteria{{"propKey", propKey}, {"IS2Properties.propStrVal", propVal}});
  std::vector<IS2StructPtr> out;
  for (const List& r : rows) out.push_back(std::make_shared<IS2Struct>(db_, WholeNumber(r.at(1), "uuid"), StoredText(r.at(0))));
  return out;
}

// --- IS2Struct ---

IS2Struct::IS2Struct(std::shared_ptr<SQLConnection> db, std::int64_t uuid, std::string key, IS2Struct* parent)
    : TreeNode(parent, std::move(key)),
      db_(std::move(db)),
      uuid_(uuid),
      isPG_(std::string_view(db_->dbtype()) == "PostgreSQL") {}

std::string IS2Struct::str() const { return "IS2DB.IS2Struct<" + key() + ", " + std::to_string(uuid_) + ">"; }

std::vector<std::string> IS2Struct::structs() {
  // An empty map counts as not read, so a node without children is queried again and notices its
  // first child. A map with entries stays until a delete on this object resets it.
  if (!childMap_ || childMap_->empty()) {
    const List params{uuid_};
    std::map<std::string, std::int64_t> m;
    // Two children stored under one name collapse into one entry, and the row read last wins.
    for (const List& r : db_->SelectTupleListQ(Sql(*db_, kChildMapQ), &params))
      m[StoredText(r.at(0))] = WholeNumber(r.at(1), "uuid");
    childMap_ = std::move(m);
  }
  std::vector<std::string> names;
  for (const auto& [name, uuid] : *childMap_) names.push_back(name);
  return names;
}

// Once the map holds entries it has the last word: a name missing from it is reported absent
// without a query. Before that, each lookup is a query of its own and does not fill the map.
std::optional<std::int64_t> IS2Struct::childUuid(const std::string& name) {
  if (childMap_ && !childMap_->empty()) {
    auto it = childMap_->find(name);
    if (it == childMap_->end() || it->second == 0) return std::nullopt;
    return it->second;
  }
  return LookupChild(*db_, uuid_, name);
}

IS2StructPtr IS2Struct::getStruct(const std::string& name) {
  auto uuid = childUuid(name);
  if (!uuid) return nullptr;
  auto child = std::make_shared<IS2Struct>(db_, *uuid, name, this);
  // weak_from_this gives null for a node not owned by a shared pointer, where shared_from_this
  // would throw. Such a parent is then known to the child by raw pointer only and must outlive it.
  child->parentRef_ = weak_from_this().lock();
  return child;
}

std::vector<IS2StructPtr> IS2Struct::getStructs() {
  std::vector<IS2StructPtr> out;
  for (const std::string& name : structs())
    if (auto s = getStruct(name)) out.push_back(std::move(s));
  return out;
}

std::vector<std::string> IS2Struct::props() {
  const List params{uuid_};
  std::vector<std::string> out;
  for (const Value& v : db_->SelectFieldListQ(Sql(*db_, kPropKeysQ), &params)) out.push_back(StoredText(v));
  return out;
}

// Selects the key rather than the value, so the test does not fetch a large blob.
bool IS2Struct::hasProp(const std::string& name) {
  const List params{uuid_, name};
  return db_->SelectTupleQ(Sql(*db_, kHasPropQ), &params).has_value();
}

NodePtr IS2Struct::blobNode(const std::string& name, const Value& bytes, std::int64_t type) {
  // The type id goes to the classification only if it fits 32 bits; a larger one is passed as
  // absent instead of being cut to a wrong number.
  const auto typeID = type <= std::numeric_limits<std::uint32_t>::max()
                          ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(type))
                          : std::nullopt;
  NodePtr n = ClassifyBlob(this, name, StoredText(bytes), typeID, isPG_);
  // Expired entries are swept on each addition, as repeated getProp calls would otherwise grow the
  // list without end.
  std::erase_if(handedOut_, [](const std::weak_ptr<TreeNode>& w) { return w.expired(); });
  handedOut_.push_back(n);
  return n;
}

IS2Item IS2Struct::getProp(const std::string& name) {
  const List params{uuid_, name};
  auto row = db_->SelectTupleQ(Sql(*db_, kPropQ), &params);
  if (!row) return {};
  const std::int64_t type = WholeNumber(row->at(0), "propType");
  IS2Item item;
  // Column 1 is the text and column 2 the bytes; the type read from column 0 picks one. A blob
  // gets a new node on every call, separate from the one getBlobProps caches.
  if (type < static_cast<std::int64_t>(propTypeBlob)) item.scalar = MakeIS2Prop(uuid_, name, type, row->at(1));
  else item.blob = blobNode(name, row->at(2), type);
  return item;
}

IS2Item IS2Struct::operator[](const std::string& name) {
  // A child node hides a property of the same name; getProp still reaches the property.
  if (auto child = getStruct(name)) return IS2Item{std::move(child), nullptr, nullptr};
  return getProp(name);
}

// Builds the result from matching property rows, so a child that has none of the keys is missing
// from the map rather than present with empty entries.
std::map<std::string, List> IS2Struct::getChildPropValsForKeys(const std::vector<std::string>& keys) {
  std::map<std::string, List> out;
  if (keys.empty()) return out;  // "IN ()" is not SQL, and no key matches nothing
  List keyList(keys.begin(), keys.end());
  const std::string table = db_->builder().join(kStructs, kProps, "uuid", "uuid");
  const auto rows = db_->SelectTupleListTFC(table, {"name", "propKey", "propType", "propStrVal"},
                                            Criteria{{"IS2Structures.puuid", uuid_}, {"propKey", Value(keyList)}});
  for (const List& r : rows) {
    const std::string child = StoredText(r.at(0));
    const std::string key = StoredText(r.at(1));
    const Value v = TypedValue(key, r.at(2), r.at(3));
    // The first row of a child creates its full-length list, and later rows fill in their places.
    List& vals = out.try_emplace(child, List(keys.size())).first->second;
    // Runs through all keys without stopping, so a repeated key is filled at each place: for keys
    // a, b, a and a child holding only a = 5, the list is 5, none, 5.
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) vals[i] = v;
  }
  return out;
}

std::map<std::string, Value> IS2Struct::getPropValsForKeysThatStartWith(const std::string& prefix) {
  const auto& b = db_->builder();
  const std::string table = b.join(kStructs, kProps, "uuid", "uuid");
  // For the prefix "job_" the bound pattern is "job!_%", which matches "job_1" but not "jobs1".
  // The ESCAPE clause must name the character IS2LikePrefix uses.
  Comparison like{" LIKE " + b.marker() + " ESCAPE '" + kIS2LikeEscape + "'", Value(IS2LikePrefix(prefix) + "%"), {}};
  const auto rows = db_->SelectTupleListTFC(table, {"propKey", "propType", "propStrVal"},
                                            Criteria{{"IS2Structures.uuid", uuid_}, {"propKey", std::move(like)}});
  std::map<std::string, Value> out;
  for (const List& r : rows) {
    const std::string key = StoredText(r.at(0));
    // A blob property under the prefix makes TypedValue throw, so the call then gives no partial
    // result.
    out[key] = TypedValue(key, r.at(1), r.at(2));
  }
  return out;
}

std::map<std::string, std::int64_t> IS2Struct::getIntegerProps() {
  const auto rows = db_->SelectTupleListTFC(
      kProps, {"propKey", "propStrVal"},
      Criteria{{"IS2Properties.uuid", uuid_}, {"propType", static_cast<std::int64_t>(propTypeInteger)}});
  std::map<std::string, std::int64_t> out;
  for (const List& r : rows) {
    const std::string key = StoredText(r.at(0));
    // Goes through the property object to get its parsing; a stored text that is no whole number
    // ends the call with ValueError.
    out[key] = MakeIS2Prop(uuid_, key, propTypeInteger, r.at(1))->getVal().asInt();
  }
  return out;
}

const std::vector<NodePtr>& IS2Struct::getBlobProps() {
  if (!blobProps_) {
    const List params{uuid_, static_cast<std::int64_t>(propTypeBlob)};
    // Collected in a local list first: if a row throws, the cache stays unset and the next call
    // reads again.
    std::vector<NodePtr> nodes;
    for (const List& r : db_->SelectTupleListQ(Sql(*db_, kBlobPropsQ), &params))
      nodes.push_back(blobNode(StoredText(r.at(0)), r.at(1), WholeNumber(r.at(2), "propType")));
    blobProps_ = std::move(nodes);
  }
  return *blobProps_;
}

const std::vector<IS2PropPtr>& IS2Struct::getOtherProps() {
  if (!otherProps_) {
    const List params{uuid_, static_cast<std::int64_t>(propTypeBlob)};
    std::vector<IS2PropPtr> objs;
    for (const List& r : db_->SelectTupleListQ(Sql(*db_, kOtherPropsQ), &params))
      objs.push_back(MakeIS2Prop(uuid_, StoredText(r.at(0)), WholeNumber(r.at(1), "propType"), r.at(2)));
    otherProps_ = std::move(objs);
  }
  return *otherProps_;
}

void IS2Struct::show(int maxnesting, int nesting) {
  // A negative level is raised to 0, since converted to size_t it would ask for an enormous
  // string.
  Print(std::string(static_cast<size_t>(std::max(nesting, 0)), '\t') + key());
  if (nesting < maxnesting)
    for (const auto& s : getStructs()) s->show(maxnesting, nesting + 1);
}

std::string IS2Struct::getTreeLabel() { return key() + " (uuid=" + std::to_string(uuid_) + ")"; }

std::vector<NodePtr> IS2Struct::getTreeChildren() {
  std::vector<NodePtr> out;
  for (auto& s : getStructs()) out.push_back(std::move(s));
  // The blob nodes come from the cache, so the browser gets the same objects on each call, while
  // the child nodes before them are made anew.
  const auto& blobs = getBlobProps();
  out.insert(out.end(), blobs.begin(), blobs.end());
  return out;
}

std::vector<NodeProperty> IS2Struct::getNodeProperties() {
  std::vector<NodeProperty> out;
  // Hands out the cached objects themselves, so an edit through updatePropertyValue shows in
  // properties already listed.
  for (const auto& p : getOtherProps()) out.emplace_back(p->key(), p);
  return out;
}

Value IS2Struct::getPropertyValue(const std::string& name) {
  IS2Item item = getProp(name);
  if (item.scalar) return item.scalar->getVal();
  if (item.blob) return item.blob->asPy();
  throw KeyError(str() + " has no property " + QuoteText(name));
}

std::string IS2Struct::updatePropertyValue(const std::string& name, const Value& value) {
  IS2Item item = getProp(name);
  if (item.blob) throw UnsupportedOperation(str() + ": " + name + " is a blob property; edit its node");
  if (!item.scalar) throw KeyError(str() + " has no property " + QuoteText(name));
  // Throws for a wrong value or a type that cannot be set, before anything is recorded.
  item.scalar->setVal(value);
  // Keyed by name, so of several edits before a commit only the last is written. Until then
  // getProp still reads the old text from the database.
  changedProps_[name] = item.scalar->val();
  // The cached row object shows the new text too.
  if (otherProps_)
    for (const auto& p : *otherProps_)
      if (p->key() == name) p->update(Value(item.scalar->val()));
  return item.scalar->valStr();
}

// dirtyChildren_ holds raw pointers, so the matching shared pointer is looked up in handedOut_ and
// kept in held_. Without it, a caller dropping its last reference would leave a dangling pointer
// for the commit.
void IS2Struct::setDirtyChild(TreeNode* child) {
  if (std::find(dirtyChildren_.begin(), dirtyChildren_.end(), child) != dirtyChildren_.end()) return;
  dirtyChildren_.push_back(child);
  for (const auto& w : handedOut_) {
    NodePtr n = w.lock();
    if (n.get() == child) {
      // The node may still be held from the previous commit, so it is added only if absent.
      if (std::find(held_.begin(), held_.end(), n) == held_.end()) held_.push_back(std::move(n));
      break;
    }
  }
}

void IS2Struct::clearDirty(std::vector<TreeNode*>& refresh) {
  // The list is emptied before the children are called, so the loop below runs over a copy that
  // nothing else changes. The clear that follows is needed because a moved-from vector has no
  // guaranteed content.
  std::vector<TreeNode*> children = std::move(dirtyChildren_);
  dirtyChildren_.clear();
  changedProps_.clear();
  // Those just written stay alive for the caller's refresh; earlier ones are let go.
  std::erase_if(held_, [&](const NodePtr& n) {
    return std::find(children.begin(), children.end(), n.get()) == children.end();
  });
  // Raw pointers go to the caller here; held_ keeps the nodes it has for them alive until the next
  // clearDirty.
  refresh.insert(refresh.end(), children.begin(), children.end());
  for (TreeNode* c : children) c->clearDirty(refresh);
}

// Gathers blob bytes, runs the scalar updates, then the blob updates, and commits them together.
// The records are cleared only after the commit, so an exception on the way leaves them in place
// and the node still dirty.
std::vector<TreeNode*> IS2Struct::commitDirtyChildren() {
  // All blob values first: a node that cannot write itself stops the commit before any
  // statement runs.
  std::vector<std::pair<std::string, std::string>> blobs;
  for (TreeNode* c : dirtyChildren_) blobs.emplace_back(c->key(), c->getBlobVal());
  const std::vector<std::string> primaryKeys{"uuid", "propKey"};
  for (const auto& [name, text] : changedProps_)
    db_->ExecUpdateQuery(kProps, Dict{{"uuid", uuid_}, {"propKey", name}, {"propStrVal", text}}, primaryKeys);
  for (auto& [name, bytes] : blobs)
    db_->ExecUpdateQuery(kProps, Dict{{"uuid", uuid_}, {"propKey", name}, {"propBlobVal", Bytes(std::move(bytes))}},
                         primaryKeys);
  db_->Commit();
  // This node goes in first, and clearDirty appends the written children behind it.
  std::vector<TreeNode*> refresh{this};
  clearDirty(refresh);
  return refresh;
}

// Prints before running, so a statement that fails has already been shown with its parameters.
void IS2Struct::printAndRun(const BuiltQuery& q) {
  Print(q.text + " " + Value(q.params).repr());
  db_->ExecQuery(q.text, q.params);
}

void IS2Struct::deleteChild(const std::string& name) {
  printAndRun(db_->builder().BuildDeleteQuery(kProps, Criteria{{"uuid", uuid_}, {"propKey", name}}));
  db_->Commit();
  // Pending edits of the property are dropped with it, so that a later commit does not try to
  // write a property that is gone.
  changedProps_.erase(name);
  std::erase_if(dirtyChildren_, [&](TreeNode* c) { return c->key() == name; });
  if (blobProps_) std::erase_if(*blobProps_, [&](const NodePtr& n) { return n->key() == name; });
  if (otherProps_) std::erase_if(*otherProps_, [&](const IS2PropPtr& p) { return p->key() == name; });
}

// A yes always rests on a fresh query, because structs asks again whenever its map is empty; a no
// may come from the cached map.
bool IS2Struct::canDelete() { return structs().empty(); }

// Removes the properties before the node row and leaves the commit to the caller, so both deletes
// can be committed as one step.
void IS2Struct::deleteRows(std::int64_t uuid) {
  const auto& b = db_->builder();
  printAndRun(b.BuildDeleteQuery(kProps, Criteria{{"uuid", uuid}}));
  printAndRun(b.BuildDeleteQuery(kStructs, Criteria{{"uuid", uuid}}));
}

void IS2Struct::delete_() {
  deleteRows(uuid_);
  db_->Commit();
  childMap_.reset();
  blobProps_.reset();
  otherProps_.reset();
}

void IS2Struct::deleteSubtree(std::int64_t root) {
  // Depth first on a stack of its own, as a stored chain is as deep as the store is large. A
  // node met twice (a cycle in the stored parents) is deleted once.
  struct Visit {
    std::int64_t uuid;
    List children;
    // Index of the next child to enter; once it reaches the number of children, the node itself is
    // due for deletion.
    std::size_t next = 0;
  };
  std::unordered_set<std::int64_t> seen;
  std::vector<Visit> path;
  const auto enter = [&](std::int64_t uuid) {
    // Marked on entry, not on deletion, so a child that points back to a node still on the path is
    // skipped.
    seen.insert(uuid);
    const List params{uuid};
    path.push_back({uuid, db_->SelectFieldListQ(Sql(*db_, kChildUuidsQ), &params)});
  };
  // With a root 5 whose children are 6 and 7, the loop enters 5, then 6 and deletes it, then 7 and
  // deletes it, and last deletes 5.
  enter(root);
  while (!path.empty()) {
    Visit& at = path.back();
    if (at.next < at.children.size()) {
      // The index moves on before enter is called, because its push_back may reallocate the path
      // and invalidate the reference; nothing touches the reference after that.
      const auto child = FoundUuid(at.children[at.next++]);
      if (child && !seen.count(*child)) enter(*child);
      continue;
    }
    deleteRows(at.uuid);
    // One commit per node: a failure part way leaves the nodes above it in place, still linked to
    // the root of the deletion.
    db_->Commit();
    path.pop_back();
  }
}

void IS2Struct::deleteRecursive() {
  deleteSubtree(uuid_);
  childMap_.reset();
  blobProps_.reset();
  otherProps_.reset();
}

// --- scalar properties ---

IS2PropBase::IS2PropBase(std::int64_t uuid, std::string key, std::string stored)
    : TreeVal(Value(std::move(stored)), Base::Text), uuid_(uuid), key_(std::move(key)) {}

std::string IS2PropBase::str() const {
  return "IS2Prop<" + key_ + ", " + std::to_string(uuid_) + ", " + typeStr() + ", " + valStr() + ">";
}

namespace {
std::int64_t WholeOf(const IS2PropBase& p) {
  if (auto n = ParseWhole(p.val())) return *n;
  throw ValueError(p.str() + ": the stored text is not a whole number");
}
}  // namespace

std::string IS2PropBoolean::typeStr() const { return std::string(propTypeStrBoolean); }
// Only the exact text "t" is true; any other text, including "T", "1" or an empty one, reads as
// false without an error.
Value IS2PropBoolean::getVal() const { return Value(val() == "t"); }
void IS2PropBoolean::setVal(const Value& v) { store(v.truthy() ? "t" : "f"); }

std::string IS2PropInteger::typeStr() const { return std::string(propTypeStrInteger); }
Value IS2PropInteger::getVal() const { return Value(WholeOf(*this)); }
void IS2PropInteger::setVal(const Value& v) {
  if (!v.isInt() && !v.isBool())
    throw TypeError(str() + ": an Integer property takes a whole number, not a " + v.kindName());
  // A bool is stored as a number, true as "1" and false as "0".
  store(std::to_string(v.isBool() ? std::int64_t(v.asBool()) : v.asInt()));
}

std::string IS2PropFloat::typeStr() const { return std::string(propTypeStrFloat); }
// Parses like ParseWhole, with the whole trimmed text required: "+1.5" gives 1.5 and "1.5 m"
// throws. from_chars ignores the locale, so the decimal sign is always a point.
Value IS2PropFloat::getVal() const {
  std::string_view t = Trimmed(val());
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw ValueError(str() + ": the stored text is not a number");
  return Value(d);
}
void IS2PropFloat::setVal(const Value&) { NotSettable(*this); }

std::string IS2PropString::typeStr() const { return std::string(propTypeStrString); }
Value IS2PropString::getVal() const { return Value(val()); }
void IS2PropString::setVal(const Value& v) { store(v.str()); }

std::string IS2PropUTFString::typeStr() const { return std::string(propTypeStrUTFString); }
Value IS2PropUTFString::getVal() const { return Value(val()); }
// Bytes are stored as they are; any other value is stored as its display text.
void IS2PropUTFString::setVal(const Value& v) { store(v.isBytes() ? v.asBytes().data : v.str()); }

std::string IS2PropDateTime::typeStr() const { return std::string(propTypeStrDateTime); }
Value IS2PropDateTime::getVal() const { return Value(propDateTime2PyDate(WholeOf(*this))); }
// str puts this text into error messages, so it must not throw on a bad stored value: text that is
// no number, or a number the conversion rejects, is shown as stored.
std::string IS2PropDateTime::valStr() const {
  // A display text even for a stored text that does not convert.
  if (auto n = ParseWhole(val())) {
    try {
      return propDateTime2PyDate(*n).str();
    } catch (const ValueError&) {
    }
  }
  return val();
}
void IS2PropDateTime::setVal(const Value&) { NotSettable(*this); }

// Does not check the stored text against the type; a mismatch surfaces only when getVal is called.
IS2PropPtr MakeIS2Prop(std::int64_t uuid, std::string key, std::int64_t type, const Value& stored) {
  std::string text = StoredText(stored);
  switch (type) {
    case propTypeBoolean: return std::make_shared<IS2PropBoolean>(uuid, std::move(key), std::move(text));
    case propTypeInteger: return std::make_shared<IS2PropInteger>(uuid, std::move(key), std::move(text));
    case propTypeFloat: return std::make_shared<IS2PropFloat>(uuid, std::move(key), std::move(text));
    case propTypeString: return std::make_shared<IS2PropString>(uuid, std::move(key), std::move(text));
    case propTypeUTFString: return std::make_shared<IS2PropUTFString>(uuid, std::move(key), std::move(text));
    case propTypeDateTime: return std::make_shared<IS2PropDateTime>(uuid, std::move(key), std::move(text));
    // The key is still intact here, as only the case that runs moves it.
    default: throw TypeError("item store: no scalar property class for type " + std::to_string(type) + " (" + key + ")");
  }
}

}  // namespace zyn
