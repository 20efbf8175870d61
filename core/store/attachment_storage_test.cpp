/*
 * Drives attachment storage through a note repository on a temporary database file, then compares
 * what callers see with what the tables hold. Most files are added with addNoteAttachment, which
 * also queues the note's change, so the row counts of both attachments and sync_outbox show
 * whether a refused file left something behind. The fixture saves note n1 first, and that save
 * already accounts for one queued row. Calls that need a particular account go straight to the
 * storage object of the repository.
 */
#include "core/store/attachment_storage.h"

#include <string>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"
#include "core/support/ids.h"
#include "testing/core/outcome.h"

namespace corvadel {
namespace {

using namespace testing_store;

constexpr std::size_t kMiB = 1024 * 1024;

class AttachmentStorageTest : public ::testing::Test {
 protected:
  // The repository is a local, so it is gone when SetUp returns and each test opens its own on the
  // same path.
  void SetUp() override {
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    repo.save(newNote("n1"));
  }
  std::int64_t count(const std::string& sql) { return queryInt(path, sql); }

  // Declared before path, whose initializer reads it: members are initialized in the order of
  // their declaration.
  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  // Lives in the fixture so that it outlasts the repositories the tests open with it.
  ManualClock clock{kMarch1};
};

// The cases share note n1 and accepted files stay on it. Eight cases are accepted, well under the
// 32 files a note may hold; a table with more than 32 accepted cases would start to fail on the
// count limit instead.
TEST_F(AttachmentStorageTest, EveryLimitAcceptsItsEdgeAndRefusesOneBeyond) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string filename;
    std::string contentType;
    std::string outcome;
  };
  const std::string pairOfUnits = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units
  std::string names127;
  // 127 pairs make 254 UTF-16 units, so one more "n" gives 255 and one more pair gives 256. The
  // accepted name is 509 bytes long, so a limit counted in bytes would refuse it, and one counted
  // in code points would accept both names.
  for (int i = 0; i < 127; ++i) names127 += pairOfUnits;
  const std::string ok = "ok.txt";
  const std::string type = "text/plain";
  const std::string accepted = "ok";
  const std::string badSize = "FormatError: Attachment must be 1 byte to 10 MiB";
  const std::string badName = "FormatError: Invalid attachment filename";
  const std::string badType = "FormatError: Invalid attachment content type";
  // The DEL name is written as two literals because a hexadecimal escape takes every hex digit
  // that follows, and the "b" would become part of it. The content types of 100 and 101 units are
  // the two characters "a/" plus 98 or 99 more.
  const Case cases[] = {
      {"empty file", "", ok, type, badSize},
      {"one byte", "x", ok, type, accepted},
      {"10 MiB", std::string(10 * kMiB, 'x'), ok, type, accepted},
      {"10 MiB + 1", std::string(10 * kMiB + 1, 'x'), ok, type, badSize},
      {"name of 255 units", "x", std::string(255, 'n'), type, accepted},
      {"name of 256 units", "x", std::string(256, 'n'), type, badName},
      {"255 units in pairs", "x", names127 + "n", type, accepted},
      {"256 units in pairs", "x", names127 + pairOfUnits, type, badName},
      {"empty name", "x", "", type, badName},
      {"blank name", "x", " \t ", type, badName},
      {"dot", "x", ".", type, badName},
      {"dot dot", "x", "..", type, badName},
      {"three dots", "x", "...", type, accepted},
      {"slash", "x", "a/b.txt", type, badName},
      {"backslash", "x", "a\\b.txt", type, badName},
      {"tab", "x", "a\tb.txt", type, badName},
      {"newline", "x", "a\nb.txt", type, badName},
      {"DEL", "x", "a\x7f" "b.txt", type, badName},
      {"invalid UTF-8", "x", "a\xff.txt", type, badName},
      {"octet stream", "x", ok, "application/octet-stream", accepted},
      {"every token character", "x", ok, "a!#$&^_.+-Z9/b!#$&^_.+-Z9", accepted},
      {"100 units", "x", ok, "a/" + std::string(98, 'b'), accepted},
      {"101 units", "x", ok, "a/" + std::string(99, 'b'), badType},
      {"no slash", "x", ok, "text", badType},
      {"two slashes", "x", ok, "text/plain/x", badType},
      {"blank inside", "x", ok, "text/ plain", badType},
      {"parameter", "x", ok, "text/plain;charset=utf-8", badType},
      {"empty subtype", "x", ok, "text/", badType},
      {"empty type", "x", ok, "/plain", badType},
      // The checks run in a fixed order: size, then name, then type.
      {"bad size before bad name", "", "a/b", "bad", badSize},
      {"bad name before bad type", "x", "..", "bad", badName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Files from earlier cases are still stored, so the counts are compared with their values just
    // before the call and not with fixed numbers.
    const std::int64_t before = count("SELECT COUNT(*) FROM attachments");
    const std::int64_t queued = count("SELECT COUNT(*) FROM sync_outbox");
    LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
    // The outcome is one text, either "ok" or the exception's type and message, so a single
    // comparison covers both.
    const std::string outcome =
        testing::outcomeOf([&] { repo.addNoteAttachment("n1", c.bytes, c.filename, c.contentType); });
    repo.close();
    EXPECT_EQ(outcome, c.outcome);
    // An accepted file adds one row to each table and a refused one adds none, which ties the
    // stored file and the queued change together.
    const std::int64_t added = c.outcome == accepted ? 1 : 0;
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), before + added);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), queued + added);
  }
}

