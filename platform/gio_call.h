// Awaiting GIO's asynchronous operations from a coroutine: a D-Bus method
// call, the session bus connection, or any start/finish pair.
//
// Threading: start and await on the thread that owns the main context GIO
// completes on (the GTK main thread); GIO never completes inside the call
// that starts the operation. When the awaiting coroutine is destroyed first,
// the late completion is finished and dropped.
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/support/task.h"

namespace corvadel::platform {

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using GDBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// What a finished GIO operation left: the value, or the failure's text.
template <typename Value>
struct GioResult {
  Value value;
  std::string error;
};

// The error's message (or "unknown failure"), freeing the error.
std::string takeGErrorMessage(GError* error);

template <typename Value>
class GioAwaiter {
 public:
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  using Finish = std::function<GioResult<Value>(GObject*, GAsyncResult*)>;

  GioAwaiter(Start start, Finish finish) : start_(std::move(start)), pending_(std::make_shared<Pending>()) {
    pending_->finish = std::move(finish);
  }
  GioAwaiter(const GioAwaiter&) = delete;
  GioAwaiter& operator=(const GioAwaiter&) = delete;
  ~GioAwaiter() { pending_->abandoned = true; }

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> handle) {
    pending_->continuation.emplace(Continuation::capture(handle));
    start_(&GioAwaiter::completed, new std::shared_ptr<Pending>(pending_));
  }
  GioResult<Value> await_resume() { return std::move(*pending_->result); }

 private:
  struct Pending {
    std::optional<Continuation> continuation;
    Finish finish;
    std::optional<GioResult<Value>> result;
    bool abandoned = false;
  };

  static void completed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
    Pending& pending = **holder;
    pending.result = pending.finish(source, result);
    Continuation continuation = std::move(*pending.continuation);
    pending.continuation.reset();
    // A frame destroyed meanwhile must be neither resumed nor destroyed again.
    if (pending.abandoned) {
      std::move(continuation).disarm();
    } else {
      std::move(continuation).resume();
    }
  }

  Start start_;
  std::shared_ptr<Pending> pending_;
};

// A method call on `connection`; `parameters` (floating) is consumed, a null
// `replyType` takes any reply. No time-out of its own beyond the bus's.
GioAwaiter<GVariantPtr> dbusCall(GDBusConnection* connection, GCancellable* cancellable, const char* destination,
                                 const char* path, const char* interface, const char* method, GVariant* parameters,
                                 const char* replyType);

// The process's shared session bus connection.
GioAwaiter<GDBusConnectionPtr> sessionBus(GCancellable* cancellable);

}  // namespace corvadel::platform
