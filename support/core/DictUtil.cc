/*
 * Turns nested values into literal text in Python syntax and reads such text back. On load, bytes
 * are checked as UTF-8, older spellings are rewritten, and a recursive descent parser then builds
 * the value. On dump, a recursive writer emits one entry per line, and an optional formatter can
 * reorder keys, write values itself or restyle texts. The file-backed cache builds on both
 * directions: it loads its file when constructed, counts changes, and rewrites the whole file when
 * flushed. The integer run list and the case-insensitive dictionary at the end are separate
 * helpers, though both can start from such values.
 */
#include "support/core/DictUtil.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/core/Logger.h"
#include "support/core/TextUtil.h"

namespace zyn {

namespace {

// ---- reading: the literal subset ----

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent over s_ with a single cursor, p_. Each parse method starts with p_ on the
// first character of its construct and leaves it just past the last one. Errors leave through
// fail() as exceptions, so a parser that has failed is not resumed.
class Parser {
 public:
  // emptyTupleComma: "(,)" reads as the empty tuple (current dumps of an older writer).
  explicit Parser(std::string_view text, bool emptyTupleComma = false)
      : s_(text), emptyTupleComma_(emptyTupleComma) {}

  // One value and nothing after it but white space and comments.
  Value parseAll() {
    Value v = parseValue();
    skipSpace();
    if (p_ < s_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  // The position comes from p_, so callers that have read past the faulty item set p_ back to its
  // start before calling. Columns count bytes, not characters.
  [[noreturn]] void fail(const std::string& what) const {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < p_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw LoadError("load error at line " + std::to_string(line) + ", column " +
                    std::to_string(col) + ": " + what);
  }

  void skipSpace() {
    while (p_ < s_.size()) {
      if (IsBlank(s_[p_])) {
        ++p_;
      } else if (s_[p_] == '#') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else {
        break;
      }
    }
  }

  // Skips white space and comments even when the answer is false, so after a peek p_ stands on the
  // next significant character.
  bool peek(char c) {
    skipSpace();
    return p_ < s_.size() && s_[p_] == c;
  }
  void expect(char c) {
    if (!peek(c)) fail(std::string("expected '") + c + "'");
    ++p_;
  }

  // Counts open containers for as long as the guard lives, which bounds the recursion and so the
  // stack that hostile or broken input can use. Leaving by return or by exception lowers the count
  // again.
  struct Depth {
    Parser& p;
    explicit Depth(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxLoadNesting) p.fail("nesting too deep");
    }
    ~Depth() { --p.depth_; }
  };

  // The first character alone picks the reader. String prefixes such as r or b begin like names,
  // so parseName sorts those out.
  Value parseValue() {
    skipSpace();
    if (p_ >= s_.size()) fail("unexpected end of text");
    const char c = s_[p_];
    if (c == '{') return parseDict();
    if (c == '[') return parseList();
    if (c == '(') return parseTuple();
    if (c == '\'' || c == '"') return parseString(false, false);
    if (IsDigit(c) || c == '-' || c == '+' || c == '.') return parseNumber();
    if (IsIdentStart(c)) return parseName();
    fail(std::string("unexpected character '") + c + "'");
  }

  // Dots are taken as part of the name so that datetime.datetime arrives as one word.
  Value parseName() {
    const std::size_t start = p_;
    while (p_ < s_.size() && (IsIdentChar(s_[p_]) || s_[p_] == '.')) ++p_;
    const std::string name(s_.substr(start, p_ - start));
    // A prefix counts only when the quote follows directly, which also leaves p_ on the quote,
    // where parseString expects it. Lowering the name lets R'..' and Rb'..' through as well.
    if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '"')) {
      const std::string prefix = LowerAscii(name);
      if (prefix == "r" || prefix == "u") return parseString(prefix == "r", false);
      if (prefix == "b") return parseString(false, true);
      if (prefix == "br" || prefix == "rb") return parseString(true, true);
    }
    if (name == "True") return Value(true);
    if (name == "False") return Value(false);
    if (name == "None") return Value();
    if (name == "datetime.datetime") return parseDateTime();
    p_ = start;
    fail("'" + name + "' is not a literal");
  }

