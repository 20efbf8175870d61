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

#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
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

// The four ways of reaching the same kind of file, each on a file of its
// own. Their steps are interleaved note by note, so that a change in the
// machine's load weighs on all four alike.
class Way {
 public:
  virtual ~Way() = default;
  virtual void save(int i) = 0;
  virtual void load(int i) = 0;
  virtual void list() = 0;
};

class Bare final : public Way {
 public:
  explicit Bare(const std::filesystem::path& path) : db_(sql::Database::open(path)) {
    db_.setBusyTimeout(LocalNoteRepository::kBusyTimeoutMs);
    db_.exec("PRAGMA journal_mode = WAL");
    db_.exec("PRAGMA synchronous = FULL");
    db_.exec(
        "CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, updated_at TEXT NOT "
        "NULL, payload TEXT NOT NULL) STRICT;"
        "CREATE TABLE sync_outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT, mutation_id TEXT NOT NULL "
        "UNIQUE, note_id TEXT NOT NULL, local_revision INTEGER NOT NULL, payload TEXT NOT NULL, "
        "attachment_ids TEXT NOT NULL DEFAULT '[]', expected_revision INTEGER, conflict_id TEXT) STRICT;");
  }
  void save(int i) override {
    const std::int64_t now = systemClock().nowMicros();
    const LocalNote saved = noteFor(i, 1, now);
    const std::string record = writeCompact(saved.toJson());
    sql::immediateTransaction(db_, [&] {
      db_.prepare("INSERT OR REPLACE INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, ?)")
          .bind(1, saved.id())
          .bind(2, formatUtc(now))
          .bind(3, record)
          .run();
      db_.prepare("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload) VALUES (?, ?, 1, ?)")
          .bind(1, newUuidV4())
          .bind(2, saved.id())
          .bind(3, record)
          .run();
    });
  }
  void load(int i) override {
    sql::Statement query = db_.prepare("SELECT payload FROM notes WHERE id = ?");
    query.bind(1, noteId(i));
    query.step();
    (void)LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad"));
  }
  void list() override {
    sql::Statement query = db_.prepare("SELECT payload FROM notes ORDER BY updated_at DESC, id");
    std::vector<LocalNote> notes;
    while (query.step()) notes.push_back(LocalNote::fromJson(parseJsonStrict(query.columnText(0), "bad")));
  }

 private:
  sql::Database db_;
};

// A repository opened and closed around every operation.
class PerOperation final : public Way {
 public:
  PerOperation(std::filesystem::path path, bool keepLog) : path_(std::move(path)), keepLog_(keepLog) {}
  void save(int i) override {
    with([&](LocalNoteRepository& repo) { repo.save(noteFor(i)); });
  }
  void load(int i) override {
    with([&](LocalNoteRepository& repo) { (void)repo.load(noteId(i)); });
  }
  void list() override {
    with([](LocalNoteRepository& repo) { (void)repo.list(); });
  }

 private:
  template <class F>
  void with(F operation) {
    LocalNoteRepository repo = LocalNoteRepository::open(path_);
    operation(repo);
    if (keepLog_) {
      repo.closeKeepingLog();
    } else {
      repo.close();
    }
  }
  std::filesystem::path path_;
  bool keepLog_;
};

class ThroughWorker final : public Way {
 public:
  explicit ThroughWorker(const std::filesystem::path& path) : worker_(path, executor_) {}
  void save(int i) override { runUntilComplete(executor_, worker_.save(noteFor(i))); }
  void load(int i) override { runUntilComplete(executor_, worker_.load(noteId(i))); }
  void list() override { runUntilComplete(executor_, worker_.list(), std::chrono::minutes(5)); }

 private:
  ManualExecutor executor_;
  LocalNoteWorker worker_;
};

struct Figures {
  double save = 0;  // microseconds per operation
  double load = 0;
  double list = 0;  // per listing of every note
};

constexpr int kListings = 5;

std::vector<Figures> measure(const std::vector<Way*>& ways, int count) {
  std::vector<Clock::duration> save(ways.size()), load(ways.size()), list(ways.size());
  const auto timed = [](Clock::duration& total, const std::function<void()>& step) {
    const auto start = Clock::now();
    step();
    total += Clock::now() - start;
  };
  for (int i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < ways.size(); ++w) timed(save[w], [&] { ways[w]->save(i); });
  }
  for (int i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < ways.size(); ++w) timed(load[w], [&] { ways[w]->load(i); });
  }
  for (int i = 0; i < kListings; ++i) {
    for (std::size_t w = 0; w < ways.size(); ++w) timed(list[w], [&] { ways[w]->list(); });
  }
  const auto micros = [](Clock::duration spent, int n) {
    return std::chrono::duration<double, std::micro>(spent).count() / n;
  };
  std::vector<Figures> figures(ways.size());
  for (std::size_t w = 0; w < ways.size(); ++w) {
    figures[w] = {micros(save[w], count), micros(load[w], count), micros(list[w], kListings)};
  }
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
  std::vector<Figures> figures;
  {
    Bare bareWay(folder / "bare.db");
    PerOperation beforeWay(folder / "checkpoint-on-close.db", false);
    PerOperation afterWay(folder / "keeping-log.db", true);
    ThroughWorker workerWay(folder / "worker.db");
    figures = measure({&bareWay, &beforeWay, &afterWay, &workerWay}, count);
  }
  const Figures& bareFigures = figures[0];
  const Figures& before = figures[1];
  const Figures& after = figures[2];
  const Figures& viaWorker = figures[3];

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
