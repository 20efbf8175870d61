// Save, load and list of many notes through the note repository (one
// connection per operation, as every window uses it), through the store
// worker (a thread per operation as well), and as the same rows written by a
// bare SQLite connection kept open. Figures only; nothing is asserted.
//
//   store_bench [notes = 10000] [folder = a new temporary folder]
//
// The repository is measured twice: closing the way SQLite does by default
// (the last connection to close folds the write-ahead log into the file and
// syncs) and the way the worker closes (a small log stays in place).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/local_repository.h"
#include "core/local_worker.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"
#include "testing/core/test_loop.h"

namespace {

using namespace corvadel;
using Clock = std::chrono::steady_clock;

std::string noteId(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "note-%06d", i);
  return id;
}

// A note whose stored record is about 2 KB.
LocalNote noteFor(int i, std::int64_t revision = 0, std::optional<std::int64_t> updatedAt = std::nullopt) {
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 8; ++b) {
    blocks.emplace_back("b" + std::to_string(b), NoteBlockKind::paragraph,
                        std::vector<NoteRun>{NoteRun(std::string(200, static_cast<char>('a' + (i + b) % 26)))});
  }
  return LocalNote(noteId(i), "Note " + std::to_string(i), NoteDocument(std::move(blocks)), revision, updatedAt);
}

double microsPer(Clock::duration spent, int count) {
  return std::chrono::duration<double, std::micro>(spent).count() / count;
}

double timed(int count, const std::function<void(int)>& each) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) each(i);
  return microsPer(Clock::now() - start, count);
}

struct Figures {
  double save = 0;
  double load = 0;
  double list = 0;  // per listing of every note
};

constexpr int kListings = 5;

Figures bare(const std::filesystem::path& path, int count) {
  sql::Database db = sql::Database::open(path);
  db.setBusyTimeout(LocalNoteRepository::kBusyTimeoutMs);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = FULL");
  db.exec(
      "CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, updated_at TEXT NOT NULL, "
      "payload TEXT NOT NULL) STRICT;"
      "CREATE TABLE sync_outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT, mutation_id TEXT NOT NULL UNIQUE, "
      "note_id TEXT NOT NULL, local_revision INTEGER NOT NULL, payload TEXT NOT NULL, attachment_ids TEXT NOT "
      "NULL DEFAULT '[]', expected_revision INTEGER, conflict_id TEXT) STRICT;");
  Figures figures;
  figures.save = timed(count, [&](int i) {
    const std::int64_t now = systemClock().nowMicros();
    const LocalNote saved = noteFor(i, 1, now);
    const std::string record = writeCompact(saved.toJson());
    sql::immediateTransaction(db, [&] {
      db.prepare("INSERT OR REPLACE INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, ?)")
          .bind(1, saved.id())
          .bind(2, formatUtc(now))
          .bind(3, record)
          .run();
      db.prepare("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload) VALUES (?, ?, 1, ?)")
          .bind(1, newUuidV4())
          .bind(2, saved.id())
          .bind(3, record)
          .run();
    });
  });
  figures.load = timed(count, [&](int i) {
    sql::Statement query = db.prepare("SELECT payload FROM notes WHERE id = ?");
    query.bind(1, noteId(i));
    query.step();
    (void)LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad"));
  });
  figures.list = timed(kListings, [&](int) {
    sql::Statement query = db.prepare("SELECT payload FROM notes ORDER BY updated_at DESC, id");
    std::vector<LocalNote> notes;
    while (query.step()) notes.push_back(LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad")));
  });
  return figures;
}

Figures repository(const std::filesystem::path& path, int count, bool keepLog) {
  const auto opened = [&] { return LocalNoteRepository::open(path); };
  const auto closed = [keepLog](LocalNoteRepository& repo) {
    if (keepLog) {
      repo.closeKeepingLog();
    } else {
      repo.close();
    }
  };
  Figures figures;
  figures.save = timed(count, [&](int i) {
    LocalNoteRepository repo = opened();
    repo.save(noteFor(i));
    closed(repo);
  });
  figures.load = timed(count, [&](int i) {
    LocalNoteRepository repo = opened();
    (void)repo.load(noteId(i));
    closed(repo);
  });
  figures.list = timed(kListings, [&](int) {
    LocalNoteRepository repo = opened();
    (void)repo.list();
    closed(repo);
  });
  return figures;
}

Figures worker(const std::filesystem::path& path, int count) {
  ManualExecutor executor;
  const LocalNoteWorker store(path, executor);
  Figures figures;
  figures.save = timed(count, [&](int i) { runUntilComplete(executor, store.save(noteFor(i))); });
  figures.load = timed(count, [&](int i) { runUntilComplete(executor, store.load(noteId(i))); });
  figures.list = timed(kListings, [&](int) { runUntilComplete(executor, store.list(), std::chrono::minutes(5)); });
  return figures;
}

void printRow(const char* operation, double bareFigure, double before, double after, double viaWorker) {
  std::printf("%-6s %12.1f %14.1f %7.2fx %14.1f %7.2fx %12.1f %7.2fx\n", operation, bareFigure, before,
              before / bareFigure, after, after / bareFigure, viaWorker, viaWorker / bareFigure);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  std::filesystem::path folder;
  if (argc > 2) {
    folder = argv[2];
    std::filesystem::create_directories(folder);
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  }

  std::printf("%d notes of about 2 KB in %s\n\n", count, folder.c_str());
  const Figures bareFigures = bare(folder / "bare.db", count);
  const Figures before = repository(folder / "checkpoint-on-close.db", count, false);
  const Figures after = repository(folder / "no-checkpoint-on-close.db", count, true);
  const Figures viaWorker = worker(folder / "worker.db", count);

  std::printf("microseconds per operation (list: per listing of all notes); ratio to the bare connection\n");
  std::printf("%-6s %12s %23s %23s %21s\n", "", "bare", "repository, before", "repository, after",
              "worker, after");
  printRow("save", bareFigures.save, before.save, after.save, viaWorker.save);
  printRow("load", bareFigures.load, before.load, after.load, viaWorker.load);
  printRow("list", bareFigures.list, before.list, after.list, viaWorker.list);
  std::printf("\nsave through the worker: %.2fx the bare transaction (closing as before: %.2fx)\n",
              viaWorker.save / bareFigures.save, before.save / bareFigures.save);

  if (argc <= 2) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
