/*
 * Turns the update state into what the views draw, and binds the update tasks into callables. A
 * state goes through `copyWith` to become the next one, and `bannerModel` and `aboutModel` each
 * read a state and return a fresh model with texts and enabled flags already decided. These
 * functions keep nothing between calls, so equal states give equal models. `UpdateOperations::of`
 * stands apart: its callables hold a reference to the executor and their own copies of the
 * service.
 */
#include "app/update/update_ui_state.h"

#include <cmath>

#include "app/update/update_tasks.h"
#include "core/support/utf16.h"

namespace corvadel::update {

// `next` starts from the defaults, so a field added to the state must be carried over here, and
// compared in `operator==`, or it resets on every change.
UpdateUiState UpdateUiState::copyWith(const Changes& changes) const {
  UpdateUiState next;
  next.available = changes.available.apply(available);
  next.checking = changes.checking.value_or(checking);
  next.progress = changes.progress.apply(progress);
  next.message = changes.message.apply(message);
  next.dismissed = changes.dismissed.value_or(dismissed);
  return next;
}

bool operator==(const UpdateUiState& a, const UpdateUiState& b) {
  const auto sameManifest = [](const std::optional<UpdateManifest>& x, const std::optional<UpdateManifest>& y) {
    // Settles the cases with an absent side before either optional is dereferenced: two absent
    // manifests are equal, one absent is not.
    if (!x || !y) return !x && !y;
    return x->version == y->version && x->build == y->build && x->notes == y->notes && x->platforms == y->platforms;
  };
  return sameManifest(a.available, b.available) && a.checking == b.checking && a.progress == b.progress &&
         a.message == b.message && a.dismissed == b.dismissed;
}

// The value is not clamped, and rounding can reach "100 %" early: 0.999 gives 99.9, then 100.
std::string percentText(double progress) {
  return std::to_string(static_cast<long long>(std::round(progress * 100))) + " %";
}

UpdateBannerModel bannerModel(const UpdateUiState& state) {
  UpdateBannerModel model;
  // Dismissal hides an offer only while no progress is set; a dismissed state with progress 0.125
  // is visible.
  model.visible = state.available && !(state.dismissed && !state.progress);
  // Must come before `version` is bound below, as that dereferences `available`. A message without
  // an offer therefore never reaches the banner.
  if (!state.available) return model;
  const std::string& version = state.available->version;
  if (state.progress) {
    model.progress = *state.progress;
    model.progressText = "Downloading Corvadel " + version + "\u2026 " + percentText(*state.progress);
    return model;
  }
  model.text = state.message.value_or("Corvadel " + version + " is available.");
  model.installEnabled = !state.checking;
  return model;
}

UpdateAboutModel aboutModel(const UpdateUiState& state, bool supported) {
  // The order of the branches is the priority of the status: unsupported, progress, checking,
  // message, offer. With none of them the status stays empty.
  UpdateAboutModel model;
  if (!supported) {
    model.status = "Updates are available in release builds only.";
  } else if (state.progress) {
    model.status = "Downloading " + (state.available ? state.available->version : std::string("update")) +
                   "\u2026 " + percentText(*state.progress);
  } else if (state.checking) {
    model.status = "Checking for updates\u2026";
  } else if (state.message) {
    model.status = *state.message;
  } else if (state.available) {
    model.status = "Corvadel " + state.available->version + " is available.";
  }
  model.progress = state.progress;
  const bool idle = !state.checking && !state.progress;
  model.checkEnabled = supported && idle;
  if (state.available) {
    model.installLabel = "Update to " + state.available->version;
    model.installEnabled = idle;
    model.notesShown = true;
  }
  return model;
}

std::string updateNotesTitle(const UpdateManifest& manifest) { return "What's new in " + manifest.version; }

std::string updateNotesBody(const UpdateManifest& manifest) {
  std::string notes = text::trim(manifest.notes);
  return notes.empty() ? "No release notes were published." : notes;
}

UpdateOperations UpdateOperations::of(Executor& executor, UpdateService service) {
  UpdateOperations operations;
  operations.check = [&executor, service](std::int64_t build, UpdateInstallKind kind) {
    // The `update::` qualifier is needed: inside this member function a bare `check` would find
    // the struct's own member, not the free function.
    return update::check(executor, service, build, kind);
  };
  operations.download = [&executor, service](UpdateAsset asset, std::filesystem::path folder, UpdateProgress progress) {
    return update::download(executor, service, std::move(asset), std::move(folder), std::move(progress));
  };
  operations.install = [&executor, service](UpdateDownload file, UpdateInstallKind kind,
                                            std::function<Task<bool>()> prepareToQuit, std::function<Task<void>()> quit) {
    return update::install(executor, service, std::move(file), kind, std::move(prepareToQuit), std::move(quit));
  };
  return operations;
}

}  // namespace corvadel::update
