// What the program knows of the job store's records: the keys of a job item, the job types,
// the three 32-bit status words with their bit names and masks, the job-store key (JSK)
// that names documents, pages, flats and separations and the texts that describe it, the
// adapters over the two versions of a job's resource-mapping data and the WUN map
// normalisation. Failures are zyn::Error kinds (support/core/Value.h) naming the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/core/Value.h"

namespace ZynJobStoreDefs {

// ---- job items ---------------------------------------------------------------------------

inline constexpr std::string_view kJobID = "ID";
inline constexpr std::string_view kJobType = "TYPE";
inline constexpr std::string_view kOrderNumber = "ORDER_NUMBER";
inline constexpr std::string_view kName = "NAME";
inline constexpr std::string_view kJobDescription = "JB_DESC";  // the job ticket
inline constexpr std::string_view kGraphData = "OPER_GRAPH";    // the operation graph blob
inline constexpr std::string_view kOperationParams = "OPER_PS";
inline constexpr std::string_view kOperationParamDependencies = "OPER_PD";
inline constexpr std::string_view kDifferentProcessingParams = "OPER_DPD";
inline constexpr std::string_view kThreadStatus = "THREAD_STATUS";  // texts "<operation>#<word>"
inline constexpr std::string_view kBitField = "BITFIELD";
inline constexpr std::string_view kExtBitField = "EXT_BITFIELD";

// The display text of a job type by its value.
inline constexpr std::array<std::pair<int, std::string_view>, 4> JobTypes{{
    {0, "Job"}, {1, "HotTicket"}, {2, "PublicPageStore"}, {3, "System"}}};
// The text of a type, nothing for an unknown value.
std::optional<std::string_view> JobTypeText(std::int64_t type);

// ---- status words ------------------------------------------------------------------------

// Bit n of a status word is named by entry n (mask 2^n).
using BitNames = std::array<std::string, 32>;
const BitNames& BITFIELD_ENUMS();
const BitNames& EXT_BITFIELD_ENUMS();
// Bits 12 to 31 are named "THREAD_STATUS_0x" and the mask in eight upper-case hex digits.
const BitNames& THREAD_STATUS_ENUMS();

class BitFieldMap {
 public:
  // ValueError unless there are exactly 32 names, all different.
  explicit BitFieldMap(const std::vector<std::string>& names);
  // The mask of a name; KeyError for a name not in the map.
  std::uint32_t operator[](std::string_view name) const;
  // The masks of the names combined (a name given twice counts once).
  std::uint32_t getBits(const std::vector<std::string>& names) const;
  // The names of the set bits 0..31 in bit order, joined with "|"; "" for 0.
  std::string getString(std::int64_t word) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

const BitFieldMap& BITFIELD_BFM();
const BitFieldMap& EXT_BITFIELD_BFM();
const BitFieldMap& THREAD_STATUS_BFM();

// Of the bit field.
inline constexpr std::uint32_t MASK_DELETED = 1u << 15;       // "Deleted"
inline constexpr std::uint32_t MASK_TASK_WAITING = 1u << 29;  // "Task Waiting"
inline constexpr std::uint32_t MASK_INPUT_ACTIVE = 1u << 19;  // "Input Active"
inline constexpr std::uint32_t MASK_ISARCHIVED = 1u << 18;    // "Archived"
// Of the extended bit field.
inline constexpr std::uint32_t MASK_ISIMPORTED = 1u << 3;        // "Is Imported"
inline constexpr std::uint32_t MASK_WRONG_MEDIA = 1u << 0;       // "Wrong Media"
inline constexpr std::uint32_t MASK_HAS_ACTIVE_TASKS = 1u << 9;  // "Has active tasks"
// Of the thread status.
inline constexpr std::uint32_t MASK_ALL_OUTPUT_READY = 0x20;  // "AllOutputReady"
inline constexpr std::uint32_t MASK_FLOW_ACTIVE = 0x402;      // "Processing", "Queued"
inline constexpr std::uint32_t MASK_FLOW_FINISHED = 0x34;     // "Hold", "Finished", "AllOutputReady"
inline constexpr std::uint32_t MASK_IDLE = 0x1;
inline constexpr std::uint32_t MASK_PROCESSING = 0x2;
inline constexpr std::uint32_t MASK_QUEUED = 0x400;

// "<operation>#<decimal word>", split at its one "#"; ValueError otherwise.
std::pair<std::string, std::int64_t> SplitThreadStatus(std::string_view text);

class ThreadStatus {
 public:
  // From thread-status texts, each read by SplitThreadStatus.
  explicit ThreadStatus(const std::vector<std::string>& texts);
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }
  // Each entry as "<operation>#<status names>", joined with a blank.
  std::string str() const;
  // Each entry through a template whose two "%s" take the operation and the status names
  // ("%%" is a percent sign), joined with `separator`; ValueError for another template.
  std::string asString(std::string_view separator, std::string_view templ) const;

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

// ---- job-store keys ----------------------------------------------------------------------

class JSK;

// How a caller describes its job to the key texts. The base answers as a job without
// documents names, remapping, versions or parts. A subclass whose getPartInfo answers must
// also answer getPagePartName and getRemappedPage.
class JSKDisplayInfo {
 public:
  virtual ~JSKDisplayInfo() = default;
  virtual std::optional<std::string> getDocumentName(const JSK& key) const;
  virtual bool getMultiWeb() const;
  virtual std::int64_t getSignatureRemapping(std::int64_t signature) const;
  virtual std::string getSignaturePrefix(std::int64_t signature) const;
  // None, or a list or dictionary with one entry per version of the job.
  virtual zyn::Value getVersionInfo() const;
  // None when the job has no part information.
  virtual zyn::Value getPartInfo() const;
  // UsageError in the base.
  virtual std::optional<std::string> getPagePartName(std::int64_t runListPos) const;
  virtual std::int64_t getRemappedPage(std::int64_t runListPos) const;

