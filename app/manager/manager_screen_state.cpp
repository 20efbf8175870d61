/*
 * Turns the home state's lists, messages and counts into what the Manager window draws, and
 * carries the window's actions back. A draw calls shellParams, which gathers counts, memos and
 * callbacks; a callback ends in a setter that changes the view state here and calls redraw. Note
 * counts and the memo list are cached between draws, so notesChanged has to run after the note
 * lists change and before the next draw. Where a seam is set it takes an action over, and several
 * actions otherwise fall back to the home state's own coroutine. The free functions above the
 * class hold the rules that need no view state: notices, board order, and the section a filter
 * leads to.
 */
#include "app/manager/manager_screen_state.h"

#include <algorithm>
#include <utility>

#include "app/manager/manager_text.h"

namespace corvadel::manager {
namespace {

// Follows the number directly, hence the leading space; "file(s)" lets one text serve both one and
// many.
constexpr const char* kDraftsRead = " recovery file(s) could not be read. The files were kept in pending_drafts for inspection.";
// Holds its own "1", so it is used whole, while the plural text below is appended to the count.
constexpr const char* kOneUnreadableNote =
    "1 note was saved by a newer Corvadel build and is hidden here. Update this device to see it; it is kept "
    "unchanged.";
constexpr const char* kUnreadableNotes =
    " notes were saved by a newer Corvadel build and are hidden here. Update this device to see them; they are "
    "kept unchanged.";

// Sets only key and text; callers that need another kind, rows or a fraction fill them in before
// pushing the item.
ManagerNoticeItem message(const char* key, const std::string& text) {
  ManagerNoticeItem item;
  item.key = key;
  item.text = text;
  return item;
}

// The purge is tested first, so a purged conflict without an accepted version still offers the
// restore instead of asking for another sync.
std::string conflictSubtitle(const SyncConflictReview& conflict) {
  if (conflict.serverPurged) return "Server purged the original; local edit can be restored as new";
  if (!conflict.acceptedVersion) return "Sync again to load the server version";
  return "Both versions are ready to review";
}

}  // namespace

// The order of the pushes is the order of the items, and a source that is empty, unset or zero
// adds none. The keys are fixed strings and also serve as widget names, so changing one changes
// how the widget is found.
ManagerNotices noticeItems(const ProductionHomeState& state, std::optional<onboarding::OnboardingTip> tip) {
  ManagerNotices notices;
  auto& items = notices.items;
  if (state.unreadableDraftCount > 0) {
    items.push_back(message("unreadable-drafts", std::to_string(state.unreadableDraftCount) + kDraftsRead));
  }
  if (!state.pendingDrafts.empty()) {
    ManagerNoticeItem drafts = message("recovered-drafts", "Recovered drafts");
    drafts.kind = ManagerNoticeKind::drafts;
    for (const app::PendingLocalDraft& draft : state.pendingDrafts) {
      // The draft's id is what openDraft later looks up; the prefixed form is the row's key, which
      // keeps it distinct from a conflict row with the same id.
      drafts.rows.push_back({draft.id(), "recovered-draft-" + draft.id(),
                             draft.title().empty() ? "Untitled recovered draft" : draft.title(),
                             "Review unsaved changes"});
    }
    items.push_back(std::move(drafts));
  }
  if (state.backupMessage) items.push_back(message("backup-result", *state.backupMessage));
  if (state.noteActionMessage) items.push_back(message("note-action-result", *state.noteActionMessage));
  if (state.attachmentIndexMessage) items.push_back(message("attachment-index-result", *state.attachmentIndexMessage));
  if (state.unreadableNoteCount > 0) {
    // A count of 1 gives the complete singular sentence; 3 gives "3" followed by the plural text.
    items.push_back(message("unreadable-notes", state.unreadableNoteCount == 1
                                                    ? std::string(kOneUnreadableNote)
                                                    : std::to_string(state.unreadableNoteCount) + kUnreadableNotes));
  }
  if (state.syncMessage) items.push_back(message("sync-result", *state.syncMessage));
  if (state.taskSyncMessage) items.push_back(message("task-sync-result", *state.taskSyncMessage));
  if (const auto& progress = state.transferProgress) {
    ManagerNoticeItem transfer = message(
        "sync-transfer-progress",
        std::string(progress->direction == sync::SyncTransferDirection::upload ? "Uploading" : "Downloading") +
            " attachments in this batch: " + std::to_string(progress->done) + " of " +
            std::to_string(progress->total) + " verified");
    transfer.kind = ManagerNoticeKind::transfer;
    // An empty batch leaves the bar empty.
    if (progress->total > 0) {
      // Converting to double first avoids integer division: 3 of 4 gives 0.75, not 0. The clamp
      // keeps the bar full if done ever passes total, as 5 of 4 would give 1.25.
      transfer.fraction = std::clamp(double(progress->done) / double(progress->total), 0.0, 1.0);
    }
    items.push_back(std::move(transfer));
  }
  if (tip) {
    ManagerNoticeItem offered = message("onboarding-tip", std::string(onboarding::onboardingTipTitle(*tip)));
    offered.kind = ManagerNoticeKind::tip;
    offered.tip = tip;
    items.push_back(std::move(offered));
  }
  if (!state.syncConflicts.empty()) {
    ManagerNoticeItem conflicts = message("sync-conflicts", "Sync conflicts");
    conflicts.kind = ManagerNoticeKind::conflicts;
    for (const SyncConflictReview& conflict : state.syncConflicts) {
      const std::string& title = conflict.refusedVersion.title;
      conflicts.rows.push_back({conflict.conflictId, "sync-conflict-" + conflict.conflictId,
                                title.empty() ? "Untitled conflict" : title, conflictSubtitle(conflict)});
    }
    items.push_back(std::move(conflicts));
  }
  // Conflicts, recovered drafts and unreadable drafts mark the panel as an error; notes from a
  // newer build, which are merely hidden, do not.
  notices.error = !state.syncConflicts.empty() || !state.pendingDrafts.empty() || state.unreadableDraftCount > 0;
  // These are the same four messages that _dismissManagerNotices clears. Keep the two in step, or
  // the panel offers a dismissal that removes nothing.
  notices.dismissible = state.backupMessage || state.noteActionMessage || state.syncMessage || state.taskSyncMessage;
  return notices;
}

// The limit itself is not compact: a width equal to kCompactWidth gets the wide layout.
bool compactManager(int width) { return width < kCompactWidth; }

// Merges boards without notes into the boards that notes carry, then sorts by lowered name. With
// empty boards work and ideas, and carried counts work 3 and home 2, the merge gives work 3, ideas
// 0, home 2, and the result is home 2, ideas 0, work 3.
LabelCounts boardCountsWith(const std::vector<std::string>& emptyBoards, const LabelCounts& carried) {
  LabelCounts counts;
  for (const std::string& board : emptyBoards) counts.emplace_back(board, 0);
  for (const auto& [board, count] : carried) {
    // Names are matched exactly, so two spellings that differ only in case stay separate entries.
    auto same = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == board; });
    if (same != counts.end()) {
      same->second = count;
    } else {
      counts.emplace_back(board, count);
    }
  }
  std::vector<std::pair<std::string, std::pair<std::string, int>>> keyed;
  keyed.reserve(counts.size());
  // The lowered key is computed before the entry is moved: std::move is only a cast here, and the
  // move itself happens inside emplace_back once both arguments are ready.
  for (auto& entry : counts) keyed.emplace_back(managerLowercase(entry.first), std::move(entry));
  // Stable, so boards whose lowered names are equal keep their merged order instead of swapping
  // places between draws.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  LabelCounts sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

