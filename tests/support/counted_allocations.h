// Counting the program's allocations, for tests that show a path allocates
// nothing. A program gets the counting operator new by linking the object
// library quenfold_counted_allocations (a replacement operator new must be
// defined once in the program, so it is not part of the support library).
#ifndef QUENFOLD_TESTS_SUPPORT_COUNTED_ALLOCATIONS_H
#define QUENFOLD_TESTS_SUPPORT_COUNTED_ALLOCATIONS_H

namespace quenfold_test {

// Starts counting every allocation of the program through operator new, on
// any thread, from zero.
void startCountingAllocations();

// Stops counting and returns how many allocations were made since the start.
long stopCountingAllocations();

}  // namespace quenfold_test

#endif  // QUENFOLD_TESTS_SUPPORT_COUNTED_ALLOCATIONS_H
