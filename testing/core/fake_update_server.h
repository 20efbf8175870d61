// An update server on 127.0.0.1 (cpp-httplib) that answers GET requests from
// a table of replies by path and counts the requests it receives. Paths
// without a reply answer 404. Thread-safe: replies may change while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace corvadel::testing {

// What the server answers on one path.
struct UpdateServerReply {
  int status = 200;
  std::string body;
  // Waits this long before sending the response head.
  std::chrono::milliseconds delay{0};
  // Sends only this many bytes of `body`, then stops sending until the
  // server ends, with the full length announced.
  std::optional<std::size_t> stallAfter;
  // Sends `body` in pieces of this many bytes with `paceDelay` between them.
  std::size_t paceBytes = 0;
  std::chrono::milliseconds paceDelay{0};
  std::string location;  // sent with a redirect status
};

class FakeUpdateServer {
 public:
  // The manifest's path and the release downloads' prefix on the server.
  static constexpr const char* kManifestPath = "/brisklane/corvadel-updates/raw/branch/main/update.json";
  static constexpr const char* kReleasePath = "/brisklane/corvadel-updates/releases/download/";

  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return root() + path; }

  void serve(const std::string& path, UpdateServerReply reply);

  int requests() const { return requests_.load(); }

 private:
  // Waits until `delay` has passed or the server ends; true when it ended.
  bool waitOrEnd(std::chrono::milliseconds delay);
  void answer(const std::string& path, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool ending_ = false;
  std::map<std::string, UpdateServerReply> replies_;
};

}  // namespace corvadel::testing
