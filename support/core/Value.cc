/*
 * Implements a dynamically typed value that prints and compares in the manner of Python, with the
 * calendar arithmetic, UTF-8 helpers and insertion-ordered dictionary it rests on. kind_ says
 * which member of a Value is live: constructors set both together, and accessors check it before
 * reading and throw TypeError on a mismatch. Printing recurses from repr down to RealRepr,
 * QuoteText and QuoteBytes. operator< and totalCompare share CompareNumbers, but the first throws
 * on kinds without a common order where the second ranks them. A Dict keeps entries in sequence
 * and their positions in index_; every change must keep the two in step.
 */
#include "support/core/Value.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zyn {

// ---- DateTime ----

namespace {
// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
}  // namespace

bool DateTime::isValid() const {
  // The month is tested before DaysInMonth is called, and && stops at the first failure, so the
  // table there is not indexed with a month out of range.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 &&
         minute < 60 && second >= 0 && second < 60 && microsecond >= 0 &&
         microsecond < 1000000;
}

std::string DateTime::str() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                minute, second);
  std::string s = buf;
  // The fraction appears only when it is not zero, and then with six digits: 500 microseconds give
  // ".000500".
  if (microsecond != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", microsecond);
    s += buf;
  }
  return s;
}

std::string DateTime::repr() const {
  std::string s = "datetime.datetime(" + std::to_string(year) + ", " + std::to_string(month) +
                  ", " + std::to_string(day) + ", " + std::to_string(hour) + ", " +
                  std::to_string(minute);
  // The arguments are positional, so a zero second must still be written when microseconds follow:
  // 0 s and 5 us end in ", 0, 5)".
  if (second != 0 || microsecond != 0) s += ", " + std::to_string(second);
  if (microsecond != 0) s += ", " + std::to_string(microsecond);
  return s + ")";
}

std::string DateTime::isoformat() const {
  std::string s = str();
  // Offset 10 is the blank between date and time as long as the year takes four characters, which
  // holds for the years isValid accepts.
  s[10] = 'T';
  return s;
}

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before. 1970-01-01 becomes year 1969 with era 4, yoe 369 and doy 306; doe is then
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates towards zero; taking 399 off a negative year first makes it round down,
  // which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31
  // and 61 for March, April and May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365: day 135080 gives (135080 - 92 + 3 - 0) / 365 =
  // 369. The last term matters only on day 146096, the end of an era, which would otherwise come
  // out as year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
}  // namespace

