/*
 * Keeps one record for each distinct byte text and hands out atoms that point to it. A lookup
 * hashes the bytes and walks a table of slots, each holding a record pointer with the text's
 * length and first bytes; a miss places a new record in a block, lists it in atoms_ and enters it
 * in the table. The real table has a power of two of slots, while primeSlots_ and threshold_
 * follow the prime sizes of TNPSHashTable and decide when growth is refused. Search and Enter take
 * no lock themselves: FromString holds lock_ across both.
 */
#include "psio/TNPSKeyMgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "psio/TNPSException.h"
#include "psio/TNPSUTF8.h"
#include "runtime/TNKException.h"
#include "runtime/TNKString.h"

namespace {

// Number 0 belongs to the empty text alone; records made by the manager count from 1.
const TNPSAtomRecord kEmptyAtom{std::string(), 0};

// The atom manager is asked for 1000 entries so loading the schema names does not regrow it.
constexpr size_t kInitialAtoms = 1000;
constexpr size_t kRecordsPerBlock = 256;

enum class Utf8Check { kValid, kMalformed };

// The runtime's UTF-8 check as the atom reader uses it: the text ends at a zero byte,
// overlong forms and surrogates pass, a sequence cut off by the end is malformed; a code
// point above U+10FFFF is not a format error and throws TranscodingException.
Utf8Check CheckUTF8(const unsigned char* p, size_t n) {
  static constexpr unsigned char kMask[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  static constexpr unsigned char kMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // What the marker bits add up to once shifted, by number of trailing bytes. For C3 A9, 0xC3 * 64
  // + 0xA9 is 12649, and less 0x3080 that leaves 0xE9.
  static constexpr uint32_t kOffsets[6] = {0,          0x3080u,     0xE2080u,
                                           0x3C82080u, 0xFA082080u, 0x82082080u};
  const void* nul = std::memchr(p, 0, n);
  if (nul) n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
  size_t at = 0;
  while (at < n) {
    unsigned char b = p[at];
    if (b < 0x80) {
      ++at;
      continue;
    }
    // The number of trailing bytes. A stray 0x80 to 0xBF gets 0 and 0xFE or 0xFF gets 5, and both
    // then fail the mark test.
    int t = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
    if ((b & kMask[t]) != kMark[t] || at + t >= n) return Utf8Check::kMalformed;
    uint32_t v = b;
    for (int k = 1; k <= t; ++k) {
      if ((p[at + k] & 0xC0) != 0x80) return Utf8Check::kMalformed;
      v = v * 64 + p[at + k];
    }
    // Long forms overflow 32 bits in the sum, but the subtraction wraps the same way, so the
    // result is right.
    v -= kOffsets[t];
    if (v > 0x10FFFF) throw TNK::TranscodingException();
    at += 1 + t;
  }
  return Utf8Check::kValid;
}

}  // namespace

TNPSAtom::TNPSAtom() : record_(&kEmptyAtom) {}

TNPSAtom::TNPSAtom(const char* text)
    : TNPSAtom(TNPSAtomMgr::Instance().FromString(text, text ? std::strlen(text) : 0)) {}

TNPSAtom::TNPSAtom(std::u16string_view text) : TNPSAtom(TNPSAtomMgr::Instance().FromString(text)) {}

TNPSAtomMgr::TNPSAtomMgr() : TNK::CacheImpl({"TNPSKeyMgr", "psio/TNPSKeyMgr", __LINE__}) {
  atoms_.reserve(kInitialAtoms);
  primeSlots_ = TNPSHash::SlotsFor(kInitialAtoms);
  threshold_ = TNPSHash::ThresholdFor(primeSlots_);
  // The smallest power of two that is at most three quarters full with primeSlots_ entries: 1279
  // gives 2048.
  size_t n = 16;
  while (n * 3 < size_t{primeSlots_} * 4) n *= 2;
  slots_.resize(n);
}

TNPSAtomMgr::Slot TNPSAtomMgr::SlotOf(TNPSAtomRecord* record) {
  Slot slot;
  slot.record = record;
  const std::string& text = record->text;
  slot.length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
  std::memcpy(slot.head, text.data(), std::min(text.size(), kHead));
  return slot;
}

// The mask picks a slot only because the slot count is a power of two. The multiplication spreads
// the hash's low bits into the upper ones used here.
size_t TNPSAtomMgr::Start(std::string_view key, size_t mask) {
  const uint64_t h = TNPSHash::TextHash(key.data(), key.size());
  return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

bool TNPSAtomMgr::Matches(const Slot& slot, std::string_view key) {
  if (slot.length != std::min<size_t>(key.size(), 255) ||
      std::memcmp(slot.head, key.data(), std::min(key.size(), kHead)) != 0)
    return false;
  // A short key has been compared in full by now, which holds while kHead is below 255. Longer
  // ones need the record, as 255 stands for any length from there up.
  return key.size() <= kHead || slot.record->text == key;
}

// Returns the key's slot, or the empty one where it belongs. Ends because Enter keeps a quarter of
// the slots free.
size_t TNPSAtomMgr::Search(std::string_view key) const {
  const size_t mask = slots_.size() - 1;
  size_t at = Start(key, mask);
  while (slots_[at].record != nullptr && !Matches(slots_[at], key)) at = (at + 1) & mask;
  return at;
}

// The key must not be in the table yet. False means that no larger prime fits and the table was
// left without the record.
bool TNPSAtomMgr::Enter(TNPSAtomRecord* record) {
  if (count_ >= threshold_) {
    // Grown as TNPSHashTable grows, and refused where it is.
    const size_t wanted =
        static_cast<size_t>(std::ceil(static_cast<double>(count_) * TNPSHash::kGrowthFactor));
    // At 1023 entries 1279 are wanted, which gives 1697 slots and a new threshold of 1357.
    const uint32_t primes = TNPSHash::SlotsFor(std::max(wanted, count_));
    if (primes == 0 || primes <= primeSlots_) return false;
    primeSlots_ = primes;
    threshold_ = TNPSHash::ThresholdFor(primes);
  }
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    // The texts are known to differ, so each slot moves to the first free place without comparing.
    for (const Slot& slot : old) {
      if (slot.record == nullptr) continue;
      size_t at = Start(slot.record->text, mask);
      while (slots_[at].record != nullptr) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  // Searched only after growing, since the new mask moves the place.
  slots_[Search(record->text)] = SlotOf(record);
  ++count_;
  return true;
}

void TNPSAtomMgr::statistics(TNK::CacheStatistics& out) const {
  TNK::Lock hold(lock_);
  out.entries = static_cast<int32_t>(atoms_.size());
  out.capacity = static_cast<int32_t>(atoms_.capacity());
  out.hits = static_cast<uint32_t>(-1);
  out.misses = static_cast<uint32_t>(-1);
  // An estimate based on the prime count, not on the slots really allocated.
  int64_t memory = static_cast<int64_t>(size_t{primeSlots_} * sizeof(TNPSAtomRecord) +
                                        atoms_.capacity() * sizeof(atoms_[0]) + 160);
  for (const auto& atom : atoms_) memory += static_cast<int64_t>(atom->text.capacity());
  out.memorySize = memory;
}

TNPSAtomMgr& TNPSAtomMgr::Instance() {
  // Never destroyed: atoms handed out must outlive every static that holds one.
  static TNPSAtomMgr* manager = new TNPSAtomMgr();
  return *manager;
}

TNPSAtom TNPSAtomMgr::Empty() { return TNPSAtom(&kEmptyAtom); }

TNPSAtom TNPSAtomMgr::FromString(const char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return Empty();
  // Held from search to entry, so two threads cannot make two records for one text.
  TNK::Lock hold(lock_);
  std::string_view key(bytes, length);
  if (TNPSAtomRecord* found = slots_[Search(key)].record) return TNPSAtom(found);
  // Blocks are added and never resized, so record pointers in atoms and slots stay valid.
  if (blocks_.empty() || blockUsed_ == kRecordsPerBlock) {
    blocks_.push_back(std::make_unique<TNPSAtomRecord[]>(kRecordsPerBlock));
    blockUsed_ = 0;
  }
  TNPSAtomRecord* raw = &blocks_.back()[blockUsed_];
  *raw = TNPSAtomRecord{std::string(key), static_cast<int32_t>(atoms_.size() + 1)};
  ++blockUsed_;
  atoms_.push_back(raw);
  if (!Enter(raw)) throw TNPSException(TNPSException::kUnsupported, "TNPSAtomMgr::FromString");
  return TNPSAtom(raw);
}

TNPSAtom TNPSAtomMgr::FromString(std::u16string_view text) {
  // Most texts are short tokens: their bytes are made on the stack.
  constexpr size_t kShort = 64;
  if (text.size() <= kShort) {
    // One UTF-16 unit takes at most 3 bytes, and a surrogate pair takes 4 for its two.
    unsigned char bytes[3 * kShort];
    const size_t n = UTF16ToUTF8(text.data(), text.size(), bytes);
    return FromString(reinterpret_cast<const char*>(bytes), n);
  }
  std::string bytes = WideToUTF8(text);
  return FromString(bytes.data(), bytes.size());
}

size_t TNPSAtomMgr::Count() const {
  TNK::Lock hold(lock_);
  return atoms_.size();
}

size_t TNPSAtomMgr::SlotCount() const {
  TNK::Lock hold(lock_);
  // The prime count, 1279 at first, not the 2048 slots searched.
  return primeSlots_;
}

// Bytes from 0x1F to 0x7F are entered as they are, and so are others that pass the check, such as
// a tab. Malformed text goes through FromACP first: a lone 0xE9 announces two more bytes and
// fails. A code point above U+10FFFF throws out of here.
TNPSAtom AtomFromBytes(const unsigned char* bytes, size_t length, TNPSAtomMgr& manager) {
  const char* text = reinterpret_cast<const char*>(bytes);
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) plain = bytes[i] >= 0x1F && bytes[i] <= 0x7F;
  if (plain || CheckUTF8(bytes, length) == Utf8Check::kValid) return manager.FromString(text, length);
  return manager.FromString(TNK::String::FromACP(std::string(text, length)));
}

std::u16string AtomToWide(TNPSAtom atom) {
  const std::string& text = atom.Text();
  return TNPSUTF8::FromUTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
