// The stripes that recording threads take and give back: threads that start,
// record and end in waves each get a stripe of their own while fewer than
// kCounterStripes run at once, every recorded value is reported exactly
// once while frames end and reports run beside them, also when more
// threads run than there are stripes, and a thread that ends frees its
// stripe for the next.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "statistics/stripe_table.h"

namespace {

using quenfold::kCounterStripes;

std::vector<int> holdersOfEachStripe() {
  std::vector<int> holders;
  for (int i = 0; i < kCounterStripes; ++i) holders.push_back(quenfold::stripeHolders(i));
  return holders;
}

// A reusable barrier on a mutex and a condition variable. std::barrier,
// which waits through libstdc++'s emulation of atomic waits on MinGW, hung
// now and then under 32-bit Wine with 41 threads arriving at once; this one
// has not.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const long generation = generation_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++generation_;
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int parties_;
  int arrived_ = 0;
  long generation_ = 0;
};

int heldStripes() {
  const std::vector<int> holders = holdersOfEachStripe();
  int held = 0;
  for (int h : holders) held += h;
  return held;
}

// Adds up what the reports say of the wave counters: the event count, the
// number of intervals, every slot of the per-frame line. Keeps nothing else:
// the reporting thread runs cycles back to back for as long as the waves
// take, and a reporter that kept every line would fill a 32-bit address
// space on a slow machine. Installed as the service's reporter for its
// lifetime.
class Tally : public IStatisticsReporter {
 public:
  Tally() : previous_(quenfold::testing::setStatisticsReporter(this)) {}
  ~Tally() override { quenfold::testing::setStatisticsReporter(previous_); }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  void beginReport() override {}
  void addReport(const std::string& line) override {
    std::istringstream in(line.substr(line.find_first_of(":;") + 1));
    long long value = 0;
    if (line.rfind("wave-events:", 0) == 0 && in >> value) events += value;
    if (line.rfind("wave-timing:", 0) == 0) {
      std::istringstream count(line.substr(line.find('/') + 1));
      if (count >> value) intervals += value;
    }
    if (line.rfind("wave-calls;", 0) == 0) {
      std::string field;
      std::getline(in, field, ';');  // the maximum
      while (std::getline(in, field, ';')) calls += std::stoll(field);
    }
  }
  void endReport() override {}
  void flush() override {}

  long long events = 0, intervals = 0, calls = 0;

 private:
  IStatisticsReporter* previous_;
};

// Records 2,000 values into each counter, adding what it gave the call
// counter to `callSum`.
void recordRounds(IntCounter& events, TimingCounter& timing, CallCounterPerFrame& calls, int t,
                  std::atomic<long long>& callSum) {
  long long added = 0;
  for (int round = 0; round < 2000; ++round) {
    events.inc();
    timing.addInterval(round);
    const int n = round % 5 - 2 + t;  // negative values too
    calls.add(n);
    added += n;
  }
  callSum += added;
}