  Value parseDateTime() {
    Depth depth(*this);  // its arguments are values, so a call can hold another
    expect('(');
    // Fields that are not given stay zero, so (2020, 1, 2) means midnight.
    std::int64_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    int n = 0;
    while (!peek(')')) {
      if (n == 7) fail("datetime.datetime takes at most 7 numbers");
      // The peek in the loop condition has already skipped white space, so this is the exact start
      // of the argument for the error position.
      const std::size_t at = p_;
      Value v = parseValue();
      if (!v.isInt()) {
        p_ = at;
        fail("datetime.datetime takes integers");
      }
      f[n++] = v.asInt();
      if (!peek(',')) break;
      ++p_;
    }
    expect(')');
    if (n < 3) fail("datetime.datetime needs year, month and day");
    // The fields are 64-bit here and int in DateTime. Checking first keeps the casts below from
    // turning a huge number into a plausible small one.
    for (auto x : f)
      if (x < INT32_MIN || x > INT32_MAX) fail("datetime.datetime field out of range");
    DateTime t{static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]),
               static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]),
               static_cast<int>(f[6])};
    if (!t.isValid()) fail("datetime.datetime out of range");
    return Value(t);
  }

  Value parseNumber() {
    const std::size_t start = p_;
    if (s_[p_] == '-' || s_[p_] == '+') ++p_;
    // Digits on both sides of the point are counted together: "5." and ".5" each have one and
    // pass, while "." and "-" have none and fail.
    std::size_t digits = 0;
    bool real = false;
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_, ++digits;
    if (p_ < s_.size() && s_[p_] == '.') {
      real = true;
      ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_, ++digits;
    }
    if (digits == 0) {
      p_ = start;
      fail("malformed number");
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      real = true;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+')) ++p_;
      std::size_t expDigits = 0;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_, ++expDigits;
      if (expDigits == 0) fail("malformed exponent");
    }
    // A number must end at a delimiter. Without this test "0x10" would stop after the 0 and
    // "1.2.3" after 1.2, and the error would be reported later and less clearly.
    if (p_ < s_.size() && (IsIdentChar(s_[p_]) || s_[p_] == '.')) fail("malformed number");
    std::string_view text = s_.substr(start, p_ - start);
    // std::from_chars accepts a leading minus but not a plus.
    if (text[0] == '+') text.remove_prefix(1);
    if (real) {
      double d = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      if (r.ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: zero (as a decimal reader rounds).
        const auto e = text.find_first_of("eE");
        const bool negExp = e != std::string_view::npos && text.size() > e + 1 && text[e + 1] == '-';
        // from_chars leaves d unchanged when out of range, so the result is chosen from the
        // exponent's sign: 1e999 gives infinity and 1e-999 gives 0.
        d = negExp ? 0.0 : HUGE_VAL;
        if (text[0] == '-') d = -d;
      } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        p_ = start;
        fail("malformed number");
      }
      return Value(d);
    }
    // Integers have to fit 64 bits. A larger one is an error and does not fall back to a real,
    // which would lose digits.
    std::int64_t i = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      p_ = start;
      fail("integer out of range");
    }
    return Value(i);
  }

  // At the opening quote.
  Value parseString(bool raw, bool bytes) {
    // The quote that opened the string is the one that closes it, so the other kind can stand
    // inside without a backslash.
    const char q = s_[p_++];
    std::string out;
    for (;;) {
      if (p_ >= s_.size()) fail("unterminated string");
      const char c = s_[p_];
      if (c == q) {
        ++p_;
        break;
      }
      // A bare line end is refused, but one after a backslash never reaches this test, because the
      // escape code below consumes both characters.
      if (c == '\n' || c == '\r') fail("line end inside a string");
      if (bytes && static_cast<unsigned char>(c) >= 0x80)
        fail("bytes can only contain ASCII literal characters");
      if (c != '\\') {
        out += c;
        ++p_;
        continue;
      }
      if (p_ + 1 >= s_.size()) fail("unterminated string");
      const char e = s_[p_ + 1];
      if (raw) {
        // The backslash stays, and keeps the next character in the string.
        out += c;
        out += e;
        p_ += 2;
        if (e == '\r' && p_ < s_.size() && s_[p_] == '\n') out += s_[p_++];
        continue;
      }
      // Moves past the backslash and the escape letter first, so readHex and the octal loop start
      // on the first digit still to be read.
      p_ += 2;
      switch (e) {
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\n': break;  // line continuation
        case '\r':
          if (p_ < s_.size() && s_[p_] == '\n') ++p_;
          break;
        case 'x': putCode(out, readHex(2), bytes); break;
        case 'u':
        case 'U':
          if (bytes) {
            out += '\\';
            out += e;
          } else {
            putCode(out, readHex(e == 'u' ? 4 : 8), false);
          }
          break;
        default:
          // Octal takes up to three digits, the first already in e. For \101, v goes 1, then 1*8+0
          // = 8, then 8*8+1 = 65, which is 'A'.
          if (e >= '0' && e <= '7') {
            std::uint32_t v = static_cast<std::uint32_t>(e - '0');
            for (int k = 0; k < 2 && p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '7'; ++k)
              v = v * 8 + static_cast<std::uint32_t>(s_[p_++] - '0');
            putCode(out, v, bytes);
          } else {
            out += '\\';  // an unknown escape keeps its backslash
            out += e;
            // The test at the top of the loop saw only the backslash, so the character after it
            // needs its own.
            if (bytes && static_cast<unsigned char>(e) >= 0x80)
              fail("bytes can only contain ASCII literal characters");
          }
      }
    }
    if (bytes) return Value(Bytes(std::move(out)));
    // Source characters were copied without a look at their encoding, so the finished text is
    // checked as a whole.
    if (Utf8InvalidAt(out) != std::string::npos) fail("the text is not valid UTF-8");
    return Value(std::move(out));
  }

  // Demands exactly n digits: \x41 gives 4*16+1 = 65, while \x4 followed by a quote fails. Eight
  // digits, the most asked for, just fill 32 bits.
  std::uint32_t readHex(int n) {
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
      const int h = p_ < s_.size() ? HexValue(s_[p_]) : -1;
      if (h < 0) fail("truncated \\x, \\u or \\U escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return v;
  }

  // The same escape means different things in the two kinds of string: \xe9 is the single byte E9
  // in bytes, but the character U+00E9 in a text, stored as two UTF-8 bytes.
  void putCode(std::string& out, std::uint32_t v, bool bytes) {
    if (bytes) {
      if (v > 0xFF) fail("byte escape out of range");
      out += static_cast<char>(v);
      return;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("escape is not a character");
    Utf8Append(out, v);
  }

  // Tuples are searched to any depth, so (1, (2, [3])) is refused because of the inner list.
  static bool UsableKey(const Value& v) {
    if (v.isList() || v.isDict()) return false;
    if (v.isTuple())
      for (const auto& e : v.items())
        if (!UsableKey(e)) return false;
    return true;
  }

  Value parseDict() {
    Depth depth(*this);
    ++p_;
    Dict d;
    // A comma after the last entry is allowed, and dumps depend on that, since DumpValue ends
    // every entry with one. If no comma follows, the loop stops and the closing brace must come
    // next.
    while (!peek('}')) {
      skipSpace();
      const std::size_t at = p_;
      Value key = parseValue();
      if (!UsableKey(key)) {
        p_ = at;
        fail("a dictionary key cannot be a list or dictionary");
      }
      expect(':');
      d.set(key, parseValue());
      if (!peek(',')) break;
      ++p_;
    }
    expect('}');
    return Value(std::move(d));
  }

  Value parseList() {
    Depth depth(*this);
    ++p_;
    List l;
    while (!peek(']')) {
      l.push_back(parseValue());
      if (!peek(',')) break;
      ++p_;
    }
    expect(']');
    return Value(std::move(l));
  }

  // The comma after the first item is required: (1,) is a tuple of one, and (1) is an error, not a
  // parenthesised number.
  Value parseTuple() {
    Depth depth(*this);
    ++p_;
    List l;
    if (emptyTupleComma_ && peek(',')) ++p_;
    if (peek(')')) {
      ++p_;
      return Value::tuple({});
    }
    l.push_back(parseValue());
    expect(',');
    while (!peek(')')) {
      l.push_back(parseValue());
      if (!peek(',')) break;
      ++p_;
    }
    expect(')');
    return Value::tuple(std::move(l));
  }

  // A view, not a copy: the text has to outlive the parser.
  std::string_view s_;
  bool emptyTupleComma_;
  std::size_t p_ = 0;
  int depth_ = 0;
};

// ---- writing ----

std::string Tabs(int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), '\t') : ""; }

