// The command handler through the interface table of a dlopen'd instance:
// size checks, replies, state changes, configuration and the log lines.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/effect_library.h"

namespace {

using lumo_test::count_of;
using lumo_test::effect_instance;
using lumo_test::make_config;
using lumo_test::stderr_capture;

// Fill byte for reply buffers. A status of 0 or -22 written over it changes its bytes, so an
// untouched buffer can be told from one that received a reply.
constexpr uint8_t kSentinel = 0xA5;

class CommandTest : public lumo_test::effect_test {
 protected:
  // Renders the context pointer with %p, the form in which the expected log lines carry it, so a
  // test can tie a line to its own instance.
  std::string hex_context() const {
    char text[32];
    snprintf(text, sizeof(text), "%p", static_cast<void*>(ctx_));
    return text;
  }
};

// An empty vector also passes, so a caller that wants a real check needs at least one byte in the
// buffer.
bool all_sentinel(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    if (b != kSentinel) return false;
  }
  return true;
}

// The context's bytes, padding included.
std::vector<uint8_t> snapshot(const lumo_eq_context_t* ctx) {
  // Comparing two snapshots catches a change in any field, pointers included. What those pointers
  // lead to is not copied, so a change inside the equalizer object would not show here.
  const auto* p = reinterpret_cast<const uint8_t*>(ctx);
  return std::vector<uint8_t>(p, p + sizeof(*ctx));
}

// Builds a parameter command: four 32-bit words (0, psize, vsize, id), then the value from byte 16
// on. The sizes are written as passed and not derived from the value, so a test can make them
// disagree with the real length.
std::vector<uint8_t> param_command(int32_t psize, int32_t vsize, int32_t id,
                                   const std::vector<float>& value, size_t total = 0) {
  // A total of 0 means header plus value: ten floats give 16 + 40 = 56 bytes. Another total cuts
  // the command short or pads it with zeros.
  std::vector<uint8_t> cmd(total != 0 ? total : 16 + value.size() * sizeof(float), 0);
  const int32_t header[4] = {0, psize, vsize, id};
  // The smaller of the two lengths is copied, so a total below 16 cuts the header instead of
  // writing past the vector.
  memcpy(cmd.data(), header, std::min(cmd.size(), sizeof(header)));
  // The size test has to come before the subtraction below: the sizes are unsigned, and cmd.size()
  // - 16 would wrap to a huge number for a command shorter than the header.
  if (cmd.size() > 16 && !value.empty()) {
    memcpy(cmd.data() + 16, value.data(), std::min(cmd.size() - 16, value.size() * sizeof(float)));
  }
  return cmd;
}

// ---- Size checks -------------------------------------------------------------

struct malformed_case {
  const char* what;
  uint32_t code;
  uint32_t cmd_size;  // bytes of cmd_data offered (a zeroed buffer of that size)
  // Set to pass a null cmd_data while cmd_size keeps its value, which separates the pointer check
  // from the size check.
  bool cmd_null;
  bool reply_size_null;
  uint32_t reply_size;  // *reply_size; the reply buffer has this many bytes
  bool reply_null;
};

// Each of these is refused with -22; nothing is written into the reply
// buffer and the instance stays as it was.
const malformed_case kMalformed[] = {
    {"SET_CONFIG short", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t) - 1, false, false, 4, false},
    {"SET_CONFIG long", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t) + 1, false, false, 4, false},
    {"SET_CONFIG null data", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t), true, false, 4, false},
    {"SET_CONFIG reply 8", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t), false, false, 8, false},
    {"SET_CONFIG reply 0", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t), false, false, 0, false},
    {"SET_CONFIG null reply", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t), false, false, 4, true},
    {"SET_CONFIG null reply_size", EFFECT_CMD_SET_CONFIG, sizeof(effect_config_t), false, true, 4, false},
    {"ENABLE reply 8", EFFECT_CMD_ENABLE, 0, true, false, 8, false},
    {"ENABLE reply 3", EFFECT_CMD_ENABLE, 0, true, false, 3, false},
    {"ENABLE null reply", EFFECT_CMD_ENABLE, 0, true, false, 4, true},
    {"ENABLE null reply_size", EFFECT_CMD_ENABLE, 0, true, true, 4, false},
    {"DISABLE null reply_size", EFFECT_CMD_DISABLE, 0, true, true, 4, false},
    {"SET_PARAM 15 bytes", EFFECT_CMD_SET_PARAM, 15, false, false, 4, false},
    {"SET_PARAM 0 bytes", EFFECT_CMD_SET_PARAM, 0, false, false, 4, false},
    {"SET_PARAM null data", EFFECT_CMD_SET_PARAM, 56, true, false, 4, false},
    {"SET_PARAM reply 3", EFFECT_CMD_SET_PARAM, 56, false, false, 3, false},
    {"SET_PARAM null reply", EFFECT_CMD_SET_PARAM, 56, false, false, 4, true},
    {"SET_PARAM null reply_size", EFFECT_CMD_SET_PARAM, 56, false, true, 4, false},
    {"GET_PARAM 15 bytes", EFFECT_CMD_GET_PARAM, 15, false, false, 272, false},
    {"GET_PARAM null data", EFFECT_CMD_GET_PARAM, 16, true, false, 272, false},
    {"GET_PARAM reply 19", EFFECT_CMD_GET_PARAM, 16, false, false, 19, false},
    {"GET_PARAM null reply", EFFECT_CMD_GET_PARAM, 16, false, false, 272, true},
    {"GET_PARAM null reply_size", EFFECT_CMD_GET_PARAM, 16, false, true, 272, false},
    {"SET_DEVICE 3 bytes", EFFECT_CMD_SET_DEVICE, 3, false, false, 4, false},
    {"SET_DEVICE 8 bytes", EFFECT_CMD_SET_DEVICE, 8, false, false, 4, false},
    {"SET_DEVICE null data", EFFECT_CMD_SET_DEVICE, 4, true, false, 4, false},
    {"SET_AUDIO_MODE 0 bytes", EFFECT_CMD_SET_AUDIO_MODE, 0, false, false, 4, false},
    {"SET_AUDIO_MODE null data", EFFECT_CMD_SET_AUDIO_MODE, 4, true, false, 4, false},
};

