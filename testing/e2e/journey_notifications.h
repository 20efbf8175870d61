// The desktop's notification server for a journey: the test notification
// server on the session bus of the run, served from a thread of its own so
// that the journey's polling waits need no main loop. It owns the name from
// construction to destruction; start it before the program so the program
// finds it at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/gtk/notification_test_server.h"

namespace corvadel::e2e {

class JourneyNotifications {
 public:
  // Fails the calling test when the name cannot be owned.
  JourneyNotifications();
  JourneyNotifications(const JourneyNotifications&) = delete;
  JourneyNotifications& operator=(const JourneyNotifications&) = delete;
  ~JourneyNotifications();

  bool serving() const { return serving_; }
  // Every Notify call received so far, oldest first.
  std::vector<test::NotifyCall> shown() const;
  // The ids passed to CloseNotification so far.
  std::vector<std::uint32_t> closed() const;
  // Clicks a button of notification `id`, as the user would on the desktop.
  void click(std::uint32_t id, const std::string& actionKey);

 private:
  void serve();

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> serving_{false};
  mutable std::mutex mutex_;
  std::vector<test::NotifyCall> shown_;
  std::vector<std::uint32_t> closed_;
  std::vector<std::function<void(test::NotificationTestServer&)>> requests_;
};

}  // namespace corvadel::e2e
