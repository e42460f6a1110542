// The transcoding service: encodings by name and code, transcoders for a name, and the
// wide-string services that go through the platform.
//
// Names are matched in upper case. The built-in names live in one process-wide table; the
// host's charsets come from a charset table file (see Win32TransService) read once when the
// service is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/TNKException.h"
#include "runtime/Transcoder.h"

namespace TNK {

// A built-in encoding name with its code and the transcoder it makes.
class ENameMap {
 public:
  ENameMap(const WString& name, std::uint32_t code) : name_(name), code_(code) {}
  virtual ~ENameMap() = default;
  // A new transcoder owned by the caller, or null.
  virtual Transcoder* NewTranscoder(std::uint32_t blockSize) const = 0;
  const WString& Name() const { return name_; }
  std::uint32_t Code() const { return code_; }

 private:
  WString name_;
  std::uint32_t code_;
};

template <class T>
class ENameMapFor : public ENameMap {
 public:
  using ENameMap::ENameMap;
  Transcoder* NewTranscoder(std::uint32_t blockSize) const override {
    return new T(Name(), blockSize);
  }
};

template <class T>
class EEndianNameMapFor : public ENameMap {
 public:
  EEndianNameMapFor(const WString& name, std::uint32_t code, bool bigEndian)
      : ENameMap(name, code), bigEndian_(bigEndian) {}
  Transcoder* NewTranscoder(std::uint32_t blockSize) const override {
    return new T(Name(), blockSize, bigEndian_);
  }

 private:
  bool bigEndian_;
};

// Code units, unsigned: the order of CompareOrdinal.
using NameTable = std::map<WString, std::unique_ptr<ENameMap>>;

// Outcome of NewTranscoderFor.
enum TranscoderStatus : int {
  kTranscoderOk = 0,
  kEncodingUnknown = 1,  // unknown to the platform as well
  kTranscoderFailure = 2,
};

// Local (ANSI) code page text, to and from wide text.
class LCPTranscoder {
 public:
  virtual ~LCPTranscoder() = default;
  // Bytes for the text, terminator included; 0 for null.
  virtual std::size_t WideSizeInBytes(const WChar* text) = 0;
  // Units for the text, terminator included; 0 for null.
  virtual std::size_t BytesSizeInUnits(const char* text) = 0;
  // Convert into `buffer` of `capacity` + 1 elements, terminated; null or empty gives "".
  virtual bool WideToBytes(const WChar* text, char* buffer, std::size_t capacity) = 0;
  virtual bool BytesToWide(const char* text, WChar* buffer, std::size_t capacity) = 0;
  // New arrays (delete[]), null for null.
  virtual WChar* BytesToNewWide(const char* text) = 0;
  virtual char* WideToNewBytes(const WChar* text) = 0;
};

class Win32LCPTranscoder : public LCPTranscoder {
 public:
  std::size_t WideSizeInBytes(const WChar* text) override;
  std::size_t BytesSizeInUnits(const char* text) override;
  bool WideToBytes(const WChar* text, char* buffer, std::size_t capacity) override;
  bool BytesToWide(const char* text, WChar* buffer, std::size_t capacity) override;
  WChar* BytesToNewWide(const char* text) override;
  char* WideToNewBytes(const WChar* text) override;
};

class TransService {
 public:
  virtual ~TransService();

  // The one service, kept until the process ends; built here when the start-up has not
  // built it yet.
  static TransService* Instance();
  // The start-up's service step: builds and publishes the one service (once).
  static void Start();

