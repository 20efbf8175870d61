// Text rules every Manager view and search shares, free of any toolkit: the
// one lower-casing of the Manager and the search marks of a shown text. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvadel::manager {

// Each code point through its simple lower-case mapping (one code point to
// one), so a match in the lower-cased text lies at the same code-point offsets
// in the original. Invalid UTF-8 bytes become U+FFFD.
std::u32string lowercaseCodePoints(std::string_view text);
std::string managerLowercase(std::string_view text);

inline unsigned char foldAscii(unsigned char byte) { return byte >= 'A' && byte <= 'Z' ? byte | 0x20 : byte; }
// `text` with only A–Z lower-cased; the second appends it to `out`.
std::string foldedAscii(std::string_view text);
void appendFoldedAscii(std::string& out, std::string_view text);

// Whether `text` with only A–Z lower-cased contains `needle`, which is
// lower-cased already. For a text whose managerLowercase changes no byte but
// A–Z, this is the search of its lower-cased form without holding that form.
bool containsFoldingAscii(std::string_view text, std::string_view needle);
// Whether managerLowercase(text) is `text` with only A–Z lower-cased.
bool lowercasesAsAscii(std::string_view text);

// One stretch of a shown text, by byte offsets into it.
struct TextRun {
  std::size_t start = 0;
  std::size_t end = 0;
  bool marked = false;
  bool operator==(const TextRun&) const = default;
};

// The plain and marked stretches of `text` for the search `query`: the query
// trimmed and lower-cased, its occurrences in the lower-cased text taken left
// to right without overlap. A blank query gives one plain run (none for an
// empty text).
std::vector<TextRun> searchRuns(std::string_view text, std::string_view query);

}  // namespace corvadel::manager
