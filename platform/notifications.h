// Desktop notifications: shows, replaces and withdraws notifications with a
// default action, action buttons and a payload, and reports the user's answers.
//
// Threading: an implementation is used from the thread that owns the main
// context it was created on (the GTK main thread); the tasks it returns
// complete there and the response callback is called there, never
// re-entrantly from inside a call of this interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/support/task.h"

namespace corvadel::platform {

// One button of a notification: `id` comes back in the response, `label` is shown.
struct NotificationAction {
  std::string id;
  std::string label;

  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

// What to show. `id` is the caller's own number for the notification: showing
// again under the same id replaces the earlier one on the desktop. `body` is
// plain text; an implementation escapes it where the desktop would read markup.
struct NotificationRequest {
  int id = 0;
  std::string summary;
  std::string body;
  std::string payload;
  std::vector<NotificationAction> actions;
};

// The user's answer: the id of the action chosen ("default" for a click on
// the notification itself) and the payload of the notification it came from.
struct NotificationResponse {
  std::string actionId;
  std::string payload;

  friend bool operator==(const NotificationResponse&, const NotificationResponse&) = default;
};

class Notifications {
 public:
  using ResponseCallback = std::function<void(const NotificationResponse&)>;

  Notifications() = default;
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;
  virtual ~Notifications() = default;

  // Connects to the desktop's notification service. `defaultActionLabel`
  // names the action of a click on a notification; `onResponse` is called
  // for every answer to a notification shown through this object. Completes
  // with false when there is no service or it refuses, true when notifications
  // can be shown. Call once, before anything else.
  virtual Task<bool> initialize(std::string defaultActionLabel, ResponseCallback onResponse) = 0;

  // Shows `request`, replacing what was shown under the same id. Fails with
  // StateError "Notifications are unavailable" before a successful
  // initialize, with Error when the service does not take it.
  virtual Task<void> show(NotificationRequest request) = 0;

  // Withdraws the notification shown under `id` and forgets it; nothing
  // happens when none is showing. Never fails.
  virtual Task<void> withdraw(int id) = 0;
};

}  // namespace corvadel::platform
