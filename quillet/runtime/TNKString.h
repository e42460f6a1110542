// String functions of the runtime over wide (UTF-16) and narrow (ANSI code page) text.
// Arrays that a function returns are allocated with new[] and released by the caller with
// delete[].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/TNKException.h"

namespace TNK::String {

// The ANSI code page of the process: Windows-1252.
uint32_t AnsiCodePage();

WString FromACP(const std::string& narrow);
// Stops at the first zero unit; a character the code page lacks becomes "?".
std::string ToACP(const WString& wide);

// Decodes `n` bytes in the named encoding into a new zero-terminated array.
// Throws UnsupportedEncodingException for an unknown encoding or undecodable input;
// exceptions of the transcoder itself pass through.
WChar* transcode(const uint8_t* bytes, size_t n, const WString& encoding);
// As transcode, but a zero byte ends the text and the result goes into `target`.
void TranscodeToWide(const uint8_t* bytes, size_t n, WString& target, const WString& encoding);

// Case-insensitive.
int Compare(const WString& a, const WString& b);
// Unit by unit as unsigned values; either side may be null.
int CompareOrdinal(const WChar* a, const WChar* b);
// Copies at most n units and a terminator (target holds n + 1 units); true when the whole
// source fitted.
bool CopyN(WChar* target, const WChar* source, size_t n);
// Null gives null.
WChar* Duplicate(const WChar* s);
void UpperCase(WChar* s);
// Null or empty gives 0; modulus 0 throws IllegalArgumentException.
uint64_t Hash(const WChar* s, uint64_t modulus);

WString FromInt(int32_t value);
WString FromUnsigned(uint32_t value);
// Digits in radix 2, 8, 10 or 16 (upper-case) and a terminator; `target` holds maximum + 1
// units. Too many digits or maximum 0 throw IllegalArgumentException, another radix
// RuntimeException with code 1 (0 is written in any radix).
void UnsignedToText(uint32_t value, WChar* target, uint32_t maximum, uint32_t radix);
// A "-" for a negative value, then the magnitude as UnsignedToText; one more unit needed.
void IntToText(int32_t value, WChar* target, uint32_t maximum, uint32_t radix);

size_t Length(const WChar* s);

}  // namespace TNK::String