// Every case carries a payload that would be acceptable with the right sizes and pointers, so the
// refusal can only come from the one thing the table row gets wrong.
TEST_F(CommandTest, MalformedCommandsAreRefusedUntouched) {
  for (const malformed_case& c : kMalformed) {
    SCOPED_TRACE(c.what);
    // A valid-looking payload: a stereo float configuration, device 4, mode 1,
    // a gain vector, a status-text request.
    std::vector<uint8_t> cmd(std::max<uint32_t>(c.cmd_size, 64), 0);
    if (c.code == EFFECT_CMD_SET_CONFIG) {
      effect_config_t config = make_config(44100, AUDIO_FORMAT_PCM_FLOAT);
      // One byte more than the structure keeps the "SET_CONFIG long" case inside the buffer, since
      // it offers sizeof + 1 bytes.
      cmd.resize(sizeof(config) + 1);
      memcpy(cmd.data(), &config, sizeof(config));
    } else if (c.code == EFFECT_CMD_SET_DEVICE || c.code == EFFECT_CMD_SET_AUDIO_MODE) {
      const int32_t v = c.code == EFFECT_CMD_SET_DEVICE ? 4 : 1;
      memcpy(cmd.data(), &v, sizeof(v));
    } else if (c.code == EFFECT_CMD_SET_PARAM) {
      // Header and ten floats make the 56 bytes that the SET_PARAM rows offer when the command
      // size is not what is wrong.
      std::vector<uint8_t> p = param_command(4, 40, 100, std::vector<float>(10, 6.0f));
      memcpy(cmd.data(), p.data(), std::min(cmd.size(), p.size()));
    } else if (c.code == EFFECT_CMD_GET_PARAM) {
      // A status-text request has no value bytes; its 16-byte header is the whole command.
      std::vector<uint8_t> p = param_command(4, 256, 201, {});
      memcpy(cmd.data(), p.data(), 16);
    }
    // Taken anew for each case, after the payload is built and right before the call, so a
    // difference can be blamed on this command alone.
    const std::vector<uint8_t> before = snapshot(ctx_);
    // At least one byte is allocated even for a reply size of 0. The reply pointer is then null
    // only in the cases that ask for it, and the sentinel check has something to look at.
    std::vector<uint8_t> reply(std::max<uint32_t>(c.reply_size, 1), kSentinel);
    uint32_t reply_size = c.reply_size;
    EXPECT_EQ(-22, fx_->command(c.code, c.cmd_size, c.cmd_null ? nullptr : cmd.data(),
                                c.reply_size_null ? nullptr : &reply_size,
                                c.reply_null ? nullptr : reply.data()));
    EXPECT_TRUE(all_sentinel(reply));
    // A refused command also leaves the caller's size word alone; it is not set to 0 or to the
    // size that was wanted.
    EXPECT_EQ(c.reply_size, reply_size);
    EXPECT_EQ(before, snapshot(ctx_));
  }
}

TEST_F(CommandTest, UnknownAndNoOpCodesReturnZeroUntouched) {
  // Small codes from the gaps between the handled commands, followed by two values far outside
  // that range.
  const uint32_t codes[] = {2, 6, 7, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0x10000, 0xFFFFFFFFu};
  for (uint32_t code : codes) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> cmd(64, 0x11);
    std::vector<uint8_t> reply(64, kSentinel);
    uint32_t reply_size = 64;
    const std::vector<uint8_t> before = snapshot(ctx_);
    EXPECT_EQ(0, fx_->command(code, 64, cmd.data(), &reply_size, reply.data()));
    // The same code with a huge size and null pointers. It must return 0 as well, so the handler
    // may not look at size, data or reply before it knows that the code is one it handles.
    EXPECT_EQ(0, fx_->command(code, 0xFFFFFFFFu, nullptr, nullptr, nullptr));
    EXPECT_TRUE(all_sentinel(reply));
    EXPECT_EQ(64u, reply_size);
    EXPECT_EQ(before, snapshot(ctx_));
  }
}

TEST_F(CommandTest, NullHandleIsRefused) {
  // The function is taken from the live instance's interface table so that it can be called with a
  // null handle in place of the instance's own.
  auto* command = (*fx_->handle())->command;
  // 7 is neither a success nor an error code used here, so a status written in spite of the
  // refusal would show.
  int32_t status = 7;
  uint32_t reply_size = 4;
  EXPECT_EQ(-22, command(nullptr, EFFECT_CMD_INIT, 0, nullptr, &reply_size, &status));
  EXPECT_EQ(7, status);
}