  virtual int CompareNoCase(const WString& a, const WString& b) const = 0;
  virtual int CompareNoCaseN(const WString& a, const WString& b, std::size_t n) const = 0;
  // Stored name of the first built-in entry (in key order) with the code, else the platform's.
  virtual std::optional<WString> NameForCode(std::uint32_t code) const;
  // Code of a name; 0xFFFFFFFF for a name longer than 1024 units or one nobody knows.
  virtual std::uint32_t CodeForName(const WString& name) const;
  virtual bool IsSupportedCode(std::uint32_t code) const;
  virtual bool IsSupportedName(const WString& name) const;
  virtual std::uint32_t LocalCodePage() const = 0;
  virtual std::optional<WString> LocalCodePageName() const;
  virtual bool IsSpace(WChar unit) const = 0;
  virtual LCPTranscoder* NewLocalTranscoder() const = 0;
  virtual bool SupportsSourceOffsets() const = 0;
  virtual void UpperCase(WString& text) const = 0;
  virtual void LowerCase(WString& text) const = 0;
  // Composition of the first n units; absent when the platform cannot fold.
  virtual std::optional<WString> Precompose(const WString& text, std::size_t n,
                                            bool foldCompatibility) const = 0;
  virtual std::optional<WString> Decompose(const WString& text, std::size_t n,
                                           bool foldCompatibility) const = 0;
  virtual Transcoder* NewPlatformTranscoder(const WString& name, int& status,
                                            std::uint32_t blockSize) const = 0;
  virtual std::optional<WString> PlatformNameForCode(std::uint32_t code) const = 0;
  virtual std::uint32_t PlatformCodeForName(const WString& name) const = 0;
  virtual bool PlatformIsSupportedCode(std::uint32_t code) const = 0;
  virtual bool PlatformIsSupportedName(const WString& name) const = 0;

  // A new transcoder owned by the caller, or null; `status` is a TranscoderStatus.
  Transcoder* NewTranscoderFor(const WString& name, int& status, std::uint32_t blockSize) const;

  // The process-wide table of built-in names.
  static const NameTable& Names();

 protected:
  TransService();
  // Enters the built-in names (a second entry of a key is ignored).
  static void FillNameTable();

 private:
  std::optional<WString> UpperName(const WString& name, std::size_t limit) const;
};

class Win32TransService : public TransService {
 public:
  struct CPMapEntry {
    WString name;  // upper case
    std::optional<WString> aliasTarget;
    std::uint32_t codePage;
    std::uint32_t internetEncoding;
  };

  // Reads the host's charsets from `charsetTable` (see ReadCharsetTable); no file, or one
  // that cannot be read, leaves only the built-in names.
  explicit Win32TransService(const std::string& charsetTable);
  // The table named by the environment variable QUILLET_CHARSETS, if any.
  Win32TransService();

  int CompareNoCase(const WString& a, const WString& b) const override;
  int CompareNoCaseN(const WString& a, const WString& b, std::size_t n) const override;
  std::uint32_t LocalCodePage() const override;
  bool IsSpace(WChar unit) const override;
  LCPTranscoder* NewLocalTranscoder() const override;
  bool SupportsSourceOffsets() const override { return true; }
  void UpperCase(WString& text) const override;
  void LowerCase(WString& text) const override;
  std::optional<WString> Precompose(const WString& text, std::size_t n,
                                    bool foldCompatibility) const override;
  std::optional<WString> Decompose(const WString& text, std::size_t n,
                                   bool foldCompatibility) const override;
  Transcoder* NewPlatformTranscoder(const WString& name, int& status,
                                    std::uint32_t blockSize) const override;
  std::optional<WString> PlatformNameForCode(std::uint32_t code) const override;
  std::uint32_t PlatformCodeForName(const WString& name) const override;
  bool PlatformIsSupportedCode(std::uint32_t code) const override;
  bool PlatformIsSupportedName(const WString& name) const override;

  const std::map<WString, CPMapEntry>& CodePages() const { return codePages_; }

 private:
  // The charset table: UTF-8 text, one charset a line as
  //   name,codepage,internet-encoding,alias-for
  // A row with alias-for names another charset and leaves the numbers empty. Blank lines
  // and lines starting with "#" are skipped, and so are rows whose numbers do not read or
  // whose code page the host cannot convert.
  void ReadCharsetTable(const std::string& path);
  const CPMapEntry* Find(const WString& name) const;

  std::map<WString, CPMapEntry> codePages_;
};

}  // namespace TNK
