#include "server_interface/ZynJobStoreDefs.h"

#include <algorithm>
#include <array>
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

// The key pattern read left to right: each optional part starts with a mark of its own and
// its numbers take every digit, so no part is ever tried again; a regex match costs some
// microseconds a key, a job sends hundreds of thousands. Bounds of a field in the text, or
// nothing when the text does not match.
struct KeySpans {
  std::array<std::optional<std::string_view>, 8> groups;  // as the pattern numbers them
};

bool SkipDigits(std::string_view t, std::size_t& p) {
  const std::size_t from = p;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
  return p > from;
}

bool SkipSignature(std::string_view t, std::size_t& p) {
  if (p >= t.size() || t[p] != 'S') return false;
  ++p;
  if (!SkipDigits(t, p) || p >= t.size() || t[p] != 'F') return false;
  ++p;
  if (!SkipDigits(t, p) || p >= t.size() || (t[p] != 'F' && t[p] != 'B')) return false;
  ++p;
  return true;
}

std::optional<KeySpans> ScanKey(std::string_view t) {
  KeySpans k;
  std::size_t p = 0;
  const auto part = [&](int group, std::string_view mark, auto&& body) {
    if (t.substr(p, mark.size()) != mark) return true;  // absent
    p += mark.size();
    const std::size_t from = p;
    if (!body()) return false;
    k.groups[group] = t.substr(from, p - from);
    return true;
  };
  const auto digits = [&] { return SkipDigits(t, p); };
  if (!part(0, "", digits) || p >= t.size() || t[p++] != '.' || !part(1, "", digits)) return std::nullopt;
  // ";" is the edition's mark only with its "V": a lone ";" is left over, and refused.
  const bool ok =
      part(2, "%", [&] { return SkipSignature(t, p); }) &&
      part(3, "~", [&] { return SkipDigits(t, p) || SkipSignature(t, p); }) && part(4, "$", digits) &&
      part(5, ";V", digits) &&
      part(6, "#", [&] { return SkipDigits(t, p) || (p < t.size() && t[p] == 'B' && ++p); }) &&
      // "." of the pattern: anything but a line end.
      part(7, ":", [&] {
        const std::size_t from = p;
        while (p < t.size() && t[p] != '\n' && t[p] != '\r') ++p;
        return p > from && p == t.size();
      });
  if (!ok || p != t.size()) return std::nullopt;
  return k;
}

const std::regex& SignaturePattern() {
  static const std::regex pattern(R"(S(\d+)F(\d+)(F|B))");
  return pattern;
}

std::optional<std::string> Group(const KeySpans& k, int i) {
  if (!k.groups[i]) return std::nullopt;
  return std::string(*k.groups[i]);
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

bool WritesBack(const JSKFields& f, std::string_view text);

// The field after the tilde is a background when it names a separation, else a run-list place.
bool IsBackground(std::string_view tilde) { return tilde.find('S') != std::string_view::npos; }

// A key text's fields where they lie in it, or the key's refusal.
KeySpans ScanKeyText(std::string_view text) {
  if (text.size() > kMaxKeyText)
    throw ValueError("job-store key longer than " + std::to_string(kMaxKeyText) + " bytes: " +
                     Quoted(text.substr(0, 32)) + "...");
  std::optional<KeySpans> m = ScanKey(text);
  if (!m) throw ValueError("not a job-store key: " + Quoted(text));
  return *m;
}

}  // namespace

