// Random identifiers, SHA-256 digests, hex and URL-safe Base64 (libsodium).
// Every function is safe to call from any thread; libsodium is initialised
// on first use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

namespace corvadel {

// `n` bytes from the system's secure random source.
std::string secureRandomBytes(std::size_t n);

// 32 lowercase hex digits from 16 secure random bytes.
std::string newHexId();

// A random (version 4) UUID in lowercase 8-4-4-4-12 form.
std::string newUuidV4();

// Lowercase hex of arbitrary bytes.
std::string hexEncode(std::string_view bytes);
// The bytes of hex text (either case), or nullopt when it is not hex.
std::optional<std::string> hexDecode(std::string_view hex);

// SHA-256 of `bytes`: 32 raw bytes, or 64 lowercase hex digits.
std::string sha256Bytes(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// Incremental SHA-256. After a finish* call the hasher is spent: further use
// throws std::logic_error.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string finishBytes();
  std::string finishHex();

 private:
  crypto_hash_sha256_state state_;
  bool finished_ = false;
};

// URL-safe Base64 ("-" and "_") without "=" padding.
std::string base64UrlEncodeNoPad(std::string_view bytes);
// The bytes of URL-safe unpadded Base64 text, or nullopt when the text is not
// exactly that (padding, other alphabets, white space and stray bits refused).
std::optional<std::string> base64UrlDecodeNoPad(std::string_view text);

}  // namespace corvadel
