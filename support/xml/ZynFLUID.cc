/*
 * Translates between FLUID parameter elements in an XML tree and typed values, in both directions.
 * Reading starts at ParamValue, which picks a reader by tag and returns a scalar or a view; the
 * list and dictionary views call it again when an item is asked for. Writing goes through
 * createFLUIDValue, which recurses over lists and dictionaries and adds elements under a parent.
 * The views work on the live tree, so setting, erasing or even constructing a dictionary view can
 * change the document. A dictionary view also keeps a name map and a name order, which must change
 * together with the elements.
 */
#include "support/xml/ZynFLUID.h"
#include "support/core/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "support/xml/ZynXML.h"

namespace zyn {

namespace {

bool IsTupleListTag(std::string_view tag) {
  return tag == "ParamTupleList" || tag == "fluid:ParamTupleList";
}
bool IsValueListTag(std::string_view tag) {
  return tag == "ParamValueList" || tag == "fluid:ParamValueList";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at s[i] (at most `max` of them); false when there is none.
bool Digits(std::string_view s, size_t& i, int& out, size_t max = std::string_view::npos) {
  // The index ends on the first character after the run, which lets the callers chain reads. With
  // a maximum of 2, "0530" yields 5 and leaves "30" for the next call.
  size_t start = i;
  while (i < s.size() && IsDigit(s[i]) && i - start < max) ++i;
  if (i == start) return false;
  long long v = 0;
  auto r = std::from_chars(s.data() + start, s.data() + i, v);
  // The bound keeps the cast to int within range; a run too long even for long long is caught by
  // the error code.
  if (r.ec != std::errc() || v > 1000000000) return false;
  out = static_cast<int>(v);
  return true;
}

bool Expect(std::string_view s, size_t& i, char c) {
  // The index moves only on a match, so a failed call consumes nothing.
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// The optional zone after a time: sign, hours, optional ":", minutes.
struct ZoneText {
  // The defaults matter when no zone is found: ParseFluidTime prints sign, hours and minutes even
  // then.
  bool present = false;
  int sign = 1, hours = 0, minutes = 0;
  bool hasMinutes = false;
};
ZoneText ReadZone(std::string_view s, size_t i) {
  ZoneText z;
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return z;
  size_t k = i + 1;
  int h = 0;
  // The hours take two digits at most so that a zone without a colon splits properly: "-0530"
  // gives sign -1, hours 5, minutes 30. Without hours the zone counts as absent.
  if (!Digits(s, k, h, 2)) return z;
  z.present = true;
  z.sign = s[i] == '-' ? -1 : 1;
  z.hours = h;
  if (k < s.size() && s[k] == ':') ++k;
  // The minutes may be missing here. ParseFluidDateTime refuses such a zone, while ParseFluidTime
  // accepts it with 0 minutes.
  z.hasMinutes = Digits(s, k, z.minutes);
  return z;
}

// An empty optional means that the attribute is absent, which several readers treat differently
// from an empty value.
std::optional<std::string> ValueAttr(const Element& e) { return e.getAttribute_None("value"); }

// Being noreturn, this can end a branch of a function that returns a value, as the Boolean branch
// of ParamValue does.
[[noreturn]] void BadValue(const Element& e, const char* what) {
  throw FluidFormatError(std::string(what) + " value " + QuoteText(ValueAttr(e).value_or("")) +
                         " of " + e.type());
}


double ReadReal(const Element& e, std::string_view text) {
  std::string_view t = StripWS(text);
  // from_chars does not accept a leading plus sign, so it is taken off first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  // The pointer must have reached the end, or "1.5x" would be read as 1.5.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) BadValue(e, "real");
  return d;
}

Value ReadInteger(const Element& e, std::string_view text) {
  // A value with a decimal point is read as a real and cut towards zero: "3.9" gives 3 and "-3.9"
  // gives -3.
  if (text.find('.') != std::string_view::npos) {
    double d = std::trunc(ReadReal(e, text));
    // The limit lies just under 2^63, about 9.223e18, beyond which the cast is undefined. The test
    // is written in the negative so that NaN fails it too.
    if (!(std::fabs(d) < 9.2e18)) BadValue(e, "integer");
    return Value(static_cast<std::int64_t>(d));
  }
  std::string_view t = StripWS(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) BadValue(e, "integer");
  return Value(v);
}

// The result is a separate vector, so a caller can remove or move tuples in the tree while looping
// over it.
std::vector<Element> ParamTuples(const Element& list) {
  std::vector<Element> out;
  for (const Element& c : list.elems())
    if (LocalName(c.type()) == "ParamTuple") out.push_back(c);
  return out;
}

std::string ParamNameOf(const Element& tuple) {
  // A tuple without the attribute goes by the empty name, so two of these count as duplicates.
  return tuple.getAttribute_None("ParamName").value_or("");
}

// A list marked by such a comment keeps its document order when a view is opened on it; see the
// view's constructor.
bool HasXMLPartComment(const Element& e) {
  for (const std::string& c : e.getComments())
    if (StartsWith(c, "XMLPART")) return true;
  return false;
}

std::string DictKeyText(const Value& key) { return key.isText() ? key.asText() : key.str(); }

std::string DateTimeText(const FluidValue& value) {
  // A FluidDateTime keeps its zone in the text, while a plain date-time value has none to give.
  if (const auto* f = value.get<FluidDateTime>()) return f->isoformat();
  if (const auto* v = value.get<Value>(); v && v->isDateTime())
    return FluidDateTime{v->asDateTime(), std::nullopt}.isoformat();
  throw TypeError("a ParamValue_DateTime needs a date-time, not " + value.repr());
}

}  // namespace

// --- helper values ---

std::string TZ::repr() const {
  // The offset is brought into 0 to 1439, because % keeps the sign of a negative operand in C++.
  // For -300 the steps are -300, 1140 and 1140.
  int m = ((offsetMinutes % 1440) + 1440) % 1440;
  return "ZynFLUID.TZ(" + RealRepr(static_cast<double>(m)) + ")";
}

std::string FluidDateTime::isoformat() const {
  char b[80];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day,
                value.hour, value.minute, value.second);
  std::string s = b;
  // Microseconds are written only when they are not zero, always with six digits.
  if (value.microsecond != 0) {
    std::snprintf(b, sizeof b, ".%06d", value.microsecond);
    s += b;
  }
  if (zone) {
    // The sign is written separately and the parts come from the absolute value, as dividing -330
    // directly would give two negative numbers. The result is "-05:30".
    int off = zone->offsetMinutes;
    std::snprintf(b, sizeof b, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60,
                  std::abs(off) % 60);
    s += b;
  }
  return s;
}

FluidDateTime ParseFluidDateTime(std::string_view text) {
  size_t i = 0;
  DateTime t;
  // The calls share one index and && stops at the first failure, so their order is the pattern
  // itself.
  bool ok = Digits(text, i, t.year) && Expect(text, i, '-') && Digits(text, i, t.month) &&
            Expect(text, i, '-') && Digits(text, i, t.day) && Expect(text, i, 'T') &&
            Digits(text, i, t.hour) && Expect(text, i, ':') && Digits(text, i, t.minute) &&
            Expect(text, i, ':') && Digits(text, i, t.second);
  if (!ok) throw FluidFormatError("date-time " + QuoteText(text) + " does not match its pattern");
  if (!t.isValid()) throw FluidFormatError("date-time " + QuoteText(text) + " is out of range");
  FluidDateTime out{t, std::nullopt};
  ZoneText z = ReadZone(text, i);
  if (z.present) {
    if (!z.hasMinutes)
      throw FluidFormatError("date-time " + QuoteText(text) + " has a zone without minutes");
    // The sign applies to hours and minutes together: "-05:30" becomes -(5 * 60 + 30) = -330.
    out.zone = TZ{z.sign * (z.hours * 60 + z.minutes)};
  }
  return out;
}

// The result is a descriptive text, not a time value. Numbers lose their leading zeros, so
// "09:05:00" becomes "time 9:5:0 100". The parts are not checked against a clock's range.
std::string ParseFluidTime(std::string_view text) {
  size_t i = 0;
  int h = 0, m = 0, s = 0;
  if (!(Digits(text, i, h) && Expect(text, i, ':') && Digits(text, i, m) && Expect(text, i, ':') &&
        Digits(text, i, s)))
    throw FluidFormatError("time " + QuoteText(text) + " does not match its pattern");
  ZoneText z = ReadZone(text, i);
  // The zone as sign, hours and minutes run together: "+02:00" gives 120, none gives 100.
  return "time " + std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + " " +
         std::to_string(z.sign) + std::to_string(z.hours) + std::to_string(z.minutes);
}

// The constructor takes raw bytes and keeps only their encoded form, which is what the attribute
// needs; FluidValue::plain decodes it again.
PV_Binary::PV_Binary(std::string_view bytes) : attributeText(EncodeBinaryData(bytes)) {}

Value PV_XYPair::plain() const {
  List numbers;
  std::string text = ValueAttr(element_).value_or("");
  // The view points into the local string, which therefore has to be a named variable that lives
  // through the loop.
  std::string_view rest = text;
  while (true) {
    rest = StripWS(rest);
    if (rest.empty()) break;
    size_t end = rest.find_first_of(" \t\r\n");
    // Each piece between blanks must be a full real number. "1 2.5" gives a list of 1.0 and 2.5;
    // an absent or blank value gives an empty list, and the count is not checked.
    numbers.emplace_back(ReadReal(element_, rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return Value(std::move(numbers));
}

xmlBinary::xmlBinary(Element element, std::any parent, WrapFunction wrap)
    : element_(std::move(element)), parent_(std::move(parent)), wrap_(std::move(wrap)) {}

std::optional<std::string> xmlBinary::key() const {
  std::optional<Element> p = element_.parent();
  // Only a direct ParamTuple parent supplies a key, so a binary inside a value list has none.
  if (!p || LocalName(p->type()) != "ParamTuple") return std::nullopt;
  return p->getAttribute_None("ParamName");
}

std::string xmlBinary::data() const {
  std::string v = ValueAttr(element_).value_or("");
  // An absent and an empty attribute both give empty bytes, and the decoder is not called.
  if (v.empty()) return {};
  return DecodeBinaryData(v);
}

xmlValidationConstraint::xmlValidationConstraint(Element element) : element_(std::move(element)) {
  if (LocalName(element_.type()) != "ValidationConstraint")
    throw ValueError("not a ValidationConstraint: " + element_.type());
  // This check is what allows plain() to take the first child without looking.
  if (element_.elems().size() != 1)
    throw ValueError("a ValidationConstraint holds exactly one value element");
}

std::string xmlValidationConstraint::plain() const {
  return "ValidationConstraint (" + element_.getAttribute_None("ParamName").value_or("") + " " +
         ParamValue(element_.elems()[0], {}, nullptr, true).plain().str() + ")";
}

// --- FluidValue ---

bool FluidValue::isNone() const {
  // Only the Value alternative can be absent; the views and helper objects never count as none.
  const Value* v = get<Value>();
  return v && v->isNone();
}

Value FluidValue::plain() const {
  // std::visit needs an overload for each alternative of the variant, so the two kinds without a
  // plain form are listed as well and throw.
  struct Visitor {
    Value operator()(const Value& v) const { return v; }
    // The zone is dropped here, since a plain date-time has no place for it.
    Value operator()(const FluidDateTime& v) const { return Value(v.value); }
    Value operator()(const PV_Token& v) const { return Value(v.text); }
    Value operator()(const PV_Binary& v) const {
      return Value(Bytes(DecodeBinaryData(v.attributeText)));
    }
    Value operator()(const PV_SortedPVList& v) const { return list(v.items); }
    Value operator()(const FluidList& v) const { return list(v.items); }
    Value operator()(const PV_XYPair& v) const { return v.plain(); }
    Value operator()(const xmlBinary& v) const { return Value(Bytes(v.data())); }
    Value operator()(const xmlValidationConstraint& v) const { return Value(v.plain()); }
    Value operator()(const xmlParamTupleListDict& v) const { return v.asPy(); }
    Value operator()(const xmlParamValueListArray& v) const { return v.asPy(); }
    Value operator()(const std::shared_ptr<const FLUIDValuePlaceHolder>&) const {
      throw TypeError("a FLUID placeholder object has no plain value");
    }
    Value operator()(const std::shared_ptr<FluidWrapped>&) const {
      throw TypeError("a wrapped FLUID value has no plain value");
    }
    static Value list(const std::vector<FluidValue>& items) {
      List out;
      // Items are converted recursively, so one placeholder deep inside a list makes the whole
      // conversion throw.
      for (const FluidValue& i : items) out.push_back(i.plain());
      return Value(std::move(out));
    }
  };
  return std::visit(Visitor{}, data_);
}

std::string FluidValue::repr() const {
  if (const Value* v = get<Value>()) return v->repr();
  if (const PV_Token* t = get<PV_Token>()) return t->repr();
  if (const auto* d = get<xmlParamTupleListDict>()) return d->repr();
  if (const auto* l = get<xmlParamValueListArray>()) return l->repr();
  if (const auto* f = get<FluidDateTime>()) {
    std::string s = Value(f->value).repr();
    // The zone goes in before the last character, which keeps a closing parenthesis at the end.
    if (f->zone) s.insert(s.size() - 1, ", tzinfo=" + f->zone->repr());
    return s;
  }
  // These two kinds must be handled before the last line, because plain() throws for them.
  if (get<std::shared_ptr<FluidWrapped>>()) return "<wrapped FLUID value>";
  if (get<std::shared_ptr<const FLUIDValuePlaceHolder>>()) return "<FLUID placeholder>";
  return plain().repr();
}

// --- reading value elements ---

FluidValue ParamValue(const Element& element, const std::any& parent, const WrapFunction& wrap,
                      bool plain) {
  const std::string tag = element.type();
  // Scalars are wrapped whenever a wrap function is given, even if plain is set.
  auto scalar = [&](FluidValue v) -> FluidValue {
    if (wrap) return FluidValue(wrap(v, parent));
    return v;
  };
  // For lists, dictionaries, binaries and pairs plain wins over wrap: the object is converted at
  // once and the wrap function is not called on it.
  auto object = [&](FluidValue v) -> FluidValue {
    if (plain) return FluidValue(v.plain());
    if (wrap) return FluidValue(wrap(v, parent));
    return v;
  };
  std::optional<std::string> value = ValueAttr(element);
  // A value starting with "%%" stands for something to be filled in later. Integer, Real and
  // Boolean elements return it as text instead of failing to parse it.
  auto placeholder = [&] { return value && StartsWith(*value, "%%"); };

  // The view receives parent and wrap as well, since it reads its items later and passes both on
  // to ParamValue.
  if (IsTupleListTag(tag)) return object(xmlParamTupleListDict(element, parent, wrap));
  if (IsValueListTag(tag)) return object(xmlParamValueListArray(element, parent, wrap));
  if (tag == "ParamValue_Binary") return object(xmlBinary(element, parent, wrap));
  if (tag == "ParamValue_String" || tag == "ParamValue_AnsiString")
    return scalar(Value(value.value_or("")));
  if (tag == "ParamValue_Integer") {
    // This text is returned without wrapping, unlike the Boolean case below.
    if (placeholder()) return Value(*value);
    if (!value) BadValue(element, "integer");
    return scalar(ReadInteger(element, *value));
  }
  if (tag == "ParamValue_Real") {
    if (placeholder()) return Value(*value);
    if (!value) BadValue(element, "real");
    return scalar(Value(ReadReal(element, *value)));
  }
  if (tag == "ParamValue_Boolean") {
    if (placeholder()) return scalar(Value(*value));
    // Comparing an absent optional with a string gives false, so a missing attribute ends in
    // BadValue as well.
    if (value == "true") return scalar(Value(true));
    if (value == "false") return scalar(Value(false));
    BadValue(element, "Boolean");
  }
  // An absent attribute gives an absent value here, whereas a String element gives empty text.
  if (tag == "ParamValue_Token") return scalar(value ? Value(*value) : Value());
  if (tag == "ParamValue_DateTime") {
    // An absent or empty date-time is an absent value and is returned unwrapped.
    if (!value || value->empty()) return Value();
    return scalar(ParseFluidDateTime(*value));
  }
  if (tag == "ParamValue_Time") {
    if (!value) BadValue(element, "time");
    return scalar(Value(ParseFluidTime(*value)));
  }
  if (tag == "ParamValue_Date") {
    // Only the empty form of a date can be read; it gives an absent value.
    if (!value || value->empty()) return Value();
    throw FluidKindError("ParamValue_Date values are not supported: " + QuoteText(*value));
  }
  if (tag == "ParamValue_XYPair") return object(PV_XYPair(element));
  if (tag == "ValidationConstraint") {
    xmlValidationConstraint c(element);
    // With plain set the constraint object itself is returned, so callers that want a plain value
    // still call plain() on the result, as asPy does.
    if (!plain && wrap) return FluidValue(wrap(FluidValue(c), parent));
    return c;
  }
  XMLNotice("ParamValueUnknown " + tag + " " + QuoteText(value.value_or("")));
  throw FluidKindError("unknown FLUID value element " + tag);
}

FluidValue ParamValue0(const Element& element, const std::any& parent, const WrapFunction& wrap,
                       bool plain) {
  std::optional<Element> first;
  for (const Element& c : element.elems()) {
    first = c;
    break;
  }
  // A tuple without a value gives an absent value here, and children after the first are ignored.
  // The dictionary view's operator[] is stricter on both points.
  if (!first) return Value();
  return ParamValue(*first, parent, wrap, plain);
}

Value ParamValuePy(const Element& element) { return ParamValue(element).plain(); }

// --- building value elements ---

namespace {

Element AddValueElement(Element& parent, long position, const char* tag,
                        std::optional<std::string> value = std::nullopt) {
  std::vector<std::pair<std::string, Value>> attrs;
  // Without a value the element gets no attribute at all, which is not the same as an empty one.
  if (value) attrs.emplace_back("value", Value(*value));
  return parent.insertElement(position, tag, attrs);
}

void BuildList(Element& parent, long position, const std::vector<FluidValue>& items, bool sorted) {
  std::vector<std::pair<std::string, Value>> attrs;
  // The attribute only marks the list; the items are written in the order in which they arrive.
  if (sorted) attrs.emplace_back("Sorted", Value("true"));
  Element list = parent.insertElement(position, "ParamValueList", attrs);
  for (const FluidValue& i : items) createFLUIDValue(list, i);
}

void BuildPlain(Element& parent, long position, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bytes:
      // Bytes go into a String element as they stand. The encoded Binary element is produced only
      // from a PV_Binary.
      AddValueElement(parent, position, "ParamValue_String", v.asBytes().data);
      return;
    case Value::Kind::Text:
      AddValueElement(parent, position, "ParamValue_String", v.asText());
      return;
    case Value::Kind::Real:
      AddValueElement(parent, position, "ParamValue_Real", RealRepr(v.asReal()));
      return;
    // Both kinds give the same element, so a tuple is read back as a list.
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      Element list = parent.insertElement(position, "ParamValueList");
      for (const Value& i : v.items()) BuildPlain(list, -1, i);
      return;
    }
    case Value::Kind::Dict: {
      Element tuples = parent.insertElement(position, "ParamTupleList");
      std::vector<std::string> skipped;
      // Going through sorted keys makes the output independent of the order in which the
      // dictionary was filled.
      for (const Value& key : v.asDict().sortedKeys()) {
        const Value& item = v.asDict().at(key);
        // An absent item is left out and reported in one notice after the loop: {a: 1, b: none}
        // writes only a. An absent value inside a list reaches the None case below and throws.
        if (item.isNone()) {
          skipped.push_back(DictKeyText(key));
          continue;
        }
        Element tuple =
            tuples.appendElement("ParamTuple", {{"ParamName", Value(DictKeyText(key))}});
        BuildPlain(tuple, -1, item);
      }
      if (!skipped.empty()) {
        std::string names;
        for (const std::string& s : skipped) names += (names.empty() ? "" : ", ") + QuoteText(s);
        XMLNotice("createFLUIDValue skips absent values of [" + names + "]");
      }
      return;
    }
    case Value::Kind::Bool:
      AddValueElement(parent, position, "ParamValue_Boolean", v.asBool() ? "true" : "false");
      return;
    case Value::Kind::Int:
      AddValueElement(parent, position, "ParamValue_Integer", std::to_string(v.asInt()));
      return;
    case Value::Kind::DateTime:
      AddValueElement(parent, position, "ParamValue_DateTime",
                      FluidDateTime{v.asDateTime(), std::nullopt}.isoformat());
      return;
    case Value::Kind::None:
      throw TypeError("an absent value cannot be written as a FLUID value");
  }
}

}  // namespace

void createFLUIDValue(Element& parent, const FluidValue& value, long position) {
  struct Visitor {
    Element& parent;
    long position;
    void operator()(const Value& v) const { BuildPlain(parent, position, v); }
    void operator()(const FluidDateTime& v) const {
      AddValueElement(parent, position, "ParamValue_DateTime", v.isoformat());
    }
    void operator()(const PV_Token& v) const {
      AddValueElement(parent, position, "ParamValue_Token", v.text);
    }
    void operator()(const PV_Binary& v) const {
      AddValueElement(parent, position, "ParamValue_Binary", v.attributeText);
    }
    void operator()(const PV_SortedPVList& v) const { BuildList(parent, position, v.items, true); }
    void operator()(const FluidList& v) const { BuildList(parent, position, v.items, false); }
    void operator()(const xmlParamTupleListDict& v) const {
      // The element is copied whole, which preserves value tags and attributes that a detour
      // through plain values would lose.
      parent.insertCopy(position, v.element());
    }
    void operator()(const std::shared_ptr<const FLUIDValuePlaceHolder>& v) const {
      v->add(parent, position);
    }
    void operator()(const std::shared_ptr<FluidWrapped>&) const {
      throw TypeError("a wrapped FLUID value cannot be written");
    }
    // List views and the helper objects are written from their plain values.
    void operator()(const xmlParamValueListArray& v) const {
      // Tags are not kept on this route: a Token in the list is read as text and written as a
      // String element.
      BuildPlain(parent, position, v.asPy());
    }
    void operator()(const PV_XYPair& v) const { BuildPlain(parent, position, v.plain()); }
    void operator()(const xmlBinary& v) const {
      BuildPlain(parent, position, Value(Bytes(v.data())));
    }
    void operator()(const xmlValidationConstraint& v) const {
      BuildPlain(parent, position, Value(v.plain()));
    }
  };
  std::visit(Visitor{parent, position}, value.data());
}

// --- dictionary view ---

xmlParamTupleListDict::xmlParamTupleListDict(Element element, std::any parent, WrapFunction wrap)
    : element_(std::move(element)), parent_(std::move(parent)), wrap_(std::move(wrap)) {
  if (!IsTupleListTag(element_.type()))
    throw ValueError("a dictionary view needs a ParamTupleList, not " + element_.type());
  // The parent serves only as an argument to the wrap function, so a parent alone has no use.
  if (parent_.has_value() && !wrap_)
    throw ValueError("a dictionary view with a parent needs a wrap function");
  for (const Element& t : ParamTuples(element_)) {
    std::string name = ParamNameOf(t);
    // For a repeated name the order keeps its first place while the map keeps its last element.
    if (map_.find(name) == map_.end()) order_.push_back(name);
    map_.insert_or_assign(name, t);
  }
  // Opening a view may thus reorder the document itself. The name order was recorded before this
  // and is not sorted along, so items() still follows the order that was found.
  if (!HasXMLPartComment(element_)) sort();
}

void xmlParamTupleListDict::sort() {
  // The flag makes this a one-time step; later insertions by set() keep the order themselves.
  if (sorted_) return;
  auto names = [&] {
    std::vector<std::string> n;
    for (const Element& t : ParamTuples(element_)) n.push_back(ParamNameOf(t));
    return n;
  };
  std::vector<std::string> current = names();
  std::vector<std::string> wanted = current;
  std::sort(wanted.begin(), wanted.end());
  // Names already in order leave the tree untouched, equal neighbours included.
  if (current != wanted) {
    std::map<std::string, int> counts;
    for (const std::string& n : current) ++counts[n];
    std::string dups;
    for (const auto& [n, c] : counts)
      if (c > 1) dups += " " + QuoteText(n) + ": " + std::to_string(c);
    if (!dups.empty()) {
      std::string order;
      for (const std::string& n : current) order += (order.empty() ? "" : ", ") + QuoteText(n);
      XMLNotice("[" + order + "]");
      XMLNotice("ZynFLUID.sort DuplicateKeys!!! Removing first occurance(s)" + dups);
      // The map holds the last occurrence of each name; the others go.
      for (const Element& t : ParamTuples(element_)) {
        auto it = map_.find(ParamNameOf(t));
        // The comparison is by element, not by name, because all the duplicates share the name.
        if (it != map_.end() && !(it->second == t)) element_.removeChild(t);
      }
      current = names();
      wanted = current;
      std::sort(wanted.begin(), wanted.end());
    }
    // Position by position the right tuple is moved forward. From c, a, b the first step gives a,
    // c, b and the second a, b, c. The names are unique by now, so the map finds the proper node.
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == current[i]) continue;
      pugi::xml_node moving = map_.at(wanted[i]).node();
      // The tuples are read again on each pass, since the previous move changed their places.
      pugi::xml_node before = ParamTuples(element_)[i].node();
      element_.node().insert_move_before(moving, before);
      auto from = std::find(current.begin() + static_cast<long>(i), current.end(), wanted[i]);
      // The rotation repeats on the name list what the move did to the nodes: one entry goes to
      // place i and those between shift back by one.
      std::rotate(current.begin() + static_cast<long>(i), from, from + 1);
    }
  }
  sorted_ = true;
}

FluidValue xmlParamTupleListDict::operator[](std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end()) throw KeyError(QuoteText(name));
  std::vector<Element> kids = it->second.elems();
  if (kids.size() > 1)
    throw FluidStructureError("ParamTuple " + QuoteText(name) + " holds " +
                              std::to_string(kids.size()) + " values");
  // An empty tuple is not an error; it gives the kNA text, in contrast to asPy, where it becomes
  // an absent value.
  if (kids.empty()) return Value(std::string(kNA));
  return ParamValue(kids[0], parent_, wrap_);
}

