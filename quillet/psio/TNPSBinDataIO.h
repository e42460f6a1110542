// The typed binary value stream: every value is one type byte and a payload whose length
// the type byte fixes. Type byte: kind in bits 0-4, width selector in bits 5-7 indexing
// {0, 1, 2, 4, 8} bytes (selectors 5-7 are not part of the format). Numbers are
// little-endian; reals are binary32 (width 4) or binary64 (width 8).
// Shared by TNPSBinDataReader and TNPSBinDataWriter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TNPSBinData {

enum Kind : uint8_t {
  BD_ARRAY = 0,           // count, then that many complete values
  BD_BOOLEAN = 1,         // one byte, non-zero = true
  BD_UNSIGNED = 2,        // read only
  BD_SIGNED = 3,
  BD_REAL = 4,            // width 0 = 0.0
  BD_DATE = 5,            // four bytes: Julian day number
  BD_DATETIME = 6,        // four bytes: seconds since 1901-01-01 00:00
  BD_ATOMREF = 7,         // index of an earlier definition in this stream
  BD_ASCIISTRING = 16,    // length L, L bytes
  BD_BINARYSTRING = 17,   // as BD_ASCIISTRING
  BD_ATOMDEF = 18,        // length L, the atom's bytes; non-empty ones take the next index
  BD_UNICODESTRING = 19,  // total T; if T > 0: unit count N (same width), T - w UTF-8 bytes
};

// Kinds from here on carry a length and that many bytes.
inline constexpr uint8_t kFirstLengthKind = 16;

inline constexpr size_t kInitialScratch = 8192;
// Atom tables of a stream are first asked for this many entries (29 slots).
inline constexpr size_t kInitialAtomEntries = 20;
// Versions written after the magic by WriteHeader.
inline constexpr uint8_t kMajorVersion = 2;
inline constexpr uint8_t kMinorVersion = 0;

inline uint8_t KindOf(uint8_t typeByte) { return typeByte & 0x1F; }

// Width in bytes that the type byte selects, or -1 for the selectors 5-7.
inline int WidthOf(uint8_t typeByte) {
  static constexpr int kWidths[8] = {0, 1, 2, 4, 8, -1, -1, -1};
  return kWidths[typeByte >> 5];
}

// Throws TNPSException code 4 for a width MakeTypeByte has no selector for.
[[noreturn]] void WidthError();

// Kind and width (0, 1, 2, 4 or 8) as a type byte; any other width throws TNPSException
// code 4.
constexpr uint8_t MakeTypeByte(uint8_t kind, int width) {
  switch (width) {
    case 0:
      return kind;
    case 1:
      return kind | 0x20;
    case 2:
      return kind | 0x40;
    case 4:
      return kind | 0x60;
    case 8:
      return kind | 0x80;
    default:
      WidthError();
  }
}

// A signed number of width 0, 1, 2 or 4 from its little-endian bytes, sign-extended.
inline int32_t SignedOf(uint64_t raw, int width) {
  switch (width) {
    case 0:
      return 0;
    case 1:
      return static_cast<int8_t>(raw);
    case 2:
      return static_cast<int16_t>(raw);
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(raw));
  }
}

// Smallest width for an unsigned count: 0, 1, 2 or 4 (never 8).
inline int LengthWidth(uint64_t n) { return n == 0 ? 0 : n < 256 ? 1 : n < 65536 ? 2 : 4; }

}  // namespace TNPSBinData
