/*
 * Translates between the CORBA types of the server interface and native values, in both
 * directions. Incoming event packets are unpacked item by item into NativeDict entries, with
 * optional renaming, value conversion and filtering; outgoing values, dictionaries and FLUID
 * parameter lists become DictionaryValue unions, where nested structures travel as blobs. Further
 * parts convert dates counted from 1901, mask secret entries for logs, and check a native value
 * against a CORBA TypeCode before use. A value of the wrong kind mostly raises TypeError and one
 * out of range ValueError. The only changeable shared state is the message renderer, which a mutex
 * guards.
 */
#include "server_interface/ZynIDL/Utils.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/core/Logger.h"
#include "support/data/ZynDataNode.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynXML.h"

namespace ZynIDL::Utils {

using zyn::TypeError;
using zyn::Value;
using zyn::ValueError;

namespace {

// Returns a reference into the value, so the result is usable only as long as the value lives. The
// caller's name in `what` starts the error text.
const std::string& NeedText(const Value& v, const char* what) {
  if (!v.isText()) throw TypeError(std::string(what) + " wants a text, not " + v.kindName());
  return v.asText();
}

// Zero point of the wire's time stamps: 0 seconds is the start of 1 January 1901.
const zyn::DateTime kEpoch1901{1901, 1, 1};

}  // namespace

std::string BlobBytes(const Utility::Blob& blob) {
  // The length is passed along because a blob may hold zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(blob.get_buffer()), blob.length());
}

Utility::Blob ToBlob(std::string_view bytes) {
  Utility::Blob b;
  b.length(static_cast<CORBA::ULong>(bytes.size()));
  // An empty sequence may have no buffer, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(b.get_buffer(), bytes.data(), bytes.size());
  return b;
}

// --- value builders ---

Utility::DictionaryValue idlUtilityBoolean(bool v) {
  Utility::DictionaryValue r;
  r.boolVal(v);
  return r;
}
Utility::DictionaryValue idlUtilityInteger(std::int32_t v) {
  Utility::DictionaryValue r;
  r.i32Val(v);
  return r;
}
Utility::DictionaryValue idlUtilityFloat(float v) {
  Utility::DictionaryValue r;
  r.floatVal(v);
  return r;
}
Utility::DictionaryValue idlUtilityString(const Value& text) {
  Utility::DictionaryValue r;
  // The const char* form makes the union copy the text; a non-const char* would be adopted and
  // freed by it. The temporary string lives until the end of this statement, which is long enough
  // for the copy.
  r.strVal(toStrVal(text).c_str());
  return r;
}
Utility::DictionaryValue idlUtilityUTFString(const Value& text) {
  Utility::DictionaryValue r;
  r.utf_strVal(toUTFStrVal(text).c_str());
  return r;
}
Utility::DictionaryValue idlUtilityBlob(std::string_view bytes) {
  Utility::DictionaryValue r;
  r.blobVal(ToBlob(bytes));
  return r;
}
// The unsigned 32-bit count ends at 4294967295 seconds, about 49710 days after the start of 1901,
// which falls in early February 2037.
Utility::DictionaryValue idlUtilityDateTime(std::uint32_t secondsSince1901) {
  Utility::TimeStamp t;
  t.secs = secondsSince1901;
  Utility::DictionaryValue r;
  r.timeVal(t);
  return r;
}
Framework::DisplayName idlFrameworkDisplayName(const Value& text) { return idlUtilityUTFString(text); }

// --- text helpers ---

namespace {
// CORBA strings end at a NUL: a text holding one would arrive cut short.
std::string CorbaText(const Value& v, const char* what) {
  const std::string& s = NeedText(v, what);
  if (s.find('\0') != std::string::npos) throw ValueError(std::string(what) + ": text holds a NUL");
  return s;
}
}  // namespace

std::string toUTFStrVal(const Value& text) { return CorbaText(text, "toUTFStrVal"); }
std::string toStrVal(const Value& text) { return CorbaText(text, "toStrVal"); }
std::string textOf(const Utility::DictionaryValue& v, Utility::DictionaryElementType kind,
                   const std::string& what) {
  // Reading a union member that the discriminator does not select is not allowed in CORBA, so the
  // kind is compared before any access.
  if (v._d() != kind) {
    const CORBA::TypeCode_ptr tc = Utility::_tc_DictionaryElementType;
    const auto name = [&tc](Utility::DictionaryElementType d) {
      const auto i = static_cast<CORBA::ULong>(d);
      // A discriminator beyond the enum's members has no name to look up and is reported by its
      // number, such as "kind 99".
      return i < tc->member_count() ? std::string(tc->member_name(i)) : "kind " + std::to_string(i);
    };
    throw TypeError(what + ": " + name(v._d()) + " sent where " + name(kind) + " was expected");
  }
  // Only isUTFString and isString make sense as `kind`, since anything but the first reads strVal.
  return std::string(kind == Utility::isUTFString ? v.utf_strVal() : v.strVal());
}
std::string fromUTFStrVal(const Utility::DictionaryValue& v) {
  return textOf(v, Utility::isUTFString, "fromUTFStrVal");
}
std::string fromStrVal(const Utility::DictionaryValue& v) {
  return textOf(v, Utility::isString, "fromStrVal");
}

// --- dates ---

zyn::DateTime idlDateTime2PyDate(double seconds) {
  // Infinity and NaN have no whole-second value, and converting them to an integer below would be
  // undefined.
  if (!std::isfinite(seconds)) throw ValueError("date seconds not finite");
  // floor rather than truncation keeps the fraction from being negative: -0.25 becomes second -1
  // plus 750000 microseconds.
  double whole = std::floor(seconds);
  auto micro = static_cast<int>(std::lround((seconds - whole) * 1e6));
  // Rounding can reach a full second. For 1.9999997 the fraction rounds to 1000000 microseconds,
  // which is carried over to give second 2 and microsecond 0.
  if (micro == 1000000) {
    whole += 1;
    micro = 0;
  }
  zyn::DateTime t = kEpoch1901.plusSeconds(static_cast<std::int64_t>(whole));
  t.microsecond = micro;
  return t;
}

std::uint32_t PyDate2idlDateTime(const zyn::DateTime& t) {
  try {
    // The blob code does the counting and range check; its own error type is turned into
    // ValueError so that callers of the date helpers see one kind of error.
    return ZynBlob::SecondsSince1901(t);
  } catch (const zyn::BlobUnsupportedKind& e) {
    throw ValueError(e.what());
  }
}

zyn::DateTime idlTimeStamp2PyDate(const Utility::TimeStamp& t) { return idlDateTime2PyDate(t.secs); }

Utility::DictionaryValue PyDate2idlUtilityDateTime(const zyn::DateTime& t) {
  return idlUtilityDateTime(PyDate2idlDateTime(t));
}

// --- received dictionaries ---

const NativeValue* Find(const NativeDict& d, std::string_view key) {
  // A linear search returning a pointer into the dictionary, or null when the key is absent.
  // Adding or removing entries may invalidate the pointer.
  for (const auto& e : d)
    if (e.first == key) return &e.second;
  return nullptr;
}

// Matches the words anywhere in the key and without regard to case, so "UserPassword" and
// "API_KEY" are masked, and so is a harmless "hotkeys". A new sensitive word has to be listed in
// lower case, as the key is lowered before the search.
bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  // tolower is undefined for negative values, which a plain char can have for non-ASCII bytes;
  // hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"password", "key", "secret", "token", "hash", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string LoggedValue(std::string_view key, const zyn::Value& v) { return IsSecretKey(key) ? "***" : v.repr(); }

std::string LoggedEntries(const NativeDict& d) {
  std::string text;
  // Each entry starts with a space, so the result can be appended straight to a message. The
  // secret check is also made for time stamps, which do not pass through LoggedValue.
  for (const auto& [k, v] : d) {
    const auto* value = std::get_if<zyn::Value>(&v);
    text += " " + k + "=" + (value ? LoggedValue(k, *value) : IsSecretKey(k) ? "***" : "<time>");
  }
  return text;
}

zyn::Dict LoggedDict(const NativeDict& d) {
  zyn::Dict out;
  for (const auto& [key, value] : d) {
    // Tested before the kind of the value, so a secret entry is masked whether it holds a native
    // value or a time stamp.
    if (IsSecretKey(key))
      out.set(zyn::Value(key), zyn::Value("***"));
    else if (const auto* v = std::get_if<zyn::Value>(&value))
      out.set(zyn::Value(key), *v);
    else
      out.set(zyn::Value(key), zyn::Value(idlTimeStamp2PyDate(std::get<Utility::TimeStamp>(value))));
  }
  return out;
}

std::string LoggedChange(std::string_view key, const zyn::Value& from, const zyn::Value& to) {
  // Both sides are masked under the same key: a changed password shows as "password: ***->***",
  // which tells that it changed but not how.
  return std::string(key) + ": " + LoggedValue(key, from) + "->" + LoggedValue(key, to);
}

// Copies each element into a native value, then applies the two maps, both looked up by the key as
// received. Entries keep the order in which their keys first appear, and keys in the result are
// unique.
NativeDict IDLDictionary2PyDict(const Utility::Dictionary& dict, const KeyMap* keyMap, const ValueMap* valueMap) {
  NativeDict out;
  out.reserve(dict.length());
  // Position in `out` of each key already stored, so that a repeated key is found without
  // searching the list.
  std::map<std::string, size_t, std::less<>> at;
  for (CORBA::ULong i = 0; i < dict.length(); ++i) {
    const Utility::DictionaryElement& el = dict[i];
    const Utility::DictionaryValue& v = el.Value;
    NativeValue nv;
    switch (v._d()) {
      case Utility::isBoolean: nv = Value(static_cast<bool>(v.boolVal())); break;
      case Utility::isInteger: nv = Value(static_cast<std::int64_t>(v.i32Val())); break;
      // The wire float has 32 bits; widening keeps its exact value, so a sent 0.1 shows up as
      // roughly 0.100000001.
      case Utility::isFloat: nv = Value(static_cast<double>(v.floatVal())); break;
      case Utility::isString: nv = Value(std::string(v.strVal())); break;
      case Utility::isUTFString: nv = Value(std::string(v.utf_strVal())); break;
      case Utility::isBlob: nv = Value(zyn::Bytes(BlobBytes(v.blobVal()))); break;
      // Time stamps stay in their CORBA form here; a value map or a later idlTimeStamp2PyDate
      // turns them into dates.
      case Utility::isTimeStamp: nv = v.timeVal(); break;
      case Utility::isStringSeq: {
        zyn::List l;
        const Utility::seqStrings& s = v.strSeqVal();
        for (CORBA::ULong j = 0; j < s.length(); ++j) l.emplace_back(std::string(s[j]));
        nv = Value(std::move(l));
        break;
      }
      default:
        throw TypeError("IDLDictionary2PyDict: unknown discriminator " + std::to_string(static_cast<int>(v._d())));
    }
    std::string key(el.Key);
    // Has to come before the renaming below, because the value map is keyed by the received name,
    // not the new one.
    if (valueMap) {
      auto f = valueMap->find(key);
      if (f != valueMap->end()) nv = f->second(nv);
    }
    if (keyMap) {
      auto k = keyMap->find(key);
      if (k != keyMap->end()) key = k->second;
    }
    auto pos = at.find(key);
    // A later element with the same final key replaces the value but keeps the first position:
    // A=1, B=2, A=3 gives A=3, B=2. The same happens when the key map gives two received keys one
    // name.
    if (pos != at.end()) {
      out[pos->second].second = std::move(nv);
    } else {
      at.emplace(key, out.size());
      out.emplace_back(std::move(key), std::move(nv));
    }
  }
  return out;
}

// --- native values out ---

IDLValue PyVal2IDLValue(const Value& v, int nesting) {
  if (v.isText()) return idlUtilityUTFString(v);
  // Tested before the integer branch, so a boolean goes out as a boolean and not as 0 or 1.
  if (v.isBool()) return idlUtilityBoolean(v.asBool());
  if (v.isInt()) {
    std::int64_t i = v.asInt();
    // The wire integer has 32 bits; 2147483648 is refused here instead of wrapping round to a
    // negative number.
    if (i < INT32_MIN || i > INT32_MAX) throw ValueError("PyVal2IDLValue: integer outside 32 bits");
    return idlUtilityInteger(static_cast<std::int32_t>(i));
  }
  // Narrowed to a 32-bit float, which keeps about seven significant digits.
  if (v.isReal()) return idlUtilityFloat(static_cast<float>(v.asReal()));
  // Only the outermost dictionary becomes a Utility::Dictionary. One found inside it arrives with
  // nesting 1 and is packed into a blob further down, as a DictionaryValue has no dictionary
  // member used here.
  if (v.isDict() && nesting == 0) {
    const zyn::Dict& d = v.asDict();
    Utility::Dictionary out;
    out.length(static_cast<CORBA::ULong>(d.size()));
    CORBA::ULong i = 0;
    for (const auto& e : d) {
      out[i].Key = CorbaText(e.first, "PyVal2IDLValue key").c_str();
      // std::get holds because at nesting 1 and above every return yields a DictionaryValue.
      // Letting an inner dictionary through as a Dictionary would make this throw.
      out[i].Value = std::get<Utility::DictionaryValue>(PyVal2IDLValue(e.second, nesting + 1));
      ++i;
    }
    return out;
  }
  if (v.isDict()) return idlUtilityBlob(PyVal2IDLBlopper().blop(v).bytes);
  // Kinds without a branch above, a list for example, end here; the value is printed since the
  // exception names only its kind.
  zyn::Print("PyVal2IDLValue unknown type");
  zyn::Print(v.repr());
  throw TypeError(std::string("PyVal2IDLValue unknown type: ") + v.kindName());
}

// Encodes inner values first and then wraps them with their keys, so the bytes are built from the
// inside out. Texts are written in the UTF form; values other than texts and dictionaries are left
// to the base class.
ZynBlob::Blopped PyVal2IDLBlopper::blopAt(const Value& v, int depth) const {
  if (v.isText()) return blopUTFString(v.asText());
  if (v.isDict()) {
    // Checked before descending, so a very deep dictionary ends in an exception and not in an
    // exhausted stack.
    if (depth >= kMaxNesting) throw zyn::BlobUnsupportedKind("blob dictionaries nested too deep");
    std::vector<std::pair<std::string, ZynBlob::Blopped>> entries;
    for (const auto& e : v.asDict()) {
      if (!e.first.isText()) throw zyn::BlobUnsupportedKind("blob key is not a text");
      entries.emplace_back(e.first.asText(), blopAt(e.second, depth + 1));
    }
    return blopEntries(entries);
  }
  // The qualified name calls the base class's own version, whatever a derived class overrides.
  return ZynBlob::blopper::blop(v);
}

// --- FLUID ---

namespace {

// The type is compared as written, so both the bare and the prefixed spelling have to be listed.
bool IsPTL(const zyn::Element& e) { return e.type() == "ParamTupleList" || e.type() == "fluid:ParamTupleList"; }

// A missing attribute counts as an empty one. That makes an empty text, a false boolean, or a
// ValueError for the number kinds.
std::string Attr(const zyn::Element& e) { return e.getAttribute_None("value").value_or(""); }

std::int32_t WholeNumber(const std::string& s) {
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like an error.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole text must be used up: "12" passes, "12x" stops at the x and is refused. ERANGE
  // catches numbers too large even for long long; the two comparisons catch the rest, such as
  // 2147483648.
  if (s.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw ValueError("not a 32-bit whole number: " + s);
  return static_cast<std::int32_t>(v);
}

float Real(const std::string& s) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // An empty text has to be tested separately, because strtod then stops at the terminating zero
  // just as it does after a complete number.
  if (s.empty() || *end != '\0') throw ValueError("not a real: " + s);
  return static_cast<float>(v);
}

// ParamTuple children in document order: name and first child element.
std::vector<std::pair<std::string, zyn::Element>> Tuples(const zyn::Element& ptl) {
  std::vector<std::pair<std::string, zyn::Element>> out;
  for (const auto& t : ptl.elems()) {
    // Compared without the namespace prefix; children of other types are passed over.
    if (zyn::LocalName(t.type()) != "ParamTuple") continue;
    auto kids = t.elems();
    if (kids.empty()) throw ValueError("ParamTuple without a value element");
    // Only the first child element counts as the value; further ones are ignored.
    out.emplace_back(t.getAttribute("ParamName"), kids.front());
  }
  return out;
}

}  // namespace

// Picks the wire form by the element's type name, which must match exactly. Strings go out in the
// UTF form and tokens as plain strings, a difference textOf relies on when such values are read
// back.
Utility::DictionaryValue FluidValue2IDLValue(const zyn::Element& e) {
  const std::string type = e.type();
  if (type == "ParamValue_String") return idlUtilityUTFString(Value(Attr(e)));
  if (type == "ParamValue_Token") return idlUtilityString(Value(Attr(e)));
  if (type == "ParamValue_Integer") return idlUtilityInteger(WholeNumber(Attr(e)));
  if (type == "ParamValue_Real") return idlUtilityFloat(Real(Attr(e)));
  // Only the exact text "true" counts; "TRUE", "1" and a missing attribute all give false.
  if (type == "ParamValue_Boolean") return idlUtilityBoolean(Attr(e) == "true");
  if (type == "ParamValue_DateTime") {
    zyn::FluidValue fv = zyn::ParamValue(e);
    const auto* dt = fv.get<zyn::FluidDateTime>();
    // get returns null when the parsed value holds something other than a date-time.
    if (!dt) throw ValueError("ParamValue_DateTime without a date-time");
    return idlUtilityDateTime(PyDate2idlDateTime(dt->value));
  }
  // Sent in the encoded form that FluidPTLBlopper gives binary data, not as the bare decoded
  // bytes.
  if (type == "ParamValue_Binary") return idlUtilityBlob(FluidPT2Blop(e));
  // A nested list travels as the bytes of its XML text here, while FluidPTLBlopper encodes one as
  // blob entries. The receiver has to know which form it gets.
  if (IsPTL(e)) return idlUtilityBlob(e.clone().asXML());
  throw zyn::FluidKindError("FluidValue2IDLValue: no form for " + type);
}

// Tuples are copied one to one in document order; a parameter name that occurs twice gives two
// elements.
Utility::Dictionary FluidPTL2IDLDict(const zyn::Element& ptl) {
  auto tuples = Tuples(ptl);
  Utility::Dictionary out;
  // A CORBA sequence must be given its length before its elements can be assigned by index.
  out.length(static_cast<CORBA::ULong>(tuples.size()));
  for (CORBA::ULong i = 0; i < out.length(); ++i) {
    out[i].Key = CorbaText(Value(tuples[i].first), "FluidPTL2IDLDict key").c_str();
    out[i].Value = FluidValue2IDLValue(tuples[i].second);
  }
  return out;
}

// Encodes strings, binary data and lists of these, calling itself for each tuple of a list.
// Numbers, booleans and dates have no form here and raise BlobUnsupportedKind, also when they sit
// deep inside a list.
ZynBlob::Blopped FluidPTLBlopper::blop(const zyn::Element& e) const {
  const std::string type = e.type();
  if (type == "ParamValue_String") return blopUTFString(Attr(e));
  if (type == "ParamValue_Binary") return blopBinary(zyn::DecodeBinaryData(Attr(e)));
  if (IsPTL(e)) {
    std::vector<std::pair<std::string, ZynBlob::Blopped>> entries;
    for (const auto& t : Tuples(e)) entries.emplace_back(t.first, blop(t.second));
    return blopEntries(entries);
  }
  zyn::Print(e.clone().asXML());
  throw zyn::BlobUnsupportedKind("FluidPTLBlopper: no form for " + type);
}

std::string FluidPT2Blop(const zyn::Element& e) { return FluidPTLBlopper().blop(e).bytes; }

// --- snapshots ---

void ParseSnapShotPackets(const Utility::seqEventPackets& packets, const std::function<void(NativeDict&&)>& sink,
                          const KeyMap* keyMap, const ValueMap* valueMap, const ItemFilter& filter) {
  for (CORBA::ULong i = 0; i < packets.length(); ++i) {
    const Utility::EventPacket& p = packets[i];
    // Info packets carry no item, so they are skipped and do not count as unexpected.
    if (p._d() == Utility::event_info) continue;
    // The packet's kind is tested first because data() may be read only when the discriminator
    // selects it.
    if (p._d() == Utility::event_data && p.data().given._d() == Utility::givenDict) {
      NativeDict d = IDLDictionary2PyDict(p.data().given.PropertiesDict(), keyMap, valueMap);
      // The filter sees the item after renaming and conversion, so it must ask for the mapped
      // keys.
      if (filter && !filter(d)) continue;
      sink(std::move(d));
      continue;
    }
    // An unexpected packet ends the whole parse. Items before it have already been handed to the
    // sink and are not taken back.
    std::string what = p._d() == Utility::event_data
                           ? "event_data packet giving kind " + std::to_string(static_cast<int>(p.data().given._d()))
                           : "packet of kind " + std::to_string(static_cast<int>(p._d()));
    zyn::Print("ParseSnapShotPackets: " + what);
    throw TypeError("ParseSnapShotPackets: " + what);
  }
}

std::vector<NativeDict> ParseSnapShotPackets(const Utility::seqEventPackets& packets, const KeyMap* keyMap,
                                             const ValueMap* valueMap, const ItemFilter& filter) {
  std::vector<NativeDict> out;
  // Upper bound: info packets and filtered items add nothing. Unlike with the sink form, an
  // unexpected packet leaves the caller with no items, since the exception discards this list.
  out.reserve(packets.length());
  ParseSnapShotPackets(
      packets, [&out](NativeDict&& d) { out.push_back(std::move(d)); }, keyMap, valueMap, filter);
  return out;
}

// --- XML and messages ---

zyn::Element ParseXMLData(std::string_view bytes) { return zyn::ParseXMLOrBinaryData(bytes); }

namespace {
// Guards the renderer, which one thread may replace while another converts a message.
std::mutex g_trMu;
TrMsgRenderer& Renderer() {
  // Created at the first call, so it can be used even from initializers that run before this
  // file's own.
  static TrMsgRenderer r;
  return r;
}
}  // namespace

// Takes effect for later conversions; one that has already copied the old renderer finishes with
// it. Installing an empty function makes ConvertTrMsgException throw UsageError.
void SetTrMsgSubstitute(TrMsgRenderer renderer) {
  std::lock_guard<std::mutex> lock(g_trMu);
  Renderer() = std::move(renderer);
}

TrMsgException ConvertTrMsgException(std::string_view blob) {
  TrMsgRenderer r;
  {
    std::lock_guard<std::mutex> lock(g_trMu);
    // Copied under the lock and called after it is released. A slow renderer then blocks nobody,
    // and one that calls SetTrMsgSubstitute itself does not deadlock.
    r = Renderer();
  }
  if (!r) throw zyn::UsageError("no TrMsgSubstitute is installed");
  // The first four bytes are dropped before rendering. A blob of exactly four is accepted and
  // gives the renderer an empty text.
  if (blob.size() < 4) throw ValueError("translated-message blob shorter than its four leading bytes");
  return TrMsgException(r(blob.substr(4)));
}

}  // namespace ZynIDL::Utils