FluidValue xmlParamTupleListDict::get(std::string_view name, const FluidValue& fallback) const {
  // The fallback serves only a missing name. A tuple that exists but is empty still gives the kNA
  // text.
  if (!contains(name)) return fallback;
  return (*this)[name];
}

std::vector<std::pair<std::string, FluidValue>> xmlParamTupleListDict::items() const {
  std::vector<std::pair<std::string, FluidValue>> out;
  for (const std::string& n : order_) out.emplace_back(n, (*this)[n]);
  return out;
}

std::string xmlParamTupleListDict::typeOf(std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end()) throw KeyError(QuoteText(name));
  std::vector<Element> kids = it->second.elems();
  return kids.empty() ? std::string(kNA) : kids[0].type();
}

Value xmlParamTupleListDict::asPy() const {
  Dict d;
  // No parent or wrap function is passed on, so nested lists and dictionaries come out as plain
  // values too.
  for (const std::string& n : order_)
    d.set(Value(n), ParamValue0(map_.at(n), {}, nullptr, true).plain());
  return Value(std::move(d));
}

void xmlParamTupleListDict::set(std::string_view name, const FluidValue& value) {
  // This is checked before anything changes, as no element can stand for an absent value.
  if (value.isNone()) throw UsageError("an absent value cannot be written to " + QuoteText(name));
  // The search for the insertion place below needs sorted tuples, so a list kept in document order
  // until now is sorted at its first write.
  sort();
  auto it = map_.find(name);
  if (it != map_.end()) {
    Element tuple = it->second;
    std::vector<Element> kids = tuple.elems();
    if (kids.size() != 1)
      throw FluidStructureError("ParamTuple " + QuoteText(name) + " holds " +
                                std::to_string(kids.size()) + " values");
    Element old = kids[0];
    std::string oldTag = old.type();
    const Value* plain = value.get<Value>();
    bool number = plain && (plain->isInt() || plain->isReal() || plain->isBool());
    // The value element is replaced when its tag could not fit the new value; otherwise the tag
    // stays and only the attribute changes. Writing 5 over a String makes an Integer element, but
    // writing text over an Integer keeps the Integer tag.
    bool rebuild = IsTupleListTag(oldTag) || IsValueListTag(oldTag) ||
                   value.get<xmlParamValueListArray>() || value.get<PV_Token>() ||
                   value.get<PV_Binary>() || (number && oldTag == "ParamValue_String");
    if (rebuild) {
      // The index is taken before the removal, so the new element lands in the old one's place.
      long pos = static_cast<long>(tuple.getIndex(old));
      tuple.removeChild(old);
      createFLUIDValue(tuple, value, pos);
    } else if (oldTag == "ParamValue_Boolean") {
      // Values that are not plain, such as a date-time with a zone, count as true.
      bool truth = plain ? plain->truthy() : true;
      old.setAttribute("value", Value(truth ? "true" : "false"));
    } else if (oldTag == "ParamValue_DateTime") {
      old.setAttribute("value", Value(DateTimeText(value)));
    } else if (const auto* f = value.get<FluidDateTime>()) {
      old.setAttribute("value", Value(f->isoformat()));
    } else {
      old.setAttribute("value", value.plain());
    }
    return;
  }
  std::vector<Element> tuples = ParamTuples(element_);
  long pos = -1;
  for (const Element& t : tuples) {
    // The first tuple with a greater name marks the place: with a and c present, b goes before c.
    // Indexes count all children, not just tuples.
    if (ParamNameOf(t) > name) {
      pos = static_cast<long>(element_.getIndex(t));
      break;
    }
  }
  // A name greater than all others goes right behind the last tuple, ahead of any other children
  // that follow it.
  if (pos < 0 && !tuples.empty()) pos = static_cast<long>(element_.getIndex(tuples.back())) + 1;
  Element tuple = element_.insertElement(pos, "ParamTuple", {{"ParamName", Value(name)}});
  try {
    createFLUIDValue(tuple, value);
  } catch (...) {
    // If the value cannot be written, the new tuple is taken out again. The map and the order are
    // updated only after success, so they still match the tree.
    element_.removeChild(tuple);
    throw;
  }
  map_.insert_or_assign(std::string(name), tuple);
  // A new name joins the end of the order, though its element stands in its sorted place, so
  // items() lists it last.
  order_.emplace_back(name);
}

