/*
 * Holds one pointer per thread, null until that thread sets it.
 */
#include "runtime/TNKThreadLocal.h"

namespace TNK {

namespace {
thread_local Thread* threadSlot = nullptr;
}

Thread* GetThreadSlot() { return threadSlot; }

void SetThreadSlot(Thread* thread) { threadSlot = thread; }

}  // namespace TNK
