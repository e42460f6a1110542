// The conversion driver behind FromBinary and ToBinary: parse binary XML (plain or
// compressed) or XML text into a tree, write the tree out again, and report any failure as
// one of three fixed messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
class TNPS_InputStream;
class TNPS_OutputStream;
class TNPS_StringOutputStream;

// The output block's first size and growth step.
inline constexpr size_t kOutputStart = 65536;
inline constexpr size_t kOutputStep = 8192;

inline constexpr const char* kTN_ParsingError = "Parsing error";
inline constexpr const char* kTN_ParsedEmptyObjectError = "Parsed empty object error";
inline constexpr const char* kTN_SavingError = "Saving error";

// True: `output` holds the converted document. False: it holds exactly one of the three
// messages. Never throws.
bool XMLConvert(const void* input, size_t length, std::string& output, uint32_t mode);
// Mode 0: XML text with the declaration, reals at 6 decimals.
bool XMLConvertFromBinary(const void* input, size_t length, std::string& output);
// Mode 3: compressed binary XML.
bool XMLConvertToBinary(const void* input, size_t length, std::string& output);
// The same into a stream that then holds just the result or the message (it must be empty
// on entry), so that its block can become the caller's result without a copy.
bool XMLConvert(const void* input, size_t length, TNPS_StringOutputStream& output,
                uint32_t mode);
// Every conversion through the element tree, as the library's callers see it; XMLConvert
// takes other paths where they give the same bytes.
bool XMLConvertThroughTree(const void* input, size_t length, TNPS_StringOutputStream& output,
                           uint32_t mode);
bool XMLConvertFromBinary(const void* input, size_t length, TNPS_StringOutputStream& output);
bool XMLConvertToBinary(const void* input, size_t length, TNPS_StringOutputStream& output);

// The root (owned by the caller) when it is of class `expected`, else null. Inputs must
// stay below 4 GiB. Failures of the readers throw.
TN_XMLBasedObject* XMLParseFromString(const void* data, uint32_t length,
                                      const TN_XMLQName& expected);
TN_XMLBasedObject* XMLParseFromInputStream(TNPS_InputStream& stream, const TN_XMLQName& expected);

// Failures of the writers throw; what was written may then be partial.
void XMLSaveToString(const TN_XMLBasedObject& root, std::string& output, uint32_t mode);
void XMLSaveToOutputStream(const TN_XMLBasedObject& root, TNPS_OutputStream& stream,
                           uint32_t mode);