TEST_F(AttachmentStorageTest, TheThirtyThirdFileOfANoteIsRefused) {
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  // Fills the list with f0 to f31. The bytes are the same each time, so equal content still counts
  // as separate files.
  for (int i = 0; i < 32; ++i) repo.addNoteAttachment("n1", "x", "f" + std::to_string(i), "text/plain");
  try {
    repo.addNoteAttachment("n1", "x", "f32", "text/plain");
    // FAIL returns from the test and throws nothing, so the handler below does not see it.
    FAIL() << "the 33rd file was accepted";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Attachment count limit reached");
  }
  // The refused file must not have pushed out or replaced one of the 32.
  EXPECT_EQ(repo.attachmentStorage().listAttachments("local", "n1").size(), 32u);
  // The limit is per note.
  repo.save(newNote("n2"));
  EXPECT_NO_THROW(repo.addNoteAttachment("n2", "x", "f0", "text/plain"));
}

TEST_F(AttachmentStorageTest, AFileNeedsAnAccountAndAStoredNote) {
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  // Used directly because addNoteAttachment has no account parameter through which an empty one
  // could be passed.
  SqliteAttachmentStorage& storage = repo.attachmentStorage();
  try {
    storage.putAttachment("", "n1", "x", "a.txt", "text/plain");
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "account");
    EXPECT_STREQ(e.what(), "Invalid attachment account");
  }
  // The account is checked before anything else.
  EXPECT_THROW(storage.putAttachment("", "n1", "", "..", "bad"), ArgumentError);
  // Listing and removing apply the same account rule, even though att-x was never stored.
  EXPECT_THROW(storage.listAttachments("", "n1"), ArgumentError);
  EXPECT_THROW(storage.removeAttachment("", "n1", "att-x"), ArgumentError);

  try {
    repo.addNoteAttachment("missing", "x", "a.txt", "text/plain");
    FAIL();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Note does not exist");
  }
  // Size and name are judged before the note is looked up.
  EXPECT_THROW(repo.addNoteAttachment("missing", "", "a.txt", "text/plain"), FormatError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
  // The one row comes from saving n1 in SetUp; none of the refused calls queued a change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
}

TEST_F(AttachmentStorageTest, StoredFileKeepsItsBytesDigestAndPlace) {
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  // The length is passed because the first byte is zero: built from the literal alone, the string
  // would end there and be empty. The six bytes are 00, 01, ff and the letters p, n, g.
  const std::string bytes("\0\x01\xffpng", 6);
  repo.addNoteAttachment("n1", bytes, "image.png", "image/png");
  repo.addNoteAttachment("n1", "second", "b.txt", "text/plain");
  const auto files = repo.attachmentStorage().listAttachments("local", "n1");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename, "image.png");
  EXPECT_EQ(files[0].contentType, "image/png");
  EXPECT_EQ(files[0].data, bytes);
  EXPECT_EQ(files[0].sizeBytes, 6);
  EXPECT_EQ(files[1].filename, "b.txt");
  EXPECT_TRUE(files[0].attachmentId.starts_with("att-"));
  // Four characters of prefix and 32 after it.
  EXPECT_EQ(files[0].attachmentId.size(), 36u);

  // Reads the tables directly, since the account, digest, orphan time and position are not part of
  // the listed NoteAttachment.
  sql::Database db = rawDb(path);
  sql::Statement row = db.prepare(
      "SELECT a.account_id, a.sha256, a.orphaned_at IS NULL, r.position FROM attachments a "
      "JOIN note_attachments r USING (attachment_id) WHERE a.attachment_id = ?");
  // Parameters are numbered from 1, while the result columns below are numbered from 0.
  row.bind(1, files[0].attachmentId);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.columnText(0), "local");
  EXPECT_EQ(row.columnText(1), sha256Hex(bytes));
  // The column is the result of IS NULL, so 1 means that a referenced file carries no orphan time.
  EXPECT_EQ(row.columnInt64(2), 1);
  EXPECT_EQ(row.columnInt64(3), 0);
  // Listing reads through the account: another account sees nothing.
  EXPECT_TRUE(repo.attachmentStorage().listAttachments("acct-other", "n1").empty());
}

}  // namespace
}  // namespace corvadel