namespace ZynIDL::Utils {

namespace {

// Common exit of the type checks: prints the message, the value and its kind, then throws. As it
// never returns, the checks need no else branch after it.
[[noreturn]] void Fail(const std::string& message, const Value& v) {
  zyn::Print(message);
  zyn::Print(v.repr());
  zyn::Print(v.kindName());
  throw TypeError(message + ": " + v.repr());
}

// An enum value is represented natively by the name of its member, so the test compares texts and
// is case-sensitive.
bool IsEnumItem(const Value& v, CORBA::TypeCode_ptr tc) {
  if (!v.isText() || tc->kind() != CORBA::tk_enum) return false;
  for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
    if (v.asText() == tc->member_name(i)) return true;
  return false;
}

// Tells whether the type has a repository id that a value could be compared with. An empty id
// counts as none.
bool HasRepoIdToCheck(CORBA::TypeCode_ptr tc) {
  switch (tc->kind()) {
    case CORBA::tk_struct:
    case CORBA::tk_union:
    case CORBA::tk_alias:
    case CORBA::tk_enum:
    case CORBA::tk_except:
    case CORBA::tk_objref: return tc->id()[0] != '\0';  // id() raises BadKind on the other kinds
    default: return false;
  }
}

bool IsEmpty(const Value& v) {
  return v.isNone() || (v.isText() && v.asText().empty()) || (v.isDict() && v.asDict().empty());
}

void CheckRepoId(const Value& v, CORBA::TypeCode_ptr tc) {
  // Bytes, sequences, empty values and enum names cannot carry an id and pass, as does anything
  // checked against a type without one.
  if (v.isBytes() || v.isSequence() || IsEmpty(v) || IsEnumItem(v, tc) || !HasRepoIdToCheck(tc)) return;
  const std::string want = tc->id();
  // Only a dictionary can hold the id, under kRepoIdKey; any other value that gets this far fails.
  const Value* got = v.isDict() ? v.asDict().find(Value(kRepoIdKey)) : nullptr;
  if (!got || !got->isText() || got->asText() != want) Fail("Expected RepositoryId " + want, v);
}

}  // namespace

void printOrbType(const Value& v, CORBA::TypeCode_ptr tc) {
  zyn::Print("Object=" + v.repr());
  zyn::Print("Type=");
  // Entry 0 is the kind's number, followed by id and name where the type has them, then the
  // members in declaration order, each with its type.
  std::vector<std::string> els{std::to_string(static_cast<int>(tc->kind()))};
  CORBA::TCKind k = tc->kind();
  if (HasRepoIdToCheck(tc) || k == CORBA::tk_struct || k == CORBA::tk_union || k == CORBA::tk_enum) {
    els.emplace_back(tc->id());
    els.emplace_back(tc->name());
  }
  if (k == CORBA::tk_struct || k == CORBA::tk_union || k == CORBA::tk_enum || k == CORBA::tk_except) {
    for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
      els.emplace_back(tc->member_name(i));
      // Enum members are bare names; asking for their type would raise BadKind.
      if (k != CORBA::tk_enum) {
        CORBA::TypeCode_var m = tc->member_type(i);
        els.emplace_back(HasRepoIdToCheck(m) ? std::string(m->id()) : std::to_string(static_cast<int>(m->kind())));
      }
    }
  }
  for (size_t i = 0; i < els.size(); ++i) zyn::Print("\t" + std::to_string(i) + " " + els[i]);
}

