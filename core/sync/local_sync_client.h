// The client of the sync server for one note store.
//
// A client is made for one operation (a sync pass, a long poll, a purge, a
// device action) from the store path, the server address and the access
// token of the current sign-in, and dropped afterwards; it keeps nothing else.
// Each public operation makes its own HTTP client, uses it for all of its
// requests and closes it (dropping its connections) when it ends, whether it
// succeeded or failed. There is no retry inside the client.
//
// Threading: every operation blocks the calling thread on the network; run it
// on a background thread, never on the GTK main thread. A client is immutable
// and may be used from any one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/local_repository.h"
#include "core/store/store_gate.h"
#include "core/store/sync_records.h"
#include "core/support/json.h"
#include "core/sync/http_client.h"
#include "core/sync/server_address.h"
#include "core/sync/sync_session.h"
#include "core/sync/sync_timeouts.h"

namespace corvadel::sync {

struct LocalSyncClientTestAccess;

enum class SyncTransferDirection { upload, download };

// One report of attachment transfers: `done` of the `total` transfers of the
// current batch (the attachments of one queued change, or the distinct
// attachments of one page) are finished.
struct SyncTransferProgress {
  SyncTransferDirection direction = SyncTransferDirection::upload;
  std::int64_t done = 0;
  std::int64_t total = 0;

  bool operator==(const SyncTransferProgress&) const = default;
};

// The outcome of one notes pass.
struct SyncRunResult {
  std::int64_t pushed = 0;     // queued changes the server accepted
  std::int64_t pulled = 0;     // change entries received, skipped ones included
  std::int64_t pending = 0;    // queued changes without a conflict mark afterwards
  std::int64_t conflicts = 0;  // notes needing sync review afterwards
  std::vector<std::string> blockedDevices;  // of the last text-style refusal
  std::int64_t blockedNotes = 0;            // notes held back by such refusals

  bool operator==(const SyncRunResult&) const = default;
};

// The outcome of one task pass.
struct TaskSyncRunResult {
  std::int64_t pushed = 0;     // task changes and deletions the server acknowledged
  std::int64_t pulled = 0;     // task events received by both pulls, skipped ones included
  std::int64_t pending = 0;    // queued task changes plus queued deletions afterwards
  std::int64_t conflicts = 0;  // open server task conflicts plus deleted-task changes to review

  bool operator==(const TaskSyncRunResult&) const = default;
};

class LocalSyncClient {
 public:
  // Query parameters in the order they are sent.
  using Query = std::vector<std::pair<std::string, std::string>>;

  // Checks the address first (its FormatError passes out unchanged), then
  // refuses an empty token with FormatError "Missing sync session".
  LocalSyncClient(std::string storePath, std::string_view serverUrl, std::string token,
                  SyncTimeouts timeouts = {});

  const std::string& storePath() const noexcept { return storePath_; }
  const ServerAddress& server() const noexcept { return server_; }

  // The account's signed-in devices in the server's order. Entries without a
  // text "device_id", a text "device_name" and a boolean "current" are left
  // out. Throws FormatError "Invalid device list" when "devices" is no list,
  // and the envelope's failures.
  std::vector<SyncDevice> listDevices() const;

  // One notes pass: confirms the account, binds the store to it, queues the
  // backfills it still needs, pushes every queued note change with its
  // attachments, pulls the change pages with theirs, exchanges conflict
  // resolutions and reports the counts. `onTransferProgress`, when given, is
  // called on the pass's own thread before and after each attachment
  // transfer; it must return quickly. Every failure passes out unchanged
  // after the HTTP client is closed; what the finished store steps wrote is
  // kept. FormatError "Invalid sync account", "Invalid note acknowledgement",
  // "Invalid conflict acknowledgement", "Unknown mutation result", "Invalid
  // change page", "Invalid change entry", "Non-advancing change cursor",
  // "Invalid note change", "Invalid conflict candidate", "Invalid attachment
  // references", "Invalid conflict list"; SyncServerRollbackException once a
  // replay after a server rollback is prepared.
  SyncRunResult runOnce(const std::function<void(const SyncTransferProgress&)>& onTransferProgress = {}) const;

  // One task pass: unless `notesAlreadySynced`, a whole notes pass first;
  // then pull, push the queued task changes (oldest first) and deletions,
  // pull again, and count. FormatError "Invalid task acknowledgement",
  // "Invalid task conflict receipt", "Unknown task mutation result", "Invalid
  // task deletion receipt", "Invalid task change page", "Invalid task event",
  // "Non-advancing task cursor"; TaskServerRollbackException once the replay
  // after a rollback to the start cursor is prepared; TaskSnapshotRecovered-
  // Exception once the server's snapshot replaced expired history (when the
  // snapshot itself answers with an HTTP failure, the cursor reset that led
  // to it passes out instead). Every other failure passes out unchanged;
  // what the finished store steps wrote is kept.
  TaskSyncRunResult runTasksOnce(bool notesAlreadySynced = false) const;

  // The server's map of the task conflict `conflictId` (with a text
  // "task_id", maps "current" and "candidate" and an integer
  // "current_revision"; other keys as the server sent them). The store is
  // not touched. FormatError "Invalid task conflict list", "Task conflict is
  // unavailable for review".
  Json fetchTaskConflict(std::string_view conflictId) const;

