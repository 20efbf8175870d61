// Multi-window service: one engine per top-level window, inside this one
// process. It creates windows (each with its own engine and a text argument),
// lists them in creation order, shows and hides them, and carries named
// requests with one JSON argument and one JSON result between them.
//
// Threading: GTK main thread only. Nothing is delivered re-entrantly: a
// request's handler, a new window's entry point and every completion run
// from the main loop (the executor), never inside the call that caused them.
//
// Ownership: one service per process, owned by the host, which must keep it
// alive while the main loop runs. The service owns every engine; engines are
// destroyed with the service, newest first. Every engine reaches the service
// through Engine::windows().
//
// Failures: members that name a window throw MissingWindowError when there is
// no window of that id. A request to a window without a handler throws
// NoRequestHandlerError at once, before anything is delivered.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/errors.h"
#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"
#include "platform/engine.h"

namespace corvadel::platform {

class MissingWindowError : public StateError {
 public:
  MissingWindowError() : StateError("window is not open") {}
};

class NoRequestHandlerError : public StateError {
 public:
  NoRequestHandlerError() : StateError("window does not answer requests") {}
};

// The answer did not arrive in time; it is dropped when it comes later.
class RequestTimeoutError : public Error {
 public:
  RequestTimeoutError() : Error("window did not answer in time") {}
};

class MultiWindowService {
 public:
  // The application logic's entry point, run once in every engine. A failure
  // it throws (or that the step it registers after the first frame throws)
  // is caught at the engine's boundary: that window stays hidden, showing it
  // fails with that failure, and no other window is affected.
  using EntryPoint = std::function<Task<void>(Engine&)>;
  // The host's callback for every engine the service creates, called before
  // the entry point runs; it registers the desktop services.
  using WindowCreated = std::function<void(Engine&)>;

  MultiWindowService(Executor& executor, EntryPoint entryPoint);
  MultiWindowService(const MultiWindowService&) = delete;
  MultiWindowService& operator=(const MultiWindowService&) = delete;
  ~MultiWindowService();

  void setWindowCreatedCallback(WindowCreated callback);

  // The host's first window: makes its engine with the given argument and the
  // command-line arguments, lets `registerServices` register into it (the
  // window-created callback is not called for it), and starts the entry
  // point from the main loop. Takes ownership of the window, which is not shown.
  Engine& openFirstWindow(std::unique_ptr<Gtk::Window> window, std::string argument,
                          std::vector<std::string> entrypointArguments,
                          const std::function<void(Engine&)>& registerServices);

  // Creates a window with `argument` and a new engine: the window-created
  // callback registers the services, then the entry point starts from the
  // main loop. Hidden at launch, the window is shown only by `show` (or by
  // its own logic); otherwise it is shown once its engine has started.
  // Returns the new window's id at once, before the entry point has run.
  WindowId createWindow(std::string argument, bool hiddenAtLaunch = true);

  // Every window, in creation order.
  std::vector<WindowDefinition> listWindows() const;

  // Shows the window once its engine has started (at once when it has).
  // Throws MissingWindowError, or the engine's start failure.
  Task<void> show(WindowId id);
  // Hides the window. Throws MissingWindowError.
  void hide(WindowId id);

  // Sends a request to the window `target`. The handler runs from the main
  // loop; its answer, or the exception it throws (same type, same message),
  // comes back to the awaiting sender from the main loop. Throws
  // MissingWindowError or NoRequestHandlerError at once.
  Task<Json> request(WindowId target, std::string method, Json argument = nullptr);
  // The same with a limit: throws RequestTimeoutError when no answer arrived
  // within `limit`; an answer arriving later is dropped. A limit of zero
  // means none.
  Task<Json> request(WindowId target, std::string method, Json argument,
                     std::chrono::milliseconds limit);

  // The engine of a window, or nullptr.
  Engine* engine(WindowId id) const;

 private:
  Engine& makeEngine(std::unique_ptr<Gtk::Window> window, std::string argument,
                     std::vector<std::string> entrypointArguments);
  void start(Engine& engine, bool showWhenStarted);
  Task<void> showWhenStarted(WindowId id);

  Executor& executor_;
  EntryPoint entryPoint_;
  WindowCreated windowCreated_;
  std::vector<std::unique_ptr<Engine>> engines_;
  WindowId nextId_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvadel::platform
