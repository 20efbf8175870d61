/*
 * Builds a locale that defines just the number format, using localedef in a private folder, then
 * points LOCPATH at that folder and switches LC_NUMERIC to it. The previous locale name and
 * LOCPATH are saved before either is changed, so a failed switch and the destructor can both put
 * them back. The returned object owns that saved state and the folder.
 */
#include "testing/core/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/core/files.h"
#include "testing/core/temp_dir.h"

namespace corvadel::testing {

struct CommaDecimalLocale::State {
  TempDir folder;
  std::string previousLocale;
  std::optional<std::string> previousLocpath;
};

std::unique_ptr<CommaDecimalLocale> CommaDecimalLocale::activate() {
  auto state = std::make_unique<State>();
  const auto source = state->folder.path() / "comma";
  writeAll(source,
           "LC_NUMERIC\n"
           "decimal_point \"<U002C>\"\n"
           "thousands_sep \"<U002E>\"\n"
           "grouping 3;3\n"
           "END LC_NUMERIC\n");
  // Only LC_NUMERIC is defined; -c writes the locale despite the warnings
  // about the other categories.
  const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                              (state->folder.path() / "comma.UTF-8").string() +
                              "' >/dev/null 2>&1";
  // The exit status is not looked at: if nothing was built, setlocale fails below and the caller
  // gets nullptr.
  std::system(command.c_str());

  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the returned string.
  state->previousLocale = previous ? previous : "C";
  // Stays nullopt when unset, so restoring unsets it again.
  if (const char* locpath = std::getenv("LOCPATH")) state->previousLocpath = locpath;
  ::setenv("LOCPATH", state->folder.path().c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "comma.UTF-8")) {
    std::setlocale(LC_NUMERIC, state->previousLocale.c_str());
    if (state->previousLocpath) {
      ::setenv("LOCPATH", state->previousLocpath->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    return nullptr;
  }
  std::unique_ptr<CommaDecimalLocale> locale(new CommaDecimalLocale);
  locale->state_ = std::move(state);
  return locale;
}

CommaDecimalLocale::~CommaDecimalLocale() {
  std::setlocale(LC_NUMERIC, state_->previousLocale.c_str());
  if (state_->previousLocpath) {
    ::setenv("LOCPATH", state_->previousLocpath->c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
}

}  // namespace corvadel::testing
