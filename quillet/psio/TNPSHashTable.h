// Open-addressing hash table with double hashing, shared by the atom manager, the
// value stream's atom tables and the XML model's maps and registries.
//
// Sizes are primes from one fixed table; the table grows at a load of 0.8. It holds
// pointers to entries and never owns them (TNPSHashMap below owns its nodes).
// Not thread-safe: owners use a table from one thread or under their own lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace TNPSHash {

inline constexpr size_t kPrimeCount = 147;
extern const uint32_t kPrimes[kPrimeCount];

inline constexpr double kLoadFactor = 0.8;
inline constexpr double kGrowthFactor = 1.25;
inline constexpr double kSizingFactor = 1.27;

// Slot count for a table meant to hold `entries`: the smallest listed prime
// >= ceil(entries * 1.27); 0 when no listed prime is large enough.
uint32_t SlotsFor(size_t entries);

// Entries a table of `slots` takes before it grows.
inline size_t ThresholdFor(uint32_t slots) {
  return static_cast<size_t>(static_cast<double>(slots) * kLoadFactor);
}

// The atom manager's text hash: length-seeded, 4-byte little-endian words rotated in.
uint32_t TextHash(const void* bytes, size_t length);

// Integer keys hash to themselves.
inline uint32_t IntHash(int64_t key) { return static_cast<uint32_t>(key); }

// A slot count with what the search needs of it: the remainders of a hash by the count
// and by the count - 2, taken through reciprocals, since a division is slower than the
// rest of a short search. Made once for a count that does not change (making one
// divides).
class ProbeSizes {
 public:
  ProbeSizes() = default;
  explicit ProbeSizes(size_t n) : n_(n), start_(n), step_(n > 2 ? n - 2 : 1) {}
  size_t Count() const { return n_; }
  size_t Start(uint32_t h) const { return start_.Rest(h); }
  size_t Step(uint32_t h) const { return n_ > 2 ? step_.Rest(h) + 1 : 1; }

 private:
  // h % d for every 32-bit h; a d beyond 32 bits leaves h as it is.
  struct Divisor {
    Divisor() = default;
    explicit Divisor(size_t divisor)
        : d(divisor), m(divisor == 0 || divisor > UINT32_MAX ? 0 : UINT64_MAX / divisor + 1) {}
    size_t Rest(uint32_t h) const {
      if (d > UINT32_MAX) return h;
      return static_cast<size_t>((static_cast<unsigned __int128>(m * h) * d) >> 64);
    }
    size_t d = 0;
    uint64_t m = 0;
  };
  size_t n_ = 0;
  Divisor start_, step_;
};

}  // namespace TNPSHash

// Ops must provide:
//   using Key = ...;
//   static uint32_t Hash(const Key&);
//   static bool Matches(const Entry&, const Key&);
//   static const Key& KeyOf(const Entry&);   // (or a value convertible to Key)
template <class Entry, class Ops>
class TNPSHashTable {
 public:
  using Key = typename Ops::Key;

  // `initialEntries` goes through the same sizing as growth (20 gives 29 slots). When
  // no prime fits, the table starts without slots and every Insert fails.
  explicit TNPSHashTable(size_t initialEntries) { Resize(TNPSHash::SlotsFor(initialEntries)); }
  TNPSHashTable(const TNPSHashTable&) = delete;
  TNPSHashTable& operator=(const TNPSHashTable&) = delete;

  size_t Count() const { return count_; }
  size_t SlotCount() const { return slots_.size(); }

  // Empty again, with the slots of a table made for `initialEntries`; the storage is kept.
  void Reset(size_t initialEntries) {
    count_ = 0;
    Resize(TNPSHash::SlotsFor(initialEntries));
  }

