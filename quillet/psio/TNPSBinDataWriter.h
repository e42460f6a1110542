// Writes typed values (TNPSBinDataIO.h) onto an output stream, always in the smallest
// width and the smallest exact form. Keeps no output buffer: each piece goes to the
// stream's Write at once, and the stream's failures pass through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSHashTable.h"
#include "psio/TNPSKeyMgr.h"
#include "psio/TNPSStream.h"

class TNPSBinDataWriter {
 public:
  // The stream must outlive the writer (or be replaced first); not owned.
  explicit TNPSBinDataWriter(TNPS_OutputStream& stream);

  // The binary XML writer puts a compression filter in place after the header.
  void SetStream(TNPS_OutputStream& stream) { stream_ = &stream; }
  TNPS_OutputStream& Stream() { return *stream_; }

  // The magic's bytes, then the major and the minor version.
  void WriteHeader(std::string_view magic);
  // MakeTypeByte(kind, LengthWidth(n)), then n in that width; returns the width. Counts
  // beyond 32 bits throw code 4.
  int WriteTypeAndLength(uint8_t kind, uint64_t n);
  // n in `width` bytes (0, 1, 2 or 4); another width, or an n that does not fit, throws
  // code 4.
  void WriteBDLen(int width, uint64_t n);

  void WriteASCIIString(const void* bytes, size_t n);
  void WriteBinaryString(const void* bytes, size_t n);
  void WriteBoolean(bool flag);
  void WriteDate(int32_t day);
  void WriteDateTime(uint32_t seconds);
  void WriteSignedLong(int32_t value);
  // As a signed integer when integral, else binary32 when exact, else binary64.
  void WriteDouble(double value);
  void WriteDoubleArray(const double* values, size_t n);
  void WriteUnicodeString(const char16_t* units, size_t n);
  void WriteUnicodeString(std::u16string_view text) { WriteUnicodeString(text.data(), text.size()); }
  // Makes at `out` (room for UnicodeStringRoom(n) bytes) the bytes WriteUnicodeString
  // writes; returns their number.
  static size_t EncodeUnicodeString(const char16_t* units, size_t n, unsigned char* out);
  static constexpr size_t UnicodeStringRoom(size_t n) { return 9 + 3 * n; }
  // A definition the first time, a reference to the stream index afterwards.
  void WriteAtom(TNPSAtom atom);
  // The reference WriteAtom writes for an atom it has defined: its length (at most 5) in
  // bytes, or 0 when the atom is not defined yet (or empty). Inline for the direct ids: a
  // document asks for every name of every record.
  size_t AtomReference(TNPSAtom atom, unsigned char* bytes) const {
    const uint32_t id = static_cast<uint32_t>(atom.Id());
    if (id != 0 && id < directIndex_.size()) {
      const uint32_t slot = directIndex_[id];
      return slot == 0 ? 0 : Reference(slot - 1, bytes);
    }
    return OtherReference(atom, bytes);
  }

 private:
  void Bytes(const void* bytes, size_t n) { stream_->Write(bytes, n); }
  void Byte(uint8_t b) { stream_->Write(&b, 1); }
  void Little(uint64_t v, int width);
  // The type byte, then the low `width` bytes of v.
  void TypedLittle(uint8_t type, uint64_t v, int width);
  // AtomReference beyond the direct ids' array.
  size_t OtherReference(TNPSAtom atom, unsigned char* bytes) const;
  static size_t Reference(uint32_t index, unsigned char* bytes) {
    const int width = TNPSBinData::LengthWidth(index);
    bytes[0] = kReferenceTypes[width];
    for (int i = 0; i < width; ++i) bytes[1 + i] = static_cast<unsigned char>(index >> (8 * i));
    return 1 + static_cast<size_t>(width);
  }
  // The type byte of a reference by the width of its index.
  static constexpr std::array<unsigned char, 5> kReferenceTypes = [] {
    std::array<unsigned char, 5> types{};
    for (int width : {0, 1, 2, 4}) types[width] = TNPSBinData::MakeTypeByte(TNPSBinData::BD_ATOMREF, width);
    return types;
  }();

  TNPS_OutputStream* stream_;
  std::vector<unsigned char> scratch_;
  // id -> index, for ids from kDirectIds on.
  std::unique_ptr<TNPSFlatHashMap<int64_t, uint32_t, TNPSIntHasher>> atoms_;
  uint32_t nextIndex_ = 0;
  // The atoms with ids below kDirectIds, as index + 1 at the id (0: none): found without
  // hashing, as nearly every name and value of a document asks.
  static constexpr uint32_t kDirectIds = 1u << 16;
  std::vector<uint32_t> directIndex_;
};
