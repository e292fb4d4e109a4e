// The audio effect framework's records and constants, as far as this library
// uses them, written from the framework's published binary interface. The
// layouts must match the framework's on LP64 (arm64, x86-64) and ILP32: the
// size checks at the end hold them there.
#ifndef LUMO_EFFECT_FRAMEWORK_API_H
#define LUMO_EFFECT_FRAMEWORK_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Scalar types ---------------------------------------------------------

typedef uint32_t audio_format_t;
typedef uint32_t audio_devices_t;
typedef int32_t audio_mode_t;

// ---- Versions and the library record's identity ---------------------------

// A version is (major << 16) | minor.
#define EFFECT_MAKE_API_VERSION(major, minor) \
  ((((uint32_t)(major)) << 16) | (((uint32_t)(minor)) & 0xFFFFu))
// Undoes the packing above: 0x00030001 gives major 3 here and minor 1 below.
#define EFFECT_API_VERSION_MAJOR(v) (((uint32_t)(v)) >> 16)
#define EFFECT_API_VERSION_MINOR(v) (((uint32_t)(v)) & 0xFFFFu)

#define AUDIO_EFFECT_LIBRARY_TAG 0x41454C54u  // 'A' 'E' 'L' 'T'
// Packs to 0x00030000. Raising the minor to 1 would make the factory read create_effect_3_1, so
// that entry would have to be filled in first.
#define EFFECT_LIBRARY_API_VERSION EFFECT_MAKE_API_VERSION(3, 0)
#define EFFECT_CONTROL_API_VERSION EFFECT_MAKE_API_VERSION(2, 0)
// The bare token names the exported record and the string is the same name for lookup by symbol,
// so the two must stay spelled alike.
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"

// ---- UUID and descriptor ---------------------------------------------------

typedef struct effect_uuid_s {
  // The fields add up to 4 + 2 + 2 + 2 + 6 = 16 bytes without padding, so two ids can be compared
  // bytewise.
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint16_t clockSeq;
  uint8_t node[6];
} effect_uuid_t;

// Counts the terminating null, which leaves 63 characters of text.
#define EFFECT_STRING_LEN_MAX 64