// Choosing a filter keeps all notes and the archive as they are and leads from any other section
// to all notes. Clearing a filter never changes the section.
ManagerSection sectionAfterFilter(ManagerSection section, const std::optional<std::string>& chosen) {
  if (!chosen || section == ManagerSection::allNotes || section == ManagerSection::archive) return section;
  return ManagerSection::allNotes;
}

int openTaskCount(const ProductionHomeState& state) {
  return static_cast<int>(
      std::count_if(state.tasks.begin(), state.tasks.end(), [](const LocalTask& task) { return !task.completed(); }));
}

ManagerScreenState::ManagerScreenState(ProductionHomeState& home, Executor& executor, ManagerScreenSeams seams)
    : home_(home), executor_(executor), seams_(std::move(seams)), files_(executor) {
  // The home keeps a plain pointer back to this object, so the home must outlive it and the
  // destructor has to take the pointer away.
  home_.boardList = this;
}

ManagerScreenState::~ManagerScreenState() {
  // Cleared only if it is still this object, so a state built later on the same home keeps its
  // registration when the older one goes.
  if (home_.boardList == this) home_.boardList = nullptr;
}

// A section without a chosen layout shows as a grid; looking it up adds no entry to the map.
ManagerLayout ManagerScreenState::layoutOf(ManagerSection s) const {
  const auto chosen = layouts.find(s);
  return chosen == layouts.end() ? ManagerLayout::grid : chosen->second;
}

