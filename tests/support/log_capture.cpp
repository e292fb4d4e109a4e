/*
 * Installs the object as the platform's log sink for its lifetime; the user pointer leads the
 * static callback back to it.
 */
#include "support/log_capture.h"

#include "platform/platform.h"

namespace lumo_test {

LogCapture::LogCapture() { lumo_platform_set_log_sink(&LogCapture::sink, this); }

// Clearing the sink keeps later log calls from reaching a destroyed object.
LogCapture::~LogCapture() { lumo_platform_set_log_sink(nullptr, nullptr); }

void LogCapture::sink(int priority, const char* tag, const char* message, void* user) {
  // The strings are copied, so lines outlive the caller's buffers.
  static_cast<LogCapture*>(user)->lines_.push_back({priority, tag, message});
}

int LogCapture::count(const std::string& message) const {
  int n = 0;
  for (const LogLine& line : lines_) n += line.message == message;
  return n;
}

std::string to_string(const std::vector<LogLine>& lines) {
  std::string text;
  for (const LogLine& line : lines) {
    text += std::to_string(line.priority) + "/" + line.tag + ": " + line.message + "\n";
  }
  return text;
}

}  // namespace lumo_test
