/*
 * Runs the sync client against a fake HTTP server and checks the requests it builds, how statuses,
 * bodies and connection faults become results or typed errors, and its store steps. A test scripts
 * an answer for a method and path, makes the call, then compares the result or the text outcomeOf
 * gives for the exception. Access reaches the request and store steps directly. The server keeps
 * every request it records, so a test that checks a second exchange with onlyRequest clears the
 * log first.
 */
#include "core/sync/local_sync_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/core/local_repository_test_helpers.h"
#include "core/store/store_gate.h"
#include "core/support/errors.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_sync_client_test_access.h"
#include "testing/core/loopback_port.h"
#include "testing/core/outcome.h"

namespace corvadel::sync {

// Googletest finds this through the argument's own namespace when a SyncDevice comparison fails,
// so it stands in corvadel::sync and not in the unnamed namespace below, which that lookup skips.
// An empty optional prints as "-", which keeps an absent deleteForever apart from false.
void PrintTo(const SyncDevice& d, std::ostream* os) {
  *os << "{" << d.deviceId << ", " << d.deviceName << ", current=" << d.current
      << ", signedIn=" << (d.signedInAt ? std::to_string(*d.signedInAt) : "-")
      << ", lastSeen=" << (d.lastSeenAt ? std::to_string(*d.lastSeenAt) : "-") << ", deleteForever="
      << (d.supportsDeleteForever ? (*d.supportsDeleteForever ? "true" : "false") : "-") << "}";
}

namespace {

using corvadel::testing::FakeSyncServer;
using corvadel::testing::LoopbackPort;
using corvadel::testing::outcomeOf;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;
using namespace std::chrono_literals;
using Access = LocalSyncClientTestAccess;

constexpr const char* kToken = "token-7f3a";
constexpr const char* kStore = "/tmp/notes.db";

class LocalSyncClientTest : public ::testing::Test {
 protected:
  LocalSyncClient client(SyncTimeouts timeouts = {}) const {
    return LocalSyncClient(kStore, server.url(), kToken, timeouts);
  }
  // The size check does not stop the test, so the empty case is handled separately: front() on an
  // empty list would be undefined. With two or more requests the test fails but goes on with the
  // first.
  RecordedRequest onlyRequest() const {
    const auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }
  static void expectEnvelopeHeaders(const RecordedRequest& request,
                                    const std::string& token = kToken) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + token);
    EXPECT_EQ(request.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
  }

  FakeSyncServer server;
};

// The first row has both a bad address and an empty token and expects the address error, which
// pins the order of the two checks.
TEST_F(LocalSyncClientTest, ChecksTheAddressBeforeTheToken) {
  const std::string good = server.url();
  const struct {
    std::string url;
    std::string token;
    std::string outcome;
  } cases[] = {
      {"http://sync.example.com", "",
       "FormatError: Use an HTTPS server URL, or HTTP loopback for local testing"},
      {"http://sync.example.com", kToken,
       "FormatError: Use an HTTPS server URL, or HTTP loopback for local testing"},
      {good, "", "FormatError: Missing sync session"},
      {good, kToken, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { LocalSyncClient(kStore, c.url, c.token); }), c.outcome) << c.url;
  }
  // Even the accepted row sends nothing: building a client makes no contact with the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalSyncClientTest, SendsTheEnvelopeOnEveryRequest) {
  // The cursor holds characters that would break a query if sent raw; a bare & would start a new
  // parameter. In the target the space becomes +, & becomes %26, and the two UTF-8 bytes of é
  // become %C3%A9.
  LocalSyncClient::Query query = {{"cursor", "v1.AB c&d=e/\xC3\xA9"}, {"limit", "100"}};
  server.script("GET", "/v1/changes", ScriptedAnswer::json(200, {{"changes", Json::array()}}));
  const Json answer = Access::request(client(), "GET", "/v1/changes", std::nullopt, &query);
  EXPECT_EQ(answer, Json({{"changes", Json::array()}}));
  const RecordedRequest get = onlyRequest();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/v1/changes?cursor=v1.AB+c%26d%3De%2F%C3%A9&limit=100");
  expectEnvelopeHeaders(get);
  EXPECT_EQ(get.body, "");

