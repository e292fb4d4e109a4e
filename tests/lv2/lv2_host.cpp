/*
 * Loads a plugin through lilv and drives it as a host would, in blocks of varied length. The
 * constructor gives each port a float and activates the instance; gains, preset values and timed
 * changes then reach the plugin through set(). run() copies interleaved audio through buffers that
 * live for one call, so it reconnects the audio ports every time. One lilv world serves the whole
 * process, and HostLog supplies URI numbers to preset loading and collects logged warnings.
 */
#include "lv2/lv2_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>

namespace lumo_lv2_test {

// When set, called with true right before the plugin runs a block and false right after, so the
// copying in run() falls outside the pair.
void (*g_around_run)(bool entering) = nullptr;
const std::vector<uint32_t> kHostBlocks = {1, 7, 64, 1000};

namespace {

// The one lilv world of the process, reading the build's bundle.
LilvWorld* world() {
  static LilvWorld* w = [] {
    LilvWorld* created = lilv_world_new();
    LilvNode* path = lilv_new_string(created, LUMO_LV2_PATH);
    // Must come before the load, which searches the path set at that moment.
    lilv_world_set_option(created, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(created);
    return created;
  }();
  return w;
}

// Null when the URI is unknown. The world owns the result, so callers must not free it.
const LilvPlugin* find_plugin(const char* uri_text) {
  LilvNode* uri = lilv_new_uri(world(), uri_text);
  const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), uri);
  lilv_node_free(uri);
  return found;
}

}  // namespace

// A URI's number is its position plus one, because LV2 reserves 0 for failure: the first URI gets
// 1, the next new one 2, and a repeat of the first gets 1 again. Numbers hold within one HostLog
// only.
LV2_URID HostLog::map_uri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* self = static_cast<HostLog*>(handle);
  for (size_t i = 0; i < self->uris.size(); ++i) {
    if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  self->uris.push_back(uri);
  return static_cast<LV2_URID>(self->uris.size());
}

int HostLog::vprintf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list args) {
  auto* self = static_cast<HostLog*>(handle);
  char text[512];
  // Text beyond 511 characters is cut, yet n still counts the full length.
  const int n = std::vsnprintf(text, sizeof text, fmt, args);
  if (type == map_uri(self, LV2_LOG__Warning)) self->warnings += text;
  return n;
}

int HostLog::printf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vprintf_(handle, type, fmt, args);
  va_end(args);
  return n;
}

Host::Host(double rate_hz, const LV2_Feature* const* features, const char* uri) {
  static const LV2_Feature* const kNone[] = {nullptr};
  const LilvPlugin* p = plugin_ = find_plugin(uri);
  EXPECT_NE(p, nullptr) << uri << " not found under " << LUMO_LV2_PATH;
  if (p == nullptr) return;
  const uint32_t ports = lilv_plugin_get_num_ports(p);
  // Sized once, before connecting: the plugin keeps pointers to these elements, so a later resize
  // could leave them dangling.
  controls_.resize(ports);
  std::vector<float> defaults(ports);
  lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
    symbols_[lilv_node_as_string(lilv_port_get_symbol(p, port))] = i;
    // lilv reports NaN for a port without a default.
    controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
  }
  channels_ = symbols_.count("in") != 0 ? 1 : 2;
  instance_ = lilv_plugin_instantiate(p, rate_hz, features != nullptr ? features : kNone);
  EXPECT_NE(instance_, nullptr);
  if (instance_ == nullptr) return;
  for (uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
  lilv_instance_activate(instance_);
}

