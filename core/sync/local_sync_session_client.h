// Sign-in, renewal and sign-out against one sync server.
//
// Each operation makes its own HTTP client (connection limit 10 s; head and
// body 15 s each) and closes it when it ends. Passwords and tokens go only
// into request bodies and headers; no failure text carries them.
//
// Threading: every operation blocks the calling thread on the network; run it
// on a background thread, never on the GTK main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/time.h"
#include "core/sync/server_address.h"
#include "core/sync/sync_session.h"
#include "core/sync/sync_timeouts.h"

namespace corvadel::sync {

class LocalSyncSessionClient {
 public:
  // Checks the address (FormatError with the address message when it does not
  // qualify). `clock` judges the expiry times of granted sessions; it must
  // outlive the client.
  explicit LocalSyncSessionClient(std::string_view serverUrl, SyncTimeouts timeouts = {},
                                  const Clock& clock = systemClock());

  const ServerAddress& server() const noexcept { return server_; }

  // POST "/v1/sessions". The username and the device name must be non-empty
  // after trimming and at most 100 UTF-16 units as given; the password must
  // not be empty. Otherwise FormatError "Enter a username and password" and
  // nothing is sent. 401 gives SyncAuthenticationException; any status but
  // 200 HttpError "Sign-in failed (<status>)".
  SyncSession login(std::string_view username, std::string_view password,
                    std::string_view deviceName) const;

  // POST "/v1/sessions/refresh". An empty token gives FormatError "Missing
  // refresh credential"; 401 SyncSessionRejectedException; any status but 200
  // HttpError "Session refresh failed (<status>)". The new session always
  // carries a refresh token.
  SyncSession refresh(std::string_view refreshToken) const;

  // With a refresh token, revokes it (POST "/v1/sessions/revoke", sending only
  // that token); otherwise ends the access token's session (DELETE
  // "/v1/sessions"). 204 and 401 both count as signed out; any other status
  // gives HttpError "Sign-out failed (<status>)". Does nothing when both are
  // empty.
  void logout(std::string_view token, const std::optional<std::string>& refreshToken) const;

 private:
  // Reads a session object; `requireRefresh` demands the refresh pair.
  // FormatError "Invalid session response", "Invalid session expiry",
  // "Invalid refresh credential" or "Invalid refresh expiry".
  SyncSession _parseSession(std::string_view body, bool requireRefresh = false) const;

  ServerAddress server_;
  SyncTimeouts timeouts_;
  const Clock& clock_;
};

}  // namespace corvadel::sync
