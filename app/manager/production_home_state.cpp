/*
 * Loads the Manager's data from the store into the controller's fields, and ties the installs and
 * the teardown to that load. A start goes through EarlyStart, which finds the store, finishes a
 * staged recovery and reads the note lists; _start then adds onboarding, drafts, conflicts and the
 * sign-in, and sets the fields together. _refresh repeats the note and review reads on the current
 * worker. Both pass their results to _takeOver, redraw, and then reload the tasks. The coroutines
 * gather results in locals and test a liveness token after waiting, because dispose() may have run
 * meanwhile.
 */
#include "app/manager/production_home_state.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include "app/shell/data_directory.h"
#include "app/store/store_recovery.h"
#include "core/store/local_store_recovery.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::manager {
namespace {

constexpr const char* kAttachmentNamesNotice =
    "Attachment names and counts could not be loaded. Notes remain available.";
constexpr const char* kConflictNotice = "Conflict review could not be loaded. Local notes remain available.";
constexpr const char* kSessionRestored =
    "Saved sign-in restored. Sync will retry automatically while the app is active.";
constexpr const char* kSessionUnavailable =
    "Saved sign-in is unavailable. Local notes are ready; sign in again to sync.";
constexpr const char* kPruneNotice =
    "Old attachment cleanup could not finish. Files remain available; cleanup will retry next launch.";
constexpr const char* kRecoveryWarning =
    "The selected backup will become a new local store. The unreadable database and its sidecar files "
    "will be kept in a numbered recovery folder. Notes changed after the backup may only be in those "
    "preserved files or pending drafts. Continue only after closing any other Corvadel windows using "
    "this profile.";
// Row id that stands for the open dialog. The other rows of that choice use a backup's full path
// as their id, so comparing with this one tells the two kinds apart.
constexpr const char* kChooseFile = "choose-file";

// A plain existence test; an unreadable place counts as absent.
Task<bool> existsOnThread(Executor& executor, std::filesystem::path path) {
  auto exists = [path = std::move(path)] {
    std::error_code unknown;
    return std::filesystem::exists(path, unknown);
  };
  co_return co_await runOnThread(executor, std::move(exists));
}

#if defined(__GLIBC__)
// malloc_trim belongs to glibc, so this function and its call in _takeOver sit behind the same
// guard.
Task<void> trimHeap(Executor& executor) {
  auto trim = [] { malloc_trim(0); };
  try {
    co_await runOnThread(executor, std::move(trim));
  } catch (const std::system_error&) {
    // No thread to spare: the pages go back at the next listing.
  }
}
#endif

// Calling an empty std::function throws std::bad_function_call, so optional hooks go through here.
void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

// Rethrows the stored exception to get its type back, since an exception_ptr has no text of its
// own. The pointer must not be null.
std::string printedFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return printedText(error);
  } catch (...) {
    return "Unknown failure";
  }
}

platform::FileTypeGroup backupFileTypes() { return {"Corvadel SQLite backup", {"db"}}; }

std::vector<std::filesystem::path> listRecoveryBackups(const std::filesystem::path& backupsFolder) {
  std::vector<std::filesystem::path> found;
  std::error_code missing;
  // The error_code overload makes a missing or unreadable folder an empty result here, while the
  // iterator below throws when listing fails.
  if (!std::filesystem::is_directory(backupsFolder, missing)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(backupsFolder)) {
    const std::string path = entry.path().string();
    // The length test comes first because size() - 3 would wrap round for a shorter path. The
    // comparison is case-sensitive, so "old.DB" is skipped.
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".db") != 0) continue;
    std::error_code unreadable;
    // Follows links: a link to a backup file counts, a dangling one does not.
    if (!std::filesystem::is_regular_file(entry.path(), unreadable)) continue;
    found.push_back(entry.path());
  }
  // Compares whole paths as text, highest first: "backup_0012.db" comes before "backup_0003.db"
  // because the numbers are padded with zeros.
  std::sort(found.begin(), found.end(),
            [](const auto& left, const auto& right) { return left.string() > right.string(); });
  return found;
}

