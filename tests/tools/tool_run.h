// The tool run as a user runs it: a fixture that runs lumo-eq in a fresh
// temporary folder and captures both streams, and the small file helpers
// the end-to-end suites share.
#ifndef LUMO_TESTS_TOOLS_TOOL_RUN_H
#define LUMO_TESTS_TOOLS_TOOL_RUN_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert.h"
#include "design.h"

namespace tool_test {

namespace fs = std::filesystem;
using lumo_tool::Gains;

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ToolRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/lumo-eq-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with `args` (the library is given explicitly unless
  // `with_library` is false), capturing both streams, in the folder `cwd`
  // when one is given.
  RunResult run(std::vector<std::string> args, bool with_library = true, const char* library_env = nullptr,
                const char* cwd = nullptr) const {
    if (with_library) {
      args.push_back("--library");
      args.push_back(LUMO_EQ_LIBRARY_PATH);
    }
    const std::string out_path = dir_ + "/.stdout", err_path = dir_ + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      // Under the leak checker: fontconfig's caches live until exit.
      setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS_PATH, 0);
      if (library_env != nullptr) setenv("LUMO_EQ_LIBRARY", library_env, 1);
      for (const auto& e : env_) setenv(e.first.c_str(), e.second.c_str(), 1);
      if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
      std::vector<char*> argv;
      std::string tool = LUMO_EQ_TOOL_PATH;
      argv.push_back(tool.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out_path), slurp(err_path)};
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
  }

  // Names in the folder, the captured streams aside: what a run left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::string>> env_;  // set in the tool's environment
};

// ---- Files ----------------------------------------------------------------

inline void write_file(const std::string& path, int format, int rate, int channels, const void* samples, sf_count_t frames,
                char kind) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_count_t put = 0;
  if (kind == 's') put = sf_writef_short(f, static_cast<const short*>(samples), frames);
  if (kind == 'i') put = sf_writef_int(f, static_cast<const int*>(samples), frames);
  if (kind == 'f') put = sf_writef_float(f, static_cast<const float*>(samples), frames);
  ASSERT_EQ(put, frames);
  sf_close(f);
}

// Noise of one sign per sample, never zero: no digital silence anywhere.
inline std::vector<float> noise(size_t samples, float level, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.01f, 1.0f);
  std::vector<float> x(samples);
  for (size_t i = 0; i < samples; ++i) x[i] = level * u(rng) * ((rng() & 1) ? 1.0f : -1.0f);
  return x;
}

inline std::vector<int16_t> to16(const std::vector<float>& x) {
  std::vector<int16_t> s(x.size());
  for (size_t i = 0; i < x.size(); ++i) s[i] = lumo_tool::round_r16(x[i]);
  return s;
}

template <typename T>
std::vector<T> read_all(const std::string& path, SF_INFO* info_out = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (f == nullptr) return {};
  std::vector<T> x(static_cast<size_t>(info.frames * info.channels));
  if constexpr (std::is_same_v<T, short>) sf_readf_short(f, x.data(), info.frames);
  if constexpr (std::is_same_v<T, int>) sf_readf_int(f, x.data(), info.frames);
  if constexpr (std::is_same_v<T, float>) sf_readf_float(f, x.data(), info.frames);
  sf_close(f);
  if (info_out) *info_out = info;
  return x;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min({to, a.size(), b.size()});
  if (a.size() != b.size()) return false;
  return std::memcmp(a.data() + from, b.data() + from, (to - from) * sizeof(float)) == 0;
}

}  // namespace tool_test

#endif  // LUMO_TESTS_TOOLS_TOOL_RUN_H
