/*
 * Drives the reminder picker in a real GTK window and follows a time from the pending value
 * through Set or Remove to the editor's reminder, the store and the host. Most tests fix the clock
 * and the Berlin time zone so that local and UTC times can be compared exactly. Store calls and
 * dialogs finish on the main loop, so the tests pump it until a result shows, or for a fixed while
 * to see that nothing more comes. Some tests send real keys and clicks or save screenshots, so a
 * display is needed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "app/editor/note_editor.h"
#include "core/support/time.h"
#include "testing/app/reminder_editor_window.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;
using testing::ReminderEditorWindow;

// Test times are written in UTC and compared as the same microsecond counts the editor's clock
// gives.
std::int64_t at(const char* utc) { return parseIso8601(utc, "bad test time"); }

NoteDocument paragraph(const std::string& text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// The payloads of the store's change outbox, oldest first.
std::vector<std::string> outbox(const std::filesystem::path& store) {
  std::vector<std::string> rows;
  // Before the first save there may be no store file; that reads as an empty outbox, which the
  // tests of unsaved memos rely on.
  if (!std::filesystem::is_regular_file(store)) return rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  // Reads the database directly, read-only, rather than through the worker. A table that does not
  // exist makes the prepare fail and so gives no rows as well.
  if (sqlite3_prepare_v2(db, "SELECT payload FROM sync_outbox ORDER BY sequence", -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      // SQLite's text pointer holds only until the next step, so the row is copied into a string
      // here.
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    }
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

// Gives nullopt both for a note without metadata and for one without a reminder, so it cannot tell
// the two apart.
std::optional<std::int64_t> storedReminder(NoteEditorTestHost& host, const std::string& id) {
  auto metadata = runGlibUntilComplete(host.worker().listMetadata());
  auto found = metadata.find(id);
  return found == metadata.end() ? std::nullopt : found->second.reminderAt();
}

// The stored note "n1" opened with `reminder`.
NoteEditorState& openSaved(ReminderEditorWindow& shown, std::optional<std::int64_t> reminder) {
  // The note goes into the store first, so the editor opens it as a saved note and its reminder
  // changes take the path that stores them.
  shown.host.store(LocalNote("n1", "Saved", paragraph("Body")));
  NoteEditorParams params = shown.params();
  params.note = shown.host.stored("n1");
  // The reminder is handed to the editor only and not written to the store. That is why
  // storedReminder() can be empty while the editor shows one.
  params.reminderAt = reminder;
  return shown.open(std::move(params));
}

// The cast is to a reference, so a widget that is not a button throws and fails the test instead
// of giving an empty text.
std::string buttonText(Gtk::Widget& widget) { return dynamic_cast<Gtk::Button&>(widget).get_label(); }

std::filesystem::path artefacts() { return corvadel::testing::artefactFolder("reminders"); }

// For checks that something does not happen: there is no event to wait for, so a stray store or
// host call gets 300 ms to turn up.
void pumpAWhile() { corvadel::testing::pumpFor(std::chrono::milliseconds(300)); }

TEST(NoteEditorReminderPicker, OpensAtTheMenuAnchorAnHourOnWithRemoveOnlyForAReminder) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC on this day, so the clock reads 06:05:30 there and the pending
  // time starts an hour later, at 07:05:30.
  ReminderEditorWindow shown(at("2026-03-09T05:05:30Z"));
  NoteEditorParams params = shown.params();
  params.noteId = "memo-1";
  NoteEditorState& editor = shown.open(std::move(params));
  EXPECT_EQ(editor.pendingReminder(), (LocalDateTime{{2026, 3, 9}, 7, 5, 30, 0}));

  // Lets the window lay itself out first; the height read next is the base for the expected
  // placement.
  corvadel::testing::pumpFor(std::chrono::milliseconds(100));
  const double height = shown.box.get_allocated_height();
  editor._showReminderPicker(editor.menuAnchor());
  ASSERT_NE(editor.reminderPicker(), nullptr);
  ASSERT_EQ(shown.roomAsked.size(), 1u);
  // The picker still asks the host for room, but the test window is big enough, so nothing extra
  // is wanted.
  EXPECT_EQ(shown.roomAsked[0], (platform::Size{0, 0}));
  const PopoverPlacement& placement = editor.reminderPickerPopover()->placement();
  // The maximum height is what remains below y 32 with 4 pixels left free at the bottom; a box 500
  // high would give 464.
  EXPECT_EQ(placement, (PopoverPlacement{8, 32, 264, height - 32 - 4})) << placement.maxHeight << " " << height;
  Gtk::Widget& frame = const_cast<OverlayPopover*>(editor.reminderPickerPopover())->frame();
  // The placement is known at once, but GTK gives the widget its size in a later layout pass, so
  // the position is read only after that.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return frame.get_allocated_width() == 264; }));
  int x = 0, y = 0;
  frame.translate_coordinates(shown.window, 0, 0, x, y);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 32);

  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-date-chip")), "2026-03-09");
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-time-chip")), "07:05");
  EXPECT_EQ(corvadel::testing::labelTextOf(*editor.reminderPicker(), "reminder-preset-laterToday-label"),
            "Later today");
  const std::vector<std::string> texts = corvadel::testing::shownLabelTexts(*editor.reminderPicker());
  for (const char* text : {"Remind me", "Later today", "6:00 PM", "Tomorrow morning", "9:00 AM", "Next Monday",
                           "Also add to Google Calendar", "Connect", "Set reminder"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  // No reminder is set yet, and a pending time alone does not bring up the Remove button.
  EXPECT_FALSE(shown.pickerShows("reminder-remove"));
  corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(corvadel::testing::savePng(shown.window, artefacts() / "reminder-picker.png"));

  // Connect only shows a message; the picker has to stay open behind it.
  shown.clickInPicker("reminder-calendar-connect");
  EXPECT_EQ(editor.notice().message(), "Google Calendar connection is not available yet.");
  // Built at its first message: placed over the editor and on screen.
  EXPECT_TRUE(editor.notice().is_ancestor(shown.window));
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.notice().get_mapped(); }));
  EXPECT_NE(editor.reminderPicker(), nullptr);

  // 2026-03-09 is itself a Monday, so this checks that the preset moves a full week on, to the
  // 16th, and not to the same day.
  shown.clickInPicker("reminder-preset-nextMonday");
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-date-chip")), "2026-03-16");
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-time-chip")), "09:00");
  // A preset fills only the pending time; the reminder itself appears with the click on Set.
  EXPECT_EQ(editor.reminderAt(), std::nullopt);
  shown.clickInPicker("reminder-set");
  EXPECT_EQ(editor.reminderPicker(), nullptr);
  EXPECT_EQ(shown.popoversClosed, 1);
  // 09:00 in Berlin is 08:00 UTC, as summer time has not begun by 16 March.
  EXPECT_EQ(editor.reminderAt(), at("2026-03-16T08:00:00Z"));

  editor._showReminderPicker(editor.menuAnchor());
  EXPECT_TRUE(shown.pickerShows("reminder-remove"));
  shown.clickInPicker("reminder-remove");
  EXPECT_EQ(editor.reminderAt(), std::nullopt);
  EXPECT_EQ(editor.reminderPicker(), nullptr);

  // Reopened: no Remove, and the last pending time.
  editor._showReminderPicker(editor.menuAnchor());
  EXPECT_FALSE(shown.pickerShows("reminder-remove"));
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-date-chip")), "2026-03-16");
  shown.clickInPicker("reminder-picker-close");
  EXPECT_EQ(editor.reminderPicker(), nullptr);
  // One closing each for Set, Remove and the close button; a higher count would mean that room was
  // released twice.
  EXPECT_EQ(shown.popoversClosed, 3);
}

TEST(NoteEditorReminderPicker, ReadsTomorrowEveningFromSixAndClosesOnTheBarrier) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  // 17:00 UTC is exactly 18:00 in Berlin, the edge at which this evening's preset is no longer
  // ahead and the next day's takes its place.
  ReminderEditorWindow shown(at("2026-03-09T17:00:00Z"));
  NoteEditorState& editor = shown.open(shown.params());
  editor._showReminderPicker({30, 40});
  EXPECT_EQ(corvadel::testing::labelTextOf(*editor.reminderPicker(), "reminder-preset-laterToday-label"),
            "Tomorrow evening");
  shown.clickInPicker("reminder-preset-laterToday");
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-date-chip")), "2026-03-10");
  EXPECT_EQ(buttonText(shown.partOfPicker("reminder-time-chip")), "18:00");

  // A click beside the picker lands on the barrier.
  Gtk::Widget& barrier = const_cast<OverlayPopover*>(editor.reminderPickerPopover())->barrier();
  // The barrier needs its size before a point inside it can be turned into a screen position.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return barrier.get_allocated_width() > 300; }));
  const auto point = corvadel::testing::screenPointOf(barrier, 380, 420);
  // A real pointer click, so GTK itself decides which widget receives it; calling a handler
  // directly would not show that the barrier covers the area.
  ASSERT_TRUE(corvadel::testing::xdotool("mousemove --sync " + std::to_string(point.x) + " " +
                                         std::to_string(point.y) + " click 1"));
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.reminderPicker() == nullptr; }));
  EXPECT_EQ(shown.popoversClosed, 1);
  // Closing by a click outside drops nothing into the reminder, although a preset had been chosen.
  EXPECT_EQ(editor.reminderAt(), std::nullopt);
}

TEST(NoteEditorReminderPicker, EscapeClosesThePickerFirstAndThenPassesOn) {
  // Nothing here depends on the time of day, so the real clock is used and no zone is set.
  ReminderEditorWindow shown(systemClock().nowMicros());
  NoteEditorState& editor = shown.open(shown.params());
  int escapesReachingTheWindow = 0;
  // Connected to run after the default handling, and returning false, so it counts only Escapes
  // that nothing else has taken and takes none itself.
  shown.window.signal_key_press_event().connect(
      [&](GdkEventKey* event) {
        if (event->keyval == GDK_KEY_Escape) ++escapesReachingTheWindow;
        return false;
      },
      true);
  // The focus starts in the memo body, as it would while the user is writing, so the key has to be
  // caught from there.
  editor.bodyView().grab_focus();
  editor._showReminderPicker(editor.menuAnchor());
  ASSERT_TRUE(corvadel::testing::pressKeysIn(shown.window, "Escape"));
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.reminderPicker() == nullptr; }));
  // The first Escape is used up by closing the picker. The second finds no picker, reaches the
  // window and must not count as another closing.
  EXPECT_EQ(escapesReachingTheWindow, 0);
  EXPECT_EQ(shown.popoversClosed, 1);
  ASSERT_TRUE(corvadel::testing::pressKeysIn(shown.window, "Escape"));
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return escapesReachingTheWindow == 1; }));
  EXPECT_EQ(shown.popoversClosed, 1);
}

TEST(NoteEditorReminderPicker, TheDateDialogOffersTodayToTenYearsOn) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  // 10:30 in Berlin, so the pending time is 11:30; that is the time expected after a new date has
  // been picked.
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  NoteEditorState& editor = shown.open(shown.params());
  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-date-chip");
  Gtk::Window* dialog = ReminderEditorWindow::dialogNamed("date-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_transient_for(), &shown.window);
  EXPECT_TRUE(dialog->get_modal());
  auto* calendar = corvadel::testing::widgetNamedAs<Gtk::Calendar>(*dialog, "date-dialog-calendar");
  ASSERT_NE(calendar, nullptr);
  auto shownDay = [&] {
    guint y = 0, m = 0, d = 0;
    calendar->get_date(y, m, d);
    // GTK's calendar counts months from 0, so March is 2 and one is added here. The steps below
    // pass months the same way: select_month(4, 2027) is May.
    return CalendarDate{static_cast<int>(y), static_cast<int>(m) + 1, static_cast<int>(d)};
  };
  EXPECT_EQ(shownDay(), (CalendarDate{2026, 3, 9}));
  corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(corvadel::testing::saveScreenPng(*dialog, artefacts() / "reminder-date-dialog.png"));

  // Ten calendar years from this day would be 3653 days, with the leap days of 2028, 2032 and
  // 2036. 3650 days therefore end three days earlier, on 6 March.
  const CalendarDate last = addDays({2026, 3, 9}, 3650);
  ASSERT_EQ(last, (CalendarDate{2036, 3, 6}));
  struct Step {
    const char* name;
    std::function<void()> act;
    CalendarDate shows;
  };
  // The steps build on one another in one open dialog. A choice outside the range has to jump to
  // the nearer end: 8 March 2026 goes back to the 9th, and April 2036 to 6 March.
  const Step steps[] = {
      {"a day before today", [&] { calendar->select_day(8); }, {2026, 3, 9}},
      {"the month before", [&] { calendar->select_month(1, 2026); }, {2026, 3, 9}},
      {"a year back", [&] { calendar->select_month(2, 2025); }, {2026, 3, 9}},
      {"the day after the last", [&] {
         calendar->select_month(2, 2036);
         calendar->select_day(7);
       },
       last},
      {"the month after the last", [&] { calendar->select_month(3, 2036); }, last},
      {"the last day itself", [&] { calendar->select_day(6); }, last},
      {"a day in range", [&] {
         // Month first, because select_day() applies to the month on show.
         calendar->select_month(4, 2027);
         calendar->select_day(4);
       },
       {2027, 5, 4}},
  };
  for (const Step& step : steps) {
    // Adds the step's name to a failure, since all steps share one expectation.
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(shownDay(), step.shows);
  }
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*dialog, "date-dialog-ok"))->clicked();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil(
      [&] { return buttonText(shown.partOfPicker("reminder-date-chip")) == "2027-05-04"; }));
  // Only the date was replaced; 11:30 is kept from before.
  EXPECT_EQ(editor.pendingReminder(), (LocalDateTime{{2027, 5, 4}, 11, 30, 0, 0}));

  // Cancel changes nothing.
  shown.clickInPicker("reminder-date-chip");
  dialog = ReminderEditorWindow::dialogNamed("date-dialog");
  ASSERT_NE(dialog, nullptr);
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*dialog, "date-dialog-cancel"))->clicked();
  // Cancelling changes nothing that could be waited for, so the loop just runs on before the
  // values are compared.
  pumpAWhile();
  EXPECT_EQ(editor.pendingReminder(), (LocalDateTime{{2027, 5, 4}, 11, 30, 0, 0}));
  EXPECT_NE(editor.reminderPicker(), nullptr);
}

TEST(NoteEditorReminders, APastTimeIsRefusedAndLeavesEverythingAsItWas) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  // 09:00 in Berlin on 20 March. The picker takes its pending time from this reminder, so the time
  // dialog further down opens at 9 and 0.
  const std::int64_t earlier = at("2026-03-20T08:00:00Z");
  NoteEditorState& editor = openSaved(shown, earlier);
  // Storing the note may already have added changes, so the count is taken now and compared at the
  // end.
  const std::size_t changes = outbox(shown.host.storePath()).size();

  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-date-chip");
  Gtk::Window* dates = ReminderEditorWindow::dialogNamed("date-dialog");
  ASSERT_NE(dates, nullptr);
  auto* calendar = corvadel::testing::widgetNamedAs<Gtk::Calendar>(*dates, "date-dialog-calendar");
  calendar->select_day(9);
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*dates, "date-dialog-ok"))->clicked();
  // The date has to arrive before the time dialog opens, because the time is combined with the
  // pending date.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return editor.pendingReminder().date == CalendarDate{2026, 3, 9}; }));

  shown.clickInPicker("reminder-time-chip");
  Gtk::Window* times = ReminderEditorWindow::dialogNamed("time-dialog");
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(times->get_transient_for(), &shown.window);
  auto* hour = corvadel::testing::widgetNamedAs<Gtk::SpinButton>(*times, "time-dialog-hour");
  auto* minute = corvadel::testing::widgetNamedAs<Gtk::SpinButton>(*times, "time-dialog-minute");
  ASSERT_NE(hour, nullptr);
  ASSERT_NE(minute, nullptr);
  EXPECT_EQ(hour->get_value_as_int(), 9);
  EXPECT_EQ(minute->get_value_as_int(), 0);
  hour->set_value(10);
  // 10:29 is one minute before the fixed clock's 10:30, so today's date alone cannot make the time
  // valid.
  minute->set_value(29);
  corvadel::testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(corvadel::testing::saveScreenPng(*times, artefacts() / "reminder-time-dialog.png"));
  dynamic_cast<Gtk::Button*>(corvadel::testing::widgetNamed(*times, "time-dialog-ok"))->clicked();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil(
      [&] { return buttonText(shown.partOfPicker("reminder-time-chip")) == "10:29"; }));

  shown.clickInPicker("reminder-set");
  EXPECT_EQ(editor.notice().message(), "Choose a future date and time.");
  // A refusal leaves the picker open for another try and the earlier reminder in place.
  EXPECT_NE(editor.reminderPicker(), nullptr);
  EXPECT_EQ(editor.reminderAt(), earlier);
  pumpAWhile();
  EXPECT_TRUE(shown.heard.empty());
  // Empty because the earlier reminder was given to the editor only; a value here would mean that
  // the refused time was stored.
  EXPECT_EQ(storedReminder(shown.host, "n1"), std::nullopt);
  EXPECT_EQ(outbox(shown.host.storePath()).size(), changes);
  EXPECT_EQ(shown.popoversClosed, 0);
}

TEST(NoteEditorReminders, ASetBeforeTheFirstSaveIsStoredOnceAfterIt) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  NoteEditorParams params = shown.params(true);
  params.noteId = "fresh";
  NoteEditorState& editor = shown.open(std::move(params));
  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-preset-tomorrowMorning");
  shown.clickInPicker("reminder-set");
  // Tomorrow morning is 09:00 on 10 March in Berlin, which is 08:00 UTC.
  const std::int64_t due = at("2026-03-10T08:00:00Z");
  EXPECT_EQ(editor.reminderAt(), due);
  EXPECT_TRUE(editor.reminderAfterFirstSave());
  EXPECT_EQ(editor.notice().message(), "Reminder set.");
  // The reminder counts as set in the editor, yet neither the store nor the host may hear of it
  // while the memo has no saved note.
  pumpAWhile();
  EXPECT_TRUE(shown.heard.empty());
  EXPECT_TRUE(outbox(shown.host.storePath()).empty());
  EXPECT_EQ(storedReminder(shown.host, "fresh"), std::nullopt);

  NoteEditorTestHost::type(editor, "Call the plumber");
  // Typing leads to the first save, and the waiting reminder follows it. The host is told last, so
  // its call shows that both are done.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.heard.size() == 1; }));
  // Runs on after the first report so that a second one would be caught by the exact count.
  pumpAWhile();
  ASSERT_EQ(shown.heard.size(), 1u);
  EXPECT_EQ(shown.heard[0].noteId, "fresh");
  ASSERT_TRUE(shown.heard[0].at);
  EXPECT_EQ(formatUtc(*shown.heard[0].at), "2026-03-10T08:00:00.000Z");
  EXPECT_EQ(storedReminder(shown.host, "fresh"), due);
  const std::vector<std::string> changes = outbox(shown.host.storePath());
  ASSERT_EQ(changes.size(), 2u);  // the save, and the one reminder change
  EXPECT_NE(changes[1].find("\"reminder_at\":\"2026-03-10T08:00:00.000Z\""), std::string::npos) << changes[1];
  EXPECT_FALSE(editor.reminderAfterFirstSave());

  // Later saves store no reminder again.
  NoteEditorTestHost::type(editor, " today");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.host.saved.size() == 2; }));
  pumpAWhile();
  EXPECT_EQ(shown.heard.size(), 1u);
  // The two earlier changes and the second save; a fourth row would be a repeated reminder.
  EXPECT_EQ(outbox(shown.host.storePath()).size(), 3u);
}

TEST(NoteEditorReminders, ASetThenRemovedBeforeTheFirstSaveIsNeverStored) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  NoteEditorParams params = shown.params(true);
  params.noteId = "fresh";
  NoteEditorState& editor = shown.open(std::move(params));
  editor._showReminderPicker(editor.menuAnchor());
  // Set works without any choice, because the pending time starts an hour after the clock.
  shown.clickInPicker("reminder-set");
  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-remove");
  EXPECT_EQ(editor.reminderAt(), std::nullopt);
  NoteEditorTestHost::type(editor, "No reminder after all");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.host.saved.size() == 1; }));
  pumpAWhile();
  EXPECT_TRUE(shown.heard.empty());
  EXPECT_EQ(storedReminder(shown.host, "fresh"), std::nullopt);
  // Just the save itself: a reminder set and removed beforehand must leave no row behind, not even
  // one that clears it.
  EXPECT_EQ(outbox(shown.host.storePath()).size(), 1u);
}

TEST(NoteEditorReminders, SetAndRemoveOnASavedNoteStoreAndTellTheHost) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  NoteEditorState& editor = openSaved(shown, std::nullopt);
  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-preset-laterToday");
  shown.clickInPicker("reminder-set");
  EXPECT_EQ(editor.notice().message(), "");  // said once stored
  // The notice and the stored value both come before the call to the host, so once it has heard,
  // they can be checked without more waiting.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.heard.size() == 1; }));
  EXPECT_EQ(editor.notice().message(), "Reminder set.");
  // Later today means 18:00 in Berlin, which is 17:00 UTC.
  EXPECT_EQ(shown.heard[0].at, at("2026-03-09T17:00:00Z"));
  EXPECT_EQ(storedReminder(shown.host, "n1"), at("2026-03-09T17:00:00Z"));

  editor._showReminderPicker(editor.menuAnchor());
  shown.clickInPicker("reminder-remove");
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return shown.heard.size() == 2; }));
  // Removing is reported as well, as a change to no time.
  EXPECT_EQ(shown.heard[1].at, std::nullopt);
  EXPECT_EQ(storedReminder(shown.host, "n1"), std::nullopt);
}

TEST(NoteEditorReminders, AFailedStoreCallPutsTheReminderBackAndSaysSo) {
  corvadel::testing::ScopedZone zone("Europe/Berlin");
  ReminderEditorWindow shown(at("2026-03-09T09:30:00Z"));
  const std::int64_t earlier = at("2026-03-20T08:00:00Z");
  NoteEditorState& editor = openSaved(shown, earlier);
  // Lets work begun by opening the editor finish before its store is taken away.
  pumpAWhile();
  // The store path becomes a folder: every store call fails from now on.
  const std::filesystem::path store = shown.host.storePath();
  // The side files SQLite may keep next to a database go too. Removing one that does not exist is
  // no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store.string() + suffix);
  std::filesystem::create_directory(store);

  struct Case {
    const char* name;
    const char* button;
  };
  // Set and Remove store through the same coroutine but with different values, so both are tried.
  // Each must end with the earlier reminder back, which is also where the next round starts.
  for (const Case& c : {Case{"Set", "reminder-set"}, Case{"Remove", "reminder-remove"}}) {
    SCOPED_TRACE(c.name);
    editor._showReminderPicker(editor.menuAnchor());
    shown.clickInPicker("reminder-preset-nextMonday");
    shown.clickInPicker(c.button);
    // The editor shows the new value before the store has answered: 16 March for Set, none for
    // Remove. Without this check, a change that was never made would look like one put back.
    EXPECT_NE(editor.reminderAt(), earlier);
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil(
        [&] { return editor.notice().message().starts_with("Reminder could not be saved: "); }))
        << editor.notice().message();
    EXPECT_EQ(editor.reminderAt(), earlier);
    // The host is told only after a successful store call, so it hears nothing in either case.
    EXPECT_TRUE(shown.heard.empty());
    pumpAWhile();
    EXPECT_NE(editor.notice().message(), "Reminder set.");
    // Clears the message, or the next round's wait would be met at once by the failure from this
    // one.
    editor.notice().dismiss();
  }
}

}  // namespace
}  // namespace corvadel::app
