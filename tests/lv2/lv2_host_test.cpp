// The plugin in a small host of our own (lilv): block sizes that vary from
// call to call, control changes while it runs, and every allocation counted
// while `run` executes.
#include <lilv/lilv.h>
#include <unistd.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/lv2_support.h"
#include "support/eq_support.h"

// Allocation counter: while `g_counting` is set, every allocation or release
// through the C library or operator new counts. The definitions are exported
// from the test binary, so they also serve the plugin that the host loads.
namespace {
bool g_counting = false;
size_t g_allocations = 0;
inline void count() {
  if (g_counting) ++g_allocations;
}
}  // namespace

#if LUMO_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count();
  return __libc_realloc(p, size);
}
void free(void* p) {
  if (p != nullptr) count();
  __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  count();
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : ENOMEM;
}
}  // extern "C"

void* operator new(size_t size) {
  count();
  if (void* p = __libc_malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p != nullptr) count();
  __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#endif

namespace lumo_lv2_test {
namespace {

constexpr const char* kUri = "urn:lumo-eq:eq";

// The one lilv world of this binary, with the build's bundle loaded.
LilvWorld* world() {
  static LilvWorld* w = [] {
    LilvWorld* created = lilv_world_new();
    LilvNode* path = lilv_new_string(created, LUMO_LV2_PATH);
    lilv_world_set_option(created, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(created);
    return created;
  }();
  return w;
}

const LilvPlugin* plugin() {
  LilvNode* uri = lilv_new_uri(world(), kUri);
  const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), uri);
  lilv_node_free(uri);
  return found;
}

// The host's log and URID map, recording what the plugin logs.
struct HostLog {
  std::vector<std::string> uris;
  std::string warnings;
  LV2_URID_Map map = {this, &HostLog::map_uri};
  LV2_Log_Log log = {this, &HostLog::printf_, &HostLog::vprintf_};
  LV2_Feature map_feature = {LV2_URID__map, &map};
  LV2_Feature log_feature = {LV2_LOG__log, &log};
  const LV2_Feature* features[3] = {&map_feature, &log_feature, nullptr};

  static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* self = static_cast<HostLog*>(handle);
    for (size_t i = 0; i < self->uris.size(); ++i) {
      if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    self->uris.push_back(uri);
    return static_cast<LV2_URID>(self->uris.size());
  }
  static int vprintf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list args) {
    auto* self = static_cast<HostLog*>(handle);
    char text[512];
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    if (type == map_uri(self, LV2_LOG__Warning)) self->warnings += text;
    return n;
  }
  static int printf_(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = vprintf_(handle, type, fmt, args);
    va_end(args);
    return n;
  }
};

// A control change that the host makes before the first run call that
// starts at or after `frame`.
struct Change {
  size_t frame;
  std::string symbol;
  float value;
};

// One plugin instance with its ports connected to the host's buffers.
class Host {
 public:
  explicit Host(double rate_hz, const LV2_Feature* const* features = nullptr) {
    static const LV2_Feature* const kNone[] = {nullptr};
    const LilvPlugin* p = plugin();
    EXPECT_NE(p, nullptr) << kUri << " not found under " << LUMO_LV2_PATH;
    if (p == nullptr) return;
    const uint32_t ports = lilv_plugin_get_num_ports(p);
    controls_.resize(ports);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
      symbols_[lilv_node_as_string(lilv_port_get_symbol(p, port))] = i;
      controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
    }
    instance_ = lilv_plugin_instantiate(p, rate_hz, features != nullptr ? features : kNone);
    EXPECT_NE(instance_, nullptr);
    if (instance_ == nullptr) return;
    for (uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
    lilv_instance_activate(instance_);
  }
  ~Host() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return instance_ != nullptr; }
  void set(const std::string& symbol, float value) { controls_.at(symbols_.at(symbol)) = value; }
  void set_gains(const Gains& gains_db) {
    for (int band = 0; band < kBands; ++band) set(kBandSymbol[band], gains_db[band]);
  }
  float control(const std::string& symbol) const { return controls_.at(symbols_.at(symbol)); }
  void restart() {
    lilv_instance_deactivate(instance_);
    lilv_instance_activate(instance_);
  }

  // Runs interleaved stereo `input` through the plugin in calls of the
  // sizes drawn from `sizes` (seeded), making each change before the first
  // call that starts at or after its frame; records in `applied` the frame
  // at which each change was made. With `in_place` the host hands the
  // plugin the same buffers in and out.
  std::vector<float> run(const std::vector<float>& input, const std::vector<uint32_t>& sizes,
                         uint32_t seed, const std::vector<Change>& changes = {},
                         std::vector<size_t>* applied = nullptr, bool in_place = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, sizes.size() - 1);
    const size_t frames = input.size() / 2;
    std::vector<float> output(input.size());
    std::vector<float> in_l(1000), in_r(1000), out_l(1000), out_r(1000);
    float* outs[2] = {in_place ? in_l.data() : out_l.data(), in_place ? in_r.data() : out_r.data()};
    lilv_instance_connect_port(instance_, symbols_.at("in_l"), in_l.data());
    lilv_instance_connect_port(instance_, symbols_.at("in_r"), in_r.data());
    lilv_instance_connect_port(instance_, symbols_.at("out_l"), outs[0]);
    lilv_instance_connect_port(instance_, symbols_.at("out_r"), outs[1]);
    size_t next_change = 0;
    for (size_t at = 0; at < frames;) {
      for (; next_change < changes.size() && changes[next_change].frame <= at; ++next_change) {
        set(changes[next_change].symbol, changes[next_change].value);
        if (applied != nullptr) applied->push_back(at);
      }
      const size_t n = std::min<size_t>(sizes[pick(rng)], frames - at);
      for (size_t i = 0; i < n; ++i) {
        in_l[i] = input[2 * (at + i)];
        in_r[i] = input[2 * (at + i) + 1];
      }
      g_counting = true;
      lilv_instance_run(instance_, static_cast<uint32_t>(n));
      g_counting = false;
      for (size_t i = 0; i < n; ++i) {
        output[2 * (at + i)] = outs[0][i];
        output[2 * (at + i) + 1] = outs[1][i];
      }
      at += n;
    }
    return output;
  }

 private:
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::map<std::string, uint32_t> symbols_;
};

