/*
 * Converts between the bytes of an encoding and UTF-16 units, with hand-written loops for UTF-8,
 * UTF-16, Latin-1 and 256-entry tables, and iconv for the host's other code pages. Each conversion
 * call takes a bounded input and a bounded output, stops where either runs out, and reports both
 * what it wrote and what it consumed, so a caller goes on from the consumed count. A character
 * that is cut short or does not fit is left for the next call, not split. The iconv part first
 * turns a code page number into a charset name, then opens one handle per direction, and resets
 * the handle before each character so that calls stay independent of each other.
 */
#include "runtime/Transcoder.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace TNK {

// The iconv code hands WChar arrays over as raw UTF-16LE bytes, so it depends on the host's byte
// order. UTF16Transcoder builds its units with shifts and does not.
static_assert(std::endian::native == std::endian::little, "UTF-16 units are read as UTF-16LE");

// The block size is only stored for BlockSize(); the conversions are bounded by their own count
// and room arguments.
Transcoder::Transcoder(const WString& encodingName, std::uint32_t blockSize)
    : blockSize_(blockSize), encodingName_(encodingName) {}

Transcoder::~Transcoder() = default;

// ---- UTF-8

namespace {

// Indexed by the number of trailing bytes: a lead byte is valid when its bits under kMask equal
// kMark.
constexpr std::uint8_t kMask[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
constexpr std::uint8_t kMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
// The sum of the marker bits that the decoding loop adds up along with the payload, taken off in
// one subtraction. For two bytes that is 0xC0 * 64 + 0x80 = 0x3080. The entries for five and six
// bytes are reduced modulo 2^32, matching the unsigned wraparound of the loop.
constexpr std::uint32_t kOffset[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};

// Looks at the range only and does not validate. A stray continuation byte (0x80-0xBF) gives 0 and
// 0xFE or 0xFF gives 5; the kMask test then rejects them.
std::uint32_t TrailingBytes(std::uint8_t b) {
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 1;
  if (b < 0xF0) return 2;
  if (b < 0xF8) return 3;
  if (b < 0xFC) return 4;
  return 5;
}

// The index counts output units, not input bytes. A null array means the caller does not want
// sizes.
void SetSize(std::uint8_t* sizes, std::uint32_t index, std::uint32_t size) {
  if (sizes) sizes[index] = static_cast<std::uint8_t>(size);
}

// One unit per byte, as far as room allows.
template <class Map>
std::uint32_t DecodeBytewise(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                             std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                             std::uint8_t* sizes, Map map) {
  // One byte makes one unit, so the smaller of input and room bounds both sides, and the same
  // number is returned as eaten and as written.
  std::uint32_t n = std::min(count, maxUnits);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = map(bytes[i]);
    SetSize(sizes, i, 1);
  }
  bytesEaten = n;
  return n;
}

}  // namespace

UTF8Transcoder::UTF8Transcoder(const WString& encodingName, std::uint32_t blockSize)
    : Transcoder(encodingName, blockSize) {}

