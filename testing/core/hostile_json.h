// JSON texts made to break a reader, shared by the reader's tests and its
// benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace corvadel::testing {

// [[[…]]] nested `depth` deep.
inline std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":…0…}} nested `depth` deep.
inline std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "0" + std::string(depth, '}');
}

// One object of at least `bytes` bytes: {"k0":0,"k1":1,…}.
inline std::string manyKeys(std::size_t bytes) {
  std::string text = "{";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

}  // namespace corvadel::testing
