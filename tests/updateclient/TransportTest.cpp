// SPDX-License-Identifier: GPL-3.0-or-later
// TransportTest.cpp - the HTTP transport on its own against a real server:
// which time-out ends a slow or silent server, caps on the body, redirects,
// error statuses, the body events, and a cancel that breaks a running
// transfer. Every wait ends on an event the transport reports; no test
// measures how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpTransport.h"
#include "UniqueFd.h"
#include "UpdateTestSupport.h"
#include "WaitFor.h"

using namespace updatetest;

namespace {

// Records the body events; `onReceived` runs after each.
struct RecordingEvents : HttpBodyEvents {
  void Begin(int64_t a) override {
    begins++;
    announced = a;
  }
  void Received(int64_t total) override {
    received = total;
    if (onReceived) onReceived();
  }
  void End() override { ends++; }
  int begins = 0, ends = 0;
  int64_t announced = -1;
  std::atomic<int64_t> received{0};
  std::function<void()> onReceived;
};

// A port whose connections never complete: a listener with a backlog of
// none, its one place already taken by a connection nobody accepts, so the
// kernel drops every further handshake and a client waits for its
// connect time-out.
struct SilentPort {
  SilentPort() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ok = listener && bind(listener.get(), reinterpret_cast<sockaddr*>(&at), size) == 0 &&
         listen(listener.get(), 0) == 0 &&
         getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &size) == 0 &&
         connect(filler.get(), reinterpret_cast<sockaddr*>(&at), size) == 0;
    port = ntohs(at.sin_port);
  }
  UniqueFd listener{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  UniqueFd filler{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  bool ok = false;
};

class TransportTest : public ::testing::Test {
 protected:
  // GETs url into memory.
  HttpResult Get(const std::string& url, const HttpSettings& settings = {},
                 size_t limit = 1 << 20, bool bounded = false) {
    body.clear();
    HttpRequest r;
    r.body = &body;
    r.bodyLimit = limit;
    r.bounded = bounded;
    r.events = &events;
    HttpTransport http(settings, cancelled);
    return http.Perform(url, r);
  }

  // A body that goes on for far longer than any test, a byte at a time.
  void Drip(const std::string& path, std::chrono::milliseconds gap) {
    server.Slow(path, std::string(1000000, 'd'), 1, gap);
  }

  std::atomic<bool> cancelled{false};
  std::string body;
  RecordingEvents events;
  TempDir dir;
  // Last, so that it stops and joins before the other members die.
  LocalHttpServer server;
};

TEST_F(TransportTest, EachTimeOutEndsTheRequestItGuardsAgainst) {
  SilentPort silent;
  ASSERT_TRUE(silent.ok);
  // Headers, then silence until the server stops.
  server.Slow("/silent", "late", 4, std::chrono::hours(1));
  Drip("/drip", std::chrono::milliseconds(20));  // about 50 bytes a second

  // Each case turns every other limit out of its way.
  HttpSettings none;
  none.connectTimeoutMs = 600000;
  none.noDataTimeoutSeconds = 600;
  none.minRateWindowMs = 0;
  none.ceilingMs = 600000;
  struct Case {
    const char* what;
    std::string url;
    std::function<void(HttpSettings&)> set;
    bool bounded;
    HttpFailure expected;
    const char* text;  // in the error, where this client writes it
  } cases[] = {
      {"no connection", "http://127.0.0.1:" + std::to_string(silent.port) + "/",
       [](HttpSettings& s) { s.connectTimeoutMs = 300; }, false, HttpFailure::kConnectTimedOut,
       nullptr},
      {"no data", server.Url("/silent"), [](HttpSettings& s) { s.noDataTimeoutSeconds = 1; },
       false, HttpFailure::kNoData, nullptr},
      {"below the minimum rate", server.Url("/drip"),
       [](HttpSettings& s) {
         s.minRateBytes = 1000;
         s.minRateWindowMs = 300;
       },
       false, HttpFailure::kBelowMinimumRate,
       "Timed out: fewer than 1000 bytes a second over 300 ms: "},
      {"over the ceiling", server.Url("/drip"), [](HttpSettings& s) { s.ceilingMs = 300; }, true,
       HttpFailure::kOverCeiling, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpSettings s = none;
    c.set(s);
    const HttpResult r = Get(c.url, s, 1 << 20, c.bounded);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, c.expected) << r.error;
    EXPECT_NE(r.error.find(": " + c.url), std::string::npos) << r.error;
    if (c.text) {
      EXPECT_EQ(r.error, c.text + c.url);
    }
  }
  // The ceiling holds only the requests marked bounded: any other ends
  // well, however long it takes.
  server.Slow("/slow-end", std::string(20, 's'), 1, std::chrono::milliseconds(30));
  HttpSettings tight = none;
  tight.ceilingMs = 1;
  EXPECT_TRUE(Get(server.Url("/slow-end"), tight).ok);
  EXPECT_EQ(body, std::string(20, 's'));
}

TEST_F(TransportTest, BodiesAreHeldToTheirCap) {
  server.Put("/sized", std::string(200, 'x'));                               // with a length
  server.Slow("/chunked", std::string(200, 'y'), 50, std::chrono::milliseconds(0));  // without
  server.Put("/exact", std::string(100, 'z'));
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    const HttpResult r = Get(server.Url(path), {}, 100);
    EXPECT_EQ(r.failure, HttpFailure::kTooLarge) << r.error;
    EXPECT_EQ(r.error, "The answer is too large: " + server.Url(path));
    EXPECT_LE(body.size(), 100u);
  }
  EXPECT_TRUE(Get(server.Url("/exact"), {}, 100).ok);
  EXPECT_EQ(body.size(), 100u);

  // Into a file: an announced length past the cap is refused before the
  // body, a body without one is stopped at the cap.
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    const std::string name = dir / "file";
    UniqueFd file(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    HttpRequest r;
    r.fd = file.get();
    r.fileLimit = 100;
    HttpTransport http({}, cancelled);
    const HttpResult got = http.Perform(server.Url(path), r);
    EXPECT_EQ(got.failure, HttpFailure::kTooLarge) << got.error;
    EXPECT_EQ(got.error,
              "The file is larger than the 100 bytes listed for it: " + server.Url(path));
    EXPECT_LE(fs::file_size(name), 100u);
    if (std::string(path) == "/sized") {
      EXPECT_EQ(fs::file_size(name), 0u);
    }
  }
}

