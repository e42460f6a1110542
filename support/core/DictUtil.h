// The "#Py3" preferences dump (a human-readable text form of nested plain values, read back
// by a literal-only parser that never runs anything) and a few dictionary helpers.
//
// Dump layout: header "#Py3" LF; TAB indentation; LF line ends; a dictionary at level n is
// LF, n TABs, "{" LF, one line per entry in ascending key order (n+1 TABs, key literal, ":",
// the value, "," LF), n TABs "}"; lists alike with "[" "]"; scalars are " " + literal after a
// key, else n TABs + literal; tuples are one-line "(a, b)" / "(a,)" / "()".
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

inline constexpr std::string_view kDumpHeader = "#Py3";

// A text outside the literal subset; what() names the line and column.
struct LoadError : ValueError {
  using ValueError::ValueError;
};

// Chooses how a dump writes dictionary keys and texts.
class DumpFormatter {
 public:
  virtual ~DumpFormatter() = default;
  // True when it has written the entry's value itself (after "key:").
  virtual bool handleKey(const Dict& dict, const Value& key, std::string& out) const;
  // The key order; default ascending (TypeError when the keys cannot be ordered).
  virtual List sortDictKeys(const Dict& dict) const;
  // The literal of a text; default the quoted form.
  virtual std::string formatString(const std::string& text) const;
};

// As DumpFormatter, but texts follow the string rule: the raw form r'...' for a text of at
// most 255 characters, without LF, holding a backslash and not ending with one, provided
// the raw form reads back unchanged; otherwise the quoted form.
class StringDumpFormatter : public DumpFormatter {
 public:
  std::string formatString(const std::string& text) const override;
};

// Appends the dump of value to out. format 0: the one-line literal (after the header).
// Without a formatter texts take the quoted form and keys are sorted ascending.
// Reals that are infinite or not a number have no literal: ValueError.
void dump(const Value& value, std::string& out, int format = 1, int nesting = 0,
          const DumpFormatter* formatter = nullptr, bool isDictVal = false,
          bool skipHeader = false);
std::string dumpToString(const Value& value, bool formatStrings = true, bool skipHeader = false);
Bytes dumpToBytes(const Value& value, bool formatStrings = true);
// Replaces the file with dumpToBytes(value). OSError when it cannot be written.
void dumpToFile(const std::string& fileName, const Value& value);

// Containers and date-time calls nested deeper than this do not load ("nesting too deep"):
// the parser recurses once per level.
inline constexpr int kMaxLoadNesting = 200;

// The fix-ups of older dumps (see loadFromString); returns the text to parse.
std::string Py2ToPy3String(std::string_view text);
// Strips white space; in a text starting with the header a "(,)" value reads as "()"
// (texts holding those characters keep them); an older dump gets the fix-ups of
// Py2ToPy3String. Then parses the literal subset. LoadError when the text is outside it.
Value loadFromString(std::string_view text);
// A UTF-8 byte-order mark is dropped; data starting with '"' and dense in "\x" is one
// byte-string literal (the result is that Bytes); otherwise the data is UTF-8 dump text.
// Invalid UTF-8 is a ValueError.
Value loadFromBytes(std::string_view data);
Value load(std::istream& in);                  // loadFromString of the whole stream
Value loadFromFile(const std::string& fileName);  // loadFromBytes of the file; OSError

// ---- FileBasedDict ----

// A dictionary held in memory and stored in its file as a dump, written back in batches:
// after a set or delete when the change count reaches a multiple of autoFlushQuota (0: only
// on flush, clear and release), after update when the count exceeds it.
// Assumes no other process writes the file while it is open.
class FileBasedDict {
 public:
  // Loads the file when it exists and is not empty (LoadError when it does not load or
  // holds no dictionary; the file is left as it is). With log, prints load and flush notices.
  explicit FileBasedDict(std::string fileName, int autoFlushQuota = 100, bool log = false);
  ~FileBasedDict();  // flushes pending changes; a failure is printed, not thrown
  FileBasedDict(const FileBasedDict&) = delete;
  FileBasedDict& operator=(const FileBasedDict&) = delete;

  const Value& operator[](const Value& key) const { return d_.at(key); }  // KeyError
  Value get(const Value& key, const Value& fallback = Value()) const {
    return d_.get(key, fallback);
  }
  bool contains(const Value& key) const { return d_.contains(key); }
  std::size_t size() const { return d_.size(); }
  List keys() const { return d_.keys(); }
  List values() const;
  const std::vector<Dict::Entry>& items() const { return d_.entries(); }
  Dict::const_iterator begin() const { return d_.begin(); }
  Dict::const_iterator end() const { return d_.end(); }
  Dict copy() const { return d_; }

  void set(const Value& key, Value value);
  void erase(const Value& key);  // KeyError when missing
  Value setdefault(const Value& key, Value fallback = Value());
  void update(const Dict& other);
  void setDirty();
  void flush(bool force = false);
  void clear();
  // The entry for key; when missing it is set (a counted change) to proc(procdata items)
  // when procdata is not empty, else to proc({key}).
  const Value& Get(const Value& key, const std::function<Value(const List&)>& proc,
                   const List& procdata = {});

  int changeCount() const { return changes_; }
  const std::string& fileName() const { return fileName_; }

 private:
  void afterSetOrDelete();

  std::string fileName_;
  int quota_;
  bool log_;
  int changes_ = 0;
  Dict d_;
};

// ---- IntegerXRange ----

