// Values crossing between the program's own data (native values, FLUID elements, XML) and
// the IDL types of the server interface. Debug lines go to zyn::Print (standard output,
// captured by tests through zyn::SetStdOut).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <zynidl/Framework.h>
#include <zynidl/Utility.h>

#include "server_interface/ZynBlob.h"
#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"

namespace ZynIDL::Utils {

// The bytes of a blob, and a blob of bytes.
std::string BlobBytes(const Utility::Blob& blob);
Utility::Blob ToBlob(std::string_view bytes);

// --- value builders ---
Utility::DictionaryValue idlUtilityBoolean(bool v);
Utility::DictionaryValue idlUtilityInteger(std::int32_t v);
Utility::DictionaryValue idlUtilityFloat(float v);
Utility::DictionaryValue idlUtilityString(const zyn::Value& text);     // TypeError unless text
Utility::DictionaryValue idlUtilityUTFString(const zyn::Value& text);  // TypeError unless text
Utility::DictionaryValue idlUtilityBlob(std::string_view bytes);
Utility::DictionaryValue idlUtilityDateTime(std::uint32_t secondsSince1901);
Framework::DisplayName idlFrameworkDisplayName(const zyn::Value& text);

// --- text helpers (TypeError unless text / unless the value is of that kind) ---
std::string toUTFStrVal(const zyn::Value& text);
std::string toStrVal(const zyn::Value& text);
std::string fromUTFStrVal(const Utility::DictionaryValue& v);
std::string fromStrVal(const Utility::DictionaryValue& v);
// The text of a value the server sent as `kind`; a value of another kind is a TypeError that
// names what came ("<what>: isInteger sent where isUTFString was expected").
std::string textOf(const Utility::DictionaryValue& v, Utility::DictionaryElementType kind,
                   const std::string& what);

// --- dates: seconds since 1901-01-01 00:00:00 ---
zyn::DateTime idlDateTime2PyDate(double seconds);  // microseconds kept
// Fractions dropped; ValueError before 1901-01-01 00:00:00 or after 2037-02-06 06:28:15
// (the largest 32-bit count) rather than wrapping.
std::uint32_t PyDate2idlDateTime(const zyn::DateTime& t);
zyn::DateTime idlTimeStamp2PyDate(const Utility::TimeStamp& t);
Utility::DictionaryValue PyDate2idlUtilityDateTime(const zyn::DateTime& t);

// --- received dictionaries ---
// A native value of a received dictionary: a time stamp stays one, apart from numbers.
using NativeValue = std::variant<zyn::Value, Utility::TimeStamp>;
// Keys in the order of first appearance; a later equal key replaces the value in place.
using NativeDict = std::vector<std::pair<std::string, NativeValue>>;
using KeyMap = std::map<std::string, std::string, std::less<>>;
using ValueMap = std::map<std::string, std::function<NativeValue(const NativeValue&)>, std::less<>>;
const NativeValue* Find(const NativeDict& d, std::string_view key);

// A received dictionary as a log line shows it: " key=value" per entry, in its order, a time
// stamp as <time>, and *** for the value of a key that names a secret (it holds password,
// key, secret, token, hash or credential, in any case). Every logged dictionary goes
// through it, the debug log's included.
std::string LoggedEntries(const NativeDict& d);
bool IsSecretKey(std::string_view key);
// One value as it may be shown: its repr, or *** under a secret key.
std::string LoggedValue(std::string_view key, const zyn::Value& v);
// A received dictionary as it is printed: time stamps as dates, a secret key's value "***".
zyn::Dict LoggedDict(const NativeDict& d);
// A changed setting as the update reports it: "key: old->new".
std::string LoggedChange(std::string_view key, const zyn::Value& from, const zyn::Value& to);

// TypeError for an unknown discriminator. The value map is looked up by the received key,
// before the key map renames it.
NativeDict IDLDictionary2PyDict(const Utility::Dictionary& dict, const KeyMap* keyMap = nullptr,
                                const ValueMap* valueMap = nullptr);

// --- native values out ---
// Text, boolean, whole number, real; a dictionary at nesting 0 becomes a Dictionary, deeper
// an isBlob property blob. Anything else: TypeError (after a debug line).
using IDLValue = std::variant<Utility::DictionaryValue, Utility::Dictionary>;
IDLValue PyVal2IDLValue(const zyn::Value& v, int nesting = 0);

// Property blobs of native values: text as UTF string, dictionaries nested; anything else
// (numbers and booleans included) BlobUnsupportedKind.
// Nesting deeper than kMaxNesting is refused.
inline constexpr int kMaxNesting = 1000;
class PyVal2IDLBlopper : public ZynBlob::blopper {
 public:
  ZynBlob::Blopped blop(const zyn::Value& v) const override { return blopAt(v, 0); }

