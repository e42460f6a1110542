// Small text helpers of the support library. ASCII rules only: the process locale is never
// consulted, so the same bytes give the same result on every host.
#pragma once

#include <string>
#include <string_view>

namespace zyn {

// The white space of the C locale's isspace: blank, tab, line feed, vertical tab, form
// feed and carriage return.
inline constexpr std::string_view kBlanks = " \t\n\v\f\r";
bool IsBlank(char c);

// `s` without leading and trailing white space; the view points into `s`.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

// A-Z become a-z; every other byte (UTF-8 included) is kept.
std::string LowerAscii(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// Every occurrence of `from`, left to right and not overlapping, replaced by `to`; the
// replacement text is not searched again. An empty `from` changes nothing.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace zyn
