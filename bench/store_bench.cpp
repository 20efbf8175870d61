// Save, load and list through the store worker (a fresh connection on a
// fresh thread per operation, as every window uses it), against a bare
// SQLite connection kept open doing the same SQL on a file of its own. The
// two are interleaved step by step, so a change in the machine's load weighs
// on both alike. Each store is filled with its notes first; then a sample of
// saves and loads and a few listings are timed, each by the clock and by the
// processor time the whole process spent on it (the worker's thread
// included), so that time spent waiting for a processor on a busy machine
// shows as the difference. Two floors of the worker's way of working are
// timed as well: a hop to a fresh thread and back, and a fresh connection
// opened, read once and closed. Figures only; nothing is asserted.
//
//   store_bench [notes ...] (default: 1000 15000)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
#include "core/support/async.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"
#include "testing/core/counting_vfs.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace {

using namespace corvadel;
using Clock = std::chrono::steady_clock;

constexpr int kSavesTimed = 200;
constexpr int kLoadsTimed = 500;
constexpr int kListings = 3;

std::string noteId(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "note-%06d", i);
  return id;
}

// A note of 1 to 3 KB: 4 to 12 lines of 200 characters, some of them marked.
LocalNote noteFor(int i, std::int64_t revision = 0, std::optional<std::int64_t> updatedAt = std::nullopt) {
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 4 + i % 9; ++b) {
    NoteMarks marks;
    if (b % 3 == 1) marks.set("bold", true);
    blocks.emplace_back("b" + std::to_string(b), b % 4 == 3 ? NoteBlockKind::bullet : NoteBlockKind::paragraph,
                        std::vector<NoteRun>{NoteRun(std::string(200, static_cast<char>('a' + (i + b) % 26)),
                                                     std::move(marks))});
  }
  return LocalNote(noteId(i), "Note " + std::to_string(i), NoteDocument(std::move(blocks)), revision, updatedAt);
}

// Writes `count` notes as saved once, in one transaction without syncs.
void fill(sql::Database& db, int count) {
  db.exec("PRAGMA synchronous = OFF");
  sql::immediateTransaction(db, [&] {
    sql::Statement insert = db.prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, ?)");
    for (int i = 0; i < count; ++i) {
      const std::int64_t at = 1700000000000000 + std::int64_t{i} * 1000000;
      insert.reset();
      insert.bind(1, noteId(i)).bind(2, formatUtc(at)).bind(3, writeCompact(noteFor(i, 1, at).toJson()));
      insert.run();
    }
  });
  db.exec("PRAGMA synchronous = FULL");
}

class Bare {
 public:
  Bare(const std::filesystem::path& path, int count) : db_(sql::Database::open(path)) {
    db_.setBusyTimeout(LocalNoteRepository::kBusyTimeoutMs);
    db_.exec("PRAGMA journal_mode = WAL");
    db_.exec(
        "CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, updated_at TEXT NOT "
        "NULL, payload TEXT NOT NULL) STRICT;"
        "CREATE TABLE sync_outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT, mutation_id TEXT NOT NULL "
        "UNIQUE, note_id TEXT NOT NULL, local_revision INTEGER NOT NULL, payload TEXT NOT NULL, "
        "attachment_ids TEXT NOT NULL DEFAULT '[]', expected_revision INTEGER, conflict_id TEXT) STRICT;");
    fill(db_, count);
  }
  // The row and its outbox row, in one synced transaction.
  void save(int i) {
    const std::int64_t now = systemClock().nowMicros();
    const std::string record = writeCompact(noteFor(i, 2, now).toJson());
    sql::immediateTransaction(db_, [&] {
      db_.prepare("INSERT OR REPLACE INTO notes (id, revision, updated_at, payload) VALUES (?, 2, ?, ?)")
          .bind(1, noteId(i))
          .bind(2, formatUtc(now))
          .bind(3, record)
          .run();
      db_.prepare("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload) VALUES (?, ?, 2, ?)")
          .bind(1, newUuidV4())
          .bind(2, noteId(i))
          .bind(3, record)
          .run();
    });
  }
  // The row read and decoded.
  void load(int i) {
    sql::Statement query = db_.prepare("SELECT payload FROM notes WHERE id = ?");
    query.bind(1, noteId(i));
    query.step();
    (void)LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad"));
  }
  // Every row read, not decoded.
  void readRows() {
    sql::Statement query = db_.prepare("SELECT id, revision, updated_at, payload FROM notes ORDER BY id");
    std::vector<std::string> rows;
    while (query.step()) {
      rows.push_back(query.columnText(0));
      (void)query.columnInt64(1);
      rows.push_back(query.columnText(2));
      rows.push_back(query.columnText(3));
    }
  }
  // Every row read and decoded.
  void decodeRows() {
    sql::Statement query = db_.prepare("SELECT payload FROM notes ORDER BY id");
    std::vector<LocalNote> notes;
    while (query.step()) notes.push_back(LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad")));
  }

 private:
  sql::Database db_;
};

class ThroughWorker {
 public:
  ThroughWorker(const std::filesystem::path& path, int count) : worker_(path, executor_) {
    LocalNoteRepository::open(path).close();
    sql::Database db = sql::Database::open(path);
    fill(db, count);
  }
  void load(int i) { runUntilComplete(executor_, worker_.load(noteId(i))); }
  std::size_t list() { return runUntilComplete(executor_, worker_.list(), std::chrono::minutes(5)).size(); }

