/*
 * Owns one engine per window and moves all work between them through the executor. Creating a
 * window makes its engine, lets the host register services, and posts the start of the entry
 * point; a request posts the handler's run and awaits a Completion for the answer. Posted
 * functions and suspended coroutines can outlast both the service and a window, so they hold a
 * weak reference to alive_ and a window id, and test the first before using the second.
 */
#include "platform/multi_window.h"

#include <algorithm>

#include "core/support/async.h"
#include "platform/completion.h"

namespace corvadel::platform {

namespace {

// Runs one request's handler and hands its answer or failure to the sender.
Task<void> deliver(RequestHandler handler, std::string method, Json argument,
                   Completion<Json> answer) {
  // Nobody awaits this coroutine, so the completion is the only way out for a failure. The handler
  // and its arguments are taken by value because the posted function that spawned it returns
  // first.
  try {
    Json result = co_await handler(std::move(method), std::move(argument));
    answer.setValue(std::move(result));
  } catch (...) {
    answer.setError(std::current_exception());
  }
}

}  // namespace

MultiWindowService::MultiWindowService(Executor& executor, EntryPoint entryPoint)
    : executor_(executor), entryPoint_(std::move(entryPoint)) {}

MultiWindowService::~MultiWindowService() {
  // Expires first, so that whatever still runs during or after the teardown sees the service as
  // gone. The loop then destroys the newest engine first, an order the vector's own destructor
  // does not promise.
  alive_.reset();
  while (!engines_.empty()) engines_.pop_back();
}

void MultiWindowService::setWindowCreatedCallback(WindowCreated callback) {
  windowCreated_ = std::move(callback);
}

Engine& MultiWindowService::makeEngine(std::unique_ptr<Gtk::Window> window, std::string argument,
                                       std::vector<std::string> entrypointArguments) {
  // Ids count up from 0 and are not reused, so an old id cannot reach a newer window.
  const WindowId id = nextId_++;
  // Engines are held by pointer, so references to them survive the vector's growth.
  engines_.push_back(std::make_unique<Engine>(*this, executor_, id, std::move(argument),
                                              std::move(entrypointArguments), std::move(window)));
  return *engines_.back();
}

void MultiWindowService::start(Engine& engine, bool showOnceStarted) {
  // The id is captured instead of the reference, and the engine is looked up again when the
  // function runs.
  const WindowId id = engine.id();
  std::weak_ptr<bool> alive = alive_;
  executor_.post([this, alive, id, showOnceStarted] {
    if (alive.expired()) return;
    Engine* target = this->engine(id);
    if (!target) return;
    spawn(executor_, target->run(entryPoint_));
    if (showOnceStarted) spawn(executor_, showWhenStarted(id));
  });
}

Engine& MultiWindowService::openFirstWindow(std::unique_ptr<Gtk::Window> window,
                                            std::string argument,
                                            std::vector<std::string> entrypointArguments,
                                            const std::function<void(Engine&)>& registerServices) {
  Engine& engine = makeEngine(std::move(window), std::move(argument), std::move(entrypointArguments));
  // Services go in before the start is posted, so the entry point finds them registered.
  if (registerServices) registerServices(engine);
  start(engine, false);
  return engine;
}

WindowId MultiWindowService::createWindow(std::string argument, bool hiddenAtLaunch) {
  Engine& engine = makeEngine(std::make_unique<Gtk::Window>(), std::move(argument), {});
  if (windowCreated_) windowCreated_(engine);
  start(engine, !hiddenAtLaunch);
  return engine.id();
}

std::vector<WindowDefinition> MultiWindowService::listWindows() const {
  std::vector<WindowDefinition> result;
  result.reserve(engines_.size());
  for (const auto& engine : engines_) result.push_back(engine->definition());
  return result;
}

Engine* MultiWindowService::engine(WindowId id) const {
  auto it = std::find_if(engines_.begin(), engines_.end(),
                         [id](const auto& engine) { return engine->id() == id; });
  return it == engines_.end() ? nullptr : it->get();
}

Task<void> MultiWindowService::show(WindowId id) {
  Engine* target = engine(id);
  if (!target) throw MissingWindowError();
  std::weak_ptr<bool> alive = alive_;
  // Throws the engine's start failure, if there was one, before the window is touched.
  co_await target->whenStarted();
  // The service may have been destroyed during the wait, so this has to come before any use of a
  // member, the lookup below included.
  if (alive.expired()) throw MissingWindowError();
  target = engine(id);
  if (!target) throw MissingWindowError();
  target->window().show();
  // An already visible but minimized window needs this too; show alone would leave it minimized.
  target->window().deiconify();
}

Task<void> MultiWindowService::showWhenStarted(WindowId id) {
  try {
    co_await show(id);
  } catch (...) {
    // The engine has logged its start failure; the window stays hidden.
  }
}

void MultiWindowService::hide(WindowId id) {
  Engine* target = engine(id);
  if (!target) throw MissingWindowError();
  target->window().hide();
}

Task<Json> MultiWindowService::request(WindowId target, std::string method, Json argument) {
  return request(target, std::move(method), std::move(argument), std::chrono::milliseconds(0));
}

Task<Json> MultiWindowService::request(WindowId target, std::string method, Json argument,
                                       std::chrono::milliseconds limit) {
  Engine* receiver = engine(target);
  if (!receiver) throw MissingWindowError();
  if (!receiver->hasRequestHandler()) throw NoRequestHandlerError();

  // The posted function, the time limit and this coroutine each hold a copy. Handler and limit may
  // both try to set it, so Completion has to ignore the second attempt.
  Completion<Json> answer(executor_);
  std::weak_ptr<bool> alive = alive_;
  executor_.post([this, alive, target, method = std::move(method),
                  argument = std::move(argument), answer]() mutable {
    // Tested before engine() because `this` may be dangling by now; the sender still gets an
    // answer.
    if (alive.expired()) {
      answer.setError(std::make_exception_ptr(MissingWindowError()));
      return;
    }
    // Looked up again: the window may have removed its handler meanwhile.
    Engine* receiver = engine(target);
    if (!receiver) {
      answer.setError(std::make_exception_ptr(MissingWindowError()));
    } else if (!receiver->hasRequestHandler()) {
      answer.setError(std::make_exception_ptr(NoRequestHandlerError()));
    } else {
      spawn(executor_, deliver(receiver->requestHandler(), std::move(method), std::move(argument),
                               answer));
    }
  });
  if (limit.count() > 0) {
    // The limit counts from the sending, so time spent queued is part of it. The timer is not
    // cancelled by an early answer; it captures only the completion and so can fire after the
    // service is gone.
    executor_.postDelayed(limit, [answer]() mutable {
      answer.setError(std::make_exception_ptr(RequestTimeoutError()));
    });
  }
  // Only the local completion is used from here on, so the service may go away while the sender
  // waits.
  co_return co_await answer;
}

}  // namespace corvadel::platform
