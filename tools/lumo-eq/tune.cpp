#include "tune.h"

#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "audio_file.h"
#include "console.h"
#include "convert.h"
#include "demo.h"
#include "effect_host.h"
#include "fit.h"
#include "fit_command.h"
#include "lv2_preset.h"
#include "options.h"
#include "process.h"
#include "target.h"
#include "tune_export.h"
#include "tune_page.h"

namespace lumo_tool {

using nlohmann::json;

// Splits at the first colon and writes both results together at the end, after the checks: "5:20"
// gives start 5 and length 20. A start of 0 is accepted, a length of 0 is not.
void parse_excerpt(const std::string& text, double* start, double* length) {
  const size_t colon = text.find(':');
  double s = 0.0, l = 0.0;
  if (colon == std::string::npos || !read_finite_number(text.substr(0, colon), &s) ||
      !read_finite_number(text.substr(colon + 1), &l) || s < 0.0 || !(l > 0.0)) {
    usage_error("--excerpt needs START:LENGTH in seconds (START 0 or more, LENGTH above 0), got '" + text + "'");
  }
  if (l > kMaxExcerptSeconds) {
    usage_error("--excerpt: LENGTH is at most 60 s (every change renders the whole excerpt), got '" + text + "'");
  }
  *start = s;
  *length = l;
}

// Makes 16 random bytes into 32 hexadecimal digits, high half first, so 0xa7 becomes "a7". Digits
// of this kind need no escaping in the address or the cookie that carry them.
std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes
    // on from what it has until all 16 are there.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(std::string("no random bytes from the system: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Goes through every byte and collects the differences instead of stopping at the first one, so
// the time taken doesn't tell how much of a guess was right. A missing cookie arrives as an empty
// string and fails on its length.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;  // the length is no secret: always 32
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// A request the server refuses: its status and the message the page shows.
struct Refusal {
  int status;
  std::string message;
};

// Refusal is not derived from ToolError, so the ToolError handlers in fit() and exported() let it
// through, and it reaches the server's exception handler with its own status.
[[noreturn]] void refuse(int status, const std::string& message) { throw Refusal{status, message}; }

// The curve's frequencies: 48 a octave from 20 Hz to just below the Nyquist
// frequency, on the log axis the page draws.
std::vector<double> curve_frequencies(int rate) {
  std::vector<double> freq;
  const double top = 0.98 * rate / 2.0;
  // Each step multiplies by the 48th root of 2. At 48000 Hz the top is 23520 Hz, so the loop gives
  // 490 points and the top itself is added as the 491st, a shorter step than the others.
  for (double f = 20.0; f < top; f *= std::pow(2.0, 1.0 / 48.0)) freq.push_back(f);
  freq.push_back(top);
  return freq;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Not "application/json" alone: the library would compress it at its
  // slowest setting, for a connection that never leaves the machine.
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

// Only the start of the type is compared, so "application/json; charset=utf-8" passes. Handlers
// can rely on getting an object, since arrays and bare values are refused here.
json parse_body(const httplib::Request& req) {
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    refuse(415, "the body must be JSON (Content-Type: application/json)");
  }
  // With exceptions turned off, a syntax error gives a discarded value, which becomes a 400
  // instead of the 500 a library exception would end in.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) refuse(400, "the body is not valid JSON");
  if (!body.is_object()) refuse(400, "the body must be a JSON object");
  return body;
}

// The result refers into `body`, which must outlive it. A member whose value is null counts as
// present and is left to the caller's type check.
const json& member(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) refuse(400, std::string("'") + name + "' is missing");
  return *it;
}

// The limit counts bytes of the decoded string, not characters, and applies to this one member;
// the size of the whole body is checked earlier, in gate().
std::string text_member(const json& body, const char* name, size_t max_bytes) {
  const json& v = member(body, name);
  if (!v.is_string()) refuse(400, std::string("'") + name + "' must be a string");
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() > max_bytes) refuse(413, std::string("'") + name + "' is too long");
  return s;
}

// A file name from the page, for messages only: its last component, printable, bounded.
std::string display_name(const json& body, const char* name, const char* fallback) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return fallback;
  std::string s = it->get<std::string>();
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= 120) break;
    // Control characters are dropped, so a name can't break a message into lines. Bytes above 0x7f
    // are kept, as they belong to UTF-8 letters.
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  return out.empty() ? fallback : out;
}

}  // namespace

