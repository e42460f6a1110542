// ZynIS2: the server's hierarchical item store, read and edited over any connection.
//
// Two tables: IS2Structures (uuid, puuid, name) holds one row per node, the root being
// uuid 1; IS2Properties (uuid, propKey, propType, propStrVal, propBlobVal) holds the typed
// properties of a node. Scalar types (below propTypeBlob) keep their text in propStrVal,
// the others their bytes in propBlobVal, which blob classification turns into nodes.
//
// Nodes are light views: they read on demand and cache only their child map, their blob
// nodes and their scalar property objects; changes made elsewhere go unnoticed. Every
// statement binds its values. One thread at a time per IS2DB and the nodes made from it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sql/SQLConnection.h"
#include "support/core/Value.h"
#include "support/data/ZynData.h"

namespace zyn {

class IS2Struct;
class IS2PropBase;
using IS2StructPtr = std::shared_ptr<IS2Struct>;
using IS2PropPtr = std::shared_ptr<IS2PropBase>;

// Names of the server's databases that hold a store, each filled with the server's name.
inline constexpr std::array<std::string_view, 6> kIS2DatabaseNameFormats = {
    "FW_ZynaroServer_%s",           "FW_DefaultJobStoreServer_%s",
    "FW_DefaultLoggingServer_%s",   "FW_DefaultNotificationServer_%s",
    "FW_DefaultStorageServer_%s",   "FW_DefaultTranslationServer_%s",
};
std::vector<std::string> IS2DatabaseNames(std::string_view serverName);

// The text of a LIKE pattern that matches `prefix` literally at the start, for use with
// kIS2LikeEscape as the escape character. Keys hold "_", which LIKE reads as a wildcard.
std::string IS2LikePrefix(std::string_view prefix);
inline constexpr char kIS2LikeEscape = '!';

// What getProp, or indexing a node by a name, found; all empty when nothing.
struct IS2Item {
  IS2StructPtr node;  // a child node (indexing only)
  IS2PropPtr scalar;  // a scalar property
  NodePtr blob;       // a blob property, as blob classification built it
  explicit operator bool() const { return node || scalar || blob; }
};

// The connection. Nodes share it, so they may outlive the IS2DB.
class IS2DB {
 public:
  explicit IS2DB(std::shared_ptr<SQLConnection> connection);
  // Not owning: `connection` must outlive this and every node made from it.
  explicit IS2DB(SQLConnection& connection);

  void close();
  // The root: key "root", uuid 1, no parent; runs no query.
  IS2StructPtr root() const;
  // A "/"-separated path below the root, one query per level; absent when a level is
  // missing. ValueError for a path holding a backslash.
  IS2StructPtr operator[](std::string_view path) const;
  // The node at the end of the names (no parent, the last name as key), or absent.
  IS2StructPtr getPath(const std::vector<std::string>& names) const;
  // Nodes (without parent) that have a property propKey whose stored text is propVal.
  std::vector<IS2StructPtr> getStructsWithPropValue(const std::string& propKey, const Value& propVal) const;

  SQLConnection& connection() const { return *db_; }

 private:
  std::shared_ptr<SQLConnection> db_;
};

// A node of the store. A node owned by a shared pointer keeps the parent it hands to its
// children alive, so `db.root()->getStruct("TP")` is safe.
class IS2Struct : public TreeNode, public std::enable_shared_from_this<IS2Struct> {
 public:
  // `parent` may be null and must outlive this node.
  IS2Struct(std::shared_ptr<SQLConnection> db, std::int64_t uuid, std::string key,
            IS2Struct* parent = nullptr);

  std::int64_t uuid() const { return uuid_; }
  bool isPG() const { return isPG_; }

  // Child names, sorted. The child map is read once when it holds entries, else again on
  // every call.
  std::vector<std::string> structs();
  // The child of that name (this node its parent), or absent.
  IS2StructPtr getStruct(const std::string& name);
  std::vector<IS2StructPtr> getStructs();
  std::vector<std::string> props();
  bool hasProp(const std::string& name);
  // Read afresh on every call.
  IS2Item getProp(const std::string& name);
  // The child of that name, else the property of that name.
  IS2Item operator[](const std::string& name);

  // For each child, one entry per key in the order of `keys`: the typed value, or none
  // where the child lacks the property. TypeError for a blob property among them.
  std::map<std::string, List> getChildPropValsForKeys(const std::vector<std::string>& keys);
  // The typed values of the properties whose key starts with `prefix` (taken literally).
  std::map<std::string, Value> getPropValsForKeysThatStartWith(const std::string& prefix);
  std::map<std::string, std::int64_t> getIntegerProps();
  // Read once, then cached; ordered by key.
  const std::vector<NodePtr>& getBlobProps();
  const std::vector<IS2PropPtr>& getOtherProps();
  // The names of the subtree on standard output, one TAB per level, to maxnesting levels.
  void show(int maxnesting = 10, int nesting = 0);
  // "IS2DB.IS2Struct<key, uuid>".
  std::string str() const;

