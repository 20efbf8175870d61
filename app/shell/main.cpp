#include "app/shell/main.h"

#include <filesystem>

#include "app/manager/production_home.h"
#include "app/manager/production_home_state.h"
#include "app/memo/memo_placement.h"
#include "app/memo/memo_window.h"
#include "app/shell/corvadel_app.h"
#include "app/shell/data_directory.h"
#include "app/onboarding/onboarding_state.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/build_tree_icons.h"
#include "core/support/async.h"
#include "core/support/time.h"
#include "platform/display_query.h"
#include "platform/loader_tables.h"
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

// Makes the data directory as `_defaultPath` does and, in the same trip off
// the main thread, reads what the start-up step will place the memo by: its
// saved placement or, without one, the welcome memo's id from the onboarding
// file. A directory that cannot be made fails the start; a failure to read the
// onboarding file counts only when the placement is wanted.
Task<std::function<Task<PlacementReading>()>> makeDirectoryAndReadPlacement(
    Executor& executor, const std::filesystem::path& directory, memo::MemoGeometryStore& geometry) {
  struct Read {
    PlacementReading reading;
    std::exception_ptr welcomeFailure;
  };
  // Nothing is written through the geometry store before the window shows,
  // so this read needs no place in the store's queue.
  auto work = [directory, file = geometry.file(), noteId = geometry.noteId()] {
    std::filesystem::create_directories(directory);
    Read read;
    read.reading.saved = memo::MemoGeometryStore::readPlacementAt(file, noteId);
    if (!read.reading.saved) {
      try {
        read.reading.welcomeMemoId = onboarding::readOnboardingFile(directory / "onboarding.json").welcomeId();
      } catch (...) {
        read.welcomeFailure = std::current_exception();
      }
    }
    return read;
  };
  auto read = std::make_shared<Read>(co_await runOnThread(executor, std::move(work)));
  co_return [read]() -> Task<PlacementReading> {
    if (read->welcomeFailure) std::rethrow_exception(read->welcomeFailure);
    co_return read->reading;
  };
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
  // The library is relocated by now; its table would stay mapped for nothing.
  static const bool released [[maybe_unused]] =
      platform::releaseRelocationTable(reinterpret_cast<const void*>(&main)) > 0;
  const platform::WindowDefinition definition = engine.definition();
  if (const std::optional<std::string> noteId = roleFromArgument(definition.argument).noteId) {
    // The store is read while the window is built.
    engine.provide<memo::EarlyMemoOpening>(
        std::make_unique<memo::EarlyMemoOpening>(engine.executor(), currentStorePath(), *noteId));
  } else {
    // The notes' listing takes longest of the Manager's start: it runs while
    // the fonts are registered and the widgets built.
    auto early = manager::ProductionHomeState::EarlyStart::begin(engine.executor(), systemClock());
    co_await early->started();
    engine.provide<manager::ProductionHomeState::EarlyStart>(std::move(early));
  }
  // Before the first layout, so every text style resolves to the shipped faces.
  theme::registerBundledFonts();
  theme::addBuildTreeIcons();
  auto& controller = engine.get<platform::WindowController>();
  controller.setPreventClose(true);

  auto instance = std::make_unique<AppInstance>();
  instance->role = roleFromArgument(definition.argument);
  if (!instance->role.isManager()) {
    const std::string directory = currentDataDirectory();
    instance->dataDirectory = directory;
    instance->memoGeometryStore =
        std::make_unique<memo::MemoGeometryStore>(directory, *instance->role.noteId, engine.executor());
    instance->placement.read =
        co_await makeDirectoryAndReadPlacement(engine.executor(), directory, *instance->memoGeometryStore);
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
