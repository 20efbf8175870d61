/*
 * Runs a call and turns its ending into text, so a test compares one string instead of catching
 * each type itself. Both functions return the message as a copy, which outlives the exception.
 */
#include "testing/core/outcome.h"

#include "core/support/errors.h"
#include "core/sync/sync_errors.h"

namespace corvadel::testing {

std::string outcomeOf(const std::function<void()>& call) {
  using namespace corvadel::sync;
  // Handlers are tried from top to bottom, so a type derived from another one listed here must
  // stand above it, or it would be reported under its base's name. std::exception stays last for
  // the same reason. Something thrown that does not derive from it passes through to the caller.
  try {
    call();
    return "ok";
  } catch (const SyncAuthenticationException& e) {
    return std::string("SyncAuthenticationException: ") + e.what();
  } catch (const SyncSessionRejectedException& e) {
    return std::string("SyncSessionRejectedException: ") + e.what();
  } catch (const SyncCursorResetRequiredException& e) {
    return std::string("SyncCursorResetRequiredException: ") + e.what();
  } catch (const SyncServerRollbackException& e) {
    return std::string("SyncServerRollbackException: ") + e.what();
  } catch (const TaskServerRollbackException& e) {
    return std::string("TaskServerRollbackException: ") + e.what();
  } catch (const TaskSnapshotRecoveredException& e) {
    return std::string("TaskSnapshotRecoveredException: ") + e.what();
  } catch (const SyncRichFormatBlockedException& e) {
    return std::string("SyncRichFormatBlockedException: ") + e.what();
  } catch (const SyncPurgeBlockedException& e) {
    return std::string("SyncPurgeBlockedException: ") + e.what();
  } catch (const SyncPurgeRefusedException& e) {
    return std::string("SyncPurgeRefusedException: ") + e.what();
  } catch (const HttpError& e) {
    return std::string("HttpError: ") + e.what();
  } catch (const TimeoutError& e) {
    return std::string("TimeoutError: ") + e.what();
  } catch (const SocketError& e) {
    return std::string("SocketError: ") + e.what();
  } catch (const TlsError& e) {
    return std::string("TlsError: ") + e.what();
  } catch (const FormatError& e) {
    return std::string("FormatError: ") + e.what();
  } catch (const StateError& e) {
    return std::string("StateError: ") + e.what();
  } catch (const ArgumentError& e) {
    return std::string("ArgumentError: ") + e.what();
  } catch (const std::exception& e) {
    // A new exception type ends up here, without its name, until it gets a handler above.
    return std::string("other: ") + e.what();
  }
}

std::string formatOutcomeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FormatError& e) {
    // Returned without a kind, unlike in outcomeOf(), so expected texts are the bare message.
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected failure: ") + e.what();
  }
  return "accepted";
}

}  // namespace corvadel::testing
