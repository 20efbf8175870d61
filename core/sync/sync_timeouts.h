// The limits of the sync protocol's requests. Tests shrink them; the program
// uses the defaults.
#pragma once

#include <chrono>

namespace corvadel::sync {

struct SyncTimeouts {
  // Opening a connection, the TLS handshake included.
  std::chrono::milliseconds connect{10'000};
  // Waiting for an answer's head, and then again for its whole body.
  std::chrono::milliseconds response{15'000};
  // The same two limits for the change-hint long poll.
  std::chrono::milliseconds longPollResponse{45'000};
  // Waiting for the head of the answer to an attachment upload.
  std::chrono::milliseconds uploadResponse{60'000};
  // The longest pause between two pieces of an attachment download.
  std::chrono::milliseconds downloadIdle{60'000};
};

}  // namespace corvadel::sync
