// Failures of the update machinery. Their text, wherever it is shown, is the
// message alone.
#pragma once

#include <string>

#include "core/support/errors.h"

namespace corvadel::update {

// A manifest or a download that cannot be trusted: a bad envelope, signature
// or payload, a link outside the trusted prefix, or bytes that do not match
// the signed size and digest.
class UpdateVerificationException : public Error {
 public:
  using Error::Error;
};

// An exchange with the update server that did not deliver what was asked:
// an unexpected status (`status()` holds it), a body too large, or a failure
// of the connection or transfer (`status()` is 0).
class UpdateTransferError : public Error {
 public:
  explicit UpdateTransferError(const std::string& message, long status = 0)
      : Error(message), status_(status) {}
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// No connection, response head, body or next chunk within its time limit.
class UpdateTimeoutError : public Error {
 public:
  using Error::Error;
};

}  // namespace corvadel::update
