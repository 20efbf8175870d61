/*
 * Turns the text of a signed envelope into an `UpdateManifest`, or throws through `reject` with
 * one of the fixed messages below. `verify` works in stages: envelope shape, Base64 of the
 * signature, signature over the payload text, and only then `parse` on that same text. `parse`
 * runs `parseAsset` on every platform entry, so one bad asset for a platform nobody asks about
 * still refuses the whole manifest. The small helpers report through a bool or an empty optional
 * and leave the choice of message to their callers.
 */
#include "app/update/update_manifest.h"

#include <sodium.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvadel::update {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char* kUnreadable = "Update information is unreadable.";
constexpr const char* kIncomplete = "Update information is incomplete.";
constexpr const char* kSignatureUnreadable = "Update signature is unreadable.";
// Also the answer when the public key is unusable or libsodium cannot start, since
// `signatureMatches` returns plain false for those too.
constexpr const char* kNotTrusted = "Update signature does not match. The update was not trusted.";
constexpr const char* kMalformed = "Update information is malformed.";

// Being noreturn, it lets callers dereference an iterator or optional right after the check that
// calls it.
[[noreturn]] void reject(const char* message) { throw UpdateVerificationException(message); }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Three runs of ASCII digits separated by dots, nothing before or after.
bool isVersionText(std::string_view text) {
  int runs = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    // An empty run fails here, which covers "", ".1.2" and "1..2".
    if (i == start) return false;
    ++runs;
    if (runs == 3) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool isLowerHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!isAsciiDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// A JSON number written without fraction or exponent that fits in 64 bits.
std::optional<std::int64_t> integerValue(const OrderedJson& value) {
  // Must come before the `is_number_integer` test, which is true for unsigned values as well. The
  // parser stores non-negative integers as unsigned, so 2^63 arrives here and is refused instead
  // of wrapping to a negative number. 68.0 is stored as a double and falls through to nullopt.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Four characters carry at most three bytes, and the extra 3 covers a last incomplete group. An
  // 88-character signature gets 69 bytes of room for its 64, and `length` trims the rest.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // With no ignore set and no end pointer, libsodium refuses line breaks, spaces and trailing
  // text; the ORIGINAL variant also demands the "=" padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

bool signatureMatches(std::string_view payload, const std::string& signature,
                      std::string_view publicKeyBase64) {
  // Returns 1 when the library was already initialised, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return false;
  auto key = decodeBase64(publicKeyBase64);
  // The verify call takes bare pointers for key and signature, so both lengths must be proved
  // before it reads from them.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(payload.data()),
                                     payload.size(),
                                     reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

UpdateAsset parseAsset(const OrderedJson& value, std::string_view trustedPrefix) {
  if (!value.is_object()) reject(kMalformed);
  auto file = value.find("file");
  auto url = value.find("url");
  auto size = value.find("size");
  auto sha256 = value.find("sha256");
  if (file == value.end() || !file->is_string()) reject(kMalformed);
  if (url == value.end() || !url->is_string()) reject(kMalformed);
  if (size == value.end()) reject(kMalformed);
  auto sizeValue = integerValue(*size);
  if (!sizeValue) reject(kMalformed);
  if (sha256 == value.end() || !sha256->is_string()) reject(kMalformed);

  UpdateAsset asset{file->get<std::string>(), url->get<std::string>(), *sizeValue,
                    sha256->get<std::string>()};
  if (!isLowerHexDigest(asset.sha256)) reject(kMalformed);
  if (!asset.url.starts_with(trustedPrefix)) reject(kMalformed);
  if (!isSafeAssetFileName(asset.file)) reject(kMalformed);
  return asset;
}

}  // namespace

bool isSafeAssetFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, refusing
    // names such as "ñ.deb" (C3 B1).
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

const UpdateAsset* UpdateManifest::asset(std::string_view platformKey) const {
  for (const auto& [key, value] : platforms) {
    if (key == platformKey) return &value;
  }
  return nullptr;
}

UpdateManifest UpdateManifest::verify(std::string_view manifestText,
                                      std::string_view publicKeyBase64,
                                      std::string_view trustedPrefix) {
  nlohmann::json envelope;
  try {
    envelope = nlohmann::json::parse(manifestText);
  } catch (const nlohmann::json::exception&) {
    reject(kUnreadable);
  }
  if (!envelope.is_object()) reject(kIncomplete);
  auto payload = envelope.find("payload");
  auto signature = envelope.find("signature");
  if (payload == envelope.end() || !payload->is_string()) reject(kIncomplete);
  if (signature == envelope.end() || !signature->is_string()) reject(kIncomplete);

  auto signatureBytes = decodeBase64(signature->get_ref<const std::string&>());
  if (!signatureBytes) reject(kSignatureUnreadable);
  // A reference into `envelope`, so the bytes that were verified are the very ones parsed, and
  // they live until `parse` returns.
  const auto& payloadText = payload->get_ref<const std::string&>();
  if (!signatureMatches(payloadText, *signatureBytes, publicKeyBase64)) reject(kNotTrusted);
  return parse(payloadText, trustedPrefix);
}

UpdateManifest UpdateManifest::parse(std::string_view payload, std::string_view trustedPrefix) {
  // The ordered type keeps the platforms in payload order; the plain json type would sort them by
  // key.
  OrderedJson root;
  try {
    root = OrderedJson::parse(payload);
  } catch (const OrderedJson::exception&) {  // a syntax error, or a number past a double's range
    reject(kMalformed);
  }
  if (!root.is_object()) reject(kMalformed);

  auto schema = root.find("schema");
  // Compared as a double so that 1 and 1.0 both pass, unlike `build`, which must be written as an
  // integer.
  if (schema == root.end() || !schema->is_number() || schema->get<double>() != 1.0) {
    reject(kMalformed);
  }
  auto version = root.find("version");
  if (version == root.end() || !version->is_string() ||
      !isVersionText(version->get_ref<const std::string&>())) {
    reject(kMalformed);
  }
  auto build = root.find("build");
  if (build == root.end()) reject(kMalformed);
  auto buildValue = integerValue(*build);
  if (!buildValue) reject(kMalformed);
  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) reject(kMalformed);

  UpdateManifest manifest;
  manifest.version = version->get<std::string>();
  manifest.build = *buildValue;
  for (const auto& [key, value] : platforms->items()) {
    manifest.platforms.emplace_back(key, parseAsset(value, trustedPrefix));
  }
  auto notes = root.find("notes");
  // Notes are optional and cannot cause a rejection: null, a number or a missing key leaves them
  // empty.
  if (notes != root.end() && notes->is_string()) manifest.notes = notes->get<std::string>();
  return manifest;
}

}  // namespace corvadel::update
