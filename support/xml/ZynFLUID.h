// ZynFLUID: FLUID parameter values as plain values, without copying the XML.
//
// A ParamTupleList element holds ParamTuple elements (attribute ParamName), each holding one
// value element (ParamValue_String, ParamValue_Integer, a nested ParamValueList or
// ParamTupleList, ...). `xmlParamTupleListDict` is a dictionary view over a ParamTupleList
// (kept sorted by ParamName; writes go straight into the XML), `xmlParamValueListArray` a
// list view over a ParamValueList, `ParamValue` reads one value element and
// `createFLUIDValue` builds value elements. Views and the tree they edit belong to one
// thread at a time.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"

namespace zyn {

class FluidValue;

// Value elements that do not fit their kind: unknown tag, bad number, wrong structure.
struct FluidKindError : ValueError {  // unknown or unsupported value element
  using ValueError::ValueError;
};
struct FluidFormatError : ValueError {  // value text that does not read as its kind
  using ValueError::ValueError;
};
struct FluidStructureError : ValueError {  // a ParamTuple with the wrong number of values
  using ValueError::ValueError;
};

// The value of a ParamTuple that holds no value element.
inline constexpr std::string_view kNA = "N/A";

// A fixed-offset time zone.
struct TZ {
  int offsetMinutes = 0;
  bool operator==(const TZ&) const = default;
  std::string repr() const;  // "ZynFLUID.TZ(120.0)": minutes modulo one day
};

// A date-time as FLUID writes it: wall time and an optional fixed offset.
struct FluidDateTime {
  DateTime value;
  std::optional<TZ> zone;
  bool operator==(const FluidDateTime&) const = default;
  // ISO 8601: date T time, ".ffffff" when there are microseconds, "+hh:mm" with a zone.
  std::string isoformat() const;
};
// Reads FLUID date-time text; fractions and "Z" after the seconds are ignored, and with them
// any zone after them. FluidFormatError when the text does not match.
FluidDateTime ParseFluidDateTime(std::string_view text);
// Reads FLUID time text as "time h:m:s z" (see ParamValue_Time).
std::string ParseFluidTime(std::string_view text);

// A token: written as ParamValue_Token; compares and orders like its text.
struct PV_Token {
  std::string text;
  bool operator==(const PV_Token&) const = default;
  auto operator<=>(const PV_Token&) const = default;
  std::string repr() const { return "PV_Token('" + text + "')"; }
};

// Bytes held in the binary attribute form ("<count> <Base64>").
struct PV_Binary {
  explicit PV_Binary(std::string_view bytes);
  std::string attributeText;
};

// A list written as a sorted value list (Sorted="true").
struct PV_SortedPVList {
  std::vector<FluidValue> items;
};

// A list given item by item, for lists whose items are not all plain values.
struct FluidList {
  std::vector<FluidValue> items;
};

// An ParamValue_XYPair element; its plain value is the list of its numbers.
class PV_XYPair {
 public:
  explicit PV_XYPair(Element element) : element_(std::move(element)) {}
  Value plain() const;
  const Element& element() const { return element_; }

 private:
  Element element_;
};

// Objects that build their own value element.
class FLUIDValuePlaceHolder {
 public:
  virtual ~FLUIDValuePlaceHolder() = default;
  // Adds the element to `parent` at child-node position `position` (-1: at the end).
  virtual void add(Element& parent, long position) const = 0;
};

// What a wrap function makes of a value (the data browser's nodes); opaque here.
class FluidWrapped {
 public:
  virtual ~FluidWrapped() = default;
};
// wrap (value, parent): called on values read through a view that was given a parent.
using WrapFunction =
    std::function<std::shared_ptr<FluidWrapped>(const FluidValue& value, const std::any& parent)>;

// A ParamValue_Binary element.
class xmlBinary {
 public:
  xmlBinary(Element element, std::any parent = {}, WrapFunction wrap = nullptr);
  std::optional<std::string> key() const;  // ParamName of the enclosing ParamTuple
  std::string data() const;                // decoded bytes; empty when the value is empty
  const Element& element() const { return element_; }

 private:
  Element element_;
  std::any parent_;
  WrapFunction wrap_;
};

// A ValidationConstraint element with exactly one child element.
class xmlValidationConstraint {
 public:
  explicit xmlValidationConstraint(Element element);
  // "ValidationConstraint (" + ParamName + " " + the child's plain value + ")".
  std::string plain() const;
  const Element& element() const { return element_; }

 private:
  Element element_;
};

// Dictionary view over a ParamTupleList element. Keys are kept in the order first found,
// names added later at the end; the XML children are kept in ascending ParamName order
// (from construction on, or from the first write when the list holds an "XMLPART" comment).
class xmlParamTupleListDict {
 public:
  // ValueError for another tag, or for a parent without a wrap function.
  explicit xmlParamTupleListDict(Element element, std::any parent = {},
                                 WrapFunction wrap = nullptr);

