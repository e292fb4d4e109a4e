// The wrapped allocation functions behind failing_alloc.h. The linker sends
// every call of malloc, calloc and realloc in the fuzzer's own objects and
// the library's here (-Wl,--wrap); __real_* are the functions themselves
// (the sanitizer's, where one is linked).
#include "failing_alloc.h"

#include <cstddef>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
}

namespace {

// Allocations still to go through before the armed failure; -1: none armed.
// The fuzzers run one input at a time on one thread.
int g_countdown = -1;

bool fails_now() {
  if (g_countdown < 0) return false;
  return g_countdown-- == 0;
}

}  // namespace

namespace lumo_fuzz {

void fail_allocation(int k) { g_countdown = k < 0 ? -1 : k; }

}  // namespace lumo_fuzz

extern "C" {

void* __wrap_malloc(size_t size) { return fails_now() ? nullptr : __real_malloc(size); }

void* __wrap_calloc(size_t count, size_t size) {
  return fails_now() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
  return fails_now() ? nullptr : __real_realloc(pointer, size);
}

}
