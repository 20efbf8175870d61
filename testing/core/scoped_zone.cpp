/*
 * Saves TZ, overwrites it, and puts it back on destruction, calling tzset each time so libc
 * rereads the variable.
 */
#include "testing/core/scoped_zone.h"

#include <cstdlib>
#include <ctime>

namespace corvadel::testing {

ScopedZone::ScopedZone(const std::string& zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

ScopedZone::~ScopedZone() {
  if (old_) {
    ::setenv("TZ", old_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace corvadel::testing
