/*
 * Checks saving, loading and listing notes against a real database file. Saves go through the
 * repository, and the tests then read the notes, outbox and conflicts tables with plain SQL to see
 * what was written. Rows the repository would not write itself are inserted directly, to see how
 * they are listed and refused. The cases cover revisions and conflicts, competing writers, list
 * order on several decoding threads, and records that cannot be read. A save has to carry the
 * stored revision, so the tests pass on the revision of the note saved last.
 */
#include <algorithm>
#include <cstdio>
#include <latch>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;

class LocalRepositoryNotesTest : public ::testing::Test {
 protected:
  // Opens a further repository on the same file at each call, which lets threads work with one of
  // their own.
  LocalNoteRepository open() { return LocalNoteRepository::open(path, clock); }
  std::int64_t outboxRows() { return queryInt(path, "SELECT COUNT(*) FROM sync_outbox"); }
  std::int64_t conflictRows() { return queryInt(path, "SELECT COUNT(*) FROM conflicts"); }

  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  // The odd microseconds make a lost fraction visible in the stored times.
  ManualClock clock{kMarch1 + 123456};
};

TEST_F(LocalRepositoryNotesTest, FirstSaveStoresRevisionOneAndQueuesItsChange) {
  LocalNoteRepository repo = open();
  const LocalNote saved = repo.save(LocalNote("n1", "Groceries", textDocument("Milk")));
  EXPECT_EQ(saved.revision(), 1);
  EXPECT_EQ(saved.updatedAt(), kMarch1 + 123456);
  EXPECT_EQ(repo.load("n1"), saved);

  // A second connection, so the checks see what was committed to the file.
  sql::Database db = rawDb(path);
  sql::Statement note = db.prepare("SELECT revision, updated_at, payload FROM notes");
  ASSERT_TRUE(note.step());
  EXPECT_EQ(note.columnInt64(0), 1);
  EXPECT_EQ(note.columnText(1), "2025-03-01T10:00:00.123456Z");
  EXPECT_EQ(note.columnText(2),
            "{\"format\":\"corvadel-local-note\",\"version\":1,\"id\":\"n1\",\"title\":\"Groceries\","
            "\"document\":{\"format\":\"corvadel-document\",\"version\":1,\"blocks\":[{\"id\":\"b1\","
            "\"kind\":\"paragraph\",\"runs\":[{\"text\":\"Milk\",\"marks\":{}}]}]},\"revision\":1,"
            "\"updatedAt\":\"2025-03-01T10:00:00.123456Z\"}");

  sql::Statement change = db.prepare(
      "SELECT mutation_id, note_id, local_revision, payload, attachment_ids, expected_revision IS NULL, "
      "conflict_id IS NULL FROM sync_outbox");
  ASSERT_TRUE(change.step());
  const std::string mutationId = change.columnText(0);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(mutationId,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << mutationId;
  EXPECT_EQ(change.columnText(1), "n1");
  EXPECT_EQ(change.columnInt64(2), 1);
  EXPECT_EQ(change.columnText(3),
            "{\"mutation_id\":\"" + mutationId +
                "\",\"note_id\":\"n1\",\"title\":\"Groceries\",\"document\":{\"format\":\"corvadel-document\","
                "\"version\":1,\"blocks\":[{\"id\":\"b1\",\"kind\":\"paragraph\",\"runs\":[{\"text\":\"Milk\","
                "\"marks\":{}}]}]},\"status\":\"active\",\"color\":\"yellow\",\"reminder_at\":null,"
                "\"board\":null,\"tags\":[]}");
  EXPECT_EQ(change.columnText(4), "[]");
  // This column and the next are IS NULL tests, so 1 means that no expected revision and no
  // conflict id are set.
  EXPECT_EQ(change.columnInt64(5), 1);
  EXPECT_EQ(change.columnInt64(6), 1);
  EXPECT_FALSE(change.step());
  note.reset();  // ends the read, so the checks below see the next save

  // Each save is a snapshot of its own with a mutation id of its own.
  clock.advance(kSecond);
  // The note passed in names revision 1, the one it was based on. The save compares that with the
  // stored revision and writes 2.
  const LocalNote second = repo.save(LocalNote("n1", "Groceries", textDocument("Milk, eggs"), 1, saved.updatedAt()));
  EXPECT_EQ(second.revision(), 2);
  EXPECT_EQ(queryTexts(db, "SELECT local_revision FROM sync_outbox ORDER BY sequence"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(queryInt(db, "SELECT COUNT(DISTINCT mutation_id) FROM sync_outbox"), 2);
}

TEST_F(LocalRepositoryNotesTest, QueuedChangeCarriesTheAttachmentIdsInServerForm) {
  LocalNoteRepository repo = open();
  const LocalNote saved = repo.save(newNote("n"));
  {
    sql::Database db = rawDb(path);
    const std::string canonical = "fedcba98-7654-3210-fedc-ba9876543210";
    // The positions run against the order of insertion: the second id has position 2 and the first
    // has position 5. The queued list follows the positions, so the second comes first.
    for (auto [id, position] : {std::pair{canonical, 5}, std::pair{kLegacyAttachmentId, 2}}) {
      db.prepare("INSERT INTO note_attachments (account_id, note_id, attachment_id, position) "
                 "VALUES ('local', 'n', ?, ?)")
          .bind(1, id)
          .bind(2, position)
          .run();
    }
  }
  repo.save(LocalNote(saved.id(), "Changed", saved.document(), 1, saved.updatedAt()));
  // The legacy id is queued in its server form, while the one already in that form is unchanged.
  EXPECT_EQ(queryTexts(path, "SELECT attachment_ids FROM sync_outbox ORDER BY sequence DESC LIMIT 1"),
            std::vector<std::string>{"[\"" + kServerAttachmentId + "\",\"fedcba98-7654-3210-fedc-ba9876543210\"]"});

  // An id in neither form fails the save as a whole.
  rawDb(path).exec("INSERT INTO note_attachments (account_id, note_id, attachment_id, position) "
                   "VALUES ('local', 'n', 'att-XYZ', 9)");
  // Loaded afresh so that the revision matches, which leaves the attachment id as the one reason
  // to refuse the save.
  const LocalNote current = *repo.load("n");
  try {
    repo.save(current);
    FAIL() << "saved";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid attachment ID");
  }
  // The save writes the note row before it queues the change, both in one transaction, so the
  // failure while queuing has to undo the row too.
  EXPECT_EQ(repo.load("n"), current);
  EXPECT_EQ(outboxRows(), 2);
}

TEST_F(LocalRepositoryNotesTest, StaleSaveKeepsBothVersionsAndChangesNothingElse) {
  LocalNoteRepository repo = open();
  LocalNote stored = repo.save(newNote("n", "First"));
  stored = repo.save(LocalNote("n", "Second", stored.document(), 1, stored.updatedAt()));
  stored = repo.save(LocalNote("n", "Third", stored.document(), 2, stored.updatedAt()));
  ASSERT_EQ(stored.revision(), 3);
  const std::int64_t queued = outboxRows();

  // Based on revision 2 while 3 is stored, so the save takes the conflict path.
  const LocalNote stale("n", "Edited elsewhere", textDocument("Other"), 2, kMarch1);
  // Saved twice on purpose: the conflict row is keyed by note id and both texts, so the second
  // attempt adds nothing and one row is expected below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      repo.save(stale);
      FAIL() << "saved";
    } catch (const LocalRevisionConflict& e) {
      EXPECT_STREQ(e.what(), "A newer note revision exists; both versions were kept.");
    }
  }
  EXPECT_EQ(repo.load("n"), stored);
  EXPECT_EQ(outboxRows(), queued);
  // The row is there although the save threw, because the conflict is committed before the
  // exception is raised.
  EXPECT_EQ(queryTexts(path, "SELECT note_id || ' ' || incoming || ' ' || current FROM conflicts"),
            std::vector<std::string>{"n " + writeCompact(stale.toJson()) + " " + writeCompact(stored.toJson())});

  // Nothing stored yet: the current side is the JSON text null.
  const LocalNote unknown("gone", "Lost", textDocument("x"), 1, kMarch1);
  // A note that is not stored counts as revision 0, so an incoming revision of 1 is a conflict and
  // does not create the note.
  EXPECT_THROW(repo.save(unknown), LocalRevisionConflict);
  EXPECT_EQ(queryTexts(path, "SELECT current FROM conflicts WHERE note_id = 'gone'"),
            std::vector<std::string>{"null"});
  EXPECT_EQ(repo.load("gone"), std::nullopt);
  EXPECT_EQ(outboxRows(), queued);
}

TEST_F(LocalRepositoryNotesTest, TwoThreadsSavingFromTheSameRevisionOneWins) {
  open().save(newNote("n"));
  const LocalNote base = *open().load("n");
  for (int round = 0; round < 5; ++round) {
    // Both writers of a round start from this revision, so at most one of them can match it.
    const LocalNote latest = *open().load("n");
    // Holds each writer until both have opened their repository, so that the saves really compete.
    std::latch start(2);
    std::atomic<int> saved{0}, conflicts{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        LocalNoteRepository repo = open();
        start.arrive_and_wait();
        try {
          // The revision is compared inside the transaction that writes, so the later writer finds
          // the winner's revision and gets a conflict instead of overwriting it.
          repo.save(LocalNote("n", "Writer " + std::to_string(i), base.document(), latest.revision(),
                              latest.updatedAt()));
          ++saved;
        } catch (const LocalRevisionConflict&) {
          ++conflicts;
        }
      });
    }
    // The latch and the counters belong to this round, so both threads have to end before the
    // round does.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(saved.load(), 1);
    EXPECT_EQ(conflicts.load(), 1);
    EXPECT_EQ(open().load("n")->revision(), latest.revision() + 1);
  }
  // One row from the first save and one from the winner of each of five rounds. The five losers
  // queue nothing but leave a conflict row each.
  EXPECT_EQ(outboxRows(), 6);
  EXPECT_EQ(conflictRows(), 5);
}

