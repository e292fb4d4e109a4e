/* Replaces realloc for this test binary so that a chosen call fails. Only
 * for glibc, and not in sanitizer builds, whose runtime owns the heap. */
#include "failing_realloc.h"

#include <stddef.h>

void* __libc_realloc(void* ptr, size_t size);

static int calls_until_failure = -1;

void* realloc(void* ptr, size_t size) {
  if (calls_until_failure >= 0 && calls_until_failure-- == 0) return NULL;
  return __libc_realloc(ptr, size);
}

void failing_realloc_arm(int fail_at) { calls_until_failure = fail_at; }

void failing_realloc_disarm(void) { calls_until_failure = -1; }
