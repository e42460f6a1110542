/*
 * Tests the runtime's Thread objects, which wrap host threads that already run, together with the
 * groups that hold them, the startup that adopts the first thread, and the registry of caches.
 * Where a test needs a thread of its own, AdoptedWorker keeps a host thread parked while the test
 * works on its Thread object from outside. Startup state is shared by the process, so its counter
 * is compared with an earlier reading. A group refuses to be destroyed while it has threads, which
 * is why tests take them out first.
 */
#include "runtime/TNKThread.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/TNKCache.h"
#include "runtime/TNKException.h"
#include "runtime/TNKStartup.h"

namespace {

using TNK::RCRef;
using TNK::Thread;
using TNK::ThreadGroup;

// A worker thread adopted in a new "system" group, kept running until the object goes.
class AdoptedWorker {
 public:
  AdoptedWorker() {
    std::promise<void> ready;
    std::future<void> adopted = ready.get_future();
    worker_ = std::thread([this, &ready] {
      // Created on the worker itself, because the id and handle passed in are those of the calling
      // thread.
      thread_ = new Thread({TNK::CurrentThreadId(), TNK::CurrentThreadHandle()}, true);
      ready.set_value();
      // Keeps the host thread alive, so that priority changes and stack dumps have a running
      // thread to act on.
      finish_.get_future().wait();
    });
    // The constructor returns only once thread_ is set, so tests can use it without a lock.
    adopted.wait();
  }
  // Takes the thread out of its group and drops the creator's reference, then lets it end.
  ~AdoptedWorker() {
    // Leaves the group while the object still exists. The group may hold a reference too, so the
    // object is deleted only when release reports that none is left.
    thread_->group()->remove(*thread_);
    if (thread_->release() == 0) delete thread_;
    // Must come before the join, since the worker waits for this signal and the join would
    // otherwise never return.
    finish_.set_value();
    worker_.join();
  }
  Thread* operator->() const { return thread_; }
  Thread& operator*() const { return *thread_; }

