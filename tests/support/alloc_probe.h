#pragma once
// Counts what the program's global operator new hands out, on every thread: linked into a test
// program (the object library brd_test_alloc_probe), it replaces the global allocation
// functions with malloc-based ones that count. Tests compare two snapshots to bound the memory
// an operation allocates in all (whatever it freed again), keeps afterwards, or takes at once,
// independent of the allocator's habit of returning memory to the system.

#include <cstdint>

namespace brd_test {

struct AllocCounts {
  std::uint64_t allocated = 0;  // bytes handed out since the program started
  std::int64_t live = 0;        // bytes handed out and not yet freed
  std::uint64_t largest = 0;    // the largest single block since the last ResetLargestAlloc()
};

AllocCounts AllocNow();
void ResetLargestAlloc();

}  // namespace brd_test
