/* Replaces calloc and free for this test binary so that a chosen allocation
 * fails and every allocation made while armed can be checked for release.
 * Only for glibc, and not in sanitizer builds, whose runtime owns the heap. */
#include "failing_alloc.h"

#include <stddef.h>

void* __libc_calloc(size_t count, size_t size);
void __libc_free(void* ptr);

enum { kMaxTracked = 64 };

static int armed;
static int calls_until_failure;
static int allocations;
static void* tracked[kMaxTracked];

void* calloc(size_t count, size_t size) {
  void* ptr;
  int i;
  if (!armed) return __libc_calloc(count, size);
  if (calls_until_failure-- == 0) return NULL;
  ptr = __libc_calloc(count, size);
  ++allocations;
  for (i = 0; i < kMaxTracked && ptr != NULL; ++i) {
    if (tracked[i] == NULL) {
      tracked[i] = ptr;
      break;
    }
  }
  return ptr;
}

void free(void* ptr) {
  int i;
  for (i = 0; i < kMaxTracked && ptr != NULL; ++i) {
    if (tracked[i] == ptr) tracked[i] = NULL;
  }
  __libc_free(ptr);
}

void failing_alloc_arm(int fail_at) {
  int i;
  for (i = 0; i < kMaxTracked; ++i) tracked[i] = NULL;
  allocations = 0;
  calls_until_failure = fail_at;
  armed = 1;
}

int failing_alloc_disarm(void) {
  armed = 0;
  return allocations;
}

int failing_alloc_live(void) {
  int i;
  int live = 0;
  for (i = 0; i < kMaxTracked; ++i) live += tracked[i] != NULL;
  return live;
}
