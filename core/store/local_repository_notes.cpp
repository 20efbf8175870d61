// Loading, saving and listing notes.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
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

// One more thread decodes a listing per so many rows read.
constexpr std::size_t kRowsPerThread = 64;

}  // namespace

std::int64_t LocalNoteRepository::_decodeEachNote(
    const std::function<void(unsigned thread, std::size_t row, LocalNote&& note)>& take) {
  sql::Database& db = this->db();
  // Decoding is most of a large listing's time: while this thread reads the
  // rows, a few others decode them, each taking the oldest row not yet taken.
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<std::pair<std::size_t, StoredRow>> waiting;
  bool allRead = false;
  bool failed = false;
  std::size_t failedRow = 0;
  std::exception_ptr failure;
  std::atomic<std::int64_t> unreadable{0};

  // A taken row is always finished, and rows are taken in order, so every
  // row before a failing one is decoded: the failure kept is the first in id
  // order, the one a single thread would meet.
  auto decodeRows = [&](unsigned thread) {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      arrived.wait(held, [&] { return failed || allRead || !waiting.empty(); });
      if (failed || waiting.empty()) return;
      std::pair<std::size_t, StoredRow> next = std::move(waiting.front());
      waiting.pop_front();
      held.unlock();
      const std::size_t row = next.first;
      try {
        std::optional<LocalNote> note;
        try {
          note.emplace(decode(next.second));
        } catch (const FormatError&) {
          // Unreadable records stay in the file untouched; unreadableNoteIds names them.
          unreadable.fetch_add(1);
        }
        std::string().swap(next.second.payload);
        if (note) take(thread, row, std::move(*note));
        held.lock();
      } catch (...) {
        held.lock();
        if (!failed || row < failedRow) {
          failedRow = row;
          failure = std::current_exception();
        }
        failed = true;
        arrived.notify_all();
      }
    }
  };

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kListingThreads);
  std::vector<std::thread> helpers;
  helpers.reserve(threads);  // so that only a thread's start can fail
  // Joined on every way out, also when reading fails.
  struct Joined {
    std::vector<std::thread>& threads;
    ~Joined() {
      for (std::thread& t : threads) t.join();
    }
  };
  std::exception_ptr readFailure;
  std::size_t rows = 0;
  {
    Joined joined{helpers};
    try {
      sql::Statement query = db.prepare("SELECT id, revision, updated_at, payload FROM notes ORDER BY id");
      while (query.step()) {
        StoredRow read = readRow(query);
        const std::lock_guard<std::mutex> held(lock);
        if (failed) break;
        waiting.emplace_back(rows++, std::move(read));
        arrived.notify_one();
        // A small store is decoded here alone; a thread joins per so many rows.
        if (helpers.size() + 1 < threads && rows == (helpers.size() + 1) * kRowsPerThread) {
          try {
            const unsigned thread = static_cast<unsigned>(helpers.size()) + 1;
            helpers.emplace_back(decodeRows, thread);
          } catch (const std::system_error&) {
            // fewer threads do the same work
          }
        }
      }
    } catch (...) {
      readFailure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> held(lock);
      allRead = true;
      if (readFailure) failed = true;
    }
    arrived.notify_all();
    if (!readFailure) decodeRows(0);
  }
  if (readFailure) std::rethrow_exception(readFailure);
  if (failure) std::rethrow_exception(failure);
  return unreadable.load();
}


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
  return listMadeCountingUnreadable([](LocalNote&& note) { return std::move(note); });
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
