// Node model and value objects.
#include "support/data/ZynDataNode.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include "support/core/Logger.h"
#include "support/data/ZynDataKinds.h"
#include "support/xml/ZynXML.h"

namespace zyn {

namespace fs = std::filesystem;

// --- value objects ---

TreeVal::TreeVal(Value value, Base base) : value_(std::move(value)), base_(base) {
  // Of the bases, Text is the one checked here. The others are checked against their value when
  // update() replaces it.
  if (base_ == Base::Text && !value_.isText()) throw TypeError("a text value object needs text");
}

// Replaces the value but not the base, so a property keeps its type through edits. The check comes
// before the assignment, which means a refused value leaves the old one in place.
void TreeVal::update(const Value& value) {
  bool ok = false;
  switch (base_) {
    case Base::Boolean: ok = value.isBool(); break;
    case Base::Integer: ok = value.isInt() || value.isBool(); break;
    case Base::Real: ok = value.isReal(); break;
    case Base::Text: case Base::Name: ok = value.isText(); break;
    case Base::DateTime: ok = value.isDateTime(); break;
    case Base::Null: ok = value.isNone(); break;
  }
  if (!ok) throw TypeError(typeStr() + " cannot hold a value of kind " + value.kindName());
  // An Integer also takes a boolean, but stores it as a number: true becomes 1, and valStr() then
  // shows "1" instead of "True".
  value_ = (base_ == Base::Integer && value.isBool()) ? Value(std::int64_t(value.asBool())) : value;
}

// Chooses the format by the kind of the stored value, not by base_, so two bases that hold text
// are shown alike.
std::string TreeVal::valStr() const {
  switch (value_.kind()) {
    case Value::Kind::Bool: return value_.asBool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(value_.asInt());
    case Value::Kind::Real: return RealRepr(value_.asReal());
    case Value::Kind::Text: return value_.asText();
    case Value::Kind::DateTime: {
      DateTime t = value_.asDateTime();
      // Cleared on a local copy: the display stops at whole seconds while the stored value keeps
      // its fraction.
      t.microsecond = 0;
      return t.str();
    }
    default: return value_.str();
  }
}

// Treats x as a count of seconds in which kBlobDateTime2001 stands for the start of 2001. An x
// equal to that constant gives 2001-01-01 00:00:00, and one larger by 86400 gives 2001-01-02.
DateTime propDateTime2PyDate(std::int64_t x) {
  return DateTime{2001, 1, 1, 0, 0, 0, 0}.plusSeconds(x - kBlobDateTime2001);
}

// --- node protocol ---

TreeNode::TreeNode(TreeNode* parent, std::string key) : parent_(parent), key_(std::move(key)) {}

// Joins the keys from the root down with dots. The root adds no leading dot, so key "b" under root
// "a" gives "a.b".
std::string TreeNode::path() const { return parent_ ? parent_->path() + "." + key_ : key_; }

std::vector<ColumnHeader> TreeNode::getColumnHeaders() {
  return {{"Name", 0.3}, {"Type", 0.1}, {"Value", 0.5}};
}

std::vector<std::string> TreeNode::getColumnStrings(const NodeProperty& row) {
  return {row.first, row.second->typeStr(), row.second->valStr()};
}

std::optional<std::string> TreeNode::getTextInfo() {
  auto props = getNodeProperties();
  if (props.empty()) return std::nullopt;
  // Sorts a local copy, so the order in which getNodeProperties lists them is unaffected.
  // Properties with equal names keep their relative order. The comparison is bytewise, which puts
  // "B" before "a".
  std::stable_sort(props.begin(), props.end(),
                   [](const NodeProperty& a, const NodeProperty& b) { return a.first < b.first; });
  std::string out;
  for (size_t i = 0; i < props.size(); ++i) {
    if (i) out += '\n';
    out += props[i].first + ": " + QuoteText(props[i].second->valStr());
  }
  return out;
}

Value TreeNode::asPy() { throw UnsupportedOperation(path() + " has no plain value"); }

Value TreeNode::getPropertyValue(const std::string& name) {
  throw UnsupportedOperation(path() + " does not give the property " + name);
}

std::string TreeNode::updatePropertyValue(const std::string& name, const Value&) {
  throw UnsupportedOperation(path() + " cannot change the property " + name);
}

// Records the direct child through which a change came and passes the news up, so each ancestor
// using this version can find its way down to the edited node. A second edit below the same child
// adds no second entry, but is still passed on. The pointers are not owned.
void TreeNode::setDirtyChild(TreeNode* child) {
  if (std::find(dirtyChildren_.begin(), dirtyChildren_.end(), child) == dirtyChildren_.end())
    dirtyChildren_.push_back(child);
  if (parent_) parent_->setDirtyChild(this);
}

// Appends the dirty children to refresh and then descends into them. This node is not added; the
// caller does that if it needs it.
void TreeNode::clearDirty(std::vector<TreeNode*>& refresh) {
  dirty_ = false;
  // The list is moved out before the recursion, and the clear that follows is needed because a
  // moved-from vector has no guaranteed content.
  auto children = std::move(dirtyChildren_);
  dirtyChildren_.clear();
  refresh.insert(refresh.end(), children.begin(), children.end());
  for (TreeNode* c : children) c->clearDirty(refresh);
}

std::string TreeNode::getBlobVal() {
  throw UnsupportedOperation(path() + " cannot be written back");
}

std::vector<TreeNode*> TreeNode::commitDirtyChildren() {
  throw UnsupportedOperation(path() + " does not own storage");
}

// Sets dirty_ on the edited node alone; ancestors learn of it through setDirtyChild, not through
// their own flag. That call is virtual, so a parent such as Blob_XML can handle the change in its
// own way.
void TreeNode::markDirty() {
  dirty_ = true;
  if (parent_) parent_->setDirtyChild(this);
}

// --- folders ---

DirWrapper::DirWrapper(TreeNode* parent, std::string key, std::string folder)
    : TreeNode(parent, std::move(key)), folder_(std::move(folder)) {}

std::vector<NodePtr> DirWrapper::getTreeChildren() {
  // The folder is listed once and then served from children_. If listing or classifying throws,
  // children_ is still unset and the next call starts afresh. Subfolders are not read until their
  // own children are asked for.
  if (!children_) {
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(folder_)) entries.push_back(e);
    // A stable listing order, as a folder listing gives.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<NodePtr> kids;
    for (const auto& e : entries) {
      std::string name = e.path().filename().string();
      if (e.is_directory()) kids.push_back(std::make_shared<DirWrapper>(this, name, e.path().string()));
      else kids.push_back(ClassifyFile(this, e.path().string()));
    }
    children_ = std::move(kids);
  }
  return *children_;
}