// Sequences are decoded whole or not at all: `in` moves past a sequence only after its units are
// stored, so each early break leaves it for the next call.
std::uint32_t UTF8Transcoder::TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count,
                                            WChar* out, std::uint32_t maxUnits,
                                            std::uint32_t& bytesEaten, std::uint8_t* sizes) {
  if (count == 0 || maxUnits == 0) return 0;
  std::uint32_t in = 0, written = 0;
  while (in < count && written < maxUnits) {
    std::uint8_t b = bytes[in];
    if (b < 0x80) {
      SetSize(sizes, written, 1);
      out[written++] = b;
      ++in;
      continue;
    }
    std::uint32_t t = TrailingBytes(b);
    // This test comes before the lead byte is checked, so a bad lead near the end of the input is
    // reported only once enough bytes follow it.
    if (in + t >= count) break;  // incomplete: the caller comes back with more bytes
    // Throwing skips the assignment of bytesEaten at the end, so the caller gets no counts for the
    // units already stored by this call.
    if ((b & kMask[t]) != kMark[t]) throw UTFDataFormatException();
    std::uint32_t v = b;
    for (std::uint32_t i = 1; i <= t; ++i) {
      std::uint8_t c = bytes[in + i];
      if ((c & 0xC0) != 0x80) throw UTFDataFormatException();
      // The continuation byte goes in with its 0x80 marker still set. For C3 A9: 0xC3 * 64 + 0xA9
      // = 0x3169, and less 0x3080 that is U+00E9.
      v = v * 64 + c;
    }
    v -= kOffset[t];
    if (v <= 0xFFFF) {
      SetSize(sizes, written, t + 1);
      out[written++] = static_cast<WChar>(v);
    } else if (v <= 0x10FFFF) {
      // Both halves of a surrogate pair must fit in the same call; with room for one unit the four
      // bytes stay unconsumed.
      if (maxUnits - written < 2) break;
      // U+1F600 becomes 0xF600 here; the top ten bits give 0xD83D and the low ten give 0xDE00. The
      // sizes are 4 and 0, so they still add up to the bytes read.
      v -= 0x10000;
      SetSize(sizes, written, t + 1);
      out[written++] = static_cast<WChar>(0xD800 + (v >> 10));
      SetSize(sizes, written, 0);
      out[written++] = static_cast<WChar>(0xDC00 + (v & 0x3FF));
    } else {
      // Hand back what was read; the next call meets the bad sequence first.
      if (written > 32) break;
      throw TranscodingException();
    }
    in += t + 1;
  }
  bytesEaten = in;
  return written;
}

std::uint32_t UTF8Transcoder::TranscodeTo(const WChar* units, std::uint32_t count,
                                          std::uint8_t* out, std::uint32_t maxBytes,
                                          std::uint32_t& unitsEaten, int /*replace*/) {
  if (count == 0 || maxBytes == 0) return 0;
  std::uint32_t in = 0, written = 0;
  while (in < count) {
    std::uint32_t v = units[in];
    std::uint32_t used = 1;
    if (v >= 0xD800 && v <= 0xDBFF) {
      if (in + 1 == count) break;  // its partner may come with the next call
      std::uint32_t next = units[in + 1];
      // A high surrogate without its low partner is written on its own, like a lone low one.
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // The reverse of the split in TranscodeFrom: D83D DE00 gives 0x3D * 0x400 + 0x200 +
        // 0x10000 = 0x1F600.
        v = (v - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000;
        used = 2;
      }
    }
    // Unpaired surrogates fall into the three-byte case, which TranscodeFrom reads back as the
    // same unit.
    std::uint32_t need = v < 0x80 ? 1 : v < 0x800 ? 2 : v > 0xFFFF ? 4 : 3;
    // `written` never exceeds maxBytes, so the subtraction cannot wrap. Stopping here keeps a
    // character from being written in part.
    if (need > maxBytes - written) break;
    static constexpr std::uint8_t kLead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Fills from the last byte backwards, six bits at a time, until only the bits of the lead byte
    // remain in v. U+20AC needs three bytes: AC, then 82, and the remaining 2 makes the lead E2.
    for (std::uint32_t i = need - 1; i > 0; --i) {
      out[written + i] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
      v >>= 6;
    }
    out[written] = static_cast<std::uint8_t>(kLead[need] | v);
    written += need;
    in += used;
  }
  unitsEaten = in;
  return written;
}

// Surrogate code points count as encodable, in line with TranscodeTo, which writes them when they
// stand alone.
bool UTF8Transcoder::CanTranscodeTo(std::uint32_t codePoint) { return codePoint < 0x110000; }

// ---- UTF-16

UTF16Transcoder::UTF16Transcoder(const WString& encodingName, std::uint32_t blockSize,
                                 bool bigEndian)
    : Transcoder(encodingName, blockSize), bigEndian_(bigEndian) {}

