/*
 * Runs the notification client against a test server on the session bus and checks both
 * directions: what the server receives from show and withdraw, and which signals become responses.
 * The fixture owns the server, the client and the collected responses; each test starts the server
 * before initializing the client. The bus delivers asynchronously, so tests either wait for a
 * response to arrive or make one more show call, whose reply comes after the signals the server
 * sent earlier.
 */
#include "platform/dbus_notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/support/async.h"
#include "core/support/task.h"
#include "core/support/errors.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/notification_test_server.h"

namespace corvadel::platform {
namespace {

using ::testing::ElementsAre;

// Drives the GLib loop until the task ends, and lets an exception from the task reach the test.
template <typename T>
T run(Task<T> task) {
  return runGlibUntilComplete(std::move(task));
}

// The unique name of this process's shared session-bus connection, which the
// client under test speaks through.
std::string clientBusName() {
  // GLib hands out one shared connection per process with a new reference, so the unref below
  // gives back only that reference.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
  if (bus) g_object_unref(bus);
  return name;
}

NotificationRequest request(int id, std::string body, std::string payload) {
  return NotificationRequest{id, "Summary", std::move(body), std::move(payload),
                             {{"snooze", "Snooze 1 hr"}, {"done", "Done"}}};
}

// The client is declared after the server, so it is destroyed first and unsubscribes while the
// server still exists.
class DbusNotificationsTest : public ::testing::Test {
 protected:
  void startServer(std::vector<std::string> capabilities = {"actions", "body"}) {
    server = std::make_unique<test::NotificationTestServer>(std::move(capabilities));
    server->start();
  }
  // The callback stores responses in the fixture, in order of arrival, for the tests to compare.
  bool initialize() {
    return run(client->initialize("Open memo", [this](const NotificationResponse& response) {
      responses.push_back(response);
    }));
  }

  GlibExecutor executor;
  std::unique_ptr<test::NotificationTestServer> server;
  std::unique_ptr<DbusNotifications> client = std::make_unique<DbusNotifications>("Corvadel Test");
  std::vector<NotificationResponse> responses;
};

TEST_F(DbusNotificationsTest, NotifyCarriesTheRequestAndReplacesUnderTheSameId) {
  startServer();
  ASSERT_TRUE(initialize());
  run(client->show(request(42, "Tom & Jerry <b>", "note-1")));
  run(client->show(request(42, "Again", "note-1")));
  run(client->show(request(7, "Other", "note-2")));

  const auto& calls = server->notifyCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].appName, "Corvadel Test");
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].appIcon, "");
  EXPECT_EQ(calls[0].summary, "Summary");
  EXPECT_EQ(calls[0].body, "Tom & Jerry <b>") << "plain text for a server without markup";
  EXPECT_THAT(calls[0].actions,
              ElementsAre("default", "Open memo", "snooze", "Snooze 1 hr", "done", "Done"));
  EXPECT_EQ(calls[0].hintCount, 0u);
  EXPECT_EQ(calls[0].expireTimeout, -1);
  // The server numbered the first notification 1, so showing 42 again carries 1. The request with
  // id 7 has no entry yet and carries 0.
  EXPECT_EQ(calls[1].replacesId, 1u);
  EXPECT_EQ(calls[1].body, "Again");
  EXPECT_EQ(calls[2].replacesId, 0u);
}

TEST_F(DbusNotificationsTest, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
    std::string sent;
  };
  const Case cases[] = {
      {{"actions", "body", "body-markup"},
       "Tom & Jerry <a href=\"https://x.test\">link</a><img src='x'/>",
       "Tom &amp; Jerry &lt;a href=&quot;https://x.test&quot;&gt;link&lt;/a&gt;&lt;img "
       "src=&apos;x&apos;/&gt;"},
      {{"actions", "body", "body-markup"}, "Caf\xC3\xA9 \xE2\x98\x95", "Caf\xC3\xA9 \xE2\x98\x95"},
      {{"actions", "body"}, "Tom & Jerry <i>", "Tom & Jerry <i>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Capabilities are read during initialize, which a connected client refuses to run twice, so
    // each case needs a new client.
    client = std::make_unique<DbusNotifications>("Corvadel Test");
    startServer(c.capabilities);
    ASSERT_TRUE(initialize());
    run(client->show(request(1, c.body, "note-1")));
    ASSERT_EQ(server->notifyCalls().size(), 1u);
    EXPECT_EQ(server->notifyCalls()[0].body, c.sent);
    client.reset();
    server.reset();
  }
}

