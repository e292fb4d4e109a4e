// Diagnostics of equalized buffers: the PCM dump of the work buffer before
// and after the equalizer, and the processing-time statistics that are
// logged once per period of equalized audio.
#ifndef LUMO_EFFECT_DIAGNOSTICS_H
#define LUMO_EFFECT_DIAGNOSTICS_H

#include <stddef.h>
#include <stdint.h>

#include "effect/lumo_eq.h"

// Appends `length` bytes to `path` (created if missing). A file that cannot
// be opened is skipped silently.
void raw_write(const char* path, const void* data, size_t length);

// Wall-clock start of the timed part of one process call.
struct lumo_clock {
  int64_t start_us;
};
lumo_clock lumo_clock_start(void);

// Append the work buffer to the input / output dump file when dump_pcm is set.
void lumo_dump_input(const lumo_eq_context_t* context);
void lumo_dump_output(const lumo_eq_context_t* context);

// Second clock read, then one statistics step: counts the buffer and, once
// stat_period frames are counted, logs the report and restarts.
void lumo_statistics_step(lumo_eq_context_t* context, lumo_clock clock);
// The same step for a measured duration, microseconds.
void lumo_statistics_add(lumo_eq_context_t* context, int64_t elapsed_us);

#endif  // LUMO_EFFECT_DIAGNOSTICS_H