// Surrogates are passed through without a pairing check, and a byte order mark is decoded like any
// other unit.
std::uint32_t UTF16Transcoder::TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count,
                                             WChar* out, std::uint32_t maxUnits,
                                             std::uint32_t& bytesEaten, std::uint8_t* sizes) {
  // An odd last byte is left uneaten: 5 bytes give 2 units and 4 bytes eaten.
  std::uint32_t n = std::min(count / 2, maxUnits);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t lo = bytes[2 * i], hi = bytes[2 * i + 1];
    if (bigEndian_) std::swap(lo, hi);
    out[i] = static_cast<WChar>(lo | hi << 8);
    SetSize(sizes, i, 2);
  }
  bytesEaten = 2 * n;
  return n;
}

std::uint32_t UTF16Transcoder::TranscodeTo(const WChar* units, std::uint32_t count,
                                           std::uint8_t* out, std::uint32_t maxBytes,
                                           std::uint32_t& unitsEaten, int /*replace*/) {
  // An odd last byte of room stays unused, so a unit is never split between calls.
  std::uint32_t n = std::min(count, maxBytes / 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t lo = static_cast<std::uint8_t>(units[i]), hi = static_cast<std::uint8_t>(units[i] >> 8);
    if (bigEndian_) std::swap(lo, hi);
    out[2 * i] = lo;
    out[2 * i + 1] = hi;
  }
  unitsEaten = n;
  return 2 * n;
}

// Units are copied unchanged, so there is nothing to refuse.
bool UTF16Transcoder::CanTranscodeTo(std::uint32_t) { return true; }

// ---- Latin-1

ISO88591Transcoder::ISO88591Transcoder(const WString& encodingName, std::uint32_t blockSize)
    : Transcoder(encodingName, blockSize) {}

// Latin-1 bytes equal the first 256 code points, so widening the byte is the whole conversion.
std::uint32_t ISO88591Transcoder::TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count,
                                                WChar* out, std::uint32_t maxUnits,
                                                std::uint32_t& bytesEaten, std::uint8_t* sizes) {
  return DecodeBytewise(bytes, count, out, maxUnits, bytesEaten, sizes,
                        [](std::uint8_t b) { return static_cast<WChar>(b); });
}

std::uint32_t ISO88591Transcoder::TranscodeTo(const WChar* units, std::uint32_t count,
                                              std::uint8_t* out, std::uint32_t maxBytes,
                                              std::uint32_t& unitsEaten, int replace) {
  std::uint32_t n = std::min(count, maxBytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each unit is judged alone, so a surrogate pair becomes two replacement bytes, not one.
    if (units[i] < 256) {
      out[i] = static_cast<std::uint8_t>(units[i]);
    } else {
      if (!replace) throw TranscodingException();
      out[i] = 0x1A;
    }
  }
  unitsEaten = n;
  return n;
}

bool ISO88591Transcoder::CanTranscodeTo(std::uint32_t codePoint) { return codePoint < 256; }

// ---- 256-entry tables

Table256Transcoder::Table256Transcoder(const WString& encodingName, std::uint32_t blockSize,
                                       const std::uint16_t* decode, std::span<const Pair> encode)
    : Transcoder(encodingName, blockSize), decode_(decode), encode_(encode) {}

// Needs encode_ sorted by character, or the binary search misses entries. Where a character occurs
// more than once, its first pair is the one found.
const Table256Transcoder::Pair* Table256Transcoder::Find(std::uint32_t character) const {
  auto it = std::lower_bound(encode_.begin(), encode_.end(), character,
                             [](const Pair& p, std::uint32_t c) { return p.character < c; });
  if (it == encode_.end() || it->character != character || it->byte == 0) return nullptr;
  return &*it;
}

