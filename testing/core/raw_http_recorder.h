// A server on loopback that keeps every request exactly as it arrived on the
// wire (the fake sync server's HTTP library decodes header values), hands
// the connection to `answer` (if any) and then drops it. As a proxy it shows
// what would have passed through it.
//
// Serves one connection at a time on a thread of its own; the destructor
// stops and joins it. Members are safe to call from the test thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvadel::testing {

class RawHttpRecorder {
 public:
  struct Request {
    std::string head;  // request line and header lines, each ending in CRLF
    std::string body;  // as many bytes as Content-Length announced
    std::string firstLine() const { return head.substr(0, head.find("\r\n")); }
  };

  explicit RawHttpRecorder(std::function<void(int connection)> answer = {});
  ~RawHttpRecorder();
  RawHttpRecorder(const RawHttpRecorder&) = delete;
  RawHttpRecorder& operator=(const RawHttpRecorder&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const;
  std::vector<std::string> firstLines() const;

 private:
  void serve();

  std::function<void(int)> answer_;
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace corvadel::testing