  // Settles the task conflict `conflictId` with `choice` ("current": the
  // server's version stays; "candidate": this device's change wins), where
  // `expectedRevision` is the revision of the conflict's "current" map, then
  // runs a whole task pass (notes first) and adopts the outcome in the store.
  // The same conflict, revision and choice always send the same resolution
  // id. FormatError "Invalid task resolution" (before anything else), "Task
  // conflict is unavailable", "Invalid task resolution receipt"; the pass's
  // and the store's failures.
  void resolveTaskConflict(std::string_view choice, std::string_view conflictId, std::int64_t expectedRevision) const;

  // Deletes the note forever through the server: a notes pass, the store's
  // purge revision, the purge request, then a whole task pass that pulls the
  // tombstone and removes the note here. A refusal for a note that pass
  // shows gone completes; otherwise SyncPurgeRefusedException passes out.
  // StateError "Memo is unavailable", "Move the memo to Trash first", "Sync
  // this memo before deleting it forever"; SyncPurgeBlockedException;
  // FormatError "Invalid purge acknowledgement"; the passes' failures.
  void purgeNote(std::string_view noteId) const;

  // One long poll: true when the server reports something newer than the
  // stored note and task cursors, false when its hold of up to 25 s ended
  // without. Waits up to SyncTimeouts::longPollResponse for the head and
  // again for the body. Changes nothing in the store. FormatError "Invalid
  // change hint"; the envelope's failures.
  bool waitForChanges() const;

  // The origin the store is bound to: scheme, "://", host (an IPv6 address
  // in brackets) and ":" + port only for a port other than the scheme's
  // default. Unlike ServerAddress::origin(), the same for every way of
  // writing one server.
  std::string bindingOrigin() const;

  // Signs out the device `deviceId` (sent as one encoded path segment). An
  // empty id gives FormatError "Invalid device ID" before any request.
  void forgetDevice(std::string_view deviceId) const;

  // Ends every session of the account, this device's included.
  void signOutEverywhere() const;

 private:
  friend struct LocalSyncClientTestAccess;

  HttpClient _httpClient() const;

  // Pulls task pages until one says there are no more; the number of events
  // received (task pass, local_sync_client_tasks.cpp).
  std::int64_t _pullTaskChanges(HttpClient& client) const;

  // One store step: opens the store at `storePath` on the calling (background)
  // thread, runs `operation` on it and closes it whether it succeeded or not;
  // the operation's failure passes out unchanged. The store gate is held
  // shared from open to close, so a store recovery never moves the files from
  // under the step.
  template <class Operation>
  auto _store(Operation&& operation) const {
    StoreGate::Shared gate(storePath_);
    LocalNoteRepository repository = LocalNoteRepository::open(storePath_);
    using Result = std::invoke_result_t<Operation&, LocalNoteRepository&>;
    if constexpr (std::is_void_v<Result>) {
      operation(repository);
      repository.close();
    } else {
      Result result = operation(repository);
      repository.close();
      return result;
    }
  }

  // The server address with its path replaced by `path` (which begins
  // "/v1/") and, when given, `query` form-encoded.
  std::string _uri(std::string_view path, const Query* query = nullptr) const;

  // One authenticated JSON request: bearer token, capabilities and JSON
  // content type on every request; `body` written as compact JSON. Waits for
  // the head within `responseTimeout` (the client's response limit when not
  // given) and reads the body within it again. Returns the answer's JSON
  // object ({} for 204), or throws the typed failure its status maps to.
  Json _request(HttpClient& client, std::string_view method, std::string_view path,
                const std::optional<Json>& body = std::nullopt, const Query* query = nullptr,
                std::optional<std::chrono::milliseconds> responseTimeout = std::nullopt) const;

  // Attachment transfer (attachment_transfer.cpp). Both check `attachmentId`
  // first (FormatError "Invalid attachment ID", before any store step or
  // request), send the bearer and capabilities headers and map 401 to
  // SyncSessionRejectedException.
  //
  // Uploads the note's attachment as the store step attachmentForUpload
  // gives it; counts only when the server echoes its id, name, type, size and
  // digest (FormatError "Invalid attachment acknowledgement"). HttpError for
  // 507 (storage full) and "Attachment upload failed (<status>)".
  void _uploadAttachment(HttpClient& client, std::string_view noteId, std::string_view attachmentId) const;
  // Downloads an attachment into an unnamed temporary file, checked against
  // the announced digest. FormatError "Incomplete attachment headers",
  // "Invalid attachment file name", "Attachment exceeds 10 MiB", "Attachment
  // digest mismatch"; HttpError "Attachment download failed (<status>)".
  // Given `after`, the file is the one `after` lives in (see
  // SyncAttachmentBytes::appendedTo), so a page's downloads share one.
  SyncDownloadedAttachment _downloadAttachment(HttpClient& client, std::string_view attachmentId,
                                               const SyncAttachmentBytes* after = nullptr) const;
  std::string _attachmentUri(std::string_view attachmentId) const;

  std::string storePath_;
  ServerAddress server_;
  std::string token_;
  SyncTimeouts timeouts_;
};

}  // namespace corvadel::sync