  Entry* Find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    Entry* const* slot = &slots_[Probe(key)];
    return (*slot == nullptr || *slot == Removed()) ? nullptr : *slot;
  }

  // Enters `entry`; not owned. Returns false, entering nothing, when its key is present
  // already or the table cannot grow to take it.
  bool Insert(Entry* entry) {
    if (slots_.empty() || count_ >= threshold_) {
      size_t wanted = static_cast<size_t>(
          CeilPositive(static_cast<double>(count_) * TNPSHash::kGrowthFactor));
      if (!Grow(wanted)) return false;
    }
    size_t at = Probe(Ops::KeyOf(*entry));
    if (slots_[at] != nullptr && slots_[at] != Removed()) return false;
    slots_[at] = entry;
    ++count_;
    return true;
  }

  // The entries moved from the block at `from` to the same places in the block at `to`.
  void Relocate(const Entry* from, Entry* to) {
    for (Entry*& e : slots_)
      if (e != nullptr && e != Removed()) e = to + (e - from);
  }

  // Visits every entry in slot order.
  template <class F>
  void ForEach(F&& visit) const {
    for (Entry* e : slots_)
      if (e != nullptr && e != Removed()) visit(*e);
  }

  // The search of the table over any `n` (> 0) slots: the slot holding the key, else the
  // first removed slot met, else the empty slot that ended the search.
  static size_t ProbeSlots(Entry* const* slots, size_t n, const Key& key) {
    const uint32_t h = Ops::Hash(key);
    // In 32 bits where n allows (the same remainders): the wide division is much slower.
    const auto rest = [h](size_t d) -> size_t { return d > UINT32_MAX ? h : h % static_cast<uint32_t>(d); };
    return ProbeFrom(slots, n, key, rest(n), n > 2 ? rest(n - 2) + 1 : 1);
  }
  // The same over a slot count fixed for the caller, without a division.
  static size_t ProbeSlots(Entry* const* slots, const TNPSHash::ProbeSizes& sizes, const Key& key) {
    const uint32_t h = Ops::Hash(key);
    return ProbeFrom(slots, sizes.Count(), key, sizes.Start(h), sizes.Step(h));
  }

 private:
  static size_t ProbeFrom(Entry* const* slots, size_t n, const Key& key, size_t at, size_t step) {
    size_t firstRemoved = n;
    for (size_t probes = 0; probes < n; ++probes) {
      Entry* e = slots[at];
      if (e == nullptr) return firstRemoved < n ? firstRemoved : at;
      if (e == Removed()) {
        if (firstRemoved == n) firstRemoved = at;
      } else if (Ops::Matches(*e, key)) {
        return at;
      }
      at += step;
      if (at >= n) at -= n;
    }
    return firstRemoved < n ? firstRemoved : at;
  }

  static Entry* Removed() { return reinterpret_cast<Entry*>(static_cast<uintptr_t>(1)); }

  static double CeilPositive(double v) {
    double i = static_cast<double>(static_cast<uint64_t>(v));
    return i < v ? i + 1 : i;
  }

  size_t Probe(const Key& key) const { return ProbeSlots(slots_.data(), slots_.size(), key); }

  bool Grow(size_t requested) {
    size_t want = requested > count_ ? requested : count_;
    uint32_t slots = TNPSHash::SlotsFor(want);
    if (slots == 0 || slots <= slots_.size()) return false;
    std::vector<Entry*> old;
    old.swap(slots_);
    Resize(slots);
    for (Entry* e : old)
      if (e != nullptr && e != Removed()) slots_[Probe(Ops::KeyOf(*e))] = e;
    return true;
  }

  void Resize(uint32_t slots) {
    slots_.assign(slots, nullptr);
    threshold_ = TNPSHash::ThresholdFor(slots);
  }

  std::vector<Entry*> slots_;
  size_t count_ = 0;
  size_t threshold_ = 0;
};

namespace TNPSHash {

// The entries of the maps below and their table operations; keys compare with ==.
template <class K, class V>
struct MapNode {
  K key;
  V value;
};
template <class K, class V, class Hasher>
struct MapOps {
  using Key = K;
  static uint32_t Hash(const K& k) { return Hasher::Hash(k); }
  static bool Matches(const MapNode<K, V>& n, const K& k) { return n.key == k; }
  static const K& KeyOf(const MapNode<K, V>& n) { return n.key; }
};

}  // namespace TNPSHash

// A map from key to value on the same table; owns its nodes. Flat: the nodes lie in one
// block that moves when it grows, two allocations for a small map instead of one per
// node; pointers to values then hold only until the next Insert.
// Hasher: struct with `static uint32_t Hash(const Key&)`; keys compare with ==.
template <class K, class V, class Hasher, bool kFlat = false>
class TNPSHashMap {
 public:
  explicit TNPSHashMap(size_t initialEntries) : table_(initialEntries) {}

  size_t Count() const { return table_.Count(); }
  size_t SlotCount() const { return table_.SlotCount(); }

  // The value stored under `key`, or null.
  V* Find(const K& key) const {
    Node* n = table_.Find(key);
    return n ? &n->value : nullptr;
  }

  // Stores a new key. False, storing nothing, when the key is present already or the table
  // cannot grow.
  bool Insert(const K& key, V value) {
    if constexpr (kFlat) {
      if (nodes_.size() == nodes_.capacity()) Grow(nodes_.empty() ? 4 : nodes_.size() * 2);
      nodes_.push_back(Node{key, std::move(value)});
      if (table_.Insert(&nodes_.back())) return true;
      nodes_.pop_back();
      return false;
    } else {
      auto node = std::make_unique<Node>(Node{key, std::move(value)});
      if (!table_.Insert(node.get())) return false;
      nodes_.push_back(std::move(node));
      return true;
    }
  }

  // Room for `entries` nodes in all, so that the block does not move while they go in;
  // the table itself and so the visiting order are not affected.
  void Reserve(size_t entries) {
    if constexpr (kFlat) {
      if (entries > nodes_.capacity()) Grow(entries);
    }
  }

  template <class F>
  void ForEach(F&& visit) const {
    table_.ForEach([&](const Node& n) { visit(n.key, n.value); });
  }