// For these three commands the reply is optional: the status is written when a size word is given
// and holds at least 4, and otherwise the command still runs and returns 0. Enable and disable
// differ, as the malformed table refuses them without a proper reply.
TEST_F(CommandTest, OptionalRepliesAreWrittenOnlyWhereTheyFit) {
  struct reply_case {
    bool reply_size_null;
    uint32_t reply_size;
    bool written;
  };
  const reply_case replies[] = {{false, 4, true}, {false, 64, true}, {false, 3, false},
                                {false, 0, false}, {true, 4, false}};
  const uint32_t codes[] = {EFFECT_CMD_INIT, EFFECT_CMD_SET_DEVICE, EFFECT_CMD_SET_AUDIO_MODE};
  for (uint32_t code : codes) {
    for (const reply_case& r : replies) {
      SCOPED_TRACE(testing::Message() << "code " << code << " reply " << r.reply_size
                                      << (r.reply_size_null ? " (null)" : ""));
      // The device moves on by 4 in each round because sending the current device again is
      // ignored, and the check below needs a visible change. The audio mode is sent back as it is,
      // since only its reply matters here.
      uint32_t value = code == EFFECT_CMD_SET_DEVICE ? ctx_->device + 4 : ctx_->audio_mode;
      const uint32_t before_device = ctx_->device;
      // Four bytes for the status and four behind it. With a claimed size of 64 the handler must
      // still write only the status, so byte 4 keeps the sentinel in every case.
      uint8_t reply[8];
      memset(reply, kSentinel, sizeof(reply));
      uint32_t reply_size = r.reply_size;
      EXPECT_EQ(0, fx_->command(code, code == EFFECT_CMD_INIT ? 0 : 4, &value,
                                r.reply_size_null ? nullptr : &reply_size, reply));
      // Copied out of the byte array, because the array need not be aligned for a 32-bit read.
      int32_t status;
      memcpy(&status, reply, 4);
      if (r.written) {
        EXPECT_EQ(0, status);
      } else {
        // The first and last byte of the status word stand for the whole of it.
        EXPECT_EQ(kSentinel, reply[0]);
        EXPECT_EQ(kSentinel, reply[3]);
      }
      EXPECT_EQ(kSentinel, reply[4]);
      // The command did its work whether or not a reply was given.
      if (code == EFFECT_CMD_SET_DEVICE) {
        EXPECT_EQ(before_device + 4, ctx_->device);
      }
    }
  }
  uint32_t reply_size = 4;
  // A fitting size with a null reply pointer is accepted too, where ENABLE with the same arguments
  // gives -22.
  EXPECT_EQ(0, fx_->command(EFFECT_CMD_INIT, 0, nullptr, &reply_size, nullptr));
}

// ---- Enable, disable, active -------------------------------------------------

