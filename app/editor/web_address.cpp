/*
 * Decides whether a link address may be opened, by narrowing what isAllowedLinkAddress accepts to
 * web addresses with a host and mail addresses with a recipient part. Both public checks apply
 * that general rule first and then examine the scheme in lower case.
 */
#include "app/editor/web_address.h"

#include <string>

#include "core/document/web_link.h"

namespace corvadel::app {
namespace {

std::string lowerScheme(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(address.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

bool hasHost(std::string_view address) {
  std::size_t colon = address.find(':');
  std::string_view rest = address.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  std::string_view authority = rest.substr(2, rest.substr(2).find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!hostPort.empty() && hostPort[0] == '[') return hostPort.size() > 2;
  return !hostPort.substr(0, hostPort.find(':')).empty();
}

}  // namespace

bool isWebAddressWithHost(std::string_view address) {
  if (!isAllowedLinkAddress(address)) return false;
  std::string scheme = lowerScheme(address);
  return (scheme == "http" || scheme == "https") && hasHost(address);
}

// "mailto:?subject=x" is refused, since nothing stands before the query.
bool isOpenableLinkAddress(std::string_view address) {
  if (!isAllowedLinkAddress(address)) return false;
  std::string scheme = lowerScheme(address);
  if (scheme == "mailto") {
    // The path runs to the query or fragment.
    std::string_view rest = address.substr(address.find(':') + 1);
    return !rest.substr(0, rest.find_first_of("?#")).empty();
  }
  return isWebAddressWithHost(address);
}

}  // namespace corvadel::app
