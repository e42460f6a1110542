// ZynData: the data browser's node model and the blob kinds shown in it.
//
// A tree of TreeNode objects: each offers a label, icon, lazily built children and
// properties (name, value object) to a tree control, and an editing protocol in which a
// changed node reports itself up the chain (setDirtyChild) to the node that owns storage
// (commitDirtyChildren). Parents own their children (shared pointers in their caches);
// a child keeps a plain pointer to its parent, so a parent must outlive its children.
//
// Blobs: typed property blobs (ZynDataFormat.h) read by BlobParser and written by blopper,
// fixed records in a small struct language, PostScript-like dictionaries, operation-flow
// graphs, and ClassifyBlob, which picks the node class for any stored byte string.
// Nodes are built and used by one thread.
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
#include "support/data/ZynDataFormat.h"
#include "support/xml/ZynFLUID.h"
#include "support/data/ZynMIME.h"

namespace zyn {

// --- errors ---

struct BlobFormatError : ValueError {  // malformed blob content, of any kind
  using ValueError::ValueError;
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

// --- typed property blobs ---

// Reads a blob held by the caller; `data` must outlive the parser.
class BlobParser {
 public:
  explicit BlobParser(std::string_view data) : data_(data) {}
  explicit BlobParser(std::string&&) = delete;  // would dangle

  bool EOF_() const { return pos_ >= data_.size(); }
  size_t position() const { return pos_; }

  std::uint32_t unpackUInt32();
  std::string unpackString();  // invalid UTF-8 bytes dropped

  ValPtr readBoolean();
  ValPtr readSInt32();
  ValPtr readUInt32();
  ValPtr readSInt16();
  ValPtr readUInt16();
  ValPtr readFloat();
  ValPtr readString();
  ValPtr readUTFString();
  ValPtr readDateTime();

  TreeEntry readVal(TreeNode* parent, const std::string& key);
  NodePtr readBlob(TreeNode* parent, const std::string& key);
  std::string readBlobData();
  std::shared_ptr<DictWrapper> readDict(TreeNode* parent, const std::string& key);
  std::shared_ptr<ListWrapper> readStringListVal(TreeNode* parent, const std::string& key);
  std::shared_ptr<ListWrapper> readStringList(TreeNode* parent, const std::string& key);

  // A field name of a struct format: a text for a code, a list name with the group's names.
  struct Field {
    std::string name;
    std::vector<std::string> groupFields;
    Field(const char* n) : name(n) {}
    Field(std::string n) : name(std::move(n)) {}
    Field(std::string n, std::vector<std::string> g) : name(std::move(n)), groupFields(std::move(g)) {}
  };
  std::shared_ptr<DictWrapper> unpack(std::string_view format, const std::vector<Field>& fields,
                                      TreeNode* parent, const std::string& key);

 private:
  std::string_view need(size_t n);
  ValPtr readCode(char code);
  std::string_view data_;
  size_t pos_ = 0;
};

struct BlobStruct {
  std::string name;
  std::string format;
  std::vector<BlobParser::Field> fields;
  std::vector<std::string> propertyKeys;
};
const std::vector<BlobStruct>& BlobStructs();
const BlobStruct& BlobStructNamed(std::string_view name);  // KeyError when unknown
// Property key to layout name.
const std::map<std::string, std::string, std::less<>>& BlobStructMap();

// The writer; stateless.
class blopper {
 public:
  std::string blop(const TreeEntry& x) const;
  std::string blop(const TreeNode& x) const;
  std::string blop(const TreeVal& x) const;
  std::string blopDict(const DictWrapper& x) const;
  static std::string packUInt32(std::uint32_t v);
  static std::string packSInt32(std::int32_t v);
  static std::string packUInt16(std::uint16_t v);
  static std::string packSInt16(std::int16_t v);
  static std::string packString(std::string_view text);
};
std::string makeBlob(const TreeEntry& x);
std::string makeBlobStruct(const std::vector<TreeEntry>& values);

// --- blob kinds ---

// Seams to the library, filled in by the programs' loader (tests install stand-ins).
// TrStrSubstitute: serialised translated string to display text.
using TranslatedStringRenderer = std::function<std::string(std::string_view)>;
void SetTrStrSubstitute(TranslatedStringRenderer renderer);
std::string TrStrSubstitute(std::string_view data);  // UsageError when none is installed

// The outside module's description decoder.
class RDDecoder {
 public:
  virtual ~RDDecoder() = default;
  virtual std::string RDDecode(std::string_view data) = 0;
};
// Fixture form: data written by FixtureRDEncode ("ZYNITF-FIXTURE" then the bytes reversed)
// decodes back; anything else is a ValueError.
class FixtureRDDecoder : public RDDecoder {
 public:
  std::string RDDecode(std::string_view data) override;
};
std::string FixtureRDEncode(std::string_view plain);
// Native form: the module is not on this host; every call fails with OSError.
class NativeRDDecoder : public RDDecoder {
 public:
  std::string RDDecode(std::string_view data) override;
};
void SetRDDecoder(std::shared_ptr<RDDecoder> decoder);  // default: the native form
RDDecoder& GetRDDecoder();

// The two lower-case extensions of the server's job-ticket files (a setting).
void SetJobTicketExtensions(std::vector<std::string> extensions);
const std::vector<std::string>& JobTicketExtensions();

class BlobBase : public TreeNode {
 public:
  BlobBase(TreeNode* parent, std::string key, std::string bytes);
  const std::string& bytes() const { return bytes_; }
  virtual std::string getType() const = 0;
  // Extensions the raw content saves with, and extensions it exports to.
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const {
    return {};
  }
  std::string getTreeLabel() override;
  std::string getTreeIcon() override { return ""; }
  virtual void saveAs(const std::string& fileName, const std::string& ext);

