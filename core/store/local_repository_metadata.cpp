// Per-note metadata: paper colour, place, pin, reminder, board and tags.
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/document/note_labels.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::kMalformedJson;

namespace {

constexpr const char* kInvalidMetadata = "Invalid note metadata";
// The order is a contract with _parseMetadata, which finds each column by its offset from the
// first; kListedMetadata repeats the same order after its two leading columns.
constexpr const char* kMetadataColumns = "color, status, status_at, pinned, reminder_at, board, tags";

// NULL means no time. Text that is not in the canonical UTC form is refused even if it could be
// parsed. The caller checks first that the column holds text or NULL.
std::optional<std::int64_t> storedTime(const sql::Statement& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  const std::string text = row.columnText(column);
  if (!isCanonicalUtc(text)) throw FormatError(kInvalidMetadata);
  return tryParseIso8601(text);
}

// The way back from storedTime. A time that formatUtc cannot express surfaces as the FormatError
// used for bad metadata, not as a RangeError.
std::optional<std::string> timeText(std::optional<std::int64_t> micros) {
  if (!micros) return std::nullopt;
  try {
    return formatUtc(*micros);
  } catch (const RangeError&) {
    throw FormatError(kInvalidMetadata);
  }
}

}  // namespace

// Reads seven adjacent columns starting at `first`, so one parser serves both query shapes:
// metadataFor passes 0, while the listings pass 2, which puts color at 2 and tags at 8. Labels are
// checked before the other columns, so a row with both kinds of damage reports "Invalid note
// labels".
LocalNoteMetadata LocalNoteRepository::_parseMetadata(const sql::Statement& row, int first) {
  const int color = first, status = first + 1, statusAt = first + 2, pinned = first + 3,
            reminderAt = first + 4, board = first + 5, tags = first + 6;

  Json tagsJson = Json::array();
  if (!row.isNull(tags)) {
    // SQLite can hold a value of another type than the column declares and would convert it on
    // reading, so the type is checked before the text is used.
    if (row.columnType(tags) != SQLITE_TEXT) throw FormatError("Invalid note labels");
    tagsJson = parseJsonStrict(row.columnText(tags), kMalformedJson);
  }
  std::optional<std::string> boardText;
  if (!row.isNull(board)) {
    if (row.columnType(board) != SQLITE_TEXT) throw FormatError("Invalid note labels");
    boardText = row.columnText(board);
  }
  if (!NoteLabels::isValidTags(tagsJson) || !NoteLabels::isValidBoard(boardText)) {
    throw FormatError("Invalid note labels");
  }

  const auto textOrNull = [&](int column) {
    return row.isNull(column) || row.columnType(column) == SQLITE_TEXT;
  };
  // NULL has a column type of its own, so a missing color, status or pin fails here as well; only
  // the two times may be NULL.
  if (row.columnType(color) != SQLITE_TEXT || row.columnType(status) != SQLITE_TEXT ||
      !textOrNull(statusAt) || !textOrNull(reminderAt) || row.columnType(pinned) != SQLITE_INTEGER ||
      (row.columnInt64(pinned) != 0 && row.columnInt64(pinned) != 1)) {
    throw FormatError(kInvalidMetadata);
  }
  const std::optional<LocalNoteStatus> place = localNoteStatusFromName(row.columnText(status));
  if (!place) throw FormatError(kInvalidMetadata);

  return LocalNoteMetadata(row.columnText(color), *place, storedTime(row, statusAt),
                           row.columnInt64(pinned) == 1, storedTime(row, reminderAt),
                           std::move(boardText), tagsJson.get<std::vector<std::string>>());
}

// The note is looked up first, so that a missing metadata row can only mean a note still at its
// defaults, not an unknown id.
LocalNoteMetadata LocalNoteRepository::metadataFor(std::string_view noteId) {
  if (!load(noteId)) throw StateError("Note does not exist");
  sql::Statement query = db().prepare(std::string("SELECT ") + kMetadataColumns +
                                      " FROM note_metadata WHERE note_id = ?");
  query.bind(1, noteId);
  if (!query.step()) return LocalNoteMetadata::defaultValue();
  return _parseMetadata(query, 0);
}

namespace {
// The second column tells whether the join found a metadata row. Without it, a note that has none
// would reach _parseMetadata as all NULLs and be refused for its color.
constexpr const char* kListedMetadata =
    "SELECT n.id, m.note_id IS NOT NULL, m.color, m.status, m.status_at, m.pinned, "
    "m.reminder_at, m.board, m.tags FROM notes n LEFT JOIN note_metadata m ON m.note_id = n.id";
}  // namespace

// Calls `take` once per note while the query is still open. One damaged row throws and ends the
// whole walk, so the listings built on it return either every note or nothing.
void LocalNoteRepository::_eachListedMetadata(const std::function<void(std::string, LocalNoteMetadata)>& take) {
  sql::Statement query = db().prepare(kListedMetadata);
  while (query.step()) {
    take(query.columnText(0),
         query.columnInt64(1) != 0 ? _parseMetadata(query, 2) : LocalNoteMetadata::defaultValue());
  }
}

