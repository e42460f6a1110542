/*
 * Converts, compares, copies, hashes and formats text held as UTF-16 units or as bytes. Code page
 * conversion works from the Windows-1252 tables alone, while other encodings and case handling go
 * through the shared TransService, which may be absent. In that case transcode throws, Compare
 * falls back to unit values and UpperCase leaves the text alone. Number formatting ends in
 * UnsignedToText, which the signed functions call with the magnitude.
 */
#include "runtime/TNKString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/TNKThread.h"
#include "runtime/TransService.h"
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
    // A surrogate pair is one character, so "a", a pair and "b" give "a?b"; a lone surrogate goes
    // on to Encode like other units.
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
  // A null side counts as empty: "abc" against null gives 3, null against "abc" gives -3, and null
  // equals "".
  if (a != nullptr) return static_cast<int>(Length(a));
  if (b != nullptr) return -static_cast<int>(Length(b));
  return 0;
}

bool CopyN(WChar* target, const WChar* source, size_t n) {
  size_t i = 0;
  for (; i < n && source[i] != 0; ++i) target[i] = source[i];
  target[i] = 0;
  // The loop stops at source[n] at the latest. With "abc", n = 3 finds the terminator there and
  // gives true; n = 2 finds "c" and gives false.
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
    // For "AB" the steps give 65, then 65 * 38 + 0 + 66 = 2536; modulus 100 turns that into 36.
    for (; *s != 0; ++s) h = h * 38 + (h >> 24) + static_cast<uint16_t>(*s);
  }
  return h % modulus;
}

WString FromInt(int32_t value) {
  WString text;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    text = u"-";
    // Negating as unsigned also works for INT32_MIN, whose magnitude 2147483648 does not fit
    // int32_t.
    magnitude = 0u - magnitude;
  }
  return text + FromUnsigned(magnitude);
}

WString FromUnsigned(uint32_t value) {
  // The largest value, 4294967295, has ten digits, so the limit of 15 cannot be exceeded.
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
  // Digits come out lowest first. Radix 2 needs the most, 32 for a full uint32_t, which is exactly
  // the size of this array.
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
  // Checked before the first digit is stored, so a number that is too long leaves target
  // unchanged.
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
  // The sign is not counted in maximum: -255 in radix 16 with maximum 2 gives "-FF", which takes
  // four units with the terminator.
  UnsignedToText(0u - static_cast<uint32_t>(value), target + 1, maximum, radix);
}

size_t Length(const WChar* s) { return std::char_traits<WChar>::length(s); }

namespace {

[[noreturn]] void ThrowTranscodeFailure(const char16_t* fixedText) {
  WString message = fixedText;
  // The stack is added only when the calling thread has a runtime thread object; otherwise the
  // fixed text stands alone.
  if (Thread* thread = Thread::current(); thread != nullptr) {
    message += FromACP(thread->dumpStack());
  }
  throw UnsupportedEncodingException(message);
}

}  // namespace

WChar* transcode(const uint8_t* bytes, size_t n, const WString& encoding) {
  constexpr uint32_t kChunk = 256;
  TransService* service = TransService::Instance();
  int status = 0;
  std::unique_ptr<Transcoder> transcoder(
      service != nullptr ? service->NewTranscoderFor(encoding, status, kChunk) : nullptr);
  if (!transcoder) ThrowTranscodeFailure(u"String::transcode illegal encoder\n");

  std::vector<WChar> result;
  result.reserve(4 * n + 4);
  WChar chunk[kChunk];
  uint8_t sizes[kChunk];
  size_t position = 0;
  while (position < n) {
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(n - position, kChunk));
    uint32_t eaten = 0;
    const uint32_t units =
        transcoder->TranscodeFrom(bytes + position, take, chunk, kChunk, eaten, sizes);
    result.insert(result.end(), chunk, chunk + units);
    // A step that consumes nothing would repeat forever, so it counts as bad input. Otherwise only
    // the consumed bytes are skipped: if 254 of 256 are eaten, the last two are offered again at
    // the start of the next chunk.
    if (eaten == 0) ThrowTranscodeFailure(u"String::transcode illegal input chars\n");
    position += eaten;
  }
  WChar* text = new WChar[result.size() + 1];
  std::copy(result.begin(), result.end(), text);
  text[result.size()] = 0;
  return text;
}

void TranscodeToWide(const uint8_t* bytes, size_t n, WString& target, const WString& encoding) {
  if (n == 0) {
    target.clear();
    return;
  }
  const void* zero = std::memchr(bytes, 0, n);
  const size_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - bytes : n;
  // The array from transcode belongs to this function; unique_ptr frees it with delete[] even if
  // the assignment throws.
  std::unique_ptr<WChar[]> text(transcode(bytes, length, encoding));
  target = text.get();
}

int Compare(const WString& a, const WString& b) {
  TransService* service = TransService::Instance();
  if (service == nullptr) return CompareOrdinal(a.c_str(), b.c_str());
  return service->CompareNoCase(a, b);
}

void UpperCase(WChar* s) {
  TransService* service = TransService::Instance();
  if (s == nullptr || service == nullptr) return;
  WString text(s);
  service->UpperCase(text);
  std::copy(text.begin(), text.end(), s);
}

}  // namespace TNK::String
