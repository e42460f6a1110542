/*
 * Builds a byte-to-character table and its sorted inverse at compile time, then answers reverse
 * lookups by binary search. The inverse is derived from the forward table, so an edit to the high
 * range reaches both.
 */
#include "runtime/Windows1252.h"

#include <algorithm>

namespace TNK::Windows1252 {

namespace {

constexpr std::array<uint16_t, 256> MakeDecode() {
  constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  std::array<uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint16_t>(b);
  for (int i = 0; i < 32; ++i) table[0x80 + i] = kHigh[i];
  return table;
}

constexpr std::array<EncodePair, kEncodePairCount> MakeEncode(
    const std::array<uint16_t, 256>& decode) {
  // Must hold exactly the 256 byte pairs plus the 94 fullwidth pairs added below; one more would
  // index past the end and fail constant evaluation.
  std::array<EncodePair, kEncodePairCount> pairs{};
  int n = 0;
  for (int b = 0; b < 256; ++b) pairs[n++] = {decode[b], static_cast<uint16_t>(b)};
  for (int c = 0xFF01; c <= 0xFF5E; ++c) {
    pairs[n++] = {static_cast<uint16_t>(c), static_cast<uint16_t>(c - 0xFF01 + 0x21)};
  }
  // Encode's binary search depends on this order.
  std::sort(pairs.begin(), pairs.end(),
            [](const EncodePair& a, const EncodePair& b) { return a.character < b.character; });
  return pairs;
}

}  // namespace

// Constant initialization lets other static initializers use the tables in any order.
constinit const std::array<uint16_t, 256> kDecode = MakeDecode();
constinit const std::array<EncodePair, kEncodePairCount> kEncode = MakeEncode(MakeDecode());

int Encode(uint16_t character) {
  auto it = std::lower_bound(
      kEncode.begin(), kEncode.end(), character,
      [](const EncodePair& pair, uint16_t c) { return pair.character < c; });
  // The search stops at the first character not below the one sought: 0x0080 lands on 0x0081, so
  // it yields -1.
  if (it == kEncode.end() || it->character != character) return -1;
  return it->byte;
}

}  // namespace TNK::Windows1252
