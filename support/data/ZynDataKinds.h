// The blob kinds of the data browser, and ClassifyBlob, which picks the node class for any
// stored byte string.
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

#include "support/data/ZynDataBlob.h"
#include "support/data/ZynMIME.h"

namespace zyn {

// --- blob kinds ---

// Seams to the library, filled in by the programs' loader (tests install stand-ins).
// TrStrSubstitute: serialised translated string to display text.
using TranslatedStringRenderer = std::function<std::string(std::string_view)>;
void SetTrStrSubstitute(TranslatedStringRenderer renderer);
std::string TrStrSubstitute(std::string_view data);  // UsageError when none is installed

// The two lower-case extensions of the server's job-ticket files (a setting).
void SetJobTicketExtensions(std::vector<std::string> extensions);
const std::vector<std::string>& JobTicketExtensions();

// Base of the blob kinds. It keeps the stored byte string next to whatever a subclass parses out
// of it. Because getType is pure, a kind can't be created without a type name. Reading, editing
// and write-back fall through to TreeNode's defaults where a kind overrides nothing, and several
// of those defaults throw.
class BlobBase : public TreeNode {
 public:
  BlobBase(TreeNode* parent, std::string key, std::string bytes);
  const std::string& bytes() const { return bytes_; }
  virtual std::string getType() const = 0;
  // Extensions the raw content saves with, and extensions it exports to.
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const {
    // Two empty lists, so a kind that does not override this, such as Blob_Buttons, offers no
    // extension for saving or for export.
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
  // Stays false even if dirty_ gets set. The kind has no getBlobVal of its own, so TreeNode's
  // throwing version would answer an attempt to write it back.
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
  // Reading the XML through this virtual rather than through bytes_ is what lets Blob_XMLBin share
  // the class: it overrides the method to convert, while here the bytes already are the text.
  virtual std::string getXMLData() { return bytes_; }
  void setDirtyChild(TreeNode* child) override;
  std::string getBlobVal() override;

 protected:
  // Optional rather than a plain vector, so that "not built yet" stays distinct from "built, and
  // there are no children".
  std::optional<std::vector<NodePtr>> children_;
  TreeNode* changed_ = nullptr;
};

// The stored bytes remain in binary form and getXMLData() gives them as text XML. Children, dirty
// handling and getBlobVal are inherited from Blob_XML, so a change to those affects this kind too.
class Blob_XMLBin : public Blob_XML {
 public:
  using Blob_XML::Blob_XML;
  std::string getType() const override { return "XMLBin"; }
  std::pair<std::vector<std::string>, std::vector<std::string>> getFileExts() const override {
    return {{".xml", ".xmlbin"}, {".xml"}};
  }
  std::string getXMLData() override;
  // Gives the converted text as the plain value. Blob_XML itself has no override, so asking it for
  // one ends in TreeNode's UnsupportedOperation.
  Value asPy() override { return Value(getXMLData()); }
  void saveAs(const std::string& fileName, const std::string& ext) override;
};

// Replaces both halves of Blob_XML's write-back, setDirtyChild and getBlobVal. A change to how
// Blob_XML records or serialises an edit therefore has to be made here separately.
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
  // Belongs to the same pass that builds children_, which is why contentTypes() calls
  // getTreeChildren() before handing out the map. Code that reads the member directly has to make
  // that call first.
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
  // Fixed at false for the same reason as in Blob_Unknown: there is no getBlobVal here to produce
  // bytes for a write.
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
  // The index arrives as decimal text because ListWrapper keys its entries by position: the third
  // entry is "2".
  Value getPropertyValue(const std::string& index) override;
  std::string updatePropertyValue(const std::string& index, const Value& value) override;
  std::string getBlobVal() override;

 private:
  ValPtr at(const std::string& index) const;
  bool isPG_;
  // The constructor must set this, since the inline methods above dereference it without a check.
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
  // Serialises the dictionary as it stands now instead of returning bytes_, so changes made to its
  // entries reach the written blob.
  std::string getBlobVal() override { return makeBlob(TreeEntry(dict_)); }
  const std::shared_ptr<DictWrapper>& dict() const { return dict_; }

 private:
  std::shared_ptr<DictWrapper> dict_;
};

// A record read by a given layout. The layout supplies the type name shown for the node, so two
// nodes of this class can report different types. Children and properties come from the wrapped
// record.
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
  // Held by reference: the layout must outlive the node, and a temporary passed to the constructor
  // would leave this dangling.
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
  // One cell to match the single header above. TreeNode's version returns three, so the two
  // overrides have to change together.
  std::vector<std::string> getColumnStrings(const NodeProperty& row) override { return {row.first}; }
  // Display text to the button's full bytes, in blob order.
  const std::vector<std::pair<std::string, std::string>>& buttonMap() const { return buttons_; }
  Value asPy() override;

 private:
  // A vector of pairs instead of a map, because a map would reorder the buttons and merge two that
  // share a display text.
  std::vector<std::pair<std::string, std::string>> buttons_;
};

// Wraps another node together with a group ID. It reports its own type, but icon, children and
// properties are those of inner_, which must not be null when they are asked for.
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

// --- classification ---

NodePtr ClassifyBlob(TreeNode* parent, const std::string& key, std::string bytes,
                     std::optional<std::uint32_t> typeID = std::nullopt, bool isPG = false);
// How ClassifyBlob takes bytes (not a string list) as a property dictionary: never (their
// leading bytes, the key, the parent's key or their size make them another kind), first
// (ClassifyNotDict follows when they do not read as one) or only (the key names a
// dictionary kind). A reader that builds dictionaries itself decides by this.
enum class BlobDictRule { Never, First, Only };
// Inspects its arguments without taking them over: bytes is a view, so after a failed dictionary
// attempt the caller still owns the string and can move it into ClassifyNotDict.
BlobDictRule DictRuleOf(const TreeNode* parent, const std::string& key, std::string_view bytes);
NodePtr ClassifyNotDict(TreeNode* parent, const std::string& key, std::string bytes);
// DirWrapper calls this for entries that are not folders. The key of the returned node matters
// there, because an edited child is written back to the folder path plus that key.
NodePtr ClassifyFile(TreeNode* parent, const std::string& fileName);

// Stored descriptions to XML: decoded by the installation's ZynITF (platform/ZynITF.h) when
// neither XML nor binary XML, then binary XML converted. The module's failures are OSError.
std::string XMLDataFromData(std::string_view data);
Element XMLFromData(std::string_view data);
// Prints the data; nothing calls it.
void DecodeRijndaelData(std::string_view data);

}  // namespace zyn
