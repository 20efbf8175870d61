/*
 * Checks an answer's text in place and formats the token header; neither function keeps state.
 */
#include "core/sync/sync_wire.h"

#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::sync {

// The result refers into `response`, which must outlive it.
const std::string& strictUtf8Body(const HttpResponse& response) {
  if (!text::isValidUtf8(response.body)) throw FormatError("Invalid UTF-8 in sync response");
  return response.body;
}

std::pair<std::string, std::string> bearerHeader(const std::string& token) {
  return {"authorization", "Bearer " + token};
}

}  // namespace corvadel::sync
