// The notes pass: identity, binding, backfills, push, pull, resolutions.
#include <set>
#include <utility>

#include "core/store/attachment_storage.h"
#include "core/support/errors.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_answers.h"
#include "core/sync/sync_errors.h"

namespace corvadel::sync {
namespace {

using Progress = std::function<void(const SyncTransferProgress&)>;
using answers::isInteger;
using answers::isText;
using answers::member;
using answers::says404;

// The attachment ids an entry's "attachment_ids" names: absent or null is
// none; otherwise a list of at most 32 texts.
void collectReferences(const Json& holder, std::vector<std::string>& ids, std::set<std::string>& seen) {
  const Json* refs = member(holder, "attachment_ids");
  if (refs == nullptr || refs->is_null()) return;
  if (!refs->is_array() || refs->size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
    throw FormatError("Invalid attachment references");
  }
  // The whole list is checked before the first id is recorded, so a bad element adds nothing from
  // its holder.
  for (const Json& ref : *refs) {
    if (!ref.is_string()) throw FormatError("Invalid attachment references");
  }
  for (const Json& ref : *refs) {
    const std::string& id = ref.get_ref<const std::string&>();
    // The set decides whether an id is new and the vector keeps the order; both span the page, so
    // two notes naming one file give one download.
    if (seen.insert(id).second) ids.push_back(id);
  }
}

// The attachments a checked page names, in order of first appearance.
std::vector<std::string> pageReferences(const std::vector<Json>& changes) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const Json& entry : changes) {
    const Json* payload = member(entry, "payload");
    // Checked before the kind, so a tombstone with a payload that is not an object is refused too.
    if (payload == nullptr || !payload->is_object()) throw FormatError("Invalid note change");
    const Json* kind = member(entry, "kind");
    if (!isText(kind)) continue;
    if (*kind == "note") {
      collectReferences(*payload, ids, seen);
    } else if (*kind == "conflict") {
      // A conflict entry names its files in the candidate inside the payload, not in the payload
      // itself.
      const Json* candidate = member(*payload, "candidate");
      if (candidate == nullptr || !candidate->is_object()) throw FormatError("Invalid conflict candidate");
      collectReferences(*candidate, ids, seen);
    }
  }
  return ids;
}

// Calling an empty std::function throws, so a pass without a listener needs this test.
void report(const Progress& progress, SyncTransferDirection direction, std::size_t done, std::size_t total) {
  if (progress) {
    progress(SyncTransferProgress{direction, static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)});
  }
}

}  // namespace

std::string LocalSyncClient::bindingOrigin() const {
  const std::string& scheme = server_.scheme();
  std::string origin = scheme + "://";
  const std::string& host = server_.host();
  // An IPv6 host contains colons itself, so it needs brackets to keep the port apart: "::1" with
  // 8080 gives "[::1]:8080".
  origin += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (const auto& port = server_.port()) {
    // The port as a number: "0443" and "443" name one port.
    std::size_t digits = port->find_first_not_of('0');
    // "0443" has its first other digit at index 1 and gives "443"; a port of zeros alone, or an
    // empty one, finds none and gives "0".
    const std::string number = digits == std::string::npos ? "0" : port->substr(digits);
    const bool isDefault = (scheme == "https" && number == "443") || (scheme == "http" && number == "80");
    if (!isDefault) origin += ":" + number;
  }
  return origin;
}