// Infinity and NaN are refused because parseName knows no word for them, so a dump holding one
// could not be loaded. Containers are searched through, dictionary keys included.
void CheckFinite(const Value& v) {
  if (v.isReal() && !std::isfinite(v.asReal()))
    throw ValueError("the dump has no literal for " + v.repr());
  if (v.isSequence())
    for (const auto& e : v.items()) CheckFinite(e);
  if (v.isDict())
    for (const auto& [k, e] : v.asDict()) {
      CheckFinite(k);
      CheckFinite(e);
    }
}

// Keys bypass the formatter's formatString, so they look the same whichever formatter is in use.
std::string KeyLiteral(const Value& key) {
  CheckFinite(key);
  return key.repr();  // texts in the quoted form
}

// n is the depth in tabs. Dictionaries and lists open on a fresh line and end without a line
// break, which the caller adds after its comma. With n = 0, {1: [2]} puts "1:" at one tab, the
// list brackets at one tab below it and "2," at two tabs.
void DumpValue(const Value& v, std::string& out, int n, const DumpFormatter* f, bool isDictVal) {
  switch (v.kind()) {
    case Value::Kind::Dict: {
      const Dict& d = v.asDict();
      const List keys = f ? f->sortDictKeys(d) : d.sortedKeys();
      out += "\n" + Tabs(n) + "{\n";
      for (const auto& k : keys) {
        out += Tabs(n + 1) + KeyLiteral(k) + ":";
        // A true result from handleKey means the formatter has already appended the value to out;
        // only the comma is still to come.
        if (!(f && f->handleKey(d, k, out))) DumpValue(d.at(k), out, n + 1, f, true);
        out += ",\n";
      }
      out += Tabs(n) + "}";
      return;
    }
    case Value::Kind::List:
      out += "\n" + Tabs(n) + "[\n";
      for (const auto& e : v.items()) {
        DumpValue(e, out, n + 1, f, false);
        out += ",\n";
      }
      out += Tabs(n) + "]";
      return;
    default: break;
  }
  // Dictionaries and lists have returned by now. What is left stays on its line: one space after a
  // key's colon, or the indent of a list item.
  out += isDictVal ? " " : Tabs(n);
  switch (v.kind()) {
    case Value::Kind::Tuple: {
      const List& items = v.items();
      out += "(";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        // Depth 0 keeps simple items free of tabs inside the parentheses. A list or dictionary in
        // a tuple therefore starts its indentation again from the margin.
        DumpValue(items[i], out, 0, f, false);
      }
      // parseTuple insists on this comma for a single item.
      if (items.size() == 1) out += ",";
      out += ")";
      return;
    }
    case Value::Kind::Text:
      out += f ? f->formatString(v.asText()) : QuoteText(v.asText());
      return;
    default:
      CheckFinite(v);
      out += v.repr();
  }
}

