/*
 * Checks recovery drafts against real files in a temporary folder: their exact bytes and names,
 * the header limits, which files are refused or skipped, and when a draft may be deleted. Tests
 * either store drafts through the journal or plant raw bytes beside it, then look at both the
 * returned values and what is left on disk. Planted files bypass the journal's own checks, so
 * contents it would not write itself can reach its readers. The last test covers the start-up
 * filter that compares drafts with saved notes.
 */
#include "app/editor/pending_draft_journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/support/errors.h"
#include "core/support/ids.h"

namespace corvadel::app {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class PendingDraftJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvadel-drafts-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern holds the real folder name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("CORVADEL_ALPHA_DATA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown. Symbolic
    // links are removed as links, so their targets, such as /dev/zero, are not touched.
    fs::remove_all(dir_, ignored);
  }

  // Replaces the whole content of an existing file, but does not create folders: a test that
  // plants a file in the journal folder has to create that folder first.
  static void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sorted because a directory iterator gives no fixed order, while the tests compare whole lists.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// One paragraph with a single bold run. Passing another text gives a document that differs in that
// text alone.
NoteDocument sampleDocument(std::string text = "hi") {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph,
                                 {NoteRun(std::move(text), NoteMarks{{"bold", true}})})});
}

// Yields a marker text when nothing was thrown, so a missing failure shows up as a plain mismatch
// against the expected message.
std::string messageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST_F(PendingDraftJournalTest, WritesTheExactFileAndReadsItBack) {
  PendingDraftJournal journal(dir_);
  EXPECT_FALSE(fs::exists(journal.folder()));  // nothing touched yet
  // The title mixes a two-byte UTF-8 character, which must reach the file as it is, with a quote,
  // which must be escaped.
  PendingLocalDraft draft("abc", 3, "T\xC3\xAFt\"le", sampleDocument());
  journal.write(draft);
  EXPECT_EQ(journal.fileFor("abc"), dir_ / "pending_drafts" / "YWJj.json");
  EXPECT_EQ(readFile(journal.fileFor("abc")),
            "{\"format\":\"corvadel-alpha-pending-draft\",\"version\":1,\"id\":\"abc\","
            "\"baseRevision\":3,\"title\":\"T\xC3\xAFt\\\"le\",\"document\":{\"format\":"
            "\"corvadel-document\",\"version\":1,\"blocks\":[{\"id\":\"b1\",\"kind\":\"paragraph\","
            "\"runs\":[{\"text\":\"hi\",\"marks\":{\"bold\":true}}]}]}}");
  EXPECT_EQ(journal.read("abc"), draft);
  // A rewrite replaces it and leaves no temporary file.
  PendingLocalDraft newer("abc", 3, "New", sampleDocument("there"));
  journal.write(newer);
  EXPECT_EQ(journal.read("abc"), newer);
  EXPECT_EQ(names(journal.folder()), std::vector<std::string>{"YWJj.json"});
  EXPECT_EQ(journal.read("missing"), std::nullopt);
}

