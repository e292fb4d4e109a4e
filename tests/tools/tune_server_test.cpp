// The tune server under a hostile client: a real HTTP client and raw
// sockets over loopback against a server running in this process on the
// real library. Every request that lacks the token, names another host or
// origin, uses the wrong method, or carries a bad, oversized or slow body
// is refused with a clear status, and the server goes on serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_file.h"
#include "console.h"
#include "process.h"
#include "tune.h"
#include "tune_export.h"

namespace {

using lumo_tool::Gains;
using nlohmann::json;

// Every test built on this fixture gets its own server, with its own token, running on a second
// thread in this process. SetUp returns once a request has been answered or the tries run out;
// TearDown ends the server and waits for the thread, so nothing is left running between tests.
class TuneServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumo_tool::TuneOptions options;
    options.library = LUMO_EQ_LIBRARY_PATH;
    options.excerpt_start = 1.0;
    options.excerpt_length = 3.0;
    // The body tests lean on this range: a gain of 20 is accepted, while 20.1 and -20.5 are
    // refused.
    options.range_db = 20.0;
    server_ = std::make_unique<lumo_tool::TuneServer>(options);
    // The port is known once the constructor returns, before run() starts, so it is written here
    // and client threads only read it later.
    port_ = server_->port();
    // The thread uses server_ through `this`, so it must be joined before the fixture is
    // destroyed. The loop below takes any reply as a sign of life: its requests carry no cookie,
    // and a 403 still makes the result true. It pauses 5 ms between at most 200 tries.
    thread_ = std::thread([this] { server_->run(); });
    // Serving once the socket answers.
    for (int i = 0; i < 200 && !client().Get("/api/state"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    // stop() has to come first: run() would otherwise not return and join() would wait for good.
    server_->stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }
  std::string cookie() const { return "lumo_eq_tune_" + std::to_string(port_) + "=" + server_->token(); }

  // Each call makes a new client and so a new connection, which lets the tests call get() and
  // post() from many threads without sharing one. The 30 seconds leave room for renders and fits.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }

  // A request with the cookie, and for POST this server's Origin, unless
  // `headers` says otherwise.
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) const {
    // Headers is a multimap: emplace beside an existing Cookie would send two of them, so the
    // default goes in only where the caller gave none.
    if (headers.find("Cookie") == headers.end()) headers.emplace("Cookie", cookie());
    return client().Get(path.c_str(), headers);
  }
  // A caller can replace the Origin but cannot leave it out, since a missing one is filled in. A
  // test that needs a request without an Origin goes through client() directly.
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {},
                       const char* type = "application/json") const {
    if (headers.find("Cookie") == headers.end()) headers.emplace("Cookie", cookie());
    if (headers.find("Origin") == headers.end()) headers.emplace("Origin", origin());
    return client().Post(path.c_str(), headers, body, type);
  }
  // Both arguments are pasted in as JSON text, not as values, so a string must bring its own
  // quotes. That is what lets a test send a wrong type, such as 5 for the device.
  static std::string gains_body(const std::string& gains, const std::string& device = "\"headphone\"") {
    return "{\"gains\":" + gains + ",\"device\":" + device + "}";
  }

  // Sends `bytes` on a fresh connection and returns what comes back until
  // the server closes it or `wait` passes.
  std::string raw(const std::string& bytes, std::chrono::seconds wait = std::chrono::seconds(10)) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error here; the default SIGPIPE
      // would end the whole test process.
      EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The limit holds for each recv call and starts again with every piece that arrives. Without
    // it, a connection left open would block the test.
    timeval tv{static_cast<time_t>(wait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    ssize_t n;
    // recv gives 0 when the server closes and -1 when the time runs out; both end the loop and
    // keep what has come so far.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      // A whole response is enough, whether or not the connection stays open.
      const size_t head = got.find("\r\n\r\n");
      const size_t length = got.find("Content-Length: ");
      // The length counts only if it stands before the blank line, so the same words in a body are
      // not taken for the header. "Content-Length: " has 16 characters, and stoul stops at the
      // line end. With the blank line found at byte 100 and a length of 20, the response is whole
      // at 124 bytes.
      if (head != std::string::npos && length != std::string::npos && length < head &&
          got.size() >= head + 4 + std::stoul(got.substr(length + 16))) {
        break;
      }
    }
    close(fd);
    return got;
  }

  std::unique_ptr<lumo_tool::TuneServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Used on refusals as well as on pages, because the headers must be there whatever the status.