std::vector<TreeNode*> DirWrapper::commitDirtyChildren() {
  std::vector<TreeNode*> refresh{this};
  // A copy, because dirtyChildren_ is cleared below while the list is still needed for the refresh
  // result.
  auto dirty = dirtyChildren_;
  for (TreeNode* child : dirty) {
    // The writes come before any state is cleared. If one throws, the folder still lists its dirty
    // children and a later commit repeats them, including files that were already written.
    WriteBinaryFile((fs::path(folder_) / child->key()).string(), child->getBlobVal());
  }
  dirty_ = false;
  dirtyChildren_.clear();
  refresh.insert(refresh.end(), dirty.begin(), dirty.end());
  for (TreeNode* child : dirty) child->clearDirty(refresh);
  return refresh;
}

UnknownFileWrapper::UnknownFileWrapper(TreeNode* parent, std::string key, std::string label)
    : TreeNode(parent, std::move(key)), label_(std::move(label)) {}

// --- dictionaries and lists ---

DictWrapper::DictWrapper(TreeNode* parent, std::string key, TreeItems items,
                         std::optional<std::vector<std::string>> keyOrder)
    : TreeNode(parent, std::move(key)) {
  // Maps a key to its position in items_. For a duplicate key the last value wins but the first
  // position stays: a=1, b=2, a=3 becomes a=3, b=2.
  std::unordered_map<std::string, size_t> at;
  for (auto& [k, v] : items) {
    auto [it, fresh] = at.emplace(k, items_.size());
    if (!fresh) items_[it->second].second = std::move(v);
    else items_.emplace_back(std::move(k), std::move(v));
  }
  // Has to follow the loop, since setKeyOrder checks the order against items_.
  if (keyOrder) setKeyOrder(std::move(*keyOrder));
}

void DictWrapper::setKeyOrder(std::vector<std::string> keyOrder) {
  std::set<std::string> given(keyOrder.begin(), keyOrder.end());
  // Equal sizes, no repeats and only known keys together mean the order is a permutation of the
  // entries. For keys a and b, the order "a, a" passes the size test but fails the second. On
  // failure the previous order is kept.
  bool ok = keyOrder.size() == items_.size() && given.size() == keyOrder.size() &&
            std::all_of(keyOrder.begin(), keyOrder.end(), [&](const std::string& k) { return find(k); });
  if (!ok) throw UsageError("DictWrapper key order must list every key once");
  keyOrder_ = std::move(keyOrder);
}

