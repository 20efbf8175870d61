// Failures of the sync protocol and of its HTTP transport.
//
// The typed failures tell the Manager what to do next (sign in again, update
// other devices, recover the server history); each prints a fixed text. The
// transport kinds (`HttpError`, `TimeoutError`, `SocketError`, `TlsError`)
// describe what went wrong on the wire. None of them ever carries a password,
// an access token or a refresh token in its text.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/support/errors.h"

namespace corvadel::sync {

// Sign-in answered 401: the username or the password is wrong.
class SyncAuthenticationException : public Error {
 public:
  SyncAuthenticationException();
};

// An authenticated request or a renewal answered 401.
class SyncSessionRejectedException : public Error {
 public:
  SyncSessionRejectedException();
};

// A change feed answered 409 "cursor_reset_required".
class SyncCursorResetRequiredException : public Error {
 public:
  SyncCursorResetRequiredException(std::string reason, std::optional<std::string> resetCursor);
  const std::string& reason() const noexcept { return reason_; }
  const std::optional<std::string>& resetCursor() const noexcept { return resetCursor_; }

 private:
  std::string reason_;
  std::optional<std::string> resetCursor_;
};

// The notes pass prepared a replay after the server lost history.
class SyncServerRollbackException : public Error {
 public:
  SyncServerRollbackException();
};

// The task pass prepared a replay after the server's task history was
// rolled back to its start.
class TaskServerRollbackException : public Error {
 public:
  TaskServerRollbackException();
};

// The task pass replaced the task sync state with the server's snapshot
// after the task history expired.
class TaskSnapshotRecoveredException : public Error {
 public:
  TaskSnapshotRecoveredException();
};

// Mutations are refused until the listed devices are updated or forgotten.
class SyncRichFormatBlockedException : public Error {
 public:
  explicit SyncRichFormatBlockedException(std::vector<std::string> devices);
  const std::vector<std::string>& devices() const noexcept { return devices_; }

 private:
  std::vector<std::string> devices_;
};

// Delete forever is refused until the listed devices are updated or forgotten.
class SyncPurgeBlockedException : public Error {
 public:
  explicit SyncPurgeBlockedException(std::vector<std::string> devices);
  const std::vector<std::string>& devices() const noexcept { return devices_; }

 private:
  std::vector<std::string> devices_;
};

// The server refused Delete forever for a reason of its own; the Manager words
// the message from `detail` (which is also the failure's text).
class SyncPurgeRefusedException : public Error {
 public:
  explicit SyncPurgeRefusedException(std::string detail);
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// An unexpected status, or an answer the HTTP layer could not read. `uri` is
// the request's address without its query, when known.
class HttpError : public Error {
 public:
  explicit HttpError(const std::string& message, std::optional<std::string> uri = std::nullopt);
  const std::optional<std::string>& uri() const noexcept { return uri_; }

 private:
  std::optional<std::string> uri_;
};

// Connecting, the answer's head or its body took longer than allowed.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

// The connection could not be made, or broke.
class SocketError : public Error {
 public:
  using Error::Error;
};

// The secure handshake or the server's certificate failed.
class TlsError : public Error {
 public:
  using Error::Error;
};

// True for the failures that mean "the server could not be reached" (socket
// and time-out failures); every other failure counts as an error.
bool isOfflineFailure(const std::exception& failure) noexcept;
bool isOfflineFailure(const std::exception_ptr& failure) noexcept;

}  // namespace corvadel::sync
