// Pages of the server's note changes, applied to a real store file that
// holds what a synced device holds: a synced note with metadata and a file,
// a note with a queued edit, a note with a linked task, a note the server
// never had. A page is taken whole or not at all, and whatever it leaves
// behind reads back through every reader of the store: a page that made a
// listing fail would stop the windows, and the feed, for good.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "core/store/local_repository.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"
#include "fuzz/fuzz_support.h"
#include "testing/core/sync_store_test_helpers.h"

using namespace corvadel;

namespace {

constexpr std::int64_t kNow = 1740826800000000;  // 2025-03-01T11:00:00Z
const std::string kCursor = "v1.next";

struct Store {
  std::filesystem::path templatePath = fuzz::scratchFolder() / "template.db";
  std::filesystem::path path = fuzz::scratchFolder() / "notes.db";
  ManualClock clock{kNow};
  std::string templateDump;
  SyncDownloads downloads;

  Store() {
    {
      LocalNoteRepository repo = LocalNoteRepository::open(templatePath, clock);
      repo.bindSync("https://sync.example", "acct-1");
      repo.save(LocalNote("n", "Synced", testing_store::textDocument("synced body")));
      repo.setMetadata("n", {.board = "Work", .color = "sage", .pinned = true, .reminderAt = kNow,
                             .tags = std::vector<std::string>{"x"}});
      repo.addNoteAttachment("n", "file bytes", "a.txt", "text/plain");
      repo.save(LocalNote("q", "Queued", testing_store::textDocument("queued body")));
      repo.save(LocalNote("t", "With task", testing_store::textDocument("task body")));
      testing_store::acknowledgeAll(repo);
      const LocalNote queued = *repo.load("q");
      repo.save(LocalNote("q", "Queued", testing_store::textDocument("edited here"), queued.revision(), queued.updatedAt()));
      repo.saveTask("11111111-1111-4111-8111-111111111111", "t", "Task", std::nullopt, false, 0);
      repo.save(LocalNote("l", "Local only", testing_store::textDocument("never sent")));
      repo.close();
    }
    {
      sql::Database db = sql::Database::open(templatePath);
      db.exec("UPDATE tasks SET server_revision = 3");
      db.exec("DELETE FROM sync_outbox WHERE note_id = 'l'");  // as if written before the account was bound
    }
    templateDump = testing_store::dumpStore(templatePath);

    // Downloads a page may name: a sound file, one filed under another id,
    // and one whose digest does not match.
    const std::string bytes = "downloaded";
    const std::string sound = "22222222-2222-4222-8222-222222222222";
    const std::string misfiled = "33333333-3333-4333-8333-333333333333";
    const std::string damaged = "44444444-4444-4444-8444-444444444444";
    downloads.insert_or_assign(sound, SyncDownloadedAttachment{sound, "b.txt", "text/plain",
                                                               SyncAttachmentBytes::inMemory(bytes), sha256Hex(bytes)});
    downloads.insert_or_assign(misfiled, SyncDownloadedAttachment{sound, "c.txt", "text/plain",
                                                                  SyncAttachmentBytes::inMemory(bytes),
                                                                  sha256Hex(bytes)});
    downloads.insert_or_assign(damaged, SyncDownloadedAttachment{damaged, "d.txt", "text/plain",
                                                                 SyncAttachmentBytes::inMemory(bytes),
                                                                 sha256Hex("other")});
  }

  void reset() {
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    std::filesystem::copy_file(templatePath, path, std::filesystem::copy_options::overwrite_existing);
  }

  LocalNoteRepository open() { return LocalNoteRepository::open(path, clock); }
};

// What the store reports for bad data is an answer; anything else escaping,
// SQLite's own complaints included, is a finding.
template <class Step>
bool succeeds(const char* what, Step&& step) {
  try {
    step();
    return true;
  } catch (const SqliteError& error) {
    std::fprintf(stderr, "fuzz: %s: SQLite failure: %s\n", what, error.what());
    fuzz::broken(what);
  } catch (const Error&) {
    return false;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz: %s: %s\n", what, error.what());
    fuzz::broken(what);
  }
}

// Every reader a window or the sync pass uses must work on what is stored.
void checkReadable(Store& store) {
  LocalNoteRepository repo = store.open();
  fuzz::check(succeeds("list", [&] { (void)repo.list(); }), "notes cannot be listed");
  fuzz::check(succeeds("unreadable", [&] { fuzz::check(repo.unreadableNoteIds().empty(), "unreadable note stored"); }),
              "unreadable notes cannot be listed");
  fuzz::check(succeeds("metadata", [&] { (void)repo.listMetadata(); }), "metadata cannot be listed");
  fuzz::check(succeeds("statuses", [&] { (void)repo.listSyncStatuses(); }), "sync states cannot be listed");
  fuzz::check(succeeds("snapshot", [&] { (void)repo.syncSnapshot(); }), "sync snapshot fails");
  fuzz::check(succeeds("tasks", [&] { (void)repo.listTasks(); }), "tasks cannot be listed");
  fuzz::check(succeeds("summary", [&] { (void)repo.storageSummary(); }), "storage summary fails");
  fuzz::check(succeeds("attachments", [&] { (void)repo.listAttachmentNamesByNote(); }),
              "attachments cannot be listed");
  fuzz::check(succeeds("task conflicts", [&] { (void)repo.taskSyncConflicts(); }), "task conflicts cannot be listed");
  std::vector<SyncConflictReview> conflicts;
  fuzz::check(succeeds("conflicts", [&] { conflicts = repo.listSyncConflicts(); }), "conflicts cannot be listed");
  // Settling may be refused for a conflict not fully known yet, never broken.
  for (const SyncConflictReview& conflict : conflicts) {
    succeeds("keep both", [&] { (void)repo.keepBothSyncConflict(conflict.conflictId); });
  }
  succeeds("next change", [&] { (void)repo.nextSyncMutation(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  Json value;
  if (!fuzz::readsOrRefuses([&] { value = parseJsonStrict(fuzz::textOf(data, size), "bad"); })) return 0;
  const std::vector<Json> changes = value.is_array() ? value.get<std::vector<Json>>() : std::vector<Json>{value};

  store.reset();
  const bool applied = succeeds("page", [&] { store.open().applySyncPage(changes, kCursor, store.downloads); });
  if (applied) {
    fuzz::check(store.open().syncSnapshot().cursor == kCursor, "applied page did not move the cursor");
  } else {
    fuzz::check(testing_store::dumpStore(store.path) == store.templateDump, "refused page changed the store");
  }
  checkReadable(store);
  return 0;
}