// The executor is required and is dereferenced here; a null clock falls back to the system clock.
// Both references are read from services_, not from the moved-from parameter, which works because
// services_ is declared before them in the class.
ProductionHomeState::ProductionHomeState(ProductionHomeServices services)
    : services_(std::move(services)),
      executor_(*services_.executor),
      clock_(services_.clock ? *services_.clock : systemClock()) {
  installKind = services_.installKind ? *services_.installKind : update::detectInstallKind();
  if (services_.notifications) reminderNotifications.emplace(*services_.notifications);
}

ProductionHomeState::~ProductionHomeState() { dispose(); }

void ProductionHomeState::redraw() { changed_.emit(); }

// Runs once, and not after dispose(). observing_ also tells dispose() whether there are observers
// to remove.
void ProductionHomeState::initState() {
  if (observing_ || disposed_) return;
  observing_ = true;
  if (services_.lifecycle) services_.lifecycle->addObserver(*this);
  if (services_.isManager && services_.window) services_.window->addListener(*this);
  spawn(executor_, _start(), liveness_.token());
}

// Kills the liveness token before any other teardown, so a coroutine that resumes later finds the
// controller gone and leaves its fields alone. Flags limit the hooks to what was really started;
// where a stop or cancel hook is empty, the built-in teardown runs instead.
void ProductionHomeState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  liveness_.kill();
  const ProductionHomeHooks& hooks = services_.hooks;
  if (updateChecksScheduled_) call(hooks.cancelUpdateChecks);
  if (!hooks.cancelUpdateChecks) _cancelUpdateTimers();
  if (automaticSyncStarted_) call(hooks.stopAutomaticSync);
  automaticSyncStarted_ = false;
  if (!hooks.stopAutomaticSync) _stopAutomaticSync();
  call(hooks.clearToasts);
  if (observing_ && services_.lifecycle) services_.lifecycle->removeObserver(*this);
  if (observing_ && services_.isManager && services_.window) services_.window->removeListener(*this);
  if (services_.isManager) {
    if (hotkeyRegistered_) call(hooks.releaseHotkey);
    // An installation still waiting for the desktop counts too, or its icon could outlast the
    // controller.
    if (trayInstalled_ || trayInstalling) call(hooks.removeTray);
  }
  if (remindersStarted_) call(hooks.disposeReminders);
  remindersSetting_.disconnect();
  if (reminderScheduler) reminderScheduler->dispose();
  // Drops the connected slots, so a later emission reaches no view.
  changed_.clear();
}

// Made on first use and then kept. Without a keyring it throws; _start calls it inside the try
// block that turns a failure into the unavailable-sign-in notice, so local notes still open.
std::shared_ptr<app::SyncSessionVault> ProductionHomeState::_sessionVault() {
  if (!vault_) {
    if (!services_.secrets) throw StateError("No desktop keyring");
    vault_ = std::make_shared<app::SyncSessionVault>(*services_.secrets, executor_, clock_);
  }
  return vault_;
}

// Asks for an installed tray icon as well as the setting, because a window hidden without an icon
// could not be brought back from the tray. The setting is read at each call, so a change counts
// from the next minimize or close.
bool ProductionHomeState::_keepInTray() const {
  return services_.isManager && trayInstalled_ && services_.appearance &&
         services_.appearance->value().keepInTray();
}

// A failed count is reported as 0, so 0 does not prove that the notes are readable.
Task<std::int64_t> ProductionHomeState::_countUnreadableNotes(LocalNoteWorker worker) {
  try {
    co_return co_await worker.unreadableNoteCount();
  } catch (const std::exception&) {
    co_return 0;
  }
}

