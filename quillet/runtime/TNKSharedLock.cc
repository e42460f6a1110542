/*
 * Keeps owners and waiters in one list in arrival order, where an entry's position decides whether
 * it has the lock. Removing an entry wakes the waiters so that they check their positions again.
 */
#include "runtime/TNKSharedLock.h"

#include "runtime/TNKException.h"

namespace TNK {

SharedLock::SharedLock() : Monitor("threads\\src\\SharedLock") {}

int32_t SharedLock::find(uint32_t threadId) const {
  for (size_t i = 0; i < holders_.size(); ++i) {
    if (holders_[i].threadId == threadId) return static_cast<int32_t>(i);
  }
  return -1;
}

// With entries shared, shared, exclusive, shared, the first two hold the lock; the last waits
// behind the writer, so later readers cannot overtake it.
bool SharedLock::granted(size_t index) const {
  if (holders_[index].mode == kExclusive) return index == 0;
  for (size_t i = 0; i < index; ++i) {
    if (holders_[i].mode == kExclusive) return false;
  }
  return true;
}

void SharedLock::acquire(Mode mode) {
  const uint32_t self = CurrentThreadId();
  Lock held(*this);
  if (int32_t index = find(self); index >= 0) {
    ++holders_[index].count;
    return;
  }
  // The index is looked up anew after each wait, because releases by earlier threads shift it.
  holders_.push_back({self, mode, 1});
  while (!granted(static_cast<size_t>(find(self)))) wait();
}

void SharedLock::release() {
  const uint32_t self = CurrentThreadId();
  Lock held(*this);
  const int32_t index = find(self);
  if (index < 0 || !granted(static_cast<size_t>(index))) {
    throw IllegalStateException(u"lock not held");
  }
  if (--holders_[index].count == 0) {
    holders_.erase(holders_.begin() + index);
    notifyAll();
  }
}

}  // namespace TNK
