// Journeys through the installed program as a new user meets it: every step
// is a click or a key on the test display, every check reads what the screen
// shows or what the store holds. Each journey starts on a fresh data
// directory. Window-relative points below are where the first-run screen and
// the welcome memo draw their controls in their fixed window sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/e2e/journey_steps.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::e2e {
namespace {

using Role = JourneyWindowRole;
using Journey = JourneySteps;

// Breaks when the welcome memo's items start ticked (welcome_document.cpp:
// the checked flag `false` made `true`).
TEST_F(Journey, FirstRunShowsTheWelcomeMemoOnTheDesktopAndInTheManagerAndItsItemsTickByClicking) {
  auto run = start();
  ASSERT_TRUE(run);
  const FirstRunWindows windows = passFirstRun(*run, true);
  ASSERT_NE(windows.welcome, 0u);

  // A fresh profile: the welcome memo is the one note, every item open.
  const auto notes = store().notes();
  ASSERT_EQ(notes.size(), 1u);
  const StoredNote& welcome = notes.front();
  EXPECT_EQ(welcome.text(), "Select text in a memo\nResize a memo\nOpen a memo menu\nUse Ctrl+Shift+N");
  for (const NoteBlock& block : welcome.note.document().blocks()) {
    EXPECT_EQ(block.kind(), NoteBlockKind::checklist);
    EXPECT_EQ(block.checked(), std::optional<bool>(false)) << block.id();
  }
  // The Manager's grid draws it: its card is painted over the page background.
  EXPECT_TRUE(waitFor([&] { return pixelAt(windows.manager, 470, 260) != pixelAt(windows.manager, 470, 400); }));
  picture(windows.manager, "manager-with-welcome-memo");

  // Ticking the first and the third item by clicking their boxes.
  activate(windows.welcome);
  std::this_thread::sleep_for(300ms);
  clickAt(windows.welcome, kCheckboxX, kFirstCheckboxY);
  std::this_thread::sleep_for(250ms);
  clickAt(windows.welcome, kCheckboxX, kFirstCheckboxY + 2 * kLinePitch);
  const auto checkedIds = [&] {
    std::vector<std::string> ids;
    if (auto stored = welcomeNote(store())) {
      for (const NoteBlock& block : stored->note.document().blocks()) {
        if (block.checked() == true) ids.push_back(block.id());
      }
    }
    return ids;
  };
  const std::vector<std::string> expected = {"welcome-textSelected", "welcome-contextMenuOpened"};
  EXPECT_TRUE(waitFor([&] { return checkedIds() == expected; }, 5s));
  picture(windows.welcome, "welcome-memo-ticked");
  EXPECT_EQ(checkedIds(), expected);
  EXPECT_TRUE(run->running());
}

// The Manager's row of a recovered draft, in its notices panel above the rail.
constexpr int kRecoveredDraftX = 140, kRecoveredDraftY = 118;

// Breaks when the editor stops writing the recovery draft on each change
// (note_editor_saving.cpp, queueRecovery: `draftWriter_->write` left out):
// the kill lands before the save's 500 ms. Its second half breaks when the
// memo window leaves its recovered draft out of the editor
// (memo_window_state.cpp, editorParams: `params.draft = draft_;` made
// `params.draft = std::nullopt;`): the memo shows the saved note and keeps nothing.
TEST_F(Journey, KillWhileTypingKeepsExactlyTheTypedTextAsARecoveredDraftThatTheUserKeeps) {
  const std::string typed = "Milk, eggs and bread for Sunday";
  {
    auto run = start();
    ASSERT_TRUE(run);
    ASSERT_NE(atANewWelcomeLine(*run), 0u);
    typeText(typed, 20ms);
    std::this_thread::sleep_for(100ms);
    run->kill();
  }
  // The note's last save is from before the typing; the draft holds all of it.
  const auto stored = welcomeNote(store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text().find("Milk"), std::string::npos) << stored->text();
  const auto drafts = filesIn(dataDirectory() / "pending_drafts");
  ASSERT_EQ(drafts.size(), 1u);
  const std::string draft = readFile(drafts.front());
  EXPECT_NE(draft.find("\"corvadel-alpha-pending-draft\""), std::string::npos) << draft;
  EXPECT_NE(draft.find("\"text\":\"" + typed + "\""), std::string::npos) << draft;
  EXPECT_NE(draft.find(stored->note.id()), std::string::npos) << draft;

  // Started again, the Manager offers the draft for review and leaves it where it is.
  auto again = start();
  ASSERT_TRUE(again);
  const unsigned long manager = again->waitForWindow(Role::manager);
  ASSERT_NE(manager, 0u);
  std::this_thread::sleep_for(2s);
  picture(manager, "manager-offers-recovered-draft");
  EXPECT_EQ(filesIn(dataDirectory() / "pending_drafts").size(), 1u);
  EXPECT_EQ(readFile(drafts.front()), draft);

  // Its row opens the memo with the draft: the typed line is back on the
  // card, waiting to be saved; the user keeps it.
  clickAt(manager, kRecoveredDraftX, kRecoveredDraftY);
  const unsigned long memo = again->waitForWindow(Role::memo);
  ASSERT_NE(memo, 0u) << "the recovered draft did not open";
  activate(memo);
  std::this_thread::sleep_for(700ms);
  picture(memo, "memo-with-recovered-draft");
  EXPECT_EQ(welcomeNote(store())->note.revision(), stored->note.revision()) << "opening the draft saved it";
  pressKeys("ctrl+s");
  const std::string kept = stored->text() + "\n" + typed;
  EXPECT_TRUE(waitFor([&] { return welcomeNote(store())->text() == kept; }, 5s)) << welcomeNote(store())->text();
  EXPECT_EQ(welcomeNote(store())->note.revision(), stored->note.revision() + 1);
  EXPECT_TRUE(waitFor([&] { return filesIn(dataDirectory() / "pending_drafts").empty(); }, 5s))
      << "the kept draft's file stayed";
  EXPECT_TRUE(again->running());
}

// Breaks when the HTML reader keeps every address (rich_paste_html.cpp:
// `isOpenableLinkAddress(address)` made `!address.empty()`): the javascript:
// link is refused by the note and the paste does not arrive.
TEST_F(Journey, PasteFromAnotherProgramKeepsHtmlAndRtfFormattingButNotAJavascriptLink) {
  // The user has chosen to keep formatting when pasting.
  std::filesystem::create_directories(dataDirectory());
  std::ofstream(dataDirectory() / "appearance.json")
      << R"({"version":1,"style":"soft","themeMode":"light","pasteKeepsFormatting":true,"checkForUpdates":false})";
  auto run = start();
  ASSERT_TRUE(run);
  const unsigned long welcome = atANewWelcomeLine(*run);
  ASSERT_NE(welcome, 0u);
  offerWhile("text/html",
             R"html(<meta charset="utf-8"><p>Some <b>boldly</b> said, <a href="javascript:alert(1)">a trap</a> )html"
             R"html(and <a href="https://example.com/">a real link</a></p>)html",
             [] { pressKeys("ctrl+v"); });
  EXPECT_TRUE(waitFor([&] {
    auto stored = welcomeNote(store());
    return stored && runWithText(*stored, "a real link");
  }));
  pressKeys("Return");
  offerWhile("text/rtf", R"({\rtf1\ansi From a word processor, {\i slanted} text\par})",
             [] { pressKeys("ctrl+v"); });
  EXPECT_TRUE(waitFor([&] {
    auto stored = welcomeNote(store());
    return stored && runWithText(*stored, "slanted");
  }));
  picture(welcome, "welcome-memo-pasted");

  const auto stored = welcomeNote(store());
  ASSERT_TRUE(stored);
  const auto bold = runWithText(*stored, "boldly");
  ASSERT_TRUE(bold) << stored->text();
  EXPECT_EQ(bold->text(), "boldly");
  EXPECT_TRUE(bold->marks().isOn("bold"));
  const auto trap = runWithText(*stored, "a trap");
  ASSERT_TRUE(trap);
  EXPECT_FALSE(trap->marks().contains("link")) << "a javascript: address became a link";
  const auto link = runWithText(*stored, "a real link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text(), "a real link");
  EXPECT_EQ(link->marks().text("link"), std::optional<std::string>("https://example.com/"));
  const auto slanted = runWithText(*stored, "slanted");
  ASSERT_TRUE(slanted) << stored->text();
  EXPECT_EQ(slanted->text(), "slanted");
  EXPECT_TRUE(slanted->marks().isOn("italic"));
  EXPECT_NE(stored->text().find("Some boldly said, a trap and a real link\nFrom a word processor, slanted text"),
            std::string::npos)
      << stored->text();
}

// While a search is on, the Manager's first grid card's menu button below
// the filter row; the menu's rows below that button; the sections of the rail.
constexpr int kMenuButtonX = 558, kMenuButtonY = 206;
constexpr int kMenuItemX = 520;
constexpr int kMenuArchiveY = kMenuButtonY + 268, kMenuTrashY = kMenuButtonY + 298;  // active or archived
constexpr int kTrashMenuRestoreY = kMenuButtonY + 73, kTrashMenuDeleteY = kMenuButtonY + 189;  // in Trash
constexpr int kRailX = 70, kRailArchiveY = 291, kRailTrashY = 331;

// Where the open memo stands, right of the Manager.
constexpr int kMemoBesideX = 1520, kMemoBesideY = 120;

// Breaks when search stops looking into note bodies (live_manager_adapter.cpp,
// the "all" scope: `|| contains(t.lowerPlain, query.text)` left out), and when
// a metadata change that names no status resets it
// (local_repository_metadata.cpp, setMetadata: `changes.status.value_or(current.status())`
// made `changes.status.value_or(LocalNoteStatus::active)`): the open memo's
// colour change brings the archived note back.
TEST_F(Journey, ManagerFindsArchivesTrashesRestoresAndDeletesForeverAmongTwoThousandNotes) {
  std::vector<GeneratedNote> generated;
  for (int i = 0; i < 1998; ++i) {
    generated.push_back({"Shopping " + std::to_string(i), "Bread and butter\nNote number " + std::to_string(i), std::nullopt});
  }
  generated.push_back({"Travel plans", "Pack the camera\nLook for the quetzal at dawn", std::nullopt});
  generated.push_back({"Old receipts", "Scanned and kept elsewhere", std::chrono::hours(24 * 40)});
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> ids = generateNotes(dataDirectory() / "notes.db", generated);
  std::cout << "2,000 notes saved through the store worker in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";
  const std::string travel = ids[1998];
  const std::string receipts = ids[1999];
  const auto statusOf = [&](const std::string& id) -> std::string {
    auto stored = store().note(id);
    return !stored ? "gone" : stored->status.value_or("active");
  };
  ASSERT_EQ(statusOf(receipts), "trash");

  auto run = start();
  ASSERT_TRUE(run);
  const unsigned long manager = managerWindow(*run);
  ASSERT_NE(manager, 0u);
  // The page between the search field and the first row: never a card, even once the grid has filled.
  const std::string background = pixelAt(manager, 680, 140);
  const auto cardAt = [&](int x) { return pixelAt(manager, x, kCardY) != background; };
  // Notes with an existing store: no first-run screen, the grid full of cards.
  const bool listed = waitFor([&] { return cardAt(kFirstCardX) && cardAt(kSecondCardX); }, 40s);
  picture(manager, "manager-two-thousand-notes");
  ASSERT_TRUE(listed);
  EXPECT_EQ(store().notes().size(), 2000u);

  // A word from the body of one note leaves exactly its card.
  activate(manager);
  clickAt(manager, kSearchX, kSearchY);
  typeText("quetzal");
  EXPECT_TRUE(waitFor([&] { return cardAt(kFirstCardX) && !cardAt(kSecondCardX); }));
  picture(manager, "manager-search-quetzal");

  // Its memo open on the desktop, beside the Manager, through each change
  // the Manager makes: it stays on screen and keeps writing into its note,
  // and the note keeps the place the Manager gave it.
  doubleClickAt(manager, kFirstCardX, kCardY);
  const unsigned long memo = run->waitForWindow(Role::memo);
  ASSERT_NE(memo, 0u) << "the memo did not open";
  ASSERT_TRUE(moveWindow(memo, kMemoBesideX, kMemoBesideY));
  std::string written = "Look for the quetzal at dawn";
  const auto writeInMemo = [&](const std::string& more, const std::string& name) {
    ASSERT_TRUE(testing::isViewable(memo)) << "the memo left the desktop before " << name;
    activate(memo);
    pressKeys("ctrl+End");
    typeText(more);
    written += more;
    EXPECT_TRUE(waitFor([&] {
      auto stored = store().note(travel);
      return stored && stored->text() == "Pack the camera\n" + written;
    })) << name;
    picture(memo, "memo-" + name);
    activate(manager);
  };

  // Archive it from its menu.
  activate(manager);
  clickAt(manager, kMenuButtonX, kMenuButtonY);
  std::this_thread::sleep_for(500ms);
  clickAt(manager, kMenuItemX, kMenuArchiveY);
  EXPECT_TRUE(waitFor([&] { return statusOf(travel) == "archived"; }));
  EXPECT_TRUE(waitFor([&] { return !cardAt(kFirstCardX); })) << "the archived note is still listed";
  writeInMemo(", archived", "archived");
  // The memo's own change of paper colour leaves it in Archive.
  activate(memo);
  pressKeys("ctrl+shift+c");
  EXPECT_TRUE(waitFor([&] { return store().note(travel)->color.value_or("butter") != "butter"; }))
      << "the memo's colour did not change";
  EXPECT_EQ(statusOf(travel), "archived");
  activate(manager);

  // In Archive, move it to Trash and confirm.
  clickAt(manager, kRailX, kRailArchiveY);
  EXPECT_TRUE(waitFor([&] { return cardAt(kFirstCardX); }));
  clickAt(manager, kMenuButtonX, kMenuButtonY);
  std::this_thread::sleep_for(500ms);
  clickAt(manager, kMenuItemX, kMenuTrashY);
  confirm("Move note to Trash", "manager-trash-question");
  EXPECT_TRUE(waitFor([&] { return statusOf(travel) == "trash"; }));
  writeInMemo(", trashed", "trashed");
  EXPECT_EQ(statusOf(travel), "trash");

  // In Trash the search still holds: only this note; restore it.
  activate(manager);
  clickAt(manager, kRailX, kRailTrashY);
  EXPECT_TRUE(waitFor([&] { return cardAt(kFirstCardX) && !cardAt(kSecondCardX); }));
  clickAt(manager, kMenuButtonX, kMenuButtonY);
  std::this_thread::sleep_for(500ms);
  clickAt(manager, kMenuItemX, kTrashMenuRestoreY);
  EXPECT_TRUE(waitFor([&] { return statusOf(travel) == "active"; }));
  writeInMemo(", restored", "restored");

  // The note in Trash for 40 days can go for good.
  activate(manager);
  clickAt(manager, kSearchX, kSearchY);
  pressKeys("ctrl+a BackSpace");
  typeText("receipts");
  EXPECT_TRUE(waitFor([&] { return cardAt(kFirstCardX) && !cardAt(kSecondCardX); }));
  clickAt(manager, kMenuButtonX, kMenuButtonY);
  std::this_thread::sleep_for(500ms);
  picture(manager, "manager-trash-menu");
  clickAt(manager, kMenuItemX, kTrashMenuDeleteY);
  confirm("Delete “Old receipts” forever", "manager-delete-forever-question");
  EXPECT_TRUE(waitFor([&] { return statusOf(receipts) == "gone"; }, 5s));
  EXPECT_EQ(store().notes().size(), 1999u);
  EXPECT_EQ(statusOf(travel), "active");
  EXPECT_TRUE(testing::isViewable(memo)) << "deleting another note forever took the memo away";
  EXPECT_EQ(store().note(travel)->text(), "Pack the camera\n" + written);
  EXPECT_TRUE(run->running());
}

// Settings and its "Sync & accounts" page: the rail's Settings row, the
// page's section, its backup buttons and the way back; the first row of the
// backup chooser.
constexpr int kSettingsX = 75, kSettingsY = 666, kBackX = 26, kBackY = 23;
constexpr int kSyncSectionX = 92, kSyncSectionY = 227;
constexpr int kBackUpX = 474, kBackUpY = 362, kRestoreX = 474, kRestoreY = 410;
constexpr int kChooserRowX = 70, kChooserRowY = 68;
constexpr int kNoticeCloseX = 968, kNoticeCloseY = 65;
// Without a search, the first grid card's menu button and its "Delete forever…" row.
constexpr int kPlainMenuButtonY = 163, kPlainDeleteY = kPlainMenuButtonY + 189;

// Breaks when a merge-restore skips the backup's attachments
// (local_repository_restore.cpp, insert: `insertAttachments(id, attachments)`
// left out).
TEST_F(Journey, BackupThenEveryNoteDeletedForeverThenRestoreBringsBackNotesAndAttachments) {
  std::vector<GeneratedNote> generated;
  for (const char* title : {"Tax papers", "Garden plan", "Recipes"}) {
    generated.push_back({title, std::string("About ") + title, std::chrono::hours(24 * 40),
                         {{std::string(title) + ".txt", std::string("The file of ") + title}}});
  }
  const std::vector<std::string> ids = generateNotes(dataDirectory() / "notes.db", generated);
  const auto before = store().attachmentNames();
  ASSERT_EQ(before.size(), 3u);

  auto run = start();
  ASSERT_TRUE(run);
  const unsigned long manager = managerWindow(*run);
  ASSERT_NE(manager, 0u);
  std::this_thread::sleep_for(1s);
  activate(manager);

  // A verified backup from Settings › Sync & accounts.
  const auto openBackups = [&] {
    activate(manager);
    clickAt(manager, kSettingsX, kSettingsY);
    std::this_thread::sleep_for(1s);
    clickAt(manager, kSyncSectionX, kSyncSectionY);
    std::this_thread::sleep_for(1s);
  };
  openBackups();
  picture(manager, "settings-backups");
  clickAt(manager, kBackUpX, kBackUpY);
  const std::filesystem::path backup = dataDirectory() / "backups" / "backup_0001.db";
  ASSERT_TRUE(waitFor([&] { return StoreReader(backup).notes().size() == 3u; })) << "no backup with the notes";
  EXPECT_EQ(StoreReader(backup).attachmentNames(), before);
  clickAt(manager, kBackX, kBackY);
  std::this_thread::sleep_for(700ms);
  // The notice "Backup saved: …" above the rail, closed by its cross.
  picture(manager, "manager-backup-notice");
  clickAt(manager, kNoticeCloseX, kNoticeCloseY);
  std::this_thread::sleep_for(500ms);

  // Every note, in Trash for 40 days, deleted forever from its menu.
  clickAt(manager, kRailX, kRailTrashY);
  std::this_thread::sleep_for(700ms);
  for (std::size_t left = 3; left > 0; --left) {
    activate(manager);
    clickAt(manager, kMenuButtonX, kPlainMenuButtonY);
    std::this_thread::sleep_for(500ms);
    picture(manager, "trash-menu-" + std::to_string(left));
    clickAt(manager, kMenuItemX, kPlainDeleteY);
    confirm("Delete “", "delete-forever-question");
    ASSERT_TRUE(waitFor([&] { return store().notes().size() == left - 1; })) << left;
  }
  EXPECT_TRUE(store().attachmentNames().empty());

  // Merge-restore from that backup brings every note and file back.
  unsigned long chooser = 0;
  // A loaded machine may draw the settings page after the clicks meant for
  // it: open it again until the chooser shows.
  for (int attempt = 0; attempt < 3 && chooser == 0; ++attempt) {
    openBackups();
    picture(manager, "settings-before-restore");
    clickAt(manager, kRestoreX, kRestoreY);
    waitFor([&] {
      const auto found =
          testing::runCommand("xdotool search --onlyvisible --name '^Restore from backup$' 2>/dev/null");
      chooser = std::strtoul(found.output.c_str(), nullptr, 10);
      return chooser != 0;
    }, 4s);
  }
  ASSERT_NE(chooser, 0u) << "no backup chooser";
  std::this_thread::sleep_for(300ms);
  picture(chooser, "backup-chooser");
  clickAt(chooser, kChooserRowX, kChooserRowY);
  confirm("Review restore", "restore-question");
  EXPECT_TRUE(waitFor([&] { return store().notes().size() == 3u; }));
  picture(manager, "settings-after-restore");
  std::vector<std::string> back;
  for (const StoredNote& stored : store().notes()) back.push_back(stored.note.id());
  std::vector<std::string> expected = ids;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(back, expected);
  EXPECT_EQ(store().attachmentNames(), before);
  EXPECT_TRUE(run->running());
}

}  // namespace
}  // namespace corvadel::e2e
