// The signed release description fetched from the update server, and its
// checks. A manifest is accepted whole or not at all: every rejection raises
// `UpdateVerificationException` with one fixed message and leaves nothing
// behind. Both functions are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/update/update_errors.h"

namespace corvadel::update {

// One downloadable release file. `file` is a bare file name; `url` begins
// with the trusted download prefix; `sha256` is 64 lowercase hex digits.
struct UpdateAsset {
  std::string file;
  std::string url;
  std::int64_t size = 0;
  std::string sha256;

  friend bool operator==(const UpdateAsset&, const UpdateAsset&) = default;
};

// A verified release: version "X.Y.Z", build number, release notes (empty
// when none were published) and the assets by platform key in the order of
// the payload.
struct UpdateManifest {
  std::string version;
  std::int64_t build = 0;
  std::string notes;
  std::vector<std::pair<std::string, UpdateAsset>> platforms;

  // The asset under `platformKey`, or nullptr. The pointer lives as long as
  // this manifest.
  const UpdateAsset* asset(std::string_view platformKey) const;

  // Checks the envelope {"payload": text, "signature": Base64} of the whole
  // manifest file, verifies the Ed25519 signature over the payload's exact
  // bytes with `publicKeyBase64` (Base64 of 32 bytes; any other value trusts
  // nothing), and only then parses the payload with `trustedPrefix`.
  static UpdateManifest verify(std::string_view manifestText, std::string_view publicKeyBase64,
                               std::string_view trustedPrefix);

  // Parses an already verified payload. Every asset url must begin with
  // `trustedPrefix`.
  static UpdateManifest parse(std::string_view payload, std::string_view trustedPrefix);
};

// Whether `name` may be used as a file name inside the downloads folder: not
// empty, not "." or "..", no "/" or "\", no control characters.
bool isSafeAssetFileName(std::string_view name);

}  // namespace corvadel::update
