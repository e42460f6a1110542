/*
 * Keeps counted records of adopted threads and of the tree of groups they belong to. Adopting a
 * thread puts its record in the calling thread's slot, where current finds it, and enters it in a
 * group if there is one. A thread and its group hold references to each other, so neither is freed
 * until remove breaks the cycle. Parent and subgroup are tied in the same way, and destroy takes
 * the subgroup out of the parent's list, working from the leaves up. Walks over the tree copy a
 * group's list under its monitor and visit the subgroups after leaving it.
 */
#include "runtime/TNKThread.h"

#include <sched.h>

#include <exception>
#include <utility>

#include "runtime/StackTrace.h"
#include "runtime/TNKException.h"
#include "runtime/TNKStartup.h"
#include "runtime/TNKThreadLocal.h"

namespace TNK {

namespace {

constexpr const char* kStartedSite = "threads\\src\\Thread(318)";
constexpr const char* kEndedSite = "threads\\src\\Thread(319)";
constexpr const char* kGroupSite = "threads\\src\\ThreadGroup(69)";

// Bit n stands for CPU n: a process allowed on CPUs 0 and 2 gives 5. CPUs from 32 up are left out,
// and a failed query gives 0.
uint32_t ProcessAffinityLow32() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint32_t mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
  }
  return mask;
}

}  // namespace

// ---- Thread

Thread::Thread(ThreadIdentity identity, bool newGroup)
    : started_(kStartedSite), ended_(kEndedSite), condition_(nullptr) {
  // condition_ is declared before mutex_, so the mutex does not exist yet in the initializer list;
  // the two are joined here instead.
  condition_.pairWith(mutex_);
  state_ = 1;
  state2_ = 0;
  id_ = identity.id;
  handle_ = identity.handle;
  {
    Lock counted(countLock_);
    // This is the creator's reference. Wrapping a new Thread in an RCRef therefore adds a second
    // one, unlike a new ThreadGroup, whose count starts at 0.
    RCObject::addRef();
  }
  SetThreadSlot(this);
  // Before start-up there is no main runtime thread, so without newGroup the thread stays outside
  // any group and its priority has no group limit.
  if (newGroup) {
    group_ = RCRef<ThreadGroup>(new ThreadGroup(true));
  } else if (Thread* main = MainRuntimeThread(); main != nullptr && main->group() != nullptr) {
    group_ = RCRef<ThreadGroup>(main->group());
  }
  if (group_) group_->add(*this);
  setPriority(5);
}

Thread::~Thread() {
  // The last reference may be dropped on another thread, or the slot may hold a newer object, so
  // only an entry for this object is cleared.
  if (GetThreadSlot() == this) SetThreadSlot(nullptr);
}

Thread* Thread::current() { return GetThreadSlot(); }

void Thread::run() {
  if (target_ != nullptr) target_->run();
}

int32_t Thread::addRef() {
  Lock counted(countLock_);
  return RCObject::addRef();
}

int32_t Thread::release() {
  // The lock ends with this call, before a holder that received 0 deletes the object, so the lock
  // is not destroyed while held.
  Lock counted(countLock_);
  return RCObject::release();
}

bool Thread::isStopped() {
  ThreadSlotClearer cleared;
  Lock held(stateLock_);
  return state_ == 3 || state2_ != 0;
}

int32_t Thread::HostPriorityFor(int32_t priority) {
  // Entry 0 is a filler, as priorities start at 1. Neighbours share host values, so the way back
  // is not exact: 9 becomes 2, which PriorityForHost reads as 8.
  static constexpr int32_t kHost[11] = {0, -2, -2, -1, -1, 0, 1, 1, 2, 2, 15};
  if (priority < 1 || priority > 10) throw IllegalArgumentException(u"priority out of range");
  return kHost[priority];
}

int32_t Thread::PriorityForHost(int32_t hostValue) {
  switch (hostValue) {
    case 15: return 10;
    case 2: return 8;
    case 1: return 6;
    case 0: return 5;
    case -1: return 3;
    case -2:
    case -15: return 1;
    default: return 5;
  }
}

void Thread::setPriority(int32_t priority) {
  if (priority < 1 || priority > 10) throw IllegalArgumentException(u"priority out of range");
  // The range is checked first, so 11 throws rather than being cut to the group's maximum.
  if (group_ && priority > group_->maxPriority()) priority = group_->maxPriority();
  hostPriority_ = HostPriorityFor(priority);
}

int32_t Thread::getPriority() const { return PriorityForHost(hostPriority_.load()); }

std::string Thread::toString() const {
  std::string text = "Thread[" + name_ + "," + std::to_string(getPriority()) + ",";
  if (group_) text += group_->name();
  return text + "]";
}

std::string Thread::dumpStack() const {
  std::string text = toString() + "\n";
  for (uint64_t address : StackTrace::capture(handle_)) {
    text += StackTrace::formatFrame(address) + "\n";
  }
  return text;
}

// ---- ThreadGroup

ThreadGroup::ThreadGroup(bool system)
    : Monitor(kGroupSite), name_(system ? "system" : "adopted"), affinity_(ProcessAffinityLow32()) {}

