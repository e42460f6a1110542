/*
 * Turns .reg text into a flat list of steps, and a set of keys back into such text, with
 * RegValue's raw bytes as the common form between the two. Reading decodes the whole input to
 * UTF-8, splits it into lines, joins continued ones and handles key and value lines in file order;
 * a value line belongs to the key line before it. Writing picks a form by type and contents and
 * falls back to a typed hex list. Nothing is kept between calls, and a syntax error ends the whole
 * read through Bad.
 */
#include "platform/RegFile.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::platform {

RegValue RegValue::Sz(std::string_view utf8, std::uint32_t type) {
  return {type, Utf8ToUtf16Le(utf8) + std::string(2, '\0')};
}

// Each item ends in a NUL unit and one more ends the list, so {"a", "b"} is stored as 61 00 00 00
// 62 00 00 00 00 00. An empty item would read back as the end of the list.
RegValue RegValue::MultiSz(const std::vector<std::string>& items) {
  RegValue v{REG_MULTI_SZ, {}};
  for (const auto& s : items) v.data += Utf8ToUtf16Le(s) + std::string(2, '\0');
  v.data += std::string(2, '\0');
  return v;
}

RegValue RegValue::Dword(std::uint32_t n) {
  RegValue v{REG_DWORD, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) v.data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return v;
}

RegValue RegValue::Qword(std::uint64_t n) {
  RegValue v{REG_QWORD, std::string(8, '\0')};
  for (int i = 0; i < 8; ++i) v.data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return v;
}

RegValue RegValue::Binary(std::string bytes, std::uint32_t type) { return {type, std::move(bytes)}; }

namespace {

// Splits UTF-16LE data at NUL units.
std::vector<std::string> Units(std::string_view data) {
  // One part exists from the start, so front() in text() is valid even for empty data.
  std::vector<std::string> parts(1);
  // Stepping by whole units drops an odd last byte. Data that ends in a NUL unit yields one more,
  // empty part: "a" with its terminator gives {"a", ""}.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    if (data[i] == 0 && data[i + 1] == 0)
      parts.emplace_back();
    else
      parts.back().append(data.substr(i, 2));
  }
  return parts;
}

std::uint64_t LittleEndian(std::string_view d, int width) {
  std::uint64_t v = 0;
  // Missing high bytes read as zero: 01 02 gives 0x0201. The unsigned cast keeps a byte such as
  // 0xFF from spreading its sign into the higher bits.
  for (int i = 0; i < width && i < static_cast<int>(d.size()); ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(d[i])) << (8 * i);
  return v;
}

}  // namespace

std::string RegValue::text() const { return Utf16LeToUtf8(Units(data).front()); }

std::vector<std::string> RegValue::texts() const {
  std::vector<std::string> out;
  for (const auto& u : Units(data)) {
    // Data without the closing empty entry just runs out of parts: 61 00 00 00 62 00 still gives
    // "a" and "b".
    if (u.empty()) break;
    out.push_back(Utf16LeToUtf8(u));
  }
  return out;
}

std::uint32_t RegValue::dword() const { return static_cast<std::uint32_t>(LittleEndian(data, 4)); }
std::uint64_t RegValue::qword() const { return LittleEndian(data, 8); }

// Reports the first fault from the left. Counting bytes first spares short names the conversion,
// since a name has at least as many UTF-8 bytes as UTF-16 units. A name of 200 letters "é" takes
// 400 bytes but 200 units, so it passes.
std::string KeyPathFault(std::string_view path) {
  std::size_t depth = 0;
  for (std::size_t a = 0; a <= path.size();) {
    std::size_t e = std::min(path.find('\\', a), path.size());
    if (e > a) {
      if (++depth > kMaxKeyDepth) return "key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
      // Characters as the registry counts them: UTF-16 units.
      if (e - a > kMaxKeyNameLength && Utf8ToUtf16Le(path.substr(a, e - a)).size() / 2 > kMaxKeyNameLength)
        return "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters";
    }
    a = e + 1;
  }
  return {};
}

// ---- reading ----

