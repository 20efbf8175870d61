/*
 * Checks how the local note store reports, lists and settles sync conflicts. The tests start from
 * one synced note, bring it into conflict through a refused local edit, an applied server page or
 * raw SQL, and then compare the store's answers with the rows left behind. The fixture helpers
 * open the store anew rather than share a repository, so state passes between steps only through
 * the database file at path_. A conflict has two sides, the refused version and the accepted one,
 * and which of them is the local note depends on whether this device's own change was refused.
 * Settling a conflict leaves a resolution row that stays pending until it is acknowledged.
 */
#include <regex>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

// A bound store with note "n" synced at server revision 1, pinned, text "Base".
class SyncConflictsTest : public SyncStoreTest {
 protected:
  SyncConflictsTest() : SyncStoreTest(kMarch1 + kDay) {}

  // Binding comes before the first save so that the note is queued for sync, and acknowledging
  // last empties that queue. Two tests also call this by hand: one after pointing path_ at a new
  // file, one after its SQL has deleted the note.
  void SetUp() override {
    LocalNoteRepository repo = open();
    repo.bindSync(kOrigin, kAccount);
    repo.save(newNote("n", "Title", "Base"));
    repo.setMetadata("n", {.pinned = true});
    acknowledgeAll(repo);
  }

  // Passes the stored revision and update time back so that the save counts as an edit of the
  // current note. A note that is not stored yet goes in with revision 0 and no time, which creates
  // it.
  void saveText(const std::string& noteId, const std::string& text, const std::string& title = "Title") {
    LocalNoteRepository repo = open();
    const std::optional<LocalNote> stored = repo.load(noteId);
    repo.save(LocalNote(noteId, title, textDocument(text), stored ? stored->revision() : 0,
                        stored ? stored->updatedAt() : std::nullopt));
  }

  // This device's edit of "n" that the server refused as conflict "c-1".
  void ownConflict(const std::string& text = "Mine") {
    // The edit must be saved first: SetUp leaves nothing queued, and the dereference of
    // nextSyncMutation below needs a pending change.
    saveText("n", text);
    LocalNoteRepository repo = open();
    repo.retainSyncConflict(*repo.nextSyncMutation(), "c-1", 2);
  }

  void page(const std::vector<Json>& changes, const SyncDownloads& downloads = {}) {
    open().applySyncPage(changes, "v1.page", downloads);
  }

  // Wraps the candidate in a conflict change that names note "n". A conflict on another note has
  // to be built by hand and given to page.
  void conflictEvent(const std::string& conflictId, const Json& candidate, const SyncDownloads& downloads = {}) {
    page({change("conflict", Json{{"conflict_id", conflictId}, {"note_id", "n"}, {"candidate", candidate}})},
         downloads);
  }

  SyncConflictReview onlyReview() {
    const std::vector<SyncConflictReview> reviews = open().listSyncConflicts();
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is only
    // recorded here. The at(0) below then throws on an empty list instead of reading past its end.
    EXPECT_EQ(reviews.size(), 1u);
    return reviews.at(0);
  }

  std::vector<std::string> rows(const std::string& sql) { return queryTexts(path_, sql); }
};

