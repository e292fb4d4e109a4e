/* A shared object that looks like an effect library but is not a good one:
 * with FAKE_BAD_TAG its record carries the wrong tag, without it there is no
 * record at all. The tool must refuse both, with a clear message. */
#include "effect/framework_api.h"

#ifdef FAKE_BAD_TAG
__attribute__((visibility("default"))) const audio_effect_library_t AELI = {
    0x12345678u, EFFECT_LIBRARY_API_VERSION, "not an effect", "nobody", 0, 0, 0, 0};
#else
__attribute__((visibility("default"))) int lumo_fake_library_marker = 1;
#endif