  // --- tree browser ---
  std::string getTreeLabel() override;  // "key (uuid=N)"
  std::string getTreeIcon() override { return "DBStruct"; }
  bool hasTreeChildren() override { return true; }
  // Child nodes, then blob property nodes.
  std::vector<NodePtr> getTreeChildren() override;
  std::vector<NodeProperty> getNodeProperties() override;
  // KeyError when the node has no such property.
  Value getPropertyValue(const std::string& name) override;
  // Changes a scalar property (written by commitDirtyChildren); the new display text.
  std::string updatePropertyValue(const std::string& name, const Value& value) override;

  // --- editing ---
  // Records a changed blob node of this node once; the change stops here, this node
  // being the one that writes it.
  void setDirtyChild(TreeNode* child) override;
  bool isDirty() const override { return !dirtyChildren_.empty() || !changedProps_.empty(); }
  void clearDirty(std::vector<TreeNode*>& refresh) override;
  // Writes the recorded changes, commits once, and gives this node followed by the nodes
  // whose display must be refreshed.
  std::vector<TreeNode*> commitDirtyChildren() override;
  // Deletes the property, then commits.
  void deleteChild(const std::string& name);
  bool canDelete();
  bool canDeleteRecursive() const { return true; }
  // Deletes this node's properties and row, then commits; children stay.
  void delete_();
  // Deletes the subtree depth first, children before parents, committing after each node.
  void deleteRecursive();

 private:
  std::optional<std::int64_t> childUuid(const std::string& name);
  NodePtr blobNode(const std::string& name, const Value& bytes, std::int64_t type);
  void deleteRows(std::int64_t uuid);
  void deleteSubtree(std::int64_t root);  // children first, each node once
  void printAndRun(const BuiltQuery& q);

  std::shared_ptr<SQLConnection> db_;
  std::shared_ptr<IS2Struct> parentRef_;  // the parent, when it is shared-owned
  std::int64_t uuid_;
  bool isPG_;
  std::optional<std::map<std::string, std::int64_t>> childMap_;
  std::optional<std::vector<NodePtr>> blobProps_;
  std::optional<std::vector<IS2PropPtr>> otherProps_;
  std::map<std::string, std::string> changedProps_;  // name -> new stored text
  // Blob nodes handed out, so that a changed one stays alive until it is written.
  std::vector<std::weak_ptr<TreeNode>> handedOut_;
  std::vector<NodePtr> held_;  // changed and last refreshed blob nodes
};

// A scalar property: the owning node's uuid, the key and the stored text. The value
// object of a property row, its TreeVal value being the stored text.
class IS2PropBase : public TreeVal {
 public:
  IS2PropBase(std::int64_t uuid, std::string key, std::string stored);

  const std::string& key() const { return key_; }
  std::int64_t uuid() const { return uuid_; }
  const std::string& val() const { return value().asText(); }
  // The typed value; ValueError when the stored text does not read as the type.
  virtual Value getVal() const = 0;
  // Replaces the stored text from a typed value; UnsupportedOperation where the type
  // cannot be set.
  virtual void setVal(const Value& v) = 0;
  std::string getType() const { return typeStr(); }
  Value asPy() const override { return getVal(); }
  // "IS2Prop<key, uuid, type, display text>".
  std::string str() const;

 protected:
  void store(std::string text) { update(Value(std::move(text))); }

 private:
  std::int64_t uuid_;
  std::string key_;
};

#define ZYN_IS2_PROP(Name)                                                                        \
  class Name : public IS2PropBase {                                                               \
   public:                                                                                        \
    using IS2PropBase::IS2PropBase;                                                               \
    std::string typeStr() const override;                                                         \
    Value getVal() const override;                                                                \
    void setVal(const Value& v) override;                                                         \
  };
ZYN_IS2_PROP(IS2PropBoolean)    // "t" / "f"
ZYN_IS2_PROP(IS2PropInteger)    // decimal text
ZYN_IS2_PROP(IS2PropFloat)      // decimal text; not settable
ZYN_IS2_PROP(IS2PropString)
ZYN_IS2_PROP(IS2PropUTFString)  // UTF-8 text
#undef ZYN_IS2_PROP

// The stored number of the property time format; not settable.
class IS2PropDateTime : public IS2PropBase {
 public:
  using IS2PropBase::IS2PropBase;
  std::string typeStr() const override;
  std::string valStr() const override;  // "YYYY-MM-DD HH:MM:SS"
  Value getVal() const override;
  void setVal(const Value& v) override;
};

// The scalar class of a type id below propTypeBlob (propValClassMap); TypeError for others.
// A stored value that is bytes is taken as its text, an absent one as empty text.
IS2PropPtr MakeIS2Prop(std::int64_t uuid, std::string key, std::int64_t type, const Value& stored);

}  // namespace zyn
