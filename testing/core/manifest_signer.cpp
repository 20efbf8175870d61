/*
 * Makes a key pair, signs payloads with it and wraps payload and signature in JSON, with keys and
 * signatures handed out as base64 text.
 */
#include "testing/core/manifest_signer.h"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace corvadel::testing {

ManifestSigner::ManifestSigner() {
  // A repeated sodium_init returns 1, so several signers can be made in one process.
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
  // The signature covers the raw payload bytes, not their escaped form in the JSON, so a reader
  // must parse first and verify the decoded string. dump() throws when the payload is not valid
  // UTF-8.
  nlohmann::json object = {{"payload", std::string(payload)},
                           {"signature", signatureBase64(payload)}};
  return object.dump();
}

std::string base64(std::string_view bytes) {
  // The length includes the NUL: 32 key bytes need 45, which leaves 44 characters.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace corvadel::testing