namespace {

[[noreturn]] void Bad(int line, const std::string& why) {
  throw WinError(kErrorInvalidData, "registry file line " + std::to_string(line) + ": " + why);
}

// The file's text as UTF-8. Bytes that are not UTF-8 (the 8-bit text of REGEDIT4 files) are
// Latin-1 characters, as the writer reads them too, so names and texts are always held as
// UTF-8 and an export loads back the same.
std::string Decode(std::string_view b) {
  if (b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xFE') return Utf16LeToUtf8(b.substr(2));
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b = b.substr(3);
  return Utf16LeToUtf8(Utf8ToUtf16Le(b));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trim(std::string_view s) {
  // A carriage return is cut at the end but not at the front, which removes the CR of a CR LF line
  // after the split at '\n'.
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// A quoted text starting at s[pos] == '"'; pos ends after the closing quote.
std::string Quoted(const std::string& s, std::size_t& pos, int line) {
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '\\' && pos + 1 < s.size()) {
      out += s[++pos];
    } else if (c == '"') {
      ++pos;
      return out;
    } else {
      out += c;
    }
  }
  Bad(line, "unterminated text");
}

std::string HexBytes(std::string_view s, int line) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    int hi = HexDigit(s[i]);
    int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) Bad(line, "bad hex byte");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
    // Two digits must be followed by a separator or the end: "01,02" is two bytes, "0102" is an
    // error.
    if (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t') Bad(line, "bad hex list");
  }
  return out;
}

// 8-bit text of REGEDIT4 hex(2)/hex(7) data, taken as Latin-1, to UTF-16LE.
std::string Widen8(std::string_view b) {
  std::string out;
  for (char c : b) {
    out += c;
    out += '\0';
  }
  return out;
}

RegValue ParseData(const std::string& d, bool v4, int line) {
  if (!d.empty() && d[0] == '"') {
    std::size_t pos = 0;
    std::string text = Quoted(d, pos, line);
    if (!Trim(d.substr(pos)).empty()) Bad(line, "text after value");
    return RegValue::Sz(text);
  }
  if (d.rfind("dword:", 0) == 0) {
    std::string h = Trim(d.substr(6));
    // At most eight digits keep v within 32 bits; fewer are accepted, so dword:1f is 31.
    if (h.empty() || h.size() > 8) Bad(line, "bad dword");
    std::uint32_t v = 0;
    for (char c : h) {
      int x = HexDigit(c);
      if (x < 0) Bad(line, "bad dword");
      v = v * 16 + static_cast<std::uint32_t>(x);
    }
    return RegValue::Dword(v);
  }
  if (d.rfind("hex", 0) == 0) {
    std::uint32_t type = REG_BINARY;
    std::size_t pos = 3;
    if (pos < d.size() && d[pos] == '(') {
      std::size_t close = d.find(')', pos);
      if (close == std::string::npos || close == pos + 1) Bad(line, "bad hex type");
      type = 0;
      for (std::size_t i = pos + 1; i < close; ++i) {
        int x = HexDigit(d[i]);
        if (x < 0) Bad(line, "bad hex type");
        // The type number is itself hexadecimal: hex(b) is 11, REG_QWORD.
        type = type * 16 + static_cast<std::uint32_t>(x);
      }
      pos = close + 1;
    }
    if (pos >= d.size() || d[pos] != ':') Bad(line, "missing ':'");
    std::string bytes = HexBytes(std::string_view(d).substr(pos + 1), line);
    // Brings REGEDIT4 text to the UTF-16LE form RegValue uses, so readers of the value need not
    // know the file's version.
    if (v4 && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) bytes = Widen8(bytes);
    return RegValue::Binary(std::move(bytes), type);
  }
  Bad(line, "unknown value form");
}

}  // namespace