  server.clearRequests();
  server.script("POST", "/v1/mutations", ScriptedAnswer::json(200, {{"result", "accepted"}}));
  // The body is compared as exact text below, so the order in which the fields are added matters:
  // keys go out in insertion order, and é as raw UTF-8 instead of an escape.
  Json body = Json::object();
  body["note_id"] = "n1";
  body["title"] = "Caf\xC3\xA9 \"plan\"";
  body["expected_revision"] = 3;
  Access::request(client(), "POST", "/v1/mutations", body);
  const RecordedRequest post = onlyRequest();
  EXPECT_EQ(post.target, "/v1/mutations");
  expectEnvelopeHeaders(post);
  EXPECT_EQ(post.body, "{\"note_id\":\"n1\",\"title\":\"Caf\xC3\xA9 \\\"plan\\\"\",\"expected_revision\":3}");
}

// The same status means different things by path. A 409 with cursor_reset_required is a typed
// reset on the two changes paths but a plain HttpError on /v1/devices. An unreadable 409 body is a
// format error on /v1/changes, a plain HttpError on /v1/mutations and a refusal on
// /v1/notes/purge.
TEST_F(LocalSyncClientTest, MapsStatusesToResultsAndFailures) {
  // The 5 is not a string, so it is left out of the names in the expected messages: Old laptop,
  // Phone.
  const Json devices = {{"code", "devices_need_update"}, {"devices", {"Old laptop", 5, "Phone"}}};
  const std::string sent = "Sync request failed (";
  const struct {
    const char* path;
    int status;
    std::string body;
    std::string outcome;
  } cases[] = {
      {"/v1/devices", 401, "{\"detail\":\"expired\"}",
       "SyncSessionRejectedException: Sync session expired or was revoked"},
      {"/v1/mutations", 401, "not json", "SyncSessionRejectedException: Sync session expired or was revoked"},
      {"/v1/changes", 409,
       R"({"detail":{"code":"cursor_reset_required","reason":"server restored","reset_cursor":"v1.AAAAAAAAAAA"}})",
       "SyncCursorResetRequiredException: Server sync history requires recovery (server restored)"},
      {"/v1/tasks/changes", 409, R"({"detail":{"code":"cursor_reset_required","reason":"gone"}})",
       "SyncCursorResetRequiredException: Server sync history requires recovery (gone)"},
      {"/v1/changes", 409, R"({"detail":{"code":"cursor_reset_required","reason":7}})",
       "HttpError: Sync request failed (409)"},
      {"/v1/changes", 409, R"({"detail":"busy"})", "HttpError: Sync request failed (409)"},
      {"/v1/changes", 409, "<html>", "FormatError: Invalid JSON in sync response"},
      {"/v1/mutations", 409, Json{{"detail", devices}}.dump(),
       "SyncRichFormatBlockedException: Update or forget these devices to sync text styles: Old laptop, Phone"},
      {"/v1/mutations", 409, R"({"detail":{"code":"devices_need_update"}})",
       "HttpError: Sync request failed (409)"},
      {"/v1/mutations", 409, "<html>", "HttpError: Sync request failed (409)"},
      {"/v1/mutations", 409, "[1]", "HttpError: Sync request failed (409)"},
      {"/v1/notes/purge", 409, Json{{"detail", devices}}.dump(),
       "SyncPurgeBlockedException: Update or forget these devices first: Old laptop, Phone"},
      {"/v1/notes/purge", 409, R"({"detail":"Note is shared"})", "SyncPurgeRefusedException: Note is shared"},
      {"/v1/notes/purge", 409, R"({"detail":{"code":"locked"}})",
       "SyncPurgeRefusedException: The server refused Delete forever"},
      {"/v1/notes/purge", 409, "", "SyncPurgeRefusedException: The server refused Delete forever"},
      {"/v1/devices", 409, R"({"detail":{"code":"cursor_reset_required","reason":"x"}})",
       "HttpError: Sync request failed (409)"},
      {"/v1/devices", 200, "", "FormatError: Invalid JSON in sync response"},
      {"/v1/devices", 200, "[1,2]", "FormatError: Invalid sync response"},
      {"/v1/devices", 200, "\"text\"", "FormatError: Invalid sync response"},
      {"/v1/devices", 200, "{\"name\":\"\xC3\x28\"}", "FormatError: Invalid UTF-8 in sync response"},
      {"/v1/devices", 500, "{\"detail\":\"boom\"}", "HttpError: Sync request failed (500)"},
      {"/v1/devices", 404, "", "HttpError: Sync request failed (404)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " + c.body);
    // The final 1 limits the script to one request, so one row's answer cannot serve the next row
    // on the same path.
    server.script("POST", c.path, ScriptedAnswer{.status = c.status, .body = c.body}, 1);
    EXPECT_EQ(outcomeOf([&] { Access::request(client(), "POST", c.path); }), c.outcome);
  }
}

