// Peak heap of one call, for the benchmarks. Every allocation of the process (the library,
// zlib, xerces-c, pugixml) passes through the functions below; sanitizer builds keep their
// own allocator and report no memory. Include in one source file per program: it defines
// the allocation functions.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "bench/common/BenchTiming.h"

#if defined(__SANITIZE_ADDRESS__)  // g++
#define BENCH_COUNTS_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang
#define BENCH_COUNTS_HEAP 0
#endif
#endif
#ifndef BENCH_COUNTS_HEAP
#define BENCH_COUNTS_HEAP 1
#endif

// Counting is on only while a call's memory is measured, so that it costs the timed runs
// nothing. Blocks allocated before and freed during a measurement make the count go down,
// never up, so the peak above the start is never overstated.
namespace {
std::atomic<bool> counting{false};
std::atomic<int64_t> heapNow{0};
std::atomic<int64_t> heapPeak{0};
}  // namespace

#if BENCH_COUNTS_HEAP
namespace {
void Counted(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto n = static_cast<int64_t>(malloc_usable_size(p));
  int64_t now = heapNow.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void Uncounted(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed))
    heapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Counted(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Counted(p);
  return p;
}
void* realloc(void* old, size_t n) {
  const bool on = counting.load(std::memory_order_relaxed);
  const size_t before = on && old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if (p == nullptr) return p;  // the old block stands
  if (on) heapNow.fetch_sub(static_cast<int64_t>(before), std::memory_order_relaxed);
  Counted(p);
  return p;
}
void free(void* p) {
  Uncounted(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  Counted(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace bench {

// One more call with the heap counted.
template <class F>
void MeasureMemory(Sample& sample, F&& f) {
  heapNow.store(0);
  heapPeak.store(0);
  counting.store(true);
  f();
  counting.store(false);
  sample.peak = static_cast<size_t>(std::max<int64_t>(0, heapPeak.load()));
}

}  // namespace bench
