// The Windows-1252 code page as far as the wizard's report needs it: the byte to UTF-16
// table. The library keeps its own transcoder; it does not use the support library.
#pragma once

#include <array>
#include <cstdint>

namespace zyn::Windows1252 {

namespace detail {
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
}  // namespace detail

// Byte to UTF-16 unit. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) decode to the C1 control of the same value.
inline constexpr std::array<uint16_t, 256> kDecode = detail::MakeDecode();

}  // namespace zyn::Windows1252
