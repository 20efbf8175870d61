// The rules of the Manager's sync attempts, free of the controller: how an
// attempt's outcome is worded and classed, how long the change-hint loop
// pauses, and what the title bar's sync pill says.
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "app/memo/memo_view_model.h"
#include "core/store/note_sync_status.h"
#include "core/support/flat_map.h"
#include "core/sync/local_sync_client.h"

namespace corvadel::manager {

// How a notes attempt (renewal, notes pass, task pass, refresh) failed.
enum class SyncFailureKind { none, sessionRejected, serverRollback, cursorReset, offline, other };
// How a task pass failed on its own.
enum class TaskSyncFailureKind { none, serverRollback, snapshotRecovered, cursorReset, other };

SyncFailureKind syncFailureKindOf(const std::exception_ptr& failure);
TaskSyncFailureKind taskSyncFailureKindOf(const std::exception_ptr& failure);

// What one attempt ended with.
struct SyncAttemptInputs {
  SyncFailureKind failure = SyncFailureKind::none;
  // Both set when `failure` is none.
  std::optional<sync::SyncRunResult> notes;
  std::optional<sync::TaskSyncRunResult> tasks;
  TaskSyncFailureKind taskFailure = TaskSyncFailureKind::none;
  bool automatic = false;
  // `sessionToken` is set.
  bool signedIn = false;
  // `syncMessage` before the outcome is applied.
  std::optional<std::string> currentMessage;
};

struct SyncAttemptOutcome {
  std::optional<std::string> syncMessage;
  std::optional<std::string> taskSyncMessage;
  memo::SyncAttemptStatus attemptStatus = memo::SyncAttemptStatus::healthy;
  bool offline = false;
  bool operator==(const SyncAttemptOutcome&) const = default;
};

SyncAttemptOutcome syncAttemptOutcome(const SyncAttemptInputs& inputs);

// The change-hint loop's pause before its next long poll: 5 s per failure
// (at most 60 s) once a poll failed, else none for up to one hint in a row
// and then 2, 4, 8, 16, 32 and 60 s.
std::chrono::milliseconds changeHintPause(int hints, int failures);

// The pill's label, the first that holds.
std::string syncPillLabel(bool configured, bool syncing, bool offline, bool hasConflicts,
                          const FlatMap<std::string, NoteSyncStatus>& statuses);

inline constexpr const char* kSyncSessionRejectedText =
    "Sync sign-in expired or was revoked. Local notes are safe; sign in again.";
inline constexpr const char* kSyncSignInExpiredText = "Sync sign-in expired. Local notes are safe; sign in again.";
inline constexpr const char* kSessionRenewedOnlyText =
    "Session renewed for this app session. Sign in again after restart if secure storage is unavailable.";

}  // namespace corvadel::manager
