// The Windows-1252 code page: the ANSI code page of the process, and the tables of its
// transcoder. One copy, shared by every user.
#pragma once

#include <array>
#include <cstdint>

namespace TNK::Windows1252 {

inline constexpr uint32_t kCodePage = 1252;

// Byte to UTF-16 unit. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) decode to the C1 control of the same value.
extern const std::array<uint16_t, 256> kDecode;

struct EncodePair {
  uint16_t character;
  uint16_t byte;
};

// The inverse of kDecode plus the fullwidth forms U+FF01-U+FF5E onto 0x21-0x7E, sorted by
// character.
inline constexpr int kEncodePairCount = 350;
extern const std::array<EncodePair, kEncodePairCount> kEncode;

// The byte for a unit, or -1 when the code page has none.
int Encode(uint16_t character);

}  // namespace TNK::Windows1252
