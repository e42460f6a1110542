/*
 * Takes a Windows path text apart into a WinPath and writes it back. ParseWinPath strips a
 * long-name prefix, then sorts the rest into drive, UNC or local path. Drive and UNC paths go
 * through Split and Normalise, which leave plain, checked parts; local paths only have their
 * separators changed.
 */
#include "platform/WinPath.h"

#include "platform/WinError.h"

namespace zyn::platform {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Empty pieces are dropped, so leading, trailing and doubled separators leave no parts: "\a\\b"
// gives "a" and "b".
std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a <= s.size()) {
    std::size_t e = a;
    while (e < s.size() && !IsSep(s[e])) ++e;
    if (e > a) out.emplace_back(s.substr(a, e - a));
    a = e + 1;
  }
  return out;
}

void CheckName(std::string_view full, const std::string& part) {
  for (char c : part) {
    // Without the cast, bytes of UTF-8 letters could count as negative and fail the test for
    // control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*')
      throw WinError(kErrorInvalidName, std::string(full));
  }
}

std::vector<std::string> Normalise(std::string_view full, const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& p : raw) {
    if (p == ".") continue;
    if (p == "..") {
      // In "a\..\..\b" the first ".." takes back "a" and the second finds nothing left, so the
      // path is refused.
      if (out.empty()) throw WinError(kErrorAccessDenied, "path leaves its root: " + std::string(full));
      out.pop_back();
      continue;
    }
    CheckName(full, p);
    out.push_back(p);
  }
  return out;
}

// "C:" and "C:\x" pass, "C:x" does not.
bool IsDriveSpec(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && (s.size() == 2 || IsSep(s[2]));
}

// "HOST\share\rest..." (leading separators skipped) as a UNC path.
WinPath UncPath(std::string_view full, std::string_view rest) {
  auto parts = Split(rest);
  if (parts.size() < 2) throw WinError(kErrorInvalidName, std::string(full));
  WinPath p;
  p.kind = WinPath::Kind::Unc;
  p.server = parts[0];
  p.share = parts[1];
  CheckName(full, p.server);
  CheckName(full, p.share);
  // Server and share stay outside the parts, so ".." cannot climb above the share.
  p.parts = Normalise(full, std::vector<std::string>(parts.begin() + 2, parts.end()));
  return p;
}

}  // namespace

WinPath ParseWinPath(std::string_view text) {
  WinPath p;
  if (text.find('\0') != std::string_view::npos) throw WinError(kErrorInvalidName, "NUL in path");
  std::string_view rest = text;
  bool longForm = false;
  // Must come before the UNC test, which would otherwise take "?" for a server name.
  if (rest.size() >= 4 && IsSep(rest[0]) && IsSep(rest[1]) && (rest[2] == '?' || rest[2] == '.') &&
      IsSep(rest[3])) {
    if (rest[2] == '.') throw WinError(kErrorInvalidName, "device path: " + std::string(text));
    rest = rest.substr(4);
    longForm = true;
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && IsSep(rest[3])) {
      return UncPath(text, rest.substr(3));
    }
    if (!IsDriveSpec(rest)) throw WinError(kErrorInvalidName, std::string(text));
  }
  if (IsDriveSpec(rest)) {
    p.kind = WinPath::Kind::Drive;
    // Clearing bit 0x20 makes the letter a capital: 'c' (0x63) becomes 'C' (0x43).
    p.drive = static_cast<char>(rest[0] & ~0x20);
    p.parts = Normalise(text, Split(rest.substr(2)));
    return p;
  }
  if (!longForm && rest.size() >= 2 && IsSep(rest[0]) && IsSep(rest[1])) return UncPath(text, rest);
  p.kind = !rest.empty() && rest[0] == '/' ? WinPath::Kind::Native : WinPath::Kind::Relative;
  p.native = std::string(rest);
  for (char& c : p.native)
    if (c == '\\') c = '/';
  return p;
}

std::string WinPath::str() const {
  std::string s;
  switch (kind) {
    case Kind::Drive: s = std::string(1, drive) + ":"; break;
    case Kind::Unc: s = "\\\\" + server + "\\" + share; break;
    default: return native;
  }
  // A bare drive needs its backslash, "C:\"; a bare share is written without one.
  if (parts.empty() && kind == Kind::Drive) return s + "\\";
  for (const auto& x : parts) s += "\\" + x;
  return s;
}

}  // namespace zyn::platform
