// Sign-in sessions and signed-in devices as the sync server describes them.
// Times are microseconds since the epoch, UTC.
//
// These records hold secrets (access and refresh tokens): they are never
// printed, logged or written anywhere but the desktop keyring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvadel::sync {

// A session as the server grants it at sign-in or renewal.
struct SyncSession {
  std::string accessToken;  // never empty
  std::int64_t expiresAt = 0;
  std::optional<std::string> refreshToken;     // never empty when present
  std::optional<std::int64_t> refreshExpiresAt;  // present exactly when refreshToken is
};

// The sign-in the Manager keeps: a session and the server address as the user
// entered it.
struct SavedSyncSession {
  std::string serverUrl;
  std::string token;
  std::int64_t expiresAt = 0;
  std::optional<std::string> refreshToken;
  std::optional<std::int64_t> refreshExpiresAt;

  bool operator==(const SavedSyncSession&) const = default;
};

// One signed-in device of the account.
struct SyncDevice {
  std::string deviceId;
  std::string deviceName;
  bool current = false;  // the device that asked
  std::optional<std::int64_t> signedInAt;
  std::optional<std::int64_t> lastSeenAt;
  // false for a device whose version cannot take part in Delete forever.
  std::optional<bool> supportsDeleteForever;

  bool operator==(const SyncDevice&) const = default;
};

}  // namespace corvadel::sync
