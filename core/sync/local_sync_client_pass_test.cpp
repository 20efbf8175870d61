/*
 * Runs whole sync passes of two devices, a and b, against a fake server and checks what ends up in
 * their stores, on the server and in the recorded requests. Most tests edit a store directly, let
 * one device pass so that its change reaches the server, then let the other pass to pull it; that
 * order decides who gets a conflict. Failures come from scripted or altered answers, mostly for
 * one request, and outcomeOf turns an exception into text to compare. Two tests at the start need
 * no server: they check the binding origin and the request body.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store/local_worker.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_sync_client_test_access.h"
#include "testing/core/outcome.h"
#include "testing/core/sync_pass_devices.h"
#include "testing/core/sync_store_test_helpers.h"
#include "testing/core/test_loop.h"

namespace corvadel::sync {

// GoogleTest looks this up in the namespace of the argument's type, so it stands outside the
// unnamed namespace below; there it would not be found.
void PrintTo(const SyncTransferProgress& p, std::ostream* os) {
  *os << (p.direction == SyncTransferDirection::upload ? "upload " : "download ") << p.done << "/" << p.total;
}

namespace {

using corvadel::testing::FakeSyncServer;
using corvadel::testing::outcomeOf;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;
using namespace testing_store;

// What both devices must agree on for one note.
struct NoteView {
  std::string title;
  // Held as JSON so that two documents compare by content and a mismatch can be printed.
  Json document;
  std::string color;
  LocalNoteStatus status = LocalNoteStatus::active;
  std::optional<std::int64_t> reminderAt;
  std::optional<std::string> board;
  std::vector<std::string> tags;
  std::vector<std::string> files;  // name and digest, in list order
  // The defaulted comparison takes in new fields by itself, but view() must fill them and PrintTo
  // must show them.
  bool operator==(const NoteView&) const = default;
};

// An unset reminder or board prints as "-", which tells it from an empty board.
void PrintTo(const NoteView& v, std::ostream* os) {
  *os << v.title << " " << v.document.dump() << " " << v.color << " status=" << static_cast<int>(v.status)
      << " reminder=" << (v.reminderAt ? std::to_string(*v.reminderAt) : "-") << " board=" << v.board.value_or("-")
      << " tags=" << Json(v.tags).dump() << " files=" << Json(v.files).dump();
}

class SyncPassTest : public TwoDeviceSyncTest {
 protected:
  // Gathers one note from three sources: the note itself, its metadata and, by SQL, its files.
  static NoteView view(const SyncPassDevice& d, const std::string& id) {
    return d.withStore([&](LocalNoteRepository& repo) {
      NoteView v;
      const std::optional<LocalNote> note = repo.load(id);
      // A note the store lacks gives a default view, so two devices that both lack it compare
      // equal. Tests that compare views also check some content, a status or a count to show that
      // the note is there.
      if (!note) return v;
      v.title = note->title();
      v.document = note->document().toJson();
      const LocalNoteMetadata metadata = repo.metadataFor(id);
      v.color = metadata.color();
      v.status = metadata.status();
      v.reminderAt = metadata.reminderAt();
      v.board = metadata.board();
      v.tags = metadata.tags();
      sql::Database db = rawDb(d.store);
      // Name and digest are compared instead of the attachment id, and the order by position makes
      // a reordered list count as a difference.
      sql::Statement files = db.prepare(
          "SELECT a.filename, a.sha256 FROM note_attachments n JOIN attachments a USING (attachment_id) "
          "WHERE n.note_id = ? ORDER BY n.position");
      files.bind(1, id);
      while (files.step()) v.files.push_back(files.columnText(0) + ":" + files.columnText(1));
      return v;
    });
  }
  static std::map<std::string, NoteSyncStatus> statuses(const SyncPassDevice& d) {
    return d.withStore([](LocalNoteRepository& repo) { return repo.listSyncStatuses(); });
  }
  // A's change of `id` reaches the server first; B's, made on the same
  // revision, is refused. B's refused pass.
  SyncRunResult conflictOnB(const std::string& id) {
    // The base becomes revision 1 on both devices. A's second save makes it 2 on the server, while
    // B's save still expects 1, so the server answers it with a conflict.
    a.save(id, "Plan", "base");
    a.pass();
    b.pass();
    a.save(id, "Plan", "from a");
    a.pass();
    b.save(id, "Plan", "from b");
    return b.pass();
  }
  int resolvesSent() const {
    int resolves = 0;
    // The comparison adds 1 or 0 for each request.
    for (const RecordedRequest& r : server.requests()) resolves += r.path.ends_with("/resolve");
    return resolves;
  }
  // The next page holds two new notes, n1 naming the first 32 of `ids` (the
  // most one note may) and n2 the rest.
  void scriptOnePageNaming(const std::vector<std::string>& ids) {
    // Needs at least 32 ids, as the iterators step 32 past the beginning: 64 ids split into 32 and
    // 32, 40 into 32 and 8.
    Json first = serverNote("n1", 1);
    first["attachment_ids"] = std::vector<std::string>(ids.begin(), ids.begin() + 32);
    Json second = serverNote("n2", 1);
    second["attachment_ids"] = std::vector<std::string>(ids.begin() + 32, ids.end());
    // Answers one request only, and has_more false ends the pull after it.
    server.script("GET", "/v1/changes",
                  ScriptedAnswer::json(200, {{"changes", {change("note", first), change("note", second)}},
                                             {"next_cursor", "v1.AAAAAAAAAAI"},
                                             {"has_more", false}}),
                  1);
  }
};

// The table pairs spellings of a server with the one origin they must give. A difference here
// would make a device look bound to another server just because its URL was typed differently.
TEST(SyncBindingOrigin, IsTheSameForEveryWayOfWritingOneServer) {
  // Port 80 is dropped for http but kept for https, where it is not the default. bindingOrigin
  // does not change letter case, so the lower-case hosts expected here must already come out of
  // the parsed URL.
  const struct {
    std::string url;
    std::string origin;
  } cases[] = {
      {"https://h", "https://h"},           {"https://h:443/", "https://h"},
      {"https://H", "https://h"},           {"https://h:0443", "https://h"},
      {"https://h:8443", "https://h:8443"}, {"https://h:80", "https://h:80"},
      {"http://127.0.0.1:80", "http://127.0.0.1"}, {"http://localhost:8080/", "http://localhost:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},  {"https://[2001:DB8::1]", "https://[2001:db8::1]"},
  };
  for (const auto& c : cases) {
    // No request is made; the store path and the token only fill the constructor.
    EXPECT_EQ(LocalSyncClient("/tmp/notes.db", c.url, "t").bindingOrigin(), c.origin) << c.url;
  }
}

// Compares the dumped text rather than the parsed values, so that the order of the keys counts as
// well.
TEST(SyncPendingMutationRequest, KeepsThePayloadOrderAndDropsLabelsUnlessTheAccountKeepsThem) {
  SyncPendingMutation change;
  change.mutationId = "m1";
  change.noteId = "n1";
  change.payload = Json::parse(
      R"({"mutation_id":"m1","note_id":"n1","title":"T","document":{},"status":"active","color":"yellow",)"
      R"("reminder_at":null,"board":"Work","tags":["a"]})");
  // The payload has neither the revision nor the attachment ids; requestFor appends them after the
  // payload's own keys.
  change.expectedRevision = 4;
  change.attachmentIds = {serverId(1), serverId(2)};
  const std::string ids = "\"attachment_ids\":[\"" + serverId(1) + "\",\"" + serverId(2) + "\"]";
  EXPECT_EQ(change.requestFor(true).dump(),
            R"({"mutation_id":"m1","note_id":"n1","title":"T","document":{},"status":"active","color":"yellow",)"
            R"("reminder_at":null,"board":"Work","tags":["a"],"expected_revision":4,)" + ids + "}");
  // Only board and tags disappear. reminder_at stays although it is null, and the order of the
  // rest does not change.
  EXPECT_EQ(change.requestFor(false).dump(),
            R"({"mutation_id":"m1","note_id":"n1","title":"T","document":{},"status":"active","color":"yellow",)"
            R"("reminder_at":null,"expected_revision":4,)" + ids + "}");
}

// With nothing queued there is no POST at all. The three requests are the least a pass makes,
// which is why other tests can find a request by its index.
TEST_F(SyncPassTest, AnIdlePassAsksForIdentityOnePageAndTheResolvedConflicts) {
  EXPECT_EQ(a.pass(), SyncRunResult{});
  const auto requests = server.requests();
  std::vector<std::string> targets;
  // The headers are checked on each request, so the GETs must carry the content type and the
  // capabilities too.
  for (const RecordedRequest& request : requests) {
    targets.push_back(request.method + " " + request.target);
    EXPECT_EQ(request.header("authorization"), "Bearer " + a.token);
    EXPECT_EQ(request.header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
  }
  // A store that has not pulled yet has no cursor, so the first request for changes sends only the
  // limit.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /v1/me", "GET /v1/changes?limit=100",
                                               "GET /v1/conflicts?state=resolved"}));
  // The feed's cursor is kept and sent from then on.
  server.clearRequests();
  a.pass();
  // Index 1 is the request for changes, as index 0 is the one for the identity. The cursor comes
  // before the limit.
  EXPECT_EQ(server.requests().at(1).target, "/v1/changes?cursor=v1.AAAAAAAAAAA&limit=100");
}

// Takes one note through its whole life, with both devices making changes, and compares the two
// stores after each step instead of only at the end, so a failure names the step that caused it.
TEST_F(SyncPassTest, TwoDevicesAgreeAfterEachStep) {
  const std::string fileBytes = corvadel::testing::seededBytes(9, 0, 300'000);
  // The steps depend on their order: each starts from the state the one before left on both
  // devices, so the file removed on one device is the one added on the other.
  const struct {
    const char* what;
    const SyncPassDevice* actor;
    std::function<void(LocalNoteRepository&)> step;
  } steps[] = {
      {"create", &a, [](LocalNoteRepository& r) { r.save(LocalNote("n1", "Plan", textDocument("first"))); }},
      {"edit on the other device", &b,
       [](LocalNoteRepository& r) {
         const LocalNote n = *r.load("n1");
         r.save(LocalNote("n1", "Plan v2", textDocument("second"), n.revision(), n.updatedAt()));
       }},
      {"recolour", &a, [](LocalNoteRepository& r) { r.setMetadata("n1", {.color = "sky"}); }},
      {"reminder set", &b, [](LocalNoteRepository& r) { r.setMetadata("n1", {.reminderAt = kMarch1 + kDay}); }},
      {"reminder cleared", &a, [](LocalNoteRepository& r) { r.setMetadata("n1", {.reminderAt = std::nullopt}); }},
      {"labels", &a,
       [](LocalNoteRepository& r) { r.setMetadata("n1", {.board = "Work", .tags = std::vector<std::string>{"q3"}}); }},
      {"file added", &b, [&](LocalNoteRepository& r) { r.addNoteAttachment("n1", fileBytes, "plan é.pdf", "application/pdf"); }},
      {"archive", &a, [](LocalNoteRepository& r) { r.setMetadata("n1", {.status = LocalNoteStatus::archived}); }},
      {"file removed", &a,
       [this](LocalNoteRepository& r) {
         // The file was added on the other device, so this one finds the id in its own store,
         // where the pull put it.
         const std::string id =
             queryTexts(a.store, "SELECT attachment_id FROM note_attachments WHERE note_id = 'n1'").at(0);
         r.removeNoteAttachment("n1", id);
       }},
      {"trash", &b, [](LocalNoteRepository& r) { r.setMetadata("n1", {.status = LocalNoteStatus::trash}); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const SyncPassDevice& other = s.actor == &a ? b : a;
    s.actor->withStore(s.step);
    // The actor pushes, the other device pulls, and the actor passes once more to show that a
    // further pass leaves the two in agreement.
    s.actor->pass();
    other.pass();
    s.actor->pass();
    const NoteView mine = view(*s.actor, "n1");
    EXPECT_EQ(view(other, "n1"), mine);
    // The whole map is compared, so a stray extra note on either device would fail here as well.
    EXPECT_EQ(statuses(a), (std::map<std::string, NoteSyncStatus>{{"n1", NoteSyncStatus::synced}}));
    EXPECT_EQ(statuses(b), (std::map<std::string, NoteSyncStatus>{{"n1", NoteSyncStatus::synced}}));
  }
  // Also shows that the views compared above were not two default ones, whose status would be
  // active.
  EXPECT_EQ(view(a, "n1").status, LocalNoteStatus::trash);
  // The title dates from the second step; the later changes of colour, labels, files and status
  // must not have put an older one back.
  EXPECT_EQ(server.note("ada", "n1")["title"], "Plan v2");
}

TEST_F(SyncPassTest, LabelsStayOnTheDeviceUntilTheAccountKeepsThem) {
  // With the flag off, requests leave out board and tags, so the other device gets the note
  // without them while the first keeps its own.
  server.setNoteLabels("ada", false);
  a.save("n1", "Plan", "body");
  a.withStore([](LocalNoteRepository& r) { r.setMetadata("n1", {.board = "Work", .tags = std::vector<std::string>{"q3"}}); });
  a.pass();
  b.pass();
  EXPECT_EQ(view(b, "n1").title, "Plan");
  EXPECT_EQ(view(b, "n1").board, std::nullopt);
  // The pull brings the note back without labels, and that must not erase the ones stored here.
  EXPECT_EQ(view(a, "n1").board, "Work");

  server.setNoteLabels("ada", true);
  EXPECT_EQ(a.pass().pushed, 1);  // the label backfill, once
  // The backfill is queued once for the account, not at each pass that sees the flag.
  EXPECT_EQ(a.pass().pushed, 0);
  b.pass();
  EXPECT_EQ(view(b, "n1").board, "Work");
  EXPECT_EQ(view(b, "n1").tags, std::vector<std::string>{"q3"});
}

TEST_F(SyncPassTest, ProgressCoversEachBatchOfTransfers) {
  a.save("n1", "Files", "body");
  // The save and the two additions each queue a change of their own, naming no file, one file and
  // two files.
  a.withStore([](LocalNoteRepository& r) {
    r.addNoteAttachment("n1", "one", "1.txt", "text/plain");
    r.addNoteAttachment("n1", "two", "2.txt", "text/plain");
  });
  std::vector<SyncTransferProgress> seen;
  const SyncRunResult result = a.pass([&](const SyncTransferProgress& p) { seen.push_back(p); });
  using D = SyncTransferDirection;
  // Three queued changes (none, one and two files as each was queued), then
  // one page naming the two files.
  EXPECT_EQ(seen, (std::vector<SyncTransferProgress>{{D::upload, 0, 1},   {D::upload, 1, 1},   {D::upload, 0, 2},
                                                     {D::upload, 1, 2},   {D::upload, 1, 2},   {D::upload, 2, 2},
                                                     {D::download, 0, 2}, {D::download, 1, 2}, {D::download, 1, 2},
                                                     {D::download, 2, 2}}));
  EXPECT_EQ(result.pushed, 3);
  // Three feed entries come back, but the files they name between them are two, so the downloads
  // count to 2 and not to 3.
  EXPECT_EQ(result.pulled, 3);
}

// Repeated ids are dropped within a page only: the list of references and the downloads are built
// anew for each page, so the second page fetches the file again.
TEST_F(SyncPassTest, APageNamingOneFileTwiceDownloadsItOnceAndTheNextPageAgain) {
  a.save("n1", "One", "body");
  a.withStore([](LocalNoteRepository& r) { r.addNoteAttachment("n1", "shared", "s.txt", "text/plain"); });
  a.pass();
  const Json note = server.note("ada", "n1");
  // Built from the server's own copy of the note, so the attachment it names can really be
  // downloaded.
  const Json entry = {{"kind", "note"}, {"payload", note}};
  server.clearRequests();
  // The newest script answers first.
  server.script("GET", "/v1/changes",
                ScriptedAnswer::json(200, {{"changes", {entry}}, {"next_cursor", "v1.AAAAAAAAAAI"}, {"has_more", false}}), 1);
  server.script("GET", "/v1/changes",
                ScriptedAnswer::json(200, {{"changes", {entry, entry}}, {"next_cursor", "v1.AAAAAAAAAAE"}, {"has_more", true}}),
                1);
  // Two entries on the first page and one on the second.
  EXPECT_EQ(b.pass().pulled, 3);
  int downloads = 0;
  // Finding the prefix at position 0 marks a download; the fake server's other requests have other
  // paths.
  for (const RecordedRequest& r : server.requests()) downloads += r.path.rfind("/v1/attachments/", 0) == 0;
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(view(b, "n1"), view(a, "n1"));
}

// Each bad page must be refused before applySyncPage is reached. The store is compared as a whole,
// so a moved cursor or a half-applied entry would show.
TEST_F(SyncPassTest, APageThatFailsItsChecksLeavesTheStoreAsItWas) {
  a.save("n1", "One", "body");
  a.pass();
  // The cursor the store holds now is what the case with the same cursor sends back.
  const std::string stored = *a.withStore([](LocalNoteRepository& r) { return r.syncSnapshot().cursor; });
  const Json note = server.note("ada", "n1");
  Json tooMany = note;
  tooMany["attachment_ids"] = Json::array();
  // One more than a note may name. The ids need not exist on the server, because the count is
  // checked before a download starts.
  for (int i = 0; i < 33; ++i) tooMany["attachment_ids"].push_back(newUuidV4());
  const auto pageOf = [](Json changes, Json next, Json more) {
    return Json{{"changes", std::move(changes)}, {"next_cursor", std::move(next)}, {"has_more", std::move(more)}};
  };
  // The first five cases fail in checkPage and the other four in pageReferences. An empty page
  // that promises more counts as not advancing even though its cursor is new.
  const struct {
    const char* what;
    Json page;
    std::string outcome;
  } cases[] = {
      {"empty page with more", pageOf(Json::array(), "v1.AAAAAAAAAAk", true),
       "FormatError: Non-advancing change cursor"},
      {"same cursor with more", pageOf({{{"kind", "note"}, {"payload", note}}}, stored, true),
       "FormatError: Non-advancing change cursor"},
      {"changes not a list", pageOf(Json::object(), "v1.AAAAAAAAAAk", false), "FormatError: Invalid change page"},
      {"has_more not a boolean", pageOf(Json::array(), "v1.AAAAAAAAAAk", "no"), "FormatError: Invalid change page"},
      {"an entry not a map", pageOf({{{"kind", "note"}, {"payload", note}}, 7}, "v1.AAAAAAAAAAk", false),
       "FormatError: Invalid change entry"},
      {"a payload not a map", pageOf({{{"kind", "tombstone"}, {"payload", "x"}}}, "v1.AAAAAAAAAAk", false),
       "FormatError: Invalid note change"},
      {"a candidate not a map",
       pageOf({{{"kind", "conflict"}, {"payload", {{"conflict_id", "c"}, {"candidate", 1}}}}}, "v1.AAAAAAAAAAk", false),
       "FormatError: Invalid conflict candidate"},
      {"33 ids", pageOf({{{"kind", "note"}, {"payload", tooMany}}}, "v1.AAAAAAAAAAk", false),
       "FormatError: Invalid attachment references"},
      {"an id not a text", pageOf({{{"kind", "note"}, {"payload", {{"attachment_ids", {1}}}}}}, "v1.AAAAAAAAAAk", false),
       "FormatError: Invalid attachment references"},
  };
  // Taken after a complete pass, so the binding that each failing pass repeats is in it already.
  const std::string before = dumpStore(a.store);
  for (const auto& c : cases) {
    // Good for one request, so a case cannot leak its page into the next one.
    server.script("GET", "/v1/changes", ScriptedAnswer::json(200, c.page), 1);
    EXPECT_EQ(outcomeOf([&] { a.pass(); }), c.outcome) << c.what;
    EXPECT_EQ(dumpStore(a.store), before) << c.what;
  }
}

// Both resets give the same reason and differ only in the cursor they name, which alone decides
// whether the local notes are queued again.
TEST_F(SyncPassTest, AServerRollbackRequeuesTheNotesOnlyForTheStartCursor) {
  a.save("n1", "One", "body");
  a.save("n2", "Two", "body");
  a.pass();
  const auto snapshot = [&] { return a.withStore([](LocalNoteRepository& r) { return r.syncSnapshot(); }); };
  const std::optional<std::string> cursor = snapshot().cursor;

  server.requireCursorReset("ada", "server_rollback", "v1.AAAAAAAAAAE");
  EXPECT_EQ(outcomeOf([&] { a.pass(); }), "SyncCursorResetRequiredException: Server sync history requires recovery (server_rollback)");
  // The refused reset queues nothing and keeps the old cursor.
  EXPECT_EQ(snapshot(), (SyncSnapshot{0, 0, cursor}));

  server.requireCursorReset("ada", "server_rollback", std::string(LocalNoteRepository::kSyncStartCursor));
  EXPECT_EQ(outcomeOf([&] { a.pass(); }),
            "SyncServerRollbackException: Server rollback detected; local notes were queued for review");
  // Both notes wait to be sent again, and the next pull will begin at the start of the feed.
  EXPECT_EQ(snapshot(), (SyncSnapshot{2, 0, std::string(LocalNoteRepository::kSyncStartCursor)}));
}

// B's refused text becomes a note of its own, and n1 keeps A's text on both devices.
TEST_F(SyncPassTest, AConflictReachesTheOtherDeviceAsACopyOnceKeptBoth) {
  const SyncRunResult refused = conflictOnB("n1");
  EXPECT_EQ(refused.pushed, 0);
  EXPECT_EQ(refused.conflicts, 1);
  EXPECT_EQ(statuses(b).at("n1"), NoteSyncStatus::needsAttention);
  const auto conflicts = b.withStore([](LocalNoteRepository& r) { return r.listSyncConflicts(); });
  // Fatal, because the code below uses the first element.
  ASSERT_EQ(conflicts.size(), 1u);

  // The return value is the id of the new note, which A can know only after B has pushed it and A
  // has pulled it.
  const std::string copy =
      b.withStore([&](LocalNoteRepository& r) { return r.keepBothSyncConflict(conflicts[0].conflictId); });
  server.clearRequests();
  b.pass();
  EXPECT_EQ(resolvesSent(), 1);
  EXPECT_EQ(server.conflicts("ada"), (std::vector<std::pair<std::string, std::string>>{
                                         {conflicts[0].conflictId, "kept_both"}}));
  // B pulls once more and A catches up, so that both have seen the copy and the settled conflict
  // before they are compared.
  b.pass();
  a.pass();
  EXPECT_EQ(view(a, copy).document, textDocument("from b").toJson());
  EXPECT_EQ(view(a, "n1").document, textDocument("from a").toJson());
  EXPECT_EQ(view(b, "n1").document, textDocument("from a").toJson());
  EXPECT_EQ(statuses(a), statuses(b));
}

// The resolution is written straight into the store for a conflict the server has not heard of, so
// that the server's own answer to it is 404.
TEST_F(SyncPassTest, AResolutionIsDroppedOn404AndKeptOnOtherFailures) {
  // The first pass leaves a store for the raw INSERT to write to.
  a.pass();
  rawDb(a.store).exec("INSERT INTO sync_conflict_resolutions VALUES ('c/1', 'merged')");
  const auto pending = [&] {
    return a.withStore([](LocalNoteRepository& r) { return r.pendingConflictResolutions().size(); });
  };
  server.script("POST", "/v1/conflicts/c%2F1/resolve", ScriptedAnswer::json(500, {{"detail", "x"}}), 1);
  EXPECT_EQ(outcomeOf([&] { a.pass(); }), "HttpError: Sync request failed (500)");
  // The 500 was thrown before the resolution was acknowledged, so it waits for the next pass.
  EXPECT_EQ(pending(), 1u);
  server.clearRequests();
  EXPECT_EQ(outcomeOf([&] { a.pass(); }), "ok");  // the fake server does not know it: 404
  EXPECT_EQ(pending(), 0u);
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 3u);
  // Follows the identity and the page of changes. The slash in the id arrives as %2F, so the id
  // remains one path segment.
  EXPECT_EQ(requests[2].target, "/v1/conflicts/c%2F1/resolve");
  EXPECT_EQ(requests[2].json(), Json({{"resolution", "merged"}}));
}

// The client cannot tell whether a change took effect when its answer is lost. It therefore keeps
// the change and sends it again with the same mutation id, and the note must not gain a second
// revision.
TEST_F(SyncPassTest, AMutationWhoseAnswerWasCutIsSentAgainUnderTheSameId) {
  a.save("n1", "One", "body");
  server.alter("POST", "/v1/mutations", [](ScriptedAnswer& answer) {
    // Not one byte of the body arrives, so there is no acknowledgement to read.
    answer.bodyBytesBeforeFault = 0;
    answer.bodyFault = ScriptedAnswer::BodyFault::cut;
  }, 1);
  // Only the start is compared, as the rest of a socket error's text can vary between systems.
  EXPECT_EQ(outcomeOf([&] { a.pass(); }).rfind("SocketError: ", 0), 0u);
  const SyncRunResult again = a.pass();
  EXPECT_EQ(again.pushed, 1);
  std::vector<std::string> ids;
  for (const RecordedRequest& r : server.requests()) {
    if (r.path == "/v1/mutations") ids.push_back(r.json()["mutation_id"]);
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  // Two requests, but one revision.
  EXPECT_EQ(server.note("ada", "n1")["revision"], 1);
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::synced);
}

TEST_F(SyncPassTest, TheDownloadsOfAPageShareOneDescriptor) {
  std::vector<std::string> ids;
  // 64 files fill both notes to the limit of 32 each.
  for (int i = 0; i < 64; ++i) {
    const std::string bytes = "file " + std::to_string(i);
    ids.push_back(newUuidV4());
    // The digest stored with the file is the one its bytes really have, so the download can be
    // checked against it.
    server.putAttachment("ada", ids.back(), {std::to_string(i) + ".txt", "text/plain", bytes, sha256Hex(bytes)});
  }
  scriptOnePageNaming(ids);
  a.withStore([](LocalNoteRepository&) {});  // the store file exists before the limit

  // Far fewer descriptors left than the page names files.
  int open = 0;
  // The count includes the descriptor that the directory iterator itself holds.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Leaves 24 or so descriptors for 64 files. The hard limit is passed on unchanged, since a
  // process without privileges could not raise it back.
  const rlimit lowered{static_cast<rlim_t>(open + 24), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The outcome is kept and judged only after the old limit is back, so a failure here does not
  // leave later tests short of descriptors.
  const std::string outcome = outcomeOf([&] { a.pass(); });
  ::setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(view(a, "n2").files.size(), 32u);
  // Ids 32 to 63 belong to n2, so its last file is number 63. A mix-up of positions in the shared
  // file would show in the digest.
  EXPECT_EQ(view(a, "n2").files.back(), "63.txt:" + sha256Hex("file 63"));
}

// The process's peak resident memory in KiB, as the kernel reports it.
std::int64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is six characters long. stoll skips the blanks after it and stops at the unit, so
    // a line with 5120 kB gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  // Reached when the kernel reports no such line.
  return -1;
}

TEST_F(SyncPassTest, APageOfFortyLargeFilesIsAppliedWithoutHoldingThemInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine keeps freed buffers resident";
#endif
  // Forty files of 10 MiB make 400 MiB in all, four times the rise allowed below, so keeping even
  // a good part of them in memory would fail.
  constexpr std::uint64_t kFileBytes = 10'485'760;
  std::vector<std::string> ids;
  for (std::uint64_t i = 0; i < 40; ++i) {
    Sha256 digest;
    // Hashes in steps of 1 MiB, ten to a file, so the test does not build whole files in memory
    // either.
    for (std::uint64_t at = 0; at < kFileBytes; at += 1u << 20) {
      digest.update(corvadel::testing::seededBytes(i + 1, at, 1u << 20));
    }
    ids.push_back(newUuidV4());
    // The content is left empty and a size and a seed are given instead; the seed is the same i +
    // 1 that the digest was computed from.
    server.putAttachment("ada", ids.back(),
                         {"file" + std::to_string(i) + ".bin", "application/octet-stream", "", digest.finishHex(),
                          kFileBytes, i + 1});
  }
  scriptOnePageNaming(ids);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
  const std::int64_t before = peakResidentKiB();
  // Two feed entries, n1 and n2, however many files they name.
  EXPECT_EQ(a.pass().pulled, 2);
  const std::int64_t rise = peakResidentKiB() - before;
  // Both sides are in KiB: 100 * 1024 KiB is 100 MiB.
  EXPECT_LT(rise, 100 * 1024) << "peak rose by " << rise << " KiB";
  // Shows that the files did reach the store, so the low peak does not come from skipping them.
  EXPECT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM attachments WHERE size_bytes = 10485760"), 40);
}


// The rows of the tables only the sync code writes, as dumpStore shows them.
std::string syncOwnedTables(const std::filesystem::path& store) {
  // A new table written only by the sync code belongs in this list; otherwise local edits could
  // change it unnoticed.
  static const std::set<std::string> kOwned = {
      "sync_note_state",      "sync_remote_candidates", "sync_conflict_events", "sync_binding",
      "sync_attachment_refs", "sync_reminder_backfill", "sync_label_backfill",  "sync_conflict_resolutions",
      "task_sync_cursor",     "task_remote_candidates", "task_sync_conflicts"};
  const std::string dump = dumpStore(store);
  std::string owned;
  for (std::size_t at = 0; at < dump.size();) {
    // A section ends at the newline before the next heading. For the last one find gives npos,
    // which the minimum turns into the end of the dump.
    const std::size_t next = std::min(dump.find("\n## ", at), dump.size());
    const std::string section = dump.substr(at, next - at + 1);
    // The name runs from after the three characters "## " to the end of that line: in "##
    // sync_binding" the newline is at 15, and 15 - 3 gives the 12 characters of the name.
    if (kOwned.count(section.substr(3, section.find('\n') - 3)) != 0) owned += section;
    // Steps over the newline to the next heading; after the last section this passes the end and
    // stops the loop.
    at = next + 1;
  }
  return owned;
}

// The columns of an outbox that the sync code owns, by mutation id.
std::map<std::string, std::string> syncOwnedColumns(const std::filesystem::path& store, const std::string& outbox) {
  sql::Database db = rawDb(store);
  sql::Statement rows =
      db.prepare("SELECT mutation_id, quote(expected_revision) || ':' || quote(conflict_id) FROM " + outbox);
  std::map<std::string, std::string> columns;
  while (rows.step()) columns[rows.columnText(0)] = rows.columnText(1);
  return columns;
}

TEST_F(SyncPassTest, LocalEditsThroughTheWorkerLeaveTheSyncOwnedRowsAlone) {
  // A bound store with every kind of note sync record: synced notes with a
  // file, a reminder and labels, and a conflict on n1 (a refused change
  // keeping its conflict id, a candidate and an event).
  a.save("n1", "Plan", "base");
  a.save("n2", "Other", "body");
  a.withStore([](LocalNoteRepository& r) {
    r.addNoteAttachment("n2", "kept", "kept.txt", "text/plain");
    r.setMetadata("n2", {.board = "Work", .reminderAt = kMarch1 + kDay, .tags = std::vector<std::string>{"q3"}});
  });
  a.pass();
  b.pass();
  // Here B goes first and A is refused, so the conflict lies in the store that the edits below
  // work on.
  b.save("n1", "Plan", "from b");
  b.pass();
  a.save("n1", "Plan", "from a");
  EXPECT_EQ(a.pass().conflicts, 1);
  // Fatal checks of the setup: with these tables empty, the comparisons below would hold without
  // proving anything.
  ASSERT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_outbox WHERE conflict_id IS NOT NULL"), 1);
  ASSERT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_conflict_events"), 1);
  ASSERT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_attachment_refs WHERE note_id = 'n2'"), 1);

  ManualExecutor executor;
  const LocalNoteWorker worker(a.store, executor);
  // The worker's tasks finish only while the manual executor is being run, so each call is driven
  // to its end before the next begins.
  const auto run = [&](auto task) { return runUntilComplete(executor, std::move(task)); };
  const auto edit = [&](const std::string& id, const std::string& text) {
    // Loads first, so that the save carries the revision and time the note has after the edits
    // before it.
    const LocalNote n = *run(worker.load(id));
    run(worker.save(LocalNote(id, n.title(), textDocument(text), n.revision(), n.updatedAt())));
  };
  const std::string taskId = newUuidV4();
  // The edits run in order against one store and build on each other: the reminder cleared was set
  // just before, and the completed task is the created one at revision 1.
  const struct {
    const char* what;
    std::function<void()> act;
    std::string outbox;  // where the edit queues its change
    std::string queuedColumns;
  } edits[] = {
      {"a new note", [&] { run(worker.save(LocalNote("n3", "New", textDocument("fresh")))); }, "sync_outbox",
       "NULL:NULL"},
      {"an edit of a synced note", [&] { edit("n2", "edited"); }, "sync_outbox", "NULL:NULL"},
      {"an edit of the note in conflict", [&] { edit("n1", "again"); }, "sync_outbox", "NULL:NULL"},
      {"colour, status and pin",
       [&] { run(worker.setMetadata("n2", std::string("sky"), LocalNoteStatus::archived, true)); }, "sync_outbox",
       "NULL:NULL"},
      {"reminder set", [&] { run(worker.setReminderAt("n2", kMarch1 + 2 * kDay)); }, "sync_outbox", "NULL:NULL"},
      {"reminder cleared", [&] { run(worker.setReminderAt("n2", std::nullopt)); }, "sync_outbox", "NULL:NULL"},
      {"labels", [&] { run(worker.setNoteLabels("n2", std::string("Home"), {"a", "b"})); }, "sync_outbox",
       "NULL:NULL"},
      {"file added", [&] { run(worker.addNoteAttachment("n2", "more", "more.txt", "text/plain")); }, "sync_outbox",
       "NULL:NULL"},
      {"file removed",
       [&] { run(worker.removeNoteAttachment("n2", run(worker.listNoteAttachments("n2")).at(0).attachmentId)); },
       "sync_outbox", "NULL:NULL"},
      // A task's edit always names the server revision it replaces: 0 for a
      // new task, one past the queued edit before it.
      {"task created", [&] { run(worker.saveTask(taskId, "n2", "Call back", std::nullopt, false, 0)); },
       "task_outbox", "0:NULL"},
      {"task completed", [&] { run(worker.saveTask(taskId, "n2", "Call back", kMarch1 + kDay, true, 1)); },
       "task_outbox", "1:NULL"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    // Taken again before each edit, so a difference belongs to that edit alone.
    const std::string tables = syncOwnedTables(a.store);
    const auto before = syncOwnedColumns(a.store, e.outbox);
    e.act();
    EXPECT_EQ(syncOwnedTables(a.store), tables);
    const auto after = syncOwnedColumns(a.store, e.outbox);
    int added = 0;
    for (const auto& [mutationId, columns] : after) {
      // A row that was there before must keep its revision and conflict id; a new one must have
      // exactly the columns listed for the edit.
      const auto old = before.find(mutationId);
      if (old == before.end()) {
        ++added;
        EXPECT_EQ(columns, e.queuedColumns) << mutationId;
      } else {
        EXPECT_EQ(columns, old->second) << mutationId;
      }
    }
    // Each edit queues one change of its own instead of rewriting one that already waits.
    EXPECT_EQ(added, 1);
  }
  // The refused change still carries its conflict after all of them.
  EXPECT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_outbox WHERE conflict_id IS NOT NULL"), 1);
  // The later edits of n1 must not make the conflict look settled.
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::needsAttention);
}

// The mutation requests the server received, as (note id, title, expected
// revision, mutation id) in order.
std::vector<std::vector<std::string>> mutationsSent(const FakeSyncServer& server) {
  std::vector<std::vector<std::string>> sent;
  for (const RecordedRequest& r : server.requests()) {
    if (r.path != "/v1/mutations") continue;
    const Json body = r.json();
    // dump() turns the numeric revision into text, so revision 1 appears as "1" among the other
    // strings.
    sent.push_back({body["note_id"], body["title"], body["expected_revision"].dump(), body["mutation_id"]});
  }
  return sent;
}

TEST_F(SyncPassTest, ADownloadCutMidBodyLeavesThePageForTheNextPass) {
  const std::string bytes = corvadel::testing::seededBytes(3, 0, 200'000);
  b.pass();  // binds b's store
  a.save("n1", "Files", "body");
  a.withStore([&](LocalNoteRepository& r) { r.addNoteAttachment("n1", bytes, "big.bin", "application/octet-stream"); });
  a.pass();
  // The fault is tied to the path of this one file, so the id is taken from the server first.
  const std::string id = server.note("ada", "n1")["attachment_ids"].at(0);
  server.alter("GET", "/v1/attachments/" + id, [](ScriptedAnswer& answer) {
    // 70,000 of 200,000 bytes arrive, so the break falls inside the body after part of it has been
    // received.
    answer.bodyBytesBeforeFault = 70'000;
    answer.bodyFault = ScriptedAnswer::BodyFault::cut;
  }, 1);
  const std::string before = dumpStore(b.store);
  EXPECT_EQ(outcomeOf([&] { b.pass(); }).rfind("SocketError: ", 0), 0u);
  // Neither the cursor nor a note may have changed: the page is applied only once its downloads
  // are complete.
  EXPECT_EQ(dumpStore(b.store), before);
  // The whole feed again, from the cursor the cut pass left.
  EXPECT_EQ(b.pass().pulled, static_cast<std::int64_t>(server.feedLength("ada")));
  EXPECT_EQ(view(b, "n1"), view(a, "n1"));
  EXPECT_EQ(statuses(b).at("n1"), NoteSyncStatus::synced);
}

TEST_F(SyncPassTest, AnUploadStalledPastItsLimitStaysQueuedWithItsExpectedRevision) {
  // A's limit of 300 ms is well below the 3 seconds the scripted answer waits, so the timeout
  // comes first.
  a.timeouts.response = std::chrono::milliseconds(300);
  a.save("n1", "One", "body");
  a.pass();
  a.save("n1", "Two", "body");
  ScriptedAnswer stalled = ScriptedAnswer::json(200, {{"detail", "late"}});
  stalled.delayBeforeHead = std::chrono::seconds(3);
  // The scripted answer stands in for the server's own handling, so the resent change is what
  // brings the note to revision 2.
  server.script("POST", "/v1/mutations", stalled, 1);
  server.clearRequests();
  const std::string outcome = outcomeOf([&] { a.pass(); });
  EXPECT_EQ(outcome.rfind("TimeoutError: ", 0), 0u) << outcome;
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::waitingToSync);
  EXPECT_EQ(a.pass().pushed, 1);
  const auto sent = mutationsSent(server);
  ASSERT_EQ(sent.size(), 2u);
  // The whole row is equal, the mutation id included: the second pass sends the very same change.
  EXPECT_EQ(sent[0], sent[1]);
  // The first pass left the note at revision 1, and the timeout must not have lost that number.
  EXPECT_EQ(sent[1][2], "1");
  EXPECT_EQ(server.note("ada", "n1")["revision"], 2);
  EXPECT_EQ(server.note("ada", "n1")["title"], "Two");
}

TEST_F(SyncPassTest, WhileTheServerIsDownEditsQueueAndGoOutInOrderAfterItReturns) {
  a.save("n1", "One", "body");
  a.pass();
  server.clearRequests();
  server.stop();
  // Puts "offline" or "online" in front of the outcome, so one comparison covers both the
  // exception and how isOfflineFailure sorts it.
  const auto failure = [&] {
    try {
      a.pass();
    } catch (const std::exception& error) {
      // The bare throw raises the exception being handled once more so that outcomeOf can describe
      // it; this works only inside the catch.
      return std::string(isOfflineFailure(error) ? "offline " : "online ") + outcomeOf([&] { throw; });
    }
    return std::string("ok");
  };
  a.save("n1", "One edited", "body");
  EXPECT_EQ(failure().rfind("offline SocketError: ", 0), 0u);
  a.save("n2", "Two", "body");
  a.save("n1", "One again", "body");
  EXPECT_EQ(failure().rfind("offline SocketError: ", 0), 0u);
  // Two edits of n1 and one of n2. The failed passes neither dropped a change nor merged two.
  EXPECT_EQ(a.withStore([](LocalNoteRepository& r) { return r.syncSnapshot().pending; }), 3);

  server.listenAgain();
  EXPECT_EQ(a.pass().pushed, 3);
  std::vector<std::vector<std::string>> order;
  for (auto m : mutationsSent(server)) order.push_back({m[0], m[1], m[2]});
  // Oldest first across notes. The first edit of n1 replaces revision 1 and becomes 2, so the
  // second expects 2; n2 is new to the server and expects 0.
  EXPECT_EQ(order, (std::vector<std::vector<std::string>>{
                       {"n1", "One edited", "1"}, {"n2", "Two", "0"}, {"n1", "One again", "2"}}));
  b.pass();
  EXPECT_EQ(view(b, "n1"), view(a, "n1"));
  EXPECT_EQ(view(b, "n2"), view(a, "n2"));
}

TEST_F(SyncPassTest, AServerStoppedMidPassLeavesTheChangeQueuedForTheNextPass) {
  a.save("n1", "Files", "body");
  a.withStore([](LocalNoteRepository& r) {
    r.addNoteAttachment("n1", "one", "1.txt", "text/plain");
    r.addNoteAttachment("n1", "two", "2.txt", "text/plain");
  });
  a.pass();
  // Two more changes are queued, naming three and four files.
  a.withStore([](LocalNoteRepository& r) {
    r.addNoteAttachment("n1", "three", "3.txt", "text/plain");
    r.addNoteAttachment("n1", "four", "4.txt", "text/plain");
  });
  bool stopped = false;
  // Gone after the first of the two new files went up.
  const std::string outcome = outcomeOf([&] {
    a.pass([&](const SyncTransferProgress& p) {
      // A total of 4 picks the second queued change, so the one with three files has been sent by
      // then. The report 1/4 comes twice, after the first file and before the second, and the flag
      // stops the server only once.
      if (!stopped && p.direction == SyncTransferDirection::upload && p.done == 1 && p.total == 4) {
        stopped = true;
        server.stop();
      }
    });
  });
  // Without this, a pass that failed for another reason could pass as the planned stop.
  ASSERT_TRUE(stopped);
  EXPECT_EQ(outcome.rfind("SocketError: ", 0), 0u) << outcome;
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::waitingToSync);
  server.listenAgain();
  a.pass();
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::synced);
  b.pass();
  EXPECT_EQ(view(b, "n1"), view(a, "n1"));
  EXPECT_EQ(view(b, "n1").files.size(), 4u);
}

// Passes run on one thread while the worker saves on another, both on the same store. Neither a
// save nor a pass may fail, and the last text of each note must win everywhere.
TEST_F(SyncPassTest, SavesThroughTheWorkerDuringPassesAreAllSynced) {
  std::atomic<bool> saving{true};
  std::atomic<int> passes{0};
  std::thread syncing([&] {
    while (saving) {
      EXPECT_EQ(outcomeOf([&] { a.pass(); }), "ok");
      ++passes;
    }
  });
  ManualExecutor executor;
  const LocalNoteWorker worker(a.store, executor);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      const std::string id = "n" + std::to_string(i);
      // Loaded afresh each time, because a pass on the other thread may have changed the stored
      // note since the last round.
      const std::optional<LocalNote> stored = runUntilComplete(executor, worker.load(id));
      runUntilComplete(executor, worker.save(LocalNote(id, "Note " + std::to_string(i),
                                                       textDocument("round " + std::to_string(round)),
                                                       stored ? stored->revision() : 0,
                                                       stored ? stored->updatedAt() : std::nullopt)));
    }
  }
  saving = false;
  // The thread uses device a and the local variables, so it must have ended before the main thread
  // makes its own passes.
  syncing.join();
  // Shows that passes really ran beside the saves.
  EXPECT_GT(passes.load(), 0);
  // Sends what was saved after the thread's last pass had finished pushing.
  a.pass();
  b.pass();
  for (int i = 0; i < 8; ++i) {
    const std::string id = "n" + std::to_string(i);
    SCOPED_TRACE(id);
    // The rounds count from 0, so 2 is the last one.
    EXPECT_EQ(view(a, id).document, textDocument("round 2").toJson());
    EXPECT_EQ(view(b, id), view(a, id));
    EXPECT_EQ(server.note("ada", id)["document"], textDocument("round 2").toJson());
  }
  EXPECT_EQ(statuses(a), statuses(b));
  EXPECT_EQ(a.withStore([](LocalNoteRepository& r) { return r.syncSnapshot().pending; }), 0);
}

TEST_F(SyncPassTest, AMergedConflictReachesTheOtherDeviceAndClearsItsEvent) {
  EXPECT_EQ(conflictOnB("n2").conflicts, 1);
  a.pass();  // the conflict entry of B's refused change reaches A too
  EXPECT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_conflict_events"), 1);
  EXPECT_EQ(statuses(a).at("n2"), NoteSyncStatus::needsAttention);
  const auto reviews = b.withStore([](LocalNoteRepository& r) { return r.listSyncConflicts(); });
  ASSERT_EQ(reviews.size(), 1u);
  // Fatal, as the merge below is possible only for a conflict that allows it.
  ASSERT_TRUE(reviews[0].canMerge());
  b.withStore([&](LocalNoteRepository& r) {
    // Names the local revision that was reviewed along with the merged text.
    r.mergeSyncConflict(reviews[0].conflictId, textDocument("from a and b"), "Plan merged", reviews[0].localRevision);
  });
  server.clearRequests();
  b.pass();
  // A second pass sends no further resolution, since the first one acknowledged it; hence the
  // single one counted next.
  b.pass();
  EXPECT_EQ(resolvesSent(), 1);
  EXPECT_EQ(server.conflicts("ada"),
            (std::vector<std::pair<std::string, std::string>>{{reviews[0].conflictId, "merged"}}));
  // A pulls the merged note and, through the server's list of resolved conflicts, also drops its
  // own event for it.
  a.pass();
  EXPECT_EQ(view(a, "n2").title, "Plan merged");
  EXPECT_EQ(view(a, "n2").document, textDocument("from a and b").toJson());
  EXPECT_EQ(view(b, "n2"), view(a, "n2"));
  EXPECT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_conflict_events"), 0);
  EXPECT_EQ(statuses(a), (std::map<std::string, NoteSyncStatus>{{"n2", NoteSyncStatus::synced}}));
  EXPECT_EQ(statuses(b), statuses(a));
}

NoteDocument styledDocument(const std::string& text) {
  // One bold run is enough to make the document count as styled for the fake server's refusal.
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text, NoteMarks{{"bold", true}})})});
}

TEST_F(SyncPassTest, ATextStyleRefusalHoldsBackThatNoteAndItsLaterChangesOnly) {
  a.withStore([](LocalNoteRepository& r) { r.save(LocalNote("n1", "Styled", styledDocument("one"))); });
  a.save("n2", "Plain", "two");
  server.refuseTextStyles(a.deviceId, {"Old phone"});
  const SyncRunResult held = a.pass();
  // n1 is refused and held, and the loop goes on to n2 instead of ending the pass.
  EXPECT_EQ(held.pushed, 1);
  EXPECT_EQ(held.blockedNotes, 1);
  EXPECT_EQ(held.blockedDevices, std::vector<std::string>{"Old phone"});
  EXPECT_EQ(held.pending, 1);
  EXPECT_EQ(server.note("ada", "n2")["title"], "Plain");

  // A later plain change of the held note waits behind the styled one.
  a.save("n1", "Styled", "now plain");
  a.save("n2", "Plain v2", "two");
  server.clearRequests();
  const SyncRunResult again = a.pass();
  EXPECT_EQ(again.pushed, 1);
  EXPECT_EQ(again.blockedNotes, 1);
  // Both changes of n1 wait, though it is counted as one blocked note.
  EXPECT_EQ(again.pending, 2);
  const auto sent = mutationsSent(server);
  // The styled change is tried again in each pass. Once refused, the later plain change of n1 is
  // not sent, although it has no style in it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{sent[0][0], sent[0][1]}), (std::vector<std::string>{"n1", "Styled"}));
  EXPECT_EQ((std::vector<std::string>{sent[1][0], sent[1][1]}), (std::vector<std::string>{"n2", "Plain v2"}));
  // A note the server does not know reads as null: no part of n1 got through.
  EXPECT_EQ(server.note("ada", "n1"), nullptr);
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::waitingToSync);

  server.refuseTextStyles(a.deviceId, {});
  const SyncRunResult freed = a.pass();
  // Both changes of n1 go out, in the order they were made, so the plain text is the final one.
  EXPECT_EQ(freed.pushed, 2);
  EXPECT_EQ(freed.blockedNotes, 0);
  EXPECT_EQ(freed.blockedDevices, std::vector<std::string>{});
  b.pass();
  EXPECT_EQ(view(b, "n1"), view(a, "n1"));
  EXPECT_EQ(view(b, "n1").document, textDocument("now plain").toJson());
}

TEST_F(SyncPassTest, TwoRefusalsInOnePassLeaveTheSecondDeviceList) {
  a.save("n1", "One", "body");
  a.save("n2", "Two", "body");
  const auto refusal = [](std::vector<std::string> devices) {
    // The refusal is a 409 whose detail holds this code and the devices; the client turns it into
    // the exception that runOnce catches.
    return ScriptedAnswer::json(409, {{"detail", {{"code", "devices_need_update"}, {"devices", std::move(devices)}}}});
  };
  // The newest script answers first.
  server.script("POST", "/v1/mutations", refusal({"Tablet", "Phone"}), 1);
  server.script("POST", "/v1/mutations", refusal({"Phone"}), 1);
  const SyncRunResult held = a.pass();
  EXPECT_EQ(held.pushed, 0);
  EXPECT_EQ(held.blockedNotes, 2);
  // n1 is answered with the one phone and n2 with both devices, and the second list replaces the
  // first.
  EXPECT_EQ(held.blockedDevices, (std::vector<std::string>{"Tablet", "Phone"}));
  EXPECT_EQ(held.pending, 2);
}

// A device receives its own accepted change back in the feed. That must neither rewrite the note
// nor raise a conflict, even when a newer edit is already waiting.
TEST_F(SyncPassTest, APassSkipsTheEchoOfItsOwnChanges) {
  a.save("n1", "One", "body");
  const LocalNote saved = *a.withStore([](LocalNoteRepository& r) { return r.load("n1"); });
  const SyncRunResult first = a.pass();
  EXPECT_EQ(first.pushed, 1);
  EXPECT_EQ(first.pulled, 1);  // the page carried the accepted change back
  // Equal to the note as saved before the pass, so neither the acknowledgement nor the echo
  // altered it.
  EXPECT_EQ(a.withStore([](LocalNoteRepository& r) { return r.load("n1"); }), saved);
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::synced);

  // The echo arrives while a newer edit, saved as the page was on its way,
  // is queued: no server version is kept beside it, and it goes next pass.
  a.save("n1", "One v2", "body");
  // The callback runs while the server prepares its answer, so the edit lands after the push loop
  // has ended and before the page is applied.
  server.alter("GET", "/v1/changes", [&](ScriptedAnswer&) { a.save("n1", "One v3", "body"); }, 1);
  const SyncRunResult second = a.pass();
  // Only v2 went out; v3 came too late for this pass's push and is sent by the next one.
  EXPECT_EQ(second.pushed, 1);
  EXPECT_EQ(second.pulled, 1);
  EXPECT_EQ(second.conflicts, 0);
  EXPECT_EQ(queryInt(a.store, "SELECT COUNT(*) FROM sync_remote_candidates"), 0);
  EXPECT_EQ(a.withStore([](LocalNoteRepository& r) { return r.load("n1"); })->title(), "One v3");
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::waitingToSync);
  EXPECT_EQ(a.pass().pushed, 1);
  EXPECT_EQ(statuses(a).at("n1"), NoteSyncStatus::synced);
  EXPECT_EQ(server.note("ada", "n1")["title"], "One v3");
}

}  // namespace
}  // namespace corvadel::sync
