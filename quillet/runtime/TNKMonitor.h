// A recursive mutex with a wait/notify condition; the base of thread groups.
#pragma once

#include <string>

#include "runtime/TNKLock.h"

namespace TNK {

class Monitor {
 public:
  // `siteLabel` names the condition's kernel objects; may be absent.
  explicit Monitor(const char* siteLabel);
  virtual ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void lock() { mutex_.acquire(); }
  void unlock() { mutex_.release(); }
  // Only the owner may notify; another thread gets IllegalMonitorStateException.
  void notifyAll();
  // Only the owner may wait; it gives the monitor up until notified.
  void wait();

  uint32_t ownerId() const { return mutex_.ownerId(); }

 protected:
  void checkOwner(const char* operation) const;

 private:
  RecursiveMutex mutex_;
  Condition condition_;
};

}  // namespace TNK
