// A loopback HTTP server, started once per process, that answers every
// request with the status and body the current fuzz case chose, so the sync
// clients read hostile answers through their real transport.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "fuzz/fuzz_support.h"

namespace corvadel::fuzz {

class LoopbackAnswer {
 public:
  static LoopbackAnswer& instance() {
    static LoopbackAnswer* server = new LoopbackAnswer();  // lives until exit; its thread too
    return *server;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The first byte picks the status; the rest is the body.
  void set(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<int, 8> statuses = {200, 200, 204, 201, 401, 409, 400, 500};
    std::lock_guard lock(mutex_);
    status_ = size ? statuses[data[0] % statuses.size()] : 200;
    body_ = size ? std::string(textOf(data + 1, size - 1)) : std::string();
  }

 private:
  LoopbackAnswer() {
    const auto answer = [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.status = status_;
      response.set_content(body_, "application/json");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    server_.Delete(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) broken("no loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

}  // namespace corvadel::fuzz
