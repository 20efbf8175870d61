/*
 * Checks the state copy, the percent text, both view models and the release-notes texts by value,
 * with no executor or service involved. The two model tests are tables: each row gives a state and
 * the expected fields, and a loop builds the model and compares, printing the row's `what` on a
 * mismatch. Rows that set several state fields at once pin down which of them wins.
 */
#include "app/update/update_ui_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvadel::update {
namespace {

// Builds a manifest with empty `platforms`, which neither model reads.
UpdateManifest release(std::string version, std::int64_t build, std::string notes = "") {
  return UpdateManifest{std::move(version), build, std::move(notes), {}};
}

TEST(UpdateUiStateTest, CopyWithTellsAnExplicitNoneFromAnOmittedField) {
  // Every field differs from its default, so a field that `copyWith` failed to carry over would
  // show up as a difference.
  const UpdateUiState full{release("0.1.49", 69), true, 0.5, std::string("m"), true};
  EXPECT_EQ(full.copyWith({}), full);
  // Each `std::nullopt` selects the `Given` constructor that marks the field as given but empty,
  // so `apply` returns none instead of the old value.
  const UpdateUiState cleared = full.copyWith({.available = std::nullopt, .progress = std::nullopt, .message = std::nullopt});
  EXPECT_FALSE(cleared.available);
  EXPECT_FALSE(cleared.progress);
  EXPECT_FALSE(cleared.message);
  EXPECT_TRUE(cleared.checking);
  EXPECT_TRUE(cleared.dismissed);
  // `false` has to count as a value here: the optional holds it, so `value_or` takes it over the
  // old `true`.
  const UpdateUiState changed = full.copyWith({.checking = false, .progress = 1.0, .dismissed = false});
  EXPECT_EQ(changed.progress, 1.0);
  EXPECT_FALSE(changed.checking);
  EXPECT_FALSE(changed.dismissed);
  EXPECT_EQ(changed.message, "m");
}

TEST(UpdateUiStateTest, Percentages) {
  // The middle values sit around the rounding step: 0.004 gives 0.4 and falls to 0, 0.005 gives
  // 0.5 and rises to 1, 0.125 gives 12.5 and rises to 13.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0 %"}, {0.125, "13 %"}, {0.5, "50 %"}, {0.004, "0 %"}, {0.005, "1 %"}, {0.999, "100 %"}, {1, "100 %"}};
  for (const auto& [progress, text] : cases) EXPECT_EQ(percentText(progress), text) << progress;
}

TEST(UpdateUiStateTest, BannerModel) {
  struct Case {
    const char* what;
    UpdateUiState state;
    bool visible;
    std::optional<std::string> progressText;
    std::string text;
    bool installEnabled;
  };
  const auto offer = release("0.1.49", 69);
  // Rows with a message, `checking` or `dismissed` next to an offer change one thing each, so a
  // failing row names the rule that broke. The row with both progress and `dismissed` shows that
  // progress wins.
  const std::vector<Case> cases = {
      {"nothing available", {}, false, std::nullopt, "", false},
      {"nothing available, with a message", {.message = std::string("Corvadel is up to date.")}, false, std::nullopt, "", false},
      {"an offer", {.available = offer}, true, std::nullopt, "Corvadel 0.1.49 is available.", true},
      {"the message wins", {.available = offer, .message = std::string("Update failed: disk")}, true, std::nullopt,
       "Update failed: disk", true},
      {"checking disables Update now", {.available = offer, .checking = true}, true, std::nullopt,
       "Corvadel 0.1.49 is available.", false},
      {"Later hides it", {.available = offer, .dismissed = true}, false, std::nullopt, "", false},
      {"a download shows through Later", {.available = offer, .progress = 0.125, .dismissed = true}, true,
       "Downloading Corvadel 0.1.49\u2026 13 %", "", false},
      {"half way", {.available = offer, .progress = 0.5}, true, "Downloading Corvadel 0.1.49\u2026 50 %", "", false},
  };
  for (const Case& c : cases) {
    const UpdateBannerModel model = bannerModel(c.state);
    EXPECT_EQ(model.visible, c.visible) << c.what;
    EXPECT_EQ(model.progressText, c.progressText) << c.what;
    // Text and button are compared for visible banners only. A dismissed offer still gets its text
    // and an enabled button in the model, so the "Later hides it" row, which lists an empty text
    // and `false`, would fail without this condition.
    if (c.visible) {
      EXPECT_EQ(model.text, c.text) << c.what;
      EXPECT_EQ(model.installEnabled, c.installEnabled) << c.what;
    }
  }
}

TEST(UpdateUiStateTest, AboutModel) {
  struct Case {
    const char* what;
    UpdateUiState state;
    bool supported;
    std::string status;
    // Whether the model carries a progress value at all; its size is visible through the
    // percentage in `status`.
    bool bar;
    bool checkEnabled;
    std::optional<std::string> installLabel;
    bool installEnabled;
  };
  const auto offer = release("0.1.49", 69);
  // The rows follow the priority of the status line: each of the first ones also sets fields of
  // lower rank, which must not show. The first row also shows that progress and the install label
  // are filled in even when updates are unsupported.
  const std::vector<Case> cases = {
      {"not a release build", {.available = offer, .progress = 0.5, .message = std::string("x")}, false,
       "Updates are available in release builds only.", true, false, "Update to 0.1.49", false},
      {"idle", {}, true, "", false, true, std::nullopt, false},
      {"downloading without an offer", {.progress = 0.0}, true, "Downloading update\u2026 0 %", true, false,
       std::nullopt, false},
      {"downloading over checking and message", {.available = offer, .checking = true, .progress = 0.125,
       .message = std::string("m")}, true, "Downloading 0.1.49\u2026 13 %", true, false, "Update to 0.1.49", false},
      {"checking over the message", {.checking = true, .message = std::string("m")}, true, "Checking for updates\u2026",
       false, false, std::nullopt, false},
      {"the message", {.available = offer, .message = std::string("Could not check for updates: offline")}, true,
       "Could not check for updates: offline", false, true, "Update to 0.1.49", true},
      {"an offer", {.available = offer}, true, "Corvadel 0.1.49 is available.", false, true, "Update to 0.1.49", true},
      {"dismissed still offers", {.available = offer, .dismissed = true}, true, "Corvadel 0.1.49 is available.", false,
       true, "Update to 0.1.49", true},
  };
  for (const Case& c : cases) {
    const UpdateAboutModel model = aboutModel(c.state, c.supported);
    EXPECT_EQ(model.status, c.status) << c.what;
    EXPECT_EQ(model.progress.has_value(), c.bar) << c.what;
    EXPECT_EQ(model.checkEnabled, c.checkEnabled) << c.what;
    EXPECT_EQ(model.installLabel, c.installLabel) << c.what;
    EXPECT_EQ(model.installEnabled, c.installEnabled) << c.what;
    // Needs no column of its own: the notes are offered exactly when the state has a manifest.
    EXPECT_EQ(model.notesShown, c.state.available.has_value()) << c.what;
  }
}

TEST(UpdateUiStateTest, ReleaseNotesArePlainTextTrimmedOfUnicodeWhiteSpace) {
  EXPECT_EQ(updateNotesTitle(release("0.1.49", 69)), "What's new in 0.1.49");
  // The no-break space, em space and plain space in front and the newline and ideographic space
  // behind are cut, while the space inside the text and the tags stay as they are.
  EXPECT_EQ(updateNotesBody(release("v", 1, "\u00a0\u2003 <b>Faster</b> sync\n\u3000")), "<b>Faster</b> sync");
  // Notes made up of white space alone, here including the line separator U+2028, count as none
  // and give the fixed text.
  EXPECT_EQ(updateNotesBody(release("v", 1, " \n\t\u2028")), "No release notes were published.");
}

}  // namespace
}  // namespace corvadel::update