// The state behind TuneServer. What cut_excerpt() and bind() fill in is fixed before the first
// request, so handlers read it without a lock; only the fit and render members below change while
// serving.
struct TuneServer::Impl {
  TuneOptions options;
  std::string token;
  // Depends on the port, so it is empty until bind() knows which one it got.
  std::string cookie_name;
  int port = 0;
  std::string source_name;  // the file's name, or the programme's
  MemoryFile excerpt;       // the excerpt as its own WAV file
  int rate = 48000;
  int channels = 2;
  long long frames = 0;
  const char* depth = "16-bit";
  httplib::Server server;

  // Held for the whole of a fit, and only ever tried, not waited for.
  std::mutex fit_mutex;
  // Guards renders_running; render_free is waited on with it.
  std::mutex render_mutex;
  std::condition_variable render_free;
  int renders_running = 0;
  // The number of the newest render request. It is raised without render_mutex, hence atomic.
  std::atomic<uint64_t> render_ticket{0};

  explicit Impl(const TuneOptions& o) : options(o), token(random_token()) {}

  void cut_excerpt();
  void bind();
  void add_routes();
  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res);

  Gains gains_of(const json& body) const;
  uint32_t device_of(const json& body) const;

  json state() const;
  json curve(const Gains& gains, uint32_t device) const;
  void render(const httplib::Request& req, httplib::Response& res);
  void fit(const httplib::Request& req, httplib::Response& res);
  void exported(const httplib::Request& req, httplib::Response& res);
};

// Fills in the source, format and length that state(), curve() and description() report, so it
// must run before them. The rate and channel count are those of the input, not converted.
void TuneServer::Impl::cut_excerpt() {
  // The programme goes through a 16-bit WAV file, as `demo` writes it.
  MemoryFile programme;
  if (options.input.empty()) {
    source_name = "the demo programme";
    AudioWriter writer("input.wav", &programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kDemoRateHz, 2);
    write_demo_programme(writer);
  } else {
    source_name = options.input;
  }
  std::unique_ptr<AudioReader> reader = options.input.empty()
                                            ? std::make_unique<AudioReader>("input.wav", &programme)
                                            : std::make_unique<AudioReader>(options.input);
  rate = reader->sample_rate();
  channels = reader->channels();
  if (channels > 2) {
    fail("'" + source_name + "' has " + std::to_string(channels) + " channels; the effect is stereo and takes one or two");
  }
  // Rounds to the nearest frame: 1.5 s at 44100 Hz is frame 66150. A start equal to the file's
  // length is refused too, as no frame would be left.
  const long long first = std::llround(options.excerpt_start * rate);
  if (first >= reader->frames()) {
    fail("--excerpt starts at " + format_number(options.excerpt_start) + " s, beyond the end of '" + source_name +
         "' (" + format_number(static_cast<double>(reader->frames()) / rate) + " s)");
  }
  // A length that runs past the end is shortened, not refused: 5 s from 8 s in a 10 s file at
  // 48000 Hz asks for 240000 frames and gets 96000, which is 2 s.
  const long long wanted = std::min(std::llround(options.excerpt_length * rate), reader->frames() - first);
  if (first > 0) reader->seek(first);
  // The excerpt as `process` would get it from a file of its own: the same
  // samples in a WAV file at the input's depth.
  const int format = choose_output_format("excerpt.wav", reader->format(), false, reader->sample_class(), rate, channels);
  AudioWriter writer("excerpt.wav", &excerpt, format, rate, channels);
  const long long chunk = 4096;
  // Two 32-bit words for each sample leave room for samples of up to 64 bits: 16384 words for a
  // stereo chunk.
  std::vector<uint32_t> buffer(static_cast<size_t>(chunk * channels * 2));
  long long done = 0;
  while (done < wanted) {
    const long long got = reader->read(buffer.data(), std::min(chunk, wanted - done));
    // A file may hold fewer frames than its header says. The excerpt then ends there, and `frames`
    // takes the number really copied.
    if (got <= 0) break;
    writer.write(buffer.data(), got);
    done += got;
  }
  writer.commit();
  frames = done;
  depth = depth_text(writer.sample_class());
}

