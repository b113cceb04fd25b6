// Runtime statistics: counters, a timing guard and the frame loop, with the service stopped before
// its first report.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./frame_statistics
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <cstdio>
#include <string>

// Counters must live while the service may report them: static objects named by literals.
static TimingCounter loading("loading", false);
static CallCounterPerFrame draws("draws");

int main() {
  Statistics& stats = Statistics::getInstance();
  stats.start();
  for (int frame = 0; frame < 3; ++frame) {
    {
      TimingGuard guard(loading);  // adds the block's time to "loading"
      Thread::sleep(2);
    }
    for (int i = 0; i <= frame; ++i) draws.inc();
    stats.nextFrame();  // once at the end of every frame
  }
  stats.stop();  // no report yet: the values wait in the counters
  // With the service stopped, no report cycle reads the counters meanwhile.
  const std::string line = draws.getReportAndClear(stats.getFrameIndex(), 3);
  std::printf("%s\n%s\n", line.c_str(), loading.getReportAndClear(0, 3).c_str());
  return line == "draws;3;1;2;3;" ? 0 : 1;  // the maximum, then one count per frame
}
