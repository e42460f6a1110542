/*
 * Interns namespaces as entries in one process-wide registry and resolves a document's prefixes
 * and names against it. The registry indexes its entries by prefix and by URI hash; its functions
 * ending in Locked expect lock_ to be held. The per-document manager puts caches in front:
 * declarations go through FindDeclared to addPrefix or setDefault, names through the split texts
 * to getName. The registry's change count tells when a cached declaration must be asked again. The
 * per-document state has no lock, and even its const look-ups write to caches, so threads must not
 * share it unguarded.
 */
#include "xml/TN_XMLNameSpaceMgr.h"

#include <cstring>

#include "runtime/TNKException.h"
#include "runtime/TNKStartup.h"
#include "runtime/TNKTracer.h"

TN_XMLNameSpaceMgr& TN_XMLNameSpaceMgr::instance() {
  // Never destroyed: entries are the identities of names held by statics everywhere. Its
  // creation is the first step of the library's load, which starts the runtime.
  static TN_XMLNameSpaceMgr* registry = [] {
    TNK::PlatformInit();
    return new TN_XMLNameSpaceMgr();
  }();
  return *registry;
}

namespace {

// A hash that URL equality (case-insensitive texts, equal ports) cannot split: letters and
// everything beyond ASCII, which case folding may change, count only by their number.
size_t URIHash(const XMLPD_URI& uri) {
  const TN_URL& url = uri.value;
  size_t h = static_cast<size_t>(static_cast<uint32_t>(url.port));
  for (const std::u16string* part : {&url.scheme, &url.host, &url.path, &url.fragment}) {
    h = h * 1000003u + part->size();
    for (char16_t c : *part) {
      // Setting bit 0x20 folds ASCII case: 'K' and 'k' both add 1, while '/' adds its own 0x2F.
      // URIs that differ only in their letters therefore collide, and the caller's equality test
      // has to tell them apart.
      const bool stable = c < 0x80 && !((c | 0x20) >= u'a' && (c | 0x20) <= u'z');
      h = h * 31u + (stable ? c : 1u);
    }
  }
  return h;
}

// The slot table of a per-document cache (index + 1 into `items`, 0 for free, open
// addressing by each item's hash) at twice its size, or `first` slots.
template <class Items>
void Rehash(std::vector<uint32_t>& slots, const Items& items, size_t first) {
  // The mask needs a power of two, so `first` must be one. Callers grow the table once it is half
  // full, which leaves free slots for the probe loops to end on: 64 slots become 128 before the
  // 33rd item goes in.
  slots.assign(slots.empty() ? first : slots.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t i = 0; i < items.size(); ++i) {
    size_t at = items[i].hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = i + 1;
  }
}

// Four units at a time: every name and declaration of a document passes here.
uint64_t TextHash(uint64_t h, std::u16string_view text) {
  const char* bytes = reinterpret_cast<const char*>(text.data());
  size_t left = text.size() * sizeof(char16_t);
  for (; left >= 8; bytes += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  if (left > 0) {
    // The last units composed as the same little-endian word: a copy of a variable length
    // would be stored byte by byte and read back whole, which stalls.
    uint64_t word = 0;
    // i counts bytes, so the shifts are 0, 16 and 32. A six-unit text leaves two units after its
    // first full word. The missing units count as zero, which is why callers may mix a length into
    // the seed.
    for (size_t i = 0; i < left; i += 2) {
      uint16_t unit;
      std::memcpy(&unit, bytes + i, 2);
      word |= static_cast<uint64_t>(unit) << (8 * i);
    }
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
  }
  return h ^ (h >> 32);
}

// The last four units of a text (fewer when shorter), with its length.
uint64_t TextEnd(std::u16string_view text) {
  uint64_t end = 0;
  // Just a cheap fingerprint for guessing a cache place: texts with the same last four units and
  // the same length give the same value. A shorter text is packed whole, "ab" as 0x00610062.
  if (text.size() >= 4)
    std::memcpy(&end, text.data() + text.size() - 4, 8);
  else
    for (char16_t c : text) end = end << 16 | c;
  return end ^ text.size() * 0x9E3779B97F4A7C15ull;
}

}  // namespace

size_t TN_XMLNameSpaceMgr::IndexOf(const TN_XMLNameSpaceEntry* entry) const {
  // An entry this registry did not create makes at() throw std::out_of_range.
  return index_.at(entry);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::FindByPrefixLocked(TNPSAtom prefix) const {
  if (prefix.IsEmpty()) return nullptr;
  auto it = byPrefix_.find(prefix.Id());
  return it == byPrefix_.end() ? nullptr : entries_[it->second].get();
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::FindByURILocked(const XMLPD_URI& uri) const {
  if (!uri.IsSet()) return nullptr;
  size_t best = entries_.size();
  auto [from, to] = byURI_.equal_range(URIHash(uri));
  // Equal hashes do not mean equal URIs, and the order within the range is not creation order.
  // Hence the full comparison and the search for the lowest index, which keeps the oldest entry
  // winning.
  for (auto it = from; it != to; ++it)
    if (it->second < best && entries_[it->second]->uri == uri) best = it->second;
  return best < entries_.size() ? entries_[best].get() : nullptr;
}

void TN_XMLNameSpaceMgr::SetURILocked(size_t index, const XMLPD_URI& uri) {
  entries_[index]->uri = uri;
  // Index records are never removed. That works because callers set a URI only on a new entry or
  // on one whose URI is unset, so no record for an older URI can be left behind.
  if (uri.IsSet()) byURI_.emplace(URIHash(uri), index);
  changes_.fetch_add(1, std::memory_order_acq_rel);
}

void TN_XMLNameSpaceMgr::SetPrefixLocked(size_t index, TNPSAtom prefix) {
  entries_[index]->prefix = prefix;
  if (!prefix.IsEmpty()) byPrefix_.emplace(prefix.Id(), index);  // keeps an earlier entry
  changes_.fetch_add(1, std::memory_order_acq_rel);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::AppendLocked(TNPSAtom prefix, const XMLPD_URI& uri) {
  const size_t index = entries_.size();
  // Each entry has its own allocation, so growing the vector moves the pointers and leaves the
  // entries' addresses alone.
  entries_.push_back(std::make_unique<TN_XMLNameSpaceEntry>());
  index_.emplace(entries_.back().get(), index);
  SetPrefixLocked(index, prefix);
  SetURILocked(index, uri);
  return entries_.back().get();
}

// The prefix is tried before the URI. Once p stands for A, registering p with B returns p's entry
// and ignores B; registering q with A returns the same entry, which keeps p as its prefix, so q
// stays unknown to the registry itself.
TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::registerNameSpace(TNPSAtom prefix, const XMLPD_URI& uri) {
  std::lock_guard<std::mutex> hold(lock_);
  if (TN_XMLNameSpaceEntry* byPrefix = FindByPrefixLocked(prefix)) {
    if (!byPrefix->uri.IsSet()) SetURILocked(IndexOf(byPrefix), uri);
    return byPrefix;
  }
  if (TN_XMLNameSpaceEntry* byURI = FindByURILocked(uri)) {
    if (byURI->prefix.IsEmpty()) SetPrefixLocked(IndexOf(byURI), prefix);
    return byURI;
  }
  return AppendLocked(prefix, uri);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::registerNameSpace(std::string_view prefix,
                                                            std::u16string_view uri) {
  XMLPD_URI parsed;
  // Copied into a string first, because a view need not end in the zero that a plain pointer
  // relies on.
  parsed = std::u16string(uri).c_str();
  return registerNameSpace(TNPSAtomMgr::Instance().FromString(prefix.data(), prefix.size()),
                           parsed);
}

TN_XMLQName TN_XMLNameSpaceMgr::qualifiedName(std::string_view text) {
  auto [prefix, local] = SplitQName(text);
  if (prefix.IsEmpty()) return TN_XMLQName(nullptr, local);
  // Look-up and append share one hold of the lock; otherwise two threads could both miss a new
  // prefix and each add an entry for it.
  std::lock_guard<std::mutex> hold(lock_);
  TN_XMLNameSpaceEntry* entry = FindByPrefixLocked(prefix);
  if (entry == nullptr) entry = AppendLocked(prefix, XMLPD_URI());
  return TN_XMLQName(entry, local);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::findByURI(const XMLPD_URI& uri) const {
  std::lock_guard<std::mutex> hold(lock_);
  return FindByURILocked(uri);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::findByPrefix(TNPSAtom prefix) const {
  std::lock_guard<std::mutex> hold(lock_);
  return FindByPrefixLocked(prefix);
}

TN_XMLNameSpaceEntry* TN_XMLNameSpaceMgr::defaultFor(const XMLPD_URI& uri) {
  std::lock_guard<std::mutex> hold(lock_);
  // The entry found may carry a prefix; a default declaration shares it, since identity goes by
  // namespace.
  if (TN_XMLNameSpaceEntry* byURI = FindByURILocked(uri)) return byURI;
  return AppendLocked(TNPSAtom(), uri);
}

size_t TN_XMLNameSpaceMgr::EntryCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

TN_XMLDocNameSpaceMgr::TN_XMLDocNameSpaceMgr() : map_(20) {}

void TN_XMLDocNameSpaceMgr::CheckBudget(bool wouldAdd) const {
  // Only a declaration that needs a new entry can fail here; known namespaces still resolve after
  // the budget is spent. With 4096 entries added, the next new one throws.
  if (wouldAdd && newEntries_ >= kMaxNewEntriesPerDocument)
    throw TNK::Exception(u"TN_XMLDocNameSpaceMgr: too many new namespaces in one document", 0);
}

TN_XMLNameSpaceEntry* TN_XMLDocNameSpaceMgr::addPrefix(TNPSAtom prefix, const XMLPD_URI& uri) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  // Mirrors registerNameSpace, which appends only when neither the prefix nor the URI is found. It
  // runs first, so a throw leaves both the registry and the prefix map unchanged.
  CheckBudget(registry.findByPrefix(prefix) == nullptr && registry.findByURI(uri) == nullptr);
  const size_t before = registry.EntryCount();
  TN_XMLNameSpaceEntry* entry = registry.registerNameSpace(prefix, uri);
  newEntries_ += registry.EntryCount() - before;
  Map(prefix, entry);
  return entry;
}

void TN_XMLDocNameSpaceMgr::Map(TNPSAtom prefix, TN_XMLNameSpaceEntry* entry) {
  Mapped& known = MappedSlot(prefix);
  // Prefixes share the cache places by id modulo 32, so ids 3 and 35 meet in place 3 and the id
  // must be compared as well. A place repeats only what map_ holds, so a match means there is
  // nothing to change.
  if (entry != nullptr && known.entry == entry && known.id == prefix.Id()) return;
  if (TN_XMLNameSpaceEntry** mapped = map_.Find(prefix.Id())) {
    known = {prefix.Id(), entry};
    // Declaring the same mapping again is not counted, so whatever was cached against MapChanges
    // stays usable.
    if (*mapped == entry) return;
    *mapped = entry;
    ++mapChanges_;
  } else if (map_.Insert(prefix.Id(), entry)) {  // a map that cannot grow drops the mapping
    known = {prefix.Id(), entry};
    ++mapChanges_;
  }
}

TN_XMLNameSpaceEntry* TN_XMLDocNameSpaceMgr::setDefault(const XMLPD_URI& uri) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  CheckBudget(registry.findByURI(uri) == nullptr);
  const size_t before = registry.EntryCount();
  // Nothing is mapped here: the caller keeps the entry and passes it to getName as defaultEntry
  // for names without a prefix.
  TN_XMLNameSpaceEntry* entry = registry.defaultFor(uri);
  newEntries_ += registry.EntryCount() - before;
  return entry;
}

TN_XMLQName TN_XMLDocNameSpaceMgr::getName(TNPSAtom prefix, TNPSAtom local,
                                           const TN_XMLNameSpaceEntry* defaultEntry) const {
  if (prefix.IsEmpty()) return TN_XMLQName(defaultEntry, local);
  Mapped& known = MappedSlot(prefix);
  if (known.entry != nullptr && known.id == prefix.Id()) return TN_XMLQName(known.entry, local);
  if (TN_XMLNameSpaceEntry* const* mapped = map_.Find(prefix.Id())) {
    known = {prefix.Id(), *mapped};
    return TN_XMLQName(*mapped, local);
  }
  // An undeclared prefix is traced but does not fail the parse, and it is not remembered, so a
  // later declaration of it takes effect.
  TNK::TraceSite(TNK::TRACE_WARNING, __LINE__, __FILE__,
                 [](std::ostream& out) { out << "TN_XMLDocNameSpaceMgr::getName() UNKNOWN NAME"; });
  return TN_XMLQName(nullptr, local);
}

namespace {

// Names are short: compared a word at a time inline, without the library's call.
bool SameUnits(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const char* x = reinterpret_cast<const char*>(a.data());
  const char* y = reinterpret_cast<const char*>(b.data());
  size_t left = a.size() * sizeof(char16_t);
  for (; left >= 8; x += 8, y += 8, left -= 8) {
    uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  // One to three units may remain. Reading them singly keeps the comparison inside both texts.
  for (; left > 0; x += 2, y += 2, left -= 2) {
    uint16_t u, v;
    std::memcpy(&u, x, 2);
    std::memcpy(&v, y, 2);
    if (u != v) return false;
  }
  return true;
}

}  // namespace

// A document repeats a few names many times: each text is split and interned once.
TN_XMLQName TN_XMLDocNameSpaceMgr::getNameFromString(
    std::u16string_view text, const TN_XMLNameSpaceEntry* defaultEntry) const {
  const uint64_t h = TextHash(0x9E3779B97F4A7C15ull ^ (text.size() * sizeof(char16_t)), text);
  // Growing comes before probing, because `at` must still be the right free slot when the new
  // split is stored there.
  if (split_.size() * 2 >= splitSlots_.size()) Rehash(splitSlots_, split_, 64);
  const size_t mask = splitSlots_.size() - 1;
  size_t at = h & mask;
  for (; splitSlots_[at] != 0; at = (at + 1) & mask) {
    const Split& known = split_[splitSlots_[at] - 1];
    // Only the split is cached, not the resolved name: the prefix may have been mapped anew since,
    // and the default entry varies by call.
    if (known.hash == h && SameUnits(known.text, text))
      return getName(known.prefix, known.local, defaultEntry);
  }
  const auto [prefix, local] = SplitQName(text);
  split_.push_back({h, std::u16string(text), prefix, local});
  splitSlots_[at] = static_cast<uint32_t>(split_.size());
  return getName(prefix, local, defaultEntry);
}

// Once the registry has answered a declaration, asking again before it changes finds the
// same entry, adds nothing and cannot exceed the budget: only the prefix map is set again.
TN_XMLDocNameSpaceMgr::Declared& TN_XMLDocNameSpaceMgr::FindDeclared(std::u16string_view prefix,
                                                                     std::u16string_view uri,
                                                                     bool isDefault) {
  // The prefix length is compared because the key runs both texts together: "a" with "bc" and "ab"
  // with "c" both give "abc". The size checks come first and keep the memcmp within the key.
  const auto same = [&](const Declared& known) {
    return known.isDefault == isDefault && known.prefixLength == prefix.size() &&
           known.key.size() == prefix.size() + uri.size() &&
           SameUnits(std::u16string_view(known.key).substr(0, prefix.size()), prefix) &&
           std::memcmp(known.key.data() + prefix.size(), uri.data(), uri.size() * sizeof(char16_t)) == 0;
  };
  uint64_t guess = (TextEnd(prefix) * 0xBF58476D1CE4E5B9ull ^ TextEnd(uri) ^ isDefault) *
                   0x94D049BB133111EBull;
  // The top eight bits pick one of 256 places. A wrong guess costs one comparison before the full
  // look-up, which then stores its own result in this place.
  uint32_t& last = lastDeclared_[(guess >> 56) & (lastDeclared_.size() - 1)];
  if (last != 0 && same(declared_[last - 1])) return declared_[last - 1];
  const uint64_t h =
      TextHash(TextHash(0xCBF29CE484222325ull ^ (isDefault ? 0xFFFFu : prefix.size()), prefix), uri);
  if (declared_.size() * 2 >= declaredSlots_.size()) Rehash(declaredSlots_, declared_, 16);
  const size_t mask = declaredSlots_.size() - 1;
  size_t at = h & mask;
  for (; declaredSlots_[at] != 0; at = (at + 1) & mask) {
    const uint32_t slot = declaredSlots_[at];
    Declared& known = declared_[slot - 1];
    if (known.hash == h && same(known)) {
      last = slot;
      return known;
    }
  }
  std::u16string key(prefix);
  key.append(uri);
  // The null entry marks the declaration as not yet answered, so the caller asks the registry. The
  // returned reference lies in a vector and holds only until the next call that adds a
  // declaration.
  declared_.push_back({h, std::move(key), prefix.size(), isDefault, nullptr, 0, TNPSAtom()});
  declaredSlots_[at] = static_cast<uint32_t>(declared_.size());
  last = declaredSlots_[at];
  return declared_.back();
}

TN_XMLNameSpaceEntry* TN_XMLDocNameSpaceMgr::declarePrefix(std::u16string_view prefix,
                                                           std::u16string_view uri) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  Declared& known = FindDeclared(prefix, uri, false);
  if (known.entry == nullptr || known.changes != registry.Changes()) {
    if (known.entry == nullptr) known.prefix = TNPSAtom(prefix);
    // Cleared before parsing and registering, either of which may throw: the record then counts as
    // unanswered instead of keeping an outdated entry.
    known.entry = nullptr;
    TN_XMLNameSpaceEntry* entry = addPrefix(known.prefix, XMLPD_URI(TN_URL::Parse(uri)));
    known.entry = entry;
    // Read after addPrefix, since registering can itself raise the count. A new entry raises it by
    // two, once for its prefix and once for its URI, so a count taken before would not match next
    // time.
    known.changes = registry.Changes();
    return entry;
  }
  // The prefix may have been given another namespace in between: after p for A, then p for B, a
  // repeated p for A must replace B in the map.
  Map(known.prefix, known.entry);
  return known.entry;
}

TN_XMLNameSpaceEntry* TN_XMLDocNameSpaceMgr::declareDefault(std::u16string_view uri) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  // The default flag keeps this record apart from a prefix declaration with an empty prefix and
  // the same URI.
  Declared& known = FindDeclared(std::u16string_view(), uri, true);
  if (known.entry == nullptr || known.changes != registry.Changes()) {
    known.entry = nullptr;
    TN_XMLNameSpaceEntry* entry = setDefault(XMLPD_URI(TN_URL::Parse(uri)));
    known.entry = entry;
    known.changes = registry.Changes();
  }
  return known.entry;
}
