/*
 * Checks the card's status rules, edited label and reminder clock, then the lookup from a key and
 * its modifiers to a memo shortcut. The card tests start from one cleanly saved set of facts and
 * change a few flags, so a row shows just what makes it differ. The shortcut tests are tables of
 * plain values. No window is opened, and the clock test fixes its own time zone.
 */
#include "app/editor/note_editor_card_model.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/editor/note_editor_shortcuts.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app {
namespace {

using memo::MemoStatus;
using memo::SyncAttemptStatus;

// The base for the cases: a stored note with nothing pending. neverSaved has to be cleared because
// it defaults to true, which would make the status saving and empty the edited time in the cases
// built on it.
NoteEditorCardFacts savedFacts() {
  NoteEditorCardFacts f;
  f.neverSaved = false;
  f.saveStatus = "Saved on this device";
  f.savedAt = 1'700'000'000'000'000;
  return f;
}

TEST(NoteEditorCardModel, StatusAndDetailFollowTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    NoteEditorCardFacts facts;
    MemoStatus status;
    std::optional<std::string> detail;
  };
  // Gives a changed copy of savedFacts, so a row lists only the flags that matter to it and no row
  // can affect the next.
  auto with = [](auto change) {
    NoteEditorCardFacts f = savedFacts();
    change(f);
    return f;
  };
  // The rows follow the order of the checks in noteEditorCardStatus. Where a row sets several
  // flags, it pins which one wins, so reordering those checks breaks a named case here.
  const std::vector<Case> cases = {
      {"saving beats everything", with([](auto& f) {
         f.saving = true;
         f.draftConflict = true;
         f.hasStatusMessage = true;
         f.saveStatus = "Saving\u2026";
       }),
       MemoStatus::saving, "Saving\u2026"},
      {"draft conflict, even with a sync review", with([](auto& f) {
         // The review is present too, but a draft conflict keeps the review wording away, so the
         // detail falls through to saveStatus.
         f.draftConflict = true;
         f.hasConflictReview = true;
         f.syncStatus = NoteSyncStatus::needsAttention;
         f.saveStatus = "Recovered draft conflicts with saved note";
       }),
       MemoStatus::conflict, "Recovered draft conflicts with saved note"},
      {"a message", with([](auto& f) {
         // The message is tested before dirty, so the status is syncError although unsaved text
         // alone would give saving.
         f.hasStatusMessage = true;
         f.dirty = true;
         f.saveStatus = "Needs attention";
       }),
       MemoStatus::syncError, "Needs attention"},
      {"dirty", with([](auto& f) {
         f.dirty = true;
         f.syncStatus = NoteSyncStatus::synced;
         f.saveStatus = "Unsaved changes";
       }),
       MemoStatus::saving, "Unsaved changes"},
      {"never saved", with([](auto& f) {
         f.neverSaved = true;
         f.savedAt.reset();
         f.saveStatus = "Not saved yet";
       }),
       MemoStatus::saving, "Not saved yet"},
      {"synced, healthy", with([](auto& f) {
         f.syncStatus = NoteSyncStatus::synced;
         f.syncAttemptStatus = SyncAttemptStatus::healthy;
       }),
       MemoStatus::savedSynced, std::nullopt},
      {"synced, the last attempt failed", with([](auto& f) {
         // A failed attempt does not matter once the note itself is synced. The same error on a
         // note still waiting to sync gives syncError, as the row with waitingToSync shows.
         f.syncStatus = NoteSyncStatus::synced;
         f.syncAttemptStatus = SyncAttemptStatus::error;
       }),
       MemoStatus::savedSynced, std::nullopt},
      {"on this device, no attempt known", with([](auto&) {}), MemoStatus::savedOnDevice, std::nullopt},
      {"on this device, offline", with([](auto& f) { f.syncAttemptStatus = SyncAttemptStatus::offline; }),
       MemoStatus::offlineSavedOnDevice, std::nullopt},
      {"waiting, error", with([](auto& f) {
         f.syncStatus = NoteSyncStatus::waitingToSync;
         f.syncAttemptStatus = SyncAttemptStatus::error;
       }),
       MemoStatus::syncError, std::nullopt},
      {"sync conflict with a review", with([](auto& f) {
         f.syncStatus = NoteSyncStatus::needsAttention;
         f.hasConflictReview = true;
       }),
       MemoStatus::conflict, "Also edited elsewhere \u00B7 Review"},
      {"sync conflict, purged on the server", with([](auto& f) {
         f.syncStatus = NoteSyncStatus::needsAttention;
         f.hasConflictReview = true;
         f.reviewIsPurge = true;
       }),
       MemoStatus::conflict, "Removed elsewhere \u00B7 Review"},
      {"sync conflict without a review", with([](auto& f) { f.syncStatus = NoteSyncStatus::needsAttention; }),
       MemoStatus::conflict, std::nullopt},
      {"welcome completed", with([](auto& f) { f.welcomeCompleted = true; }), MemoStatus::savedOnDevice,
       "All done \u00B7 Delete this memo"},
      {"welcome completed but dirty", with([](auto& f) {
         f.welcomeCompleted = true;
         f.dirty = true;
         f.saveStatus = "Unsaved changes";
       }),
       MemoStatus::saving, "Unsaved changes"},
      {"welcome completed, never saved", with([](auto& f) {
         // The status and the detail part ways here: neverSaved makes the status saving, while the
         // welcome text is chosen before the save status text is reached.
         f.welcomeCompleted = true;
         f.neverSaved = true;
       }),
       MemoStatus::saving, "All done \u00B7 Delete this memo"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the two expectations below read the same for each
    // row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noteEditorCardStatus(c.facts), c.status);
    EXPECT_EQ(noteEditorCardStatusDetail(c.facts), c.detail);
  }
}

TEST(NoteEditorCardModel, TheEditedTextShowsOnlyForASavedMemoWithNothingPending) {
  const NoteEditorCardFacts saved = savedFacts();
  // Times are in microseconds, so this is 30 seconds after the save, recent enough for the "Just
  // now" wording.
  const std::int64_t now = *saved.savedAt + 30'000'000;
  EXPECT_EQ(noteEditorEditedLabel(saved, now, false), "Edited Just now");
  // Each change sets one pending flag alone, which proves that one is enough to hide the label.
  // Lambdas have distinct types, so the vector names a function pointer type that these
  // captureless ones convert to.
  for (auto change : std::vector<void (*)(NoteEditorCardFacts&)>{
           [](NoteEditorCardFacts& f) { f.dirty = true; }, [](NoteEditorCardFacts& f) { f.saving = true; },
           [](NoteEditorCardFacts& f) { f.draftConflict = true; },
           [](NoteEditorCardFacts& f) { f.hasStatusMessage = true; },
           [](NoteEditorCardFacts& f) { f.neverSaved = true; }}) {
    NoteEditorCardFacts f = saved;
    change(f);
    EXPECT_EQ(noteEditorEditedLabel(f, now, false), std::nullopt);
  }
}

TEST(NoteEditorCardModel, TheReminderLabelIsTheLocalTwelveHourClock) {
  corvadel::testing::ScopedEnv tz("TZ", "Europe/Berlin");
  // The C library keeps the zone it last read, so it must be told to read TZ again before local
  // times are computed.
  tzset();
  // 2026-03-14 in Berlin (UTC+1).
  const std::int64_t midnightUtc = 1'773'442'800'000'000;  // 2026-03-14T00:00 local
  const std::int64_t minute = 60'000'000;
  struct Case {
    std::int64_t at;
    const char* label;
  };
  // The base constant is midnight in Berlin, which is 23:00 UTC on the day before, so the offsets
  // read as local clock times: 9 * 60 + 5 is 545 minutes, shown as 9:05 AM. The rows at 0:05 and
  // 12:30 cover the two hours that a twelve-hour clock writes as 12.
  for (const Case& c : {Case{midnightUtc + 5 * minute, "12:05 AM"}, Case{midnightUtc + (9 * 60 + 5) * minute, "9:05 AM"},
                        Case{midnightUtc + (12 * 60 + 30) * minute, "12:30 PM"},
                        Case{midnightUtc + (23 * 60 + 59) * minute, "11:59 PM"}}) {
    EXPECT_EQ(noteEditorReminderLabel(c.at), c.label);
  }
  tzset();
}

TEST(NoteEditorShortcuts, EachKeyMatchesOnlyWithExactlyItsModifiers) {
  constexpr unsigned C = kMemoControl, S = kMemoShift, A = kMemoAlt;
  struct Case {
    guint keyval;
    unsigned modifiers;
    std::optional<MemoShortcut> shortcut;
  };
  // One row for each accepted key, with the keypad Enter as a second way to toggle a checklist
  // line, then near misses. The refused ampersand shows that the lookup knows Ctrl+Shift+7 only by
  // its unshifted key, so a caller has to pass 7 and not the character that Shift produces.
  const std::vector<Case> cases = {
      {GDK_KEY_Escape, 0, MemoShortcut::escape},
      {GDK_KEY_b, C, MemoShortcut::bold},
      {GDK_KEY_i, C, MemoShortcut::italic},
      {GDK_KEY_u, C, MemoShortcut::underline},
      {GDK_KEY_x, C | S, MemoShortcut::strikethrough},
      {GDK_KEY_7, C | S, MemoShortcut::numberedList},
      {GDK_KEY_8, C | S, MemoShortcut::bulletList},
      {GDK_KEY_9, C | S, MemoShortcut::checklist},
      {GDK_KEY_k, C, MemoShortcut::link},
      {GDK_KEY_Return, C, MemoShortcut::toggleChecklist},
      {GDK_KEY_KP_Enter, C, MemoShortcut::toggleChecklist},
      {GDK_KEY_s, C, MemoShortcut::save},
      {GDK_KEY_w, C, MemoShortcut::leave},
      {GDK_KEY_t, C | S, MemoShortcut::reopenLast},
      {GDK_KEY_t, C, MemoShortcut::togglePin},
      {GDK_KEY_r, C, MemoShortcut::reminder},
      {GDK_KEY_c, C | S, MemoShortcut::cyclePaperColor},
      {GDK_KEY_p, C, MemoShortcut::print},
      {GDK_KEY_m, C, MemoShortcut::openManager},
      {GDK_KEY_Delete, C, MemoShortcut::moveToTrash},
      {GDK_KEY_F10, S, MemoShortcut::caretMenu},
      {GDK_KEY_Up, C | A, MemoShortcut::taller},
      {GDK_KEY_Down, C | A, MemoShortcut::shorter},
      {GDK_KEY_Right, C | A, MemoShortcut::wider},
      {GDK_KEY_Left, C | A, MemoShortcut::narrower},
      // Refused: one modifier too many or too few.
      {GDK_KEY_b, C | S, std::nullopt},
      {GDK_KEY_b, C | A, std::nullopt},
      {GDK_KEY_b, 0, std::nullopt},
      {GDK_KEY_x, C, std::nullopt},
      {GDK_KEY_7, C, std::nullopt},
      {GDK_KEY_ampersand, C | S, std::nullopt},
      {GDK_KEY_Escape, S, std::nullopt},
      {GDK_KEY_F10, 0, std::nullopt},
      {GDK_KEY_Down, C, std::nullopt},
      {GDK_KEY_Return, 0, std::nullopt},
      {GDK_KEY_Delete, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the key's GDK name and the modifier bits identify a failing one.
    SCOPED_TRACE(std::string(gdk_keyval_name(c.keyval)) + " with " + std::to_string(c.modifiers));
    EXPECT_EQ(memoShortcutFor(c.keyval, c.modifiers), c.shortcut);
  }
}

TEST(NoteEditorShortcuts, LocksAreIgnoredAndSuperHyperAndMetaRefuse) {
  struct Case {
    // Raw GDK state bits go in. An empty result means the key is refused, which differs from 0,
    // the value for no modifiers held.
    unsigned state;
    std::optional<unsigned> modifiers;
  };
  const std::vector<Case> cases = {
      {GDK_CONTROL_MASK, kMemoControl},
      {GDK_CONTROL_MASK | GDK_LOCK_MASK, kMemoControl},
      {GDK_CONTROL_MASK | GDK_MOD2_MASK, kMemoControl},  // Num Lock
      {GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK, kMemoControl | kMemoShift | kMemoAlt},
      {GDK_CONTROL_MASK | GDK_SUPER_MASK, std::nullopt},
      {GDK_CONTROL_MASK | GDK_HYPER_MASK, std::nullopt},
      {GDK_CONTROL_MASK | GDK_META_MASK, std::nullopt},
  };
  // The lock bits must vanish from the result: with Num Lock on, Ctrl still has to compare equal
  // to plain kMemoControl, or the exact match in memoShortcutFor would refuse it.
  for (const Case& c : cases) {
    EXPECT_EQ(memoShortcutModifiers(nullptr, static_cast<GdkModifierType>(c.state)), c.modifiers) << c.state;
  }
}

}  // namespace
}  // namespace corvadel::app