std::map<std::string, LocalNoteMetadata> LocalNoteRepository::listMetadata() {
  std::map<std::string, LocalNoteMetadata> result;
  _eachListedMetadata([&result](std::string id, LocalNoteMetadata meta) {
    result.insert_or_assign(std::move(id), std::move(meta));
  });
  return result;
}

// The query has no ORDER BY, so the rows are collected as SQLite yields them and their order is
// left to FlatMap.
FlatMap<std::string, LocalNoteMetadata> LocalNoteRepository::listMetadataSorted() {
  std::vector<std::pair<std::string, LocalNoteMetadata>> rows;
  _eachListedMetadata([&rows](std::string id, LocalNoteMetadata meta) {
    rows.emplace_back(std::move(id), std::move(meta));
  });
  return FlatMap<std::string, LocalNoteMetadata>(std::move(rows));
}

// Gives one note the same result as the listings do. Unlike metadataFor it does not load the note,
// and an unknown id yields nullopt instead of a StateError.
std::optional<LocalNoteMetadata> LocalNoteRepository::listedMetadataFor(std::string_view noteId) {
  sql::Statement query = db().prepare(std::string(kListedMetadata) + " WHERE n.id = ?");
  query.bind(1, noteId);
  if (!query.step()) return std::nullopt;
  return query.columnInt64(1) != 0 ? _parseMetadata(query, 2) : LocalNoteMetadata::defaultValue();
}

// Lays the changes over the current values and writes the whole row. Reading and writing share one
// immediate transaction, which holds the write lock from the start, so no other connection can
// alter the row in between.
LocalNoteMetadata LocalNoteRepository::setMetadata(std::string_view noteId,
                                                   const MetadataChanges& changes) {
  return sql::immediateTransaction(db(), [&](sql::Transaction& tx) {
    const LocalNoteMetadata current = metadataFor(noteId);

    // keeps() separates "leave as it is" from a change whose value is empty, which clears the
    // board; the reminder works the same way.
    const std::optional<std::string> board =
        changes.board.keeps() ? current.board() : NoteLabels::normalizeBoard(changes.board.value());
    const std::optional<std::int64_t> reminderAt =
        changes.reminderAt.keeps() ? current.reminderAt() : changes.reminderAt.value();
    const LocalNoteStatus status = changes.status.value_or(current.status());
    std::optional<std::int64_t> statusAt = current.statusAt();
    // The time moves only when the status does: setting the same status again keeps the old time,
    // a change to a non-active status stamps the current clock, and a return to active clears it.
    if (status != current.status()) {
      statusAt = status == LocalNoteStatus::active ? std::nullopt
                                                   : std::optional<std::int64_t>(clock().nowMicros());
    }
    LocalNoteMetadata next(changes.color.value_or(current.color()), status, statusAt,
                           changes.pinned.value_or(current.pinned()), reminderAt, board,
                           changes.tags ? NoteLabels::normalizeTags(*changes.tags) : current.tags());
    // Both times are turned into text before the statement is prepared, so one that cannot be
    // expressed throws before anything is written.
    const std::optional<std::string> statusAtText = timeText(next.statusAt());
    const std::optional<std::string> reminderText = timeText(next.reminderAt());

    sql::Statement write = tx.db().prepare(
        "INSERT INTO note_metadata (note_id, color, status, status_at, pinned, reminder_at, board, "
        "tags) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (note_id) DO UPDATE SET "
        "color = excluded.color, status = excluded.status, status_at = excluded.status_at, "
        "pinned = excluded.pinned, reminder_at = excluded.reminder_at, board = excluded.board, "
        "tags = excluded.tags");
    write.bind(1, noteId);
    write.bind(2, next.color());
    write.bind(3, localNoteStatusName(next.status()));
    write.bindOptional(4, statusAtText);
    // Stored as the integer 0 or 1, the only values _parseMetadata accepts for the pin.
    write.bind(5, next.pinned() ? 1 : 0);
    write.bindOptional(6, reminderText);
    write.bindOptional(7, next.board());
    write.bind(8, writeCompact(Json(next.tags())));
    write.run();

    // The pin stays on this device; everything else travels.
    if (next.color() != current.color() || next.status() != current.status() ||
        next.reminderAt() != current.reminderAt() || next.board() != current.board() ||
        next.tags() != current.tags()) {
      // Queued in the same transaction as the row, so the change and its queue entry are committed
      // together. A call that only flips the pin, or changes nothing, still writes the row but
      // queues nothing. The status time needs no comparison of its own, as it changes only
      // together with the status.
      _enqueueIn(tx.db(), noteId);
    }
    return next;
  });
}

}  // namespace corvadel
