// The runtime's synchronisation primitives: critical sections, the recursive mutex, the
// scoped lock, and the kernel-object records (events, semaphores, the wait/notify condition).
// Kernel objects keep the name text their creator's site gives them, but are never shared
// with another process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/TNKPlatform.h"

namespace TNK {

class Monitor;
class SharedLock;

// A lock that its owner may enter again. Never copied; lives as long as its owner.
class CriticalSection {
 public:
  explicit CriticalSection(uint32_t spinCount = 0) : spinCount_(spinCount) {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }
  bool tryEnter() { return mutex_.try_lock(); }
  uint32_t spinCount() const { return spinCount_; }

 private:
  std::recursive_mutex mutex_;
  uint32_t spinCount_;
};

// Recursive mutex with a visible owner, for the monitors' ownership checks.
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // Blocks until the calling thread owns the mutex; nested calls only count.
  void acquire();
  // One release per acquire. Not checked against the owner: callers check first.
  void release();
  // Drops every nested hold of the owner at once and answers how many there were.
  int32_t releaseAll();
  // Takes the mutex again with the hold count releaseAll answered.
  void reacquire(int32_t holdCount);

  // 0 when free.
  uint32_t ownerId() const;
  int32_t holdCount() const;

 private:
  mutable std::mutex guard_;
  std::condition_variable freed_;
  int32_t holdCount_ = 0;
  uint32_t ownerId_ = 0;
  ThreadHandle ownerHandle_{};
};

// Scoped lock record: acquires at construction, releases by its kind at the end of scope.
// The locked object must outlive the record.
class Lock {
 public:
  enum Kind : int32_t { kMonitor = 0, kCriticalSection = 1, kRecursiveMutex = 2, kShared = 3 };

  explicit Lock(CriticalSection& section);
  explicit Lock(Monitor& monitor);
  explicit Lock(RecursiveMutex& mutex);
  // `mode` is a SharedLock::Mode.
  Lock(SharedLock& lock, int32_t mode);
  // Only the shared lock's release can throw (IllegalStateException), and only when the
  // holder list was changed behind the record's back.
  ~Lock() noexcept(false);
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  void* object_;
};

// A kernel object a thread can wait for.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // True when the object was signalled within `milliseconds` (kInfinite: no time-out).
  virtual bool wait(uint32_t milliseconds) = 0;
};

// Gives 0 when the object was signalled and -1 on any other outcome (time-out, no object).
// There are no queued calls to run, so `alertable` changes nothing.
int32_t WaitForObject(Waitable* object, uint32_t milliseconds, bool alertable);

// Process-wide source of the ids in kernel-object names: a counter from 1 and a first-in
// first-out list of released ids. 0 is never handed out.
class NameIdAllocator {
 public:
  static NameIdAllocator& process();

  int32_t acquire();
  void release(int32_t id);

 private:
  std::mutex mutex_;
  int32_t next_ = 1;
  std::deque<int32_t> released_;
};

// "<process id>-<thread id>-<name id>-<label after its last backslash>", "unknown" without
// a label.
std::string KernelObjectName(uint32_t processId, uint32_t threadId, int32_t nameId,
                             const char* siteLabel);

// The record a kernel object is held in. Owns its object; close releases object and name id.
struct KernelObject {
  KernelObject() = default;
  // The source is left empty, so that only one record releases the name id.
  KernelObject(KernelObject&& other) noexcept { *this = std::move(other); }
  KernelObject& operator=(KernelObject&& other) noexcept;
  ~KernelObject() { close(); }

  // Takes a name id and computes the name for a creator's site.
  void nameFor(const char* siteLabel);
  void close();

  int32_t nameId = 0;
  std::string name;
  std::unique_ptr<Waitable> handle;
};

// Manual-reset event, created not signalled. Unnamed without a site label.
class Event {
 public:
  explicit Event(const char* siteLabel = nullptr);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Waits without a time-out.
  void wait();

  const KernelObject& object() const { return object_; }

 private:
  KernelObject object_;
};

// Wait/notify companion of a recursive mutex. Its semaphore is always named ("unknown"
// without a site label); its waiters-done event only with a label.
class Condition {
 public:
  // `mutex` may be given later with pairWith; it must outlive the condition.
  explicit Condition(const char* siteLabel, RecursiveMutex* mutex = nullptr);
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void pairWith(RecursiveMutex& mutex) { mutex_ = &mutex; }
  // The caller owns the paired mutex; it is given up while waiting and taken back after.
  void wait();
  // Wakes every waiter and returns once all of them have left the wait. The caller owns
  // the paired mutex, so that no new waiter can take a wake-up meant for another.
  void broadcast();

  int32_t waiterCount();
  const KernelObject& semaphore() const { return semaphore_; }
  const Event& waitersDone() const { return waitersDone_; }

 private:
  RecursiveMutex* mutex_;
  int32_t waiters_ = 0;
  KernelObject semaphore_;
  CriticalSection waiterGuard_;
  Event waitersDone_;
  int32_t broadcasting_ = 0;
};

}  // namespace TNK
