// The one value model of the support library and the programs: a dynamically typed value
// (none, boolean, integer, real, text, bytes, date-time, list, tuple, ordered dictionary)
// with the equality, ordering and printed forms that the preferences dump, the XML layer
// and the notices rely on.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zyn {

// Failures of the support library, by kind. All derive from Error (a std::runtime_error).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TypeError : Error {  // wrong kind of value for an operation
  using Error::Error;
};
struct ValueError : Error {  // right kind, unusable content
  using Error::Error;
};
struct KeyError : Error {  // a dictionary look-up that must find something did not
  using Error::Error;
};
struct IndexError : Error {  // a position outside a list
  using Error::Error;
};
struct UsageError : Error {  // a programming fault of the caller
  using Error::Error;
};
struct OSError : Error {  // the file system or the host refused; what() holds its reason
  using Error::Error;
};

// A byte string; kept apart from text so that the printed forms and equality tell them apart.
struct Bytes {
  std::string data;
  Bytes() = default;
  explicit Bytes(std::string d) : data(std::move(d)) {}
  bool operator==(const Bytes&) const = default;
  auto operator<=>(const Bytes&) const = default;
};

// A date and time without time zone, to the microsecond. Fields are not validated here;
// isValid tells whether they name a real calendar instant.
struct DateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  bool operator==(const DateTime&) const = default;
  auto operator<=>(const DateTime&) const = default;
  bool isValid() const;
  // "YYYY-MM-DD HH:MM:SS", then ".ffffff" when microsecond is not 0.
  std::string str() const;
  // "datetime.datetime(2020, 1, 2, 3, 4)": zero microsecond left out, then a zero second.
  std::string repr() const;
  // "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when microsecond is not 0.
  std::string isoformat() const;

  // Seconds since 1970-01-01 00:00:00 of the same calendar, without time zone (the
  // microsecond is ignored). Any valid date-time converts; FromEpochSeconds throws
  // ValueError outside the years 1..9999.
  std::int64_t toEpochSeconds() const;
  static DateTime FromEpochSeconds(std::int64_t seconds, int microsecond = 0);
  // The same instant moved by a number of seconds.
  DateTime plusSeconds(std::int64_t seconds) const;
};

// The fields as std::tm (tm_isdst -1, so that mktime decides daylight saving).
std::tm BrokenDown(const DateTime& t);
// The date-time read as local time of the process's zone, as time_t.
std::int64_t LocalSeconds(const DateTime& t);

class Value;
class Dict;
using List = std::vector<Value>;

class Value {
 public:
  enum class Kind { None, Bool, Int, Real, Text, Bytes, DateTime, List, Tuple, Dict };