 private:
  Thread* thread_ = nullptr;
  std::promise<void> finish_;
  std::thread worker_;
};

TEST(TNKStartup, AdoptsTheLoadingThreadOnce) {
  TNK::PlatformInit();
  // Another test in the same process may have started the runtime already, so the later check is
  // relative to this reading.
  const int32_t count = TNK::PlatformInitCount();
  Thread* main = TNK::MainRuntimeThread();
  ASSERT_NE(main, nullptr);
  EXPECT_GE(count, 1);

  EXPECT_EQ(Thread::current(), main);
  EXPECT_EQ(main->toString(), "Thread[,5,system]");
  EXPECT_EQ(main->id(), TNK::CurrentThreadId());
  EXPECT_EQ(main->hostPriority(), 0);  // normal
  ASSERT_NE(main->group(), nullptr);
  EXPECT_EQ(main->group()->name(), "system");
  EXPECT_EQ(main->group()->maxPriority(), 10);
  EXPECT_FALSE(main->group()->parent());
  EXPECT_FALSE(main->isStopped());

  Thread* elsewhere = main;
  std::thread([&] { elsewhere = Thread::current(); }).join();
  EXPECT_EQ(elsewhere, nullptr);

  TNK::PlatformInit();
  EXPECT_EQ(TNK::PlatformInitCount(), count + 1);
  EXPECT_EQ(TNK::MainRuntimeThread(), main);
  // The second start raised the counter but did not add the thread to its group again.
  EXPECT_EQ(main->group()->threadCount(), 1u);
}

TEST(TNKThread, PriorityMapsBothWays) {
  // Entry p - 1 belongs to priority p. Several priorities share a host level, so the way back
  // loses detail: 2 reads back as 1, 4 as 3, 7 as 6 and 9 as 8.
  const int32_t host[] = {-2, -2, -1, -1, 0, 1, 1, 2, 2, 15};
  const int32_t readBack[] = {1, 1, 3, 3, 5, 6, 6, 8, 8, 10};
  for (int32_t p = 1; p <= 10; ++p) {
    EXPECT_EQ(Thread::HostPriorityFor(p), host[p - 1]) << p;
    EXPECT_EQ(Thread::PriorityForHost(host[p - 1]), readBack[p - 1]) << p;
  }
  // Host values without a priority of their own, such as 7 and -3, read back as the normal 5.
  struct {
    int32_t host;
    int32_t priority;
  } fromHost[] = {{15, 10}, {2, 8}, {1, 6}, {0, 5}, {-1, 3}, {-2, 1}, {-15, 1}, {7, 5}, {-3, 5}};
  for (const auto& c : fromHost) EXPECT_EQ(Thread::PriorityForHost(c.host), c.priority) << c.host;
}

TEST(TNKThread, SetPriorityRangeAndDescription) {
  AdoptedWorker thread;
  EXPECT_EQ(thread->toString(), "Thread[,5,system]");
  // The valid range is 1 to 10, so 0 and 11 are the nearest values outside it.
  for (int32_t bad : {0, 11, -1}) {
    try {
      thread->setPriority(bad);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const TNK::IllegalArgumentException& e) {
      EXPECT_EQ(e.getMessage(), u"priority out of range");
    }
  }
  EXPECT_EQ(thread->getPriority(), 5);  // a refused value changes nothing

  thread->setPriority(10);
  EXPECT_EQ(thread->hostPriority(), 15);  // time-critical
  EXPECT_EQ(thread->toString(), "Thread[,10,system]");
  thread->setPriority(7);
  EXPECT_EQ(thread->toString(), "Thread[,6,system]");  // 7 runs at the host's 1, read back as 6

  // The description follows the host's value: 2 reads back as 8 without any call to setPriority.
  thread->setHostPriority(2);  // the host reports "highest"
  EXPECT_EQ(thread->toString(), "Thread[,8,system]");

  const std::string dump = thread->dumpStack();
  EXPECT_EQ(dump.rfind("Thread[,8,system]\n", 0), 0u);
  EXPECT_EQ(dump.back(), '\n');
}

// Every line after the description: 16 upper-case hex digits, two blanks, "at ".
void ExpectFrameLines(const std::string& dump, const std::string& description,
                      bool someFrames = true) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(dump.rfind(description + "\n", 0), 0u) << dump;
  std::istringstream lines(dump.substr(description.size() + 1));
  int frames = 0;
  for (std::string line; std::getline(lines, line); ++frames) {
    // Digits take positions 0 to 15 and the blanks with "at " positions 16 to 20. The length check
    // keeps the indexing below within the line.
    ASSERT_GE(line.size(), 20u) << line;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isxdigit(line[i]) && !std::islower(line[i])) << line;
    EXPECT_EQ(line.substr(16, 5), "  at ") << line;
  }
  if (someFrames) {
    EXPECT_GT(frames, 0);
  }
  EXPECT_EQ(dump.back(), '\n');
}

TEST(TNKThread, DumpStackListsTheFramesOfTheThread) {
  // Another thread is interrupted for the capture; one too busy to answer gives no frames.
  AdoptedWorker other;
  ExpectFrameLines(other->dumpStack(), "Thread[,5,system]", false);

  TNK::PlatformInit();
  Thread* main = TNK::MainRuntimeThread();
  ASSERT_EQ(Thread::current(), main);
  const std::string own = main->dumpStack();
  ExpectFrameLines(own, "Thread[,5,system]");
  EXPECT_NE(own.find("dumpStack"), std::string::npos) << own;  // the capture starts here
}

TEST(TNKThread, RunCallsTheTarget) {
  struct Target : TNK::Runnable {
    int runs = 0;
    void run() override { ++runs; }
  } target;
  AdoptedWorker thread;
  thread->run();  // no target yet
  // The target is declared before the worker, so it is destroyed after the Thread that was given
  // its address.
  thread->setTarget(&target);
  thread->run();
  EXPECT_EQ(target.runs, 1);
}

TEST(TNKThreadGroup, DestroyedGroupRefusesThreadsAndSecondDestroy) {
  RCRef<ThreadGroup> group(new ThreadGroup(false));
  EXPECT_EQ(group->name(), "adopted");
  AdoptedWorker thread;

  group->add(*thread);
  EXPECT_THROW(group->destroy(), TNK::IllegalThreadStateException);  // still has a thread
  group->remove(*thread);
  group->destroy();
  EXPECT_TRUE(group->isDestroyed());
  // The two refusals differ in class: adding to a destroyed group is an illegal thread state,
  // destroying it again an illegal argument.
  EXPECT_THROW(group->add(*thread), TNK::IllegalThreadStateException);
  EXPECT_THROW(group->destroy(), TNK::IllegalArgumentException);
}