// `what` names the response in a failure message.
void expect_safe_headers(const httplib::Response& res, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string csp = res.get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  EXPECT_EQ(res.get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
  // rfind from position 0 can match only at the start, so a result of 0 means the name begins with
  // the prefix. No reply may grant another origin access.
  for (const auto& h : res.headers) EXPECT_NE(h.first.rfind("Access-Control-", 0), 0u) << h.first;
}

TEST(TuneToken, HoldsAHundredAndTwentyEightRandomBits) {
  const std::string a = lumo_tool::random_token(), b = lumo_tool::random_token();
  // 32 hex digits at 4 bits each make the 128 bits.
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(lumo_tool::same_secret(a, a));
  EXPECT_FALSE(lumo_tool::same_secret(a, b));
  // One character short and one too many: a comparison over the common length alone would accept
  // both.
  EXPECT_FALSE(lumo_tool::same_secret(a, a.substr(0, 31)));
  EXPECT_FALSE(lumo_tool::same_secret(a, a + "0"));
  // Only the final character differs, so a comparison that stops early would wrongly call the two
  // equal.
  std::string last = a;
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(lumo_tool::same_secret(a, last));
}

TEST(TuneExcerpt, ParsesStartAndLengthWithinTheCap) {
  double start = -1, length = -1;
  lumo_tool::parse_excerpt("2.5:10", &start, &length);
  EXPECT_EQ(start, 2.5);
  EXPECT_EQ(length, 10.0);
  lumo_tool::parse_excerpt("0:60", &start, &length);
  EXPECT_EQ(length, 60.0);
  // Each string breaks one rule: a part missing, a negative start, a length of zero or less, half
  // a second over the cap of 60, letters, a third part. "nan" needs its own case because every
  // ordered comparison with it is false, so a plain test for `start < 0` lets it through.
  for (const char* bad : {"", "10", "1:", ":5", "-1:5", "1:0", "1:-2", "1:60.5", "a:b", "1:5:6", "nan:5"}) {
    EXPECT_THROW(lumo_tool::parse_excerpt(bad, &start, &length), lumo_tool::ToolError) << bad;
  }
}

TEST_F(TuneServerTest, OnlyTheTokenOrItsCookieOpensThePage) {
  const std::string token = server_->token();
  // The length stays right and one character changes, so the refusal is due to the contents.
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  auto none = client().Get("/");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
  expect_safe_headers(*none, "403");
  // A refusal must not hand out the cookie, which would open the page on the next try.
  EXPECT_FALSE(none->has_header("Set-Cookie"));
  auto bad = client().Get(("/?token=" + wrong).c_str());
  EXPECT_EQ(bad->status, 403);
  // Another server's cookie name with this token is no key either.
  auto other = get("/api/state", {{"Cookie", "lumo_eq_tune_" + std::to_string(port_ + 1) + "=" + token}});
  EXPECT_EQ(other->status, 403);
  auto prefix = get("/api/state", {{"Cookie", cookie().substr(0, cookie().size() - 1)}});
  EXPECT_EQ(prefix->status, 403);

  // The token in the address is needed once: the answer sets the cookie, and the requests further
  // down get in with that alone.
  auto first = client().Get(("/?token=" + token).c_str());
  ASSERT_EQ(first->status, 200);
  expect_safe_headers(*first, "page");
  const std::string set = first->get_header_value("Set-Cookie");
  // The semicolon is part of the comparison, so the value has to end exactly where the token does.
  EXPECT_EQ(set.rfind(cookie() + ";", 0), 0u) << set;
  for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Path=/"}) {
    EXPECT_NE(set.find(attribute), std::string::npos) << set;
  }
  EXPECT_NE(first->body.find("tune.js"), std::string::npos);
  for (const char* path : {"/tune.js", "/tune.css", "/api/state", "/api/original.wav"}) {
    auto r = get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    expect_safe_headers(*r, path);
  }
  // The cookie among others, as browsers send it.
  EXPECT_EQ(get("/api/state", {{"Cookie", "a=1; " + cookie() + "; b=2"}})->status, 200);
}