TEST_F(SyncConflictsTest, StatusesFollowTheStoresSyncRecords) {
  const std::string file = serverId(1);
  const std::string second = serverId(2);
  struct Case {
    const char* name;
    std::string sql;  // run on the synced store
    NoteSyncStatus expected;
  };
  // Three rules show in these rows. An event, a candidate or a conflict mark gives needsAttention,
  // and an event does so even in an unbound store. Without a binding or a state row the note is
  // only savedOnDevice. Otherwise the saved refs are compared as text with the note's files in
  // position order: "[ ]" counts as a difference from "[]" although both are empty lists, while a
  // missing refs row matters only if the note has files. The two-file case inserts position 1
  // before position 0, so insertion order cannot pass for the right order.
  const std::vector<Case> cases = {
      {"synced", "", NoteSyncStatus::synced},
      {"unbound", "DELETE FROM sync_binding", NoteSyncStatus::savedOnDevice},
      {"unbound with an event", "DELETE FROM sync_binding; INSERT INTO sync_conflict_events VALUES ('c', 'n', '{}')",
       NoteSyncStatus::needsAttention},
      {"a plain queued change",
       "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload) VALUES ('m', 'n', 1, '{}')",
       NoteSyncStatus::waitingToSync},
      {"a conflict mark",
       "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, conflict_id) "
       "VALUES ('m', 'n', 1, '{}', 'c')",
       NoteSyncStatus::needsAttention},
      {"a candidate only", "INSERT INTO sync_remote_candidates VALUES ('n', 5, '{}')", NoteSyncStatus::needsAttention},
      {"an event only", "INSERT INTO sync_conflict_events VALUES ('c', 'n', '{}')", NoteSyncStatus::needsAttention},
      {"refs [] while the note has a file",
       "INSERT INTO attachments VALUES ('acct-1', '" + file + "', 'n', 'f', 'text/plain', 1, 'x', X'61', NULL);"
       "INSERT INTO note_attachments VALUES ('acct-1', 'n', '" + file + "', 0)",
       NoteSyncStatus::waitingToSync},
      {"a file and no refs row",
       "DELETE FROM sync_attachment_refs; INSERT INTO attachments VALUES ('acct-1', '" + file +
           "', 'n', 'f', 'text/plain', 1, 'x', X'61', NULL);"
           "INSERT INTO note_attachments VALUES ('acct-1', 'n', '" + file + "', 0)",
       NoteSyncStatus::waitingToSync},
      {"refs equal",
       "UPDATE sync_attachment_refs SET attachment_ids = '[\"" + file + "\"]'; INSERT INTO attachments VALUES "
       "('acct-1', '" + file + "', 'n', 'f', 'text/plain', 1, 'x', X'61', NULL);"
       "INSERT INTO note_attachments VALUES ('acct-1', 'n', '" + file + "', 0)",
       NoteSyncStatus::synced},
      {"refs equal with two files, in their order",
       "UPDATE sync_attachment_refs SET attachment_ids = '[\"" + file + "\",\"" + second + "\"]'; "
       "INSERT INTO attachments VALUES ('acct-1', '" + file + "', 'n', 'f', 'text/plain', 1, 'x', X'61', NULL);"
       "INSERT INTO attachments VALUES ('acct-1', '" + second + "', 'n', 'g', 'text/plain', 1, 'y', X'62', NULL);"
       "INSERT INTO note_attachments VALUES ('acct-1', 'n', '" + second + "', 1);"
       "INSERT INTO note_attachments VALUES ('acct-1', 'n', '" + file + "', 0)",
       NoteSyncStatus::synced},
      {"another note's file and refs",
       "INSERT INTO attachments VALUES ('acct-1', '" + file + "', 'o', 'f', 'text/plain', 1, 'x', X'61', NULL);"
       "INSERT INTO note_attachments VALUES ('acct-1', 'o', '" + file + "', 0);"
       "INSERT INTO sync_attachment_refs VALUES ('o', '[\"" + second + "\"]')",
       NoteSyncStatus::synced},
      {"refs equal without a state row", "DELETE FROM sync_note_state", NoteSyncStatus::savedOnDevice},
      {"no refs row and no files", "DELETE FROM sync_attachment_refs", NoteSyncStatus::synced},
      {"refs written another way", "UPDATE sync_attachment_refs SET attachment_ids = '[ ]'", NoteSyncStatus::waitingToSync},
      {"a record that cannot be read", "UPDATE notes SET payload = '{'", NoteSyncStatus::synced},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Every case gets its own database file, since the SQL damages the store. path_ has to change
    // before SetUp runs, because the helpers open whatever it names at that moment.
    path_ = dir_.path() / ("case" + std::to_string(i) + ".db");
    SetUp();
    if (!cases[i].sql.empty()) rawDb(path_).exec(cases[i].sql);
    LocalNoteRepository store = open();
    // Comparing the whole map also proves that note "o", which has file and refs rows but is not
    // stored, gets no entry.
    EXPECT_EQ(store.listSyncStatuses(), (std::map<std::string, NoteSyncStatus>{{"n", cases[i].expected}}));
    EXPECT_EQ(store.syncStatusFor("n"), cases[i].expected);
    // A note not stored has no entry, whatever rows name it.
    rawDb(path_).exec("INSERT INTO sync_conflict_events VALUES ('c-gone', 'gone', '{}')");
    // The single lookup must still return something for such a note, so it falls back to
    // savedOnDevice; the event row just inserted does not turn it into needsAttention.
    EXPECT_EQ(store.syncStatusFor("gone"), NoteSyncStatus::savedOnDevice);
  }
}

