// The data browser's node model: a tree of TreeNode objects, each offering a label, icon,
// lazily built children and properties (name, value object) to a tree control, and an
// editing protocol in which a changed node reports itself up the chain (setDirtyChild) to
// the node that owns storage (commitDirtyChildren). Parents own their children (shared
// pointers in their caches); a child keeps a plain pointer to its parent, so a parent must
// outlive its children. Nodes are built and used by one thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"

namespace zyn {

// --- errors ---

struct BlobFormatError : ValueError {  // malformed blob content, of any kind
  using ValueError::ValueError;
};
// A claimed blob length past the end of its data, under StrictBlobReading: raised through
// every nesting level, where other format errors let the classifier try the next kind.
struct BlobLengthPastEnd : BlobFormatError {
  using BlobFormatError::BlobFormatError;
};
struct BlobUnsupportedKind : TypeError {  // a value the blob writer cannot encode
  using TypeError::TypeError;
};
struct UnsupportedOperation : UsageError {  // editing a node that does not support it
  using UsageError::UsageError;
};
struct CyclicGraphError : ValueError {
  using ValueError::ValueError;
};

// --- value objects ---

// One scalar value shown in a property row. update() keeps the base kind.
class TreeVal {
 public:
  enum class Base { Boolean, Integer, Real, Text, DateTime, Null, Name };
  TreeVal(Value value, Base base);
  virtual ~TreeVal() = default;

  const Value& value() const { return value_; }
  Base base() const { return base_; }
  // TypeError (old value kept) when the value is not of the base kind; a Boolean counts
  // as an integer.
  void update(const Value& value);

  virtual std::string typeStr() const = 0;
  virtual std::string valStr() const;
  virtual Value asPy() const { return value_; }

 private:
  Value value_;
  Base base_;
};
using ValPtr = std::shared_ptr<TreeVal>;

class BlobVal : public TreeVal {
 public:
  using TreeVal::TreeVal;
};

#define ZYN_BLOB_VAL(Name, BaseKind, Type)                                   \
  class Name : public BlobVal {                                              \
   public:                                                                   \
    explicit Name(Value v) : BlobVal(std::move(v), TreeVal::Base::BaseKind) {} \
    std::string typeStr() const override { return Type; }                    \
  };
ZYN_BLOB_VAL(BlobValBoolean, Boolean, "Boolean")
ZYN_BLOB_VAL(BlobValInteger, Integer, "Integer")
ZYN_BLOB_VAL(BlobValUInt32, Integer, "UInt32")
ZYN_BLOB_VAL(BlobValUInt16, Integer, "UInt16")
ZYN_BLOB_VAL(BlobValSInt16, Integer, "SInt16")
ZYN_BLOB_VAL(BlobValFloat, Real, "Float")
ZYN_BLOB_VAL(BlobValString, Text, "String")
ZYN_BLOB_VAL(BlobValUTFString, Text, "UTFString")
ZYN_BLOB_VAL(BlobValDateTime, DateTime, "DateTime")
#undef ZYN_BLOB_VAL

// An XML attribute as a property value.
class XMLAttributeWrapper : public TreeVal {
 public:
  explicit XMLAttributeWrapper(std::string text) : TreeVal(Value(std::move(text)), Base::Text) {}
  std::string typeStr() const override { return "Attribute"; }
};

// 2001-01-01 00:00:00 plus (x - 3155756400) seconds, no time zone.
DateTime propDateTime2PyDate(std::int64_t x);

// --- node protocol ---

class TreeNode;
using NodePtr = std::shared_ptr<TreeNode>;
using NodeProperty = std::pair<std::string, ValPtr>;
using ColumnHeader = std::pair<std::string, double>;

// A dictionary or list entry: a node or a value object (exactly one is set).
struct TreeEntry {
  NodePtr node;
  ValPtr val;
  TreeEntry() = default;
  TreeEntry(NodePtr n) : node(std::move(n)) {}
  TreeEntry(ValPtr v) : val(std::move(v)) {}
  template <class V, std::enable_if_t<std::is_base_of_v<TreeVal, V>, int> = 0>
  TreeEntry(std::shared_ptr<V> v) : val(std::move(v)) {}
  template <class N, std::enable_if_t<std::is_base_of_v<TreeNode, N>, int> = 0>
  TreeEntry(std::shared_ptr<N> n) : node(std::move(n)) {}
};
using TreeItems = std::vector<std::pair<std::string, TreeEntry>>;

class TreeNode {
 public:
  // `parent` may be null (a root) and must outlive this node.
  TreeNode(TreeNode* parent, std::string key);
  virtual ~TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  TreeNode* parent() const { return parent_; }
  const std::string& key() const { return key_; }
  std::string path() const;  // parent's path + "." + key, or the key at the root

  virtual std::string getTreeLabel() { return key_; }
  virtual std::string getTreeIcon() = 0;
  virtual bool hasTreeChildren() { return !getTreeChildren().empty(); }
  virtual std::vector<NodePtr> getTreeChildren() { return {}; }
  virtual std::vector<NodeProperty> getNodeProperties() { return {}; }
  virtual std::vector<ColumnHeader> getColumnHeaders();
  virtual std::vector<std::string> getColumnStrings(const NodeProperty& row);
  virtual std::optional<std::string> getInfo() { return std::nullopt; }
  // Properties sorted by name, "name: 'value'" per line joined by LF; none without any.
  virtual std::optional<std::string> getTextInfo();
  // The plain value; UnsupportedOperation for nodes that have none.
  virtual Value asPy();