std::uint32_t Table256Transcoder::TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count,
                                                WChar* out, std::uint32_t maxUnits,
                                                std::uint32_t& bytesEaten, std::uint8_t* sizes) {
  return DecodeBytewise(bytes, count, out, maxUnits, bytesEaten, sizes,
                        [this](std::uint8_t b) { return static_cast<WChar>(decode_[b]); });
}

std::uint32_t Table256Transcoder::TranscodeTo(const WChar* units, std::uint32_t count,
                                              std::uint8_t* out, std::uint32_t maxBytes,
                                              std::uint32_t& unitsEaten, int replace) {
  std::uint32_t n = std::min(count, maxBytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    // As in Latin-1, units are looked up singly, so a surrogate pair that is not in the table
    // yields two question marks.
    if (const Pair* p = Find(units[i])) {
      out[i] = static_cast<std::uint8_t>(p->byte);
    } else {
      if (!replace) throw TranscodingException();
      out[i] = '?';
    }
  }
  unitsEaten = n;
  return n;
}

bool Table256Transcoder::CanTranscodeTo(std::uint32_t codePoint) {
  // TranscodeTo only ever looks up single units, so a code point beyond 0xFFFF is refused before
  // the search.
  return codePoint <= 0xFFFF && Find(codePoint) != nullptr;
}

