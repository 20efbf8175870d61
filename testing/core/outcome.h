// Names how a call ended, so that tables of cases can state the expected
// failure kind and message in one text: "ok", or "<kind>: <message>".
#pragma once

#include <functional>
#include <string>

namespace corvadel::testing {

std::string outcomeOf(const std::function<void()>& call);

// For readers that fail only with format errors: "accepted", the FormatError's
// message, or "unexpected failure: <message>".
std::string formatOutcomeOf(const std::function<void()>& call);

}  // namespace corvadel::testing
