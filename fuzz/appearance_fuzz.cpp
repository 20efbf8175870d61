// The appearance settings file: the bytes are the file, read as at start-up
// (and by the record reader alone). Whatever is read writes back to a file
// that reads as the same settings.
#include <cstdint>

#include "app/settings/appearance_preferences.h"
#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = fuzz::scratchFolder() / "appearance.json";
  const std::string_view bytes = fuzz::textOf(data, size);
  fuzz::writeFile(path, bytes);

  fuzz::readsFileOrRefuses([&] {
    const settings::AppearancePreferences read = settings::readAppearanceFile(path);
    settings::writeAppearanceFile(path, read);
    fuzz::check(settings::readAppearanceFile(path) == read, "settings do not read back as written");
  });
  fuzz::readsOrRefuses([&] { settings::AppearancePreferences::fromJson(parseJsonStrict(bytes, "bad")); });
  return 0;
}