// Linear search. The pointer refers into items_, so it must not be kept across a change to that
// vector; an absent key gives null.
const TreeEntry* DictWrapper::find(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return &v;
  return nullptr;
}

TreeItems DictWrapper::getItems() const {
  if (!keyOrder_) return items_;
  TreeItems out;
  // The result of find is dereferenced unchecked, which relies on setKeyOrder having verified that
  // the keys exist.
  for (const auto& k : *keyOrder_) out.emplace_back(k, *find(k));
  return out;
}

// Splits the entries: nodes become tree children, plain values become properties. Both lists are
// assigned after the loop, so an entry with neither throws and leaves nothing half cached.
// children_ doubles as the marker that properties_ is valid too.
void DictWrapper::computeContents() {
  if (children_) return;
  std::vector<NodePtr> kids;
  std::vector<NodeProperty> props;
  for (const auto& [k, v] : getItems()) {
    if (v.node) {
      kids.push_back(v.node);
    } else if (v.val) {
      props.emplace_back(k, v.val);
    } else {
      Print("ERROR: DictWrapper.getNodeContents " + k + " None");
      throw TypeError("DictWrapper: unsupported entry under " + k);
    }
  }
  children_ = std::move(kids);
  properties_ = std::move(props);
}

std::vector<NodePtr> DictWrapper::getTreeChildren() {
  computeContents();
  return *children_;
}

std::vector<NodeProperty> DictWrapper::getNodeProperties() {
  computeContents();
  return properties_;
}

// An entry with neither node nor value becomes None here, whereas computeContents refuses it.
static Value PlainOf(const TreeEntry& e) {
  if (e.node) return e.node->asPy();
  if (e.val) return e.val->asPy();
  return Value();
}

// Converts nested nodes recursively, so a single node below without a plain value makes the whole
// conversion throw UnsupportedOperation.
Value DictWrapper::asPy() {
  Dict d;
  for (const auto& [k, v] : getItems()) d.set(Value(k), PlainOf(v));
  return Value(std::move(d));
}

// Position keys are unique, so DictWrapper's merging of duplicate keys cannot drop a list entry.
static TreeItems Indexed(std::vector<TreeEntry> entries) {
  TreeItems items;
  for (size_t i = 0; i < entries.size(); ++i) items.emplace_back(std::to_string(i), std::move(entries[i]));
  return items;
}

ListWrapper::ListWrapper(TreeNode* parent, std::string key, std::vector<TreeEntry> entries)
    : DictWrapper(parent, std::move(key), Indexed(std::move(entries))) {}

Value ListWrapper::asPy() {
  List l;
  for (const auto& [k, v] : getItems()) l.push_back(PlainOf(v));
  return Value(std::move(l));
}

// --- XML elements ---

XMLElementWrapper::XMLElementWrapper(TreeNode* parent, Element element)
    : TreeNode(parent, element.type()), element_(std::move(element)) {}

// The two special elements are recognised by local name and show their ID, or None when the
// attribute is absent. Other elements show the full tag.
std::string XMLElementWrapper::getTreeLabel() {
  std::string tag = element_.type();
  std::string_view local = LocalName(tag);
  if (local == "FOperation")
    return "FOperation <" + element_.getAttribute_None("FOperationID").value_or("None") + ">";
  if (local == "FTPGroup")
    return "FTPGroup <" + element_.getAttribute_None("FTPGroupID").value_or("None") + ">";
  return tag;
}

std::vector<NodePtr> XMLElementWrapper::getTreeChildren() {
  if (!children_) {
    std::vector<NodePtr> kids;
    for (const auto& child : element_.elems()) kids.push_back(ClassifyXML(this, child));
    children_ = std::move(kids);
  }
  return *children_;
}

// Rebuilt from the element on each call, so updatePropertyValue has no cached properties to
// discard.
std::vector<NodeProperty> XMLElementWrapper::getNodeProperties() {
  std::vector<NodeProperty> props;
  for (const auto& [name, value] : element_.attrsAsDict())
    props.emplace_back(name, std::make_shared<XMLAttributeWrapper>(value));
  return props;
}

