#include "psio/TNPSBinDataWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSException.h"
#include "psio/TNPSTrace.h"
#include "psio/TNPSUTF8.h"

using namespace TNPSBinData;

namespace {

[[noreturn]] void RangeCheckError() {
  TNPS_TRACE(TNPSTrace::kWarning, "TNPSBinDataWriter::WriteBDLen; RangeCheckError");
  throw TNPSException(TNPSException::kRangeCheck, "TNPSBinDataWriter::WriteBDLen");
}

}  // namespace

TNPSBinDataWriter::TNPSBinDataWriter(TNPS_OutputStream& stream) : stream_(&stream) {
  scratch_.reserve(kInitialScratch);
}

void TNPSBinDataWriter::Little(uint64_t v, int width) {
  unsigned char b[8];
  for (int i = 0; i < width; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  Bytes(b, static_cast<size_t>(width));
}

void TNPSBinDataWriter::WriteHeader(std::string_view magic) {
  Bytes(magic.data(), magic.size());
  Byte(kMajorVersion);
  Byte(kMinorVersion);
}

void TNPSBinDataWriter::WriteBDLen(int width, uint64_t n) {
  // A number that does not fit its width would write corrupt data.
  bool fits = width == 4 ? n <= UINT32_MAX : width == 0 ? n == 0 : n < (1ull << (8 * width));
  if ((width != 0 && width != 1 && width != 2 && width != 4) || !fits) RangeCheckError();
  Little(n, width);
}

int TNPSBinDataWriter::WriteTypeAndLength(uint8_t kind, uint64_t n) {
  int width = LengthWidth(n);
  if (n > UINT32_MAX) WriteBDLen(width, n);  // refused before any byte is written
  TypedLittle(MakeTypeByte(kind, width), n, width);
  return width;
}

// Each short value goes to the stream in one write: the stream's call costs more than the
// value.
void TNPSBinDataWriter::TypedLittle(uint8_t type, uint64_t v, int width) {
  unsigned char b[9];
  b[0] = type;
  for (int i = 0; i < width; ++i) b[1 + i] = static_cast<unsigned char>(v >> (8 * i));
  Bytes(b, 1 + static_cast<size_t>(width));
}

void TNPSBinDataWriter::WriteASCIIString(const void* bytes, size_t n) {
  WriteTypeAndLength(BD_ASCIISTRING, n);
  if (n) Bytes(bytes, n);
}

void TNPSBinDataWriter::WriteBinaryString(const void* bytes, size_t n) {
  WriteTypeAndLength(BD_BINARYSTRING, n);
  if (n) Bytes(bytes, n);
}

void TNPSBinDataWriter::WriteBoolean(bool flag) {
  TypedLittle(MakeTypeByte(BD_BOOLEAN, 1), flag ? 1 : 0, 1);
}

void TNPSBinDataWriter::WriteDate(int32_t day) {
  TypedLittle(MakeTypeByte(BD_DATE, 4), static_cast<uint32_t>(day), 4);
}

void TNPSBinDataWriter::WriteDateTime(uint32_t seconds) {
  TypedLittle(MakeTypeByte(BD_DATETIME, 4), seconds, 4);
}

void TNPSBinDataWriter::WriteSignedLong(int32_t value) {
  int width = value == 0                          ? 0
              : (value >= -128 && value <= 127)   ? 1
              : (value >= -32768 && value <= 32767) ? 2
                                                  : 4;
  TypedLittle(MakeTypeByte(BD_SIGNED, width), static_cast<uint32_t>(value), width);
}

void TNPSBinDataWriter::WriteDouble(double value) {
  // Out of range and NaN truncate to the integer indefinite, as the hardware does.
  int32_t i = (value >= -2147483648.0 && value < 2147483648.0) ? static_cast<int32_t>(value)
                                                               : INT32_MIN;
  if (value - static_cast<double>(i) == 0) {
    WriteSignedLong(i);
    return;
  }
  float f = static_cast<float>(value);
  if (value - static_cast<double>(f) == 0) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    TypedLittle(MakeTypeByte(BD_REAL, 4), bits, 4);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  TypedLittle(MakeTypeByte(BD_REAL, 8), bits, 8);
}

void TNPSBinDataWriter::WriteDoubleArray(const double* values, size_t n) {
  WriteTypeAndLength(BD_ARRAY, n);
  for (size_t i = 0; i < n; ++i) WriteDouble(values[i]);
}

void TNPSBinDataWriter::WriteUnicodeString(const char16_t* units, size_t n) {
  if (scratch_.size() < UnicodeStringRoom(n)) scratch_.resize(UnicodeStringRoom(n));
  Bytes(scratch_.data(), EncodeUnicodeString(units, n, scratch_.data()));
}

size_t TNPSBinDataWriter::EncodeUnicodeString(const char16_t* units, size_t n, unsigned char* out) {
  if (n == 0) {
    out[0] = MakeTypeByte(BD_UNICODESTRING, 0);
    return 1;
  }
  // Up to 83 units the text takes at most 251 bytes: both counts take one byte, and the
  // text goes in its place at once.
  if (n <= 83) {
    static const unsigned char kShort = MakeTypeByte(BD_UNICODESTRING, 1);
    const size_t b = UTF16ToUTF8(units, n, out + 3);
    out[0] = kShort;
    out[1] = static_cast<unsigned char>(b + 1);
    out[2] = static_cast<unsigned char>(n);
    return 3 + b;
  }
  // The text goes behind room for the type byte and the two counts, which then move up
  // to it: the text has at least one byte per unit, so both counts fit the width.
  constexpr size_t kHead = 9;
  const size_t b = UTF16ToUTF8(units, n, out + kHead);
  const int w = LengthWidth(b + 4);
  if (b + 4 > UINT32_MAX) RangeCheckError();  // refused before any byte is written
  out[0] = MakeTypeByte(BD_UNICODESTRING, w);
  const uint64_t total = b + static_cast<size_t>(w);
  for (int i = 0; i < w; ++i) {
    out[1 + i] = static_cast<unsigned char>(total >> (8 * i));
    out[1 + w + i] = static_cast<unsigned char>(static_cast<uint64_t>(n) >> (8 * i));
  }
  const size_t head = 1 + 2 * static_cast<size_t>(w);
  std::memmove(out + head, out + kHead, b);
  return head + b;
}

size_t TNPSBinDataWriter::OtherReference(TNPSAtom atom, unsigned char* bytes) const {
  if (!atoms_ || atom.IsEmpty()) return 0;
  const uint32_t id = static_cast<uint32_t>(atom.Id());
  uint32_t index;
  if (id < kDirectIds) {
    if (id >= directIndex_.size() || directIndex_[id] == 0) return 0;
    index = directIndex_[id] - 1;
  } else {
    const uint32_t* found = atoms_->Find(atom.Id());
    if (found == nullptr) return 0;
    index = *found;
  }
  return Reference(index, bytes);
}

void TNPSBinDataWriter::WriteAtom(TNPSAtom atom) {
  if (!atoms_) atoms_ = std::make_unique<TNPSFlatHashMap<int64_t, uint32_t, TNPSIntHasher>>(kInitialAtomEntries);
  if (atom.IsEmpty()) {
    static const unsigned char kEmpty = MakeTypeByte(BD_ATOMDEF, 0);
    Byte(kEmpty);
    return;
  }
  unsigned char ref[5];
  if (const size_t n = AtomReference(atom, ref)) {
    Bytes(ref, n);
    return;
  }
  const std::string& text = atom.Text();
  WriteTypeAndLength(BD_ATOMDEF, text.size());
  Bytes(text.data(), text.size());
  // The reader numbers every non-empty definition, so the index advances even when a full
  // table leaves the atom a definition every time. Ids below kDirectIds are found in
  // directIndex_ alone: the map's inserts and regrowth cost more than the definition.
  const uint32_t id = static_cast<uint32_t>(atom.Id());
  if (id >= kDirectIds) {
    atoms_->Insert(atom.Id(), nextIndex_);
  } else if (nextIndex_ < UINT32_MAX) {
    if (id >= directIndex_.size())
      directIndex_.resize(
          std::min<size_t>(kDirectIds, std::max<size_t>(id + 1, directIndex_.size() * 2)));
    directIndex_[id] = nextIndex_ + 1;
  }
  ++nextIndex_;
}
