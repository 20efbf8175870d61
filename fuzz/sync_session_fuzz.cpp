// Sign-in and renewal answers, read by the session client from a loopback
// server over its real HTTP transport. A granted session carries a usable
// token: no line break or NUL that would break every later request.
#include <cstdint>

#include "core/sync/local_sync_session_client.h"
#include "fuzz/loopback_answer.h"

using namespace corvadel;

namespace {

void checkToken(const std::string& token) {
  fuzz::check(!token.empty() && token.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
              "session token cannot be sent");
}

void checkSession(const sync::SyncSession& session) {
  checkToken(session.accessToken);
  if (session.refreshToken) checkToken(*session.refreshToken);
  fuzz::check(session.refreshToken.has_value() == session.refreshExpiresAt.has_value(),
              "refresh token and its expiry apart");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LoopbackAnswer& server = fuzz::LoopbackAnswer::instance();
  server.set(data, size);
  const sync::LocalSyncSessionClient client(server.url());
  fuzz::readsOrRefuses([&] { checkSession(client.login("reader", "secret", "Fuzz device")); });
  fuzz::readsOrRefuses([&] {
    const sync::SyncSession session = client.refresh("r1");
    fuzz::check(session.refreshToken.has_value(), "renewal without a refresh token");
    checkSession(session);
  });
  fuzz::readsOrRefuses([&] { client.logout("a1", std::string("r1")); });
  return 0;
}