ThreadGroup::ThreadGroup(ThreadGroup& parent, std::string name)
    : Monitor(kGroupSite),
      daemon_(parent.isDaemon()),
      name_(std::move(name)),
      maxPriority_(parent.maxPriority()),
      affinity_(parent.affinity()) {
  // The check and the entry in the list share one hold of the parent's monitor, so the parent
  // cannot be marked destroyed between them.
  Lock held(parent);
  if (parent.destroyed_) throw IllegalThreadStateException();
  parent_ = RCRef<ThreadGroup>(&parent);
  // The parent's list holds a reference from here on; the creator holds its own.
  parent.groups_.emplace_back(this);
}

ThreadGroup::~ThreadGroup() {
  if (!destroyed_) {
    try {
      // Destructors must not throw, so a refusal, for instance because threads remain, ends here.
      destroyGroup();
    } catch (const IllegalThreadStateException&) {
    }
  }
}

void ThreadGroup::threadNotice(Thread& thread) {
  if (parent_) parent_->threadNotice(thread);
}

void ThreadGroup::threadNotice(Thread& thread, int32_t detail) {
  if (parent_) parent_->threadNotice(thread, detail);
}

void ThreadGroup::add(Thread& thread) {
  Lock held(*this);
  if (destroyed_) throw IllegalThreadStateException();
  threads_.emplace_back(&thread);
}

void ThreadGroup::remove(Thread& thread) {
  RCRef<Thread> dropped;  // released after the monitor is left
  // Locals are destroyed in reverse order, so the monitor is left before dropped lets go. That
  // release can delete the thread, and with it the thread's reference to this group.
  Lock held(*this);
  for (auto it = threads_.begin(); it != threads_.end(); ++it) {
    if (it->get() == &thread) {
      dropped = std::move(*it);
      threads_.erase(it);
      return;
    }
  }
}

void ThreadGroup::destroy() {
  // Leaving the parent's list may drop the last other reference to this group.
  addRef();
  try {
    destroyGroup();
  } catch (...) {
    release();
    throw;
  }
  // The group may be gone after this, so a caller that goes on using it needs its own reference.
  if (release() == 0) delete this;
}

void ThreadGroup::destroyGroup() {
  std::vector<RCRef<ThreadGroup>> children;
  {
    Lock held(*this);
    if (destroyed_ || !threads_.empty()) throw IllegalThreadStateException();
    // Each child erases itself from groups_ while being destroyed, so the loop below runs over a
    // copy, which also keeps the children alive.
    children = groups_;
  }
  // A child that refuses throws out of this loop: siblings before it stay destroyed, and this
  // group is not yet marked.
  for (RCRef<ThreadGroup>& child : children) child->destroy();
  {
    Lock held(*this);
    destroyed_ = true;
  }
  if (!parent_) return;
  ThreadGroup& parent = *parent_;
  RCRef<ThreadGroup> self;  // the parent's reference, released outside its monitor
  bool destroyParent = false;
  {
    Lock held(parent);
    if (parent.destroyed_) throw IllegalThreadStateException();
    for (auto it = parent.groups_.begin(); it != parent.groups_.end(); ++it) {
      if (it->get() == this) {
        self = std::move(*it);
        parent.groups_.erase(it);
        break;
      }
    }
    // Must stay inside this block, since notifyAll throws when the caller does not own the
    // parent's monitor.
    if (parent.groups_.empty()) parent.notifyAll();
    // A daemon parent goes with its last member. This is decided under its monitor but carried out
    // after leaving it, and may continue up the tree.
    destroyParent = parent.daemon_ && parent.threads_.empty() && parent.groups_.empty();
  }
  if (destroyParent) parent.destroy();
}

void ThreadGroup::collectThreads(bool recursive, std::vector<RCRef<Thread>>& out) {
  std::vector<RCRef<ThreadGroup>> children;
  {
    Lock held(*this);
    out.insert(out.end(), threads_.begin(), threads_.end());
    if (recursive) children = groups_;
  }
  // children is empty unless recursive was set, so passing true is right at every level below.
  for (RCRef<ThreadGroup>& child : children) child->collectThreads(true, out);
}

std::string ThreadGroup::dumpThreads(bool recursive) {
  std::vector<RCRef<Thread>> threads;
  collectThreads(recursive, threads);
  std::string text;
  for (RCRef<Thread>& thread : threads) {
    // A failed dump adds its error text in place of the stack, and the remaining threads are still
    // listed. The collected references keep the threads alive meanwhile.
    try {
      text += thread->dumpStack();
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "Unknown exception caught running dumpStack!";
    }
    text += "\n";
  }
  return text;
}

RCRef<ThreadGroup> ThreadGroup::parent() const { return parent_; }

bool ThreadGroup::isDestroyed() {
  Lock held(*this);
  return destroyed_;
}

bool ThreadGroup::isDaemon() {
  Lock held(*this);
  return daemon_;
}

void ThreadGroup::setDaemon(bool daemon) {
  Lock held(*this);
  daemon_ = daemon;
}

size_t ThreadGroup::threadCount() {
  Lock held(*this);
  return threads_.size();
}

size_t ThreadGroup::groupCount() {
  Lock held(*this);
  return groups_.size();
}

}  // namespace TNK