  static const JSKDisplayInfo& Base();
};

struct SignatureKey {
  std::int64_t signature = 0;
  std::int64_t web = 0;
  char side = 'F';  // 'F' front, 'B' back
  auto operator<=>(const SignatureKey&) const = default;
};

struct JSKFields {
  std::optional<std::string> id1, id2, flat, background, runlistpos, document, edition, page,
      separation;
  bool operator==(const JSKFields&) const = default;
};

// The pattern of a key text other than "Input", matched from the start (ECMAScript).
inline constexpr const char* kJSKPattern =
    R"((\d+)\.(\d+)(?:%(S\d+F\d+(?:F|B)))?(?:~(\d+|S\d+F\d+(?:F|B)))?(?:\$(\d+))?)"
    R"((?:;V(\d+))?(?:#(\d+|B))?(?::(.+))?$)";
// Longer key texts are refused; real keys are short.
inline constexpr std::size_t kMaxKeyText = 1024;

// A key such as "12.3%S0F1B:C": id1 "." id2, then optionally "%" flat, "~" background or
// run-list position, "$" document, ";V" edition, "#" page ("B": blank), ":" separation.
// Flats and backgrounds are signature keys "S<sig>F<web><F|B>". "Input" is the input key.
class JSK {
 public:
  // ValueError for a text that is not a key.
  explicit JSK(std::string_view text);
  explicit JSK(JSKFields fields) : f_(std::move(fields)) { readSignatures(); }

  const JSKFields& fields() const { return f_; }
  const std::optional<std::string>& id1() const { return f_.id1; }
  const std::optional<std::string>& id2() const { return f_.id2; }
  const std::optional<std::string>& flat() const { return f_.flat; }
  const std::optional<std::string>& background() const { return f_.background; }
  const std::optional<std::string>& runlistpos() const { return f_.runlistpos; }
  const std::optional<std::string>& document() const { return f_.document; }
  const std::optional<std::string>& edition() const { return f_.edition; }
  const std::optional<std::string>& page() const { return f_.page; }
  const std::optional<std::string>& separation() const { return f_.separation; }

  bool isInput() const;
  bool isBlankPage() const;
  bool isFlat() const;
  bool isDocument() const;  // a document, no separation, not a blank page
  JSK getDocumentKey() const;  // without background, page and separation
  JSK getNonSepKey() const;    // without separation

  std::string str() const;   // the key text
  std::string full() const;  // "12.3_Flat=S0F1B_Sep=C"
  std::string repr() const;  // "<JSK 12.3%S0F1B:C>"

  // Numbers compare as whole numbers, flats and backgrounds as (signature, web, side),
  // separations as texts with an absent one first. ValueError when a number, flat or
  // background is present in one key only, or a field cannot be read as its kind.
  static int Compare(const JSK& a, const JSK& b);
  friend bool operator<(const JSK& a, const JSK& b) { return Compare(a, b) < 0; }
  friend bool operator==(const JSK& a, const JSK& b) { return a.f_ == b.f_; }
  std::size_t hash() const;

