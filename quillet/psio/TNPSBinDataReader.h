// Reads typed values (TNPSBinDataIO.h) from an input stream through a lease, in place.
// Most Get operations accept several kinds (see each); a wrong kind fails with
// TNPSException code 1, data that ends early with code 2, an undefined atom index or
// malformed UTF-8 with code 3, a count or width out of range with code 4.
// Claimed lengths and counts never drive an allocation ahead of the bytes that back them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSHashTable.h"
#include "psio/TNPSKeyMgr.h"
#include "psio/TNPSStream.h"

class TNPSBinDataReader {
 public:
  // Takes a lease on `stream` for the reader's lifetime; the stream must outlive the
  // reader and no one else may read it meanwhile. Bytes count as consumed in the stream
  // only window by window: a reader destroyed inside a window leaves the stream at its start.
  explicit TNPSBinDataReader(TNPS_InputStream& stream);
  TNPSBinDataReader(const TNPSBinDataReader&) = delete;
  TNPSBinDataReader& operator=(const TNPSBinDataReader&) = delete;

  // Bytes read or skipped so far.
  uint64_t BytesRead() const { return consumed_; }
  // True when no byte is left.
  bool AtEnd() const { return left_ == 0; }

  // Plain bytes. The single-byte reads raise TNK::Exception "...: Unexpected EOF" at the end.
  unsigned char PeekUChar() {
    if (left_ == 0) PeekPastEnd();
    return *p_;
  }
  unsigned char ReadUChar() {
    // Within the window without a refill; the last byte of a window goes the long way.
    if (left_ > 1) {
      --left_;
      ++consumed_;
      return *p_++;
    }
    return ReadLastUChar();
  }
  signed char ReadSChar();
  uint16_t ReadUShort();
  uint32_t ReadULong();
  void ReadBytes(void* destination, size_t n);
  void SkipBytes(uint64_t n);
  // The number of the width the type byte selects (0 reads nothing); widths 8 and the
  // selectors 5-7 fail with code 4.
  uint32_t ReadLength(uint8_t typeByte);

  // Boolean, or the text "true" / "false".
  void GetBoolean(bool& flag) {
    if (!BooleanInWindow(flag)) GetBooleanFromStream(flag);
  }
  // Signed of width 0-4, or non-empty decimal text.
  void GetSignedLong(int32_t& value) {
    if (!SignedInWindow(value)) GetSignedLongFromStream(value);
  }
  // Unsigned of width 0-4, or non-empty decimal text.
  void GetUnsignedLong(uint32_t& value);
  // Signed of width 0-4, real of width 0, 4, 8, or non-empty number text.
  void GetDouble(double& value);
  // The number, or the text left in `text` for the caller to parse (pass it empty).
  void GetDate(int32_t& day, std::u16string& text);
  void GetDateTime(uint32_t& seconds, std::u16string& text);
  // ASCII or binary string, or the UTF-8 bytes of a text as they stand. Length 0 empties.
  void GetASCIIString(std::string& bytes);
  // ASCII or binary string. Length 0 empties.
  void GetBinaryString(std::string& bytes);
  void GetUnicodeString(std::u16string& text);
  // The same text, held by the reader until its next call.
  std::u16string_view GetUnicodeView();
  // When the next value is a text that lies whole in the window: its UTF-8 bytes in place
  // and the unit count the record claims, for `take`, which reads it by returning true.
  // Otherwise false, and nothing is read.
  template <class Take>
  bool GetUnicodeInPlace(Take&& take) {
    std::string_view bytes;
    uint64_t units;
    size_t size;
    if (!TextInPlace(bytes, units, size) || !take(bytes, units)) return false;
    Advance(size);
    return true;
  }
  // Atom definition, reference or text; interned into `manager`.
  void GetAtom(TNPSAtom& atom, TNPSAtomMgr& manager) {
    if (!AtomInWindow(atom)) GetAtomFromStream(atom, manager);
  }
  // An array of exactly n numbers (the count is checked first, code 4).
  void GetDoubleArray1(double* values, size_t n);
  // An array of any count.
  void GetDoubleArray2(std::vector<double>& values);
  // Drops one complete value of any kind, arrays included.
  void SkipValue();

