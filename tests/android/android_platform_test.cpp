// The Android flavour of the platform layer, compiled against the platform's
// own log library (Debian's liblog, built for Linux, which prints each line
// to standard error) and cutils headers. The property store and the format
// copy are test stand-ins (standins.h): what is checked of them is only what
// the layer hands on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/platform.h"
#include "standins.h"
#include "support/log_capture.h"

namespace {

TEST(AndroidPlatformLog, LinesReachLiblog) {
  struct Row {
    int priority;
    const char* level;  // liblog's letter for the priority
  };
  const Row rows[] = {{LUMO_LOG_WARN, "W"}, {LUMO_LOG_ERROR, "E"}};
  for (const Row& row : rows) {
    testing::internal::CaptureStderr();
    lumo_log(row.priority, LUMO_TAG_EQ, "a %d %.2f", 1, 2.5);
    const std::string out = testing::internal::GetCapturedStderr();
    // liblog's line: "<tag> <level> <date> <time> <pid> <tid> <message>".
    EXPECT_EQ(out.rfind(std::string("TARN_LUMO ") + row.level + " ", 0), 0u) << out;
    const std::string tail = " a 1 2.50\n";
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  }
}

TEST(AndroidPlatformLog, SinkTakesLinesInsteadOfLiblog) {
  testing::internal::CaptureStderr();
  std::vector<lumo_test::LogLine> lines;
  {
    lumo_test::LogCapture capture;
    lumo_log(LUMO_LOG_ERROR, LUMO_TAG_EFFECT, "%s: %zu", "f", static_cast<size_t>(7));
    lines = capture.lines();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<lumo_test::LogLine> expected = {{LUMO_LOG_ERROR, "_T_lumo_eq_sfx", "f: 7"}};
  EXPECT_EQ(lines, expected) << lumo_test::to_string(lines);
}

TEST(AndroidPlatformProperty, ReadThroughPropertyGet) {
  char value[LUMO_PROPERTY_VALUE_MAX] = {};
  lumo_android_test::clear_properties();
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, "0"), 1);
  EXPECT_STREQ(value, "0");
  EXPECT_EQ(lumo_android_test::last_property_key(), "audio.lumo.eq.dump");

  lumo_android_test::set_property("audio.lumo.eq.dump", "17");
  EXPECT_EQ(lumo_property_get("audio.lumo.eq.dump", value, "0"), 2);
  EXPECT_STREQ(value, "17");
  lumo_android_test::clear_properties();
}

TEST(AndroidPlatformFormat, CopyHandsOnItsArguments) {
  const uint32_t formats[] = {0x1, 0x3, 0x4, 0x5, 0xFFFFFFFFu};
  float dst[4];
  const int32_t src[4] = {};
  for (uint32_t format : formats) {
    lumo_android_test::FormatCopyCall& call = lumo_android_test::format_copy_calls();
    call = {};
    lumo_memcpy_by_audio_format(dst, 5, src, format, 4);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.dst, dst);
    EXPECT_EQ(call.dst_format, 5u);
    EXPECT_EQ(call.src, src);
    EXPECT_EQ(call.src_format, format);
    EXPECT_EQ(call.count, 4u);
  }
}

TEST(AndroidPlatformDump, FolderIsTheDevicePath) {
  // The host's override does not exist on a device.
  setenv("LUMO_EQ_DUMP_DIR", "/tmp", 1);
  EXPECT_STREQ(lumo_platform_dump_dir(), "/data/qmxlog/audio_dump");
  unsetenv("LUMO_EQ_DUMP_DIR");
}

}  // namespace