// Sets the limits and socket options before binding, because the library applies the options when
// it creates the socket. On return the port is bound but nothing is answered until run().
void TuneServer::Impl::bind() {
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kReadTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kReadTimeoutSeconds);
  // One limit for the whole server; gate() applies the cap of each route.
  server.set_payload_max_length(kFitBodyBytes);
  // A reply goes out as its header and its body: without this the body
  // waits for the browser's delayed acknowledgement of the header, tens of
  // milliseconds on every curve.
  server.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, under which a second
  // server could bind the same port and take half of the first's requests.
  server.set_socket_options([](socket_t sock) {
    // Lets a restarted server take its port again while old connections on it are still timing
    // out.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Port 0 means any free port, and the library returns the one it got. A port asked for by number
  // is taken or the start fails, with no other tried.
  if (options.port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) fail("cannot listen on 127.0.0.1: no free port");
  } else {
    if (!server.bind_to_port("127.0.0.1", options.port)) {
      fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno));
    }
    port = options.port;
  }
  // A cookie holds for a host whatever the port: the port in its name keeps
  // two servers on one machine from reading each other's.
  cookie_name = "lumo_eq_tune_" + std::to_string(port);
}

namespace {

// One allowed method and path, with the largest body it takes in bytes. gate() refuses what the
// table lacks, so a new path needs an entry here as well as a handler in add_routes().
struct Route {
  const char* method;
  const char* path;
  size_t body_cap;
};

// Every path the server answers. GET reads; every change comes by POST.
const Route kRoutes[] = {
    {"GET", "/", 0},
    {"GET", "/tune.js", 0},
    {"GET", "/tune.css", 0},
    {"GET", "/api/state", 0},
    {"GET", "/api/original.wav", 0},
    {"POST", "/api/curve", kSmallBodyBytes},
    {"POST", "/api/render", kSmallBodyBytes},
    {"POST", "/api/fit", kFitBodyBytes},
    {"POST", "/api/export", kSmallBodyBytes},
    {"POST", "/api/quit", kSmallBodyBytes},
};

void add_common_headers(httplib::Response& res) {
  // One reply can come through here several times, from gate(), the error or exception handler and
  // the post-routing handler. The library adds a header again instead of replacing it, so the
  // first one set serves as the mark that the work is done.
  if (res.has_header("Content-Security-Policy")) return;
  // The page plays decoded audio from blobs; nothing else leaves 'self'.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; media-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; "
                 "form-action 'none'");
  // The page's first address holds the token in its query; this keeps the browser from passing it
  // on as a referrer.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

// The value of cookie `name` in the request's Cookie headers, or "".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const size_t count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      const std::string pair = trim_text(header.substr(at, end - at));
      const size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) return pair.substr(eq + 1);
      at = end + 1;
    }
  }
  return "";
}

}  // namespace

