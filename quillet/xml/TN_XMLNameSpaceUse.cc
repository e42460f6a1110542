#include "xml/TN_XMLNameSpaceUse.h"

#include <algorithm>
#include <cstdint>

#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace {

// Tables of namespace sets are first made for this many entries.
constexpr size_t kSetEntries = 10;

// Lists longer than this are searched through a hash set while they are merged.
constexpr size_t kLinearSearch = 32;

// Sets of at most this many entries are ordered without a table, over at most this many slots.
constexpr size_t kSmallSet = 8;
constexpr size_t kSmallSlots = 32;

}  // namespace

uint32_t TN_XMLNameSpaceScan::EntryOps::Hash(const TN_XMLNameSpaceEntry* entry) {
  const uint64_t address = reinterpret_cast<uintptr_t>(entry);
  uint32_t h = static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32);
  return h ^ (h >> 3);
}

TN_XMLNameSpaceScan::TN_XMLNameSpaceScan(Points points) : points_(points), table_(kSetEntries) {}

TN_XMLNameSpaceScan::~TN_XMLNameSpaceScan() = default;

void TN_XMLNameSpaceScan::InSlotOrder(const TN_XMLNameSpaceEntry* const* entries, size_t n,
                                      const TN_XMLNameSpaceEntry* leaveOut) {
  out_.clear();
  // Most sets hold one entry, however often it is named: its order needs no table.
  const TN_XMLNameSpaceEntry* only = nullptr;
  size_t i = 0;
  for (; i < n; ++i) {
    const TN_XMLNameSpaceEntry* e = entries[i];
    if (e == nullptr || e == leaveOut || e == only) continue;
    if (only != nullptr) break;
    only = e;
  }
  if (i == n) {
    if (only != nullptr) out_.push_back(only);
    return;
  }
  if (SmallSetOrder(entries, n, leaveOut)) return;
  table_.Reset(kSetEntries);
  for (i = 0; i < n; ++i) {
    const TN_XMLNameSpaceEntry* e = entries[i];
    if (e != nullptr && e != leaveOut && !table_.Find(e)) table_.Insert(e);
  }
  out_.reserve(table_.Count());
  table_.ForEach([&](const TN_XMLNameSpaceEntry& e) { out_.push_back(&e); });
}

bool TN_XMLNameSpaceScan::SmallSetOrder(const TN_XMLNameSpaceEntry* const* entries, size_t n,
                                        const TN_XMLNameSpaceEntry* leaveOut) {
  // A fresh table that stays below its threshold puts the entries where a search over
  // its empty slots puts them, in the order given: that needs no table. Elements in a row
  // mostly name the same few namespaces, so the last set's order is kept.
  static const size_t slots = TNPSHash::SlotsFor(kSetEntries);
  static const TNPSHash::ProbeSizes sizes(slots);
  static const size_t most =
      slots == 0 || slots > kSmallSlots ? 0 : std::min(kSmallSet, TNPSHash::ThresholdFor(static_cast<uint32_t>(slots)));
  distinct_.clear();
  for (size_t i = 0; i < n; ++i) {
    const TN_XMLNameSpaceEntry* e = entries[i];
    if (e == nullptr || e == leaveOut || std::find(distinct_.begin(), distinct_.end(), e) != distinct_.end())
      continue;
    if (distinct_.size() == most) return false;
    distinct_.push_back(e);
  }
  if (distinct_ != lastSet_) {
    const TN_XMLNameSpaceEntry* table[kSmallSlots];
    std::fill_n(table, slots, nullptr);
    for (const TN_XMLNameSpaceEntry* e : distinct_)
      table[TNPSHashTable<const TN_XMLNameSpaceEntry, EntryOps>::ProbeSlots(table, sizes, e)] = e;
    lastSet_ = distinct_;
    lastOrder_.clear();
    for (size_t i = 0; i < slots; ++i)
      if (table[i] != nullptr) lastOrder_.push_back(table[i]);
  }
  out_ = lastOrder_;
  return true;
}

void TN_XMLNameSpaceScan::AddAttributeNameSpaces(const TN_XMLBasedObject& e,
                                                 std::vector<const TN_XMLNameSpaceEntry*>& to) {
  ReadAttributeNames(e);
  for (const TN_XMLQName& name : names_)
    if (name.ns != nullptr) to.push_back(name.ns);
}

const std::vector<TN_XMLQName>& TN_XMLNameSpaceScan::ReadAttributeNames(const TN_XMLBasedObject& e) {
  names_.clear();
  e.xboGetAttributeNames(names_);
  return names_;
}

const std::vector<const TN_XMLNameSpaceEntry*>& TN_XMLNameSpaceScan::NameSpacesOfNames() {
  order_.clear();
  for (const TN_XMLQName& name : names_)
    if (name.ns != nullptr) order_.push_back(name.ns);
  InSlotOrder(order_.data(), order_.size(), nullptr);
  return out_;
}

