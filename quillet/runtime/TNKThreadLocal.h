// The one thread-local slot of the runtime: the calling thread's runtime thread object.
#pragma once

namespace TNK {

class Thread;

// Absent (null) on every thread that has no runtime thread object. The slot does not own it.
Thread* GetThreadSlot();
void SetThreadSlot(Thread* thread);

// Clears the slot for the duration of a scope and puts the previous value back at its end.
class ThreadSlotClearer {
 public:
  ThreadSlotClearer() : previous_(GetThreadSlot()) { SetThreadSlot(nullptr); }
  ~ThreadSlotClearer() { SetThreadSlot(previous_); }
  ThreadSlotClearer(const ThreadSlotClearer&) = delete;
  ThreadSlotClearer& operator=(const ThreadSlotClearer&) = delete;

 private:
  Thread* previous_;
};

}  // namespace TNK