 protected:
  std::string bytes_;
};

class Blob_Empty : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "Empty"; }
  std::string getTreeIcon() override { return "Empty"; }
};

class Blob_Unknown : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "Unknown"; }
  std::string getTreeIcon() override { return "Unknown"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".blob"}, {}};
  }
  bool isDirty() const override { return false; }
  Value asPy() override;  // "<N bytes>"
};

class Blob_XML : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "XML"; }
  std::string getTreeIcon() override { return "xml"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".xml"}, {".xml"}};
  }
  std::vector<NodePtr> getTreeChildren() override;
  virtual std::string getXMLData() { return bytes_; }
  void setDirtyChild(TreeNode* child) override;
  std::string getBlobVal() override;

 protected:
  std::optional<std::vector<NodePtr>> children_;
  TreeNode* changed_ = nullptr;
};

class Blob_XMLBin : public Blob_XML {
 public:
  using Blob_XML::Blob_XML;
  std::string getType() const override { return "XMLBin"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".xml", ".xmlbin"}, {".xml"}};
  }
  std::string getXMLData() override;
  Value asPy() override { return Value(getXMLData()); }
  void saveAs(const std::string& fileName, const std::string& ext) override;
};

class Blob_JobTicket : public Blob_XML {
 public:
  Blob_JobTicket(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override;
  void setDirtyChild(TreeNode* child) override;
  std::string getBlobVal() override;
};

class Blob_MIME : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "MIME"; }
  std::string getTreeIcon() override { return "mime"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".mime"}, {}};
  }
  std::vector<NodePtr> getTreeChildren() override;
  std::string getBlobVal() override;
  // Content type of each child, by key.
  const std::map<std::string, std::string>& contentTypes() { getTreeChildren(); return types_; }

 private:
  std::optional<std::vector<NodePtr>> children_;
  std::map<std::string, std::string> types_;
};

class Blob_Zip : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "Zip"; }
  std::string getTreeIcon() override { return "zip"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".zip"}, {}};
  }
  std::vector<NodePtr> getTreeChildren() override;
  void setDirtyChild(TreeNode*) override;  // read-only

 private:
  std::optional<std::vector<NodePtr>> children_;
};

class Blob_String : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "String"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".blobstring"}, {}};
  }
  bool isDirty() const override { return false; }
};

class Blob_StringList : public BlobBase {
 public:
  Blob_StringList(TreeNode* parent, std::string key, std::string bytes, bool isPG);
  std::string getType() const override { return "StringList"; }
  std::string getTreeIcon() override { return "List"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".blobstringlist"}, {}};
  }
  std::vector<NodePtr> getTreeChildren() override { return list_->getTreeChildren(); }
  std::vector<NodeProperty> getNodeProperties() override { return list_->getNodeProperties(); }
  const std::shared_ptr<ListWrapper>& value() const { return list_; }
  Value asPy() override { return list_->asPy(); }
  Value getPropertyValue(const std::string& index) override;
  std::string updatePropertyValue(const std::string& index, const Value& value) override;
  std::string getBlobVal() override;

 private:
  ValPtr at(const std::string& index) const;
  bool isPG_;
  std::shared_ptr<ListWrapper> list_;
};

class Blob_Dict : public BlobBase {
 public:
  Blob_Dict(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "BlobDict"; }
  std::string getTreeIcon() override { return "BlobDict"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".blobdict"}, {}};
  }
  std::vector<NodePtr> getTreeChildren() override { return dict_->getTreeChildren(); }
  std::vector<NodeProperty> getNodeProperties() override { return dict_->getNodeProperties(); }
  Value asPy() override { return dict_->asPy(); }
  std::string getBlobVal() override { return makeBlob(TreeEntry(dict_)); }
  const std::shared_ptr<DictWrapper>& dict() const { return dict_; }

 private:
  std::shared_ptr<DictWrapper> dict_;
};