TEST_F(SyncConflictsTest, StatusNamesCrossWindowsAndUnknownNamesGiveNone) {
  for (NoteSyncStatus status : {NoteSyncStatus::savedOnDevice, NoteSyncStatus::waitingToSync, NoteSyncStatus::synced,
                                NoteSyncStatus::needsAttention}) {
    EXPECT_EQ(noteSyncStatusFromName(noteSyncStatusName(status)), status);
  }
  // The round trip above would pass with any four distinct names, so one spelling is pinned here.
  // The two lookups below show that matching is exact: neither a trailing space nor a capital
  // letter is forgiven.
  EXPECT_EQ(noteSyncStatusName(NoteSyncStatus::needsAttention), "needsAttention");
  EXPECT_EQ(noteSyncStatusFromName("synced "), std::nullopt);
  EXPECT_EQ(noteSyncStatusFromName("Synced"), std::nullopt);
}

TEST_F(SyncConflictsTest, TheRolesFlipWithWhoseChangeWasRefused) {
  ownConflict();
  conflictEvent("c-1", serverNote("n", 2, "Title", "Mine"));
  SyncConflictReview review = onlyReview();
  // With the own change refused, the refused side is read from the local note, pin included. The
  // accepted side stays empty, and merging stays off, until a page brings the server's version of
  // the note.
  EXPECT_TRUE(review.ownChangeQueued);
  EXPECT_EQ(review.refusedVersion.document, textDocument("Mine"));
  EXPECT_TRUE(review.refusedVersion.metadata.pinned());
  EXPECT_FALSE(review.acceptedVersion);
  EXPECT_FALSE(review.canMerge());
  // SetUp's save made revision 1 and the refused edit made 2; setting the pin in between did not
  // count.
  EXPECT_EQ(review.localRevision, 2);

  page({change("note", serverNote("n", 2, "Theirs", "Server text"))});
  review = onlyReview();
  ASSERT_TRUE(review.acceptedVersion);
  EXPECT_EQ(review.acceptedVersion->title, "Theirs");
  EXPECT_EQ(review.acceptedVersion->metadata.color(), "sky");
  // The accepted side shows the server's version alone, so the pin on the local note must not leak
  // into it.
  EXPECT_FALSE(review.acceptedVersion->metadata.pinned());
  EXPECT_TRUE(review.canMerge());

  // A later tombstone takes the place of the server version received before, so a conflict that
  // could be merged a moment ago no longer can.
  page({change("tombstone", tombstone("n", 3))});
  review = onlyReview();
  EXPECT_TRUE(review.serverPurged);
  EXPECT_FALSE(review.acceptedVersion);
  EXPECT_FALSE(review.canMerge());
}