TEST_F(TransportTest, RedirectsAreFollowedAndChecked) {
  server.Put("/end", "final");
  // A chain of n redirects ending at /end, of every redirect status.
  const int statuses[] = {301, 302, 303, 307, 308};
  for (int i = 0; i < 16; i++)
    server.Redirect("/hop" + std::to_string(i),
                    i == 0 ? "/end" : server.Url("/hop" + std::to_string(i - 1)), statuses[i % 5]);
  server.Redirect("/to-file", "file:///etc/hostname");
  server.Redirect("/to-ftp", "ftp://127.0.0.1/end");
  struct Case {
    std::string path;
    HttpFailure expected;
  } cases[] = {
      {"/hop0", HttpFailure::kNone},
      {"/hop14", HttpFailure::kNone},  // 15 redirects
      {"/hop15", HttpFailure::kTooManyRedirects},
      {"/to-file", HttpFailure::kNotHttp},
      {"/to-ftp", HttpFailure::kNotHttp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResult r = Get(server.Url(c.path));
    EXPECT_EQ(r.failure, c.expected) << r.error;
    EXPECT_EQ(r.ok, c.expected == HttpFailure::kNone);
    // The body of a redirect is never taken for the file's.
    EXPECT_EQ(body, r.ok ? "final" : "");
  }
  EXPECT_EQ(server.Count("GET", "/end"), 2);

  // Never from https down to http, also further along a chain.
  SecureServer https;
  ASSERT_TRUE(https.ok()) << "openssl could not make a certificate";
  LocalHttpServer& secure = *https.server;
  secure.Put("/end", "secure");
  secure.Redirect("/down", server.Url("/end"));
  server.Redirect("/up-then-down", secure.Url("/down"));
  server.Redirect("/up", secure.Url("/end"));
  HttpSettings trusting;
  trusting.caFile = https.cert.cert;
  for (const std::string& url : {secure.Url("/down"), server.Url("/up-then-down")}) {
    const HttpResult r = Get(url, trusting);
    EXPECT_EQ(r.failure, HttpFailure::kInsecureRedirect) << r.error;
    EXPECT_EQ(r.error, "A redirect from https to " + server.Url("/end") + " was refused");
  }
  EXPECT_EQ(server.Count("GET", "/end"), 2) << "a downgraded request was sent";
  EXPECT_TRUE(Get(server.Url("/up"), trusting).ok);
  EXPECT_EQ(body, "secure");
}

TEST_F(TransportTest, ErrorStatusesFailWithTheirCode) {
  struct Coded {
    int status;
  };
  for (int status : {400, 403, 404, 410, 500, 503}) {
    SCOPED_TRACE(status);
    const std::string path = "/status" + std::to_string(status);
    server.Route(path, Coded{status},
                 [](const Coded& c, const httplib::Request&, httplib::Response& res) {
                   res.status = c.status;
                   res.set_content("an error page", "text/html");
                 });
    const HttpResult r = Get(server.Url(path));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, HttpFailure::kHttpStatus);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.error, "HTTP " + std::to_string(status) + ": " + server.Url(path));
    EXPECT_EQ(body, "") << "an error page is not the file";
  }
  // A HEAD tells the length; a missing one is -1, not a failure.
  server.Put("/sized", std::string(1234, 'x'));
  server.Slow("/unsized", "abc", 3, std::chrono::milliseconds(0));
  HttpTransport http({}, cancelled);
  HttpRequest head;
  head.head = true;
  EXPECT_EQ(http.Perform(server.Url("/sized"), head).contentLength, 1234);
  const HttpResult unsized = http.Perform(server.Url("/unsized"), head);
  EXPECT_TRUE(unsized.ok);
  EXPECT_EQ(unsized.contentLength, -1);
}

