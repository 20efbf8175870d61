/*
 * Exercises HttpClient over real loopback connections, with FakeSyncServer giving scripted answers
 * and RawHttpRecorder acting as a proxy or as a hand-written server. Failures are run through
 * outcomeOf and compared as text, so the tests pin both the exception's type and its exact
 * wording. What the servers recorded is checked afterwards, which shows what really went over the
 * wire or that nothing did. The last test goes through LocalSyncClient, because that is where a
 * token becomes a header value.
 */
#include "core/sync/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/outcome.h"
#include "testing/core/raw_http_recorder.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::FakeSyncServer;
using corvadel::testing::outcomeOf;
using corvadel::testing::RawHttpRecorder;
using corvadel::testing::ScriptedAnswer;
using namespace std::chrono_literals;

TEST(HttpClient, SendsRawBodiesAndReadsEveryAnswerHeader) {
  FakeSyncServer server;
  server.script("PUT", "/v1/attachments/a1",
                ScriptedAnswer{.status = 200,
                               .body = "bytes",
                               .contentType = "application/octet-stream",
                               .headers = {{"X-Content-SHA256", "abc"}}});
  HttpClient client(1s);
  // The length is given because the first byte is NUL: without it the string would end at once and
  // the body would be empty.
  const std::string raw("\x00\xFF\x01", 3);
  const HttpResponse response = client.send({.method = "PUT",
                                             .url = server.url() + "/v1/attachments/a1",
                                             .headers = {{"Content-Type", "image/png"}},
                                             .body = raw});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "bytes");
  EXPECT_EQ(response.header("x-content-sha256"), "abc");
  EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");

  // The same client serves the next request of the operation.
  const HttpResponse missing = client.send({.method = "GET", .url = server.url() + "/v1/none"});
  EXPECT_EQ(missing.status, 404);

  const auto requests = server.requests();
  // ASSERT stops the test here on a wrong count, since the lines below index requests[0] and would
  // read past the end of an empty list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, raw);
  EXPECT_EQ(requests[0].header("content-type"), "image/png");
  EXPECT_EQ(requests[0].header("content-length"), "3");
  // An Expect header would have the client wait for an interim 100 answer before it sends the
  // body, so none may be sent.
  EXPECT_FALSE(requests[0].header("expect"));
}

TEST(HttpClient, BoundsTheWholeBodyOrThePausesWithinIt) {
  FakeSyncServer server;
  // Four pieces 150 ms apart: 450 ms in all, no pause longer than 150 ms.
  const ScriptedAnswer paced{.body = "abcdefgh", .chunkBytes = 2, .chunkPause = 150ms};
  server.script("GET", "/v1/slow", paced);
  // A fresh client for each call keeps the connection of the timed-out transfer out of the second
  // one.
  const auto get = [&](BodyLimit limit) {
    HttpClient client(1s);
    return client.send({.method = "GET",
                        .url = server.url() + "/v1/slow",
                        .headTimeout = 1s,
                        .bodyTimeout = 300ms,
                        .bodyLimit = limit});
  };
  // The same answer fails one limit and meets the other: 450 ms in all is over the 300 ms
  // time-out, while each 150 ms pause is under it.
  EXPECT_EQ(outcomeOf([&] { get(BodyLimit::whole); }),
            "TimeoutError: Sync server answer arrived too slowly");
  EXPECT_EQ(get(BodyLimit::idle).body, "abcdefgh");
}

