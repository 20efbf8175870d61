// What the Manager's tray menu lists, free of widgets: its items for the
// memo windows on screen, each memo's label, the signature that tells an
// unchanged menu, and the 200 ms rule of quick capture.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/manager_note.h"

namespace corvadel::manager {

// One memo window on screen: its note id and its label.
struct TrayEntry {
  std::string noteId;
  std::string label;
  bool operator==(const TrayEntry&) const = default;
};

enum class TrayAction { none, newMemo, showManager, bringToFront, hideAll, gatherAll, settings, quit };

struct TrayMenuItem {
  bool separator = false;
  std::string label;
  // `none` for a separator and for a disabled item.
  TrayAction action = TrayAction::none;
  // The memo of a bringToFront item.
  std::string noteId;
  bool enabled() const noexcept { return action != TrayAction::none; }
  bool operator==(const TrayMenuItem&) const = default;
};

inline constexpr std::size_t kTrayLabelUnits = 40;

// The menu for `entries` in their order; "New memo" runs only when
// `canCreate` (the store is open and setup is finished).
std::vector<TrayMenuItem> trayMenuItems(const std::vector<TrayEntry>& entries, bool canCreate);

// The label of `noteId`'s memo: the trimmed title, else the first line of
// its text, "Untitled memo" when that is empty, "New memo" for a note not
// loaded (never saved); longer than 40 UTF-16 units it is cut to 39 and "…",
// never inside a surrogate pair.
std::string trayLabelFor(const std::vector<ManagerNote>& notes, const std::string& noteId);

// Sorted by the lower-cased label (stable: equal labels keep their order).
std::vector<TrayEntry> sortedTrayEntries(std::vector<TrayEntry> entries);

// Each entry's note id, U+0000 and label, the entries joined by U+0001.
std::string traySignature(const std::vector<TrayEntry>& entries);

// Quick capture's pace: a capture is accepted when none was before or at
// least 200 ms passed since the last accepted one.
class QuickCapturePace {
 public:
  static constexpr std::int64_t kGapMicros = 200'000;
  // Whether a capture at `nowMicros` (a monotonic clock) is accepted; an
  // accepted one becomes the last.
  bool accept(std::int64_t nowMicros);
  std::optional<std::int64_t> last() const noexcept { return last_; }

 private:
  std::optional<std::int64_t> last_;
};

}  // namespace corvadel::manager