class Blob_Struct : public BlobBase {
 public:
  Blob_Struct(TreeNode* parent, std::string key, std::string bytes, const BlobStruct& layout);
  std::string getType() const override { return layout_.name; }
  std::string getTreeIcon() override { return "BlobStruct"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".blobstruct"}, {}};
  }
  std::vector<NodePtr> getTreeChildren() override { return record_->getTreeChildren(); }
  std::vector<NodeProperty> getNodeProperties() override { return record_->getNodeProperties(); }
  Value asPy() override { return record_->asPy(); }
  Value getPropertyValue(const std::string& field) override;
  std::string updatePropertyValue(const std::string& field, const Value& value) override;
  std::string getBlobVal() override;
  const std::shared_ptr<DictWrapper>& record() const { return record_; }

 private:
  const BlobStruct& layout_;
  std::shared_ptr<DictWrapper> record_;
};

class Blob_PNG : public BlobBase {
 public:
  using BlobBase::BlobBase;
  std::string getType() const override { return "PNG"; }
  std::string getTreeIcon() override { return "png"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".png"}, {".png"}};
  }
};

class Blob_Buttons : public BlobBase {
 public:
  // Parent and key may be absent (null, empty).
  Blob_Buttons(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "Buttons"; }
  std::string getTreeIcon() override { return "buttons"; }
  std::vector<NodeProperty> getNodeProperties() override;
  std::vector<ColumnHeader> getColumnHeaders() override { return {{"Button", 0.1}}; }
  std::vector<std::string> getColumnStrings(const NodeProperty& row) override { return {row.first}; }
  // Display text to the button's full bytes, in blob order.
  const std::vector<std::pair<std::string, std::string>>& buttonMap() const { return buttons_; }
  Value asPy() override;

 private:
  std::vector<std::pair<std::string, std::string>> buttons_;
};

class Blob_DifferentProcessing : public BlobBase {
 public:
  Blob_DifferentProcessing(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "DifferentProcessing"; }
  std::string getTreeIcon() override { return inner_->getTreeIcon(); }
  std::vector<NodePtr> getTreeChildren() override { return inner_->getTreeChildren(); }
  std::vector<NodeProperty> getNodeProperties() override { return inner_->getNodeProperties(); }
  std::string getXMLData();
  const std::string& tpGroupID() const { return tpGroupID_; }
  const NodePtr& inner() const { return inner_; }

 private:
  std::string tpGroupID_;
  NodePtr inner_;
};

// --- PostScript-like dictionaries ---

#define ZYN_PS_VAL(Name, BaseKind)                                            \
  class Name : public TreeVal {                                               \
   public:                                                                    \
    explicit Name(Value v) : TreeVal(std::move(v), TreeVal::Base::BaseKind) {} \
    std::string typeStr() const override { return #Name; }                    \
  };
ZYN_PS_VAL(PSBoolean, Boolean)
ZYN_PS_VAL(PSInteger, Integer)
ZYN_PS_VAL(PSReal, Real)
ZYN_PS_VAL(PSName, Name)
#undef ZYN_PS_VAL
class PSNull : public TreeVal {
 public:
  PSNull() : TreeVal(Value(), Base::Null) {}
  std::string typeStr() const override { return "PSNull"; }
  std::string valStr() const override { return "null"; }
};
class PSString : public TreeVal {
 public:
  // `bytes` must be UTF-8 (TextDecodeError otherwise); a leading byte-order mark is removed.
  explicit PSString(std::string_view bytes);
  std::string typeStr() const override { return utf8Mark_ ? "PSUTF8String" : "PSString"; }

 private:
  bool utf8Mark_ = false;
};
class PSDict : public DictWrapper {
 public:
  using DictWrapper::DictWrapper;
};
class PSArray : public ListWrapper {
 public:
  using ListWrapper::ListWrapper;
};

class BlobPSParser {
 public:
  enum class Token { DictOpen, DictClose, ArrayOpen, ArrayClose, String, Name, Real, Integer,
                     Null, Boolean };
  // `data` must outlive the parser.
  explicit BlobPSParser(std::string_view data) : data_(data) {}
  explicit BlobPSParser(std::string&&) = delete;  // would dangle
  void skipSpace();
  std::pair<Token, Value> nextToken();
  // A container, a value object, or (ArrayClose) an empty entry.
  struct Read {
    TreeEntry entry;
    bool arrayClose = false;
  };
  Read readVal(TreeNode* parent, const std::optional<std::string>& key, int depth = 0);

 private:
  std::string readStringBody();
  std::string_view data_;
  size_t pos_ = 0;
};

class Blob_PSDict : public BlobBase {
 public:
  Blob_PSDict(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "PSDict"; }
  std::string getTreeIcon() override { return "PSDict"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".psdata"}, {".txt"}};
  }
  std::vector<NodePtr> getTreeChildren() override { return top_->getTreeChildren(); }
  std::vector<NodeProperty> getNodeProperties() override { return top_->getNodeProperties(); }
  std::optional<std::string> getInfo() override { return bytes_; }
  const std::shared_ptr<DictWrapper>& top() const { return top_; }

 private:
  std::shared_ptr<DictWrapper> top_;
};

