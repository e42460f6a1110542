// Open-addressing hash table with double hashing, shared by the atom manager, the
// value stream's atom tables and the XML model's maps and registries.
//
// Sizes are primes from one fixed table; the table grows at a load of 0.8. It holds
// pointers to entries and never owns them (TNPSHashMap below owns its nodes).
// Not thread-safe: owners use a table from one thread or under their own lock.
#pragma once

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

// The atom manager's text hash: length-seeded, 4-byte little-endian words rotated in.
uint32_t TextHash(const void* bytes, size_t length);

// Integer keys hash to themselves.
inline uint32_t IntHash(int64_t key) { return static_cast<uint32_t>(key); }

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

 private:
  static Entry* Removed() { return reinterpret_cast<Entry*>(static_cast<uintptr_t>(1)); }

  static double CeilPositive(double v) {
    double i = static_cast<double>(static_cast<uint64_t>(v));
    return i < v ? i + 1 : i;
  }

  // Slot holding the key, else the first removed slot met, else the empty slot that
  // ended the search.
  size_t Probe(const Key& key) const {
    const size_t n = slots_.size();
    const uint32_t h = Ops::Hash(key);
    size_t at = h % n;
    const size_t step = n > 2 ? (h % (n - 2)) + 1 : 1;
    size_t firstRemoved = n;
    for (size_t probes = 0; probes < n; ++probes) {
      Entry* e = slots_[at];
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
    threshold_ = static_cast<size_t>(static_cast<double>(slots) * TNPSHash::kLoadFactor);
  }

  std::vector<Entry*> slots_;
  size_t count_ = 0;
  size_t threshold_ = 0;
};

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
  struct Node {
    K key;
    V value;
  };
  struct Ops {
    using Key = K;
    static uint32_t Hash(const K& k) { return Hasher::Hash(k); }
    static bool Matches(const Node& n, const K& k) { return n.key == k; }
    static const K& KeyOf(const Node& n) { return n.key; }
  };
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

struct TNPSIntHasher {
  static uint32_t Hash(int64_t k) { return TNPSHash::IntHash(k); }
};
