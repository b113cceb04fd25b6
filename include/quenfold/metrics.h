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
//       per-frame values of every reported frame of a TimingCounterPerFrame
//       (buckets from 1 ms to 1 s)
//   quenfold_frame_time_max_seconds{counter="<name>"}  gauge: the last
//       report's maximum
//   quenfold_frame_calls{counter="<name>"}             histogram of the
//       per-frame counts of a CallCounterPerFrame (buckets from 0 to 1000)
//   quenfold_frame_calls_max{counter="<name>"}         gauge: last maximum
//   quenfold_statistics_frames_total                   frames counted
//   quenfold_statistics_cycle_seconds                  gauge: how long the
//       last cycle took to report
//   quenfold_statistics_last_cycle_timestamp_seconds   gauge: when it ended
// Times are the milliseconds the report lines show (whole milliseconds,
// per-frame averages as the line has them), in seconds. Counters with the
// same name and class share one series. The label holds the counter's name
// with every byte sequence that is not UTF-8 replaced by U+FFFD, escaped as
// the format requires. StringPerFrame texts, and counters of the
// application's own IStatisticsCounter classes, have no numbers the library
// knows of: they are in stats.csv only. A series stays once it appeared, also
// after its counter is destroyed.
//
// Environment: when the service starts for the first time,
// QUENFOLD_METRICS_ADDRESS (host:port, e.g. 127.0.0.1:9464) is served as by
// serve(), and QUENFOLD_METRICS_TEXTFILE (a path) is written as by
// writeTextfile(). A failure there is one line on standard error; the program
// goes on without that transport.
#ifndef QUENFOLD_METRICS_H
#define QUENFOLD_METRICS_H

#include <quenfold/export.h>
#include <quenfold/statistics.h>

#include <string>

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
  // bracketed IPv6 addresses are served only where the build's HTTP server
  // has IPv6; Debian's civetweb and the MinGW build's have none, and such an
  // address throws, saying "this build has no IPv6". Host names are not
  // looked up. Port 0 asks for a free port. Returns the port
  // served. Each call adds an endpoint; they serve until the process ends.
  // The body has the families listed above and no others (none about the
  // endpoint itself), so it matches the textfile.
  //
  // The endpoint stays open to scrapes while other clients hold connections:
  // 16 connections are served at once, a request must arrive whole within
  // 5 s and an idle kept-alive connection is closed after 1 s, and 32 more
  // wait in a queue. A client that opens connections without finishing its
  // requests therefore holds a connection for 5 s at most.
  //
  // Throws std::runtime_error whose text names the address and the reason:
  // not one address (a list), a bad port, a bad host (not an address, or one
  // no interface of this machine has), a port in use, a port that needs
  // privileges, no IPv6 in this build, or no HTTP library in this build (see
  // the README).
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

  // The exposition as of the last cycle, in the text format. Enables the
  // exposition if it was not yet.
  static std::string text();
};

#endif  // QUENFOLD_METRICS_H