TEST_F(LocalRepositoryNotesTest, ListsNewestFirstByTheInstantThenById) {
  LocalNoteRepository repo = open();
  // One millisecond exactly, written with three fraction digits, and a later
  // instant inside the same millisecond, written with six.
  clock.set(kMarch1 + 123000);
  repo.save(newNote("early"));
  clock.set(kMarch1 + 123456);
  repo.save(newNote("late-b"));
  repo.save(newNote("late-a"));
  // The oldest note is saved last, so the order of saving cannot pass for the order of time.
  clock.set(kMarch1 - kDay);
  repo.save(newNote("oldest"));

  std::vector<std::string> ids;
  for (const LocalNote& note : repo.list()) ids.push_back(note.id());
  // Comparing the stored texts would go wrong here: 123456Z sorts before 123Z, because 4 comes
  // before Z, and early would lead the list. The two late notes share an instant and fall back to
  // id order.
  EXPECT_THAT(ids, ElementsAre("late-a", "late-b", "early", "oldest"));
  EXPECT_EQ(repo.load("missing"), std::nullopt);
  EXPECT_TRUE(repo.unreadableNoteIds().empty());
}

// A store large enough to be decoded on several threads: every readable
// note once, newest first with ties in id order, and the unreadable counted.
TEST_F(LocalRepositoryNotesTest, ListsALargeStoreInOrderWithTiesAndUnreadableRows) {
  LocalNoteRepository repo = open();
  std::vector<std::pair<std::int64_t, std::string>> expected;
  for (int i = 0; i < 600; ++i) {
    char id[16];
    // Three digits with leading zeros keep text order equal to numeric order.
    std::snprintf(id, sizeof id, "n-%03d", i);
    // Many notes share an instant.
    const std::int64_t at = kMarch1 + (i * 7919) % 23 * 1000;
    clock.set(at);
    repo.save(newNote(id, "Title " + std::to_string(i)));
    // The instant is negated so that a plain ascending sort gives newest first, with equal
    // instants in id order.
    expected.emplace_back(-at, id);
  }
  std::sort(expected.begin(), expected.end());
  // In id order these rows fall near the start, in the middle and at the very end of the listing.
  for (const char* bad : {"n-000x", "n-300x", "n-599x"}) {
    rawDb(path)
        .prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, '{not json')")
        .bind(1, std::string_view(bad))
        .bind(2, formatUtc(kMarch1))
        .run();
  }

  // Another decoding thread may start at 64 rows, the next at 128 and so on, up to the thread
  // limit, so 603 rows leave room for several.
  const LocalNoteListing listing = repo.listCountingUnreadable();
  EXPECT_EQ(listing.unreadableCount, 3);
  ASSERT_EQ(listing.notes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(listing.notes[i].id(), expected[i].second) << i;
    EXPECT_EQ(listing.notes[i].updatedAt(), -expected[i].first);
    // Cuts off the two leading characters and reads the number, so n-007 gives 7 and the title
    // Title 7. This ties each id to its own content.
    EXPECT_EQ(listing.notes[i].title(), "Title " + std::to_string(std::stoi(expected[i].second.substr(2))));
  }
  EXPECT_EQ(repo.list(), listing.notes);

  // What is made of each note, made on the decoding threads, keeps the list's order.
  const LocalListingOf<std::string> made =
      repo.listMadeCountingUnreadable([](LocalNote&& note) { return note.id() + "/" + note.title(); });
  EXPECT_EQ(made.unreadableCount, 3);
  ASSERT_EQ(made.notes.size(), listing.notes.size());
  for (std::size_t i = 0; i < made.notes.size(); ++i) {
    ASSERT_EQ(made.notes[i], listing.notes[i].id() + "/" + listing.notes[i].title()) << i;
  }
  // A failure of the making fails the listing.
  auto failing = [](LocalNote&& note) {
    // A FormatError from decoding merely counts the row as unreadable. An exception thrown by the
    // maker is kept and rethrown to the caller once the threads have been joined.
    if (note.id() == "n-420") throw StateError("cannot make n-420");
    return note.id();
  };
  try {
    (void)repo.listMadeCountingUnreadable(failing);
    FAIL() << "listed";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "cannot make n-420");
  }
}

