// Reference-counted descriptions of threads and thread groups. The library starts no
// thread: the one runtime thread is the loading thread, adopted at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/TNKLock.h"
#include "runtime/TNKMonitor.h"
#include "runtime/TNKPlatform.h"

namespace TNK {

// Interlocked reference count. The holder that sees 0 after release deletes the object.
class RCObject {
 public:
  virtual ~RCObject() = default;
  virtual int32_t addRef() { return count_.fetch_add(1) + 1; }
  virtual int32_t release() { return count_.fetch_sub(1) - 1; }
  int32_t refCount() const { return count_.load(); }

 protected:
  RCObject() = default;

 private:
  std::atomic<int32_t> count_{0};
};

// One counted reference; deletes the object when it drops the last one.
template <typename T>
class RCRef {
 public:
  RCRef() = default;
  explicit RCRef(T* object) : object_(object) {
    if (object_ != nullptr) object_->addRef();
  }
  RCRef(const RCRef& other) : RCRef(other.object_) {}
  RCRef(RCRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  RCRef& operator=(RCRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~RCRef() { reset(); }

  void reset() {
    T* object = object_;
    object_ = nullptr;
    if (object != nullptr && object->release() == 0) delete object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void run() {}
};

class ThreadGroup;

struct ThreadIdentity {
  uint32_t id;
  ThreadHandle handle;
};

class Thread : public Runnable, public RCObject {
 public:
  // Adopts a running thread (normally the calling one): the object enters the calling
  // thread's slot, joins a new root group "system" (newGroup) or the main runtime thread's
  // group, and takes priority 5. The creator holds the first reference, the group another.
  Thread(ThreadIdentity identity, bool newGroup);
  ~Thread() override;

  // The calling thread's runtime thread object, or null.
  static Thread* current();

  void run() override;
  int32_t addRef() override;
  int32_t release() override;
  // True when the thread has ended or been stopped.
  virtual bool isStopped();

  // 1..10, cut to the group's maximum; else IllegalArgumentException "priority out of range".
  // Recorded for this runtime thread; the operating-system thread keeps its own priority.
  void setPriority(int32_t priority);
  int32_t getPriority() const;
  // The host priority value this thread is taken to run at.
  int32_t hostPriority() const { return hostPriority_.load(); }
  void setHostPriority(int32_t value) { hostPriority_ = value; }

  // "Thread[" name "," priority "," group name "]".
  std::string toString() const;
  // toString, "\n", then one line per frame of the thread's stack, each ended by "\n".
  std::string dumpStack() const;

  uint32_t id() const { return id_; }
  ThreadHandle handle() const { return handle_; }
  const std::string& name() const { return name_; }
  // Not counted; valid while the thread holds its group.
  ThreadGroup* group() const { return group_.get(); }
  // Sets the runnable that run() calls; the thread does not own it.
  void setTarget(Runnable* target) { target_ = target; }

  // The thread's own monitor lock and its condition.
  RecursiveMutex& mutex() { return mutex_; }
  Condition& condition() { return condition_; }

  // Host priority value for a runtime priority 1..10, and back.
  static int32_t HostPriorityFor(int32_t priority);
  static int32_t PriorityForHost(int32_t hostValue);

 private:
  int32_t state_ = 0;
  int32_t state2_ = 0;
  CriticalSection stateLock_;
  Event started_;
  Event ended_;
  uint32_t id_ = 0;
  ThreadHandle handle_{};
  Condition condition_;
  RecursiveMutex mutex_;
  CriticalSection countLock_;
  Runnable* target_ = nullptr;
  RCRef<ThreadGroup> group_;
  std::string name_;
  std::atomic<int32_t> hostPriority_{0};
};

class ThreadGroup : public Monitor, public virtual RCObject {
 public:
  // A root group: "system" with the system flag, else "adopted"; maximum priority 10.
  explicit ThreadGroup(bool system);
  // A group below `parent`, entered in its list; IllegalThreadStateException when the
  // parent is destroyed.
  ThreadGroup(ThreadGroup& parent, std::string name);
  // Destroys the group first when that has not happened; a refusal is swallowed.
  ~ThreadGroup() override;

  // Notifications about a thread, passed on to the parent; nothing happens at the root.
  virtual void threadNotice(Thread& thread);
  virtual void threadNotice(Thread& thread, int32_t detail);

  // IllegalThreadStateException when the group is destroyed.
  void add(Thread& thread);
  // Drops the group's reference to the thread, if it has one.
  void remove(Thread& thread);
  // Destroys the subgroups, then this group, and takes it out of its parent.
  // IllegalThreadStateException when the group is destroyed or still has threads, or the
  // parent is destroyed.
  void destroy();
  // Every thread's dumpStack and "\n", of subgroups too when `recursive`.
  std::string dumpThreads(bool recursive);

  // One more reference to the parent; empty at a root.
  RCRef<ThreadGroup> parent() const;
  const std::string& name() const { return name_; }
  int32_t maxPriority() const { return maxPriority_; }
  uint32_t affinity() const { return affinity_; }
  bool isDestroyed();
  bool isDaemon();
  void setDaemon(bool daemon);
  size_t threadCount();
  size_t groupCount();

 private:
  void destroyGroup();
  void collectThreads(bool recursive, std::vector<RCRef<Thread>>& out);

  std::vector<RCRef<ThreadGroup>> groups_;
  std::vector<RCRef<Thread>> threads_;
  bool daemon_ = false;
  bool destroyed_ = false;
  RCRef<ThreadGroup> parent_;
  std::string name_;
  int32_t maxPriority_ = 10;
  uint32_t affinity_ = 0;
};

}  // namespace TNK
