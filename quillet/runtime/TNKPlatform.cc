#include "runtime/TNKPlatform.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace TNK {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

ThreadHandle CurrentThreadHandle() { return pthread_self(); }

uint32_t CurrentProcessId() {
  // Every writer stores the same value, so a plain relaxed cache is enough.
  static std::atomic<int64_t> cached{-1};
  int64_t pid = cached.load(std::memory_order_relaxed);
  if (pid < 0) {
    pid = static_cast<int64_t>(getpid());
    cached.store(pid, std::memory_order_relaxed);
  }
  return static_cast<uint32_t>(pid);
}

}  // namespace TNK
