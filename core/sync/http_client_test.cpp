#include "core/sync/http_client.h"

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/outcome.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::FakeSyncServer;
using corvadel::testing::outcomeOf;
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
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, raw);
  EXPECT_EQ(requests[0].header("content-type"), "image/png");
  EXPECT_EQ(requests[0].header("content-length"), "3");
  EXPECT_FALSE(requests[0].header("expect"));
}

TEST(HttpClient, BoundsTheWholeBodyOrThePausesWithinIt) {
  FakeSyncServer server;
  // Four pieces 150 ms apart: 450 ms in all, no pause longer than 150 ms.
  const ScriptedAnswer paced{.body = "abcdefgh", .chunkBytes = 2, .chunkPause = 150ms};
  server.script("GET", "/v1/slow", paced);
  const auto get = [&](BodyLimit limit) {
    HttpClient client(1s);
    return client.send({.method = "GET",
                        .url = server.url() + "/v1/slow",
                        .headTimeout = 1s,
                        .bodyTimeout = 300ms,
                        .bodyLimit = limit});
  };
  EXPECT_EQ(outcomeOf([&] { get(BodyLimit::whole); }),
            "TimeoutError: Sync server answer arrived too slowly");
  EXPECT_EQ(get(BodyLimit::idle).body, "abcdefgh");
}

TEST(HttpClient, RefusesHeaderValuesThatWouldStartAnotherHeader) {
  FakeSyncServer server;
  const LocalSyncClient client("/tmp/notes.db", server.url(), "token\r\nX-Injected: 1");
  EXPECT_EQ(outcomeOf([&] { client.listDevices(); }),
            "ArgumentError: HTTP header contains a line break");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvadel::sync
