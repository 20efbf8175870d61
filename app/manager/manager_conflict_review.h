// The sync conflict review dialog as a plain model: what it says about one
// note conflict and which answers it offers, chosen by whether the server
// purged the note, whose change carries the conflict, whether the server's
// version is known and whether the two can be merged. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/sync_records.h"

namespace corvadel::manager {

struct ConflictReviewButton {
  std::string label;
  // The widget name's key ("cancel", "merge-paragraphs", "keep-both").
  std::string key;
  // What pressing it answers; none closes with nothing.
  std::optional<std::string> answer;
  bool filled = false;
  bool enabled = true;
  bool operator==(const ConflictReviewButton&) const = default;
};

struct SyncConflictReviewDialog {
  std::string title = "Review sync conflict";
  std::string situation;
  std::string refusedHeading;
  std::string refusedTitle;
  std::string refusedText;
  std::string acceptedHeading;
  // None: `acceptedText` is a notice about the server's side, not a version.
  std::optional<std::string> acceptedTitle;
  std::string acceptedText;
  std::string hint;
  // Left to right.
  std::vector<ConflictReviewButton> buttons;
};

SyncConflictReviewDialog syncConflictReviewDialog(const SyncConflictReview& review);

// The dialog's scrolling content in logical pixels: 520 wide, or the
// window's width less 80 below 600; 45 % of the window's height tall.
struct ConflictReviewContentSize {
  int width = 0;
  int height = 0;
  bool operator==(const ConflictReviewContentSize&) const = default;
};
ConflictReviewContentSize conflictReviewContentSize(int windowWidth, int windowHeight);

}  // namespace corvadel::manager