// The walk takes an element's own namespace, then its attribute names' namespaces, then
// its children from the last to the first, each child's subtree whole before the next.
void TN_XMLNameSpaceScan::Walk(const TN_XMLBasedObject& root) {
  order_.clear();
  std::vector<const TN_XMLBasedObject*> pending{&root};
  while (!pending.empty()) {
    const TN_XMLBasedObject* e = pending.back();
    pending.pop_back();
    if (e->Name().ns != nullptr) order_.push_back(e->Name().ns);
    AddAttributeNameSpaces(*e, order_);
    for (uint32_t i = 0, n = e->xboGetChildCount(); i < n; ++i) pending.push_back(e->xboGetChild(i));
  }
}

// The same order for every subtree at once, after its children's: an element's list is
// its own part followed by its children's lists from the last child to the first, each
// entry where it is first met. The lists lie on one work stack, each child's above its
// parent's, and a finished child's list is merged down into its parent's in place.
void TN_XMLNameSpaceScan::Gather(const TN_XMLBasedObject& top) {
  gathered_ = true;
  struct Frame {
    const TN_XMLBasedObject* element;
    uint32_t next;  // children still to visit, counted down
    size_t start;   // of the list on the work stack
    std::unique_ptr<std::unordered_set<const TN_XMLNameSpaceEntry*>> members;
  };
  std::vector<Frame> frames;
  std::vector<const TN_XMLNameSpaceEntry*> work;
  auto contains = [&](const Frame& f, const TN_XMLNameSpaceEntry* e, size_t end) {
    if (f.members) return f.members->count(e) != 0;
    for (size_t i = f.start; i < end; ++i)
      if (work[i] == e) return true;
    return false;
  };
  auto indexed = [&](Frame& f, size_t end) {
    if (f.members || end - f.start <= kLinearSearch) return;
    f.members = std::make_unique<std::unordered_set<const TN_XMLNameSpaceEntry*>>(
        work.begin() + static_cast<std::ptrdiff_t>(f.start), work.begin() + static_cast<std::ptrdiff_t>(end));
  };
  auto open = [&](const TN_XMLBasedObject& e) {
    frames.push_back({&e, e.xboGetChildCount(), work.size(), nullptr});
    Frame& f = frames.back();
    order_.clear();
    if (e.Name().ns != nullptr) order_.push_back(e.Name().ns);
    AddAttributeNameSpaces(e, order_);
    for (const TN_XMLNameSpaceEntry* ns : order_) {
      if (contains(f, ns, work.size())) continue;
      work.push_back(ns);
      if (f.members) f.members->insert(ns);
      indexed(f, work.size());
    }
  };
  open(top);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next > 0) {
      --f.next;
      open(*f.element->xboGetChild(f.next));
      continue;
    }
    const TN_XMLBasedObject* e = f.element;
    const size_t start = f.start;
    frames.pop_back();
    const TN_XMLNameSpaceEntry* parentNs = frames.empty() ? nullptr : frames.back().element->Name().ns;
    const bool wanted = frames.empty() || (points_ == Points::kChanges ? e->Name().ns != parentNs
                                                                        : parentNs == nullptr);
    if (wanted) {
      subtrees_.emplace(e, std::make_pair(pool_.size(), work.size() - start));
      pool_.insert(pool_.end(), work.begin() + static_cast<std::ptrdiff_t>(start), work.end());
    }
    if (frames.empty()) break;
    Frame& parent = frames.back();
    size_t kept = start;
    for (size_t i = start; i < work.size(); ++i) {
      const TN_XMLNameSpaceEntry* ns = work[i];
      if (contains(parent, ns, start)) continue;
      work[kept++] = ns;
      if (parent.members) parent.members->insert(ns);
    }
    work.resize(kept);
    indexed(parent, kept);
  }
}

// The walk would give each element the list [ns]; only the top differs in namespace from
// its parent (and has none above it).
void TN_XMLNameSpaceScan::GatherSingle(const TN_XMLBasedObject& top, const TN_XMLNameSpaceEntry* ns) {
  gathered_ = true;
  subtrees_.emplace(&top, std::make_pair(pool_.size(), size_t{1}));
  pool_.push_back(ns);
}

void TN_XMLSingleNameSpace::Root(const TN_XMLBasedObject& root) {
  ns_ = root.Name().ns;
  single_ = ns_ != nullptr;
  Add(root);
}

void TN_XMLSingleNameSpace::Add(const TN_XMLBasedObject& e) {
  if (!single_) return;
  if (e.Name().ns != ns_) {
    single_ = false;
    return;
  }
  names_.clear();
  e.xboGetAttributeNames(names_);
  for (const TN_XMLQName& name : names_)
    if (name.ns != nullptr && name.ns != ns_) single_ = false;
}

const std::vector<const TN_XMLNameSpaceEntry*>& TN_XMLNameSpaceScan::SubtreeNameSpaces(
    const TN_XMLBasedObject& top, const TN_XMLBasedObject& root, const TN_XMLNameSpaceEntry* own) {
  if (!gathered_) Gather(top);
  auto found = subtrees_.find(&root);
  if (found != subtrees_.end()) {
    InSlotOrder(pool_.data() + found->second.first, found->second.second, own);
    return out_;
  }
  Walk(root);
  InSlotOrder(order_.data(), order_.size(), own);
  return out_;
}

