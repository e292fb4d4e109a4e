// Captures the library's log lines while in scope, for tests that link the
// library's objects. Lines of every priority are kept, whatever LUMO_EQ_LOG
// says; nothing reaches standard error meanwhile.
#ifndef LUMO_TESTS_SUPPORT_LOG_CAPTURE_H
#define LUMO_TESTS_SUPPORT_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace lumo_test {

struct LogLine {
  int priority;
  std::string tag;
  std::string message;
  bool operator==(const LogLine& other) const {
    return priority == other.priority && tag == other.tag && message == other.message;
  }
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // Lines whose message is exactly `message`.
  int count(const std::string& message) const;

 private:
  static void sink(int priority, const char* tag, const char* message, void* user);
  std::vector<LogLine> lines_;
};

// For assertion messages: one "P/tag: message" line per entry.
std::string to_string(const std::vector<LogLine>& lines);

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_LOG_CAPTURE_H