// An exception ends the pass but keeps what earlier steps stored: acknowledged changes stay
// acknowledged and applied pages stay applied, and the next pass goes on from the outbox and the
// cursor.
SyncRunResult LocalSyncClient::runOnce(const Progress& onTransferProgress) const {
  HttpClient client = _httpClient();
  SyncRunResult result;

  const Json me = _request(client, "GET", "/v1/me");
  const Json* account = member(me, "account_id");
  if (!isText(account) || account->get_ref<const std::string&>().empty()) {
    throw FormatError("Invalid sync account");
  }
  const Json* labelsFlag = member(me, "note_labels");
  // Absent or not a boolean counts as false, which keeps labels out of the requests.
  const bool noteLabels = labelsFlag != nullptr && labelsFlag->is_boolean() && labelsFlag->get<bool>();

  const std::string origin = bindingOrigin();
  const std::string accountId = account->get<std::string>();
  // Binding comes before the first push and pull, so a throw here ends the pass with no note
  // exchanged.
  _store([&](LocalNoteRepository& repository) { repository.bindSync(origin, accountId); });
  // The backfills run ahead of the push loop so that what they queue goes out in this same pass.
  _store([](LocalNoteRepository& repository) { return repository.queueReminderBackfill(); });
  if (noteLabels) _store([](LocalNoteRepository& repository) { return repository.queueLabelBackfill(); });

  // Push, oldest change first.
  std::set<std::string> heldBack;
  // Each turn must acknowledge its change, retain it as a conflict, hold its note back or throw. A
  // change left eligible would be fetched again without end. Asking the store afresh also picks up
  // edits saved while the pass runs.
  for (;;) {
    const std::optional<SyncPendingMutation> change =
        _store([&](LocalNoteRepository& repository) { return repository.nextSyncMutation(heldBack); });
    if (!change) break;
    const std::size_t uploads = change->attachmentIds.size();
    // Files go up before the mutation that names them. Reports come before and after each, so two
    // files give 0/2, 1/2, 1/2, 2/2.
    for (std::size_t i = 0; i < uploads; ++i) {
      report(onTransferProgress, SyncTransferDirection::upload, i, uploads);
      _uploadAttachment(client, change->noteId, change->attachmentIds[i]);
      report(onTransferProgress, SyncTransferDirection::upload, i + 1, uploads);
    }
    Json answer;
    try {
      answer = _request(client, "POST", "/v1/mutations", change->requestFor(noteLabels));
    } catch (const SyncRichFormatBlockedException& refusal) {
      // Held back by note id, not mutation id, so later changes of the note also wait and cannot
      // overtake the refused one.
      heldBack.insert(change->noteId);
      // Replaces the list rather than adding to it: the last refusal of the pass decides what is
      // reported.
      result.blockedDevices = refusal.devices();
      continue;
    }
    const Json* outcome = member(answer, "result");
    if (isText(outcome) && *outcome == "accepted") {
      const Json* note = member(answer, "note");
      const Json* noteId = note != nullptr ? member(*note, "note_id") : nullptr;
      const Json* revision = note != nullptr ? member(*note, "revision") : nullptr;
      const Json* ids = note != nullptr ? member(*note, "attachment_ids") : nullptr;
      // The acknowledgement must repeat the same note id and the same attachment ids in the same
      // order. Otherwise the throw comes before the store is told, and the change stays queued.
      if (note == nullptr || !note->is_object() || !isText(noteId) || *noteId != change->noteId ||
          !isInteger(revision) || ids == nullptr || *ids != Json(change->attachmentIds)) {
        throw FormatError("Invalid note acknowledgement");
      }
      const std::int64_t serverRevision = revision->get<std::int64_t>();
      _store([&](LocalNoteRepository& repository) { repository.acknowledgeSyncMutation(*change, serverRevision); });
      ++result.pushed;
    } else if (isText(outcome) && *outcome == "conflict") {
      const Json* conflictId = member(answer, "conflict_id");
      const Json* current = member(answer, "current_revision");
      if (!isText(conflictId) || !isInteger(current)) throw FormatError("Invalid conflict acknowledgement");
      const std::string id = conflictId->get<std::string>();
      const std::int64_t currentRevision = current->get<std::int64_t>();
      // The change is kept together with its conflict id; it does not count as pushed.
      _store([&](LocalNoteRepository& repository) { repository.retainSyncConflict(*change, id, currentRevision); });
    } else {
      throw FormatError("Unknown mutation result");
    }
  }
  // Counts notes, not changes: a held note with two queued changes adds one here and two to
  // pending.
  result.blockedNotes = static_cast<std::int64_t>(heldBack.size());

  // Pull, page by page; the cursor is read afresh for each.
  for (;;) {
    const std::optional<std::string> cursor =
        _store([](LocalNoteRepository& repository) { return repository.syncSnapshot().cursor; });
    Query query;
    if (cursor) query.emplace_back("cursor", *cursor);
    query.emplace_back("limit", "100");
    Json page;
    try {
      page = _request(client, "GET", "/v1/changes", std::nullopt, &query);
    } catch (const SyncCursorResetRequiredException& reset) {
      // Only a rollback that resets to the start cursor prepares a replay. Other resets are
      // rethrown with the store untouched.
      if (reset.reason() == "server_rollback" && reset.resetCursor() == LocalNoteRepository::kSyncStartCursor) {
        const std::string resetCursor = *reset.resetCursor();
        _store([&](LocalNoteRepository& repository) { repository.prepareServerRollbackReplay(resetCursor); });
        // The pass still ends here; the requeued notes go out in a later one.
        throw SyncServerRollbackException();
      }
      throw;
    }
    // Refuses a page that promises more without advancing, which would otherwise make this loop
    // ask for the same page again and again.
    const answers::CheckedPage checked =
        answers::checkPage(page, cursor, {"Invalid change page", "Invalid change entry", "Non-advancing change cursor"});
    const std::vector<Json>& entries = checked.entries;
    const std::string& next = checked.nextCursor;

    // The downloads wait one after another in one unnamed file, so a page's
    // files are never all in memory at once, and thousands of them hold one
    // descriptor.
    const std::vector<std::string> references = pageReferences(entries);
    SyncDownloads downloads;
    const SyncAttachmentBytes* last = nullptr;
    for (std::size_t d = 0; d < references.size(); ++d) {
      report(onTransferProgress, SyncTransferDirection::download, d, references.size());
      auto [kept, added] = downloads.insert_or_assign(references[d], _downloadAttachment(client, references[d], last));
      (void)added;
      // Points at the bytes kept in the map, so the next download can be placed after them in the
      // shared file.
      last = &kept->second.bytes;
      report(onTransferProgress, SyncTransferDirection::download, d + 1, references.size());
    }
    // Entries, files and the next cursor go in by one call, after the downloads are complete. A
    // failed download therefore leaves the cursor where it was, and the page is fetched again.
    _store([&](LocalNoteRepository& repository) { repository.applySyncPage(entries, next, downloads); });
    result.pulled += static_cast<std::int64_t>(entries.size());
    if (!checked.hasMore) break;
  }

  // Conflict resolutions: tell the server of those settled here, then drop
  // the events of those it reports settled.
  const std::vector<SyncConflictResolution> resolutions =
      _store([](LocalNoteRepository& repository) { return repository.pendingConflictResolutions(); });
  for (const SyncConflictResolution& resolution : resolutions) {
    try {
      _request(client, "POST", "/v1/conflicts/" + encodePathSegment(resolution.conflictId) + "/resolve",
               Json{{"resolution", resolution.resolution}});
    } catch (const HttpError& error) {
      // On 404 the server has no such conflict to settle, so the resolution is acknowledged below
      // instead of being sent again each pass. Other failures leave it pending.
      if (!says404(error)) throw;
    }
    _store([&](LocalNoteRepository& repository) { repository.acknowledgeConflictResolution(resolution.conflictId); });
  }
  std::optional<Json> resolved;
  try {
    const Query query{{"state", "resolved"}};
    resolved = _request(client, "GET", "/v1/conflicts", std::nullopt, &query);
  } catch (const HttpError& error) {
    // On 404 the optional stays empty and the clean-up is skipped.
    if (!says404(error)) throw;
  }
  if (resolved) {
    const Json* list = member(*resolved, "conflicts");
    if (list == nullptr || !list->is_array()) throw FormatError("Invalid conflict list");
    std::vector<std::string> ids;
    for (const Json& item : *list) {
      const Json* flag = member(item, "resolved");
      const Json* id = member(item, "conflict_id");
      // The flag is checked although the query asks for resolved ones, so an item without it does
      // not drop a local event.
      if (flag != nullptr && flag->is_boolean() && flag->get<bool>() && isText(id)) ids.push_back(id->get<std::string>());
    }
    if (!ids.empty()) {
      _store([&](LocalNoteRepository& repository) { return repository.dropServerResolvedConflicts(ids); });
    }
  }

  // Read last, so the counts include what the push, the pull and the resolutions changed.
  const SyncSnapshot snapshot = _store([](LocalNoteRepository& repository) { return repository.syncSnapshot(); });
  result.pending = snapshot.pending;
  result.conflicts = snapshot.conflicted;
  return result;
}

}  // namespace corvadel::sync
