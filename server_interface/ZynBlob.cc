#include "server_interface/ZynBlob.h"

#include <cstring>

#include "support/data/ZynDataKinds.h"
#include "support/data/ZynDataNode.h"

namespace ZynBlob {

using zyn::BlobUnsupportedKind;

const std::vector<zyn::BlobStruct>& BlobStructs() {
  static const std::vector<zyn::BlobStruct> table = [] {
    std::vector<zyn::BlobStruct> t = zyn::BlobStructs();
    t.push_back({"Framework_JobInfo",
                 "sswwwwwBwLL",
                 {"JobID", "UserID", "Operator", "JobName", "JobNameDescriptive", "OrderNumber",
                  "OrderNumberDescriptive", "CustomerInfo", "Remarks", "Priority", "ChangeCount"},
                 {}});
    return t;
  }();
  return table;
}

const zyn::BlobStruct& BlobStructNamed(std::string_view name) {
  for (const auto& s : BlobStructs())
    if (s.name == name) return s;
  throw zyn::KeyError("no blob struct " + std::string(name));
}

namespace {

// A nested dictionary read in place: its entries hang on it (so that the classifier sees its
// key as their parent's), and it keeps no copy of its bytes.
class NestedDict : public zyn::DictWrapper {
 public:
  NestedDict(zyn::TreeNode* parent, std::string key) : DictWrapper(parent, std::move(key), {}) {}
  void fill(zyn::TreeItems items) {
    items_ = DictWrapper(nullptr, "", std::move(items)).getItems();
  }
};

constexpr int kMaxNesting = 100;

// Reads a property blob over the caller's bytes: nested dictionaries are read where they lie
// (no copy per level, so the decoded form stays within a small multiple of the input);
// the other nested blobs go to the classifier with their own bytes, which do not overlap.
// Scalars and string lists are the support reader's, strict.
class Reader {
 public:
  Reader(std::string_view data, int depth) : data_(data), depth_(depth) {
    if (depth_ > kMaxNesting) throw zyn::BlobFormatError("blobs nested too deeply");
  }

  // One read of the support reader at the current position.
  template <class F>
  auto step(F&& f) {
    BlobParser p(data_.substr(pos_));
    auto r = f(p);
    pos_ += p.position();
    return r;
  }

  zyn::TreeItems entries(zyn::TreeNode* parent) {
    const std::uint32_t count = step([](BlobParser& p) { return p.unpackUInt32(); });
    if (count > zyn::kMaxBlobCount)
      throw zyn::BlobFormatError("blob count " + std::to_string(count) + " above 65535");
    zyn::TreeItems items;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string key = step([](BlobParser& p) { return p.unpackString(); });
      zyn::TreeEntry value = entry(parent, key);
      items.emplace_back(std::move(key), std::move(value));
    }
    return items;
  }

 private:
  zyn::TreeEntry entry(zyn::TreeNode* parent, const std::string& key) {
    if (BlobParser(data_.substr(pos_)).unpackUInt32() != zyn::propTypeBlob)
      return step([&](BlobParser& p) { return p.readVal(parent, key); });
    pos_ += 4;
    const std::uint32_t n = step([](BlobParser& p) { return p.unpackUInt32(); });
    if (n > data_.size() - pos_)
      throw zyn::BlobLengthPastEnd("blob length runs past the end of the data");
    const std::string_view bytes = data_.substr(pos_, n);
    pos_ += n;
    const zyn::BlobDictRule rule = zyn::DictRuleOf(parent, key, bytes);
    if (rule == zyn::BlobDictRule::Never) return zyn::ClassifyBlob(parent, key, std::string(bytes));
    auto dict = std::make_shared<NestedDict>(parent, key);
    try {
      dict->fill(Reader(bytes, depth_ + 1).entries(dict.get()));
    } catch (const zyn::BlobLengthPastEnd&) {
      throw;  // at any depth, as at the top
    } catch (const zyn::BlobFormatError&) {
      // As the classifier: bytes that must be a dictionary fail the reading, others are
      // some other kind (a nesting too deep included, as the classifier's bound does).
      if (rule == zyn::BlobDictRule::Only) throw;
      return zyn::ClassifyNotDict(parent, key, std::string(bytes));
    }
    return dict;
  }