const std::vector<uint32_t> kHostBlocks = {1, 7, 64, 1000};
constexpr int kRate = 48000;
constexpr size_t kBlock = 960;
constexpr size_t kDelay = 119;  // the peak limiter's L - 1 at 48000 Hz

TEST(Lv2Host, LatencyPortReportsBlockPlusLimiterDelay) {
  for (int rate : {44100, 48000, 96000, 32000, 192000}) {
    Host host(rate);
    ASSERT_TRUE(host.ok()) << rate;
    host.run(stereo_noise(10, 1), {10}, 1);
    EXPECT_EQ(host.control("latency"), static_cast<float>(expected_latency(rate))) << rate;
  }
}

TEST(Lv2Host, UnsupportedRateSaysSoThroughTheHostLogAndCopies) {
  HostLog log;
  Host host(32000, log.features);
  ASSERT_TRUE(host.ok());
  EXPECT_NE(log.warnings.find("32000 Hz"), std::string::npos) << log.warnings;
  EXPECT_NE(log.warnings.find("unequalized"), std::string::npos) << log.warnings;
  host.set("band_1khz", 9.0f);
  const std::vector<float> input = stereo_noise(5000, 2);
  EXPECT_EQ(first_difference(host.run(input, kHostBlocks, 3), 0, input, 0, 5000), -1);
  // At a rate it equalizes, nothing is logged.
  HostLog quiet;
  Host fine(48000, quiet.features);
  EXPECT_EQ(quiet.warnings, "");
}

