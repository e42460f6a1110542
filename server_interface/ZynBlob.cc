#include "server_interface/ZynBlob.h"

#include <cstring>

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

std::shared_ptr<zyn::DictWrapper> readPropertyBlob(std::string_view data) {
  const zyn::StrictBlobReading strict;
  BlobParser p(data);
  return p.readDict(nullptr, "");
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
