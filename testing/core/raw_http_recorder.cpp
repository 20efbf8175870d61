/*
 * Listens on a loopback port and records what clients send, one request per connection. A
 * background thread runs serve(), which takes connections one after another, stores the request,
 * lets the callback answer and then closes. The mutex guards the list shared with the test's
 * thread, and readers get a copy.
 */
#include "testing/core/raw_http_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvadel::testing {
namespace {

// The leading line break keeps the search off the request line. Without either spelling the result
// is 0, so no body is waited for.
std::size_t announcedLength(const std::string& head) {
  for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    const std::size_t at = head.find(name);
    if (at != std::string::npos) return std::stoul(head.substr(at + std::char_traits<char>::length(name)));
  }
  return 0;
}

}  // namespace

RawHttpRecorder::RawHttpRecorder(std::function<void(int connection)> answer) : answer_(std::move(answer)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("raw HTTP recorder could not listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket is listening and nothing after it can throw.
  thread_ = std::thread([this] { serve(); });
}

RawHttpRecorder::~RawHttpRecorder() {
  ::shutdown(socket_, SHUT_RDWR);
  // The shutdown makes a waiting accept fail on Linux, which ends serve(). Joining before the
  // close keeps the thread off a closed descriptor.
  thread_.join();
  ::close(socket_);
}

std::vector<RawHttpRecorder::Request> RawHttpRecorder::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> RawHttpRecorder::firstLines() const {
  std::vector<std::string> lines;
  for (const Request& request : requests()) lines.push_back(request.firstLine());
  return lines;
}

void RawHttpRecorder::serve() {
  for (;;) {
    const int connection = ::accept(socket_, nullptr, nullptr);
    if (connection < 0) return;
    std::string received;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
      if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
        // For "POST / HTTP/1.1", "Content-Length: 5" and "hello", the head ends at 34, so 34 + 4 +
        // 5 = 43 bytes are wanted.
        wanted = headEnd + 4 + announcedLength(received.substr(0, headEnd + 2));
      }
      if (headEnd != std::string::npos && received.size() >= wanted) break;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    request.head = received.substr(0, headEnd == std::string::npos ? received.size() : headEnd + 2);
    if (headEnd != std::string::npos) request.body = received.substr(headEnd + 4);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before the answer, so a client that has its reply finds its request listed.
      requests_.push_back(std::move(request));
    }
    if (answer_) answer_(connection);
    ::close(connection);
  }
}

}  // namespace corvadel::testing