std::string ReadWholeFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw OSError("[Errno 2] No such file or directory: '" + fileName + "'");
  std::stringstream ss;
  // Inserting an empty file sets the fail bit on ss, but str() still returns the empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::string CheckedUtf8(std::string_view data) {
  const auto bad = Utf8InvalidAt(data);
  if (bad != std::string_view::npos)
    throw ValueError("'utf-8' codec can't decode byte at position " + std::to_string(bad));
  return std::string(data);
}

// Reads text as one byte-string literal, as if prefixed by b.
Bytes ReadAsBytesLiteral(std::string_view text) {
  // The joined string is a temporary that lives to the end of this statement, long enough for the
  // parser's view of it.
  Value v = Parser("b" + std::string(text)).parseAll();
  return v.asBytes();
}

}  // namespace

// ---- formatters ----

bool DumpFormatter::handleKey(const Dict&, const Value&, std::string&) const { return false; }
// The base formatter's hooks do what DumpValue does with no formatter at all, so a derived class
// overrides just the parts it wants to change.
List DumpFormatter::sortDictKeys(const Dict& dict) const { return dict.sortedKeys(); }
std::string DumpFormatter::formatString(const std::string& text) const { return QuoteText(text); }

std::string StringDumpFormatter::formatString(const std::string& text) const {
  // Raw form pays off only if there is a backslash to double. One at the very end rules it out,
  // since it would hold the closing quote inside the string. The search for a backslash comes
  // before back(), which must not be called on an empty text.
  if (Utf8Length(text) <= 255 && text.find('\n') == std::string::npos &&
      text.find('\\') != std::string::npos && text.back() != '\\') {
    const std::string quoted = QuoteText(text);
    std::string raw = "r";
    // Copies the quoted form and merges each doubled backslash into one, so 'a\\b' becomes r'a\b'.
    for (std::size_t i = 0; i < quoted.size(); ++i) {
      raw += quoted[i];
      if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\\') ++i;
    }
    // Only when the raw form reads back as the same text: other escapes would not.
    try {
      const Value back = Parser(raw).parseAll();
      if (back.isText() && back.asText() == text) return raw;
    } catch (const LoadError&) {
    }
  }
  return QuoteText(text);
}