// Static because EarlyStart::run calls it with no controller at hand. The whole lambda is one job
// for the worker, and it owns copies of the path and the previous entries, so it does not depend
// on the caller's lists.
Task<ProductionHomeState::NoteLists> ProductionHomeState::loadNoteLists(LocalNoteWorker worker,
                                                                      std::vector<ManagerNote> previous) {
  // One trip. The records are read once (giving the unreadable count too); a
  // large store's texts are worked out here, not on the first keystroke, and
  // its documents never reach the main thread. The held entries are copied
  // (each a pointer): a refresh taken over meanwhile replaces them.
  auto read = [previous = std::move(previous), path = worker.storePath()](LocalNoteRepository& store) {
    // The other lists are read over a second connection beside the listing,
    // which takes longest; neither waits for the other. Each list is a read
    // of its own either way, as it was over one connection.
    auto others = std::async(std::launch::async, [path] {
      NoteLists lists;
      LocalNoteRepository other = LocalNoteRepository::open(path);
      lists.metadata = other.listMetadataSorted();
      lists.statuses = SyncStatusMap(other.listSyncStatuses());
      // Only the attachment names may fail quietly. A failure of the metadata or statuses above is
      // held by the future and thrown again by others.get().
      try {
        lists.names = other.listAttachmentNamesByNote();
      } catch (const std::exception&) {
        lists.namesNotice = kAttachmentNamesNotice;
      }
      other.closeKeepingLog();
      // The metadata has an entry for each stored note: the listing's memos
      // are made ready while it goes on.
      lists.prepared = ManagerMemoSearch::reserve(lists.metadata.size());
      return lists;
    });
    // Each note's entry is made as it is decoded, and its document dropped.
    const ManagerNoteMaker make(&previous);
    // If this throws, the destructor of `others` still waits for the second thread, so no read
    // goes on after the job has failed.
    LocalListingOf<ManagerNote> listing =
        store.listMadeCountingUnreadable([&make](LocalNote&& note) { return make(note); });
    NoteLists lists = others.get();
    lists.notes = std::move(listing.notes);
    lists.unreadable = listing.unreadableCount;
    ManagerMemosOptions options;
    options.attachmentNames = &lists.names;
    // Needs the notes moved into `lists` above, along with the names that the options point to. It
    // completes the memos that the other thread reserved.
    lists.prepared =
        ManagerMemoSearch::prepare(lists.metadata, lists.notes, lists.statuses, options, std::move(lists.prepared));
    return lists;
  };
  co_return co_await worker.perform(std::move(read));
}

// Scans the drafts, loads the saved notes with the same ids, and lets keepChangedDrafts compare
// the two. When the controller dies during a wait the result is only partly filled, so callers
// must test their own token before using it.
Task<ProductionHomeState::ReviewLists> ProductionHomeState::_loadReviews(
    LocalNoteWorker worker, std::optional<app::PendingDraftJournal> journal) {
  const LivenessToken alive = liveness_.token();
  ReviewLists reviews;
  if (journal) {
    auto scan = [journal] { return journal->scan(); };
    app::PendingDraftScan scanned = co_await runOnThread(executor_, std::move(scan));
    if (!alive.alive()) co_return reviews;
    // Only the notes of the drafts are read: the Manager holds no documents.
    std::vector<std::string> ids;
    for (const app::PendingLocalDraft& draft : scanned.drafts) ids.push_back(draft.id());
    std::vector<LocalNote> saved;
    // With no drafts there is nothing to compare, and the trip to the worker is saved.
    if (!ids.empty()) {
      auto load = [ids = std::move(ids)](LocalNoteRepository& store) {
        std::vector<LocalNote> found;
        for (const std::string& id : ids) {
          // Caught for each id, so one unreadable note does not lose the others: of three drafts
          // with one such note, two saved notes go to the comparison. Any other failure ends the
          // whole load and leaves `saved` empty.
          try {
            if (std::optional<LocalNote> note = store.load(id)) found.push_back(std::move(*note));
          } catch (const FormatError&) {
            // An unreadable note: its draft is offered.
          }
        }
        return found;
      };
      try {
        saved = co_await worker.perform(std::move(load));
      } catch (const std::exception&) {
        // Not compared now: the drafts are offered, and the next load compares again.
      }
      if (!alive.alive()) co_return reviews;
    }
    // Has to be mutable: in a const lambda the captured scan could not be moved out and would be
    // copied.
    auto keep = [journal, scanned = std::move(scanned), saved = std::move(saved)]() mutable {
      return app::keepChangedDrafts(*journal, std::move(scanned), saved);
    };
    reviews.scanned = co_await runOnThread(executor_, std::move(keep));
    if (!alive.alive()) co_return reviews;
  }
  try {
    // On failure the conflict list stays empty, and _takeOver puts that empty list in place of the
    // one shown before.
    reviews.conflicts = co_await worker.listSyncConflicts();
  } catch (const std::exception&) {
    reviews.conflictNotice = kConflictNotice;
  }
  co_return reviews;
}

