/* Compiled as C: the dynamics headers must be plain C, and every function
 * must be callable from C under its own name. */
#include <stddef.h>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "dynamics/sa6_dynamic_processor.h"

int lumo_dynamics_c_calls(void);

/* Returns 0 when every call behaved, otherwise the number of the first
 * failed check. */
int lumo_dynamics_c_calls(void) {
  sa6_dynamic_processor_t processor;
  sa6_dynamic_processor_param_t param;
  float block[10] = {0.5f, -0.5f, 0.25f, 0.0f, 0.1f, -0.1f, 0.3f, -0.2f, 0.0f, 0.4f};
  float peak = 0.0f;
  float rms = 0.0f;
  float left[200] = {0.0f};
  float right[200] = {0.0f};
  void* rms_limiter;
  void* limiter;
  int i;

  sa6_dynamic_processor_init_f(&processor);
  sa6_dynamic_processor_get_param_f(&processor, &param);
  if (param.threshold_db != -15.0f || param.flag != 1) return 1;
  param.ratio = 4.0f;
  sa6_dynamic_processor_set_param_f(&processor, &param);
  sa6_dynamic_processor_process_f(&processor, block, block, 10);
  sa6_dynamic_processor_find_current_max_f(block, &peak, &rms, 10);
  if (!(peak > 0.0f && rms > 0.0f && rms <= peak)) return 2;
  sa6_dynamic_processor_reset_f(&processor);
  sa6_dynamic_processor_end_f(&processor);
  if (processor.ratio != 4.0f || processor.current_gain != 1.0f) return 3;

  rms_limiter = rms_limiter_init(48000);
  if (rms_limiter == NULL) return 4;
  rms_limiter_process(rms_limiter, left, right, left, right, 200);
  rms_limiter_reset(rms_limiter);
  rms_limiter_deinit(rms_limiter);

  /* An impulse comes out of the peak limiter L - 1 = 119 samples later. */
  limiter = limiter_init(48000);
  if (limiter == NULL) return 5;
  left[0] = 0.5f;
  limiter_process(limiter, left, right, left, right, 200);
  for (i = 0; i < 200; ++i) {
    if (left[i] != (i == 119 ? 0.5f : 0.0f)) return 6;
  }
  limiter_reset(limiter);
  limiter_deinit(limiter);
  return 0;
}
