// The remote attachment cache, driven through the pages that use it.
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/support/errors.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/sync_store_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

// Each test drives the cache through `applySyncPage` and then reads the tables directly, so the
// checks cover what was stored and not only what the repository reports.
class RemoteAttachmentCacheTest : public SyncStoreTest {
 protected:
  void SetUp() override { open().bindSync(kOrigin, kAccount); }

  // Applies a version of "n" listing `ids`.
  void applyVersion(std::int64_t revision, const std::vector<std::string>& ids, const SyncDownloads& downloads,
                    const std::string& noteId = "n") {
    // The revision also names the page cursor, so version 2 arrives as "v1.page2" and successive
    // versions in a test have different cursors.
    Json payload = serverNote(noteId, revision);
    payload["attachment_ids"] = ids;
    open().applySyncPage({change("note", payload)}, "v1.page" + std::to_string(revision), downloads);
  }

  std::vector<std::string> listed(const std::string& noteId = "n") {
    return queryTexts(path_, "SELECT attachment_id FROM note_attachments WHERE note_id = '" + noteId +
                                 "' ORDER BY position");
  }
};

// Going from [b, c] to [a, b] covers the three cases at once: a is added, b stays but moves from
// position 0 to 1, and c is dropped.
TEST_F(RemoteAttachmentCacheTest, LinkingMakesTheListExactlyTheServersAndOrphansWhatItDrops) {
  const std::string a = serverId(1), b = serverId(2), c = serverId(3);
  applyVersion(1, {b, c}, downloadsOf({download(b, "bee"), download(c, "sea")}));
  EXPECT_EQ(listed(), (std::vector<std::string>{b, c}));
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM attachments WHERE orphaned_at IS NOT NULL"), 0);

  // The clock moves on so that the mark on c can be told to come from the second page and not from
  // the first insert.
  clock_.advance(kDay);
  applyVersion(2, {a, b}, downloadsOf({download(a, "ay"), download(b, "bee")}));
  EXPECT_EQ(listed(), (std::vector<std::string>{a, b}));
  // A null mark is printed as "-", so a and b must be unmarked while c carries the time of the
  // second page.
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_id || ' ' || COALESCE(orphaned_at, '-') FROM attachments "
                              "ORDER BY attachment_id"),
            (std::vector<std::string>{a + " -", b + " -", c + " " + formatUtc(kMarch1 + kDay)}));
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_ids FROM sync_attachment_refs"),
            std::vector<std::string>{"[\"" + a + "\",\"" + b + "\"]"});
  EXPECT_EQ(queryTexts(path_, "SELECT DISTINCT account_id FROM attachments"), std::vector<std::string>{kAccount});
}

// The file is created on the device first, so its row has a local id, and then the server names
// the same file in server form. One row must serve both.
TEST_F(RemoteAttachmentCacheTest, AFileStoredUnderItsLocalIdIsReused) {
  {
    LocalNoteRepository repo = open();
    repo.save(newNote("n"));
    repo.addNoteAttachment("n", "bytes", "x.txt", "text/plain");
    // With the queue emptied, and a state row for revision 1 added below, the note looks already
    // synced. A queued change would make the next version wait beside the note instead of being
    // applied.
    rawDb(path_).exec("DELETE FROM sync_outbox");
  }
  const std::string local = queryTexts(path_, "SELECT attachment_id FROM attachments").at(0);
  const std::string server = serverFormOf(local);
  rawDb(path_).exec("INSERT INTO sync_note_state VALUES ('n', 1)");
  applyVersion(2, {server}, downloadsOf({download(server, "bytes", "x.txt")}));
  // The link keeps the local id, while the accepted list further down holds the server's form.
  EXPECT_EQ(listed(), std::vector<std::string>{local});
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM attachments"), 1);
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_ids FROM sync_attachment_refs"),
            std::vector<std::string>{"[\"" + server + "\"]"});
}