// Holds no pointers, so its layout is the same on LP64 and ILP32: 16 + 16 + 4 + 4 + 2 + 2 puts
// name at 44, and two 64-byte strings end it at 172.
typedef struct effect_descriptor_s {
  effect_uuid_t type;    // effect type (what it does)
  effect_uuid_t uuid;    // this implementation
  uint32_t apiVersion;   // effect control interface version
  uint32_t flags;        // EFFECT_FLAG_* bits
  uint16_t cpuLoad;      // 0.1 MIPS units
  uint16_t memoryUsage;  // KB of dynamic memory
  char name[EFFECT_STRING_LEN_MAX];
  char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

// Descriptor flag fields.
#define EFFECT_FLAG_TYPE_MASK 0x00000007u
// This value is zero, so it can't be tested with a single AND: mask the flags with
// EFFECT_FLAG_TYPE_MASK and compare the result.
#define EFFECT_FLAG_TYPE_INSERT 0x00000000u
#define EFFECT_FLAG_TYPE_AUXILIARY 0x00000001u
// Bits 3 to 5 hold one number, not separate flags: FIRST is 1 and LAST is 2 after shifting, and
// ANY is 0. Combining FIRST and LAST with OR would give a third value, 3.
#define EFFECT_FLAG_INSERT_MASK 0x00000038u
#define EFFECT_FLAG_INSERT_ANY 0x00000000u
#define EFFECT_FLAG_INSERT_FIRST 0x00000008u
#define EFFECT_FLAG_INSERT_LAST 0x00000010u
#define EFFECT_FLAG_VOLUME_MASK 0x000001C0u
// Bits 9 to 11; DEVICE_IND is the value 1 in this field.
#define EFFECT_FLAG_DEVICE_MASK 0x00000E00u
#define EFFECT_FLAG_DEVICE_IND 0x00000200u
// Bits 18 and 19; AUDIO_MODE_IND is the value 1 in this field.
#define EFFECT_FLAG_AUDIO_MODE_MASK 0x000C0000u
#define EFFECT_FLAG_AUDIO_MODE_IND 0x00040000u
#define EFFECT_FLAG_NO_PROCESS 0x00800000u

// ---- Buffers and configuration --------------------------------------------

typedef struct audio_buffer_s {
  // Counts frames, not samples or bytes: 480 stereo float frames take 480 * 2 * 4 = 3840 bytes.
  // Being a size_t, it is one reason the layout differs between LP64 and ILP32.
  size_t frameCount;  // frames in the buffer
  union {
    void* raw;
    float* f32;
    int32_t* s32;
    int16_t* s16;
    uint8_t* u8;
  };
} audio_buffer_t;

// Shared by both provider callbacks; the provider's cookie is the first argument.
typedef int32_t (*buffer_function_t)(void* cookie, audio_buffer_t* buffer);

typedef struct buffer_provider_s {
  buffer_function_t getBuffer;
  buffer_function_t releaseBuffer;
  void* cookie;
} buffer_provider_t;

// On LP64 the fields end at 16 + 4 + 4 + 24 + 1 + 1 + 2 = 52, and pointer alignment pads the
// record to 56. On ILP32 they fill 8 + 4 + 4 + 12 + 4 = 32 with no padding.
typedef struct buffer_config_s {
  audio_buffer_t buffer;
  uint32_t samplingRate;  // Hz
  uint32_t channels;      // channel mask
  buffer_provider_t bufferProvider;
  // The AUDIO_FORMAT_ values defined below run from 0 to 6, so they survive the truncation; a
  // format with higher bits set would not.
  uint8_t format;         // audio_format_t, truncated to 8 bits
  uint8_t accessMode;     // EFFECT_BUFFER_ACCESS_*
  uint16_t mask;          // EFFECT_CONFIG_* bits: which fields are valid
} buffer_config_t;

typedef struct effect_config_s {
  buffer_config_t inputCfg;
  buffer_config_t outputCfg;
} effect_config_t;

// Access modes are plain numbers stored in accessMode, unlike the EFFECT_CONFIG_ values below,
// which are bits to combine in mask.
#define EFFECT_BUFFER_ACCESS_WRITE 0
#define EFFECT_BUFFER_ACCESS_READ 1
#define EFFECT_BUFFER_ACCESS_ACCUMULATE 2

#define EFFECT_CONFIG_BUFFER 0x0001u
#define EFFECT_CONFIG_SMP_RATE 0x0002u
#define EFFECT_CONFIG_CHANNELS 0x0004u
#define EFFECT_CONFIG_FORMAT 0x0008u
#define EFFECT_CONFIG_ACC_MODE 0x0010u
// The OR of the five bits above: 1 + 2 + 4 + 8 + 16 = 31.
#define EFFECT_CONFIG_ALL 0x001Fu

// ---- Parameters -------------------------------------------------------------

// A parameter record: the parameter (psize bytes) starts at `data`, the value
// follows it at the next multiple of four.
typedef struct effect_param_s {
  int32_t status;
  // The size without padding. With psize 5 the value starts at data + 8, so the record spans 12 +
  // 8 + vsize bytes; with psize 4 it starts at data + 4.
  uint32_t psize;
  uint32_t vsize;
  // A flexible array member adds nothing to sizeof, which stays at the 12 header bytes, so storage
  // for the parameter and value must be allocated on top of it.
  char data[];
} effect_param_t;

#define EFFECT_PARAM_SIZE_MAX 65536u

// ---- Commands ---------------------------------------------------------------

enum effect_command_e {
  // These numbers cross the binary interface as cmd_code, so they are written out; inserting or
  // reordering entries must not shift an existing value.
  EFFECT_CMD_INIT = 0,
  EFFECT_CMD_SET_CONFIG = 1,
  EFFECT_CMD_RESET = 2,
  EFFECT_CMD_ENABLE = 3,
  EFFECT_CMD_DISABLE = 4,
  EFFECT_CMD_SET_PARAM = 5,
  EFFECT_CMD_SET_PARAM_DEFERRED = 6,
  EFFECT_CMD_SET_PARAM_COMMIT = 7,
  EFFECT_CMD_GET_PARAM = 8,
  EFFECT_CMD_SET_DEVICE = 9,
  EFFECT_CMD_SET_VOLUME = 10,
  EFFECT_CMD_SET_AUDIO_MODE = 11,
  EFFECT_CMD_SET_CONFIG_REVERSE = 12,
  EFFECT_CMD_SET_INPUT_DEVICE = 13,
  EFFECT_CMD_GET_CONFIG = 14,
  EFFECT_CMD_GET_CONFIG_REVERSE = 15,
  EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS = 16,
  EFFECT_CMD_GET_FEATURE_CONFIG = 17,
  EFFECT_CMD_SET_FEATURE_CONFIG = 18,
  EFFECT_CMD_SET_AUDIO_SOURCE = 19,
  EFFECT_CMD_OFFLOAD = 20,
  EFFECT_CMD_DUMP = 21,
  // Starts at 65536, far above the standard codes, so private commands can't collide with them.
  EFFECT_CMD_FIRST_PROPRIETARY = 0x10000,
};

// ---- Formats, channels, devices, modes ------------------------------------

#define AUDIO_FORMAT_DEFAULT 0x0u
#define AUDIO_FORMAT_PCM_16_BIT 0x1u
#define AUDIO_FORMAT_PCM_8_BIT 0x2u
#define AUDIO_FORMAT_PCM_32_BIT 0x3u
#define AUDIO_FORMAT_PCM_8_24_BIT 0x4u
#define AUDIO_FORMAT_PCM_FLOAT 0x5u
#define AUDIO_FORMAT_PCM_24_BIT_PACKED 0x6u

#define AUDIO_CHANNEL_OUT_MONO 0x1u
// A mask with one bit per channel, not a count: 0x3 is two set bits, hence two channels.
#define AUDIO_CHANNEL_OUT_STEREO 0x3u

#define AUDIO_DEVICE_NONE 0x0u
// The output devices listed here are single bits, so a value can name several at once: speaker
// plus wired headset is 0x2 | 0x4 = 0x6.
#define AUDIO_DEVICE_OUT_EARPIECE 0x1u
#define AUDIO_DEVICE_OUT_SPEAKER 0x2u
#define AUDIO_DEVICE_OUT_WIRED_HEADSET 0x4u
#define AUDIO_DEVICE_OUT_WIRED_HEADPHONE 0x8u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP 0x80u
#define AUDIO_DEVICE_OUT_USB_DEVICE 0x4000u

// Modes are consecutive numbers, not bits, so compare them for equality.
#define AUDIO_MODE_NORMAL 0
#define AUDIO_MODE_RINGTONE 1
#define AUDIO_MODE_IN_CALL 2
#define AUDIO_MODE_IN_COMMUNICATION 3

// ---- Interface table and library record ------------------------------------

struct effect_interface_s;
// A handle points at the instance, whose first member points at the table.
typedef struct effect_interface_s** effect_handle_t;

// Callers reach these functions by slot position, so the order is part of the binary interface. A
// handle is a pointer to a table pointer: calling through it reads the instance's first member,
// then the slot, and passes the handle back as self.
struct effect_interface_s {
  int32_t (*process)(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out);
  int32_t (*command)(effect_handle_t self, uint32_t cmd_code, uint32_t cmd_size, void* cmd_data,
                     uint32_t* reply_size, void* reply_data);
  int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t* descriptor);
  int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out);
};