// Indexed by the byte. MacRomanEncode derives the opposite direction from this table, so a change
// here changes both.
const std::uint16_t kMacRomanDecode[256] = {
    // 0x00-0x7F: ASCII
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

namespace {

// The inverse of kMacRomanDecode plus the fullwidth forms, built once.
std::span<const Table256Transcoder::Pair> MacRomanEncode() {
  // Initialised on the first call, which C++ makes thread-safe. Being static, the array outlives
  // every transcoder that holds a span of it.
  static const auto table = [] {
    // 256 decoded bytes plus the 94 characters from 0x21 to 0x7E; the two loops below fill exactly
    // these 350 places.
    std::array<Table256Transcoder::Pair, 256 + 94> pairs{};
    std::size_t n = 0;
    // The counter is wider than a byte because it has to reach 256 for the loop to end.
    for (std::uint16_t b = 0; b < 256; ++b) pairs[n++] = {kMacRomanDecode[b], b};
    // Fullwidth forms keep the order of ASCII: for b = 0x41 the character is 0xFF01 + 0x20 =
    // U+FF21, so fullwidth A is encoded as plain A. Decoding never produces these forms.
    for (std::uint16_t b = 0x21; b <= 0x7E; ++b)
      pairs[n++] = {static_cast<std::uint16_t>(0xFF01 + (b - 0x21)), b};
    // Find searches by character, whereas the pairs were entered in byte order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.character < b.character; });
    return pairs;
  }();
  return table;
}

}  // namespace

MacRomanTranscoder::MacRomanTranscoder(const WString& encodingName, std::uint32_t blockSize)
    : Table256Transcoder(encodingName, blockSize, kMacRomanDecode, MacRomanEncode()) {}

Win1252Transcoder::Win1252Transcoder(const WString& encodingName, std::uint32_t blockSize)
    : Table256Transcoder(encodingName, blockSize, Windows1252::kDecode.data(),
                         Windows1252::kEncode) {}

// ---- Code pages of the host's conversion library

std::string HostCharsetForCodePage(std::uint32_t codePage) {
  struct Known {
    std::uint32_t codePage;
    const char* charset;
  };
  // Searched before the general rules below, so these names win over the "CP" form: 65001 gives
  // "UTF-8", not "CP65001".
  static constexpr Known kKnown[] = {
      {1200, "UTF-16LE"},    {1201, "UTF-16BE"},    {10000, "MACINTOSH"},  {20127, "ASCII"},
      {20866, "KOI8-R"},     {21866, "KOI8-U"},     {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},
      {51936, "EUC-CN"},     {51949, "EUC-KR"},     {52936, "HZ"},         {54936, "GB18030"},
      {65000, "UTF-7"},      {65001, "UTF-8"},      {12000, "UTF-32LE"},   {12001, "UTF-32BE"},
  };
  for (const Known& k : kKnown)
    if (k.codePage == codePage) return k.charset;
  // The ISO-8859 part number is the distance from 28590: 28592 gives "ISO-8859-2", and the range
  // ends at "ISO-8859-16".
  if (codePage >= 28591 && codePage <= 28606)
    return "ISO-8859-" + std::to_string(codePage - 28590);
  // Any other number gets a name too, such as "CP1250" for 1250; whether it exists is found out
  // only by iconv_open.
  return "CP" + std::to_string(codePage);
}

// Opens each direction just to see whether it works and closes it again. Win32Transcoder's
// constructor needs both directions as well.
bool IsValidCodePage(std::uint32_t codePage) {
  std::string charset = HostCharsetForCodePage(codePage);
  iconv_t a = iconv_open("UTF-16LE", charset.c_str());
  // iconv_open signals failure with the value -1 cast to iconv_t, not with null.
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open(charset.c_str(), "UTF-16LE");
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

namespace {

// The class keeps its handles as void*, which lets the header do without iconv.h.
iconv_t Handle(void* h) { return static_cast<iconv_t>(h); }

// One conversion step from a fresh state. Returns the errno of the step, 0 on success.
int Convert(void* handle, const void* in, std::size_t inSize, void* out, std::size_t& outSize) {
  // A call with null input puts the handle back into its initial state, so nothing left by an
  // earlier or failed step affects this one.
  iconv(Handle(handle), nullptr, nullptr, nullptr, nullptr);
  // iconv takes a non-const input pointer but does not write to the input.
  char* inPtr = const_cast<char*>(static_cast<const char*>(in));
  char* outPtr = static_cast<char*>(out);
  // outSize goes in as the capacity in bytes and comes out as the bytes written, also when the
  // step fails.
  std::size_t outLeft = outSize;
  std::size_t r = iconv(Handle(handle), &inPtr, &inSize, &outPtr, &outLeft);
  // errno is read at once, before another library call can change it. EINVAL means the input ends
  // inside a character, E2BIG that the output is full.
  int error = r == static_cast<std::size_t>(-1) ? errno : 0;
  // The flush may write more bytes, which count towards outSize, and can itself fail for lack of
  // room.
  if (error == 0) {
    // Stateful encodings end their shift state here.
    if (iconv(Handle(handle), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
      error = errno;
    else if (inSize != 0)
      error = EINVAL;
  }
  outSize -= outLeft;
  return error;
}

}  // namespace

Win32Transcoder::Win32Transcoder(const WString& encodingName, std::uint32_t blockSize,
                                 std::uint32_t codePage, std::uint32_t internetEncoding)
    : Transcoder(encodingName, blockSize),
      codePage_(codePage),
      internetEncoding_(internetEncoding),
      toWide_(nullptr),
      fromWide_(nullptr) {
  std::string charset = HostCharsetForCodePage(codePage);
  iconv_t a = iconv_open("UTF-16LE", charset.c_str());
  iconv_t b = iconv_open(charset.c_str(), "UTF-16LE");
  // The destructor does not run for an object whose constructor throws, so the handle that did
  // open must be closed here.
  if (a == reinterpret_cast<iconv_t>(-1) || b == reinterpret_cast<iconv_t>(-1)) {
    if (a != reinterpret_cast<iconv_t>(-1)) iconv_close(a);
    if (b != reinterpret_cast<iconv_t>(-1)) iconv_close(b);
    throw UnsupportedEncodingException(encodingName);
  }
  toWide_ = a;
  fromWide_ = b;
}

// Both handles are valid here because the constructor finishes only with both open, and copying is
// deleted in the base, so each is closed once.
Win32Transcoder::~Win32Transcoder() {
  iconv_close(Handle(toWide_));
  iconv_close(Handle(fromWide_));
}

// Feeds iconv one character at a time, since a bulk conversion would not tell how many bytes made
// each unit, which `sizes` has to report.
std::uint32_t Win32Transcoder::TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count,
                                             WChar* out, std::uint32_t maxUnits,
                                             std::uint32_t& bytesEaten, std::uint8_t* sizes) {
  constexpr std::uint32_t kLongestCharacter = 4;
  std::uint32_t in = 0, written = 0;
  while (in < count && written < maxUnits) {
    std::uint32_t length = 1;
    // Room for two units, so that a character outside the 16-bit range shows up as four bytes of
    // output instead of as a full buffer.
    WChar unit[2];
    int error;
    std::size_t outSize;
    // Tries one byte and adds another as long as iconv calls the input incomplete. For a two-byte
    // character the lead alone gives EINVAL, the second try succeeds with length 2, and 2 is
    // recorded as its size.
    for (;;) {
      outSize = sizeof unit;
      error = Convert(toWide_, bytes + in, length, unit, outSize);
      if (error != EINVAL || length == kLongestCharacter || in + length == count) break;
      ++length;
    }
    if (error == EINVAL && in + length == count) break;  // cut by the end of the input
    // Exactly one unit must come out. A character that needs a surrogate pair throws, and so does
    // one still incomplete after four bytes with more input behind it.
    if (error != 0 || outSize != sizeof(WChar)) throw TranscodingException();
    SetSize(sizes, written, length);
    out[written++] = unit[0];
    in += length;
  }
  bytesEaten = in;
  return written;
}

std::uint32_t Win32Transcoder::TranscodeTo(const WChar* units, std::uint32_t count,
                                           std::uint8_t* out, std::uint32_t maxBytes,
                                           std::uint32_t& unitsEaten, int replace) {
  std::uint32_t in = 0, written = 0;
  while (in < count && written < maxBytes) {
    std::uint32_t used = 1;
    // iconv must get both halves of a pair together, because a high surrogate alone is an
    // incomplete character in UTF-16LE. An unpaired one goes in singly and ends in the error
    // branch below.
    if (units[in] >= 0xD800 && units[in] <= 0xDBFF && in + 1 < count && units[in + 1] >= 0xDC00 &&
        units[in + 1] <= 0xDFFF)
      used = 2;
    std::size_t outSize = maxBytes - written;
    int error = Convert(fromWide_, units + in, used * sizeof(WChar), out + written, outSize);
    // `written` has not moved, so bytes iconv may have stored are not counted, and the character
    // stays uneaten for a call with more room.
    if (error == E2BIG || (error == 0 && outSize == 0)) break;
    if (error != 0) {
      if (!replace) throw TranscodingException();
      // The loop condition guarantees room for this one byte. A surrogate pair that fails is
      // replaced once, as `used` is 2.
      out[written++] = '?';
    } else {
      written += static_cast<std::uint32_t>(outSize);
    }
    in += used;
  }
  unitsEaten = in;
  return written;
}

// Runs a trial conversion on the same handle as TranscodeTo; the reset in Convert keeps the two
// from disturbing each other.
bool Win32Transcoder::CanTranscodeTo(std::uint32_t codePoint) {
  if (codePoint > 0x10FFFF) return false;
  WChar units[2];
  std::size_t n = 1;
  if (codePoint > 0xFFFF) {
    // The same split as in UTF-8 decoding: U+1F600 gives D83D DE00.
    units[0] = static_cast<WChar>(0xD800 + ((codePoint - 0x10000) >> 10));
    units[1] = static_cast<WChar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<WChar>(codePoint);
  }
  // Scratch space for one character along with any shift sequences around it; the bytes are thrown
  // away and only the error code counts.
  std::uint8_t buffer[64];
  std::size_t outSize = sizeof buffer;
  return Convert(fromWide_, units, n * sizeof(WChar), buffer, outSize) == 0;
}

}  // namespace TNK