  // --- editing; the defaults refuse with UnsupportedOperation ---
  virtual Value getPropertyValue(const std::string& name);
  virtual std::string updatePropertyValue(const std::string& name, const Value& value);
  // Records the child once and reports this node to its own parent.
  virtual void setDirtyChild(TreeNode* child);
  virtual bool isDirty() const { return dirty_ || !dirtyChildren_.empty(); }
  // Clears the own mark, appends the recorded children to `refresh`, clears them in turn.
  virtual void clearDirty(std::vector<TreeNode*>& refresh);
  // The bytes that store the node's content.
  virtual std::string getBlobVal();
  // On storage owners: writes the dirty children and returns the nodes to refresh.
  virtual std::vector<TreeNode*> commitDirtyChildren();

 protected:
  // Marks this node changed and reports it to the parent.
  void markDirty();
  bool dirty_ = false;
  std::vector<TreeNode*> dirtyChildren_;

 private:
  TreeNode* parent_;
  std::string key_;
};

// --- wrapper nodes ---

class DirWrapper : public TreeNode {
 public:
  DirWrapper(TreeNode* parent, std::string key, std::string folder);
  std::string getTreeIcon() override { return "Dir"; }
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<TreeNode*> commitDirtyChildren() override;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::optional<std::vector<NodePtr>> children_;
};

class UnknownFileWrapper : public TreeNode {
 public:
  UnknownFileWrapper(TreeNode* parent, std::string key, std::string label = {});
  std::string getTreeLabel() override { return label_.empty() ? key() : label_; }
  std::string getTreeIcon() override { return "Unknown"; }

 private:
  std::string label_;
};

class DictWrapper : public TreeNode {
 public:
  // A later entry with a key already present replaces it in place.
  DictWrapper(TreeNode* parent, std::string key, TreeItems items,
              std::optional<std::vector<std::string>> keyOrder = std::nullopt);
  std::string getTreeIcon() override { return "Dict"; }
  bool hasTreeChildren() override { return !getTreeChildren().empty(); }
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
  Value asPy() override;

  // In the key order when one is set, else in the dictionary's order.
  TreeItems getItems() const;
  // Must list every key once (UsageError otherwise).
  void setKeyOrder(std::vector<std::string> keyOrder);
  const TreeEntry* find(const std::string& key) const;
  size_t size() const { return items_.size(); }

 protected:
  void computeContents();
  TreeItems items_;
  std::optional<std::vector<std::string>> keyOrder_;
  std::optional<std::vector<NodePtr>> children_;
  std::vector<NodeProperty> properties_;
};

class ListWrapper : public DictWrapper {
 public:
  ListWrapper(TreeNode* parent, std::string key, std::vector<TreeEntry> entries);
  std::string getTreeIcon() override { return "List"; }
  Value asPy() override;
};

class XMLElementWrapper : public TreeNode {
 public:
  XMLElementWrapper(TreeNode* parent, Element element);
  std::string getTreeLabel() override;
  std::string getTreeIcon() override { return "XMLElement"; }
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
  Value getPropertyValue(const std::string& name) override;
  std::string updatePropertyValue(const std::string& name, const Value& value) override;
  std::string getBlobVal() override;  // the element's document, product attribute order
  const Element& element() const { return element_; }

 protected:
  Element element_;
  std::optional<std::vector<NodePtr>> children_;
};

// An element with tag RIO: its Layout and RDInfo attributes hold blobs.
class RIOWrapper : public XMLElementWrapper {
 public:
  RIOWrapper(TreeNode* parent, Element element);
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
};

class ParamTupleListWrapper : public TreeNode {
 public:
  ParamTupleListWrapper(TreeNode* parent, xmlParamTupleListDict view);
  std::string getTreeIcon() override { return "ParamTupleList"; }
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
  Value getPropertyValue(const std::string& name) override;
  std::string updatePropertyValue(const std::string& name, const Value& value) override;
  std::string getBlobVal() override;
  xmlParamTupleListDict& view() { return view_; }

 private:
  void compute();
  xmlParamTupleListDict view_;
  std::optional<std::vector<NodePtr>> children_;
  std::vector<NodeProperty> properties_;
};

class ParamValueListWrapper : public TreeNode {
 public:
  ParamValueListWrapper(TreeNode* parent, xmlParamValueListArray view);
  std::string getTreeIcon() override { return "ParamValueList"; }
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
  bool isDirty() const override { return false; }
  std::string getBlobVal() override;

 private:
  void compute();
  xmlParamValueListArray view_;
  std::optional<std::vector<NodePtr>> children_;
  std::vector<NodeProperty> properties_;
};

// The node for an XML element: parameter lists, RIO elements, other elements.
NodePtr ClassifyXML(TreeNode* parent, const Element& element);
// The wrap function of the parameter views; `parent` holds a TreeNode*.
std::shared_ptr<FluidWrapped> XMLParamValueWrapF(const FluidValue& value, const std::any& parent);

}  // namespace zyn
