// What the update views show: the Manager's update state, the pure models of
// the banner and of the about section drawn from it, and the update
// operations the Manager runs (the real service's tasks, or a test's).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/update_service.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::update {

// A field of a copyWith: omitted keeps the value, an explicit none clears it.
template <class T>
struct Given {
  Given() = default;
  Given(std::nullopt_t) : given(true) {}
  Given(T v) : given(true), value(std::move(v)) {}
  Given(std::optional<T> v) : given(true), value(std::move(v)) {}
  std::optional<T> apply(const std::optional<T>& old) const { return given ? value : old; }
  bool given = false;
  std::optional<T> value;
};

// Immutable; replaced whole on every change.
struct UpdateUiState {
  std::optional<UpdateManifest> available{};
  bool checking = false;
  // 0..1 while a download or installation runs.
  std::optional<double> progress{};
  std::optional<std::string> message{};
  bool dismissed = false;

  struct Changes {
    Given<UpdateManifest> available{};
    std::optional<bool> checking{};
    Given<double> progress{};
    Given<std::string> message{};
    std::optional<bool> dismissed{};
  };
  UpdateUiState copyWith(const Changes& changes) const;

  friend bool operator==(const UpdateUiState&, const UpdateUiState&);
};

// progress × 100 rounded, halves away from zero, then " %": 0.125 → "13 %".
std::string percentText(double progress);

struct UpdateBannerModel {
  bool visible = false;
  // Set while a download runs: the text above the bar, and no buttons.
  std::optional<std::string> progressText;
  double progress = 0;
  std::string text;
  bool installEnabled = false;
};
UpdateBannerModel bannerModel(const UpdateUiState& state);

struct UpdateAboutModel {
  // Empty: no status line.
  std::string status;
  std::optional<double> progress;
  bool checkEnabled = false;
  // Set when an update is available: "Update to " + version.
  std::optional<std::string> installLabel;
  bool installEnabled = false;
  bool notesShown = false;
};
UpdateAboutModel aboutModel(const UpdateUiState& state, bool supported);

// The release-notes dialog: "What's new in " + version and the notes
// trimmed of Unicode white space, or a fixed text when none are left.
std::string updateNotesTitle(const UpdateManifest& manifest);
std::string updateNotesBody(const UpdateManifest& manifest);

// The update machinery as the Manager drives it; every member resumes on
// the Manager's executor.
struct UpdateOperations {
  std::function<Task<std::optional<UpdateManifest>>(std::int64_t build, UpdateInstallKind kind)> check;
  std::function<Task<UpdateDownload>(UpdateAsset asset, std::filesystem::path folder, UpdateProgress progress)>
      download;
  std::function<Task<UpdateInstallResult>(UpdateDownload download, UpdateInstallKind kind,
                                          std::function<Task<bool>()> prepareToQuit,
                                          std::function<Task<void>()> quit)>
      install;

  // The update tasks over `service`; `executor` must outlive every call.
  static UpdateOperations of(Executor& executor, UpdateService service);
};

}  // namespace corvadel::update
