// The host platform layer: log lines and their threshold, the sink, the
// environment-backed property lookup and the conversion to float.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/log_capture.h"

namespace {

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // Works on the real process environment, so the code under test sees the change through its own
  // lookup. A guard has to outlive the calls that depend on it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // Kept apart from the text so that a variable set to an empty string is restored as empty, not
    // removed.
    had_old_ = old != nullptr;
    // Copied before the variable changes, since setenv or unsetenv may invalidate the pointer
    // getenv returned.
    if (had_old_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Guards in one scope are destroyed in reverse order, so several on the same name unwind step by
  // step to the value that stood before the first.
  ~ScopedEnv() {
    if (had_old_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  // An owned copy, because the caller's name may be a temporary that is gone by the time the
  // destructor needs it.
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// Returns whatever one log call writes to standard error, empty if the line is dropped. The text
// goes through "%s", so a percent sign in it is not read as a format. GoogleTest allows one stderr
// capture at a time, so this can't be called inside another.
std::string log_to_stderr(int priority, const char* tag, const char* text) {
  testing::internal::CaptureStderr();
  lumo_log(priority, tag, "%s", text);
  return testing::internal::GetCapturedStderr();
}

TEST(PlatformLog, ThresholdFromEnvironment) {
  struct Row {
    const char* level;  // LUMO_EQ_LOG, null for unset
    int priority;
    bool shown;
  };
  // Apart from "silent", each level has a row just below its threshold and one at it. An unset or
  // unknown level must act like "warn": INFO is dropped, WARN is shown.
  const Row rows[] = {
      {nullptr, LUMO_LOG_INFO, false},  {nullptr, LUMO_LOG_WARN, true},
      {"debug", LUMO_LOG_VERBOSE, false}, {"debug", LUMO_LOG_DEBUG, true},
      {"info", LUMO_LOG_DEBUG, false},  {"info", LUMO_LOG_INFO, true},
      {"warn", LUMO_LOG_INFO, false},   {"warn", LUMO_LOG_WARN, true},
      {"error", LUMO_LOG_WARN, false},  {"error", LUMO_LOG_ERROR, true},
      {"error", LUMO_LOG_FATAL, true},  {"silent", LUMO_LOG_FATAL, false},
      {"bogus", LUMO_LOG_INFO, false},  {"bogus", LUMO_LOG_WARN, true},
  };
  for (const Row& row : rows) {
    // Set anew for each row, so the test also requires that a changed level takes effect within a
    // running process.
    ScopedEnv env("LUMO_EQ_LOG", row.level);
    std::string out = log_to_stderr(row.priority, "TAG", "hello");
    EXPECT_EQ(out.empty(), !row.shown) << (row.level ? row.level : "(unset)") << " " << row.priority;
  }
}

TEST(PlatformLog, LineFormatPerPriority) {
  ScopedEnv env("LUMO_EQ_LOG", "debug");
  // The first letter belongs to priority 2, so priority 3 picks letters[1], 'D'.
  const char letters[] = "VDIWEF";
  for (int priority = LUMO_LOG_DEBUG; priority <= LUMO_LOG_FATAL; ++priority) {
    std::string expected = std::string(1, letters[priority - 2]) + "/TARN_LUMO: a 1 2.50\n";
    testing::internal::CaptureStderr();
    lumo_log(priority, LUMO_TAG_EQ, "a %d %.2f", 1, 2.5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  }
}

TEST(PlatformLog, SinkGetsEveryLineAndStderrNone) {
  ScopedEnv env("LUMO_EQ_LOG", "silent");
  testing::internal::CaptureStderr();
  // Declared outside the block so the lines outlive the capture they are copied from.
  std::vector<lumo_test::LogLine> lines;
  {
    lumo_test::LogCapture capture;
    lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%s: %zu", "f", static_cast<size_t>(7));
    lumo_log(LUMO_LOG_ERROR, LUMO_TAG_EQ, "plain");
    lines = capture.lines();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<lumo_test::LogLine> expected = {
      {LUMO_LOG_DEBUG, "_T_lumo_eq_sfx", "f: 7"},
      {LUMO_LOG_ERROR, "TARN_LUMO", "plain"},
  };
  EXPECT_EQ(lines, expected) << lumo_test::to_string(lines);
  // Once the capture is gone, lines go to standard error again.
  EXPECT_EQ(log_to_stderr(LUMO_LOG_FATAL, "T", "x"), "");  // still silent
  // Overrides the "silent" guard, which shows that the empty result just before came from the
  // threshold and not from a sink still in place.
  ScopedEnv loud("LUMO_EQ_LOG", "warn");
  EXPECT_EQ(log_to_stderr(LUMO_LOG_ERROR, "T", "x"), "E/T: x\n");
}

TEST(PlatformProperty, EnvironmentNameAndDefault) {
  char value[LUMO_PROPERTY_VALUE_MAX];

  // The key maps to the variable name with dots turned into underscores and letters upper-cased.
  // The return value is the length of the text stored, here 1.
  ScopedEnv set("AUDIO_LUMO_EQ_DUMP", "1");
  std::memset(value, 0, sizeof value);
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, "0"), 1);
  EXPECT_STREQ(value, "1");

  ScopedEnv empty("AUDIO_LUMO_EQ_DUMP", "");
  // Filled with nonzero bytes so the comparison passes only if the call writes its own terminator.
  std::memset(value, 'x', sizeof value);
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, "0"), 1);
  EXPECT_STREQ(value, "0");

  ScopedEnv unset("AUDIO_LUMO_EQ_DUMP", nullptr);
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, "default"), 7);
  EXPECT_STREQ(value, "default");
  // The buffer still holds "default" here, so a null default must actively clear it.
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, nullptr), 0);
  EXPECT_STREQ(value, "");

  // Mixed case is upper-cased too; a key longer than any property is unset.
  ScopedEnv mixed("AUDIO_LUMO_MIXED", "m");
  EXPECT_EQ(lumo_property_get("Audio.lumo.MIXED", value, "0"), 1);
  EXPECT_STREQ(value, "m");
  const std::string long_key(300, 'k');
  ScopedEnv long_name(std::string(300, 'K').c_str(), "set");
  EXPECT_EQ(lumo_property_get(long_key.c_str(), value, "0"), 1);
  EXPECT_STREQ(value, "0");
}

