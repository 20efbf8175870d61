// An editor in a process of its own, typed into at a random pace and killed
// with SIGKILL at random moments: after every restart the note or its
// recovered draft holds every character that had reached either, and nothing
// that was never typed.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "app/editor/editable_text.h"
#include "app/editor/pending_draft_journal.h"
#include "core/store/local_repository.h"
#include "core/support/utf16.h"
#include "testing/gtk/x11_windows.h"
#include "testing/core/build_paths.h"

namespace corvadel::app {
namespace {

namespace t = corvadel::testing;

// Gives the first row of SQLite's integrity check, "ok" for a sound database. A failed open,
// prepare or step leaves the string empty, so the caller's comparison with "ok" fails for those as
// well.
std::string integrityCheck(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // Outside the inner test because finalizing a null statement does nothing, and before the
    // close because a connection with a live statement refuses to close.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

TEST(NoteEditorCrash, AKilledEditorKeepsEveryCharacterThatReachedTheDraftOrTheStore) {
  t::TempDir data;
  const std::string id = "crash-note";
  const auto store = data.path() / "notes.db";
  const auto ready = data.path() / "ready";
  PendingDraftJournal journal(data.path());
  const unsigned seed = std::random_device{}();
  // Printed with a failure: the same seed gives the same letters, pauses and waits again, though
  // not the same timing between the processes.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The text recovered after the last round that passed. The next editor starts from it and the
  // new keys land behind it.
  std::u16string known;
  std::int64_t lastRevision = 0;
  int roundsWithDraft = 0;
  int roundsWithSave = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The last round's marker has to go first, or the wait below would end before this editor is
    // up.
    std::filesystem::remove(ready);
    t::ChildProcess driver({(corvadel::testing::buildTree() / "testing" / "corvadel_test_note_editor_driver").string(), data.path().string(), id,
                            ready.string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the editor did not start";

    std::string typed;
    std::uniform_int_distribution<int> length(8, 40);
    std::uniform_int_distribution<int> letter(0, 26);
    for (int i = length(random); i > 0; --i) {
      int c = letter(random);
      typed += c == 26 ? ' ' : static_cast<char>('a' + c);
    }
    const int delay = std::uniform_int_distribution<int>(5, 60)(random);
    t::ChildProcess typer({"xdotool", "type", "--delay", std::to_string(delay), typed});
    // The nominal typing time plus 900 ms: 20 characters at 30 ms give 600 + 900 = 1500, so the
    // kill falls between 20 and 1500 ms, amid the keys or after them.
    const int span = static_cast<int>(typed.size()) * delay + 900;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, span)(random)));
    ::kill(driver.pid(), SIGKILL);
    driver.stop();
    typer.stop();
    // A typer stopped between a key's press and its release leaves the key
    // down, and the server would repeat it into the next round's window.
    std::string keys;
    for (char c = 'a'; c <= 'z'; ++c) keys += std::string(" ") + c;
    t::runCommand("xdotool keyup" + keys + " space");

    std::optional<LocalNote> note;
    if (std::filesystem::exists(store)) {
      EXPECT_EQ(integrityCheck(store), "ok");
      note = LocalNoteRepository::open(store).load(id);
    }
    std::optional<PendingLocalDraft> draft = journal.read(id);
    // A draft goes before the stored note, and with neither the text counts as empty.
    std::u16string now = draft ? editableText(draft->document()) : note ? editableText(note->document()) : u"";
    roundsWithDraft += draft ? 1 : 0;
    const std::int64_t revision = note ? note->revision() : 0;
    roundsWithSave += revision > lastRevision ? 1 : 0;
    EXPECT_GE(revision, lastRevision) << "no revision is lost";
    EXPECT_EQ(now.substr(0, known.size()), known) << "what had reached the draft or the store is kept";
    // What was recovered must be a prefix of this. With "ab" known and "cde" typed, "ab" and "abc"
    // pass, while "abd" fails here and "a" fails the check before.
    const std::u16string possible = known + text::toUtf16(typed);
    EXPECT_EQ(possible.substr(0, now.size()), now) << "nothing that was not typed: " << text::toUtf8(now);
    // A wrong text would be a false base for the rounds after it, so the loop ends here.
    if (now.size() > possible.size() || now.substr(0, known.size()) != known) break;
    known = now;
    lastRevision = revision;
  }
  // Without these the test could pass on rounds that never saved or never left a draft.
  EXPECT_GT(roundsWithSave, 0) << "some rounds lasted past a save";
  EXPECT_GT(roundsWithDraft, 0) << "some rounds were killed with unsaved keys";
  EXPECT_FALSE(known.empty());
}

}  // namespace
}  // namespace corvadel::app
