/*
 * Combines the settings record with the desktop's wishes into one appearance and passes it to the
 * window's style class, theme scope and editing preferences. A new record comes either from
 * reading the file or from a change made here; both paths put it into the notifier and then call
 * build(), which a desktop change calls as well. changeCount_ lets a local change win over a read
 * still in progress. Reloading and changing hold a liveness token across their waits, because the
 * window can close meanwhile.
 */
#include "app/shell/corvadel_app.h"

#include <unicode/locid.h>

#include "app/shell/data_directory.h"
#include "app/shell/window_roles.h"
#include "core/support/errors.h"

namespace corvadel::app {

using settings::AppearancePreferences;
using settings::AppearanceStore;
using settings::ThemeChoice;

namespace {

theme::Appearance appearanceOf(const AppearancePreferences& preferences, const DesktopAppearance& desktop) {
  theme::Appearance a;
  a.style = preferences.style();
  // The desktop's preference counts only under the system choice; an explicit light theme stays
  // light on a dark desktop.
  const bool dark = preferences.themeMode() == ThemeChoice::dark ||
                    (preferences.themeMode() == ThemeChoice::system && desktop.prefersDark());
  a.brightness = dark ? theme::Brightness::dark : theme::Brightness::light;
  // The desktop's own request for contrast always gets the high-contrast themes.
  a.highContrast = preferences.highContrast() || desktop.highContrast();
  // The factors multiply: 1.25 from the desktop and 1.2 from the settings give 1.5.
  a.textScale = desktop.textScaleFactor() * preferences.textScale();
  return a;
}

GdkScreen* screenOf(Gtk::Window& window) { return gtk_window_get_screen(window.gobj()); }

std::unique_ptr<AppearanceStore> fileStore(std::filesystem::path file, Executor& executor) {
  return std::make_unique<settings::FileAppearanceStore>(std::move(file), executor);
}

// Dates and times read the same in every window and on every desktop.
void useUnitedStatesEnglish() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale::getUS(), status);
}

}  // namespace

// Members are initialised in the order the class declares them. The sheet is computed from
// preferences_ and desktop_, and the scope from the sheet, so those declarations must keep their
// relative order.
CorvadelApp::CorvadelApp(platform::Engine& engine, CorvadelAppParameters parameters,
                         AppearanceStoreFactory storeFactory)
    : engine_(engine),
      parameters_(std::move(parameters)),
      storeFactory_(storeFactory ? std::move(storeFactory) : AppearanceStoreFactory(fileStore)),
      preferences_(AppearancePreferences::defaults()),
      appearanceError_(std::nullopt),
      saveChain_(engine.executor()),
      sheet_(theme::AppearanceSheet::acquire(screenOf(engine.window()),
                                             appearanceOf(preferences_.value(), desktop_))),
      scope_(theme::themeFor(sheet_->appearance()), sheet_->appearance().textScale),
      editing_(preferences_.value()) {
  useUnitedStatesEnglish();
  // Set once per process: every window's root asks for the same title.
  if (Glib::get_application_name() != kApplicationTitle) Glib::set_application_name(kApplicationTitle);
  engine_.window().get_style_context()->add_class(sheet_->styleClass());
  scope_.attach(engine_.view());
  editing_.add(page_);
  engine_.view().add(editing_);
  editing_.show_all();
  desktop_.signalChanged().connect([this] { build(); });

  // The note id alone decides which handover is filled; the other stays empty. Both hold callbacks
  // on this object, and the Manager's also points at its notifiers.
  if (parameters_.noteId) {
    memoWindow_ = MemoWindowParameters{*parameters_.noteId, [this] { return _reloadAppearance(); },
                                       [this] { return defaultColorName(); }, [this] { return startupRead(); }};
  } else {
    managerHome_ = ManagerHomeParameters{parameters_.memoWindowService,
                                         parameters_.isManager,
                                         parameters_.automaticSyncInterval,
                                         &preferences_,
                                         &appearanceError_,
                                         [this](AppearancePreferences next) { return _changeAppearance(next); },
                                         std::nullopt,
                                         std::nullopt};
  }
  // Started last, so the widget tree and the handover are complete before the read can deliver
  // anything.
  spawn(engine_.executor(), readAtStartup(), liveness_.token());
}

CorvadelApp::~CorvadelApp() {
  // Killed first, so that a coroutine resumed from here on finds its token dead.
  liveness_.kill();
  // Their windows are going too: woken, their waits end rather than linger.
  for (platform::Completion<>& reader : startupReaders_) reader.setValue({});
  if (sheet_) engine_.window().get_style_context()->remove_class(sheet_->styleClass());
  // The view outlives this object, so the container is taken out before it is destroyed; any other
  // child is left in place.
  if (engine_.view().get_child() == &editing_) engine_.view().remove();
}

std::string CorvadelApp::defaultColorName() const {
  return std::string(theme::noteColorName(preferences_.value().defaultColor()));
}

