// Sixteen threads record into every kind of counter, finish frames and
// register new counters while report cycles run; what the reports show adds
// up to exactly what was recorded, and no report shows a torn value or a
// half-appended text. And the same values recorded from 1 thread or from
// 64 give the same lines.
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 40000;
constexpr int kFrameEvery = 64;  // rounds between two nextFrame() of a thread
constexpr int kTextEvery = 4;    // rounds between two set() of a thread
constexpr int kNewCounterEvery = 4000;
constexpr int kTransientEvery = 1000;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string::size_type begin = 0;
  for (auto end = line.find(separator); end != std::string::npos;
       end = line.find(separator, begin)) {
    fields.push_back(line.substr(begin, end - begin));
    begin = end + 1;
  }
  fields.push_back(line.substr(begin));
  return fields;
}

bool isInteger(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

// Adds up what the reports show, per counter name. Runs on whichever thread
// runs the cycle; cycles never overlap.
class Tally : public IStatisticsReporter {
 public:
  Tally() : previous_(quenfold::testing::setStatisticsReporter(this)) {}
  ~Tally() override { quenfold::testing::setStatisticsReporter(previous_); }

  void beginReport() override { slots_ = -1; }
  void endReport() override {}
  void flush() override { ++reports; }
  void addReport(const std::string& line) override {
    const auto colon = line.find(": ");
    if (colon != std::string::npos)
      return wholePeriod(line.substr(0, colon), line.substr(colon + 2));
    const std::vector<std::string> fields = split(line, ';');
    if (fields.size() < 3 || !fields.back().empty()) return fault("malformed: " + line);
    const std::string& name = fields[0];
    const int slots = static_cast<int>(fields.size()) - 3;
    if (slots_ < 0) slots_ = slots;
    if (slots != slots_) fault("slot count differs: " + line);
    if (name == "stress-texts" || name == "stress-transient") return texts(name, fields);
    if (name == "stress-mean") {
      // Means per interval are fractions; only their form is checked.
      for (int i = 1; i < 2 + slots; ++i) {
        char* end = nullptr;
        if (std::strtod(fields[i].c_str(), &end) < 0 || *end != '\0') fault("mean: " + line);
      }
      return;
    }
    long long maximum = 0, total = 0, biggest = 0;
    if (!isInteger(fields[1], &maximum)) return fault("maximum: " + line);
    for (int i = 2; i < 2 + slots; ++i) {
      long long value = 0;
      if (!isInteger(fields[i], &value)) return fault("value: " + line);
      if (name == "stress-longest" && value != 0 && value != 1000) fault("torn time: " + line);
      total += value;
      biggest = std::max(biggest, value);
    }
    if (maximum != biggest) fault("maximum is not the greatest: " + line);
    sums[name] += total;
  }

  std::map<std::string, long long> sums;
  std::vector<std::string> faults;
  int reports = 0;

 private:
  void wholePeriod(const std::string& name, const std::string& rest) {
    long long shown = 0;
    int count = 0, perTime = 0;
    float ms = 0, average = 0;
    if (std::sscanf(rest.c_str(), "%f / %d (%f per time)", &ms, &count, &average) == 3) {
      shown = count;
    } else if (std::sscanf(rest.c_str(), "%d (%d per time)", &count, &perTime) == 2) {
      shown = count;
    } else {
      return fault("malformed: " + name + ": " + rest);
    }
    sums[name] += shown;
  }

  void texts(const std::string& name, const std::vector<std::string>& fields) {
    if (fields[1] != "-") fault("text maximum: " + fields[1]);
    for (std::size_t i = 2; i + 1 < fields.size(); ++i) {
      const std::string& text = fields[i];
      // Only whole values: "t<thread>, " repeated.
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (text.compare(at, 1, "t") != 0 || end == at + 1 || text.compare(end, 2, ", ") != 0) {
          return fault("half a text: " + text);
        }
        at = end + 2;
        ++sums[name];
      }
    }
  }

  void fault(const std::string& what) {
    if (faults.size() < 10) faults.push_back(what);
  }

  IStatisticsReporter* previous_;
  int slots_ = -1;
};

// What one thread recorded, and the counters it registered.
struct Recorded {
  std::map<std::string, long long> sums;
  std::vector<std::unique_ptr<std::string>> names;
  std::vector<std::unique_ptr<IntCounter>> events;
  std::vector<std::unique_ptr<CallCounterPerFrame>> calls;
};

