// A lock that readers share and a writer holds alone, granted in arrival order.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/TNKMonitor.h"

namespace TNK {

class SharedLock : public Monitor {
 public:
  enum Mode : int32_t { kShared = 0, kExclusive = 1 };

  SharedLock();

  // Blocks until granted. A thread that already holds the lock only counts once more, in
  // the mode it holds.
  void acquire(Mode mode);
  // IllegalStateException "lock not held" when the calling thread does not hold it.
  void release();

 private:
  struct Holder {
    uint32_t threadId;
    Mode mode;
    int32_t count;
  };
  // Index of the calling thread's entry, or -1. Caller holds the monitor.
  int32_t find(uint32_t threadId) const;
  // Whether the entry at `index` holds the lock rather than waits. Caller holds the monitor.
  bool granted(size_t index) const;

  std::vector<Holder> holders_;  // in arrival order
};

}  // namespace TNK
