// Transcoders between the bytes of one encoding and UTF-16 units, in bounded chunks.
// A transcoder keeps nothing between calls but its fields; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/TNKException.h"
#include "runtime/Windows1252.h"

namespace TNK {

class Transcoder {
 public:
  Transcoder(const WString& encodingName, std::uint32_t blockSize);
  virtual ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  // Decodes at most `maxUnits` units from `count` bytes. `bytesEaten` receives the bytes
  // consumed (an incomplete last sequence or one that needs more room is left unconsumed);
  // `sizes`, when given, one entry per unit written: the bytes that made it, 0 for the
  // second unit of a surrogate pair. Returns the units written.
  virtual std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                                      std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                                      std::uint8_t* sizes) = 0;
  // Encodes at most `maxBytes` bytes from `count` units; `unitsEaten` receives the units
  // consumed. A character the encoding lacks throws TranscodingException when `replace` is
  // 0, else it becomes the encoding's replacement byte. Returns the bytes written.
  virtual std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                                    std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                                    int replace) = 0;
  virtual bool CanTranscodeTo(std::uint32_t codePoint) = 0;

  const WString& EncodingName() const { return encodingName_; }
  std::uint32_t BlockSize() const { return blockSize_; }

 private:
  std::uint32_t blockSize_;
  WString encodingName_;
};

// Standard UTF-8; also reads overlong forms, encoded surrogates and 5- and 6-byte forms
// (the latter fail as out of range). Malformed bytes throw UTFDataFormatException.
class UTF8Transcoder : public Transcoder {
 public:
  UTF8Transcoder(const WString& encodingName, std::uint32_t blockSize);
  std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                              std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                              std::uint8_t* sizes) override;
  std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                            std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                            int replace) override;
  bool CanTranscodeTo(std::uint32_t codePoint) override;
};

class UTF16Transcoder : public Transcoder {
 public:
  UTF16Transcoder(const WString& encodingName, std::uint32_t blockSize, bool bigEndian);
  std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                              std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                              std::uint8_t* sizes) override;
  std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                            std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                            int replace) override;
  bool CanTranscodeTo(std::uint32_t codePoint) override;

 private:
  bool bigEndian_;
};

// Latin-1; the replacement byte is 0x1A.
class ISO88591Transcoder : public Transcoder {
 public:
  ISO88591Transcoder(const WString& encodingName, std::uint32_t blockSize);
  std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                              std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                              std::uint8_t* sizes) override;
  std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                            std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                            int replace) override;
  bool CanTranscodeTo(std::uint32_t codePoint) override;
};

// One unit per byte through a 256-entry table; encodes by binary search of the inverse
// table, which also maps the fullwidth forms U+FF01-U+FF5E to the bytes 0x21-0x7E.
// The replacement byte is "?"; U+0000 counts as unrepresentable.
class Table256Transcoder : public Transcoder {
 public:
  // Every 256-entry table uses the pair layout of the Windows-1252 tables.
  using Pair = Windows1252::EncodePair;
  // Both tables must outlive the transcoder; `encode` sorted by character.
  Table256Transcoder(const WString& encodingName, std::uint32_t blockSize,
                     const std::uint16_t* decode, std::span<const Pair> encode);
  std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                              std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                              std::uint8_t* sizes) override;
  std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                            std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                            int replace) override;
  bool CanTranscodeTo(std::uint32_t codePoint) override;

  std::size_t PairCount() const { return encode_.size(); }

 private:
  const Pair* Find(std::uint32_t character) const;

  const std::uint16_t* decode_;
  std::span<const Pair> encode_;
};

// The published Mac OS Roman table (0xDB is the euro sign).
extern const std::uint16_t kMacRomanDecode[256];

class MacRomanTranscoder : public Table256Transcoder {
 public:
  MacRomanTranscoder(const WString& encodingName, std::uint32_t blockSize);
};

// Windows-1252, with the five bytes it leaves undefined read as C1 controls.
class Win1252Transcoder : public Table256Transcoder {
 public:
  Win1252Transcoder(const WString& encodingName, std::uint32_t blockSize);
};

// A code page of the host's conversion library, found through the charset table.
// Throws UnsupportedEncodingException when the host cannot convert the code page.
class Win32Transcoder : public Transcoder {
 public:
  Win32Transcoder(const WString& encodingName, std::uint32_t blockSize, std::uint32_t codePage,
                  std::uint32_t internetEncoding);
  ~Win32Transcoder() override;
  std::uint32_t TranscodeFrom(const std::uint8_t* bytes, std::uint32_t count, WChar* out,
                              std::uint32_t maxUnits, std::uint32_t& bytesEaten,
                              std::uint8_t* sizes) override;
  std::uint32_t TranscodeTo(const WChar* units, std::uint32_t count, std::uint8_t* out,
                            std::uint32_t maxBytes, std::uint32_t& unitsEaten,
                            int replace) override;
  bool CanTranscodeTo(std::uint32_t codePoint) override;

  std::uint32_t CodePage() const { return codePage_; }
  std::uint32_t InternetEncoding() const { return internetEncoding_; }

 private:
  std::uint32_t codePage_;
  std::uint32_t internetEncoding_;
  void* toWide_;
  void* fromWide_;
};

// Name the host's conversion library knows for a Windows code page.
std::string HostCharsetForCodePage(std::uint32_t codePage);
// Whether the host can convert the code page both ways.
bool IsValidCodePage(std::uint32_t codePage);

}  // namespace TNK
