/*
 * Checks how applySyncPage writes a page of server changes into the local store, and how
 * prepareServerRollbackReplay starts a sync over. Tests arrange the store through the repository
 * or raw SQL, apply a page through a newly opened repository, then read the tables back. The state
 * of the note decides the outcome: a newer version overwrites an acknowledged note, while a queued
 * note keeps its content and the server's version waits in sync_remote_candidates. A page is all
 * or nothing, so the failure cases compare a dump of the whole store from before and after.
 */
#include <functional>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/store/local_worker.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/test_loop.h"

namespace corvadel {
namespace {

using namespace std::chrono_literals;
using namespace testing_store;

// A bound store with note "n" synced at server revision 2: pinned, sage,
// with a reminder, a board and a tag, and nothing queued.
class SyncPagesTest : public SyncStoreTest {
 protected:
  // The clock stands one day after the reminder's kMarch1, so a time stamped while a page is
  // applied cannot be mistaken for one the note already had.
  SyncPagesTest() : SyncStoreTest(kMarch1 + kDay) {}

  void SetUp() override {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n", "Title", "Local body"));
    repo.setMetadata("n", {.board = "Work", .color = "sage", .pinned = true, .reminderAt = kMarch1,
                           .tags = std::vector<std::string>{"x"}});
    // Must come last: it settles both the save and the metadata change. If "n" were still queued,
    // the pages in these tests would be set aside instead of written.
    acknowledgeAll(repo);
  }

  // Opens the store again for each page, so nothing but what is on disk can influence the result.
  void apply(const std::vector<Json>& changes, const std::string& cursor = "v1.next",
             const SyncDownloads& downloads = {}) {
    open().applySyncPage(changes, cursor, downloads);
  }