void xmlParamTupleListDict::update(const std::vector<std::pair<std::string, FluidValue>>& values) {
  std::vector<const std::pair<std::string, FluidValue>*> byName;
  for (const auto& v : values) byName.push_back(&v);
  // The sort has to be stable: of two entries with the same name the later one is then set last
  // and wins.
  std::stable_sort(byName.begin(), byName.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* v : byName) set(v->first, v->second);
}

void xmlParamTupleListDict::update(const Dict& values) {
  // An absent value makes set() throw, and the keys handled before it stay written.
  for (const Value& key : values.sortedKeys()) set(DictKeyText(key), values.at(key));
}

void xmlParamTupleListDict::erase(std::string_view name) {
  auto it = map_.find(name);
  if (it == map_.end()) throw KeyError(QuoteText(name));
  if (it->second.elems().size() != 1)
    throw FluidStructureError("ParamTuple " + QuoteText(name) + " does not hold one value");
  // The element must be removed first, as it is reached through the map entry that the next line
  // destroys.
  element_.removeChild(it->second);
  map_.erase(it);
  order_.erase(std::find(order_.begin(), order_.end(), name));
}

void xmlParamTupleListDict::clear() {
  // The loop runs over a copy because erase() shortens the original. It stops with an exception at
  // a tuple that does not hold exactly one value; those before it are already gone.
  for (const std::string& n : std::vector<std::string>(order_)) erase(n);
}

