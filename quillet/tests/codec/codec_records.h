// Record-stream builders for hand-written binary XML: the pieces in the smallest widths,
// as the format fixes them. Kept apart from the rest of the codec fixtures so that other
// test folders can build binary inputs cheaply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  return std::string("\x33") + static_cast<char>(text.size() + 1) + static_cast<char>(text.size()) +
         std::string(text);
}
inline std::string Plain(std::string_view records) {
  return std::string("TARNXMLBIN\x02\x00", 12) + std::string(records);
}

}  // namespace codec_test