Host::~Host() {
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

void Host::set_gains(const Gains& gains_db) {
  for (int band = 0; band < kBands; ++band) set(kBandSymbol[band], gains_db[band]);
}

// Activation resets the plugin's signal history; port connections and control values stay.
void Host::restart() {
  lilv_instance_deactivate(instance_);
  lilv_instance_activate(instance_);
}

std::vector<std::string> Host::presets() const {
  LilvNode* preset_class = lilv_new_uri(world(), LV2_PRESETS__Preset);
  LilvNodes* related = lilv_plugin_get_related(plugin_, preset_class);
  std::vector<std::string> uris;
  LILV_FOREACH (nodes, i, related) uris.push_back(lilv_node_as_uri(lilv_nodes_get(related, i)));
  lilv_nodes_free(related);
  lilv_node_free(preset_class);
  return uris;
}

namespace {

struct PresetValues {
  Host* host;
  LV2_URID float_type;
  std::vector<std::string> symbols;
  bool all_floats = true;
};

void set_preset_value(const char* symbol, void* user_data, const void* value, uint32_t size,
                      uint32_t type) {
  auto* values = static_cast<PresetValues*>(user_data);
  // A value of another type is skipped but the rest are still set, so apply_preset() can return an
  // empty list after changing some controls.
  if (type != values->float_type || size != sizeof(float)) {
    values->all_floats = false;
    return;
  }
  values->host->set(symbol, *static_cast<const float*>(value));
  values->symbols.push_back(symbol);
}

}  // namespace

std::vector<std::string> Host::apply_preset(const std::string& uri) {
  HostLog log;
  LilvNode* node = lilv_new_uri(world(), uri.c_str());
  // Loads the preset's own data, which the state below is built from.
  lilv_world_load_resource(world(), node);
  LilvState* state = lilv_state_new_from_world(world(), &log.map, node);
  lilv_node_free(node);
  if (state == nullptr) return {};
  // The type number must come from the same log whose map built the state, or the comparison in
  // set_preset_value() would mean nothing.
  PresetValues values = {this, HostLog::map_uri(&log, LV2_ATOM__Float), {}};
  lilv_state_emit_port_values(state, set_preset_value, &values);
  lilv_state_free(state);
  if (!values.all_floats) return {};
  return values.symbols;
}

// `sizes` needs at least one entry and a positive one to make progress. The same seed and sizes
// repeat the same block sequence.
std::vector<float> Host::run(const std::vector<float>& input, const std::vector<uint32_t>& sizes,
                             uint32_t seed, const std::vector<Change>& changes,
                             std::vector<size_t>* applied, bool in_place) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, sizes.size() - 1);
  const size_t channels = static_cast<size_t>(channels_);
  const size_t frames = input.size() / channels;
  const uint32_t longest = *std::max_element(sizes.begin(), sizes.end());
  std::vector<float> output(input.size());
  std::vector<float> in_l(longest), in_r(longest), out_l(longest), out_r(longest);
  float* ins[2] = {in_l.data(), in_r.data()};
  // In place, the plugin overwrites its input, which is refilled before the next block.
  float* outs[2] = {in_place ? in_l.data() : out_l.data(), in_place ? in_r.data() : out_r.data()};
  if (channels == 1) {
    lilv_instance_connect_port(instance_, symbols_.at("in"), ins[0]);
    lilv_instance_connect_port(instance_, symbols_.at("out"), outs[0]);
  } else {
    lilv_instance_connect_port(instance_, symbols_.at("in_l"), ins[0]);
    lilv_instance_connect_port(instance_, symbols_.at("in_r"), ins[1]);
    lilv_instance_connect_port(instance_, symbols_.at("out_l"), outs[0]);
    lilv_instance_connect_port(instance_, symbols_.at("out_r"), outs[1]);
  }
  size_t next_change = 0;
  for (size_t at = 0; at < frames;) {
    // Changes wait for a block start: with blocks of 64, one at frame 100 is applied at 128, and
    // `applied` records 128. One due after the last block's start is not applied.
    for (; next_change < changes.size() && changes[next_change].frame <= at; ++next_change) {
      set(changes[next_change].symbol, changes[next_change].value);
      if (applied != nullptr) applied->push_back(at);
    }
    const size_t n = std::min<size_t>(sizes[pick(rng)], frames - at);
    for (size_t i = 0; i < n; ++i) {
      for (size_t ch = 0; ch < channels; ++ch) ins[ch][i] = input[channels * (at + i) + ch];
    }
    if (g_around_run != nullptr) g_around_run(true);
    lilv_instance_run(instance_, static_cast<uint32_t>(n));
    if (g_around_run != nullptr) g_around_run(false);
    for (size_t i = 0; i < n; ++i) {
      for (size_t ch = 0; ch < channels; ++ch) output[channels * (at + i) + ch] = outs[ch][i];
    }
    at += n;
  }
  return output;
}

// Kept in ascending frame order, since run() stops at the first change still ahead and would delay
// an earlier one listed behind it.
std::vector<Change> Scenario::changes() const {
  std::vector<Change> list;
  for (int band = 0; band < kBands; ++band) list.push_back({65760, kBandSymbol[band], second[band]});
  list.push_back({120000, "enabled", 0.0f});
  list.push_back({158400, "enabled", 1.0f});
  return list;
}

}  // namespace lumo_lv2_test
