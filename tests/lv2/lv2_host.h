// A small LV2 host (lilv) for the plugin tests: one instance with its ports
// connected, run on interleaved stereo in calls of varying sizes, with
// control changes along the way.
#ifndef LUMO_TESTS_LV2_LV2_HOST_H
#define LUMO_TESTS_LV2_LV2_HOST_H

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "lv2/lv2_support.h"

namespace lumo_lv2_test {

// Called with true just before and with false just after each call of the
// plugin's `run`; null calls nothing.
extern void (*g_around_run)(bool entering);

// The host's log and URID map, recording the warnings the plugin logs.
struct HostLog {
  std::vector<std::string> uris;
  std::string warnings;
  LV2_URID_Map map = {this, &HostLog::map_uri};
  LV2_Log_Log log = {this, &HostLog::printf_, &HostLog::vprintf_};
  LV2_Feature map_feature = {LV2_URID__map, &map};
  LV2_Feature log_feature = {LV2_LOG__log, &log};
  const LV2_Feature* features[3] = {&map_feature, &log_feature, nullptr};

  static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri);
  static int vprintf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list args);
  static int printf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
};

// A control change that the host makes before the first run call that
// starts at or after `frame`.
struct Change {
  size_t frame;
  std::string symbol;
  float value;
};

// One plugin instance with its controls at their defaults, activated: the
// stereo plugin, or the one that `uri` names (the mono one, say).
class Host {
 public:
  explicit Host(double rate_hz, const LV2_Feature* const* features = nullptr,
                const char* uri = LUMO_EQ_LV2_URI);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return instance_ != nullptr; }
  void set(const std::string& symbol, float value) { controls_.at(symbols_.at(symbol)) = value; }
  void set_gains(const Gains& gains_db);
  float control(const std::string& symbol) const { return controls_.at(symbols_.at(symbol)); }
  // Deactivates and activates again, as a host does after a pause.
  void restart();
  // The URIs of the presets that the bundle lists for the plugin.
  std::vector<std::string> presets() const;
  // Loads preset `uri` as hosts do (lilv's state) and sets the controls it
  // holds; returns the symbols it set, or none when it cannot be loaded or
  // holds a value that is not a float.
  std::vector<std::string> apply_preset(const std::string& uri);

  // Runs interleaved `input` (stereo, or mono for the mono plugin) through the plugin in calls of sizes
  // drawn from `sizes` (seeded), making each change before the first call
  // that starts at or after its frame; records in `applied` the frame at
  // which each change was made. With `in_place` the host hands the plugin
  // the same buffers in and out.
  std::vector<float> run(const std::vector<float>& input, const std::vector<uint32_t>& sizes,
                         uint32_t seed, const std::vector<Change>& changes = {},
                         std::vector<size_t>* applied = nullptr, bool in_place = false);

 private:
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  int channels_ = 2;
  std::vector<float> controls_;
  std::map<std::string, uint32_t> symbols_;
};

// Host block sizes, drawn at random call by call.
extern const std::vector<uint32_t> kHostBlocks;
constexpr int kRate = 48000;
constexpr size_t kBlock = 960;
constexpr size_t kDelay = 119;  // the peak limiter's L - 1 at 48000 Hz

// A run at 48000 Hz: gains from the start, another vector later, the plugin
// disabled (the equalizer fades out) and enabled again.
struct Scenario {
  static constexpr size_t kFrames = 200 * kBlock;
  const Gains first = {6, -4, 3, -6, 2, 5, -3, 4, -2, 6};
  const Gains second = {-3, 2, 0, 5, -8, 1, 4, -2, 7, -5};
  const std::vector<float> input = stereo_noise(kFrames, 11);
  // The second vector at 1.37 s, disabled at 2.5 s, enabled at 3.3 s.
  std::vector<Change> changes() const;
};

}  // namespace lumo_lv2_test

#endif  // LUMO_TESTS_LV2_LV2_HOST_H
