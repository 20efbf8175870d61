// The one rule for which link addresses a note may carry. The document reader,
// the editor's link entry and rich paste all ask this predicate, so a link that
// one of them accepts is never refused by another.
#pragma once

#include <string_view>

namespace corvadel {

// True when `address` parses as a URI (RFC 3986 shape) whose scheme, compared
// in lower case, is "http", "https" or "mailto". Relative references, other
// schemes, and texts that do not parse (a malformed scheme, a non-numeric
// port, an unclosed bracketed host, a control character, a character no host
// may contain) give false. Never throws; thread-safe.
bool isAllowedLinkAddress(std::string_view address);

}  // namespace corvadel
