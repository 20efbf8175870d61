#include "testing/core/manifest_signer.h"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace corvadel::testing {

ManifestSigner::ManifestSigner() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  secretKey_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  publicKey_ = base64(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
}

std::string ManifestSigner::signatureBase64(std::string_view payload) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(),
                       reinterpret_cast<const unsigned char*>(secretKey_.data()));
  return base64(std::string_view(reinterpret_cast<char*>(signature), sizeof signature));
}

std::string ManifestSigner::envelope(std::string_view payload) const {
  nlohmann::json object = {{"payload", std::string(payload)},
                           {"signature", signatureBase64(payload)}};
  return object.dump();
}

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string fromHex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  std::size_t length = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                     hex.size(), nullptr, &length, nullptr) != 0) {
    throw std::invalid_argument("not hexadecimal");
  }
  bytes.resize(length);
  return bytes;
}

std::string sha256Of(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace corvadel::testing