namespace {

size_t EntrySlot(const TN_XMLNameSpaceEntry* e) {
  uint64_t h = reinterpret_cast<uintptr_t>(e);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

}  // namespace

void TN_XMLEntryList::Clear() {
  items_.clear();
  slots_.clear();
}

void TN_XMLEntryList::AddIndexed(const TN_XMLNameSpaceEntry* e) {
  if (Contains(e)) return;
  items_.push_back(e);
  if (!slots_.empty()) {
    if (items_.size() * 2 > slots_.size())
      Rebuild();
    else
      Place(e);
  } else if (items_.size() > kSearched) {
    Rebuild();
  }
}

bool TN_XMLEntryList::Contains(const TN_XMLNameSpaceEntry* e) const {
  if (slots_.empty()) {
    for (const TN_XMLNameSpaceEntry* i : items_)
      if (i == e) return true;
    return false;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t at = EntrySlot(e) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == e) return true;
    if (slots_[at] == nullptr) return false;
  }
}

void TN_XMLEntryList::Place(const TN_XMLNameSpaceEntry* e) {
  const size_t mask = slots_.size() - 1;
  size_t at = EntrySlot(e) & mask;
  while (slots_[at] != nullptr) at = (at + 1) & mask;
  slots_[at] = e;
}

void TN_XMLEntryList::Rebuild() {
  size_t n = 64;
  while (n < items_.size() * 4) n *= 2;
  slots_.assign(n, nullptr);
  for (const TN_XMLNameSpaceEntry* i : items_) Place(i);
}

TN_XMLSubtreeLists::Mark TN_XMLSubtreeLists::Begin() {
  const Mark mark{work_.size(), childLists_.size()};
  work_.insert(work_.end(), merged_.Items().begin(), merged_.Items().end());
  return mark;
}

std::pair<const TN_XMLNameSpaceEntry* const*, size_t> TN_XMLSubtreeLists::End(const Mark& mark) {
  if (mark.firstChild < childLists_.size()) {
    merged_.Clear();
    size_t end = work_.size();
    for (size_t i = mark.listStart; i < childLists_[mark.firstChild]; ++i) merged_.Add(work_[i]);
    for (size_t k = childLists_.size(); k-- > mark.firstChild;) {
      for (size_t i = childLists_[k]; i < end; ++i) merged_.Add(work_[i]);
      end = childLists_[k];
    }
    work_.resize(mark.listStart);
    work_.insert(work_.end(), merged_.Items().begin(), merged_.Items().end());
    childLists_.resize(mark.firstChild);
  }
  return {work_.data() + mark.listStart, work_.size() - mark.listStart};
}

void TN_XMLSubtreeLists::Close(const Mark& mark, bool outermost) {
  if (outermost) {
    work_.clear();
    childLists_.clear();
  } else {
    childLists_.push_back(mark.listStart);
  }
}

void TN_XMLSubtreeLists::AddChild(const std::vector<const TN_XMLNameSpaceEntry*>& firstMet) {
  merged_.Clear();
  for (const TN_XMLNameSpaceEntry* ns : firstMet) merged_.Add(ns);
  childLists_.push_back(work_.size());
  work_.insert(work_.end(), merged_.Items().begin(), merged_.Items().end());
}

void TN_XMLSubtreeLists::Release() {
  std::vector<const TN_XMLNameSpaceEntry*>().swap(work_);
  std::vector<size_t>().swap(childLists_);
  merged_.Clear();
}

void TN_XMLOwnNameSpaceClashes(const TN_XMLNameSpaceEntry* own,
                               const std::vector<TN_XMLQName>& names,
                               std::vector<TNPSAtom>& clashes) {
  clashes.clear();
  if (own == nullptr) return;
  std::vector<int32_t> plain;
  for (const TN_XMLQName& name : names)
    if (name.ns == nullptr) plain.push_back(name.local.Id());
  std::sort(plain.begin(), plain.end());
  // Unprefixed, a name starting with "xmlns" reads back as a namespace declaration.
  for (const TN_XMLQName& name : names)
    if (name.ns == own && (TN_XMLIsDeclarationName(name.local.Text()) ||
                           std::binary_search(plain.begin(), plain.end(), name.local.Id())))
      clashes.push_back(name.local);
  std::sort(clashes.begin(), clashes.end(), TN_XMLAtomIdLess());
  clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
}

bool TN_XMLIsDeclarationName(std::string_view local) { return local.starts_with("xmlns"); }

TNPSAtom TN_XMLPrefixNamer::PrefixOf(const TN_XMLNameSpaceEntry* entry) {
  if (!entry->prefix.IsEmpty()) return entry->prefix;
  auto found = generated_.find(entry);
  if (found != generated_.end()) return found->second;
  // A registered prefix would make the reader map the name to that prefix's namespace.
  auto& registry = TN_XMLNameSpaceMgr::instance();
  for (;;) {
    std::string text = "ns" + std::to_string(next_++);
    TNPSAtom atom(text.c_str());
    if (registry.findByPrefix(atom) != nullptr) continue;
    generated_.emplace(entry, atom);
    return atom;
  }
}
