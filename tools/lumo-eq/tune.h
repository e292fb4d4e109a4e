// `lumo-eq tune`: the equalizer in a browser page, served by the tool
// itself on 127.0.0.1. The page only asks; everything it shows and plays is
// computed here by the tool's own code: the designed curve (as `response`
// draws it), the excerpt through the library (as `process` writes it) and
// the fit (as `fit` finds it).
//
// A local server can be reached by any page in any other tab, so every
// request must carry the secret token of the printed address or the cookie
// it turns into, name this server in its Host header (against DNS
// rebinding), and for a change of state come by POST with this server's
// Origin. No response allows another origin, bodies come with their length
// and are capped before they are read, reads time
// out, one fit runs at a time and a newer render supersedes an older one.
// No request names a file: the server reads the audio file of its command
// line, the library and its own page, which is built into the tool.
#ifndef LUMO_TOOL_TUNE_H
#define LUMO_TOOL_TUNE_H

#include <cstdint>
#include <memory>
#include <string>

#include "design.h"

namespace lumo_tool {

// The longest excerpt: every render processes all of it, and at 60 s of
// stereo at 96 kHz that still takes a fraction of a second and some tens of
// megabytes, so that the page keeps up with the sliders.
constexpr double kMaxExcerptSeconds = 60.0;
constexpr double kDefaultExcerptSeconds = 30.0;

// Bodies: a fit carries a target and a measured curve, each up to the fit's
// own 4 MB, as JSON text; every other request is a few hundred bytes.
constexpr size_t kFitBodyBytes = 9u << 20;
constexpr size_t kSmallBodyBytes = 64u << 10;
// Renders at once; a newer one that finds them busy waits for a place, and
// an older one still waiting gives its place up.
constexpr int kMaxRenders = 2;
// Seconds a connection may wait for the next bytes of a request.
constexpr int kReadTimeoutSeconds = 5;

struct TuneOptions {
  std::string input;           // the audio file; empty for the demo's programme
  double excerpt_start = 0.0;  // seconds
  double excerpt_length = kDefaultExcerptSeconds;
  std::string library;         // path of liblumo_eq.so
  uint32_t device = 0x8;       // wired headphone
  Gains gains{};               // the starting point
  std::string gains_label;
  double range_db = 15.0;      // the sliders' range, at most the tool's 40 dB
  int port = 0;                // 0: a free one
};

// "--excerpt START:LENGTH" in seconds; LENGTH above 0, at most the cap.
void parse_excerpt(const std::string& text, double* start, double* length);

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string random_token();
// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

class TuneServer {
 public:
  // Loads the library, cuts the excerpt and binds 127.0.0.1 (the port of
  // the options, or a free one); every failure is an error before serving.
  explicit TuneServer(const TuneOptions& options);
  ~TuneServer();
  TuneServer(const TuneServer&) = delete;
  TuneServer& operator=(const TuneServer&) = delete;

  int port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string address() const;
  // What is being served, for the start-up line.
  std::string description() const;

  // Serves until stop(), the page's Quit or an interrupt.
  void run();
  // Safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumo_tool

#endif  // LUMO_TOOL_TUNE_H
