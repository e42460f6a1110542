// Typed property blob format, shared by BlobParser and blopper.
// Layout: uint32 count (<= kMaxBlobCount), then count entries of NUL-terminated UTF-8 key,
// uint32 type id, payload by id. Everything little-endian, no padding, no end marker.
#pragma once

#include <cstdint>
#include <string_view>

namespace zyn {

inline constexpr std::uint32_t propTypeBoolean = 0;     // 1 byte, non-zero is true
inline constexpr std::uint32_t propTypeInteger = 1;     // int32
inline constexpr std::uint32_t propTypeFloat = 2;       // float32
inline constexpr std::uint32_t propTypeString = 3;      // UTF-8 + 0x00
inline constexpr std::uint32_t propTypeUTFString = 4;   // UTF-8 + 0x00
inline constexpr std::uint32_t propTypeDateTime = 5;    // uint32 seconds, see propDateTime2PyDate
inline constexpr std::uint32_t propTypeBlob = 6;        // uint32 length + bytes
inline constexpr std::uint32_t propTypeStringList = 7;  // uint32 count + strings
inline constexpr std::uint32_t kMaxPropType = 7;

inline constexpr std::uint32_t kMaxBlobCount = 65535;

// Type texts of the scalar ids, reused by the item store.
inline constexpr std::string_view propTypeStrBoolean = "Boolean";
inline constexpr std::string_view propTypeStrInteger = "Integer";
inline constexpr std::string_view propTypeStrFloat = "Float";
inline constexpr std::string_view propTypeStrString = "String";
inline constexpr std::string_view propTypeStrUTFString = "UTFString";
inline constexpr std::string_view propTypeStrDateTime = "DateTime";

// Date-times count seconds so that this value is 2001-01-01 00:00:00 (no time zone).
inline constexpr std::int64_t kBlobDateTime2001 = 3155756400LL;

}  // namespace zyn