TEST_F(TuneServerTest, RefusesOtherHostsOriginsAndMethods) {
  const std::string p = std::to_string(port_);
  // The cookie is valid each time, so the Host alone causes the 403. A foreign name can be made to
  // resolve to the loopback address, and then this header is what tells such a request apart. The
  // address without its port, or with the next port, is refused as well.
  for (const std::string& h : {std::string("evil.example:") + p, std::string("evil.example"), std::string("127.0.0.1"),
                               "127.0.0.1:" + std::to_string(port_ + 1), "localhost.evil.example:" + p}) {
    auto r = get("/api/state", {{"Host", h}});
    ASSERT_TRUE(r) << h;
    EXPECT_EQ(r->status, 403) << h;
    expect_safe_headers(*r, h);
  }
  EXPECT_EQ(get("/api/state", {{"Host", "localhost:" + p}})->status, 200);
  // HTTP/1.0 without a Host header.
  EXPECT_NE(raw("GET /api/state HTTP/1.0\r\nCookie: " + cookie() + "\r\n\r\n").find(" 403 "), std::string::npos);

  // This body is valid and gets a 200 further down, so the refusals in the loop come from the
  // Origin and not from the contents.
  const std::string body = gains_body("[0,0,0,0,0,3,0,0,0,0]");
  // The empty string stands for no Origin header at all. "null" is what browsers send for a page
  // without an origin of its own, and the last entry differs from the right one only in its
  // scheme.
  for (const std::string& o : {std::string(""), std::string("null"), std::string("http://evil.example"),
                               "http://127.0.0.1:" + std::to_string(port_ + 1), "https://127.0.0.1:" + p}) {
    httplib::Headers headers = {{"Cookie", cookie()}};
    if (!o.empty()) headers.emplace("Origin", o);
    auto r = client().Post("/api/curve", headers, body, "application/json");
    ASSERT_TRUE(r) << o;
    EXPECT_EQ(r->status, 403) << "Origin '" << o << "'";
  }
  EXPECT_EQ(post("/api/curve", body, {{"Origin", "http://localhost:" + p}})->status, 200);

  EXPECT_EQ(get("/api/render")->status, 405);  // state changes only by POST
  EXPECT_EQ(get("/api/quit")->status, 405);
  EXPECT_EQ(post("/", "{}")->status, 405);
  EXPECT_EQ(client().Put("/api/state", {{"Cookie", cookie()}, {"Origin", origin()}}, "{}", "application/json")->status, 405);
  EXPECT_EQ(client().Delete("/api/state", {{"Cookie", cookie()}, {"Origin", origin()}})->status, 405);
  // A browser asks this before a cross-origin POST with a JSON body. An error status and no
  // Access-Control header, which expect_safe_headers checks, keep it from sending the POST.
  auto options = client().Options("/api/render", {{"Cookie", cookie()}, {"Origin", "http://evil.example"},
                                                  {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(options);
  EXPECT_GE(options->status, 400);
  expect_safe_headers(*options, "OPTIONS");
  auto missing = get("/../../etc/passwd");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(get("/index.html")->status, 404);
  // The HTTP library matches routes as regular expressions, where an unescaped dot in "/tune.js"
  // would also match this path.
  EXPECT_EQ(get("/tuneXjs")->status, 404);
}

TEST_F(TuneServerTest, BadBodiesGetClearErrors) {
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  const std::string ok_gains = "[0,0,0,0,0,0,0,0,0,0]";
  // Most rows spoil one thing in an otherwise good request: nine or eleven gains where ten are
  // needed, a gain that is no number, an unknown device or kind. 1e400 is well-formed JSON but too
  // large for a double. The row with 20 expects a 200 and shows that the end of the range is still
  // allowed.
  const std::vector<Case> cases = {
      {"/api/curve", "not json", 400},
      {"/api/curve", "[1,2]", 400},
      {"/api/curve", "{\"gains\":" + ok_gains + "}", 400},
      {"/api/curve", gains_body("\"6,0,0\""), 400},
      {"/api/curve", gains_body("[0,0,0,0,0,0,0,0,0]"), 400},
      {"/api/curve", gains_body("[0,0,0,0,0,0,0,0,0,0,0]"), 400},
      {"/api/curve", gains_body("[0,0,0,0,\"x\",0,0,0,0,0]"), 400},
      {"/api/curve", gains_body("[0,0,0,0,null,0,0,0,0,0]"), 400},
      {"/api/curve", gains_body("[0,0,0,0,20.1,0,0,0,0,0]"), 400},  // beyond this server's range
      {"/api/curve", gains_body("[0,0,0,0,1e400,0,0,0,0,0]"), 400},
      {"/api/curve", gains_body(ok_gains, "5"), 400},
      {"/api/curve", gains_body(ok_gains, "\"toaster\""), 400},
      {"/api/curve", gains_body("[0,0,0,0,0,0,0,0,0,20]", "\"speaker\""), 200},
      {"/api/render", gains_body("[0,0,0,0,0,0,0,0,0,-20.5]"), 400},
      {"/api/export", "{\"kind\":\"zip\",\"gains\":" + ok_gains + ",\"device\":\"headphone\"}", 400},
      {"/api/export", "{\"kind\":7,\"gains\":" + ok_gains + ",\"device\":\"headphone\"}", 400},
      {"/api/fit", "{\"device\":\"headphone\"}", 400},
      {"/api/fit", "{\"device\":\"headphone\",\"target\":42}", 400},
  };
  for (const Case& c : cases) {
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.path << " " << c.body;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body << " -> " << r->body;
    expect_safe_headers(*r, c.body);
    if (c.status != 200) {
      // With exceptions turned off, text that is not JSON gives a discarded value. is_object() is
      // then false and the test fails with the body shown, where a throw would end it.
      const json reply = json::parse(r->body, nullptr, false);
      EXPECT_TRUE(reply.is_object() && reply.contains("error")) << r->body;
    }
  }
  // The body is one that the right type would get through, so 415 is about the type alone.
  EXPECT_EQ(post("/api/curve", gains_body(ok_gains), {}, "text/plain")->status, 415);
  // A form post from another page would need this type; it is not JSON.
  EXPECT_EQ(post("/api/curve", "gains=1", {}, "application/x-www-form-urlencoded")->status, 415);
}

TEST_F(TuneServerTest, CapsBodiesBeforeReadingThem) {
  // A small request's cap, told by Content-Length and never read.
  const std::string big(lumo_tool::kSmallBodyBytes + 1, ' ');
  // One byte over the cap, and all spaces. Read and parsed, it would be a 400 for bad JSON, so the
  // 413 shows that the size is judged first.
  auto r = post("/api/curve", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  expect_safe_headers(*r, "413");
  // A length far beyond what is sent is refused at once, not waited for.
  const auto start = std::chrono::steady_clock::now();
  // The header promises one byte more than the fit's cap and a single "{" follows. A server that
  // waited for the rest would sit there until its read timeout, which the time check below rules
  // out.
  const std::string reply = raw("POST /api/fit HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                                "\r\nCookie: " + cookie() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(lumo_tool::kFitBodyBytes + 1) + "\r\n\r\n{");
  EXPECT_NE(reply.find(" 413 "), std::string::npos) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(lumo_tool::kReadTimeoutSeconds));
  // A lenient parser would read "12abc" as 12 and wait for twelve bytes. The request has no
  // Content-Type either, yet the expected answer is 413 and not 415, so the length is judged
  // before the type.
  EXPECT_NE(raw("POST /api/curve HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() + "\r\nCookie: " + cookie() +
                "\r\nContent-Length: 12abc\r\n\r\n").find(" 413 "),
            std::string::npos);
  // A target past the fit's own 4 MB gets the fit's own refusal.
  const std::string target = "GraphicEQ: 20 0" + std::string(4u << 20, ' ');
  // The target is 4,194,304 spaces and 15 characters more, just past 4 MB. The whole body must
  // still fit under kFitBodyBytes, or the answer would be 413 from the HTTP side and the fit would
  // not see it.
  auto fit = post("/api/fit", json{{"device", "headphone"}, {"name", "huge.txt"}, {"target", target}}.dump());
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->status, 422);
  EXPECT_NE(fit->body.find("larger than 4 MB"), std::string::npos) << fit->body.substr(0, 200);
  // A body sent in chunks, with no length, could grow without end.
  httplib::Headers headers = {{"Cookie", cookie()}, {"Origin", origin()}};
  size_t sent = 0;
  // Given no length, the library sends the body in chunks. The callback supplies 64 KB at a time
  // until more than twice the fit's cap has gone out; if the server hangs up earlier, write()
  // returns false and ends the sending.
  auto chunked = client().Post(
      "/api/curve", headers,
      [&](size_t, httplib::DataSink& sink) {
        const std::string piece(1 << 16, ' ');
        if (sent > 2 * lumo_tool::kFitBodyBytes) {
          sink.done();
          return true;
        }
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      },
      "application/json");
  // The server may close while the client is still writing, and then there is no response to look
  // at. Both outcomes are accepted, but an answer has to be 411.
  if (chunked) {
    EXPECT_EQ(chunked->status, 411);
  }
  // Quit needs a length too, even for an empty body. The request below shows that the refused quit
  // did not stop the server.
  EXPECT_NE(raw("POST /api/quit HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() + "\r\nCookie: " + cookie() +
                "\r\n\r\n").find(" 411 "),
            std::string::npos);
  EXPECT_EQ(get("/api/state")->status, 200);
}

TEST_F(TuneServerTest, ASlowRequestTimesOutWhileOthersAreServed) {
  std::atomic<bool> closed{false};
  std::chrono::steady_clock::duration took{};
  std::thread slow([&] {
    const auto start = std::chrono::steady_clock::now();
    // Half a request line, then nothing.
    raw("POST /api/curve HT", std::chrono::seconds(4 * lumo_tool::kReadTimeoutSeconds));
    // A plain variable is enough for `took`, because the main thread reads it only after join().
    took = std::chrono::steady_clock::now() - start;
    closed = true;
  });
  // Gives the half-sent request time to reach the server first, so the next one is served while
  // that one is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(get("/api/state")->status, 200);
  slow.join();
  EXPECT_TRUE(closed);
  // raw() would give up by itself only after four timeouts, so less than three means that the
  // server closed the connection.
  EXPECT_LT(took, std::chrono::seconds(3 * lumo_tool::kReadTimeoutSeconds));
}

TEST_F(TuneServerTest, RendersAreTheProcessCommandsBitsAndTheNewestWins) {
  auto original = get("/api/original.wav");
  ASSERT_EQ(original->status, 200);
  // The excerpt as its own file, through run_process as `lumo-eq process` runs it.
  char dir[] = "/tmp/lumo-tune-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/excerpt.wav", out = std::string(dir) + "/out.wav";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // run_process opens it.
  std::ofstream(in, std::ios::binary) << original->body;
  lumo_tool::ProcessOptions o;
  o.input = in;
  o.output = out;
  // The gains and the device must stay the same as those in the JSON body below, which says
  // "speaker"; the byte comparison means nothing if one is changed without the other.
  o.gains = Gains{4, 0, 0, -3, 0, 6.5f, 0, 0, 0, 2};
  o.device = 0x2;
  o.library = LUMO_EQ_LIBRARY_PATH;
  o.progress = false;
  lumo_tool::run_process(o);
  std::ifstream file(out, std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);

  const std::string body = gains_body("[4,0,0,-3,0,6.5,0,0,0,2]", "\"speaker\"");
  auto one = post("/api/render", body);
  ASSERT_EQ(one->status, 200) << one->body;
  EXPECT_EQ(one->get_header_value("Content-Type"), "audio/wav");
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the audio itself.
  EXPECT_TRUE(one->body == want) << "the render differs from lumo-eq process (" << one->body.size() << " against "
                                 << want.size() << " bytes)";

  // Many at once: each is the newest for a moment; older ones still
  // waiting give way, and whatever is answered is whole.
  std::vector<std::thread> threads;
  // Both vectors have their full size before any thread starts, and each thread writes only its
  // own element, so no lock is needed.
  std::vector<int> status(12, 0);
  std::vector<size_t> sizes(12, 0);
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      auto r = post("/api/render", body);
      status[i] = r ? r->status : -1;
      // The size is recorded only if every byte matches; 1 marks a wrong body and 0 means there
      // was no render.
      if (r && r->status == 200) sizes[i] = r->body == want ? want.size() : 1;
    });
  }
  for (auto& t : threads) t.join();
  int rendered = 0;
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(status[i] == 200 || status[i] == 409) << status[i];
    if (status[i] == 200) {
      ++rendered;
      EXPECT_EQ(sizes[i], want.size());
    }
  }
  // The newest request has no later one to give way to, so they cannot all end in 409.
  EXPECT_GE(rendered, 1);
}

