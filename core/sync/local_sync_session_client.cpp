/*
 * Signs in to the sync server, renews a session and ends one, with at most one HTTP exchange per
 * call. login and refresh check their input before sending, post through postJson, turn a status
 * other than 200 into an exception and hand the body to _parseSession, which checks the
 * credentials and expiries before it returns a SyncSession. logout picks its request by the
 * credential it is given. No session is kept here, so the caller must hold the returned tokens and
 * pass them back.
 */
#include "core/sync/local_sync_session_client.h"

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/utf16.h"
#include "core/sync/http_client.h"
#include "core/sync/sync_errors.h"
#include "core/sync/sync_wire.h"

namespace corvadel::sync {
namespace {

constexpr std::size_t kMaxNameUnits = 100;

// The limit counts UTF-16 units before trimming, so 98 letters with three spaces around them make
// 101 and are refused. Validity is tested first because the later steps read the text as UTF-8.
bool acceptableName(std::string_view name) {
  return text::isValidUtf8(name) && text::utf16Length(name) <= kMaxNameUnits &&
         !text::trim(name).empty();
}

// Null counts as absent.
const Json* presentValue(const Json& object, const char* key) {
  // The result points into the object, which must therefore outlive it.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace

LocalSyncSessionClient::LocalSyncSessionClient(std::string_view serverUrl, SyncTimeouts timeouts,
                                               const Clock& clock)
    : server_(_validatedServer(serverUrl)), timeouts_(timeouts), clock_(clock) {}

namespace {

HttpResponse postJson(const ServerAddress& server, const SyncTimeouts& timeouts,
                      std::string_view path, const Json& body, bool withCapabilities) {
  HttpClient client(timeouts.connect);
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + std::string(path);
  request.headers.emplace_back("content-type", kJsonContentType);
  if (withCapabilities) request.headers.emplace_back(kCapabilitiesHeader, kCapabilities);
  request.body = writeCompact(body);
  // The same limit is set separately for the head and the body, so a slow answer can take longer
  // than one limit in total.
  request.headTimeout = timeouts.response;
  request.bodyTimeout = timeouts.response;
  return client.send(request);
}

}  // namespace

SyncSession LocalSyncSessionClient::login(std::string_view username, std::string_view password,
                                          std::string_view deviceName) const {
  // The password is neither trimmed nor limited in length, as spaces may be part of it; the two
  // names are sent trimmed.
  if (!acceptableName(username) || !acceptableName(deviceName) || password.empty() ||
      !text::isValidUtf8(password)) {
    throw FormatError("Enter a username and password");
  }
  Json body = Json::object();
  body["username"] = std::string(text::trim(username));
  body["password"] = std::string(password);
  body["device_name"] = std::string(text::trim(deviceName));

  const HttpResponse response = postJson(server_, timeouts_, "/v1/sessions", body, true);
  // The body is read before the status is looked at, so a failure here wins over a 401.
  const std::string& text = strictUtf8Body(response);
  if (response.status == 401) throw SyncAuthenticationException();
  if (response.status != 200) {
    throw HttpError("Sign-in failed (" + std::to_string(response.status) + ")",
                    server_.origin() + "/v1/sessions");
  }
  return _parseSession(text);
}

SyncSession LocalSyncSessionClient::refresh(std::string_view refreshToken) const {
  if (refreshToken.empty()) throw FormatError("Missing refresh credential");
  Json body = Json::object();
  body["refresh_token"] = std::string(refreshToken);

  const HttpResponse response = postJson(server_, timeouts_, "/v1/sessions/refresh", body, true);
  const std::string& text = strictUtf8Body(response);
  if (response.status == 401) throw SyncSessionRejectedException();
  if (response.status != 200) {
    throw HttpError("Session refresh failed (" + std::to_string(response.status) + ")",
                    server_.origin() + "/v1/sessions/refresh");
  }
  // Passing true makes a new refresh token mandatory; login accepts an answer without one.
  return _parseSession(text, true);
}

void LocalSyncSessionClient::logout(std::string_view token,
                                    const std::optional<std::string>& refreshToken) const {
  // An empty refresh token names no session; the access token still does.
  const bool revokeRefresh = refreshToken.has_value() && !refreshToken->empty();
  // With neither credential there is nothing to revoke, so no request is made.
  if (token.empty() && !revokeRefresh) return;

  HttpResponse response;
  std::string path;
  // The refresh token takes precedence, and the access token is then not sent at all. An access
  // token with an empty refresh token takes the DELETE branch.
  if (revokeRefresh) {
    path = "/v1/sessions/revoke";
    Json body = Json::object();
    body["refresh_token"] = *refreshToken;
    response = postJson(server_, timeouts_, path, body, false);
  } else {
    path = "/v1/sessions";
    HttpClient client(timeouts_.connect);
    HttpRequest request;
    request.method = "DELETE";
    request.url = server_.origin() + path;
    request.headers = {bearerHeader(std::string(token)), {kCapabilitiesHeader, kCapabilities}};
    request.headTimeout = timeouts_.response;
    request.bodyTimeout = timeouts_.response;
    response = client.send(request);
  }
  // A 401 means the server no longer accepts the credential, so the session counts as ended.
  if (response.status != 204 && response.status != 401) {
    throw HttpError("Sign-out failed (" + std::to_string(response.status) + ")",
                    server_.origin() + path);
  }
}

SyncSession LocalSyncSessionClient::_parseSession(std::string_view body, bool requireRefresh) const {
  const Json parsed = parseJsonStrict(body, kMalformedJsonMessage);
  const auto isText = [](const Json* value) { return value != nullptr && value->is_string(); };
  // A token goes into a header line of every later request: one that could
  // end the line or the text there is no token.
  const auto isToken = [&](const Json* value) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return isText(value) && !value->get_ref<const std::string&>().empty() &&
           value->get_ref<const std::string&>().find_first_of(std::string_view("\r\n\0", 3)) ==
               std::string::npos;
  };
  if (!parsed.is_object()) throw FormatError("Invalid session response");
  const Json* access = presentValue(parsed, "access_token");
  const Json* type = presentValue(parsed, "token_type");
  const Json* expires = presentValue(parsed, "expires_at");
  // The type is compared exactly, so "Bearer" with a capital is refused.
  if (!isToken(access) || !isText(type) ||
      type->get_ref<const std::string&>() != "bearer" || !isText(expires)) {
    throw FormatError("Invalid session response");
  }

  // One reading of the clock serves both expiry checks. An expiry equal to it already counts as
  // past.
  const std::int64_t now = clock_.nowMicros();
  const auto expiresAt = tryParseIso8601(expires->get_ref<const std::string&>());
  if (!expiresAt || *expiresAt <= now) throw FormatError("Invalid session expiry");

  const Json* refreshToken = presentValue(parsed, "refresh_token");
  const Json* refreshExpires = presentValue(parsed, "refresh_expires_at");
  // The token and its expiry come together or not at all: a token with a null expiry is refused.
  if ((refreshToken == nullptr) != (refreshExpires == nullptr) ||
      (requireRefresh && refreshToken == nullptr)) {
    throw FormatError("Invalid refresh credential");
  }

  SyncSession session;
  session.accessToken = access->get<std::string>();
  session.expiresAt = *expiresAt;
  // Only a login answer can leave here, as a refresh without a new token was refused above.
  if (refreshToken == nullptr) return session;

  if (!isToken(refreshToken) || !isText(refreshExpires)) {
    throw FormatError("Invalid refresh credential");
  }
  const auto refreshExpiresAt = tryParseIso8601(refreshExpires->get_ref<const std::string&>());
  if (!refreshExpiresAt || *refreshExpiresAt <= now) throw FormatError("Invalid refresh expiry");
  session.refreshToken = refreshToken->get<std::string>();
  session.refreshExpiresAt = *refreshExpiresAt;
  return session;
}

}  // namespace corvadel::sync