TEST(Stress, ReportsAddUpToWhatWasRecorded) {
  Statistics& service = Statistics::getInstance();
  IntCounter events("stress-events");
  TimingCounter timing("stress-timing", false);
  TimingCounterPerFrame longest("stress-longest", false);
  TimingCounterPerFrame mean("stress-mean", true);
  CallCounterPerFrame calls("stress-calls");
  StringPerFrame texts("stress-texts");
  // A whole second: every reported longest interval is then 0 or 1000 ms.
  const long long second = statistics_test::ticksOf(1000);

  Tally tally;
  quenfold::testing::runStatisticsCycle();
  tally.sums.clear();

  std::atomic<bool> recording{true};
  std::thread cycles([&] {
    while (recording.load()) {
      quenfold::testing::runStatisticsCycle();
      Thread::sleep(1);
    }
  });

  std::array<Recorded, kThreads> recorded;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Recorded& mine = recorded[t];
      const std::string token = "t" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        events.inc();
        timing.addInterval(7);
        { TimingGuard guard(timing); }
        longest.addInterval(second);
        mean.addInterval(second);
        { TimingGuardPerFrame guard(mean); }
        calls.inc();
        calls.add(2);
        if (round % kTextEvery == 0) texts.set(token);
        if (round % kNewCounterEvery == 0) {
          const int n = round / kNewCounterEvery;
          mine.names.push_back(std::make_unique<std::string>("new-events-" + std::to_string(t) +
                                                             "-" + std::to_string(n)));
          mine.events.push_back(std::make_unique<IntCounter>(mine.names.back()->c_str()));
          mine.names.push_back(std::make_unique<std::string>("new-calls-" + std::to_string(t) +
                                                             "-" + std::to_string(n)));
          mine.calls.push_back(std::make_unique<CallCounterPerFrame>(mine.names.back()->c_str()));
        }
        mine.events.back()->inc();
        ++mine.sums[mine.events.back()->getName()];
        mine.calls.back()->add(3);
        mine.sums[mine.calls.back()->getName()] += 3;
        if (round % kTransientEvery == 0) {
          // Registered and destroyed while cycles run.
          StringPerFrame transient("stress-transient");
          transient.set("t9");
        }
        if (round % kFrameEvery == 0) service.nextFrame();
      }
      mine.sums["stress-events"] = kRounds;
      mine.sums["stress-timing"] = 2LL * kRounds;
      mine.sums["stress-calls"] = 3LL * kRounds;
      mine.sums["stress-texts"] = (kRounds + kTextEvery - 1) / kTextEvery;
    });
  }
  for (auto& thread : threads) thread.join();
  recording = false;
  cycles.join();

  // One last cycle over all 400 slots collects what is left in any of them.
  for (int i = 0; i <= 400; ++i) service.nextFrame();
  quenfold::testing::runStatisticsCycle();

  std::map<std::string, long long> expected;
  for (const Recorded& mine : recorded)
    for (const auto& [name, sum] : mine.sums) expected[name] += sum;
  std::map<std::string, long long> shown;
  for (const auto& [name, sum] : tally.sums)
    if (expected.count(name) != 0) shown[name] = sum;
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(tally.faults.empty()) << tally.faults.front();
  EXPECT_GT(tally.reports, 2);
}

// Records the same values into fresh counters of every striped kind from
// `threads` threads, frame by frame: each thread records every threads-th
// value of a frame, so that with 64 threads every stripe is shared and the
// longest interval of a frame comes from any of them. Returns the lines of
// one report.
std::vector<std::string> linesRecordedBy(int threads) {
  constexpr int kFrames = 6;
  constexpr int kValues = 640;  // per frame
  statistics_test::settleService();
  IntCounter events("same-events");
  TimingCounter timing("same-timing", false);
  TimingCounterPerFrame longest("same-longest", false);
  TimingCounterPerFrame mean("same-mean", true);
  CallCounterPerFrame calls("same-calls");
  for (int frame = 0; frame < kFrames; ++frame) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int k = t; k < kValues; k += threads) {
          const long long ticks = statistics_test::ticksOf(0.5 + (k * 37 + frame * 11) % 101);
          events.inc();
          timing.addInterval(ticks);
          longest.addInterval(ticks);
          mean.addInterval(ticks);
          calls.add(k % 5 - 1);  // negative values too
        }
      });
    }
    for (auto& worker : workers) worker.join();
    Statistics::getInstance().nextFrame();
  }
  statistics_test::CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  std::vector<std::string> lines;
  for (const std::string& line : capture.reports.at(0))
    if (line.rfind("same-", 0) == 0) lines.push_back(line);
  return lines;
}

TEST(Stress, OneThreadAndSixtyFourGiveTheSameLines) {
  const std::vector<std::string> one = linesRecordedBy(1);
  ASSERT_EQ(one.size(), 5u);
  EXPECT_EQ(one[0], "same-events: 3840 (640 per time)");
  EXPECT_EQ(linesRecordedBy(64), one);
}

}  // namespace
