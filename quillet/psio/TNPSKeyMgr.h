// Atoms: interned byte strings (normally UTF-8) that compare by identity, and the
// process-wide manager that interns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "psio/TNPSHashTable.h"
#include "runtime/TNKCache.h"
#include "runtime/TNKLock.h"

// One interned text. Never changed after creation; owned by TNPSAtomMgr (the empty atom
// is static), so a pointer to it stays valid for the life of the process.
struct TNPSAtomRecord {
  std::string text;
  int32_t id;  // 0 for the empty atom, then 1, 2, 3, ... in order of first interning
};

// A handle: a copy of the record's pointer. Two handles are equal exactly when their ids are.
class TNPSAtom {
 public:
  TNPSAtom();                              // the empty atom
  explicit TNPSAtom(const char* text);     // interns up to the NUL; null gives the empty atom
  explicit TNPSAtom(std::u16string_view text);  // interns the text's UTF-8
  explicit TNPSAtom(const TNPSAtomRecord* record) : record_(record) {}

  int32_t Id() const { return record_->id; }
  const std::string& Text() const { return record_->text; }
  bool IsEmpty() const { return record_->id == 0; }
  const TNPSAtomRecord* Record() const { return record_; }

  friend bool operator==(TNPSAtom a, TNPSAtom b) { return a.record_->id == b.record_->id; }
  friend bool operator!=(TNPSAtom a, TNPSAtom b) { return !(a == b); }

 private:
  const TNPSAtomRecord* record_;
};

// Registered in the runtime's cache list as "TNPSKeyMgr".
class TNPSAtomMgr : public TNK::CacheImpl {
 public:
  // The one manager, created on first use; lives until the process ends.
  static TNPSAtomMgr& Instance();

  // An absent text or a length of 0 gives the empty atom. Throws TNPSException code 0
  // ("TNPSAtomMgr::FromString") when the table cannot grow. Thread-safe.
  TNPSAtom FromString(const char* bytes, size_t length);
  // Interns the text's unit-by-unit UTF-8 (WideToUTF8).
  TNPSAtom FromString(std::u16string_view text);

  static TNPSAtom Empty();

  size_t Count() const;
  size_t SlotCount() const;  // of the text table

  // Atoms, reserved capacity and an estimate of the memory used; the rest -1.
  void statistics(TNK::CacheStatistics& out) const override;

  TNPSAtomMgr(const TNPSAtomMgr&) = delete;
  TNPSAtomMgr& operator=(const TNPSAtomMgr&) = delete;

 private:
  TNPSAtomMgr();

  // A slot of the text table: the record and the head of its text, so that a search
  // compares a short text without reading the record (a cache miss for each atom of a
  // large document).
  struct Slot {
    TNPSAtomRecord* record = nullptr;  // null: free
    uint8_t length = 0;                // of the text, at most 255
    char head[7] = {};                 // its first bytes, zeros after the end
  };
  static constexpr size_t kHead = sizeof(Slot::head);
  static Slot SlotOf(TNPSAtomRecord* record);
  static size_t Start(std::string_view key, size_t mask);
  static bool Matches(const Slot& slot, std::string_view key);
  // Where the key is, else the free slot where it goes.
  size_t Search(std::string_view key) const;
  // The record enters the table; false when the table may not grow to take it.
  bool Enter(TNPSAtomRecord* record);

  mutable TNK::CriticalSection lock_{4000};
  // Open addressing over a power of two, linear probing, at most 3/4 full.
  std::vector<Slot> slots_;
  // The table's limits stay those of the library's prime-sized tables (TNPSHashTable):
  // the slot count it would have, and the entries it takes before it grows.
  uint32_t primeSlots_ = 0;
  size_t threshold_ = 0;
  size_t count_ = 0;  // records in the table
  std::vector<TNPSAtomRecord*> atoms_;  // id order, into blocks_
  // The records side by side in id order: the names of one document, interned together,
  // are then read together, not one cache line each.
  std::vector<std::unique_ptr<TNPSAtomRecord[]>> blocks_;
  size_t blockUsed_ = 0;  // records taken of the last block
};

// Atom bytes as they arrive in a value stream: bytes all in 0x1F..0x7F are interned as
// they are; other bytes are interned as they are when they are valid UTF-8, else read
// in the ANSI code page (Windows-1252) and interned as UTF-8.
TNPSAtom AtomFromBytes(const unsigned char* bytes, size_t length, TNPSAtomMgr& manager);

// The atom's bytes decoded as value-stream UTF-8; throws as TNPSUTF8::FromUTF8.
std::u16string AtomToWide(TNPSAtom atom);
