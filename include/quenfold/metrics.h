// Making the statistics visible beyond stats.csv: further reporters chosen
// by the application, and the Prometheus exposition of the counters.
//
// Reporters. The service reports to the library's file reporter first, as
// always; the application may attach further reporters, which receive the
// same four calls of every cycle, each step going to the file reporter first
// and then to the attached ones in the order they were attached. Cycles run
// only while the file reporter is in place (that is, until the end of the
// program).
//
// Exposition. Once enabled (by StatisticsExposition::serve or ::writeTextfile,
// or by the environment variables below), every cycle also hands the numbers
// behind the lines of IntCounter, TimingCounter, TimingCounterPerFrame and
// CallCounterPerFrame to the exposition, taken in the same read-and-clear
// that makes the line: nothing is counted in one and missed in the other.
// The exposition sums them since the process started (Prometheus expects
// cumulative values, although the counters are cleared every cycle), so its
// values change at the cycle's pace, every 5000 ms:
//   quenfold_events_total{counter="<name>"}            IntCounter events
//   quenfold_timing_seconds_total{counter="<name>"}    TimingCounter time
//   quenfold_timing_intervals_total{counter="<name>"}  TimingCounter intervals
//   quenfold_frame_time_seconds{counter="<name>"}      histogram of the
//       per-frame values of a TimingCounterPerFrame: each frame's longest
//       interval, or with `average` its mean interval (buckets from 1 ms
//       to 1 s)
//   quenfold_frame_time_max_seconds{counter="<name>"}  gauge: the largest
//       per-frame value of the last report
//   quenfold_frame_calls{counter="<name>"}             histogram of the
//       per-frame counts of a CallCounterPerFrame (buckets from 0 to 10000)
//   quenfold_frame_calls_max{counter="<name>"}         gauge: the largest
//       per-frame count of the last report
//   quenfold_statistics_frames_total                   frames counted
//   quenfold_statistics_cycle_seconds                  gauge: how long the
//       last cycle took to report
//   quenfold_statistics_last_cycle_timestamp_seconds   gauge: when it ended
//
// Times are the recorded clock ticks over the clock's frequency, in double
// precision: a sum of ticks divided once, so intervals below a millisecond
// count and totals are never capped (stats.csv keeps whole milliseconds).
//
// Frames. A histogram observes every frame a report covers, one observation
// per frame, so its _count rises by the period's frame index at the cycle:
// the frames that finished in the period. The frame running at the cycle is
// not among them; what it recorded is observed with the frame of the same
// number of the first later report that covers it, or never (see "The
// per-frame counters" in <quenfold/statistics.h>); _sum adds what the
// observed frames hold, so it counts those values then or never too.
// The first 399 frames of a period each have a slot of their own and are
// observed at their own value. The frames from the 400th on share the
// counter's last slot (stats.csv shows them folded into one value; keeping
// them apart would cost every recording, or nextFrame() a visit to every
// counter), and each of them is observed at the slot's share: for calls and
// mean intervals the slot's total over its frames (so _sum stays exact for
// calls and 1,000 frames of one call each are 1,000 observations of 1); for
// the longest interval the slot's longest, which is that of a real frame (so
// _sum is an upper bound there, exact when those frames are alike). The _max
// gauges are the largest observation of the last report.
//
// Negative values. No counter family ever decreases and no _sum is ever
// negative: a TimingCounter period whose total comes out negative (negative
// intervals) adds no seconds, its intervals still count; a frame whose count
// or time comes out negative (CallCounterPerFrame::add with a negative n, a
// negative interval of an averaging counter) is observed as 0. IntCounter
// events and TimingCounter intervals only rise: a period's count is read as
// unsigned 32 bits. stats.csv shows the values as recorded.
//
// Series. Counters of the same name and class share one series. The
// exposition follows counters, not addresses: a counter built where a
// destroyed one lay (a pool slot, placement new) reports under its own
// name, and nothing a destroyed counter counted goes to another series. A
// series whose counters are all destroyed stays for 60 cycles (five
// minutes), so that scrapes see its last value, and then leaves the
// exposition (of such series at most 10,000 stay; beyond that the oldest go
// first), so a program that makes and destroys counters all day holds the
// series of its live counters and of those of the last minutes only. A
// counter of that name built later starts its series again from 0, which
// Prometheus takes as a counter reset. The label holds the counter's name
// with every byte sequence that is not UTF-8 replaced by U+FFFD, escaped as
// the format requires. StringPerFrame texts, and counters of the
// application's own IStatisticsCounter classes, have no numbers the library
// knows of: they are in stats.csv only.
//
// Environment: when the service starts for the first time,
// QUENFOLD_METRICS_ADDRESS (host:port, e.g. 127.0.0.1:9464) is served as by
// serve(), and QUENFOLD_METRICS_TEXTFILE (a path) is written as by
// writeTextfile(). A failure there is one line on standard error; the program
// goes on without that transport.
#ifndef QUENFOLD_METRICS_H
#define QUENFOLD_METRICS_H

