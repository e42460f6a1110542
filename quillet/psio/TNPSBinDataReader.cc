#include "psio/TNPSBinDataReader.h"

#include <algorithm>
#include <cstring>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSException.h"
#include "psio/TNPSTrace.h"
#include "psio/TNPSUTF8.h"
#include "runtime/Calendar.h"
#include "runtime/TNKException.h"

using namespace TNPSBinData;

namespace {

[[noreturn]] void UnexpectedEOF(const char16_t* text, const char* trace) {
  TNPS_TRACE(TNPSTrace::kError, trace);
  throw TNK::Exception(text, 0);
}

[[noreturn]] void OutOfData(const char* function) {
  TNPS_TRACE(TNPSTrace::kError, function);
  throw TNPSException(TNPSException::kOutOfData, function);
}

[[noreturn]] void Fail(int32_t code, const char* function, const char* trace) {
  if (trace) TNPS_TRACE(TNPSTrace::kWarning, trace);
  throw TNPSException(code, function);
}

constexpr const char* kReadBytes = "TNPSBinDataReader::ReadBytes; Out of data";

// Decimal text as the C runtime reads a long: leading blanks, a sign, digits up to the
// first other character (none give 0); values beyond 32 bits are held at the limits.
int64_t DecimalValue(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    if (v > 2147483648LL) v = 2147483648LL;
  }
  v = negative ? -v : v;
  return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

TNPSBinDataReader::TNPSBinDataReader(TNPS_InputStream& stream) : lease_(stream) {
  p_ = lease_.Start();
  left_ = lease_.Available();
  scratch_.reserve(kInitialScratch);
}

void TNPSBinDataReader::Advance(size_t n) {
  Skip(n);
  if (left_ == 0) {
    lease_.Consume(lease_.Available(), true);
    p_ = lease_.Start();
    left_ = lease_.Available();
  }
}

void TNPSBinDataReader::PeekPastEnd() {
  UnexpectedEOF(u"TNPSBinDataReader::PeekUChar: Unexpected EOF",
                "TNPSBinDataReader::PeekUChar: Unexpected EOF");
}

unsigned char TNPSBinDataReader::ReadLastUChar() {
  if (left_ == 0)
    UnexpectedEOF(u"TNPSBinDataReader::ReadUChar: Unexpected EOF",
                  "TNPSBinDataReader::ReadUChar: Unexpected EOF");
  unsigned char b = *p_;
  Advance(1);
  return b;
}

signed char TNPSBinDataReader::ReadSChar() {
  if (left_ == 0)
    UnexpectedEOF(u"TNPSBinDataReader::ReadSChar: Unexpected EOF",
                  "TNPSBinDataReader::ReadSChar: Unexpected EOF");
  signed char b = static_cast<signed char>(*p_);
  Advance(1);
  return b;
}

void TNPSBinDataReader::ReadBytes(void* destination, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  while (n > 0) {
    if (left_ == 0) OutOfData(kReadBytes);
    size_t k = std::min(n, left_);
    std::memcpy(out, p_, k);
    out += k;
    n -= k;
    Advance(k);
  }
}

void TNPSBinDataReader::SkipBytes(uint64_t n) {
  while (n > 0) {
    if (left_ == 0) OutOfData("TNPSBinDataReader::SkipBytes; Out of data");
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, left_));
    n -= k;
    Advance(k);
  }
}

uint64_t TNPSBinDataReader::ReadLittle(int width) {
  unsigned char b[8];
  const unsigned char* from = p_;
  if (left_ > static_cast<size_t>(width)) {
    Skip(static_cast<size_t>(width));
    switch (width) {
      case 1: return from[0];
      case 2: return from[0] | (uint32_t{from[1]} << 8);
      case 4:
        return from[0] | (uint32_t{from[1]} << 8) | (uint32_t{from[2]} << 16) | (uint32_t{from[3]} << 24);
      default: break;
    }
  } else {
    ReadBytes(b, static_cast<size_t>(width));  // straddles windows, or empties this one
    from = b;
  }
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | from[i];
  return v;
}

uint16_t TNPSBinDataReader::ReadUShort() { return static_cast<uint16_t>(ReadLittle(2)); }
uint32_t TNPSBinDataReader::ReadULong() { return static_cast<uint32_t>(ReadLittle(4)); }

