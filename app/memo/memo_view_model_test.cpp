/*
 * Checks the rules behind a memo card's status and labels with tables of inputs and expected
 * results, one loop over each table. No window or store is needed, since the functions under test
 * work on plain values. The messages in the table loops print the input, which tells the failing
 * row.
 */
#include "app/memo/memo_view_model.h"

#include <gtest/gtest.h>

namespace corvadel::memo {
namespace {

TEST(MemoStatusForSync, EveryPairOfNoteAndAttemptStatus) {
  using N = NoteSyncStatus;
  using A = SyncAttemptStatus;
  using M = MemoStatus;
  struct Case {
    N note;
    A attempt;
    M expected;
  };
  // For needsAttention and synced the attempt changes nothing. The savedOnDevice and waitingToSync
  // rows follow the attempt and agree with each other, so waitingToSync is never expected as a
  // result.
  const Case cases[] = {
      {N::needsAttention, A::healthy, M::conflict},
      {N::needsAttention, A::offline, M::conflict},
      {N::needsAttention, A::error, M::conflict},
      {N::synced, A::healthy, M::savedSynced},
      {N::synced, A::offline, M::savedSynced},
      {N::synced, A::error, M::savedSynced},
      {N::savedOnDevice, A::healthy, M::savedOnDevice},
      {N::savedOnDevice, A::offline, M::offlineSavedOnDevice},
      {N::savedOnDevice, A::error, M::syncError},
      {N::waitingToSync, A::healthy, M::savedOnDevice},
      {N::waitingToSync, A::offline, M::offlineSavedOnDevice},
      {N::waitingToSync, A::error, M::syncError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(memoStatusForSync(c.note, c.attempt), c.expected)
        << "note " << int(c.note) << ", attempt " << syncAttemptStatusName(c.attempt);
  }
}

TEST(SyncAttemptStatusFromName, OnlyTheExactNamesAreNotHealthy) {
  struct Case {
    Json name;
    SyncAttemptStatus expected;
  };
  // Letter case and blanks count, so "Error" and " offline" are healthy. The array holds a valid
  // name but is not itself a text, so it is healthy too.
  const Case cases[] = {
      {"healthy", SyncAttemptStatus::healthy}, {"offline", SyncAttemptStatus::offline},
      {"error", SyncAttemptStatus::error},     {"Error", SyncAttemptStatus::healthy},
      {"", SyncAttemptStatus::healthy},        {nullptr, SyncAttemptStatus::healthy},
      {42, SyncAttemptStatus::healthy},        {" offline", SyncAttemptStatus::healthy},
      {Json::array({"error"}), SyncAttemptStatus::healthy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syncAttemptStatusFromName(c.name), c.expected) << c.name.dump();
    // Text also goes through the std::string overload, which must agree with the Json one.
    if (c.name.is_string()) {
      EXPECT_EQ(syncAttemptStatusFromName(c.name.get<std::string>()), c.expected) << c.name.dump();
    }
  }
  for (auto status : {SyncAttemptStatus::healthy, SyncAttemptStatus::offline, SyncAttemptStatus::error}) {
    EXPECT_EQ(syncAttemptStatusFromName(syncAttemptStatusName(status)), status);
  }
}

TEST(MemoViewModel, TitleAndReminderCountOnlyWhenNotBlank) {
  struct Case {
    std::string title;
    std::optional<std::string> reminder;
    bool hasTitle;
    bool hasReminder;
  };
  // An absent reminder and a present but blank one both count as none.
  const Case cases[] = {
      {"", std::nullopt, false, false},
      {"   ", "", false, false},
      {"\u00A0\u3000\t\n", " \u2003 ", false, false},  // Unicode white space, not only ASCII
      {" Groceries ", "Today 9:00 AM", true, true},
      {"\u200Bx", "\u00A0x", true, true},
  };
  for (const Case& c : cases) {
    MemoViewModel model;
    model.title = c.title;
    model.reminderLabel = c.reminder;
    EXPECT_EQ(model.hasTitle(), c.hasTitle) << "'" << c.title << "'";
    EXPECT_EQ(model.hasReminder(), c.hasReminder) << "'" << c.reminder.value_or("<none>") << "'";
  }
}

}  // namespace
}  // namespace corvadel::memo