// The fields are taken as they stand, with no time zone and no check of validity; the microseconds
// are dropped.
std::int64_t DateTime::toEpochSeconds() const {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

DateTime DateTime::FromEpochSeconds(std::int64_t seconds, int microsecond) {
  constexpr std::int64_t kMin = -62135596800;  // 0001-01-01 00:00:00
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31 23:59:59
  // Past this check the year lies within 1 to 9999, so the narrowing to int in CivilFromDays loses
  // nothing.
  if (seconds < kMin || seconds > kMax)
    throw ValueError("date-time out of range: " + std::to_string(seconds) + " s");
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // The remainder takes the sign of the dividend, so times before 1970 borrow from the day: -1
  // gives day 0 and rest -1, corrected to day -1 and rest 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.microsecond = microsecond;
  return t;
}

// Goes through whole seconds and back, so carries across days, months and leap years fall out of
// the calendar arithmetic; the microseconds are handed over unchanged.
DateTime DateTime::plusSeconds(std::int64_t seconds) const {
  return FromEpochSeconds(toEpochSeconds() + seconds, microsecond);
}

// ---- Value: construction ----

Value::Value() noexcept : kind_(Kind::None), i_(0) {}
Value::Value(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
Value::Value(std::int64_t i) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(double d) noexcept : kind_(Kind::Real), d_(d) {}
Value::Value(const char* s) : kind_(Kind::Text), i_(0) {
  // The text is assigned only after this check, because building a std::string from a null pointer
  // is undefined.
  if (!s) throw UsageError("a text value from a null pointer");
  s_ = s;
}
Value::Value(std::string s) : kind_(Kind::Text), i_(0), s_(std::move(s)) {}
Value::Value(std::string_view s) : kind_(Kind::Text), i_(0), s_(s) {}
Value::Value(zyn::Bytes b) : kind_(Kind::Bytes), i_(0), bytes_(std::move(b)) {}
Value::Value(zyn::DateTime t) : kind_(Kind::DateTime), i_(0), t_(t) {}
Value::Value(List l)
    : kind_(Kind::List), i_(0), list_(std::make_unique<List>(std::move(l))) {}
Value::Value(zyn::Dict d)
    : kind_(Kind::Dict), i_(0), dict_(std::make_unique<zyn::Dict>(std::move(d))) {}

// A tuple is stored in list_ just as a list is, and only kind_ tells them apart; that is why
// items() can serve both.
Value Value::tuple(List items) {
  Value v(std::move(items));
  v.kind_ = Kind::Tuple;
  return v;
}

// Copies deeply: each Value owns its list or dictionary alone, so nested containers are duplicated
// all the way down.
Value::Value(const Value& o)
    : kind_(o.kind_), i_(o.i_), s_(o.s_), bytes_(o.bytes_), t_(o.t_) {
  if (o.list_) list_ = std::make_unique<List>(*o.list_);
  if (o.dict_) dict_ = std::make_unique<zyn::Dict>(*o.dict_);
}
Value::Value(Value&& o) noexcept
    : kind_(o.kind_),
      i_(o.i_),
      s_(std::move(o.s_)),
      bytes_(std::move(o.bytes_)),
      t_(o.t_),
      list_(std::move(o.list_)),
      dict_(std::move(o.dict_)) {
  // The source has given up its list_ or dict_ and must not keep a kind whose accessors would
  // dereference the null pointer, so it becomes None.
  o.kind_ = Kind::None;
}
Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // Copying into a temporary first leaves this value untouched if the copy throws, and lets the
    // source be an element of this value's own list: the copy is complete before the old list is
    // released.
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}
Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    kind_ = o.kind_;
    i_ = o.i_;
    s_ = std::move(o.s_);
    bytes_ = std::move(o.bytes_);
    t_ = o.t_;
    list_ = std::move(o.list_);
    dict_ = std::move(o.dict_);
    o.kind_ = Kind::None;
  }
  return *this;
}
Value::~Value() = default;

// ---- Value: kinds and accessors ----

const char* Value::kindName(Kind k) {
  // These are Python's type names, so a Real is called float and a Text str; the TypeError
  // messages carry them.
  switch (k) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Real: return "float";
    case Kind::Text: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::DateTime: return "datetime";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Dict: return "dict";
  }
  return "?";
}
const char* Value::kindName() const { return kindName(kind_); }

// Does not return, and asReal relies on that in its default case. The message holds the whole
// printed value, as in "expected int, got str 'x'".
void Value::wrongKind(const char* wanted) const {
  throw TypeError(std::string("expected ") + wanted + ", got " + kindName() + " " + repr());
}

bool Value::asBool() const {
  if (kind_ != Kind::Bool) wrongKind("bool");
  return b_;
}
std::int64_t Value::asInt() const {
  if (kind_ != Kind::Int) wrongKind("int");
  return i_;
}
double Value::asReal() const {
  switch (kind_) {
    case Kind::Real: return d_;
    // Integers beyond 2^53 in size may be rounded here, so CompareNumbers does not use this to
    // compare an integer with a real.
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Bool: return b_ ? 1.0 : 0.0;
    default: wrongKind("a number");
  }
}
const std::string& Value::asText() const {
  if (kind_ != Kind::Text) wrongKind("str");
  return s_;
}
std::string& Value::asText() {
  if (kind_ != Kind::Text) wrongKind("str");
  return s_;
}
const zyn::Bytes& Value::asBytes() const {
  if (kind_ != Kind::Bytes) wrongKind("bytes");
  return bytes_;
}
const zyn::DateTime& Value::asDateTime() const {
  if (kind_ != Kind::DateTime) wrongKind("datetime");
  return t_;
}
const List& Value::asList() const {
  // A tuple is refused here; code that takes either kind uses items().
  if (kind_ != Kind::List) wrongKind("list");
  return *list_;
}
List& Value::asList() {
  if (kind_ != Kind::List) wrongKind("list");
  return *list_;
}
const List& Value::items() const {
  if (!isSequence()) wrongKind("list or tuple");
  return *list_;
}
List& Value::items() {
  if (!isSequence()) wrongKind("list or tuple");
  return *list_;
}
const zyn::Dict& Value::asDict() const {
  if (kind_ != Kind::Dict) wrongKind("dict");
  return *dict_;
}
zyn::Dict& Value::asDict() {
  if (kind_ != Kind::Dict) wrongKind("dict");
  return *dict_;
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::None: return false;
    case Kind::Bool: return b_;
    case Kind::Int: return i_ != 0;
    // Not-a-number counts as true, since it compares unequal to zero.
    case Kind::Real: return d_ != 0.0;
    case Kind::Text: return !s_.empty();
    case Kind::Bytes: return !bytes_.data.empty();
    case Kind::DateTime: return true;
    case Kind::List:
    case Kind::Tuple: return !list_->empty();
    case Kind::Dict: return !dict_->empty();
  }
  return false;
}

