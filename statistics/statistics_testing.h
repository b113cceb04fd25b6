// Test hooks of the statistics service. Internal, never exported.
#ifndef QUENFOLD_STATISTICS_STATISTICS_TESTING_H
#define QUENFOLD_STATISTICS_STATISTICS_TESTING_H

#include <quenfold/statistics.h>

namespace quenfold::testing {

// Runs one report cycle at once on the calling thread, exactly as the
// reporting thread runs it every 5000 ms (and serialised with it).
void runStatisticsCycle();

// Makes the service report to `reporter` from now on; null detaches it (the
// cycles then report nothing). Returns the reporter it replaced.
IStatisticsReporter* setStatisticsReporter(IStatisticsReporter* reporter);

// The library-wide file reporter, the service's reporter at creation.
IStatisticsReporter* libraryFileReporter();

}  // namespace quenfold::testing

#endif  // QUENFOLD_STATISTICS_STATISTICS_TESTING_H
