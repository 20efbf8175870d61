/*
 * Checks a note's settings on construction and converts a status to and from its stored name. The
 * constructor fills the fields first and then tests them as one condition, so an object that
 * breaks a rule is never handed out. Lookup by name runs through the same switch that produces the
 * names, which keeps the two directions in step.
 */
#include "core/document/note_metadata.h"

#include "core/document/note_labels.h"
#include "core/document/paper_colors.h"
#include "core/support/errors.h"
#include "core/support/time.h"

namespace corvadel {
namespace {

// The store writes these times as text; one without a text form is refused here.
bool isWritableTime(std::optional<std::int64_t> micros) {
  if (!micros) return true;
  try {
    // The text itself is dropped; what counts is whether formatUtc throws RangeError.
    formatUtc(*micros);
    return true;
  } catch (const RangeError&) {
    return false;
  }
}

}  // namespace

std::string_view localNoteStatusName(LocalNoteStatus status) {
  switch (status) {
    case LocalNoteStatus::active: return "active";
    case LocalNoteStatus::archived: return "archived";
    case LocalNoteStatus::trash: return "trash";
  }
  return "active";
}

std::optional<LocalNoteStatus> localNoteStatusFromName(std::string_view name) {
  for (LocalNoteStatus status : kLocalNoteStatuses) {
    if (localNoteStatusName(status) == name) return status;
  }
  return std::nullopt;
}

LocalNoteMetadata::LocalNoteMetadata(std::string color, LocalNoteStatus status,
                                     std::optional<std::int64_t> statusAt, bool pinned,
                                     std::optional<std::int64_t> reminderAt,
                                     std::optional<std::string> board, std::vector<std::string> tags)
    : color_(std::move(color)),
      board_(std::move(board)),
      tags_(std::move(tags)),
      statusAt_(statusAt.value_or(0)),
      reminderAt_(reminderAt.value_or(0)),
      status_(status),
      pinned_(pinned),
      hasStatusAt_(statusAt.has_value()),
      hasReminderAt_(reminderAt.has_value()) {
  // The status comparison works both ways: trash without a time compares false with true, active
  // with a time compares true with false, and both are refused. color_, board_ and tags_ are read
  // here because their parameters have already been moved from.
  bool ok = PaperColors::isPaperColor(color_) && NoteLabels::isValidBoard(board_) &&
            NoteLabels::isValidTags(tags_) && statusAt.has_value() == (status_ != LocalNoteStatus::active) &&
            isWritableTime(statusAt) && isWritableTime(reminderAt);
  if (!ok) throw FormatError("Invalid note metadata");
}

const LocalNoteMetadata& LocalNoteMetadata::defaultValue() {
  static const LocalNoteMetadata value(std::string(PaperColors::defaultName), LocalNoteStatus::active,
                                       std::nullopt);
  return value;
}

}  // namespace corvadel