 private:
  using Node = TNPSHash::MapNode<K, V>;
  using Ops = TNPSHash::MapOps<K, V, Hasher>;
  void Grow(size_t capacity) {
    std::vector<Node> bigger;
    bigger.reserve(capacity);
    for (Node& n : nodes_) bigger.push_back(std::move(n));
    table_.Relocate(nodes_.data(), bigger.data());
    nodes_.swap(bigger);
  }

  TNPSHashTable<Node, Ops> table_;
  std::conditional_t<kFlat, std::vector<Node>, std::vector<std::unique_ptr<Node>>> nodes_;
};

template <class K, class V, class Hasher>
using TNPSFlatHashMap = TNPSHashMap<K, V, Hasher, true>;

// A map that visits its entries in the order TNPSFlatHashMap<K, V, Hasher>(kInitial) would
// after the same insertions, but keeps as many entries as that table's first slot count
// takes in one plain block without slots, searched in turn: most maps of the XML model
// hold a few entries. Beyond that it moves them into the hash map, inserted again in their
// order, which rebuilds the very table the hash map would have.
template <class K, class V, class Hasher, size_t kInitial>
class TNPSSmallFlatMap {
 public:
  size_t Count() const { return big_ ? big_->Count() : small_.size(); }

  V* Find(const K& key) const {
    if (big_) return big_->Find(key);
    for (const Node& n : small_)
      if (n.key == key) return const_cast<V*>(&n.value);
    return nullptr;
  }

  // As TNPSHashMap::Insert.
  bool Insert(const K& key, V value) {
    // The hash map grows at its limit before it looks for the key: so does this one.
    if (!big_ && small_.size() < SmallLimit() && Find(key)) return false;
    return InsertAbsent(key, std::move(value));
  }

  // Insert of a key that Find has just not found: the plain block takes it without a
  // second search.
  bool InsertAbsent(const K& key, V value) {
    if (!big_) {
      const size_t limit = SmallLimit();
      if (small_.size() < limit) {
        if (small_.size() == small_.capacity())
          small_.reserve(std::min(limit, small_.empty() ? size_t{4} : small_.size() * 2));
        small_.push_back(Node{key, std::move(value)});
        return true;
      }
      Spill();
    }
    return big_->Insert(key, std::move(value));
  }

  // Room for `entries` in all; the visiting order is not affected.
  void Reserve(size_t entries) {
    if (!big_ && entries > SmallLimit()) Spill();
    if (big_)
      big_->Reserve(entries);
    else
      small_.reserve(entries);
  }

  // Empty again as a new map, keeping the plain block's room.
  void Clear() {
    small_.clear();
    big_.reset();
  }

  // Frees the block's unused room (no more entries are expected).
  void ShrinkToFit() {
    if (!big_ && small_.capacity() > small_.size()) small_.shrink_to_fit();
  }

  template <class F>
  void ForEach(F&& visit) const {
    if (big_) {
      big_->ForEach(visit);
      return;
    }
    // One entry or none has no order to find.
    if (small_.size() <= 1) {
      for (const Node& node : small_) visit(node.key, node.value);
      return;
    }
    // The slots the hash map's table would give the entries, visited in slot order.
    // Only the slots in use are cleared: the map is visited once per element.
    static const TNPSHash::ProbeSizes sizes(Slots());
    const Node* slots[kMaxSlots];
    const size_t n = Slots();
    std::fill_n(slots, n, nullptr);
    for (const Node& node : small_) slots[Table::ProbeSlots(slots, sizes, node.key)] = &node;
    for (size_t i = 0; i < n; ++i)
      if (slots[i]) visit(slots[i]->key, slots[i]->value);
  }

 private:
  using Node = TNPSHash::MapNode<K, V>;
  using Ops = TNPSHash::MapOps<K, V, Hasher>;
  using Table = TNPSHashTable<const Node, Ops>;
  static constexpr size_t kMaxSlots = 64;

  static size_t Slots() {
    static const size_t slots = TNPSHash::SlotsFor(kInitial);
    return slots;
  }
  // Entries kept in the plain block: what the first table takes (none when its slots do
  // not fit the search array).
  static size_t SmallLimit() {
    static const size_t limit =
        Slots() == 0 || Slots() > kMaxSlots ? 0 : TNPSHash::ThresholdFor(static_cast<uint32_t>(Slots()));
    return limit;
  }
  void Spill() {
    big_ = std::make_unique<TNPSFlatHashMap<K, V, Hasher>>(kInitial);
    for (Node& n : small_) big_->Insert(n.key, std::move(n.value));
    std::vector<Node>().swap(small_);
  }

  std::vector<Node> small_;
  std::unique_ptr<TNPSFlatHashMap<K, V, Hasher>> big_;
};

struct TNPSIntHasher {
  static uint32_t Hash(int64_t k) { return TNPSHash::IntHash(k); }
};