TEST(TNKThreadGroup, DestroyTakesSubgroupsAndLeavesTheParent) {
  RCRef<ThreadGroup> root(new ThreadGroup(false));
  RCRef<ThreadGroup> child(new ThreadGroup(*root, "child"));
  RCRef<ThreadGroup> grandchild(new ThreadGroup(*child, "grandchild"));
  EXPECT_EQ(child->parent().get(), root.get());
  EXPECT_EQ(root->groupCount(), 1u);

  child->destroy();
  EXPECT_TRUE(child->isDestroyed());
  EXPECT_TRUE(grandchild->isDestroyed());
  // Destroying the child took the grandchild along and unlinked the child from the root. The root
  // isn't a daemon, so it survives without subgroups.
  EXPECT_EQ(root->groupCount(), 0u);
  EXPECT_FALSE(root->isDestroyed());
  EXPECT_THROW(ThreadGroup(*child, "late"), TNK::IllegalThreadStateException);

  // A daemon parent goes with its last subgroup.
  RCRef<ThreadGroup> daemon(new ThreadGroup(*root, "daemon"));
  // Has to be set before the subgroup is made, because a new group takes the flag from its parent
  // at construction.
  daemon->setDaemon(true);
  RCRef<ThreadGroup> only(new ThreadGroup(*daemon, "only"));
  EXPECT_TRUE(only->isDaemon());  // inherited
  // The daemon group is left with neither threads nor subgroups, so it is destroyed in turn and
  // leaves the root, whose count returns to 0.
  only->destroy();
  EXPECT_TRUE(daemon->isDestroyed());
  EXPECT_EQ(root->groupCount(), 0u);
}

TEST(TNKThreadGroup, DumpThreadsOfGroupAndSubgroups) {
  RCRef<ThreadGroup> root(new ThreadGroup(false));
  RCRef<ThreadGroup> child(new ThreadGroup(*root, "child"));
  AdoptedWorker first;
  AdoptedWorker second;
  // A different priority makes this thread's description distinguishable from the first one's.
  second->setPriority(1);
  root->add(*first);
  child->add(*second);

  // Each thread: its description, its frame lines, then one more line feed.
  auto descriptions = [](const std::string& dump) {
    std::vector<std::string> found;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
      // Frame lines start with hex digits and are skipped, so the comparison doesn't depend on how
      // many frames were captured.
      if (line.rfind("Thread[", 0) == 0) found.push_back(line);
    }
    return found;
  };
  const std::string flat = root->dumpThreads(false);
  EXPECT_EQ(descriptions(flat), std::vector<std::string>{"Thread[,5,system]"});
  EXPECT_EQ(flat.rfind("Thread[,5,system]\n", 0), 0u);
  EXPECT_EQ(flat.substr(flat.size() - 2), "\n\n");
  const std::string deep = root->dumpThreads(true);
  EXPECT_EQ(descriptions(deep), (std::vector<std::string>{"Thread[,5,system]", "Thread[,1,system]"}));
  // The blank line that ends the first thread's dump comes directly before the second description:
  // a group's own threads precede those of its subgroups.
  EXPECT_NE(deep.find("\n\nThread[,1,system]\n"), std::string::npos);
  EXPECT_EQ(deep.substr(deep.size() - 2), "\n\n");

  // Both groups must be free of threads before the root is destroyed, which takes the child with
  // it.
  root->remove(*first);
  child->remove(*second);
  root->destroy();
}

struct ProbeCache : TNK::CacheImpl {
  ProbeCache() : CacheImpl({"Probe", "tests/Probe", 7}) {}
};

TEST(TNKCacheImpl, RegisteredWhileAlive) {
  auto isRegistered = [](const TNK::CacheImpl* cache) {
    auto all = TNK::CacheImpl::registered();
    return std::find(all.begin(), all.end(), cache) != all.end();
  };
  // Outlives the cache so that the registry can be searched for it afterwards. By then the address
  // is only compared, not dereferenced.
  const TNK::CacheImpl* address;
  {
    ProbeCache cache;
    address = &cache;
    EXPECT_TRUE(isRegistered(address));
    EXPECT_EQ(cache.descriptor().name, "Probe");
    TNK::CacheStatistics stats;
    cache.statistics(stats);
    // ProbeCache overrides nothing, so -1 is the base class's answer.
    EXPECT_EQ(stats.memorySize, -1);
    EXPECT_FALSE(cache.canTrim());
  }
  EXPECT_FALSE(isRegistered(address));
}

}  // namespace
