// Delete forever through the server, and the change-hint long poll.
#include <optional>
#include <string>

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_answers.h"
#include "core/sync/sync_errors.h"

namespace corvadel::sync {

using answers::isMap;
using answers::isTextEqual;
using answers::member;

void LocalSyncClient::purgeNote(std::string_view noteId) const {
  // Sends any queued change of the note and brings the store up to date, so
  // the revision named below is the server's.
  runOnce();
  const std::int64_t revision =
      _store([&](LocalNoteRepository& repository) { return repository.purgeRevision(noteId); });
  try {
    HttpClient client = _httpClient();
    const Json answer = _request(client, "POST", "/v1/notes/purge",
                                 Json{{"mutation_id", newUuidV4()}, {"note_id", noteId}, {"expected_revision", revision}});
    const Json* tombstone = member(answer, "tombstone");
    if (!isTextEqual(member(answer, "result"), "purged") || !isMap(tombstone) ||
        !isTextEqual(member(*tombstone, "note_id"), noteId)) {
      throw FormatError("Invalid purge acknowledgement");
    }
  } catch (const SyncPurgeRefusedException&) {
    // Refused because another device purged it first: once the pull below
    // has removed it here, the purge is done.
    runTasksOnce();
    const bool present = _store([&](LocalNoteRepository& repository) { return repository.load(noteId).has_value(); });
    if (present) throw;
    return;
  }
  // Pulls the tombstone, which removes the note, its files and its tasks here.
  runTasksOnce();
}

bool LocalSyncClient::waitForChanges() const {
  const auto [noteCursor, taskCursor] = _store([](LocalNoteRepository& repository) {
    return std::make_pair(repository.syncSnapshot().cursor, repository.taskCursor());
  });
  Query query;
  if (noteCursor) query.emplace_back("note_cursor", *noteCursor);
  if (taskCursor) query.emplace_back("task_cursor", *taskCursor);
  query.emplace_back("timeout", "25");
  HttpClient client = _httpClient();
  const Json answer = _request(client, "GET", "/v1/events/wait", std::nullopt, &query, timeouts_.longPollResponse);
  const Json* changed = member(answer, "changed");
  if (changed == nullptr || !changed->is_boolean()) throw FormatError("Invalid change hint");
  return changed->get<bool>();
}

}  // namespace corvadel::sync
