// The values the Manager's views show: one note as the Manager lists it, the
// six places of the Manager, the search scopes, the layouts and the counts
// beside each section. Plain immutable values, built by the Manager's adapter
// from what its controller holds; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/shared_text.h"
#include "app/memo/memo_view_model.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

struct ManagerMemo {
  // The texts are shared by the copies of the memo, and with the note and
  // other memos where they can be: a listing holds one memo per note.
  SharedText id;
  SharedText title;  // as stored, untrimmed
  SharedText text;   // the document as plain text
  std::optional<SharedText> reminderLabel;  // Reminders section only
  std::vector<std::string> attachments;     // file names; in Attachments only those matching the search
  std::optional<std::int64_t> purgeAt;      // UTC microseconds; Trash section only
  std::optional<SharedText> board;
  SharedStrings tags;  // lowercase
  theme::NoteColor color = theme::kDefaultNoteColor;
  memo::MemoStatus status = memo::MemoStatus::savedOnDevice;
  bool pinned = false;

  // Not empty after trimming Unicode white space.
  bool hasTitle() const;
  std::size_t attachmentCount() const noexcept { return attachments.size(); }
  bool hasReminder() const;

  bool operator==(const ManagerMemo&) const = default;
};

// In the order of the navigation.
enum class ManagerSection { allNotes, reminders, tasks, attachments, archive, trash };

enum class ManagerSearchScope { all, titles, files };

// A section without a chosen layout uses grid; nothing offers board.
enum class ManagerLayout { grid, list, board };

struct ManagerSectionCounts {
  int allNotes = 0;     // active notes
  int reminders = 0;    // active notes with a reminder time
  int tasks = 0;        // open tasks, filled in by the controller
  int attachments = 0;  // files of notes not in Trash, one by one
  int archive = 0;
  int trash = 0;
  bool operator==(const ManagerSectionCounts&) const = default;
};

}  // namespace corvadel::manager
