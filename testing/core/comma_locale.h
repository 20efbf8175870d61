// A C locale whose decimal separator is a comma, as on a German or French
// desktop, made for the test from a minimal definition (only LC_NUMERIC) in a
// private folder. GTK's start-up adopts the desktop's locale for the whole
// process, so code that writes numbers for a parser (CSS, font variations)
// must not follow it; this lets a test show that it does not.
#pragma once

#include <memory>

namespace corvadel::testing {

class CommaDecimalLocale {
 public:
  // Switches LC_NUMERIC to the comma locale until destroyed, then restores
  // the previous one. nullptr when the system cannot build a locale
  // (no localedef): the caller skips.
  static std::unique_ptr<CommaDecimalLocale> activate();
  ~CommaDecimalLocale();

  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

 private:
  CommaDecimalLocale() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvadel::testing
