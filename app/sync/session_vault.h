// The saved sign-in: one `SavedSyncSession` per note store, kept in the
// desktop keyring so that sync resumes at the next start without the
// password. Nothing of it is written to the data directory.
//
// The entry's key is "corvadel_sync_session_v1_" followed by the SHA-256 of
// the store path; a store moved to another path has no saved sign-in. Its
// value is compact JSON: "version" 2, "server_url", "token", "expires_at" and,
// only when there is a refresh token, "refresh_token" and
// "refresh_expires_at" (times in canonical UTC).
//
// Threading: the operations are tasks. The keyring is reached on a background
// thread (a keyring that prompts to unlock may take as long as the user), and
// the task resumes on the vault's executor. The vault holds no state of its
// own; it must outlive the tasks it returns.
#pragma once

#include <optional>
#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"
#include "core/support/time.h"
#include "core/sync/sync_session.h"
#include "platform/secret_store.h"

namespace corvadel::app {

class SyncSessionVault {
 public:
  // `store`, `executor` and `clock` must outlive the vault; tasks resume on
  // `executor`; `clock` judges expiry times.
  SyncSessionVault(const platform::PlatformSecureValueStore& store, Executor& executor,
                   const Clock& clock = systemClock());

  // Writes the sign-in of `storePath`, replacing an earlier one. The address
  // must pass the server check (its FormatError passes out); the session must
  // be usable now: a non-empty access token that has not expired or a refresh
  // token that has not, a refresh token and its expiry both present or both
  // absent, and a present refresh token non-empty and not expired. Otherwise
  // FormatError "Invalid sync session" and nothing is written. Keyring
  // failures pass out.
  Task<void> save(std::string storePath, sync::SavedSyncSession saved) const;

  // The saved sign-in of `storePath`, or nothing. An entry that is malformed,
  // of an unknown version or expired beyond renewal is deleted and reported
  // as nothing. A failing keyring read passes out and leaves the entry alone.
  Task<std::optional<sync::SavedSyncSession>> restore(std::string storePath) const;

  // Deletes the sign-in of `storePath`. Keyring failures pass out.
  Task<void> clear(std::string storePath) const;

 private:
  static std::string _key(const std::string& storePath);
  // The blocking steps, on the background thread.
  void saveNow(const std::string& storePath, const sync::SavedSyncSession& saved) const;
  std::optional<sync::SavedSyncSession> restoreNow(const std::string& storePath) const;

  const platform::PlatformSecureValueStore& store_;
  Executor& executor_;
  const Clock& clock_;
};

}  // namespace corvadel::app