// Runs before routing. Handled means the reply is complete and no handler runs; Unhandled lets the
// request go on. The secret is checked before the path, so a caller without it can't learn which
// paths exist.
httplib::Server::HandlerResponse TuneServer::Impl::gate(const httplib::Request& req, httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  add_common_headers(res);
  const std::string p = std::to_string(port);
  const std::string host = req.get_header_value("Host");
  // The browser puts the name it was given into Host, so a page reached under another name that
  // resolves to this machine is refused even though the connection is local.
  if (req.get_header_value_count("Host") != 1 || (host != "127.0.0.1:" + p && host != "localhost:" + p)) {
    send_error(res, 403, "the Host header must be 127.0.0.1:" + p + " or localhost:" + p);
    return Handled::Handled;
  }
  // The first visit brings the token in the address; later requests from the page can rely on the
  // cookie set below. Either one is enough.
  const bool token_ok = req.has_param("token") && same_secret(req.get_param_value("token"), token);
  if (!token_ok && !same_secret(cookie_value(req, cookie_name), token)) {
    send_error(res, 403, "not allowed: open the address that lumo-eq tune printed");
    return Handled::Handled;
  }
  // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps the browser from sending it
  // with requests that other sites start.
  if (token_ok) res.set_header("Set-Cookie", cookie_name + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  const Route* route = nullptr;
  bool path_known = false;
  // Looks at the path and the method separately, so that a known path with a wrong method gets 405
  // and an unknown path 404. HEAD is accepted wherever GET is.
  for (const Route& r : kRoutes) {
    if (req.path != r.path) continue;
    path_known = true;
    const bool get = std::strcmp(r.method, "GET") == 0;
    if (req.method == r.method || (get && req.method == "HEAD")) route = &r;
  }
  if (route == nullptr) {
    if (!path_known) {
      send_error(res, 404, "no such page");
    } else {
      send_error(res, 405, "method " + req.method + " not allowed here");
    }
    return Handled::Handled;
  }
  if (req.method == "POST") {
    const std::string origin = req.get_header_value("Origin");
    // Browsers send Origin with a POST. Both spellings of the local address are accepted, because
    // the user may have opened either, but the port must match as well.
    if (req.get_header_value_count("Origin") != 1 ||
        (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)) {
      send_error(res, 403, "a change must come from this server's own page (Origin http://127.0.0.1:" + p + ")");
      return Handled::Handled;
    }
  }
  // Refused before the body is read. Every body comes with its length (as
  // a browser's fetch sends it): one sent in chunks could grow without end.
  if (req.has_header("Transfer-Encoding") || (req.method == "POST" && !req.has_header("Content-Length"))) {
    // The unread body may still be arriving on this connection, so the client is told not to reuse
    // it for another request.
    res.set_header("Connection", "close");
    send_error(res, 411, "a request body needs a Content-Length");
    return Handled::Handled;
  }
  if (req.has_header("Content-Length")) {
    const std::string length = req.get_header_value("Content-Length");
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops early, a value too large sets errno, and "-1"
    // wraps round to a huge number above the cap. GET routes have a cap of 0, so a length of 0
    // passes and 1 is refused.
    if (length.empty() || *end != '\0' || errno != 0 || n > route->body_cap) {
      res.set_header("Connection", "close");
      send_error(res, 413, "the body is larger than this request takes");
      return Handled::Handled;
    }
  }
  return Handled::Unhandled;
}

// Checks each gain as a double before narrowing it to float. The limit is the range_db that
// state() gives the page, and it is inclusive: with 12 dB, 12 passes and 12.1 is refused.
Gains TuneServer::Impl::gains_of(const json& body) const {
  const json& g = member(body, "gains");
  if (!g.is_array() || g.size() != kBands) refuse(400, "'gains' must be an array of ten numbers in dB");
  Gains gains{};
  for (int j = 0; j < kBands; ++j) {
    if (!g[j].is_number()) refuse(400, "gain " + std::to_string(j + 1) + " is not a number");
    const double v = g[j].get<double>();
    if (!std::isfinite(v) || std::fabs(v) > options.range_db) {
      refuse(400, "gain " + std::to_string(j + 1) + " (" + format_number(v) + " dB) is beyond +-" +
                      format_number(options.range_db) + " dB");
    }
    gains[j] = static_cast<float>(v);
  }
  return gains;
}

uint32_t TuneServer::Impl::device_of(const json& body) const {
  const json& d = member(body, "device");
  if (!d.is_string()) refuse(400, "'device' must be a device name");
  for (const DeviceName& n : device_names()) {
    if (d.get_ref<const std::string&>() == n.name) return n.bits;
  }
  // The device of the command line may have no entry in the list; state() offers it under this
  // same text, so it has to be accepted when the page sends it back.
  if (d.get_ref<const std::string&>() == device_text(options.device)) return options.device;
  refuse(400, "unknown device");
}

json TuneServer::Impl::state() const {
  json devices = json::array();
  for (const DeviceName& d : device_names()) devices.push_back({{"name", d.name}, {"description", d.description}});
  // A text starting with "0x" is a bare number, not a listed name, so the page needs an extra
  // entry to be able to show and choose it.
  if (device_text(options.device).rfind("0x", 0) == 0) {
    devices.push_back({{"name", device_text(options.device)}, {"description", "the device of --device"}});
  }
  json presets_json = json::array();
  for (const Preset& p : presets()) {
    presets_json.push_back({{"name", p.name}, {"description", p.description}, {"gains", p.gains}});
  }
  json out;
  out["bands_hz"] = kBandCentreHz;
  out["gains"] = options.gains;
  out["gains_label"] = options.gains_label;
  out["device"] = device_text(options.device);
  out["speaker"] = device_text(0x2);
  out["devices"] = devices;
  out["presets"] = presets_json;
  out["range_db"] = options.range_db;
  out["preset_max_db"] = kPresetMaxGainDb;
  json& x = out["excerpt"];
  x["source"] = source_name;
  // Rounded to a whole frame just as cut_excerpt() does, so the page shows where the cut really
  // is. The length below likewise comes from the frames copied and can be shorter than the one
  // asked for.
  x["start_s"] = static_cast<double>(std::llround(options.excerpt_start * rate)) / rate;
  x["seconds"] = static_cast<double>(frames) / rate;
  x["rate_hz"] = rate;
  x["channels"] = channels;
  x["depth"] = depth;
  x["equalized"] = rate_is_equalized(rate);
  return out;
}

// Works on the gains as they are after gains_on_device(), not as the sliders stand, and returns
// those too as "applied".
json TuneServer::Impl::curve(const Gains& gains, uint32_t device) const {
  const Gains applied = gains_on_device(gains, device);
  json freq = json::array(), db = json::array();
  // Starts far below any real response, so the first point replaces it and an all-negative curve
  // still reports its true peak. On a tie the lower frequency stays.
  double largest = -1e9, largest_hz = 0.0;
  for (double f : curve_frequencies(rate)) {
    const double v = designed_response_db(applied, f, rate);
    freq.push_back(f);
    db.push_back(v);
    if (v > largest) {
      largest = v;
      largest_hz = f;
    }
  }
  // The offset is reported as 0 at a rate that is not equalized.
  const double preamp = rate_is_equalized(rate) ? applied_offset_db(applied) : 0.0;
  json out;
  out["freq_hz"] = freq;
  out["db"] = db;
  out["applied"] = applied;
  out["preamp_db"] = preamp;
  out["largest_db"] = largest;
  out["largest_hz"] = largest_hz;
  return out;
}

void TuneServer::Impl::render(const httplib::Request& req, httplib::Response& res) {
  const json body = parse_body(req);
  ProcessOptions o;
  o.input = "excerpt.wav";
  o.output = "excerpt-processed.wav";
  // The body is checked before a ticket is taken, so a refused request doesn't push aside a render
  // that is waiting.
  o.gains = gains_of(body);
  o.device = device_of(body);
  o.library = options.library;
  o.progress = false;
  // A newer render takes the place of every older one still waiting.
  const uint64_t ticket = ++render_ticket;
  {
    std::unique_lock<std::mutex> lock(render_mutex);
    // Wakes for a free slot or for being outdated. A new ticket does not notify by itself: if 5
    // waits and 6 arrives, 5 finds out at the next wake-up, when a running render gives back its
    // slot.
    render_free.wait(lock, [&] { return renders_running < kMaxRenders || render_ticket != ticket; });
    // Checked again after the wait, since a slot may be free and the request outdated at once. A
    // render already running is not interrupted; only waiting ones give way.
    if (render_ticket != ticket) refuse(409, "superseded by a newer render");
    ++renders_running;
  }
  // Gives the slot back on every way out of the function, including an exception from the render.
  // Without it a failed render would keep its slot and in time none would be left.
  struct Release {
    Impl* impl;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(impl->render_mutex);
        --impl->renders_running;
      }
      // Wakes all waiters, because an outdated one leaves without taking the slot or waking
      // another; notifying just one could leave the newest request asleep.
      impl->render_free.notify_all();
    }
  } release{this};
  const auto start = std::chrono::steady_clock::now();
  // Each render works on its own copy, so the shared excerpt stays unchanged for renders running
  // beside it and for the original that the page plays.
  MemoryFile in = excerpt;
  MemoryFile out;
  process_in_memory(o, &in, &out);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  res.status = 200;
  res.set_header("X-Render-Ms", format_number(std::round(ms * 10.0) / 10.0));
  res.set_content(std::string(out.bytes.begin(), out.bytes.end()), "audio/wav");
}