TEST_F(CommandTest, EnableAndDisableFollowTheStates) {
  int32_t status;
  // An instance that was never enabled cannot be disabled. The refusal, -38 (-ENOSYS on Linux), is
  // the return value of the call; the status word is expected to hold INT32_MIN and no error code.
  EXPECT_EQ(-38, fx_->command_status(EFFECT_CMD_DISABLE, 0, nullptr, &status));
  EXPECT_EQ(INT32_MIN, status);

  stderr_capture log;
  EXPECT_EQ(0, fx_->command_status(EFFECT_CMD_ENABLE, 0, nullptr, &status));
  EXPECT_EQ(0, status);
  // The number at the end of the log line is the resulting active flag: 0 here because there is no
  // configuration yet, 1 in the second enable further down.
  EXPECT_EQ(1, count_of(log.stop(), "EFFECT_CMD_ENABLE: " + hex_context() + " 0"));
  // State 2 is the enabled state, and a disable takes it back to 1. The enabled flag follows the
  // state, while active also depends on the configuration and the audio mode.
  EXPECT_EQ(2, ctx_->state);
  EXPECT_EQ(1, ctx_->enabled);
  EXPECT_EQ(0, ctx_->active);  // not configured yet

  // Enabling twice is refused in the same way as disabling twice and must leave the state at 2.
  EXPECT_EQ(-38, fx_->command_status(EFFECT_CMD_ENABLE, 0, nullptr, &status));
  EXPECT_EQ(INT32_MIN, status);
  EXPECT_EQ(2, ctx_->state);

  // A configuration does not make an enabled instance active by itself...
  EXPECT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  EXPECT_EQ(0, ctx_->active);
  // ...a disable and an enable do.
  stderr_capture cycle;
  EXPECT_EQ(0, fx_->command_status(EFFECT_CMD_DISABLE, 0, nullptr, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(1, ctx_->state);
  EXPECT_EQ(0, ctx_->enabled);
  EXPECT_EQ(0, fx_->enable());
  const std::string cycle_log = cycle.stop();
  EXPECT_EQ(1, count_of(cycle_log, "EFFECT_CMD_DISABLE: " + hex_context() + " 0"));
  EXPECT_EQ(1, count_of(cycle_log, "EFFECT_CMD_ENABLE: " + hex_context() + " 1"));
  EXPECT_EQ(1, ctx_->active);
}

TEST_F(CommandTest, AudioModeRecomputesActive) {
  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  ASSERT_EQ(1, ctx_->active);
  struct step {
    int32_t mode;
    uint8_t active;
    // Number of log lines the step should produce. A line appears when the mode changes, even if
    // active stays the same: 2 to 3 logs once although the instance is inactive in both.
    int lines;
  };
  // A mode equal to the current one changes nothing and logs nothing.
  const step steps[] = {{2, 0, 1}, {2, 0, 0}, {3, 0, 1}, {0, 1, 1}, {0, 1, 0}};
  // The steps build on each other and on the active instance from above, so their order matters: a
  // repeated mode is only a repeat because of the step before it.
  for (const step& s : steps) {
    SCOPED_TRACE(s.mode);
    stderr_capture log;
    EXPECT_EQ(0, fx_->set_audio_mode(s.mode));
    char line[96];
    // The line ends with the new mode and the active flag computed from it, so it also shows that
    // the flag is updated before logging.
    snprintf(line, sizeof(line), "EFFECT_CMD_SET_AUDIO_MODE: %p %d %d", static_cast<void*>(ctx_),
             s.mode, s.active);
    EXPECT_EQ(s.lines, count_of(log.stop(), line));
    EXPECT_EQ(s.mode, ctx_->audio_mode);
    EXPECT_EQ(s.active, ctx_->active);
  }
  // A mode change back to normal activates an enabled, configured instance
  // that was enabled while in a call.
  EXPECT_EQ(0, fx_->set_audio_mode(2));
  // The disable is needed first, since enabling an instance that is already enabled returns -38.
  EXPECT_EQ(0, fx_->disable());
  EXPECT_EQ(0, fx_->enable());
  EXPECT_EQ(0, ctx_->active);
  EXPECT_EQ(0, fx_->set_audio_mode(0));
  EXPECT_EQ(1, ctx_->active);
}

// ---- Configuration -------------------------------------------------------------

TEST_F(CommandTest, ConfigurationsAcceptedAndRejected) {
  struct config_case {
    const char* what;
    uint32_t in_channels, out_channels;
    uint8_t in_access, out_access;
    uint8_t in_format, out_format;
    int32_t status;
    // Text expected after the warning tag. It names the first check that fails; "channels first"
    // has wrong channels, access mode and format, and only the channels are reported.
    const char* warning;  // null when accepted
  };
  const config_case cases[] = {
      {"float write", 3, 3, 1, 0, 5, 5, 0, nullptr},
      {"16-bit accumulate", 3, 3, 1, 2, 1, 1, 0, nullptr},
      {"8.24", 3, 3, 1, 0, 4, 4, 0, nullptr},
      {"32-bit", 3, 3, 1, 0, 3, 3, 0, nullptr},
      {"mono in", 1, 3, 1, 0, 5, 5, -22, "configure: channels configure error"},
      {"mono out", 3, 1, 1, 0, 5, 5, -22, "configure: channels configure error"},
      {"5.1", 0x3F, 0x3F, 1, 0, 5, 5, -22, "configure: channels configure error"},
      {"channels first", 1, 3, 0, 0, 2, 5, -22, "configure: channels configure error"},
      {"input write", 3, 3, 0, 0, 5, 5, -22, "configure: accessMode configure error"},
      {"output read", 3, 3, 1, 1, 5, 5, -22, "configure: accessMode configure error"},
      {"output 3", 3, 3, 1, 3, 5, 5, -22, "configure: accessMode configure error"},
      {"formats differ", 3, 3, 1, 0, 1, 5, -22, "configure: format configure error"},
      {"8-bit", 3, 3, 1, 0, 2, 2, -22, "configure: format configure error"},
      {"packed 24", 3, 3, 1, 0, 6, 6, -22, "configure: format configure error"},
      {"default format", 3, 3, 1, 0, 0, 0, -22, "configure: format configure error"},
      {"format 200", 3, 3, 1, 0, 200, 200, -22, "configure: format configure error"},
  };
  for (const config_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh instance. The rejected branch expects the values an instance has
    // before any configuration, and an earlier accepted case would have replaced them.
    effect_instance fx(lib_);
    lumo_eq_context_t* ctx = fx.context();
    effect_config_t config = make_config(48000, c.in_format);
    config.inputCfg.channels = c.in_channels;
    config.outputCfg.channels = c.out_channels;
    config.inputCfg.accessMode = c.in_access;
    config.outputCfg.accessMode = c.out_access;
    // The configuration was built from the input format alone, so the output format is set
    // separately to allow cases where the two differ.
    config.outputCfg.format = c.out_format;
    stderr_capture log;
    EXPECT_EQ(c.status, fx.set_config(config));
    const std::string text = log.stop();
    char first[128];
    snprintf(first, sizeof(first), "D/_T_lumo_eq_sfx: configure %p format:%d, channels:%d, samplingRate:48000",
             static_cast<void*>(ctx), c.in_format, static_cast<int>(c.in_channels));
    // The request is logged before it is judged, so this line is expected for rejected
    // configurations as well.
    EXPECT_EQ(1, count_of(text, first)) << text;
    if (c.warning != nullptr) {
      EXPECT_EQ(1, count_of(text, std::string("W/_T_lumo_eq_sfx: ") + c.warning)) << text;
      // A rejection on a fresh instance creates no equalizer and copies nothing: the format stays
      // at its initial 5 (float) and the stored sampling rate at 0.
      EXPECT_EQ(0, ctx->configured);
      EXPECT_EQ(nullptr, ctx->eq);
      EXPECT_EQ(5u, ctx->format);
      EXPECT_EQ(0u, ctx->config.inputCfg.samplingRate);
    } else {
      EXPECT_EQ(0, count_of(text, "W/"));
      EXPECT_EQ(1, ctx->configured);
      EXPECT_NE(nullptr, ctx->eq);
      EXPECT_EQ(c.in_format, ctx->format);
      // The accepted configuration is kept byte for byte, not just the fields the checks look at.
      EXPECT_EQ(0, memcmp(&config, &ctx->config, sizeof(config)));
    }
  }
}

TEST_F(CommandTest, RejectedConfigurationKeepsThePreviousOne) {
  // Rate, format and access mode all differ from the bad configuration below, so a partial copy of
  // it would show in at least one of the comparisons.
  const effect_config_t good = make_config(44100, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE);
  ASSERT_EQ(0, fx_->set_config(good));
  void* eq = ctx_->eq;
  effect_config_t bad = make_config(48000, AUDIO_FORMAT_PCM_FLOAT);
  // The output channels are the only wrong field. The configuration would be accepted without this
  // line.
  bad.outputCfg.channels = 1;
  EXPECT_EQ(-22, fx_->set_config(bad));
  // Only the configured flag is lost. The equalizer, rate, format and stored configuration remain
  // those of the last accepted call.
  EXPECT_EQ(0, ctx_->configured);
  EXPECT_EQ(eq, ctx_->eq);
  EXPECT_EQ(44100u, ctx_->sample_rate);
  EXPECT_EQ(1u, ctx_->format);
  EXPECT_EQ(0, memcmp(&good, &ctx_->config, sizeof(good)));
}

TEST_F(CommandTest, SameRateKeepsTheWrapperNewRateReplacesIt) {
  // Sent before any configuration, so there is no equalizer to receive the gains yet; the context
  // has to keep them until one is created.
  ASSERT_EQ(0, fx_->set_gains({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(nullptr, ctx_->eq);  // the vector waits for the first configuration

  stderr_capture first;
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  std::string text = first.stop();
  EXPECT_EQ(1, count_of(text, "D/_T_lumo_eq_sfx: init: " + hex_context() + " dumpPCM 0"));
  // The rate message belongs to a change of rate on an existing equalizer and must not appear when
  // the first one is made.
  EXPECT_EQ(0, count_of(text, "samplingRate configure"));
  // The "EQ 2:" line shows the vector handed to the equalizer, here the ten gains that were
  // waiting in the context.
  EXPECT_EQ(1, count_of(text, "EQ 2: 1.0, 2.0, 3.0, 4.0, 5.0; 6.0, 7.0, 8.0, 9.0, 10.0")) << text;
  void* eq = ctx_->eq;
  ASSERT_NE(nullptr, eq);

  // Nonzero values are planted in the statistics so that the zeros after the next configuration
  // prove a reset, even though the rate is unchanged.
  ctx_->stat_loops = 5;
  ctx_->stat_frames = 4800;
  ctx_->stat_total_us = 77;
  ctx_->stat_max_us = 9;
  stderr_capture same;
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  text = same.stop();
  EXPECT_EQ(1, count_of(text, "dumpPCM 0"));
  EXPECT_EQ(0, count_of(text, "EQ ")) << "gains must not be resent";
  EXPECT_EQ(eq, ctx_->eq);
  EXPECT_EQ(0, ctx_->stat_loops);
  EXPECT_EQ(0, ctx_->stat_frames);
  EXPECT_EQ(0, ctx_->stat_total_us);
  EXPECT_EQ(0, ctx_->stat_max_us);
  // The report period is five seconds of frames at the configured rate: 48000 x 5 = 240000, and
  // 44100 x 5 = 220500 further down.
  EXPECT_EQ(240000, ctx_->stat_period);

  stderr_capture other;
  effect_config_t config = make_config(44100, AUDIO_FORMAT_PCM_FLOAT);
  // Input and output rates differ on purpose. The configuration is still accepted, and the input
  // rate is the one that counts.
  config.outputCfg.samplingRate = 48000;
  ASSERT_EQ(0, fx_->set_config(config));
  text = other.stop();
  EXPECT_EQ(1, count_of(text, "I/_T_lumo_eq_sfx: configure: samplingRate configure 44100")) << text;
  EXPECT_EQ(1, count_of(text, "EQ 2: 1.0, 2.0")) << "a new wrapper gets the gains";
  EXPECT_EQ(44100u, ctx_->sample_rate);
  EXPECT_EQ(220500, ctx_->stat_period);
  // The pointer is not compared with the old one, because an allocator may hand out the same
  // address again. The resent gains above are the evidence for a new wrapper.
  EXPECT_NE(nullptr, ctx_->eq);
}

TEST_F(CommandTest, WrapperInBypassStillCountsAsConfigured) {
  // 32000 Hz is outside the equalizer's range: the wrapper exists in bypass.
  EXPECT_EQ(0, fx_->set_config(make_config(32000, AUDIO_FORMAT_PCM_FLOAT)));
  EXPECT_EQ(1, ctx_->configured);
  EXPECT_NE(nullptr, ctx_->eq);
  // The period follows the requested rate, bypass or not: 32000 x 5 = 160000.
  EXPECT_EQ(160000, ctx_->stat_period);
}

TEST_F(CommandTest, ExportedConfigureAndInitWork) {
  // The functions are looked up by name and cast, so the compiler cannot check these signatures
  // against the library. A changed parameter list has to be changed here by hand.
  auto* configure_fn = reinterpret_cast<int32_t (*)(lumo_eq_context_t*, effect_config_t*)>(
      lumo_test::library_symbol("configure"));
  auto* init_fn = reinterpret_cast<int32_t (*)(lumo_eq_context_t*, unsigned)>(
      lumo_test::library_symbol("init"));
  ASSERT_NE(nullptr, configure_fn);
  ASSERT_NE(nullptr, init_fn);
  effect_config_t config = make_config(96000, AUDIO_FORMAT_PCM_8_24_BIT);
  EXPECT_EQ(0, configure_fn(ctx_, &config));
  EXPECT_EQ(96000u, ctx_->sample_rate);
  EXPECT_EQ(4u, ctx_->format);
  // A direct init at another rate moves the sample rate without going through a configuration.
  EXPECT_EQ(0, init_fn(ctx_, 44100));
  EXPECT_EQ(44100u, ctx_->sample_rate);
  EXPECT_EQ(-22, configure_fn(nullptr, &config));
  EXPECT_EQ(-22, configure_fn(ctx_, nullptr));
}

// ---- Parameters ------------------------------------------------------------------

TEST_F(CommandTest, GainVectorsAndTheSpeakerRule) {
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  ASSERT_EQ(0, fx_->set_device(AUDIO_DEVICE_OUT_SPEAKER));
  // Both low bands are nonzero, one up and one down, so the speaker rule has something to remove
  // from each.
  const std::vector<float> sent = {6, -3, 2.5f, 0, 1, 1, 1, 1, 1, -12};
  stderr_capture log;
  EXPECT_EQ(0, fx_->set_gains(sent));
  EXPECT_EQ(1, count_of(log.stop(), "EQ 2: 0.0, 0.0, 2.5, 0.0, 1.0; 1.0, 1.0, 1.0, 1.0, -12.0"));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sent[i], ctx_->user_gains[i]);
    // The context holds two vectors: user_gains as sent, and gains as used, with bands 0 and 1
    // forced to 0 for the speaker. Keeping the first is what makes it possible to restore the low
    // bands later.
    EXPECT_EQ(i < 2 ? 0.0f : sent[i], ctx_->gains[i]);
  }

  // Another device restores the low bands and resends the vector (still
  // pending: no buffer was processed in between); a device
  // with the speaker bit among others is not the speaker.
  stderr_capture change;
  // 0x2 | 0x4 = 0x6. The rule compares the whole device value with the speaker instead of testing
  // one bit.
  EXPECT_EQ(0, fx_->set_device(AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_WIRED_HEADSET));
  const std::string text = change.stop();
  EXPECT_EQ(1, count_of(text, "D/_T_lumo_eq_sfx: EFFECT_CMD_SET_DEVICE: 0x6"));
  EXPECT_EQ(1, count_of(text, "EQ 2: 6.0, -3.0, 2.5")) << text;
  EXPECT_EQ(6.0f, ctx_->gains[0]);

  // A shorter vector replaces only the leading bands.
  EXPECT_EQ(0, fx_->set_gains({-1, -2}));
  EXPECT_EQ(-1.0f, ctx_->user_gains[0]);
  EXPECT_EQ(-2.0f, ctx_->user_gains[1]);
  EXPECT_EQ(2.5f, ctx_->user_gains[2]);
  EXPECT_EQ(-12.0f, ctx_->user_gains[9]);
  // With a device other than the speaker the two vectors are identical.
  EXPECT_EQ(0, memcmp(ctx_->gains, ctx_->user_gains, sizeof(ctx_->gains)));

  // The destination comes first and the user's vector second. Both are float pointers, so the
  // compiler would not notice if they were swapped.
  auto* update = reinterpret_cast<void (*)(float*, float*, audio_devices_t)>(
      lumo_test::library_symbol("update_gains"));
  ASSERT_NE(nullptr, update);
  float user[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  float out[10];
  update(out, user, AUDIO_DEVICE_OUT_SPEAKER);
  EXPECT_EQ(0.0f, out[0]);
  EXPECT_EQ(0.0f, out[1]);
  EXPECT_EQ(3.0f, out[2]);
  update(out, user, AUDIO_DEVICE_OUT_EARPIECE);
  EXPECT_EQ(0, memcmp(out, user, sizeof(out)));
}

// The number of bands taken is the smallest of vsize, the bytes after the header and 40, divided
// by 4 and rounded down. A vsize of 11 gives 2, and 7 value bytes give 1; a result of 0 is refused
// with -22.
TEST_F(CommandTest, GainValueSizes) {
  struct size_case {
    const char* what;
    int32_t vsize;
    size_t cmd_size;  // total command bytes (header 16 + value bytes offered)
    int32_t status;
    int changed;  // leading bands that take the new value 9.0
  };
  const size_case cases[] = {
      {"ten floats", 40, 56, 0, 10},
      {"three floats", 12, 56, 0, 3},
      {"vsize 11 copies two whole floats", 11, 56, 0, 2},
      {"vsize above 40 is cut to ten", 400, 56, 0, 10},
      {"command shorter than vsize", 40, 16 + 8, 0, 2},
      {"command ends inside a float", 40, 16 + 7, 0, 1},
      {"vsize 3", 3, 56, -22, 0},
      {"vsize 0", 0, 56, -22, 0},
      {"huge vsize, header only", -1, 16, -22, 0},
      {"value shorter than a float", 40, 16 + 3, -22, 0},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written straight into the context so that every case starts from the same vector, whatever
    // the case before it left there.
    for (float& g : ctx_->user_gains) g = 1.0f;
    // The psize is absurd on purpose: the setter takes the value from byte 16 regardless, so the
    // valid cases still succeed.
    std::vector<uint8_t> cmd = param_command(0x7FFFFFFF, c.vsize, 100, std::vector<float>(10, 9.0f));
    // A copy of exactly the offered length, so that a read beyond cmd_size would leave the vector
    // instead of finding more valid gains behind it.
    std::vector<uint8_t> bounded(cmd.begin(), cmd.begin() + static_cast<long>(c.cmd_size));
    int32_t status;
    // A refused value shows in the status word only; the call itself returns 0, unlike a command
    // whose sizes are malformed.
    EXPECT_EQ(0, fx_->command_status(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(bounded.size()),
                                     bounded.data(), &status));
    EXPECT_EQ(c.status, status);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i < c.changed ? 9.0f : 1.0f, ctx_->user_gains[i]) << i;
  }
}

TEST_F(CommandTest, NonFiniteGainVectorIsRefusedWhole) {
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  ASSERT_EQ(0, fx_->set_gains({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float b : bad) {
    SCOPED_TRACE(b);
    std::vector<float> v(10, 5.0f);
    // The bad value sits behind seven good ones. Code that stored gains while checking them would
    // leave 5.0 in bands 0 to 6, and the loop below expects 3.0 everywhere.
    v[7] = b;
    stderr_capture log;
    EXPECT_EQ(-22, fx_->set_gains(v));
    EXPECT_EQ(1, count_of(log.stop(), "W/_T_lumo_eq_sfx: EFFECT_CMD_SET_PARAM: non-finite gain ignored"));
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(3.0f, ctx_->user_gains[i]);
      EXPECT_EQ(3.0f, ctx_->gains[i]);
    }
  }
}

TEST_F(CommandTest, OtherIdentifiersAreIgnoredWithStatusZero) {
  // Well formed in every respect but the identifier, 101 instead of 100, so only the identifier
  // can keep the gains from being stored.
  std::vector<uint8_t> cmd = param_command(4, 40, 101, std::vector<float>(10, 9.0f));
  int32_t status;
  EXPECT_EQ(0, fx_->command_status(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(cmd.size()), cmd.data(), &status));
  EXPECT_EQ(0, status);
  for (float g : ctx_->user_gains) EXPECT_EQ(0.0f, g);
}

TEST_F(CommandTest, PauseRequest) {
  struct pause_case {
    // vol_state and mute_state before the request, and vol_state after it. The result is 0 unless
    // vol_state is already 1 or mute_state is 2, which both leave it as it was; even the odd value
    // 7 becomes 0.
    int32_t vol_state, mute_state, after;
  };
  // Ignored while zeros are output or the gate holds the output muted; a
  // pending fade-in turns into a fade-out.
  const pause_case cases[] = {{3, 0, 0}, {3, 1, 0}, {2, 0, 0}, {0, 0, 0},
                              {1, 0, 1}, {3, 2, 3}, {2, 2, 2}, {7, 0, 0}};
  for (const pause_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vol_state << "," << c.mute_state);
    // The states are planted directly, as reaching each of them through processing would take many
    // buffers.
    ctx_->vol_state = c.vol_state;
    ctx_->mute_state = c.mute_state;
    stderr_capture log;
    EXPECT_EQ(0, fx_->request_pause());
    char line[96];
    snprintf(line, sizeof(line), "D/_T_lumo_eq_sfx: %p sid 17, LUMO_EQ_TO_PAUSE %d, %d",
             static_cast<void*>(ctx_), c.vol_state, c.mute_state);
    // The line is logged for ignored requests too, and it shows the states from before the
    // request.
    EXPECT_EQ(1, count_of(log.stop(), line));
    EXPECT_EQ(c.after, ctx_->vol_state);
  }
}

struct get_reply {
  int32_t ret;
  uint32_t reply_size;
  std::vector<uint8_t> bytes;
};

// Sends a 16-byte request that asks for a 256-byte value. The buffer always has 300 bytes whatever
// size is claimed, so a write past the claimed size lands in sentinel bytes and not in foreign
// memory.
get_reply get_param(effect_instance& fx, int32_t psize, int32_t id, uint32_t reply_size = 300) {
  std::vector<uint8_t> cmd = param_command(psize, 256, id, {});
  get_reply r;
  r.bytes.assign(300, kSentinel);
  r.reply_size = reply_size;
  r.ret = fx.command(EFFECT_CMD_GET_PARAM, 16, cmd.data(), &r.reply_size, r.bytes.data());
  return r;
}

// Reads one 32-bit word at a byte offset; the copy avoids any alignment demand.
int32_t word(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v;
  memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST_F(CommandTest, StatusText) {
  get_reply r = get_param(*fx_, 4, 201);
  EXPECT_EQ(0, r.ret);
  // The full reply is the 16-byte header plus the 256-byte value area, 272 bytes, although 300
  // were offered. The header repeats psize, vsize and id after the status.
  EXPECT_EQ(272u, r.reply_size);
  EXPECT_EQ(0, word(r.bytes, 0));
  EXPECT_EQ(4, word(r.bytes, 4));
  EXPECT_EQ(256, word(r.bytes, 8));
  EXPECT_EQ(201, word(r.bytes, 12));
  const std::string idle = "Not working!! sid: 17  dev: 0x0";
  EXPECT_EQ(idle, reinterpret_cast<const char*>(r.bytes.data() + 16));
  // The rest of the value area is left as it was.
  EXPECT_EQ(kSentinel, r.bytes[16 + idle.size() + 1]);
  EXPECT_EQ(kSentinel, r.bytes[271]);

  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  ASSERT_EQ(0, fx_->set_device(0x80));
  // Exactly the size needed, to pin the lower limit from the accepting side; 271 is refused in a
  // later test.
  r = get_param(*fx_, 4, 201, 272);
  EXPECT_EQ(0, r.ret);
  EXPECT_EQ(272u, r.reply_size);
  // The version is part of the compared text, so a change of it has to be made here as well.
  EXPECT_STREQ("sid: 17  en: 1  dev: 0x80  state: 1  mute: 0  ver: Beta 20260624_0.9",
               reinterpret_cast<const char*>(r.bytes.data() + 16));
  EXPECT_EQ(kSentinel, r.bytes[272]);
}

TEST_F(CommandTest, GetParamHeaderOnlyReplies) {
  struct header_case {
    // A psize other than 4 gives status -22 even for the known identifier 201; a psize of 4 with
    // an identifier that has no readable value gives 0.
    int32_t psize, id;
    uint32_t reply_size;
    int32_t status;
  };
  const header_case cases[] = {
      {8, 201, 300, -22}, {0, 201, 20, -22}, {-1, 201, 20, -22}, {4, 7, 20, 0}, {4, 100, 300, 0}};
  for (const header_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "psize " << c.psize << " id " << c.id);
    get_reply r = get_param(*fx_, c.psize, c.id, c.reply_size);
    // The call succeeds and the problem is told in the header's status. The reply size shrinks to
    // 16 because no value follows.
    EXPECT_EQ(0, r.ret);
    EXPECT_EQ(16u, r.reply_size);
    EXPECT_EQ(c.status, word(r.bytes, 0));
    EXPECT_EQ(c.psize, word(r.bytes, 4));
    EXPECT_EQ(256, word(r.bytes, 8));
    EXPECT_EQ(c.id, word(r.bytes, 12));
    EXPECT_EQ(kSentinel, r.bytes[16]);
  }
}

TEST_F(CommandTest, StatusTextNeedsRoomForTheWholeReply) {
  // 20 is enough for a header-only reply but not for this one, and 271 is one byte short of 272.
  // The call itself fails here and not even a header is written.
  for (uint32_t size : {20u, 100u, 271u}) {
    SCOPED_TRACE(size);
    get_reply r = get_param(*fx_, 4, 201, size);
    EXPECT_EQ(-22, r.ret);
    EXPECT_EQ(size, r.reply_size);
    EXPECT_TRUE(all_sentinel(r.bytes));
  }
}

TEST_F(CommandTest, SetDevice) {
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
  ASSERT_EQ(0, fx_->set_gains({4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
  stderr_capture first;
  EXPECT_EQ(0, fx_->set_device(AUDIO_DEVICE_OUT_SPEAKER));
  std::string text = first.stop();
  EXPECT_EQ(1, count_of(text, "D/_T_lumo_eq_sfx: EFFECT_CMD_SET_DEVICE: 0x2"));
  EXPECT_EQ(1, count_of(text, "EQ 2: 0.0, 0.0, 4.0")) << text;
  EXPECT_EQ(2u, ctx_->device);

  stderr_capture same;
  // The same device again must log nothing at all, so the gains are not sent a second time either.
  EXPECT_EQ(0, fx_->set_device(AUDIO_DEVICE_OUT_SPEAKER));
  EXPECT_EQ("", same.stop());

  stderr_capture none;
  // Device 0 is warned about and dropped, yet the command returns 0; the speaker stays the current
  // device.
  EXPECT_EQ(0, fx_->set_device(0));
  EXPECT_EQ(1, count_of(none.stop(), "W/_T_lumo_eq_sfx: EFFECT_CMD_SET_DEVICE invalid device"));
  EXPECT_EQ(2u, ctx_->device);
}

// ---- Exported predicates -----------------------------------------------------------

TEST_F(CommandTest, Predicates) {
  auto* audiomode = reinterpret_cast<int (*)(audio_mode_t)>(lumo_test::library_symbol("is_support_audiomode"));
  auto* effect = reinterpret_cast<int (*)(lumo_eq_context_t*)>(lumo_test::library_symbol("is_support_effect"));
  auto* changed = reinterpret_cast<int (*)(int*, float*)>(lumo_test::library_symbol("is_gains_changed"));
  ASSERT_TRUE(audiomode && effect && changed);
  EXPECT_EQ(1, audiomode(0));
  EXPECT_EQ(0, audiomode(2));
  EXPECT_EQ(0, audiomode(-1));

  EXPECT_EQ(0, effect(ctx_));
  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  EXPECT_EQ(1, effect(ctx_));
  // Set behind the handler's back, so the active flag still holds its old value. The predicate has
  // to look at the mode itself to return 0.
  ctx_->audio_mode = 3;
  EXPECT_EQ(0, effect(ctx_));

  // The old gains are integers and the new ones floats, so the comparison must not cut the new
  // value down: -9.5 would turn into -9 and pass as unchanged. Negative zero counts as equal to 0,
  // and a NaN counts as a change.
  int old_gains[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -9};
  float same[10] = {-0.0f, 1, 2, 3, 4, 5, 6, 7, 8, -9};
  EXPECT_EQ(0, changed(old_gains, same));
  float last[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -9.5f};
  EXPECT_EQ(1, changed(old_gains, last));
  float nan[10] = {0, 1, 2, 3, std::numeric_limits<float>::quiet_NaN(), 5, 6, 7, 8, -9};
  EXPECT_EQ(1, changed(old_gains, nan));
}

}  // namespace