uint32_t TNPSBinDataReader::ReadLength(uint8_t typeByte) {
  int w = WidthOf(typeByte);
  if (w == 0) return 0;
  if (w < 0 || w == 8) Fail(TNPSException::kRangeCheck, "TNPSBinDataReader::ReadLength",
                            "TNPSBinDataReader::ReadLength");
  return static_cast<uint32_t>(ReadLittle(w));
}

void TNPSBinDataReader::ReadIntoScratch(uint64_t n) {
  scratch_.clear();
  while (n > 0) {
    if (left_ == 0) OutOfData(kReadBytes);
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, left_));
    scratch_.insert(scratch_.end(), p_, p_ + k);
    n -= k;
    Advance(k);
  }
}

bool TNPSBinDataReader::ReadTextBody(uint8_t typeByte, uint32_t& units) {
  uint32_t total = ReadLength(typeByte);
  if (total == 0) return false;
  uint32_t w = static_cast<uint32_t>(WidthOf(typeByte));
  if (total < w) OutOfData(kReadBytes);  // the unit count alone would not fit
  units = ReadLength(typeByte);
  ReadIntoScratch(total - w);
  return true;
}

std::u16string TNPSBinDataReader::DecodeScratch(uint32_t units) {
  return std::u16string(DecodeScratchInPlace(units));
}

std::u16string_view TNPSBinDataReader::DecodeScratchInPlace(uint32_t units) {
  // Each unit takes at least one byte: a larger claim is refused before it is allocated.
  if (units > scratch_.size()) {
    TNPS_TRACE(TNPSTrace::kWarning, "TNPSUTF8::FromUTF8; RangeCheck");
    throw TNPSException(TNPSException::kRangeCheck, "TNPSUTF8::FromUTF8");
  }
  if (wide_.size() < units) wide_.resize(units);
  return {wide_.data(), TNPSUTF8::FromUTF8(scratch_.data(), scratch_.size(), wide_.data(), units)};
}

std::u16string TNPSBinDataReader::ReadText(uint8_t typeByte) {
  uint32_t units = 0;
  return ReadTextBody(typeByte, units) ? DecodeScratch(units) : std::u16string();
}

bool TNPSBinDataReader::ReadNonEmptyText(uint8_t typeByte, std::u16string& text) {
  if (KindOf(typeByte) != BD_UNICODESTRING) return false;
  text = ReadText(typeByte);
  return !text.empty();
}

void TNPSBinDataReader::GetBooleanFromStream(bool& flag) {
  uint8_t t = ReadUChar();
  if (KindOf(t) == BD_BOOLEAN) {
    flag = ReadUChar() != 0;
    return;
  }
  if (KindOf(t) == BD_UNICODESTRING) {
    std::u16string text = ReadText(t);
    if (text == u"true" || text == u"false") {
      flag = text == u"true";
      return;
    }
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetBoolean",
       "TNPSBinDataReader::GetBoolean; TypeCheck");
}

void TNPSBinDataReader::GetSignedLongFromStream(int32_t& value) {
  uint8_t t = ReadUChar();
  int w = WidthOf(t);
  if (KindOf(t) == BD_SIGNED && w >= 0 && w <= 4) {
    value = SignedOf(ReadLittle(w), w);
    return;
  }
  std::u16string text;
  if (ReadNonEmptyText(t, text)) {
    value = static_cast<int32_t>(DecimalValue(text));
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetSignedLong",
       "TNPSBinDataReader::GetSignedLong; TypeCheck");
}

void TNPSBinDataReader::GetUnsignedLong(uint32_t& value) {
  uint8_t t = ReadUChar();
  int w = WidthOf(t);
  if (KindOf(t) == BD_UNSIGNED && w >= 0 && w <= 4) {
    value = static_cast<uint32_t>(ReadLittle(w));
    return;
  }
  std::u16string text;
  if (ReadNonEmptyText(t, text)) {
    value = static_cast<uint32_t>(static_cast<int32_t>(DecimalValue(text)));
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetUnsignedLong",
       "TNPSBinDataReader::GetUnsignedLong; TypeCheck");
}

void TNPSBinDataReader::GetDouble(double& value) {
  uint8_t t = ReadUChar();
  int w = WidthOf(t);
  uint8_t kind = KindOf(t);
  if (kind == BD_SIGNED && w >= 0 && w <= 4) {
    value = SignedOf(ReadLittle(w), w);
    return;
  }
  if (kind == BD_REAL && (w == 0 || w == 4 || w == 8)) {
    uint64_t raw = ReadLittle(w);
    if (w == 0) {
      value = 0.0;
    } else if (w == 4) {
      uint32_t bits = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &bits, 4);
      value = f;
    } else {
      std::memcpy(&value, &raw, 8);
    }
    return;
  }
  std::u16string text;
  if (ReadNonEmptyText(t, text)) {
    // The number reader knows ASCII only; any other unit ends the number.
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
      narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '\x7F';
    value = TNK::ParseDouble(narrow.c_str(), nullptr);
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetDouble",
       "TNPSBinDataReader::GetDouble; TypeCheck");
}

