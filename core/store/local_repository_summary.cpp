// The store summary and deleting a note forever.
#include <array>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"

namespace corvadel {

namespace {

// Does not look at whether a row came back, so it suits only queries that always yield one, such
// as a COUNT without GROUP BY or an EXISTS.
std::int64_t single(sql::Database& db, const char* sql) {
  sql::Statement query = db.prepare(sql);
  query.step();
  return query.columnInt64(0);
}

}  // namespace

LocalStorageSummary LocalNoteRepository::storageSummary() {
  sql::Database& database = db();
  LocalStorageSummary summary;
  {
    // A note without a metadata row counts as active through the COALESCE. A status that no note
    // has yields no row, and its field keeps its initial value.
    sql::Statement byStatus = database.prepare(
        "SELECT COALESCE(m.status, 'active'), COUNT(*) FROM notes n "
        "LEFT JOIN note_metadata m ON m.note_id = n.id GROUP BY 1");
    while (byStatus.step()) {
      const std::string status = byStatus.columnText(0);
      const std::int64_t count = byStatus.columnInt64(1);
      if (status == "active") summary.activeNotes = count;
      if (status == "archived") summary.archivedNotes = count;
      if (status == "trash") summary.trashedNotes = count;
    }
  }
  {
    // SUM over no rows is null, hence the COALESCE to 0. Orphaned files count neither in number
    // nor in bytes.
    sql::Statement files = database.prepare(
        "SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM attachments WHERE orphaned_at IS NULL");
    files.step();
    summary.attachmentCount = files.columnInt64(0);
    summary.attachmentBytes = files.columnInt64(1);
  }
  // A task can have both its row and a tombstone; it then counts as deleted.
  summary.taskCount = single(
      database, "SELECT COUNT(*) FROM tasks WHERE task_id NOT IN (SELECT task_id FROM task_tombstones)");
  summary.pendingChanges = single(database,
                                  "SELECT (SELECT COUNT(*) FROM sync_outbox) + "
                                  "(SELECT COUNT(*) FROM task_outbox) + "
                                  "(SELECT COUNT(*) FROM task_delete_outbox)");
  // Counts whole pages, including free ones, so deleting rows need not lower the figure.
  summary.databaseBytes =
      single(database, "SELECT c.page_count * s.page_size FROM pragma_page_count c, pragma_page_size s");
  return summary;
}

// The limit is inclusive: a note trashed at T may go at exactly T plus the waiting time, but not a
// microsecond earlier. Without a status time the answer is no.
bool LocalNoteRepository::canDeleteForever(const LocalNoteMetadata& metadata, const Clock& clock) {
  return metadata.status() == LocalNoteStatus::trash && metadata.statusAt() &&
         clock.nowMicros() >= *metadata.statusAt() + kDeleteForeverAfterMicros;
}

// Checks and deletes share one transaction that takes the write lock at the start, so no other
// connection can bind the profile or restore the note in between.
void LocalNoteRepository::purgeLocalNote(std::string_view noteId) {
  sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    sql::Database& database = tx.db();
    // Comes first, so a bound profile is refused whatever state the note is in. This path removes
    // the note's queued changes and queues no deletion in their place.
    if (single(database, "SELECT EXISTS (SELECT 1 FROM sync_binding)") != 0) {
      throw StateError("This profile syncs; delete forever while online");
    }
    if (!load(noteId)) throw StateError("Memo is unavailable");
    const LocalNoteMetadata metadata = metadataFor(noteId);
    if (!canDeleteForever(metadata, clock())) {
      throw StateError("A memo can be deleted forever after 30 days in Trash");
    }

    std::vector<std::string> taskIds;
    {
      // A deleted task may survive only as a tombstone, so both tables are asked; UNION lists an
      // id found in both once. The ids are gathered before any delete touches the tables being
      // read.
      sql::Statement query = database.prepare(
          "SELECT task_id FROM tasks WHERE note_id = ?1 "
          "UNION SELECT task_id FROM task_tombstones WHERE note_id = ?1");
      query.bind(1, noteId);
      while (query.step()) taskIds.push_back(query.columnText(0));
    }
    for (const std::string& taskId : taskIds) repository_detail::deleteTaskRecords(database, taskId);

    // The kept conflict copies hold the note's full text: deleting forever
    // must not leave them behind.
    static constexpr std::array<const char*, 9> kNoteRows = {
        "DELETE FROM note_metadata WHERE note_id = ?",
        "DELETE FROM note_attachments WHERE note_id = ?",
        "DELETE FROM attachments WHERE note_id = ?",
        "DELETE FROM sync_attachment_refs WHERE note_id = ?",
        "DELETE FROM sync_outbox WHERE note_id = ?",
        "DELETE FROM sync_remote_candidates WHERE note_id = ?",
        "DELETE FROM sync_note_state WHERE note_id = ?",
        "DELETE FROM conflicts WHERE note_id = ?",
        "DELETE FROM notes WHERE id = ?"};
    // A further table with rows of a note needs its statement in the list and a greater array
    // length. A length without its statement would hand prepare a null pointer.
    for (const char* sql : kNoteRows) {
      database.prepare(sql).bind(1, noteId).run();
    }
  });
}

}  // namespace corvadel
