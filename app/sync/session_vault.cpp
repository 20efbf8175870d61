/*
 * Keeps one sync session per store path as compact JSON in the platform's secure value store. The
 * public operations return tasks and run the blocking work off the calling thread. Saving refuses
 * a session that could not be used; restoring checks the stored text again, since time has passed,
 * and removes an entry that fails.
 */
#include "app/sync/session_vault.h"

#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/sync/server_address.h"

namespace corvadel::app {
namespace {

// Neither text reaches a caller of restore(), because restoreNow() catches the exception and
// returns no session.
constexpr const char* kInvalidSaved = "Invalid saved sync session";
constexpr const char* kExpiredSaved = "Expired saved sync session";

// The result points into `object` and is valid only as long as that is.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Null counts as absent.
const Json* presentMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Returns a reference into `object`; missing, null and non-string values all throw.
const std::string& requiredText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) throw FormatError(kInvalidSaved);
  return value->get_ref<const std::string&>();
}

// Checks an entry; every reason to drop it is a FormatError.
sync::SavedSyncSession checkedEntry(const std::string& text, std::int64_t now) {
  const Json entry = parseJsonStrict(text, kInvalidSaved);
  if (!entry.is_object()) throw FormatError(kInvalidSaved);
  const Json* version = member(entry, "version");
  if (version == nullptr || !version->is_number() || (*version != 1 && *version != 2)) {
    throw FormatError(kInvalidSaved);
  }
  const std::string& serverUrl = requiredText(entry, "server_url");
  const std::string& token = requiredText(entry, "token");
  // An unreadable time does not throw here but leaves the optional empty, which is rejected below.
  const std::optional<std::int64_t> expiresAt = tryParseIso8601(requiredText(entry, "expires_at"));

  // Version 1 had no refresh pair, whatever such an entry holds.
  const Json* refreshToken = nullptr;
  std::optional<std::int64_t> refreshExpiresAt;
  if (*version == 2) {
    refreshToken = presentMember(entry, "refresh_token");
    const Json* refreshExpires = member(entry, "refresh_expires_at");
    if (refreshExpires != nullptr && refreshExpires->is_string()) {
      refreshExpiresAt = tryParseIso8601(refreshExpires->get_ref<const std::string&>());
    }
  }

  // Called for its failure only; the result is not used.
  sync::_validatedServer(serverUrl);

  // Comparing the two presence flags rejects half a pair: a refresh token without a readable
  // expiry, or an expiry without a token.
  if (token.empty() || !expiresAt || (refreshToken != nullptr) != refreshExpiresAt.has_value() ||
      (refreshToken != nullptr &&
       (!refreshToken->is_string() || refreshToken->get_ref<const std::string&>().empty()))) {
    throw FormatError(kExpiredSaved);
  }
  // An expired token is still worth keeping while it can be refreshed. With now = 100 and
  // expiresAt = 90, a refresh expiry of 200 passes and one of 100 fails, as a time equal to now
  // counts as expired.
  if (*expiresAt <= now && (refreshToken == nullptr || *refreshExpiresAt <= now)) {
    throw FormatError(kExpiredSaved);
  }

  sync::SavedSyncSession saved;
  saved.serverUrl = serverUrl;
  saved.token = token;
  saved.expiresAt = *expiresAt;
  if (refreshToken != nullptr) {
    saved.refreshToken = refreshToken->get<std::string>();
    saved.refreshExpiresAt = refreshExpiresAt;
  }
  return saved;
}

}  // namespace

SyncSessionVault::SyncSessionVault(const platform::PlatformSecureValueStore& store, Executor& executor,
                                   const Clock& clock)
    : store_(store), executor_(executor), clock_(clock) {}

// Hashing gives a key of fixed length that does not reveal the path. Changing the prefix would
// leave entries already stored unreachable.
std::string SyncSessionVault::_key(const std::string& storePath) {
  return "corvadel_sync_session_v1_" + sha256Hex(storePath);
}

// The operations are plain functions that hand their steps, with copies of
// the arguments, to this coroutine: a lambda made inside a coroutine from its
// own parameters is destroyed twice by g++ 12.
namespace {

// Taking the steps by value moves them, and the arguments they captured, into the coroutine frame,
// where they last until the work is done.
template <class F>
Task<std::invoke_result_t<F>> offThread(Executor& executor, F steps) {
  co_return co_await runOnThread(executor, std::move(steps));
}

}  // namespace

// The steps capture `this`, so the vault must outlive the returned task.
Task<void> SyncSessionVault::save(std::string storePath, sync::SavedSyncSession saved) const {
  return offThread(executor_, [this, storePath = std::move(storePath), saved = std::move(saved)] {
    saveNow(storePath, saved);
  });
}

Task<std::optional<sync::SavedSyncSession>> SyncSessionVault::restore(std::string storePath) const {
  return offThread(executor_, [this, storePath = std::move(storePath)] { return restoreNow(storePath); });
}

Task<void> SyncSessionVault::clear(std::string storePath) const {
  return offThread(executor_, [this, storePath = std::move(storePath)] { store_.remove(_key(storePath)); });
}

void SyncSessionVault::saveNow(const std::string& storePath, const sync::SavedSyncSession& saved) const {
  sync::_validatedServer(saved.serverUrl);

  const std::int64_t now = clock_.nowMicros();
  const bool refreshUsable = saved.refreshToken && !saved.refreshToken->empty() &&
                             saved.refreshExpiresAt && *saved.refreshExpiresAt > now;
  // Stricter than the check on reading: a refresh pair, when given, must be unexpired even if the
  // token itself is still valid. An expired token is accepted when the refresh pair is usable.
  const bool writable = !saved.token.empty() &&
                        saved.refreshToken.has_value() == saved.refreshExpiresAt.has_value() &&
                        (!saved.refreshToken || refreshUsable) &&
                        (saved.expiresAt > now || refreshUsable);
  if (!writable) throw FormatError("Invalid sync session");

  Json entry = Json::object();
  // Also written without a refresh pair; the reader then finds both members absent and accepts
  // that.
  entry["version"] = 2;
  entry["server_url"] = saved.serverUrl;
  entry["token"] = saved.token;
  entry["expires_at"] = formatUtc(saved.expiresAt);
  if (saved.refreshToken) {
    entry["refresh_token"] = *saved.refreshToken;
    // Dereferencing is covered by the check above, which requires both halves or neither.
    entry["refresh_expires_at"] = formatUtc(*saved.refreshExpiresAt);
  }
  store_.write(_key(storePath), writeCompact(entry));
}

std::optional<sync::SavedSyncSession> SyncSessionVault::restoreNow(const std::string& storePath) const {
  const std::string key = _key(storePath);
  // Read outside the try block, so a failing store raises its error and does not cost the user the
  // entry.
  const std::optional<std::string> value = store_.read(key);
  if (!value) return std::nullopt;
  try {
    // Only the two exception types below lead to removal; any other leaves the entry stored and
    // reaches the caller.
    return checkedEntry(*value, clock_.nowMicros());
  } catch (const FormatError&) {
  } catch (const nlohmann::json::exception&) {
  }
  store_.remove(key);
  return std::nullopt;
}

}  // namespace corvadel::app
