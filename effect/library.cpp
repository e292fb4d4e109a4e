// The library's face to the effect factory: the descriptor, the interface
// table and AELI first, then the entry points that count, describe, create
// and release instances.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "eq/eq_wrapper.h"
#include "effect/front_end.h"
#include "effect/gate_fade.h"
#include "effect/lumo_eq.h"
#include "platform/platform.h"

namespace {

// 40050b20-6999-11e0-b0d8-0002a5d5c535, both the type and this implementation.
constexpr effect_uuid_t kEffectUuid = {0x40050b20u, 0x6999u, 0x11e0u, 0xb0d8u,
                                       {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

const effect_descriptor_t kDescriptor = {
    kEffectUuid,
    kEffectUuid,
    EFFECT_CONTROL_API_VERSION,
    EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_DEVICE_IND |
        EFFECT_FLAG_AUDIO_MODE_IND,
    0,  // cpuLoad
    1,  // memoryUsage
    LUMO_EQ_EFFECT_NAME,
    LUMO_EQ_VERSION_TEXT,
};

const struct effect_interface_s kInterface = {process, command, get_descriptor, nullptr};

// The record points at the library's own, unexported functions: the factory
// that loads us exports entry points under the same names, and a reference
// to an exported name could bind to those instead.
int32_t create_effect(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                      effect_handle_t* handle);
int32_t release_effect(effect_handle_t handle);
int32_t describe_effect(const effect_uuid_t* uuid, effect_descriptor_t* descriptor);

}  // namespace

const audio_effect_library_t AELI = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    LUMO_EQ_EFFECT_NAME,
    LUMO_EQ_VERSION_TEXT,
    create_effect,
    release_effect,
    describe_effect,
    nullptr,  // create_effect_3_1: not read at interface version 3.0
};

namespace {

bool is_our_uuid(const effect_uuid_t* uuid) {
  return memcmp(uuid, &kEffectUuid, sizeof(effect_uuid_t)) == 0;
}

int32_t describe_effect(const effect_uuid_t* uuid, effect_descriptor_t* descriptor) {
  if (uuid == nullptr || descriptor == nullptr) {
    lumo_log(LUMO_LOG_WARN, LUMO_TAG_EFFECT, "EffectGetDescriptor() called with NULL pointer");
    return -EINVAL;
  }
  if (!is_our_uuid(uuid)) return -EINVAL;
  *descriptor = kDescriptor;
  return 0;
}

int32_t create_effect(const effect_uuid_t* uuid, int32_t session_id, int32_t /*io_id*/,
                      effect_handle_t* handle) {
  if (uuid == nullptr || handle == nullptr) return -EINVAL;
  if (!is_our_uuid(uuid)) return -ENOENT;

  auto* context = static_cast<lumo_eq_context_t*>(calloc(1, sizeof(lumo_eq_context_t)));
  if (context == nullptr) return -ENOMEM;
  context->itfe = &kInterface;
  context->sample_rate = 48000;
  context->frame_count = 1200;
  context->format = AUDIO_FORMAT_PCM_FLOAT;
  context->session_id = session_id;
  context->state = 1;
  context->silence_limit = LUMO_SILENCE_LIMIT_FRAMES;
  context->vol_state = 3;
  context->stat_period = 240000;

  *handle = reinterpret_cast<effect_handle_t>(context);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%s: sid %d, %p; %s", "EffectCreate", session_id,
           static_cast<void*>(context), LUMO_EQ_VERSION_TEXT);
  return 0;
}

int32_t release_effect(effect_handle_t handle) {
  if (handle == nullptr) return -EINVAL;
  auto* context = reinterpret_cast<lumo_eq_context_t*>(handle);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%s %p", "EffectRelease", static_cast<void*>(context));
  context->active = 0;
  context->enabled = 0;
  context->state = 0;
  if (context->work_buffer != nullptr) {
    free(context->work_buffer);
    context->work_buffer = nullptr;
  }
  eq_wrapper_deinit(context->eq);
  context->eq = nullptr;
  free(context);
  return 0;
}

}  // namespace

int32_t get_descriptor(effect_handle_t /*self*/, effect_descriptor_t* descriptor) {
  if (descriptor == nullptr) return -EINVAL;
  *descriptor = kDescriptor;
  return 0;
}

// ---- Exported entry points: the same functions under the framework's names ----

int32_t EffectGetDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* descriptor) {
  return describe_effect(uuid, descriptor);
}

int32_t EffectCreate(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                     effect_handle_t* handle) {
  return create_effect(uuid, session_id, io_id, handle);
}

int32_t EffectRelease(effect_handle_t handle) { return release_effect(handle); }

int32_t EffectQueryNumberEffects(uint32_t* count) {
  if (count == nullptr) return -EINVAL;
  *count = 1;
  return 0;
}

int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t* descriptor) {
  if (index != 0 || descriptor == nullptr) return -EINVAL;
  *descriptor = kDescriptor;
  return 0;
}
