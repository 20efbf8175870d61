/*
 * Makes random ids, SHA-256 digests, and hex and Base64 text. Both id functions shape sixteen
 * bytes from secureRandomBytes with hexEncode, and the one-shot digests run through the
 * incremental Sha256 class. Code that calls libsodium runs ensureSodium first, which Sha256 does
 * in its constructor. Decoders answer malformed text with nullopt, while a failed initialisation
 * or a spent hasher throws.
 */
#include "core/support/ids.h"

#include <stdexcept>

namespace corvadel {
namespace {

void ensureSodium() {
  // sodium_init is itself idempotent; the static makes the first call happen
  // once under the compiler's thread-safe initialisation.
  static const int status = sodium_init();
  // sodium_init returns 1 when the library was already initialised, so only a negative status is a
  // failure. The status is kept, so a failure throws again on later calls without a retry.
  if (status < 0) throw std::runtime_error("Could not initialise libsodium");
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string secureRandomBytes(std::size_t n) {
  ensureSodium();
  std::string out(n, '\0');
  if (n > 0) randombytes_buf(out.data(), n);
  return out;
}

std::string newHexId() { return hexEncode(secureRandomBytes(16)); }

std::string newUuidV4() {
  std::string b = secureRandomBytes(16);
  // Byte 6 keeps its low four bits and gets the version 4 in the high ones: 0xAB becomes 0x4B.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // Byte 8 gets the variant bits 10 on top: 0xFF becomes 0xBF, so its first hex digit is 8, 9, a
  // or b.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  const std::string hex = hexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; shifting a negative value would give a negative index into kDigits.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

std::string sha256Bytes(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finishBytes();
}

std::string sha256Hex(std::string_view bytes) { return hexEncode(sha256Bytes(bytes)); }

Sha256::Sha256() {
  ensureSodium();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(std::string_view bytes) {
  if (finished_) throw std::logic_error("SHA-256 hasher already finished");
  crypto_hash_sha256_update(&state_, bytesOf(bytes), bytes.size());
}

std::string Sha256::finishBytes() {
  if (finished_) throw std::logic_error("SHA-256 hasher already finished");
  finished_ = true;
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256_final(&state_, bytesOf(out));
  return out;
}

std::string Sha256::finishHex() { return hexEncode(finishBytes()); }

std::string base64UrlEncodeNoPad(std::string_view bytes) {
  ensureSodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length libsodium reports includes a terminating NUL, which is cut off again below.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytesOf(bytes), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64UrlDecodeNoPad(std::string_view text) {
  ensureSodium();
  // Four characters carry three bytes; the extra 3 covers the rounding down, so "Zg" gets 1 + 3
  // bytes of room for its single byte.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(bytesOf(out), out.size(), text.data(), text.size(), nullptr,
                                   &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Given an end pointer, libsodium can stop at a foreign character and still return 0, so the
  // text counts as decoded only if end reached its last character.
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace corvadel
