/*
 * Implements the locks and waits on standard mutexes and condition variables. An Event or a
 * Condition holds a KernelObject, whose handle is one of the two Waitable classes below; waits on
 * it go through WaitForObject. Condition joins the pieces: a waiter is counted, gives up the
 * RecursiveMutex, waits for a semaphore unit and takes the mutex back, while broadcast hands out
 * the units and waits for the last waiter's event.
 */
#include "runtime/TNKLock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/TNKMonitor.h"
#include "runtime/TNKSharedLock.h"

namespace TNK {

namespace {

// Waits on `cv` until `ready()` holds; false on time-out.
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& held,
               uint32_t milliseconds, Ready ready) {
  // kInfinite stands for no time-out and must not reach wait_for as a number of milliseconds.
  if (milliseconds == kInfinite) {
    cv.wait(held, ready);
    return true;
  }
  return cv.wait_for(held, std::chrono::milliseconds(milliseconds), ready);
}

// Stays signalled until reset: wait does not clear the flag, so one set lets through every waiter
// that sees it before the reset.
class EventObject : public Waitable {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> held(mutex_);
    signalled_ = false;
  }
  bool wait(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> held(mutex_);
    return WaitUntil(cv_, held, milliseconds, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

class SemaphoreObject : public Waitable {
 public:
  explicit SemaphoreObject(int64_t maximum) : maximum_(maximum) {}
  bool release(int64_t n) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      // All or nothing: with maximum 5 and count 4, releasing 2 fails and the count stays 4.
      if (n <= 0 || count_ + n > maximum_) return false;
      count_ += n;
    }
    cv_.notify_all();
    return true;
  }
  bool wait(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> held(mutex_);
    if (!WaitUntil(cv_, held, milliseconds, [this] { return count_ > 0; })) return false;
    // Still under the mutex the predicate was checked with, so two waiters cannot take the same
    // unit.
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  int64_t maximum_;
};

EventObject* AsEvent(const KernelObject& object) {
  return static_cast<EventObject*>(object.handle.get());
}

}  // namespace

// ---- RecursiveMutex

void RecursiveMutex::acquire() {
  const uint32_t self = CurrentThreadId();
  std::unique_lock<std::mutex> held(guard_);
  if (holdCount_ != 0 && ownerId_ == self) {
    ++holdCount_;
    return;
  }
  freed_.wait(held, [this] { return holdCount_ == 0; });
  holdCount_ = 1;
  ownerId_ = self;
  ownerHandle_ = CurrentThreadHandle();
}

void RecursiveMutex::release() {
  {
    std::lock_guard<std::mutex> held(guard_);
    if (holdCount_ == 0) return;
    if (--holdCount_ != 0) return;
    ownerId_ = 0;
    ownerHandle_ = ThreadHandle{};
  }
  freed_.notify_one();
}

int32_t RecursiveMutex::releaseAll() {
  int32_t count;
  {
    std::lock_guard<std::mutex> held(guard_);
    count = holdCount_;
    holdCount_ = 0;
    ownerId_ = 0;
    ownerHandle_ = ThreadHandle{};
  }
  freed_.notify_one();
  return count;
}

// acquire leaves a free mutex with count 1, and the saved count then replaces it: three nested
// holds dropped by releaseAll come back as 3. A count of 0 or less becomes 1, since the caller
// does own the mutex now.
void RecursiveMutex::reacquire(int32_t holdCount) {
  acquire();
  std::lock_guard<std::mutex> held(guard_);
  holdCount_ = holdCount > 0 ? holdCount : 1;
}

uint32_t RecursiveMutex::ownerId() const {
  std::lock_guard<std::mutex> held(guard_);
  return ownerId_;
}

int32_t RecursiveMutex::holdCount() const {
  std::lock_guard<std::mutex> held(guard_);
  return holdCount_;
}

// ---- Lock

Lock::Lock(CriticalSection& section) : kind_(kCriticalSection), object_(&section) {
  section.enter();
}

Lock::Lock(Monitor& monitor) : kind_(kMonitor), object_(&monitor) { monitor.lock(); }

Lock::Lock(RecursiveMutex& mutex) : kind_(kRecursiveMutex), object_(&mutex) { mutex.acquire(); }

Lock::Lock(SharedLock& lock, int32_t mode) : kind_(kShared), object_(&lock) {
  lock.acquire(static_cast<SharedLock::Mode>(mode));
}

Lock::~Lock() noexcept(false) {
  // object_ has lost its type, so each cast must name the type the constructor stored with this
  // kind.
  switch (kind_) {
    case kMonitor:
      static_cast<Monitor*>(object_)->unlock();
      break;
    case kCriticalSection:
      static_cast<CriticalSection*>(object_)->leave();
      break;
    case kRecursiveMutex:
      static_cast<RecursiveMutex*>(object_)->release();
      break;
    case kShared:
      static_cast<SharedLock*>(object_)->release();
      break;
  }
}

// ---- Kernel objects

int32_t WaitForObject(Waitable* object, uint32_t milliseconds, bool /*alertable*/) {
  if (object == nullptr) return -1;
  return object->wait(milliseconds) ? 0 : -1;
}

NameIdAllocator& NameIdAllocator::process() {
  // Never destroyed: kernel objects of other singletons release ids until the process ends.
  static NameIdAllocator* allocator = new NameIdAllocator;
  return *allocator;
}

int32_t NameIdAllocator::acquire() {
  std::lock_guard<std::mutex> held(mutex_);
  if (!released_.empty()) {
    // Oldest released id first: after 1, 2 and 3 were given out and 2, then 1 released, the next
    // calls give 2, 1 and 4.
    int32_t id = released_.front();
    released_.pop_front();
    return id;
  }
  return next_++;
}

void NameIdAllocator::release(int32_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> held(mutex_);
  released_.push_back(id);
}

// Process 12, thread 34, id 5 and label "a\b\Queue" give "12-34-5-Queue". A longer text is cut to
// 511 characters.
std::string KernelObjectName(uint32_t processId, uint32_t threadId, int32_t nameId,
                             const char* siteLabel) {
  const char* label = "unknown";
  if (siteLabel != nullptr) {
    const char* cut = std::strrchr(siteLabel, '\\');
    label = cut != nullptr ? cut + 1 : siteLabel;
  }
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%d-%d-%d-%s", static_cast<int>(processId),
                static_cast<int>(threadId), nameId, label);
  return buffer;
}

