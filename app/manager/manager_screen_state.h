// What the Manager screen adds to its controller: the view state behind the
// shell (section, per-section layout, search text and scope, selection,
// preview, board and tag filters, boards made with New board, card positions
// on the board, column widths), the lists and counts handed to the shell, the
// notices panel's items and the layout files.
//
// The view state lives in memory only: every controller starts with All
// notes, the grid, scope all, no filters and the preview shown at 340
// logical pixels, whatever the layout files say.
//
// Flows that later features bring (opening memos, note actions, sync, sign
// in, settings, tips, the first-run finish, the update banner, the tasks
// pane, the shortcuts of the desktop integration) reach the screen through
// ManagerScreenSeams; a seam left empty does nothing.
//
// Threading: main thread only; it holds no widget. Ownership: the
// controller and executor are borrowed and must outlive this state.
#pragma once

#include <sigc++/sigc++.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/attachment_thumbnail.h"
#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_layout_files.h"
#include "app/manager/manager_shell.h"
#include "app/manager/production_home_state.h"
#include "app/onboarding/onboarding_state.h"

namespace corvadel::manager {

// --- The notices panel, free of widgets ------------------------------------

enum class ManagerNoticeKind { text, drafts, transfer, tip, conflicts };

struct ManagerNoticeRow {
  std::string id;  // the draft's note id or the conflict id
  std::string key;
  std::string title;
  std::string subtitle;
  bool operator==(const ManagerNoticeRow&) const = default;
};

struct ManagerNoticeItem {
  ManagerNoticeKind kind = ManagerNoticeKind::text;
  std::string key;
  std::string text;  // the message, the heading of a list, or the transfer line
  std::vector<ManagerNoticeRow> rows;
  double fraction = 0;  // of the transfer bar, 0 to 1
  std::optional<onboarding::OnboardingTip> tip;
  bool operator==(const ManagerNoticeItem&) const = default;
};

struct ManagerNotices {
  std::vector<ManagerNoticeItem> items;
  // The bar shows the error icon in the error colour (conflicts, drafts or
  // unreadable drafts), else the information icon.
  bool error = false;
  // One of the four dismissible messages is set.
  bool dismissible = false;
};

// The panel's items in their order; `tip` is the tip offered now.
ManagerNotices noticeItems(const ProductionHomeState& state, std::optional<onboarding::OnboardingTip> tip = {});

// --- Rules of the screen, free of widgets -----------------------------------

inline constexpr int kManagerTitleWidth = 400;  // narrower: no title
inline constexpr int kListTipNoteCount = 12;     // more active notes: the list layout offers its tip

// Narrower than 600 logical pixels.
bool compactManager(int width);
// Every empty board at 0, then the boards notes carry with their counts, by lower-cased name.
LabelCounts boardCountsWith(const std::vector<std::string>& emptyBoards, const LabelCounts& carried);
// A board or tag chosen elsewhere than All notes or Archive moves to All notes.
ManagerSection sectionAfterFilter(ManagerSection section, const std::optional<std::string>& chosen);
// The number of tasks not completed: the Tasks section's count.
int openTaskCount(const ProductionHomeState& state);

// --- Seams of the flows later features bring ---------------------------------

struct ManagerScreenSeams {
  std::function<void()> newMemo;
  std::function<void()> quickCapture;
  std::function<void()> reopenLastMemo;
  std::function<void()> gatherMemos;
  std::function<void(const std::string& noteId)> openMemoById;
  // `_open`: the draft's note (none for a note never saved) with that draft.
  std::function<void(std::optional<ManagerNote> note, app::PendingLocalDraft draft)> openDraft;
  std::function<void(const ManagerNote& note, const std::string& action)> noteAction;
  std::function<void(const SyncConflictReview& conflict)> reviewSyncConflict;
  std::function<void()> signIn;
  std::function<void()> syncNow;
  // The sync pill's label, attention and tap action; none: the controller's.
  std::function<ManagerSyncStatusParams()> syncPill;
  // Sync has a server and a token; none: the controller's rule.
  std::function<bool()> syncConfigured;
  std::function<void()> openSettings;
  std::function<std::optional<onboarding::OnboardingTip>()> currentTip;
  std::function<void(onboarding::OnboardingTip tip)> offerTip;
  std::function<void()> dismissTip;
  std::function<Task<void>(bool skipped)> finishOnboarding;
  // The update banner and the tasks pane, owned by their features; none: nothing shown.
  std::function<Gtk::Widget*()> updateBanner;
  std::function<Gtk::Widget*()> tasksPane;
};

// --- The state --------------------------------------------------------------

class ManagerScreenState final : public ManagerBoardList {
 public:
  // Lends the controller its board list for the board-and-tags edit.
  ManagerScreenState(ProductionHomeState& home, Executor& executor, ManagerScreenSeams seams = {});
  ~ManagerScreenState() override;
  ManagerScreenState(const ManagerScreenState&) = delete;
  ManagerScreenState& operator=(const ManagerScreenState&) = delete;