// Replaces the lists without waiting in between, so the main thread never sees new notes beside
// old metadata. The caller does the redraw.
void ProductionHomeState::_takeOver(NoteLists lists, ReviewLists reviews) {
  notes = std::move(lists.notes);
  metadata = std::move(lists.metadata);
  syncStatuses = std::move(lists.statuses);
  attachmentNames = std::move(lists.names);
  ++listsVersion;
  preparedListing = std::move(lists.prepared);
  // Set after the version has moved on: going from version 4 to 5 stores 5 here, which marks the
  // prepared listing as made from exactly these lists.
  preparedFor = listsVersion;
  attachmentIndexMessage = lists.namesNotice;
  unreadableNoteCount = lists.unreadable;
  // Without a scan, which means no journal was given, the drafts become empty and their unreadable
  // count 0.
  pendingDrafts = reviews.scanned ? reviews.scanned->drafts : std::vector<app::PendingLocalDraft>{};
  unreadableDraftCount = reviews.scanned ? static_cast<std::int64_t>(reviews.scanned->unreadableCount) : 0;
  syncConflicts = std::move(reviews.conflicts);
#if defined(__GLIBC__)
  // The store's threads keep the freed buffers of a large read in their own
  // heaps, and the lists just replaced are freed too: give those pages back
  // rather than hold them for the life of the window. Off the main thread:
  // walking the heaps takes longer than the first frame.
  spawn(executor_, trimHeap(executor_), liveness_.token());
#endif
}

// The handle and the running coroutine share the Reads, so either may go first; dropping the
// handle does not stop the reads. The clock is kept by address and must outlive them.
std::unique_ptr<ProductionHomeState::EarlyStart> ProductionHomeState::EarlyStart::begin(
    Executor& executor, const Clock& clock, std::vector<ManagerNote> previous) {
  auto reads = std::make_shared<Reads>(executor);
  reads->clock = &clock;
  spawn(executor, run(reads, executor, std::move(previous)));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<EarlyStart>(new EarlyStart(std::move(reads)));
}

// Does the reads in a fixed order and stores a failure instead of throwing it, because nobody
// awaits this coroutine. `started` may be set up to three times in one run: for a staged recovery,
// for the listing under way, and at the end.
Task<void> ProductionHomeState::EarlyStart::run(std::shared_ptr<Reads> reads, Executor& executor,
                                                std::vector<ManagerNote> previous) {
  try {
    reads->path = co_await app::_defaultPath(executor);
    auto look = [path = *reads->path] {
      std::error_code unknown;
      const bool exists = std::filesystem::exists(path, unknown);
      bool staged = false;
      try {
        staged = store_recovery::pendingStoreRecoveryDirectory(path).has_value();
      } catch (const std::exception&) {
        staged = true;  // the recovery step reports it
      }
      return std::pair(exists, staged);
    };
    const auto [existed, staged] = co_await runOnThread(executor, std::move(look));
    // Taken before the recovery and the worker touch the path, so it describes the profile as it
    // was found. _start uses it to recognise an older profile.
    reads->existed = existed;
    // A staged recovery copies a whole store: the window is not held up for it.
    if (staged) reads->started.setValue({});
    // Awaited whether or not a recovery was staged. It must come before the worker is made, so
    // that the worker opens the recovered store.
    reads->recovered = co_await finishLocalStoreRecovery(executor, *reads->path);
    reads->worker.emplace(*reads->path, executor, *reads->clock);
    // The listing's trip leaves when it is awaited, before whoever waits for the start runs on.
    Task<NoteLists> listing = loadNoteLists(*reads->worker, std::move(previous));
    reads->started.setValue({});
    reads->lists = co_await std::move(listing);
  } catch (...) {
    reads->failure = std::current_exception();
  }
  // Reached after success and failure alike; without these two calls a waiter in started() or
  // take() would never go on.
  reads->started.setValue({});
  reads->finished.setValue({});
}

Task<void> ProductionHomeState::EarlyStart::started() {
  // Held in the coroutine's own frame, so the Reads survive if the handle is destroyed during the
  // wait.
  const std::shared_ptr<Reads> reads = reads_;
  if (!reads->started.done()) co_await reads->started;
}

