/*
 * Keeps the trace channels in an array sorted by name and finds them by binary search. Add, Remove
 * and the search inside Find run under guard_, while the empty_ flag lets Find answer for an empty
 * list without locking. Both changing methods update empty_ after count_, still under the guard,
 * so the two agree whenever the lock is free.
 */
#include "runtime/TNKTracer.h"

#include <cstring>

#include "runtime/TNKSingleton.h"

namespace TNK {

namespace {
std::atomic<TracerList*> theTracerList{nullptr};
}

TracerList& TracerList::Instance() {
  return PublishSingleton(theTracerList, [] { return new TracerList; });
}

TracerList::TracerList()
    : CacheImpl({"TracerList", "util/src/Tracer", 175}), entries_(new Entry[kCapacity]) {}

TracerList::~TracerList() = default;

int32_t TracerList::search(const char* name) const {
  int32_t lo = 0;
  int32_t hi = count_;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    // strcmp orders by unsigned bytes.
    const int order = std::strcmp(entries_[mid].name.c_str(), name);
    if (order == 0) return mid;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Always negative, so a miss at position 0 (-1) differs from a hit at 0. A miss at 3 gives -4,
  // which Add turns back into 3.
  return -lo - 1;
}

Tracer* TracerList::Find(const char* name) {
  // Every failure and unknown-element site asks, mostly of a list without channels: that
  // answer needs no lock, as if the lock were taken at the load.
  if (empty_.load(std::memory_order_acquire)) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  int32_t index;
  Tracer* channel = nullptr;
  {
    Lock held(guard_);
    index = count_ == 0 ? -1 : search(name);
    if (index >= 0) channel = entries_[index].channel;
  }
  if (index >= 0) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    return channel;
  }
  misses_.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

bool TracerList::Add(const std::string& name, Tracer* channel) {
  Lock held(guard_);
  if (count_ >= capacity_) return false;
  const int32_t index = search(name.c_str());
  if (index >= 0) return false;
  const int32_t at = -index - 1;
  // Runs from the end down, so each entry moves before its slot is overwritten.
  for (int32_t i = count_; i > at; --i) entries_[i] = std::move(entries_[i - 1]);
  entries_[at] = Entry{name, channel};
  ++count_;
  empty_.store(false, std::memory_order_release);
  return true;
}

bool TracerList::Remove(const std::string& name) {
  Lock held(guard_);
  const int32_t index = search(name.c_str());
  if (index < 0) return false;
  for (int32_t i = index; i + 1 < count_; ++i) entries_[i] = std::move(entries_[i + 1]);
  --count_;
  // The vacated last slot would otherwise keep a stale name and channel pointer.
  entries_[count_] = Entry{};
  empty_.store(count_ == 0, std::memory_order_release);
  return true;
}

void TracerList::statistics(CacheStatistics& out) const {
  Lock held(guard_);
  out.entries = count_;
  out.capacity = capacity_;
  // The 64-bit counters are cut to their low 32 bits here.
  out.hits = static_cast<uint32_t>(hits_.load());
  out.misses = static_cast<uint32_t>(misses_.load());
  out.memorySize = -1;
}

}  // namespace TNK
