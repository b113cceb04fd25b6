#include <quenfold/sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// try_lock from a thread other than the caller; a lock it takes is given
// back at once.
bool tryLockElsewhere(Mutex& mutex) {
  bool taken = false;
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  return taken;
}

TEST(Mutex, IsRecursiveForItsHolderOnly) {
  Mutex mutex;
  EXPECT_TRUE(tryLockElsewhere(mutex));
  mutex.lock();
  mutex.lock();
  mutex.lock();                   // a third level, without blocking
  EXPECT_TRUE(mutex.try_lock());  // the holder's try_lock succeeds too
  for (int held = 4; held > 0; --held) {
    EXPECT_FALSE(tryLockElsewhere(mutex)) << held << " levels held";
    mutex.unlock();
  }
  EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(Mutex, LockWaitsForTheHolder) {
  Mutex mutex;
  mutex.lock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    mutex.lock();
    acquired = true;
    mutex.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  mutex.unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

// Waiters that have long given up spinning and sleep: each release must
// hand the lock on, none may be left asleep.
TEST(Mutex, WakesEverySleepingWaiterInTurn) {
  Mutex mutex;
  mutex.lock();
  std::atomic<int> acquired{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; ++t) {
    waiters.emplace_back([&] {
      mutex.lock();
      mutex.lock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // others sleep on
      ++acquired;
      mutex.unlock();
      mutex.unlock();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(acquired, 0);
  mutex.unlock();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(acquired, 4);
  EXPECT_TRUE(tryLockElsewhere(mutex));
}

// A lock taken while the process still has a single thread, held while the
// second one starts, tried and waited for by it: the child process of the
// death test starts with one thread, where the test program has long had
// several.
TEST(MutexDeathTest, StaysHeldAcrossTheStartOfASecondThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Mutex mutex;
        mutex.lock();
        bool right = !tryLockElsewhere(mutex);
        mutex.lock();
        std::atomic<bool> acquired{false};
        std::thread waiter([&] {
          mutex.lock();
          acquired = true;
          mutex.unlock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        right = right && !acquired;
        mutex.unlock();
        mutex.unlock();
        waiter.join();
        std::exit(right && acquired && tryLockElsewhere(mutex) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A holder that ends without unlocking leaves the lock held for every
// later thread, also those that the system gives the dead thread's stack
// (and with it its thread-local variables), as glibc does at once. The
// child process leaves without destroying the lock it cannot release.
TEST(MutexDeathTest, StaysHeldWhenItsHolderEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* mutex = new Mutex;
        std::thread([&] {
          mutex->lock();
          mutex->lock();
        }).join();
        bool held = !mutex->try_lock();
        for (int t = 0; t < 8; ++t) {
          std::thread([&] {
            held = held && !mutex->try_lock();
            mutex->unlock();  // not the holder: changes nothing
            held = held && !mutex->try_lock();
          }).join();
        }
        std::_Exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Mutex, UnlockByAnotherThreadLeavesTheHoldAsItIs) {
  Mutex mutex;
  std::thread([&] { mutex.unlock(); }).join();  // free: stays free and sound
  EXPECT_TRUE(tryLockElsewhere(mutex));
  mutex.lock();
  mutex.lock();
  std::thread([&] {
    for (int i = 0; i < 3; ++i) mutex.unlock();
  }).join();
  EXPECT_FALSE(tryLockElsewhere(mutex));
  mutex.unlock();
  EXPECT_FALSE(tryLockElsewhere(mutex)) << "one level is still held";
  mutex.unlock();
  EXPECT_TRUE(tryLockElsewhere(mutex));
  mutex.lock();  // and the lock works on as before
  EXPECT_FALSE(tryLockElsewhere(mutex));
  mutex.unlock();
}

TEST(Mutex, ExcludesConcurrentWriters) {
  Mutex mutex;
  long counter = 0;  // guarded by mutex only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        mutex.lock();
        mutex.lock();
        ++counter;
        mutex.unlock();
        mutex.unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST(Mutex, CopiesOwnTheirLock) {
  Mutex original;
  original.lock();
  Mutex copy(original);  // a fresh, unlocked lock
  EXPECT_TRUE(tryLockElsewhere(copy));
  EXPECT_FALSE(tryLockElsewhere(original));

  Mutex target;
  target.lock();
  target = copy;  // keeps its own lock, still held by this thread
  EXPECT_FALSE(tryLockElsewhere(target));
  target.unlock();
  EXPECT_TRUE(tryLockElsewhere(target));
  original.unlock();
}

}  // namespace
