/*
 * Checks the state behind the Manager screen without showing a window: the notices panel's items,
 * the counting and filter rules, the layout files beside the store and the bytes of attachment
 * thumbnails. A host builds a controller that is never started; the tests write the controller's
 * public fields directly, then call the state and read its results. The state keeps memos and
 * counts between calls, so a change of the notes has to be announced with notesChanged() before
 * they are read again. Layout writes and thumbnail loads are asynchronous, so the tests run the
 * GLib main loop until they complete before they look at the outcome.
 */
#include "app/manager/manager_screen_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/store/local_repository.h"
#include "platform/glib_executor.h"
#include "testing/core/comma_locale.h"
#include "testing/core/temp_dir.h"
#include "testing/gtk/glib_loop.h"

namespace corvadel::manager {
namespace {

namespace fs = std::filesystem;
using onboarding::OnboardingTip;

NoteDocument bodyOf(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// Without a known server version the other side stays empty, which gives the row that asks for
// another sync. The note id is derived from the conflict id, so "c1" belongs to note "n-c1"; no
// such note is added, as the rows need only the conflict.
SyncConflictReview conflictOf(const std::string& id, const std::string& title, bool purged, bool serverKnown) {
  SyncConflictVersion mine{title, bodyOf("mine"), LocalNoteMetadata::defaultValue(), {}};
  std::optional<SyncConflictVersion> theirs;
  if (serverKnown) theirs = SyncConflictVersion{"Theirs", bodyOf("theirs"), LocalNoteMetadata::defaultValue(), {}};
  return SyncConflictReview{id, "n-" + id, true, mine, theirs, purged, std::nullopt};
}

// A controller that never starts: the tests set its state as a start or a
// sync pass would.
struct ScreenStateHost {
  // The controller has to exist before the screen state, which borrows both it and the executor.
  // The seams are handed over at construction, so offerTip is set first; it captures this host,
  // which must therefore stay where it was built.
  ScreenStateHost() : executor(g_main_context_default()) {
    ProductionHomeServices services;
    services.executor = &executor;
    home = std::make_unique<ProductionHomeState>(std::move(services));
    ManagerScreenSeams seams;
    seams.offerTip = [this](OnboardingTip tip) { offered.push_back(tip); };
    screen = std::make_unique<ManagerScreenState>(*home, executor, std::move(seams));
  }
  void addNote(const std::string& id, LocalNoteStatus status = LocalNoteStatus::active,
               std::optional<std::string> board = std::nullopt, std::vector<std::string> tags = {}) {
    home->notes.emplace_back(LocalNote(id, "Note " + id, bodyOf("text of " + id)));
    // An active note carries no time of a status change; any other status gets a fixed one, so the
    // result does not depend on the clock.
    const std::optional<std::int64_t> at =
        status == LocalNoteStatus::active ? std::nullopt : std::optional<std::int64_t>(1'700'000'000'000'000);
    home->metadata.emplace(id, LocalNoteMetadata("butter", status, at, false, std::nullopt, board, tags));
    // Drops the memos and counts kept from an earlier read. Without it a count read at twelve
    // notes would still be twelve after the thirteenth was added.
    screen->notesChanged();
  }
  // The save calls return before their files are written; this runs the main loop until the writes
  // asked for so far are done.
  void settle() { runGlibUntilComplete(screen->layoutFiles().settled()); }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // screen state goes before the controller and the executor it borrows.
  platform::GlibExecutor executor;
  std::unique_ptr<ProductionHomeState> home;
  std::unique_ptr<ManagerScreenState> screen;
  std::vector<OnboardingTip> offered;
};

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The notices panel --------------------------------------------------------

TEST(ManagerNoticeItems, OrderTextsPluralsBarAndDismiss) {
  ScreenStateHost host;
  ProductionHomeState& s = *host.home;
  EXPECT_TRUE(noticeItems(s).items.empty());

  // Every cause is set at once, so one call shows the whole order. The indexes used below follow
  // the list of keys, for example 8 for the transfer and 10 for the conflicts.
  s.unreadableDraftCount = 2;
  s.pendingDrafts = {app::PendingLocalDraft("d1", 0, "", bodyOf("x")), app::PendingLocalDraft("d2", 3, "Plan", bodyOf("y"))};
  s.backupMessage = "Backup saved.";
  s.noteActionMessage = "Moved to Trash.";
  s.attachmentIndexMessage = "Attachment names and counts could not be loaded. Notes remain available.";
  s.unreadableNoteCount = 1;
  s.syncMessage = "Synced.";
  s.taskSyncMessage = "Tasks synced.";
  s.transferProgress = sync::SyncTransferProgress{sync::SyncTransferDirection::download, 3, 4};
  // One conflict for each subtitle. The first is purged although a server version is held, which
  // shows that the purge decides the text; the second has no server version, and the third has
  // both sides.
  s.syncConflicts = {conflictOf("c1", "", true, true), conflictOf("c2", "Mine", false, false),
                     conflictOf("c3", "Both", false, true)};
  // The tip is an argument because noteItems() does not look it up in the controller; a call
  // without it gives no tip item.
  ManagerNotices all = noticeItems(s, OnboardingTip::listView);
  std::vector<std::string> keys;
  for (const ManagerNoticeItem& item : all.items) keys.push_back(item.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"unreadable-drafts", "recovered-drafts", "backup-result",
                                            "note-action-result", "attachment-index-result", "unreadable-notes",
                                            "sync-result", "task-sync-result", "sync-transfer-progress",
                                            "onboarding-tip", "sync-conflicts"}));
  EXPECT_EQ(all.items[0].text,
            "2 recovery file(s) could not be read. The files were kept in pending_drafts for inspection.");
  EXPECT_EQ(all.items[1].text, "Recovered drafts");
  ASSERT_EQ(all.items[1].rows.size(), 2u);
  EXPECT_EQ(all.items[1].rows[0].title, "Untitled recovered draft");
  EXPECT_EQ(all.items[1].rows[1].title, "Plan");
  EXPECT_EQ(all.items[1].rows[1].subtitle, "Review unsaved changes");
  EXPECT_EQ(all.items[5].text,
            "1 note was saved by a newer Corvadel build and is hidden here. Update this device to see it; it is "
            "kept unchanged.");
  EXPECT_EQ(all.items[8].text, "Downloading attachments in this batch: 3 of 4 verified");
  // 3 verified of 4 gives 3 / 4 = 0.75.
  EXPECT_DOUBLE_EQ(all.items[8].fraction, 0.75);
  EXPECT_EQ(all.items[9].tip, OnboardingTip::listView);
  const auto& rows = all.items[10].rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "sync-conflict-c1");
  EXPECT_EQ(rows[0].title, "Untitled conflict");
  EXPECT_EQ(rows[0].subtitle, "Server purged the original; local edit can be restored as new");
  EXPECT_EQ(rows[1].subtitle, "Sync again to load the server version");
  EXPECT_EQ(rows[2].title, "Both");
  EXPECT_EQ(rows[2].subtitle, "Both versions are ready to review");
  EXPECT_TRUE(all.error);
  EXPECT_TRUE(all.dismissible);

