/*
 * Runs a test notification server on its own thread and GLib main context. About every 10 ms the
 * thread handles pending events, copies the server's recorded calls into mutex-guarded vectors and
 * runs queued clicks. The test thread uses only those vectors and the queue, never the server
 * itself.
 */
#include "testing/e2e/journey_notifications.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/e2e/journey_driver.h"

namespace corvadel::e2e {

JourneyNotifications::JourneyNotifications() {
  thread_ = std::thread([this] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      // Lives in an inner block so that it is destroyed while its context is still pushed and
      // referenced.
      test::NotificationTestServer server;
      try {
        server.start();
        serving_ = true;
      } catch (const std::exception&) {
      }
      // Set after serving_, so whoever sees ready_ also sees how the start ended.
      ready_ = true;
      while (serving_ && !stop_) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        std::vector<std::function<void(test::NotificationTestServer&)>> requests;
        {
          std::lock_guard lock(mutex_);
          shown_ = server.notifyCalls();
          closed_ = server.closeCalls();
          requests.swap(requests_);
        }
        // Runs outside the lock, so a request cannot hold up shown(), closed() or click().
        for (auto& request : requests) request(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  waitFor([this] { return ready_.load(); }, 10s);
  if (!serving_) ADD_FAILURE() << "the test notification server could not own its name";
}

JourneyNotifications::~JourneyNotifications() {
  stop_ = true;
  thread_.join();
}

std::vector<test::NotifyCall> JourneyNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::uint32_t> JourneyNotifications::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void JourneyNotifications::click(std::uint32_t id, const std::string& actionKey) {
  std::lock_guard lock(mutex_);
  requests_.push_back([id, actionKey](test::NotificationTestServer& server) {
    server.emitActionInvoked(id, actionKey);
  });
}

}  // namespace corvadel::e2e
