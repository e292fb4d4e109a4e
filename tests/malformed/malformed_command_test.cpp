// Every malformed-command pattern that has broken effect libraries in the
// field, as one table, sent to an effect in each state (created, configured,
// enabled). For each row: the return value; the reply status where one is
// written, and nothing else written (the reply buffer is pre-filled and
// followed by guard bytes); the reply size; and afterwards the audio. A
// twin instance gets only the legal equivalent of the row (nothing, for a
// row that must change nothing), and the two must then process the same
// input into the same bytes, before and after a further gain change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "effect/lumo_eq.h"
#include "support/effect_library.h"
#include "support/log_capture.h"
#include "support/stream_support.h"

namespace lumo_test {
namespace {

// Linux errno values, negated. The table expects kEinval both as a return value and as a status
// word inside the reply; kEnosys appears only as a return value.
constexpr int32_t kEinval = -22;
constexpr int32_t kEnosys = -38;
// Sentinel for an Outcome without a status; run_row then skips the status comparison and the fill
// check covers those bytes instead.
constexpr int32_t kNoStatus = std::numeric_limits<int32_t>::min();
// Sentinel as well: the effect must leave *reply_size at whatever the row declared.
constexpr uint32_t kSameSize = 0xFFFFFFFFu;
// A reply byte that still holds this value counts as not written. Neither status word in the
// table, 0 or -22, contains the byte, so a stray status shows up.
constexpr uint8_t kFill = 0xA5;
// The guard also keeps the reply pointer valid and non-null when a row declares a reply size of 0.
constexpr size_t kGuard = 32;

// The values index Row::outcome and kStateNames, so the order of all three must agree.
enum State { kCreated, kConfigured, kEnabled };
// These become test name suffixes, where GoogleTest accepts only letters, digits and underscores.
const char* const kStateNames[] = {"created", "configured", "enabled"};

// kGains0 is in force before the command in the configured and enabled states. kGains1 differs
// from it, so a gain command that takes effect when it must not, or fails to when it must, can be
// heard in the comparison with the twin.
const std::vector<float> kGains0 = {3, 0, -2, 0, 4, 0, 0, 1, 0, 0};
const std::vector<float> kGains1 = {-3, 2, 0, 0, 0, 5, 0, 0, 0, 2};

// What a row must produce in one state.
struct Outcome {
  int32_t result;
  int32_t status = kNoStatus;     // status word at the start of the reply, or nothing written
  uint32_t reply_size = kSameSize;  // *reply_size afterwards
  size_t written = 0;             // bytes at the start of the reply the effect may write
};

// A bare return value: no status, reply size unchanged and not one reply byte touched.
Outcome returns(int32_t result) { return Outcome{result}; }
// The call itself succeeds and the verdict is in the reply, so a refusal can arrive as return
// value 0 with status -22.
Outcome status_word(int32_t status) { return Outcome{0, status, kSameSize, 4}; }

using Legal = std::function<void(effect_instance&)>;

// One command with its expected results. run_row sends it to the subject, applies legal to the
// twin, and compares what the two then do to the same audio.
struct Row {
  std::string name;
  uint32_t code;
  std::vector<uint8_t> cmd;  // allocated to exactly its size
  // When set, cmd is ignored and null_cmd_size is the size passed along with the null pointer.
  bool null_cmd = false;
  uint32_t null_cmd_size = 0;  // cmd_size declared with a null cmd_data
  bool null_reply_size = false;
  bool null_reply = false;
  // Both the value passed through the size pointer and the number of bytes allocated ahead of the
  // guard.
  uint32_t reply_size = 4;
  // Indexed by State. Outcome::result has no initializer, so make fills all three entries before a
  // row changes single ones.
  Outcome outcome[3];
  Legal legal;                  // applied to the twin; empty: the row changes nothing
  bool rejected_config = false;  // reaches configure, which must refuse it
  bool bypass = false;          // the equalizer must pass audio through afterwards
};

// ---- Payload builders ------------------------------------------------------

template <typename T>
void append(std::vector<uint8_t>& bytes, T value) {
  // The value goes in as its bytes in memory, in the machine's own order, which is how an effect
  // in the same process reads them back.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

std::vector<uint8_t> config_bytes(const effect_config_t& config) {
  std::vector<uint8_t> bytes(sizeof config);
  std::memcpy(bytes.data(), &config, sizeof config);
  return bytes;
}

// An effect_param_t: status 0, psize, vsize, one identifier, then values.
std::vector<uint8_t> param(uint32_t psize, uint32_t vsize, uint32_t id, const std::vector<float>& values = {}) {
  // psize and vsize are written as given and never checked against values, which lets a row lie
  // about its lengths. The header and identifier take 16 bytes, so param(4, 40, 100, kGains1) is
  // 56 bytes with the gains from offset 16.
  std::vector<uint8_t> bytes;
  append<int32_t>(bytes, 0);
  append(bytes, psize);
  append(bytes, vsize);
  append(bytes, id);
  for (float v : values) append(bytes, v);
  return bytes;
}

std::vector<uint8_t> word(uint32_t value) {
  std::vector<uint8_t> bytes;
  append(bytes, value);
  return bytes;
}

// Keeps the other nine gains of kGains1, so the vector differs from kGains0 whatever the first
// value is.
std::vector<float> ten(float first) {
  std::vector<float> gains(kGains1);
  gains[0] = first;
  return gains;
}

// The same outcome in every state.
void all(Row& row, const Outcome& o) { row.outcome[0] = row.outcome[1] = row.outcome[2] = o; }

// Starts from the common case: the same outcome in each state, a valid 4-byte reply, and an empty
// legal, which demands that the audio stay as if no command had been sent.
Row make(std::string name, uint32_t code, std::vector<uint8_t> cmd, const Outcome& o, Legal legal = {}) {
  Row row;
  row.name = std::move(name);
  row.code = code;
  row.cmd = std::move(cmd);
  all(row, o);
  row.legal = std::move(legal);
  return row;
}

// Works on a copy and changes only the shape of the reply; the caller must already have given make
// the outcome that fits this shape.
Row with_reply(Row row, bool null_size, bool null_data, uint32_t size) {
  row.null_reply_size = null_size;
  row.null_reply = null_data;
  row.reply_size = size;
  return row;
}

// The vector is captured by value because the closure is called from run_row, after the locals of
// build_table are gone.
Legal legal_gains(std::vector<float> gains) {
  return [gains](effect_instance& e) { e.set_gains(gains); };
}

// A code that the switch in build_table does not name must return 0 and leave the reply alone,
// even though a 4-byte reply is offered.
const uint32_t kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                           13, 14, 15, 16, 17, 18, 19, 20, 21, 0x10000, 0xFFFFFFFF};

// The rows do not depend on their order, since run_row creates a fresh pair of instances for each
// one.
std::vector<Row> build_table() {
  std::vector<Row> rows;

  // Every command with a null cmd_data and cmd_size 0, with a 4-byte reply.
  for (uint32_t code : kCodes) {
    // The row starts out as "returns 0, writes nothing"; the switch below replaces that for
    // commands with a stricter rule.
    Row row = make("null cmd, code " + std::to_string(code), code, {}, returns(0));
    row.null_cmd = true;
    switch (code) {
      case EFFECT_CMD_INIT:
        all(row, status_word(0));
        break;
      case EFFECT_CMD_SET_CONFIG:
      case EFFECT_CMD_SET_PARAM:
      case EFFECT_CMD_GET_PARAM:
      case EFFECT_CMD_SET_DEVICE:
      case EFFECT_CMD_SET_AUDIO_MODE:
        // These commands need a payload. The refusal is the return value alone; the status word
        // stays unwritten although there is room for it.
        all(row, returns(kEinval));
        break;
      case EFFECT_CMD_ENABLE:
        // Enabling twice is refused, so the outcome depends on the state. The twin gets enable()
        // in all three states, the refused case included, and so ends up where the subject does.
        row.outcome[kCreated] = row.outcome[kConfigured] = status_word(0);
        row.outcome[kEnabled] = returns(kEnosys);
        row.legal = [](effect_instance& e) { e.enable(); };
        break;
      case EFFECT_CMD_DISABLE:
        row.outcome[kCreated] = row.outcome[kConfigured] = returns(kEnosys);
        row.outcome[kEnabled] = status_word(0);
        row.legal = [](effect_instance& e) { e.disable(); };
        break;
      default:
        break;
    }
    rows.push_back(row);
  }
  // A 4-byte cmd_data declared as null's size 4, and the test suite's INIT.
  {
    // Four bytes is the correct size for SET_DEVICE, so a check of the size alone would let the
    // null pointer through.
    Row row = make("SET_DEVICE null cmd of declared size 4", EFFECT_CMD_SET_DEVICE, {}, returns(kEinval));
    row.null_cmd = true;
    row.null_cmd_size = 4;
    rows.push_back(row);
    Row init = with_reply(make("INIT (0, null, reply size 0, null)", EFFECT_CMD_INIT, {}, returns(0)), false, true, 0);
    init.null_cmd = true;
    rows.push_back(init);
  }

  // Missing or short replies for every command that writes one.
  const effect_config_t float48 = make_config(48000, AUDIO_FORMAT_PCM_FLOAT);
  // null_size and null_data drop a pointer while size keeps its value, so a missing reply is told
  // apart from a short one.
  struct ReplyShape {
    const char* name;
    bool null_size, null_data;
    uint32_t size;
  };
  // Sizes 0 to 3 cannot hold a status word. 19 can, yet it is not the 4 bytes that some commands
  // insist on and is too short for a status text, so it separates the commands' rules.
  const ReplyShape kShapes[] = {{"null reply_size", true, false, 4}, {"null reply_data", false, true, 4},
                                {"reply size 0", false, false, 0},   {"reply size 1", false, false, 1},
                                {"reply size 3", false, false, 3},   {"reply size 19", false, false, 19}};
  for (const ReplyShape& shape : kShapes) {
    std::string s = std::string(", ") + shape.name;
    // Of the shapes above only size 19 passes: the two null shapes declare 4 bytes but lack a
    // pointer.
    bool holds_status = !shape.null_size && !shape.null_data && shape.size >= 4;
    Outcome optional_reply = holds_status ? status_word(0) : returns(0);
    rows.push_back(with_reply(make("INIT" + s, EFFECT_CMD_INIT, {}, optional_reply), shape.null_size, shape.null_data, shape.size));
    // The configuration itself is valid, so the reply alone causes the refusal. Size 19 is refused
    // too, and the configuration must not have been applied by then.
    rows.push_back(with_reply(make("SET_CONFIG" + s, EFFECT_CMD_SET_CONFIG, config_bytes(float48), returns(kEinval)),
                              shape.null_size, shape.null_data, shape.size));
    // Expected in the enabled state as well, where a well-formed ENABLE gives kEnosys: the reply
    // is judged before the state.
    rows.push_back(with_reply(make("ENABLE" + s, EFFECT_CMD_ENABLE, {}, returns(kEinval)), shape.null_size, shape.null_data, shape.size));
    rows.push_back(with_reply(make("DISABLE" + s, EFFECT_CMD_DISABLE, {}, returns(kEinval)), shape.null_size, shape.null_data, shape.size));
    // Outcome and twin switch together: with 19 bytes the gains apply, with the other shapes they
    // must not, even though the payload is good.
    rows.push_back(with_reply(make("SET_PARAM gains" + s, EFFECT_CMD_SET_PARAM, param(4, 40, 100, kGains1),
                                   holds_status ? status_word(0) : returns(kEinval), holds_status ? legal_gains(kGains1) : Legal{}),
                              shape.null_size, shape.null_data, shape.size));
    // The full answer takes 16 + 256 = 272 bytes, so none of these shapes has room for it.
    rows.push_back(with_reply(make("GET_PARAM status text" + s, EFFECT_CMD_GET_PARAM, param(4, 256, 201), returns(kEinval)),
                              shape.null_size, shape.null_data, shape.size));
    // A missing reply is legal here: the work is done and nothing written.
    rows.push_back(with_reply(make("SET_DEVICE" + s, EFFECT_CMD_SET_DEVICE, word(AUDIO_DEVICE_OUT_SPEAKER), optional_reply,
                                   [](effect_instance& e) { e.set_device(AUDIO_DEVICE_OUT_SPEAKER); }),
                              shape.null_size, shape.null_data, shape.size));
    rows.push_back(with_reply(make("SET_AUDIO_MODE" + s, EFFECT_CMD_SET_AUDIO_MODE, word(AUDIO_MODE_IN_CALL), optional_reply,
                                   [](effect_instance& e) { e.set_audio_mode(AUDIO_MODE_IN_CALL); }),
                              shape.null_size, shape.null_data, shape.size));
  }
  // The twin is not reset, so the audio after RESET must equal that of an instance which never
  // received it.
  rows.push_back(with_reply(make("RESET, null reply", EFFECT_CMD_RESET, {}, returns(0)), true, true, 0));

  // SET_CONFIG: sizes other than one effect_config_t.
  for (uint32_t size : {0u, 4u, 64u, 111u, 113u, 224u}) {
    // Cutting or zero-padding a valid configuration leaves only the size wrong. With 64-bit
    // pointers the struct takes 112 bytes, so the sizes include one byte short, one byte over and
    // two structs' worth.
    std::vector<uint8_t> bytes = config_bytes(float48);
    bytes.resize(size, 0);
    rows.push_back(make("SET_CONFIG of " + std::to_string(size) + " bytes", EFFECT_CMD_SET_CONFIG, bytes, returns(kEinval)));
  }
  // Contents that configure must refuse.
  struct BadConfig {
    // Each spoil function breaks one aspect of a configuration that is otherwise accepted, so the
    // refusal can be traced to it.
    const char* name;
    std::function<void(effect_config_t&)> spoil;
  };
  const BadConfig kBad[] = {
      {"format 0", [](effect_config_t& c) { c.inputCfg.format = c.outputCfg.format = 0; }},
      {"format 8-bit", [](effect_config_t& c) { c.inputCfg.format = c.outputCfg.format = AUDIO_FORMAT_PCM_8_BIT; }},
      {"format packed 24", [](effect_config_t& c) { c.inputCfg.format = c.outputCfg.format = AUDIO_FORMAT_PCM_24_BIT_PACKED; }},
      {"format 0xFF", [](effect_config_t& c) { c.inputCfg.format = c.outputCfg.format = 0xFF; }},
      {"formats in 16-bit, out float", [](effect_config_t& c) { c.inputCfg.format = AUDIO_FORMAT_PCM_16_BIT; }},
      {"channel mask 0", [](effect_config_t& c) { c.inputCfg.channels = c.outputCfg.channels = 0; }},
      {"mono", [](effect_config_t& c) { c.inputCfg.channels = c.outputCfg.channels = AUDIO_CHANNEL_OUT_MONO; }},
      {"5.1 channels", [](effect_config_t& c) { c.inputCfg.channels = c.outputCfg.channels = 0x3F; }},
      {"channels in stereo, out mono", [](effect_config_t& c) { c.outputCfg.channels = AUDIO_CHANNEL_OUT_MONO; }},
      {"input access WRITE", [](effect_config_t& c) { c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE; }},
      {"input access 3", [](effect_config_t& c) { c.inputCfg.accessMode = 3; }},
      {"output access READ", [](effect_config_t& c) { c.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ; }},
      {"output access 0xFF", [](effect_config_t& c) { c.outputCfg.accessMode = 0xFF; }},
  };
  for (const BadConfig& bad : kBad) {
    effect_config_t config = make_config(48000, AUDIO_FORMAT_PCM_FLOAT);
    bad.spoil(config);
    // The size is right, so the command returns 0 and the refusal travels in the status word,
    // unlike the wrong sizes above.
    Row row = make(std::string("SET_CONFIG ") + bad.name, EFFECT_CMD_SET_CONFIG, config_bytes(config), status_word(kEinval));
    row.rejected_config = true;
    rows.push_back(row);
  }
  // Rates the equalizer cannot run at are accepted: it bypasses.
  for (uint32_t rate : {0u, 0xFFFFFFFFu, 1u, 32000u, 192000u}) {
    effect_config_t config = make_config(rate, AUDIO_FORMAT_PCM_FLOAT);
    // The twin gets the same odd rate through set_config, as the command is legal and must replace
    // the earlier configuration.
    Row row = make("SET_CONFIG at " + std::to_string(rate) + " Hz", EFFECT_CMD_SET_CONFIG, config_bytes(config), status_word(0),
                   [config](effect_instance& e) { e.set_config(config); });
    row.bypass = true;
    rows.push_back(row);
  }
  {
    // The row requires acceptance and equality with the twin; it does not fix which of the two
    // rates the effect goes by.
    effect_config_t config = make_config(44100, AUDIO_FORMAT_PCM_FLOAT);
    config.outputCfg.samplingRate = 48000;
    rows.push_back(make("SET_CONFIG in 44100 Hz, out 48000 Hz", EFFECT_CMD_SET_CONFIG, config_bytes(config), status_word(0),
                        [config](effect_instance& e) { e.set_config(config); }));
  }

  // SET_PARAM: short commands.
  for (uint32_t size : {0u, 4u, 11u, 12u, 15u}) {
    // Cut from a valid 56-byte command. 12 bytes end just before the identifier and 15 one byte
    // short of its end; from 16 on, errors come back in the status word instead.
    std::vector<uint8_t> bytes = param(4, 40, 100, kGains1);
    bytes.resize(size);
    rows.push_back(make("SET_PARAM of " + std::to_string(size) + " bytes", EFFECT_CMD_SET_PARAM, bytes, returns(kEinval)));
  }
  // psize is not examined; the value starts after the identifier.
  for (uint32_t psize : {0u, 0xDDDDDDDDu, 0xFFFFFFFFu}) {
    // Using psize to find the value would land on the identifier for 0 and far outside the command
    // for the large numbers.
    rows.push_back(make("SET_PARAM gains, psize " + std::to_string(psize), EFFECT_CMD_SET_PARAM, param(psize, 40, 100, kGains1),
                        status_word(0), legal_gains(kGains1)));
  }
  rows.push_back(make("SET_PARAM psize 0xDDDDDDDD, vsize 4, 20 bytes", EFFECT_CMD_SET_PARAM, param(0xDDDDDDDD, 4, 100, {7.5f}),
                      status_word(0), legal_gains({7.5f})));
  // Whole floats only: at most ten, at most vsize bytes, never past cmd_size.
  rows.push_back(make("SET_PARAM vsize 0", EFFECT_CMD_SET_PARAM, param(4, 0, 100, kGains1), status_word(kEinval)));
  // Built by hand because param appends whole floats only: 16 + 2 = 18 bytes, with vsize telling
  // the truth.
  rows.push_back(make("SET_PARAM value of 2 bytes", EFFECT_CMD_SET_PARAM,
                      [] { auto b = param(4, 2, 100); b.push_back(0x40); b.push_back(0x40); return b; }(), status_word(kEinval)));
  // Four bytes are present but vsize allows three, and the smaller limit counts, so no whole float
  // is left.
  rows.push_back(make("SET_PARAM vsize 3 with a whole float", EFFECT_CMD_SET_PARAM, param(4, 3, 100, {7.5f}), status_word(kEinval)));
  // The command size is the limit here: 56 - 16 = 40 bytes, ten floats.
  rows.push_back(make("SET_PARAM vsize 0xDDDDDDDD", EFFECT_CMD_SET_PARAM, param(4, 0xDDDDDDDD, 100, kGains1), status_word(0),
                      legal_gains(kGains1)));
  rows.push_back(make("SET_PARAM vsize 0xFFFFFFFF, two floats", EFFECT_CMD_SET_PARAM, param(4, 0xFFFFFFFF, 100, {4, 5}), status_word(0),
                      legal_gains({4, 5})));
  // 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so a length check on the sum would see a harmless
  // number. The two floats are still read from offset 16.
  rows.push_back(make("SET_PARAM psize + vsize overflowing 32 bits", EFFECT_CMD_SET_PARAM, param(0xFFFFFFFC, 8, 100, {4, 5}),
                      status_word(0), legal_gains({4, 5})));
  rows.push_back(make("SET_PARAM vsize 40 beyond a 20-byte command", EFFECT_CMD_SET_PARAM, param(4, 40, 100, {-4}), status_word(0),
                      legal_gains({-4})));
  // 16 bytes are enough to parse, but 16 - 16 leaves no value, hence a status rather than a return
  // of -22.
  rows.push_back(make("SET_PARAM vsize 16 beyond an empty value", EFFECT_CMD_SET_PARAM, param(4, 16, 100), status_word(kEinval)));
  {
    // 48 bytes hold twelve floats; the first ten equal kGains1 and the two nines must have no
    // influence.
    std::vector<float> twelve(kGains1);
    twelve.push_back(9);
    twelve.push_back(9);
    rows.push_back(make("SET_PARAM twelve floats", EFFECT_CMD_SET_PARAM, param(4, 48, 100, twelve), status_word(0),
                        legal_gains(kGains1)));
  }
  // Ids that cannot be set are acknowledged with status 0 and change nothing; 201 is among them
  // although GET_PARAM can read it.
  for (uint32_t id : {0u, 7u, 101u, 201u, 0xFFFFFFFFu}) {
    rows.push_back(make("SET_PARAM unknown id " + std::to_string(id), EFFECT_CMD_SET_PARAM, param(4, 4, id, {9}), status_word(0)));
  }
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (float bad : {kNan, kInf, -kInf}) {
    std::vector<float> gains(kGains1);
    // One bad value must reject the whole vector. The twin gets no gains at all, so applying the
    // other nine would show in the audio.
    gains[3] = bad;
    rows.push_back(make("SET_PARAM gain vector with " + std::to_string(bad), EFFECT_CMD_SET_PARAM, param(4, 40, 100, gains),
                        status_word(kEinval)));
  }
  rows.push_back(make("SET_PARAM one NaN gain", EFFECT_CMD_SET_PARAM, param(4, 4, 100, {kNan}), status_word(kEinval)));
  // 1e-40 is below the smallest normal float, about 1.2e-38, but it is finite and so a legal gain.
  rows.push_back(make("SET_PARAM denormal gain", EFFECT_CMD_SET_PARAM, param(4, 40, 100, ten(1e-40f)), status_word(0),
                      legal_gains(ten(1e-40f))));
  // A vsize of 0 is an error for the gains but not for this id, which carries no value.
  rows.push_back(make("SET_PARAM pause, vsize 0", EFFECT_CMD_SET_PARAM, param(4, 0, 200), status_word(0),
                      [](effect_instance& e) { e.request_pause(); }));

  // GET_PARAM, with a reply that would hold the status text.
  auto get = [](std::string name, std::vector<uint8_t> cmd, const Outcome& o, uint32_t reply = 272) {
    // The default of 272 is the 16-byte header with identifier plus 256 bytes of text, so a
    // refusal cannot be blamed on the reply size.
    return with_reply(make(std::move(name), EFFECT_CMD_GET_PARAM, std::move(cmd), o), false, false, reply);
  };
  for (uint32_t size : {0u, 4u, 11u, 12u, 15u}) {
    std::vector<uint8_t> bytes = param(4, 256, 201);
    bytes.resize(size);
    rows.push_back(get("GET_PARAM of " + std::to_string(size) + " bytes", bytes, returns(kEinval)));
  }
  // Returns 0 with -22 in the first word, and lowers the reply size to 16, the header and
  // identifier without a value.
  const Outcome kHeaderOnly{0, kEinval, 16, 16};
  // Here psize does matter, unlike in SET_PARAM: anything but 4 is answered with the header alone.
  for (uint32_t psize : {0u, 8u, 0x100000u, 0xDDDDDDDDu, 0xFFFFFFFFu}) {
    rows.push_back(get("GET_PARAM psize " + std::to_string(psize), param(psize, 256, 201), kHeaderOnly));
  }
  // Long enough to parse, but psize, vsize and the identifier all read 0xDDDDDDDD.
  rows.push_back(get("GET_PARAM of 30 bytes 0xDD", std::vector<uint8_t>(30, 0xDD), kHeaderOnly));
  // With a correct psize an unknown id is not an error: status 0 and no value behind the header.
  rows.push_back(get("GET_PARAM unknown id 7", param(4, 0, 7), Outcome{0, 0, 16, 16}));
  rows.push_back(get("GET_PARAM psize + vsize overflowing", param(0xFFFFFFFC, 8, 201), kHeaderOnly));
  // The requested vsize plays no part: even 0 brings the full 272 bytes, within the room the reply
  // declares.
  for (uint32_t vsize : {0u, 0xDDDDDDDDu, 0xFFFFFFFFu}) {
    rows.push_back(get("GET_PARAM status text, vsize " + std::to_string(vsize), param(4, vsize, 201), Outcome{0, 0, 272, 272}));
  }
  // One byte short is refused outright; the text must not be shortened to fit, and the reply size
  // stays 271.
  rows.push_back(get("GET_PARAM status text, reply 271", param(4, 256, 201), returns(kEinval), 271));
  rows.push_back(get("GET_PARAM status text, reply 20", param(4, 256, 201), returns(kEinval), 20));

  // SET_DEVICE and SET_AUDIO_MODE take exactly one 32-bit word.
  for (uint32_t size : {0u, 2u, 8u}) {
    // The bytes are non-zero, so a command that read a word from them regardless would not simply
    // see device or mode 0.
    std::vector<uint8_t> bytes(size, 0x02);
    rows.push_back(make("SET_DEVICE of " + std::to_string(size) + " bytes", EFFECT_CMD_SET_DEVICE, bytes, returns(kEinval)));
    rows.push_back(make("SET_AUDIO_MODE of " + std::to_string(size) + " bytes", EFFECT_CMD_SET_AUDIO_MODE, bytes, returns(kEinval)));
  }
  // Accepted but without effect: the twin gets nothing, so the earlier device must stay in force.
  rows.push_back(make("SET_DEVICE device 0", EFFECT_CMD_SET_DEVICE, word(0), status_word(0)));
  // The word is read as a signed 32-bit mode, so 0xFFFFFFFF is the -1 that the twin is given.
  rows.push_back(make("SET_AUDIO_MODE -1", EFFECT_CMD_SET_AUDIO_MODE, word(0xFFFFFFFF), status_word(0),
                      [](effect_instance& e) { e.set_audio_mode(-1); }));
  return rows;
}

// ---- The run -----------------------------------------------------------------

// Brings a fresh instance into `state`.
void prepare(effect_instance& e, State state) {
  // Neither configuration nor gains: the command is the first thing the instance hears after
  // creation, apart from the process calls in run_row.
  if (state == kCreated) return;
  if (state == kConfigured) {
    // Differs from the enabled state in rate, format and access mode, so this state also covers
    // 16-bit audio accumulated onto earlier output.
    ASSERT_EQ(e.set_config(make_config(44100, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE)), 0);
    ASSERT_EQ(e.set_gains(kGains0), 0);
    return;
  }
  // Starting on headphones makes the later SET_DEVICE rows for the speaker a real change of
  // device.
  ASSERT_EQ(e.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
  e.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  ASSERT_EQ(e.set_gains(kGains0), 0);
}

// A buffer of a two-tone signal in `format`, different for every `seed`.
std::vector<uint8_t> signal(uint32_t format, size_t frames, int seed) {
  const size_t width = stream_bytes_per_sample(format);
  std::vector<uint8_t> bytes(frames * 2 * width);
  for (size_t i = 0; i < 2 * frames; ++i) {
    // i / 2 is the frame number, and each seed starts where the previous one ended: seed 2 at 480
    // frames begins at t = 960. Consecutive buffers therefore join without a jump.
    double t = static_cast<double>(i / 2 + seed * frames);
    // The i & 1 term shifts the first tone by one radian in the right channel, so swapped or mixed
    // channels show. The sum stays within 0.6 and does not clip.
    double x = 0.4 * std::sin(t * 0.0712 + (i & 1)) + 0.2 * std::sin(t * 0.513);
    store_sample(static_cast<float>(x), format, &bytes[width * i]);
  }
  return bytes;
}

// Processes the same buffers through both instances (in place, or onto the
// same prior output when the configuration accumulates) and expects the same
// results and return values.
void expect_same_audio(effect_instance& subject, effect_instance& twin, int first_seed, bool bypass) {
  const uint32_t format = subject.context()->format;
  ASSERT_EQ(format, twin.context()->format);
  const bool accumulate = subject.context()->config.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE;
  constexpr size_t kFrames = 480;
  for (int k = first_seed; k < first_seed + 4; ++k) {
    // The offset of 100 gives the earlier output a different signal from the input, so
    // accumulating and overwriting yield different bytes.
    std::vector<uint8_t> in_a = signal(format, kFrames, k), in_b = in_a;
    std::vector<uint8_t> out_a = signal(format, kFrames, k + 100), out_b = out_a;
    // Without accumulation the output overwrites in_a, which is why the pass-through check below
    // generates the input again.
    uint8_t* target_a = accumulate ? out_a.data() : in_a.data();
    uint8_t* target_b = accumulate ? out_b.data() : in_b.data();
    int32_t result_a = subject.process(in_a.data(), target_a, kFrames);
    int32_t result_b = twin.process(in_b.data(), target_b, kFrames);
    // Only equality is asked for: an instance that is not configured or enabled may report an
    // error, as long as both report the same one.
    ASSERT_EQ(result_a, result_b) << "buffer " << k;
    ASSERT_EQ(std::memcmp(target_a, target_b, in_a.size()), 0) << "buffer " << k;
    // Accumulated output is the input plus what was there before, so it cannot be compared with
    // the input directly.
    if (bypass && !accumulate) {
      ASSERT_EQ(std::memcmp(target_a, signal(format, kFrames, k).data(), in_a.size()), 0)
          << "the equalizer did not pass buffer " << k << " through";
    }
  }
}

void run_row(const Row& row, State state) {
  effect_instance subject(&AELI), twin(&AELI);
  prepare(subject, state);
  prepare(twin, state);
  // One buffer first: the work buffer and a pending gain fade are behind us.
  expect_same_audio(subject, twin, 0, false);

  lumo_eq_context_t* context = subject.context();
  // Taken after the first buffers and right before the command, so a difference later on comes
  // from the command.
  const effect_config_t config_before = context->config;
  const audio_format_t format_before = context->format;
  void* const eq_before = context->eq;

  // The command and the reply, each in a buffer of exactly the declared
  // size; the reply is followed by guard bytes.
  uint8_t* cmd = row.null_cmd ? nullptr : static_cast<uint8_t*>(std::malloc(row.cmd.size()));
  // The exact allocation lets a memory checker catch a read past the declared size. malloc(0) may
  // return null, and the test keeps memcpy away from that case.
  if (cmd != nullptr && !row.cmd.empty()) std::memcpy(cmd, row.cmd.data(), row.cmd.size());
  const uint32_t cmd_size = row.null_cmd ? row.null_cmd_size : static_cast<uint32_t>(row.cmd.size());
  std::vector<uint8_t> reply(row.reply_size + kGuard, kFill);
  uint32_t reply_size = row.reply_size;
  int32_t result = subject.command(row.code, cmd_size, cmd, row.null_reply_size ? nullptr : &reply_size,
                                   row.null_reply ? nullptr : reply.data());
  // Freed before any more audio runs, so an effect that kept a pointer into the command would be
  // reading released memory.
  std::free(cmd);

  const Outcome& expected = row.outcome[state];
  EXPECT_EQ(result, expected.result);
  if (!row.null_reply_size) {
    EXPECT_EQ(reply_size, expected.reply_size == kSameSize ? row.reply_size : expected.reply_size);
  }
  if (expected.status != kNoStatus) {
    int32_t status;
    std::memcpy(&status, reply.data(), sizeof status);
    EXPECT_EQ(status, expected.status);
  }
  // Covers the unused part of the reply as well as the guard: for a status word in a 19-byte
  // reply, bytes 4 to 50 must still hold the fill.
  for (size_t i = expected.written; i < reply.size(); ++i) {
    ASSERT_EQ(reply[i], kFill) << "reply byte " << i << " written (declared " << row.reply_size << ")";
  }
  if (expected.written > 16) {  // a status text: zero-terminated inside its 256 bytes
    const char* text = reinterpret_cast<const char*>(reply.data() + 16);
    EXPECT_LT(strnlen(text, 256), 256u);
  }
  if (row.rejected_config) {
    // A refused configuration leaves the effect unconfigured even if it was running, while the old
    // configuration, format and equalizer pointer stay as they were.
    EXPECT_EQ(context->configured, 0);
    EXPECT_EQ(std::memcmp(&context->config, &config_before, sizeof config_before), 0);
    EXPECT_EQ(context->format, format_before);
    EXPECT_EQ(context->eq, eq_before);
  }

  // Applied after the subject's command and before the next buffer, so both instances change at
  // the same point in the stream.
  if (row.legal) row.legal(twin);
  // Pass-through is asked for only in the enabled state, the one in which the equalizer would
  // otherwise be shaping the sound.
  expect_same_audio(subject, twin, 1, row.bypass && state == kEnabled);
  // Still under control: a further gain change reaches both alike.
  EXPECT_EQ(subject.set_gains(kGains1), twin.set_gains(kGains1));
  expect_same_audio(subject, twin, 5, false);
}

class MalformedCommands : public ::testing::TestWithParam<State> {};

TEST_P(MalformedCommands, EveryRowIsRefusedOrHandledWithinItsBuffers) {
  LogCapture quiet;  // the refusals log warnings by design
  for (const Row& row : build_table()) {
    SCOPED_TRACE(row.name);
    // A fatal assertion inside run_row returns from the function it is in, so the remaining rows
    // still run; the trace names the row that failed.
    run_row(row, GetParam());
  }
}

// Runs the whole table once per state, with the state's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(States, MalformedCommands, ::testing::Values(kCreated, kConfigured, kEnabled),
                         [](const ::testing::TestParamInfo<State>& info) { return kStateNames[info.param]; });

}  // namespace
}  // namespace lumo_test