// Takes a target, a measured curve or both from the body, fits the gains and returns them with
// their errors, the warnings and the target curve to draw. Mistakes in the request are refused; a
// ToolError from the parser or the fit becomes a 422.
void TuneServer::Impl::fit(const httplib::Request& req, httplib::Response& res) {
  const json body = parse_body(req);
  // A second fit is turned away at once instead of queueing. The lock lasts until the function
  // returns, so the reply is built under it too.
  std::unique_lock<std::mutex> lock(fit_mutex, std::try_to_lock);
  if (!lock.owns_lock()) refuse(429, "a fit is already running; try again when it is done");
  const uint32_t device = device_of(body);
  // The files as the page read them, under their names (for messages only):
  // a target, a measured curve, or both, as `fit FILE --measured FILE` takes them.
  std::string target_name, measured_name, target_text, measured_text;
  if (body.contains("target")) {
    target_name = display_name(body, "name", "target.txt");
    target_text = text_member(body, "target", kFitBodyBytes);
  }
  if (body.contains("measured")) {
    measured_name = display_name(body, "measured_name", "measured.txt");
    // The reader below picks the text by name alone. If both files were called "room.txt", the
    // target would be read from the measured text, so the second one is renamed.
    if (measured_name == target_name) measured_name += " (measured)";
    measured_text = text_member(body, "measured", kFitBodyBytes);
  }
  // display_name() gives its fallback instead of an empty name, so an empty name here means the
  // text was not sent.
  if (target_name.empty() && measured_name.empty()) refuse(400, "give a target, a measured curve or both");
  json reply;
  try {
    check_fit_rate(rate);
    // The callback stands in for reading from disk: it is handed one of the two names and parses
    // the text that came with the request.
    const FitSubject subject =
        make_fit_subject(target_name, measured_name, "", FitSubject{}.smooth_n,
                         [&](const std::string& path, const std::string& column) {
                           return parse_target_file(path == measured_name ? measured_text : target_text, path, column);
                         });
    FitOptions fo;
    fo.range_db = std::min(options.range_db, kMaxRangeDb);
    fo.device = device;
    const FitRun run = run_fit_model(subject, rate, fo);
    const FitGrid& grid = run.grid;
    const FitResult& result = run.fit;
    json warnings = json::array();
    for (const std::string& w : run.warnings) warnings.push_back("lumo-eq: warning: " + w);
    // What the bands aim at, on the fit's own grid, at the effect's level
    // (as the fit's plot shows it).
    const Gains applied = gains_on_device(result.gains, device);
    // Turns the linear preamp gain into dB: 0.5 gives about -6.02. With no active band the level
    // stays at 0 dB.
    const double preamp =
        any_band_active(applied) ? 20.0 * std::log10(static_cast<double>(preamp_gain(applied))) : 0.0;
    // Takes out the level offset of the fit and adds the preamp. With a preamp of -6 dB and a
    // level of 1.5 dB the shift is -7.5, so a target point at 3 dB is drawn at -4.5.
    const double shift = preamp - result.errors.level_db;
    json target_curve = json::array();
    for (double db : grid.target_db) target_curve.push_back(db + shift);
    auto errors = [](const FitErrors& e) {
      return json{{"rms_db", e.rms_db},         {"max_db", e.max_db},         {"max_at_hz", e.max_at_hz},
                  {"mid_rms_db", e.mid_rms_db}, {"mid_max_db", e.mid_max_db}, {"level_db", e.level_db}};
    };
    reply = json{{"gains", result.gains},
                 {"gains_line", "--gains " + gain_list(result.gains)},
                 {"errors", errors(result.errors)},
                 {"centre_errors", errors(result.centre_errors)},
                 {"target_hz", grid.freq_hz},
                 {"target_db", target_curve},
                 {"warnings", warnings}};
  } catch (const ToolError& e) {
    // The lines `lumo-eq fit` prints for the same file.
    send_json(res, 422, json{{"error", std::string("lumo-eq: ") + e.what()}});
    return;
  }
  send_json(res, 200, reply);
}

