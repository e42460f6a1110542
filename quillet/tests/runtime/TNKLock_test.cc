/*
 * Exercises the runtime's locking primitives with real threads: recursive mutex, scoped lock,
 * named kernel objects, events, monitor, raced singleton creation and the per-thread slot. A
 * second thread often does the proving, because the owner of a recursive lock can't observe that
 * it is taken. Short sleeps give that thread time to get in wrongly, so a "still blocked" check
 * may miss an error on a slow machine but doesn't fail correct code. What a helper thread writes
 * is read after its join, or through an atomic while it runs.
 */
#include "runtime/TNKLock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/TNKException.h"
#include "runtime/TNKMonitor.h"
#include "runtime/TNKSingleton.h"
#include "runtime/TNKThreadLocal.h"

namespace {

using namespace std::chrono_literals;

TEST(TNKRecursiveMutex, ThreeHoldsNeedThreeReleasesBeforeAnotherThreadGetsIt) {
  TNK::RecursiveMutex mutex;
  mutex.acquire();
  mutex.acquire();
  mutex.acquire();
  EXPECT_EQ(mutex.holdCount(), 3);
  EXPECT_EQ(mutex.ownerId(), TNK::CurrentThreadId());

  // Atomic because this thread reads the flag while the other one may be writing it.
  std::atomic<bool> otherHolds{false};
  std::atomic<uint32_t> otherId{0};
  std::thread other([&] {
    otherId = TNK::CurrentThreadId();
    mutex.acquire();
    otherHolds = true;
    EXPECT_EQ(mutex.ownerId(), otherId.load());
    mutex.release();
  });

  // The check comes before each release, so the loop covers hold counts 3 and 2. The check after
  // the loop covers count 1, and only the release that follows it lets the other thread in.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherHolds);
    mutex.release();
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(otherHolds);
  mutex.release();
  other.join();
  EXPECT_TRUE(otherHolds);
  EXPECT_EQ(mutex.ownerId(), 0u);
  EXPECT_EQ(mutex.holdCount(), 0);
}

TEST(TNKLock, CriticalSectionHeldForTheScope) {
  TNK::CriticalSection section;
  // Tries the section from a fresh thread, since a try on the owning thread would succeed by
  // recursion. The probe leaves at once if it got in, so it doesn't change the section's state for
  // later checks.
  auto otherCanEnter = [&] {
    bool entered = false;
    std::thread([&] {
      entered = section.tryEnter();
      if (entered) section.leave();
    }).join();
    return entered;
  };
  {
    TNK::Lock held(section);
    EXPECT_EQ(held.kind(), TNK::Lock::kCriticalSection);
    EXPECT_FALSE(otherCanEnter());
    TNK::Lock again(section);  // the owner may enter again
  }
  // Both nested locks must have left by now; with one hold remaining the probe would be refused.
  EXPECT_TRUE(otherCanEnter());
}

// Ids come back in order of release, not of size: 2 was released before 1, so it is handed out
// first. With both reused, the counter continues at 4.
TEST(TNKKernelObject, NameIdsComeFromCounterThenOldestReleased) {
  TNK::NameIdAllocator ids;
  EXPECT_EQ(ids.acquire(), 1);
  EXPECT_EQ(ids.acquire(), 2);
  EXPECT_EQ(ids.acquire(), 3);
  ids.release(2);
  ids.release(1);
  ids.release(0);  // never handed out, so never taken back
  EXPECT_EQ(ids.acquire(), 2);
  EXPECT_EQ(ids.acquire(), 1);
  EXPECT_EQ(ids.acquire(), 4);
}

// The label is cut after its last backslash, so one that ends in a backslash leaves the last part
// empty, while a null label becomes "unknown".
TEST(TNKKernelObject, NameFormat) {
  struct Case {
    const char* label;
    const char* expected;
  } cases[] = {
      {"d:\\build\\threads\\src\\Thread(318)", "1234-5678-3-Thread(318)"},
      {nullptr, "1234-5678-3-unknown"},
      {"ThreadGroup(69)", "1234-5678-3-ThreadGroup(69)"},
      {"dir\\", "1234-5678-3-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TNK::KernelObjectName(1234, 5678, 3, c.label), c.expected)
        << (c.label ? c.label : "(none)");
  }
}

TEST(TNKKernelObject, EventsAndConditionsNamedFromTheirSite) {
  TNK::Event unnamed;
  EXPECT_EQ(unnamed.object().nameId, 0);
  EXPECT_TRUE(unnamed.object().name.empty());

  TNK::Event named("src\\Thread(319)");
  EXPECT_NE(named.object().nameId, 0);
  const std::string suffix = "-" + std::to_string(named.object().nameId) + "-Thread(319)";
  // The size is checked first because the subtraction below is unsigned and would wrap for a name
  // shorter than the suffix.
  ASSERT_GE(named.object().name.size(), suffix.size());
  EXPECT_EQ(named.object().name.substr(named.object().name.size() - suffix.size()), suffix);
  // A reverse search starting at position 0 can match only at index 0, which makes it a
  // starts-with test.
  EXPECT_EQ(named.object().name.rfind(std::to_string(TNK::CurrentProcessId()) + "-", 0), 0u);

  // Without a site the semaphore is still named, the event is not.
  TNK::Condition plain(nullptr);
  EXPECT_EQ(plain.waitersDone().object().nameId, 0);
  EXPECT_NE(plain.semaphore().nameId, 0);
  EXPECT_NE(plain.semaphore().name.find("-unknown"), std::string::npos);

  TNK::Condition sited("x\\ThreadGroup(69)");
  EXPECT_NE(sited.waitersDone().object().nameId, 0);
  EXPECT_NE(sited.semaphore().nameId, sited.waitersDone().object().nameId);
}

TEST(TNKKernelObject, MovedRecordLeavesItsSourceEmpty) {
  TNK::KernelObject source;
  source.nameFor("site\\Moved(1)");
  const int32_t id = source.nameId;
  ASSERT_NE(id, 0);
  TNK::KernelObject target(std::move(source));
  EXPECT_EQ(target.nameId, id);
  EXPECT_EQ(source.nameId, 0);  // only the target gives the id back
  EXPECT_TRUE(source.name.empty());

  // Move assignment must hand the id over as move construction does. The id travels from source to
  // target to other, and one record holds it at a time, so it isn't given back twice.
  TNK::KernelObject other;
  other = std::move(target);
  EXPECT_EQ(other.nameId, id);
  EXPECT_EQ(target.nameId, 0);
}

TEST(TNKKernelObject, WaitGivesZeroOnlyWhenSignalled) {
  TNK::Event event;
  TNK::Waitable* handle = event.object().handle.get();
  // A timeout of 0 polls and 10 waits briefly; both give -1 because a new event starts
  // unsignalled.
  EXPECT_EQ(TNK::WaitForObject(handle, 0, true), -1);
  EXPECT_EQ(TNK::WaitForObject(handle, 10, false), -1);
  event.set();
  EXPECT_EQ(TNK::WaitForObject(handle, 0, true), 0);
  EXPECT_EQ(TNK::WaitForObject(handle, TNK::kInfinite, true), 0);  // manual reset: stays set
  event.reset();
  EXPECT_EQ(TNK::WaitForObject(handle, 0, true), -1);
  EXPECT_EQ(TNK::WaitForObject(nullptr, 0, true), -1);

  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    event.set();
  });
  // The event was reset above, so only the setter can end this wait. A lost signal would show as a
  // hang, not as a failed check.
  event.wait();
  setter.join();
}