void TNPSBinDataReader::GetDate(int32_t& day, std::u16string& text) {
  uint8_t t = ReadUChar();
  if (KindOf(t) == BD_DATE) {
    day = static_cast<int32_t>(ReadULong());
    return;
  }
  if (KindOf(t) == BD_UNICODESTRING) {
    text = ReadText(t);
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetDate", nullptr);
}

void TNPSBinDataReader::GetDateTime(uint32_t& seconds, std::u16string& text) {
  uint8_t t = ReadUChar();
  if (KindOf(t) == BD_DATETIME) {
    seconds = ReadULong();
    return;
  }
  if (KindOf(t) == BD_UNICODESTRING) {
    text = ReadText(t);
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetDateTime",
       "TNPSBinDataReader::GetDateTime; TypeCheck");
}

bool TNPSBinDataReader::ReadByteString(uint8_t typeByte, std::string& bytes) {
  if (KindOf(typeByte) != BD_ASCIISTRING && KindOf(typeByte) != BD_BINARYSTRING) return false;
  ReadIntoScratch(ReadLength(typeByte));
  bytes.assign(scratch_.begin(), scratch_.end());
  return true;
}

void TNPSBinDataReader::GetASCIIString(std::string& bytes) {
  uint8_t t = ReadUChar();
  if (ReadByteString(t, bytes)) return;
  if (KindOf(t) == BD_UNICODESTRING) {
    uint32_t units = 0;
    if (ReadTextBody(t, units))
      bytes.assign(scratch_.begin(), scratch_.end());
    else
      bytes.clear();
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetASCIIString",
       "TNPSBinDataReader::GetASCIIString; TypeCheck");
}

void TNPSBinDataReader::GetBinaryString(std::string& bytes) {
  uint8_t t = ReadUChar();
  if (ReadByteString(t, bytes)) return;
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetBinaryString",
       "TNPSBinDataReader::GetBinaryString; TypeCheck");
}

void TNPSBinDataReader::GetUnicodeString(std::u16string& text) {
  uint8_t t = ReadUChar();
  if (KindOf(t) == BD_UNICODESTRING) {
    text = ReadText(t);
    return;
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetUnicodeString",
       "TNPSBinDataReader::GetUnicodeString; TypeCheck");
}

std::u16string_view TNPSBinDataReader::GetUnicodeView() {
  uint8_t t = ReadUChar();
  if (KindOf(t) == BD_UNICODESTRING) {
    uint32_t units = 0;
    return ReadTextBody(t, units) ? DecodeScratchInPlace(units) : std::u16string_view();
  }
  Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetUnicodeString",
       "TNPSBinDataReader::GetUnicodeString; TypeCheck");
}

size_t TNPSBinDataReader::AtomLimit() {
  // The table began with kInitialAtomEntries and grew by a quarter whenever it reached its
  // load threshold, until no listed prime was large enough.
  static const size_t limit = [] {
    uint32_t slots = TNPSHash::SlotsFor(kInitialAtomEntries);
    size_t count = 0;
    for (;;) {
      count = std::max(count, TNPSHash::ThresholdFor(slots));
      const double grown = static_cast<double>(count) * TNPSHash::kGrowthFactor;
      double wanted = static_cast<double>(static_cast<uint64_t>(grown));
      if (wanted < grown) wanted += 1;
      const uint32_t next = TNPSHash::SlotsFor(std::max(static_cast<size_t>(wanted), count));
      if (next == 0 || next <= slots) return count;
      slots = next;
    }
  }();
  return limit;
}

