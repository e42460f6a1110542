// Process-wide singletons of the runtime: built on first use and published with a
// compare-and-exchange; a builder that loses the race destroys its own object. The winner
// enters a clean-up record that nothing runs, so the object lives until the process ends.
#pragma once

#include <atomic>
#include <cstddef>

namespace TNK {

// Records `object` with its destroy callback in the process-wide clean-up list.
void EnterCleanupList(void (*destroy)(void*), void* object);
// Records entered so far.
size_t CleanupListSize();

// `make` returns a new T owned by the caller; `slot` must have static storage and start null.
template <typename T, typename Make>
T& PublishSingleton(std::atomic<T*>& slot, Make&& make) {
  T* current = slot.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  T* fresh = make();
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    EnterCleanupList([](void* p) { delete static_cast<T*>(p); }, fresh);
    return *fresh;
  }
  delete fresh;
  return *expected;
}

}  // namespace TNK
