// The note actions of the Manager: the action strings that its menus, its
// preview pane and its Delete key send for one note, and what the controller
// (ProductionHomeState, whose members they are, in note_actions.cpp) needs
// from the rest of the Manager to carry them out.
//
// One busy note id guards status and colour changes, board-and-tags edits
// and deletes forever across all notes; open, print, copy, export and Undo
// never take it.
//
// Threading: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manager/manager_note.h"
#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/sync/sync_timeouts.h"
#include "core/support/task.h"

namespace corvadel::manager {

// The action strings; "color:" is followed by a paper colour name.
namespace note_action {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view labels = "labels";
inline constexpr std::string_view colorPrefix = "color:";
inline constexpr std::string_view copyPlain = "copy:plain";
inline constexpr std::string_view copyMarkdown = "copy:markdown";
inline constexpr std::string_view exportPlain = "export:plain";
inline constexpr std::string_view exportMarkdown = "export:markdown";
inline constexpr std::string_view print = "print";
inline constexpr std::string_view archive = "archive";
inline constexpr std::string_view restore = "restore";
inline constexpr std::string_view trash = "trash";
inline constexpr std::string_view purge = "purge";
}  // namespace note_action

// Who handles an action, tested in this order: "open", "labels", "purge",
// then "print" and every "copy:" and "export:", then all the rest.
enum class NoteActionRoute { open, labels, purge, utility, metadata };
NoteActionRoute noteActionRoute(std::string_view action);

// What a status or colour action changes: the colour after "color:", the
// status of "archive", "trash" and "restore". An action outside the
// vocabulary changes neither.
struct NoteMetadataChange {
  std::optional<std::string> color;
  std::optional<LocalNoteStatus> status;
};
NoteMetadataChange noteMetadataChange(std::string_view action);

// "Active", "Archive" or "Trash".
std::string_view placeName(LocalNoteStatus status);
// The note's title trimmed, or "Untitled note".
std::string shownNoteTitle(const std::string& title);
// "", ", its linked task" or ", its <n> linked tasks".
std::string linkedTaskClause(std::size_t tasks);
// The body of the "Update your other devices first" dialog.
std::string blockedPurgeText(const std::vector<std::string>& devices);

inline constexpr std::chrono::milliseconds kToastMs{4200};
inline constexpr std::chrono::milliseconds kUndoToastMs{8000};

// One toast now showing.
struct ManagerToastNotice {
  std::int64_t id = 0;
  std::string message;
  // Empty: the toast has no Undo.
  std::function<Task<void>()> onUndo;
};

// The Manager's board list as the board-and-tags edit needs it; the screen
// state keeps it.
class ManagerBoardList {
 public:
  virtual ~ManagerBoardList() = default;
  // Every board the navigation lists, the empty ones too.
  virtual std::vector<std::string> boardNames() const = 0;
  // A note now carries `board`: it leaves the empty boards (and their file)
  // when it was one of them.
  virtual void boardUsed(const std::string& board) = 0;
};

// What the note actions reach beyond the store. An empty member does nothing.
struct NoteActionServices {
  // `_open`: the note in its memo window.
  std::function<void(const ManagerNote& note)> open;
  // Print, copy and export in place of the controller's own `_noteUtility`.
  std::function<Task<void>(LocalNote note, std::string action)> noteUtility;
  // The reminder scheduler's `cancel` for the note's key; empty: the
  // Manager has no reminder scheduler.
  std::function<void(const std::string& noteId)> cancelReminder;
  // The time limits of the signed-in delete forever.
  sync::SyncTimeouts purgeTimeouts;
};

}  // namespace corvadel::manager
