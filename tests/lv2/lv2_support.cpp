/*
 * Makes test signals, measures gain from an impulse response, reads and writes float WAV files and
 * runs external LV2 tools for the plugin tests. The pieces meet in lv2apply, which writes the
 * input to a WAV file, starts the tool through run_tool and reads its result back. File and tool
 * failures there surface as exceptions, while run_tool itself reports them by its return value.
 * Audio is interleaved throughout, so frame i of a stereo signal sits at samples 2i and 2i + 1.
 */
#include "lv2/lv2_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <stdexcept>

#include <sndfile.h>

#include "support/dynamics_support.h"

extern char** environ;

namespace lumo_lv2_test {

const int kBandCentreHz[kBands] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The first term is rate / 50, so 48000 Hz gives 960 + 119 = 1079 frames.
int expected_latency(int rate_hz) {
  switch (rate_hz) {
    case 44100: return 882 + 109;
    case 48000: return 960 + 119;
    case 96000: return 1920 + 239;
    default: return 0;  // outside 44100..96000 Hz: a plain copy
  }
}

std::vector<float> stereo_noise(size_t frames, uint32_t seed) {
  std::vector<float> out = lumo_test::noise(2 * frames, 0.4f, seed);
  for (size_t i = 0; i < frames; ++i) {
    // The tone repeats about every 511 frames (2 pi / 0.0123) and enters the two channels with
    // opposite signs.
    const float tone = 0.1f * static_cast<float>(std::sin(0.0123 * static_cast<double>(i)));
    out[2 * i] += tone;
    out[2 * i + 1] -= tone;
  }
  return out;
}

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Evaluates the Fourier sum at exactly `freq_hz`, so the frequency need not fall on an FFT bin. A
// lone sample of 0.5 with amplitude 0.5 gives 0 dB; an all-zero `h` gives minus infinity.
double measured_response_db(const std::vector<float>& h, double amplitude, double freq_hz,
                            int rate_hz) {
  const double w = 2.0 * kPi * freq_hz / rate_hz;
  std::complex<double> sum = 0.0;
  for (size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * n);
  return 20.0 * std::log10(std::abs(sum) / std::fabs(amplitude));
}

void write_float_wav(const std::string& path, const std::vector<float>& interleaved, int rate_hz,
                     int channels) {
  SF_INFO info = {};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  // Counts whole frames only: 5 samples in 2 channels make 2 frames, and the last sample is not
  // written.
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
  const sf_count_t written = sf_writef_float(file, interleaved.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path);
}

std::vector<float> read_float_wav(const std::string& path, int* rate_hz, int channels) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  // libsndfile would convert integer samples to float without complaint, so the subtype is checked
  // to keep bit-exact comparisons meaningful.
  if (info.channels != channels || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    sf_close(file);
    throw std::runtime_error(path + " is not a float file of " + std::to_string(channels) + " channels");
  }
  std::vector<float> samples(static_cast<size_t>(channels) * static_cast<size_t>(info.frames));
  const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  if (read != info.frames) throw std::runtime_error("short read from " + path);
  if (rate_hz != nullptr) *rate_hz = info.samplerate;
  return samples;
}

// Returns -1 when the pipe, the spawn or the wait fails, or when a signal ended the program.
// Standard error is not captured.
int run_tool(const std::vector<std::string>& argv, std::string* output) {
  std::vector<std::string> env_strings = {std::string("LV2_PATH=") + LUMO_LV2_PATH};
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops an inherited LV2_PATH so that the child sees just the one set above.
    if (std::string(*e).rfind("LV2_PATH=", 0) != 0) env_strings.push_back(*e);
  }
  std::vector<char*> env;
  // These pointers refer into the strings, so `env_strings` must not change until the spawn is
  // done.
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> args_c;
  for (auto& s : args) args_c.push_back(s.data());
  args_c.push_back(nullptr);

  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args_c[0], &actions, nullptr, args_c.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to close before the loop, or read would never reach end of file.
  // Reading comes before waitpid because a child facing a full pipe would block and never exit.
  close(pipe_fd[1]);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fd[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  close(pipe_fd[0]);
  // Checked only after the pipe is closed; with no child, the loop above ends at once.
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<float> lv2apply(const std::string& dir, const std::vector<float>& input, int rate_hz,
                            const Controls& controls) {
  const std::string in_path = dir + "/in.wav";
  const std::string out_path = dir + "/out.wav";
  // The file names are fixed, so a second call with the same `dir` overwrites the first call's
  // files.
  write_float_wav(in_path, input, rate_hz);
  std::vector<std::string> argv = {LV2APPLY_PATH, "-i", in_path, "-o", out_path};
  for (const auto& [symbol, value] : controls) argv.insert(argv.end(), {"-c", symbol, std::to_string(value)});
  argv.push_back("urn:lumo-eq:eq");
  std::string text;
  const int status = run_tool(argv, &text);
  if (status != 0) throw std::runtime_error("lv2apply exited with " + std::to_string(status) + ": " + text);
  int out_rate = 0;
  std::vector<float> output = read_float_wav(out_path, &out_rate);
  if (out_rate != rate_hz || output.size() != input.size()) {
    throw std::runtime_error("lv2apply wrote " + std::to_string(output.size() / 2) + " frames at " +
                             std::to_string(out_rate) + " Hz");
  }
  return output;
}

std::string temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/lumo_lv2_XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the new folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

::testing::AssertionResult same_frames(const std::vector<float>& actual, size_t actual_from,
                                       const std::vector<float>& expected, size_t expected_from,
                                       size_t frames) {
  // Guards the slices below: with 100 frames (200 samples), asking for 50 from frame 60 needs 220
  // and fails the assertion instead of reading past the end.
  if (2 * (actual_from + frames) > actual.size() || 2 * (expected_from + frames) > expected.size()) {
    return ::testing::AssertionFailure() << "frames out of range";
  }
  const auto slice = [frames](const std::vector<float>& v, size_t from) {
    return std::vector<float>(v.begin() + 2 * from, v.begin() + 2 * (from + frames));
  };
  return lumo_test::same_bits(slice(expected, expected_from), slice(actual, actual_from));
}

}  // namespace lumo_lv2_test
