// The Manager's side of the first run, the one-time tips and the welcome
// checklist: finishing setup with the welcome memo, offering and dismissing
// tips, and ticking the welcome memo's items wherever that memo is open.
#include "app/manager/manager_onboarding.h"

#include <utility>

#include "app/manager/production_home_state.h"
#include "app/onboarding/welcome_document.h"
#include "core/support/async.h"
#include "core/support/ids.h"
#include "core/support/json.h"

namespace corvadel::manager {
namespace {

constexpr const char* kWelcomeTitle = "Welcome to Corvadel";
constexpr const char* kWelcomeColor = "lilac";
constexpr const char* kTipNotSaved = "Tip choice could not be saved. Try again.";
constexpr const char* kWelcomeNotUpdated = "Welcome checklist could not update. Reopen the memo and try again.";

}  // namespace

// `noteId` is taken by value so that the coroutine owns it across its awaits; `windows` is only
// referenced and must outlive the task.
Task<bool> tellWelcomeEvent(platform::MultiWindowService& windows, std::string noteId,
                            onboarding::WelcomeEvent event) {
  const std::string argument = "memo:" + noteId;
  const std::string name(onboarding::welcomeEventName(event));
  for (const platform::WindowDefinition& window : windows.listWindows()) {
    if (window.argument != argument) continue;
    const Json answer = co_await windows.request(window.id, "welcomeEvent", Json(name));
    // Only a JSON `true` ends the search. Any other answer, such as null, a string or false, moves
    // on to the next window with the same argument.
    if (answer.is_boolean() && answer.get<bool>()) co_return true;
  }
  co_return false;
}

Task<void> ProductionHomeState::_finishOnboarding(bool skipped) {
  // The object may be gone after any co_await, so the token is taken first and asked again after
  // each one before a member is touched. A new await added here needs the same check behind it.
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !onboardingStore || !onboardingState) co_return;
  // The worker and store are copied into the coroutine, so later steps do not depend on the
  // optional members still being set.
  const LocalNoteWorker current = *worker;
  onboarding::FileOnboardingStore store = *onboardingStore;
  // The controller's state is replaced only at the end, so a retry starts
  // again from it (with a new welcome id when it had none).
  onboarding::OnboardingState next = *onboardingState;

  if (skipped && services_.onAppearanceChanged) {
    co_await services_.onAppearanceChanged(settings::AppearancePreferences::defaults());
    if (!alive.alive()) co_return;
  }
  // The id is saved before the memo is created, and setupComplete only after the memo and its
  // colour are stored. A stop in between thus leaves a saved state that names the welcome memo but
  // still counts as unfinished.
  const std::string welcomeId = next.welcomeId().value_or(newHexId());
  next = next.copyWith({.welcomeId = welcomeId});
  co_await store.save(next);
  if (!alive.alive()) co_return;

  // An id kept from an earlier run may already have its memo; that one is left as it is, with
  // whatever the user wrote in it, and only its colour is set again.
  if (!co_await current.load(welcomeId)) {
    if (!alive.alive()) co_return;
    co_await current.save(LocalNote(welcomeId, kWelcomeTitle, onboarding::welcomeDocument()));
  }
  if (!alive.alive()) co_return;
  co_await current.setMetadata(welcomeId, std::string(kWelcomeColor));
  if (!alive.alive()) co_return;
  next = next.copyWith({.setupComplete = true});
  co_await store.save(next);
  if (!alive.alive()) co_return;

  // Reached only when every save went through. An exception from an earlier await leaves through
  // the task, with onboardingState and showFirstRun unchanged.
  onboardingState = next;
  showFirstRun = false;
  redraw();
  co_await _refresh();
  if (!alive.alive()) co_return;
  if (services_.openNote) services_.openNote(welcomeId);
}

// Offers a tip only after setup, and only if it was not dismissed before. tipOffered blocks every
// further offer while it is set, and _dismissTip clears shownTip but not this flag, so dismissing
// one tip does not let the next one in.
void ProductionHomeState::_offerTip(onboarding::OnboardingTip tip) {
  if (disposed_ || !onboardingState || !onboardingState->setupComplete() || tipOffered) return;
  if (onboardingState->dismissedTips().contains(tip)) return;
  tipOffered = true;
  shownTip = tip;
  redraw();
}