// ---- dump ----

void dump(const Value& value, std::string& out, int format, int nesting,
          const DumpFormatter* formatter, bool isDictVal, bool skipHeader) {
  // Output that starts at a deeper nesting is meant to sit inside other text, so it gets no
  // header.
  if (nesting == 0 && !skipHeader) {
    out += kDumpHeader;
    out += "\n";
  }
  // Format 0 is the plain repr; nesting, formatter and isDictVal do not affect its body.
  if (format == 0) {
    CheckFinite(value);
    out += value.repr();
    return;
  }
  DumpValue(value, out, nesting, formatter, isDictVal);
}

std::string dumpToString(const Value& value, bool formatStrings, bool skipHeader) {
  static const StringDumpFormatter kStrings;
  std::string out;
  dump(value, out, 1, 0, formatStrings ? &kStrings : nullptr, false, skipHeader);
  return out;
}

Bytes dumpToBytes(const Value& value, bool formatStrings) {
  return Bytes(dumpToString(value, formatStrings));
}

void dumpToFile(const std::string& fileName, const Value& value) {
  // The whole text is built before the file is opened, because "wb" empties the file at once. A
  // value that cannot be dumped throws here and leaves the old contents alone.
  const Bytes data = dumpToBytes(value);
  std::FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) throw OSError("cannot write '" + fileName + "'");
  const bool ok = std::fwrite(data.data.data(), 1, data.data.size(), f) == data.data.size();
  // fclose stands first in the condition so that it runs even after a failed write. It can also
  // fail by itself, when the last buffered bytes do not reach the disk.
  if (std::fclose(f) != 0 || !ok) throw OSError("cannot write '" + fileName + "'");
}

// ---- load ----

