// Loading, saving and listing notes.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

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

// At most this many threads decode a listing, and each has at least this many rows.
constexpr unsigned kListingThreads = 4;
constexpr std::size_t kRowsPerThread = 64;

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
  std::vector<StoredRow> rows = allRows(db());
  // Decoding is most of a large listing's time: the rows are shared out
  // among a few threads, each taking the next row not yet taken.
  std::vector<std::optional<LocalNote>> decoded(rows.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> unreadable{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::size_t failedRow = rows.size();
  std::exception_ptr failure;
  // A taken row is always finished, and rows are taken in order, so every
  // row before a failing one is decoded: the failure kept is the first in id
  // order, the one a single thread would meet.
  auto decodeRows = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t row = next.fetch_add(1);
      if (row >= rows.size()) return;
      try {
        try {
          decoded[row].emplace(decode(rows[row]));
        } catch (const FormatError&) {
          // Unreadable records stay in the file untouched; unreadableNoteIds names them.
          unreadable.fetch_add(1);
        }
        std::string().swap(rows[row].payload);
      } catch (...) {
        const std::lock_guard<std::mutex> held(failureLock);
        if (row < failedRow) {
          failedRow = row;
          failure = std::current_exception();
        }
        failed.store(true);
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kListingThreads);
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t * kRowsPerThread < rows.size(); ++t) {
    try {
      helpers.emplace_back(decodeRows);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  decodeRows();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);

  LocalNoteListing listing;
  listing.unreadableCount = unreadable.load();
  listing.notes.reserve(rows.size() - static_cast<std::size_t>(listing.unreadableCount));
  for (std::optional<LocalNote>& note : decoded) {
    if (note) listing.notes.push_back(std::move(*note));
  }
  std::vector<LocalNote>& notes = listing.notes;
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
