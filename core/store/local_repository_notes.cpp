// Loading, saving and listing notes.
#include <algorithm>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::decodeStoredNote;
using repository_detail::kMalformedJson;

namespace {

// A notes row as read, before its payload is decoded.
struct StoredRow {
  std::string id;
  std::int64_t revision;
  std::string updatedAt;
  std::string payload;
};

StoredRow readRow(const sql::Statement& query) {
  return StoredRow{query.columnText(0), query.columnInt64(1), query.columnText(2), query.columnText(3)};
}

LocalNote decode(const StoredRow& row) {
  return decodeStoredNote(row.id, row.revision, row.updatedAt, row.payload);
}

std::vector<StoredRow> allRows(sql::Database& db) {
  sql::Statement query = db.prepare("SELECT id, revision, updated_at, payload FROM notes ORDER BY id");
  std::vector<StoredRow> rows;
  while (query.step()) rows.push_back(readRow(query));
  return rows;
}

}  // namespace

std::optional<LocalNote> LocalNoteRepository::load(std::string_view noteId) {
  sql::Statement query = db().prepare("SELECT id, revision, updated_at, payload FROM notes WHERE id = ?");
  query.bind(1, noteId);
  if (!query.step()) return std::nullopt;
  return decode(readRow(query));
}

LocalNote LocalNoteRepository::save(const LocalNote& note) {
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) -> std::optional<LocalNote> {
    const std::optional<LocalNote> stored = load(note.id());
    const std::int64_t storedRevision = stored ? stored->revision() : 0;
    if (storedRevision != note.revision()) {
      // The note is checked before anything is kept, as on the way in.
      const std::string incoming = writeCompact(note.toJson());
      (void)LocalNote::fromText(incoming, kMalformedJson);
      sql::Statement keep = tx.db().prepare(
          "INSERT INTO conflicts (note_id, incoming, current) VALUES (?, ?, ?) "
          "ON CONFLICT (note_id, incoming, current) DO NOTHING");
      keep.bind(1, note.id());
      keep.bind(2, incoming);
      keep.bind(3, stored ? writeCompact(stored->toJson()) : std::string("null"));
      keep.run();
      tx.commitThenRaise(LocalRevisionConflict());
      return std::nullopt;
    }
    const LocalNote next(note.id(), note.title(), note.document(), note.revision() + 1, clock().nowMicros());
    // A note that does not read back as it was written is refused before the
    // file is touched; the note read back is the one returned and queued.
    const std::string record = writeCompact(next.toJson());
    LocalNote saved = LocalNote::fromText(record, kMalformedJson);
    sql::Statement write = tx.db().prepare(
        "INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET revision = excluded.revision, "
        "updated_at = excluded.updated_at, payload = excluded.payload");
    write.bind(1, saved.id());
    write.bind(2, saved.revision());
    write.bind(3, formatUtc(*saved.updatedAt()));
    write.bind(4, record);
    write.run();
    _enqueueIn(tx.db(), saved, saved.revision());
    return saved;
  }).value();
}

std::vector<LocalNote> LocalNoteRepository::list() { return listCountingUnreadable().notes; }

LocalNoteListing LocalNoteRepository::listCountingUnreadable() {
  // Each row is decoded where SQLite holds it, not copied first.
  sql::Statement query = db().prepare("SELECT id, revision, updated_at, payload FROM notes ORDER BY id");
  LocalNoteListing listing;
  std::vector<LocalNote>& notes = listing.notes;
  while (query.step()) {
    try {
      notes.push_back(decodeStoredNote(query.columnTextView(0), query.columnInt64(1), query.columnTextView(2),
                                       query.columnTextView(3)));
    } catch (const FormatError&) {
      // Unreadable records stay in the file untouched; unreadableNoteIds names them.
      ++listing.unreadableCount;
    }
  }
  // Newest first by the instant itself: the stored texts drop the last three
  // fraction digits when they are zero, so they do not sort as the times do.
  std::stable_sort(notes.begin(), notes.end(), [](const LocalNote& a, const LocalNote& b) {
    return *a.updatedAt() > *b.updatedAt();
  });
  return listing;
}

std::vector<std::string> LocalNoteRepository::unreadableNoteIds() {
  std::vector<std::string> ids;
  for (const StoredRow& row : allRows(db())) {
    try {
      (void)decode(row);
    } catch (const FormatError&) {
      ids.push_back(row.id);
    }
  }
  return ids;
}

}  // namespace corvadel