Task<std::shared_ptr<ProductionHomeState::EarlyStart::Reads>> ProductionHomeState::EarlyStart::take(
    const Clock& clock) {
  const std::shared_ptr<Reads> reads = reads_;
  // Clocks are compared by address, since the worker inside keeps using the one it was made with.
  if (reads->taken || reads->clock != &clock) co_return nullptr;
  // Set before the wait, so a second caller arriving during it gets nullptr instead of sharing
  // lists that the first one moves out.
  reads->taken = true;
  if (!reads->finished.done()) co_await reads->finished;
  co_return reads;
}

// Also serves as the retry after a failure and as the last step of a recovery. Results stay in
// locals until all the loads that can fail the start are over, so a failed start does not leave
// half-replaced lists. The tasks, the cleanup and the installs follow the first redraw, and the
// window shows its notes without waiting for them.
Task<void> ProductionHomeState::_start() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive()) co_return;
  loading = true;
  loadError.reset();
  redraw();

  // Declared outside the try block so that the failure branch can still record which store did not
  // open.
  std::optional<std::string> path;
  std::exception_ptr failure;
  bool restoredSignIn = false;
  try {
    // The reads begun early when there are any (the first start only), else the same reads now.
    std::shared_ptr<EarlyStart::Reads> reads;
    if (earlyStart_) reads = co_await earlyStart_->take(clock_);
    std::unique_ptr<EarlyStart> own;
    if (!reads && alive.alive()) {
      // Passes the notes now held, so that a repeated start can reuse entries of unchanged notes.
      own = EarlyStart::begin(executor_, clock_, notes);
      reads = co_await own->take(clock_);
    }
    // Must stay ahead of the first use of `reads`, which is still null when the controller died
    // while the early reads were awaited.
    if (!alive.alive()) co_return;
    path = reads->path;
    // Thrown into this function's own catch, after `path` has been set.
    if (reads->failure) std::rethrow_exception(reads->failure);
    const bool existed = reads->existed;
    const std::optional<LocalStoreRecoveryResult> recovered = reads->recovered;
    LocalNoteWorker next = *reads->worker;
    NoteLists lists = std::move(reads->lists);

    // Onboarding: an older profile (a store without the file) or one with
    // notes has finished setup; any failure counts as finished, untouched.
    onboarding::FileOnboardingStore onboardingFile(onboarding::onboardingFileBeside(*path), executor_);
    onboarding::OnboardingState onboarded;
    try {
      // Asked before the saves below, which would create the file and hide that the profile had
      // none.
      const bool hadFile = co_await existsOnThread(executor_, onboardingFile.path());
      if (!alive.alive()) co_return;
      onboarded = co_await onboardingFile.load();
      if (!alive.alive()) co_return;
      if (!onboarded.setupComplete() && (!lists.notes.empty() || (existed && !hadFile))) {
        onboarded = onboarded.copyWith({.setupComplete = true});
        co_await onboardingFile.save(onboarded);
      } else if (!onboarded.setupComplete() && !hadFile) {
        // Records a fresh profile as not yet set up. Without this, closing the window before setup
        // ends would leave a store and no onboarding file, and the next start would take that for
        // an older profile and skip the setup.
        co_await onboardingFile.save(onboarded);
      }
    } catch (const std::exception&) {
      // Only held in memory: after a failure nothing more is written, and the first-run screen
      // stays away.
      onboarded = onboarding::OnboardingState().copyWith({.setupComplete = true});
    }
    if (!alive.alive()) co_return;

    app::PendingDraftJournal journal(std::filesystem::path(*path).parent_path());
    ReviewLists reviews = co_await _loadReviews(next, journal);
    if (!alive.alive()) co_return;

    std::optional<sync::SavedSyncSession> saved;
    std::optional<std::string> sessionNotice;
    try {
      const std::shared_ptr<app::SyncSessionVault> vault = _sessionVault();
      saved = co_await vault->restore(*path);
      if (saved) sessionNotice = kSessionRestored;
    } catch (const std::exception&) {
      saved.reset();
      // A missing or failing keyring costs only the sign-in; the start goes on with local notes.
      sessionNotice = kSessionUnavailable;
    }
    if (!alive.alive()) co_return;

    // From here to the redraw there is no wait, so worker, path, lists and session change
    // together.
    worker = next;
    onboardingStore.emplace(onboardingFile.path(), executor_);
    onboardingState = onboarded;
    showFirstRun = !onboarded.setupComplete();
    storePath = *path;
    failedStorePath.reset();
    draftJournal = journal;
    // Copied now because `reviews` is moved away on the next line.
    const std::optional<std::string> conflictNotice = reviews.conflictNotice;
    _takeOver(std::move(lists), std::move(reviews));
    sessionServer = saved ? std::optional(saved->serverUrl) : std::nullopt;
    sessionToken = saved ? std::optional(saved->token) : std::nullopt;
    sessionExpiresAt = saved ? std::optional(saved->expiresAt) : std::nullopt;
    refreshToken = saved ? saved->refreshToken : std::nullopt;
    refreshExpiresAt = saved ? saved->refreshExpiresAt : std::nullopt;
    // There is one message line for both, and the conflict notice wins. With neither, an old
    // message is cleared.
    syncMessage = conflictNotice ? conflictNotice : sessionNotice;
    if (recovered) {
      backupMessage = "Recovered " + std::to_string(recovered->noteCount) +
                      " note(s). Unreadable store saved in " + recovered->preservedDirectory + ".";
    }
    loading = false;
    restoredSignIn = saved.has_value();
    redraw();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!alive.alive()) co_return;
    loading = false;
    // Empty when the failure came before the path was known; _recoverUnreadableStore then has
    // nothing to work on and returns at once.
    failedStorePath = path;
    loadError = "Local notes could not be opened: " + printedFailure(failure);
    redraw();
    co_return;
  }

  co_await _refreshTasks();
  if (!alive.alive() || !worker) co_return;

  bool pruneFailed = false;
  try {
    co_await worker->pruneOrphanAttachments();
  } catch (const std::exception&) {
    pruneFailed = true;
  }
  if (!alive.alive()) co_return;
  if (pruneFailed) {
    // Does not replace a notice that is already waiting to be read.
    if (!noteActionMessage) noteActionMessage = kPruneNotice;
    redraw();
  }

  // A failed start returns before this point, so the installs wait for a start that succeeds.
  // Automatic sync also needs a restored sign-in, and the steps inside the Manager test are left
  // out for other windows.
  if (restoredSignIn) _installAutomaticSync();
  _scheduleUpdateChecks();
  if (services_.isManager) {
    _installManagerEventHandler();
    _registerHotkey();
    _installTray();
    _installStartupState();
    _installReminders();
  }
}

