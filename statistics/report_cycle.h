// What the statistics service tells every reporter about the cycle calling
// it, and the one hook it runs on its first start. Internal.
//
// A reporter needs no more of the service than this; it attaches itself
// through StatisticsReporters. Nothing here names a particular reporter, so
// the service knows none of those that build on it.
#ifndef QUENFOLD_STATISTICS_REPORT_CYCLE_H
#define QUENFOLD_STATISTICS_REPORT_CYCLE_H

#include <cstdint>

namespace quenfold::cycle {

// The frames the running cycle took (0 if none was finished).
int frames();

// The frame index the running cycle took, before it was capped at
// kFrameSlots.
int frameIndex();

// The registration number of the counter the running cycle is reading now,
// 0 between counters. Never given to another counter while the service
// exists, so it tells apart two counters built at the same address one
// after the other.
std::uint64_t readingCounter();

// The three above are meaningful only inside a reporter's calls, and inside
// the getReportAndClear of a counter the cycle reads, on the thread running
// the cycle.

// Runs `hook` once, on the thread calling start(), the first time the
// service starts (before its thread exists). Set at load, before any start:
// a hook set after the first start never runs. One hook; a later call
// replaces it. For a reporter that starts from the environment.
void onFirstStart(void (*hook)());

}  // namespace quenfold::cycle

#endif  // QUENFOLD_STATISTICS_REPORT_CYCLE_H
