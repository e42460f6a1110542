#include "server_interface/ZynJobStoreDefs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <regex>
#include <set>
#include <unordered_map>

namespace ZynJobStoreDefs {

using zyn::Dict;
using zyn::KeyError;
using zyn::UsageError;
using zyn::Value;
using zyn::ValueError;

namespace {

std::string Quoted(std::string_view text) { return zyn::QuoteText(text); }

// Whole numbers of any length, an optional sign and leading zeros allowed, compared without
// converting them.
struct Whole {
  bool negative = false;
  std::string_view digits;  // without leading zeros; empty for zero
};

Whole ReadWhole(std::string_view text) {
  Whole w;
  std::string_view t = text;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    w.negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw ValueError("not a whole number: " + Quoted(text));
  while (!t.empty() && t[0] == '0') t.remove_prefix(1);
  w.digits = t;
  if (t.empty()) w.negative = false;
  return w;
}

int CompareMagnitude(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Equal texts are equal without being read, so that two "Input" keys compare equal.
int CompareWhole(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const Whole x = ReadWhole(a), y = ReadWhole(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int c = CompareMagnitude(x.digits, y.digits);
  return x.negative ? -c : c;
}

// The whole number without sign and leading zeros, as text ("0" for zero).
std::string WholeText(std::string_view text) {
  const Whole w = ReadWhole(text);
  std::string out = w.negative ? "-" : "";
  out += w.digits.empty() ? std::string_view("0") : w.digits;
  return out;
}

std::int64_t ToInt64(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw ValueError("not a whole number in range: " + Quoted(text));
  return v;
}

std::int64_t PlusOne(std::int64_t v, std::string_view what) {
  if (v == INT64_MAX) throw ValueError(std::string(what) + " out of range");
  return v + 1;
}

const std::string& Need(const std::optional<std::string>& field, const char* what,
                        const JSK& key) {
  if (!field) throw ValueError("key " + Quoted(key.str()) + " has no " + what);
  return *field;
}

BitNames MakeNames(std::initializer_list<std::string_view> first) {
  BitNames names;
  std::size_t i = 0;
  for (std::string_view n : first) names[i++] = std::string(n);
  for (; i < names.size(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "THREAD_STATUS_0x%08X", 1u << i);
    names[i] = buf;
  }
  return names;
}

std::vector<std::string> AsVector(const BitNames& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

std::optional<std::string_view> JobTypeText(std::int64_t type) {
  for (const auto& [value, text] : JobTypes)
    if (value == type) return text;
  return std::nullopt;
}

// ---- status words ------------------------------------------------------------------------

const BitNames& BITFIELD_ENUMS() {
  static const BitNames names = MakeNames({
      "Error", "Manual Hold", "Hard Proof", "Soft Proof", "After Hours", "Proof Rejected",
      "RunList Milestone", "Job Milestone", "Result Milestone", "Job Locked", "Runlist Locked",
      "Zombie Lock", "Runlist complete", "Delete Request", "Deleting", "Deleted",
      "Archive Request", "Archiving", "Archived", "Input Active", "Warning Notification",
      "User Interaction Notification", "Informational Notification", "Group Complete",
      "Group Not Complete", "All Output Ready", "Job Hold", "Edit Hold", "Task Aborted",
      "Task Waiting", "New Documents Arrived", "Error Notification"});
  return names;
}

const BitNames& EXT_BITFIELD_ENUMS() {
  static const BitNames names = MakeNames({
      "Wrong Media", "Web Proof", "Is Importing", "Is Imported", "Input Not Empty",
      "User Task Hold", "Job Busy", "Proofline Notification", "Jobdescription contains Wuns",
      "Has active tasks", "Resource checked out", "Job is offline", "Job is just cloned",
      "Accounting", "Exists remote", "Ready for plating", "Plating Reached", "Job Handled",
      "Job rejected", "Wait for results", "All Plates Ready for Plating", "Multi Web",
      "Archiving Error", "Tolvik", "PrintBuyer Initiated", "Setup by Customer needed",
      "Setup by Printer needed", "Init JDF Info done", "Tradepost", "Ganged Job",
      "Ganging Job", "Sign and Display"});
  return names;
}

const BitNames& THREAD_STATUS_ENUMS() {
  static const BitNames names = MakeNames({
      "Idle", "Processing", "Hold", "Error", "Finished", "AllOutputReady", "Abort",
      "ErrorNotification", "WarningNotification", "UserInteractionNotification", "Queued",
      "ReadyForPlating"});
  return names;
}

BitFieldMap::BitFieldMap(const std::vector<std::string>& names) : names_(names) {
  if (names_.size() != 32)
    throw ValueError("a bit field map needs 32 names, got " + std::to_string(names_.size()));
  std::set<std::string_view> seen;
  for (const std::string& n : names_)
    if (!seen.insert(n).second) throw ValueError("bit name given twice: " + Quoted(n));
}

std::uint32_t BitFieldMap::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return 1u << i;
  throw KeyError("no bit named " + Quoted(name));
}

std::uint32_t BitFieldMap::getBits(const std::vector<std::string>& names) const {
  std::uint32_t bits = 0;
  for (const std::string& n : names) bits |= (*this)[n];
  return bits;
}

std::string BitFieldMap::getString(std::int64_t word) const {
  std::string out;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if ((word & (std::int64_t{1} << i)) == 0) continue;
    if (!out.empty()) out += '|';
    out += names_[i];
  }
  return out;
}

const BitFieldMap& BITFIELD_BFM() {
  static const BitFieldMap map(AsVector(BITFIELD_ENUMS()));
  return map;
}
const BitFieldMap& EXT_BITFIELD_BFM() {
  static const BitFieldMap map(AsVector(EXT_BITFIELD_ENUMS()));
  return map;
}
const BitFieldMap& THREAD_STATUS_BFM() {
  static const BitFieldMap map(AsVector(THREAD_STATUS_ENUMS()));
  return map;
}

std::pair<std::string, std::int64_t> SplitThreadStatus(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos || text.find('#', hash + 1) != std::string_view::npos)
    throw ValueError("a thread status needs one '#': " + Quoted(text));
  const std::string_view word = text.substr(hash + 1);
  std::int64_t status = 0;
  const bool sign = !word.empty() && word[0] == '-';
  const bool digits = word.size() > (sign ? 1u : 0u) &&
                      std::all_of(word.begin() + (sign ? 1 : 0), word.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
  if (!digits || ec != std::errc() || end != word.data() + word.size())
    throw ValueError("not a thread status word: " + Quoted(text));
  return {std::string(text.substr(0, hash)), status};
}

ThreadStatus::ThreadStatus(const std::vector<std::string>& texts) {
  entries_.reserve(texts.size());
  for (const std::string& t : texts) entries_.push_back(SplitThreadStatus(t));
}

std::string ThreadStatus::str() const { return asString(" ", "%s#%s"); }

std::string ThreadStatus::asString(std::string_view separator, std::string_view templ) const {
  // Check the template once: exactly two "%s", other percent signs doubled.
  std::size_t places = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') continue;
    if (i + 1 < templ.size() && (templ[i + 1] == 's' || templ[i + 1] == '%')) {
      places += templ[i + 1] == 's';
      ++i;
      continue;
    }
    throw ValueError("a thread-status template takes only %s and %%: " + Quoted(templ));
  }
  if (places != 2)
    throw ValueError("a thread-status template needs two %s: " + Quoted(templ));
  std::string out;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    if (e) out += separator;
    const std::string names = THREAD_STATUS_BFM().getString(entries_[e].second);
    const std::string* args[] = {&entries_[e].first, &names};
    std::size_t next = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
      if (templ[i] == '%') {
        out += templ[i + 1] == 's' ? *args[next++] : std::string("%");
        ++i;
      } else {
        out += templ[i];
      }
    }
  }
  return out;
}

