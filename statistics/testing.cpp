/*
 * The hooks hold no state of their own: they pass straight to the objects that statistics() and
 * fileReporter() return.
 */
#include "statistics/statistics_impl.h"
#include "statistics/statistics_testing.h"

namespace quenfold::testing {

void runStatisticsCycle() { statistics().reportCycle(); }

IStatisticsReporter* setStatisticsReporter(IStatisticsReporter* reporter) {
  return statistics().replaceReporter(reporter);
}

IStatisticsReporter* libraryFileReporter() { return &fileReporter(); }

}  // namespace quenfold::testing