  std::string_view data_;
  size_t pos_ = 0;
  int depth_;
};

}  // namespace

std::shared_ptr<zyn::DictWrapper> readPropertyBlob(std::string_view data) {
  const zyn::StrictBlobReading strict;
  return std::make_shared<zyn::DictWrapper>(nullptr, "", Reader(data, 0).entries(nullptr));
}

std::shared_ptr<zyn::DictWrapper> unpackStruct(std::string_view data, std::string_view name) {
  const auto& s = BlobStructNamed(name);
  BlobParser p(data);
  return p.unpack(s.format, s.fields, nullptr, s.name);
}

std::uint32_t SecondsSince1901(const zyn::DateTime& t) {
  if (!t.isValid()) throw BlobUnsupportedKind("not a valid date-time: " + t.str());
  static const std::int64_t epoch = zyn::DateTime{1901, 1, 1}.toEpochSeconds();
  std::int64_t s = t.toEpochSeconds() - epoch;
  if (s < 0 || s > static_cast<std::int64_t>(UINT32_MAX))
    throw BlobUnsupportedKind("date-time outside the blob's range: " + t.str());
  return static_cast<std::uint32_t>(s);
}

Blopped blopper::blopBoolean(bool v) { return {zyn::propTypeBoolean, std::string(1, v ? '\x01' : '\x00')}; }

Blopped blopper::blopInteger(std::int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) throw BlobUnsupportedKind("integer outside 32 bits: " + std::to_string(v));
  return {zyn::propTypeInteger, packSInt32(static_cast<std::int32_t>(v))};
}

std::string blopper::packFloat(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return packUInt32(bits);
}

Blopped blopper::blopFloat(double v) { return {zyn::propTypeFloat, packFloat(static_cast<float>(v))}; }
namespace {
// A NUL inside a text would end it early and shift every later entry.
std::string_view NoNul(std::string_view text, const char* what) {
  if (text.find('\0') != std::string_view::npos) throw BlobUnsupportedKind(std::string(what) + " holds a NUL");
  return text;
}
}  // namespace

Blopped blopper::blopString(std::string_view text) { return {zyn::propTypeString, packString(NoNul(text, "blob text"))}; }
Blopped blopper::blopUTFString(std::string_view text) {
  return {zyn::propTypeUTFString, packString(NoNul(text, "blob text"))};
}
Blopped blopper::blopDateTime(const zyn::DateTime& t) {
  return {zyn::propTypeDateTime, packUInt32(SecondsSince1901(t))};
}

Blopped blopper::blopBinary(std::string_view bytes) {
  return blopEntries({{"BINARYXML", Blopped{zyn::propTypeBlob, std::string(bytes)}}});
}

Blopped blopper::blopEntries(const std::vector<std::pair<std::string, Blopped>>& entries) {
  if (entries.size() > zyn::kMaxBlobCount) throw BlobUnsupportedKind("blob dictionary with more than 65535 entries");
  std::string out = packUInt32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    out += packString(NoNul(e.first, "blob key"));
    out += packUInt32(e.second.type);
    if (e.second.type == zyn::propTypeBlob) {
      if (e.second.bytes.size() > UINT32_MAX) throw BlobUnsupportedKind("nested blob too large");
      out += packUInt32(static_cast<std::uint32_t>(e.second.bytes.size()));
    }
    out += e.second.bytes;
  }
  return {zyn::propTypeBlob, std::move(out)};
}

Blopped blopper::blopDict(const std::vector<std::pair<std::string, zyn::Value>>& entries) const {
  std::vector<std::pair<std::string, Blopped>> written;
  written.reserve(entries.size());
  for (const auto& e : entries) written.emplace_back(e.first, blop(e.second));
  return blopEntries(written);
}

Blopped blopper::blop(const zyn::Value& v) const {
  throw BlobUnsupportedKind(std::string("the base blob writer cannot write a ") + v.kindName());
}

}  // namespace ZynBlob
