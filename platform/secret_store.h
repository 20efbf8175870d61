// Text values kept in the user's desktop keyring under text keys.
//
// `PlatformSecureValueStore` is what the app sees: read, write and delete one
// value per key, nothing else, and no state of its own. `LibsecretValueStore`
// keeps the values in the Secret Service's default collection (the login
// keyring on GNOME), one item per key, found again by the key alone.
//
// Threading: every call blocks on the session bus and may wait for the
// keyring to be unlocked; call it from a background thread, never from the
// GTK main thread. Implementations are safe for concurrent use from several
// threads.
#pragma once

#include <optional>
#include <string>

#include "core/support/errors.h"

namespace corvadel::platform {

// The keyring could not be reached, or refused the operation. The message
// names the operation and the keyring's reason; never the value.
class SecretStoreError : public Error {
 public:
  using Error::Error;
};

class PlatformSecureValueStore {
 public:
  virtual ~PlatformSecureValueStore() = default;

  // The value under `key`, or nothing when there is none. Throws
  // SecretStoreError when the keyring cannot be read.
  virtual std::optional<std::string> read(const std::string& key) const = 0;

  // Stores `value` under `key`, replacing any earlier value. Throws
  // SecretStoreError.
  virtual void write(const std::string& key, const std::string& value) const = 0;

  // Deletes the value under `key`; deleting a missing value succeeds. Throws
  // SecretStoreError.
  virtual void remove(const std::string& key) const = 0;
};

class LibsecretValueStore final : public PlatformSecureValueStore {
 public:
  std::optional<std::string> read(const std::string& key) const override;
  void write(const std::string& key, const std::string& value) const override;
  void remove(const std::string& key) const override;
};

}  // namespace corvadel::platform