// Two 32-bit fields and six pointers: 8 + 6 * 8 = 56 bytes on LP64, 8 + 6 * 4 = 32 on ILP32. New
// entries may not go between existing ones, because the offsets of those behind them would move.
typedef struct audio_effect_library_s {
  uint32_t tag;          // AUDIO_EFFECT_LIBRARY_TAG
  uint32_t version;      // EFFECT_LIBRARY_API_VERSION
  const char* name;
  const char* implementor;
  // The new instance comes back through handle, since the return value carries the status.
  int32_t (*create_effect)(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                           effect_handle_t* handle);
  int32_t (*release_effect)(effect_handle_t handle);
  int32_t (*get_descriptor)(const effect_uuid_t* uuid, effect_descriptor_t* descriptor);
  // Read by the factory only for version 3.1 and later; null at 3.0.
  int32_t (*create_effect_3_1)(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                               int32_t device_id, effect_handle_t* handle);
} audio_effect_library_t;

// ---- Layout checks ----------------------------------------------------------

#ifdef __cplusplus
#define LUMO_ABI_CHECK(cond, msg) static_assert(cond, msg)
#else
// C11 spells the check as a keyword of its own; static_assert is built into C++ but needs a header
// in C before C23.
#define LUMO_ABI_CHECK(cond, msg) _Static_assert(cond, msg)
#endif

