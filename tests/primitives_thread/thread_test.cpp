#include <quenfold/thread.h>

#include <quenfold/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class BodyThread : public Thread {
 public:
  BodyThread(const std::string& name, std::function<int()> body)
      : Thread(name), body_(std::move(body)) {}
  BodyThread(const BodyThread&) = default;
  // Only the Thread part: the body of a running thread stays as it is.
  BodyThread& operator=(const BodyThread& other) {
    Thread::operator=(other);
    return *this;
  }

 protected:
  int run() override { return body_(); }

 private:
  std::function<int()> body_;
};

// The level a thread started at level 1 runs with. Win32 always grants it;
// POSIX only where the process may lower a nice value.
int grantedHighLevel() {
#ifdef _WIN32
  return 1;
#else
  bool mayRaise = false;
  std::thread([&] {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    mayRaise = setpriority(PRIO_PROCESS, tid, -5) == 0;
  }).join();
  return mayRaise ? 1 : 0;
#endif
}

// What the standard error stream received while `action` ran.
std::string stderrOf(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  // Read back in text mode: a Win32 "\r\n" arrives as "\n" as well.
  return ::testing::internal::GetCapturedStderr();
}

TEST(Thread, JoinWithoutThreadSucceedsAtOnce) {
  BodyThread thread("idle", [] { return 0; });
  const auto start = Clock::now();
  EXPECT_TRUE(thread.join(0));
  EXPECT_TRUE(thread.join(-1));
  EXPECT_LT(msSince(start), 100);
}

TEST(Thread, StartReturnsWhileTheBodyBlocks) {
  ManualResetEvent release;
  BodyThread thread("blocker", [&] {
    release.wait(-1);
    return 0;
  });
  thread.start();
  EXPECT_FALSE(thread.join(0));  // still running, and still joinable
  EXPECT_FALSE(thread.join(30));
  release.set();
  EXPECT_TRUE(thread.join(5000));
  EXPECT_TRUE(thread.join(0));  // nothing attached any more
}

TEST(Thread, NegativeJoinTimeoutsWaitForTheEnd) {
  for (int timeout : {-1, -7}) {
    BodyThread thread("slow", [] {
      Thread::sleep(50);
      return 0;
    });
    thread.start();
    const auto start = Clock::now();
    EXPECT_TRUE(thread.join(timeout));
    EXPECT_GE(msSince(start), 20);
  }
}

TEST(Thread, RunsAgainAfterJoin) {
  std::atomic<int> runs{0};
  BodyThread thread("again", [&] { return ++runs; });
  thread.start();
  EXPECT_TRUE(thread.join(-1));
  thread.start();
  EXPECT_TRUE(thread.join(-1));
  EXPECT_EQ(runs, 2);
}

TEST(Thread, StartWhileAttachedWaitsForThePreviousRun) {
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> runs{0};
  BodyThread thread("restart", [&] {
    if (++running > 1) ++overlaps;
    Thread::sleep(20);
    --running;
    ++runs;
    return 0;
  });
  thread.start();
  thread.start();  // no join in between
  EXPECT_TRUE(thread.join(-1));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(overlaps, 0);
}

TEST(Thread, StandardExceptionIsReported) {
  BodyThread thread("thrower", []() -> int { throw std::runtime_error("disk is full"); });
  bool joined = false;
  const std::string err = stderrOf([&] {
    thread.start();
    joined = thread.join(5000);
  });
  EXPECT_TRUE(joined);
  EXPECT_EQ(err, "Exception is caught during thread execution: disk is full\n");
}

// The test runs in the pages of an unset locale, 1252 and 437 on both
// platforms (CMakeLists.txt): "é" is 0x82 in 437, "À" has no form there and
// becomes its best fit "A", "ÿ" is 0x98.
TEST(Thread, ExceptionTextIsConvertedToTheOemCodePage) {
  BodyThread thread("thrower", []() -> int { throw std::logic_error("caf\xE9 \xC0\xFF"); });
  const std::string err = stderrOf([&] {
    thread.start();
    thread.join(-1);
  });
  EXPECT_EQ(err, "Exception is caught during thread execution: caf\x82 A\x98\n");
}

TEST(Thread, OtherExceptionIsReportedWithTheName) {
  BodyThread thread("worker-7", []() -> int { throw 42; });
  bool joined = false;
  const std::string err = stderrOf([&] {
    thread.start();
    joined = thread.join(5000);
  });
  EXPECT_TRUE(joined);
  EXPECT_EQ(err, "Thread \"worker-7\": Unknown exception is caught\n");
}

