#include "core/sync/server_address.h"

#include <memory>
#include <utility>

#include "core/support/errors.h"
#include "core/sync/curl_library.h"

namespace corvadel::sync {
namespace {

constexpr const char* kAddressMessage = "Use an HTTPS server URL, or HTTP loopback for local testing";
constexpr const char* kUnparsableMessage = "Invalid server URL";

struct UrlDeleter {
  void operator()(CURLU* url) const { curlLibrary().url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curlLibrary().free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curlLibrary().url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Length of a leading "scheme:" (without the colon), or 0 when there is none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (isAsciiAlpha(text[i]) || isAsciiDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

std::string percentEncoded(std::string_view text, bool (*keep)(char), bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out += c;
    } else if (spaceAsPlus && c == ' ') {
      out += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

ServerAddress::ServerAddress(std::string scheme, std::string host, std::optional<std::string> zone,
                             std::optional<std::string> port)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(std::move(port)) {
  const bool ipv6 = host_.find(':') != std::string::npos;
  origin_ = scheme_ + "://";
  if (ipv6) {
    origin_ += "[" + host_;
    if (zone) origin_ += "%25" + *zone;
    origin_ += "]";
  } else {
    origin_ += host_;
  }
  if (port_) origin_ += ":" + *port_;
}

ServerAddress _validatedServer(std::string_view serverUrl) {
  // Only "scheme://authority..." can name a server; anything else has no host.
  const std::size_t schemeEnd = schemeLength(serverUrl);
  if (schemeEnd == 0 || serverUrl.substr(schemeEnd, 3) != "://") throw FormatError(kAddressMessage);

  std::unique_ptr<CURLU, UrlDeleter> url(curlLibrary().url());
  if (!url) throw std::bad_alloc();
  const std::string text(serverUrl);
  if (curlLibrary().url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw FormatError(kUnparsableMessage);
  }

  // The parser is lenient about some forms ("https:///host", an empty "#"),
  // so the structure is judged on the text itself.
  const std::string_view rest = serverUrl.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  const std::size_t pathEnd = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, pathEnd);
  const bool hasUserInfo = authority.find('@') != std::string_view::npos ||
                           part(url.get(), CURLUPART_USER).has_value() ||
                           part(url.get(), CURLUPART_PASSWORD).has_value();
  const bool hasQuery = tail.find('?') != std::string_view::npos;
  const bool hasFragment = tail.find('#') != std::string_view::npos;

  const std::string scheme = asciiLower(std::string(serverUrl.substr(0, schemeEnd)));
  std::string host = asciiLower(part(url.get(), CURLUPART_HOST).value_or(""));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const bool loopback = isLoopbackHost(host);

  const bool accepted = !authority.empty() && !host.empty() && !hasUserInfo &&
                        (path.empty() || path == "/") && !hasQuery && !hasFragment &&
                        (scheme == "https" || (scheme == "http" && loopback));
  if (!accepted) throw FormatError(kAddressMessage);

  return ServerAddress(scheme, std::move(host), part(url.get(), CURLUPART_ZONEID),
                       part(url.get(), CURLUPART_PORT));
}

bool isLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::string encodePathSegment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percentEncoded(
      text,
      [](char c) {
        return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
      },
      false);
}

std::string encodeQueryComponent(std::string_view text) {
  return percentEncoded(
      text,
      [](char c) {
        return isAsciiAlpha(c) || isAsciiDigit(c) || c == '*' || c == '-' || c == '.' || c == '_';
      },
      true);
}

}  // namespace corvadel::sync