// Float stereo and 24-bit mono files: the excerpt and its render are the
// files `lumo-eq process` reads and writes, header and all.
TEST(TuneFiles, RendersOfFloatAndMonoFilesAreTheProcessCommandsFiles) {
  struct Case {
    int format;
    int channels;
  };
  char dir[] = "/tmp/lumo-tune-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const Case& c : {Case{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2}, Case{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1}}) {
    SCOPED_TRACE(c.format);
    const std::string input = std::string(dir) + "/input.wav";
    std::vector<float> samples(44100 * 4 * c.channels);
    // The remainder keeps the sine's argument below 100, and 0.4 keeps the samples well inside
    // full scale. The uneven pattern makes a cut at the wrong frame show up in the comparison.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(0.001f * static_cast<float>(i * i % 100000));
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* f = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The count is in frames, not samples: 176,400 for either channel count. sf_close must follow
    // before the server opens the file, as it completes the header.
    sf_writef_float(f, samples.data(), 44100 * 4);
    sf_close(f);

    lumo_tool::TuneOptions options;
    options.input = input;
    options.library = LUMO_EQ_LIBRARY_PATH;
    options.excerpt_start = 0.5;
    options.excerpt_length = 2.0;
    lumo_tool::TuneServer server(options);
    std::thread serving([&] { server.run(); });
    httplib::Client client("127.0.0.1", server.port());
    const std::string port = std::to_string(server.port());
    const httplib::Headers headers = {{"Cookie", "lumo_eq_tune_" + port + "=" + server.token()},
                                      {"Origin", "http://127.0.0.1:" + port}};
    auto original = client.Get("/api/original.wav", headers);
    auto rendered = client.Post("/api/render", headers, R"({"gains":[0,0,5,0,0,-4,0,0,3,0],"device":"headphone"})",
                                "application/json");
    // Stopping and joining come before the assertions. A failed ASSERT leaves the test at once,
    // and destroying a std::thread that is still joinable ends the process.
    server.stop();
    serving.join();
    ASSERT_TRUE(original && rendered);
    ASSERT_EQ(rendered->status, 200) << rendered->body;

    // The excerpt's own samples, cut here.
    lumo_tool::MemoryFile memory;
    memory.bytes.assign(original->body.begin(), original->body.end());
    lumo_tool::AudioReader excerpt("excerpt", &memory);
    EXPECT_EQ(excerpt.channels(), c.channels);
    EXPECT_EQ(excerpt.format(), c.format);
    // An ASSERT, because the buffer below is sized for exactly these 88,200 frames.
    ASSERT_EQ(excerpt.frames(), 2 * 44100);
    std::vector<float> cut(2 * 44100 * c.channels);
    // Only the float file can be compared bit for bit, since 24-bit storage rounds the samples.
    // The excerpt starts at 0.5 s, which is frame 22,050, or element 44,100 in the stereo data.
    if (c.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) {
      excerpt.read(cut.data(), 2 * 44100);
      EXPECT_EQ(std::memcmp(cut.data(), samples.data() + 22050 * c.channels, cut.size() * 4), 0);
    }

    const std::string in = std::string(dir) + "/excerpt.wav", out = std::string(dir) + "/out.wav";
    std::ofstream(in, std::ios::binary) << original->body;
    lumo_tool::ProcessOptions o;
    o.input = in;
    o.output = out;
    // The same gains as in the request above. The device is left at its default here, so that
    // default has to match the request's "headphone".
    o.gains = Gains{0, 0, 5, 0, 0, -4, 0, 0, 3, 0};
    o.library = LUMO_EQ_LIBRARY_PATH;
    o.progress = false;
    lumo_tool::run_process(o);
    std::ifstream file(out, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(rendered->body == want) << rendered->body.size() << " against " << want.size() << " bytes";
  }
  std::filesystem::remove_all(dir);
}

