// Byte builders for record streams written by hand from the format, and the conversion
// entry points as the tests call them; light enough for any test folder to include.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "module/TN_XMLConvert.h"
#include "xml/TN_XMLBasedObject.h"

namespace codec_test {

inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Record-stream pieces in the smallest widths, as the format fixes them.
inline std::string AtomDef(std::string_view text) {
  if (text.empty()) return "\x12";
  return std::string("\x32") + static_cast<char>(text.size()) + std::string(text);
}
inline std::string AtomRef(uint8_t index) {
  return index == 0 ? std::string("\x07") : std::string("\x27") + static_cast<char>(index);
}
inline std::string AsciiUnicode(std::string_view text) {  // short ASCII text
  if (text.empty()) return std::string("\x13", 1);
  return std::string("\x33") + static_cast<char>(text.size() + 1) +
         static_cast<char>(text.size()) + std::string(text);
}
inline std::string Plain(std::string_view records) {
  return std::string("TARNXMLBIN\x02\x00", 12) + std::string(records);
}
inline std::string Deflate(std::string_view bytes) {
  uLongf n = compressBound(bytes.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n,
            reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 5);
  out.resize(n);
  return out;
}
inline std::string Inflate(std::string_view bytes) {
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                 reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) != Z_OK)
    return "<inflate failed>";
  out.resize(n);
  return out;
}
inline std::string Compressed(std::string_view records) {
  return std::string("TARNXMLBINZIP\x02\x00", 15) + Deflate(records);
}

struct TreeDeleter {
  void operator()(TN_XMLBasedObject* e) const { TN_XMLBasedObject::DeleteTree(e); }
};
using Tree = std::unique_ptr<TN_XMLBasedObject, TreeDeleter>;

inline Tree Parse(std::string_view bytes) {
  return Tree(XMLParseFromString(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                 TN_XMLBasedObject::ClassName()));
}

inline std::string Convert(std::string_view in) {
  std::string out;
  XMLConvertFromBinary(in.data(), in.size(), out);
  return out;
}

}  // namespace codec_test
