// Allocation failures on demand. Every fuzzer is linked with the C
// allocation functions wrapped (malloc, calloc, realloc): while a failure is
// armed, the allocation it names returns null, as a full heap would, and
// every other allocation goes through. A harness arms it around one call
// into the library, so that the library's paths for a refused allocation
// run under the same checks as all others.
#ifndef LUMO_FUZZ_FAILING_ALLOC_H
#define LUMO_FUZZ_FAILING_ALLOC_H

namespace lumo_fuzz {

// Allocation number `k` from now (0: the next one) fails; a negative `k`
// disarms. One failure per arming.
void fail_allocation(int k);

}  // namespace lumo_fuzz

#endif  // LUMO_FUZZ_FAILING_ALLOC_H
