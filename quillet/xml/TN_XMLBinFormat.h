// The binary XML form shared by TN_XMLBinParser and TN_XMLBinWriter: a header (magic, major
// 2, minor 0), then records, each one plain type byte followed by atoms and typed values.
// The compressed form deflates everything after its header as one zlib stream.
#pragma once

#include <cstdint>
#include <string_view>

namespace TN_XMLBin {

inline constexpr std::string_view kPlainMagic = "TARNXMLBIN";
// The plain magic is a prefix of this one: readers test it first.
inline constexpr std::string_view kCompressedMagic = "TARNXMLBINZIP";
inline constexpr int kCompressionLevel = 5;
inline constexpr size_t kInflateBuffer = 65536;

enum XMLTag : uint8_t {
  XMLTAG_START_ELEMENT = 1,  // prefix atom, local atom; attribute records follow
  XMLTAG_END_ELEMENT = 2,
  XMLTAG_ATTRIBUTE = 3,      // prefix atom, local atom, one typed value
  XMLTAG_NAMESPACE = 4,      // ("", "xmlns") default or ("xmlns", p) prefix, URI text
  XMLTAG_TEXT = 5,           // one Unicode string
};

inline constexpr std::string_view kXmlns = "xmlns";

}  // namespace TN_XMLBin

// Save mode of the conversions.
inline constexpr uint32_t SAVE_BINARY = 0x1;
inline constexpr uint32_t SAVE_COMPRESSED = 0x2;
inline constexpr uint32_t SAVE_TEN_DECIMALS = 0x4;