  std::vector<std::string> row(const std::string& sql) { return queryTexts(path_, sql); }
  // Writes the cursor past the repository, so a test can choose the starting point without
  // applying a page.
  void setCursor(const std::string& cursor) {
    rawDb(path_).prepare("UPDATE sync_binding SET cursor = ?").bind(1, cursor).run();
  }
  // A task of "n" the server knows at `serverRevision`.
  std::string addTask(std::int64_t serverRevision) {
    const std::string taskId = newUuidV4();
    open().saveTask(taskId, "n", "Task", std::nullopt, false, 0);
    // The revision is set with raw SQL because saveTask takes no server revision. A value of 0
    // stands for a task the server has not acknowledged.
    rawDb(path_)
        .prepare("UPDATE tasks SET server_revision = ? WHERE task_id = ?")
        .bind(1, serverRevision)
        .bind(2, taskId)
        .run();
    return taskId;
  }
};

// Ends at "note_id = ", so the caller appends a quoted id such as 'n'. COALESCE is needed because
// joining a NULL with || makes the whole row NULL; a missing time or board shows as "-" instead.
constexpr const char* kMetadataRow =
    "SELECT color || '|' || status || '|' || COALESCE(status_at, '-') || '|' || pinned || '|' || "
    "COALESCE(reminder_at, '-') || '|' || COALESCE(board, '-') || '|' || tags FROM note_metadata WHERE note_id = ";

TEST_F(SyncPagesTest, ServerNoteVersionsAreWrittenAsTheyArrive) {
  const std::string now = formatUtc(kMarch1 + kDay);
  const std::string synced = "sage|active|-|1|" + formatUtc(kMarch1) + "|Work|[\"x\"]";
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string metadata;  // of "n" afterwards
    bool applied = true;
  };
  // The fixture leaves "n" at server revision 2 and each payload starts at 3, so only the first
  // two cases, set back to 2 and 1, are ignored. Colours are translated: the payload's default is
  // stored as sky, and gray as cloud. Board and tags are taken only together, so a board alone
  // leaves "Work" and "x" in place. Fractions of a second are stored with three or six digits, and
  // nine are cut without rounding: .123456789 becomes .123456.
  const std::vector<Case> cases = {
      {"equal revision", [](Json& p) { p["revision"] = 2; }, synced, false},
      {"older revision", [](Json& p) { p["revision"] = 1; }, synced, false},
      {"no reminder key keeps the reminder", [](Json&) {}, "sky|active|-|1|" + formatUtc(kMarch1) + "|Work|[\"x\"]"},
      {"null reminder clears it", [](Json& p) { p["reminder_at"] = nullptr; }, "sky|active|-|1|-|Work|[\"x\"]"},
      {"reminder without a fraction", [](Json& p) { p["reminder_at"] = "2025-01-01T09:00:00Z"; },
       "sky|active|-|1|2025-01-01T09:00:00.000Z|Work|[\"x\"]"},
      {"reminder with nine digits", [](Json& p) { p["reminder_at"] = "2025-01-01T09:00:00.123456789Z"; },
       "sky|active|-|1|2025-01-01T09:00:00.123456Z|Work|[\"x\"]"},
      {"board without tags", [](Json& p) { p["board"] = "Home"; }, "sky|active|-|1|" + formatUtc(kMarch1) + "|Work|[\"x\"]"},
      {"board and tags", [](Json& p) { p["board"] = nullptr; p["tags"] = {"a", "b"}; },
       "sky|active|-|1|" + formatUtc(kMarch1) + "|-|[\"a\",\"b\"]"},
      {"archived restarts the status time", [](Json& p) { p["status"] = "archived"; },
       "sky|archived|" + now + "|1|" + formatUtc(kMarch1) + "|Work|[\"x\"]"},
      {"gray is cloud", [](Json& p) { p["color"] = "gray"; }, "cloud|active|-|1|" + formatUtc(kMarch1) + "|Work|[\"x\"]"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& each = cases[i];
    SCOPED_TRACE(each.name);
    // SetUp runs again on this new path, because a version applied by one case would raise the
    // known revision and change what the next case meets.
    path_ = dir_.path() / ("case" + std::to_string(i) + ".db");  // a fresh store per case
    SetUp();
    Json payload = serverNote("n", 3, "Server title", "Server body");
    each.edit(payload);
    // The page stores this same cursor, so an ignored version leaves the dump identical. With a
    // different starting cursor, the cursor change alone would make the comparison fail.
    setCursor("v1.next");
    const std::string before = dump();
    apply({change("note", payload)});
    if (!each.applied) {
      EXPECT_EQ(dump(), before);
      continue;
    }
    EXPECT_EQ(row(std::string(kMetadataRow) + "'n'"), std::vector<std::string>{each.metadata});
    const LocalNote note = *open().load("n");
    EXPECT_EQ(note.title(), "Server title");
    EXPECT_EQ(note.document(), textDocument("Server body"));
    EXPECT_EQ(note.revision(), 2);  // the local count, not the server's revision
    EXPECT_EQ(note.updatedAt(), kMarch1 + kDay);
    EXPECT_EQ(row("SELECT server_revision FROM sync_note_state"), std::vector<std::string>{"3"});
    // Writing a server version must not queue the note for upload, or the change would be sent
    // straight back to the server.
    EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_remote_candidates"), 0);
    // What the store wrote reads back through its own readers.
    EXPECT_NO_THROW(open().metadataFor("n"));
    EXPECT_NO_THROW(open().listMetadata());
  }
}

TEST_F(SyncPagesTest, ANewNoteGetsFreshMetadata) {
  Json payload = serverNote("new", 1);
  payload["reminder_at"] = "2025-01-01T09:00:00Z";
  payload["board"] = "Home";  // without tags: no labels
  apply({change("note", payload)});
  EXPECT_EQ(row(std::string(kMetadataRow) + "'new'"),
            std::vector<std::string>{"sky|active|-|0|2025-01-01T09:00:00.000Z|-|[]"});
  EXPECT_EQ(open().load("new")->revision(), 1);
  EXPECT_EQ(open().metadataFor("new").reminderAt(), tryParseIso8601("2025-01-01T09:00:00Z"));
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(SyncPagesTest, AVersionOfAQueuedNoteWaitsBesideItOnce) {
  {
    LocalNoteRepository repo = open();
    const LocalNote stored = *repo.load("n");
    // Saving at the stored revision succeeds and queues "n", which is what makes the pages below
    // set their version aside.
    repo.save(LocalNote("n", "Mine", textDocument("mine"), stored.revision(), stored.updatedAt()));
  }
  const std::vector<std::string> notes = row("SELECT payload FROM notes");
  const std::vector<std::string> metadata = row(std::string(kMetadataRow) + "'n'");
  const std::vector<std::string> outbox = row("SELECT payload FROM sync_outbox");
  const Json payload = serverNote("n", 3);
  // The same version arrives twice in one page and once more in the next, and must still leave a
  // single candidate row.
  apply({change("note", payload), change("note", payload)});
  apply({change("note", payload)}, "v1.again");
  EXPECT_EQ(row("SELECT payload FROM notes"), notes);
  EXPECT_EQ(row(std::string(kMetadataRow) + "'n'"), metadata);
  EXPECT_EQ(row("SELECT payload FROM sync_outbox"), outbox);
  // The known revision stays at 2, the last version this note was settled on, although revision 3
  // has been received.
  EXPECT_EQ(row("SELECT server_revision FROM sync_note_state"), std::vector<std::string>{"2"});
  EXPECT_EQ(row("SELECT server_revision || ' ' || payload FROM sync_remote_candidates"),
            std::vector<std::string>{"3 " + writeCompact(payload)});
}

TEST_F(SyncPagesTest, ABadEntryFailsThePageAndLeavesEverythingAsItWas) {
  // The emoji takes two UTF-16 units, so 499 + 2 = 501. Counted in code points the title would be
  // 500 long, so this case also pins down which unit the limit uses.
  Json longTitle = serverNote("n", 3, std::string(499, 'a') + "\xF0\x9F\x98\x80");  // 501 units
  Json badReminder = serverNote("n", 3);
  // This names a valid instant, 09:00 UTC, but a reminder must be written in UTC with a Z.
  badReminder["reminder_at"] = "2025-01-01T10:00:00+01:00";
  Json badBoard = serverNote("n", 3);
  badBoard["board"] = " Work";
  // The empty tags are needed for the case: without a tags key the board is not applied, and its
  // leading space would not be what is tested.
  badBoard["tags"] = Json::array();
  Json badTags = serverNote("n", 3);
  badTags["board"] = nullptr;
  badTags["tags"] = {"b", "a"};
  Json badColor = serverNote("n", 3);
  badColor["color"] = "butter";
  Json oldButBad = serverNote("n", 1);  // older than known, still checked
  oldButBad["status"] = "deleted";
  Json tooMany = serverNote("n", 3);
  tooMany["attachment_ids"] = Json::array();
  // The ids come from 33 different numbers, so the count is at fault and not a repeated id.
  for (int i = 0; i < 33; ++i) tooMany["attachment_ids"].push_back(serverId(i));
  Json badDocument = serverNote("n", 3);
  badDocument["document"] = Json::object();

  struct Case {
    const char* name;
    Json change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"501-unit title", change("note", longTitle), "Invalid local note header"},
      {"offset reminder", change("note", badReminder), "Invalid server note reminder"},
      {"board not normal", change("note", badBoard), "Invalid server note labels"},
      {"tags not sorted", change("note", badTags), "Invalid server note labels"},
      {"current colour name", change("note", badColor), "Invalid server note"},
      {"old entry", change("note", oldButBad), "Invalid server note"},
      {"33 attachments", change("note", tooMany), "Invalid remote attachment references"},
      {"document", change("note", badDocument), "Unexpected document fields"},
      {"payload not an object", Json{{"kind", "note"}, {"payload", Json::array()}}, "Invalid sync change"},
      {"change not an object", Json("note"), "Invalid sync change"},
      {"unknown kind", change("task", Json::object()), "Unknown sync change kind"},
      {"tombstone without time", change("tombstone", Json{{"note_id", "n"}, {"revision", 3}}),
       "Invalid server tombstone"},
      {"conflict without id", change("conflict", Json{{"note_id", "n"}, {"candidate", serverNote("n", 3)}}),
       "Invalid conflict event"},
  };
  const std::string before = dump();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A sound version of another note first: the failure takes it back too.
    EXPECT_EQ(failureOf([&] { apply({change("note", serverNote("other", 1)), each.change}); }), each.message);
    EXPECT_EQ(dump(), before);
  }
  // An empty cursor is refused even when the page holds no changes.
  EXPECT_EQ(failureOf([&] { open().applySyncPage({}, "", {}); }), "Invalid sync cursor");
  // Kept for the end, since it destroys the binding the cases above rely on. The page is empty, so
  // the missing binding is the only thing left to fail.
  rawDb(path_).exec("DELETE FROM sync_binding");
  EXPECT_EQ(failureOf([&] { apply({}); }), "Sync account is not bound");
}

TEST_F(SyncPagesTest, AnEmptyPageStoresItsCursor) {
  apply({}, "v1.empty");
  EXPECT_EQ(open().syncSnapshot().cursor, "v1.empty");
}

TEST_F(SyncPagesTest, ATombstoneRemovesASyncedNoteWithItsFilesAndTasks) {
  const std::string id = serverId(1);
  Json withFile = serverNote("n", 3);
  withFile["attachment_ids"] = {id};
  // The download supplies the bytes for the id the note names, so the tombstone has real
  // attachment and reference rows to remove.
  apply({change("note", withFile)}, "v1.a", downloadsOf({download(id, "bytes")}));
  const std::string known = addTask(2);
  // This task is left out of the tombstone's list. At revision 0 the server cannot be expected to
  // name it, so it does not block the purge and is deleted with the note.
  const std::string unsent = addTask(0);
  // Empties the task queue, so the tombstone meets tasks without pending changes and the snapshot
  // at the end can show zero.
  rawDb(path_).exec("DELETE FROM task_outbox");
  rawDb(path_).exec("INSERT INTO sync_conflict_events VALUES ('c-old', 'n', '{}')");

  apply({change("tombstone", tombstone("n", 4, Json::array({Json{{"task_id", known}, {"revision", 2}}})))});
  for (const char* table : {"notes", "note_metadata", "note_attachments", "attachments", "sync_attachment_refs",
                            "tasks", "sync_remote_candidates", "sync_conflict_events"}) {
    EXPECT_EQ(queryInt(path_, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // The state row outlives the note and moves on to the tombstone's revision, 4.
  EXPECT_EQ(row("SELECT server_revision FROM sync_note_state WHERE note_id = 'n'"), std::vector<std::string>{"4"});
  EXPECT_EQ(open().syncSnapshot(), (SyncSnapshot{0, 0, std::string("v1.next")}));
  (void)unsent;
}

TEST_F(SyncPagesTest, ATombstoneMustAccountForEveryTaskTheServerKnows) {
  const std::string task = addTask(3);
  struct Case {
    const char* name;
    Json linked;
    const char* message;
  };
  // The list must name the task at revision 3 or later. An empty list is incomplete, and revision
  // 2 is older than the stored 3. When a task is named twice the last entry counts, so 3 followed
  // by 1 is read as 1 and refused.
  const std::vector<Case> cases = {
      {"missing", Json(), "Linked tasks prevent note purge"},
      {"incomplete", Json::array(), "Linked task list is incomplete"},
      {"older", Json::array({Json{{"task_id", task}, {"revision", 2}}}), "Linked task list is older than local"},
      {"malformed", Json::array({Json{{"task_id", "T"}, {"revision", 3}}}), "Invalid linked task list"},
      {"later entry wins", Json::array({Json{{"task_id", task}, {"revision", 3}}, Json{{"task_id", task}, {"revision", 1}}}),
       "Linked task list is older than local"},
  };
  const std::string before = dump();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(failureOf([&] { apply({change("tombstone", tombstone("n", 4, each.linked))}); }), each.message);
    EXPECT_EQ(dump(), before);
  }
  // An equal revision is enough: 3 against the stored 3 lets the purge through.
  apply({change("tombstone", tombstone("n", 4, Json::array({Json{{"task_id", task}, {"revision", 3}}})))});
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM tasks"), 0);
}

TEST_F(SyncPagesTest, ATombstoneOfANeverAcknowledgedNoteQueuesItAgain) {
  {
    LocalNoteRepository repo = open();
    repo.save(newNote("fresh"));
  }
  // Leaves "fresh" with neither a queue entry nor a state row, so nothing shows that the server
  // ever accepted it. Deleting it on a tombstone would lose the only known copy.
  rawDb(path_).exec("DELETE FROM sync_outbox");
  apply({change("tombstone", tombstone("fresh", 1))});
  EXPECT_TRUE(open().load("fresh"));
  EXPECT_EQ(row("SELECT note_id FROM sync_outbox"), std::vector<std::string>{"fresh"});
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_note_state WHERE note_id = 'fresh'"), 0);
}

TEST_F(SyncPagesTest, ATombstoneOfAQueuedNoteWaitsBesideIt) {
  // A metadata change alone queues the note, and that is enough to hold the tombstone back.
  open().setMetadata("n", {.color = "sky"});
  const std::string notes = dumpStore(path_);
  const Json purge = tombstone("n", 3);
  apply({change("tombstone", purge)});
  EXPECT_TRUE(open().load("n"));
  EXPECT_EQ(row("SELECT payload FROM sync_remote_candidates"), std::vector<std::string>{writeCompact(purge)});
  EXPECT_EQ(row("SELECT server_revision FROM sync_note_state"), std::vector<std::string>{"2"});
}

TEST_F(SyncPagesTest, ConflictEventsAreCheckedAsTheReviewReadsThem) {
  Json candidate = serverNote("n", 3, "Other device");
  apply({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"}, {"candidate", candidate}})});
  // The same conflict id comes again with another candidate, at revision 9. The first event stays
  // as it was, as the two checks below show.
  apply({change("conflict", Json{{"conflict_id", "c-1"}, {"note_id", "n"}, {"candidate", serverNote("n", 9)}})},
        "v1.twice");
  EXPECT_EQ(row("SELECT conflict_id || ' ' || note_id FROM sync_conflict_events"), std::vector<std::string>{"c-1 n"});
  EXPECT_EQ(writeCompact(parseJsonStrict(row("SELECT payload FROM sync_conflict_events")[0], "x")["candidate"]),
            writeCompact(candidate));

  // Starts from a sound candidate and changes one thing, so a refusal can be traced to that edit.
  const auto edited = [&](const std::function<void(Json&)>& edit) {
    Json c = serverNote("n", 4);
    edit(c);
    return c;
  };
  struct Case {
    const char* name;
    Json candidate;
  };
  // Candidates must use the server's forms: "sky" is the name the store uses locally, and an id
  // starting with "att-" is a local one, so both are refused. A tombstone is refused here too,
  // though it may wait as a remote candidate.
  const std::vector<Case> cases = {
      {"another note", edited([](Json& c) { c["note_id"] = "m"; })},
      {"501 units", edited([](Json& c) { c["title"] = std::string(501, 'a'); })},
      {"colour", edited([](Json& c) { c["color"] = "sky"; })},
      {"status", edited([](Json& c) { c["status"] = "gone"; })},
      {"33 ids", edited([](Json& c) {
         c["attachment_ids"] = Json::array();
         for (int i = 0; i < 33; ++i) c["attachment_ids"].push_back(serverId(i));
       })},
      {"repeated id", edited([](Json& c) { c["attachment_ids"] = {serverId(1), serverId(1)}; })},
      {"local id", edited([](Json& c) { c["attachment_ids"] = {"att-11111111111111111111111111111111"}; })},
      {"document", edited([](Json& c) { c["document"] = "text"; })},
      {"tombstone", tombstone("n", 4)},
      {"not an object", Json::array()},
  };
  const std::string before = dump();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const Json event{{"conflict_id", "c-2"}, {"note_id", "n"}, {"candidate", each.candidate}};
    EXPECT_EQ(failureOf([&] { apply({change("conflict", event)}); }), "Invalid conflict candidate");
    EXPECT_EQ(dump(), before);
  }
  // A missing candidate gives the same message as a malformed one, whereas a missing conflict id
  // is reported as an invalid event.
  EXPECT_EQ(failureOf([&] { apply({change("conflict", Json{{"conflict_id", "c-2"}, {"note_id", "n"}})}); }),
            "Invalid conflict candidate");
}

TEST_F(SyncPagesTest, AConflictOfANoteThisDeviceDoesNotHaveIsSkipped) {
  const Json event{{"conflict_id", "c-9"}, {"note_id", "gone"}, {"candidate", serverNote("gone", 2)}};
  // Skipping the event must still move the cursor on, otherwise the same page would be fetched
  // again and again.
  apply({change("conflict", event)}, "v1.after");
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_conflict_events"), 0);
  EXPECT_EQ(open().syncSnapshot().cursor, "v1.after");
}

TEST_F(SyncPagesTest, ARollbackReplayQueuesEveryNoteAndRewindsOnlyToTheStart) {
  {
    LocalNoteRepository repo = open();
    repo.save(newNote("queued"));
  }
  setCursor("v1.far");
  const std::string before = dump();
  // Only the exact start cursor is accepted. These differ from it by the last character, by being
  // empty, and by a trailing space, and each refusal must leave the queue and the state rows
  // untouched.
  for (const char* cursor : {"v1.AAAAAAAAAAB", "", "v1.AAAAAAAAAAA "}) {
    EXPECT_EQ(failureOf([&] { open().prepareServerRollbackReplay(cursor); }), "Unsafe sync reset cursor");
    EXPECT_EQ(dump(), before);
  }
  open().prepareServerRollbackReplay("v1.AAAAAAAAAAA");
  // "queued" keeps the place it already had, and "n", which was settled, is added after it.
  EXPECT_EQ(row("SELECT note_id FROM sync_outbox ORDER BY sequence"), (std::vector<std::string>{"queued", "n"}));
  // With the state rows gone, "n" no longer counts as known at revision 2, so uploads start from
  // an expected revision of 0.
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_note_state"), 0);
  EXPECT_EQ(open().syncSnapshot().cursor, "v1.AAAAAAAAAAA");
  EXPECT_EQ(open().nextSyncMutation()->expectedRevision, 0);

  rawDb(path_).exec("DELETE FROM sync_binding");
  EXPECT_EQ(failureOf([&] { open().prepareServerRollbackReplay("v1.AAAAAAAAAAA"); }), "Sync account is not bound");
}

TEST_F(SyncPagesTest, AWindowSavingOnTopOfAnAppliedVersionKeepsBoth) {
  ManualExecutor executor;
  LocalNoteWorker worker(path_, executor, clock_);
  // Loaded before the page, so this copy carries the local revision the page is about to replace.
  const LocalNote loaded = *runUntilComplete(executor, worker.load("n"));
  apply({change("note", serverNote("n", 3, "Server title", "Server body"))});

  const LocalNote edited("n", loaded.title(), textDocument("typed before the page"), loaded.revision(),
                         loaded.updatedAt());
  // Applying the page raised the local revision to 2, so a save based on the earlier one is
  // refused. The server's text stays in the note and the typed text is kept in the conflicts
  // table.
  EXPECT_THROW(runUntilComplete(executor, worker.save(edited)), LocalRevisionConflict);
  EXPECT_EQ(open().load("n")->document(), textDocument("Server body"));
  const std::vector<std::string> kept = row("SELECT incoming FROM conflicts WHERE note_id = 'n'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(LocalNote::fromJson(parseJsonStrict(kept[0], "x")).document(), textDocument("typed before the page"));
  // Gives background threads up to five seconds to finish before the worker, the executor and the
  // store are torn down.
  EXPECT_TRUE(waitForBackgroundThreads(5s));
}

}  // namespace
}  // namespace corvadel
