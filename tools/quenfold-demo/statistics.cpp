// The statistics family: a frame loop of 11 s on two threads with counters
// of every kind, stats.csv read back and tabled, and the exposition scraped
// by a Prometheus server on loopback where prometheus is installed.
#include "tools/quenfold-demo/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace demo {

namespace {

// Counters of every kind, as an application places them: objects of static
// storage duration named by string literals.
TimingCounter frameWork("frame work", true);            // whole period, per frame
IntCounter spikeFrames("spike frames");                 // events
// The counters' names are also used as text further down: as line prefixes and column names when
// stats.csv is read, and as labels in the Prometheus queries. Renaming a counter means changing it
// there too.
TimingCounterPerFrame updateTime("update", false);      // longest interval of each frame
CallCounterPerFrame evaluations("spline evaluations");  // calls per frame
StringPerFrame frameNotes("notes");                     // texts per frame
TimingCounterPerFrame jobTime("loader job", true);      // mean interval of each frame
CallCounterPerFrame jobCount("loader jobs");
TimingCounter loaderBusy("loader busy", false);  // whole period, per interval

// The second thread: "loads" in jobs of 2, 5 or 8 ms (busy-waiting stands
// for the work), in runs of 20 jobs of one length.
class Loader : public Thread {
 public:
  Loader() : Thread("loader") {}
  // Set by statistics() to end run(). Being a manual-reset event it stays set, so the signal is
  // not lost if it comes in the middle of a job.
  ManualResetEvent finish;

 protected:
  int run() override {
    // wait(0) only polls, so the loop goes on at full pace until finish is set, and the job under
    // way is completed first.
    for (int job = 0; !finish.wait(0); ++job) {
      {
        // Both guards time the same interval, once per frame and once for the whole period. Their
        // block closes before the count and the sleep, so the 4 ms pause is not measured as work.
        TimingGuardPerFrame perFrame(jobTime);
        TimingGuard whole(loaderBusy);
        // Jobs 0 to 19 take 2 ms, 20 to 39 take 5 ms, 40 to 59 take 8 ms, and job 60 starts again
        // at 2 ms.
        Thread::delayFor(2 + 3 * ((job / 20) % 3));
      }
      jobCount.inc();
      Thread::sleep(4);
    }
    return 0;
  }
};

// The index in values is the frame's number since the start of the loop. The reader below pads the
// series to keep it so.
struct PerFrameSeries {
  std::vector<std::string> values;  // one per frame, across the reports
};

// The frame loop's exposition on /metrics and in metrics.prom and, where
// prometheus is installed (POSIX), a Prometheus server on loopback scraping
// it every second for the loop's length; stopped when this goes.
class Monitoring {
 public:
  Monitoring() {
    StatisticsExposition::writeTextfile("metrics.prom");
    try {
      // Port 0 asks the system for a free port. The one returned is printed and becomes the scrape
      // target in prometheus.yml. If serve() throws, port_ stays 0 and no Prometheus server is
      // started.
      port_ = StatisticsExposition::serve("127.0.0.1:0");
      std::printf("  serving the exposition on http://127.0.0.1:%d/metrics and in metrics.prom\n",
                  port_);
    } catch (const std::exception& e) {
      std::printf("  exposition in metrics.prom only (%s)\n", e.what());
    }
#ifndef _WIN32
    if (port_ == 0 || !commandExists("prometheus --version")) return;
    std::error_code ec;
    // Clears the samples, the log and the pid file of an earlier run, so that the queries answer
    // for this run alone. Errors land in ec and do not stop the demo.
    std::filesystem::remove_all("prometheus", ec);
    std::filesystem::create_directories("prometheus", ec);
    writeFile(
        "prometheus/prometheus.yml",
        format("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: quenfold-demo\n"
               "    static_configs:\n      - targets: ['127.0.0.1:%d']\n",
               port_));
    // The first free port of ten: a server that is still running after a
    // second has bound its port.
    if (runCommand(
            "for p in $(seq 19090 19099); do prometheus --config.file=prometheus/prometheus.yml "
            "--storage.tsdb.path=prometheus/data --web.listen-address=127.0.0.1:$p "
            ">prometheus/log.txt 2>&1 & pid=$!; sleep 1; if kill -0 $pid 2>/dev/null; then "
            "echo $pid $p >prometheus/pid; exit 0; fi; done; exit 1") != 0) {
      std::printf("  prometheus did not start (prometheus/log.txt)\n");
      return;
    }
    std::vector<char> pid;
    // The shell loop has left a line such as "4242 19090", the process and its port. If it cannot
    // be read, both fields stay 0, which keeps query() and the destructor from doing anything.
    if (readFile("prometheus/pid", pid)) {
      std::sscanf(std::string(pid.begin(), pid.end()).c_str(), "%d %d", &serverPid_, &serverPort_);
    }
    std::printf("  Prometheus scrapes it every second, on http://127.0.0.1:%d\n", serverPort_);
#endif
  }
  // A copy would hold the same process number, and its destructor would stop the server a second
  // time.
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;
  ~Monitoring() {
    // The test matters beyond saving a call: "kill 0" would signal the demo's own process group.
    // The short sleep gives the server time to shut down.
    if (serverPid_ > 0) runCommand(format("kill %d; sleep 0.5", serverPid_));
  }

