// What the tool says and how it fails: one-line errors with an exit code,
// warnings and notes that --quiet silences, and a progress bar for long runs.
#ifndef LUMO_TOOL_CONSOLE_H
#define LUMO_TOOL_CONSOLE_H

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace lumo_tool {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the run failed: a file, the library, the effect
constexpr int kExitUsage = 2;    // the command line is wrong
constexpr int kExitInterrupted = 130;

// Everything that ends a run early. The message is one line, without the
// program name; main prints it and exits with `exit_code`.
struct ToolError : std::runtime_error {
  ToolError(const std::string& message, int code) : std::runtime_error(message), exit_code(code) {}
  int exit_code;
};

[[noreturn]] void fail(const std::string& message);        // kExitFailure
[[noreturn]] void usage_error(const std::string& message); // kExitUsage

// Set once from --quiet.
void set_quiet(bool quiet);
bool is_quiet();

// printf-style lines on standard error ("lumo-eq: warning: ...", "lumo-eq: note: ...").
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A warning that --quiet does not silence: for the few facts a quiet run
// must still tell (the audio was not equalized at all).
void warn_always(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Report text on standard output, silenced by --quiet.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A bar on standard error, shown only when it is a terminal, the run is not
// quiet and the work is long enough to wait for; with the time left and,
// given the audio's length, the speed in multiples of real time.
class Progress {
 public:
  Progress(const char* label, long long total, bool long_enough, double audio_seconds = 0);
  ~Progress();
  void update(long long done);
  void finish();

 private:
  const char* label_;
  long long total_;
  double audio_seconds_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  int last_percent_ = -1;
};

// Ctrl-C and termination requests: set a flag that the long loops check, so
// that they can remove their half-written files before exiting.
void install_interrupt_handler();
bool interrupted();
void check_interrupted();  // throws ToolError with kExitInterrupted

// Fewest decimals that read back as the same float, never an exponent
// (for titles and reports).
std::string format_number(double value);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_CONSOLE_H
