/*
 * Converts text both ways between UTF-16 units and bytes. Decoding runs in the pointer form of
 * FromUTF8, which writes into room the caller supplies; the string form sizes its result to an
 * upper bound, calls it and trims. Encoding keeps one rule in two places: WideToUTF8 allocates by
 * UTF8LengthOf and fills with UTF16ToUTF8, so both must give each unit the same number of bytes.
 */
#include "psio/TNPSUTF8.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psio/TNPSException.h"
#include "psio/TNPSTrace.h"

namespace TNPSUTF8 {
namespace {

[[noreturn]] void Malformed() { throw TNPSException(TNPSException::kMalformed, "TNPSUTF8::FromUTF8"); }

[[noreturn]] void RangeCheck() {
  TNPS_TRACE(TNPSTrace::kWarning, "TNPSUTF8::FromUTF8; RangeCheck");
  throw TNPSException(TNPSException::kRangeCheck, "TNPSUTF8::FromUTF8");
}

// Subtracted after assembling a sequence with t continuation bytes.
constexpr uint32_t kOffsets[6] = {0, 0x3080u, 0xE2080u, 0x3C82080u, 0xFA082080u, 0x82082080u};

}  // namespace

size_t FromUTF8(const unsigned char* bytes, size_t count, char16_t* target,
                std::optional<size_t> expectedUnits) {
  // Equal counts mean one byte per unit, so the text must be all ASCII. Nothing is written before
  // the scan has passed; after a high byte the decoder below ends in a throw, as longer sequences
  // yield fewer units than bytes.
  if (expectedUnits && *expectedUnits == count) {
    size_t i = 0;
    while (i < count && bytes[i] < 0x80) ++i;
    if (i == count) {
      for (size_t k = 0; k < count; ++k) target[k] = bytes[k];
      return count;
    }
    // A byte of 0x80 or above cannot be one unit: let the full decoder judge it.
  }
  // Without an expected count the byte count is a true bound: no sequence yields more units than
  // it has bytes.
  const size_t limit = expectedUnits ? *expectedUnits : count;
  size_t units = 0;
  size_t at = 0;
  while (at < count) {
    unsigned char b = bytes[at];
    if (b < 0x80) {
      if (units >= limit) RangeCheck();
      target[units++] = b;
      ++at;
      continue;
    }
    if (b < 0xC0) Malformed();  // a continuation byte cannot start a sequence
    int t = b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
    uint32_t v = b;
    for (int k = 1; k <= t; ++k) {
      if (at + k >= count) RangeCheck();  // cut off by the end of the bytes
      unsigned char c = bytes[at + k];
      if ((c & 0xC0) != 0x80) Malformed();
      v = v * 64 + c;
    }
    // Takes out the marker bits that lead and continuation bytes left in v: C3 A9 gives 0x3169,
    // less 0x3080 is 0xE9. For six bytes the sum wraps modulo 2^32 and the offset is reduced the
    // same way.
    v -= kOffsets[t];
    at += 1 + t;
    if (v > 0x10FFFF) Malformed();
    if (v > 0xFFFF) {
      // units never passes limit, so the difference cannot wrap. U+1F600 becomes D83D DE00.
      if (limit - units < 2) RangeCheck();
      target[units++] = static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      target[units++] = static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      if (units >= limit) RangeCheck();
      target[units++] = static_cast<char16_t>(v);
    }
  }
  if (expectedUnits && units != *expectedUnits) RangeCheck();
  return units;
}

TNK::WString FromUTF8(const unsigned char* bytes, size_t count,
                      std::optional<size_t> expectedUnits) {
  TNK::WString out(expectedUnits ? *expectedUnits : count, u'\0');
  out.resize(FromUTF8(bytes, count, out.data(), expectedUnits));
  return out;
}

}  // namespace TNPSUTF8

size_t UTF16ToUTF8(const char16_t* units, size_t count, unsigned char* target) {
  unsigned char* out = target;
  for (size_t i = 0; i < count; ++i) {
#if defined(__SSE2__)
    // Eight units at a time while they are ASCII but NUL, as most texts are.
    if (i + 8 <= count) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i zero = _mm_setzero_si128();
      const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
      const __m128i ascii = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(high, zero));
      // Every lane holds 1 to 7F here. The store writes exactly the 8 bytes these units take, so
      // the exact-size target of WideToUTF8 is not overrun.
      if (_mm_movemask_epi8(ascii) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        out += 8;
        i += 7;
        continue;
      }
    }
#endif
    // Four units at a time while they are ASCII but NUL.
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 4 <= count) {
        uint64_t four;
        std::memcpy(&four, units + i, 8);
        const bool ascii = (four & 0xFF80FF80FF80FF80ull) == 0;
        // With every unit below 0x80, taking 1 from each sets a top bit only when some unit is 0,
        // which needs two bytes.
        if (ascii && ((four - 0x0001000100010001ull) & 0x8000800080008000ull) == 0) {
          for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(four >> (16 * k));
          out += 4;
          i += 3;
          continue;
        }
      }
    }
    uint32_t u = units[i];
    if (u >= 0x01 && u <= 0x7F) {
      *out++ = static_cast<unsigned char>(u);
    } else if (u <= 0x7FF) {
      *out++ = static_cast<unsigned char>(0xC0 + (u >> 6));
      *out++ = static_cast<unsigned char>(0x80 + (u & 0x3F));
    } else {
      *out++ = static_cast<unsigned char>(0xE0 + (u >> 12));
      *out++ = static_cast<unsigned char>(0x80 + ((u >> 6) & 0x3F));
      *out++ = static_cast<unsigned char>(0x80 + (u & 0x3F));
    }
  }
  return static_cast<size_t>(out - target);
}

size_t UTF8LengthOf(const char16_t* units, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    char16_t u = units[i];
    n += (u >= 0x01 && u <= 0x7F) ? 1 : u <= 0x7FF ? 2 : 3;
  }
  return n;
}

std::string WideToUTF8(std::u16string_view text) {
  std::string out(UTF8LengthOf(text.data(), text.size()), '\0');
  // Each unit takes at least one byte, so equal sizes mean that all units are 01 to 7F and can be
  // narrowed directly.
  if (out.size() == text.size()) {
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
    return out;
  }
  UTF16ToUTF8(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}