std::string xmlParamTupleListDict::repr() const {
  return "<xmlParamTupleListDict " + asPy().repr() + ">";
}

// --- list view ---

xmlParamValueListArray::xmlParamValueListArray(Element element, std::any parent, WrapFunction wrap)
    : element_(std::move(element)), parent_(std::move(parent)), wrap_(std::move(wrap)) {
  if (!IsValueListTag(element_.type()))
    throw ValueError("a list view needs a ParamValueList, not " + element_.type());
  if (parent_.has_value() && !wrap_)
    throw ValueError("a list view with a parent needs a wrap function");
}

FluidValue xmlParamValueListArray::operator[](size_t index) const {
  // The children are read afresh at each access, so changes made elsewhere in the tree show up
  // here, and an index is valid only until the list changes.
  std::vector<Element> kids = element_.elems();
  if (index >= kids.size()) throw IndexError("list index out of range");
  return ParamValue(kids[index], parent_, wrap_);
}

std::string xmlParamValueListArray::typeOf(size_t index) const {
  std::vector<Element> kids = element_.elems();
  if (index >= kids.size()) throw IndexError("list index out of range");
  return kids[index].type();
}

Value xmlParamValueListArray::asPy() const {
  List out;
  // Each item is reduced to a plain value, and an item of unknown kind makes the whole call throw.
  for (const Element& c : element_.elems()) out.push_back(ParamValue(c, {}, nullptr, true).plain());
  return Value(std::move(out));
}