  // Emitted once per change of the view state (a redraw).
  sigc::signal<void>& signalChanged() noexcept { return changed_; }
  ProductionHomeState& home() noexcept { return home_; }
  const ManagerScreenSeams& seams() const noexcept { return seams_; }
  ManagerLayoutFiles& layoutFiles() noexcept { return files_; }

  // ---- View state (read by the view and by tests)
  ManagerSection section = ManagerSection::allNotes;
  std::map<ManagerSection, ManagerLayout> layouts;
  std::string searchText;
  ManagerSearchScope scope = ManagerSearchScope::all;
  std::optional<std::string> selectedId;
  bool previewVisible = true;
  std::optional<std::string> boardFilter;
  std::optional<std::string> tagFilter;
  std::vector<std::string> emptyBoards;
  std::map<std::string, BoardFraction> boardPositions;
  std::optional<int> sidebarWidth;
  int previewWidth = 340;
  // ---- End of view state

  ManagerLayout layoutOf(ManagerSection s) const;
  // The memos of the section for the search, scope and filters; kept until
  // the notes or one of those change.
  const ManagerMemoList& _managerMemos();
  // The counts; those of the notes are kept until the notes change.
  ManagerSectionCounts _managerCounts() const;
  LabelCounts _boardCounts() const;
  LabelCounts _tagCounts() const;
  // The pill's inputs: those of the sync seam, else the controller's.
  ManagerSyncStatusParams syncPill() const;
  // Call when the controller took new lists over.
  void notesChanged();

  // The shell's inputs and callbacks; `compact` below 600 logical pixels.
  ManagerShellParams shellParams(bool compact);

  // ---- Members behind the shell's callbacks
  void setSection(ManagerSection next);
  void setLayout(ManagerLayout next);
  void setSearchText(const std::string& text);
  void setScope(ManagerSearchScope next);
  void select(const std::string& id);
  void togglePreview();
  void setBoardFilter(std::optional<std::string> board);
  void setTagFilter(std::optional<std::string> tag);
  void setSidebarWidth(int width);
  void setPreviewWidth(int width);
  void _saveColumnWidths();
  void _moveBoardCard(const std::string& noteId, BoardFraction position);
  // Writes "manager_boards.json" from `emptyBoards`.
  void _saveEmptyBoards();
  Task<ThumbnailBytes> _loadAttachmentThumbnail(std::string noteId, std::size_t position);
  void _dismissManagerNotices();
  void runNoteAction(const std::string& noteId, const std::string& action);
  void openDraft(const std::string& draftId);
  void reviewConflict(const std::string& conflictId);

  // ---- Boards of the note actions (board_tags_dialogs.cpp)
  // The New board dialog; a name adds an empty board (unless listed), filters by it in All notes.
  Task<void> _createBoard();
  std::vector<std::string> boardNames() const override;
  void boardUsed(const std::string& board) override;

 private:
  void redraw() { changed_.emit(); }
  // The section, scope or a filter changed: the notes' rows and memos stay.
  void memosChanged() { memosStale_ = true; }
  // Counts of the notes alone, worked out at their first use after a change of the notes.
  struct NoteCounts {
    ManagerSectionCounts sections;
    LabelCounts boards;
    LabelCounts tags;
  };
  const NoteCounts& noteCounts() const;

  ProductionHomeState& home_;
  Executor& executor_;
  ManagerScreenSeams seams_;
  ManagerLayoutFiles files_;
  BoardPlacements placements_;  // every card moved, in the order first placed
  ManagerMemoList memos_;
  bool memosStale_ = true;
  mutable std::optional<NoteCounts> noteCounts_;
  // Speed: a search typed key by key tests only the notes it listed before.
  mutable ManagerMemoSearch memoSearch_;  // its rows serve the counts too
  sigc::signal<void> changed_;
  Liveness liveness_;
};

}  // namespace corvadel::manager
