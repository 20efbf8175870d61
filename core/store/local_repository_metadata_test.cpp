/*
 * Checks how a note's metadata is changed, stored, queued for syncing and read back. The first
 * group of tests shares a fixture that opens a repository on a temporary database, saves one note
 * and then compares what the repository returns with what SQL finds in the same file. A second,
 * parameterised group damages a stored metadata row directly and expects the readers to refuse it.
 * Time comes from a manual clock, so the expected timestamps are exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;

// The members are initialised in the order they are declared: the path needs the directory, and
// the repository needs both path and clock. Destruction runs the other way, so the repository goes
// before the directory that holds its file.
class LocalRepositoryMetadataTest : public ::testing::Test {
 protected:
  // This save queues a change of its own, so the outbox already holds one row when a test body
  // starts, and the newest-row queries have something to return.
  void SetUp() override { repo.save(LocalNote("n", "Plan", textDocument("Go"))); }

  std::int64_t outboxRows() { return queryInt(path, "SELECT COUNT(*) FROM sync_outbox"); }
  // The shared metadata part of the newest queued change.
  std::string lastQueuedMetadata() {
    const Json payload = parseJsonStrict(
        queryTexts(path, "SELECT payload FROM sync_outbox ORDER BY sequence DESC LIMIT 1").front(), "payload");
    Json shared = Json::object();
    // Copying the keys in a fixed order leaves out the mutation id, title and document, so a step
    // can be compared with one short literal.
    for (const char* key : {"status", "color", "reminder_at", "board", "tags"}) shared[key] = payload.at(key);
    return writeCompact(shared);
  }

  TempDir dir;
  std::filesystem::path path = dir / "notes.db";
  ManualClock clock{kMarch1};
  // The repository reads the test's own clock, so moving the clock in a test changes the times
  // stored by later edits.
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
};

TEST_F(LocalRepositoryMetadataTest, ColourChangeQueuesTheWholeChangeWithTheOlderColourName) {
  repo.setMetadata("n", {.color = "sky"});
  // The mutation id differs from change to change, so it is read from the row and spliced into the
  // expected text.
  const std::string mutationId =
      queryTexts(path, "SELECT mutation_id FROM sync_outbox ORDER BY sequence DESC LIMIT 1").front();
  // The comparison is on the raw text, so it also fixes the key order. The colour set as sky is
  // queued as blue.
  EXPECT_EQ(queryTexts(path, "SELECT payload FROM sync_outbox ORDER BY sequence DESC LIMIT 1").front(),
            "{\"mutation_id\":\"" + mutationId +
                "\",\"note_id\":\"n\",\"title\":\"Plan\",\"document\":{\"format\":\"corvadel-document\","
                "\"version\":1,\"blocks\":[{\"id\":\"b1\",\"kind\":\"paragraph\",\"runs\":[{\"text\":\"Go\","
                "\"marks\":{}}]}]},\"status\":\"active\",\"color\":\"blue\",\"reminder_at\":null,"
                "\"board\":null,\"tags\":[]}");
  // One row comes from the save in SetUp and one from the colour change.
  EXPECT_EQ(outboxRows(), 2);
}

// One note taken through a sequence of edits: what each stores, and what it
// queues (nothing for the pin, a full snapshot otherwise).
struct MetadataStep {
  std::string name;
  // A field left out keeps its stored value. A field given as nullopt clears it, as the step that
  // clears the reminder shows.
  MetadataChanges changes;
  std::string queued;  // the shared part of the queued change; empty: nothing queued
  // The complete metadata after the step, including what earlier steps left behind.
  LocalNoteMetadata expected;
};

TEST_F(LocalRepositoryMetadataTest, EachEditStoresItsValueAndQueuesWhatOtherDevicesSee) {
  // The steps build on each other, so their order matters: repeating the same values queues
  // nothing because the colour, pin and tags were set before. Tags are stripped of the hash sign,
  // lower-cased, merged and sorted, so #Garden, errands, garden becomes errands, garden.
  const std::vector<MetadataStep> steps = {
      {"pin alone", {.pinned = true}, "", LocalNoteMetadata("butter", LocalNoteStatus::active, std::nullopt, true)},
      {"colour",
       {.color = "cloud"},
       R"({"status":"active","color":"sand","reminder_at":null,"board":null,"tags":[]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true)},
      {"board normalised",
       {.board = "  Home   projects "},
       R"({"status":"active","color":"sand","reminder_at":null,"board":"Home projects","tags":[]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true, std::nullopt, "Home projects")},
      {"tags normalised",
       {.tags = std::vector<std::string>{"#Garden", "errands", "garden"}},
       R"({"status":"active","color":"sand","reminder_at":null,"board":"Home projects","tags":["errands","garden"]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true, std::nullopt, "Home projects",
                         {"errands", "garden"})},
      {"reminder",
       {.reminderAt = kMarch1 + kDay},
       R"({"status":"active","color":"sand","reminder_at":"2025-03-02T10:00:00.000Z","board":"Home projects","tags":["errands","garden"]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true, kMarch1 + kDay, "Home projects",
                         {"errands", "garden"})},
      {"same values again", {.color = "cloud", .pinned = true, .tags = std::vector<std::string>{"garden", "errands"}},
       "",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true, kMarch1 + kDay, "Home projects",
                         {"errands", "garden"})},
      {"blank board clears it",
       {.board = " \t "},
       R"({"status":"active","color":"sand","reminder_at":"2025-03-02T10:00:00.000Z","board":null,"tags":["errands","garden"]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, true, kMarch1 + kDay, std::nullopt,
                         {"errands", "garden"})},
      {"clear reminder, unpin",
       {.pinned = false, .reminderAt = std::nullopt},
       R"({"status":"active","color":"sand","reminder_at":null,"board":null,"tags":["errands","garden"]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, false, std::nullopt, std::nullopt,
                         {"errands", "garden"})},
      {"nothing given", {}, "",
       LocalNoteMetadata("cloud", LocalNoteStatus::active, std::nullopt, false, std::nullopt, std::nullopt,
                         {"errands", "garden"})},
      {"archive",
       {.status = LocalNoteStatus::archived},
       R"({"status":"archived","color":"sand","reminder_at":null,"board":null,"tags":["errands","garden"]})",
       LocalNoteMetadata("cloud", LocalNoteStatus::archived, kMarch1, false, std::nullopt, std::nullopt,
                         {"errands", "garden"})},
  };
  for (const MetadataStep& step : steps) {
    SCOPED_TRACE(step.name);
    // Counted anew for each step, so a step is judged by the rows it adds itself and not by a
    // running total.
    const std::int64_t before = outboxRows();
    EXPECT_EQ(repo.setMetadata("n", step.changes), step.expected);
    // The returned value could be right without having been stored, so it is read back as well.
    EXPECT_EQ(repo.metadataFor("n"), step.expected);
    if (step.queued.empty()) {
      EXPECT_EQ(outboxRows(), before);
    } else {
      EXPECT_EQ(outboxRows(), before + 1);
      EXPECT_EQ(lastQueuedMetadata(), step.queued);
    }
  }
  // The query has no filter, so it also shows that the repeated edits left a single metadata row
  // for the note.
  EXPECT_EQ(queryTexts(path, "SELECT tags FROM note_metadata"), std::vector<std::string>{"[\"errands\",\"garden\"]"});
}

TEST_F(LocalRepositoryMetadataTest, StatusTimeFollowsChangesOfPlace) {
  // One second after the save, so a status time taken from the saving of the note would not match.
  clock.set(kMarch1 + kSecond);
  EXPECT_EQ(repo.setMetadata("n", {.status = LocalNoteStatus::trash}).statusAt(), kMarch1 + kSecond);
  clock.advance(kDay);
  // A day later the note is moved to the trash again. It is already there, so the first time
  // stays.
  EXPECT_EQ(repo.setMetadata("n", {.status = LocalNoteStatus::trash}).statusAt(), kMarch1 + kSecond);
  EXPECT_EQ(repo.setMetadata("n", {.color = "sage"}).statusAt(), kMarch1 + kSecond);
  // An active note has no status time, so restoring it clears the old one.
  EXPECT_EQ(repo.setMetadata("n", {.status = LocalNoteStatus::active}).statusAt(), std::nullopt);
  // In SQL, joining text with NULL gives NULL, so coalesce puts a word in place of the missing
  // time.
  EXPECT_EQ(queryTexts(path, "SELECT status || ' ' || coalesce(status_at, 'none') FROM note_metadata"),
            std::vector<std::string>{"active none"});
  clock.advance(kSecond);
  // The clock was set to one second past the start, then moved on by a day and by another second,
  // which adds up to a day and two seconds.
  EXPECT_EQ(repo.setMetadata("n", {.status = LocalNoteStatus::archived}).statusAt(),
            kMarch1 + 2 * kSecond + kDay);
  EXPECT_EQ(queryTexts(path, "SELECT status_at FROM note_metadata"),
            std::vector<std::string>{"2025-03-02T10:00:02.000Z"});
}

TEST_F(LocalRepositoryMetadataTest, RefusedEditsWriteNothing) {
  const std::int64_t queued = outboxRows();
  try {
    // The name yellow belongs to the queued form of a colour and is not accepted as a stored one.
    repo.setMetadata("n", {.color = "yellow"});
    FAIL() << "stored an older colour name";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid note metadata");
  }
  try {
    repo.setMetadata("missing", {.pinned = true});
    FAIL() << "stored metadata of a missing note";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Note does not exist");
  }
  EXPECT_THROW(repo.metadataFor("missing"), StateError);
  // Saving a note creates no metadata row, so the table is still empty here, and the defaults read
  // below come from the missing row.
  EXPECT_EQ(queryInt(path, "SELECT COUNT(*) FROM note_metadata"), 0);
  EXPECT_EQ(outboxRows(), queued);
  EXPECT_EQ(repo.metadataFor("n"), LocalNoteMetadata::defaultValue());
}

TEST_F(LocalRepositoryMetadataTest, ListsEveryStoredNote) {
  repo.save(newNote("other"));
  repo.setMetadata("other", {.color = "lilac", .status = LocalNoteStatus::trash});
  repo.save(newNote("a"));  // stored last, listed first
  const auto all = repo.listMetadata();
  // Two of the three notes have no metadata row and are listed with the default values.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.at("n"), LocalNoteMetadata::defaultValue());
  EXPECT_EQ(all.at("a"), LocalNoteMetadata::defaultValue());
  EXPECT_EQ(all.at("other"), LocalNoteMetadata("lilac", LocalNoteStatus::trash, kMarch1));
  EXPECT_EQ(repo.listMetadataSorted(), (FlatMap<std::string, LocalNoteMetadata>(all)));
  // One note's entry: the same, and none for a note not stored even with a row left behind.
  rawDb(path).exec("INSERT INTO note_metadata (note_id, color, status) VALUES ('gone', 'sky', 'active')");
  for (const char* id : {"a", "n", "other"}) EXPECT_EQ(repo.listedMetadataFor(id), all.at(id)) << id;
  // The row inserted above has metadata but no note, so it yields nothing. An unknown id gives
  // nullopt here, whereas metadataFor throws.
  EXPECT_EQ(repo.listedMetadataFor("gone"), std::nullopt);
  EXPECT_EQ(repo.listedMetadataFor("missing"), std::nullopt);
}

TEST_F(LocalRepositoryMetadataTest, TheFullTagListReadsBackAndOneMoreIsRefused) {
  std::vector<std::string> tags;
  // The numbers run from 10 to 29, so text order equals numeric order and the sorted list read
  // back equals the one given.
  for (int i = 0; i < 20; ++i) tags.push_back("t" + std::to_string(10 + i));
  repo.setMetadata("n", {.tags = tags});
  EXPECT_EQ(repo.metadataFor("n").tags(), tags);
  EXPECT_EQ(repo.listMetadata().at("n").tags(), tags);

  // It sorts after t29, so the list stays in order and its length of 21 is the one thing wrong
  // with it.
  tags.push_back("t99");
  // Written with plain SQL, past the repository's own checks, so that reading has to refuse it.
  rawDb(path).exec("UPDATE note_metadata SET tags = '" + writeCompact(Json(tags)) + "'");
  try {
    repo.metadataFor("n");
    FAIL() << "read 21 tags";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid note labels");
  }
  EXPECT_THROW(repo.listMetadata(), FormatError);
  EXPECT_THROW(repo.listMetadataSorted(), FormatError);
}

// Damaged metadata rows fail the note's metadata and the whole listing.
struct DamagedRowCase {
  std::string name;
  std::string assignments;  // SET clause applied to a valid row
  std::string message;      // empty: the decoder's own message

  // Lets GoogleTest print the case name in place of the bytes of the struct.
  friend void PrintTo(const DamagedRowCase& c, std::ostream* os) { *os << c.name; }
};

class LocalRepositoryDamagedMetadataTest : public ::testing::TestWithParam<DamagedRowCase> {};

TEST_P(LocalRepositoryDamagedMetadataTest, FailsReading) {
  const DamagedRowCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "notes.db";
  ManualClock clock(kMarch1);
  LocalNoteRepository repo = LocalNoteRepository::open(path, clock);
  repo.save(newNote("n"));
  repo.save(newNote("fine"));
  // Creates the metadata row. Without it the UPDATE below would match nothing and the note would
  // read as default.
  repo.setMetadata("n", {.pinned = true});
  rawDb(path).exec("UPDATE note_metadata SET " + c.assignments + " WHERE note_id = 'n'");

  // Three ways of reading, one per pass. Each has to throw, since FAIL ends the test as soon as
  // one returns.
  for (int i = 0; i < 3; ++i) {
    try {
      if (i == 0) repo.listMetadata();
      if (i == 1) repo.metadataFor("n");
      if (i == 2) repo.listedMetadataFor("n");
      FAIL() << "read";
    } catch (const FormatError& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  // A damaged row harms reading its own note but not that of a neighbour, although the listing as
  // a whole fails.
  EXPECT_EQ(repo.metadataFor("fine"), LocalNoteMetadata::defaultValue());
  EXPECT_EQ(repo.listedMetadataFor("fine"), LocalNoteMetadata::defaultValue());
}

// The assignments start from a valid active row, so ActiveWithTime needs to set no more than the
// time. The name also becomes part of the test name, so it has to be made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocalRepositoryDamagedMetadataTest,
    ::testing::Values(DamagedRowCase{"TagsNotJson", "tags = '[oops'", ""},
                      DamagedRowCase{"TagsNotAList", "tags = '{}'", "Invalid note labels"},
                      DamagedRowCase{"TagNotNormal", "tags = '[\"Big\"]'", "Invalid note labels"},
                      DamagedRowCase{"TagsUnsorted", "tags = '[\"b\",\"a\"]'", "Invalid note labels"},
                      DamagedRowCase{"BoardNotNormal", "board = ' padded'", "Invalid note labels"},
                      DamagedRowCase{"StatusTimeNotCanonical",
                                     "status = 'trash', status_at = '2025-03-01T10:00:00Z'",
                                     "Invalid note metadata"},
                      DamagedRowCase{"TrashWithoutTime", "status = 'trash', status_at = NULL",
                                     "Invalid note metadata"},
                      DamagedRowCase{"ActiveWithTime", "status_at = '2025-03-01T10:00:00.000Z'",
                                     "Invalid note metadata"},
                      DamagedRowCase{"ReminderNotATime", "reminder_at = 'tomorrow'", "Invalid note metadata"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvadel
