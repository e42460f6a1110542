#include "runtime/TNKString.h"

#include <cstring>

#include "runtime/Windows1252.h"

namespace TNK::String {

uint32_t AnsiCodePage() { return Windows1252::kCodePage; }

WString FromACP(const std::string& narrow) {
  WString wide;
  wide.reserve(narrow.size());
  for (unsigned char b : narrow) wide += static_cast<WChar>(Windows1252::kDecode[b]);
  return wide;
}

std::string ToACP(const WString& wide) {
  std::string narrow;
  narrow.reserve(wide.size());
  for (size_t i = 0; i < wide.size() && wide[i] != 0; ++i) {
    const WChar c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      ++i;  // one default character for the whole pair
      narrow += '?';
      continue;
    }
    const int b = Windows1252::Encode(c);
    narrow += b < 0 ? '?' : static_cast<char>(b);
  }
  return narrow;
}

int CompareOrdinal(const WChar* a, const WChar* b) {
  if (a != nullptr && b != nullptr) {
    for (;; ++a, ++b) {
      if (*a != *b) return static_cast<int>(static_cast<uint16_t>(*a)) -
                           static_cast<int>(static_cast<uint16_t>(*b));
      if (*a == 0) return 0;
    }
  }
  if (a != nullptr) return static_cast<int>(Length(a));
  if (b != nullptr) return -static_cast<int>(Length(b));
  return 0;
}

bool CopyN(WChar* target, const WChar* source, size_t n) {
  size_t i = 0;
  for (; i < n && source[i] != 0; ++i) target[i] = source[i];
  target[i] = 0;
  return source[i] == 0;
}

WChar* Duplicate(const WChar* s) {
  if (s == nullptr) return nullptr;
  const size_t n = Length(s);
  WChar* copy = new WChar[n + 1];
  std::memcpy(copy, s, (n + 1) * sizeof(WChar));
  return copy;
}

uint64_t Hash(const WChar* s, uint64_t modulus) {
  if (modulus == 0) throw IllegalArgumentException();
  uint64_t h = 0;
  if (s != nullptr) {
    for (; *s != 0; ++s) h = h * 38 + (h >> 24) + static_cast<uint16_t>(*s);
  }
  return h % modulus;
}

WString FromInt(int32_t value) {
  WString text;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    text = u"-";
    magnitude = 0u - magnitude;
  }
  return text + FromUnsigned(magnitude);
}

WString FromUnsigned(uint32_t value) {
  WChar digits[16];
  UnsignedToText(value, digits, 15, 10);
  return digits;
}

void UnsignedToText(uint32_t value, WChar* target, uint32_t maximum, uint32_t radix) {
  if (maximum == 0) throw IllegalArgumentException(u"zero sized target buffer");
  if (value == 0) {
    target[0] = u'0';
    target[1] = 0;
    return;
  }
  uint32_t shift = 0;
  switch (radix) {
    case 2: shift = 1; break;
    case 16: shift = 4; break;
    case 8:
    case 10: break;
    default: throw RuntimeException(1);
  }
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WChar reversed[32];
  uint32_t count = 0;
  while (value != 0) {
    if (shift != 0) {
      reversed[count++] = kDigits[value & (radix - 1)];
      value >>= shift;
    } else {
      reversed[count++] = kDigits[value % radix];
      value /= radix;
    }
  }
  if (count > maximum) throw IllegalArgumentException(u"target buffer is too small");
  for (uint32_t i = 0; i < count; ++i) target[i] = reversed[count - 1 - i];
  target[count] = 0;
}

void IntToText(int32_t value, WChar* target, uint32_t maximum, uint32_t radix) {
  if (value >= 0) {
    UnsignedToText(static_cast<uint32_t>(value), target, maximum, radix);
    return;
  }
  target[0] = u'-';
  UnsignedToText(0u - static_cast<uint32_t>(value), target + 1, maximum, radix);
}

size_t Length(const WChar* s) { return std::char_traits<WChar>::length(s); }

}  // namespace TNK::String
