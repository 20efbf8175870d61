/*
 * Answers GET requests on loopback from a table of replies keyed by path, with optional delay,
 * pacing and stalling. Handlers run on the library's threads and share the table and the ending
 * flag with the test under one mutex. Their waits all go through waitOrEnd, so the destructor can
 * wake them before it joins.
 */
#include "testing/core/fake_update_server.h"

#include <httplib.h>

namespace corvadel::testing {

using namespace std::chrono_literals;

FakeUpdateServer::FakeUpdateServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_max_count(1);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    answer(request.path, response);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The wait below keeps a quick destructor from calling stop() before the server runs, which
  // would leave the join hanging.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

FakeUpdateServer::~FakeUpdateServer() {
  {
    // Set under the mutex so that a handler about to sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

void FakeUpdateServer::serve(const std::string& path, UpdateServerReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

bool FakeUpdateServer::waitOrEnd(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return released_.wait_for(lock, delay, [this] { return ending_; });
}

void FakeUpdateServer::answer(const std::string& path, httplib::Response& response) {
  ++requests_;
  UpdateServerReply reply;
  {
    std::lock_guard lock(mutex_);
    auto found = replies_.find(path);
    if (found == replies_.end()) {
      response.status = 404;
      return;
    }
    // Copied so that the lock is released before waitOrEnd takes the same mutex.
    reply = found->second;
  }
  if (reply.delay > 0ms && waitOrEnd(reply.delay)) return;
  response.status = reply.status;
  if (!reply.location.empty()) response.set_header("Location", reply.location);
  if (!reply.stallAfter && reply.paceBytes == 0) {
    response.set_content(reply.body, "application/octet-stream");
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  // With a 10-byte body, stallAfter 4 and paceBytes 3, pieces of 3 and 1 bytes go out, then the
  // stall begins.
  const std::size_t sendable = reply.stallAfter.value_or(body->size());
  const std::size_t piece = reply.paceBytes ? reply.paceBytes : body->size();
  const std::chrono::milliseconds pause = reply.paceDelay;
  response.set_content_provider(
      body->size(), "application/octet-stream",
      [this, body, sendable, piece, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < sendable) {
          // Ending the server while pacing ends the body too.
          if (offset > 0 && pause > 0ms && waitOrEnd(pause)) return false;
          sink.write(body->data() + offset, std::min(piece, sendable - offset));
          return true;
        }
        waitOrEnd(60s);
        return false;
      });
}

}  // namespace corvadel::testing
