// Test hooks of HighPerfCounter: a stand-in for the platform's frequency
// query, and a way to forget the cached frequency. Internal, never exported.
#ifndef QUENFOLD_PRIMITIVES_CLOCK_TESTING_H
#define QUENFOLD_PRIMITIVES_CLOCK_TESTING_H

namespace quenfold::testing {

// Returns ticks per second, 0 for "no high-resolution counter".
using FrequencySource = long long (*)();

// Routes later frequency queries to `source`; null restores the platform's.
// Does not touch the cache: call resetCachedFrequency() as well.
void setFrequencySource(FrequencySource source);

// Empties the frequency cache so that the next conversion queries again.
void resetCachedFrequency();

}  // namespace quenfold::testing

#endif  // QUENFOLD_PRIMITIVES_CLOCK_TESTING_H