// --- operation-flow graphs ---

struct GraphNode {
  std::string name;
  bool operator==(const GraphNode& o) const { return name == o.name; }
  std::string str() const { return "Node<" + name + ">"; }
};
struct GraphEdge {
  std::string from, to;
  bool operator==(const GraphEdge&) const = default;
  std::string str() const { return "Edge<" + from + "->" + to + ">"; }
};

class Graph {
 public:
  void addEdge(const std::string& from, const std::string& to);
  const GraphNode* getNode(const std::string& name) const;
  const std::vector<GraphNode>& getAllNodes() const { return nodes_; }
  const std::vector<GraphEdge>& edges() const { return edges_; }
  std::vector<GraphNode> getStartNodes() const;
  std::vector<GraphNode> getEndNodes() const;
  std::vector<GraphNode> getNextNodes(const GraphNode& node) const;
  std::vector<GraphNode> getPreviousNodes(const GraphNode& node) const;
  // CyclicGraphError on a cycle.
  std::vector<std::vector<GraphNode>> getFlows() const;
  size_t hash() const { return nodes_.size() * 16 + edges_.size(); }
  std::pair<size_t, size_t> hash2() const { return {nodes_.size(), edges_.size()}; }
  bool operator==(const Graph& o) const { return edges_ == o.edges_ && nodes_ == o.nodes_; }
  void display() const;  // node and edge texts, one notice line each
  std::vector<std::string> treeView() const;
  std::vector<std::string> getSortedNodes() const;

 private:
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
};

struct MtxNode {
  std::string name;
  size_t x, y;  // column, row
  std::vector<MtxNode*> prev, next;
  std::string str() const;
  size_t prevY() const;
  size_t nextY() const;
};

class GraphMatrix {
 public:
  explicit GraphMatrix(const Graph& graph);
  GraphMatrix(const GraphMatrix&) = delete;
  GraphMatrix& operator=(const GraphMatrix&) = delete;
  std::vector<size_t> getRowKeys() const;
  std::vector<size_t> getColumnKeys() const;
  std::vector<MtxNode*> getRow(size_t row) const;  // cells of that row by column
  // Rows by rank, columns by rank; null for empty places. Absent without cells.
  std::optional<std::vector<std::vector<MtxNode*>>> getMtx() const;
  std::vector<std::string> treeView() const;
  std::vector<std::string> getSortedNodes() const;

 private:
  std::vector<std::unique_ptr<MtxNode>> cells_;
  std::map<std::string, MtxNode*> byName_;
};

class Blob_Graph : public BlobBase {
 public:
  // Parent and key may be absent (null, empty).
  Blob_Graph(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "Graph"; }
  std::string getTreeIcon() override { return "graph"; }
  std::vector<NodeProperty> getNodeProperties() override;
  std::vector<ColumnHeader> getColumnHeaders() override {
    return {{"Edge", 0.1}, {"From", 0.4}, {"To", 0.4}};
  }
  std::vector<std::string> getColumnStrings(const NodeProperty& row) override;
  std::optional<std::string> getInfo() override;
  const Graph& graph() const { return graph_; }
  bool operator==(const Blob_Graph& o) const { return graph_.treeView() == o.graph_.treeView(); }
  bool operator!=(const Blob_Graph& o) const { return !(*this == o); }

 private:
  struct RawEdge {
    std::uint32_t from, to, weight;
  };
  std::map<std::uint32_t, std::pair<std::string, std::string>> table_;  // index: name, label
  std::vector<RawEdge> edges_;
  Graph graph_;
};

// --- classification ---

NodePtr ClassifyBlob(TreeNode* parent, const std::string& key, std::string bytes,
                     std::optional<std::uint32_t> typeID = std::nullopt, bool isPG = false);
NodePtr ClassifyFile(TreeNode* parent, const std::string& fileName);

// Stored descriptions to XML: outside-decoded when neither XML nor binary XML, then binary
// XML converted.
std::string XMLDataFromData(std::string_view data);
Element XMLFromData(std::string_view data);
// Prints the data; nothing calls it.
void DecodeRijndaelData(std::string_view data);

}  // namespace zyn
