// Sets the process's time zone (TZ, a POSIX rule such as "UTC0" or "JST-9"
// that needs no zone files) for the scope, and restores the old one.
#pragma once

#include <optional>
#include <string>

namespace corvadel::testing {

class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvadel::testing