TEST(PlatformProperty, LongValueCutToBuffer) {
  std::string long_value(400, 'v');
  ScopedEnv set("LUMO_TEST_LONG_KEY", long_value.c_str());
  // The 16 extra '#' bytes are a guard zone: the terminator belongs at index
  // LUMO_PROPERTY_VALUE_MAX - 1, and nothing after it may change.
  std::vector<char> buffer(LUMO_PROPERTY_VALUE_MAX + 16, '#');
  EXPECT_EQ(lumo_property_get("lumo.test.long.key", buffer.data(), "0"),
            LUMO_PROPERTY_VALUE_MAX - 1);
  EXPECT_EQ(std::string(buffer.data()), long_value.substr(0, LUMO_PROPERTY_VALUE_MAX - 1));
  for (size_t i = LUMO_PROPERTY_VALUE_MAX; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
}

TEST(PlatformFormat, IntegerScalesToFloat) {
  struct Row {
    uint32_t format;
    int32_t sample;
    double expected;  // sample / full scale, rounded once to float
  };
  // The divisor is 2^15 for 0x1, 2^23 for 0x4 and 2^31 for 0x3. INT32_MAX as 0x3 gives exactly
  // 1.0, because a float can't hold 2^31 - 1 and rounds it up.
  const Row rows[] = {
      {0x1, -32768, -1.0},
      {0x1, 32767, 32767.0 / 32768.0},
      {0x1, 1, 1.0 / 32768.0},
      {0x4, 8388608, 1.0},
      {0x4, -8388608, -1.0},
      {0x4, 1, 1.0 / 8388608.0},
      {0x4, INT32_MAX, 256.0},  // 8.24 headroom; 2^31 - 1 rounds to 2^31 as a float
      {0x3, INT32_MIN, -1.0},
      {0x3, INT32_MAX, 1.0},
      {0x3, 1, 1.0 / 2147483648.0},
      {0x3, 123456789, 123456789.0 / 2147483648.0},
  };
  for (const Row& row : rows) {
    // No row expects -7, so a call that writes nothing fails.
    float out = -7.0f;
    if (row.format == 0x1) {
      // Narrowed into a real 16-bit object, so the sample is read correctly whatever the byte
      // order.
      int16_t in = static_cast<int16_t>(row.sample);
      lumo_memcpy_by_audio_format(&out, 0x5, &in, row.format, 1);
    } else {
      lumo_memcpy_by_audio_format(&out, 0x5, &row.sample, row.format, 1);
    }
    // Exact equality is fair: dividing by a power of two loses nothing in double, which leaves the
    // cast as the only rounding.
    EXPECT_EQ(out, static_cast<float>(row.expected)) << row.format << " " << row.sample;
  }
}

TEST(PlatformFormat, FloatCopiedBitForBitAndUnknownUntouched) {
  // A NaN with a payload, negative zero, the next float above 1 and negative infinity: values that
  // arithmetic on the way could alter.
  const uint32_t bits[] = {0x7fc01234u, 0x80000000u, 0x3f800001u, 0xff800000u};
  float in[4];
  std::memcpy(in, bits, sizeof in);
  float out[4] = {};
  lumo_memcpy_by_audio_format(out, 0x5, in, 0x5, 4);
  // Compared as bytes, since a NaN never equals itself and negative zero equals positive zero.
  EXPECT_EQ(std::memcmp(out, bits, sizeof out), 0);

  float untouched[2] = {3.0f, 4.0f};
  const int16_t pcm[2] = {1, 2};
  lumo_memcpy_by_audio_format(untouched, 0x5, pcm, 0x2, 2);  // 8-bit: not provided
  lumo_memcpy_by_audio_format(untouched, 0x1, pcm, 0x1, 2);  // not to float
  EXPECT_EQ(untouched[0], 3.0f);
  EXPECT_EQ(untouched[1], 4.0f);
}

TEST(PlatformFormat, Pcm16InPlace) {
  // The float result is wider than its source: converting in place must not
  // overwrite samples it has yet to read.
  std::vector<float> storage(64);
  // The 64 samples fill the first 128 of the 256 bytes. Float i covers samples 2i and 2i + 1, so a
  // plain front-to-back loop would destroy sample 1 when writing float 0.
  auto* pcm = reinterpret_cast<int16_t*>(storage.data());
  // A ramp from -16384 to 15872 with no value repeated, so a sample read from the wrong place
  // shows up.
  for (int i = 0; i < 64; ++i) pcm[i] = static_cast<int16_t>(i * 512 - 16384);
  lumo_memcpy_by_audio_format(storage.data(), 0x5, pcm, 0x1, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(storage[i], (i * 512 - 16384) / 32768.0f) << i;
}

TEST(PlatformDumpDir, EnvironmentOrDefault) {
  {
    ScopedEnv unset("LUMO_EQ_DUMP_DIR", nullptr);
    EXPECT_STREQ(lumo_platform_dump_dir(), "/data/qmxlog/audio_dump");
  }
  ScopedEnv set("LUMO_EQ_DUMP_DIR", "/tmp/lumo dumps");
  EXPECT_STREQ(lumo_platform_dump_dir(), "/tmp/lumo dumps");
}

}  // namespace
