// A parsed URL: the value of XMLPD_URI (namespace names among them). Parsing accepts any
// text; a text without a known scheme is a "file" path, so "Fluid.xsd" reads back as
// "file:///Fluid.xsd".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TN_URL {
 public:
  enum Kind { kFile = 0, kHttp = 1, kHttps = 2, kFtp = 3, kCid = 4, kOther = 5 };

  // Four empty strings and port -1.
  TN_URL() = default;

  // Parses a text without base.
  static TN_URL Parse(std::u16string_view text);
  static TN_URL Parse(const char16_t* text) {
    return Parse(text ? std::u16string_view(text) : std::u16string_view());
  }

  std::u16string ToString() const;
  // The scheme's kind, compared without regard to case; the empty scheme is kOther.
  int SchemeKind() const;
  // Scheme, host, path and fragment equal without regard to case, and equal ports.
  bool operator==(const TN_URL& other) const;
  bool operator!=(const TN_URL& other) const { return !(*this == other); }

  std::u16string scheme;  // as written, or "file" when the text had none
  std::u16string host;    // empty without a "//" part
  int32_t port = -1;      // -1 when none was given
  std::u16string path;    // never empty after a parse (at least "/")
  std::u16string fragment;
};