TEST_F(TransportTest, BodyEventsBeginAndEndOnceWhateverHappens) {
  server.Put("/a", std::string(3000, 'a'));
  server.Put("/empty", "");
  server.Redirect("/moved", "/a");
  EXPECT_TRUE(Get(server.Url("/moved")).ok);
  EXPECT_EQ(events.begins, 1);
  EXPECT_EQ(events.announced, 3000);
  EXPECT_EQ(events.received.load(), 3000);
  EXPECT_EQ(events.ends, 1);

  EXPECT_TRUE(Get(server.Url("/empty")).ok);
  EXPECT_EQ(events.begins, 2);
  EXPECT_EQ(events.ends, 2);

  // An exception from an event is carried past libcurl and thrown again
  // once the transfer has ended, after its End.
  events.onReceived = [] { throw std::runtime_error("the sink failed"); };
  EXPECT_THROW(Get(server.Url("/a")), std::runtime_error);
  EXPECT_EQ(events.ends, 3);
}

TEST_F(TransportTest, CancelBreaksARunningTransfer) {
  Drip("/drip", std::chrono::milliseconds(20));
  server.Route("/silent", [](const httplib::Request&, httplib::Response& res) {
    LocalHttpServer::Pause(std::chrono::hours(1));
    res.set_content("late", "text/plain");
  });
  // Only the cancel can end these requests.
  HttpSettings patient;
  patient.noDataTimeoutSeconds = 600;
  patient.minRateWindowMs = 0;

  // From the owner's idle hook, once the body is under way.
  patient.idle = [this] {
    if (events.received >= 10) cancelled = true;
  };
  HttpResult r = Get(server.Url("/drip"), patient);
  EXPECT_EQ(r.failure, HttpFailure::kCancelled) << r.error;
  EXPECT_EQ(r.error, "The request was cancelled: " + server.Url("/drip"));
  EXPECT_EQ(events.ends, 1);

  // From another thread while the server says nothing at all; the wake
  // breaks the transport's wait for the network.
  cancelled = false;
  patient.idle = nullptr;
  {
    HttpTransport http(patient, cancelled);
    std::thread canceller([&] {
      testwait::WaitFor([&] { return server.Count("GET", "/silent") > 0; }, testwait::kNoLimit);
      cancelled = true;
      http.Wake();
    });
    HttpRequest request;
    std::string got;
    request.body = &got;
    request.bodyLimit = 100;
    r = http.Perform(server.Url("/silent"), request);
    canceller.join();
  }
  EXPECT_EQ(r.failure, HttpFailure::kCancelled) << r.error;

  // A cancelled transport sends nothing more.
  const size_t before = server.Hits().size();
  EXPECT_EQ(Get(server.Url("/drip")).failure, HttpFailure::kCancelled);
  EXPECT_EQ(server.Hits().size(), before);
}

}  // namespace
