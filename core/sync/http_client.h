// A blocking HTTP client for the exchanges of one sync operation.
//
// One `HttpClient` serves one operation: it owns one libcurl easy handle (and
// the connections it opened), is used for every request of that operation in
// turn, and drops every connection when it is destroyed, whether the
// operation succeeded or failed. Redirects are never followed (a 3xx answer is
// returned like any other), TLS peers and host names are always verified, and
// the request path is sent exactly as given.
//
// A loopback server is always reached directly: a proxy named in the
// environment (http_proxy and the like) would otherwise receive the bearer
// token and passwords of a plain HTTP exchange. Other servers go through the
// environment's proxy as libcurl finds it.
//
// Three limits apply to each request, each measured on its own: connecting
// (including the TLS handshake), from sending the request to the end of the
// answer's head, and reading the body (either the whole body, or the longest
// pause between two pieces of it).
//
// Threading: blocks the calling thread; never call it on the GTK main thread.
// An instance is used by one thread at a time; distinct instances share
// nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/sync_errors.h"

namespace corvadel::sync {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest answer body read; far above any JSON answer of the protocol.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;

enum class BodyLimit {
  whole,  // the whole body must arrive within the body time-out
  idle,   // no pause between two pieces of the body may exceed it
};

struct HttpResponse;

// Takes an answer's body in place of HttpResponse::body, so that a large one
// need not be held in memory. `begin` sees the final head (status and
// headers, the body still empty) before any piece of the body; `write` takes
// the pieces in order. A failure thrown by either stops the transfer at once
// and passes out of HttpClient::send unchanged.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  virtual void begin(const HttpResponse& head) = 0;
  virtual void write(std::string_view piece) = 0;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;     // absolute; sent as is
  Headers headers{};   // values must not contain CR, LF or NUL
  std::optional<std::string> body{};  // raw bytes; POST without one sends an empty body
  std::chrono::milliseconds headTimeout{15'000};
  std::chrono::milliseconds bodyTimeout{15'000};
  BodyLimit bodyLimit = BodyLimit::whole;
  // Reading stops as soon as more than this many bytes of the body have
  // arrived, whatever the answer announced.
  std::size_t maxBodyBytes = kMaxAnswerBytes;
  // When set, the body goes here and HttpResponse::body stays empty. Not owned.
  HttpBodySink* bodySink = nullptr;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // names in lower case, in the order received
  std::string body;

  // The first value of a header (name compared without case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds connectTimeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads its whole answer, whatever its status.
  // Throws TimeoutError when a limit passes, SocketError when the connection
  // cannot be made or breaks, TlsError when the handshake or certificate
  // fails, HttpBodyTooLargeError when the body is longer than the request's
  // maxBodyBytes (reading stops there), HttpError (with the URL without its
  // query) when the answer cannot be read, ArgumentError for a header value
  // with a line break, and whatever the body sink throws.
  HttpResponse send(const HttpRequest& request);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::chrono::milliseconds connectTimeout_;
};

// The answer's body went past the request's maxBodyBytes.
class HttpBodyTooLargeError : public HttpError {
 public:
  explicit HttpBodyTooLargeError(const std::string& url);
};

// `url` without its query and fragment, for failure messages.
std::string withoutQuery(std::string_view url);

}  // namespace corvadel::sync
