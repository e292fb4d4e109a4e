// Stands in for the effect factory, which exports entry points of its own
// under the same names as ours (EffectCreate, EffectRelease, ...). Loaded
// globally before the library, it shows whether the library's record binds
// to its own functions.
#include <stdint.h>

#define FACTORY_EXPORT extern "C" __attribute__((visibility("default")))

constexpr int32_t kFactoryMarker = -4242;

FACTORY_EXPORT int32_t EffectCreate(const void*, int32_t, int32_t, void*) { return kFactoryMarker; }
FACTORY_EXPORT int32_t EffectRelease(void*) { return kFactoryMarker; }
FACTORY_EXPORT int32_t EffectGetDescriptor(const void*, void*) { return kFactoryMarker; }
FACTORY_EXPORT int32_t EffectQueryEffect(uint32_t, void*) { return kFactoryMarker; }
FACTORY_EXPORT int32_t EffectQueryNumberEffects(uint32_t*) { return kFactoryMarker; }
FACTORY_EXPORT int32_t init(void*, unsigned) { return kFactoryMarker; }
FACTORY_EXPORT int32_t configure(void*, void*) { return kFactoryMarker; }
FACTORY_EXPORT void eq_wrapper_set_params(void*, const float*) {}
