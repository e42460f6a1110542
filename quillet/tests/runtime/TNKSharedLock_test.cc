/*
 * Tests a lock with shared and exclusive holds: readers overlap, a writer and readers keep each
 * other out, and a thread can release only what it holds itself. Blocking is shown by a helper
 * thread whose flag is still false after a sleep and true once the lock was released and the
 * helper joined.
 */
#include "runtime/TNKSharedLock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/TNKException.h"

namespace {

using namespace std::chrono_literals;
using TNK::SharedLock;

TEST(TNKSharedLock, ReleaseByAThreadThatHoldsNothingThrows) {
  SharedLock lock;
  try {
    lock.release();
    FAIL() << "no exception";
  } catch (const TNK::IllegalStateException& e) {
    EXPECT_EQ(e.toString(), u"IllegalStateException: lock not held");
  }

  lock.acquire(SharedLock::kShared);
  lock.acquire(SharedLock::kShared);
  // The lock is held at this moment, but by a different thread, so holds are counted per thread.
  // The owner's two releases then succeed and its third throws.
  std::thread([&] { EXPECT_THROW(lock.release(), TNK::IllegalStateException); }).join();
  lock.release();
  lock.release();
  EXPECT_THROW(lock.release(), TNK::IllegalStateException);
}

TEST(TNKSharedLock, ReadersShareAndAWriterWaitsForThem) {
  SharedLock lock;
  lock.acquire(SharedLock::kShared);

  bool otherReader = false;
  std::thread([&] {
    TNK::Lock alsoReading(lock, SharedLock::kShared);  // does not block
    EXPECT_EQ(alsoReading.kind(), TNK::Lock::kShared);
    otherReader = true;
  }).join();
  EXPECT_TRUE(otherReader);

  std::atomic<bool> writing{false};
  std::thread writer([&] {
    TNK::Lock held(lock, SharedLock::kExclusive);
    writing = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(writing);
  // This is the last shared hold, as the other reader's ended with its scope, so the writer can
  // now enter.
  lock.release();
  writer.join();
  EXPECT_TRUE(writing);
}

TEST(TNKSharedLock, AWriterExcludesLaterReaders) {
  SharedLock lock;
  lock.acquire(SharedLock::kExclusive);
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    TNK::Lock held(lock, SharedLock::kShared);
    reading = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(reading);
  lock.release();
  reader.join();
  EXPECT_TRUE(reading);
}

}  // namespace
