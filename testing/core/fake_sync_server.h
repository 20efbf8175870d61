// A sync server on 127.0.0.1 for tests: speaks the sign-in, renewal,
// sign-out and device endpoints of the sync protocol over plain HTTP, records
// every request with its headers and body, and can be told to answer any
// request with a scripted answer instead: any status, any body (malformed
// ones too), extra headers, a delay before the head, or a body that stalls
// or is cut off part-way.
//
// One server per test: the constructor listens on a free port and serves on
// background threads; the destructor wakes every delayed or stalled answer,
// stops and joins. All members are safe to call from the test thread while
// requests are being served.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/json.h"

namespace corvadel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent, percent-encoding intact
  std::string path;    // `target` up to "?"
  std::string query;   // `target` after "?", or empty
  HeaderList headers;  // names in lower case
  std::string body;

  // The first value of a header, name compared in lower case.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON; throws when it is none.
  Json json() const;
};

// An answer the test dictates.
struct ScriptedAnswer {
  enum class BodyFault {
    stall,  // keep the connection open and send nothing more
    cut,    // close the connection
  };

  int status = 200;
  std::string body{};  // sent as given, announced with its full length
  std::string contentType = "application/json";
  HeaderList headers{};
  // Wait this long before sending the head.
  std::chrono::milliseconds delayBeforeHead{0};
  // When set, send only this many bytes of the body, then apply `bodyFault`.
  std::optional<std::size_t> bodyBytesBeforeFault{};
  BodyFault bodyFault = BodyFault::stall;
  // When set, send the body in pieces of this many bytes with `chunkPause`
  // between them.
  std::size_t chunkBytes = 0;
  std::chrono::milliseconds chunkPause{0};

  static ScriptedAnswer json(int status, const Json& body);
};

// A signed-in device: one live session of an account.
struct FakeDevice {
  std::string deviceId;
  std::string deviceName;
  std::string username;
  std::string accessToken;
  std::int64_t accessExpiresAt = 0;
  std::optional<std::string> refreshToken;
  std::optional<std::int64_t> refreshExpiresAt;
  std::int64_t signedInAt = 0;
  std::int64_t lastSeenAt = 0;
  std::optional<bool> supportsDeleteForever;
};

class FakeSyncServer {
 public:
  FakeSyncServer();
  ~FakeSyncServer();
  FakeSyncServer(const FakeSyncServer&) = delete;
  FakeSyncServer& operator=(const FakeSyncServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  int port() const;

  // Answers requests with `method` whose raw path equals `path` with `answer`
  // instead of the server's own: the next `times` of them, or all of them
  // when `times` is 0. The newest script for a request wins.
  void script(std::string method, std::string path, ScriptedAnswer answer, int times = 0);
  void clearScripts();

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // Accounts and their sessions.
  void addUser(const std::string& username, const std::string& password);
  // Whether sign-in grants a refresh token (renewal always does).
  void setIssueRefreshTokens(bool issue);
  void setTokenLifetimes(std::chrono::seconds access, std::chrono::seconds refresh);
  // Signs a device in without a request, as another computer would.
  FakeDevice signIn(const std::string& username, const std::string& deviceName);
  void setSupportsDeleteForever(const std::string& deviceId, std::optional<bool> supports);
  std::vector<FakeDevice> devices() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvadel::testing