TEST_F(TuneServerTest, ManyConcurrentClientsAllGetAnswers) {
  std::vector<std::thread> threads;
  std::atomic<int> answered{0}, wrong{0};
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 8; ++k) {
        // The clients start at different kinds, so good and refused requests overlap. Over its
        // eight rounds each client sends every kind twice.
        const int kind = (i + k) % 4;
        httplib::Result r = kind == 0   ? get("/api/state")
                            : kind == 1 ? post("/api/curve", gains_body("[1,2,3,4,5,6,7,8,9,10]"))
                            : kind == 2 ? get("/api/state", {{"Cookie", "lumo_eq_tune_1=x"}})  // refused
                                        : post("/api/curve", "{\"gains\":");                 // bad JSON
        if (!r) continue;  // a connection the pool could not take in time
        ++answered;
        const int want = kind == 2 ? 403 : kind == 3 ? 400 : 200;
        if (r->status != want) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // 24 clients with 8 requests each make 192, and in whole numbers nine tenths of that is 172. Up
  // to 20 may go unanswered, but an answer with the wrong status is not forgiven.
  EXPECT_GE(answered, 24 * 8 * 9 / 10);
  EXPECT_EQ(get("/api/state")->status, 200);
}

TEST_F(TuneServerTest, OneFitAtATime) {
  const std::string target = "Preamp: -4 dB\nFilter 1: ON PK Fc 100 Hz Gain 5 dB Q 1\nFilter 2: ON HS Fc 8000 Hz Gain -3 dB Q 0.7\n";
  const std::string body = json{{"device", "headphone"}, {"name", "/home/someone/a.txt"}, {"target", target}}.dump();
  std::vector<std::thread> threads;
  std::vector<int> status(6, 0);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto r = post("/api/fit", body);
      status[i] = r ? r->status : -1;
    });
  }
  for (auto& t : threads) t.join();
  int fitted = 0;
  for (int s : status) {
    // A fit that meets another one running is turned away with 429. A failed connection is stored
    // as -1 and fails here.
    EXPECT_TRUE(s == 200 || s == 429) << s;
    fitted += s == 200;
  }
  EXPECT_GE(fitted, 1);
  // Every thread has finished, so this fit has to be accepted: the earlier ones must have given up
  // their place, including those that were refused.
  auto r = post("/api/fit", body);
  ASSERT_EQ(r->status, 200) << r->body;
  const json fit = json::parse(r->body);
  EXPECT_EQ(fit["gains"].size(), 10u);
  EXPECT_EQ(fit["gains_line"].get<std::string>().rfind("--gains ", 0), 0u);
  // The file's name is its last part only; no path reaches the server.
  auto bad = post("/api/fit", json{{"device", "headphone"}, {"name", "/x/y/bad.txt"}, {"target", "Filter 1: ON PK Fc x"}}.dump());
  ASSERT_EQ(bad->status, 422);
  EXPECT_EQ(json::parse(bad->body)["error"].get<std::string>().rfind("lumo-eq: bad.txt:1:", 0), 0u) << bad->body;
}