// Takes a number on entry and lets that number decide whether its result still counts, since
// focus, resume and finished actions can have several refreshes running at once.
Task<void> ProductionHomeState::_refresh() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker) co_return;
  const std::uint64_t mine = ++refreshesStarted_;
  // One copy for both loads, so that notes and drafts come from the same store even if `worker` is
  // replaced during a wait.
  const LocalNoteWorker current = *worker;
  std::exception_ptr failure;
  try {
    NoteLists lists = co_await _loadNoteLists(current);
    if (!alive.alive()) co_return;
    ReviewLists reviews = co_await _loadReviews(current, draftJournal);
    // If refreshes 1 and 2 run together and 2 is taken over first, 1 arrives with 1 < 2 and is
    // dropped. If 1 arrives first, both are taken over in turn.
    if (!alive.alive() || mine < refreshTakenOver_) co_return;
    refreshTakenOver_ = mine;
    if (reviews.conflictNotice) syncMessage = reviews.conflictNotice;
    _takeOver(std::move(lists), std::move(reviews));
    loadError.reset();
    redraw();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A late failure stays silent once a newer refresh has delivered: when 2 was taken over and 1
    // fails, 2 < 1 is false and no error covers the newer lists.
    if (alive.alive() && refreshTakenOver_ < mine) {
      loadError = "Notes could not be loaded: " + printedFailure(failure);
      redraw();
    }
    co_return;
  }
  const bool attention = std::any_of(syncStatuses.begin(), syncStatuses.end(), [](const auto& entry) {
    return entry.second == NoteSyncStatus::needsAttention;
  });
  if (attention) call(services_.hooks.offerStatusTip);
  call(services_.hooks.rebuildTrayMenu);
  co_await _refreshTasks();
}