// ---- printed forms ----

std::string Value::repr() const {
  switch (kind_) {
    case Kind::None: return "None";
    case Kind::Bool: return b_ ? "True" : "False";
    case Kind::Int: return std::to_string(i_);
    case Kind::Real: return RealRepr(d_);
    case Kind::Text: return QuoteText(s_);
    case Kind::Bytes: return QuoteBytes(bytes_.data);
    case Kind::DateTime: return t_.repr();
    case Kind::List:
    case Kind::Tuple: {
      const bool tup = kind_ == Kind::Tuple;
      std::string s = tup ? "(" : "[";
      for (std::size_t n = 0; n < list_->size(); ++n) {
        if (n) s += ", ";
        s += (*list_)[n].repr();
      }
      // A tuple of one item keeps a trailing comma, (1,), to differ from a value in parentheses.
      if (tup && list_->size() == 1) s += ",";
      return s + (tup ? ")" : "]");
    }
    case Kind::Dict: {
      std::string s = "{";
      bool first = true;
      for (const auto& [k, v] : *dict_) {
        if (!first) s += ", ";
        first = false;
        s += k.repr() + ": " + v.repr();
      }
      return s + "}";
    }
  }
  return "?";
}

std::string Value::str() const {
  // Only outermost text goes without quotes; text inside a list or dictionary is printed by repr
  // and keeps them, as in ['a'].
  if (kind_ == Kind::Text) return s_;
  if (kind_ == Kind::DateTime) return t_.str();
  return repr();
}

