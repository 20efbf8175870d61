#include "app/shell/main.h"

#include <filesystem>

#include "app/manager/production_home.h"
#include "app/memo/memo_placement.h"
#include "app/memo/memo_window.h"
#include "app/shell/corvadel_app.h"
#include "app/shell/data_directory.h"
#include "app/onboarding/onboarding_state.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/build_tree_icons.h"
#include "platform/display_query.h"
#include "platform/window_controller.h"

namespace corvadel::app {

namespace {

std::vector<platform::Rect> visibleRects(platform::Engine& engine) {
  std::vector<platform::Rect> rects;
  for (const auto& display : engine.get<platform::DisplayQuery>().displays()) {
    rects.push_back(platform::visibleRect(display));
  }
  return rects;
}

Task<void> placeBySavedPlacement(platform::Engine& engine, AppInstance& instance,
                                 SavedPlacement saved) {
  const auto rects = visibleRects(engine);
  if (rects.empty()) co_return;
  const platform::Rect bounds = instance.placement.restoreMemoBounds
                                    ? instance.placement.restoreMemoBounds(saved.bounds,
                                                                           saved.area, rects)
                                    : saved.bounds;
  co_await engine.get<platform::WindowController>().setBounds(bounds);
}

Task<void> placeWelcomeMemo(platform::Engine& engine, AppInstance& instance) {
  const auto rects = visibleRects(engine);
  if (rects.empty()) co_return;
  const platform::Rect& first = rects.front();
  const platform::Rect wanted{first.right() - 344, first.y + 24, 320, 350};
  const platform::Rect bounds = instance.placement.visibleMemoBounds
                                    ? instance.placement.visibleMemoBounds(wanted, {first})
                                    : wanted;
  co_await engine.get<platform::WindowController>().setBounds(bounds);
}

// The saved placement or, without one, the welcome memo's id from the
// onboarding file, with the data directory made first as `_defaultPath`
// makes it: all in the geometry store's one trip off the main thread, since
// the window waits for them to be shown.
Task<PlacementReading> readPlacementFiles(memo::MemoGeometryStore& geometry) {
  // Only the welcome memo's road needs the directory: its failure counts there.
  std::filesystem::path directory;
  std::exception_ptr noDirectory;
  try {
    directory = currentDataDirectory();
  } catch (...) {
    noDirectory = std::current_exception();
  }
  auto welcomeId = std::make_shared<std::optional<std::string>>();
  std::function<void()> readWelcome = [directory, noDirectory, welcomeId] {
    if (noDirectory) std::rethrow_exception(noDirectory);
    std::filesystem::create_directories(directory);
    *welcomeId = onboarding::readOnboardingFile(directory / "onboarding.json").welcomeId();
  };
  PlacementReading reading;
  reading.saved = co_await geometry.readPlacement(std::move(readWelcome));
  reading.welcomeMemoId = *welcomeId;
  co_return reading;
}

}  // namespace

Task<void> placementStep(platform::Engine& engine, AppInstance& instance) {
  if (instance.role.isManager()) co_return;
  PlacementReading reading;
  try {
    if (instance.placement.read) reading = co_await instance.placement.read();
  } catch (...) {
    co_return;
  }
  try {
    if (reading.saved) {
      co_await placeBySavedPlacement(engine, instance, *reading.saved);
    } else if (reading.welcomeMemoId && reading.welcomeMemoId == instance.role.noteId) {
      co_await placeWelcomeMemo(engine, instance);
    }
  } catch (...) {
    // The window keeps its centred option size.
  }
}

Task<void> startupStep(platform::Engine& engine, AppInstance& instance) {
  auto& controller = engine.get<platform::WindowController>();
  co_await applyWindowOptions(controller, windowOptionsFor(instance.role));
  co_await placementStep(engine, instance);
  controller.show();
  if (!instance.role.isManager()) {
    instance.memoWindowShown = true;
    controller.focus();
  }
}

Task<void> main(platform::Engine& engine) {
  // Before the first layout, so every text style resolves to the shipped faces.
  theme::registerBundledFonts();
  theme::addBuildTreeIcons();
  auto& controller = engine.get<platform::WindowController>();
  const platform::WindowDefinition definition = engine.definition();
  controller.setPreventClose(true);

  auto instance = std::make_unique<AppInstance>();
  instance->role = roleFromArgument(definition.argument);
  if (!instance->role.isManager()) {
    const std::string path = co_await _defaultPath(engine.executor());
    instance->dataDirectory = std::filesystem::path(path).parent_path().string();
    instance->memoGeometryStore = std::make_unique<memo::MemoGeometryStore>(
        *instance->dataDirectory, *instance->role.noteId, engine.executor());
    memo::MemoGeometryStore& geometry = *instance->memoGeometryStore;
    instance->placement.read = [&geometry] { return readPlacementFiles(geometry); };
    instance->placement.restoreMemoBounds = memo::restoreMemoBounds;
    instance->placement.visibleMemoBounds = memo::visibleMemoBounds;
  } else {
    instance->memoWindowService = std::make_unique<DesktopMemoWindowService>(engine.windows());
  }
  AppInstance& kept = *instance;
  engine.provide<AppInstance>(std::move(instance));

  CorvadelAppParameters parameters;
  parameters.memoWindowService = kept.memoWindowService.get();
  parameters.isManager = kept.role.isManager();
  parameters.noteId = kept.role.noteId;
  parameters.automaticSyncInterval = std::chrono::seconds(60);
  auto root = std::make_unique<CorvadelApp>(engine, std::move(parameters));
  CorvadelApp& app = *root;
  engine.provide<CorvadelApp>(std::move(root));
  if (const ManagerHomeParameters* home = app.managerHome()) {
    // Provided after the root, so it ends before the root and the window's services.
    auto view = std::make_unique<manager::ProductionHome>(engine, *home);
    app.page().pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
    engine.provide<manager::ProductionHome>(std::move(view));
  } else if (const MemoWindowParameters* memoWindow = app.memoWindow()) {
    auto view = std::make_unique<memo::MemoWindow>(engine, *memoWindow);
    app.page().pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
    engine.provide<memo::MemoWindow>(std::move(view));
  }

  engine.runAfterFirstFrame([&engine, &kept] { return startupStep(engine, kept); });
}

}  // namespace corvadel::app
