/*
 * Turns an exception into text, prefixing StateError and types derived from it.
 */
#include "core/support/errors.h"

namespace corvadel {

std::string printedText(const std::exception& e) {
  if (dynamic_cast<const StateError*>(&e) != nullptr) {
    return std::string("Bad state: ") + e.what();
  }
  return e.what();
}

}  // namespace corvadel