void xmlParamValueListArray::append(const FluidValue& value) { createFLUIDValue(element_, value); }

void xmlParamValueListArray::insert(long index, const FluidValue& value) {
  createFLUIDValue(element_, value, index);
}

void xmlParamValueListArray::remove(const Element& item) { element_.removeChild(item); }

bool xmlParamValueListArray::operator==(const FluidValue& other) const {
  if (other.isNone()) return false;
  if (const Value* v = other.get<Value>()) {
    // Another kind of plain value, a tuple for instance, falls through to the notice and counts as
    // different.
    if (v->isList()) return asPy() == *v;
  } else if (!other.get<std::shared_ptr<FluidWrapped>>() &&
             !other.get<std::shared_ptr<const FLUIDValuePlaceHolder>>()) {
    // Wrapped values and placeholders are kept out of this branch because plain() throws for them.
    // The comparison sees plain values only, so a Token and a String with the same text are equal.
    return asPy() == other.plain();
  }
  XMLNotice("xmlParamValueListArray compared with " + other.repr());
  return false;
}

std::string xmlParamValueListArray::repr() const {
  return "<xmlParamValueListArray " + asPy().repr() + ">";
}

void OrderParamTupleList(const Element& element) {
  // The recursion reaches lists at any depth, including those nested inside tuples of another
  // list.
  for (const Element& c : element.elems()) OrderParamTupleList(c);
  // The view is built only for its constructor, which sorts the tuples in the tree; a list with an
  // XMLPART comment therefore stays as it is.
  if (IsTupleListTag(element.type())) xmlParamTupleListDict view(element);
}

}  // namespace zyn
