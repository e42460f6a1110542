// UTF-8 of the value stream: each UTF-16 unit encoded on its own (NUL as C0 80, each
// surrogate half as its own three-byte sequence); the decoder also takes four-byte
// sequences. The XML text output has its own standard encoder (TNPS_UTF8OutputWriter).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/TNKException.h"

namespace TNPSUTF8 {

// Decodes `count` bytes into `target`, which must have room for the expected unit count
// when one is given (else for `count` units). Returns the number of units written.
// Throws TNPSException code 3 on a malformed sequence or a value above U+10FFFF, code 4
// when a sequence is cut off or the unit count differs from the expected one.
size_t FromUTF8(const unsigned char* bytes, size_t count, char16_t* target,
                std::optional<size_t> expectedUnits = std::nullopt);

// Same, into a string sized to the result.
TNK::WString FromUTF8(const unsigned char* bytes, size_t count,
                      std::optional<size_t> expectedUnits = std::nullopt);

}  // namespace TNPSUTF8

// Encodes `count` units; `target` must have room for 3 bytes per unit. Returns the bytes.
size_t UTF16ToUTF8(const char16_t* units, size_t count, unsigned char* target);

// Bytes a unit-by-unit encoding of `count` units takes.
size_t UTF8LengthOf(const char16_t* units, size_t count);

std::string WideToUTF8(std::u16string_view text);
