// The onboarding state file: the bytes are the file, read as at start-up (and
// by the record reader alone). Whatever is read writes back to a file that
// reads as the same state.
#include <cstdint>

#include "app/onboarding/onboarding_state.h"
#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = fuzz::scratchFolder() / "onboarding.json";
  const std::string_view bytes = fuzz::textOf(data, size);
  fuzz::writeFile(path, bytes);

  fuzz::readsFileOrRefuses([&] {
    const onboarding::OnboardingState read = onboarding::readOnboardingFile(path);
    onboarding::writeOnboardingFile(path, read);
    fuzz::check(onboarding::readOnboardingFile(path) == read, "state does not read back as written");
  });
  fuzz::readsOrRefuses([&] { onboarding::OnboardingState::fromJson(parseJsonStrict(bytes, "bad")); });
  return 0;
}
