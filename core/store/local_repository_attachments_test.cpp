/*
 * Exercises the attachment calls against a real SQLite file, reopening the repository for most
 * steps so that results must have reached the disk. A second, raw connection reads tables directly
 * or plants states that the repository would not write itself. The first fixture covers listing,
 * Undo, integrity checks and the choice of account. The second builds on it for pruning, where a
 * manual clock sets both the removal time and the time of the prune. Outbox counts recur because
 * each successful change of a list must queue its note, while refused calls and pruning must not.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"
#include "core/support/ids.h"
#include "core/support/json.h"

namespace corvadel {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In microseconds, the unit of the clock; the prune tests probe both sides of this age.
constexpr std::int64_t kThirtyDays = 30 * kDay;

class LocalRepositoryAttachmentsTest : public ::testing::Test {
 protected:
  // Each save queues one outbox row, so the sync counts in the tests start at one per note, not
  // zero.
  void SetUp() override {
    LocalNoteRepository repo = open();
    repo.save(newNote("n1"));
    repo.save(newNote("n2"));
  }
  // Each repository opened here uses the fixture's clock, so a test moves time for later calls by
  // setting `clock`.
  LocalNoteRepository open() { return LocalNoteRepository::open(path, clock); }
  std::int64_t count(const std::string& sql) { return queryInt(path, sql); }

  // Adds files named `names` to the note and returns their ids in order.
  std::vector<std::string> attach(const std::string& noteId, const std::vector<std::string>& names) {
    LocalNoteRepository repo = open();
    for (const std::string& name : names) repo.addNoteAttachment(noteId, "bytes of " + name, name, "text/plain");
    std::vector<std::string> ids;
    // This reads the note's whole list, so ids of files attached earlier come first and the newest
    // is last. It looks under "local" only, so files stored for a bound account are not returned.
    for (const NoteAttachment& file : repo.attachmentStorage().listAttachments("local", noteId)) {
      ids.push_back(file.attachmentId);
    }
    return ids;
  }
  std::vector<std::string> namesOf(const std::string& noteId) {
    LocalNoteRepository repo = open();
    std::vector<std::string> names;
    // Asks the repository for its account, unlike attach, so it also follows a bound one.
    for (const NoteAttachment& file : repo.attachmentStorage().listAttachments(repo.attachmentAccount(), noteId)) {
      names.push_back(file.filename);
    }
    return names;
  }
  // Runs the operation on a freshly opened repository and returns the exception's message, or an
  // empty text if nothing was thrown.
  std::string failureOf(const std::function<void(LocalNoteRepository&)>& operation) {
    LocalNoteRepository repo = open();
    try {
      operation(repo);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Declared before `path`, which is built from it: members are initialised in the order of their
  // declaration.
  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  ManualClock clock{kMarch1};
};

TEST_F(LocalRepositoryAttachmentsTest, EachChangeOfTheListQueuesTheNoteWithItsServerIds) {
  const std::vector<std::string> ids = attach("n1", {"a.txt", "b.txt"});
  sql::Database db = rawDb(path);
  const std::vector<std::string> lists =
      queryTexts(db, "SELECT attachment_ids FROM sync_outbox WHERE note_id = 'n1' ORDER BY sequence");
  ASSERT_EQ(lists.size(), 3u);  // the save and the two files
  // Drops the four-character prefix and cuts the rest into groups of 8, 4, 4, 4 and the remainder,
  // the form the outbox stores.
  const auto serverId = [](const std::string& id) {
    const std::string d = id.substr(4);
    return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" +
           d.substr(20);
  };
  // The last row holds both ids: each queued change carries the note's full list, not just the
  // file that was added.
  EXPECT_EQ(lists[2], "[\"" + serverId(ids[0]) + "\",\"" + serverId(ids[1]) + "\"]");

  open().removeNoteAttachment("n1", ids[0]);
  open().removeNoteAttachment("n1", "att-not-listed");  // nothing removed, still queued
  EXPECT_EQ(queryTexts(db, "SELECT attachment_ids FROM sync_outbox WHERE note_id = 'n1' ORDER BY sequence"),
            (std::vector<std::string>{lists[0], lists[1], lists[2], "[\"" + serverId(ids[1]) + "\"]",
                                      "[\"" + serverId(ids[1]) + "\"]"}));
  // Sorting on `IS NULL` puts the removed file, stamped with the manual clock's time, before the
  // one still listed.
  EXPECT_EQ(queryTexts(db, "SELECT orphaned_at FROM attachments ORDER BY orphaned_at IS NULL"),
            (std::vector<std::string>{"2025-03-01T10:00:00.000Z", "NULL"}));
}

TEST_F(LocalRepositoryAttachmentsTest, UndoPutsTheFileBackAtItsIndex) {
  const std::vector<std::string> ids = attach("n1", {"a", "b", "c"});
  open().removeNoteAttachment("n1", ids[1]);
  EXPECT_THAT(namesOf("n1"), ElementsAre("a", "c"));
  // The list is a, c at this point; index 1 moves c up by one and puts b in its place.
  open().restoreNoteAttachment("n1", ids[1], 1);
  EXPECT_THAT(namesOf("n1"), ElementsAre("a", "b", "c"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE orphaned_at IS NOT NULL"), 0);

  // At the front, and past the end of a list that became shorter.
  open().removeNoteAttachment("n1", ids[0]);
  // Index 0 moves the whole list up, the longest shift.
  open().restoreNoteAttachment("n1", ids[0], 0);
  EXPECT_THAT(namesOf("n1"), ElementsAre("a", "b", "c"));
  open().removeNoteAttachment("n1", ids[2]);
  open().removeNoteAttachment("n1", ids[0]);
  // Only b is left, so index 5 lies past the end and c goes straight after it.
  open().restoreNoteAttachment("n1", ids[2], 5);
  EXPECT_THAT(namesOf("n1"), ElementsAre("b", "c"));
  // One save, three added files, and seven removals and restores.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE note_id = 'n1'"), 1 + 3 + 7);
}

TEST_F(LocalRepositoryAttachmentsTest, UndoRefusesAFileItCannotRestore) {
  const std::vector<std::string> ids = attach("n1", {"a", "b"});
  const std::vector<std::string> other = attach("n2", {"x"});
  open().removeNoteAttachment("n2", other[0]);
  // Taken after the setup, so that the refused calls below can be shown to queue nothing.
  const std::int64_t queued = count("SELECT COUNT(*) FROM sync_outbox");

  const std::string unavailable = "Removed file is unavailable for Undo";
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", ids[0], 0); }), unavailable)
      << "still listed, not orphaned";
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", other[0], 0); }), unavailable)
      << "removed from another note";
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", "att-gone", 0); }), unavailable);
  {
    sql::Database db = rawDb(path);
    // Gives the profile files of two accounts, so the restore fails while finding the account,
    // before it looks at the file.
    db.exec("UPDATE attachments SET account_id = 'acct-2' WHERE note_id = 'n2'");
  }
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n2", other[0], 0); }),
            "Multiple attachment accounts in profile");
  {
    sql::Database db = rawDb(path);
    // Back to one account, so that the negative index is the only thing wrong with the next call.
    db.exec("UPDATE attachments SET account_id = 'local'");
  }

  try {
    open().restoreNoteAttachment("n2", other[0], -1);
    FAIL();
  } catch (const RangeError&) {
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), queued);
  // The two files of n1 that were listed from the start; no refused restore left a reference
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_attachments"), 2);
}

TEST_F(LocalRepositoryAttachmentsTest, UndoOnANoteThatMeanwhileFilledUpIsRefused) {
  const std::vector<std::string> ids = attach("n1", {"first"});
  open().removeNoteAttachment("n1", ids[0]);
  std::vector<std::string> names;
  // Fills the list to its limit. The removed file takes no place in it, so all of these fit.
  for (int i = 0; i < SqliteAttachmentStorage::kMaxPerNote; ++i) names.push_back("f" + std::to_string(i));
  attach("n1", names);
  // Snapshot of the positions, the outbox and the removed file's mark. MAX(sequence) stands beside
  // the count so that a queued row replaced by another would show as well.
  const auto state = [&] {
    return std::vector<std::string>{
        queryTexts(path,
                   "SELECT group_concat(attachment_id || ':' || position, ',') FROM "
                   "(SELECT * FROM note_attachments ORDER BY attachment_id)")
            .at(0),
        queryTexts(path, "SELECT COUNT(*) || ':' || MAX(sequence) FROM sync_outbox").at(0),
        queryTexts(path, "SELECT orphaned_at FROM attachments WHERE attachment_id = '" + ids[0] + "'").at(0)};
  };
  const std::vector<std::string> before = state();

  // Index 0 would shift each file on the list, so an unchanged snapshot shows that the limit is
  // tested before anything moves.
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", ids[0], 0); }),
            "Attachment count limit reached");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(namesOf("n1").size(), static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote));
}

TEST_F(LocalRepositoryAttachmentsTest, OneFileAtAPositionMatchesTheListAndChecksItsBytes) {
  const std::vector<std::string> ids = attach("n1", {"a.png", "b.txt", "c.pdf"});
  attach("n2", {"other.png"});
  open().removeNoteAttachment("n1", ids[1]);
  LocalNoteRepository repo = open();
  // This repository stays open while others write to the file, so its later reads must pick up
  // their changes.
  SqliteAttachmentStorage& files = repo.attachmentStorage();
  const std::vector<NoteAttachment> listed = files.listAttachments("local", "n1");
  ASSERT_EQ(listed.size(), 2u);
  // Asking for one position must give the same record as that place in the full list.
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(files.attachmentAt("local", "n1", i), listed[i]) << i;
  EXPECT_EQ(files.attachmentAt("local", "n1", 1)->filename, "c.pdf") << "positions close up after a removal";
  EXPECT_EQ(files.attachmentAt("local", "n1", 2), std::nullopt);
  EXPECT_EQ(files.attachmentAt("local", "gone", 0), std::nullopt);
  // n2 does have a file at position 0, but under another account.
  EXPECT_EQ(files.attachmentAt("other-account", "n2", 0), std::nullopt);

  // The new bytes have the same length as "bytes of c.pdf", so the size still fits and only the
  // hash can give the damage away. The cast is there because the value is bound as text.
  rawDb(path).prepare("UPDATE attachments SET data = CAST(? AS BLOB) WHERE attachment_id = ?")
      .bind(1, "bytes of C.pdf")
      .bind(2, ids[2])
      .run();
  EXPECT_EQ(failureOf([](auto& r) { r.attachmentStorage().attachmentAt("local", "n1", 1); }),
            "Attachment integrity check failed");
  EXPECT_EQ(files.attachmentAt("local", "n1", 0), listed[0]) << "a damaged neighbour is not read";
}

TEST_F(LocalRepositoryAttachmentsTest, OneFlippedByteFailsTheIntegrityCheck) {
  const std::vector<std::string> ids = attach("n1", {"a", "b"});
  {
    sql::Database db = rawDb(path);
    // Replaces "bytes of b" with a text of equal length, so the size check alone would not notice.
    db.prepare("UPDATE attachments SET data = CAST(? AS BLOB) WHERE attachment_id = ?")
        .bind(1, "bytes of A")
        .bind(2, ids[1])
        .run();
  }
  const std::string failed = "Attachment integrity check failed";
  // Listing checks the bytes of each file, so one damaged file fails the call for the whole note.
  EXPECT_EQ(failureOf([](auto& repo) { repo.attachmentStorage().listAttachments("local", "n1"); }), failed);
  // Undo checks the bytes too, and a file stored without bytes counts as damaged.
  open().removeNoteAttachment("n1", ids[1]);
  // The removal before this went through despite the damage; the check comes when the file is to
  // be listed again.
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", ids[1], 1); }), failed);
  open().removeNoteAttachment("n1", ids[0]);
  {
    sql::Database db = rawDb(path);
    // NULL data reads back as an empty blob, which the restore refuses before it compares size or
    // hash.
    db.prepare("UPDATE attachments SET data = NULL, size_bytes = 0, sha256 = ? WHERE attachment_id = ?")
        .bind(1, sha256Hex(""))
        .bind(2, ids[0])
        .run();
  }
  EXPECT_EQ(failureOf([&](auto& repo) { repo.restoreNoteAttachment("n1", ids[0], 0); }), failed);
}

TEST_F(LocalRepositoryAttachmentsTest, TheAccountIsTheStoredOneThenTheBoundOneThenLocal) {
  EXPECT_EQ(open().attachmentAccount(), "local");
  {
    sql::Database db = rawDb(path);
    // With no file stored yet, the binding is what decides the account.
    db.exec("INSERT INTO sync_binding (singleton, server_origin, account_id) VALUES (1, 'https://s', 'acct-1')");
  }
  EXPECT_EQ(open().attachmentAccount(), "acct-1");
  attach("n1", {"a"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE account_id = 'acct-1'"), 1);
  {
    sql::Database db = rawDb(path);
    // The binding now disagrees with the file stored under acct-1.
    db.exec("UPDATE sync_binding SET account_id = 'acct-2'");
  }
  EXPECT_EQ(open().attachmentAccount(), "acct-1");  // the stored files decide
  {
    sql::Database db = rawDb(path);
    // Written directly, since the repository stores new files under the one account it has settled
    // on.
    db.exec(
        "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, size_bytes, "
        "sha256, data) VALUES ('acct-2', 'att-x', 'n2', 'x', 'text/plain', 1, 'x', X'00')");
  }
  const std::string several = "Multiple attachment accounts in profile";
  // Adding a file and listing names both resolve the account first, so all three calls stop with
  // the same message.
  EXPECT_EQ(failureOf([](auto& repo) { repo.attachmentAccount(); }), several);
  EXPECT_EQ(failureOf([](auto& repo) { repo.addNoteAttachment("n1", "x", "b", "text/plain"); }), several);
  EXPECT_EQ(failureOf([](auto& repo) { repo.listAttachmentNamesByNote(); }), several);
}

TEST_F(LocalRepositoryAttachmentsTest, NamesByNoteFollowTheListsAndRefuseADamagedIndex) {
  attach("n2", {"z", "y"});
  const std::vector<std::string> ids = attach("n1", {"a", "b", "c"});
  open().removeNoteAttachment("n1", ids[1]);
  // z stays ahead of y: names follow the order of the list, not the alphabet. The removed b is
  // gone.
  EXPECT_EQ(open().listAttachmentNamesByNote(),
            (std::map<std::string, std::vector<std::string>>{{"n1", {"a", "c"}}, {"n2", {"z", "y"}}}));

  // Each pass overwrites the name of the same file, which is still on n1's list; a removed file's
  // name would not be read. The 256 letters exceed kMaxFilenameLength.
  for (const std::string& name : {std::string(), std::string(256, 'n')}) {
    sql::Database db = rawDb(path);
    db.prepare("UPDATE attachments SET filename = ? WHERE attachment_id = ?").bind(1, name).bind(2, ids[2]).run();
    EXPECT_EQ(failureOf([](auto& repo) { repo.listAttachmentNamesByNote(); }), "Invalid attachment index");
  }
}

// ---- Pruning

class LocalRepositoryPruneTest : public LocalRepositoryAttachmentsTest {
 protected:
  // Removes a new file of n1 at `orphanedAt` and returns its id.
  std::string orphanAt(std::int64_t orphanedAt, const std::string& name = "f") {
    // Set before the removal, because the clock's time becomes the file's orphaned_at.
    clock.set(orphanedAt);
    const std::vector<std::string> ids = attach("n1", {name});
    // attach returns the note's whole list, so the last id is the file just added.
    open().removeNoteAttachment("n1", ids.back());
    return ids.back();
  }
  // Leaves the clock at `at`; later calls in the same test run at that time unless it is set
  // again.
  std::int64_t prune(std::int64_t at) {
    clock.set(at);
    return open().pruneOrphanAttachments();
  }
  std::int64_t files() { return count("SELECT COUNT(*) FROM attachments"); }
  static std::string serverForm(const std::string& id) {
    const std::string d = id.substr(4);
    return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" +
           d.substr(20);
  }
  // Adding a file queues a row that names it, and that row would keep the file from being pruned.
  // Tests of any other rule have to clear the outbox first.
  void clearOutbox() { rawDb(path).exec("DELETE FROM sync_outbox"); }
};

TEST_F(LocalRepositoryPruneTest, AFileIsPrunedOnlyAfterThirtyDays) {
  orphanAt(kMarch1);
  clearOutbox();
  EXPECT_EQ(prune(kMarch1 + 29 * kDay), 0);
  // At exactly thirty days the removal time equals the cutoff, and only older files go; one more
  // second makes the difference.
  EXPECT_EQ(prune(kMarch1 + kThirtyDays), 0);
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(prune(kMarch1 + kThirtyDays + kSecond), 1);
  EXPECT_EQ(files(), 0);
  // A file still listed is never pruned.
  attach("n1", {"kept"});
  clearOutbox();
  // Age does not matter here: a listed file has no removal mark and so is never a candidate.
  EXPECT_EQ(prune(kMarch1 + 400 * kDay), 0);
  EXPECT_EQ(files(), 1);
}

TEST_F(LocalRepositoryPruneTest, AFileStillNamedBySyncIsKept) {
  // `name` plants one sync record; it gets the file's id in server form, which some cases ignore
  // because the mere state of the row must keep the file.
  struct Case {
    const char* label;
    std::function<void(sql::Database&, const std::string& serverId)> name;
  };
  const Case cases[] = {
      {"queued change lists it",
       [](sql::Database& db, const std::string& id) {
         db.prepare("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, attachment_ids) "
                    "VALUES ('m', 'n1', 1, '{}', ?)")
             .bind(1, "[\"" + id + "\"]")
             .run();
       }},
      {"queued change unreadable",
       [](sql::Database& db, const std::string&) {
         db.exec("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, attachment_ids) "
                 "VALUES ('m', 'n1', 1, '{}', '[oops')");
       }},
      {"queued change holds a number",
       [](sql::Database& db, const std::string&) {
         // "other" does not match, so it is the number after it that must keep the file.
         db.exec("INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, attachment_ids) "
                 "VALUES ('m', 'n1', 1, '{}', '[\"other\", 7]')");
       }},
      {"server-accepted list names it",
       [](sql::Database& db, const std::string& id) {
         db.prepare("INSERT INTO sync_attachment_refs (note_id, attachment_ids) VALUES ('n1', ?)")
             .bind(1, "[\"" + id + "\"]")
             .run();
       }},
      {"server-accepted list not an array",
       [](sql::Database& db, const std::string&) {
         // This text parses, but as an object, and a list of any other shape counts as naming the
         // file.
         db.exec("INSERT INTO sync_attachment_refs (note_id, attachment_ids) VALUES ('n1', '{}')");
       }},
      {"server version kept",
       [](sql::Database& db, const std::string&) {
         // The payload names no file; the row's existence for the note is enough, as with the
         // conflict below.
         db.exec("INSERT INTO sync_remote_candidates (note_id, server_revision, payload) VALUES ('n1', 3, '{}')");
       }},
      {"open conflict",
       [](sql::Database& db, const std::string&) {
         db.exec("INSERT INTO sync_conflict_events (conflict_id, note_id, payload) VALUES ('c', 'n1', '{}')");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = orphanAt(kMarch1);
    // Leaves the planted record as the only thing that can hold the file back.
    clearOutbox();
    {
      sql::Database db = rawDb(path);
      c.name(db, serverForm(id));
    }
    EXPECT_EQ(prune(kMarch1 + kThirtyDays + kSecond), 0);
    EXPECT_EQ(files(), 1);
    sql::Database db = rawDb(path);
    db.exec("DELETE FROM sync_outbox; DELETE FROM sync_attachment_refs; DELETE FROM sync_remote_candidates;"
            "DELETE FROM sync_conflict_events");
    // Same file and same time with the record gone: the deletion shows that the record alone had
    // kept it. It also leaves no file behind for the next case.
    EXPECT_EQ(prune(kMarch1 + kThirtyDays + kSecond), 1);
  }

  // Lists that name other files only do not keep it.
  const std::string id = orphanAt(kMarch1);
  clearOutbox();
  // Both lists are readable and neither holds the file's id, so neither holds it back.
  rawDb(path).exec(
      "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload, attachment_ids) VALUES "
      "('m', 'n1', 1, '{}', '[\"01234567-89ab-cdef-0123-456789abcdef\"]');"
      "INSERT INTO sync_attachment_refs (note_id, attachment_ids) VALUES ('n1', '[]')");
  EXPECT_EQ(prune(kMarch1 + kThirtyDays + kSecond), 1);
}

TEST_F(LocalRepositoryPruneTest, FilesWithoutAServerIdOrReadableTimeAreKept) {
  orphanAt(kMarch1);
  orphanAt(kMarch1, "g");
  clearOutbox();
  {
    sql::Database db = rawDb(path);
    // One file gets an id in neither known form, the other a time that cannot be parsed. Each is
    // otherwise old enough, so each rule is tested alone.
    db.exec("UPDATE attachments SET attachment_id = 'odd-id' WHERE filename = 'f'");
    db.exec("UPDATE attachments SET orphaned_at = 'yesterday' WHERE filename = 'g'");
  }
  EXPECT_EQ(prune(kMarch1 + 400 * kDay), 0);
  EXPECT_EQ(files(), 2);
}

TEST_F(LocalRepositoryPruneTest, OnePruneDeletesSixteenFilesOldestFirst) {
  // Removed one second apart, and all far past thirty days when pruned, so only the batch size
  // limits the first call.
  for (int i = 0; i < 20; ++i) orphanAt(kMarch1 + i * kSecond, "f" + std::to_string(i));
  clearOutbox();
  EXPECT_EQ(prune(kMarch1 + 60 * kDay), 16);
  EXPECT_EQ(queryTexts(path, "SELECT filename FROM attachments ORDER BY filename"),
            (std::vector<std::string>{"f16", "f17", "f18", "f19"}));
  // A later call takes up the rest, so a large backlog clears over several calls.
  EXPECT_EQ(prune(kMarch1 + 60 * kDay), 4);
  EXPECT_EQ(prune(kMarch1 + 60 * kDay), 0);
  EXPECT_EQ(files(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);  // pruning queues nothing
}

// Times on a whole millisecond are stored as ".007Z", the others as
// ".007456Z"; the text order would swap each such pair.
TEST_F(LocalRepositoryPruneTest, TheBatchTakesTheOldestInstantsWhateverTheirStoredForm) {
  constexpr std::int64_t kMs = 1000;
  // f00 at 0.456 ms, then f(2k-1) at k ms and f(2k) at k ms + 456 µs: f15 and
  // f16 straddle the batch's end.
  for (int i = 0; i < 20; ++i) {
    // f15 falls at 16 / 2 = 8 ms and f16 at 17 / 2 = 8 ms plus 456 µs. Their texts end in ".008Z"
    // and ".008456Z", and since "4" sorts before "Z", text order would put f16 first.
    const std::int64_t at = kMarch1 + ((i + 1) / 2) * kMs + (i % 2 == 0 ? 456 : 0);
    // The leading zero makes the order by name equal the order by age, which the check below
    // relies on.
    orphanAt(at, (i < 10 ? "f0" : "f") + std::to_string(i));
  }
  clearOutbox();
  EXPECT_EQ(prune(kMarch1 + 60 * kDay), 16);
  // f15 has gone and f16 is left; a batch chosen by text would have left f15 instead.
  EXPECT_EQ(queryTexts(path, "SELECT filename FROM attachments ORDER BY filename"),
            (std::vector<std::string>{"f16", "f17", "f18", "f19"}));
  EXPECT_EQ(prune(kMarch1 + 60 * kDay), 4);
  EXPECT_EQ(files(), 0);
}

}  // namespace
}  // namespace corvadel
