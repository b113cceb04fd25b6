#include <quenfold/sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  ManualResetEvent event;
  EXPECT_FALSE(event.wait(0));
  event.set();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.wait(-1));
  event.set();  // setting again changes nothing
  EXPECT_TRUE(event.wait(10));
  event.reset();
  EXPECT_FALSE(event.wait(0));
}

TEST(Event, AutoResetConsumesTheSignal) {
  AutoResetEvent event;
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.set();  // signals do not add up
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.reset();
  EXPECT_FALSE(event.wait(0));
  event.set();
  EXPECT_TRUE(event.wait(1000));  // a timed wait consumes it as well
  EXPECT_FALSE(event.wait(0));
}

TEST(Event, TimedWaitLastsItsTimeout) {
  for (bool autoReset : {false, true}) {
    Event event(autoReset);
    const auto start = Clock::now();
    EXPECT_FALSE(event.wait(40));
    EXPECT_GE(msSince(start), 38);  // Win32 timers may round by a tick
  }
}

// A waiter that reports when its wait has returned, named so that a failure
// says which waiter it is.
struct Waiter {
  Waiter(Event& event, int timeout, int number)
      : name("waiter " + std::to_string(number) + " (timeout " + std::to_string(timeout) + ")"),
        thread([this, &event, timeout] {
          result = event.wait(timeout);
          done = true;
        }) {}
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  const std::string name;
  std::atomic<bool> done{false};
  std::atomic<bool> result{false};
  std::thread thread;
};

using Waiters = std::vector<std::unique_ptr<Waiter>>;

Waiters startWaiters(Event& event, int count, int timeout) {
  Waiters waiters;
  for (int i = 0; i < count; ++i) waiters.push_back(std::make_unique<Waiter>(event, timeout, i));
  return waiters;
}

// The names of the waiters whose wait has returned, as "waiter 0 (...), ...".
std::string doneNames(const Waiters& waiters) {
  std::string names;
  for (const auto& w : waiters) {
    if (w->done) names += (names.empty() ? "" : ", ") + w->name;
  }
  return names.empty() ? "none" : names;
}

int countDone(const Waiters& waiters) {
  int n = 0;
  for (const auto& w : waiters) n += w->done ? 1 : 0;
  return n;
}

TEST(Event, NegativeTimeoutsWaitForTheSignal) {
  for (int timeout : {-1, -5, INT_MIN}) {
    SCOPED_TRACE(timeout);
    AutoResetEvent event;
    Waiter waiter(event, timeout, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(waiter.done);
    event.set();
    waiter.thread.join();
    EXPECT_TRUE(waiter.result);
  }
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  AutoResetEvent event;
  const Waiters waiters = startWaiters(event, 3, 5000);
  for (int released = 1; released <= 3; ++released) {
    event.set();
    const auto start = Clock::now();
    while (countDone(waiters) < released && msSince(start) < 2000) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(countDone(waiters), released)
        << "after set " << released << ", done: " << doneNames(waiters);
  }
  for (auto& w : waiters) {
    w->thread.join();
    EXPECT_TRUE(w->result) << w->name;
  }
  EXPECT_FALSE(event.wait(0));
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  ManualResetEvent event;
  const Waiters waiters = startWaiters(event, 3, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(countDone(waiters), 0) << "done before the set: " << doneNames(waiters);
  event.set();
  for (auto& w : waiters) {
    w->thread.join();
    EXPECT_TRUE(w->result) << w->name;
  }
  EXPECT_TRUE(event.wait(0));
}

TEST(Event, PingPongLosesNoSignal) {
  AutoResetEvent ping;
  AutoResetEvent pong;
  constexpr int kRounds = 3000;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(ping.wait(5000));
      pong.set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.set();
    ASSERT_TRUE(pong.wait(5000)) << "round " << i;
  }
  partner.join();
}

// Plain data handed over by the events alone: each side writes, then sets;
// the other reads once its wait returned. Without the ordering the header
// promises, the values could be stale, and TSan reports the race. The
// rounds meet the waiter spinning and blocked alike.
TEST(Event, SetHappensBeforeTheWaitItReleases) {
  AutoResetEvent toPartner;
  AutoResetEvent toMain;
  long long handed[4] = {};  // not atomic on purpose
  constexpr int kRounds = 2000;
  std::thread partner([&] {
    for (long long i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(toPartner.wait(5000));
      ASSERT_EQ(handed[0], 2 * i);
      ASSERT_EQ(handed[3], 2 * i);
      for (long long& v : handed) v = 2 * i + 1;
      toMain.set();
    }
  });
  for (long long i = 0; i < kRounds; ++i) {
    for (long long& v : handed) v = 2 * i;
    toPartner.set();
    ASSERT_TRUE(toMain.wait(5000)) << "round " << i;
    EXPECT_EQ(handed[0], 2 * i + 1);
    EXPECT_EQ(handed[3], 2 * i + 1);
  }
  partner.join();

  // A manual-reset event publishes to every waiter it releases.
  ManualResetEvent published;
  std::vector<int> data;
  std::vector<std::thread> readers;
  std::atomic<int> seen{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      ASSERT_TRUE(published.wait(5000));
      seen += static_cast<int>(data.size());
    });
  }
  data.assign(100, 7);
  published.set();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(seen.load(), 400);
}