 private:
  static size_t AtomLimit();
  // A reference to a kept atom or an empty atom inside the window, read in place; else
  // false with nothing read.
  bool AtomInWindow(TNPSAtom& atom) {
    if (left_ <= 5) return false;
    const uint8_t first = *p_;
    const int w = TNPSBinData::WidthOf(first);
    size_t n;
    if (TNPSBinData::KindOf(first) == TNPSBinData::BD_ATOMREF && w >= 0 && w <= 4) {
      uint32_t index = 0;
      for (int i = w - 1; i >= 0; --i) index = (index << 8) | p_[1 + i];
      if (index >= atoms_.size()) return false;
      atom = atoms_[index];
      n = 1 + static_cast<size_t>(w);
    } else if (TNPSBinData::KindOf(first) == TNPSBinData::BD_ATOMDEF && w == 0) {
      atom = empty_;
      n = 1;
    } else {
      return false;
    }
    Skip(n);
    return true;
  }
  void GetAtomFromStream(TNPSAtom& atom, TNPSAtomMgr& manager);
  // A boolean or a signed number of width 0-4 lying whole in the window, read in place
  // (the window is never emptied so); else false with nothing read.
  bool BooleanInWindow(bool& flag) {
    if (left_ <= 2 || TNPSBinData::KindOf(*p_) != TNPSBinData::BD_BOOLEAN) return false;
    flag = p_[1] != 0;
    Skip(2);
    return true;
  }
  bool SignedInWindow(int32_t& value) {
    if (left_ <= 5) return false;
    const uint8_t first = *p_;
    const int w = TNPSBinData::WidthOf(first);
    if (TNPSBinData::KindOf(first) != TNPSBinData::BD_SIGNED || w < 0 || w > 4) return false;
    uint32_t raw = 0;
    for (int i = w - 1; i >= 0; --i) raw = (raw << 8) | p_[1 + i];
    value = TNPSBinData::SignedOf(raw, w);
    Skip(1 + static_cast<size_t>(w));
    return true;
  }
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
    consumed_ += n;
  }
  void GetBooleanFromStream(bool& flag);
  void GetSignedLongFromStream(int32_t& value);
  [[noreturn]] static void PeekPastEnd();
  unsigned char ReadLastUChar();
  void Advance(size_t n);
  // A text record lying whole in the window: its bytes, the units it claims and the
  // record's size, nothing read.
  bool TextInPlace(std::string_view& bytes, uint64_t& units, size_t& size) const;
  uint64_t ReadLittle(int width);
  // The T - w bytes of a text whose type byte was read: false when T is 0.
  bool ReadTextBody(uint8_t typeByte, uint32_t& units);
  // n bytes into scratch_, growing it only as bytes arrive.
  void ReadIntoScratch(uint64_t n);
  std::u16string DecodeScratch(uint32_t units);
  std::u16string_view DecodeScratchInPlace(uint32_t units);
  // False unless the type byte is an ASCII or binary string's; its bytes into `bytes`.
  bool ReadByteString(uint8_t typeByte, std::string& bytes);
  // The text whose type byte was read (empty for T = 0).
  std::u16string ReadText(uint8_t typeByte);
  // False unless the type byte is a text's and the text is not empty.
  bool ReadNonEmptyText(uint8_t typeByte, std::u16string& text);

  TNPS_InputLease lease_;
  const unsigned char* p_ = nullptr;
  size_t left_ = 0;
  uint64_t consumed_ = 0;
  std::vector<unsigned char> scratch_;
  // By index. A stream keeps AtomLimit() definitions at most: later ones take an index,
  // but a reference to them fails.
  std::vector<TNPSAtom> atoms_;
  uint32_t nextIndex_ = 0;
  const TNPSAtom empty_ = TNPSAtomMgr::Empty();  // the most frequent atom, a prefix's
  std::u16string wide_;  // of GetUnicodeView
};