  const Element& element() const { return element_; }
  std::vector<std::string> keys() const { return order_; }
  size_t size() const { return order_.size(); }
  bool contains(std::string_view name) const { return map_.count(std::string(name)) != 0; }

  // KeyError when missing; kNA for an empty ParamTuple.
  FluidValue operator[](std::string_view name) const;
  FluidValue get(std::string_view name, const FluidValue& fallback) const;
  std::vector<std::pair<std::string, FluidValue>> items() const;
  std::string typeOf(std::string_view name) const;
  // Plain dictionary; an empty ParamTuple gives none.
  Value asPy() const;
  Value asDict() const { return asPy(); }

  // Sorts first; a name already present keeps its element when the value's kind allows.
  void set(std::string_view name, const FluidValue& value);
  // Assigns in ascending key order.
  void update(const std::vector<std::pair<std::string, FluidValue>>& values);
  void update(const Dict& values);
  void erase(std::string_view name);
  void clear();
  void sort();

  std::string repr() const;

 private:
  Element element_;
  std::any parent_;
  WrapFunction wrap_;
  std::map<std::string, Element, std::less<>> map_;
  std::vector<std::string> order_;
  bool sorted_ = false;
};

// List view over a ParamValueList element: its child elements in document order.
class xmlParamValueListArray {
 public:
  explicit xmlParamValueListArray(Element element, std::any parent = {},
                                  WrapFunction wrap = nullptr);

  const Element& element() const { return element_; }
  size_t size() const { return element_.elems().size(); }
  FluidValue operator[](size_t index) const;  // IndexError past the end
  std::string typeOf(size_t index) const;
  Value asPy() const;
  Value asArray() const { return asPy(); }

  void append(const FluidValue& value);
  void insert(long index, const FluidValue& value);
  void remove(const Element& item);

  // A plain list compares with asPy; objects with a plain value compare plain values.
  bool operator==(const FluidValue& other) const;

  std::string repr() const;

 private:
  Element element_;
  std::any parent_;
  WrapFunction wrap_;
};

// A FLUID value in either direction: what ParamValue reads and what createFLUIDValue and
// the views take.
class FluidValue {
 public:
  using Data = std::variant<Value, FluidDateTime, PV_Token, PV_Binary, PV_SortedPVList, FluidList,
                            PV_XYPair, xmlBinary, xmlValidationConstraint, xmlParamTupleListDict,
                            xmlParamValueListArray, std::shared_ptr<const FLUIDValuePlaceHolder>,
                            std::shared_ptr<FluidWrapped>>;

  FluidValue() : data_(Value()) {}
  template <class T, std::enable_if_t<std::is_constructible_v<Data, T&&> &&
                                          !std::is_same_v<std::decay_t<T>, FluidValue>,
                                      int> = 0>
  FluidValue(T&& v) : data_(std::forward<T>(v)) {}
  // Plain values of every kind Value takes (text, numbers, lists, dictionaries, ...).
  FluidValue(const char* s) : data_(Value(s)) {}
  FluidValue(std::string s) : data_(Value(std::move(s))) {}
  FluidValue(bool b) : data_(Value(b)) {}
  FluidValue(int i) : data_(Value(i)) {}
  FluidValue(std::int64_t i) : data_(Value(i)) {}
  FluidValue(double d) : data_(Value(d)) {}

  const Data& data() const { return data_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&data_);
  }
  bool isNone() const;
  // The plain value: views as dictionaries and lists, binary as bytes, an XY pair as two
  // numbers, a date-time without its zone, a token as text. Wrapped values and placeholder
  // objects have none (TypeError).
  Value plain() const;
  std::string repr() const;

 private:
  Data data_;
};

// The value of one value element. With a wrap function, scalar results always pass through
// it; views and helper objects only when plain values are not asked for. With `plain`,
// views and helper objects are replaced by their plain values (a ValidationConstraint
// still gives its object).
FluidValue ParamValue(const Element& element, const std::any& parent = {},
                      const WrapFunction& wrap = nullptr, bool plain = false);
// ParamValue of the first child element, or none.
FluidValue ParamValue0(const Element& element, const std::any& parent = {},
                       const WrapFunction& wrap = nullptr, bool plain = false);
// ParamValue without parent and wrap; views and constraints as their plain values.
Value ParamValuePy(const Element& element);

// Builds the value's element at child-node `position` of `parent` (-1 or past the end:
// appended).
void createFLUIDValue(Element& parent, const FluidValue& value, long position = -1);

// Sorts every ParamTupleList in the subtree, deepest first (XMLPART lists stay as they are).
void OrderParamTupleList(const Element& element);

}  // namespace zyn
