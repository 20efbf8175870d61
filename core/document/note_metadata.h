// The small set of settings the store keeps beside each note: paper colour,
// place (active, archived, trash) with the time it got there, pin, reminder,
// board and tags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvadel {

// Where a note is. Stored, and sent between windows and on the wire, by name.
enum class LocalNoteStatus { active, archived, trash };

// Every status, in its defined order.
inline constexpr std::array<LocalNoteStatus, 3> kLocalNoteStatuses = {
    LocalNoteStatus::active, LocalNoteStatus::archived, LocalNoteStatus::trash};

// "active", "archived" or "trash".
std::string_view localNoteStatusName(LocalNoteStatus status);
// The status whose name is exactly `name`, or nullopt.
std::optional<LocalNoteStatus> localNoteStatusFromName(std::string_view name);

// Immutable. Times are microseconds since the epoch, UTC.
class LocalNoteMetadata {
 public:
  // Checks all rules together and throws FormatError "Invalid note metadata"
  // when any fails: `color` is one of PaperColors::names; `statusAt` is absent
  // exactly when `status` is active; `board` passes NoteLabels::isValidBoard
  // and `tags` NoteLabels::isValidTags (so callers normalise first); both
  // times, when present, lie in the years 0000 to 9999 (they have a text form).
  LocalNoteMetadata(std::string color, LocalNoteStatus status, std::optional<std::int64_t> statusAt,
                    bool pinned = false, std::optional<std::int64_t> reminderAt = std::nullopt,
                    std::optional<std::string> board = std::nullopt,
                    std::vector<std::string> tags = {});

  // The metadata of a note without a stored row: butter, active, no status
  // time, not pinned, no reminder, no board, no tags.
  static const LocalNoteMetadata& defaultValue();

  const std::string& color() const { return color_; }
  LocalNoteStatus status() const { return status_; }
  std::optional<std::int64_t> statusAt() const { return hasStatusAt_ ? std::optional(statusAt_) : std::nullopt; }
  bool pinned() const { return pinned_; }
  std::optional<std::int64_t> reminderAt() const {
    return hasReminderAt_ ? std::optional(reminderAt_) : std::nullopt;
  }
  const std::optional<std::string>& board() const { return board_; }
  const std::vector<std::string>& tags() const { return tags_; }

  bool operator==(const LocalNoteMetadata&) const = default;

 private:
  // Largest first, the times' presence beside the flags: a store's metadata
  // map holds one per note. A time not present is held as 0.
  std::string color_;
  std::optional<std::string> board_;
  std::vector<std::string> tags_;
  std::int64_t statusAt_;
  std::int64_t reminderAt_;
  LocalNoteStatus status_;
  bool pinned_;
  bool hasStatusAt_;
  bool hasReminderAt_;
};

}  // namespace corvadel