#include <quenfold/export.h>
#include <quenfold/files.h>
#include <quenfold/statistics.h>

#include <filesystem>
#include <string>
#include <type_traits>

// The reporters attached beside the file reporter.
//
// attach() and detach() may be called from any application thread while
// cycles run (they wait for a running cycle to end), never from inside a
// counter's or reporter's operation. A reporter must be detached before it
// is destroyed: once detach() returns, no cycle calls it again. The library's
// own reporters (ConsoleStatisticsReporter, FileStatisticsReporter) detach
// themselves when destroyed; for the application's reporters,
// StatisticsReporterAttachment below does it.
class QUENFOLD_API StatisticsReporters {
 public:
  // Appends `reporter` to the attached reporters; one already attached, the
  // file reporter the service reports to, and null are ignored.
  static void attach(IStatisticsReporter* reporter);

  // Takes `reporter` off the attached reporters; does nothing if it is not
  // attached. Returns once no cycle is calling it.
  static void detach(IStatisticsReporter* reporter);
};

// Attaches a reporter for the attachment's lifetime. Declared after the
// reporter (or as the last member of a reporter class), it is destroyed
// first, so the reporter is never called while it is being destroyed.
class QUENFOLD_API StatisticsReporterAttachment {
 public:
  explicit StatisticsReporterAttachment(IStatisticsReporter& reporter);
  ~StatisticsReporterAttachment();
  StatisticsReporterAttachment(const StatisticsReporterAttachment&) = delete;
  StatisticsReporterAttachment& operator=(const StatisticsReporterAttachment&) = delete;

 private:
  IStatisticsReporter& reporter_;
};

// The Prometheus exposition of the statistics (text format 0.0.4).
class QUENFOLD_API StatisticsExposition {
 public:
  // Serves the exposition over HTTP at /metrics (GET and HEAD; nothing
  // else is served) on one `address`: "host:port", where the host is an IPv4
  // address (0.0.0.0 for every interface) or "localhost", or ":port" /
  // "port" alone for the loopback address 127.0.0.1. "[::1]:port" and other
  // bracketed IPv6 addresses (with a zone too: "[fe80::1%eth0]:port") are
  // served only where the build's HTTP server has IPv6 (the MinGW build's
  // static civetweb has; Debian's civetweb has none, and there such an
  // address throws, saying "this build has no IPv6"). Host names are not
  // looked up. Port 0 asks for a free port. Returns the port
  // served. Each call adds an endpoint; they serve until the process ends.
  // The body has the families listed above and no others (none about the
  // endpoint itself), so it matches the textfile.
  //
  // The endpoint stays open to scrapes while other clients hold connections:
  // 64 connections are served at once and 32 more wait in a queue. A request
  // must arrive whole within 2.5 s of the moment the server takes up the
  // connection, and however a client trickles its bytes, a connection
  // without a whole request is closed 5 s after that moment at the latest
  // (a further request on a kept-alive connection: 1 s and 2 s from the
  // end of the previous one). A client that opens connections without
  // finishing its requests therefore holds one of the 64 for 5 s at most,
  // and scrapes are answered at once while fewer than 64 such clients
  // (silent, or sending a byte now and then) hold connections.
  //
  // Throws std::runtime_error whose text names the address and the reason:
  // not one address (a list), a bad port, a bad host (not an address, or one
  // no interface of this machine has), a port in use, a port that needs
  // privileges, no IPv6 in this build, or no HTTP library in this build (see
  // docs/metrics.md).
  static int serve(const std::string& address);

  // From the next cycle on, writes the exposition after every cycle to the
  // file `path`, replacing it atomically (written to a temporary file beside
  // it whose name does not end in ".prom", flushed, then renamed over it),
  // so a collector never reads half a file. When the
  // file cannot be written that cycle's file is lost and the next cycle
  // tries again; the first failure writes one line on standard error, and
  // so does the first success after failures (not one line per cycle). A
  // symbolic link at `path` stays: the file it names is replaced, or created
  // if it does not exist (POSIX). A file size limit loses the cycle's file
  // without raising SIGXFSZ (POSIX; Win32 has no such signal). An empty path
  // stops the writing.
  static void writeTextfile(const std::string& path);
  // writeTextfile for a std::filesystem::path, on every platform alike: the
  // file of quenfold::ansiFileName(path) (files.h). A template of paths
  // alone, so that a string literal still picks the std::string form.
  template <class Path, std::enable_if_t<std::is_same_v<Path, std::filesystem::path>, int> = 0>
  static void writeTextfile(const Path& path) {
    writeTextfile(quenfold::ansiFileName(path));
  }

  // The exposition as of the last cycle, in the text format. Enables the
  // exposition if it was not yet.
  static std::string text();
};

#endif  // QUENFOLD_METRICS_H
