/*
 * Draws repeatable pseudo-random numbers and encodes float samples for the effect's stream
 * formats, scaling in double and saturating before any narrowing cast.
 */
#include "stream_support.h"

#include <cstring>

#include "effect/framework_api.h"

namespace lumo_test {

// The state must start nonzero, since zero maps to itself and every draw would then be 0.
uint32_t Xorshift::next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<uint32_t>(state >> 16);
}

double Xorshift::uniform(double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(next() >> 8) / 16777215.0);
}

size_t stream_bytes_per_sample(uint32_t format) { return format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4; }

namespace {

int32_t to_int32(double scaled) {
  // The negated comparison sends NaN to INT32_MIN too, so the cast below sees only values it can
  // represent.
  if (!(scaled > -2147483648.0)) return INT32_MIN;
  if (scaled >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(scaled);
}

}  // namespace

void store_sample(float x, uint32_t format, void* at) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: {
      int32_t v = to_int32(static_cast<double>(x) * 32768.0);
      // Full scale 1.0 scales to 32768 and is stored as 32767.
      int16_t s = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
      std::memcpy(at, &s, sizeof s);
      break;
    }
    case AUDIO_FORMAT_PCM_8_24_BIT:
    case AUDIO_FORMAT_PCM_32_BIT: {
      double scale = format == AUDIO_FORMAT_PCM_8_24_BIT ? 8388608.0 : 2147483648.0;
      int32_t s = to_int32(static_cast<double>(x) * scale);
      std::memcpy(at, &s, sizeof s);
      break;
    }
    default:
      std::memcpy(at, &x, sizeof x);
      break;
  }
}

}  // namespace lumo_test