// Gains and device are checked for every kind, though only the PipeWire export uses the device.
// The name is required just for the two kinds that carry one.
void TuneServer::Impl::exported(const httplib::Request& req, httplib::Response& res) {
  const json body = parse_body(req);
  const json& kind = member(body, "kind");
  if (!kind.is_string()) refuse(400, "'kind' must be gains, c, lv2 or pipewire");
  const Gains gains = gains_of(body);
  const uint32_t device = device_of(body);
  const std::string& k = kind.get_ref<const std::string&>();
  try {
    Export e;
    if (k == "gains") {
      e = export_gains_line(gains);
    } else if (k == "c") {
      e = export_c_vector(gains);
    } else if (k == "lv2") {
      e = export_lv2_preset(text_member(body, "name", 256), gains);
    } else if (k == "pipewire") {
      e = export_pipewire(text_member(body, "name", 256), gains, device);
    } else {
      // Refused inside the try block but not caught by it, so an unknown kind gets 400, while a
      // ToolError from an exporter gets 422.
      refuse(400, "'kind' must be gains, c, lv2 or pipewire");
    }
    res.status = 200;
    // Makes the browser save the reply as a file; an export without a file name is sent as plain
    // content for the page to use.
    if (!e.file_name.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + e.file_name + "\"");
    res.set_content(e.body, e.content_type);
  } catch (const ToolError& e) {
    send_json(res, 422, json{{"error", std::string("lumo-eq: ") + e.what()}});
  }
}

