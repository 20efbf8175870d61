// The sync server's address: checked once when a client is made, then used
// as the base of every request URL (requests replace its path).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvadel::sync {

class ServerAddress {
 public:
  ServerAddress(std::string scheme, std::string host, std::optional<std::string> zone,
                std::optional<std::string> port);

  // "https", or "http" for a loopback host.
  const std::string& scheme() const noexcept { return scheme_; }
  // Lower case; an IPv6 address without its brackets.
  const std::string& host() const noexcept { return host_; }
  // The port as written in the address, when one was.
  const std::optional<std::string>& port() const noexcept { return port_; }
  // Scheme, host and port, without a path: "https://sync.example.com:8443".
  const std::string& origin() const noexcept { return origin_; }

 private:
  std::string scheme_;
  std::string host_;
  std::optional<std::string> port_;
  std::string origin_;
};

// Whether `host` (lower case, an IPv6 address without brackets) is one of the
// loopback hosts "127.0.0.1", "localhost" and "::1".
bool isLoopbackHost(std::string_view host);

// Accepts an https address, or an http address whose host is exactly
// "127.0.0.1", "localhost" or "::1"; with no user information, a path that is
// empty or "/", no query and no fragment. A port is allowed.
// Throws FormatError "Invalid server URL" for a text the URL parser refuses,
// and FormatError "Use an HTTPS server URL, or HTTP loopback for local
// testing" for any other address that does not qualify.
ServerAddress _validatedServer(std::string_view serverUrl);

// `text` percent-encoded as exactly one path segment: every byte other than an
// ASCII letter, digit, "-", ".", "_" or "~" becomes "%XX", and a segment that
// would read "." or ".." has its dots encoded too. Ids the server hands out go
// through this before they are placed in a path, so that no id can name
// another resource.
std::string encodePathSegment(std::string_view text);

// `text` encoded as a query name or value of an HTML form: letters, digits,
// "*", "-", "." and "_" stay, a space becomes "+", every other byte "%XX".
std::string encodeQueryComponent(std::string_view text);

}  // namespace corvadel::sync