// Rows whose record cannot be read: left out of the list, named by
// unreadableNoteIds, their metadata still listed but not readable alone.
struct UnreadableCase {
  std::string name;
  // The revision and time columns are set apart from the payload, which carries its own copies, so
  // a case can make them disagree.
  std::int64_t revision;
  std::string updatedAt;
  std::string payload;
  // When empty, the type of the exception is checked but not its text.
  std::string message;

  friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

// A record whose revision is the largest int64: the next save would wrap.
std::string recordAtTheLargestRevision() {
  std::string record = recordText("bad", 1, kMarch1);
  const std::string one = "\"revision\":1,";
  // The largest value has no successor in 64 bits, so a note carrying it could never be saved as
  // the next revision.
  record.replace(record.find(one), one.size(), "\"revision\":9223372036854775807,");
  return record;
}

class LocalRepositoryUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(LocalRepositoryUnreadableTest, IsReportedAndLeftAlone) {
  const UnreadableCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "notes.db";
  ManualClock clock(kMarch1);
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  repo.save(newNote("good"));
  repo.save(newNote("zzz"));
  rawDb(path)
      .prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES ('bad', ?, ?, ?)")
      .bind(1, c.revision)
      .bind(2, c.updatedAt)
      .bind(3, c.payload)
      .run();