void CorvadelApp::build() {
  const AppearancePreferences& preferences = preferences_.value();
  const theme::Appearance next = appearanceOf(preferences, desktop_);
  if (!(next == sheet_->appearance())) {
    // The old sheet is still needed here for the name of the class to remove, so sheet_ is
    // replaced only after the swap.
    auto sheet = theme::AppearanceSheet::acquire(screenOf(engine_.window()), next);
    auto context = engine_.window().get_style_context();
    context->remove_class(sheet_->styleClass());
    context->add_class(sheet->styleClass());
    sheet_ = std::move(sheet);
  }
  scope_.setTheme(theme::themeFor(next), next.textScale);
  // Outside the comparison above, because a change to continueLists, for example, leaves the
  // appearance equal but must still reach the editors.
  editing_.setPreferences(preferences);
}

Task<AppearanceStore*> CorvadelApp::_resolveAppearanceStore() {
  if (appearanceStore_) co_return appearanceStore_.get();
  const LivenessToken alive = liveness_.token();
  Executor& executor = engine_.executor();
  const std::string path = co_await _defaultPath(executor);
  if (!alive.alive()) throw StateError("The window has closed");
  // Checked again after the wait: another caller may have made the store meanwhile, and replacing
  // it would leave that caller's pointer dangling.
  if (!appearanceStore_) appearanceStore_ = storeFactory_(settings::appearanceFileBeside(path), executor);
  co_return appearanceStore_.get();
}

Task<void> CorvadelApp::_reloadAppearance() {
  const LivenessToken alive = liveness_.token();
  // If this is 3 and a local change makes it 4 during the read, the loaded record is dropped.
  const int remembered = changeCount_;
  try {
    AppearanceStore* store = co_await _resolveAppearanceStore();
    AppearancePreferences loaded = co_await store->load();
    // A local change came in while the file was read: it is newer.
    if (!alive.alive() || changeCount_ != remembered) co_return;
    preferences_.setValue(loaded);
    build();
  } catch (const std::exception& error) {
    if (alive.alive()) {
      appearanceError_.setValue(std::string("Appearance settings could not be loaded: ") + error.what());
    }
  }
}

Task<void> CorvadelApp::readAtStartup() {
  co_await _reloadAppearance();
  // Set before the readers are woken, so a later startupRead() returns at once instead of joining
  // a list that nobody will wake again.
  startupReadDone_ = true;
  // Moved to a local list, so that code run by a woken reader cannot alter the one being walked.
  std::vector<platform::Completion<>> readers = std::move(startupReaders_);
  startupReaders_.clear();
  for (platform::Completion<>& reader : readers) reader.setValue({});
}

Task<void> CorvadelApp::startupRead() {
  if (startupReadDone_) co_return;
  platform::Completion<> done(engine_.executor());
  startupReaders_.push_back(done);
  co_await done;
}

Task<void> CorvadelApp::_changeAppearance(AppearancePreferences next) {
  // An equal record ends here: no save, no message to the memos, and an error on show stays.
  if (next == preferences_.value()) co_return;
  const LivenessToken alive = liveness_.token();
  preferences_.setValue(next);
  // No wait lies between the new value and this count, so a reload resuming later sees both.
  ++changeCount_;
  appearanceError_.setValue(std::nullopt);
  build();
  // Only while that choice is still the current one.
  auto report = [&](const std::exception& error) {
    if (alive.alive() && preferences_.value() == next) {
      appearanceError_.setValue(std::string("Appearance choice could not be saved: ") + error.what());
    }
  };
  // The store is resolved inside the queued job, so the saves keep the order
  // of the changes even while the data directory is still being found. The
  // memos are told inside the job too: a later save must not land before
  // they have been told of this one.
  auto saved = std::make_shared<bool>(false);
  // The record is captured by value, so each job writes its own change even when a newer one is
  // already shown. The coroutine reads its captures from this closure, which must therefore live
  // until the job ends.
  std::function<Task<void>()> save = [this, next, alive, saved]() -> Task<void> {
    if (!alive.alive()) throw StateError("The window has closed");
    AppearanceStore* store = co_await _resolveAppearanceStore();
    co_await store->save(next);
    *saved = true;
    if (alive.alive()) co_await broadcastAppearanceChanged();
  };
  try {
    co_await saveChain_.run(std::move(save));
  } catch (const std::exception& error) {
    // Once the file is written, a later failure in telling the memos is not reported as a failed
    // save.
    if (!*saved) report(error);
  }
}

Task<void> CorvadelApp::broadcastAppearanceChanged() {
  platform::MultiWindowService& windows = engine_.windows();
  std::vector<platform::WindowDefinition> list;
  try {
    list = windows.listWindows();
  } catch (...) {
    // Without a list no memo can be told, but the save still stands.
    co_return;
  }
  for (const platform::WindowDefinition& window : list) {
    if (!isMemoArgument(window.argument)) continue;
    try {
      // Each request is awaited before the next, and the whole loop runs inside the save job, so
      // the following save starts only after the last memo has answered or failed.
      co_await windows.request(window.id, "appearanceChanged");
    } catch (...) {
      // One memo window failing does not keep the next from being told.
    }
  }
}

}  // namespace corvadel::app