TEST_F(LocalSyncClientTest, TypedConflictFailuresCarryTheirFields) {
  server.script("GET", "/v1/changes",
                ScriptedAnswer::json(409, {{"detail",
                                            {{"code", "cursor_reset_required"},
                                             {"reason", "restored"},
                                             {"reset_cursor", "v1.AAAAAAAAAAA"}}}}),
                1);
  // The answer scripted last is served first: the first request below meets this one, whose
  // numeric reset_cursor is dropped to nullopt, and the second meets the string cursor scripted
  // above.
  server.script("GET", "/v1/changes",
                ScriptedAnswer::json(409, {{"detail",
                                            {{"code", "cursor_reset_required"},
                                             {"reason", "restored"},
                                             {"reset_cursor", 12}}}}),
                1);
  try {
    Access::request(client(), "GET", "/v1/changes");
    // Reached only if the request returns normally; without it a missing exception would go
    // unnoticed.
    ADD_FAILURE();
  } catch (const SyncCursorResetRequiredException& e) {
    EXPECT_EQ(e.reason(), "restored");
    // A malformed cursor leaves the exception type and reason intact, unlike a reason that is not
    // a string, which falls back to HttpError.
    EXPECT_EQ(e.resetCursor(), std::nullopt);
  }
  try {
    Access::request(client(), "GET", "/v1/changes");
    ADD_FAILURE();
  } catch (const SyncCursorResetRequiredException& e) {
    EXPECT_EQ(e.resetCursor(), "v1.AAAAAAAAAAA");
  }

  server.script("POST", "/v1/mutations",
                ScriptedAnswer::json(409, {{"detail", {{"code", "devices_need_update"},
                                                        {"devices", {"A", nullptr, "B"}}}}}));
  try {
    Access::request(client(), "POST", "/v1/mutations");
    ADD_FAILURE();
  } catch (const SyncRichFormatBlockedException& e) {
    EXPECT_EQ(e.devices(), (std::vector<std::string>{"A", "B"}));
  }
}

TEST_F(LocalSyncClientTest, SuccessStatusesGiveTheObjectOrNothing) {
  // A 204 gives an empty object whatever body was scripted for it, while the 201 below gives its
  // parsed body, so 200 is not the only status that counts as success.
  server.script("DELETE", "/v1/devices/x", ScriptedAnswer{.status = 204, .body = "{\"ignored\":1}"}, 1);
  EXPECT_EQ(Access::request(client(), "DELETE", "/v1/devices/x"), Json::object());
  server.script("POST", "/v1/notes/purge", ScriptedAnswer::json(201, {{"result", "purged"}}), 1);
  EXPECT_EQ(Access::request(client(), "POST", "/v1/notes/purge"), Json({{"result", "purged"}}));
}

TEST_F(LocalSyncClientTest, DoesNotFollowRedirects) {
  // The redirect points at another path on the same server, so following it would record a second
  // request and make onlyRequest fail.
  server.script("GET", "/v1/devices",
                ScriptedAnswer{.status = 302,
                               .body = "{}",
                               .headers = {{"Location", server.url() + "/v1/sessions"}}});
  LocalSyncClient::Query query = {{"cursor", "c1"}};
  try {
    Access::request(client(), "GET", "/v1/devices", std::nullopt, &query);
    ADD_FAILURE();
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Sync request failed (302)");
    // The reported URI stops at the path: cursor=c1 was part of the request, yet it does not
    // appear in the error.
    EXPECT_EQ(e.uri(), server.url() + "/v1/devices");
    EXPECT_FALSE(isOfflineFailure(e));
  }
  EXPECT_EQ(onlyRequest().path, "/v1/devices");
}

