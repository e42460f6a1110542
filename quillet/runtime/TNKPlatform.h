// Thread and process identity of the host, as the runtime names them.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace TNK {

// A real handle of a thread: valid for as long as the thread runs.
using ThreadHandle = pthread_t;

// Milliseconds value that waits without a time-out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The operating system's id of the calling thread; never 0.
uint32_t CurrentThreadId();
ThreadHandle CurrentThreadHandle();
// Read once per process and cached.
uint32_t CurrentProcessId();

}  // namespace TNK