std::string Py2ToPy3String(std::string_view input) {
  std::string t = Trim(input);
  if (t.rfind(kDumpHeader, 0) == 0) return t;  // "(,)" is read by the parser, not replaced
  if (t.find("datetime.datetime") != std::string::npos) {
    for (char d = '0'; d <= '9'; ++d)
      t = ReplaceAll(std::move(t), std::string(", 0") + d, std::string(", ") + d);
  }
  // A text that is itself one double-quoted literal holds a dump inside. Its escapes are decoded
  // to bytes, checked as UTF-8 and passed through here again, so several layers of quoting come
  // off one by one.
  if (!t.empty() && t[0] == '"') return Py2ToPy3String(CheckedUtf8(ReadAsBytesLiteral(t).data));
  if (!t.empty() && (t[0] == '{' || t[0] == '[')) {
    // parseName does not accept the ur prefix, so it is reduced to r where it follows a space or a
    // tab.
    t = ReplaceAll(std::move(t), " ur'", " r'");
    t = ReplaceAll(std::move(t), "\tur'", "\tr'");
  }
  return t;
}

// A current dump's "(,)" is the empty tuple where it stands as a value; the same characters
// inside a text are that text.
Value loadFromString(std::string_view text) {
  // Parser keeps only a view, so t must stay a named local until parseAll returns.
  const std::string t = Py2ToPy3String(text);
  return Parser(t, t.rfind(kDumpHeader, 0) == 0).parseAll();
}

Value loadFromBytes(std::string_view data) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (data.substr(0, 3) == kBom) return loadFromString(CheckedUtf8(data.substr(3)));
  // Decides whether a quoted text is binary data or a quoted dump. "\x00\x01" has 10 bytes and 2
  // escapes, a share of 0.2, so it comes back as bytes. At a share of 0.1 or less the contents are
  // parsed as a dump.
  if (!data.empty() && data[0] == '"') {
    std::size_t escapes = 0;
    for (auto pos = data.find("\\x"); pos != std::string_view::npos; pos = data.find("\\x", pos + 2))
      ++escapes;
    if (static_cast<double>(escapes) / static_cast<double>(data.size()) > 0.1)
      return Value(ReadAsBytesLiteral(data));
  }
  return loadFromString(CheckedUtf8(data));
}

// Takes the stream as text: the byte order mark and binary checks of loadFromBytes do not apply
// here.
Value load(std::istream& in) {
  std::stringstream ss;
  ss << in.rdbuf();
  return loadFromString(ss.str());
}

Value loadFromFile(const std::string& fileName) { return loadFromBytes(ReadWholeFile(fileName)); }

// ---- FileBasedDict ----

FileBasedDict::FileBasedDict(std::string fileName, int autoFlushQuota, bool log)
    : fileName_(std::move(fileName)), quota_(autoFlushQuota), log_(log) {
  // Opening at the end makes tellg give the size. A missing or empty file is no error; the
  // dictionary just starts empty.
  std::ifstream probe(fileName_, std::ios::binary | std::ios::ate);
  if (!probe || probe.tellg() <= 0) return;
  probe.close();
  Timer timer;
  Value v = loadFromFile(fileName_);
  if (!v.isDict()) throw LoadError("'" + fileName_ + "' holds no dictionary but a " + v.kindName());
  d_ = std::move(v.asDict());
  if (log_) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu", d_.size());
    Print("Filled Cache from " + fileName_ + " with " + buf + " entries (" + timer.str() + " s)");
  }
}

// An exception leaving a destructor would end the program, so a failed last flush is only
// reported. The inner try covers the reporting itself.
FileBasedDict::~FileBasedDict() {
  try {
    flush();
  } catch (const std::exception& e) {
    try {
      PrintErr(std::string("FileBasedDict: ") + e.what());
    } catch (...) {
    }
  }
}

List FileBasedDict::values() const {
  List out;
  for (const auto& e : d_) out.push_back(e.second);
  return out;
}

// A quota of 0 turns automatic flushing off. With a quota of 3 the third change writes the file,
// and flush sets the count back to 0.
void FileBasedDict::afterSetOrDelete() {
  if (quota_ != 0 && changes_ % quota_ == 0) flush();
}

// Setting an equal value leaves d_ untouched but still counts as a change, so it moves the quota
// along and makes the next flush write.
void FileBasedDict::set(const Value& key, Value value) {
  ++changes_;
  Value* old = d_.find(key);
  if (!old || !(*old == value)) d_.set(key, std::move(value));
  afterSetOrDelete();
}

