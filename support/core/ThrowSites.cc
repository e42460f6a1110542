#include "support/core/ThrowSites.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#define ZYN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYN_ASAN 1
#endif
#endif

#ifdef ZYN_ASAN
extern "C" void __asan_handle_no_return();
#endif

namespace zyn {

namespace {

struct Record {
  // Held by the one thread that writes or reads the record; a thread that finds it held
  // passes it by, so that no throw ever waits (nor a child forked while it was held).
  std::atomic<bool> busy{false};
  // Read without the flag by the allocation, to pass records of other addresses quickly.
  std::atomic<const void*> object{nullptr};
  const std::type_info* type = nullptr;
  int count = 0;
  std::uint64_t frames[kThrowSiteFrames];
};

constexpr unsigned kRecords = 64;
std::array<Record, kRecords> records;
std::atomic<unsigned> nextRecord{0};
std::atomic<bool> recording{true};

struct Walk {
  std::uint64_t from;  // the return address into the throwing function
  bool started = false;
  Record* record;
};

_Unwind_Reason_Code Collect(_Unwind_Context* context, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  const std::uint64_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  if (!w->started) {
    if (ip != w->from) return _URC_NO_REASON;  // the throw's own frames
    w->started = true;
  }
  w->record->frames[w->record->count++] = ip;
  return w->record->count < kThrowSiteFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Inline in the throw: each frame the walk passes costs as much as one it keeps.
[[gnu::always_inline]] inline void RecordThrow(void* object, std::type_info* type, std::uint64_t from) {
  Record& r = records[nextRecord.fetch_add(1, std::memory_order_relaxed) % kRecords];
  if (r.busy.exchange(true, std::memory_order_acquire)) return;
  r.object.store(object, std::memory_order_relaxed);
  r.type = type;
  r.count = 0;
  Walk walk{from, false, &r};
  _Unwind_Backtrace(&Collect, &walk);
  r.busy.store(false, std::memory_order_release);
}

// A new exception object at an address makes every record of that address stale: a throw
// after it records afresh, an exception that is never thrown (std::make_exception_ptr) has
// no record.
void ForgetObject(const void* object) {
  for (Record& r : records) {
    if (r.object.load(std::memory_order_relaxed) != object) continue;
    if (r.busy.exchange(true, std::memory_order_acquire)) continue;
    if (r.object.load(std::memory_order_relaxed) == object)
      r.object.store(nullptr, std::memory_order_relaxed);
    r.busy.store(false, std::memory_order_release);
  }
}

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));
using AllocateFunction = void* (*)(std::size_t);

ThrowFunction RuntimeThrow() {
  static const ThrowFunction next =
      reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

AllocateFunction RuntimeAllocate() {
  static const AllocateFunction next =
      reinterpret_cast<AllocateFunction>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  return next;
}

}  // namespace

std::vector<std::uint64_t> ThrowSiteFrames(const std::exception_ptr& e) {
  if (!e) return {};
  // The runtime's exception_ptr is the address of the thrown object, which the throw saw.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, &e, sizeof object);
  const std::type_info* type = e.__cxa_exception_type();
  // Newest first: an address freed and taken again by a later exception names the later one.
  const unsigned newest = nextRecord.load(std::memory_order_relaxed);
  for (unsigned k = 1; k <= kRecords; ++k) {
    Record& r = records[(newest - k) % kRecords];
    if (r.busy.exchange(true, std::memory_order_acquire)) continue;
    std::vector<std::uint64_t> out;
    if (r.object.load(std::memory_order_relaxed) == object && r.type == type) out.assign(r.frames, r.frames + r.count);
    r.busy.store(false, std::memory_order_release);
    if (!out.empty()) return out;
  }
  return {};
}

void SetThrowSiteRecording(bool on) { recording.store(on, std::memory_order_relaxed); }

}  // namespace zyn

// The runtime's throw and its allocation of exception objects, taken over for the whole
// process (the executable's definitions come first for every module): record, then hand on
// to the runtime's own.
namespace __cxxabiv1 {
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  zyn::AllocateFunction next = zyn::RuntimeAllocate();
  if (!next) std::abort();
  void* object = next(size);
  zyn::ForgetObject(object);
  return object;
}

extern "C" void __cxa_throw(void* object, std::type_info* type,
                            void(_GLIBCXX_CDTOR_CALLABI* destroy)(void*)) {
  if (zyn::recording.load(std::memory_order_relaxed))
    zyn::RecordThrow(object, type, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
  zyn::ThrowFunction next = zyn::RuntimeThrow();
  if (!next) std::abort();
#ifdef ZYN_ASAN
  // What the address sanitizer's own hook on the throw does before it hands on: the frames
  // the unwinding leaves are no longer in use.
  __asan_handle_no_return();
#endif
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