// Walks value and type together. A mismatch usually throws through Fail; false comes back only
// when a union has none of its members set, here or further inside. The repository id is compared
// after the content, so a wrong member is reported before a wrong id.
bool orbVerifyType(const Value& v, CORBA::TypeCode_ptr tc, bool checkRepoId, int depth) {
  // A short placeholder is reported, because printing the value itself would walk through the same
  // deep nesting again.
  if (depth > kMaxNesting) Fail("Nested too deep", v.isDict() ? Value("{...}") : Value("[...]"));
  bool ok = true;
  switch (tc->kind()) {
    case CORBA::tk_string:
      if (!v.isText()) Fail("Expected StringType", v);
      break;
    case CORBA::tk_short:
    case CORBA::tk_ushort:
    case CORBA::tk_long:
    case CORBA::tk_ulong:
      if (!v.isInt()) Fail("Expected IntegerType", v);
      break;
    case CORBA::tk_float:
    case CORBA::tk_double:
      if (!v.isReal()) Fail("Expected FloatType", v);
      break;
    case CORBA::tk_boolean:
      if (!v.isBool()) Fail("Expected BooleanType", v);
      break;
    case CORBA::tk_enum:
      if (!IsEnumItem(v, tc)) Fail("Expected EnumType", v);
      break;
    case CORBA::tk_struct:
    case CORBA::tk_except: {
      if (!v.isDict()) Fail("Expected StructType", v);
      // The type's members drive the loop, so each must be present, while additional dictionary
      // entries, such as the repository id, are not objected to.
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
        const char* name = tc->member_name(i);
        const Value* m = v.asDict().find(Value(name));
        if (!m) {
          zyn::Print(std::string("Missing Struct Attribute \"") + name + "\"");
          printOrbType(v, tc);
          throw TypeError(std::string("Missing Struct Attribute \"") + name + "\"");
        }
        CORBA::TypeCode_var mt = tc->member_type(i);
        // The call stands before `&& ok`; the other way round, one false result would skip the
        // check of the remaining members.
        ok = orbVerifyType(*m, mt, true, depth + 1) && ok;
      }
      break;
    }
    case CORBA::tk_alias: {
      CORBA::TypeCode_var content = tc->content_type();
      // The content is checked without its id: the value carries the alias's id, if one, and that
      // is compared at the end of this call.
      ok = orbVerifyType(v, content, false, depth + 1);
      break;
    }
    case CORBA::tk_union: {
      if (!v.isDict()) Fail("Expected UnionType", v);
      ok = false;
      std::vector<std::string> names;
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
        const char* name = tc->member_name(i);
        names.emplace_back(name);
        const Value* m = v.asDict().find(Value(name));
        // The first member in declaration order that the dictionary holds decides the result;
        // later ones are not looked at.
        if (!m) continue;
        CORBA::TypeCode_var mt = tc->member_type(i);
        ok = orbVerifyType(*m, mt, true, depth + 1);
        break;
      }
      if (!ok && names.size() > 1) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
        zyn::Print("ERROR Invalid Union. One of the following keys are not found " + list);
        zyn::Print(v.repr());
      }
      // Returns ahead of the id check, so an unmatched union is reported as false and not as a
      // wrong repository id.
      if (!ok) return false;
      break;
    }
    case CORBA::tk_sequence: {
      CORBA::TypeCode_var content = tc->content_type();
      // A sequence of octets is represented as one bytes value, not as a list of numbers.
      if (content->kind() == CORBA::tk_octet) {
        if (!v.isBytes()) {
          zyn::Print(v.repr());
          Fail("Expected octets", v);
        }
        break;
      }
      if (!v.isList()) Fail("Expected SequenceType", v);
      // Every item is checked even after one gave false; an empty list passes.
      for (const auto& item : v.asList()) ok = orbVerifyType(item, content, true, depth + 1) && ok;
      break;
    }
    default: break;  // recursive references and kinds the server interface does not use
  }
  if (checkRepoId) CheckRepoId(v, tc);
  return ok;
}

// Entry point for a whole value: starts at the outermost level with the id check switched on.
bool orbVerifyClass(const Value& v, CORBA::TypeCode_ptr classTc) { return orbVerifyType(v, classTc, true); }

}  // namespace ZynIDL::Utils