JSK::JSK(std::string_view text) {
  if (text == "Input") {
    f_.id1 = "Input";
    return;
  }
  const KeySpans m = ScanKeyText(text);
  f_.id1 = Group(m, 0);
  f_.id2 = Group(m, 1);
  f_.flat = Group(m, 2);
  if (auto tilde = Group(m, 3)) {
    if (IsBackground(*tilde))
      f_.background = std::move(tilde);
    else
      f_.runlistpos = std::move(tilde);
  }
  f_.document = Group(m, 4);
  f_.edition = Group(m, 5);
  f_.page = Group(m, 6);
  f_.separation = Group(m, 7);
  if (!WritesBack(f_, text))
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

// Whether the fields write as `text` (the key's str()), read off piece by piece: every key is
// checked so when it is read, and writing it out cost more than the rest of its reading.
bool WritesBack(const JSKFields& f, std::string_view text) {
  const auto part = [](const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
  };
  if (f.id1 && part(f.id1) == "Input" && !f.id2) return text == "Input";
  std::size_t at = 0;
  // Byte by byte: the pieces are a few bytes long, shorter than a call to compare them.
  const auto take = [&](std::string_view piece) {
    if (piece.size() > text.size() - at) return false;
    for (const char c : piece)
      if (text[at++] != c) return false;
    return true;
  };
  if (!take(part(f.id1)) || !take(".") || !take(part(f.id2))) return false;
  const std::optional<std::string>* fields[] = {
      &f.flat, &f.background, &f.runlistpos, &f.document, &f.edition, &f.page, &f.separation};
  for (std::size_t i = 0; i < kTextMarks.size(); ++i)
    if (*fields[i] && (!take(kTextMarks[i]) || !take(**fields[i]))) return false;
  return at == text.size();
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

namespace {

// A whole number's digits without leading zeros: such texts order as their numbers by
// length, then byte by byte.
std::string_view Significant(std::string_view digits) {
  const std::size_t nonZero = digits.find_first_not_of('0');
  return nonZero == std::string_view::npos ? std::string_view() : digits.substr(nonZero);
}

bool NumberLess(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// A collected key as the normalisation needs it, read from its one scan: where its id1, its
// id2 and its document number end and start in its text, and its document's index.
struct WunKey {
  const std::string* text;
  std::uint32_t id1End = 0, id2End = 0, docBegin = 0, docEnd = 0;
  std::int64_t doc = -1;  // none: not a document key
};

// The fields the pair order reads: id1 and id2 as significant digits, and the key they are of.
struct PairKey {
  std::string_view id1, id2;
  std::uint32_t key;
};

// Significant digits as a number, when there are at most 19 of them (below 2^64): numbers
// that fit order as their texts do by length, then byte by byte.
std::optional<std::uint64_t> WordOf(std::string_view significant) {
  if (significant.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : significant) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

struct NumberPair {
  std::uint64_t id1, id2;
  std::uint32_t key;
};

// Each key's 1-based place among the distinct (id1, id2) of `sorted`.
template <typename Pair>
void PlacePairs(const std::vector<Pair>& sorted, std::vector<std::uint32_t>& place) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].id1 != sorted[i - 1].id1 || sorted[i].id2 != sorted[i - 1].id2) ++n;
    place[sorted[i].key] = n;
  }
}

// Eight bytes of a text from `from` on as one big-endian word, zeros past its end: words
// compare as the bytes do, and texts of equal words are compared in full.
std::uint64_t BytesAt(std::string_view text, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    word = word << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return word;
}

struct TextOrder {
  std::uint64_t head, next;
  std::uint32_t key;
};

}  // namespace