// Every case changes one sound download and applies it as the only file of a version. Refused
// cases must all give the same message and leave the store as it was.
TEST_F(RemoteAttachmentCacheTest, OnlySoundDownloadsAreStored) {
  const std::string id = serverId(4);
  // Placed after 253 letters it gives 253 + 2 = 255 units, which is accepted; after 254 it gives
  // 256, which is not. The accepted name is 257 bytes long, so the limit can't be counting bytes.
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* name;
    std::function<void(SyncDownloadedAttachment&)> edit;
    bool accepted;
  };
  // The accepted rows sit on the limits: 10485760 bytes is 10 * 1024 * 1024, and one byte more is
  // refused. The content type "text/" with 96 letters has 5 + 96 = 101 characters, and is refused.
  const std::vector<Case> cases = {
      {"as announced", [](SyncDownloadedAttachment&) {}, true},
      {"other digest", [](SyncDownloadedAttachment& d) { d.sha256 = sha256Hex("other"); }, false},
      {"upper-case digest", [](SyncDownloadedAttachment& d) {
         for (char& ch : d.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }, false},
      {"empty", [](SyncDownloadedAttachment& d) { d.bytes = SyncAttachmentBytes::inMemory(""); d.sha256 = sha256Hex(""); }, false},
      {"10 MiB", [](SyncDownloadedAttachment& d) {
         // The digest is recomputed with the new bytes, so that the size alone decides this case
         // and the next.
         const std::string bytes(10485760, 'x');
         d.bytes = SyncAttachmentBytes::inMemory(bytes);
         d.sha256 = sha256Hex(bytes);
       }, true},
      {"10 MiB and a byte", [](SyncDownloadedAttachment& d) {
         const std::string bytes(10485761, 'x');
         d.bytes = SyncAttachmentBytes::inMemory(bytes);
         d.sha256 = sha256Hex(bytes);
       }, false},
      {"255 units", [&](SyncDownloadedAttachment& d) { d.filename = std::string(253, 'a') + astral; }, true},
      {"256 units", [&](SyncDownloadedAttachment& d) { d.filename = std::string(254, 'a') + astral; }, false},
      {"..", [](SyncDownloadedAttachment& d) { d.filename = ".."; }, false},
      {"blank", [](SyncDownloadedAttachment& d) { d.filename = " \t"; }, false},
      {"backslash", [](SyncDownloadedAttachment& d) { d.filename = "a\\b"; }, false},
      {"slash", [](SyncDownloadedAttachment& d) { d.filename = "a/b"; }, false},
      {"U+007F", [](SyncDownloadedAttachment& d) { d.filename = "a\x7f"; }, false},
      {"U+001F", [](SyncDownloadedAttachment& d) { d.filename = "a\x1f"; }, false},
      {"parameters", [](SyncDownloadedAttachment& d) { d.contentType = "text/plain; charset=x"; }, false},
      {"101 characters", [](SyncDownloadedAttachment& d) { d.contentType = "text/" + std::string(96, 'x'); }, false},
      {"local id", [](SyncDownloadedAttachment& d) { d.attachmentId = "att-44444444444444444444444444444444"; },
       false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Cleared before each case because an accepted file would stay under the same id, and a later
    // case with other content would then fail as a changed identity instead of by its own fault.
    rawDb(path_).exec("DELETE FROM attachments; DELETE FROM note_attachments; DELETE FROM notes; "
                      "DELETE FROM note_metadata; DELETE FROM sync_note_state; DELETE FROM sync_attachment_refs");
    SyncDownloadedAttachment file = download(id, "bytes");
    each.edit(file);
    SyncDownloads downloads;
    // Filed under the original id even when the case edits `attachmentId`, so the "local id" case
    // is refused because the key and the carried id differ.
    downloads.insert_or_assign(id, file);
    const std::string before = dumpStore(path_);
    const std::string failure = failureOf([&] { applyVersion(1, {id}, downloads); });
    if (each.accepted) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(listed(), std::vector<std::string>{id});
    } else {
      EXPECT_EQ(failure, "Invalid downloaded attachment");
      EXPECT_EQ(dumpStore(path_), before);
    }
  }
}

// Every download here is sound in itself; what is tested is the comparison with the row already
// stored under the id.
TEST_F(RemoteAttachmentCacheTest, AStoredFileWithTheSameIdMustBeTheSameFile) {
  const std::string id = serverId(5);
  applyVersion(1, {id}, downloadsOf({download(id, "bytes", "x.txt")}));
  struct Case {
    const char* name;
    SyncDownloadedAttachment file;
  };
  // Each case differs from the stored file in one respect. "bytez" is as long as "bytes", so the
  // size agrees and the digest has to tell them apart.
  const std::vector<Case> cases = {
      {"name", download(id, "bytes", "y.txt")},
      {"type", download(id, "bytes", "x.txt", "text/csv")},
      {"bytes", download(id, "bytez", "x.txt")},
  };
  const std::string before = dumpStore(path_);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(failureOf([&] { applyVersion(2, {id}, downloadsOf({each.file})); }),
              "Remote attachment identity changed");
    EXPECT_EQ(dumpStore(path_), before);
  }
  // Stored bytes that no longer match their digest are not the same file either.
  rawDb(path_).exec("UPDATE attachments SET data = X'6279746573FF'");
  // The download equals the stored name, type, size and digest columns, so only measuring and
  // hashing the stored data can reveal the difference.
  EXPECT_EQ(failureOf([&] { applyVersion(2, {id}, downloadsOf({download(id, "bytes", "x.txt")})); }),
            "Remote attachment identity changed");
}

// The lookup among the note's own files finds nothing here, so the refusal has to come from the
// search by id alone. It is tried on both ways into the cache, an applied version and one kept
// aside.
TEST_F(RemoteAttachmentCacheTest, AnIdHeldByAnotherNoteIsRefused) {
  const std::string id = serverId(6);
  applyVersion(1, {id}, downloadsOf({download(id, "bytes")}), "other");
  const std::string before = dumpStore(path_);
  EXPECT_EQ(failureOf([&] { applyVersion(1, {id}, downloadsOf({download(id, "bytes")})); }),
            "Attachment ID belongs to another note");
  EXPECT_EQ(dumpStore(path_), before);

  // A version kept aside may not name it either.
  {
    // Saving queues a local change, so the version that follows is kept aside and its files go
    // through `_cacheRemoteReferences`.
    LocalNoteRepository repo = open();
    repo.save(newNote("n"));
  }
  Json candidate = serverNote("n", 1);
  candidate["attachment_ids"] = {id};
  // A new dump is needed, since the save above changed the store.
  const std::string queued = dumpStore(path_);
  EXPECT_EQ(failureOf([&] { open().applySyncPage({change("note", candidate)}, "v1.c", downloadsOf({download(id, "bytes")})); }),
            "Attachment ID belongs to another note");
  EXPECT_EQ(dumpStore(path_), queued);
}

