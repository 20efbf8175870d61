// Text helpers. Text is UTF-8 in std::string; every length, offset and prefix
// that the program counts is in UTF-16 code units, and white space means
// Unicode White_Space plus U+FEFF (the byte order mark). All functions are
// pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvadel::text {

// Whether `utf8` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view utf8);

// UTF-8 to UTF-16. Throws FormatError on invalid UTF-8.
std::u16string toUtf16(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// Code points to UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string toUtf8(std::u32string_view codePoints);

// UTF-8 to code points. Throws FormatError on invalid UTF-8.
std::u32string decodeUtf8(std::string_view utf8);

// Appends the UTF-8 form of one code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

// Length of `utf8` in UTF-16 code units. Throws FormatError on invalid UTF-8.
std::size_t utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that is at most `units` UTF-16 code units long
// and does not end inside a surrogate pair (a pair that would be split is cut
// off whole). Throws FormatError on invalid UTF-8.
std::string utf16Prefix(std::string_view utf8, std::size_t units);

// The first `units` code units of `text`, one fewer when the cut would fall
// between the two halves of a surrogate pair.
std::u16string prefixUnits(std::u16string_view text, std::size_t units);

// Three-way comparison in UTF-16 code-unit order: negative, zero or positive.
// This differs from byte and code-point order: U+1F600 sorts before U+FF5A.
// Invalid UTF-8 bytes compare as U+FFFD.
int compareUtf16(std::string_view a, std::string_view b);
int compareUtf16(std::u16string_view a, std::u16string_view b);

// Unicode White_Space, plus U+FEFF.
bool isWhiteSpace(char32_t codePoint);

// `text` without leading and trailing white space. Bytes of invalid UTF-8
// count as non-white-space and are kept.
std::string trim(std::string_view text);
std::u16string trim(std::u16string_view text);

// Every run of white space replaced by one " " (the ends are not trimmed).
std::string collapseWhiteSpace(std::string_view text);

// Whether `text` holds a high surrogate not followed by a low one, or a low
// surrogate not preceded by a high one.
bool hasLoneSurrogate(std::u16string_view text);

}  // namespace corvadel::text
