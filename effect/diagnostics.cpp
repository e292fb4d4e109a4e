/*
 * Appends the context's float work buffer to raw PCM files and keeps running totals of processing
 * time in that same context. A caller takes a start clock, runs the timed work, then hands the
 * clock to the statistics step, which adds the elapsed microseconds to the stat_ fields. The
 * totals build up across calls until stat_frames reaches stat_period; then two lines are logged
 * and the totals return to zero.
 */
#include "effect/diagnostics.h"

#include <stdio.h>
#include <sys/time.h>

#include "platform/platform.h"

namespace {

constexpr size_t kDumpPathSize = 256;

int64_t now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

void dump(const lumo_eq_context_t* context, const char* which) {
  if (context->dump_pcm == 0) return;
  char path[kDumpPathSize] = {0};
  // The context address, session id and sample rate are part of the name, so a rate change
  // continues in a different file.
  snprintf(path, sizeof(path), "%s/lumo_eq_%p_%d_%u_%s.pcm", lumo_platform_dump_dir(),
           static_cast<const void*>(context), context->session_id, context->sample_rate, which);
  raw_write(path, context->work_buffer, static_cast<size_t>(context->frame_count) * 2 * sizeof(float));
}

}  // namespace

void raw_write(const char* path, const void* data, size_t length) {
  FILE* file = fopen(path, "ab+");
  if (file == nullptr) return;
  fwrite(data, 1, length, file);
  fclose(file);
}

lumo_clock lumo_clock_start(void) { return lumo_clock{now_us()}; }

void lumo_dump_input(const lumo_eq_context_t* context) { dump(context, "in"); }

void lumo_dump_output(const lumo_eq_context_t* context) { dump(context, "out"); }

void lumo_statistics_step(lumo_eq_context_t* context, lumo_clock clock) {
  lumo_statistics_add(context, now_us() - clock.start_us);
}

void lumo_statistics_add(lumo_eq_context_t* context, int64_t elapsed_us) {
  context->stat_total_us += elapsed_us;
  if (elapsed_us >= context->stat_max_us) context->stat_max_us = elapsed_us;
  // Adding as unsigned makes an overflow wrap; the same addition on int32_t would be undefined.
  context->stat_loops = static_cast<int32_t>(static_cast<uint32_t>(context->stat_loops) + 1u);
  context->stat_frames =
      static_cast<int32_t>(static_cast<uint32_t>(context->stat_frames) + context->frame_count);
  if (context->stat_frames < context->stat_period) return;

  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT,
           "lumo_eq_process CPU usage: %d loops take %lld msecs, max %f msecs", context->stat_loops,
           static_cast<long long>(context->stat_total_us / 1000),
           static_cast<double>(context->stat_max_us) * 0.001);
  // Microseconds divided by loops times 1000 give milliseconds per loop: 50000 us over 100 loops
  // is 50000 / 100000 = 0.5. The increment above runs first, so a period reached on its first
  // buffer divides by one loop.
  const int32_t loops_ms = static_cast<int32_t>(static_cast<uint32_t>(context->stat_loops) * 1000u);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT,
           "lumo_eq_process mean: %f msec & %d frames for each loop; sid: %d",
           static_cast<double>(context->stat_total_us) / static_cast<double>(loops_ms),
           context->stat_frames / context->stat_loops, context->session_id);
  context->stat_loops = 0;
  context->stat_frames = 0;
  context->stat_total_us = 0;
  context->stat_max_us = 0;
}