  // The plural, an empty batch (no division by zero) and the bar's other causes.
  struct Case {
    // Each case sets a single cause on a fresh controller and states what the bar must show for
    // it. The label also picks out the two cases whose text is compared further down.
    const char* label;
    std::function<void(ProductionHomeState&)> set;
    bool error;
    bool dismissible;
  };
  // The index notice is the odd one: it is a message like the backup or sync ones, yet it neither
  // marks an error nor can be dismissed.
  const Case cases[] = {
      {"plural", [](auto& h) { h.unreadableNoteCount = 7; }, false, false},
      {"empty batch", [](auto& h) { h.transferProgress = sync::SyncTransferProgress{sync::SyncTransferDirection::upload, 0, 0}; },
       false, false},
      {"conflicts alone", [](auto& h) { h.syncConflicts = {conflictOf("c", "t", false, true)}; }, true, false},
      {"drafts alone", [](auto& h) { h.pendingDrafts = {app::PendingLocalDraft("d", 0, "t", bodyOf("x"))}; }, true,
       false},
      {"unreadable drafts alone", [](auto& h) { h.unreadableDraftCount = 1; }, true, false},
      {"index notice alone", [](auto& h) { h.attachmentIndexMessage = "x"; }, false, false},
      {"backup alone", [](auto& h) { h.backupMessage = "x"; }, false, true},
      {"note action alone", [](auto& h) { h.noteActionMessage = "x"; }, false, true},
      {"sync alone", [](auto& h) { h.syncMessage = "x"; }, false, true},
      {"task sync alone", [](auto& h) { h.taskSyncMessage = "x"; }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new host for each case, since a cause left over from the last one would add a second item
    // and break the size check.
    ScreenStateHost one;
    c.set(*one.home);
    const ManagerNotices notices = noticeItems(*one.home);
    ASSERT_EQ(notices.items.size(), 1u);
    EXPECT_EQ(notices.error, c.error);
    EXPECT_EQ(notices.dismissible, c.dismissible);
    if (std::string(c.label) == "plural") {
      EXPECT_EQ(notices.items[0].text,
                "7 notes were saved by a newer Corvadel build and are hidden here. Update this device to see them; "
                "they are kept unchanged.");
    }
    if (std::string(c.label) == "empty batch") {
      EXPECT_EQ(notices.items[0].text, "Uploading attachments in this batch: 0 of 0 verified");
      EXPECT_EQ(notices.items[0].fraction, 0.0);
    }
  }

  // Dismiss clears the four messages and keeps what has a cause.
  host.screen->_dismissManagerNotices();
  EXPECT_FALSE(s.backupMessage || s.noteActionMessage || s.syncMessage || s.taskSyncMessage);
  // Of the eleven items, the four messages are gone and the tip is not passed this time: 11 - 4 -
  // 1 = 6. The drafts count twice, once as unreadable and once as recovered.
  EXPECT_EQ(noticeItems(s).items.size(), 6u) << "drafts, index, unreadable notes, transfer and conflicts stay";
  EXPECT_FALSE(noticeItems(s).dismissible);
}

// --- Counts, filters and the list tip -----------------------------------------

TEST(ManagerScreenRules, BoardCountsSectionRuleTaskCountAndTheListTip) {
  const LabelCounts carried = {{"alpha", 2}, {"Work", 3}};
  // The order ignores case: alpha, beta, work, zeta. A plain byte order would put "Beta" and
  // "Work" before "alpha". "Work" is in both lists and keeps the 3 of the notes.
  EXPECT_EQ(boardCountsWith({"zeta", "Work", "Beta"}, carried),
            (LabelCounts{{"alpha", 2}, {"Beta", 0}, {"Work", 3}, {"zeta", 0}}));
  EXPECT_EQ(boardCountsWith({}, {}), LabelCounts{});
  // Both names are "work" in lower case, so they tie in the order; the empty board is expected
  // ahead of the one the notes carry.
  EXPECT_EQ(boardCountsWith({"work"}, carried), (LabelCounts{{"alpha", 2}, {"work", 0}, {"Work", 3}}))
      << "an exact name replaces the 0, another case stays beside it";

  using S = ManagerSection;
  struct Move {
    S from;
    std::optional<std::string> chosen;
    S to;
  };
  for (const Move& m : {Move{S::reminders, "t", S::allNotes}, Move{S::archive, "t", S::archive},
                        Move{S::trash, "t", S::allNotes}, Move{S::allNotes, "t", S::allNotes},
                        Move{S::attachments, "t", S::allNotes}, Move{S::tasks, "t", S::allNotes},
                        Move{S::reminders, std::nullopt, S::reminders}}) {
    // The number of the starting section tells which row failed. Reminders is in the table twice,
    // the second time with no choice made, where the section must stay.
    EXPECT_EQ(sectionAfterFilter(m.from, m.chosen), m.to) << int(m.from);
  }

  ScreenStateHost host;
  // Twelve equals kListTipNoteCount, the highest number of active notes that still brings no tip.
  for (int i = 0; i < 12; ++i) host.addNote("a" + std::to_string(i), LocalNoteStatus::active, "Work", {"x"});
  // Shares the tag of the active notes but is archived, so it must stay out of the All notes
  // count, and its board "Old" out of the board counts below.
  host.addNote("old", LocalNoteStatus::archived, "Old", {"x"});
  host.home->tasks = {LocalTask("00000000-0000-4000-8000-000000000001", "a0", "Open", std::nullopt, false, 1, 1),
                      LocalTask("00000000-0000-4000-8000-000000000002", "a0", "Done", std::nullopt, true, 1, 1),
                      LocalTask("00000000-0000-4000-8000-000000000003", "a1", "Open too", std::nullopt, false, 1, 1)};
  ManagerScreenState& screen = *host.screen;
  EXPECT_EQ(screen._managerCounts().tasks, 2);
  EXPECT_EQ(screen._managerCounts().allNotes, 12);
  screen.emptyBoards = {"Empty"};
  EXPECT_EQ(screen._boardCounts(), (LabelCounts{{"Empty", 0}, {"Work", 12}}));

  // Twelve active notes: no tip; the thirteenth brings it.
  screen.setLayout(ManagerLayout::list);
  EXPECT_TRUE(host.offered.empty());
  EXPECT_EQ(screen.layoutOf(ManagerSection::allNotes), ManagerLayout::list);
  // The layout is kept for each section, so choosing the list in All notes leaves the archive at
  // its starting grid.
  EXPECT_EQ(screen.layoutOf(ManagerSection::archive), ManagerLayout::grid);
  // This note has no board and no tag, so it raises the active notes to thirteen while the tag "x"
  // still finds twelve.
  host.addNote("a12");
  // Going back to the grid shows that the tip hangs on choosing the list: thirteen notes alone, or
  // a change to another layout, offer nothing.
  screen.setLayout(ManagerLayout::grid);
  EXPECT_TRUE(host.offered.empty());
  screen.setLayout(ManagerLayout::list);
  EXPECT_EQ(host.offered, std::vector<OnboardingTip>{OnboardingTip::listView});

  // A tag chosen in Reminders moves to All notes; in Archive it stays.
  screen.setSection(ManagerSection::reminders);
  screen.setTagFilter("x");
  EXPECT_EQ(screen.section, ManagerSection::allNotes);
  // Thirteen notes are active and twelve of them carry "x"; the archived note carries it too but
  // does not belong to this section.
  EXPECT_EQ(screen._managerMemos().size(), 12u);
  screen.setSection(ManagerSection::archive);
  screen.setTagFilter("x");
  EXPECT_EQ(screen.section, ManagerSection::archive);
  ASSERT_EQ(screen._managerMemos().size(), 1u);
  EXPECT_EQ(screen._managerMemos()[0].id, "old");
  // Board and tag must both match. The only archived note has the tag "x" but sits on board "Old",
  // so adding "Work" leaves nothing.
  screen.setBoardFilter("Work");
  EXPECT_EQ(screen.section, ManagerSection::archive);
  EXPECT_TRUE(screen._managerMemos().empty());
  screen.setSection(ManagerSection::trash);
  screen.setBoardFilter(std::nullopt);
  EXPECT_EQ(screen.section, ManagerSection::trash) << "clearing a filter moves nowhere";
  EXPECT_EQ(screen.tagFilter, "x") << "filters stay until cleared";
}

// --- Layout files -------------------------------------------------------------

void layoutFilesScenario() {
  testing::TempDir temp;
  ScreenStateHost host;
  ManagerScreenState& screen = *host.screen;
  const fs::path columns = temp / kManagerColumnsFile;
  const fs::path positions = temp / kBoardPositionsFile;

  // Without a store path nothing is written.
  screen.setPreviewWidth(400);
  screen._saveColumnWidths();
  screen._moveBoardCard("m5", {0.5, 0.25});
  host.settle();
  EXPECT_FALSE(fs::exists(columns));
  EXPECT_FALSE(fs::exists(positions));

  // The files go into the folder of the store path, which is taken at each save, so the changes of
  // this path further down send the next write elsewhere.
  host.home->storePath = (temp / "notes.db").string();
  // A first drag of the preview edge only.
  screen.setPreviewWidth(380);
  screen._saveColumnWidths();
  EXPECT_FALSE(fs::exists(columns)) << "written off the main thread, after the call";
  host.settle();
  // The sidebar width has no value until it is first set, so its key is left out instead of being
  // written with a default.
  EXPECT_EQ(fileText(columns), R"({"preview":380.0})");
  // Then the rail: both keys, the rail first.
  screen.setSidebarWidth(220);
  screen._saveColumnWidths();
  host.settle();
  EXPECT_EQ(fileText(columns), R"({"sidebar":220.0,"preview":380.0})");
  // Quick writes land in their order: the last content stays.
  for (int w = 300; w < 340; ++w) {
    screen.setPreviewWidth(w);
    screen._saveColumnWidths();
  }
  // Forty saves are asked for in a row, the last with 339, as the loop stops before 340. If they
  // could overtake each other, an older width might be the one that stays.
  host.settle();
  EXPECT_EQ(fileText(columns), R"({"sidebar":220.0,"preview":339.0})");

  // Cards keep the order they were first placed in, the one placed before the path included.
  screen._moveBoardCard("z9", {0.5, 0.25});
  screen._moveBoardCard("a1", {0.1, 1.0});
  // A second move of "z9" changes its numbers only; its place between "m5" and "a1" stays.
  screen._moveBoardCard("z9", {0.75, 0.125});
  host.settle();
  // The order cannot come from boardPositions, a map sorted by id that would put "a1" first. The
  // whole number is written as 1.0, with its point.
  EXPECT_EQ(fileText(positions), R"({"m5":[0.5,0.25],"z9":[0.75,0.125],"a1":[0.1,1.0]})");
  EXPECT_EQ(screen.boardPositions.at("z9"), (BoardFraction{0.75, 0.125}));

  screen.emptyBoards = {"Ideas", "Zürich"};
  screen._saveEmptyBoards();
  host.settle();
  // The text is written as UTF-8, with the "ü" as it is and not as an escape.
  EXPECT_EQ(fileText(temp / kManagerBoardsFile), R"(["Ideas","Zürich"])");

  // A folder that is gone, or a file that cannot be written, reports nothing.
  host.home->storePath = (temp / "gone" / "notes.db").string();
  screen._saveColumnWidths();
  host.settle();
  // The save must not create the missing folder on its own.
  EXPECT_FALSE(fs::exists(temp / "gone"));
  const fs::path locked = temp / "locked";
  fs::create_directories(locked / kManagerColumnsFile);  // a folder where the file would go
  host.home->storePath = (locked / "notes.db").string();
  screen._saveColumnWidths();
  host.settle();
  // The failed write must leave what stands at that name untouched.
  EXPECT_TRUE(fs::is_directory(locked / kManagerColumnsFile));
  if (geteuid() != 0) {
    // A read-only folder (root writes into any folder).
    const fs::path readOnly = temp / "read-only";
    fs::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    host.home->storePath = (readOnly / "notes.db").string();
    screen._saveColumnWidths();
    host.settle();
    EXPECT_FALSE(fs::exists(readOnly / kManagerColumnsFile));
    ::chmod(readOnly.c_str(), 0755);
  }
}

TEST(ManagerLayoutFiles, WrittenInOrderBesideTheStoreOnlyWithAPath) { layoutFilesScenario(); }

TEST(ManagerLayoutFiles, NumbersKeepTheirPointUnderACommaLocale) {
  const auto comma = testing::CommaDecimalLocale::activate();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale can be built here";
  EXPECT_EQ(columnsFileText(220, 340), R"({"sidebar":220.0,"preview":340.0})");
  // A comma from the locale would yield [0,5,0,25], still valid JSON but with four numbers in
  // place of two.
  EXPECT_EQ(boardPositionsFileText({{"n", {0.5, 0.25}}}), R"({"n":[0.5,0.25]})");
  // Runs the whole scenario again, so that the files themselves and not only the text functions
  // are checked under this locale.
  layoutFilesScenario();
}

// --- Thumbnails ---------------------------------------------------------------

TEST(ManagerThumbnails, OnlyTheFileStillHeldUnderItsNameGivesBytes) {
  testing::TempDir temp;
  const fs::path path = temp / "notes.db";
  {
    // The block closes the repository before a worker opens the same file.
    LocalNoteRepository repository = LocalNoteRepository::open(path);
    repository.save(LocalNote("n1", "Pictures", bodyOf("x")));
    repository.addNoteAttachment("n1", "PNG bytes one", "one.png", "image/png");
    repository.addNoteAttachment("n1", "PNG bytes two", "two.png", "image/png");
  }
  ScreenStateHost host;
  ManagerScreenState& screen = *host.screen;
  auto load = [&](const std::string& id, std::size_t at) {
    return runGlibUntilComplete(screen._loadAttachmentThumbnail(id, at));
  };
  auto bytes = [](const std::string& text) { return ThumbnailBytes(std::vector<std::uint8_t>(text.begin(), text.end())); };

  // The position passed to the load is an index into this held list, here in the order the files
  // were added.
  host.home->attachmentNames = {{"n1", {"one.png", "two.png"}}};
  EXPECT_EQ(load("n1", 0), std::nullopt) << "no worker, no thumbnail";
  host.home->worker.emplace(path.string(), host.executor);
  EXPECT_EQ(load("n1", 0), bytes("PNG bytes one"));
  EXPECT_EQ(load("n1", 1), bytes("PNG bytes two"));
  EXPECT_EQ(load("n1", 2), std::nullopt);
  EXPECT_EQ(load("other", 0), std::nullopt);
  // The held list is stale: the names no longer match the stored files.
  host.home->attachmentNames = {{"n1", {"two.png", "one.png"}}};
  // Position 0 now reads "two.png" while the first stored file is "one.png". Bytes picked by
  // position alone would show the wrong picture under that name, so none are given.
  EXPECT_EQ(load("n1", 0), std::nullopt);
  EXPECT_EQ(load("n1", 1), std::nullopt);
  host.home->attachmentNames = {{"n1", {"one.png", "two.png", "three.png"}}};
  EXPECT_EQ(load("n1", 2), std::nullopt) << "held beyond what is stored";
  // A store that fails gives none.
  host.home->worker.emplace((temp / "missing-folder" / "sub" / "x.db").string(), host.executor);
  std::ofstream(temp / "missing-folder") << "a file where the folder would be";
  EXPECT_EQ(load("n1", 0), std::nullopt);
}

}  // namespace
}  // namespace corvadel::manager