void FileBasedDict::erase(const Value& key) {
  // Tested before counting, so a failed erase does not mark the dictionary as changed.
  if (!d_.contains(key)) throw KeyError(key.repr());
  ++changes_;
  d_.erase(key);
  afterSetOrDelete();
}

// Counts a change even when the key is already there, and does not test the quota itself.
Value FileBasedDict::setdefault(const Value& key, Value fallback) {
  ++changes_;
  if (const Value* v = d_.find(key)) return *v;
  d_.set(key, fallback);
  return fallback;
}

void FileBasedDict::update(const Dict& other) {
  changes_ += static_cast<int>(other.size());
  for (const auto& [k, v] : other) d_.set(k, v);
  // The count can jump past a multiple of the quota here, so it is compared and not divided: with
  // a quota of 10, going from 8 to 13 flushes, though 13 % 10 is not 0.
  if (quota_ != 0 && changes_ > quota_) flush();
}

void FileBasedDict::setDirty() { ++changes_; }

void FileBasedDict::flush(bool force) {
  if (changes_ == 0 && !force) return;
  if (log_) Print("Flush Cache to " + fileName_ + " with " + std::to_string(d_.size()) + " entries");
  dumpToFile(fileName_, Value(d_));
  // Reset only after the write has succeeded. If dumpToFile throws, the changes still count and a
  // later flush tries again.
  changes_ = 0;
}

void FileBasedDict::clear() {
  d_.clear();
  // Without this count, flush would see nothing to do after a recent write and the old entries
  // would stay in the file.
  ++changes_;
  flush();
}

// proc runs only when the key is missing, with the key as its single argument if procdata is
// empty. If it throws, nothing is stored. Storing the result goes through set, so a lookup can
// cause a flush.
const Value& FileBasedDict::Get(const Value& key, const std::function<Value(const List&)>& proc,
                                const List& procdata) {
  if (!d_.contains(key)) set(key, proc(procdata.empty() ? List{key} : procdata));
  return d_.at(key);
}

// ---- IntegerXRange ----

namespace {
std::int64_t ParseXRangeInt(std::string_view piece) {
  const std::string t = Trim(piece);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  std::int64_t i = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), i);
  // Comparing r.ptr with the end rejects trailing characters such as "12a", and empty pieces fail
  // too, so "1,,2" throws.
  if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
    throw ValueError("invalid literal for int() with base 10: '" + std::string(piece) + "'");
  return i;
}
}  // namespace