std::map<std::string, std::string> NormWunMap(const RioDataAdapter& adapter) {
  std::map<std::string, std::string> out;
  std::vector<WunKey> keys;
  std::vector<NumberPair> numbers;  // while every id1 and id2 fits a machine word
  bool wordsFit = true;
  // Documents by their key text, first seen first, with the file name once one is found.
  std::unordered_map<std::string, std::size_t> docIndex;
  std::vector<std::optional<std::string>> docNames;
  std::vector<std::size_t> documentOrder;  // documents by the time their name was found
  const Value& operations = adapter.getOperationWUNMap();
  if (!operations.isDict()) throw zyn::TypeError("OperationWUNMap is not a dict");
  // Room for every key at once: on a large job the growing lists' copies and fresh pages
  // cost more than the keys' reading.
  std::size_t count = 0;
  for (const auto& [operation, wunMap] : operations.asDict())
    if (wunMap.isDict()) count += wunMap.asDict().size();
  keys.reserve(count);
  numbers.reserve(count);
  for (const auto& [operation, wunMap] : operations.asDict()) {
    if (!wunMap.isDict())
      throw zyn::TypeError("the WUN map of " + operation.repr() + " is not a dict");
    for (const auto& [wunKey, lists] : wunMap.asDict()) {
      const std::string& text = wunKey.asText();
      if (text == "Input" || text == "Output") {
        out[text] = text;
        continue;
      }
      // The one reading of the key: where its fields lie in its text.
      // A text the scan accepts writes back as itself, field after field with its mark.
      const KeySpans spans = ScanKeyText(text);
      const std::string_view view(text);
      const auto begin = [&](int g) {
        return static_cast<std::uint32_t>(spans.groups[g]->data() - view.data());
      };
      const auto end = [&](int g) {
        return static_cast<std::uint32_t>(begin(g) + spans.groups[g]->size());
      };
      WunKey k{&text};
      k.id1End = end(0);
      k.id2End = end(1);
      if (wordsFit) {
        const auto id1 = WordOf(Significant(*spans.groups[0]));
        const auto id2 = WordOf(Significant(*spans.groups[1]));
        if (id1 && id2)
          numbers.push_back({*id1, *id2, static_cast<std::uint32_t>(keys.size())});
        else
          wordsFit = false;
      }
      if (spans.groups[4]) {
        k.docBegin = begin(4);
        k.docEnd = end(4);
        // The document's key is the text without its background, page and separation, each
        // with its mark: the fields write in the order they stand.
        const std::size_t tail = spans.groups[6]   ? begin(6) - 1
                                 : spans.groups[7] ? begin(7) - 1
                                                   : view.size();
        std::string documentKey;
        if (spans.groups[3] && IsBackground(*spans.groups[3])) {
          documentKey.assign(view.substr(0, begin(3) - 1));
          documentKey += view.substr(end(3), tail - end(3));
        } else {
          documentKey.assign(view.substr(0, tail));
        }
        const auto [at, fresh] = docIndex.emplace(std::move(documentKey), docNames.size());
        if (fresh) docNames.emplace_back();
        k.doc = static_cast<std::int64_t>(at->second);
        if (!docNames[at->second]) {
          const Value* inputs = lists.isDict() ? lists.asDict().find(Value("Input")) : nullptr;
          if (inputs && inputs->isSequence() && !inputs->items().empty()) {
            const Value rio = adapter.getRIOForJSResourceID(inputs->items().front());
            if (const Value* name = rio.isDict() ? rio.asDict().find(Value("OriginalFilename")) : nullptr) {
              docNames[at->second] = name->str();
              documentOrder.push_back(at->second);
            }
          }
        }
      }
      keys.push_back(k);
    }
  }
  if (keys.empty()) return out;

  // Each key's 1-based place among the distinct (id1, id2) pairs. Numbers that fit a machine
  // word are sorted as such: the texts lie scattered over the data, and reading them on every
  // comparison costs three times a sort of the keys themselves.
  std::vector<std::uint32_t> pairPlace(keys.size());
  if (wordsFit) {
    std::sort(numbers.begin(), numbers.end(), [](const NumberPair& a, const NumberPair& b) {
      return a.id1 != b.id1 ? a.id1 < b.id1 : a.id2 < b.id2;
    });
    PlacePairs(numbers, pairPlace);
  } else {
    std::vector<PairKey> pairs;
    pairs.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      const std::string_view text(*keys[i].text);
      const WunKey& k = keys[i];
      pairs.push_back({Significant(text.substr(0, k.id1End)),
                       Significant(text.substr(k.id1End + 1, k.id2End - k.id1End - 1)), i});
    }
    std::sort(pairs.begin(), pairs.end(), [](const PairKey& a, const PairKey& b) {
      if (a.id1.size() != b.id1.size()) return a.id1.size() < b.id1.size();
      if (const int c = a.id1.compare(b.id1)) return c < 0;
      return NumberLess(a.id2, b.id2);
    });
    PlacePairs(pairs, pairPlace);
  }
  numbers = {};
  // Documents by their lower-case file name, each lowered once; then each one's place.
  std::vector<std::pair<std::string, std::size_t>> byName;  // (lowered name, document)
  byName.reserve(documentOrder.size());
  for (const std::size_t doc : documentOrder) byName.emplace_back(zyn::LowerText(*docNames[doc]), doc);
  std::stable_sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::int64_t> docPlace(docNames.size(), -1);
  for (std::size_t i = 0; i < byName.size(); ++i) docPlace[byName[i].second] = static_cast<std::int64_t>(i);

  for (const WunKey& k : keys)
    if (k.doc >= 0 && docPlace[static_cast<std::size_t>(k.doc)] < 0) {
      const auto doc = std::find_if(docIndex.begin(), docIndex.end(),
                                    [&](const auto& d) { return static_cast<std::int64_t>(d.second) == k.doc; });
      throw ValueError("document " + Quoted(doc->first) + " of WUN key " + Quoted(*k.text) +
                       " has no OriginalFilename");
    }

  // The keys in text order, so that the map is filled at its end instead of searched per
  // key. A key met twice has one normalised text: it depends on the key's text alone.
  // Their first sixteen bytes side by side decide most comparisons without reading a text.
  std::vector<TextOrder> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    const std::string_view text(*keys[i].text);
    order[i] = {BytesAt(text, 0), BytesAt(text, 8), i};
  }
  const auto textOf = [&](const TextOrder& o) { return std::string_view(*keys[o.key].text); };
  std::sort(order.begin(), order.end(), [&](const TextOrder& a, const TextOrder& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return textOf(a) < textOf(b);
  });
  for (std::size_t o = 0; o < order.size(); ++o) {
    const WunKey& k = keys[order[o].key];
    if (o + 1 < order.size() && order[o + 1].head == order[o].head &&
        order[o + 1].next == order[o].next && textOf(order[o + 1]) == textOf(order[o]))
      continue;
    // "1." and the new id2, the text's fields after it as they are, a document's number
    // replaced by its place.
    const std::string_view text(*k.text);
    std::string normal = "1.";
    if (k.doc >= 0) {
      const std::string number = std::to_string(docPlace[static_cast<std::size_t>(k.doc)]);
      normal += number;
      normal += text.substr(k.id2End, k.docBegin - k.id2End);
      normal += number;
      normal += text.substr(k.docEnd);
    } else {
      normal += std::to_string(pairPlace[order[o].key]);
      normal += text.substr(k.id2End);
    }
    out.insert_or_assign(out.end(), *k.text, std::move(normal));
  }
  return out;
}

}  // namespace ZynJobStoreDefs
