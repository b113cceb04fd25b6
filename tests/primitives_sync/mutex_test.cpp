#include <quenfold/sync.h>

#include <gtest/gtest.h>

#include <atomic>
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
