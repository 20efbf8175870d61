/*
 * Lower-cases text and searches it without regard to case, in two ways. Search marks decode the
 * text to code points, lower-case those one to one and map hits back through byte offsets. The
 * containment test stays on raw bytes, folds only A–Z and narrows the possible starts with vector
 * compares before checking each in full. `lowercasesAsAscii` tells for which texts the byte search
 * agrees with the full lower-casing.
 */
#include "app/manager/manager_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only the function marked with the avx2 target uses those instructions, so the rest of the file
// still runs on processors without them.
#define CORVADEL_FOLDED_AVX2 1
#endif

#include "core/support/utf16.h"

namespace corvadel::manager {

namespace {

// Code points with the byte offset each starts at; a stray byte is one U+FFFD.
struct Decoded {
  std::u32string codePoints;
  // For "aéb" these are 0, 1, 3, 4. Code points c up to c + n thus cover the bytes from offsets[c]
  // to offsets[c + n], even when they reach the end of the text.
  std::vector<std::size_t> offsets;  // one more than code points: the end
};

// The code point starting at byte `i` and its length in bytes; a stray byte is one U+FFFD.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xC3 shifted by 5 is 6, so two bytes. A
  // continuation byte or 0xFF matches no pattern and gives 0.
  const std::size_t length =
      lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text, or one that fails validation, uses up one byte
  // only. The bytes after it are judged afresh, so 0xE2 0x82 followed by a space gives two U+FFFD
  // and the space.
  if (length > 0 && i + length <= text.size()) {
    const std::string_view piece = text.substr(i, length);
    if (text::isValidUtf8(piece)) return {length == 1 ? lead : text::decodeUtf8(piece).front(), length};
  }
  return {0xFFFD, 1};
}

Decoded decodeLeniently(std::string_view text) {
  Decoded d;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, length] = codePointAt(text, i);
    d.codePoints.push_back(cp);
    d.offsets.push_back(i);
    i += length;
  }
  d.offsets.push_back(text.size());
  return d;
}

void lowerInPlace(std::u32string& codePoints) {
  // One code point always replaces one, so the offsets taken while decoding still fit afterwards.
  for (char32_t& c : codePoints) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace

std::u32string lowercaseCodePoints(std::string_view text) {
  std::u32string cps = decodeLeniently(text).codePoints;
  lowerInPlace(cps);
  return cps;
}

// Byte by byte where the text is ASCII: every note's text is lower-cased when
// the Manager takes a large store over.
std::string managerLowercase(std::string_view text) {
  std::string out;
  // Only an estimate: İ shrinks from two bytes to one, while a stray byte grows to the three of
  // U+FFFD.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    const auto [cp, length] = codePointAt(text, i);
    text::appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    i += length;
  }
  return out;
}

namespace {

// Needs needle.size() readable bytes at `text`. Only the text is folded, so a needle containing
// A–Z never matches.
bool equalFolding(const char* text, std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (foldAscii(static_cast<unsigned char>(text[k])) != static_cast<unsigned char>(needle[k])) return false;
  }
  return true;
}

#if defined(CORVADEL_FOLDED_AVX2)
// The sixteen-at-a-time scan below, thirty-two at a time where the processor can.
__attribute__((target("avx2"))) bool scanFoldedAvx2(const char* at, std::size_t starts, std::string_view needle,
                                                     std::size_t& i) {
  const std::size_t n = needle.size();
  const __m256i bit5 = _mm256_set1_epi8(0x20);
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle.front() | 0x20));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle.back() | 0x20));
  for (; i + 32 <= starts; i += 32) {
    const __m256i heads = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i)), bit5);
    // The last byte read is at i + n + 30, and the loop condition keeps that within the text,
    // because `starts` is the text's size - n + 1.
    const __m256i tails =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i + n - 1)), bit5);
    // Bit k is set when start i + k agrees at both ends. This is only a filter: setting bit 5 also
    // makes '@' equal to '`', so each candidate still needs the exact comparison.
    auto mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, last))));
    // Visits the candidates from the lowest start up, clearing the lowest set bit each round.
    for (; mask != 0; mask &= mask - 1) {
      if (equalFolding(at + i + static_cast<std::size_t>(__builtin_ctz(mask)), needle)) return true;
    }
  }
  return false;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::string foldedAscii(std::string_view text) {
  std::string out;
  appendFoldedAscii(out, text);
  return out;
}

void appendFoldedAscii(std::string& out, std::string_view text) {
  // Folding begins at the old end, so what `out` already held keeps its case.
  const std::size_t at = out.size();
  out += text;
  for (std::size_t k = at; k < out.size(); ++k) out[k] = static_cast<char>(foldAscii(static_cast<unsigned char>(out[k])));
}

bool containsFoldingAscii(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size();
  // Must come before the scans, which read the needle's first and last bytes.
  if (n == 0) return true;
  if (n > text.size()) return false;
  // The number of places a match can begin: 10 bytes and a needle of 4 give 7, at 0 to 6. The size
  // check above keeps the subtraction from wrapping.
  const std::size_t starts = text.size() - n + 1;
  const char* at = text.data();
  std::size_t i = 0;
#if defined(CORVADEL_FOLDED_AVX2)
  // `i` keeps its progress through the scans, so the narrower ones take only the starts left over.
  if (kAvx2 && scanFoldedAvx2(at, starts, needle, i)) return true;
#endif
#if defined(__SSE2__)
  // Sixteen starts at a time: setting bit 5 makes A–Z and a–z one, and of
  // any byte equal to the needle's first (or last) after folding, so the
  // starts where both ends agree are the only ones compared.
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle.front() | 0x20));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle.back() | 0x20));
  for (; i + 16 <= starts; i += 16) {
    const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)), bit5);
    const __m128i tails = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + n - 1)), bit5);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
    for (; mask != 0; mask &= mask - 1) {
      if (equalFolding(at + i + static_cast<std::size_t>(__builtin_ctz(mask)), needle)) return true;
    }
  }
#endif
  // Takes the starts too few to fill a block, or all of them where no vector scan was built.
  for (; i < starts; ++i) {
    if (equalFolding(at + i, needle)) return true;
  }
  return false;
}

bool lowercasesAsAscii(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return true;
  }
  const std::string lower = managerLowercase(text);
  // Equal sizes are needed before comparing byte by byte. A change that keeps the size, such as É
  // to é, is caught by the loop.
  if (lower.size() != text.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (foldAscii(static_cast<unsigned char>(text[k])) != static_cast<unsigned char>(lower[k])) return false;
  }
  return true;
}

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
  // For "Baaad" and "aa" the hit at 1 gives plain 0–1 and marked 1–3. The search resumes at 3, so
  // the overlapping "aa" at 2 is not marked, and 3–5 ends as a plain run.
  for (std::size_t c = l.find(q, p); c != std::u32string::npos; c = l.find(q, p)) {
    if (c > p) runs.push_back({shown.offsets[p], shown.offsets[c], false});
    runs.push_back({shown.offsets[c], shown.offsets[c + q.size()], true});
    p = c + q.size();
  }
  if (p < l.size()) runs.push_back({shown.offsets[p], text.size(), false});
  return runs;
}

}  // namespace corvadel::manager