// Drops what was derived from the old notes, then tries to take over a listing prepared in
// advance. If that fails, counts and rows are worked out when next asked for.
void ManagerScreenState::notesChanged() {
  memosStale_ = true;
  memoSearch_.forget();
  noteCounts_.reset();
  // Moved out before the version check, so a prepared listing is tried at most once and an
  // outdated one is dropped as well.
  std::shared_ptr<ManagerMemoSearch::Prepared> prepared = std::move(home_.preparedListing);
  // A listing prepared for version 7 is of no use once the lists are at version 8: its rows and
  // counts would describe notes that have changed since.
  if (prepared && home_.preparedFor == home_.listsVersion) {
    ManagerMemosOptions options;
    options.attachmentNames = &home_.attachmentNames;
    ManagerNoteCounts& counts = prepared->counts;
    // The counts are taken out first because adopt receives the pointer itself. They are stored
    // only if adopt accepts the listing, so counts and rows come from the same preparation.
    NoteCounts taken{counts.sections, std::move(counts.boards), std::move(counts.tags)};
    if (memoSearch_.adopt(std::move(prepared), home_.metadata, home_.notes, home_.syncStatuses, options)) {
      noteCounts_ = std::move(taken);
    }
  }
}

// Worked out on first use and kept until notesChanged resets it; the returned reference is good
// only until then.
const ManagerScreenState::NoteCounts& ManagerScreenState::noteCounts() const {
  if (!noteCounts_) {
    // From the rows the memo list reads too: each note's metadata is found once.
    ManagerMemosOptions options;
    options.attachmentNames = &home_.attachmentNames;
    ManagerNoteCounts counts =
        managerNoteCounts(memoSearch_.rows(home_.metadata, home_.notes, home_.syncStatuses, options));
    noteCounts_ = NoteCounts{counts.sections, std::move(counts.boards), std::move(counts.tags)};
  }
  return *noteCounts_;
}

ManagerSectionCounts ManagerScreenState::_managerCounts() const {
  ManagerSectionCounts counts = noteCounts().sections;
  // Open tasks are counted anew on each call and written into a copy, so a change to the tasks
  // needs no reset of the cached note counts.
  counts.tasks = openTaskCount(home_);
  return counts;
}

// Rebuilds only when marked stale. The reference points at the cached list, which the next rebuild
// overwrites, so a caller that keeps the memos must copy them.
const ManagerMemoList& ManagerScreenState::_managerMemos() {
  if (!memosStale_) return memos_;
  ManagerMemosOptions options;
  options.attachmentNames = &home_.attachmentNames;
  options.board = boardFilter;
  options.scope = scope;
  options.tag = tagFilter;
  try {
    memos_ = memoSearch_.memosFor(home_.metadata, home_.notes, searchText, section, home_.syncStatuses, options);
  } catch (const std::exception&) {
    // A damaged colour lists nothing rather than a wrong card.
    memos_.clear();
  }
  // Also reached after a failure, so an empty list stays until something marks the memos stale
  // again, instead of the same failure repeating on each draw.
  memosStale_ = false;
  return memos_;
}