// Many waiters and setters on one auto-reset event. The setters take turns,
// and each sets the event only once the previous set has been consumed, so
// no two sets merge and every set must release exactly one waiter: neither
// none (a lost wake-up) nor two. A waiter that misses its wake-up would
// notice the signal only when its own long timeout ends, far beyond the
// setters' patience. With short timeouts and polling beside them, the
// waiters meet the signal while spinning, while blocked and while arriving.
void stressOneAutoResetEvent(const std::vector<int>& waiterTimeouts) {
  constexpr int kSetters = 4;
  constexpr int kSetsEach = 500;
  constexpr long long kPatienceMs = 1000;
  AutoResetEvent event;
  std::atomic<int> released{0};
  std::atomic<bool> stop{false};
  std::atomic<int> waitersLeft{static_cast<int>(waiterTimeouts.size())};
  std::vector<std::atomic<int>> releasedEach(waiterTimeouts.size());
  std::vector<std::thread> waiters;
  for (std::size_t w = 0; w < waiterTimeouts.size(); ++w) {
    waiters.emplace_back([&, w, timeout = waiterTimeouts[w]] {
      while (!stop.load()) {
        if (event.wait(timeout)) {
          if (!stop.load()) ++releasedEach[w], ++released;
        } else if (timeout == 0) {
          std::this_thread::yield();
        }
      }
      --waitersLeft;
    });
  }
  std::mutex turn;
  int sets = 0;  // under turn
  std::atomic<int> lost{0};
  std::atomic<int> extra{0};
  std::vector<std::thread> setters;
  for (int s = 0; s < kSetters; ++s) {
    setters.emplace_back([&] {
      for (int k = 0; k < kSetsEach && lost.load() == 0; ++k) {
        std::lock_guard<std::mutex> hold(turn);
        const int target = ++sets;
        event.set();
        const auto start = Clock::now();
        while (released.load() < target && msSince(start) < kPatienceMs) std::this_thread::yield();
        if (released.load() < target) ++lost;
        if (released.load() > target) ++extra;
      }
    });
  }
  for (std::thread& t : setters) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Which waiters took the signals, so that a failure shows whether the
  // blocked, the short-timeout or the polling waiters went astray.
  std::string each;
  for (std::size_t w = 0; w < waiterTimeouts.size(); ++w) {
    each += "\n  waiter " + std::to_string(w) + " (timeout " + std::to_string(waiterTimeouts[w]) +
            "): " + std::to_string(releasedEach[w].load()) + " releases";
  }
  EXPECT_EQ(lost, 0) << each;
  EXPECT_EQ(extra, 0) << each;
  EXPECT_EQ(released, sets) << each;
  EXPECT_FALSE(event.wait(0));
  stop = true;
  while (waitersLeft.load() > 0) {
    event.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : waiters) t.join();
}

TEST(Event, AutoResetUnderManyWaitersAndSettersReleasesOneWaiterPerSet) {
  const std::vector<int> configurations[] = {
      {3000, 3000, 3000, 3000, 3000, 3000},  // all blocked or spinning
      {3000, 3000, 1, 1, 0, 0},              // beside timeouts and polling
  };
  for (const auto& timeouts : configurations) {
    SCOPED_TRACE(timeouts[2]);
    stressOneAutoResetEvent(timeouts);
  }
}

TEST(Event, WaiterMayDestroyTheEventOnWaking) {
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<AutoResetEvent>();
    std::thread setter([e = event.get()] { e->set(); });
    EXPECT_TRUE(event->wait(5000));
    setter.join();
  }
}

TEST(Event, AssignmentKeepsEachEventItsOwn) {
  ManualResetEvent signalled;
  signalled.set();
  ManualResetEvent target;
  target = signalled;
  EXPECT_FALSE(target.wait(0));
  EXPECT_TRUE(signalled.wait(0));
  target.set();
  signalled.reset();
  signalled = target;
  EXPECT_FALSE(signalled.wait(0));
  EXPECT_TRUE(target.wait(0));

  AutoResetEvent autoTarget;
  AutoResetEvent autoSource;
  autoSource.set();
  autoTarget = autoSource;
  EXPECT_FALSE(autoTarget.wait(0));
  EXPECT_TRUE(autoSource.wait(0));
  EXPECT_FALSE(autoSource.wait(0));  // still auto-reset
}

// An event the platform could not create: every wait fails, and a failed
// wait reads as a signal.
TEST(Event, MissingPlatformEventFailsEveryWait) {
  using quenfold::platform::WaitResult;
  quenfold::platform::setEvent(nullptr);
  quenfold::platform::resetEvent(nullptr);
  EXPECT_EQ(quenfold::platform::waitEvent(nullptr, 0), WaitResult::failed);
  EXPECT_EQ(quenfold::platform::waitEvent(nullptr, -1), WaitResult::failed);
  quenfold::platform::destroyEvent(nullptr);
}

}  // namespace