// Each phase is made to stall in turn: the TLS handshake, the wait for the head, and the body
// after 4 bytes. The 300 ms limits turn each stall into its own message, and isOfflineFailure has
// to accept all three.
TEST_F(LocalSyncClientTest, TimeOutsOfEachPhaseCountAsOffline) {
  const SyncTimeouts quick{.connect = 300ms, .response = 300ms};
  LoopbackPort silent(LoopbackPort::Mode::silent);
  // The TLS handshake belongs to connecting; a peer that never answers it
  // holds the connection open until the connection limit passes.
  const LocalSyncClient neverConnects(kStore, "https://127.0.0.1:" + std::to_string(silent.port()),
                                      kToken, quick);
  server.script("GET", "/v1/devices", ScriptedAnswer{.body = "{}", .delayBeforeHead = 5s}, 1);
  server.script("GET", "/v1/changes",
                ScriptedAnswer{.body = "{\"changes\":[]}", .bodyBytesBeforeFault = 4}, 1);

  const struct {
    const char* phase;
    std::function<void()> call;
    std::string outcome;
  } cases[] = {
      {"connect", [&] { neverConnects.listDevices(); },
       "TimeoutError: Sync server connection timed out"},
      {"head", [&] { client(quick).listDevices(); }, "TimeoutError: Sync server did not answer in time"},
      {"body", [&] { Access::request(client(quick), "GET", "/v1/changes"); },
       "TimeoutError: Sync server answer arrived too slowly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    const auto start = std::chrono::steady_clock::now();
    // The failure is kept so that it can be examined twice. Repeating the call would not do, as
    // each server script here answers one request only.
    std::exception_ptr failure;
    try {
      c.call();
    } catch (...) {
      failure = std::current_exception();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcomeOf([&] { if (failure) std::rethrow_exception(failure); }), c.outcome);
    EXPECT_TRUE(isOfflineFailure(failure));
    // A little under the 300 ms limit; it shows that the limit was waited out and the call did not
    // fail at once.
    EXPECT_GE(elapsed, 250ms);
    // Under the 5 s the head is held back, with room for a loaded sanitizer run.
    EXPECT_LT(elapsed, 4500ms);
  }
}

TEST_F(LocalSyncClientTest, ALongerResponseLimitCanBeGivenPerRequest) {
  const SyncTimeouts quick{.connect = 300ms, .response = 200ms};
  // The head comes after 500 ms, between the client's 200 ms limit and the 3 s passed with the
  // first call, so the same script succeeds with the longer limit and times out without it. No
  // count is given, since both requests need the answer.
  server.script("GET", "/v1/events/wait",
                ScriptedAnswer{.body = "{\"changed\":true}", .delayBeforeHead = 500ms});
  EXPECT_EQ(Access::request(client(quick), "GET", "/v1/events/wait", std::nullopt, nullptr, 3s),
            Json({{"changed", true}}));
  EXPECT_EQ(outcomeOf([&] { Access::request(client(quick), "GET", "/v1/events/wait"); }),
            "TimeoutError: Sync server did not answer in time");
}

// A refused connection and a body cut short count as offline; a failed handshake does not,
// although a complete answer arrives in none of the three cases.
TEST_F(LocalSyncClientTest, TellsBrokenAndRefusedConnectionsFromTlsFailures) {
  LoopbackPort refusing(LoopbackPort::Mode::refusing);
  server.script("GET", "/v1/devices",
                ScriptedAnswer{.body = "{\"devices\":[]}", .bodyBytesBeforeFault = 3,
                               .bodyFault = ScriptedAnswer::BodyFault::cut});
  const struct {
    const char* what;
    std::function<void()> call;
    std::string kind;
    bool offline;
  } cases[] = {
      {"refused",
       [&] {
         LocalSyncClient(kStore, "http://127.0.0.1:" + std::to_string(refusing.port()), kToken)
             .listDevices();
       },
       "SocketError", true},
      {"cut", [&] { client().listDevices(); }, "SocketError", true},
      // A plain HTTP server contacted over https fails the handshake.
      {"tls", [&] { LocalSyncClient(kStore, "https://127.0.0.1:" + std::to_string(server.port()), kToken).listDevices(); },
       "TlsError", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::exception_ptr failure;
    try {
      c.call();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::string outcome = outcomeOf([&] { if (failure) std::rethrow_exception(failure); });
    // Only the kind before the colon is compared, as the rest of the message is free to vary. With
    // no colon, find gives npos and substr keeps the whole text, so a call that did not throw
    // still shows up as a mismatch.
    EXPECT_EQ(outcome.substr(0, outcome.find(':')), c.kind) << outcome;
    EXPECT_EQ(isOfflineFailure(failure), c.offline);
  }
}

// Two rules are covered. A mistyped device_id, device_name or current, or a missing current, drops
// the whole entry; a bad optional field is only left empty. Of the eight entries d1, d7 and d8
// remain, in the server's order.
TEST_F(LocalSyncClientTest, ListsDevicesKeepingOnlyWellFormedEntries) {
  Json list = Json::array();
  // The offset is applied: 11:30:00.250+01:00 is 10:30:00.250 UTC, expected below as
  // 1772447400250000 microseconds since the epoch.
  list.push_back({{"device_id", "d1"},
                  {"device_name", "Laptop"},
                  {"current", true},
                  {"signed_in_at", "2026-03-01T10:00:00Z"},
                  {"last_seen_at", "2026-03-02T11:30:00.250+01:00"},
                  {"supports_delete_forever", true}});
  list.push_back({{"device_id", "d2"}, {"device_name", "Phone"}});  // no "current"
  list.push_back({{"device_id", "d3"}, {"device_name", "Tablet"}, {"current", "no"}});
  list.push_back({{"device_id", 4}, {"device_name", "Old"}, {"current", false}});
  list.push_back({{"device_id", "d5"}, {"device_name", nullptr}, {"current", false}});
  list.push_back("d6");
  // The three required fields are good, so the entry stays, while its null date, unreadable date
  // and text flag each become nullopt.
  list.push_back({{"device_id", "d7"},
                  {"device_name", "Desk"},
                  {"current", false},
                  {"signed_in_at", nullptr},
                  {"last_seen_at", "yesterday"},
                  {"supports_delete_forever", "no"}});
  // A number is not accepted as a date, even one that looks like a Unix time. The false flag is
  // kept as false and not turned into nullopt.
  list.push_back({{"device_id", "d8"},
                  {"device_name", "Work"},
                  {"current", false},
                  {"last_seen_at", 1700000000},
                  {"supports_delete_forever", false}});
  server.script("GET", "/v1/devices", ScriptedAnswer::json(200, {{"devices", list}}));

  const std::vector<SyncDevice> expected = {
      {"d1", "Laptop", true, 1772359200000000, 1772447400250000, true},
      {"d7", "Desk", false, std::nullopt, std::nullopt, std::nullopt},
      {"d8", "Work", false, std::nullopt, std::nullopt, false},
  };
  EXPECT_EQ(client().listDevices(), expected);
  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/devices");
  expectEnvelopeHeaders(request);

  // A list that is missing, null or an object fails the whole call; only single bad entries are
  // dropped quietly.
  for (const char* body : {"{}", "{\"devices\":{}}", "{\"devices\":null}"}) {
    server.script("GET", "/v1/devices", ScriptedAnswer{.body = body}, 1);
    EXPECT_EQ(outcomeOf([&] { client().listDevices(); }), "FormatError: Invalid device list") << body;
  }
}

// Uses the fake server's own accounts instead of scripted answers, so a change made by one call
// shows up in the next. The second account is there to show that the first one's calls leave it
// alone.
TEST_F(LocalSyncClientTest, ManagesTheAccountsDevicesOnTheServer) {
  server.addUser("ada", "pw");
  const auto laptop = server.signIn("ada", "Laptop");
  const auto phone = server.signIn("ada", "Phone");
  server.signIn("grace", "Other account");
  const LocalSyncClient fromLaptop(kStore, server.url(), laptop.accessToken);

  const auto listed = fromLaptop.listDevices();
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].deviceId, laptop.deviceId);
  EXPECT_TRUE(listed[0].current);
  EXPECT_EQ(listed[1].deviceName, "Phone");
  EXPECT_FALSE(listed[1].current);
  EXPECT_EQ(listed[1].signedInAt, phone.signedInAt);

  server.clearRequests();
  fromLaptop.forgetDevice(phone.deviceId);
  RecordedRequest forget = onlyRequest();
  EXPECT_EQ(forget.method, "DELETE");
  EXPECT_EQ(forget.target, "/v1/devices/" + phone.deviceId);
  expectEnvelopeHeaders(forget, laptop.accessToken);
  EXPECT_EQ(forget.body, "");
  EXPECT_EQ(fromLaptop.listDevices().size(), 1u);

  server.clearRequests();
  fromLaptop.signOutEverywhere();
  RecordedRequest revoke = onlyRequest();
  EXPECT_EQ(revoke.method, "POST");
  EXPECT_EQ(revoke.target, "/v1/sessions/revoke-all");
  expectEnvelopeHeaders(revoke, laptop.accessToken);
  EXPECT_EQ(revoke.header("content-length"), "0");
  EXPECT_EQ(revoke.body, "");
  // Revoking all sessions includes the caller's own, so its token is now rejected.
  EXPECT_EQ(outcomeOf([&] { fromLaptop.listDevices(); }),
            "SyncSessionRejectedException: Sync session expired or was revoked");
  EXPECT_EQ(server.devices().size(), 1u);  // the other account's
}

TEST_F(LocalSyncClientTest, SendsADeviceIdAsOneEncodedPathSegment) {
  server.addUser("ada", "pw");
  const auto laptop = server.signIn("ada", "Laptop");
  const LocalSyncClient fromLaptop(kStore, server.url(), laptop.accessToken);
  // Each id has to stay one path segment. Sent raw, ../sessions would resolve to DELETE
  // /v1/sessions, which names a session and not a device. Its dots may stay, because with the
  // slash encoded they no longer form a segment of their own; an id of just .. has its dots
  // encoded too. A raw ? or # would end the path.
  const std::pair<const char*, const char*> cases[] = {
      {"../sessions", "/v1/devices/..%2Fsessions"},
      {"..", "/v1/devices/%2E%2E"},
      {"a/../../v1/sessions", "/v1/devices/a%2F..%2F..%2Fv1%2Fsessions"},
      {"id with space?#", "/v1/devices/id%20with%20space%3F%23"},
  };
  for (const auto& [id, target] : cases) {
    SCOPED_TRACE(id);
    server.clearRequests();
    // No such device: the server answers 404 and this device stays signed in.
    EXPECT_EQ(outcomeOf([&] { fromLaptop.forgetDevice(id); }), "HttpError: Sync request failed (404)");
    // The request checks must come before listDevices, which adds a second request and would make
    // onlyRequest fail.
    EXPECT_EQ(onlyRequest().method, "DELETE");
    EXPECT_EQ(onlyRequest().target, target);
    EXPECT_EQ(fromLaptop.listDevices().size(), 1u);
  }
}

TEST_F(LocalSyncClientTest, RefusesToForgetADeviceWithAnEmptyIdBeforeSendingAnything) {
  server.addUser("ada", "pw");
  const auto laptop = server.signIn("ada", "Laptop");
  const LocalSyncClient fromLaptop(kStore, server.url(), laptop.accessToken);
  server.clearRequests();
  // "DELETE /v1/devices/" would name the list, not a device.
  EXPECT_EQ(outcomeOf([&] { fromLaptop.forgetDevice(""); }), "FormatError: Invalid device ID");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.devices().size(), 1u);
}

