// One GET exchange with the update server over its own libcurl handle,
// with the time limits the update check and download need. Blocks the
// calling thread; handlers run on it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvadel::update {

struct HttpGetLimits {
  // Establishing the connection.
  std::chrono::milliseconds connect{15000};
  // From sending the first request until the final response head has
  // arrived, redirects included.
  std::optional<std::chrono::milliseconds> head;
  // From the response head until the body is complete.
  std::optional<std::chrono::milliseconds> body;
  // The longest pause between two arrivals of bytes, counted from sending
  // the request.
  std::optional<std::chrono::milliseconds> stall;
};

struct HttpGetHandlers {
  // The status of the final response (redirects are followed), once, before
  // any body bytes. Throwing ends the exchange with that failure.
  std::function<void(long status)> onHead;
  // Each piece of the body as it arrives. Throwing ends the exchange with
  // that failure.
  std::function<void(std::string_view bytes)> onChunk;
};

// Runs the exchange to the end of the body. Throws what a handler threw,
// UpdateTimeoutError when a limit passes, or UpdateTransferError when the
// connection or transfer fails. The handle is closed in every case.
void httpGet(const std::string& url, const HttpGetLimits& limits, const HttpGetHandlers& handlers);

}  // namespace corvadel::update
