#pragma once
// The programs hold UTF-8 text; the toolkit's strings convert at the window's edge.

#include <wx/string.h>

#include <string>

namespace zyn::wxtext {

inline wxString W(const std::string& s) { return wxString::FromUTF8(s); }
inline std::string U(const wxString& s) { return s.utf8_string(); }

}  // namespace zyn::wxtext
