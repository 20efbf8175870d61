// The state of one memo window: loads the note and what its card shows
// through the window's own store worker, keeps the window above others while
// the note is pinned, hides the window instead of closing it, mirrors the
// note's sync state and the Manager's last sync attempt, and answers the
// Manager's requests once the load has finished.
//
// The view (MemoWindow) shows `loading()`, `errorText()` or the editor, which
// it builds from `editorParams()` and brings up to date with
// `applyTo(params)` after every `changed()`. The state reaches the open
// editor only through `editorHandle()`.
//
// Threading: GTK main thread only. Every asynchronous step checks after each
// wait that the state still exists and changes nothing otherwise; what a
// request, signal or timer starts catches every failure at its root.
// Ownership: kept by its view; borrows the engine, which outlives it.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/editor/note_editor.h"
#include "app/editor/pending_draft_journal.h"
#include "app/memo/memo_window_geometry.h"
#include "app/memo/memo_view_model.h"
#include "app/shell/corvadel_app.h"
#include "app/shell/memo_window_requests.h"
#include "app/theme/memo_tokens.h"
#include "core/document/local_note.h"
#include "core/store/local_note_opening.h"
#include "core/store/local_worker.h"
#include "core/store/note_sync_status.h"
#include "core/store/sync_records.h"
#include "platform/completion.h"
#include "platform/engine.h"
#include "platform/geometry.h"
#include "platform/window_controller.h"

namespace corvadel::memo {

// What the load reads off the main thread in one trip: the note and what the
// card shows of it from the store, then the recovery journal's scan, which
// compares the drafts with the note just read.
struct MemoOpening {
  LocalNoteOpening store;
  std::optional<app::PendingDraftScan> scan;
};

// The first load's read, begun by the entry point as the window's logic
// starts: the store is then read while the window is built. The engine
// provides it; the first load takes it and any later load reads afresh.
class EarlyMemoOpening {
 public:
  EarlyMemoOpening(Executor& executor, const std::string& storePath, std::string noteId);
  // The read, to be awaited once for its result or failure; for the store
  // at `storePath` only, and none once taken.
  std::optional<platform::Completion<MemoOpening>> take(const std::string& storePath);

 private:
  std::string storePath_;
  platform::Completion<MemoOpening> read_;
  bool taken_ = false;
};

class MemoWindowState final : private platform::WindowListener, private app::MemoWindowRequests {
 public:
  static constexpr std::chrono::milliseconds kFlushPause{100};

  // Listens to the window, starts the geometry ticker when the window has a
  // geometry store, and starts loading. The timers take the intervals of a
  // MemoWindowTimings the engine provides, the defaults otherwise.
  MemoWindowState(platform::Engine& engine, app::MemoWindowParameters parameters);
  MemoWindowState(const MemoWindowState&) = delete;
  MemoWindowState& operator=(const MemoWindowState&) = delete;
  // Stops the four timers and the window's events and removes the request handler.
  ~MemoWindowState();

  // ---- What the view shows
  bool loading() const noexcept { return loading_; }
  const std::optional<std::string>& errorText() const noexcept { return errorText_; }
  bool hiding() const noexcept { return hiding_; }
  bool pinned() const noexcept { return pinned_; }
  bool inactive() const noexcept { return inactive_; }
  const std::string& paperColorName() const noexcept { return paperColor_; }
  // The colour of that name; butter when none matches.
  theme::NoteColor paperColor() const;
  NoteSyncStatus syncStatus() const noexcept { return syncStatus_; }
  SyncAttemptStatus syncAttempt() const noexcept { return syncAttempt_; }
  const std::optional<SyncConflictReview>& syncConflict() const noexcept { return syncConflict_; }
  const std::optional<LocalNote>& note() const noexcept { return note_; }
  std::optional<std::int64_t> reminderAt() const noexcept { return reminderAt_; }
  const std::string& noteId() const noexcept { return parameters_.noteId; }

  // Emitted on every rebuild.
  sigc::signal<void()>& changed() noexcept { return changed_; }
  // A transient notice to show over the content.
  sigc::signal<void(std::string)>& notice() noexcept { return notice_; }

  // The parameters of a new editor, and the fields a rebuild refreshes.
  app::NoteEditorParams editorParams();
  void applyTo(app::NoteEditorParams& params) const;
  app::NoteEditorHandle& editorHandle() noexcept { return editorKey_; }

  // The error page's Retry.
  void retry();

  // ---- The window's actions, as the editor calls them
  Task<void> _hide();
  Task<void> _togglePin();
  Task<void> _setPaperColor(theme::NoteColor color);
  Task<void> _afterSave(LocalNote saved);
  Task<void> _refreshSyncStatus();
  Task<void> _refreshPaperColor();
  Task<void> _refreshSyncAttemptStatus();
  Task<void> _openManager();
  Task<void> _reviewSyncConflict(SyncConflictReview review);