bool TNPSBinDataReader::TextInPlace(std::string_view& bytes, uint64_t& units, size_t& size) const {
  if (left_ == 0) return false;
  const uint8_t t = *p_;
  const int w = WidthOf(t);
  if (KindOf(t) != BD_UNICODESTRING || w < 0 || w == 8 || left_ <= 1 + 2 * static_cast<size_t>(w))
    return false;
  uint64_t total = 0;
  for (int i = w - 1; i >= 0; --i) total = (total << 8) | p_[1 + i];
  units = 0;
  if (total == 0) {
    size = 1 + static_cast<size_t>(w);
    bytes = {};
    return true;
  }
  // Cut short texts, texts past the window and any other bytes go the long way.
  if (total < static_cast<uint64_t>(w) || left_ <= 1 + static_cast<size_t>(w) + total) return false;
  for (int i = w - 1; i >= 0; --i) units = (units << 8) | p_[1 + w + i];
  bytes = {reinterpret_cast<const char*>(p_ + 1 + 2 * w),
           static_cast<size_t>(total) - static_cast<size_t>(w)};
  size = 1 + static_cast<size_t>(w) + static_cast<size_t>(total);
  return true;
}

void TNPSBinDataReader::GetAtomFromStream(TNPSAtom& atom, TNPSAtomMgr& manager) {
  uint8_t t = ReadUChar();
  switch (KindOf(t)) {
    case BD_ATOMDEF: {
      uint32_t length = ReadLength(t);
      if (length == 0) {
        atom = TNPSAtomMgr::Empty();
        return;
      }
      // Interned from the window where it lies whole there, else from a copy.
      const unsigned char* bytes = p_;
      if (left_ > length) {
        Skip(length);
      } else {
        ReadIntoScratch(length);
        bytes = scratch_.data();
      }
      atom = AtomFromBytes(bytes, length, manager);
      // Every non-empty definition takes an index, as the writer counts them.
      if (atoms_.size() == nextIndex_ && atoms_.size() < AtomLimit()) atoms_.push_back(atom);
      ++nextIndex_;
      return;
    }
    case BD_ATOMREF: {
      uint32_t index = ReadLength(t);
      if (index < atoms_.size()) {
        atom = atoms_[index];
        return;
      }
      Fail(TNPSException::kMalformed, "TNPSBinDataReader::GetAtom",
           "TNPSBinDataReader::GetAtom; TypeCheck");
    }
    case BD_UNICODESTRING:
      atom = manager.FromString(ReadText(t));
      return;
    default:
      Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetAtom",
           "TNPSBinDataReader::GetAtom; TypeCheck");
  }
}

void TNPSBinDataReader::GetDoubleArray1(double* values, size_t n) {
  uint8_t t = ReadUChar();
  uint32_t count = ReadLength(t);
  if (count != n)
    Fail(TNPSException::kRangeCheck, "TNPSBinDataReader::GetDoubleArray1",
         "TNPSBinDataReader::GetDoubleArray1; RangeCheckError");
  if (KindOf(t) != BD_ARRAY)
    Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetDoubleArray1)",
         "TNPSBinDataReader::GetDoubleArray1; TypeCheck");
  for (size_t i = 0; i < n; ++i) {
    if (left_ == 0) OutOfData(kReadBytes);  // the array claims more than the data holds
    GetDouble(values[i]);
  }
}

void TNPSBinDataReader::GetDoubleArray2(std::vector<double>& values) {
  uint8_t t = ReadUChar();
  uint32_t count = ReadLength(t);
  if (KindOf(t) != BD_ARRAY)
    Fail(TNPSException::kTypeCheck, "TNPSBinDataReader::GetDoubleArray2",
         "TNPSBinDataReader::GetDoubleArray2; TypeCheck");
  // The vector grows with the elements read, not with the claimed count.
  values.clear();
  values.reserve(std::min<uint32_t>(count, 4096));
  for (uint32_t i = 0; i < count; ++i) {
    if (left_ == 0) OutOfData(kReadBytes);
    double d = 0;
    GetDouble(d);
    values.push_back(d);
  }
}

void TNPSBinDataReader::SkipValue() {
  // Counting the values still to skip instead of recursing keeps nested arrays from
  // exhausting the stack.
  uint64_t pending = 1;
  bool first = true;
  while (pending > 0) {
    if (!first && left_ == 0) OutOfData(kReadBytes);  // an array claims more than the data holds
    first = false;
    --pending;
    uint8_t t = ReadUChar();
    uint8_t kind = KindOf(t);
    if (kind == BD_ARRAY) {
      pending += ReadLength(t);
    } else if (kind >= kFirstLengthKind) {
      SkipBytes(ReadLength(t));
    } else {
      int w = WidthOf(t);
      if (w < 0) ReadLength(t);  // fails as an unsupported width
      SkipBytes(static_cast<uint64_t>(w));
    }
  }
}
