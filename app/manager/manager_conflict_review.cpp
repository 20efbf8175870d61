// The sync conflict review: the dialog's model, and the controller's review
// and merge flows with their messages.
#include "app/manager/manager_conflict_review.h"

#include <utility>

#include "app/editor/editable_text.h"
#include "app/manager/production_home_state.h"
#include "core/store/conflict_merge_plan.h"
#include "core/support/async.h"

namespace corvadel::manager {
namespace {

constexpr const char* kUntitled = "Untitled note";
constexpr const char* kNotChanged = "Conflict was not changed. Sync again for complete versions, then retry.";
constexpr const char* kNotMerged = "Merge was not saved. Sync again for complete versions, then retry.";

// Only an empty title is replaced; one made of spaces is passed on as it is.
std::string titleOf(const SyncConflictVersion& version) {
  return version.title.empty() ? kUntitled : version.title;
}

// After a conflict was kept or merged: the lists, the editor page's sync
// evidence, and the memo windows told to reread theirs.
Task<void> showSettled(ProductionHomeState& state, LivenessToken alive, const std::function<void()>& pageEvidence,
                       Executor& executor) {
  // `alive` is taken by value, so this coroutine holds its own token. The references are good only
  // as long as the state lives, hence a check before the first use and another after the await.
  if (!alive.alive()) co_return;
  co_await state._refresh();
  if (!alive.alive()) co_return;
  if (pageEvidence) pageEvidence();
  // Started without being awaited, so the caller's final message does not wait for the memo
  // windows.
  spawn(executor, state._broadcastSyncAttemptStatus(), alive);
}

}  // namespace

// Maps a review to texts and buttons without changing anything. A purge is tested first in each
// choice of wording, so it wins whatever acceptedVersion or ownChangeQueued hold.
SyncConflictReviewDialog syncConflictReviewDialog(const SyncConflictReview& review) {
  SyncConflictReviewDialog dialog;
  const bool purged = review.serverPurged;
  if (purged) {
    dialog.situation = "The server permanently removed the original note. Your local edit was kept.";
  } else if (review.ownChangeQueued) {
    dialog.situation = "Your local edit and the server edit were both kept.";
  } else {
    dialog.situation = "Another device submitted an edit after the server note changed.";
  }
  dialog.refusedHeading = "Version to keep as a new note";
  dialog.refusedTitle = titleOf(review.refusedVersion);
  dialog.refusedText = app::plainText(review.refusedVersion.document);
  dialog.acceptedHeading = purged ? "Server outcome" : "Version to keep on the original note";
  if (purged) {
    dialog.acceptedText = "The original note was purged.";
  } else if (!review.acceptedVersion) {
    dialog.acceptedText = "Sync again to load the complete server version.";
  } else {
    dialog.acceptedTitle = titleOf(*review.acceptedVersion);
    dialog.acceptedText = app::plainText(review.acceptedVersion->document);
  }
  const bool merge = review.canMerge();
  if (purged) {
    dialog.hint = "Restore as new keeps your local content under a new note ID. Sync later to upload it.";
  } else if (merge) {
    dialog.hint =
        "Merge paragraphs lets you choose each changed paragraph in one note. Keep both creates a separate "
        "local note instead.";
  } else {
    dialog.hint = "Keep both creates a separate local note. Sync now later to upload that copy.";
  }
  // Cancel carries no answer. The strings "merge" and "keepBoth" below are compared literally in
  // _reviewSyncConflict, so a change to them must be made there as well.
  dialog.buttons.push_back({"Cancel", "cancel", std::nullopt});
  if (merge) dialog.buttons.push_back({"Merge paragraphs", "merge-paragraphs", "merge"});
  // The last value is false when there is neither an accepted version nor a purge, the same case
  // in which the text above asks to sync again.
  dialog.buttons.push_back({purged ? "Restore as new" : "Keep both", "keep-both", "keepBoth", true,
                            review.acceptedVersion.has_value() || purged});
  return dialog;
}

ConflictReviewContentSize conflictReviewContentSize(int windowWidth, int windowHeight) {
  // The two widths meet at the limit: 599 gives 519, while 600 and above give 520. The height is
  // cut to a whole number, so 801 gives 360.
  return {windowWidth < 600 ? windowWidth - 80 : 520, static_cast<int>(windowHeight * 0.45)};
}

// Shows the review and acts on the answer. The review is taken by value because it is needed again
// after the dialog, when the caller's object may be gone.
Task<void> ProductionHomeState::_reviewSyncConflict(SyncConflictReview review) {
  const LivenessToken alive = liveness_.token();
  // A conflict still being settled blocks the opening of another review.
  if (!alive.alive() || busyConflictId || !services_.dialogs) co_return;
  const std::optional<std::string> answer = co_await services_.dialogs->reviewSyncConflict(syncConflictReviewDialog(review));
  // The worker may have gone while the dialog was open, so it is checked again. On the keep-both
  // path no await lies between this check and the copy taken below.
  if (!alive.alive() || !worker) co_return;
  if (answer == "merge") {
    co_await _mergeSyncConflict(std::move(review));
    co_return;
  }
  if (answer != "keepBoth") co_return;

  // Set before the redraw and kept through the refresh in showSettled, until the final message is
  // in place.
  busyConflictId = review.conflictId;
  syncMessage = review.serverPurged ? "Restoring local edit as a new note…" : "Keeping both versions…";
  redraw();
  const LocalNoteWorker current = *worker;
  bool failed = false;
  try {
    co_await current.keepBothSyncConflict(review.conflictId);
    co_await showSettled(*this, alive, services_.updatePageSyncEvidence, executor_);
  } catch (const std::exception&) {
    failed = true;
  }
  if (!alive.alive()) co_return;
  if (failed) {
    syncMessage = kNotChanged;
  } else {
    syncMessage = review.serverPurged ? "Your local edit is saved as a new note. Choose Sync now to upload it."
                                      : "Both versions are saved locally. Choose Sync now to upload the new conflict copy.";
  }
  busyConflictId.reset();
  redraw();
}

Task<void> ProductionHomeState::_mergeSyncConflict(SyncConflictReview review) {
  const LivenessToken alive = liveness_.token();
  // Without an accepted version there is nothing to merge against, so the flow ends without a
  // message.
  if (!alive.alive() || !review.acceptedVersion || !services_.dialogs) co_return;
  // The refused version goes in first as the local side, the accepted one second as the server
  // side; swapping them would swap the titles chosen from below.
  ConflictMergePlan plan =
      ConflictMergePlan::build(review.refusedVersion.document, review.refusedVersion.title,
                               review.acceptedVersion->document, review.acceptedVersion->title);
  // What gets saved is read from `plan` after this await, so the plan must live in this coroutine
  // until then. A refusal leaves the conflict as it was.
  const bool save = co_await services_.dialogs->mergeConflict(plan);
  if (!save || !alive.alive() || !worker) co_return;

  busyConflictId = review.conflictId;
  syncMessage = "Saving merged note…";
  redraw();
  const LocalNoteWorker current = *worker;
  bool failed = false;
  try {
    NoteDocument merged = plan.document();
    std::string title = plan.useLocalTitle ? plan.localTitle : plan.serverTitle;
    // Passes the local revision recorded in the review, not one read after the dialog.
    co_await current.mergeSyncConflict(review.conflictId, std::move(merged), std::move(title), review.localRevision);
    co_await showSettled(*this, alive, services_.updatePageSyncEvidence, executor_);
  } catch (const std::exception&) {
    failed = true;
  }
  if (!alive.alive()) co_return;
  syncMessage = failed ? kNotMerged : "Merged note saved. It will upload on the next sync.";
  busyConflictId.reset();
  redraw();
}

}  // namespace corvadel::manager