  try {
    repo.load("bad");
    FAIL() << "loaded";
  } catch (const FormatError& e) {
    if (!c.message.empty()) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(repo.list().size(), 2u);
  // The bad row comes first in id order, so reading has to go on past it to reach the two good
  // ones.
  EXPECT_THAT(repo.unreadableNoteIds(), ElementsAre("bad"));
  const LocalNoteListing listing = repo.listCountingUnreadable();
  EXPECT_EQ(listing.notes, repo.list());
  EXPECT_EQ(listing.unreadableCount, 1);
  const auto metadata = repo.listMetadata();
  EXPECT_EQ(metadata.size(), 3u);
  // Listing metadata does not decode the note itself, so the damaged one still appears with the
  // default values.
  EXPECT_EQ(metadata.at("bad"), LocalNoteMetadata::defaultValue());
  EXPECT_THROW(repo.metadataFor("bad"), FormatError);
  // Saving loads the stored note first, and that fails before revisions are compared. The damaged
  // row is therefore neither overwritten nor copied into the conflicts.
  EXPECT_THROW(repo.save(LocalNote("bad", "t", textDocument("x"), 1, kMarch1)), FormatError);
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM conflicts"), 0);
}

// TimeDisagrees names the same instant without the milliseconds, so the header is compared as
// text. RevisionAtTheMaximum has the same number in column and payload, which gets it past the
// header comparison to the check on the record itself.
INSTANTIATE_TEST_SUITE_P(
    Payloads, LocalRepositoryUnreadableTest,
    ::testing::Values(
        UnreadableCase{"NotJson", 1, "2025-03-01T10:00:00.000Z", "{not json", ""},
        UnreadableCase{"ForeignRecord", 1, "2025-03-01T10:00:00.000Z", "{\"format\":\"other\"}",
                       "Unsupported local note record"},
        UnreadableCase{"RevisionDisagrees", 2, "2025-03-01T10:00:00.000Z", recordText("bad", 1, kMarch1),
                       "Stored note header mismatch"},
        UnreadableCase{"TimeDisagrees", 1, "2025-03-01T10:00:00Z", recordText("bad", 1, kMarch1), "Stored note header mismatch"},
        UnreadableCase{"IdDisagrees", 1, "2025-03-01T10:00:00.000Z", recordText("other", 1, kMarch1),
                       "Stored note header mismatch"},
        UnreadableCase{"RevisionAtTheMaximum", INT64_MAX, "2025-03-01T10:00:00.000Z",
                       recordAtTheLargestRevision(), "Invalid local note header"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvadel

namespace corvadel {
namespace {

using namespace testing_store;

// Other devices' records: a UTF-16 writer's lone surrogate reads as U+FFFD;
// a record nested past the reader's bound is unreadable, not a crash.
TEST(LocalRepositoryForeignRecords, LoneSurrogateReadsAsReplacementAndDeepNestingIsUnreadable) {
  TempDir dir;
  const auto path = dir / "notes.db";
  ManualClock clock(kMarch1);
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  repo.save(LocalNote("good", "t", textDocument("x")));

  std::string surrogate = recordText("surrogate", 1, kMarch1);
  // The doubled backslash puts the escape itself into the JSON text, so the parser meets it and
  // not the C++ compiler.
  surrogate.replace(surrogate.find("Body"), 4, "Bo\\ud800dy");
  // The brackets balance, so the text is well-formed JSON and its depth is what makes the reader
  // refuse it.
  const std::string deep = std::string(80 * 1000, '[') + std::string(80 * 1000, ']');
  for (const auto& [id, payload] : {std::pair{"surrogate", surrogate}, std::pair{"deep", deep}}) {
    rawDb(path)
        .prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, 1, ?, ?)")
        .bind(1, std::string_view(id))
        .bind(2, formatUtc(kMarch1))
        .bind(3, payload)
        .run();
  }

  const std::optional<LocalNote> read = repo.load("surrogate");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->document().blocks()[0].plainText(), "Bo\uFFFDdy");
  EXPECT_EQ(repo.list().size(), 2u);
  EXPECT_THAT(repo.unreadableNoteIds(), ::testing::ElementsAre("deep"));
  // The repaired note can be edited like any other: it was read at revision 1 and is saved as
  // revision 2.
  EXPECT_EQ(repo.save(*read).revision(), 2);
  EXPECT_THROW(repo.load("deep"), FormatError);
}

}  // namespace
}  // namespace corvadel