TEST_F(DbusNotificationsTest, AnswersAreTakenOnlyFromTheServerForOwnNotifications) {
  startServer();
  ASSERT_TRUE(initialize());
  run(client->show(request(42, "Body", "note-1")));
  run(client->show(request(43, "Body", "task:t1")));

  // Caller ids 42 and 43 became server ids 1 and 2, so an answer for 1 must bring back the payload
  // "note-1".
  server->emitActionInvoked(1, "snooze");
  run(waitUntil(executor, [&] { return responses.size() >= 1; }));
  EXPECT_EQ(responses[0], (NotificationResponse{"snooze", "note-1"}));

  // The same signal forged by another peer, broadcast and sent straight to
  // the client; then an id the client never created; then a real answer,
  // which arrives after them.
  server->emitActionInvokedFromOtherSender(1, "snooze", clientBusName());
  server->emitActionInvokedFromOtherSender(2, "done", clientBusName());
  server->emitActionInvoked(99, "done");
  server->emitActionInvoked(2, "default");
  run(waitUntil(executor, [&] { return responses.size() >= 2; }));
  // One more round trip gives any wrongly accepted answer time to show up before the list is
  // compared.
  run(client->show(request(44, "Round trip", "note-3")));
  EXPECT_THAT(responses, ElementsAre(NotificationResponse{"snooze", "note-1"},
                                     NotificationResponse{"default", "task:t1"}));
}

TEST_F(DbusNotificationsTest, WithdrawClosesAShownNotificationOnce) {
  startServer();
  ASSERT_TRUE(initialize());
  run(client->show(request(42, "Body", "note-1")));
  run(client->withdraw(42));
  // The entry is already gone and id 5 was never shown, so neither call reaches the server and
  // only one close is recorded.
  run(client->withdraw(42));
  run(client->withdraw(5));
  run(client->show(request(42, "Body", "note-1")));
  EXPECT_THAT(server->closeCalls(), ElementsAre(1u));
  ASSERT_EQ(server->notifyCalls().size(), 2u);
  EXPECT_EQ(server->notifyCalls()[1].replacesId, 0u) << "a withdrawn id is forgotten";

  // Closed on the desktop: its id is not replaced, and its answers no longer count.
  server->emitNotificationClosed(2, 2);
  // Caller id 42 was shown again as server id 2, which the desktop has just closed. This round
  // trip lets the closing signal arrive before 42 is shown once more.
  run(client->show(request(8, "Round trip", "note-8")));
  run(client->show(request(42, "Body", "note-1")));
  EXPECT_EQ(server->notifyCalls().back().replacesId, 0u);
}

TEST_F(DbusNotificationsTest, FollowsANewServerOnTheName) {
  startServer();
  ASSERT_TRUE(initialize());
  run(client->show(request(42, "Body", "note-1")));
  // Destroying the server gives up the bus name, and the next one takes it under a new owner.
  server.reset();
  startServer();
  // A round trip lets the name's change reach the client first.
  run(client->show(request(8, "Round trip", "note-8")));
  run(client->show(request(42, "Body", "note-1")));
  ASSERT_EQ(server->notifyCalls().size(), 2u);
  EXPECT_EQ(server->notifyCalls()[1].replacesId, 0u) << "the old server's ids mean nothing";

  // The new server counts from 1 again: caller id 8 took 1 and 42 took 2. The answer counts only
  // if the client has adopted the new owner's name.
  server->emitActionInvoked(2, "done");
  run(waitUntil(executor, [&] { return responses.size() >= 1; }));
  EXPECT_EQ(responses[0], (NotificationResponse{"done", "note-1"}));
}

TEST_F(DbusNotificationsTest, WithoutAServerNothingCanBeShown) {
  // With no service on the name, the capabilities call fails and ready stays false.
  EXPECT_FALSE(initialize());
  try {
    run(client->show(request(1, "Body", "note-1")));
    FAIL() << "show succeeded without a server";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Notifications are unavailable");
  }
  // Nothing was ever shown, so this has to finish without an error.
  run(client->withdraw(1));
}

}  // namespace
}  // namespace corvadel::platform