// The scenario of the next tests, at 48000 Hz: gains from the start, another
// vector later, the plugin disabled (the equalizer fades out), enabled again.
struct Scenario {
  static constexpr size_t kFrames = 200 * kBlock;
  const Gains first = {6, -4, 3, -6, 2, 5, -3, 4, -2, 6};
  const Gains second = {-3, 2, 0, 5, -8, 1, 4, -2, 7, -5};
  const std::vector<float> input = stereo_noise(kFrames, 11);
  const std::vector<Change> changes = [this] {
    std::vector<Change> list;
    for (int band = 0; band < kBands; ++band) list.push_back({65760, kBandSymbol[band], second[band]});
    list.push_back({120000, "enabled", 0.0f});
    list.push_back({158400, "enabled", 1.0f});
    return list;
  }();
};

// The EQ wrapper run directly on fixed 960-frame blocks, given each vector
// at the block that the plugin's FIFO was filling when the host changed it.
std::vector<float> wrapper_on_blocks(const Scenario& s, size_t second_block, size_t off_block,
                                     size_t on_block) {
  lumo_test::Wrapper wrapper(kRate);
  std::vector<float> out = s.input;
  const std::vector<float> zeros(kBands, 0.0f);
  for (size_t block = 0; block < Scenario::kFrames / kBlock; ++block) {
    if (block == 0) wrapper.set({s.first.begin(), s.first.end()});
    if (block == second_block || block == on_block) wrapper.set({s.second.begin(), s.second.end()});
    if (block == off_block) wrapper.set(zeros);
    eq_wrapper_process(wrapper.handle(), out.data() + 2 * block * kBlock, kBlock);
  }
  return out;
}

// Whatever the host's block sizes, the plugin is the EQ wrapper on fixed
// 20 ms blocks, bit for bit, shifted by one block: fade blocks included.
// Only while the equalizer passes audio through does the plugin delay it by
// the limiter's L - 1 frames itself, so the latency stays the same; the
// block after a fade-out starts by repeating the last L - 1 frames the
// wrapper gave out.
TEST(Lv2Host, VaryingBlocksAreTheWrapperOnFixedBlocks) {
  const Scenario s;
  Host host(kRate);
  ASSERT_TRUE(host.ok());
  host.set_gains(s.first);
  std::vector<size_t> applied;
  const std::vector<float> out = host.run(s.input, kHostBlocks, 5, s.changes, &applied);
  ASSERT_EQ(applied.size(), s.changes.size());
  const size_t second = applied[0] / kBlock;
  const size_t off = applied[kBands] / kBlock;
  const size_t on = applied[kBands + 1] / kBlock;
  const std::vector<float> ref = wrapper_on_blocks(s, second, off, on);

  // Equalizing, fading in, changing and fading out: the wrapper's output.
  EXPECT_EQ(first_difference(out, kBlock, ref, 0, (off + 1) * kBlock), -1);
  // Passing through: the tail of the fade-out block again, then the input
  // delayed by the full latency.
  EXPECT_EQ(first_difference(out, (off + 2) * kBlock, ref, (off + 1) * kBlock - kDelay, kDelay), -1);
  const size_t dry_from = (off + 2) * kBlock + kDelay;
  EXPECT_EQ(first_difference(out, dry_from, s.input, dry_from - kBlock - kDelay,
                             (on + 1) * kBlock - dry_from),
            -1);
  // Fading in again and equalizing to the end.
  EXPECT_EQ(first_difference(out, (on + 1) * kBlock, ref, on * kBlock,
                             Scenario::kFrames - (on + 1) * kBlock),
            -1);
}

