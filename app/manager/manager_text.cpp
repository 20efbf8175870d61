#include "app/manager/manager_text.h"

#include <unicode/uchar.h>

#include "core/support/utf16.h"

namespace corvadel::manager {

namespace {

// Code points with the byte offset each starts at; a stray byte is one U+FFFD.
struct Decoded {
  std::u32string codePoints;
  std::vector<std::size_t> offsets;  // one more than code points: the end
};

Decoded decodeLeniently(std::string_view text) {
  Decoded d;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t cp = 0xFFFD;
    if (length > 0 && i + length <= text.size()) {
      const std::string_view piece = text.substr(i, length);
      if (text::isValidUtf8(piece)) {
        cp = length == 1 ? lead : text::decodeUtf8(piece).front();
      } else {
        length = 1;
      }
    } else {
      length = 1;
    }
    d.codePoints.push_back(cp);
    d.offsets.push_back(i);
    i += length;
  }
  d.offsets.push_back(text.size());
  return d;
}

void lowerInPlace(std::u32string& codePoints) {
  for (char32_t& c : codePoints) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace

std::u32string lowercaseCodePoints(std::string_view text) {
  std::u32string cps = decodeLeniently(text).codePoints;
  lowerInPlace(cps);
  return cps;
}

std::string managerLowercase(std::string_view text) { return text::toUtf8(lowercaseCodePoints(text)); }

std::vector<TextRun> searchRuns(std::string_view text, std::string_view query) {
  std::vector<TextRun> runs;
  const std::u32string q = lowercaseCodePoints(text::trim(query));
  if (q.empty()) {
    if (!text.empty()) runs.push_back({0, text.size(), false});
    return runs;
  }
  Decoded shown = decodeLeniently(text);
  lowerInPlace(shown.codePoints);
  const std::u32string& l = shown.codePoints;
  std::size_t p = 0;
  for (std::size_t c = l.find(q, p); c != std::u32string::npos; c = l.find(q, p)) {
    if (c > p) runs.push_back({shown.offsets[p], shown.offsets[c], false});
    runs.push_back({shown.offsets[c], shown.offsets[c + q.size()], true});
    p = c + q.size();
  }
  if (p < l.size()) runs.push_back({shown.offsets[p], text.size(), false});
  return runs;
}

}  // namespace corvadel::manager
