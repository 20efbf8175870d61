#include "platform/engine.h"

#include <glib.h>

#include "core/support/async.h"
#include "platform/completion.h"

namespace corvadel::platform {

Engine::Engine(MultiWindowService& windows, Executor& executor, WindowId id, std::string argument,
               std::vector<std::string> entrypointArguments, std::unique_ptr<Gtk::Window> window)
    : windows_(windows),
      executor_(executor),
      id_(id),
      argument_(std::move(argument)),
      entrypointArguments_(std::move(entrypointArguments)),
      window_(std::move(window)) {
  // The visual cannot change once the window is realised, and a window may
  // later ask for a see-through background: give every window the screen's
  // RGBA visual from the start when the screen has one.
  if (auto screen = window_->get_screen()) {
    if (auto visual = screen->get_rgba_visual()) {
      gtk_widget_set_visual(GTK_WIDGET(window_->gobj()), visual->gobj());
    }
  }
  view_.set_visible_window(false);
  view_.show();
  window_->add(view_);
}

Engine::~Engine() {
  alive_.reset();
  // Whoever waits for this engine to start learns that it is gone.
  auto waiters = std::move(waiters_);
  for (auto& wake : waiters) wake();
  // Services may hold the window; they go first, then the view and the window.
  while (!services_.empty()) services_.pop_back();
  channels_.clear();
  requestHandler_ = nullptr;
  window_->remove();
}

void Engine::place(std::type_index type, std::shared_ptr<void> service) {
  // The replaced service ends here, after the new one is in place.
  std::shared_ptr<void> replaced;
  for (auto it = services_.begin(); it != services_.end(); ++it) {
    if (it->first == type) {
      replaced = std::move(it->second);
      services_.erase(it);
      break;
    }
  }
  services_.emplace_back(type, std::move(service));
}

void Engine::setMethodHandler(const std::string& channel, MethodHandler handler) {
  channels_[channel] = std::move(handler);
}

bool Engine::hasChannel(const std::string& channel) const { return channels_.count(channel) > 0; }

Task<Json> Engine::invokeMethod(std::string channel, std::string method, Json argument) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) throw MissingChannelError(channel);
  // A copy, so that replacing the handler while a call runs cannot destroy it.
  MethodHandler handler = it->second;
  co_return co_await handler(std::move(method), std::move(argument));
}

void Engine::setRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }

void Engine::removeRequestHandler() { requestHandler_ = nullptr; }

void Engine::runAfterFirstFrame(std::function<Task<void>()> step) {
  if (firstFrameStep_ || state_ != State::starting) return;
  firstFrameStep_ = std::move(step);
  if (entryDone_) scheduleStep();
}

void Engine::scheduleStep() {
  if (stepScheduled_) return;
  stepScheduled_ = true;
  gtk_widget_realize(GTK_WIDGET(window_->gobj()));
  std::weak_ptr<bool> alive = alive_;
  // Default-idle priority runs after GTK's own layout and redraw work, so
  // the widgets the entry point built have their sizes by then.
  Glib::signal_idle().connect_once(
      [this, alive] {
        if (alive.expired()) return;
        spawn(executor_, runStep());
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

Task<void> Engine::run(std::function<Task<void>(Engine&)> entryPoint) {
  std::weak_ptr<bool> alive = alive_;
  try {
    co_await entryPoint(*this);
  } catch (...) {
    if (!alive.expired()) settle(std::current_exception());
    co_return;
  }
  if (alive.expired()) co_return;
  entryDone_ = true;
  if (firstFrameStep_) {
    scheduleStep();
  } else {
    settle(nullptr);
  }
}

Task<void> Engine::runStep() {
  std::weak_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    co_await firstFrameStep_();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.expired()) settle(failure);
}

void Engine::settle(std::exception_ptr failure) {
  if (state_ != State::starting) return;
  if (failure) {
    state_ = State::failed;
    failure_ = failure;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      g_warning("Window %lld could not start: %s", static_cast<long long>(id_), e.what());
    } catch (...) {
      g_warning("Window %lld could not start", static_cast<long long>(id_));
    }
  } else {
    state_ = State::started;
  }
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& wake : waiters) wake();
}

Task<void> Engine::whenStarted() {
  if (state_ == State::starting) {
    Completion<> started(executor_);
    waiters_.push_back([started]() mutable { started.setValue({}); });
    std::weak_ptr<bool> alive = alive_;
    co_await started;
    if (alive.expired()) throw StateError("window is not open");
  }
  if (state_ == State::failed) std::rethrow_exception(failure_);
}

}  // namespace corvadel::platform
