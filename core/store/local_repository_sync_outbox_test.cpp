/*
 * Runs the outbox half of the repository against a real database file and checks both what the
 * methods return and what they leave in the tables. Tests typically save notes through the
 * repository, which queues changes, then take, acknowledge or conflict them. States that are
 * awkward to reach that way are written with raw SQL on the same file. Failure tests compare a
 * dump of the database before and after the call, so that a refusal which still wrote something is
 * caught.
 */
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

class SyncOutboxTest : public SyncStoreTest {
 protected:
  // A stored note with one queued change.
  void saveNote(LocalNoteRepository& repo, const std::string& id, const std::string& text = "Body") {
    // Passing the stored revision and time lets a test save the same note repeatedly without
    // meeting the stale-revision rule; a new note starts at 0.
    const std::optional<LocalNote> stored = repo.load(id);
    repo.save(LocalNote(id, "Title", textDocument(text), stored ? stored->revision() : 0,
                        stored ? stored->updatedAt() : std::nullopt));
  }
};

// Requires both the exception type and its exact text. An exception of an unrelated type is not
// caught here and fails the test through the framework.
template <class E, class Fn>
void expectFailure(Fn&& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const E& error) {
    EXPECT_EQ(error.what(), message);
  }
}

// Follows two edits of one note through the whole cycle: expectation 0 answered by 1, then
// expectation 1 answered by 2.
TEST_F(SyncOutboxTest, ChangesOfOneNoteGoOutOldestFirstWithTheAcceptedRevision) {
  LocalNoteRepository repo = open();
  repo.bindSync(kOrigin, kAccount);
  saveNote(repo, "a", "first");
  saveNote(repo, "a", "second");

  const std::optional<SyncPendingMutation> first = repo.nextSyncMutation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->noteId, "a");
  EXPECT_EQ(first->expectedRevision, 0);
  EXPECT_EQ(first->payload["document"], documentJson("first"));
  // The payload must keep its keys in the order they were written: sorted by name, document would
  // come before mutation_id.
  EXPECT_EQ(first->payload.begin().key(), "mutation_id");
  // Taken again (an upload failed), the very same change.
  EXPECT_EQ(repo.nextSyncMutation(), first);

  repo.acknowledgeSyncMutation(*first, 1);
  const std::optional<SyncPendingMutation> second = repo.nextSyncMutation();
  ASSERT_TRUE(second);
  EXPECT_NE(second->mutationId, first->mutationId);
  EXPECT_EQ(second->payload["document"], documentJson("second"));
  // The second change was queued before the first was acknowledged, yet expects 1, because the
  // revision is pinned when a change is taken and not when it is saved.
  EXPECT_EQ(second->expectedRevision, 1);
  repo.acknowledgeSyncMutation(*second, 2);
  EXPECT_FALSE(repo.nextSyncMutation());
  EXPECT_EQ(queryInt(path_, "SELECT server_revision FROM sync_note_state WHERE note_id = 'a'"), 2);
}

// A conflict on a must stop the later edit of a but let b through.
TEST_F(SyncOutboxTest, AConflictedOldestChangeHoldsBackItsNoteOnly) {
  LocalNoteRepository repo = open();
  repo.bindSync(kOrigin, kAccount);
  saveNote(repo, "a");
  saveNote(repo, "b");
  const SyncPendingMutation a = *repo.nextSyncMutation();
  ASSERT_EQ(a.noteId, "a");
  repo.retainSyncConflict(a, "c-1", 4);
  saveNote(repo, "a", "newer");  // queued behind the marked row

  const std::optional<SyncPendingMutation> next = repo.nextSyncMutation();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->noteId, "b");
  repo.acknowledgeSyncMutation(*next, 1);
  EXPECT_FALSE(repo.nextSyncMutation());
  // One pending is the newer edit of a, which is counted although it is not offered; one
  // conflicted is a itself.
  EXPECT_EQ(repo.syncSnapshot(), (SyncSnapshot{1, 1, std::nullopt}));
}

// The store is never bound here: taking a change does not need a binding. Skipping b still offers
// a, so being skipped in an earlier call leaves no trace.
TEST_F(SyncOutboxTest, SkippedNotesAreNotOffered) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  saveNote(repo, "b");
  EXPECT_EQ(repo.nextSyncMutation({"a"})->noteId, "b");
  EXPECT_FALSE(repo.nextSyncMutation({"a", "b"}));
  EXPECT_EQ(repo.nextSyncMutation({"b"})->noteId, "a");
}