// Sets an environment variable (or removes it) for the life of the object.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the pointer from getenv may not survive the setenv
    // or unsetenv below. A variable that was not set leaves `old_` empty, and the destructor then
    // removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, NeverSendsALoopbackExchangeThroughTheEnvironmentsProxy) {
  RawHttpRecorder proxy;
  FakeSyncServer server;
  server.script("GET", "/v1/devices", ScriptedAnswer{.body = R"({"devices":[]})"});
  // Both spellings of each proxy variable are set, so whichever one libcurl reads names the
  // recorder. The no_proxy pair is removed: an inherited value listing the loopback hosts would
  // keep the requests direct by itself, and the test would then prove nothing.
  const EnvironmentVariable variables[] = {
      {"http_proxy", proxy.url().c_str()}, {"HTTP_PROXY", proxy.url().c_str()},
      {"https_proxy", proxy.url().c_str()}, {"HTTPS_PROXY", proxy.url().c_str()},
      {"all_proxy", proxy.url().c_str()},  {"ALL_PROXY", proxy.url().c_str()},
      {"no_proxy", nullptr},               {"NO_PROXY", nullptr},
  };
  HttpClient client(2s);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string url = server.url();
    const std::string direct = "http://" + host + url.substr(url.rfind(':')) + "/v1/devices";
    const HttpResponse response =
        client.send({.method = "GET", .url = direct, .headers = {{"authorization", "Bearer secret"}}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"devices":[]})");
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(proxy.firstLines().empty());

  // Any other server still goes through the proxy the environment names.
  EXPECT_NE(outcomeOf([&] { client.send({.method = "GET", .url = "https://sync.example.invalid/v1/devices"}); }),
            "ok");
  // For an https URL the client first asks the proxy for a tunnel, so the recorder sees a CONNECT
  // line with the default port 443. The host name need not resolve, as that is left to the proxy.
  EXPECT_EQ(proxy.firstLines(), std::vector<std::string>{"CONNECT sync.example.invalid:443 HTTP/1.1"});
}

TEST(HttpClient, RefusesAnAnswerLongerThanTheCap) {
  FakeSyncServer server;
  // 17 MiB, one more than the 16 MiB of kMaxAnswerBytes.
  const std::string large(17u << 20, ' ');
  server.script("GET", "/v1/large", ScriptedAnswer{.body = large});
  server.script("GET", "/v1/paced", ScriptedAnswer{.body = large, .chunkBytes = 1u << 20});
  // Exactly the cap, which must still be accepted: only a body of more bytes is refused.
  server.script("GET", "/v1/full", ScriptedAnswer{.body = std::string(kMaxAnswerBytes, ' ')});
  HttpClient client(2s);
  for (const char* path : {"/v1/large", "/v1/paced"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcomeOf([&] { client.send({.method = "GET", .url = server.url() + path + "?q=1"}); }),
              "HttpError: Sync answer could not be read (answer too large)");
  }
  EXPECT_EQ(client.send({.method = "GET", .url = server.url() + "/v1/full"}).body.size(), kMaxAnswerBytes);
  // Without an announced length: the client stops reading at the cap, long
  // before the 1 GiB the server would send.
  std::atomic<std::size_t> sent{0};
  RawHttpRecorder endless([&](int connection) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk's size line is hexadecimal: "10000" announces the 0x10000 (65,536) spaces that
    // follow, and the two must agree.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    // Ends the loop after 16,384 chunks, so a client that never stopped reading would fail the
    // test instead of hanging it.
    while (sent < (1u << 30)) {
      // Once the client has closed the connection, send fails and the handler ends. MSG_NOSIGNAL
      // turns that into an error return; a SIGPIPE would end the whole test process.
      if (::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
      sent += 0x10000;
    }
  });
  EXPECT_EQ(outcomeOf([&] { client.send({.method = "GET", .url = endless.url() + "/v1/endless"}); }),
            "HttpError: Sync answer could not be read (answer too large)");
  // `sent` counts what the socket accepted, which includes buffered bytes the client never read,
  // so the bound is well above the 16 MiB cap.
  EXPECT_LT(sent.load(), 64u << 20);

  // A smaller cap of its own for one request.
  EXPECT_EQ(outcomeOf([&] {
              client.send({.method = "GET", .url = server.url() + "/v1/full", .maxBodyBytes = 1024});
            }),
            "HttpError: Sync answer could not be read (answer too large)");
}

TEST(HttpClient, RefusesHeaderValuesThatWouldStartAnotherHeader) {
  FakeSyncServer server;
  // The constructor refuses only an empty token, so this one is accepted and the failure comes
  // when the request is sent. Passed on as is, the CR LF would end the bearer header and make
  // X-Injected a header of its own.
  const LocalSyncClient client("/tmp/notes.db", server.url(), "token\r\nX-Injected: 1");
  EXPECT_EQ(outcomeOf([&] { client.listDevices(); }),
            "ArgumentError: HTTP header contains a line break");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvadel::sync
