#include "core/sync/sync_errors.h"

#include <utility>

namespace corvadel::sync {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

SyncAuthenticationException::SyncAuthenticationException()
    : Error("Invalid username or password") {}

SyncSessionRejectedException::SyncSessionRejectedException()
    : Error("Sync session expired or was revoked") {}

SyncCursorResetRequiredException::SyncCursorResetRequiredException(
    std::string reason, std::optional<std::string> resetCursor)
    : Error("Server sync history requires recovery (" + reason + ")"),
      reason_(std::move(reason)),
      resetCursor_(std::move(resetCursor)) {}

SyncServerRollbackException::SyncServerRollbackException()
    : Error("Server rollback detected; local notes were queued for review") {}

TaskServerRollbackException::TaskServerRollbackException()
    : Error("Task server rollback detected; local task versions were retained and queued for review") {}

TaskSnapshotRecoveredException::TaskSnapshotRecoveredException()
    : Error("Task history snapshot applied; local task changes are ready for review and retry") {}

SyncRichFormatBlockedException::SyncRichFormatBlockedException(std::vector<std::string> devices)
    : Error("Update or forget these devices to sync text styles: " + joined(devices)),
      devices_(std::move(devices)) {}

SyncPurgeBlockedException::SyncPurgeBlockedException(std::vector<std::string> devices)
    : Error("Update or forget these devices first: " + joined(devices)),
      devices_(std::move(devices)) {}

SyncPurgeRefusedException::SyncPurgeRefusedException(std::string detail)
    : Error(detail), detail_(std::move(detail)) {}

HttpError::HttpError(const std::string& message, std::optional<std::string> uri)
    : Error(message), uri_(std::move(uri)) {}

bool isOfflineFailure(const std::exception& failure) noexcept {
  return dynamic_cast<const SocketError*>(&failure) != nullptr ||
         dynamic_cast<const TimeoutError*>(&failure) != nullptr;
}

bool isOfflineFailure(const std::exception_ptr& failure) noexcept {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return isOfflineFailure(e);
  } catch (...) {
    return false;
  }
}

}  // namespace corvadel::sync
