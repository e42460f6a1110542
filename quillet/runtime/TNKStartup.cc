#include "runtime/TNKStartup.h"

#include <atomic>
#include <climits>

#include "runtime/TNKPlatform.h"
#include "runtime/TNKThread.h"
#include "runtime/TransService.h"

namespace TNK {

namespace {

std::atomic<int32_t> startupCount{0};
std::atomic<Thread*> mainThread{nullptr};

void ThreadStep() {
  // The thread object holds a reference to itself through its group; it is never released.
  Thread* thread = new Thread(ThreadIdentity{CurrentThreadId(), CurrentThreadHandle()}, true);
  mainThread.store(thread, std::memory_order_release);
}

void ServiceStep() { TransService::Start(); }

}  // namespace

void PlatformInit() {
  int32_t count = startupCount.load();
  do {
    if (count == INT32_MAX) return;
  } while (!startupCount.compare_exchange_weak(count, count + 1));
  if (count + 1 > 1) return;
  ThreadStep();
  ServiceStep();
}

int32_t PlatformInitCount() { return startupCount.load(); }

Thread* MainRuntimeThread() { return mainThread.load(std::memory_order_acquire); }

}  // namespace TNK