Value XMLElementWrapper::getPropertyValue(const std::string& name) {
  auto v = element_.getAttribute_None(name);
  // Throws for a missing attribute, which keeps it distinct from one that is present but empty.
  if (!v) throw KeyError("no attribute " + name);
  return Value(*v);
}

std::string XMLElementWrapper::updatePropertyValue(const std::string& name, const Value& value) {
  element_.setAttribute(name, value);
  markDirty();
  // Read back from the element, so the caller gets the text as stored rather than the value it
  // passed in.
  return element_.getAttribute(name);
}

std::string XMLElementWrapper::getBlobVal() { return element_.asXML(AttributeOrderMap()); }

RIOWrapper::RIOWrapper(TreeNode* parent, Element element)
    : XMLElementWrapper(parent, std::move(element)) {}

// Layout and RDInfo hold encoded binary data. They are decoded and classified as blob children,
// placed ahead of the element's own children and keyed by attribute name. An absent or empty
// attribute produces no child.
std::vector<NodePtr> RIOWrapper::getTreeChildren() {
  if (!children_) {
    std::vector<NodePtr> kids;
    for (const char* name : {"Layout", "RDInfo"}) {
      auto v = element_.getAttribute_None(name);
      if (v && !v->empty()) kids.push_back(ClassifyBlob(this, name, DecodeBinaryData(*v)));
    }
    for (const auto& child : element_.elems()) kids.push_back(ClassifyXML(this, child));
    children_ = std::move(kids);
  }
  return *children_;
}

// Leaves out the two attributes that getTreeChildren turns into nodes, which would otherwise
// appear twice.
std::vector<NodeProperty> RIOWrapper::getNodeProperties() {
  std::vector<NodeProperty> props;
  for (const auto& [name, value] : element_.attrsAsDict())
    if (name != "Layout" && name != "RDInfo")
      props.emplace_back(name, std::make_shared<XMLAttributeWrapper>(value));
  return props;
}

// --- parameter views ---

namespace {

// A tree entry travelling through the FLUID views' wrap function.
struct WrappedEntry : FluidWrapped {
  TreeEntry entry;
  explicit WrappedEntry(TreeEntry e) : entry(std::move(e)) {}
};

// The pointer form of any_cast gives null on a mismatch instead of throwing, and it matches the
// exact type. A parent stored as a derived pointer would therefore be lost, which is why the view
// constructors below cast this to TreeNode* first.
TreeNode* ParentOf(const std::any& parent) {
  if (auto p = std::any_cast<TreeNode*>(&parent)) return *p;
  return nullptr;
}

TreeEntry EntryOf(const FluidValue& v) {
  if (auto w = v.get<std::shared_ptr<FluidWrapped>>())
    if (auto e = std::dynamic_pointer_cast<WrappedEntry>(*w)) return e->entry;
  throw TypeError("parameter value was not wrapped for the data browser");
}

// Names a list after the ParamName of the ParamTuple element that encloses it; without such a
// parent or attribute the fallback is used.
std::string ListKey(const Element& list, const char* fallback) {
  if (auto p = list.parent())
    if (LocalName(p->type()) == "ParamTuple")
      if (auto n = p->getAttribute_None("ParamName")) return *n;
  return fallback;
}

}  // namespace

// The wrap function handed to the parameter views. Simple values become value objects, which end
// up as properties; nested lists and binary data become nodes under the given parent. EntryOf
// unpacks the result again.
std::shared_ptr<FluidWrapped> XMLParamValueWrapF(const FluidValue& value, const std::any& parent) {
  TreeNode* p = ParentOf(parent);
  auto wrap = [](TreeEntry e) { return std::make_shared<WrappedEntry>(std::move(e)); };
  if (auto v = value.get<Value>()) {
    switch (v->kind()) {
      case Value::Kind::Bool: return wrap(std::make_shared<BlobValBoolean>(*v));
      case Value::Kind::Int: return wrap(std::make_shared<BlobValInteger>(*v));
      case Value::Kind::Real: return wrap(std::make_shared<BlobValFloat>(*v));
      case Value::Kind::None: return wrap(std::make_shared<BlobValString>(Value("")));
      case Value::Kind::Text: return wrap(std::make_shared<BlobValUTFString>(*v));
      case Value::Kind::DateTime: return wrap(std::make_shared<BlobValDateTime>(*v));
      case Value::Kind::Bytes: return wrap(ClassifyBlob(p, "", v->asBytes().data));
      // Kinds not listed fall through to the checks below and end in the TypeError if none of them
      // matches.
      default: break;
    }
  }
  if (auto t = value.get<FluidDateTime>()) return wrap(std::make_shared<BlobValDateTime>(Value(t->value)));
  if (auto tok = value.get<PV_Token>()) return wrap(std::make_shared<BlobValUTFString>(Value(tok->text)));
  if (auto d = value.get<xmlParamTupleListDict>()) return wrap(std::make_shared<ParamTupleListWrapper>(p, *d));
  if (auto l = value.get<xmlParamValueListArray>()) return wrap(std::make_shared<ParamValueListWrapper>(p, *l));
  if (auto b = value.get<xmlBinary>()) return wrap(ClassifyBlob(p, b->key().value_or(""), b->data()));
  throw TypeError("unsupported parameter value for the data browser: " + value.repr());
}