void KernelObject::nameFor(const char* siteLabel) {
  nameId = NameIdAllocator::process().acquire();
  name = KernelObjectName(CurrentProcessId(), CurrentThreadId(), nameId, siteLabel);
}

KernelObject& KernelObject::operator=(KernelObject&& other) noexcept {
  if (this != &other) {
    // What this record held goes first, or its name id would never be released.
    close();
    nameId = std::exchange(other.nameId, 0);
    name = std::move(other.name);
    other.name.clear();
    handle = std::move(other.handle);
  }
  return *this;
}

void KernelObject::close() {
  handle.reset();
  if (nameId != 0) NameIdAllocator::process().release(nameId);
  nameId = 0;
  name.clear();
}

Event::Event(const char* siteLabel) {
  if (siteLabel != nullptr) object_.nameFor(siteLabel);
  object_.handle = std::make_unique<EventObject>();
}

void Event::set() { AsEvent(object_)->set(); }

void Event::reset() { AsEvent(object_)->reset(); }

void Event::wait() { WaitForObject(object_.handle.get(), kInfinite, true); }

Condition::Condition(const char* siteLabel, RecursiveMutex* mutex)
    : mutex_(mutex), waitersDone_(siteLabel) {
  semaphore_.nameFor(siteLabel);
  semaphore_.handle = std::make_unique<SemaphoreObject>(0x7fffffff);
}

int32_t Condition::waiterCount() {
  Lock held(waiterGuard_);
  return waiters_;
}

void Condition::wait() {
  {
    // Counted before the mutex is given up, so a broadcaster that gets the mutex next already sees
    // this waiter. The semaphore keeps its units, so a wake-up that comes before the wait below is
    // not lost.
    Lock held(waiterGuard_);
    ++waiters_;
  }
  const int32_t holds = mutex_->releaseAll();
  WaitForObject(semaphore_.handle.get(), kInfinite, true);
  bool lastOfBroadcast;
  {
    Lock held(waiterGuard_);
    --waiters_;
    lastOfBroadcast = broadcasting_ != 0 && waiters_ == 0;
  }
  // Must come before reacquire: broadcast holds the paired mutex while it waits for this event, so
  // the other order would deadlock.
  if (lastOfBroadcast) waitersDone_.set();
  mutex_->reacquire(holds);
}

void Condition::broadcast() {
  int32_t waiting;
  {
    Lock held(waiterGuard_);
    waiting = waiters_;
    if (waiting == 0) return;
    broadcasting_ = 1;
  }
  // The event may still be set from the last broadcast. Resetting it after the release could wipe
  // out the set of a fast waiter, and the wait below would never end.
  waitersDone_.reset();
  static_cast<SemaphoreObject*>(semaphore_.handle.get())->release(waiting);
  waitersDone_.wait();
  Lock held(waiterGuard_);
  broadcasting_ = 0;
}

}  // namespace TNK
