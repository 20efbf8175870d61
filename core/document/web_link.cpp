/*
 * Decides whether a link address may be kept, working from left to right. The scheme is cut off at
 * the first colon, checked and lowered, and the remainder is searched for control characters. Only
 * when two slashes follow is an authority cut out and split into user part, host and port. Nothing
 * is rewritten or decoded; the answer is just yes or no.
 */
#include "core/document/web_link.h"

#include <string>

namespace corvadel {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isControl(char c) {
  // A plain char may be signed, which would make the UTF-8 bytes of ü negative and so less than
  // 0x20; the cast keeps them above it.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Characters no host can hold, in any form a browser or mail client reads.
bool isForbiddenInHost(char c) {
  switch (c) {
    case ' ': case '<': case '>': case '"': case '{': case '}': case '|': case '\\':
    case '^': case '`': case '[': case ']':
      return true;
    default:
      return isControl(c);
  }
}

// Bracketed IP literal: an IPv6 address (hex digits, colons, dots for an
// embedded IPv4 tail) or "v" HEXDIG+ "." followed by unreserved, sub-delims or ":".
bool isIpLiteral(std::string_view inner) {
  if (inner.empty()) return false;
  if (inner[0] == 'v' || inner[0] == 'V') {
    std::size_t i = 1;
    while (i < inner.size() && isHexDigit(inner[i])) ++i;
    // i is still 1 when no hex digit followed the v, and equals the size when the dot never came.
    if (i == 1 || i >= inner.size() || inner[i] != '.') return false;
    ++i;
    if (i >= inner.size()) return false;
    for (; i < inner.size(); ++i) {
      char c = inner[i];
      bool ok = isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("-._~!$&'()*+,;=:").find(c) !=
                                                         std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  }
  if (inner.find(':') == std::string_view::npos) return false;
  for (char c : inner) {
    if (!(isHexDigit(c) || c == ':' || c == '.')) return false;
  }
  return true;
}

bool isValidAuthority(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!hostPort.empty() && hostPort[0] == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos || !isIpLiteral(hostPort.substr(1, close - 1))) return false;
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = hostPort.find(':');
    std::string_view host = hostPort.substr(0, colon);
    for (char c : host) {
      if (isForbiddenInHost(c)) return false;
    }
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
  }
  // port is empty when no colon was given or nothing follows it, and both pass. A second colon
  // lands in port and fails here as a non-digit.
  for (char c : port) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

}  // namespace

bool isAllowedLinkAddress(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(address[0])) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = address[i];
    if (!(isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  std::string_view rest = address.substr(colon + 1);
  for (char c : rest) {
    if (isControl(c)) return false;
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view afterSlashes = rest.substr(2);
    // With none of the three present, end is npos and the whole remainder is the authority. From
    // example.com:8080/path it takes example.com:8080.
    std::size_t end = afterSlashes.find_first_of("/?#");
    if (!isValidAuthority(afterSlashes.substr(0, end))) return false;
  }
  return true;
}

}  // namespace corvadel
