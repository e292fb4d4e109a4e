// Counts the heap calls made while counting is on. The test binary that links
// counting_allocator.cpp replaces malloc, calloc, realloc, free, the aligned
// allocations and operator new/delete; each forwards to the C library's own
// allocator, and records the call while counting is on. The bytes held live
// are tracked all the time.
#ifndef LUMO_TESTS_REALTIME_COUNTING_ALLOCATOR_H
#define LUMO_TESTS_REALTIME_COUNTING_ALLOCATOR_H

#include <cstddef>
#include <vector>

namespace lumo_test {

struct HeapCalls {
  int allocations = 0;             // malloc, calloc, realloc, aligned, new
  int releases = 0;                // free and delete of a non-null pointer
  std::vector<size_t> sizes;       // bytes asked for, in call order
};

// Starts counting (from zero).
void start_counting_heap();
// Stops counting and returns what was counted since the start.
HeapCalls stop_counting_heap();

// The bytes asked for by every block allocated and not yet freed, whoever
// allocated it.
long long live_heap_bytes();

}  // namespace lumo_test

#endif  // LUMO_TESTS_REALTIME_COUNTING_ALLOCATOR_H