// Pieces become runs just as they stand, with no sorting or merging: "1~3,5" gives the runs 1 to 3
// and 5 to 5.
IntegerXRange::IntegerXRange(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto tilde = piece.find('~');
    if (tilde == std::string_view::npos) {
      const auto x = ParseXRangeInt(piece);
      runs_.emplace_back(x, x);
    } else {
      runs_.emplace_back(ParseXRangeInt(piece.substr(0, tilde)),
                         ParseXRangeInt(piece.substr(tilde + 1)));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// None gives an empty list of runs; text and ASCII bytes go through the text constructor.
IntegerXRange::IntegerXRange(const Value& initial) {
  if (initial.isNone()) return;
  if (initial.isText()) {
    *this = IntegerXRange(std::string_view(initial.asText()));
  } else if (initial.isBytes()) {
    for (unsigned char c : initial.asBytes().data)
      if (c >= 0x80) throw ValueError("IntegerXRange: the bytes are not ASCII");
    *this = IntegerXRange(std::string_view(initial.asBytes().data));
  } else {
    throw TypeError(std::string("IntegerXRange: cannot start from a ") + initial.kindName());
  }
}

// Looks at the last run only. A repeat of its end is dropped, the next number extends it, and any
// other number, even one already covered earlier, starts a new run.
void IntegerXRange::append(std::int64_t x) {
  if (!runs_.empty()) {
    auto& last = runs_.back();
    if (last.second == x) return;
    if (last.second == x - 1) {
      last.second = x;
      return;
    }
  }
  runs_.emplace_back(x, x);
}

void IntegerXRange::appendRange(std::int64_t first, std::int64_t last) {
  if (!runs_.empty()) {
    auto& run = runs_.back();
    // Joins when the new range starts on the last run's end or right after it: after 1~10, both
    // 10~15 and 11~15 give 1~15.
    if (run.second == first || run.second == first - 1) {
      run.second = last;
      return;
    }
  }
  runs_.emplace_back(first, last);
}

std::string IntegerXRange::RunText(const Run& r) {
  return r.first == r.second ? std::to_string(r.first)
                             : std::to_string(r.first) + "~" + std::to_string(r.second);
}

std::string IntegerXRange::join() const {
  std::string s;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (i) s += ",";
    s += RunText(runs_[i]);
  }
  return s;
}

// Prints 1~3,5,10~15,100,55 three times: from the original, from a copy and from its own text read
// back. 10 and 11~15 join, while 55 stays apart because order is kept.
void TestXRange() {
  IntegerXRange x;
  for (int v : {1, 2, 3, 5, 10}) x.append(v);
  x.appendRange(11, 15);
  x.append(100);
  x.append(55);
  Print(x.join());
  IntegerXRange copy = x;
  Print(copy.join());
  Print(IntegerXRange(std::string_view(x.join())).join());
}

// ---- CaselessDictionary ----

std::string CaselessDictionary::Lower(std::string_view text) { return LowerText(text); }

// Takes a dictionary or a list of pairs; a value of another kind leaves it empty. Keys differing
// only in case fall together, and the later one wins.
CaselessDictionary::CaselessDictionary(const Value& initial) {
  if (initial.isDict()) {
    for (const auto& [k, v] : initial.asDict()) set(k.asText(), v);
  } else if (initial.isList()) {
    for (const auto& pair : initial.asList()) {
      const List& kv = pair.items();
      if (kv.size() != 2) throw ValueError("CaselessDictionary: expected (key, value) pairs");
      set(kv[0].asText(), kv[1]);
    }
  }
}

// The lowered key finds the entry, whose value is a pair of the key as written and the value.
// Setting "Name" and then "NAME" leaves one entry, spelled "NAME".
void CaselessDictionary::set(std::string_view key, Value value) {
  d_.set(Lower(key), Value::tuple({Value(key), std::move(value)}));
}

bool CaselessDictionary::contains(std::string_view key) const { return d_.contains(Lower(key)); }

const Value& CaselessDictionary::operator[](std::string_view key) const {
  const Value* v = d_.find(Lower(key));
  if (!v) throw KeyError(QuoteText(key));
  // Item 1 of the stored pair is the value; item 0 is the key's original spelling.
  return v->items()[1];
}

Value CaselessDictionary::get(std::string_view key, const Value& fallback) const {
  const Value* v = d_.find(Lower(key));
  return v ? v->items()[1] : fallback;
}

void CaselessDictionary::erase(std::string_view key) {
  // The result of erase tells whether the key was there, which saves a separate lookup.
  if (!d_.erase(Lower(key))) throw KeyError(QuoteText(key));
}

// Gives the keys as last written. values, items and lowerKeys walk d_ the same way, so their
// positions match as long as nothing changes in between.
std::vector<std::string> CaselessDictionary::keys() const {
  std::vector<std::string> out;
  for (const auto& e : d_) out.push_back(e.second.items()[0].asText());
  return out;
}

List CaselessDictionary::values() const {
  List out;
  for (const auto& e : d_) out.push_back(e.second.items()[1]);
  return out;
}

std::vector<std::pair<std::string, Value>> CaselessDictionary::items() const {
  std::vector<std::pair<std::string, Value>> out;
  for (const auto& e : d_) out.emplace_back(e.second.items()[0].asText(), e.second.items()[1]);
  return out;
}

std::vector<std::string> CaselessDictionary::lowerKeys() const {
  std::vector<std::string> out;
  for (const auto& e : d_) out.push_back(e.first.asText());
  return out;
}

}  // namespace zyn
