/*
 * Exercises the metadata rules and the status names. Records are built inside small functions, so
 * a FormatError raised in the constructor becomes a text that can be compared with the expected
 * one. The refused rows each break one rule and keep the rest valid, so a failure points at that
 * rule.
 */
#include "core/document/note_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/support/errors.h"
#include "testing/core/outcome.h"

namespace corvadel {
namespace {

const auto outcome = testing::formatOutcomeOf;

// Microseconds, so 1,700,000,000 seconds after the epoch: a moment in November 2023, well inside
// the years that have a text form.
constexpr std::int64_t kAt = 1'700'000'000'000'000;

TEST(LocalNoteMetadata, DefaultIsButterActiveAndEmpty) {
  const LocalNoteMetadata& d = LocalNoteMetadata::defaultValue();
  EXPECT_EQ(d.color(), "butter");
  EXPECT_EQ(d.status(), LocalNoteStatus::active);
  EXPECT_EQ(d.statusAt(), std::nullopt);
  EXPECT_FALSE(d.pinned());
  EXPECT_EQ(d.reminderAt(), std::nullopt);
  EXPECT_EQ(d.board(), std::nullopt);
  EXPECT_TRUE(d.tags().empty());
  EXPECT_EQ(d, LocalNoteMetadata("butter", LocalNoteStatus::active, std::nullopt));
  // The pin alone differs, which shows that the defaulted comparison takes it into account.
  EXPECT_NE(d, LocalNoteMetadata("butter", LocalNoteStatus::active, std::nullopt, true));
}

TEST(LocalNoteMetadata, RefusesARecordThatBreaksAnyRule) {
  using S = LocalNoteStatus;
  struct Case {
    const char* name;
    // Building is put off until the loop runs it, so a throwing constructor ends one case and not
    // the set-up of the table.
    std::function<void()> build;
    std::string expected;
  };
  const std::string ok = "accepted";
  const std::string bad = "Invalid note metadata";
  // The two int64 limits lie about 292,000 years either side of 1970, far outside the years 0000
  // to 9999. The empty colour is refused because it is not a listed name; no default is filled in.
  const std::vector<Case> cases = {
      {"everything set",
       [] { LocalNoteMetadata("sky", S::archived, kAt, true, kAt, "Work plans", {"a", "b"}); }, ok},
      {"trash with time", [] { LocalNoteMetadata("cloud", S::trash, kAt); }, ok},
      {"every colour", [] { for (auto c : {"butter", "peach", "sage", "sky", "lilac", "cloud"})
                               LocalNoteMetadata(c, S::active, std::nullopt); }, ok},
      {"older colour name", [] { LocalNoteMetadata("yellow", S::active, std::nullopt); }, bad},
      {"unknown colour", [] { LocalNoteMetadata("", S::active, std::nullopt); }, bad},
      {"archived without time", [] { LocalNoteMetadata("sage", S::archived, std::nullopt); }, bad},
      {"trash without time", [] { LocalNoteMetadata("sage", S::trash, std::nullopt); }, bad},
      {"active with time", [] { LocalNoteMetadata("sage", S::active, kAt); }, bad},
      {"board not normalised",
       [] { LocalNoteMetadata("sage", S::active, std::nullopt, false, std::nullopt, " Work"); }, bad},
      {"empty board", [] { LocalNoteMetadata("sage", S::active, std::nullopt, false, std::nullopt, ""); },
       bad},
      {"tags unsorted",
       [] { LocalNoteMetadata("sage", S::active, std::nullopt, false, std::nullopt, std::nullopt, {"b", "a"}); },
       bad},
      {"status time without a text form",
       [] { LocalNoteMetadata("sage", S::trash, std::numeric_limits<std::int64_t>::max()); }, bad},
      {"reminder without a text form",
       [] { LocalNoteMetadata("sage", S::active, std::nullopt, false, std::numeric_limits<std::int64_t>::min()); },
       bad},
      {"tag upper case",
       [] { LocalNoteMetadata("sage", S::active, std::nullopt, false, std::nullopt, std::nullopt, {"A"}); }, bad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.build), c.expected) << c.name;
  }
}

TEST(LocalNoteMetadata, StatusNamesRoundTrip) {
  EXPECT_EQ(localNoteStatusName(LocalNoteStatus::active), "active");
  EXPECT_EQ(localNoteStatusName(LocalNoteStatus::archived), "archived");
  EXPECT_EQ(localNoteStatusName(LocalNoteStatus::trash), "trash");
  for (LocalNoteStatus s : kLocalNoteStatuses) EXPECT_EQ(localNoteStatusFromName(localNoteStatusName(s)), s);
  // The match is exact: a capital letter is enough to make the name unknown.
  EXPECT_EQ(localNoteStatusFromName("Trash"), std::nullopt);
  EXPECT_EQ(localNoteStatusFromName("deleted"), std::nullopt);
}

}  // namespace
}  // namespace corvadel
