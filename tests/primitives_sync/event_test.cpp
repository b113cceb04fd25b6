#include <quenfold/sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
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

// A waiter that reports when its wait has returned.
struct Waiter {
  Waiter(Event& event, int timeout)
      : thread([this, &event, timeout] {
          result = event.wait(timeout);
          done = true;
        }) {}
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> done{false};
  std::atomic<bool> result{false};
  std::thread thread;
};

TEST(Event, NegativeTimeoutsWaitForTheSignal) {
  for (int timeout : {-1, -5, INT_MIN}) {
    SCOPED_TRACE(timeout);
    AutoResetEvent event;
    Waiter waiter(event, timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(waiter.done);
    event.set();
    waiter.thread.join();
    EXPECT_TRUE(waiter.result);
  }
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  AutoResetEvent event;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Waiter>(event, 5000));
  auto countDone = [&] {
    int n = 0;
    for (auto& w : waiters) n += w->done ? 1 : 0;
    return n;
  };
  for (int released = 1; released <= 3; ++released) {
    event.set();
    const auto start = Clock::now();
    while (countDone() < released && msSince(start) < 2000) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(countDone(), released);
  }
  for (auto& w : waiters) {
    w->thread.join();
    EXPECT_TRUE(w->result);
  }
  EXPECT_FALSE(event.wait(0));
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  ManualResetEvent event;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Waiter>(event, -1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  event.set();
  for (auto& w : waiters) {
    w->thread.join();
    EXPECT_TRUE(w->result);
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
