// Signs update manifests in tests with a key pair made for the test run.
#pragma once

#include <string>
#include <string_view>

namespace corvadel::testing {

class ManifestSigner {
 public:
  // A fresh Ed25519 key pair.
  ManifestSigner();

  // Base64 of the 32-byte public key.
  const std::string& publicKeyBase64() const { return publicKey_; }

  // Base64 of the signature over `payload`'s bytes.
  std::string signatureBase64(std::string_view payload) const;

  // {"payload": payload, "signature": signatureBase64(payload)}.
  std::string envelope(std::string_view payload) const;

 private:
  std::string secretKey_;
  std::string publicKey_;
};

// Base64 (standard alphabet, padded) of `bytes`.
std::string base64(std::string_view bytes);

}  // namespace corvadel::testing