TEST(Thread, BodyMayEndItsThreadTheSystemsWay) {
#ifdef _WIN32
  GTEST_SKIP() << "Win32 ends a thread without unwinding it";
#else
  // pthread_exit and a cancellation unwind the body's stack: its objects
  // are destroyed, nothing is reported, and the thread can be joined and
  // started again.
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"exit", [] { pthread_exit(nullptr); }},
      {"cancel",
       [] {
         pthread_cancel(pthread_self());
         pthread_testcancel();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> unwound{0};
    std::atomic<int> runs{0};
    BodyThread thread(c.name, [&] {
      struct Witness {
        std::atomic<int>& count;
        ~Witness() { ++count; }
      } witness{unwound};
      if (++runs == 1) c.end();
      return 0;
    });
    bool joined = false;
    const std::string err = stderrOf([&] {
      thread.start();
      joined = thread.join(5000);
    });
    EXPECT_TRUE(joined);
    EXPECT_EQ(err, "");
    EXPECT_EQ(unwound, 1);
    thread.start();
    EXPECT_TRUE(thread.join(5000));
    EXPECT_EQ(runs, 2);
  }
#endif
}

TEST(Thread, NameIsPublishedBeforeStartReturns) {
  ManualResetEvent release;
  std::string seen;
  BodyThread thread("a-rather-long-thread-name", [&] {
    release.wait(-1);
#ifndef _WIN32
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
#endif
    return 0;
  });
  thread.start();  // the naming exception must not escape on Win32
  release.set();
  EXPECT_TRUE(thread.join(5000));
#ifdef _WIN32
  EXPECT_EQ(seen, "");  // only a debugger sees it
#else
  EXPECT_EQ(seen, "a-rather-long-t");  // the kernel keeps 15 bytes
#endif
}

TEST(Thread, PriorityLevelsApply) {
  const int high = grantedHighLevel();
  ManualResetEvent readFirst;
  ManualResetEvent lowered;
  ManualResetEvent readAgain;
  std::atomic<int> atStart{-100};
  std::atomic<int> afterSetter{-100};
  BodyThread thread("prio", [&] {
    atStart = quenfold::platform::currentThreadPriority();
    readFirst.set();
    lowered.wait(-1);
    afterSetter = quenfold::platform::currentThreadPriority();
    readAgain.set();
    return 0;
  });
  thread.setHighPriority();  // before start: the thread starts at level 1
  thread.start();
  readFirst.wait(-1);
  thread.setNormalPriority();  // while running: applies at once
  lowered.set();
  readAgain.wait(-1);
  EXPECT_TRUE(thread.join(5000));
  EXPECT_EQ(atStart, high);
  EXPECT_EQ(afterSetter, 0);
  EXPECT_EQ(quenfold::platform::currentThreadPriority(), 0);  // the owner is untouched
}

TEST(Thread, InitialLevelIsTheConstructingThreads) {
  const int high = grantedHighLevel();
  std::atomic<int> inner{-100};
  BodyThread outer("outer", [&] {
    BodyThread nested("inner", [&] {
      inner = quenfold::platform::currentThreadPriority();
      return 0;
    });
    nested.start();
    nested.join(-1);
    return 0;
  });
  outer.setHighPriority();
  outer.start();
  EXPECT_TRUE(outer.join(5000));
  EXPECT_EQ(inner, high);
}

TEST(Thread, CopiesTakeNameAndLevelButNoThread) {
  ManualResetEvent release;
  BodyThread original("copied", [&]() -> int {
    release.wait(-1);
    throw 1;
  });
  original.setHighPriority();
  original.start();

  BodyThread copy(original);
  EXPECT_TRUE(copy.join(0));  // no thread attached to the copy

  BodyThread target("target", [] { return 0; });
  target = original;  // the name for the next start
  EXPECT_TRUE(target.join(0));

  BodyThread running("running", [&] {
    release.wait(-1);
    return 0;
  });
  running.start();
  running = target;  // keeps its thread
  EXPECT_FALSE(running.join(0));

  const std::string err = stderrOf([&] {
    release.set();
    EXPECT_TRUE(original.join(5000));
    EXPECT_TRUE(running.join(5000));
    copy.start();
    EXPECT_TRUE(copy.join(5000));
  });
  // The original and the copy both report with the name "copied".
  EXPECT_EQ(err,
            "Thread \"copied\": Unknown exception is caught\n"
            "Thread \"copied\": Unknown exception is caught\n");
}

TEST(Thread, OwnerMayDestroyTheObjectOnceRunReturned) {
  for (int i = 0; i < 20; ++i) {
    ManualResetEvent finished;
    auto* thread = new BodyThread("detached", [&] {
      finished.set();
      return 0;
    });
    thread->start();
    finished.wait(-1);
    delete thread;  // never joined: the thread is let go
  }
  Thread::sleep(30);  // lets the last threads end before the events go
}

TEST(Thread, SleepAndDelayLastTheirTime) {
  auto start = Clock::now();
  Thread::sleep(25);
  EXPECT_GE(msSince(start), 23);

  start = Clock::now();
  Thread::sleep(0);
  Thread::sleep(-5);  // negative sleeps only yield
  EXPECT_LT(msSince(start), 100);

  const long long before = HighPerfCounter::tick();
  Thread::delayFor(20);
  EXPECT_GE(HighPerfCounter::milliseconds(HighPerfCounter::tick() - before), 20);

  start = Clock::now();
  Thread::delayFor(0);
  Thread::delayFor(-3);
  EXPECT_LT(msSince(start), 50);
}

}  // namespace