LabelCounts ManagerScreenState::_boardCounts() const { return boardCountsWith(emptyBoards, noteCounts().boards); }

LabelCounts ManagerScreenState::_tagCounts() const { return noteCounts().tags; }

// Builds the parameters afresh from the current state. The callbacks capture this object and some
// fields point into the home, so the result must not be used after either is gone.
ManagerShellParams ManagerScreenState::shellParams(bool compact) {
  ManagerShellParams p;
  p.section = section;
  p.counts = _managerCounts();
  p.layout = layoutOf(section);
  p.memos = _managerMemos();
  p.onSection = [this](ManagerSection next) { setSection(next); };
  p.onLayout = [this](ManagerLayout next) { setLayout(next); };
  p.onSearchChanged = [this](const std::string& text) { setSearchText(text); };
  p.selectedId = selectedId;
  p.onOpen = [this](const std::string& id) {
    if (seams_.openMemoById) seams_.openMemoById(id);
  };
  p.onAction = [this](const std::string& id, const std::string& action) { runNoteAction(id, action); };
  // One busy note turns the actions off for all of them.
  p.actionsEnabled = !home_.busyNoteId;
  p.menuClock = &home_.clock();
  p.onNewMemo = [this] {
    if (seams_.newMemo) seams_.newMemo();
  };
  // Left unset while a session token is held, so sign-in is offered only to a signed-out user.
  if (!home_.sessionToken) {
    p.onSignIn = [this] {
      if (seams_.signIn) {
        seams_.signIn();
      } else {
        spawn(executor_, home_._signIn());
      }
    };
  }
  // Without sync configured, offline is reported as false and no retry is given, since there is
  // nothing to reconnect to.
  const bool configured = seams_.syncConfigured ? seams_.syncConfigured() : home_._syncConfigured();
  p.offline = configured && home_.offline;
  p.syncing = home_.syncing;
  if (configured) {
    p.onRetrySync = [this] {
      if (seams_.syncNow) {
        seams_.syncNow();
      } else {
        spawn(executor_, home_._syncNow());
      }
    };
  }
  p.attachmentsUnavailable = home_.attachmentIndexMessage.has_value();
  p.onRefresh = [this] { spawn(executor_, home_._refresh()); };
  p.tasksPane = seams_.tasksPane ? seams_.tasksPane() : nullptr;
  // Selecting and activating cards exist only in the Manager role; onOpen above is set in either
  // role.
  if (home_.isManager()) {
    p.onSelect = [this](const std::string& id) { select(id); };
    p.onActivate = [this](const std::string& id) {
      if (seams_.openMemoById) seams_.openMemoById(id);
    };
  }
  p.previewVisible = previewVisible;
  p.onTogglePreview = [this] { togglePreview(); };
  p.scope = scope;
  p.onScope = [this](ManagerSearchScope next) { setScope(next); };
  const ManagerSyncStatusParams pill = syncPill();
  // Only the label depends on the compact layout; the tap action and the attention flag are passed
  // at any width.
  if (compact) p.compactSyncLabel = pill.label;
  p.onSyncTap = pill.onTap;
  p.syncAttention = pill.attention;
  p.boardPositions = boardPositions;
  p.onMoveBoardCard = [this](const std::string& id, BoardFraction at) { _moveBoardCard(id, at); };
  p.sidebarWidth = sidebarWidth;
  p.previewWidth = previewWidth;
  p.onSidebarWidth = [this](int width) { setSidebarWidth(width); };
  p.onPreviewWidth = [this](int width) { setPreviewWidth(width); };
  p.onSaveColumnWidths = [this] { _saveColumnWidths(); };
  p.onOpenSettings = [this] {
    if (seams_.openSettings) seams_.openSettings();
  };
  p.loadAttachmentThumbnail = [this](const std::string& noteId, std::size_t position) {
    return _loadAttachmentThumbnail(noteId, position);
  };
  p.attachmentNames = &home_.attachmentNames;
  p.boardCounts = _boardCounts();
  p.boardFilter = boardFilter;
  p.onBoardFilter = [this](std::optional<std::string> board) { setBoardFilter(std::move(board)); };
  // This coroutine runs on this object, not on the home, so it is spawned with this object's own
  // liveness token.
  p.onCreateBoard = [this] { spawn(executor_, _createBoard(), liveness_.token()); };
  p.tagCounts = _tagCounts();
  p.tagFilter = tagFilter;
  p.onTagFilter = [this](std::optional<std::string> tag) { setTagFilter(std::move(tag)); };
  return p;
}