std::vector<RegFileEntry> ParseRegFile(std::string_view bytes) {
  std::string text = Decode(bytes);
  std::vector<std::string> lines;
  {
    std::size_t a = 0;
    while (a <= text.size()) {
      std::size_t e = text.find('\n', a);
      if (e == std::string::npos) e = text.size();
      lines.push_back(text.substr(a, e - a));
      a = e + 1;
    }
  }
  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) Bad(1, "empty file");
  std::string header = Trim(lines[i]);
  bool v4 = header == kRegHeader4;
  if (!v4 && header != kRegHeader5) Bad(static_cast<int>(i + 1), "not a registry export file");

  std::vector<RegFileEntry> out;
  std::string key;
  bool haveKey = false;
  for (++i; i < lines.size(); ++i) {
    // Taken before continued lines are joined, so an error in a long hex list names the line where
    // the list starts.
    int lineNo = static_cast<int>(i + 1);
    std::string l = Trim(lines[i]);
    // Continuation: only hex lists end in a backslash (texts end in a quote, keys in ']').
    while (!l.empty() && l.back() == '\\' && i + 1 < lines.size()) {
      l.pop_back();
      l += Trim(lines[++i]);  // in place: a long run of continuations stays linear
    }
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      // Also refuses a lone "[", so l has the two characters that the substr below counts on.
      if (l.back() != ']') Bad(lineNo, "bad key line");
      std::string k = l.substr(1, l.size() - 2);
      std::string_view below = k;
      // The '-' of a delete line sits in the root part and is cut off with it, so both kinds of
      // key line get the same check.
      below = below.substr(std::min(below.find('\\'), below.size()));  // the part after the root
      if (std::string fault = KeyPathFault(below); !fault.empty()) Bad(lineNo, fault);
      if (!k.empty() && k[0] == '-') {
        out.push_back({RegFileEntry::DeleteKey, k.substr(1), {}, {}});
        // After a delete line, value lines are refused until another key is selected.
        haveKey = false;
      } else {
        if (k.empty()) Bad(lineNo, "empty key");
        key = k;
        haveKey = true;
        // Emitted even when no value follows, so a key without values is still created on load.
        out.push_back({RegFileEntry::SelectKey, key, {}, {}});
      }
      continue;
    }
    if (!haveKey) Bad(lineNo, "value outside a key");
    std::string name;
    std::size_t pos = 0;
    if (l[0] == '@') {
      pos = 1;
    } else if (l[0] == '"') {
      name = Quoted(l, pos, lineNo);
    } else {
      Bad(lineNo, "bad value line");
    }
    while (pos < l.size() && (l[pos] == ' ' || l[pos] == '\t')) ++pos;
    if (pos >= l.size() || l[pos] != '=') Bad(lineNo, "missing '='");
    std::string data = Trim(l.substr(pos + 1));
    // Compared while the quotes are still on, so ="-" stays a text of one dash.
    if (data == "-") {
      out.push_back({RegFileEntry::DeleteValue, key, name, {}});
    } else {
      out.push_back({RegFileEntry::SetValue, key, name, ParseData(data, v4, lineNo)});
    }
  }
  return out;
}

// ---- writing ----

namespace {

std::string QuoteReg(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// hex list wrapped as the registry editor does: lines of at most 80 characters, continued
// with a backslash and two blanks.
std::string HexList(std::string prefix, std::string_view bytes) {
  std::string out = prefix;
  std::size_t lineLen = prefix.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    // Where char is signed, a byte of 0x80 or above would be widened with its sign and print eight
    // digits without the cast.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    // The last byte gets neither comma nor line break, so a continuation backslash has more bytes
    // after it.
    bool last = i + 1 == bytes.size();
    std::string piece = std::string(buf) + (last ? "" : ",");
    if (lineLen + piece.size() > 77 && !last) {
      out += piece + "\\\r\n  ";
      lineLen = 2;
    } else {
      out += piece;
      lineLen += piece.size();
    }
  }
  return out;
}

}  // namespace

std::string FormatRegFile(const std::vector<RegExportKey>& keys, bool utf16) {
  std::string out = std::string(kRegHeader5) + "\r\n\r\n";
  for (const auto& k : keys) {
    out += "[" + k.path + "]\r\n";
    for (const auto& [name, v] : k.values) {
      std::string lead = name.empty() ? std::string("@=") : QuoteReg(name) + "=";
      std::string tail;
      // Quotes are used only if Sz would rebuild exactly these bytes. Data with no terminator, an
      // odd length or units after the first NUL goes out as a hex list: 41 00 becomes
      // hex(1):41,00. The size test comes first because size() - 2 would wrap on shorter data.
      bool plainText = v.type == REG_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0 &&
                       v.data.compare(v.data.size() - 2, 2, std::string(2, '\0')) == 0 &&
                       RegValue::Sz(v.text()).data == v.data;
      if (plainText) {
        out += lead + QuoteReg(v.text());
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // A REG_DWORD of another length does not get here; it becomes hex(4): and keeps its exact
        // bytes.
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword());
        out += lead + buf;
      } else if (v.type == REG_BINARY) {
        out += HexList(lead + "hex:", v.data);
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += HexList(lead + buf, v.data);
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  if (!utf16) return out;
  return "\xFF\xFE" + Utf8ToUtf16Le(out);
}

}  // namespace zyn::platform