TEST_F(TuneServerTest, AMeasuredCurveFitsAloneOrWithATargetAndIsCheckedAsTheCommandChecksIt) {
  const std::string measured = "Frequency,dB\n20,3\n100,2\n1000,0\n5000,-4\n20000,-8\n";
  const std::string target = "GraphicEQ: 20 0; 20000 -3";
  auto alone = post("/api/fit", json{{"device", "headphone"}, {"measured_name", "m.csv"}, {"measured", measured}}.dump());
  ASSERT_EQ(alone->status, 200) << alone->body;
  auto both = post("/api/fit", json{{"device", "headphone"}, {"name", "m.csv"}, {"target", target},
                                    {"measured_name", "m.csv"}, {"measured", measured}}.dump());
  ASSERT_EQ(both->status, 200) << both->body;
  // Equal gains would mean that the target was ignored when a measurement came with it.
  EXPECT_NE(json::parse(alone->body)["gains"], json::parse(both->body)["gains"]);
  // A measurement must be columns, as --measured requires.
  auto wrong = post("/api/fit", json{{"device", "headphone"}, {"measured_name", "t.txt"}, {"measured", target}}.dump());
  // The same text is accepted as a target above and refused as a measurement. 422 is for a
  // well-formed request whose contents cannot be used; the request with neither file, below, is a
  // 400.
  ASSERT_EQ(wrong->status, 422);
  EXPECT_NE(wrong->body.find("a measurement is a file of columns"), std::string::npos) << wrong->body;
  EXPECT_EQ(post("/api/fit", R"({"device":"headphone"})")->status, 400);
}

