// What every request of the sync protocol shares on the wire.
#pragma once

#include <string>

#include "core/sync/http_client.h"

namespace corvadel::sync {

inline constexpr const char* kCapabilitiesHeader = "X-Corvadel-Capabilities";
inline constexpr const char* kCapabilities = "linked-purge-1, rich-format-1";
inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";
// The message of a body that is not JSON at all.
inline constexpr const char* kMalformedJsonMessage = "Invalid JSON in sync response";

// The answer's body, which must be well-formed UTF-8 (FormatError otherwise).
const std::string& strictUtf8Body(const HttpResponse& response);

// "authorization: Bearer <token>".
std::pair<std::string, std::string> bearerHeader(const std::string& token);

}  // namespace corvadel::sync
