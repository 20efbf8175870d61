/*
 * Builds the sync server's URLs, sends authenticated JSON requests and turns each answer into a
 * JSON object or a typed exception. _request is the centre: it takes its URL from _uri, sends
 * through the HttpClient its caller passes in, and picks the failure from the status together with
 * the path. The helpers above it read the "detail" of a 409 leniently, so an unexpected shape
 * yields nothing and the caller falls back to a more general failure.
 */
#include "core/sync/local_sync_client.h"

#include <utility>

#include "core/support/errors.h"
#include "core/sync/sync_errors.h"
#include "core/sync/sync_wire.h"

namespace corvadel::sync {
namespace {

// The "detail" of a 409 answer, or nothing when the body has none.
std::optional<Json> conflictDetail(const std::string& body) {
  // With false as the last argument, malformed text gives a discarded value instead of an
  // exception.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto found = parsed.find("detail");
  if (found == parsed.end()) return std::nullopt;
  return *found;
}

bool hasCode(const Json& detail, std::string_view code) {
  if (!detail.is_object()) return false;
  const auto found = detail.find("code");
  // The type is tested before get_ref, which throws on a value that is not a string.
  return found != detail.end() && found->is_string() && found->get_ref<const std::string&>() == code;
}

// The text items of the detail's "devices" list, when the detail asks for
// devices to be updated.
std::optional<std::vector<std::string>> devicesToUpdate(const std::optional<Json>& detail) {
  if (!detail || !hasCode(*detail, "devices_need_update")) return std::nullopt;
  const auto found = detail->find("devices");
  if (found == detail->end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> devices;
  for (const Json& item : *found) {
    // Other items are skipped, so [1, "Phone"] gives just "Phone". A list without text items gives
    // an empty vector, which still counts as a request to update devices.
    if (item.is_string()) devices.push_back(item.get<std::string>());
  }
  return devices;
}

}  // namespace

LocalSyncClient::LocalSyncClient(std::string storePath, std::string_view serverUrl,
                                 std::string token, SyncTimeouts timeouts)
    : storePath_(std::move(storePath)),
      server_(_validatedServer(serverUrl)),
      token_(std::move(token)),
      timeouts_(timeouts) {
  if (token_.empty()) throw FormatError("Missing sync session");
}

// HttpClient can be neither copied nor moved; the object is constructed directly in the caller's
// variable.
HttpClient LocalSyncClient::_httpClient() const { return HttpClient(timeouts_.connect); }

// `path` is appended unencoded, so the caller must have encoded it. Names and values are encoded
// here: {"a","1"}, {"b","x&y"} gives "?a=1&b=x%26y". A null and an empty query both add nothing.
std::string LocalSyncClient::_uri(std::string_view path, const Query* query) const {
  std::string uri = server_.origin();
  uri += path;
  if (query != nullptr && !query->empty()) {
    char separator = '?';
    for (const auto& [name, value] : *query) {
      uri += separator;
      uri += encodeQueryComponent(name);
      uri += '=';
      uri += encodeQueryComponent(value);
      separator = '&';
    }
  }
  return uri;
}

Json LocalSyncClient::_request(HttpClient& client, std::string_view method, std::string_view path,
                               const std::optional<Json>& body, const Query* query,
                               std::optional<std::chrono::milliseconds> responseTimeout) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = _uri(path, query);
  request.headers = {bearerHeader(token_),
                     {kCapabilitiesHeader, kCapabilities},
                     {"content-type", kJsonContentType}};
  if (body) request.body = writeCompact(*body);
  request.headTimeout = responseTimeout.value_or(timeouts_.response);
  // The body gets the full limit again, so a limit of 15 s allows up to 30 s after connecting.
  request.bodyTimeout = request.headTimeout;

  const HttpResponse response = client.send(request);
  // Runs before the status is looked at, so a failure thrown here takes precedence even over a
  // 401.
  const std::string& text = strictUtf8Body(response);
  const int status = response.status;

  if (status == 401) throw SyncSessionRejectedException();
  // The paths are compared whole, so parameters must come in through `query`; a path carrying its
  // own "?" would miss these branches.
  if (status == 409 && (path == "/v1/changes" || path == "/v1/tasks/changes")) {
    const Json parsed = parseJsonStrict(text, kMalformedJsonMessage);
    if (parsed.is_object()) {
      const auto detail = parsed.find("detail");
      if (detail != parsed.end() && hasCode(*detail, "cursor_reset_required")) {
        const auto reason = detail->find("reason");
        if (reason != detail->end() && reason->is_string()) {
          // The cursor is optional: when it is absent or not text, the reset is still reported
          // without one. Without a text reason, the answer ends as the general HttpError below.
          std::optional<std::string> resetCursor;
          const auto cursor = detail->find("reset_cursor");
          if (cursor != detail->end() && cursor->is_string()) resetCursor = cursor->get<std::string>();
          throw SyncCursorResetRequiredException(reason->get<std::string>(), std::move(resetCursor));
        }
      }
    }
  } else if (status == 409 && path == "/v1/mutations") {
    if (auto devices = devicesToUpdate(conflictDetail(text))) {
      throw SyncRichFormatBlockedException(std::move(*devices));
    }
  } else if (status == 409 && path == "/v1/notes/purge") {
    // Each 409 for a purge ends in a purge exception: first the devices to update, then a plain
    // text detail as the message, and otherwise the fixed wording.
    const std::optional<Json> detail = conflictDetail(text);
    if (auto devices = devicesToUpdate(detail)) throw SyncPurgeBlockedException(std::move(*devices));
    if (detail && detail->is_string()) throw SyncPurgeRefusedException(detail->get<std::string>());
    throw SyncPurgeRefusedException("The server refused Delete forever");
  } else if (status >= 200 && status <= 299) {
    // A 204 answer has no body, and parsing its empty text as JSON would fail.
    if (status == 204) return Json::object();
    Json parsed = parseJsonStrict(text, kMalformedJsonMessage);
    if (!parsed.is_object()) throw FormatError("Invalid sync response");
    return parsed;
  }
  // Reached by the remaining statuses, 3xx included, and by a 409 whose path or detail matched
  // nothing above. The URL is rebuilt without `query`, which keeps the parameters out of the
  // failure.
  throw HttpError("Sync request failed (" + std::to_string(status) + ")", _uri(path));
}

}  // namespace corvadel::sync
