// The account's devices: list them, forget one, sign out everywhere.
#include <optional>

#include "core/support/errors.h"
#include "core/support/time.h"
#include "core/sync/local_sync_client.h"

namespace corvadel::sync {
namespace {

// Gives nullopt for an absent key and for a value that is not a string, null included, so
// listDevices can keep an entry that has no times.
std::optional<std::int64_t> optionalTime(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return tryParseIso8601(found->get_ref<const std::string&>());
}

}  // namespace

std::vector<SyncDevice> LocalSyncClient::listDevices() const {
  HttpClient client = _httpClient();
  const Json answer = _request(client, "GET", "/v1/devices");
  const auto list = answer.find("devices");
  // A malformed envelope fails the whole call, whereas a malformed entry below is only left out.
  if (list == answer.end() || !list->is_array()) throw FormatError("Invalid device list");

  std::vector<SyncDevice> devices;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("device_id");
    const auto name = entry.find("device_name");
    const auto current = entry.find("current");
    if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string() ||
        current == entry.end() || !current->is_boolean()) {
      // An entry needs a text id, a text name and a boolean current flag; without them it is
      // skipped, so the result can be shorter than the server's list.
      continue;
    }
    SyncDevice device;
    device.deviceId = id->get<std::string>();
    device.deviceName = name->get<std::string>();
    device.current = current->get<bool>();
    device.signedInAt = optionalTime(entry, "signed_in_at");
    device.lastSeenAt = optionalTime(entry, "last_seen_at");
    const auto supports = entry.find("supports_delete_forever");
    // Absent or not a boolean leaves the field at the value a new SyncDevice starts with.
    if (supports != entry.end() && supports->is_boolean()) {
      device.supportsDeleteForever = supports->get<bool>();
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

void LocalSyncClient::forgetDevice(std::string_view deviceId) const {
  // An empty id would name the device list itself.
  if (deviceId.empty()) throw FormatError("Invalid device ID");
  HttpClient client = _httpClient();
  // Encoding keeps the id within one path segment: "c/1" goes out as "c%2F1", not as two segments.
  _request(client, "DELETE", "/v1/devices/" + encodePathSegment(deviceId));
}

// The answer's body is not looked at; a failure shows only as what _request throws.
void LocalSyncClient::signOutEverywhere() const {
  HttpClient client = _httpClient();
  _request(client, "POST", "/v1/sessions/revoke-all");
}

}  // namespace corvadel::sync