// The checks down to effect_param_t cover records without pointers or size_t, so one set of
// numbers holds for both data models.
LUMO_ABI_CHECK(sizeof(effect_uuid_t) == 16, "effect_uuid_t");
LUMO_ABI_CHECK(sizeof(effect_descriptor_t) == 172, "effect_descriptor_t");
LUMO_ABI_CHECK(offsetof(effect_descriptor_t, name) == 44, "effect_descriptor_t.name");
LUMO_ABI_CHECK(offsetof(effect_descriptor_t, implementor) == 108, "effect_descriptor_t.implementor");
LUMO_ABI_CHECK(offsetof(effect_descriptor_t, apiVersion) == 32, "effect_descriptor_t.apiVersion");
LUMO_ABI_CHECK(offsetof(effect_descriptor_t, cpuLoad) == 40, "effect_descriptor_t.cpuLoad");
LUMO_ABI_CHECK(sizeof(effect_param_t) == 12, "effect_param_t");
LUMO_ABI_CHECK(offsetof(effect_param_t, vsize) == 8, "effect_param_t.vsize");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// An 8-byte count and an 8-byte pointer union.
LUMO_ABI_CHECK(sizeof(audio_buffer_t) == 16, "audio_buffer_t (LP64)");
LUMO_ABI_CHECK(sizeof(buffer_config_t) == 56, "buffer_config_t (LP64)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, samplingRate) == 16, "buffer_config_t.samplingRate (LP64)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, channels) == 20, "buffer_config_t.channels (LP64)");
// The provider's three pointers start at 24 and take 24 bytes, which puts format at 48.
LUMO_ABI_CHECK(offsetof(buffer_config_t, format) == 48, "buffer_config_t.format (LP64)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, accessMode) == 49, "buffer_config_t.accessMode (LP64)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, mask) == 50, "buffer_config_t.mask (LP64)");
LUMO_ABI_CHECK(sizeof(effect_config_t) == 112, "effect_config_t (LP64)");
// Equal to the size of one buffer_config_t, tail padding included.
LUMO_ABI_CHECK(offsetof(effect_config_t, outputCfg) == 56, "effect_config_t.outputCfg (LP64)");
LUMO_ABI_CHECK(sizeof(struct effect_interface_s) == 32, "effect_interface_s (LP64)");
// The fourth slot, after three 8-byte function pointers.
LUMO_ABI_CHECK(offsetof(struct effect_interface_s, process_reverse) == 24, "effect_interface_s (LP64)");
LUMO_ABI_CHECK(offsetof(audio_effect_library_t, create_effect) == 24, "library record (LP64)");
LUMO_ABI_CHECK(offsetof(audio_effect_library_t, get_descriptor) == 40, "library record (LP64)");
LUMO_ABI_CHECK(sizeof(audio_effect_library_t) == 56, "library record (LP64)");
#else
// With 4-byte pointers and size_t the same records shrink, so the offsets are checked separately
// here.
LUMO_ABI_CHECK(sizeof(audio_buffer_t) == 8, "audio_buffer_t (ILP32)");
LUMO_ABI_CHECK(sizeof(buffer_config_t) == 32, "buffer_config_t (ILP32)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, samplingRate) == 8, "buffer_config_t.samplingRate (ILP32)");
// The provider starts at 16 and takes 12 bytes, which puts format at 28.
LUMO_ABI_CHECK(offsetof(buffer_config_t, format) == 28, "buffer_config_t.format (ILP32)");
LUMO_ABI_CHECK(offsetof(buffer_config_t, accessMode) == 29, "buffer_config_t.accessMode (ILP32)");
LUMO_ABI_CHECK(sizeof(effect_config_t) == 64, "effect_config_t (ILP32)");
LUMO_ABI_CHECK(offsetof(effect_config_t, outputCfg) == 32, "effect_config_t.outputCfg (ILP32)");
LUMO_ABI_CHECK(sizeof(struct effect_interface_s) == 16, "effect_interface_s (ILP32)");
LUMO_ABI_CHECK(offsetof(audio_effect_library_t, create_effect) == 16, "library record (ILP32)");
LUMO_ABI_CHECK(offsetof(audio_effect_library_t, get_descriptor) == 24, "library record (ILP32)");
LUMO_ABI_CHECK(sizeof(audio_effect_library_t) == 32, "library record (ILP32)");
#endif

#ifdef __cplusplus
}
#endif

#endif  // LUMO_EFFECT_FRAMEWORK_API_H