  // A query with the name a reader knows it by.
  struct Query {
    std::string name;
    std::string expr;
  };

  // Prints each query's name and expression, then what the server answers
  // to it, as promtool does.
  void query(const std::vector<Query>& queries) {
    if (serverPort_ == 0) return;
    std::printf("  what Prometheus saw (promtool query instant):\n");
    for (const Query& q : queries) {
      std::printf("    %s: %s\n", q.name.c_str(), q.expr.c_str());
      std::fflush(stdout);
      // The expressions contain braces, double quotes and spaces, which the shell would take apart
      // without quoteForShell(). sed only indents the answer under its heading.
      runCommand(format("promtool query instant http://127.0.0.1:%d %s | sed 's/^/      /'",
                        serverPort_, quoteForShell(q.expr).c_str()));
    }
  }

  bool serving() const { return serverPort_ != 0; }

 private:
  // Zero in these fields means not running, and the tests above rely on it.
  int port_ = 0;
  int serverPid_ = 0;
  int serverPort_ = 0;
};

}  // namespace

void statistics() {
  std::printf(
      "\nRuntime statistics: a frame loop of 11 s on two threads (stats.csv: a report every 5 "
      "s)\n");
  std::fflush(stdout);
  Statistics& stats = Statistics::getInstance();
  // Lives until statistics() returns, so the server is stopped on the early returns as well.
  Monitoring monitoring;
  Loader loader;
  stats.start();
  loader.start();
  const long long begin = HighPerfCounter::tick();
  const long long end = HighPerfCounter::addMilliseconds(begin, 11000);
  // The planned start of the next frame, moved on by a fixed step and not set from the clock.
  long long next = begin;
  int frame = 0;
  // Each result is added to a volatile, so the optimizer cannot drop the calls whose values nobody
  // reads.
  volatile float sink = 0;  // keeps the evaluations
  while (HighPerfCounter::tick() < end) {
    {
      TimingGuard whole(frameWork);
      // True for frames 50, 120, 190 and so on, once in 70 frames.
      const bool spike = frame % 70 == 50;
      {
        TimingGuardPerFrame update(updateTime);
        // The sine moves the delay between 2 and 10 ms, and a spike adds 9. At frame 50 the sine
        // is 0.5, which gives 6 + 2 + 9 = 17 ms. Even the longest, 19 ms, leaves room in a frame
        // of 25 ms.
        Thread::delayFor(6 + static_cast<int>(std::lround(4.0 * std::sin(2 * kPi * frame / 120))) +
                         (spike ? 9 : 0));
      }
      // Between 100 and 500 calls, so the division by calls below never meets a zero.
      const int calls = 300 + static_cast<int>(200 * std::sin(2 * kPi * frame / 170));
      for (int i = 0; i < calls; ++i) {
        // Spreads the calls evenly over x from 0 to just under 6, the span of the spline's nodes.
        sink = sink + demoSpline.GetValue(6.0f * static_cast<float>(i) / static_cast<float>(calls));
        evaluations.inc();
      }
      if (spike) {
        spikeFrames.inc();
        frameNotes.set("spike");
      }
    }
    // Comes after the block above, so the guards have ended this frame's intervals before the
    // frame itself is closed.
    stats.nextFrame();
    ++frame;
    // Counting from the last planned start and not from now lets a late frame be made up by
    // shorter sleeps. The loop so keeps to about 40 frames a second, some 440 in 11 s.
    next = HighPerfCounter::addMilliseconds(next, 25);
    int left = HighPerfCounter::milliseconds(next - HighPerfCounter::tick());
    if (left > 0) Thread::sleep(left);
  }
  // finish has to be set before join(), or run() would not return. The loader ends before stop(),
  // so no job is being timed when the statistics stop.
  loader.finish.set();
  loader.join(-1);
  stats.stop();
  const int ms = HighPerfCounter::milliseconds(HighPerfCounter::tick() - begin);
  std::printf("  %d frames in %d ms\n", frame, ms);
  // The last report is scraped within a second.
  if (monitoring.serving()) Thread::sleep(1500);

  // Read back what the service wrote: per-frame lines are
  // "name;max;v0;v1;...;", the others "name: ...".
  std::vector<char> bytes;
  if (!readFile("stats.csv", bytes)) {
    std::printf("  stats.csv is missing\n");
    return;
  }
  noteWritten("stats.csv");
  const std::string text(bytes.begin(), bytes.end());
  std::map<std::string, PerFrameSeries> series;
  std::vector<int> reportFrames;
  int reports = 0, framesSoFar = 0, slotsThisReport = 0;
  long long spikeTotal = 0;
  double workMs = 0;
  std::size_t pos = 0;
  int separators = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    // Accepts files with CR LF line ends too; otherwise the comparison with ";" below would fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == ";") {
      // Two ";" lines in a row end a report. A single one changes nothing, as the next ordinary
      // line sets the count back to 0. Only here does framesSoFar move on, by the longest series
      // of the report just ended.
      if (++separators == 2) {
        ++reports;
        framesSoFar += slotsThisReport;
        reportFrames.push_back(framesSoFar);
        slotsThisReport = separators = 0;
      }
      continue;
    }
    separators = 0;
    std::size_t semi = line.find(';');
    // A ": " ahead of the first semicolon, or no semicolon at all, marks a single-value line. For
    // "update;12;3;4" the search for ": " gives npos, which is larger than semi, so the line is
    // split into slots.
    if (semi == std::string::npos || line.find(": ") < semi) {
      std::printf("  report %d: %s\n", reports + 1, line.c_str());
      // 14 and 12 are the lengths of the two prefixes. Each report holds its own period, so the
      // values are added up.
      if (line.rfind("spike frames: ", 0) == 0) spikeTotal += std::atoll(line.c_str() + 14);
      if (line.rfind("frame work: ", 0) == 0) workMs += std::atof(line.c_str() + 12);
      continue;
    }
    std::vector<std::string> fields;
    // Keeps empty fields, because a slot's position is its frame: "update;9;4;;7;" gives 9, 4, an
    // empty field and 7. The closing semicolon adds no further field.
    for (std::size_t p = semi + 1; p < line.size();) {
      std::size_t q = line.find(';', p);
      if (q == std::string::npos) q = line.size();
      fields.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    // fields[0] is the maximum (or "-"); the slots follow.
    PerFrameSeries& s = series[line.substr(0, semi)];
    // Brings the series to the frames of the finished reports before appending. A counter that
    // first appears in the second report, after 200 frames, gets 200 empty values first, so its
    // later ones still sit at their frame's index.
    s.values.resize(static_cast<std::size_t>(framesSoFar));
    s.values.insert(s.values.end(), fields.begin() + (fields.empty() ? 0 : 1), fields.end());
    // One less than the fields, for the maximum in front. A line without fields gives -1, which
    // max() ignores.
    slotsThisReport = std::max(slotsThisReport, static_cast<int>(fields.size()) - 1);
  }
  // With report ends at 200 and 400 this prints "200 + 200": the second number is the difference,
  // since reportFrames holds running totals.
  std::printf("  stats.csv holds %d reports (%s frames)\n", reports,
              reportFrames.empty()       ? "no"
              : reportFrames.size() == 1 ? std::to_string(reportFrames[0]).c_str()
                                         : (std::to_string(reportFrames[0]) + " + " +
                                            std::to_string(reportFrames.back() - reportFrames[0]))
                                               .c_str());
  if (frame > framesSoFar) {
    std::printf("  the last %d frames followed the second report; stop() writes none\n",
                frame - framesSoFar);
  }
  noteWritten("metrics.prom");
  // Empty slots count as 0 in atoll. If the counter is not in the file, series[] adds an empty
  // series and the total stays 0.
  long long evaluationTotal = 0;
  for (const std::string& v : series["spline evaluations"].values)
    evaluationTotal += std::atoll(v.c_str());
  monitoring.query(
      {{"spike frames, counted", "quenfold_events_total{counter=\"spike frames\"}"},
       {"frame work, seconds in all", "quenfold_timing_seconds_total{counter=\"frame work\"}"},
       {"spline evaluations, in all", "quenfold_frame_calls_sum{counter=\"spline evaluations\"}"},
       {"frame time p95 of \"update\" over 30 s, in milliseconds",
        "1000 * histogram_quantile(0.95, "
        "rate(quenfold_frame_time_seconds_bucket{counter=\"update\"}[30s]))"}});
  std::printf(
      "  what stats.csv holds: spike frames %lld, frame work %.0f ms, spline evaluations %lld\n",
      spikeTotal, workMs, evaluationTotal);
  if (reports == 0) return;

  // The order fixes the table's columns: the frame is column 1, these are 2 to 6, and the plot
  // commands below address them by number.
  const char* columns[] = {"update", "loader job", "spline evaluations", "loader jobs", "notes"};
  std::string table = "# frame  update_ms  loader_job_ms  spline_evaluations  loader_jobs  spike\n";
  for (int f = 0; f < framesSoFar; ++f) {
    table += std::to_string(f);
    for (const char* name : columns) {
      const std::vector<std::string>& v = series[name].values;
      // Null where a series is shorter than the frame count, which the two branches below treat
      // like an empty slot.
      const std::string* cell =
          static_cast<std::size_t>(f) < v.size() ? &v[static_cast<std::size_t>(f)] : nullptr;
      if (std::strcmp(name, "notes") == 0) {
        table += cell && cell->find("spike") != std::string::npos ? " 1" : " 0";
      } else {
        table += ' ';
        // NaN keeps the number of columns the same in each row, and gnuplot leaves the point out.
        table += cell && !cell->empty() ? cell->c_str() : "NaN";
      }
    }
    table += "\n";
  }
  writeFile("plot/stats-frames.dat", table);
  std::string boundaries;
  // One dashed line between each two neighbouring reports, so none for a single report. Ends at
  // 200 and 400 give one line at 200, labelled "report 1 | report 2".
  for (std::size_t i = 0; i + 1 < reportFrames.size(); ++i) {
    boundaries += format("set arrow from %d, graph 0 to %d, graph 1 nohead dt 2 lc rgb '#808080'\n",
                         reportFrames[i], reportFrames[i]);
    boundaries += format("set label 'report %zu | report %zu' at %d, graph 0.95 center front\n",
                         i + 1, i + 2, reportFrames[i]);
  }
  // The arrows and labels are set before the first plot and so appear in both panels. 1/0 is
  // gnuplot's undefined value: only frames with a 1 in column 6 get a dot.
  writeFile("plot/stats.gp",
            std::string(kPlotHead) +
                "set output 'stats.png'\n"
                "set multiplot layout 2,1 title 'stats.csv: per-frame values of both reports, "
                "frame by frame'\n" +
                boundaries +
                "set grid\nset key outside right top\nset lmargin 9\nset rmargin 34\n"
                "set xrange [0:*]\n"
                "set title 'TimingCounterPerFrame (whole milliseconds)'\nset ylabel 'ms'\nset "
                "yrange [0:*]\n"
                "plot 'plot/stats-frames.dat' using 1:2 with steps lw 1.5 title 'update (longest "
                "per frame)', \\\n"
                "     '' using 1:3 with steps lw 1.5 title 'loader job (mean per frame)', \\\n"
                "     '' using 1:($6 > 0 ? $2 : 1/0) with points pt 7 ps 1.2 lc rgb 'black' "
                "title 'StringPerFrame \"spike\"'\n"
                "set title 'CallCounterPerFrame'\nset ylabel 'calls'\nset xlabel 'frame'\n"
                "set y2label 'jobs'\nset y2range [0:*]\nset y2tics\nset ytics nomirror\n"
                "plot 'plot/stats-frames.dat' using 1:4 with steps lw 1.5 title 'spline "
                "evaluations', \\\n"
                "     '' using 1:5 axes x1y2 with steps lw 1.5 title 'loader jobs (right axis)'\n"
                "unset multiplot\n");
  draw("stats");
}

}  // namespace demo
