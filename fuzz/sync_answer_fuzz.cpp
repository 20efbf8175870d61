// Answers to the sync client's requests, read from a loopback server over the
// real HTTP transport: the envelope of every request (statuses, conflict
// details on the change feeds, mutations and purge) and the device list.
#include <cstdint>
#include <string_view>

#include "core/sync/local_sync_client.h"
#include "fuzz/loopback_answer.h"

namespace corvadel::sync {

// The envelope is private to the client; the harness reaches it as the tests do.
struct LocalSyncClientTestAccess {
  static Json request(const LocalSyncClient& client, std::string_view method, std::string_view path) {
    HttpClient http = client._httpClient();
    return client._request(http, method, path);
  }
};

}  // namespace corvadel::sync

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LoopbackAnswer& server = fuzz::LoopbackAnswer::instance();
  server.set(data, size);
  const std::string folder = fuzz::scratchFolder().string();
  const sync::LocalSyncClient client(folder + "/store.db", server.url(), "a1");

  fuzz::readsOrRefuses([&] { client.listDevices(); });
  static constexpr std::string_view paths[] = {"/v1/changes", "/v1/tasks/changes", "/v1/mutations",
                                                "/v1/notes/purge"};
  for (const std::string_view path : paths) {
    fuzz::readsOrRefuses([&] {
      const Json answer = sync::LocalSyncClientTestAccess::request(client, "POST", path);
      fuzz::check(answer.is_object(), "sync answer that is no object accepted");
    });
  }
  return 0;
}
