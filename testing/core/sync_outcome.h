// Names how a call ended, so that tables of cases can state the expected
// failure kind and message in one text: "ok", or "<kind>: <message>".
#pragma once

#include <functional>
#include <string>

namespace corvadel::testing {

std::string outcomeOf(const std::function<void()>& call);

}  // namespace corvadel::testing
