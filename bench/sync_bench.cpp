// The notes pass against the test server on loopback: pulling a feed of
// notes (documents of a few blocks, some with reminders and labels) into an
// empty store, with the time the pages take to fetch alone printed beside
// the whole pass (the rest is the store steps), then an incremental pass
// with nothing changed and an idle notes-and-task pass, each as the median
// of repeated runs. Figures only; nothing is asserted.
//
//   sync_bench [notes] (default: 15000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "core/sync/http_client.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_wire.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/temp_dir.h"

namespace {

using namespace corvadel;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

Json notePayload(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "note-%06d", i);
  std::vector<NoteBlock> blocks;
  blocks.emplace_back("h", NoteBlockKind::heading, std::vector<NoteRun>{NoteRun("Note " + std::to_string(i))});
  blocks.emplace_back("p", NoteBlockKind::paragraph,
                      std::vector<NoteRun>{NoteRun("Some words about the plan for item "), NoteRun(std::to_string(i))});
  blocks.emplace_back("c", NoteBlockKind::checklist, std::vector<NoteRun>{NoteRun("Follow up")}, i % 2 == 0);
  Json payload{{"note_id", id},
               {"revision", 1},
               {"title", "Note " + std::to_string(i)},
               {"document", NoteDocument(std::move(blocks)).toJson()},
               {"status", "active"},
               {"color", "yellow"},
               {"reminder_at", i % 10 == 0 ? Json("2030-01-01T09:00:00Z") : Json(nullptr)},
               {"attachment_ids", Json::array()}};
  if (i % 7 == 0) {
    payload["board"] = "Work";
    payload["tags"] = {"plan", "q3"};
  }
  return payload;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 15000;
  testing::TempDir dir;
  testing::FakeSyncServer server;
  server.addUser("bench", "pw");
  const testing::FakeDevice device = server.signIn("bench", "Bench");
  for (int i = 0; i < notes; ++i) server.putNote("bench", notePayload(i));

  // The pages alone, fetched as the pass asks for them.
  auto start = SteadyClock::now();
  {
    sync::HttpClient http(std::chrono::seconds(10));
    std::string cursor;
    for (bool more = true; more;) {
      std::string url = server.url() + "/v1/changes?limit=100";
      if (!cursor.empty()) url += "&cursor=" + cursor;
      const sync::HttpResponse page =
          http.send({.method = "GET", .url = url, .headers = {sync::bearerHeader(device.accessToken)}});
      const Json answer = Json::parse(page.body);
      cursor = answer["next_cursor"].get<std::string>();
      more = answer["has_more"].get<bool>();
    }
  }
  const double requests = secondsSince(start);

  const sync::LocalSyncClient client((dir.path() / "notes.db").string(), server.url(), device.accessToken);
  start = SteadyClock::now();
  const sync::SyncRunResult pulled = client.runOnce();
  const double whole = secondsSince(start);
  std::printf("pull of %lld notes into an empty store: %.2f s (pages alone %.2f s, store steps about %.2f s)\n",
              static_cast<long long>(pulled.pulled), whole, requests, whole - requests);

  std::vector<double> incremental;
  for (int run = 0; run < 20; ++run) {
    start = SteadyClock::now();
    client.runOnce();
    incremental.push_back(secondsSince(start) * 1000);
  }
  std::sort(incremental.begin(), incremental.end());
  std::printf("incremental pass with nothing changed: median %.1f ms (fastest %.1f, slowest %.1f) of 20\n",
              incremental[10], incremental.front(), incremental.back());

  // As the Manager runs one: the notes pass, then the task pass told the
  // notes are synced.
  client.runTasksOnce(true);  // the first stores the task cursor
  std::vector<double> idle;
  for (int run = 0; run < 20; ++run) {
    start = SteadyClock::now();
    client.runOnce();
    client.runTasksOnce(true);
    idle.push_back(secondsSince(start) * 1000);
  }
  std::sort(idle.begin(), idle.end());
  std::printf("idle notes-and-task pass: median %.1f ms (fastest %.1f, slowest %.1f) of 20\n", idle[10],
              idle.front(), idle.back());
  return 0;
}