// Loads four lists one after another and sets them only when all have arrived, so a failure keeps
// the earlier tasks on show and adds a message.
Task<void> ProductionHomeState::_refreshTasks() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker) co_return;
  const LocalNoteWorker current = *worker;
  std::exception_ptr failure;
  try {
    std::vector<LocalTask> loadedTasks = co_await current.listTasks();
    if (!alive.alive()) co_return;
    std::vector<Json> conflicts = co_await current.listTaskConflicts();
    if (!alive.alive()) co_return;
    std::vector<DeletedTaskEdit> edits = co_await current.listDeletedTaskEdits();
    if (!alive.alive()) co_return;
    std::vector<DeletedTaskChange> changes = co_await current.listDeletedTaskChanges();
    if (!alive.alive()) co_return;
    tasks = std::move(loadedTasks);
    taskConflicts = std::move(conflicts);
    deletedTaskEdits = std::move(edits);
    deletedTaskChanges = std::move(changes);
    redraw();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    taskMessage = "Tasks could not be loaded: " + printedFailure(failure);
    redraw();
    co_return;
  }
  // The hook replaces the built-in step; the two do not both run.
  if (services_.hooks.applySyncedReminders) {
    call(services_.hooks.applySyncedReminders);
  } else {
    _applySyncedReminders();
  }
}

// Gives nothing when there is no dialog host, when either dialog is cancelled, or when the
// controller has gone. A folder that cannot be listed throws to the caller, which words the
// message.
Task<std::optional<std::filesystem::path>> ProductionHomeState::_chooseBackup(std::filesystem::path folder,
                                                                              std::string title) {
  const LivenessToken alive = liveness_.token();
  auto list = [folder] { return listRecoveryBackups(folder); };
  const std::vector<std::filesystem::path> backups = co_await runOnThread(executor_, std::move(list));
  if (!alive.alive() || !services_.dialogs) co_return std::nullopt;

  ManagerChoice choice{title, 440, {{kChooseFile, "Choose a backup file…", "folder"}}};
  for (const auto& backup : backups) choice.rows.push_back({backup.string(), backup.filename().string(), ""});
  const std::optional<std::string> answer = co_await services_.dialogs->choose(std::move(choice));
  if (!alive.alive() || !answer) co_return std::nullopt;
  if (*answer != kChooseFile) co_return std::filesystem::path(*answer);

  platform::OpenFileRequest request;
  request.title = title;
  request.types = {backupFileTypes()};
  std::optional<std::filesystem::path> chosen = co_await services_.dialogs->openFile(std::move(request));
  if (!alive.alive()) co_return std::nullopt;
  co_return chosen;
}

// Works only after a failed start whose store path is known, and not during a load. A recovery
// that is already staged is finished before a new backup is asked for.
Task<void> ProductionHomeState::_recoverUnreadableStore() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !failedStorePath || loading) co_return;
  // Copied because a later _start changes failedStorePath.
  const std::string path = *failedStorePath;

  std::optional<std::filesystem::path> staged;
  std::exception_ptr failure;
  try {
    staged = co_await pendingStoreRecoveryDirectory(executor_, path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    loadError = "Recovery marker needs inspection: " + printedFailure(failure);
    redraw();
    co_return;
  }
  if (staged) {
    // The reads of a start finish the staged recovery, so no second one is prepared on top of it.
    co_await _start();
    co_return;
  }

  std::optional<std::filesystem::path> backup;
  try {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path() / "backups";
    backup = co_await _chooseBackup(folder, "Choose recovery backup");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    loadError = "Could not choose backup: " + printedFailure(failure);
    redraw();
    co_return;
  }
  // Cancelling leaves the earlier load error on show, and with it the way to try again.
  if (!backup) co_return;

  ManagerConfirmation question{"Review local recovery", kRecoveryWarning, "Recover from backup"};
  // `dialogs` is not null here, because _chooseBackup returns a backup only when there is a dialog
  // host.
  const bool confirmed = co_await services_.dialogs->confirm(std::move(question));
  if (!alive.alive() || !confirmed) co_return;

  // Set before the recovery is prepared, so that another call is turned away by the `loading` test
  // at the top. The failure branch has to clear it again, or recovery would stay blocked.
  loading = true;
  redraw();
  try {
    co_await prepareLocalStoreRecovery(executor_, path, *backup);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.alive()) co_return;
  if (failure) {
    loading = false;
    loadError = "Recovery failed; original files were kept: " + printedFailure(failure);
    redraw();
    co_return;
  }
  // The step above only stages the backup; this start puts it in place and opens it.
  co_await _start();
}