TEST_F(SyncOutboxTest, APinnedRevisionSurvivesAChangeOfTheServerRevision) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  // Stands in for a server revision learned before the change is first taken, so the pin becomes 3
  // instead of 0.
  rawDb(path_).exec("INSERT INTO sync_note_state (note_id, server_revision) VALUES ('a', 3)");
  EXPECT_EQ(repo.nextSyncMutation()->expectedRevision, 3);
  rawDb(path_).exec("UPDATE sync_note_state SET server_revision = 7");
  // The change is taken a second time after the known revision moved to 7 and must still carry 3,
  // or a retry would claim to be based on a version the edit never saw.
  EXPECT_EQ(repo.nextSyncMutation()->expectedRevision, 3);
  EXPECT_EQ(queryInt(path_, "SELECT expected_revision FROM sync_outbox"), 3);
}

// The references are read after the pin is written, so this proves that the failure undoes the pin
// as well.
TEST_F(SyncOutboxTest, UnreadableAttachmentReferencesRollThePinBack) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  // A JSON value that is not a list, a list entry that is not text, and text that is not JSON.
  for (const char* refs : {"{\"a\":1}", "[1]", "not json"}) {
    sql::Database raw = rawDb(path_);
    raw.prepare("UPDATE sync_outbox SET attachment_ids = ?").bind(1, refs).run();
    // Taken after the broken references are put in, so the comparison covers only what the failed
    // call did.
    const std::string before = dump();
    expectFailure<FormatError>([&] { repo.nextSyncMutation(); }, "Invalid queued attachment references");
    EXPECT_EQ(dump(), before) << refs;
    EXPECT_EQ(queryTexts(path_, "SELECT expected_revision FROM sync_outbox"), std::vector<std::string>{"NULL"});
  }
}

TEST_F(SyncOutboxTest, RefusedAcknowledgementsAndRetainsChangeNothing) {
  LocalNoteRepository repo = open();
  repo.bindSync(kOrigin, kAccount);
  saveNote(repo, "a");
  saveNote(repo, "b");
  // This is the change of a with expectation 0, so 1 is the one revision an acknowledgement may
  // carry. The copies below differ from it in a single field each.
  const SyncPendingMutation change = *repo.nextSyncMutation();
  SyncPendingMutation otherNote = change;
  otherNote.noteId = "b";
  SyncPendingMutation otherExpected = change;
  otherExpected.expectedRevision = 1;
  SyncPendingMutation gone = change;
  gone.mutationId = "no-such-mutation";

  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // Each case breaks one condition of the acknowledgement or of the conflict mark. The lowest
  // revision is there as an extreme of the range, and must be refused like any other wrong number.
  const std::vector<Case> stateCases = {
      {"expected + 2", [&] { repo.acknowledgeSyncMutation(change, 2); }, "Invalid sync acknowledgement"},
      {"expected + 0", [&] { repo.acknowledgeSyncMutation(change, 0); }, "Invalid sync acknowledgement"},
      {"the lowest revision", [&] { repo.acknowledgeSyncMutation(change, INT64_MIN); }, "Invalid sync acknowledgement"},
      {"another note", [&] { repo.acknowledgeSyncMutation(otherNote, 1); }, "Invalid sync acknowledgement"},
      {"another expectation", [&] { repo.acknowledgeSyncMutation(otherExpected, 2); },
       "Invalid sync acknowledgement"},
      {"unknown row", [&] { repo.acknowledgeSyncMutation(gone, 1); }, "Invalid sync acknowledgement"},
      {"retain another note", [&] { repo.retainSyncConflict(otherNote, "c-1", 0); },
       "Pending mutation changed during sync"},
      {"retain unknown row", [&] { repo.retainSyncConflict(gone, "c-1", 0); },
       "Pending mutation changed during sync"},
  };
  const std::string before = dump();
  for (const Case& each : stateCases) {
    SCOPED_TRACE(each.name);
    expectFailure<StateError>(each.call, each.message);
    EXPECT_EQ(dump(), before);
  }
  // An empty conflict id and a negative revision are refused as bad input, with a FormatError
  // instead of the StateError of the cases above.
  for (const auto& [conflictId, revision] : {std::pair<std::string, std::int64_t>{"", 0}, {"c-1", -1}}) {
    expectFailure<FormatError>([&] { repo.retainSyncConflict(change, conflictId, revision); },
                               "Invalid sync conflict");
    EXPECT_EQ(dump(), before);
  }

  // Once marked, the row takes neither a second conflict id nor an acknowledgement, even with
  // revision 1, which would have been right before.
  repo.retainSyncConflict(change, "c-1", 0);
  const std::string retained = dump();
  expectFailure<StateError>([&] { repo.retainSyncConflict(change, "c-2", 0); },
                            "Pending mutation changed during sync");
  expectFailure<StateError>([&] { repo.acknowledgeSyncMutation(change, 1); }, "Invalid sync acknowledgement");
  EXPECT_EQ(dump(), retained);
  EXPECT_EQ(queryTexts(path_, "SELECT conflict_id FROM sync_outbox WHERE note_id = 'a'"),
            std::vector<std::string>{"c-1"});
}

