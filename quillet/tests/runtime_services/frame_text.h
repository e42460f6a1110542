// Reading the frame lines of stack trace texts: "ADDRESS  at module: symbol(place)".
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

// Cuts the text at each '\n' and leaves the newline out. A text ending in '\n' gives no empty last
// entry, but an empty line in the middle is kept, so "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

inline bool IsFrameLine(const std::string& line) {
  // 16 address digits plus the 5 characters of "  at " make 21, so the compare and the loop below
  // stay inside the line.
  if (line.size() < 21 || line.compare(16, 5, "  at ") != 0) return false;
  for (std::size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i])) || std::islower(line[i])) return false;
  return true;
}

inline std::size_t CountFrameLines(const std::string& text) {
  std::size_t n = 0;
  for (const std::string& line : Lines(text)) n += IsFrameLine(line);
  return n;
}

// The frame line that holds all the parts, or "".
inline std::string FrameWith(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& line : Lines(text)) {
    if (!IsFrameLine(line)) continue;
    bool all = true;
    // An empty list of parts matches the first frame line.
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return line;
  }
  return "";
}
