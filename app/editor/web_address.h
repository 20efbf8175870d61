// Which link addresses the editor opens, detects in typed text and keeps from
// pasted HTML. Every address accepted here is also one a note may carry
// (`isAllowedLinkAddress`). Pure; thread-safe.
#pragma once

#include <string_view>

namespace corvadel::app {

// An http or https address with an authority and a non-empty host, or a
// mailto address with a non-empty path. Schemes compare in lower case.
bool isOpenableLinkAddress(std::string_view address);

// An http or https address with an authority and a non-empty host.
bool isWebAddressWithHost(std::string_view address);

}  // namespace corvadel::app
