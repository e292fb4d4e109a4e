#include "console.h"

#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>

namespace lumo_tool {
namespace {

bool g_quiet = false;
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

void vline(FILE* stream, const char* prefix, const char* format, va_list args) {
  std::fputs(prefix, stream);
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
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

Progress::Progress(const char* label, long long total, bool long_enough)
    : label_(label), total_(total), shown_(long_enough && !g_quiet && total > 0 && isatty(STDERR_FILENO)) {}

Progress::~Progress() { finish(); }

void Progress::update(long long done) {
  if (!shown_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_, filled,
               "########################################", kWidth - filled, "", percent);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void install_interrupt_handler() {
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

std::string format_number(double value) {
  char text[64];
  for (int decimals = 0; decimals <= 9; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (static_cast<float>(std::strtod(text, nullptr)) == static_cast<float>(value)) break;
  }
  return text;
}

}  // namespace lumo_tool
