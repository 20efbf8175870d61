// The update manifest as the update server sends it: the signed envelope
// (with a real key, so forged signatures are refused after the envelope is
// read) and the payload reader that runs once a signature holds. Every asset
// of an accepted payload is safe to download under its name.
#include <cstdint>

#include "app/update/update_manifest.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

namespace {

constexpr std::string_view kPrefix = "https://updates.example.test/releases/download/";
// Base64 of a 32-byte Ed25519 public key no one holds the secret of.
constexpr std::string_view kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  fuzz::readsOrRefuses([&] { update::UpdateManifest::verify(text, kKey, kPrefix); });
  fuzz::readsOrRefuses([&] {
    const update::UpdateManifest manifest = update::UpdateManifest::parse(text, kPrefix);
    for (const auto& [platform, asset] : manifest.platforms) {
      fuzz::check(update::isSafeAssetFileName(asset.file), "unsafe asset file name accepted");
      fuzz::check(asset.url.starts_with(kPrefix), "asset outside the trusted prefix accepted");
      fuzz::check(manifest.asset(platform) != nullptr, "listed platform not found");
    }
  });
  return 0;
}
