/* A realloc that fails on request, for the buffer-growth failure tests. */
#ifndef LUMO_TESTS_EQ_FAILING_REALLOC_H
#define LUMO_TESTS_EQ_FAILING_REALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on realloc call number `fail_at` (counting from 0) returns null;
 * the calls after it succeed again. */
void failing_realloc_arm(int fail_at);
/* Stops failing. */
void failing_realloc_disarm(void);

#ifdef __cplusplus
}
#endif

#endif