// Checks the text itself and not just the ids, so a change in spacing or order would show up here.
TEST_F(SyncOutboxTest, AnAcknowledgementRecordsTheAttachmentListInTheStoresOneText) {
  LocalNoteRepository repo = open();
  repo.bindSync(kOrigin, kAccount);
  saveNote(repo, "a");
  repo.addNoteAttachment("a", "one", "one.txt", "text/plain");
  repo.addNoteAttachment("a", "two", "two.txt", "text/plain");
  // Leaves the newest queued row, the one that lists both files. The older rows would otherwise be
  // offered first.
  rawDb(path_).exec("DELETE FROM sync_outbox WHERE sequence < (SELECT MAX(sequence) FROM sync_outbox)");
  const std::vector<std::string> localIds =
      queryTexts(path_, "SELECT attachment_id FROM note_attachments ORDER BY position");
  const SyncPendingMutation change = *repo.nextSyncMutation();
  ASSERT_EQ(change.attachmentIds.size(), 2u);
  // The store holds local ids, while the queued change and the accepted list carry their server
  // form, in the order of position.
  const std::string expected = "[\"" + serverFormOf(localIds[0]) + "\",\"" + serverFormOf(localIds[1]) + "\"]";
  repo.acknowledgeSyncMutation(change, 1);
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_ids FROM sync_attachment_refs WHERE note_id = 'a'"),
            std::vector<std::string>{expected});
}

// The empty identities are tried first, while the store is still unbound, so the FormatError
// cannot come from an existing binding.
TEST_F(SyncOutboxTest, BindingHappensOnceAndOnlyToOneAccount) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  repo.addNoteAttachment("a", "bytes", "x.txt", "text/plain");  // a "local" file binds
  expectFailure<FormatError>([&] { repo.bindSync("", kAccount); }, "Invalid sync identity");
  expectFailure<FormatError>([&] { repo.bindSync(kOrigin, ""); }, "Invalid sync identity");
  repo.bindSync(kOrigin, kAccount);
  const std::string bound = dump();
  // The same pair again is accepted and writes nothing.
  repo.bindSync(kOrigin, kAccount);
  EXPECT_EQ(dump(), bound);
  // One pair changes the account, the other the server; either difference alone must be refused.
  for (const auto& [origin, account] :
       {std::pair<std::string, std::string>{kOrigin, "acct-2"}, {"https://other.example", kAccount}}) {
    expectFailure<StateError>([&] { repo.bindSync(origin, account); },
                              "This note profile is bound to another sync account or server");
    EXPECT_EQ(dump(), bound);
  }
  // Binding does not change the account under which files are stored.
  EXPECT_EQ(repo.attachmentAccount(), "local");
}

TEST_F(SyncOutboxTest, FilesOfAnotherAccountPreventBinding) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  repo.addNoteAttachment("a", "bytes", "x.txt", "text/plain");
  // Both tables are changed, so that the file and its link to the note agree on the account.
  rawDb(path_).exec("UPDATE attachments SET account_id = 'acct-9'; UPDATE note_attachments SET account_id = 'acct-9'");
  const std::string before = dump();
  expectFailure<StateError>([&] { repo.bindSync(kOrigin, kAccount); }, "Attachments belong to another sync account");
  EXPECT_EQ(dump(), before);
  // The account that owns the files may bind, which shows that the refusal depended on the account
  // and not on having files.
  repo.bindSync(kOrigin, "acct-9");
}

// Three notes cover the two filters: a has a reminder, b a board and c a tag.
TEST_F(SyncOutboxTest, EachBackfillRunsOncePerAccount) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  saveNote(repo, "b");
  saveNote(repo, "c");
  repo.setMetadata("a", {.reminderAt = kMarch1 + kDay});
  repo.setMetadata("b", {.board = "Work"});
  repo.setMetadata("c", {.tags = std::vector<std::string>{"x"}});
  EXPECT_EQ(repo.queueReminderBackfill(), 0);  // not bound: nothing, no marker
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_reminder_backfill"), 0);
  // Saving notes and setting metadata queued rows of their own; without them the queue shows what
  // the backfill adds.
  rawDb(path_).exec("DELETE FROM sync_outbox");

  repo.bindSync(kOrigin, kAccount);
  EXPECT_EQ(repo.queueReminderBackfill(), 1);
  EXPECT_EQ(queryTexts(path_, "SELECT note_id FROM sync_outbox ORDER BY sequence"), std::vector<std::string>{"a"});
  // Note b gains a reminder after the marker was set, and the backfill still returns 0: the marker
  // is per account, not per note.
  repo.setMetadata("b", {.reminderAt = kMarch1});
  EXPECT_EQ(repo.queueReminderBackfill(), 0);
  rawDb(path_).exec("DELETE FROM sync_outbox");
  // Returns b and c. The reminder backfill having run does not matter, as the two backfills have
  // separate marker tables.
  EXPECT_EQ(repo.queueLabelBackfill(), 2);
  EXPECT_EQ(queryTexts(path_, "SELECT note_id FROM sync_outbox ORDER BY sequence"),
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(repo.queueLabelBackfill(), 0);
  EXPECT_EQ(queryTexts(path_, "SELECT account_id FROM sync_label_backfill"), std::vector<std::string>{kAccount});
}

