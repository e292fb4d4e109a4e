/* A calloc that fails on request, for the allocation-failure tests. */
#ifndef LUMO_TESTS_DYNAMICS_FAILING_ALLOC_H
#define LUMO_TESTS_DYNAMICS_FAILING_ALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on calloc call number `fail_at` (counting from 0) returns null;
 * a negative value never fails. Starts tracking what calloc hands out. */
void failing_alloc_arm(int fail_at);
/* Stops failing and tracking; returns how many allocations succeeded. */
int failing_alloc_disarm(void);
/* Allocations made while armed and not yet freed. */
int failing_alloc_live(void);

#ifdef __cplusplus
}
#endif

#endif
