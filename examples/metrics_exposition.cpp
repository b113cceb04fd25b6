// Metrics: a console reporter beside the file reporter, the textfile and the exposition text.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./metrics_exposition
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
// It writes metrics.prom in the working folder.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <cstdio>

int main() {
  // Every five seconds: stats.csv, the console, and metrics.prom.
  ConsoleStatisticsReporter console;
  StatisticsReporterAttachment attachment(console);
  StatisticsExposition::writeTextfile("metrics.prom");
  IntCounter requests("requests");
  requests.inc();
  std::printf("%s", StatisticsExposition::text().c_str());
  return 0;
}
