/*
 * Holds the values and objects of WMI, parses a small part of WQL, and answers queries over
 * tables. WmiTableService::query parses the text, asks instances() for candidate objects, filters
 * them with WqlMatches and cuts them down to the selected properties. ASSOCIATORS queries first
 * find one object by its path and then go through its associators. WqlReader does the scanning for
 * both queries and object paths, and malformed text ends in a WinError with kWbemInvalidQuery.
 */
#include "platform/Wmi.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/Text.h"
#include "platform/WinError.h"
#include "platform/WmiQuery.h"

namespace zyn::platform {

// In each of these makers, kind tells which field holds the value. Text and DateTime share the
// text field, so only kind tells them apart.
WmiValue WmiValue::Text(std::string s) {
  WmiValue v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  return v;
}
WmiValue WmiValue::Int(std::int64_t i) {
  WmiValue v;
  v.kind = Kind::Int;
  v.integer = i;
  return v;
}
WmiValue WmiValue::Real(double d) {
  WmiValue v;
  v.kind = Kind::Real;
  v.real = d;
  return v;
}
WmiValue WmiValue::Bool(bool b) {
  WmiValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
WmiValue WmiValue::DateTime(std::string cim) {
  WmiValue v;
  v.kind = Kind::DateTime;
  v.text = std::move(cim);
  return v;
}
WmiValue WmiValue::Array(std::vector<WmiValue> items) {
  WmiValue v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

std::string WmiValue::str() const {
  switch (kind) {
    case Kind::Null: return "NULL";
    case Kind::Text:
    case Kind::DateTime: return text;
    case Kind::Int: return std::to_string(integer);
    case Kind::Real: {
      char buf[40];
      // 17 significant digits are enough to read the same double back.
      std::snprintf(buf, sizeof buf, "%.17g", real);
      return buf;
    }
    case Kind::Bool: return boolean ? "TRUE" : "FALSE";
    case Kind::Array: {
      std::string s;
      // Items are joined by commas without quoting, so a comma inside an item looks like a
      // separator.
      for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i].str();
      return s;
    }
  }
  return {};
}

WmiObject::WmiObject(std::string className, WmiProperties properties, std::string key)
    : class_(std::move(className)), key_(std::move(key)), props_(std::move(properties)) {}

// An integer key is written bare and any other in quotes, as in Win32_Process.Handle="12". Without
// a key name, or without that property, the class name alone is the path.
std::string WmiObject::path() const {
  if (key_.empty() || !has(key_)) return class_;
  const WmiValue& k = get(key_);
  if (k.kind == WmiValue::Kind::Int) return class_ + "." + key_ + "=" + k.str();
  return class_ + "." + key_ + "=" + WqlQuote(k.str());
}

bool WmiObject::has(std::string_view name) const {
  for (const auto& [k, v] : props_)
    if (EqualsNoCase(k, name)) return true;
  return false;
}

// The reference points into this object and lasts no longer than its properties. A missing name
// throws, so callers that are unsure ask has() first.
const WmiValue& WmiObject::get(std::string_view name) const {
  for (const auto& [k, v] : props_)
    if (EqualsNoCase(k, name)) return v;
  throw WinError(kWbemNotFound, class_ + "." + std::string(name));
}

// Escapes just what WqlReader::literal() unescapes, so a quoted text reads back unchanged: C:\x
// becomes "C:\\x".
std::string WqlQuote(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0, n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          // Three backslashes and a quote give one backslash and a literal quote. With two, the
          // quote is left in place for the next round, where it opens or closes quoting.
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // "" inside quotes is a literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// ---- WQL ----

namespace {

class WqlReader {
 public:
  explicit WqlReader(std::string_view s) : s_(s) {}

  // The position counts from the start of the text this reader was given, which for an object path
  // is the part after the dot.
  [[noreturn]] void fail(const char* what) const {
    throw WinError(kWbemInvalidQuery, std::string(what) + " at " + std::to_string(pos_));
  }
  void blanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool atEnd() {
    blanks();
    return pos_ >= s_.size();
  }
  std::string word() {
    blanks();
    std::size_t b = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    if (b == pos_) fail("a name expected");
    return std::string(s_.substr(b, pos_ - b));
  }
  // Reads a whole name before comparing, so "FROMAGE" does not pass for FROM. On a mismatch the
  // position goes back, which lets callers try one keyword after another.
  bool keyword(std::string_view k) {
    blanks();
    std::size_t save = pos_;
    // word() throws when no name follows, so this test comes first and keeps a mere trial from
    // failing.
    if (pos_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) {
      if (EqualsNoCase(word(), k)) return true;
    }
    pos_ = save;
    return false;
  }
  void expectKeyword(std::string_view k) {
    if (!keyword(k)) fail("keyword expected");
  }
  bool punct(char c) {
    blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  WmiValue literal() {
    blanks();
    if (pos_ >= s_.size()) fail("a value expected");
    char q = s_[pos_];
    if (q == '"' || q == '\'') {
      ++pos_;
      std::string t;
      while (true) {
        if (pos_ >= s_.size()) fail("unterminated text");
        char c = s_[pos_++];
        if (c == q) break;
        // A backslash makes the next character literal, whatever it is, including the closing
        // quote.
        if (c == '\\') {
          if (pos_ >= s_.size()) fail("unterminated text");
          c = s_[pos_++];
        }
        t += c;
      }
      return WmiValue::Text(std::move(t));
    }
    if (q == '-' || std::isdigit(static_cast<unsigned char>(q))) {
      std::size_t b = pos_++;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      try {
        // Takes whole numbers only. In "1.5" this reads 1, and the caller's check for the end then
        // refuses ".5". A lone "-" or a number too large for 64 bits makes stoll throw, which
        // becomes a query error.
        return WmiValue::Int(std::stoll(std::string(s_.substr(b, pos_ - b))));
      } catch (const std::exception&) {
        fail("a number expected");
      }
    }
    if (keyword("TRUE")) return WmiValue::Bool(true);
    if (keyword("FALSE")) return WmiValue::Bool(false);
    if (keyword("NULL")) return WmiValue();
    fail("a value expected");
  }
  // The text between braces, kept as it is (an object path).
  std::string braced() {
    blanks();
    if (!punct('{')) fail("{ expected");
    std::size_t b = pos_;
    bool inText = false;
    for (; pos_ < s_.size(); ++pos_) {
      char c = s_[pos_];
      // Skips the escaped character, so that \" does not end the quoted text and a } inside double
      // quotes stays part of the path.
      if (inText && c == '\\') {
        ++pos_;
        continue;
      }
      if (c == '"') inText = !inText;
      if (c == '}' && !inText) break;
    }
    // An escape at the very end can carry the position past the size, so this check must precede
    // substr.
    if (pos_ >= s_.size()) fail("} expected");
    return std::string(s_.substr(b, pos_++ - b));
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool SameValue(const WmiValue& have, const WmiValue& want) {
  // NULL equals only NULL, on either side.
  if (want.isNull()) return have.isNull();
  if (have.isNull()) return false;
  // Compared as numbers because the texts can differ: a real 1e17 prints as "1e+17", the integer
  // with all its digits.
  if (have.kind == WmiValue::Kind::Real && want.kind == WmiValue::Kind::Int) return have.real == want.integer;
  // All else is compared as text without case, so the integer 12 matches the literal "12".
  return EqualsNoCase(have.str(), want.str());
}

}  // namespace

WqlQuery ParseWql(std::string_view wql) {
  if (wql.find('\0') != std::string_view::npos) throw WinError(kWbemInvalidQuery, "NUL in a query");
  WqlReader r(wql);
  WqlQuery q;
  if (r.keyword("ASSOCIATORS")) {
    q.kind = WqlQuery::Kind::Associators;
    r.expectKeyword("OF");
    q.objectPath = r.braced();
    if (r.keyword("WHERE")) {
      // The options follow one another without AND or commas; a repeated one replaces the earlier.
      while (!r.atEnd()) {
        std::string k = r.word();
        if (!r.punct('=')) r.fail("= expected");
        std::string v = r.word();
        if (EqualsNoCase(k, "AssocClass")) q.assocClass = v;
        else if (EqualsNoCase(k, "ResultClass")) q.resultClass = v;
        else r.fail("AssocClass or ResultClass expected");
      }
    }
    if (!r.atEnd()) r.fail("end expected");
    return q;
  }
  r.expectKeyword("SELECT");
  // With "*" the property list stays empty, which query() takes as all properties.
  if (!r.punct('*')) {
    do q.properties.push_back(r.word());
    while (r.punct(','));
  }
  r.expectKeyword("FROM");
  q.className = r.word();
  if (r.keyword("WHERE")) {
    do {
      WqlCondition c;
      c.property = r.word();
      if (!r.punct('=')) r.fail("= expected");
      c.literal = r.literal();
      q.where.push_back(std::move(c));
    } while (r.keyword("AND"));
  }
  if (!r.atEnd()) r.fail("end expected");
  return q;
}

WmiObjectPath ParseObjectPath(std::string_view path) {
  WmiObjectPath p;
  // The class ends at the first dot, so the search for a colon below does not see one in the key:
  // Win32_LogicalDisk.DeviceID="C:" keeps its "C:".
  auto dot = path.find('.');
  std::string_view cls = path.substr(0, dot);
  // A path may name its namespace first ("\\HOST\root\cimv2:Win32_Process.Handle=...").
  if (auto colon = cls.rfind(':'); colon != std::string_view::npos) cls = cls.substr(colon + 1);
  p.className = std::string(cls);
  if (p.className.empty()) throw WinError(kWbemInvalidQuery, "object path without a class");
  if (dot == std::string_view::npos) return p;
  WqlReader r(path.substr(dot + 1));
  p.keyName = r.word();
  if (!r.punct('=')) r.fail("= expected");
  p.key = r.literal();
  if (!r.atEnd()) r.fail("end of the path expected");
  return p;
}

// Conditions are tested in order up to the first mismatch, and an empty list matches every object.
// A property the object lacks is an error, not a mismatch.
bool WqlMatches(const WmiObject& object, const std::vector<WqlCondition>& where) {
  for (const auto& c : where) {
    if (!object.has(c.property)) throw WinError(kWbemInvalidQuery, "no property " + c.property);
    if (!SameValue(object.get(c.property), c.literal)) return false;
  }
  return true;
}

std::string CimDateTime(std::int64_t secondsSinceEpoch) {
  std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  // UTC is what makes the fixed offset "+000" right: 0 gives "19700101000000.000000+000".
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S.000000+000", &tm);
  return buf;
}

// Brings spellings to one form for comparison: "//root/CIMV2" becomes "root\cimv2".
std::string WmiNamespace(std::string_view ns) {
  std::string s = FoldCase(ns);
  for (char& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.front() == '\\') s.erase(s.begin());
  return s;
}

std::vector<WmiObject> WmiTableService::query(std::string_view wql, std::string_view ns) {
  WqlQuery q = ParseWql(wql);
  std::string n = WmiNamespace(ns);
  if (q.kind == WqlQuery::Kind::Associators) {
    std::vector<WmiObject> out;
    WmiObjectPath p = ParseObjectPath(q.objectPath);
    std::vector<WqlCondition> key;
    if (p.key) key.push_back({p.keyName, *p.key});
    for (const auto& o : instances(n, p.className, key)) {
      // The key was already passed to instances(), but testing it again keeps the result right
      // when more objects come back than asked for.
      if (!WqlMatches(o, key)) continue;
      for (auto& a : associators(o, q.assocClass))
        if (q.resultClass.empty() || EqualsNoCase(a.className(), q.resultClass)) out.push_back(std::move(a));
      // Only the first match is followed; when no object matches, the result is empty and nothing
      // is thrown.
      break;
    }
    return out;
  }
  std::vector<WmiObject> out;
  for (auto& o : instances(n, q.className, q.where)) {
    if (!WqlMatches(o, q.where)) continue;
    if (q.properties.empty()) {
      out.push_back(std::move(o));
      continue;
    }
    WmiProperties picked;
    // The key comes with every object, selected or not, so that its path stays whole.
    if (!o.keyName().empty() && o.has(o.keyName())) picked.emplace_back(o.keyName(), o.get(o.keyName()));
    for (const auto& name : q.properties) {
      // An unknown name is noticed only with a matching object at hand, so a query that matches
      // nothing raises no error here.
      if (!o.has(name)) throw WinError(kWbemInvalidQuery, "no property " + name);
      // The key was added above and must not appear twice.
      if (!EqualsNoCase(name, o.keyName())) picked.emplace_back(name, o.get(name));
    }
    out.emplace_back(o.className(), std::move(picked), o.keyName());
  }
  return out;
}

}  // namespace zyn::platform
