// The task pass: pull, push changes and deletions, pull, count; and the
// review of a task conflict the server reported.
#include <string>
#include <utility>
#include <vector>

#include "core/store/local_task.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/time.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_answers.h"
#include "core/sync/sync_errors.h"

namespace corvadel::sync {
namespace {

using answers::isInteger;
using answers::isMap;
using answers::isText;
using answers::isTextEqual;
using answers::member;

// Whether `revision` is `base` + 1, without overflowing.
bool isNextRevision(std::int64_t revision, std::int64_t base) { return revision > base && revision - base == 1; }

// Whether the accepted answer's task is the change as sent, one revision on.
// Due times are compared as instants: the server may write them in another
// form, but a text without a zone names no instant at all.
bool acknowledges(const Json& task, const PendingTaskMutation& change) {
  // A deviation in any compared field counts as no acknowledgement, so the store never records a
  // revision for content other than what was sent.
  const LocalTask& sent = change.task;
  const Json* completed = member(task, "completed");
  const Json* revision = member(task, "revision");
  const Json* dueAt = member(task, "due_at");
  // The order of these tests matters: completed is dereferenced only once it is known to be a
  // boolean, and revision only once it is an integer. A creation sent with expected revision 0
  // must come back at revision 1. updated_at has to be text, but its value is not compared.
  if (!isTextEqual(member(task, "task_id"), sent.taskId()) || !isTextEqual(member(task, "note_id"), sent.noteId()) ||
      !isTextEqual(member(task, "title"), sent.title()) || completed == nullptr || !completed->is_boolean() ||
      completed->get<bool>() != sent.completed() || !isInteger(revision) ||
      revision->get<std::int64_t>() != change.expectedRevision + 1 || !isText(member(task, "updated_at")) ||
      dueAt == nullptr) {
    return false;
  }
  // A task sent without a due time needs an explicit null in the answer; a missing due_at key was
  // refused above.
  if (!sent.dueAt()) return dueAt->is_null();
  // sent.dueAt() holds a value here, so an empty parse result cannot equal it. An answer of
  // 10:30+01:00 matches a sent 09:30Z.
  return dueAt->is_string() && tryParseIso8601(dueAt->get_ref<const std::string&>()) == sent.dueAt();
}

// A lowercase UUID of versions 1 to 8 with the standard variant.
bool isResolvableConflictId(std::string_view id) {
  // The UUID check comes first so that the two indexes are within the text. In
  // 11111111-2222-4333-8444-555555555555, index 14 is the '4' and index 19 the '8'.
  return isLowercaseUuid(id) && id[14] >= '1' && id[14] <= '8' &&
         (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

// The resolution id: a version-4 form of the digest of what the choice is,
// so sending the same choice again is recognised as the same request.
std::string resolutionId(std::string_view conflictId, std::int64_t expectedRevision, std::string_view choice) {
  // Changing the prefix, the order or the separators gives the same choice another id, and a retry
  // would no longer match the request it repeats.
  const std::string text =
      "task-resolution:" + std::string(conflictId) + ":" + std::to_string(expectedRevision) + ":" + std::string(choice);
  std::string bytes = sha256Bytes(text).substr(0, 16);
  // The upper half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xC7 turns into
  // 0x47, and 0xF2 into 0xB2.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

// Each answer is stored before the next change is read, so a throw halfway keeps the
// acknowledgements already made. `pulled` adds up both pulls, while `pushed` counts accepted
// changes and deletions but not conflicts.
TaskSyncRunResult LocalSyncClient::runTasksOnce(bool notesAlreadySynced) const {
  if (!notesAlreadySynced) runOnce();
  HttpClient client = _httpClient();
  TaskSyncRunResult result;
  // Remote changes are applied before the queues are read. If this pull throws, as it does after a
  // snapshot recovery or a rollback, nothing is sent in this run.
  result.pulled = _pullTaskChanges(client);

  for (;;) {
    // The loop ends only when the store offers no further change, so every branch must either
    // settle this one in the store or throw; otherwise the same change would be sent forever.
    const std::optional<PendingTaskMutation> change =
        _store([](LocalNoteRepository& repository) { return repository.nextTaskMutation(); });
    if (!change) break;
    const Json answer = _request(client, "POST", "/v1/tasks/mutations", change->request());
    const Json* outcome = member(answer, "result");
    if (isTextEqual(outcome, "accepted")) {
      const Json* task = member(answer, "task");
      // Checked before the store is touched: a mismatch ends the run with the change still queued,
      // to be sent again by a later pass.
      if (!isMap(task) || !acknowledges(*task, *change)) throw FormatError("Invalid task acknowledgement");
      const std::int64_t revision = (*task)["revision"].get<std::int64_t>();
      _store([&](LocalNoteRepository& repository) { repository.acknowledgeTaskMutation(*change, revision); });
      ++result.pushed;
    } else if (isTextEqual(outcome, "conflict")) {
      const Json* conflictId = member(answer, "conflict_id");
      const Json* current = member(answer, "current_revision");
      if (!isText(conflictId) || !isInteger(current)) throw FormatError("Invalid task conflict receipt");
      const std::string id = conflictId->get<std::string>();
      const std::int64_t currentRevision = current->get<std::int64_t>();
      // A conflict does not end the run. Once retained, the change is no longer offered by
      // nextTaskMutation, so the loop moves on to the others.
      _store([&](LocalNoteRepository& repository) { repository.retainTaskSyncConflict(*change, id, currentRevision); });
    } else {
      throw FormatError("Unknown task mutation result");
    }
  }

  // Deletions start only when no sendable change is left, and follow the same rule: acknowledge in
  // the store or throw.
  for (;;) {
    const std::optional<PendingTaskDeletion> deletion =
        _store([](LocalNoteRepository& repository) { return repository.nextTaskDeletion(); });
    if (!deletion) break;
    const Json answer =
        _request(client, "POST", "/v1/tasks/" + encodePathSegment(deletion->taskId) + "/delete",
                 Json{{"mutation_id", deletion->mutationId}, {"expected_revision", deletion->expectedRevision}});
    const Json* tombstone = member(answer, "tombstone");
    // There is no conflict branch for deletions; any result but "deleted" with a tombstone object
    // ends the run.
    if (!isTextEqual(member(answer, "result"), "deleted") || !isMap(tombstone)) {
      throw FormatError("Invalid task deletion receipt");
    }
    _store([&](LocalNoteRepository& repository) { repository.acknowledgeTaskDeletion(*deletion, *tombstone); });
    ++result.pushed;
  }

  result.pulled += _pullTaskChanges(client);
  // Read after the second pull, so that the counts include what it applied.
  const LocalNoteRepository::TaskSyncCounts counts =
      _store([](LocalNoteRepository& repository) { return repository.taskSyncCounts(); });
  result.pending = counts.pending;
  result.conflicts = counts.conflicts;
  return result;
}

// Asks for pages until the server has no more and returns the number of events. The cursor is read
// from the store again for each page, so an interrupted pull resumes after the last page applied.
// A cursor reset always leaves by an exception, never by a return.
std::int64_t LocalSyncClient::_pullTaskChanges(HttpClient& client) const {
  std::int64_t received = 0;
  for (;;) {
    const std::optional<std::string> cursor =
        _store([](LocalNoteRepository& repository) { return repository.taskCursor(); });
    Query query;
    // A store that has no cursor yet leaves the parameter out.
    if (cursor) query.emplace_back("cursor", *cursor);
    query.emplace_back("limit", "100");
    Json page;
    try {
      page = _request(client, "GET", "/v1/tasks/changes", std::nullopt, &query);
    } catch (const SyncCursorResetRequiredException& reset) {
      // Only a rollback to the very start is replayed; with any other reset cursor, or none, the
      // exception is rethrown below and the store stays as it was.
      if (reset.reason() == "server_rollback" && reset.resetCursor() == LocalNoteRepository::kSyncStartCursor) {
        const std::string resetCursor = *reset.resetCursor();
        _store([&](LocalNoteRepository& repository) { repository.prepareTaskServerRollbackReplay(resetCursor); });
        throw TaskServerRollbackException();
      }
      if (reset.reason() != "history_expired") throw;
      Json snapshot;
      try {
        // Requested before the notes pass, so that the pass runs later than the snapshot and can
        // reach the note cursor it depends on.
        snapshot = _request(client, "GET", "/v1/tasks/snapshot");
      } catch (const HttpError&) {
        // The server has no snapshot to offer: what it asked for stays the
        // failure to report.
        throw reset;
      }
      // The snapshot may only be applied once the note cursor has caught up
      // with the one it was taken at.
      runOnce();
      _store([&](LocalNoteRepository& repository) { repository.applyTaskSnapshot(snapshot); });
      // Thrown although the snapshot was applied: the run stops here, and changes still queued
      // wait for a later one.
      throw TaskSnapshotRecoveredException();
    }
    // The cursor that was sent goes in as well, for the check that the page moves on; a page that
    // claims more but repeats its cursor would be requested endlessly.
    const answers::CheckedPage checked = answers::checkPage(
        page, cursor, {"Invalid task change page", "Invalid task event", "Non-advancing task cursor"});
    const std::vector<Json>& events = checked.entries;
    const std::string& next = checked.nextCursor;
    _store([&](LocalNoteRepository& repository) { repository.applyTaskPage(events, next); });
    received += static_cast<std::int64_t>(events.size());
    if (!checked.hasMore) return received;
  }
}

Json LocalSyncClient::fetchTaskConflict(std::string_view conflictId) const {
  HttpClient client = _httpClient();
  const Json answer = _request(client, "GET", "/v1/tasks/conflicts");
  const Json* list = member(answer, "conflicts");
  if (list == nullptr || !list->is_array()) throw FormatError("Invalid task conflict list");
  for (const Json& conflict : *list) {
    if (!isTextEqual(member(conflict, "conflict_id"), conflictId)) continue;
    if (!isText(member(conflict, "task_id")) || !isMap(member(conflict, "current")) ||
        !isMap(member(conflict, "candidate")) || !isInteger(member(conflict, "current_revision"))) {
      // The first entry with this id decides. If it is incomplete, the search stops and fails as
      // if there were no match, even if a complete one follows.
      break;
    }
    return conflict;
  }
  throw FormatError("Task conflict is unavailable for review");
}

void LocalSyncClient::resolveTaskConflict(std::string_view choice, std::string_view conflictId,
                                          std::int64_t expectedRevision) const {
  if (!isResolvableConflictId(conflictId) || expectedRevision <= 0 || (choice != "current" && choice != "candidate")) {
    throw FormatError("Invalid task resolution");
  }
  // Looks the conflict up locally before any request is made. Its resolution is not considered, so
  // one already marked resolved is found too.
  const bool stored = _store([&](LocalNoteRepository& repository) {
    for (const Json& conflict : repository.taskSyncConflicts()) {
      if (conflict["conflict_id"] == conflictId) return true;
    }
    return false;
  });
  if (!stored) throw FormatError("Task conflict is unavailable");

  {
    // The enclosing block ends this client's life before runTasksOnce opens its own.
    HttpClient client = _httpClient();
    const Json answer = _request(client, "POST", "/v1/tasks/conflicts/" + encodePathSegment(conflictId) + "/resolve",
                                 Json{{"resolution_id", resolutionId(conflictId, expectedRevision, choice)},
                                      {"expected_revision", expectedRevision},
                                      {"choice", choice}});
    const Json* task = member(answer, "task");
    const Json* revision = isMap(task) ? member(*task, "revision") : nullptr;
    // The candidate's win is a new revision; the current version stands as it was.
    const auto stands = [&](std::int64_t answered) {
      // With an expected revision of 3, the candidate must come back at 4 and the current version
      // at 3.
      return choice == "candidate" ? isNextRevision(answered, expectedRevision) : answered == expectedRevision;
    };
    if (!isTextEqual(member(answer, "result"), "resolved") || !isTextEqual(member(answer, "conflict_id"), conflictId) ||
        !isTextEqual(member(answer, "resolution"), choice) || !isInteger(revision) ||
        !stands(revision->get<std::int64_t>())) {
      throw FormatError("Invalid task resolution receipt");
    }
  }
  // The pass brings the server's resolution event, which marks the conflict
  // resolved before the store adopts it.
  runTasksOnce();
  // If the pass above throws, the server has already decided but this store has not adopted it.
  // Calling again with the same arguments sends the same resolution id.
  _store([&](LocalNoteRepository& repository) { repository.acceptTaskResolution(conflictId); });
}

}  // namespace corvadel::sync