// A store step is its own connection under the shared store gate: what it
// wrote is kept, a failure passes out unchanged, and the gate is free after.
TEST(LocalSyncClientStoreStep, OpensRunsAndClosesUnderTheSharedGate) {
  testing_store::TempDir dir;
  const std::filesystem::path path = dir / "notes.db";
  // The loopback URL passes the constructor's address check; no fake server runs in this test.
  const LocalSyncClient client(path.string(), "http://127.0.0.1:9", kToken);

  const std::int64_t revision = Access::store(client, [&](LocalNoteRepository& repository) {
    EXPECT_EQ(StoreGate::holders(path).shared, 1);
    return repository.save(testing_store::newNote("n1")).revision();
  });
  EXPECT_EQ(revision, 1);
  EXPECT_EQ(StoreGate::holders(path).shared, 0);
  // Opens the store afresh, so the note has to come from what the step wrote and not from a
  // repository still in memory.
  EXPECT_EQ(LocalNoteRepository::open(path).load("n1")->revision(), 1);

  EXPECT_THROW(Access::store(client, [](LocalNoteRepository&) { throw RangeError("step failed"); }),
               RangeError);
  EXPECT_EQ(StoreGate::holders(path).shared, 0);
  // After the failed step the store can still be opened and holds just the one note saved earlier.
  Access::store(client, [](LocalNoteRepository& repository) {
    EXPECT_EQ(repository.list().size(), 1u);
  });
}

}  // namespace
}  // namespace corvadel::sync
