/*
 * Gives the tool one way to speak, fail and stop. Messages go through vline, which builds a
 * complete line before writing it, and the failure helpers throw ToolError rather than exit, so
 * destructors still run on the way out. Signals only set a flag, which ordinary code polls through
 * interrupted() or check_interrupted(). The quiet flag is plain unsynchronized state, read by the
 * messages it can silence and by the Progress constructor, so it has to be set before bars are
 * built or parallel work starts.
 */
#include "console.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <string>

namespace lumo_tool {
namespace {

bool g_quiet = false;
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

// One write per line, so that lines of parallel jobs never interleave.
void vline(FILE* stream, const char* prefix, const char* format, va_list args) {
  // Measuring the text uses up a va_list, so the first pass works on a copy and the second on args
  // itself.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(prefix);
  const size_t start = line.size();
  // The extra byte takes the terminator of the second vsnprintf and is then overwritten by the
  // newline; a formatting error (n below 0) leaves just the prefix and a newline.
  line.resize(start + static_cast<size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(&line[start], line.size() - start, format, args);
  line.back() = '\n';
  std::fputs(line.c_str(), stream);
}

}  // namespace

void fail(const std::string& message) { throw ToolError(message, kExitFailure); }
void usage_error(const std::string& message) { throw ToolError(message, kExitUsage); }

void set_quiet(bool quiet) { g_quiet = quiet; }
bool is_quiet() { return g_quiet; }

void warn(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  vline(stderr, "lumo-eq: warning: ", format, args);
  va_end(args);
}

void warn_always(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vline(stderr, "lumo-eq: warning: ", format, args);
  va_end(args);
}

void note(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  vline(stderr, "lumo-eq: note: ", format, args);
  va_end(args);
}

void say(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  vline(stdout, "", format, args);
  va_end(args);
}

// Whether to draw is settled once here; requiring total > 0 also keeps update() from dividing by
// zero.
Progress::Progress(const char* label, long long total, bool long_enough, double audio_seconds)
    : label_(label),
      total_(total),
      audio_seconds_(audio_seconds),
      shown_(long_enough && !g_quiet && total > 0 && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(long long done) {
  if (!shown_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  // The estimates need a little history before they mean anything.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char tail[64] = "";
  if (done > 0 && elapsed > 0.5) {
    // Assumes a steady pace: 25 of 100 done after 10 s gives 10 * 75 / 25 = 30, shown as 0:30
    // left.
    const double left = elapsed * static_cast<double>(total_ - done) / static_cast<double>(done);
    const int left_s = static_cast<int>(std::ceil(left));
    int at = std::snprintf(tail, sizeof tail, ", %d:%02d left", left_s / 60, left_s % 60);
    if (audio_seconds_ > 0) {
      const double speed = audio_seconds_ * static_cast<double>(done) / static_cast<double>(total_) / elapsed;
      std::snprintf(tail + at, sizeof tail - at, ", %.1fx real time", speed);
    }
  }
  // At 37 percent this draws 14 hashes and 26 spaces; the closing escape erases what a longer
  // previous line left behind.
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%%s\033[K", label_, filled,
               "########################################", kWidth - filled, "", percent, tail);
  std::fflush(stderr);
}

// Clearing shown_ makes a second call harmless, which the destructor relies on after an explicit
// finish().
void Progress::finish() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void install_interrupt_handler() {
  // Zeroed flags mean no SA_RESTART, so a blocking call may return early with EINTR.
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

void check_interrupted() {
  if (g_interrupted) throw ToolError("interrupted", kExitInterrupted);
}

// Tries 0 to 9 decimals: 0.25 fails as "0" and "0.2" and stops at "0.25". NaN never compares
// equal, so it runs through all ten tries.
std::string format_number(double value) {
  char text[64];
  for (int decimals = 0; decimals <= 9; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (static_cast<float>(std::strtod(text, nullptr)) == static_cast<float>(value)) break;
  }
  return text;
}

}  // namespace lumo_tool