  // The texts for users. Each needs its field (ValueError without it).
  std::string getFullDocument() const;  // "Document 0"
  std::string getFullPage() const;      // "Blank Page", "Page 4" (the page + 1)
  std::string getFullRunListPos(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;
  std::string getFullBackGround(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;
  std::string getFullFlat(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;
  std::string getSeparation() const;
  std::string getFullSeparation() const;  // C, M, Y, K spelt out
  std::string getFullEdition(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;
  std::string toFullMessage(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;
  std::string uiMessage(const JSKDisplayInfo& info = JSKDisplayInfo::Base()) const;

 private:
  void readSignatures();

  JSKFields f_;
  // The flat and the background read once, for ordering; unset when absent or not of the
  // plain form (ordering then reads the text itself).
  std::optional<SignatureKey> flatKey_, backgroundKey_;
};

// "S<sig>F<web><F|B>" from the start of the text; ValueError otherwise.
SignatureKey parseSignatureFlatKey(std::string_view text);
// "Sig 1 Front", or "Sig 1 Web 2 Back" for a web other than the first or a multi-web job.
std::string getFullImposeKey(std::string_view signatureKey,
                             const JSKDisplayInfo& info = JSKDisplayInfo::Base());
std::string constructRanges(const std::vector<std::string>& versions);
// "(V1,2)" with the distinct versions ascending, or "(All Versions)" when the display
// information's versions number as many as the distinct ones. `limitKeys` is accepted and
// not applied. ValueError for no versions or a version that is not a whole number.
std::string addVersionsToMessage(const std::vector<std::string>& versions,
                                 const JSKDisplayInfo& info = JSKDisplayInfo::Base(),
                                 int limitKeys = 5);
// The separation text as it is.
std::string decodeSeparation(std::string_view value);

// ---- resource-mapping data ---------------------------------------------------------------

inline constexpr std::string_view kOperationWUNMap = "OperationWUNMap";
inline constexpr std::string_view kLinkedResourceMappings = "LinkedResourceMappings";
inline constexpr std::string_view kRIOMap = "RIOMap";
inline constexpr std::string_view kLinkedResourceRIOMap = "LinkedResourceRIOMap";
inline constexpr std::string_view kJS2SSMap = "JS2SSMap";
inline constexpr std::string_view kSS2RioMap = "SS2RioMap";

// Applied by getRIOForJSResourceID2 to a RIO entry.
using RioFunction = std::function<zyn::Value(const zyn::Value&)>;

// The operations over either version of the data. Look-ups of a map that the data lacks,
// or that is not a dictionary, are KeyError or TypeError naming it.
class RioDataAdapter {
 public:
  RioDataAdapter(zyn::Dict data, RioFunction function)
      : data_(std::make_shared<const zyn::Dict>(std::move(data))), function_(std::move(function)) {}
  // Over the caller's data, which must outlive the adapter: no copy of it is made.
  RioDataAdapter(const zyn::Dict* borrowed, RioFunction function)
      : data_(std::shared_ptr<const zyn::Dict>(), borrowed), function_(std::move(function)) {}
  virtual ~RioDataAdapter() = default;

  const zyn::Dict& data() const { return *data_; }
  const zyn::Value& getOperationWUNMap() const;
  // The RIO key of a job-store resource id, none when there is none.
  virtual zyn::Value getRIOKeyForJSResourceID(const zyn::Value& id) const = 0;
  // UsageError for the first version.
  virtual zyn::Value getLinkedRIOKeyForJSResourceID(const zyn::Value& id) const = 0;
  virtual const zyn::Value& getRIOMap() const = 0;
  virtual const zyn::Value& getLinkedRIOMap() const = 0;
  // The RIO map's entry for the id's RIO key, or none.
  zyn::Value getRIOForJSResourceID(const zyn::Value& id) const;
  // The function's result for that entry, or an empty dictionary when there is none;
  // UsageError when the adapter was made without a function.
  zyn::Value getRIOForJSResourceID2(const zyn::Value& id) const;
  // The "LinkedResourceMappings" entry of the id's RIO key, or `fallback`.
  zyn::Value getLinkedResourceMap(const zyn::Value& id, const zyn::Value& fallback) const;
  // The linked RIO map's entry; KeyError for an unknown key.
  const zyn::Value& getLinkedRIO(const zyn::Value& rioKey) const;
  virtual std::string str() const = 0;

 protected:
  const zyn::Value& member(std::string_view key) const;

 private:
  std::shared_ptr<const zyn::Dict> data_;
  RioFunction function_;
};

// The first-version adapter when the data has "RIOMap", else the second.
std::unique_ptr<RioDataAdapter> GetRioDataAdapter(zyn::Dict data, RioFunction function = {});

// Each WUN key text of every operation to its normalised text ("Input" and "Output" to
// themselves). ValueError for a key that does not parse or a document without an
// "OriginalFilename" in the RIO of its first input.
std::map<std::string, std::string> NormWunMap(const RioDataAdapter& adapter);
std::map<std::string, std::string> NormWunMap(const zyn::Dict& data);

}  // namespace ZynJobStoreDefs

template <>
struct std::hash<ZynJobStoreDefs::JSK> {
  std::size_t operator()(const ZynJobStoreDefs::JSK& k) const { return k.hash(); }
};
