#pragma once
// Record layouts of the ZIP format (APPNOTE) that the reader and the writer share.

#include <cstddef>
#include <cstdint>

namespace zyn::zip_records {

inline constexpr std::uint32_t kLocalSig = 0x04034b50;     // "PK\3\4", 30-byte fixed part
inline constexpr std::uint32_t kCentralSig = 0x02014b50;   // "PK\1\2", 46-byte fixed part
inline constexpr std::uint32_t kEndSig = 0x06054b50;       // "PK\5\6", 22-byte fixed part
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50;  // "PK\6\6"
inline constexpr std::uint32_t kZip64LocSig = 0x07064b50;  // "PK\6\7", 20 bytes before the end record
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

}  // namespace zyn::zip_records
