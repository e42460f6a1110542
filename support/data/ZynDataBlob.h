// Typed property blobs (the format is in ZynDataFormat.h): read by BlobParser, written by
// blopper (the writer's own name: it "blops" a node back into bytes), and fixed records
// in a small struct language.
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

#include "support/data/ZynDataFormat.h"
#include "support/data/ZynDataNode.h"

namespace zyn {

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

// The server interface's reading, for the calling thread while the object lives (nested
// blobs included): a blob length past the end of its data (BlobLengthPastEnd, which no
// level takes for another kind) and an empty string-list entry are errors. Without it the
// shorter remainder is read and empty entries are kept.
class StrictBlobReading {
 public:
  StrictBlobReading();
  ~StrictBlobReading();
  StrictBlobReading(const StrictBlobReading&) = delete;
  StrictBlobReading& operator=(const StrictBlobReading&) = delete;
  static bool on();

 private:
  bool before_;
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

}  // namespace zyn