ManagerSyncStatusParams ManagerScreenState::syncPill() const {
  // The seam replaces label, attention and tap action together, so they cannot come from different
  // sources.
  if (seams_.syncPill) return seams_.syncPill();
  return {home_._syncPillLabel(), home_._syncAttention(), home_._syncTapAction()};
}

void ManagerScreenState::setSection(ManagerSection next) {
  section = next;
  // Comes before the redraw, which could otherwise draw the previous section's cached memos under
  // the new section.
  memosChanged();
  redraw();
}

// The choice is stored for the current section only. The memos are not marked stale, because the
// layout is no input to the listing.
void ManagerScreenState::setLayout(ManagerLayout next) {
  layouts[section] = next;
  redraw();
  // The tip needs strictly more than kListTipNoteCount notes, counted over all notes and not over
  // the section on view.
  if (next == ManagerLayout::list && _managerCounts().allNotes > kListTipNoteCount && seams_.offerTip) {
    seams_.offerTip(onboarding::OnboardingTip::listView);
  }
}

void ManagerScreenState::setSearchText(const std::string& text) {
  // Repeated text stops here, so it costs neither a new listing nor a redraw.
  if (text == searchText) return;
  searchText = text;
  // Only the text changed: the last listing may narrow the next.
  memosStale_ = true;
  redraw();
}

void ManagerScreenState::setScope(ManagerSearchScope next) {
  scope = next;
  memosChanged();
  redraw();
}

void ManagerScreenState::select(const std::string& id) {
  selectedId = id;
  redraw();
}

void ManagerScreenState::togglePreview() {
  previewVisible = !previewVisible;
  redraw();
}

void ManagerScreenState::setBoardFilter(std::optional<std::string> board) {
  section = sectionAfterFilter(section, board);
  boardFilter = std::move(board);
  memosChanged();
  redraw();
}

void ManagerScreenState::setTagFilter(std::optional<std::string> tag) {
  section = sectionAfterFilter(section, tag);
  tagFilter = std::move(tag);
  memosChanged();
  redraw();
}

// Changes the width on screen only; the file is written by _saveColumnWidths, so a drag can report
// many widths without a write for each.
void ManagerScreenState::setSidebarWidth(int width) {
  sidebarWidth = width;
  redraw();
}

void ManagerScreenState::setPreviewWidth(int width) {
  previewWidth = width;
  redraw();
}

void ManagerScreenState::_saveColumnWidths() {
  files_.write(home_.storePath, kManagerColumnsFile, columnsFileText(sidebarWidth, previewWidth));
}

// Keeps each position twice: the map is what the shell draws from, the placements list is what the
// file is written from.
void ManagerScreenState::_moveBoardCard(const std::string& noteId, BoardFraction position) {
  std::map<std::string, BoardFraction> next = boardPositions;
  next[noteId] = position;
  boardPositions = std::move(next);
  auto placed = std::find_if(placements_.begin(), placements_.end(),
                             [&](const auto& entry) { return entry.first == noteId; });
  // A card moved again keeps its place in the list and a new one goes to the end: moving a, b,
  // then a leaves a, b with a's newest position.
  if (placed != placements_.end()) {
    placed->second = position;
  } else {
    placements_.emplace_back(noteId, position);
  }
  redraw();
  files_.write(home_.storePath, kBoardPositionsFile, boardPositionsFileText(placements_));
}