 private:
  ManualExecutor executor_;
  LocalNoteWorker worker_;
};

// Wall-clock and processor time spent on a kind of step.
struct Spent {
  Clock::duration wall{};
  std::chrono::nanoseconds cpu{};
};

std::chrono::nanoseconds processCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double micros(Clock::duration spent, int n) { return std::chrono::duration<double, std::micro>(spent).count() / n; }

void timed(Spent& total, const std::function<void()>& step) {
  const auto cpu = processCpu();
  const auto start = Clock::now();
  step();
  total.wall += Clock::now() - start;
  total.cpu += processCpu() - cpu;
}

void printRow(const char* what, const Spent& worker, const Spent& bare, int n, bool millis) {
  const double scale = millis ? 1000 : 1;
  const char* unit = millis ? "ms" : "us";
  const double wall = micros(worker.wall, n) / scale, bareWall = micros(bare.wall, n) / scale;
  const double cpu = micros(worker.cpu, n) / scale, bareCpu = micros(bare.cpu, n) / scale;
  std::printf("%-44s %9.1f %s %9.1f %s %6.2fx   %9.1f %s %9.1f %s %6.2fx\n", what, wall, unit, bareWall, unit,
              wall / bareWall, cpu, unit, bareCpu, unit, cpu / bareCpu);
}

Task<int> hop(Executor& executor) {
  co_return co_await runOnThread(executor, [] { return 1; });
}

void run(int count) {
  corvadel::testing::TempDir dir;
  std::printf("\n%d notes of 1 to 3 KB\n", count);
  Bare bare(dir / "bare.db", count);
  ThroughWorker worker(dir / "worker.db", count);
  corvadel::testing::CountingStoreVfs syncs;

  // A worker's save reads the note first, as the editor has it; only the
  // save itself is timed.
  Spent bareSave, workerSave, bareLoad, workerLoad, bareRows, bareDecoded, workerList, threadHop, freshConnection;
  std::int64_t fileSyncs = 0, folderSyncs = 0;
  for (int s = 0; s < kSavesTimed; ++s) {
    const int i = (s * 7919) % count;
    timed(bareSave, [&] { bare.save(i); });
    ManualExecutor executor;
    LocalNoteWorker plain(dir / "worker.db", executor);
    const std::optional<LocalNote> stored = runUntilComplete(executor, plain.load(noteId(i)));
    syncs.reset();
    timed(workerSave, [&] { runUntilComplete(executor, plain.save(*stored)); });
    fileSyncs += syncs.fileSyncs();
    folderSyncs += syncs.folderSyncs();
  }
  for (int s = 0; s < kLoadsTimed; ++s) {
    const int i = (s * 104729) % count;
    timed(bareLoad, [&] { bare.load(i); });
    timed(workerLoad, [&] { worker.load(i); });
  }
  for (int s = 0; s < kLoadsTimed; ++s) {
    ManualExecutor executor;
    timed(threadHop, [&] { runUntilComplete(executor, hop(executor)); });
    timed(freshConnection, [&] {
      sql::Database db = sql::Database::open(dir / "worker.db", sql::Database::kDefaultFlags, sql::storeVfs());
      {
        sql::Statement query = db.prepare("SELECT payload FROM notes WHERE id = ?");
        query.bind(1, noteId((s * 104729) % count));
        query.step();
      }
      sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      db.close();
    });
  }
  std::size_t listed = 0;
  for (int s = 0; s < kListings; ++s) {
    timed(bareRows, [&] { bare.readRows(); });
    timed(bareDecoded, [&] { bare.decodeRows(); });
    timed(workerList, [&] { listed = worker.list(); });
  }

  std::printf("%-44s %12s %12s %8s   %12s %12s %8s\n", "operation", "worker", "bare", "ratio", "worker cpu",
              "bare cpu", "ratio");
  printRow("save (note and outbox row, one transaction)", workerSave, bareSave, kSavesTimed, false);
  printRow("load (one note, decoded)", workerLoad, bareLoad, kLoadsTimed, false);
  printRow("list() against the bare read of the rows", workerList, bareRows, kListings, true);
  printRow("list() against the bare read and decode", workerList, bareDecoded, kListings, true);
  std::printf("floors of a worker operation: thread hop %.0f us (cpu %.0f us); fresh connection opened, read "
              "once, closed %.0f us (cpu %.0f us)\n",
              micros(threadHop.wall, kLoadsTimed), micros(threadHop.cpu, kLoadsTimed),
              micros(freshConnection.wall, kLoadsTimed), micros(freshConnection.cpu, kLoadsTimed));
  std::printf("syncs per save through the worker: %.2f (of them folder syncs: %.2f); notes listed: %zu\n",
              static_cast<double>(fileSyncs + folderSyncs) / kSavesTimed,
              static_cast<double>(folderSyncs) / kSavesTimed, listed);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(std::max(1, std::atoi(argv[a])));
  if (counts.empty()) counts = {1000, 15000};
  for (int count : counts) run(count);
  return 0;
}
