// Text rules of Windows names: case-insensitive comparison and UTF-16 conversion.
#pragma once

#include <string>
#include <string_view>

namespace zyn::platform {

// Folds UTF-8 text for case-insensitive comparison of registry, host, share and file names:
// ASCII, Latin-1, Greek and Cyrillic capitals become small letters; other text is kept.
std::string FoldCase(std::string_view utf8);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);

// UTF-16LE bytes <-> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace zyn::platform
