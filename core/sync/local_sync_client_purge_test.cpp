/*
 * Runs permanent deletion and the change-hint long poll between two devices, a and b, that sync
 * through one fake server. Each test starts with empty devices or a shared trashed note, bends
 * server behaviour where needed, then calls the client and compares three things: the error text,
 * the requests the server recorded, and what the device stores still hold. Steps within a test
 * build on each other, since server state and both stores carry over from one step to the next.
 * Request checks depend on clearing the log just before the call under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/errors.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/outcome.h"
#include "testing/core/sync_pass_devices.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/task_sync_store_test_helpers.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::outcomeOf;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;
using namespace testing_store;

class PurgeAndHintTest : public TwoDeviceSyncTest {
 protected:
  // Note "n" with a file and a task on both devices, in Trash and synced.
  void shareTrashedNote() {
    a.save("n", "Old plan", "body");
    a.withStore([](LocalNoteRepository& r) {
      r.addNoteAttachment("n", "bytes", "plan.txt", "text/plain");
      r.saveTask(kTaskA, "n", "Call back", std::nullopt, false, 0);
      r.setMetadata("n", {.status = LocalNoteStatus::trash});
    });
    // The order matters: a uploads the note, file and task first, so that b's pass finds them to
    // pull.
    a.tasks();
    b.tasks();
  }
  // What a device holds of note "n": the note, its files and its tasks.
  static std::string holdings(const SyncPassDevice& d) {
    // Each kind is read separately, and files are counted straight from the table, so attachment
    // rows left behind by a removed note would still show. A full device gives "note 1 files 1
    // tasks", a purged one "0 files 0 tasks".
    const bool note = d.withStore([](LocalNoteRepository& r) { return r.load("n").has_value(); });
    const std::size_t tasks = d.withStore([](LocalNoteRepository& r) { return r.listTasks("n").size(); });
    return std::string(note ? "note " : "") +
           std::to_string(queryInt(d.store, "SELECT COUNT(*) FROM attachments WHERE note_id = 'n'")) + " files " +
           std::to_string(tasks) + " tasks";
  }
  // Uses the target, which keeps the query string, so the poll test can check which cursors were
  // sent.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(PurgeAndHintTest, APurgedNoteLeavesBothDevicesWithItsFileAndTask) {
  shareTrashedNote();
  ASSERT_EQ(holdings(a), "note 1 files 1 tasks");
  ASSERT_EQ(holdings(b), "note 1 files 1 tasks");
  // Read before the purge, because afterwards the server has no note to take the revision from.
  const Json revision = server.note("ada", "n")["revision"];
  server.clearRequests();
  a.client().purgeNote("n");
  EXPECT_EQ(holdings(a), "0 files 0 tasks");
  const auto requests = server.requests();
  std::vector<std::string> paths;
  for (const RecordedRequest& r : requests) paths.push_back(r.path);
  // A notes pass, the purge, then a whole notes-and-task pass.
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/me", "/v1/changes", "/v1/conflicts", "/v1/notes/purge", "/v1/me",
                                             "/v1/changes", "/v1/conflicts", "/v1/tasks/changes",
                                             "/v1/tasks/changes"}));
  ASSERT_EQ(requests.size(), 9u);
  // Index 3 is the purge itself, after the three requests of the notes pass that purgeNote runs
  // first.
  const Json body = requests[3].json();
  EXPECT_EQ(body["note_id"], "n");
  EXPECT_EQ(body["expected_revision"], revision);
  EXPECT_EQ(body["mutation_id"].get<std::string>().size(), 36u);
  b.tasks();
  EXPECT_EQ(holdings(b), "0 files 0 tasks");
  EXPECT_EQ(server.note("ada", "n"), nullptr);
  EXPECT_EQ(server.task("ada", kTaskA), nullptr);
}

TEST_F(PurgeAndHintTest, TheStoreRefusesAPurgeItCannotNameARevisionFor) {
  shareTrashedNote();
  a.save("active", "Active", "body");
  a.pass();
  // The cases run in order and share state: the conflict case needs the styled change that the
  // first case left unsent on a.
  const struct {
    const char* what;
    std::string noteId;
    std::function<void()> arrange;
    std::string outcome;
  } cases[] = {
      {"a change held back for text styles", "n",
       [&] {
         server.refuseTextStyles(a.deviceId, {"Old phone"});
         a.withStore([](LocalNoteRepository& r) {
           // Title, revision and update time are carried over, so the bold run is the only
           // difference in the queued change.
           const LocalNote n = *r.load("n");
           r.save(LocalNote("n", n.title(),
                            NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph,
                                                    {NoteRun("styled", NoteMarks{{"bold", true}})})}),
                            n.revision(), n.updatedAt()));
         });
       },
       "StateError: Sync this memo before deleting it forever"},
      {"a change in conflict", "n",
       [&] {
         // Lifting the refusal lets a's styled change go out, but b's edit reaches the server
         // first, so a's change is based on an outdated revision.
         server.refuseTextStyles(a.deviceId, {});
         b.save("n", "Old plan", "from b");
         b.pass();
         a.withStore([](LocalNoteRepository& r) { r.setMetadata("n", {.color = "sky"}); });
         a.pass();  // the styled change now meets b's
       },
       "StateError: Sync this memo before deleting it forever"},
      {"not in Trash", "active", [] {}, "StateError: Move the memo to Trash first"},
      {"missing", "gone", [] {}, "StateError: Memo is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Cleared after arrange, whose own passes also send requests.
    server.clearRequests();
    EXPECT_EQ(outcomeOf([&] { a.client().purgeNote(c.noteId); }), c.outcome);
    // Other requests are expected, since purgeNote syncs before it asks the store for a revision.
    // The store's error leaves before the purge request is built.
    for (const RecordedRequest& r : server.requests()) EXPECT_NE(r.path, "/v1/notes/purge");
  }
  EXPECT_NE(server.note("ada", "n"), nullptr);
}

TEST_F(PurgeAndHintTest, TheServersRefusalsPassOutUnlessTheNoteIsGoneAnyway) {
  shareTrashedNote();
  // Blocked until b is updated.
  server.setSupportsDeleteForever(b.deviceId, false);
  // Caught by hand rather than through outcomeOf, because the blocking device names have to be
  // read from the exception.
  try {
    a.client().purgeNote("n");
    ADD_FAILURE() << "the purge went through";
  } catch (const SyncPurgeBlockedException& blocked) {
    EXPECT_EQ(blocked.devices(), std::vector<std::string>{"Desktop"});
  }
  server.setSupportsDeleteForever(b.deviceId, true);

  // A refusal while the note is still here.
  server.script("POST", "/v1/notes/purge", ScriptedAnswer::json(409, {{"detail", "Memo changed on another device"}}), 1);
  // The scripted 409 replaces the server's answer, so nothing was purged. The pull after the
  // refusal still finds the note, and purgeNote rethrows.
  EXPECT_EQ(outcomeOf([&] { a.client().purgeNote("n"); }),
            "SyncPurgeRefusedException: Memo changed on another device");
  EXPECT_EQ(holdings(a), "note 1 files 1 tasks");

  // An answer for another note.
  server.alter("POST", "/v1/notes/purge", [](ScriptedAnswer& answer) {
    // Only the tombstone's id changes; the result still says "purged", so the id comparison alone
    // must reject the answer.
    Json body = Json::parse(answer.body);
    body["tombstone"]["note_id"] = "other";
    answer.body = body.dump();
  }, 1);
  // (The server did purge it: the pass that follows a failed purge removes it.)
  EXPECT_EQ(outcomeOf([&] { a.client().purgeNote("n"); }), "FormatError: Invalid purge acknowledgement");
  // The format error skips the final pull in purgeNote, so a keeps its copy until its next pass.
  EXPECT_EQ(holdings(a), "note 1 files 1 tasks");
  a.tasks();
  EXPECT_EQ(holdings(a), "0 files 0 tasks");

  // Another device purges b's note between b's notes pass and its own
  // request, which the server refuses: the pull removes the note and the
  // purge completes.
  b.save("n2", "Second", "body");
  b.withStore([](LocalNoteRepository& r) { r.setMetadata("n2", {.status = LocalNoteStatus::trash}); });
  // Uploads n2 before the hook below is set, so the hook fires during purgeNote's own pass and not
  // this one.
  b.tasks();
  // The conflicts request ends the notes pass, so b has already pulled changes and still names a
  // revision for a note the server no longer has.
  server.alter("GET", "/v1/conflicts", [&](ScriptedAnswer&) { server.purgeNote("ada", "n2"); }, 1);
  server.clearRequests();
  EXPECT_EQ(outcomeOf([&] { b.client().purgeNote("n2"); }), "ok");
  EXPECT_FALSE(b.withStore([](LocalNoteRepository& r) { return r.load("n2").has_value(); }));
  EXPECT_EQ(server.sentAnswer(3).path, "/v1/notes/purge");
  // The 409 proves that "ok" came through the refusal branch, not from an accepted purge.
  EXPECT_EQ(server.sentAnswer(3).status, 409);
}

TEST_F(PurgeAndHintTest, ALongPollSendsTheCursorsItHasAndReadsOnlyABooleanHint) {
  server.setChangeHintHold(std::chrono::milliseconds(50));
  server.clearRequests();
  // Device a has not synced yet and holds no cursors, so only the timeout is sent.
  EXPECT_FALSE(a.client().waitForChanges());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /v1/events/wait?timeout=25"});

  a.tasks();
  server.clearRequests();
  EXPECT_FALSE(a.client().waitForChanges());
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "GET /v1/events/wait?note_cursor=v1.AAAAAAAAAAA&task_cursor=v1.AAAAAAAAAAA&timeout=25"});

  const struct {
    const char* what;
    ScriptedAnswer answer;
    std::string outcome;
  } answers[] = {
      {"true", ScriptedAnswer::json(200, {{"changed", true}}), "ok"},
      {"a text", ScriptedAnswer::json(200, {{"changed", "true"}}), "FormatError: Invalid change hint"},
      {"nothing", ScriptedAnswer::json(200, Json::object()), "FormatError: Invalid change hint"},
      {"404", ScriptedAnswer::json(404, {{"detail", "Not Found"}}), "HttpError: Sync request failed (404)"},
      {"401", ScriptedAnswer::json(401, {{"detail", "Signed out"}}),
       "SyncSessionRejectedException: Sync session expired or was revoked"},
  };
  // Compared after all the answers, to show that neither a hint nor a failed poll writes to the
  // store.
  const std::string before = dumpStore(a.store);
  for (const auto& c : answers) {
    server.script("GET", "/v1/events/wait", c.answer, 1);
    EXPECT_EQ(outcomeOf([&] { a.client().waitForChanges(); }), c.outcome) << c.what;
  }
  EXPECT_EQ(dumpStore(a.store), before);
}

TEST_F(PurgeAndHintTest, AChangeOnTheOtherDeviceEndsTheWaitEarly) {
  a.tasks();
  b.tasks();
  // The poll is held past the limit of an ordinary request.
  a.timeouts.response = std::chrono::milliseconds(200);
  server.setChangeHintHold(std::chrono::milliseconds(600));
  // A 600 ms hold outlasts the 200 ms response limit, so this returns false only if the poll uses
  // its own longer limit.
  EXPECT_FALSE(a.client().waitForChanges());
  a.timeouts = SyncTimeouts{};

  for (const char* what : {"note", "task"}) {
    SCOPED_TRACE(what);
    server.setChangeHintHold(std::chrono::seconds(20));
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Wrapped in std::string to compare the text; == on two char pointers would compare
      // addresses.
      if (std::string(what) == "note") {
        b.save("n", "From b", "body");
        b.pass();
      } else {
        b.withStore([](LocalNoteRepository& r) { r.saveTask(kTaskA, "n", "From b", std::nullopt, false, 0); });
        b.client().runTasksOnce(true);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const bool changed = a.client().waitForChanges();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread captures the loop variable by reference, so it must finish before the round ends.
    other.join();
    EXPECT_TRUE(changed);
    // The change comes after about 300 ms and the hold lasts 20 s, so 10 s separates an early
    // answer from one that waited out the hold.
    EXPECT_LT(waited, std::chrono::seconds(10));
    // Moves a's cursors past this round's change; otherwise the task round could be answered by
    // the earlier note change.
    a.tasks();
  }
}

}  // namespace
}  // namespace corvadel::sync