void TuneServer::Impl::add_routes() {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return gate(req, res); });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { add_common_headers(res); });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    add_common_headers(res);
    // The library calls this for error replies of its own and for those already written here. Only
    // an empty body is filled in, so the more exact messages from gate() and the handlers survive.
    if (res.body.empty()) send_error(res, res.status, "refused (" + std::to_string(res.status) + ")");
  });
  // Receives whatever a handler throws. Refusal has no standard base class, so it needs its own
  // clause; without it a refused request would end as a 500 with no reason.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    add_common_headers(res);
    try {
      std::rethrow_exception(ep);
    } catch (const Refusal& r) {
      send_error(res, r.status, r.message);
    } catch (const std::exception& e) {
      send_error(res, 500, e.what());
    } catch (...) {
      send_error(res, 500, "internal error");
    }
  });
  for (const PageFile& f : page_files()) {
    std::string pattern;  // the path as a regular expression that matches only itself
    // Turns "/tune.js" into "/tune\.js", since a bare dot would match any character. Only the dot
    // is escaped, so a page path with another special character, such as '+', would need more
    // here.
    for (char c : std::string(f.path)) pattern += (c == '.' ? std::string("\\.") : std::string(1, c));
    // The entry is captured by value because the handler outlives the loop and its reference.
    server.Get(pattern, [f](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(f.data), f.size, f.content_type);
    });
  }
  server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) { send_json(res, 200, state()); });
  server.Get("/api/original\\.wav", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(excerpt.bytes.begin(), excerpt.bytes.end()), "audio/wav");
  });
  server.Post("/api/curve", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = parse_body(req);
    send_json(res, 200, curve(gains_of(body), device_of(body)));
  });
  server.Post("/api/render", [this](const httplib::Request& req, httplib::Response& res) { render(req, res); });
  server.Post("/api/fit", [this](const httplib::Request& req, httplib::Response& res) { fit(req, res); });
  server.Post("/api/export", [this](const httplib::Request& req, httplib::Response& res) { exported(req, res); });
  server.Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, json{{"quit", true}});
    // The reply above is only stored and is written after the handler returns. Stopping makes
    // listen_after_bind() return, which ends run().
    server.stop();
  });
}

// Binding comes last, so a bad library or input fails before a port is taken. Once this returns,
// port() and address() are valid, even before run().
TuneServer::TuneServer(const TuneOptions& options) : impl_(std::make_unique<Impl>(options)) {
  { const EffectLibrary check(options.library); }  // a broken library fails before serving
  impl_->cut_excerpt();
  impl_->add_routes();
  impl_->bind();
}

TuneServer::~TuneServer() { stop(); }

int TuneServer::port() const { return impl_->port; }
const std::string& TuneServer::token() const { return impl_->token; }

// Opening this address passes gate() by its token and sets the cookie for the requests that
// follow, so whoever has the address has access.
std::string TuneServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

std::string TuneServer::description() const {
  const Impl& i = *impl_;
  char text[256];
  // The buffer holds only the numbers and short words, such as "5.00 s from 2.00 s, 48000 Hz,
  // stereo, 16-bit". The source name is joined on afterwards, so a long path is not cut off.
  std::snprintf(text, sizeof text, "%.2f s from %.2f s, %d Hz, %s, %s", static_cast<double>(i.frames) / i.rate,
                static_cast<double>(std::llround(i.options.excerpt_start * i.rate)) / i.rate, i.rate,
                i.channels == 1 ? "mono" : "stereo", i.depth);
  return i.source_name + " (" + text + ")";
}

// Blocks the calling thread until stop() or a quit request; the port was already bound in the
// constructor.
void TuneServer::run() { impl_->server.listen_after_bind(); }

void TuneServer::stop() { impl_->server.stop(); }

}  // namespace lumo_tool
