// A German-style locale for tests: a decimal comma (LC_NUMERIC) and German
// day and month names (LC_TIME), built with localedef in a private folder,
// so a test can show that texts meant to be English with a decimal dot do
// not follow the desktop's locale.
#pragma once

#include <memory>

namespace corvadel::testing {

class GermanLocale {
 public:
  // Switches LC_NUMERIC and LC_TIME until destroyed; nullptr when the system
  // cannot build the locale (the caller skips).
  static std::unique_ptr<GermanLocale> activate();
  ~GermanLocale();

  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

 private:
  GermanLocale() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvadel::testing