TEST(TNKMonitor, NotifyAllWakesEveryWaiter) {
  TNK::Monitor monitor("t\\Monitor(1)");
  // Needs no atomic: it is read and written only with the monitor held.
  bool go = false;
  std::atomic<int> waiting{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      TNK::Lock held(monitor);
      // Counted with the monitor held. Once the main thread has seen 3 and then gets the monitor
      // itself, the three threads must be inside wait().
      ++waiting;
      while (!go) monitor.wait();
      ++done;
    });
  }
  while (waiting < 3) std::this_thread::sleep_for(1ms);
  {
    TNK::Lock held(monitor);  // every waiter has given the monitor up
    // Set before the notification, because a woken thread that still found it false would wait
    // again with nobody left to wake it.
    go = true;
    monitor.notifyAll();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done, 3);

  TNK::Lock held(monitor);
  monitor.notifyAll();  // nobody waits: returns at once
}

TEST(TNKMonitor, NotifyAllByNonOwnerThrows) {
  TNK::Monitor monitor(nullptr);
  try {
    monitor.notifyAll();
    FAIL() << "no exception";
  } catch (const TNK::IllegalMonitorStateException& e) {
    EXPECT_EQ(e.getMessage(), u"Monitor::notifyAll Thread:  doesn't own mutex.  Owner: ");
  }

  // Above, nobody owned the monitor; here another thread does, and the call must be refused just
  // the same.
  monitor.lock();
  std::thread([&] { EXPECT_THROW(monitor.notifyAll(), TNK::RuntimeException); }).join();
  monitor.unlock();
}

struct Counted {
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};
  Counted() { ++made; }
  ~Counted() { ++destroyed; }
};

std::atomic<Counted*> countedSlot{nullptr};

TEST(TNKSingleton, RacedByEightThreadsYieldsOneObject) {
  delete countedSlot.exchange(nullptr);  // a repeated run starts from an empty slot
  Counted::made = 0;
  Counted::destroyed = 0;
  const size_t recordsBefore = TNK::CleanupListSize();
  std::atomic<bool> start{false};
  // Each thread writes only its own element and the vector isn't resized, so no lock is needed.
  std::vector<Counted*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!start) std::this_thread::yield();
      seen[i] = &TNK::PublishSingleton(countedSlot, [] { return new Counted; });
    });
  }
  // The threads spin until this point, which makes their calls overlap instead of running one
  // after another.
  start = true;
  for (std::thread& t : threads) t.join();

  for (Counted* p : seen) EXPECT_EQ(p, countedSlot.load());
  // If three threads each built an object, made is 3 and destroyed is 2; the difference is 1
  // however many took part in the race.
  EXPECT_EQ(Counted::made - Counted::destroyed, 1);  // every loser destroyed its own
  EXPECT_EQ(TNK::CleanupListSize(), recordsBefore + 1);
}

TEST(TNKThreadLocal, SlotIsPerThreadAndRestoredAfterClearing) {
  // Just a recognisable non-null address. It is compared and never dereferenced.
  auto* marker = reinterpret_cast<TNK::Thread*>(&countedSlot);
  TNK::Thread* before = TNK::GetThreadSlot();
  TNK::SetThreadSlot(marker);
  TNK::Thread* seenElsewhere = marker;
  std::thread([&] { seenElsewhere = TNK::GetThreadSlot(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  {
    TNK::ThreadSlotClearer cleared;
    EXPECT_EQ(TNK::GetThreadSlot(), nullptr);
  }
  EXPECT_EQ(TNK::GetThreadSlot(), marker);
  // Without this, later code on this thread would take the marker for a real Thread.
  TNK::SetThreadSlot(before);
}

}  // namespace
