// Windows registry export files (.reg), read and written by the same rules.
//
// Form: a header line ("Windows Registry Editor Version 5.00", usually UTF-16LE with a
// byte-order mark, or "REGEDIT4", 8-bit), then blocks "[KEY]" (or "[-KEY]" to delete the
// tree) followed by value lines "name"=data or @=data (the default value); data is
// "text", dword:xxxxxxxx, hex:bb,bb,... (REG_BINARY), hex(N):bb,... (type N), or - to delete.
// A line ending in a backslash continues on the next one. Lines starting with ';' are notes.
// In version 5 files hex(2)/hex(7) data are UTF-16LE; in REGEDIT4 files they are 8-bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

inline constexpr std::string_view kRegHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kRegHeader4 = "REGEDIT4";

enum RegType : std::uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_DWORD_BIG_ENDIAN = 5,
  REG_LINK = 6,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

// A value as Windows stores it: its type and its raw bytes (texts as UTF-16LE with their
// terminating NUL, numbers little-endian).
struct RegValue {
  std::uint32_t type = REG_NONE;
  std::string data;

  static RegValue Sz(std::string_view utf8, std::uint32_t type = REG_SZ);
  static RegValue MultiSz(const std::vector<std::string>& utf8);
  static RegValue Dword(std::uint32_t v);
  static RegValue Qword(std::uint64_t v);
  static RegValue Binary(std::string bytes, std::uint32_t type = REG_BINARY);

  // Readings by type; each tolerates data without its terminator, as Windows readers do.
  std::string text() const;                // REG_SZ, REG_EXPAND_SZ: up to the first NUL
  std::vector<std::string> texts() const;  // REG_MULTI_SZ: up to the empty entry
  std::uint32_t dword() const;             // first 4 bytes, zero-padded
  std::uint64_t qword() const;             // first 8 bytes, zero-padded
  bool operator==(const RegValue&) const = default;
};

// The registry's limits on keys: 512 levels below a root, names of at most 255 characters.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameLength = 255;
// Why a key path below its root (backslash-separated, empty parts ignored) breaks those
// limits; empty when it keeps them.
std::string KeyPathFault(std::string_view subPath);

// One step of a .reg file in file order. keyPath is the full key as written
// ("HKEY_LOCAL_MACHINE\SOFTWARE\X"); name is "" for the default value.
struct RegFileEntry {
  enum Op { SelectKey, DeleteKey, SetValue, DeleteValue } op;
  std::string keyPath;
  std::string name;
  RegValue value;
};

// Reads a whole file's bytes (the encoding is taken from the byte-order mark). Bad input,
// also a key beyond the limits above, throws WinError(kErrorInvalidData) naming the line.
std::vector<RegFileEntry> ParseRegFile(std::string_view bytes);

struct RegExportKey {
  std::string path;  // full key as written in brackets
  std::vector<std::pair<std::string, RegValue>> values;
};

// Writes a version 5 file with CR LF line ends, as UTF-16LE with byte-order mark or as UTF-8.
std::string FormatRegFile(const std::vector<RegExportKey>& keys, bool utf16 = true);

}  // namespace zyn::platform
