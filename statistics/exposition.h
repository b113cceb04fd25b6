// The exposition's side of a report cycle. Internal.
//
// Each counter class calls record() right after its getReportAndClear has
// taken and cleared its values. The call goes to the exposition only on the
// reporting thread while a cycle with the exposition attached runs (the
// exposition marks that thread in its beginReport), so it costs one
// thread-local load otherwise, and a getReportAndClear called by the
// application itself feeds nothing.
#ifndef QUENFOLD_STATISTICS_EXPOSITION_H
#define QUENFOLD_STATISTICS_EXPOSITION_H

#include <quenfold/statistics.h>

namespace quenfold::exposition {

// The values the line was made from, as taken from the counter: a period's
// count, its total ticks and intervals, and the `n` reported slots' ticks
// (with `average`, and the intervals behind them) or calls.
void record(IntCounter* counter, int count);
void record(TimingCounter* counter, long long ticks, int intervals);
void record(TimingCounterPerFrame* counter, const long long* ticks, const int* counts, int n,
            bool average);
void record(CallCounterPerFrame* counter, const int* counts, int n);

// The exposition as the service's attached reporter, made and attached on
// first use. For benchmarks that detach and reattach it.
IStatisticsReporter& reporter();

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_EXPOSITION_H