// First a version with sound files is kept aside, then broken ones are refused without leaving a
// trace.
TEST_F(RemoteAttachmentCacheTest, AVersionKeptAsideStoresItsFilesWithoutListingThem) {
  const std::string kept = serverId(1), fresh = serverId(2);
  applyVersion(1, {kept}, downloadsOf({download(kept, "kept")}));
  {
    LocalNoteRepository repo = open();
    const LocalNote stored = *repo.load("n");
    // This edit, based on the stored revision, leaves a change in the queue, which is why revision
    // 2 waits beside the note.
    repo.save(LocalNote("n", "Mine", textDocument("mine"), stored.revision(), stored.updatedAt()));
  }
  const std::vector<std::string> before = listed();
  const std::vector<std::string> refs = queryTexts(path_, "SELECT attachment_ids FROM sync_attachment_refs");

  Json payload = serverNote("n", 2);
  // The new file comes first, so any change to the list would show in its order as well as in its
  // length.
  payload["attachment_ids"] = {fresh, kept};
  open().applySyncPage({change("note", payload)}, "v1.next", downloadsOf({download(fresh, "new"), download(kept, "kept")}));
  EXPECT_EQ(listed(), before);
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_ids FROM sync_attachment_refs"), refs);
  // The kept file is still listed and so unmarked (0); the fresh one is stored but marked as
  // unlisted (1).
  EXPECT_EQ(queryTexts(path_, "SELECT attachment_id || ' ' || (orphaned_at IS NOT NULL) FROM attachments "
                              "ORDER BY attachment_id"),
            (std::vector<std::string>{kept + " 0", fresh + " 1"}));
  EXPECT_EQ(queryInt(path_, "SELECT COUNT(*) FROM sync_remote_candidates"), 1);

  struct Case {
    const char* name;
    Json ids;
    SyncDownloads downloads;
    const char* message;
  };
  const std::string third = serverId(3);
  // Each case passes the checks that come before the one it tests. "twice", for example, has a
  // well-formed list and its download is present, so only the repetition can fail it.
  const std::vector<Case> cases = {
      {"twice", Json::array({third, third}), downloadsOf({download(third, "3")}), "Duplicate remote attachment references"},
      {"not downloaded", Json::array({third}), {}, "Missing remote attachment bytes"},
      {"local form", Json::array({"att-33333333333333333333333333333333"}), {}, "Invalid remote attachment references"},
      {"not a list", Json("x"), {}, "Invalid remote attachment references"},
      {"filed under another id", Json::array({third}),
       [&] {
         // The key is the id the version names, but the entry carries another, so the lookup
         // succeeds and the comparison of ids must refuse it.
         SyncDownloads map;
         map.insert_or_assign(third, download(serverId(4), "4"));
         return map;
       }(),
       "Invalid downloaded attachment"},
  };
  const std::string store = dumpStore(path_);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Json version = serverNote("n", 3);
    version["attachment_ids"] = each.ids;
    EXPECT_EQ(failureOf([&] { open().applySyncPage({change("note", version)}, "v1.x", each.downloads); }),
              each.message);
    EXPECT_EQ(dumpStore(path_), store);
  }
}

// The bytes arrive in two parts, 10 + 8 = 18, and must be stored as one file.
TEST_F(RemoteAttachmentCacheTest, DownloadsMayWaitInUnnamedTemporaryFiles) {
  const std::string id = serverId(7);
  SyncAttachmentBytes bytes = SyncAttachmentBytes::temporaryFile(dir_.path());
  bytes.append("part one, ");
  bytes.append("part two");
  EXPECT_EQ(bytes.size(), 18);
  // Finding the database shows that the directory listing works, without which the search for
  // leftover download names would pass on an empty result.
  EXPECT_TRUE(fileNames(dir_.path()).count("notes.db"));
  for (const std::string& name : fileNames(dir_.path())) EXPECT_EQ(name.find("corvadel-download"), std::string::npos);
  SyncDownloads downloads;
  downloads.insert_or_assign(id, SyncDownloadedAttachment{id, "t.txt", "text/plain", bytes, sha256Hex("part one, part two")});
  applyVersion(1, {id}, downloads);
  EXPECT_EQ(queryTexts(path_, "SELECT CAST(data AS TEXT) FROM attachments"), std::vector<std::string>{"part one, part two"});
  EXPECT_EQ(bytes.read(), "part one, part two");  // reading leaves it as it was
}

}  // namespace
}  // namespace corvadel