// Goes through the refusals in the order the code checks them, then reaches the one state that
// yields a revision.
TEST_F(SyncOutboxTest, PurgeRevisionNamesOnlyASyncedNoteInTrash) {
  LocalNoteRepository repo = open();
  repo.bindSync(kOrigin, kAccount);
  saveNote(repo, "a");
  expectFailure<StateError>([&] { repo.purgeRevision("missing"); }, "Memo is unavailable");
  expectFailure<StateError>([&] { repo.purgeRevision("a"); }, "Move the memo to Trash first");
  repo.setMetadata("a", {.status = LocalNoteStatus::trash});
  expectFailure<StateError>([&] { repo.purgeRevision("a"); }, "Sync this memo before deleting it forever");
  acknowledgeAll(repo);
  // Two, because saving the note and moving it to Trash were separate changes, each acknowledged
  // one higher.
  EXPECT_EQ(repo.purgeRevision("a"), 2);
  saveNote(repo, "a", "edited after the last sync");
  expectFailure<StateError>([&] { repo.purgeRevision("a"); }, "Sync this memo before deleting it forever");
  // With the queue empty, the remaining reason to refuse is the revision 0.
  rawDb(path_).exec("DELETE FROM sync_outbox; UPDATE sync_note_state SET server_revision = 0");
  expectFailure<StateError>([&] { repo.purgeRevision("a"); }, "Sync this memo before deleting it forever");
}

TEST_F(SyncOutboxTest, AttachmentForUploadFindsALocalIdByItsServerFormAndChecksTheBytes) {
  LocalNoteRepository repo = open();
  saveNote(repo, "a");
  repo.addNoteAttachment("a", "hello", "hello.txt", "text/plain");
  const std::string local = queryTexts(path_, "SELECT attachment_id FROM attachments").at(0);
  const std::string server = serverFormOf(local);

  const NoteAttachment file = repo.attachmentForUpload("a", server);
  EXPECT_EQ(file, (NoteAttachment{server, "hello.txt", "text/plain", "hello", 5}));
  // The stored local id is not accepted as input, although its server form finds the same file.
  expectFailure<FormatError>([&] { repo.attachmentForUpload("a", local); }, "Invalid attachment ID");
  expectFailure<FormatError>([&] { repo.attachmentForUpload("a", "0123"); }, "Invalid attachment ID");
  // The file exists but belongs to a, so asking through b finds nothing.
  expectFailure<StateError>([&] { repo.attachmentForUpload("b", server); }, "Queued attachment bytes are unavailable");
  expectFailure<StateError>([&] { repo.attachmentForUpload("a", serverId(7)); },
                            "Queued attachment bytes are unavailable");

  // The length stays at 5 bytes, so the size check passes and the hash has to catch the change.
  rawDb(path_).exec("UPDATE attachments SET data = X'68656C6C6E'");  // "hellp": one flipped byte
  expectFailure<FormatError>([&] { repo.attachmentForUpload("a", server); }, "Attachment integrity check failed");
}

TEST_F(SyncOutboxTest, TheSnapshotCountsPendingAndConflictedNotesAndCarriesTheCursor) {
  LocalNoteRepository repo = open();
  EXPECT_EQ(repo.syncSnapshot(), SyncSnapshot{});
  saveNote(repo, "a");
  saveNote(repo, "b");
  repo.bindSync(kOrigin, kAccount);
  EXPECT_EQ(repo.syncSnapshot(), (SyncSnapshot{2, 0, std::nullopt}));
  rawDb(path_).exec(
      "UPDATE sync_binding SET cursor = 'v1.X'; UPDATE sync_outbox SET conflict_id = 'c' WHERE note_id = 'a';"
      "INSERT INTO sync_remote_candidates VALUES ('a', 2, '{}'), ('z', 1, '{}');"
      "INSERT INTO sync_conflict_events VALUES ('c', 'a', '{}'), ('d', 'y', '{}')");
  // Pending is the row of b. Conflicted is 3 for a, y and z: a appears in all three sources and
  // counts once.
  EXPECT_EQ(repo.syncSnapshot(), (SyncSnapshot{1, 3, std::string("v1.X")}));
}

}  // namespace
}  // namespace corvadel
