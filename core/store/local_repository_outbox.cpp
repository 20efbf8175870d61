// The change outbox: one full snapshot of a note and its shared metadata per
// queued change, for the sync client to send oldest first.
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/document/paper_colors.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::kMalformedJson;
using repository_detail::tableExists;

// The row is read back through the same handle, so a caller must write the note and its metadata
// before queueing. The snapshot then holds the stored payload and revision, and an id with no row
// throws StateError.
void LocalNoteRepository::_enqueueIn(sql::Database& db, std::string_view noteId) {
  sql::Statement noteRow = db.prepare("SELECT revision, payload FROM notes WHERE id = ?");
  noteRow.bind(1, noteId);
  if (!noteRow.step()) throw StateError("Note does not exist");
  const std::int64_t revision = noteRow.columnInt64(0);
  const LocalNote note = LocalNote::fromText(noteRow.columnTextView(1), kMalformedJson, LoneSurrogates::replace);
  _enqueueIn(db, note, revision);
}

// Writes the snapshot under the caller's revision rather than one taken from the note object.
void LocalNoteRepository::_enqueueIn(sql::Database& db, const LocalNote& note, std::int64_t revision) {
  const std::string_view noteId = note.id();

  // Part way through an upgrade the metadata table may still lack the later
  // columns; the change then carries their empty values.
  const bool hasMetadata = db.hasTable("note_metadata");
  const bool hasReminder = hasMetadata && db.hasColumn("note_metadata", "reminder_at");
  // The tags column answers for board as well: the two are selected together or not at all.
  const bool hasLabels = hasMetadata && db.hasColumn("note_metadata", "tags");
  std::string color(PaperColors::defaultName);
  std::string status = "active";
  Json reminderAt = nullptr;
  Json board = nullptr;
  Json tags = Json::array();
  if (hasMetadata) {
    std::string sql = "SELECT color, status";
    if (hasReminder) sql += ", reminder_at";
    if (hasLabels) sql += ", board, tags";
    sql += " FROM note_metadata WHERE note_id = ?";
    sql::Statement metadata = db.prepare(sql);
    metadata.bind(1, noteId);
    if (metadata.step()) {
      // The index follows the columns actually selected. With reminder_at present, board is column
      // 3 and tags column 4; without it they move down to 2 and 3.
      int column = 0;
      color = metadata.columnText(column++);
      status = metadata.columnText(column++);
      if (hasReminder) {
        // A NULL leaves the Json null set above, and the index still has to move past the column.
        if (auto text = metadata.columnOptionalText(column)) reminderAt = *text;
        ++column;
      }
      if (hasLabels) {
        if (auto text = metadata.columnOptionalText(column)) board = *text;
        ++column;
        // NULL tags stay an empty array; other text must parse strictly as JSON before it enters
        // the snapshot.
        if (auto text = metadata.columnOptionalText(column)) tags = parseJsonStrict(*text, kMalformedJson);
      }
    }
  }

  const std::string mutationId = _newMutationId();
  Json change = Json::object();
  change["mutation_id"] = mutationId;
  change["note_id"] = std::string(noteId);
  change["title"] = note.title();
  change["document"] = note.document().toJson();
  change["status"] = status;
  // The payload carries the legacy colour name, converted here from the value the table holds.
  change["color"] = PaperColors::toLegacy(color);
  change["reminder_at"] = reminderAt;
  change["board"] = board;
  change["tags"] = tags;

  // A store without the link table queues an empty list, written as [].
  const std::vector<std::string> attachmentIds =
      tableExists(db, "note_attachments") ? _attachmentIdsFor(db, noteId) : std::vector<std::string>{};

  // expected_revision is not set here. The restore later picks out its freshly queued row by that
  // column being NULL.
  sql::Statement insert = db.prepare(
      "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, attachment_ids) "
      "VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, mutationId);
  insert.bind(2, noteId);
  insert.bind(3, revision);
  insert.bind(4, writeCompact(change));
  insert.bind(5, writeCompact(Json(attachmentIds)));
  insert.run();
}

}  // namespace corvadel