void ManagerScreenState::_saveEmptyBoards() {
  files_.write(home_.storePath, kManagerBoardsFile, emptyBoardsFileText(emptyBoards));
}

// The id is taken by value because the coroutine outlives the call that started it; a reference
// could dangle once it suspends.
Task<ThumbnailBytes> ManagerScreenState::_loadAttachmentThumbnail(std::string noteId, std::size_t position) {
  if (!home_.worker) co_return std::nullopt;
  // Worker and file name are copied before the wait, since the home may change its own while this
  // is suspended.
  const LocalNoteWorker worker = *home_.worker;
  const auto held = home_.attachmentNames.find(noteId);
  // The position comes from an earlier draw, so it is checked against the names held now; an
  // unknown note or a position past the end yields no picture.
  if (held == home_.attachmentNames.end() || position >= held->second.size()) co_return std::nullopt;
  const std::string heldName = held->second[position];
  std::optional<NoteAttachment> stored;
  try {
    stored = co_await worker.noteAttachmentAt(noteId, position);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // A stale list must never show another file's picture.
  if (!stored || stored->filename != heldName) co_return std::nullopt;
  co_return std::vector<std::uint8_t>(stored->data.begin(), stored->data.end());
}

// Clears only result messages. Drafts, conflicts, unreadable counts, transfer progress and the
// attachment index message describe a lasting state and stay.
void ManagerScreenState::_dismissManagerNotices() {
  home_.backupMessage.reset();
  home_.noteActionMessage.reset();
  home_.syncMessage.reset();
  home_.taskSyncMessage.reset();
  redraw();
}

void ManagerScreenState::runNoteAction(const std::string& noteId, const std::string& action) {
  const auto note = std::find_if(home_.notes.begin(), home_.notes.end(),
                                 [&](const ManagerNote& n) { return n.id() == noteId; });
  // The id comes from a card drawn earlier; if its note has since left the list, the action is
  // dropped.
  if (note == home_.notes.end()) return;
  if (seams_.noteAction) {
    seams_.noteAction(*note, action);
  } else {
    home_._handleNoteAction(*note, action);
  }
}

void ManagerScreenState::openDraft(const std::string& draftId) {
  const auto draft = std::find_if(home_.pendingDrafts.begin(), home_.pendingDrafts.end(),
                                  [&](const app::PendingLocalDraft& d) { return d.id() == draftId; });
  // Opening a draft has no fallback in the home, so without the seam nothing happens.
  if (draft == home_.pendingDrafts.end() || !seams_.openDraft) return;
  const auto note = std::find_if(home_.notes.begin(), home_.notes.end(),
                                 [&](const ManagerNote& n) { return n.id() == draftId; });
  // A draft shares its id with the note it edits. If no such note is listed, the draft is passed
  // with no note beside it.
  seams_.openDraft(note == home_.notes.end() ? std::nullopt : std::optional<ManagerNote>(*note), *draft);
}

void ManagerScreenState::reviewConflict(const std::string& conflictId) {
  // One review at a time: while any conflict is busy, further requests are ignored, not queued.
  if (home_.busyConflictId) return;
  const auto conflict = std::find_if(home_.syncConflicts.begin(), home_.syncConflicts.end(),
                                     [&](const SyncConflictReview& c) { return c.conflictId == conflictId; });
  if (conflict == home_.syncConflicts.end()) return;
  if (seams_.reviewSyncConflict) {
    seams_.reviewSyncConflict(*conflict);
  } else {
    // The coroutine belongs to the home, so it is tied to the home's token and not to this
    // object's.
    spawn(executor_, home_._reviewSyncConflict(*conflict), home_.alive());
  }
}

}  // namespace corvadel::manager