 private:
  ZynBlob::Blopped blopAt(const zyn::Value& v, int depth) const;
};

// --- FLUID ---
// ValueError / FluidKindError for an element kind without a form (ParamValueList among them).
Utility::DictionaryValue FluidValue2IDLValue(const zyn::Element& e);
Utility::Dictionary FluidPTL2IDLDict(const zyn::Element& ptl);
// Property blobs of FLUID elements: ParamValue_String, ParamValue_Binary (one "BINARYXML"
// entry), ParamTupleList (nested). Anything else BlobUnsupportedKind.
class FluidPTLBlopper : public ZynBlob::blopper {
 public:
  using ZynBlob::blopper::blop;
  ZynBlob::Blopped blop(const zyn::Element& e) const;
};
std::string FluidPT2Blop(const zyn::Element& e);

// --- snapshots ---
using ItemFilter = std::function<bool(const NativeDict&)>;
// event_info packets skipped; event_data packets giving a dictionary converted, filtered and
// passed to `sink`. Any other packet: TypeError after a debug line.
void ParseSnapShotPackets(const Utility::seqEventPackets& packets,
                          const std::function<void(NativeDict&&)>& sink, const KeyMap* keyMap = nullptr,
                          const ValueMap* valueMap = nullptr, const ItemFilter& filter = nullptr);
std::vector<NativeDict> ParseSnapShotPackets(const Utility::seqEventPackets& packets,
                                             const KeyMap* keyMap = nullptr,
                                             const ValueMap* valueMap = nullptr,
                                             const ItemFilter& filter = nullptr);
template <class Item>
std::vector<Item> ParseSnapShotPackets(const Utility::seqEventPackets& packets,
                                       const std::function<Item(NativeDict&&)>& factory,
                                       const KeyMap* keyMap = nullptr, const ValueMap* valueMap = nullptr,
                                       const ItemFilter& filter = nullptr) {
  std::vector<Item> out;
  ParseSnapShotPackets(
      packets, [&out, &factory](NativeDict&& d) { out.push_back(factory(std::move(d))); }, keyMap,
      valueMap, filter);
  return out;
}

// --- XML and messages ---
// Binary XML (plain or compressed) through the installed converter (zyn::SetBinaryXMLConverter),
// then the XML layer; their errors pass through.
zyn::Element ParseXMLData(std::string_view bytes);

struct TrMsgException : std::runtime_error {
  explicit TrMsgException(const std::string& reason) : std::runtime_error(reason), Reason(reason) {}
  std::string Reason;
};
// The library's TrMsgSubstitute as the programs' loader provides it (empty: none).
using TrMsgRenderer = std::function<std::string(std::string_view)>;
void SetTrMsgSubstitute(TrMsgRenderer renderer);
// The blob without its first four bytes, rendered; UsageError when no renderer is installed,
// ValueError for a blob shorter than four bytes.
TrMsgException ConvertTrMsgException(std::string_view blob);

}  // namespace ZynIDL::Utils

namespace ZynIDL::Utils {

// --- type checker (debugging aid) ---
// Checks a native value against an IDL type description: a struct as a dictionary by member
// name, a union as a dictionary of one member, an enum as its enumerator's name, octets as
// bytes, other sequences as lists. With `checkRepoId`, a dictionary checked against a
// description with a repository id must name it in its entry "_NP_RepositoryId" (an alias
// its own id, else the struct's or union's); other native values cannot carry one. A failed
// check writes its message and throws TypeError; a union value carrying none of its members
// returns false.
inline constexpr std::string_view kRepoIdKey = "_NP_RepositoryId";
// Values nested deeper than kMaxNesting fail.
bool orbVerifyType(const zyn::Value& v, CORBA::TypeCode_ptr tc, bool checkRepoId, int depth = 0);
// orbVerifyType with the repository-id check, against a class's description (its _tc_).
bool orbVerifyClass(const zyn::Value& v, CORBA::TypeCode_ptr classTc);
// "Object=<value>", "Type=", then one line per element of the description.
void printOrbType(const zyn::Value& v, CORBA::TypeCode_ptr tc);

}  // namespace ZynIDL::Utils
