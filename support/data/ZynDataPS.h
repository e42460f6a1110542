// PostScript-like dictionaries stored as blobs.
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

#include "support/data/ZynDataKinds.h"

namespace zyn {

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

}  // namespace zyn
