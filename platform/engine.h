// Engine: one window's instance of the application logic. It holds the
// window, the text argument the window was created with, the window's id,
// the services the host registered into it, its named method channels and
// its request handler. The application logic reaches everything through the
// Engine& its entry point is given; two engines share no state and meet only
// through the multi-window service's requests (and the files on disk).
//
// Threading: GTK main thread only.
//
// Ownership: the multi-window service creates and owns every engine; an
// engine lives until the service is destroyed (windows are hidden, never
// closed). An engine owns its window, its view and the services provided to
// it as std::unique_ptr; services provided by reference are borrowed and
// must outlive the engine.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/support/errors.h"
#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"

namespace corvadel::platform {

class MultiWindowService;

using WindowId = std::int64_t;

// A window as the multi-window service reports it.
struct WindowDefinition {
  WindowId id = 0;
  std::string argument;
  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// Answers the requests sent to one window: the method name and its one
// argument (null when there is none); the result is the answer, a thrown
// exception reaches the sender unchanged.
using RequestHandler = std::function<Task<Json>(std::string method, Json argument)>;

// Answers the calls on one named method channel of an engine. A method the
// channel does not offer throws MethodNotImplemented.
using MethodHandler = std::function<Task<Json>(std::string method, Json argument)>;

// No channel of that name is registered on the engine.
class MissingChannelError : public StateError {
 public:
  explicit MissingChannelError(const std::string& channel)
      : StateError("no method channel " + channel) {}
};

// The channel does not offer the method.
class MethodNotImplemented : public UnsupportedError {
 public:
  explicit MethodNotImplemented(const std::string& method)
      : UnsupportedError("method not implemented: " + method) {}
};

class Engine {
 public:
  // Made by MultiWindowService only.
  Engine(MultiWindowService& windows, Executor& executor, WindowId id, std::string argument,
         std::vector<std::string> entrypointArguments, std::unique_ptr<Gtk::Window> window);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  WindowId id() const noexcept { return id_; }
  const std::string& argument() const noexcept { return argument_; }
  WindowDefinition definition() const { return {id_, argument_}; }
  // The host's command-line arguments without the program name for the first
  // engine; empty for every later one. The application logic does not read them.
  const std::vector<std::string>& entrypointArguments() const noexcept { return entrypointArguments_; }

  Gtk::Window& window() noexcept { return *window_; }
  // The engine's view: the one child of the window, into which the
  // application logic puts its content.
  Gtk::EventBox& view() noexcept { return view_; }

  MultiWindowService& windows() noexcept { return windows_; }
  Executor& executor() noexcept { return executor_; }

  // Services, keyed by the interface type T. Providing a second service of
  // the same interface replaces the first. The engine destroys its services
  // newest first, so a service may use those provided before it until its
  // own end.
  template <class T>
  void provide(std::unique_ptr<T> service) {
    std::shared_ptr<T> shared(std::move(service));
    place(std::type_index(typeid(T)), std::static_pointer_cast<void>(shared));
  }
  template <class T>
  void provideBorrowed(T& service) {
    place(std::type_index(typeid(T)), std::shared_ptr<void>(&service, [](void*) {}));
  }
  // The service of interface T, or nullptr when none was provided.
  template <class T>
  T* find() const {
    for (const auto& [type, service] : services_) {
      if (type == std::type_index(typeid(T))) return static_cast<T*>(service.get());
    }
    return nullptr;
  }
  // The service of interface T; throws StateError when none was provided.
  template <class T>
  T& get() const {
    if (T* service = find<T>()) return *service;
    throw StateError(std::string("service not registered: ") + typeid(T).name());
  }

  // Named method channels between the host and the application logic. A
  // second handler for the same channel replaces the first.
  void setMethodHandler(const std::string& channel, MethodHandler handler);
  bool hasChannel(const std::string& channel) const;
  // Calls `method` on `channel`. Throws MissingChannelError when the channel
  // is not registered; otherwise answers what the channel's handler answers
  // or throws (MethodNotImplemented for a method it does not offer).
  Task<Json> invokeMethod(std::string channel, std::string method, Json argument = nullptr);

  // The current window's request handler. Until one is installed (and after
  // it is removed) every request to this window fails at its sender.
  void setRequestHandler(RequestHandler handler);
  void removeRequestHandler();
  bool hasRequestHandler() const noexcept { return static_cast<bool>(requestHandler_); }
  const RequestHandler& requestHandler() const noexcept { return requestHandler_; }

  // Runs `step` once after the window's first frame: from an idle callback
  // once the entry point has returned and the window is realised (GTK draws
  // nothing for a window that is not mapped, so a hidden window's first
  // frame is the moment it could first be drawn). The window counts as
  // started when the step has completed; a failure of the step is the
  // engine's start failure. Only the first registration counts.
  void runAfterFirstFrame(std::function<Task<void>()> step);

  // Completes once the engine has started: its entry point has completed and
  // the step after the first frame, when one was registered, has completed.
  // Throws the start failure when the entry point or that step failed.
  Task<void> whenStarted();
  bool started() const noexcept { return state_ == State::started; }
  bool failed() const noexcept { return state_ == State::failed; }

 private:
  friend class MultiWindowService;
  enum class State { starting, started, failed };

  void place(std::type_index type, std::shared_ptr<void> service);
  Task<void> run(std::function<Task<void>(Engine&)> entryPoint);
  Task<void> runStep();
  void scheduleStep();
  void settle(std::exception_ptr failure);

  MultiWindowService& windows_;
  Executor& executor_;
  WindowId id_;
  std::string argument_;
  std::vector<std::string> entrypointArguments_;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::EventBox view_;
  // In the order provided; a handful per engine.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
  std::unordered_map<std::string, MethodHandler> channels_;
  RequestHandler requestHandler_;
  std::function<Task<void>()> firstFrameStep_;
  bool entryDone_ = false;
  bool stepScheduled_ = false;
  State state_ = State::starting;
  std::exception_ptr failure_;
  std::vector<std::function<void()>> waiters_;
  // Expires with the engine; coroutines that outlive it check it after each wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvadel::platform
