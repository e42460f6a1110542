// The server's typed property blob over native values. The byte format, type ids, date
// epoch, reader and struct language are the support library's (support/data/ZynDataBlob.h);
// this adds the server's struct table and a writer that takes native values, keeps the
// caller's key order and is the base of the interface's two blob writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/data/ZynDataBlob.h"

namespace ZynBlob {

using zyn::BlobParser;  // the reader

// One written value: its type id and its bytes (a blob without its length prefix).
struct Blopped {
  std::uint32_t type = 0;
  std::string bytes;
  bool operator==(const Blopped&) const = default;
};

// Support's three structs and "Framework_JobInfo". The latter's format holds "B", which is
// no format letter: it has a part fewer than its field names and every read of it fails.
const std::vector<zyn::BlobStruct>& BlobStructs();
const zyn::BlobStruct& BlobStructNamed(std::string_view name);  // KeyError when unknown
// A whole property blob, read strictly (zyn::StrictBlobReading): BlobFormatError as well when
// a claimed length runs past the end of its data, at any nesting level (the support reader's
// other callers read the shorter remainder), and for an empty string-list entry.
std::shared_ptr<zyn::DictWrapper> readPropertyBlob(std::string_view data);
// Reads the named struct from `data` (BlobFormatError when it does not fit).
std::shared_ptr<zyn::DictWrapper> unpackStruct(std::string_view data, std::string_view name);

class blopper {
 public:
  virtual ~blopper() = default;

  static Blopped blopBoolean(bool v);
  static Blopped blopInteger(std::int64_t v);  // BlobUnsupportedKind outside 32 bits
  static Blopped blopFloat(double v);
  static Blopped blopString(std::string_view text);
  static Blopped blopUTFString(std::string_view text);
  // Written from 1901-01-01 00:00:00; read back it is an hour later (the stored data and the
  // server rely on both, so a date is never read and written back here). BlobUnsupportedKind
  // outside the 32-bit range.
  static Blopped blopDateTime(const zyn::DateTime& t);
  // A dictionary of one entry "BINARYXML" holding the bytes.
  static Blopped blopBinary(std::string_view bytes);
  // Entries already written, in the order given (not sorted); BlobUnsupportedKind above
  // 65535 entries.
  static Blopped blopEntries(const std::vector<std::pair<std::string, Blopped>>& entries);
  // Each value written by blop(), in the order given.
  Blopped blopDict(const std::vector<std::pair<std::string, zyn::Value>>& entries) const;

  // The derived writers' dispatch by value kind; the base writer has none and refuses
  // every value (BlobUnsupportedKind).
  virtual Blopped blop(const zyn::Value& v) const;
  Blopped makeBlob(const zyn::Value& v) const { return blop(v); }

  static std::string packUInt32(std::uint32_t v) { return zyn::blopper::packUInt32(v); }
  static std::string packSInt32(std::int32_t v) { return zyn::blopper::packSInt32(v); }
  static std::string packFloat(float v);
  static std::string packString(std::string_view text) { return zyn::blopper::packString(text); }
};

// Whole seconds from 1901-01-01 00:00:00 to `t`; BlobUnsupportedKind outside 0..2^32-1.
std::uint32_t SecondsSince1901(const zyn::DateTime& t);

}  // namespace ZynBlob