// ---- display information -----------------------------------------------------------------

std::optional<std::string> JSKDisplayInfo::getDocumentName(const JSK&) const { return {}; }
bool JSKDisplayInfo::getMultiWeb() const { return false; }
std::int64_t JSKDisplayInfo::getSignatureRemapping(std::int64_t signature) const {
  return signature;
}
std::string JSKDisplayInfo::getSignaturePrefix(std::int64_t) const { return ""; }
Value JSKDisplayInfo::getVersionInfo() const { return {}; }
Value JSKDisplayInfo::getPartInfo() const { return {}; }
std::optional<std::string> JSKDisplayInfo::getPagePartName(std::int64_t) const {
  throw UsageError("display information with part information must name page parts");
}
std::int64_t JSKDisplayInfo::getRemappedPage(std::int64_t) const {
  throw UsageError("display information with part information must remap pages");
}
const JSKDisplayInfo& JSKDisplayInfo::Base() {
  static const JSKDisplayInfo base;
  return base;
}

// ---- keys --------------------------------------------------------------------------------

namespace {

// kMaxKeyText: std::regex matches by recursion, one level per character, and texts of
// some ten thousand characters overflow a thread's stack. Real keys are short.
const std::regex& KeyPattern() {
  static const std::regex pattern(kJSKPattern);
  return pattern;
}

const std::regex& SignaturePattern() {
  static const std::regex pattern(R"(S(\d+)F(\d+)(F|B))");
  return pattern;
}

std::optional<std::string> Group(const std::cmatch& m, int i) {
  if (!m[i].matched) return std::nullopt;
  return m[i].str();
}

int CompareNumbers(const std::optional<std::string>& a, const std::optional<std::string>& b,
                   const char* what) {
  if (!a && !b) return 0;
  if (!a || !b)
    throw ValueError(std::string("keys cannot be ordered: ") + what + " " +
                     Quoted(a ? *a : *b) + " against none");
  return CompareWhole(*a, *b);
}

int CompareSignatures(const std::optional<std::string>& a, const std::optional<SignatureKey>& ka,
                      const std::optional<std::string>& b, const std::optional<SignatureKey>& kb,
                      const char* what) {
  if (!a && !b) return 0;
  if (!a || !b)
    throw ValueError(std::string("keys cannot be ordered: ") + what + " " +
                     Quoted(a ? *a : *b) + " against none");
  if (*a == *b) return 0;
  const auto c = (ka ? *ka : parseSignatureFlatKey(*a)) <=> (kb ? *kb : parseSignatureFlatKey(*b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// "S<digits>F<digits><F|B>" and nothing else, as the key pattern accepts it; nothing for any
// other text or numbers out of range.
std::optional<SignatureKey> PlainSignature(const std::optional<std::string>& text) {
  if (!text || text->size() < 5 || (*text)[0] != 'S') return std::nullopt;
  const char* p = text->data() + 1;
  const char* end = text->data() + text->size();
  SignatureKey k;
  auto r = std::from_chars(p, end, k.signature);
  if (r.ec != std::errc() || r.ptr == p || *r.ptr != 'F' || p[0] == '-') return std::nullopt;
  p = r.ptr + 1;
  r = std::from_chars(p, end, k.web);
  if (r.ec != std::errc() || r.ptr == p || p[0] == '-' || end - r.ptr != 1) return std::nullopt;
  k.side = *r.ptr;
  if (k.side != 'F' && k.side != 'B') return std::nullopt;
  return k;
}

void Append(std::string& out, std::string_view mark, const std::optional<std::string>& field) {
  if (!field) return;
  out += mark;
  out += *field;
}

}  // namespace

JSK::JSK(std::string_view text) {
  if (text == "Input") {
    f_.id1 = "Input";
    return;
  }
  if (text.size() > kMaxKeyText)
    throw ValueError("job-store key longer than " + std::to_string(kMaxKeyText) + " bytes: " +
                     Quoted(text.substr(0, 32)) + "...");
  std::cmatch m;
  if (!std::regex_search(text.data(), text.data() + text.size(), m, KeyPattern(),
                         std::regex_constants::match_continuous))
    throw ValueError("not a job-store key: " + Quoted(text));
  f_.id1 = Group(m, 1);
  f_.id2 = Group(m, 2);
  f_.flat = Group(m, 3);
  if (auto tilde = Group(m, 4)) {
    if (tilde->find('S') != std::string::npos)
      f_.background = std::move(tilde);
    else
      f_.runlistpos = std::move(tilde);
  }
  f_.document = Group(m, 5);
  f_.edition = Group(m, 6);
  f_.page = Group(m, 7);
  f_.separation = Group(m, 8);
  if (str() != text)
    throw ValueError("job-store key " + Quoted(text) + " reads back as " + Quoted(str()));
  readSignatures();
}

void JSK::readSignatures() {
  flatKey_ = PlainSignature(f_.flat);
  backgroundKey_ = PlainSignature(f_.background);
}

bool JSK::isInput() const { return f_.id1 == "Input" && !f_.id2; }
bool JSK::isBlankPage() const { return f_.page == "B"; }
bool JSK::isFlat() const { return f_.flat.has_value(); }
bool JSK::isDocument() const {
  return f_.document.has_value() && !f_.separation && !isBlankPage();
}

JSK JSK::getDocumentKey() const {
  JSKFields f = f_;
  f.background.reset();
  f.page.reset();
  f.separation.reset();
  return JSK(std::move(f));
}

JSK JSK::getNonSepKey() const {
  JSKFields f = f_;
  f.separation.reset();
  return JSK(std::move(f));
}

namespace {

// The marks before the fields after id1 "." id2, in writing order: flat, background,
// run-list position, document, edition, page, separation.
using Marks = std::array<std::string_view, 7>;
constexpr Marks kTextMarks{"%", "~", "~", "$", ";V", "#", ":"};
constexpr Marks kFullMarks{"_Flat=", "_BackGround=", "_RLPos=", "_Doc=", "_Edition=", "_Page=",
                           "_Sep="};

std::string Write(const JSKFields& f, const Marks& marks) {
  std::string out = f.id1.value_or("") + "." + f.id2.value_or("");
  const std::optional<std::string>* fields[] = {&f.flat,     &f.background, &f.runlistpos,
                                                &f.document, &f.edition,    &f.page,
                                                &f.separation};
  for (std::size_t i = 0; i < marks.size(); ++i) Append(out, marks[i], *fields[i]);
  return out;
}

}  // namespace

std::string JSK::str() const { return isInput() ? "Input" : Write(f_, kTextMarks); }
std::string JSK::full() const { return isInput() ? "Input" : Write(f_, kFullMarks); }
std::string JSK::repr() const { return "<JSK " + str() + ">"; }

int JSK::Compare(const JSK& a, const JSK& b) {
  const JSKFields &x = a.f_, &y = b.f_;
  if (int c = CompareNumbers(x.id1, y.id1, "id1")) return c;
  if (int c = CompareNumbers(x.id2, y.id2, "id2")) return c;
  if (int c = CompareSignatures(x.flat, a.flatKey_, y.flat, b.flatKey_, "flat")) return c;
  if (int c = CompareSignatures(x.background, a.backgroundKey_, y.background, b.backgroundKey_,
                                "background"))
    return c;
  if (int c = CompareNumbers(x.runlistpos, y.runlistpos, "run-list position")) return c;
  if (int c = CompareNumbers(x.document, y.document, "document")) return c;
  if (int c = CompareNumbers(x.edition, y.edition, "edition")) return c;
  // "B" is not a number: a blank page orders only against another blank page.
  if (int c = CompareNumbers(x.page, y.page, "page")) return c;
  if (x.separation == y.separation) return 0;
  if (!x.separation) return -1;
  if (!y.separation) return 1;
  return *x.separation < *y.separation ? -1 : 1;
}

std::size_t JSK::hash() const {
  std::size_t h = 0;
  for (const auto* field : {&f_.id1, &f_.id2, &f_.flat, &f_.background, &f_.runlistpos,
                            &f_.document, &f_.edition, &f_.page, &f_.separation}) {
    const std::size_t v = *field ? std::hash<std::string>()(**field) : 0x9e3779b9u;
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

std::string JSK::getFullDocument() const {
  return "Document " + Need(f_.document, "document", *this);
}

std::string JSK::getFullPage() const {
  const std::string& page = Need(f_.page, "page", *this);
  if (page == "B") return "Blank Page";
  return "Page " + std::to_string(PlusOne(ToInt64(page), "page"));
}

std::string JSK::getFullRunListPos(const JSKDisplayInfo& info) const {
  const std::int64_t pos = ToInt64(Need(f_.runlistpos, "run-list position", *this));
  if (!info.getPartInfo().isNone()) {
    const std::optional<std::string> part = info.getPagePartName(pos);
    const std::int64_t remapped = info.getRemappedPage(pos);
    if (remapped != pos || part)
      return part.value_or("") + " Page " + std::to_string(remapped);
  }
  return "Run List Index " + std::to_string(PlusOne(pos, "run-list position"));
}

std::string JSK::getFullBackGround(const JSKDisplayInfo& info) const {
  return "Background " + getFullImposeKey(Need(f_.background, "background", *this), info);
}

std::string JSK::getFullFlat(const JSKDisplayInfo& info) const {
  return getFullImposeKey(Need(f_.flat, "flat", *this), info);
}

std::string JSK::getSeparation() const {
  return decodeSeparation(Need(f_.separation, "separation", *this));
}

std::string JSK::getFullSeparation() const {
  const std::string& sep = Need(f_.separation, "separation", *this);
  if (sep == "C") return "Cyan";
  if (sep == "M") return "Magenta";
  if (sep == "Y") return "Yellow";
  if (sep == "K") return "Black";
  return getSeparation();
}

std::string JSK::getFullEdition(const JSKDisplayInfo& info) const {
  return addVersionsToMessage({Need(f_.edition, "edition", *this)}, info);
}

std::string JSK::toFullMessage(const JSKDisplayInfo& info) const {
  std::string out;
  if (f_.document && !isBlankPage()) {
    const std::optional<std::string> name = info.getDocumentName(*this);
    out = name ? *name : getFullDocument();
  }
  if (f_.page) {
    if (!out.empty()) out += ' ';
    out += getFullPage();
  }
  if (f_.runlistpos) out += getFullRunListPos(info);
  if (f_.background) out += getFullBackGround(info);
  if (f_.flat) out += getFullFlat(info);
  if (f_.separation) {
    if (!out.empty()) out += ' ';
    out += getFullSeparation();
  }
  if (f_.edition) out += " " + getFullEdition(info);
  return out;
}

std::string JSK::uiMessage(const JSKDisplayInfo& info) const {
  return toFullMessage(info) + " [" + str() + "]";
}

SignatureKey parseSignatureFlatKey(std::string_view text) {
  // Only the start of the text takes part (see kMaxKeyText): a match that the cut would
  // change has a number of more than 19 digits, refused either way.
  const std::string_view head = text.substr(0, 64);
  std::cmatch m;
  if (!std::regex_search(head.data(), head.data() + head.size(), m, SignaturePattern(),
                         std::regex_constants::match_continuous))
    throw ValueError("not a signature key: " + Quoted(head));
  return {ToInt64(std::string_view(m[1].first, m[1].length())),
          ToInt64(std::string_view(m[2].first, m[2].length())), *m[3].first};
}

std::string getFullImposeKey(std::string_view signatureKey, const JSKDisplayInfo& info) {
  const SignatureKey k = parseSignatureFlatKey(signatureKey);
  const std::string signature =
      info.getSignaturePrefix(k.signature) +
      std::to_string(PlusOne(info.getSignatureRemapping(k.signature), "signature"));
  const char* side = k.side == 'F' ? "Front" : "Back";
  if (k.web != 0 || info.getMultiWeb())
    return "Sig " + signature + " Web " + std::to_string(PlusOne(k.web, "web")) + " " + side;
  return "Sig " + signature + " " + side;
}

std::string constructRanges(const std::vector<std::string>& versions) {
  std::string out;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) out += ',';
    out += versions[i];
  }
  return out;
}

std::string addVersionsToMessage(const std::vector<std::string>& versions,
                                 const JSKDisplayInfo& info, int /*limitKeys*/) {
  if (versions.empty()) throw ValueError("a version text needs at least one version");
  std::vector<std::string> distinct;
  for (const std::string& v : versions) distinct.push_back(WholeText(v));
  std::sort(distinct.begin(), distinct.end(),
            [](const std::string& a, const std::string& b) { return CompareWhole(a, b) < 0; });
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const Value all = info.getVersionInfo();
  if (!all.isNone()) {
    const std::size_t size = all.isDict() ? all.asDict().size() : all.items().size();
    if (size == distinct.size()) return "(All Versions)";
  }
  return "(V" + constructRanges(distinct) + ")";
}

std::string decodeSeparation(std::string_view value) { return std::string(value); }

// ---- resource-mapping data ---------------------------------------------------------------

namespace {

const Dict& AsDict(const Value& map, std::string_view name) {
  if (!map.isDict())
    throw zyn::TypeError(std::string(name) + " is a " + map.kindName() + ", not a dict");
  return map.asDict();
}

std::string KeysRepr(const Value& map, std::string_view name) {
  return Value(AsDict(map, name).keys()).repr();
}

class AdapterV1 final : public RioDataAdapter {
 public:
  using RioDataAdapter::RioDataAdapter;
  Value getRIOKeyForJSResourceID(const Value& id) const override { return id; }
  Value getLinkedRIOKeyForJSResourceID(const Value&) const override {
    throw UsageError("resource-mapping data of the first version has no linked RIO keys");
  }
  const Value& getRIOMap() const override { return member(kRIOMap); }
  const Value& getLinkedRIOMap() const override { return member(kLinkedResourceRIOMap); }
  std::string str() const override { return "<RIOAdapterV1 " + KeysRepr(getRIOMap(), kRIOMap) + ">"; }
};

class AdapterV2 final : public RioDataAdapter {
 public:
  using RioDataAdapter::RioDataAdapter;
  Value getRIOKeyForJSResourceID(const Value& id) const override {
    const Value* entry = AsDict(member(kJS2SSMap), kJS2SSMap).find(id);
    if (!entry) return {};
    return AsDict(*entry, kJS2SSMap).at(Value("RL"));
  }
  Value getLinkedRIOKeyForJSResourceID(const Value& id) const override {
    return getRIOKeyForJSResourceID(id);
  }
  const Value& getRIOMap() const override { return member(kSS2RioMap); }
  const Value& getLinkedRIOMap() const override { return member(kSS2RioMap); }
  std::string str() const override {
    return "<RIOAdapterV2 " + KeysRepr(getRIOMap(), kSS2RioMap) + ">";
  }
};

}  // namespace

const Value& RioDataAdapter::member(std::string_view key) const {
  return data_->at(Value(key));
}

const Value& RioDataAdapter::getOperationWUNMap() const { return member(kOperationWUNMap); }

Value RioDataAdapter::getRIOForJSResourceID(const Value& id) const {
  const Value key = getRIOKeyForJSResourceID(id);
  if (key.isNone()) return {};
  const Value* rio = AsDict(getRIOMap(), "the RIO map").find(key);
  return rio ? *rio : Value();
}

Value RioDataAdapter::getRIOForJSResourceID2(const Value& id) const {
  if (!function_) throw UsageError("the resource-mapping adapter has no RIO function");
  const Value rio = getRIOForJSResourceID(id);
  if (rio.isNone()) return Value(Dict());
  return function_(rio);
}

Value RioDataAdapter::getLinkedResourceMap(const Value& id, const Value& fallback) const {
  const Value key = getRIOKeyForJSResourceID(id);
  if (key.isNone()) return fallback;
  const Value* entry = AsDict(member(kLinkedResourceMappings), kLinkedResourceMappings).find(key);
  return entry ? *entry : fallback;
}

const Value& RioDataAdapter::getLinkedRIO(const Value& rioKey) const {
  return AsDict(getLinkedRIOMap(), "the linked RIO map").at(rioKey);
}

std::unique_ptr<RioDataAdapter> GetRioDataAdapter(Dict data, RioFunction function) {
  if (data.contains(Value(kRIOMap)))
    return std::make_unique<AdapterV1>(std::move(data), std::move(function));
  return std::make_unique<AdapterV2>(std::move(data), std::move(function));
}

// ---- WUN maps ----------------------------------------------------------------------------

std::map<std::string, std::string> NormWunMap(const Dict& data) {
  // Over the data where it lies: a copy of a large job's maps costs more than their reading.
  if (data.contains(Value(kRIOMap))) return NormWunMap(AdapterV1(&data, {}));
  return NormWunMap(AdapterV2(&data, {}));
}

std::map<std::string, std::string> NormWunMap(const RioDataAdapter& adapter) {
  std::map<std::string, std::string> out;
  // The key texts where they lie in the data; each is parsed again in the second pass
  // rather than kept parsed (nine optional texts a key: ten times the memory of the text).
  std::vector<const std::string*> keys;
  std::map<std::string, std::string> originalNames;  // document key text -> file name
  std::vector<std::string> documentOrder;             // document key texts, first seen first
  using Pair = std::pair<std::string, std::string>;
  std::vector<Pair> pairs;
  const Value& operations = adapter.getOperationWUNMap();
  if (!operations.isDict()) throw zyn::TypeError("OperationWUNMap is not a dict");
  for (const auto& [operation, wunMap] : operations.asDict()) {
    if (!wunMap.isDict())
      throw zyn::TypeError("the WUN map of " + operation.repr() + " is not a dict");
    for (const auto& [wunKey, lists] : wunMap.asDict()) {
      const std::string& text = wunKey.asText();
      if (text == "Input" || text == "Output") {
        out[text] = text;
        continue;
      }
      const JSK key(text);
      keys.push_back(&text);
      pairs.emplace_back(*key.id1(), *key.id2());
      if (!key.document()) continue;
      const std::string doc = key.getDocumentKey().str();
      if (originalNames.count(doc)) continue;
      const Value* inputs = lists.isDict() ? lists.asDict().find(Value("Input")) : nullptr;
      if (!inputs || !inputs->isSequence() || inputs->items().empty()) continue;
      const Value rio = adapter.getRIOForJSResourceID(inputs->items().front());
      const Value* name = rio.isDict() ? rio.asDict().find(Value("OriginalFilename")) : nullptr;
      if (!name) continue;
      originalNames[doc] = name->str();
      documentOrder.push_back(doc);
    }
  }
  if (keys.empty()) return out;

  const auto less = [](const Pair& a, const Pair& b) {
    if (int c = CompareWhole(a.first, b.first)) return c < 0;
    return CompareWhole(a.second, b.second) < 0;
  };
  std::sort(pairs.begin(), pairs.end(), less);
  pairs.erase(
      std::unique(pairs.begin(), pairs.end(),
                  [&less](const Pair& a, const Pair& b) { return !less(a, b) && !less(b, a); }),
      pairs.end());
  // Documents by their lower-case file name, each lowered once; then each one's place.
  std::vector<std::pair<std::string, std::string>> byName;  // (lowered name, document key)
  byName.reserve(documentOrder.size());
  for (const std::string& doc : documentOrder)
    byName.emplace_back(zyn::LowerText(originalNames[doc]), doc);
  std::stable_sort(byName.begin(), byName.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<std::string, size_t> place;
  for (size_t i = 0; i < byName.size(); ++i) place.emplace(byName[i].second, i);

  std::vector<std::pair<std::string, std::string>> results;  // (key text, normalised text)
  results.reserve(keys.size());
  for (const std::string* text : keys) {
    const JSK k(*text);
    JSKFields f = k.fields();
    if (k.document()) {
      const std::string doc = k.getDocumentKey().str();
      const auto at = place.find(doc);
      if (at == place.end())
        throw ValueError("document " + Quoted(doc) + " of WUN key " + Quoted(k.str()) +
                         " has no OriginalFilename");
      const std::string text = std::to_string(at->second);
      f.document = text;
      f.id1 = "1";
      f.id2 = text;
    } else {
      // The pairs are sorted and unique: the key's own pair is where it would go.
      const auto at = std::lower_bound(pairs.begin(), pairs.end(), Pair(*k.id1(), *k.id2()), less);
      f.id1 = "1";
      f.id2 = std::to_string(at - pairs.begin() + 1);
    }
    results.emplace_back(k.str(), JSK(std::move(f)).str());
  }
  // Sorted first, the map is filled at its end instead of searched per key; a key met twice
  // keeps its last value, as assigning it in turn would.
  std::stable_sort(results.begin(), results.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i + 1 < results.size() && results[i + 1].first == results[i].first) continue;
    out.insert_or_assign(out.end(), std::move(results[i].first), std::move(results[i].second));
  }
  return out;
}

}  // namespace ZynJobStoreDefs