TEST_F(SyncConflictsTest, AnotherDevicesConflictShowsItsEditAgainstThisNote) {
  conflictEvent("c-2", serverNote("n", 2, "Other", "Their edit"));
  const SyncConflictReview review = onlyReview();
  // Nothing of this device is queued, so the roles are reversed: the refused side comes from the
  // event's candidate and the accepted side is the local note.
  EXPECT_FALSE(review.ownChangeQueued);
  EXPECT_EQ(review.refusedVersion.title, "Other");
  EXPECT_EQ(review.refusedVersion.metadata, LocalNoteMetadata("sky", LocalNoteStatus::active, std::nullopt));
  ASSERT_TRUE(review.acceptedVersion);
  EXPECT_EQ(review.acceptedVersion->document, textDocument("Base"));
  // Both versions are present, yet merging is still refused, because it is offered only for this
  // device's own refused change.
  EXPECT_FALSE(review.canMerge());
}

TEST_F(SyncConflictsTest, ADamagedRecordFailsTheWholeListing) {
  conflictEvent("c-2", serverNote("n", 2));
  struct Case {
    const char* name;
    std::string sql;
    const char* message;
  };
  // The damage reaches different checks: the event's id and JSON, then the candidate's status and
  // colour. In the last case the outbox row carries "c-2", which makes the conflict this device's
  // own, so the refused side must come from a local note that has been deleted.
  const std::vector<Case> cases = {
      {"event of another id", "UPDATE sync_conflict_events SET conflict_id = 'c-3'", "Invalid saved sync conflict event"},
      {"event not JSON", "UPDATE sync_conflict_events SET payload = 'x'", "Invalid saved sync conflict event"},
      {"candidate status",
       "UPDATE sync_conflict_events SET payload = json_set(payload, '$.candidate.status', 'gone')",
       "Invalid saved sync conflict metadata"},
      {"candidate colour", "UPDATE sync_conflict_events SET payload = json_set(payload, '$.candidate.color', 'x')",
       "Invalid paper color"},
      {"own change without a note",
       "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, conflict_id) VALUES "
       "('m', 'n', 1, '{}', 'c-2'); DELETE FROM notes",
       "Missing local conflict version"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    sql::Database raw = rawDb(path_);
    // The savepoint is the outermost one, so releasing it commits all statements of a case
    // together, and the store opened next on its own connection sees the complete damage.
    raw.exec("SAVEPOINT s");
    raw.exec(each.sql);
    raw.exec("RELEASE s");
    EXPECT_EQ(failureOf([&] { open().listSyncConflicts(); }), each.message);
    // Resets for the next case: leftover events or marks would mix two kinds of damage. The note
    // is rebuilt only if the case removed it, and a sound event is then put back for the next SQL
    // to damage.
    raw.exec("DELETE FROM sync_conflict_events; DELETE FROM sync_outbox");
    if (queryInt(raw, "SELECT COUNT(*) FROM notes") == 0) SetUp();
    conflictEvent("c-2", serverNote("n", 2));
  }
}

TEST_F(SyncConflictsTest, KeepingBothOfAnOwnConflictGivesTheNoteTheServerVersion) {
  const std::string mineFile = "mine file", serverFile = serverId(2);
  {
    LocalNoteRepository repo = open();
    repo.addNoteAttachment("n", mineFile, "mine.txt", "text/plain");
    acknowledgeAll(repo);
    // Set after the acknowledgement, and expected below on both the original and the copy.
    repo.setMetadata("n", {.reminderAt = kMarch1});
  }
  // The id must be read now, while this is the only attachment; once the server's file arrives,
  // the first row could be either one.
  const std::string localFile = rows("SELECT attachment_id FROM attachments").at(0);
  ownConflict("Mine");
  Json server = serverNote("n", 4, "Theirs", "Server text");
  server["attachment_ids"] = {serverFile};
  page({change("note", server)}, downloadsOf({download(serverFile, "server bytes", "s.txt")}));
  conflictEvent("c-1", serverNote("n", 4));

  const std::string copyId = open().keepBothSyncConflict("c-1");
  // The fixed 4 in the third group and the 8, 9, a or b that opens the fourth are the version and
  // variant marks of a random UUID.
  EXPECT_TRUE(std::regex_match(copyId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  LocalNoteRepository repo = open();
  const LocalNote original = *repo.load("n");
  EXPECT_EQ(original.title(), "Theirs");
  EXPECT_EQ(original.document(), textDocument("Server text"));
  const LocalNoteMetadata originalMetadata = repo.metadataFor("n");
  // The original takes title, text, colour and files from the server, but the pin and the reminder
  // are kept from this device.
  EXPECT_TRUE(originalMetadata.pinned());
  EXPECT_EQ(originalMetadata.color(), "sky");
  EXPECT_EQ(originalMetadata.reminderAt(), kMarch1);
  EXPECT_EQ(rows("SELECT attachment_id FROM note_attachments WHERE note_id = 'n'"),
            std::vector<std::string>{serverFile});
  // The replaced file is detached and stamped as orphaned; its row is not deleted at once.
  EXPECT_EQ(rows("SELECT orphaned_at IS NOT NULL FROM attachments WHERE attachment_id = '" + localFile + "'"),
            std::vector<std::string>{"1"});
  // The state row moves to the server's revision 4 and the refused edit leaves the queue, so "n"
  // counts as synced again. The edit lives on only in the copy.
  EXPECT_EQ(rows("SELECT server_revision FROM sync_note_state WHERE note_id = 'n'"), std::vector<std::string>{"4"});
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox WHERE note_id = 'n'"), 0);
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_remote_candidates"), 0);
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_conflict_events"), 0);
  EXPECT_EQ(repo.pendingConflictResolutions(), (std::vector<SyncConflictResolution>{{"c-1", "kept_both"}}));

  const LocalNote copy = *repo.load(copyId);
  EXPECT_EQ(copy.title(), "Title (conflict copy)");
  EXPECT_EQ(copy.document(), textDocument("Mine"));
  EXPECT_EQ(copy.revision(), 1);
  const LocalNoteMetadata copyMetadata = repo.metadataFor(copyId);
  EXPECT_TRUE(copyMetadata.pinned());
  EXPECT_EQ(copyMetadata.reminderAt(), kMarch1);
  const std::vector<std::string> copied =
      rows("SELECT attachment_id FROM note_attachments WHERE note_id = '" + copyId + "'");
  ASSERT_EQ(copied.size(), 1u);
  // The copy gets an attachment row of its own, with a new id and the same bytes, so what happens
  // to the original's file cannot affect it.
  EXPECT_NE(copied[0], localFile);
  EXPECT_EQ(rows("SELECT CAST(data AS TEXT) FROM attachments WHERE attachment_id = '" + copied[0] + "'"),
            std::vector<std::string>{mineFile});
  const SyncPendingMutation queued = *repo.nextSyncMutation();
  EXPECT_EQ(queued.noteId, copyId);
  EXPECT_EQ(queued.attachmentIds, copied);
  EXPECT_EQ(repo.listSyncStatuses().at("n"), NoteSyncStatus::synced);
}

TEST_F(SyncConflictsTest, KeepingBothWhenTheServerPurgedTheNoteKeepsOnlyTheCopy) {
  const std::string taskId = newUuidV4();
  open().saveTask(taskId, "n", "Task", std::nullopt, false, 0);
  // Makes the task look already synced at revision 1, the same revision the tombstone below lists
  // for it. The purge can then remove the task together with the note.
  rawDb(path_).exec("DELETE FROM task_outbox; UPDATE tasks SET server_revision = 1");
  ownConflict();
  conflictEvent("c-1", serverNote("n", 2));
  page({change("tombstone", tombstone("n", 3, Json::array({Json{{"task_id", taskId}, {"revision", 1}}})))});

  const std::string copyId = open().keepBothSyncConflict("c-1");
  EXPECT_FALSE(open().load("n"));
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM note_metadata WHERE note_id = 'n'"), 0);
  EXPECT_EQ(open().load(copyId)->document(), textDocument("Mine"));
  // The state row outlives the deleted note and holds the tombstone's revision 3.
  EXPECT_EQ(rows("SELECT server_revision FROM sync_note_state WHERE note_id = 'n'"), std::vector<std::string>{"3"});
}

TEST_F(SyncConflictsTest, KeepingBothWithoutTheServerVersionIsRefused) {
  ownConflict();
  conflictEvent("c-1", serverNote("n", 2));
  // The event has arrived, but no page has brought the server's note, so one side is missing.
  // Comparing full dumps shows that none of the three refusals leaves a partial write.
  const std::string before = dump();
  EXPECT_EQ(failureOf([&] { open().keepBothSyncConflict("c-1"); }), "Sync again to load both complete versions");
  EXPECT_EQ(failureOf([&] { open().keepBothSyncConflict("c-9"); }), "Conflict is no longer available");
  EXPECT_EQ(failureOf([&] { open().keepBothSyncConflict(""); }), "Missing conflict ID");
  EXPECT_EQ(dump(), before);
}

TEST_F(SyncConflictsTest, KeepingBothOfAnotherDevicesConflictCopiesItsEdit) {
  const std::string file = serverId(3);
  Json other = serverNote("n", 2, "Other", "Their edit");
  other["attachment_ids"] = {file};
  conflictEvent("c-2", other, downloadsOf({download(file, "their bytes", "t.txt")}));
  // The raw payload is kept for comparison, so even a rewrite with equal content but different
  // text would be noticed.
  const std::vector<std::string> originalRows = rows("SELECT payload FROM notes WHERE id = 'n'");

  const std::string copyId = open().keepBothSyncConflict("c-2");
  EXPECT_EQ(rows("SELECT payload FROM notes WHERE id = 'n'"), originalRows);
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM note_attachments WHERE note_id = 'n'"), 0);
  const LocalNote copy = *open().load(copyId);
  EXPECT_EQ(copy.title(), "Other (conflict copy)");
  EXPECT_EQ(copy.document(), textDocument("Their edit"));
  // "n" is pinned, but the copy is made from the other device's candidate and does not inherit
  // that pin.
  EXPECT_FALSE(open().metadataFor(copyId).pinned());
  const std::vector<std::string> copied =
      rows("SELECT attachment_id FROM note_attachments WHERE note_id = '" + copyId + "'");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_NE(copied[0], file);
  EXPECT_EQ(rows("SELECT CAST(data AS TEXT) || ' ' || filename FROM attachments WHERE attachment_id = '" +
                 copied[0] + "'"),
            std::vector<std::string>{"their bytes t.txt"});
  EXPECT_EQ(open().nextSyncMutation()->attachmentIds, copied);
}

TEST_F(SyncConflictsTest, TheCopysTitleStaysWithinTheTitleLimit) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string title;
    std::string expected;
  };
  // The limit is 500 UTF-16 units and the suffix takes 16, which leaves 484 for the title. An
  // emoji takes two units: after 483 letters it would fill units 484 and 485, so it is dropped
  // whole and the result has 499 units. After 482 letters it ends exactly at 484 and stays, and
  // only the "b" is cut.
  const std::vector<Case> cases = {
      {"490 units", std::string(490, 'a'), std::string(484, 'a') + " (conflict copy)"},
      {"emoji across unit 484", std::string(483, 'a') + emoji + "b", std::string(483, 'a') + " (conflict copy)"},
      {"emoji before the cut", std::string(482, 'a') + emoji + "b", std::string(482, 'a') + emoji + " (conflict copy)"},
      {"empty", "", "Untitled (conflict copy)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Keeping both settles the conflict, so the next case needs a fresh id on the same note.
    const std::string conflictId = "c-" + std::to_string(i);
    conflictEvent(conflictId, serverNote("n", 2, cases[i].title));
    const std::string copyId = open().keepBothSyncConflict(conflictId);
    EXPECT_EQ(open().load(copyId)->title(), cases[i].expected);
  }
}

TEST_F(SyncConflictsTest, AMergeIsBasedOnTheServerVersionAndQueuedOnce) {
  ownConflict();
  page({change("note", serverNote("n", 2, "Theirs", "Server text"))});
  conflictEvent("c-1", serverNote("n", 2));
  const SyncConflictReview review = onlyReview();
  const std::int64_t before = open().load("n")->revision();

  open().mergeSyncConflict("c-1", textDocument("Merged"), "Merged title", review.localRevision);
  LocalNoteRepository repo = open();
  const LocalNote merged = *repo.load("n");
  // One merge raises the local revision by two, here from 2 to 4, so callers must not expect the
  // next number.
  EXPECT_EQ(merged.revision(), before + 2);
  EXPECT_EQ(merged.title(), "Merged title");
  EXPECT_EQ(merged.document(), textDocument("Merged"));
  EXPECT_EQ(repo.metadataFor("n").color(), "sky");
  EXPECT_TRUE(repo.metadataFor("n").pinned());
  // The merged change takes the place of the refused one instead of joining it in the queue. It
  // expects revision 2, that of the server's version, and so is sent as an edit on top of it.
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_outbox"), 1);
  const SyncPendingMutation queued = *repo.nextSyncMutation();
  EXPECT_EQ(queued.expectedRevision, 2);
  EXPECT_EQ(queued.payload["title"], "Merged title");
  EXPECT_EQ(repo.pendingConflictResolutions(), (std::vector<SyncConflictResolution>{{"c-1", "merged"}}));
  // The current revision is passed on purpose, so the refusal can only come from the conflict
  // being settled and not from a stale revision.
  EXPECT_EQ(failureOf([&] { repo.mergeSyncConflict("c-1", textDocument("Again"), "T", merged.revision()); }),
            "Conflict is no longer available");
}

TEST_F(SyncConflictsTest, MergeRefusalsChangeNothing) {
  {
    LocalNoteRepository repo = open();
    repo.addNoteAttachment("n", "a", "a.txt", "text/plain");
    repo.addNoteAttachment("n", "b", "b.txt", "text/plain");
    acknowledgeAll(repo);
  }
  const std::vector<std::string> local = rows("SELECT attachment_id FROM note_attachments ORDER BY position");
  ownConflict();
  Json server = serverNote("n", 4);
  // The server holds the same two files in the opposite order. Order is part of the comparison, so
  // this alone rules out a merge and leaves only keeping both.
  server["attachment_ids"] = {serverFormOf(local[1]), serverFormOf(local[0])};
  page({change("note", server)}, downloadsOf({download(serverFormOf(local[0]), "a", "a.txt"),
                                             download(serverFormOf(local[1]), "b", "b.txt")}));
  conflictEvent("c-1", serverNote("n", 4));
  const SyncConflictReview review = onlyReview();

  const std::string before = dump();
  EXPECT_EQ(failureOf([&] { open().mergeSyncConflict("c-1", textDocument("M"), "T", review.localRevision); }),
            "Use Keep both for this conflict");
  // One character over the limit of 500. This conflict could not be merged in any case, so the
  // specific messages here and below show that title, id and revision are checked before the
  // files.
  EXPECT_EQ(failureOf([&] { open().mergeSyncConflict("c-1", textDocument("M"), std::string(501, 't'), review.localRevision); }),
            "Title is too long");
  EXPECT_EQ(failureOf([&] { open().mergeSyncConflict("", textDocument("M"), "T", review.localRevision); }),
            "Missing conflict ID");
  // A revision other than the one reviewed means the note has changed since, so the text merged
  // from the review may be out of date.
  EXPECT_EQ(failureOf([&] { open().mergeSyncConflict("c-1", textDocument("M"), "T", *review.localRevision - 1); }),
            "Conflict is no longer available");
  EXPECT_EQ(dump(), before);
}

TEST_F(SyncConflictsTest, AServerReportedSettlementKeepsAnEventWhoseNoteIsStillQueued) {
  conflictEvent("c-2", serverNote("n", 2));
  saveText("queued", "text");
  page({change("conflict", Json{{"conflict_id", "c-3"}, {"note_id", "queued"}, {"candidate", serverNote("queued", 2)}})});
  // Only "c-2" is removed, so the count is 1: "n" has nothing queued, "c-3" belongs to a note with
  // a waiting change, and an unknown id is skipped without an error.
  EXPECT_EQ(open().dropServerResolvedConflicts({"c-3", "c-2", "c-unknown"}), 1);
  EXPECT_EQ(rows("SELECT conflict_id FROM sync_conflict_events"), std::vector<std::string>{"c-3"});

  // Inserted with "c-b" first, so the order expected below must come from sorting by conflict id.
  rawDb(path_).exec("INSERT INTO sync_conflict_resolutions VALUES ('c-b', 'merged'), ('c-a', 'kept_both')");
  LocalNoteRepository repo = open();
  EXPECT_EQ(repo.pendingConflictResolutions(),
            (std::vector<SyncConflictResolution>{{"c-a", "kept_both"}, {"c-b", "merged"}}));
  repo.acknowledgeConflictResolution("c-a");
  EXPECT_EQ(repo.pendingConflictResolutions(), (std::vector<SyncConflictResolution>{{"c-b", "merged"}}));
  repo.acknowledgeConflictResolution("c-b");
  EXPECT_TRUE(repo.pendingConflictResolutions().empty());
}

TEST_F(SyncConflictsTest, TaskConflictsListEveryRowWithEveryResolutionTheStoreWrites) {
  const std::string taskId = newUuidV4();
  sql::Database raw = rawDb(path_);
  int n = 0;
  for (const char* resolution : {"current", "candidate", "deleted", "deleted_review", "snapshot_absent",
                                 "server_rollback"}) {
    ++n;
    // The candidate's keys are deliberately not in alphabetical order; the compact text compared
    // below shows that they come back as stored.
    raw.prepare("INSERT INTO task_sync_conflicts VALUES (?, ?, '{\"b\":1,\"a\":2}', ?, ?)")
        .bind(1, "c-" + std::to_string(n))
        .bind(2, taskId)
        .bind(3, n)
        .bind(4, resolution)
        .run();
  }
  // Inserted last but expected first, since the list is ordered by conflict id. It also covers
  // empty columns, which must appear as JSON null, and a candidate that is an array, which is
  // passed through without a check of its shape.
  raw.prepare("INSERT INTO task_sync_conflicts VALUES ('c-0', ?, '[]', NULL, NULL)").bind(1, taskId).run();
  const std::vector<Json> conflicts = open().taskSyncConflicts();
  ASSERT_EQ(conflicts.size(), 7u);
  EXPECT_EQ(writeCompact(conflicts[0]),
            "{\"conflict_id\":\"c-0\",\"task_id\":\"" + taskId +
                "\",\"candidate\":[],\"current_revision\":null,\"resolution\":null}");
  EXPECT_EQ(writeCompact(conflicts[1]),
            "{\"conflict_id\":\"c-1\",\"task_id\":\"" + taskId +
                "\",\"candidate\":{\"b\":1,\"a\":2},\"current_revision\":1,\"resolution\":\"current\"}");
  // Index 6 holds "c-6", the last of the six resolutions, because "c-0" takes index 0.
  EXPECT_EQ(conflicts[6]["resolution"], "server_rollback");
}

}  // namespace
}  // namespace corvadel