// The dismissal is saved first and taken into memory only on success. If saving fails, the tip
// stays shown next to the message and can be dismissed again.
Task<void> ProductionHomeState::_dismissTip() {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !shownTip || !onboardingState || !onboardingStore) co_return;
  onboarding::FileOnboardingStore store = *onboardingStore;
  std::set<onboarding::OnboardingTip> dismissed = onboardingState->dismissedTips();
  dismissed.insert(*shownTip);
  const onboarding::OnboardingState next = onboardingState->copyWith({.dismissedTips = std::move(dismissed)});
  bool saved = true;
  try {
    co_await store.save(next);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!alive.alive()) co_return;
  if (saved) {
    onboardingState = next;
    shownTip.reset();
  } else {
    noteActionMessage = kTipNotSaved;
  }
  redraw();
}

void ProductionHomeState::_recordWelcomeEvent(onboarding::WelcomeEvent event) {
  if (disposed_) return;
  if (event == onboarding::WelcomeEvent::textSelected) _offerTip(onboarding::OnboardingTip::formatting);
  // The lambda only starts the member coroutine, which gets `event` by value, so nothing in the
  // running task refers back to the lambda's captures.
  std::function<Task<void>()> link = [this, event] { return _applyQueuedWelcomeEvent(event); };
  spawn(executor_, welcomeQueue_.run<void>(std::move(link)), liveness_.token());
}

// Turns a failure of _applyWelcomeEvent into a message, so that no std::exception passes on to the
// queue.
Task<void> ProductionHomeState::_applyQueuedWelcomeEvent(onboarding::WelcomeEvent event) {
  const LivenessToken alive = liveness_.token();
  bool applied = true;
  try {
    co_await _applyWelcomeEvent(event);
  } catch (const std::exception&) {
    applied = false;
  }
  if (applied || !alive.alive()) co_return;
  noteActionMessage = kWelcomeNotUpdated;
  redraw();
}

// Tries the places where the memo may be open, and stops at the first that takes the tick. The
// stored note is written only when none does, so an open memo is not also changed behind its
// editor.
Task<void> ProductionHomeState::_applyWelcomeEvent(onboarding::WelcomeEvent event) {
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !worker || !onboardingState || !onboardingState->welcomeId()) co_return;
  const LocalNoteWorker current = *worker;
  const std::string welcomeId = *onboardingState->welcomeId();

  // The editor page of the welcome memo ticks it in its own text.
  if (services_.pageEditorShows && services_.tickPageEditor && services_.pageEditorShows(welcomeId)) {
    co_await services_.tickPageEditor(event);
    if (!alive.alive()) co_return;
    co_await _refresh();
    co_return;
  }

  // Its memo window does the same; any trouble there falls through to the store.
  if (services_.tellMemoWindows) {
    bool ticked = false;
    try {
      ticked = co_await services_.tellMemoWindows(welcomeId, event);
    } catch (const std::exception&) {
      ticked = false;
    }
    if (!alive.alive()) co_return;
    if (ticked) {
      co_await _refresh();
      co_return;
    }
  }

  // Nobody has it open: tick the stored note, once more on fresh data when
  // its own window saved in between.
  for (int attempt = 1;; ++attempt) {
    const std::optional<LocalNote> note = co_await current.load(welcomeId);
    if (!alive.alive() || !note) co_return;
    const std::map<std::string, LocalNoteMetadata> listed = co_await current.listMetadata();
    if (!alive.alive()) co_return;
    const auto found = listed.find(welcomeId);
    // A memo in the trash is not ticked. One without an entry in the list is treated as not
    // trashed and goes on.
    if (found != listed.end() && found->second.status() == LocalNoteStatus::trash) co_return;
    NoteDocument marked = onboarding::markWelcomeEvent(note->document(), event);
    // An event that changes nothing, such as one whose item is ticked already, ends here without a
    // save or a refresh.
    if (writeCompact(marked.toJson()) == writeCompact(note->document().toJson())) co_return;
    // Only the document differs from the loaded note; the revision goes along unchanged, so each
    // attempt saves against the one it has just read.
    LocalNote ticked(note->id(), note->title(), std::move(marked), note->revision(), note->updatedAt());
    bool conflicted = false;
    try {
      if (services_.saveWelcomeNote) {
        co_await services_.saveWelcomeNote(current, std::move(ticked));
      } else {
        co_await current.save(std::move(ticked));
      }
    } catch (const LocalRevisionConflict&) {
      // A conflict on attempt 1 sets the flag and the loop loads the note afresh; a conflict on
      // attempt 2 is thrown on to _applyQueuedWelcomeEvent, which shows the message. Other
      // exceptions are not retried.
      if (attempt >= 2) throw;
      conflicted = true;
    }
    if (!alive.alive()) co_return;
    if (!conflicted) break;
  }
  co_await _refresh();
}

}  // namespace corvadel::manager