void ProductionHomeState::_installAutomaticSync() {
  if (!services_.hooks.startAutomaticSync) {
    _startAutomaticSync();
    return;
  }
  if (automaticSyncStarted_) return;
  // Guards against a second call on a repeated start, and makes dispose() call the stop hook.
  automaticSyncStarted_ = true;
  call(services_.hooks.startAutomaticSync);
}

void ProductionHomeState::_scheduleUpdateChecks() {
  if (!services_.hooks.scheduleUpdateChecks) {
    _startUpdateTimers();
    return;
  }
  if (updateChecksScheduled_) return;
  updateChecksScheduled_ = true;
  call(services_.hooks.scheduleUpdateChecks);
}

void ProductionHomeState::_installManagerEventHandler() {
  if (eventHandlerInstalled_) return;
  eventHandlerInstalled_ = true;
  call(services_.hooks.installManagerEventHandler);
}

// A refusal, whether returned or thrown, leaves the flag false: a later start asks again, and
// dispose() does not release a key that was never held.
void ProductionHomeState::_registerHotkey() {
  if (hotkeyRegistered_ || !services_.hooks.registerHotkey) return;
  bool registered = false;
  try {
    registered = services_.hooks.registerHotkey();
  } catch (const std::exception&) {
    // Refused like any other failure.
  }
  hotkeyRegistered_ = registered;
  if (registered) return;
  noteActionMessage = "Global Ctrl+Shift+N is unavailable here. New memo remains available in Manager.";
  redraw();
}

void ProductionHomeState::_installTray() {
  if (trayTried_ || trayInstalling) return;
  // Set before the outcome is known, so a repeated start does not try again after a failed
  // installation.
  trayTried_ = true;
  if (services_.hooks.installTray) spawn(executor_, _installTrayIcon(), liveness_.token());
}

void ProductionHomeState::_installStartupState() {
  // Without the hook the state is read again on each successful start; with it, the flag below
  // limits the call to one.
  if (!services_.hooks.loadStartupState) {
    spawn(executor_, _loadStartupState(), liveness_.token());
    return;
  }
  if (startupStateLoaded_) return;
  startupStateLoaded_ = true;
  call(services_.hooks.loadStartupState);
}

// Runs again on every start: a new scheduler replaces the old one's timers.
void ProductionHomeState::_installReminders() {
  if (!services_.hooks.initReminderScheduler) {
    // Set on this road too, so that dispose() calls its reminder hook whichever way the reminders
    // were started.
    remindersStarted_ = true;
    spawn(executor_, _initReminderScheduler(), liveness_.token());
    return;
  }
  if (remindersStarted_) return;
  remindersStarted_ = true;
  call(services_.hooks.initReminderScheduler);
}

void ProductionHomeState::didChangeAppLifecycleState(platform::AppLifecycleState state) {
  if (disposed_) return;
  // Inactive still counts as active for this flag, but only a resume goes on to the sync tick and
  // the refresh below. Other states clear the flag.
  appActive = state == platform::AppLifecycleState::resumed || state == platform::AppLifecycleState::inactive;
  if (state == platform::AppLifecycleState::resumed) {
    if (services_.hooks.automaticSyncTick) {
      call(services_.hooks.automaticSyncTick);
    } else {
      _automaticSyncTick();
    }
    spawn(executor_, _refresh(), liveness_.token());
  }
}

void ProductionHomeState::onWindowMinimize() {
  if (_keepInTray() && services_.window) services_.window->hide();
}

// Hides the window when the tray keeps the Manager; otherwise the quit is left to the hook, and
// with an empty hook nothing happens here.
void ProductionHomeState::onWindowClose() {
  if (_keepInTray()) {
    if (services_.window) services_.window->hide();
  } else {
    call(services_.hooks.quitNative);
  }
}

void ProductionHomeState::onWindowFocus() {
  if (disposed_) return;
  // May start beside the refresh of a resume; the numbering in _refresh settles which lists stay.
  spawn(executor_, _refresh(), liveness_.token());
}

}  // namespace corvadel::manager