TEST_F(TuneServerTest, ExportsAreGeneratedAndRefusedAsTheCommandsRefuse) {
  auto line = post("/api/export", R"({"kind":"gains","gains":[6,4.5,0,0,0,0,0,0,0,-0.1],"device":"headphone"})");
  ASSERT_EQ(line->status, 200);
  // The numbers keep their short form: -0.1 must not turn into the longer digits of its nearest
  // float, and whole numbers get no decimal point.
  EXPECT_EQ(line->body, "--gains 6,4.5,0,0,0,0,0,0,0,-0.1");
  auto c = post("/api/export", R"({"kind":"c","gains":[6,4.5,0,0,0,0,0,0,0,-0.1],"device":"headphone"})");
  ASSERT_EQ(c->status, 200);
  // In C the f suffix needs a decimal point, so 6 becomes 6.0f and not 6f.
  EXPECT_NE(c->body.find("{6.0f, 4.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.1f}"), std::string::npos) << c->body;
  for (const char* kind : {"lv2", "pipewire"}) {
    // 15.5 lies within this server's range of 20, so the request itself is valid. These two
    // formats end at 15 dB, hence 422 and not 400.
    auto beyond = post("/api/export", std::string(R"({"kind":")") + kind +
                                          R"(","name":"Mine","gains":[0,0,0,0,15.5,0,0,0,0,0],"device":"headphone"})");
    ASSERT_EQ(beyond->status, 422) << kind;
    EXPECT_NE(beyond->body.find("+-15 dB"), std::string::npos) << beyond->body;
  }
}

// The member names of a ustar archive, and each member's contents.
std::vector<std::pair<std::string, std::string>> tar_members(const std::string& tar) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // A zero byte where a name should start marks the end of the archive. The size check stops the
  // loop when less than a whole header is left.
  while (at + 512 <= tar.size() && tar[at] != '\0') {
    const std::string name = tar.substr(at, tar.find('\0', at) - at);
    // The size field begins at byte 124 of the header and holds 11 octal digits.
    const size_t size = std::stoul(tar.substr(at + 124, 11), nullptr, 8);
    out.emplace_back(name, tar.substr(at + 512, size));
    // Contents are padded to whole blocks of 512. A size of 6 gives (6 + 511) / 512 * 512 = 512,
    // so the next header is 1024 bytes on; a folder with size 0 takes just its header.
    at += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

TEST_F(TuneServerTest, PresetAndPipewireDownloadsAreNamedOnlyFromTheFileSafeName) {
  const std::string gains = "[1,2,3,4,5,6,7,8,9,-15]";
  // File names come from a reduced form of the name: lower case, each run of other characters
  // turned into one hyphen, none at the ends. "../../Evil/ Name!" becomes "evil-name", so no slash
  // or dot from it reaches a path. The label inside the preset keeps the name as typed.
  auto lv2 = post("/api/export", R"({"kind":"lv2","name":"../../Evil/ Name!","gains":)" + gains + R"(,"device":"headphone"})");
  ASSERT_EQ(lv2->status, 200) << lv2->body;
  EXPECT_EQ(lv2->get_header_value("Content-Type"), "application/x-tar");
  EXPECT_EQ(lv2->get_header_value("Content-Disposition"), "attachment; filename=\"lumo-eq-evil-name.preset.lv2.tar\"");
  const auto members = tar_members(lv2->body);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "lumo-eq-evil-name.preset.lv2/");
  EXPECT_EQ(members[1].first, "lumo-eq-evil-name.preset.lv2/manifest.ttl");
  EXPECT_EQ(members[2].first, "lumo-eq-evil-name.preset.lv2/evil-name.ttl");
  EXPECT_NE(members[2].second.find("rdfs:label \"../../Evil/ Name!\""), std::string::npos) << members[2].second;
  EXPECT_NE(members[2].second.find("pset:value -15.0"), std::string::npos);

  auto pw = post("/api/export", R"({"kind":"pipewire","name":"Desk \"x\"","gains":)" + gains + R"(,"device":"speaker"})");
  ASSERT_EQ(pw->status, 200) << pw->body;
  EXPECT_EQ(pw->get_header_value("Content-Disposition"), "attachment; filename=\"lumo-eq-desk-x.conf\"");
  EXPECT_NE(pw->body.find("filter-chain"), std::string::npos);
  // Reduced in the same way, both names come out empty, and there would be nothing to call the
  // file. The strings carry their own JSON quotes.
  for (const char* name : {"\"...\"", "\"\""}) {
    auto r = post("/api/export", std::string(R"({"kind":"lv2","name":)") + name + ",\"gains\":" + gains + R"(,"device":"headphone"})");
    EXPECT_EQ(r->status, 422) << name;
  }
}