TEST_F(PendingDraftJournalTest, FileNamesAreFlatUrlSafeBase64) {
  PendingDraftJournal journal(dir_);
  // Used unencoded, several of these ids would leave the folder or name a subfolder. The others
  // cover multi-byte characters and a generated id.
  for (std::string id : {std::string("../../etc/passwd"), std::string("a/b.c"),
                         std::string("caf\xC3\xA9 \xF0\x9F\x98\x80?"), std::string(".."), newHexId()}) {
    fs::path file = journal.fileFor(id);
    EXPECT_EQ(file.parent_path(), journal.folder()) << id;
    std::string name = file.filename().string();
    std::string stem = name.substr(0, name.size() - 5);
    EXPECT_EQ(name.substr(name.size() - 5), ".json");
    EXPECT_EQ(stem.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << name;
    // Decoding gives back the full id, so two different ids cannot share one draft file.
    EXPECT_EQ(base64UrlDecodeNoPad(stem), id);
  }
  // 43 characters stand for 32 id bytes: ten groups of three bytes give 40 characters and the last
  // two bytes give 3, without padding. The other 5 are ".json".
  EXPECT_EQ(journal.fileFor(newHexId()).filename().string().size(), 43u + 5u);
  EXPECT_EQ(messageOf([&] { journal.fileFor(" \t"); }), "Empty note ID");
  EXPECT_EQ(messageOf([&] { journal.fileFor(""); }), "Empty note ID");
}

TEST_F(PendingDraftJournalTest, DraftHeaderRules) {
  std::string emoji250;
  for (int i = 0; i < 250; ++i) emoji250 += "\xF0\x9F\x98\x80";
  EXPECT_NO_THROW(PendingLocalDraft("n", 0, std::string(500, 'a'), sampleDocument()));
  // Each emoji is four UTF-8 bytes but two UTF-16 units, so 250 of them are 1000 bytes and exactly
  // 500 units. One more "a" below makes 501 and is refused, which shows that the limit counts
  // neither bytes nor characters.
  EXPECT_NO_THROW(PendingLocalDraft("n", 0, emoji250, sampleDocument()));
  for (auto make : std::vector<std::function<void()>>{
           [] { PendingLocalDraft(" ", 0, "", sampleDocument()); },
           [] { PendingLocalDraft("n", -1, "", sampleDocument()); },
           [] { PendingLocalDraft("n", 0, std::string(501, 'a'), sampleDocument()); },
           [&] { PendingLocalDraft("n", 0, emoji250 + "a", sampleDocument()); },
       }) {
    EXPECT_EQ(messageOf(make), "Invalid pending draft header");
  }
}

TEST_F(PendingDraftJournalTest, BadFilesAreCountedUnreadable) {
  // Serves only to work out file names; each case below gets a journal of its own.
  PendingDraftJournal probe(dir_);
  const std::string good = writeCompact(PendingLocalDraft("abc", 1, "t", sampleDocument()).toJson());
  const std::string document = writeCompact(sampleDocument().toJson());
  // Pastes its arguments in unescaped and unchecked, so number forms such as 1.0 and broken UTF-8
  // reach the reader exactly as given.
  auto draftText = [&](const std::string& id, const std::string& version, const std::string& revision,
                       const std::string& title, const std::string& extra = "") {
    return "{\"format\":\"corvadel-alpha-pending-draft\",\"version\":" + version + ",\"id\":\"" + id +
           "\",\"baseRevision\":" + revision + ",\"title\":\"" + title + "\",\"document\":" + document +
           extra + "}";
  };
  struct Case {
    std::string name;
    std::string file;  // name inside the folder
    std::string bytes;
  };
  const std::string abc = probe.fileFor("abc").filename().string();
  const std::vector<Case> cases = {
      {"an extra key", abc, draftText("abc", "1", "1", "t", ",\"extra\":1")},
      {"version 2", abc, draftText("abc", "2", "1", "t")},
      {"version 1.0", abc, draftText("abc", "1.0", "1", "t")},
      {"a negative base revision", abc, draftText("abc", "1", "-1", "t")},
      {"a fractional base revision", abc, draftText("abc", "1", "1.5", "t")},
      {"a 501-unit title", abc, draftText("abc", "1", "1", std::string(501, 'x'))},
      {"a name that does not match the id", probe.fileFor("abd").filename().string(), good},
      {"invalid UTF-8", abc, draftText("abc", "1", "1", "\xC3(")},
      {"a non-object", abc, "[1,2]"},
      {"malformed JSON", abc, good.substr(0, good.size() - 1)},
      {"a missing key", abc,
       "{\"format\":\"corvadel-alpha-pending-draft\",\"version\":1,\"id\":\"abc\",\"baseRevision\":1,"
       "\"document\":" + document + "}"},
      {"a bad document", abc,
       "{\"format\":\"corvadel-alpha-pending-draft\",\"version\":1,\"id\":\"abc\",\"baseRevision\":1,"
       "\"title\":\"t\",\"document\":{\"format\":\"corvadel-document\",\"version\":1,\"blocks\":[]}}"},
      {"an empty file", abc, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate data folder for each case, since bad files stay where they are and would
    // otherwise add to the next case's count.
    fs::path dataDir = dir_ / std::to_string(n++);
    PendingDraftJournal journal(dataDir);
    fs::create_directories(journal.folder());
    writeFile(journal.folder() / c.file, c.bytes);
    PendingDraftScan scan = journal.scan();
    EXPECT_TRUE(scan.drafts.empty());
    EXPECT_EQ(scan.unreadableCount, 1u);
    EXPECT_TRUE(fs::exists(journal.folder() / c.file));  // left where it is
  }
  // The control: the good text is read.
  PendingDraftJournal journal(dir_ / "good");
  fs::create_directories(journal.folder());
  // The same bytes as in the mismatched name case, now under their own id's name, so the name
  // alone made that case fail.
  writeFile(journal.fileFor("abc"), good);
  EXPECT_EQ(journal.scan().drafts.size(), 1u);
}

TEST_F(PendingDraftJournalTest, LeftoversFoldersAndLinksAreNeitherListedNorCounted) {
  PendingDraftJournal journal(dir_);
  PendingLocalDraft draft("abc", 0, "t", sampleDocument());
  journal.write(draft);
  // Shaped like the temporary file of an interrupted write. Its last extension is not ".json", so
  // the broken content must not count as unreadable.
  writeFile(journal.folder() / "YWJj.json.part-4242-17", "{");
  fs::create_directories(journal.folder() / "Zm9v.json");
  // The link's target is a valid draft whose id fits the link's name, so only its being a link can
  // keep it out of the scan.
  writeFile(dir_ / "elsewhere.json", writeCompact(PendingLocalDraft("bar", 0, "t", sampleDocument()).toJson()));
  fs::create_symlink(dir_ / "elsewhere.json", journal.folder() / "YmFy.json");
  fs::create_symlink(dir_ / "nowhere", journal.folder() / "YmF6.json");
  writeFile(journal.folder() / "notes.txt", "not a draft");
  PendingDraftScan scan = journal.scan();
  ASSERT_EQ(scan.drafts.size(), 1u);
  EXPECT_EQ(scan.drafts[0], draft);
  EXPECT_EQ(scan.unreadableCount, 0u);

  PendingDraftJournal empty(dir_ / "nothing-here");
  PendingDraftScan none = empty.scan();
  EXPECT_TRUE(none.drafts.empty());
  EXPECT_EQ(none.unreadableCount, 0u);
}

TEST_F(PendingDraftJournalTest, ReadRefusesADraftOfAnotherNote) {
  PendingDraftJournal journal(dir_);
  fs::create_directories(journal.folder());
  // A valid draft of "abd" under the name for "abc": it parses, and fails only when the ids are
  // compared.
  writeFile(journal.fileFor("abc"), writeCompact(PendingLocalDraft("abd", 0, "t", sampleDocument()).toJson()));
  EXPECT_EQ(messageOf([&] { journal.read("abc"); }), "Draft identity mismatch");
  writeFile(journal.fileFor("abc"), "{}");
  EXPECT_EQ(messageOf([&] { journal.read("abc"); }), "Unsupported pending draft");
}

// The journal reads only regular files of its own: no FIFO (which would block
// forever), no link (to a device that reads without end), no file past the
// largest draft.
TEST_F(PendingDraftJournalTest, ReadRefusesFifosLinksAndOversizedFiles) {
  PendingDraftJournal journal(dir_);
  fs::create_directories(journal.folder());
  const fs::path file = journal.fileFor("abc");
  // No writer ever opens this FIFO, so a plain blocking open would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_THROW(journal.read("abc"), std::system_error);
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_THROW(journal.read("abc"), std::system_error);
  fs::remove(file);
  const std::string draft = writeCompact(PendingLocalDraft("abc", 0, "t", sampleDocument()).toJson());
  // JSON allows trailing white space, so the padded text would still parse and its length is the
  // only reason for refusal.
  writeFile(file, draft + std::string(PendingDraftJournal::kMaxFileBytes, ' '));
  EXPECT_THROW(journal.read("abc"), std::system_error);
  // An oversized regular file is counted, whereas a scan passes over links without counting them.
  EXPECT_EQ(journal.scan().unreadableCount, 1u);
  // Padded to exactly the limit, which is still accepted; one byte more would be too long.
  writeFile(file, draft + std::string(PendingDraftJournal::kMaxFileBytes - draft.size(), ' '));
  EXPECT_EQ(journal.read("abc")->title(), "t");
}

TEST_F(PendingDraftJournalTest, ClearIfUnchanged) {
  PendingDraftJournal journal(dir_);
  PendingLocalDraft draft("abc", 2, "t", sampleDocument());
  EXPECT_NO_THROW(journal.clearIfUnchanged(draft));  // no file
  // Same id and therefore the same file, with only the title different: that is enough to block
  // the deletion.
  journal.write(PendingLocalDraft("abc", 2, "other", sampleDocument()));
  // Caught by type instead of through messageOf, because both the StateError class and its printed
  // form with the "Bad state: " prefix matter here.
  try {
    journal.clearIfUnchanged(draft);
    ADD_FAILURE() << "expected a state failure";
  } catch (const StateError& e) {
    EXPECT_EQ(printedText(e), "Bad state: The recovery draft changed during save");
  }
  EXPECT_TRUE(fs::exists(journal.fileFor("abc")));
  journal.write(draft);
  journal.clearIfUnchanged(draft);
  EXPECT_FALSE(fs::exists(journal.fileFor("abc")));
}

TEST_F(PendingDraftJournalTest, FailedWriteKeepsTheEarlierDraft) {
  PendingDraftJournal journal(dir_);
  PendingLocalDraft first("abc", 0, "first", sampleDocument());
  journal.write(first);
  // A folder in the way of another note's draft makes the rename fail.
  fs::create_directories(journal.fileFor("xyz") / "inside");
  EXPECT_THROW(journal.write(PendingLocalDraft("xyz", 0, "t", sampleDocument())), std::exception);
  // The second name is the obstructing folder; a leftover temporary file would appear as a third.
  // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(names(journal.folder()), (std::vector<std::string>{"YWJj.json", "eHl6.json"}));
  EXPECT_EQ(journal.read("abc"), first);

  // The journal folder cannot be created where a file stands.
  writeFile(dir_ / "blocked", "");
  // Constructing the journal succeeds because it touches no file; the failure comes when the write
  // tries to create the folder.
  PendingDraftJournal blocked(dir_ / "blocked");
  EXPECT_THROW(blocked.write(first), std::exception);
}

TEST_F(PendingDraftJournalTest, ScanPendingDropsDraftsEqualToSavedNotes) {
  EXPECT_EQ(scanPending(nullptr, {}), std::nullopt);
  PendingDraftJournal journal(dir_);
  PendingLocalDraft same("same", 7, "title", sampleDocument());
  PendingLocalDraft otherTitle("titled", 1, "draft title", sampleDocument());
  PendingLocalDraft otherBody("body", 1, "t", sampleDocument("changed"));
  PendingLocalDraft unknown("unknown", 0, "t", sampleDocument());
  // Against the saved notes below, the first draft matches, the next two differ in title or
  // document alone, and the last has no saved note.
  for (const auto& d : {same, otherTitle, otherBody, unknown}) journal.write(d);
  writeFile(journal.folder() / "YmFk.json", "garbage");
  // If the first "same" entry counted, its stale title would keep that draft in the result.
  std::vector<LocalNote> saved = {
      LocalNote("same", "stale title", sampleDocument(), 1, 1000),
      LocalNote("same", "title", sampleDocument(), 2, 2000),  // the later one counts
      LocalNote("titled", "saved title", sampleDocument(), 1, 1000),
      LocalNote("body", "t", sampleDocument(), 1, 1000),
  };
  std::optional<PendingDraftScan> scan = scanPending(&journal, saved);
  ASSERT_TRUE(scan);
  std::vector<std::string> ids;
  for (const auto& d : scan->drafts) ids.push_back(d.id());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"body", "titled", "unknown"}));
  // The filter passes on the scan's count of unreadable files, here the garbage file, along with
  // the drafts it keeps.
  EXPECT_EQ(scan->unreadableCount, 1u);
  EXPECT_FALSE(fs::exists(journal.fileFor("same")));  // whatever its base revision
  EXPECT_TRUE(fs::exists(journal.fileFor("titled")));
}

}  // namespace
}  // namespace corvadel::app