std::string RealRepr(double d) {
  // These go first because their text has no exponent, which the parsing below relies on.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // [-]d[.ddd]e(+|-)xx, shortest round trip
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp = std::stoi(sci.substr(e + 1));
  const int decpt = exp + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  std::string out;
  // Plain notation covers exponents -4 to 15. 1234.5 arrives as 1.2345e+03, so digits is 12345 and
  // decpt 4, which splits into 1234.5. 0.001 has decpt -2 and gets two zeros after the point. 1000
  // has the single digit 1 and decpt 4 and is padded to 1000.0, so that a real does not look like
  // an integer.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0)
      out = "0." + std::string(-decpt, '0') + digits;
    else if (decpt >= nd)
      out = digits + std::string(decpt - nd, '0') + ".0";
    else
      out = digits.substr(0, decpt) + "." + digits.substr(decpt);
  } else {
    // The exponent has a sign and at least two digits: 1e16 gives 1e+16, and 0.00001 gives 1e-05.
    out = digits.substr(0, 1);
    if (nd > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
  return sign + out;
}

namespace {

// Both ends belong to the range.
struct Range {
  char32_t lo, hi;
};

// Format characters, separators other than the space, private use: never printable.
constexpr Range kNonPrintable[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// Made once, on the first call. A failure is kept as well, as a null locale, and LowerText and
// IsPrintableCodePoint each have a branch for it.
locale_t Utf8Ctype() {
  // A private locale object: the process locale is never changed.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

// Returns the number of bytes read, 1 to 4, or 0 when no valid sequence starts at the offset,
// which must lie inside the text. After a 0 the code point may hold a partial result and must not
// be used. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and length 2.
int Utf8Decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min refuses encodings longer than needed: C0 80 would decode to 0, which is below 0x80. With
  // surrogates and values past 0x10FFFF refused too, each accepted code point has exactly one
  // encoding.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The inverse of Utf8Decode for code points that it accepts; the value is not checked here. 0xE9
// is below 0x800 and becomes C3 A9.
void Utf8Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The offset is that of the first byte of the bad sequence, not of the byte inside it that broke
// it; npos means valid text, the empty one included.
std::size_t Utf8InvalidAt(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const int len = Utf8Decode(s, i, cp);
    if (len == 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return std::string_view::npos;
}

std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  char32_t cp;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const int len = Utf8Decode(s, i, cp);
    // An invalid byte counts as one character and the scan resumes at the next byte, so the loop
    // always advances: the bytes 61 FF 62 give 3.
    i += len ? static_cast<std::size_t>(len) : 1;
  }
  return n;
}

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = Utf8Ctype();
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const int len = Utf8Decode(s, i, cp);
    if (len == 0) {
      // Invalid bytes are copied unchanged, so bad input is neither lost nor refused.
      out += s[i++];
      continue;
    }
    // ASCII is mapped without the locale. Other code points map one to one, though the lower-case
    // form may take a different number of bytes; without a locale they are kept as they are.
    if (cp < 0x80)
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    else if (loc != static_cast<locale_t>(0))
      Utf8Append(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
    else
      out.append(s.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

namespace {

// The kind is the letter after the backslash and the width the number of digits, padded with
// zeros: 'x', 0x1 and 2 give \x01. The longest form in use, \U with eight digits, fits the buffer.
void AppendHex(std::string& out, char kind, unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", kind, width, v);
  out += buf;
}

}  // namespace

bool IsPrintableCodePoint(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c < 0xA1) return false;  // C1 controls and the no-break space
  // The table is asked before the locale, so its ranges stay unprintable whatever iswprint_l says
  // of them.
  for (const auto& r : kNonPrintable)
    if (c >= r.lo && c <= r.hi) return false;
  locale_t loc = Utf8Ctype();
  // Without the locale, treat letters beyond ASCII as printable rather than escape all text.
  return loc == static_cast<locale_t>(0) || iswprint_l(static_cast<wint_t>(c), loc);
}

std::string QuoteText(std::string_view s) {
  const bool hasSingle = s.find('\'') != std::string_view::npos;
  const bool hasDouble = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when the text has a single quote and no double one, which saves
  // the escape: it's is printed as "it's". When both occur, the single ones are escaped.
  const char q = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, q);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const int len = Utf8Decode(s, i, cp);
    if (len == 0) {
      AppendHex(out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (cp == '\\') out += "\\\\";
    else if (cp == static_cast<char32_t>(q)) out += std::string("\\") + q;
    else if (cp == '\t') out += "\\t";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (IsPrintableCodePoint(cp)) out.append(s.substr(i, len));
    else if (cp < 0x100) AppendHex(out, 'x', cp, 2);
    else if (cp < 0x10000) AppendHex(out, 'u', cp, 4);
    else AppendHex(out, 'U', cp, 8);
    i += len;
  }
  out += q;
  return out;
}

std::string QuoteBytes(std::string_view s) {
  const bool hasSingle = s.find('\'') != std::string_view::npos;
  const bool hasDouble = s.find('"') != std::string_view::npos;
  const char q = hasSingle && !hasDouble ? '"' : '\'';
  std::string out = "b";
  out += q;
  for (char ch : s) {
    // Where char is signed, byte 0xff would otherwise reach AppendHex as ffffffff. Unlike
    // QuoteText, no byte from 0x7F up is copied raw, even if it is part of valid UTF-8.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<unsigned char>(q)) out += std::string("\\") + q;
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c >= 0x20 && c < 0x7F) out += ch;
    else AppendHex(out, 'x', c, 2);
  }
  out += q;
  return out;
}

// ---- comparison ----

namespace {

// Lies outside -1 to 1, so the tests for 0 in operator== and for -1 in operator< both come out
// false for not-a-number.
constexpr int kUnordered = 2;

// -1, 0, 1, or kUnordered when a real is not a number.
int CompareNumbers(const Value& a, const Value& b) {
  auto cmpInt = [](std::int64_t x, std::int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  auto asI = [](const Value& v) { return v.isBool() ? std::int64_t(v.asBool()) : v.asInt(); };
  // Does not turn the integer into a double, which could round: 9007199254740993 against
  // 9007199254740992.0 gives 1, not 0. Rounding would also spoil the order that totalCompare gives
  // to sorting, as two different integers could equal the same real.
  auto cmpIntReal = [&](std::int64_t i, double d) -> int {
    if (std::isnan(d)) return kUnordered;
    // The limits are 2^63 and -2^63; outside them the cast below would be undefined. -2^63 itself
    // fits, hence the strict comparison on that side.
    if (d >= 9223372036854775808.0) return -1;
    if (d < -9223372036854775808.0) return 1;
    const double t = std::trunc(d);
    const int c = cmpInt(i, static_cast<std::int64_t>(t));
    if (c) return c;
    // With equal whole parts the fraction decides: 3 against 3.5 gives -1, and -2 against -2.5
    // gives 1.
    return d > t ? -1 : d < t ? 1 : 0;
  };
  if (a.isReal() && b.isReal()) {
    const double x = a.asReal(), y = b.asReal();
    if (std::isnan(x) || std::isnan(y)) return kUnordered;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.isReal()) {
    const int c = cmpIntReal(asI(b), a.asReal());
    // The operands were swapped, so the sign is turned round; kUnordered must pass as it is, or
    // totalCompare would not recognise it.
    return c == kUnordered ? c : -c;
  }
  if (b.isReal()) return cmpIntReal(asI(a), b.asReal());
  return cmpInt(asI(a), asI(b));
}

// Bool, Int and Real share a rank, so totalCompare orders them among each other by value. List and
// Tuple have ranks of their own: every list sorts before every tuple.
int KindRank(Value::Kind k) {
  switch (k) {
    case Value::Kind::None: return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Real: return 1;
    case Value::Kind::Text: return 2;
    case Value::Kind::Bytes: return 3;
    case Value::Kind::DateTime: return 4;
    case Value::Kind::List: return 5;
    case Value::Kind::Tuple: return 6;
    case Value::Kind::Dict: return 7;
  }
  return 8;
}

// The pointers go into the dictionary and hold only while it is unchanged. Sorting by key takes
// the order of insertion out of the comparison.
std::vector<const Dict::Entry*> SortedEntries(const Dict& d) {
  std::vector<const Dict::Entry*> v;
  for (const auto& e : d) v.push_back(&e);
  std::sort(v.begin(), v.end(), [](const Dict::Entry* x, const Dict::Entry* y) {
    return Value::totalCompare(x->first, y->first) < 0;
  });
  return v;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Comes before the test of kinds, which would call 1 and 1.0 different. A list and a tuple with
  // the same items do fail that test and are unequal.
  if (a.isNumber() && b.isNumber()) return CompareNumbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::None: return true;
    case Value::Kind::Text: return a.asText() == b.asText();
    case Value::Kind::Bytes: return a.asBytes() == b.asBytes();
    case Value::Kind::DateTime: return a.asDateTime() == b.asDateTime();
    case Value::Kind::List:
    case Value::Kind::Tuple: return a.items() == b.items();
    case Value::Kind::Dict: return a.asDict() == b.asDict();
    default: return false;
  }
}

bool operator<(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return CompareNumbers(a, b) == -1;
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Value::Kind::Text: return a.asText() < b.asText();  // UTF-8 bytes: code-point order
      case Value::Kind::Bytes: return a.asBytes() < b.asBytes();
      case Value::Kind::DateTime: return a.asDateTime() < b.asDateTime();
      case Value::Kind::List:
      case Value::Kind::Tuple: {
        const List &x = a.items(), &y = b.items();
        const std::size_t n = std::min(x.size(), y.size());
        // The first unequal pair decides, and a sequence that is a prefix of the other is the
        // lesser. Later items are not looked at: [0, 'a'] < [1, 2] is true, while [1, 'a'] < [1,
        // 2] throws from the inner comparison.
        for (std::size_t i = 0; i < n; ++i)
          if (!(x[i] == y[i])) return x[i] < y[i];
        return x.size() < y.size();
      }
      default: break;
    }
  }
  // Reached by values of different kinds that are not both numbers, and also by two None or two
  // dictionaries.
  throw TypeError(std::string("'<' not supported between instances of '") + a.kindName() +
                  "' and '" + b.kindName() + "'");
}

std::weak_ordering Value::totalCompare(const Value& a, const Value& b) {
  const int ra = KindRank(a.kind()), rb = KindRank(b.kind());
  if (ra != rb) return ra <=> rb;
  switch (a.kind()) {
    case Kind::None: return std::weak_ordering::equivalent;
    case Kind::Bool:
    case Kind::Int:
    case Kind::Real: {
      const int c = CompareNumbers(a, b);
      if (c != kUnordered) return c <=> 0;
      // Not-a-number sorts after every number and equal to itself.
      const bool na = a.isReal() && std::isnan(a.asReal());
      const bool nb = b.isReal() && std::isnan(b.asReal());
      return na <=> nb;
    }
    case Kind::Text: return a.asText() <=> b.asText();
    case Kind::Bytes: return a.asBytes().data <=> b.asBytes().data;
    case Kind::DateTime: return a.asDateTime() <=> b.asDateTime();
    case Kind::List:
    case Kind::Tuple: {
      const List &x = a.items(), &y = b.items();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = totalCompare(x[i], y[i]);
        if (c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case Kind::Dict: {
      const Dict &x = a.asDict(), &y = b.asDict();
      // The smaller dictionary sorts first whatever its keys. Past this line the sizes agree, so
      // one index serves both sorted lists.
      if (x.size() != y.size()) return x.size() <=> y.size();
      const auto ex = SortedEntries(x), ey = SortedEntries(y);
      for (std::size_t i = 0; i < ex.size(); ++i) {
        auto c = totalCompare(ex[i]->first, ey[i]->first);
        if (c != 0) return c;
        c = totalCompare(ex[i]->second, ey[i]->second);
        if (c != 0) return c;
      }
      return std::weak_ordering::equivalent;
    }
  }
  return std::weak_ordering::equivalent;
}

// ---- Dict ----

Dict::Dict(std::initializer_list<Entry> entries) {
  // With a duplicate key the first occurrence fixes the place and the last one the value.
  for (const auto& e : entries) set(e.first, e.second);
}

// Gives null for an absent key. The pointer goes into entries_, so it must not be kept across an
// erase or clear.
const Value* Dict::find(const Value& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}
Value* Dict::find(const Value& key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}
Value Dict::get(const Value& key, const Value& fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}
const Value& Dict::at(const Value& key) const {
  const Value* v = find(key);
  if (!v) throw KeyError(key.repr());
  return *v;
}
Value& Dict::at(const Value& key) {
  Value* v = find(key);
  if (!v) throw KeyError(key.repr());
  return *v;
}
Value& Dict::operator[](const Value& key) {
  if (Value* v = find(key)) return *v;
  // The new entry's position is the size before the append, so this has to run before entries_
  // grows.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, Value());
  return entries_.back().second;
}
void Dict::set(const Value& key, Value value) { (*this)[key] = std::move(value); }

bool Dict::erase(const Value& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  const std::size_t pos = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  // Entries behind the gap have moved forward by one: when position 1 of three goes, index 2 must
  // become 1. Each erase thus walks the whole index.
  for (auto& [k, p] : index_)
    if (p > pos) --p;
  return true;
}
void Dict::clear() {
  entries_.clear();
  index_.clear();
}

List Dict::keys() const {
  List out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}
List Dict::sortedKeys() const {
  List out = keys();
  // Sorts with operator<, so keys without a common order, such as 1 and 'a', throw TypeError.
  std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return a < b; });
  return out;
}

bool operator==(const Dict& a, const Dict& b) {
  // With equal sizes and unique keys, finding each key of one side in the other is enough; the
  // order of insertion does not count.
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Value* o = b.find(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

std::tm BrokenDown(const DateTime& t) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. It has no
  // field for the microseconds, which are dropped.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value leaves it to mktime to find out whether daylight saving time applies.
  tm.tm_isdst = -1;
  return tm;
}

// Reads the fields as local time in the process's time zone, where toEpochSeconds applies none.
// mktime returns -1 on failure, which is also the result for the second before the epoch.
std::int64_t LocalSeconds(const DateTime& t) {
  std::tm tm = BrokenDown(t);
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace zyn