// The view gets this node as the parent for what it wraps, so edits in nested nodes are reported
// here.
ParamTupleListWrapper::ParamTupleListWrapper(TreeNode* parent, xmlParamTupleListDict view)
    : TreeNode(parent, ListKey(view.element(), "ParamTupleList")),
      view_(view.element(), std::any(static_cast<TreeNode*>(this)), XMLParamValueWrapF) {}

void ParamTupleListWrapper::compute() {
  if (children_) return;
  std::vector<NodePtr> kids;
  for (const auto& [name, value] : view_.items()) {
    TreeEntry e = EntryOf(value);
    if (e.node) kids.push_back(e.node);
    else properties_.emplace_back(name, e.val);
  }
  children_ = std::move(kids);
}

std::vector<NodePtr> ParamTupleListWrapper::getTreeChildren() {
  compute();
  return *children_;
}

std::vector<NodeProperty> ParamTupleListWrapper::getNodeProperties() {
  compute();
  return properties_;
}

Value ParamTupleListWrapper::getPropertyValue(const std::string& name) {
  // A second view over the same element, built without the wrap function, so the lookup gives a
  // value that can be made plain instead of a wrapped entry.
  xmlParamTupleListDict raw(view_.element());
  return raw[name].plain();
}

std::string ParamTupleListWrapper::updatePropertyValue(const std::string& name, const Value& value) {
  Print(view_.repr());
  view_.set(name, FluidValue(value));
  Print(view_.repr());
  // Both caches must go together: compute() appends to properties_, so resetting children_ alone
  // would list the properties twice.
  children_.reset();
  properties_.clear();
  markDirty();
  return value.str();
}

std::string ParamTupleListWrapper::getBlobVal() { return AsXML(view_.element()); }

ParamValueListWrapper::ParamValueListWrapper(TreeNode* parent, xmlParamValueListArray view)
    : TreeNode(parent, ListKey(view.element(), "ParamValueList")),
      view_(view.element(), std::any(static_cast<TreeNode*>(this)), XMLParamValueWrapF) {}

void ParamValueListWrapper::compute() {
  if (children_) return;
  std::vector<NodePtr> kids;
  // The position counts nodes as well as values. If entry 1 of three is a node, the properties are
  // named "0" and "2".
  for (size_t i = 0; i < view_.size(); ++i) {
    TreeEntry e = EntryOf(view_[i]);
    if (e.node) kids.push_back(e.node);
    else properties_.emplace_back(std::to_string(i), e.val);
  }
  children_ = std::move(kids);
}

std::vector<NodePtr> ParamValueListWrapper::getTreeChildren() {
  compute();
  return *children_;
}

std::vector<NodeProperty> ParamValueListWrapper::getNodeProperties() {
  compute();
  return properties_;
}

std::string ParamValueListWrapper::getBlobVal() { return AsXML(view_.element()); }

NodePtr ClassifyXML(TreeNode* parent, const Element& element) {
  std::string tag = element.type();
  std::string_view local = LocalName(tag);
  constexpr std::string_view suffix = "ParamTupleList";
  // Compares the end of the full tag, so a prefixed or longer name ending in the suffix matches as
  // well. The size test must come first: for "RIO" the subtraction 3 - 14 would wrap around to a
  // huge offset.
  if (tag.size() >= suffix.size() && tag.compare(tag.size() - suffix.size(), suffix.size(), suffix) == 0)
    return std::make_shared<ParamTupleListWrapper>(parent, xmlParamTupleListDict(element));
  if (local == "RIO") return std::make_shared<RIOWrapper>(parent, element);
  return std::make_shared<XMLElementWrapper>(parent, element);
}

}  // namespace zyn
