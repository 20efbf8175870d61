#include "core/sync/local_sync_session_client.h"

#include <gtest/gtest.h>

#include "core/support/time.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/outcome.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::FakeSyncServer;
using corvadel::testing::outcomeOf;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;

constexpr const char* kEnterCredentials = "FormatError: Enter a username and password";

std::int64_t at(const char* iso) { return *tryParseIso8601(iso); }

class LocalSyncSessionClientTest : public ::testing::Test {
 protected:
  LocalSyncSessionClient client() const { return LocalSyncSessionClient(server.url(), {}, clock); }
  RecordedRequest onlyRequest() const {
    const auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }

  FakeSyncServer server;
  ManualClock clock{at("2026-05-01T12:00:00Z")};
};

TEST_F(LocalSyncSessionClientTest, RefusesABadAddressWhenMade) {
  EXPECT_EQ(outcomeOf([] { LocalSyncSessionClient("http://sync.example.com"); }),
            "FormatError: Use an HTTPS server URL, or HTTP loopback for local testing");
}

TEST_F(LocalSyncSessionClientTest, ChecksTheSignInInputBeforeSendingAnything) {
  std::string smiles;  // 50 astral characters: 100 UTF-16 units
  for (int i = 0; i < 50; ++i) smiles += "\xF0\x9F\x98\x80";
  const std::string ninetyNine(99, 'a');
  const struct {
    std::string username;
    std::string password;
    std::string deviceName;
    bool accepted;
  } cases[] = {
      {"ada", "pw", "Laptop", true},
      {smiles, "pw", "Laptop", true},
      {"ada", "pw", smiles, true},
      {ninetyNine + "\xF0\x9F\x98\x80", "pw", "Laptop", false},  // 101 units
      {"ada", "pw", ninetyNine + "\xF0\x9F\x98\x80", false},
      {" " + std::string(100, 'a'), "pw", "Laptop", false},  // too long before trimming
      {"   ", "pw", "Laptop", false},
      {"", "pw", "Laptop", false},
      {"ada", "pw", " \t ", false},
      {"ada", "", "Laptop", false},
      {"ada", "  ", "Laptop", true},  // passwords are not trimmed
      {"ad\xC3", "pw", "Laptop", false},
      {"ada", "p\xFFw", "Laptop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.deviceName);
    server.clearRequests();
    const std::string outcome =
        outcomeOf([&] { client().login(c.username, c.password, c.deviceName); });
    if (c.accepted) {
      // The fake server knows nobody, so an accepted input reaches it and is refused there.
      EXPECT_EQ(outcome, "SyncAuthenticationException: Invalid username or password");
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      EXPECT_EQ(outcome, kEnterCredentials);
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(LocalSyncSessionClientTest, SignsInRenewsAndSignsOutAgainstTheServer) {
  server.addUser("ada", " secret ");
  const LocalSyncSessionClient sessions(server.url());

  const SyncSession session = sessions.login("  ada ", " secret ", " Ada's laptop\t");
  const RecordedRequest signIn = onlyRequest();
  EXPECT_EQ(signIn.method, "POST");
  EXPECT_EQ(signIn.target, "/v1/sessions");
  EXPECT_EQ(signIn.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(signIn.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
  EXPECT_FALSE(signIn.header("authorization"));
  EXPECT_EQ(signIn.body, R"({"username":"ada","password":" secret ","device_name":"Ada's laptop"})");
  ASSERT_EQ(server.devices().size(), 1u);
  EXPECT_EQ(session.accessToken, server.devices()[0].accessToken);
  EXPECT_EQ(session.expiresAt, server.devices()[0].accessExpiresAt);
  EXPECT_EQ(session.refreshToken, server.devices()[0].refreshToken);
  EXPECT_EQ(session.refreshExpiresAt, server.devices()[0].refreshExpiresAt);

  server.clearRequests();
  const SyncSession renewed = sessions.refresh(*session.refreshToken);
  const RecordedRequest refresh = onlyRequest();
  EXPECT_EQ(refresh.method, "POST");
  EXPECT_EQ(refresh.target, "/v1/sessions/refresh");
  EXPECT_EQ(refresh.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(refresh.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
  EXPECT_FALSE(refresh.header("authorization"));
  EXPECT_EQ(refresh.body, "{\"refresh_token\":\"" + *session.refreshToken + "\"}");
  EXPECT_NE(renewed.accessToken, session.accessToken);
  ASSERT_TRUE(renewed.refreshToken);
  // The old refresh token was rotated away.
  EXPECT_EQ(outcomeOf([&] { sessions.refresh(*session.refreshToken); }),
            "SyncSessionRejectedException: Sync session expired or was revoked");

  // Sign-out with a refresh token sends that token alone.
  server.clearRequests();
  sessions.logout(renewed.accessToken, renewed.refreshToken);
  const RecordedRequest revoke = onlyRequest();
  EXPECT_EQ(revoke.method, "POST");
  EXPECT_EQ(revoke.target, "/v1/sessions/revoke");
  EXPECT_EQ(revoke.header("content-type"), "application/json; charset=utf-8");
  EXPECT_FALSE(revoke.header("authorization"));
  EXPECT_FALSE(revoke.header("x-corvadel-capabilities"));
  EXPECT_EQ(revoke.body, "{\"refresh_token\":\"" + *renewed.refreshToken + "\"}");
  EXPECT_EQ(revoke.target.find(renewed.accessToken), std::string::npos);
  EXPECT_TRUE(server.devices().empty());

  // Signing out a session the server already ended still completes.
  server.clearRequests();
  sessions.logout(renewed.accessToken, renewed.refreshToken);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LocalSyncSessionClientTest, SignsOutWithTheAccessTokenWhenThereIsNoRefreshToken) {
  server.addUser("ada", "pw");
  server.setIssueRefreshTokens(false);
  const LocalSyncSessionClient sessions(server.url());
  const SyncSession session = sessions.login("ada", "pw", "Laptop");
  EXPECT_FALSE(session.refreshToken);
  EXPECT_FALSE(session.refreshExpiresAt);

  server.clearRequests();
  sessions.logout(session.accessToken, std::nullopt);
  const RecordedRequest signOut = onlyRequest();
  EXPECT_EQ(signOut.method, "DELETE");
  EXPECT_EQ(signOut.target, "/v1/sessions");
  EXPECT_EQ(signOut.header("authorization"), "Bearer " + session.accessToken);
  EXPECT_EQ(signOut.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
  EXPECT_EQ(signOut.body, "");
  EXPECT_TRUE(server.devices().empty());

  server.clearRequests();
  sessions.logout("", std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalSyncSessionClientTest, MapsTheStatusesOfEachSessionRequest) {
  const struct {
    const char* method;
    const char* path;
    int status;
    std::function<void(const LocalSyncSessionClient&)> call;
    std::string outcome;
  } cases[] = {
      {"POST", "/v1/sessions", 401, [](auto& c) { c.login("ada", "pw", "Laptop"); },
       "SyncAuthenticationException: Invalid username or password"},
      {"POST", "/v1/sessions", 500, [](auto& c) { c.login("ada", "pw", "Laptop"); },
       "HttpError: Sign-in failed (500)"},
      {"POST", "/v1/sessions", 302, [](auto& c) { c.login("ada", "pw", "Laptop"); },
       "HttpError: Sign-in failed (302)"},
      {"POST", "/v1/sessions", 201, [](auto& c) { c.login("ada", "pw", "Laptop"); },
       "HttpError: Sign-in failed (201)"},
      {"POST", "/v1/sessions/refresh", 401, [](auto& c) { c.refresh("r1"); },
       "SyncSessionRejectedException: Sync session expired or was revoked"},
      {"POST", "/v1/sessions/refresh", 503, [](auto& c) { c.refresh("r1"); },
       "HttpError: Session refresh failed (503)"},
      {"POST", "/v1/sessions/revoke", 401, [](auto& c) { c.logout("a1", "r1"); }, "ok"},
      {"POST", "/v1/sessions/revoke", 200, [](auto& c) { c.logout("a1", "r1"); },
       "HttpError: Sign-out failed (200)"},
      {"DELETE", "/v1/sessions", 401, [](auto& c) { c.logout("a1", std::nullopt); }, "ok"},
      {"DELETE", "/v1/sessions", 500, [](auto& c) { c.logout("a1", std::nullopt); },
       "HttpError: Sign-out failed (500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    server.script(c.method, c.path, ScriptedAnswer{.status = c.status, .body = "{\"detail\":\"x\"}"}, 1);
    EXPECT_EQ(outcomeOf([&] { c.call(client()); }), c.outcome);
  }
  server.clearRequests();
  EXPECT_EQ(outcomeOf([&] { client().refresh(""); }), "FormatError: Missing refresh credential");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalSyncSessionClientTest, ReadsSessionAnswersAgainstTheClock) {
  // The clock stands at 2026-05-01T12:00:00Z.
  const char* later = "2026-05-01T13:00:00Z";
  const char* muchLater = "2026-06-01T12:00:00.125Z";
  const auto session = [](Json access, Json type, Json expires) {
    Json body = Json::object();
    if (!access.is_discarded()) body["access_token"] = access;
    if (!type.is_discarded()) body["token_type"] = type;
    if (!expires.is_discarded()) body["expires_at"] = expires;
    return body;
  };
  const auto with = [](Json body, Json refresh, Json refreshExpires) {
    if (!refresh.is_discarded()) body["refresh_token"] = refresh;
    if (!refreshExpires.is_discarded()) body["refresh_expires_at"] = refreshExpires;
    return body;
  };
  const Json absent(Json::value_t::discarded);
  const Json plain = session("a1", "bearer", later);

  const struct {
    const char* what;
    std::string body;
    bool renewal;
    std::string outcome;
  } cases[] = {
      {"full", with(plain, "r1", muchLater).dump(), false, "ok"},
      {"full renewal", with(plain, "r1", muchLater).dump(), true, "ok"},
      {"no refresh", plain.dump(), false, "ok"},
      {"null refresh pair", with(plain, nullptr, nullptr).dump(), false, "ok"},
      {"offset expiry", session("a1", "bearer", "2026-05-01T13:30:00+01:00").dump(), false, "ok"},
      {"renewal without refresh", plain.dump(), true, "FormatError: Invalid refresh credential"},
      {"not JSON", "{\"access_token\":", false, "FormatError: Invalid JSON in sync response"},
      {"list", "[]", false, "FormatError: Invalid session response"},
      {"capital Bearer", session("a1", "Bearer", later).dump(), false, "FormatError: Invalid session response"},
      {"empty token", session("", "bearer", later).dump(), false, "FormatError: Invalid session response"},
      {"token with CR LF", session("a1\r\nx-evil: 1", "bearer", later).dump(), false,
       "FormatError: Invalid session response"},
      {"token with LF", session("a1\n", "bearer", later).dump(), true, "FormatError: Invalid session response"},
      {"token with NUL", session(std::string("a1\0x", 4), "bearer", later).dump(), false,
       "FormatError: Invalid session response"},
      {"refresh with CR", with(plain, "r1\r", muchLater).dump(), true, "FormatError: Invalid refresh credential"},
      {"refresh with NUL", with(plain, std::string("r1\0", 3), muchLater).dump(), false,
       "FormatError: Invalid refresh credential"},
      {"no token", session(absent, "bearer", later).dump(), false, "FormatError: Invalid session response"},
      {"numeric expiry", session("a1", "bearer", 1900000000).dump(), false, "FormatError: Invalid session response"},
      {"past expiry", session("a1", "bearer", "2026-05-01T11:59:59Z").dump(), false, "FormatError: Invalid session expiry"},
      {"expiry now", session("a1", "bearer", "2026-05-01T12:00:00Z").dump(), false, "FormatError: Invalid session expiry"},
      {"unparsable expiry", session("a1", "bearer", "tomorrow").dump(), false, "FormatError: Invalid session expiry"},
      {"refresh without expiry", with(plain, "r1", absent).dump(), false, "FormatError: Invalid refresh credential"},
      {"expiry without refresh", with(plain, absent, muchLater).dump(), false, "FormatError: Invalid refresh credential"},
      {"empty refresh", with(plain, "", muchLater).dump(), false, "FormatError: Invalid refresh credential"},
      {"numeric refresh", with(plain, 5, muchLater).dump(), false, "FormatError: Invalid refresh credential"},
      {"numeric refresh expiry", with(plain, "r1", 5).dump(), false, "FormatError: Invalid refresh credential"},
      {"past refresh expiry", with(plain, "r1", "2026-04-30T00:00:00Z").dump(), true, "FormatError: Invalid refresh expiry"},
      {"unparsable refresh expiry", with(plain, "r1", "soon").dump(), false, "FormatError: Invalid refresh expiry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* path = c.renewal ? "/v1/sessions/refresh" : "/v1/sessions";
    server.script("POST", path, ScriptedAnswer{.body = c.body}, 1);
    std::string outcome = outcomeOf([&] {
      if (c.renewal) {
        client().refresh("r0");
      } else {
        client().login("ada", "pw", "Laptop");
      }
    });
    EXPECT_EQ(outcome, c.outcome);
    // No failure text repeats a token from the answer.
    EXPECT_EQ(outcome.find("a1"), std::string::npos);
    EXPECT_EQ(outcome.find("r1"), std::string::npos);
  }

  server.script("POST", "/v1/sessions", ScriptedAnswer{.body = with(plain, "r1", muchLater).dump()}, 1);
  const SyncSession full = client().login("ada", "pw", "Laptop");
  EXPECT_EQ(full.accessToken, "a1");
  EXPECT_EQ(full.expiresAt, at(later));
  EXPECT_EQ(full.refreshToken, "r1");
  EXPECT_EQ(full.refreshExpiresAt, at(muchLater));
}

TEST_F(LocalSyncSessionClientTest, KeepsThePasswordOutOfEveryFailure) {
  const std::string password = "hunter2-\xC3\xA9";
  for (int status : {401, 403, 500}) {
    server.script("POST", "/v1/sessions",
                  ScriptedAnswer::json(status, {{"detail", "bad password " + password}}), 1);
    const std::string outcome = outcomeOf([&] { client().login("ada", password, "Laptop"); });
    EXPECT_EQ(outcome.find("hunter2"), std::string::npos) << outcome;
  }
  server.script("POST", "/v1/sessions", ScriptedAnswer{.body = "{\"echo\":\"" + password + "\""}, 1);
  EXPECT_EQ(outcomeOf([&] { client().login("ada", password, "Laptop"); }),
            "FormatError: Invalid JSON in sync response");
}

}  // namespace
}  // namespace corvadel::sync