// An ordered list of runs of integers; written "1~3,5,10~15". Runs are neither sorted nor
// merged with earlier runs.
class IntegerXRange {
 public:
  using Run = std::pair<std::int64_t, std::int64_t>;
  IntegerXRange() = default;
  // Pieces split at ","; "a~b" is a run, anything else one value; spaces allowed around the
  // numbers. ValueError for a piece that is not an integer.
  explicit IntegerXRange(std::string_view text);
  explicit IntegerXRange(const char* text) : IntegerXRange(std::string_view(text)) {}
  // From text, ASCII bytes or none (no runs); TypeError for anything else.
  explicit IntegerXRange(const Value& initial);

  void append(std::int64_t x);
  void appendRange(std::int64_t first, std::int64_t last);
  const std::vector<Run>& runs() const { return runs_; }
  std::string join() const;  // also the plain text form
  std::string str() const { return join(); }
  std::string repr() const { return "XRange<" + join() + ">"; }
  static std::string RunText(const Run& r);
  static std::string RunRepr(const Run& r) { return "<" + RunText(r) + ">"; }
  bool operator==(const IntegerXRange&) const = default;

 private:
  std::vector<Run> runs_;
};

// Appends 1, 2, 3, 5, 10, the range 11..15, 100 and 55, and prints the text of the result,
// of a copy and of the result read back from its text.
void TestXRange();

// ---- DefaultDict family ----

template <class T>
class DefaultDict;

namespace dictutil_detail {
template <class T>
std::string Repr(const DefaultDict<T>& d);
inline std::string Repr(const Value& v) { return v.repr(); }
inline std::string Repr(std::int64_t v) { return std::to_string(v); }
inline std::string Repr(const List& v) { return Value(v).repr(); }
inline std::string Repr(const Dict& v) { return Value(v).repr(); }
inline std::string Repr(const IntegerXRange& v) { return v.repr(); }
}  // namespace dictutil_detail

// A dictionary that creates a missing entry on first read (with creator's result, else a
// default-made T) until it is locked; then reading a missing key is a KeyError. Entries keep
// insertion order.
template <class T>
class DefaultDict {
 public:
  using Creator = std::function<T()>;
  explicit DefaultDict(Creator creator = nullptr) : creator_(std::move(creator)) {}

  T& operator[](const Value& key) {
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    if (locked_) throw KeyError(key.repr());
    order_.push_back(key);
    return map_.emplace(key, creator_ ? creator_() : T{}).first->second;
  }
  const T& at(const Value& key) const {
    auto it = map_.find(key);
    if (it == map_.end()) throw KeyError(key.repr());
    return it->second;
  }
  void set(const Value& key, T value) {
    auto [it, fresh] = map_.insert_or_assign(key, std::move(value));
    if (fresh) order_.push_back(key);
  }
  bool erase(const Value& key) {
    if (!map_.erase(key)) return false;
    for (auto it = order_.begin(); it != order_.end(); ++it)
      if (Value::totalCompare(*it, key) == 0) {
        order_.erase(it);
        break;
      }
    return true;
  }
  void lock() { locked_ = true; }
  bool locked() const { return locked_; }
  bool contains(const Value& key) const { return map_.count(key) != 0; }
  std::size_t size() const { return map_.size(); }
  const List& keys() const { return order_; }
  std::vector<std::pair<Value, const T*>> items() const {
    std::vector<std::pair<Value, const T*>> out;
    for (const auto& k : order_) out.emplace_back(k, &map_.at(k));
    return out;
  }
  // The plain dictionary's literal, entries in insertion order.
  std::string repr() const {
    std::string s = "{";
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i) s += ", ";
      s += order_[i].repr() + ": " + dictutil_detail::Repr(map_.at(order_[i]));
    }
    return s + "}";
  }
  std::string str() const { return repr(); }

 private:
  Creator creator_;
  bool locked_ = false;
  std::map<Value, T, Value::TotalLess> map_;
  List order_;
};

template <class T>
std::string dictutil_detail::Repr(const DefaultDict<T>& d) {
  return d.repr();
}

// A DefaultDict dumps as the one-line literal of its plain dictionary, in insertion order.
template <class T>
std::string dumpToString(const DefaultDict<T>& d, bool skipHeader = false) {
  return (skipHeader ? std::string() : std::string(kDumpHeader) + "\n") + d.repr();
}

using DefaultIntegerDict = DefaultDict<std::int64_t>;
using DefaultArrayDict = DefaultDict<List>;
using DefaultDictDict = DefaultDict<Dict>;
using DefaultIntegerXRangeDict = DefaultDict<IntegerXRange>;

inline std::int64_t CreateInteger() { return 0; }
inline List CreateArray() { return {}; }
inline Dict CreateDict() { return {}; }
inline IntegerXRange CreateIntegerXRange() { return {}; }
inline DefaultArrayDict CreateDefaultArrayDict() { return DefaultArrayDict(CreateArray); }
inline DefaultDictDict CreateDefaultDictDict() { return DefaultDictDict(CreateDict); }

// ---- CaselessDictionary ----

// Text keys compared without regard to case; each entry keeps the spelling of its latest
// write. Order is that of the first write of each key.
class CaselessDictionary {
 public:
  // A dictionary (text keys) or a list of (key, value) pairs; any other value is ignored.
  explicit CaselessDictionary(const Value& initial = Value());

  void set(std::string_view key, Value value);
  bool contains(std::string_view key) const;
  const Value& operator[](std::string_view key) const;  // KeyError
  Value get(std::string_view key, const Value& fallback = Value()) const;
  void erase(std::string_view key);  // KeyError when missing
  std::size_t size() const { return d_.size(); }
  std::vector<std::string> keys() const;        // spellings
  List values() const;
  std::vector<std::pair<std::string, Value>> items() const;  // (spelling, value)
  std::vector<std::string> lowerKeys() const;  // what iteration yields

  // Lower case of a UTF-8 text, letter by letter.
  static std::string Lower(std::string_view text);

 private:
  Dict d_;  // lower-cased key -> (spelling, value)
};

}  // namespace zyn