  Value() noexcept;
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept;
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I i) : Value(static_cast<std::int64_t>(checkedInt(i))) {}
  Value(std::int64_t i) noexcept;
  Value(double d) noexcept;
  Value(const char* s);  // UsageError for a null pointer
  Value(std::string s);
  Value(std::string_view s);
  Value(zyn::Bytes b);
  Value(zyn::DateTime t);
  Value(List l);  // Value(List{1, 2}); no initializer-list constructor, so Value{1} is 1
  Value(zyn::Dict d);
  static Value tuple(List items);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  // The kind's name as the printed forms call it: "NoneType", "bool", "int", "float",
  // "str", "bytes", "datetime", "list", "tuple", "dict"; used in error texts.
  const char* kindName() const;
  static const char* kindName(Kind k);

  bool isNone() const { return kind_ == Kind::None; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isInt() const { return kind_ == Kind::Int; }
  bool isReal() const { return kind_ == Kind::Real; }
  bool isNumber() const { return kind_ == Kind::Bool || kind_ == Kind::Int || kind_ == Kind::Real; }
  bool isText() const { return kind_ == Kind::Text; }
  bool isBytes() const { return kind_ == Kind::Bytes; }
  bool isDateTime() const { return kind_ == Kind::DateTime; }
  bool isList() const { return kind_ == Kind::List; }
  bool isTuple() const { return kind_ == Kind::Tuple; }
  bool isSequence() const { return kind_ == Kind::List || kind_ == Kind::Tuple; }
  bool isDict() const { return kind_ == Kind::Dict; }

  // Strict accessors: each throws TypeError naming the expected and the actual kind.
  bool asBool() const;
  std::int64_t asInt() const;  // Int only
  double asReal() const;       // Real, or Int/Bool widened
  const std::string& asText() const;
  std::string& asText();
  const zyn::Bytes& asBytes() const;
  const zyn::DateTime& asDateTime() const;
  const List& asList() const;  // List only
  List& asList();
  const List& items() const;  // List or Tuple
  List& items();
  const zyn::Dict& asDict() const;
  zyn::Dict& asDict();

  // Truth as a condition: none, false, 0, 0.0 and empty text/bytes/containers are false.
  bool truthy() const;

  // Printed forms. repr: None, True/False, 42, 2.5, 1e-05, 'text' (quoted form), b'..',
  // [1, 'a'], (1,), {'k': 1}, datetime.datetime(...). str: as repr except that text is
  // itself and a date-time is "YYYY-MM-DD HH:MM:SS".
  std::string repr() const;
  std::string str() const;

  // Equality: numbers (bool, int, real) compare by numeric value across kinds; a list
  // never equals a tuple; dictionaries are equal when they hold equal entries, in any order.
  friend bool operator==(const Value& a, const Value& b);
  // Ordering where it is defined: numbers with numbers, text with text, bytes with bytes,
  // date-times with date-times, lists with lists and tuples with tuples (element-wise).
  // Anything else (none, dictionaries, mixed kinds) throws TypeError.
  friend bool operator<(const Value& a, const Value& b);
  friend bool operator>(const Value& a, const Value& b) { return b < a; }
  friend bool operator<=(const Value& a, const Value& b) { return !(b < a); }
  friend bool operator>=(const Value& a, const Value& b) { return !(a < b); }

  // A total order over all values, consistent with ==, for keys of maps and sets:
  // kinds ranked none < numbers < text < bytes < date-time < list < tuple < dict.
  static std::weak_ordering totalCompare(const Value& a, const Value& b);
  struct TotalLess {
    bool operator()(const Value& a, const Value& b) const { return totalCompare(a, b) < 0; }
  };

 private:
  template <class I>
  static std::int64_t checkedInt(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<I>(INT64_MAX)) throw ValueError("integer too large for a value");
    }
    return static_cast<std::int64_t>(i);
  }
  [[noreturn]] void wrongKind(const char* wanted) const;

  Kind kind_;
  union {
    bool b_;
    std::int64_t i_;
    double d_;
  };
  std::string s_;
  zyn::Bytes bytes_;
  zyn::DateTime t_;
  std::unique_ptr<List> list_;  // list or tuple
  std::unique_ptr<zyn::Dict> dict_;
};

// An ordered dictionary: entries keep their insertion order; setting an existing key keeps
// its place. Keys are compared with Value equality (so 1, 1.0 and true are one key).
class Dict {
 public:
  using Entry = std::pair<Value, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(const Value& key) const { return index_.count(key) != 0; }
  // The entry's value or nullptr; the pointer lives until the dictionary changes.
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  // The entry's value, or none when missing.
  Value get(const Value& key, const Value& fallback = Value()) const;
  // The entry's value; KeyError (with the key's repr) when missing.
  const Value& at(const Value& key) const;
  Value& at(const Value& key);
  // The entry's value, inserting none first when missing.
  Value& operator[](const Value& key);
  void set(const Value& key, Value value);
  bool erase(const Value& key);
  void clear();

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  List keys() const;
  // Keys in ascending order (operator<); TypeError when they cannot be ordered.
  List sortedKeys() const;

  // Same entries, order ignored.
  friend bool operator==(const Dict& a, const Dict& b);

 private:
  std::vector<Entry> entries_;
  std::map<Value, std::size_t, Value::TotalLess> index_;
};

// The quoted form of a text: '...' (or "..." when it holds ' and no "), with \\, the
// delimiter, \t, \n, \r and \xhh/\uhhhh/\Uhhhhhhhh for non-printable characters.
// Invalid UTF-8 bytes are written as \xhh.
std::string QuoteText(std::string_view utf8);
// The quoted form of bytes: b'...', bytes outside 0x20..0x7E as \xhh.
std::string QuoteBytes(std::string_view bytes);
// Shortest text that reads back to the same double, always with a point or an exponent:
// 2.5, 50.0, 1e-05, 1e+20, inf, nan.
std::string RealRepr(double d);
// True when the code point prints as itself in the quoted form.
bool IsPrintableCodePoint(char32_t c);

// UTF-8 helpers. Utf8Decode reads one sequence at text[pos] into cp and returns its length,
// or 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates included).
int Utf8Decode(std::string_view text, std::size_t pos, char32_t& cp);
void Utf8Append(std::string& out, char32_t cp);
// The offset of the first invalid byte, or npos when the whole text is valid UTF-8.
std::size_t Utf8InvalidAt(std::string_view text);
// Number of code points (an invalid byte counts as one).
std::size_t Utf8Length(std::string_view text);
// Lower case, letter by letter (not only ASCII); invalid bytes are kept.
std::string LowerText(std::string_view text);

}  // namespace zyn