  // ---- Sizing, geometry saving and popover room (memo_window_geometry.cpp)
  // The size shown on the card while the user resizes the window.
  const std::optional<platform::Size>& resizeReadout() const noexcept { return resizeReadout_; }
  // The bounds before a popover grew the window; none when not grown. While
  // set, the view keeps the editor at exactly this size at the top-left.
  const std::optional<platform::Rect>& growthBase() const noexcept { return growthBase_; }
  platform::Size popoverGrowth() const noexcept { return popoverGrowth_; }
  const std::optional<platform::Rect>& savedBounds() const noexcept { return savedBounds_; }
  const std::optional<platform::Rect>& lastBounds() const noexcept { return lastBounds_; }
  // The window manager has mapped the window: a later change of its bounds
  // unlike every one the window set itself is the user's.
  bool placed() const noexcept { return placed_; }

  // Writes the current bounds when they changed (never while grown or
  // before the window was shown); a failure shows a notice.
  Task<void> _saveGeometry();
  // Restarts the geometry debounce; nothing before the window was shown.
  void _scheduleGeometry();
  Task<void> _showResizeReadout();
  // A preset size or grid step, kept on the display.
  Task<void> _resizeMemo(platform::Size size);
  // The extra room right of and below the card the window has or is about to
  // have; answered at once, the window grows in the background.
  platform::Size _popoverRoom(platform::Size requested);
  Task<void> _growWindow(platform::Rect base, platform::Size growth);
  // Gives the room back once no popover asks again within the shrink delay.
  void _popoverClosed();
  Task<void> _shrinkWindow();

 private:
  Task<void> _load();
  void rebuild();
  void showNotice(std::string message);
  void showNoticeAfterNextFrame(std::string message);
  // Runs `step` after the window's next frame, while this state lives.
  void afterNextFrame(std::function<void()> step);
  // Starts `task` bound to this state's life; whatever escapes it is dropped.
  void start(Task<void> task);
  Task<void> notify(std::string method, Json argument);
  Task<void> showManager();
  std::vector<platform::Rect> visibleRects();
  platform::WindowController& controller();

  // Requests of the Manager.
  Task<bool> flushForQuit() override;
  Task<bool> focusMemo() override;
  Task<bool> gatherMemo() override;
  Task<bool> appearanceChanged() override;
  Task<bool> syncAttemptStatusChanged(Json status) override;
  Task<bool> welcomeEvent(Json event) override;

  // Window events.
  void onWindowClose() override;
  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMove() override;
  void onWindowMoved() override;
  void onWindowResize() override;
  void onWindowResized() override;

  // Sizing: bounds this state sets itself, told apart from the user's.
  Task<void> setOwnBounds(platform::Rect bounds);
  bool isOwnBoundsEvent();
  void onWindowMapped();
  void _sendOnboardingEvent(onboarding::WelcomeEvent event);

  platform::Engine& engine_;
  app::MemoWindowParameters parameters_;
  Executor& executor_;

  app::NoteEditorHandle editorKey_;
  platform::WindowController* windowController_ = nullptr;
  std::optional<LocalNoteWorker> worker_;
  std::optional<LocalNote> note_;
  NoteSyncStatus syncStatus_ = NoteSyncStatus::savedOnDevice;
  std::optional<SyncConflictReview> syncConflict_;
  SyncAttemptStatus syncAttempt_ = SyncAttemptStatus::healthy;
  std::optional<app::PendingDraftJournal> journal_;
  std::optional<app::PendingLocalDraft> draft_;
  std::optional<std::string> errorText_;
  bool pinned_ = false;
  std::string paperColor_ = "butter";
  std::optional<std::int64_t> reminderAt_;
  bool loading_ = true;
  bool hiding_ = false;
  bool inactive_ = false;
  // The focus's refresh waits for the window's next frame.
  bool focusRefreshPending_ = false;

  // Sizing, geometry saving and popover room.
  MemoWindowTimings timings_;
  std::optional<platform::Size> resizeReadout_;
  std::uint64_t readoutGeneration_ = 0;
  sigc::connection readoutTimer_;
  sigc::connection blurRestyle_;
  sigc::connection geometryDebounce_;
  sigc::connection geometryTicker_;
  std::optional<platform::Rect> savedBounds_;
  std::optional<platform::Rect> lastBounds_;
  std::optional<platform::Rect> workArea_;
  std::optional<platform::Rect> growthBase_;
  platform::Size popoverGrowth_;
  sigc::connection shrinkTimer_;
  // Counts grows, so that a shrink overtaken by a new grow leaves it alone.
  std::uint64_t growGeneration_ = 0;
  // Bounds changes of this state still in flight, and the bounds they, the
  // start-up placement and the window manager's placement at map left the
  // window with: events reporting those are the window's own, not the user's.
  int ownBoundsChanges_ = 0;
  std::vector<platform::Rect> ownBounds_;
  // The window manager has mapped the window, so its placement is over: only
  // from then on can a change be the user's.
  bool placed_ = false;
  sigc::connection mapEvent_;
  sigc::connection unmapEvent_;

  sigc::signal<void()> changed_;
  sigc::signal<void(std::string)> notice_;
  Liveness liveness_;
};

}  // namespace corvadel::memo
