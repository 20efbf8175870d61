/*
 * Stores, finds and deletes keyring items through libsecret's blocking calls, each item identified
 * by the schema and a single "key" attribute. The methods share no mutable state, and every
 * failure goes through fail(), which turns a GError into an exception.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace corvadel::platform {
namespace {

// Items carry the schema name, so only this program's items ever match.
const SecretSchema* schema() {
  // Built once, on first use, and kept for the life of the program, so the returned pointer stays
  // valid. The entry with a null name ends the attribute list.
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "org.corvadel.SecureValue";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// Takes over `error` and copies its message before freeing it. Null is accepted, for a store that
// returns FALSE without giving a reason.
[[noreturn]] void fail(const char* operation, GError* error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  throw SecretStoreError(std::string("Desktop keyring ") + operation + " failed: " + reason);
}

}  // namespace

std::optional<std::string> LibsecretValueStore::read(const std::string& key) const {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error != nullptr) fail("read", error);
  // Null without an error means that no item matched.
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  secret_password_free(value);  // wipes the copy libsecret held
  return out;
}

void LibsecretValueStore::write(const std::string& key, const std::string& value) const {
  GError* error = nullptr;
  // The label is only for display in keyring tools; items are found by the "key" attribute.
  const std::string label = "Corvadel: " + key;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), value.c_str(), nullptr, &error,
                                                     "key", key.c_str(), nullptr);
  if (error != nullptr || !stored) fail("write", error);
}

void LibsecretValueStore::remove(const std::string& key) const {
  GError* error = nullptr;
  // FALSE without an error only says that nothing matched.
  secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error != nullptr) fail("delete", error);
}

}  // namespace corvadel::platform