TEST(Stripes, ThreadsInWavesGetStripesOfTheirOwnAndLoseNoCount) {
  constexpr int kWaves = 60;
  constexpr int kStaying = 3;  // record from the first wave to the last
  IntCounter events("wave-events");
  TimingCounter timing("wave-timing", false);
  CallCounterPerFrame calls("wave-calls");
  statistics_test::settleService();
  ASSERT_EQ(heldStripes(), 0);

  // Frames end and reports run all the while, as in a program.
  Tally tally;
  std::atomic<bool> recording{true};
  std::thread reporter([&] {
    for (int round = 1; recording.load(); ++round) {
      Statistics::getInstance().nextFrame();
      if (round % 8 == 0) quenfold::testing::runStatisticsCycle();
    }
  });

  std::atomic<long long> recordings{0}, callSum{0};
  auto record = [&](int t) {
    recordRounds(events, timing, calls, t, callSum);
    recordings += 1;
  };
  std::vector<int> staying(kStaying, -1);
  Rendezvous stayingStarted(kStaying + 1);
  std::vector<std::thread> stayers;
  for (int s = 0; s < kStaying; ++s) {
    stayers.emplace_back([&, s] {
      record(s);
      staying[s] = quenfold::stripeOfThisThread();
      stayingStarted.arrive_and_wait();
      while (recording.load()) record(s);
    });
  }
  stayingStarted.arrive_and_wait();

  // Waves of 1 to 12 threads, which with the staying ones are fewer than
  // the stripes, and every fifth wave more threads than stripes.
  for (int wave = 0; wave < kWaves; ++wave) {
    const bool crowded = wave % 5 == 4;
    const int threads = crowded ? 2 * kCounterStripes : 1 + wave % (kCounterStripes - kStaying - 1);
    Rendezvous allRecorded(threads);
    std::vector<int> stripes(staying);
    stripes.resize(staying.size() + threads, -1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        record(t);
        stripes[kStaying + t] = quenfold::stripeOfThisThread();
        allRecorded.arrive_and_wait();  // the whole wave is running here
      });
    }
    for (auto& worker : workers) worker.join();
    if (!crowded) {
      EXPECT_EQ(std::set<int>(stripes.begin(), stripes.end()).size(), stripes.size())
          << "wave " << wave << ": " << threads + kStaying << " threads share a stripe";
    }
    EXPECT_EQ(heldStripes(), kStaying) << "wave " << wave << ": ended threads hold stripes";
  }
  recording = false;
  for (auto& stayer : stayers) stayer.join();
  reporter.join();
  // One last cycle over all 400 slots collects what is left in any of them.
  for (int i = 0; i <= CallCounterPerFrame::kSlots; ++i) Statistics::getInstance().nextFrame();
  quenfold::testing::runStatisticsCycle();

  EXPECT_EQ(heldStripes(), 0);
  EXPECT_EQ(tally.events, 2000 * recordings.load());
  EXPECT_EQ(tally.intervals, 2000 * recordings.load());
  EXPECT_EQ(tally.calls, callSum.load());
}

TEST(Stripes, ThreadsBeyondTheStripesShareThemEvenly) {
  constexpr int kThreads = 2 * kCounterStripes + kCounterStripes / 2;
  IntCounter events("many-events");
  Rendezvous allRecorded(kThreads + 1), checked(kThreads + 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      events.inc();
      allRecorded.arrive_and_wait();
      checked.arrive_and_wait();
    });
  }
  allRecorded.arrive_and_wait();
  const std::vector<int> holders = holdersOfEachStripe();
  int owned = 0;
  for (int i = 0; i < kCounterStripes; ++i) owned += quenfold::stripeOwned(i) ? 1 : 0;
  checked.arrive_and_wait();
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(*std::min_element(holders.begin(), holders.end()), 2);
  EXPECT_EQ(*std::max_element(holders.begin(), holders.end()), 3);
  EXPECT_EQ(owned, kCounterStripes);
  EXPECT_EQ(heldStripes(), 0);
  for (int i = 0; i < kCounterStripes; ++i) EXPECT_FALSE(quenfold::stripeOwned(i));
  EXPECT_EQ(events.getReportAndClear(0, 1), "many-events: 40 (40 per time)");
}

// When a stripe's owner ends while other holders stay, the next thread to
// take the stripe becomes its owner; there is never a second one.
TEST(Stripes, AnOwnerThatEndsHandsOwnershipToTheNextThread) {
  constexpr int kPairs = kCounterStripes;
  Rendezvous pairsRecorded(2 * kPairs + 1), ownersGone(kPairs + 1);
  std::vector<std::thread> owners, others;
  auto ownsOne = [] { return quenfold::ownsStripe(quenfold::stripeNumberOfThisThread()); };
  std::atomic<int> firstOwners{0};
  for (int t = 0; t < 2 * kPairs; ++t) {
    // The first kPairs threads take the free stripes one by one.
    std::thread thread([&] {
      const bool owner = ownsOne();
      firstOwners += owner ? 1 : 0;
      pairsRecorded.arrive_and_wait();
      if (!owner) ownersGone.arrive_and_wait();
    });
    while (heldStripes() <= t) std::this_thread::yield();
    (t < kPairs ? owners : others).push_back(std::move(thread));
  }
  pairsRecorded.arrive_and_wait();
  for (auto& owner : owners) owner.join();

  std::atomic<int> newOwners{0};
  std::vector<std::thread> newcomers;
  for (int t = 0; t < kPairs; ++t) newcomers.emplace_back([&] { newOwners += ownsOne() ? 1 : 0; });
  for (auto& newcomer : newcomers) newcomer.join();
  ownersGone.arrive_and_wait();
  for (auto& other : others) other.join();

  EXPECT_EQ(firstOwners.load(), kPairs);
  EXPECT_EQ(newOwners.load(), kPairs);
  EXPECT_EQ(heldStripes(), 0);
}

}  // namespace
