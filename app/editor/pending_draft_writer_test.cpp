/*
 * Checks that drafts written in quick succession leave just the newest in the journal, that a
 * failed write is reported, and that cancelling or destroying the writer leaves nothing half done.
 * A test queues text with write(), runs the GLib loop until settled() completes, and then reads
 * the journal directly from a temporary folder. The writer, the journal and the list of failures
 * share one fixture, and a regular file put where the journal's folder belongs serves as the way
 * to make writes fail.
 */
#include "app/editor/pending_draft_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

namespace fs = std::filesystem;

// Id and revision are fixed so that only the body tells one draft from another; bodyOf() reads
// back under the same "n1".
std::string draftText(const std::string& body) {
  NoteDocument document({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(body, {})})});
  return PendingLocalDraft::compactText("n1", 3, "Title", writeCompact(document.toJson()));
}

std::string bodyOf(const PendingDraftJournal& journal) {
  std::optional<PendingLocalDraft> draft = journal.read("n1");
  return draft ? draft->document().blocks().front().plainText() : "(no draft)";
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

// The writer is declared last, so it is destroyed first, while the executor, the journal and the
// failure list it was given still exist.
struct WriterFixture {
  corvadel::testing::TempDir data;
  platform::GlibExecutor executor{g_main_context_default()};
  PendingDraftJournal journal{data.path()};
  std::vector<std::string> failures;
  std::unique_ptr<PendingDraftWriter> writer = std::make_unique<PendingDraftWriter>(
      executor, journal, [this](const std::string& failure) { failures.push_back(failure); });
};

TEST(PendingDraftWriter, EncodesTheDraftAsTheDraftValueDoes) {
  // The document reaches compactText() already encoded, so quotes, backslashes and non-ASCII text
  // show whether it is embedded without a second escaping.
  const NoteDocument document({NoteBlock("b1", NoteBlockKind::checklist, {NoteRun("a \"quoted\" ☑ \\ line", {})}, true),
                               NoteBlock("b2", NoteBlockKind::paragraph, {NoteRun("x", NoteMarks{{"bold", true}})})});
  for (const std::string title : {"", "Title", "ünï \"côdé\"\n\t\U0001F600"}) {
    PendingLocalDraft draft("id/with\"quote", 12, title, document);
    EXPECT_EQ(PendingLocalDraft::compactText(draft.id(), 12, title, writeCompact(document.toJson())),
              writeCompact(draft.toJson()))
        << title;
  }
  const std::string json = writeCompact(document.toJson());
  // Each row breaks one rule of the header: a blank id, a negative revision, a title of 501
  // characters.
  for (auto [id, revision, title] : {std::tuple{std::string(" "), 0, std::string()},
                                     std::tuple{std::string("n1"), -1, std::string()},
                                     std::tuple{std::string("n1"), 0, std::string(501, 'x')}}) {
    EXPECT_THROW(PendingLocalDraft::compactText(id, revision, title, json), FormatError) << id << revision;
  }
}

TEST(PendingDraftWriter, KeepsOnlyTheNewestDraftAndLeavesNoTemporaryFile) {
  WriterFixture f;
  for (int i = 0; i < 50; ++i) f.writer->write("n1", draftText("text " + std::to_string(i)));
  // Checked before the loop runs, while the writes still count as outstanding.
  EXPECT_FALSE(f.writer->idle());
  EXPECT_TRUE(runGlibUntilComplete(f.writer->settled()));
  EXPECT_TRUE(f.writer->idle());
  EXPECT_EQ(bodyOf(f.journal), "text 49");
  // A temporary file left behind would appear here as a second name.
  EXPECT_EQ(namesIn(f.journal.folder()), std::vector<std::string>{f.journal.fileFor("n1").filename().string()});
  EXPECT_TRUE(f.failures.empty());
  EXPECT_TRUE(runGlibUntilComplete(f.writer->settled())) << "settled again at once";
}

TEST(PendingDraftWriter, ReportsTheNewestWriteThatFailedAndRecoversWithTheNext) {
  WriterFixture f;
  // A regular file at this path keeps the folder from being created, so both writes fail.
  std::ofstream(f.journal.folder()) << "a file where the folder goes";
  f.writer->write("n1", draftText("one"));
  f.writer->write("n1", draftText("two"));
  EXPECT_FALSE(runGlibUntilComplete(f.writer->settled()));
  ASSERT_EQ(f.failures.size(), 1u) << "a failed write that a newer one follows is not reported";
  // With the path free again, the next write can create the folder.
  fs::remove(f.journal.folder());
  f.writer->write("n1", draftText("three"));
  EXPECT_TRUE(runGlibUntilComplete(f.writer->settled()));
  EXPECT_EQ(bodyOf(f.journal), "three");
  EXPECT_EQ(f.failures.size(), 1u);
}

TEST(PendingDraftWriter, CancelDropsTheWaitingDraftAndIgnoresEarlierResults) {
  WriterFixture f;
  std::ofstream(f.journal.folder()) << "a file where the folder goes";
  for (int i = 0; i < 20; ++i) f.writer->write("n1", draftText("text " + std::to_string(i)));
  f.writer->cancel();
  EXPECT_TRUE(f.writer->idle());
  EXPECT_TRUE(runGlibUntilComplete(f.writer->settled()));
  // Leaves time for results of writes already under way; they must not reach the failure list
  // after the cancel.
  corvadel::testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.failures.empty()) << "the failures came before the cancel";
}

TEST(PendingDraftWriter, GoingAwayFinishesTheWaitingDraft) {
  WriterFixture f;
  for (int i = 0; i < 20; ++i) f.writer->write("n1", draftText("text " + std::to_string(i)));
  f.writer.reset();
  // The loop has not run since reset(), so the destructor itself must have seen the last draft
  // written.
  EXPECT_EQ(bodyOf(f.journal), "text 19");
  corvadel::testing::pumpFor(std::chrono::milliseconds(50));  // late results find no writer
}

}  // namespace
}  // namespace corvadel::app