// The plugin next to the whole effect as lumo-eq runs it (960-frame float
// buffers through the framework's interface): from the second block after
// the first fade on, the same samples, one block later. A gain change in
// the middle is made at the same block in both.
TEST(Lv2Host, VaryingBlocksAreTheEffectAsTheToolRunsIt) {
  if (access(LUMO_EQ_TOOL_PATH, X_OK) != 0) GTEST_SKIP() << "lumo-eq is not built";
  const Scenario s;
  const std::string dir = temp_dir();
  struct Row {
    const char* device;
    bool loudspeaker;
  };
  for (const Row& row : {Row{"headphone", false}, Row{"speaker", true}}) {
    SCOPED_TRACE(row.device);
    Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.set_gains(s.first);
    host.set("loudspeaker", row.loudspeaker ? 1.0f : 0.0f);
    std::vector<Change> change;
    for (int band = 0; band < kBands; ++band) change.push_back({72000, kBandSymbol[band], s.second[band]});
    std::vector<size_t> applied;
    const std::vector<float> plugin_out = host.run(s.input, kHostBlocks, 31, change, &applied);
    ASSERT_FALSE(applied.empty());
    const size_t change_block = applied[0] / kBlock;

    const auto list = [](const Gains& g) {
      std::string text;
      for (int band = 0; band < kBands; ++band) text += (band ? "," : "") + std::to_string(g[band]);
      return text;
    };
    char at[32];
    // Half a frame early: the first buffer starting at or after it is that block.
    std::snprintf(at, sizeof at, "%.9f", (change_block * kBlock - 0.5) / kRate);
    write_float_wav(dir + "/in.wav", s.input, kRate);
    std::string text;
    ASSERT_EQ(run_tool({LUMO_EQ_TOOL_PATH, "process", dir + "/in.wav", dir + "/out.wav", "--frames",
                        "960", "--format", "float", "--device", row.device, "--gains", list(s.first),
                        "--gains-at", std::string(at) + ":" + list(s.second), "--quiet"},
                       &text),
              0)
        << text;
    const std::vector<float> tool_out = read_float_wav(dir + "/out.wav");
    ASSERT_EQ(tool_out.size(), s.input.size());
    EXPECT_EQ(first_difference(plugin_out, 3 * kBlock, tool_out, 2 * kBlock,
                               Scenario::kFrames - 3 * kBlock),
              -1);
  }
  std::filesystem::remove_all(dir);
}

TEST(Lv2Host, RunAllocatesNothing) {
#if !LUMO_COUNT_ALLOCATIONS
  GTEST_SKIP() << "a sanitizer build has its own allocator";
#else
  const Scenario s;
  g_allocations = 0;
  g_counting = true;
  Host host(kRate);
  g_counting = false;
  ASSERT_TRUE(host.ok());
  // The counter sees the plugin's own allocations: instantiation makes some.
  EXPECT_GT(g_allocations, 0u);
  host.set_gains(s.first);
  host.set("loudspeaker", 1.0f);
  g_allocations = 0;
  host.run(s.input, kHostBlocks, 9, s.changes);
  EXPECT_EQ(g_allocations, 0u);
#endif
}

// Buffers shared between input and output, a restart after deactivation,
// and control values outside their range change nothing that they should not.
TEST(Lv2Host, InPlaceRestartAndMalformedControls) {
  const Scenario s;
  const std::vector<float> input(s.input.begin(), s.input.begin() + 2 * 40 * kBlock);
  Host host(kRate);
  ASSERT_TRUE(host.ok());
  host.set_gains(s.first);
  const std::vector<float> expected = host.run(input, kHostBlocks, 21);

  // In place, and again after the host deactivates and activates: the
  // plugin starts afresh, as the first run did.
  host.restart();
  EXPECT_EQ(first_difference(host.run(input, kHostBlocks, 22, {}, nullptr, true), 0, expected, 0,
                             input.size() / 2),
            -1);

  // NaN reads as the default, everything else is held to -15..+15 dB.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Host wild(kRate);
  Host tame(kRate);
  const Gains wild_gains = {nan, inf, -inf, 1e30f, -40.0f, 3.0f, 15.0f, -15.0f, 16.0f, nan};
  const Gains tame_gains = {0.0f, 15.0f, -15.0f, 15.0f, -15.0f, 3.0f, 15.0f, -15.0f, 15.0f, 0.0f};
  wild.set_gains(wild_gains);
  wild.set("loudspeaker", nan);
  wild.set("enabled", nan);
  tame.set_gains(tame_gains);
  EXPECT_EQ(first_difference(wild.run(input, kHostBlocks, 23), 0, tame.run(input, {64}, 24), 0,
                             input.size() / 2),
            -1);
}

}  // namespace
}  // namespace lumo_lv2_test