TEST(TuneTar, MembersAreWholeUstarRecords) {
  const std::string tar = lumo_tool::tar_archive({{"a.lv2/", ""}, {"a.lv2/manifest.ttl", "hello\n"}});
  ASSERT_EQ(tar.size() % 512, 0u);
  // Two headers and one block of contents take three blocks, so at least one more must follow to
  // close the archive.
  ASSERT_GE(tar.size(), 512u * 4);
  // The length is given because the literal contains a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(tar.substr(0, 7), std::string("a.lv2/\0", 7));
  EXPECT_EQ(tar.substr(257, 5), "ustar");
  EXPECT_EQ(tar[156], '5');  // a folder
  EXPECT_EQ(tar.substr(512, 18), "a.lv2/manifest.ttl");
  EXPECT_EQ(tar[512 + 156], '0');
  // The folder has no contents, so the second header starts at 512 and its size field at 636.
  // "hello\n" is 6 bytes and begins one block later, at 1024.
  EXPECT_EQ(std::stoul(tar.substr(512 + 124, 11), nullptr, 8), 6u);
  EXPECT_EQ(tar.substr(1024, 6), "hello\n");
}

TEST_F(TuneServerTest, ATakenPortIsAnError) {
  lumo_tool::TuneOptions options;
  options.library = LUMO_EQ_LIBRARY_PATH;
  options.port = port_;
  // The constructor itself throws, so a taken port is found before run() is called and no thread
  // has to be cleaned up.
  EXPECT_THROW(lumo_tool::TuneServer second(options), lumo_tool::ToolError);
  EXPECT_EQ(get("/api/state")->status, 200);
}

TEST_F(TuneServerTest, QuitEndsTheServer) {
  auto r = post("/api/quit", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Without a working quit this would wait for good, since nothing else has called stop() yet.
  thread_.join();  // run() returned
  // TearDown joins thread_ again, and joining a thread that is not joinable throws. An empty one
  // gives it something to join.
  thread_ = std::thread([] {});
}

// The command itself: it prints the address, and Ctrl-C is its normal end.
// Runs `lumo-eq tune --open` with `display` as DISPLAY (none when null) and
// `path` first on PATH; returns the printed address, then interrupts it and
// gives its exit status in `status`.
std::string run_tune(const char* display, const std::string& path, int* status) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // Leaves DISPLAY as the only sign of a display, so the test gives the same result inside a
    // Wayland session.
    unsetenv("WAYLAND_DISPLAY");
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    // Being first on PATH, the test's own xdg-open is found before a real one, and no browser
    // opens.
    setenv("PATH", (path + ":" + getenv("PATH")).c_str(), 1);
    execl(LUMO_EQ_TOOL_PATH, LUMO_EQ_TOOL_PATH, "tune", "--open", "--quiet", "--library", LUMO_EQ_LIBRARY_PATH,
          "--excerpt", "0:2", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  // The parent must close its copy of the write end, or fgets would not see the end of the output
  // if the command exits without printing an address.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512];
  std::string address;
  while (address.empty() && std::fgets(line, sizeof line, f)) {
    const std::string l = line;
    // Cuts the five characters of "open " and keeps the line end, which the caller's pattern and
    // file comparison both expect.
    if (l.rfind("open http://127.0.0.1:", 0) == 0) address = l.substr(5);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for the browser to be started
  kill(pid, SIGINT);
  waitpid(pid, status, 0);
  fclose(f);
  return address;
}

// The command itself: it prints the address, opens it through xdg-open
// (without a shell) where there is a display, and Ctrl-C is its normal end.
TEST(TuneCommand, PrintsOpensAndEndsWithZeroOnInterrupt) {
  char dir[] = "/tmp/lumo-tune-open-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string opened = std::string(dir) + "/opened";
  {
    std::ofstream script(std::string(dir) + "/xdg-open");
    // The script records how many arguments it got and then the first one. An address split into
    // several words would show up as a different count.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << opened << "'\n";
  }
  // The block above has closed the script by now. A file still open for writing cannot be
  // executed.
  chmod((std::string(dir) + "/xdg-open").c_str(), 0755);
  // No display needs to exist at :97, since the script only writes a file.
  for (const char* display : {static_cast<const char*>(nullptr), ":97"}) {
    SCOPED_TRACE(display ? display : "no display");
    // Otherwise a file left by an earlier round could pass for this one's.
    std::filesystem::remove(opened);
    int status = 0;
    const std::string address = run_tune(display, dir, &status);
    EXPECT_TRUE(std::regex_match(address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{32}\n")))
        << address;
    // A process killed by the signal does not count as exited, so the command has to catch the
    // interrupt and end by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(opened);
    std::stringstream got;
    got << in.rdbuf();
    // With no display the script must not run; the file is then missing and reads as empty.
    EXPECT_EQ(got.str(), display ? "1\n" + address : "");  // one argument: the address
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
