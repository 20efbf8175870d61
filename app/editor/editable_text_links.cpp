/*
 * Finds the link at a selection, either from link marks or from an address written out in the
 * text. Both functions read the view from markedView, so offsets follow the field's text when it
 * matches the document. They complement each other: detectedWebLink passes over any address that
 * has a link mark on part of it, and selectedLink looks at marks alone. Either gives nullopt for
 * an invalid range or when nothing fits.
 */
#include "app/editor/editable_text.h"
#include "app/editor/editable_text_internal.h"
#include "app/editor/web_address.h"
#include "core/support/utf16.h"

namespace corvadel::app {

using namespace detail;

std::optional<std::string> selectedLink(const NoteDocument& document, std::ptrdiff_t start,
                                        std::ptrdiff_t end,
                                        std::optional<std::u16string_view> fieldText) {
  MarkedText view = markedView(document, fieldText);
  const auto length = static_cast<std::ptrdiff_t>(view.marks.size());
  if (start < 0 || start > end || end > length || length == 0) return std::nullopt;
  auto s = static_cast<std::size_t>(start);
  auto e = static_cast<std::size_t>(end);
  std::optional<std::string> link;
  if (s < e) {
    link = view.marks[s].text(mark_keys::link);
    if (!link) return std::nullopt;
    // Every unit must have the same link, markers and line feeds included, so a range over two
    // links or over unlinked text gives nullopt.
    for (std::size_t k = s + 1; k < e; ++k) {
      if (view.marks[k].text(mark_keys::link) != link) return std::nullopt;
    }
  } else {
    // A bare caret has no unit of its own. The one after it is asked first, then the one before,
    // so between two links the following one wins and at the end of the text the last unit still
    // counts.
    if (s < view.marks.size()) link = view.marks[s].text(mark_keys::link);
    if (!link && s > 0) link = view.marks[s - 1].text(mark_keys::link);
    if (!link) return std::nullopt;
  }
  if (!isOpenableLinkAddress(*link)) return std::nullopt;
  return link;
}

namespace {

bool isWordOrAt(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'@';
}

bool endsAddress(char16_t c) {
  return text::isWhiteSpace(c) || c == u'<' || c == u'>' || c == u'"' || c == 0x201C ||
         c == 0x201D;
}

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Length of "http://" or "https://" (any case) at `at`, or 0.
std::size_t schemeLength(std::u16string_view text, std::size_t at) {
  static constexpr std::u16string_view kHttp = u"http";
  if (text.size() - at < 7) return 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (lower(text[at + k]) != kHttp[k]) return 0;
  }
  std::size_t k = at + 4;
  if (lower(text[k]) == u's') ++k;
  if (text.substr(k, 3) != u"://") {
    return 0;
  }
  return k + 3 - at;
}

std::size_t countOf(std::u16string_view text, char16_t c) {
  std::size_t n = 0;
  for (char16_t unit : text) n += unit == c ? 1 : 0;
  return n;
}

}  // namespace

std::optional<DetectedWebLink> detectedWebLink(const NoteDocument& document, std::ptrdiff_t start,
                                               std::ptrdiff_t end,
                                               std::optional<std::u16string_view> fieldText) {
  MarkedText view = markedView(document, fieldText);
  std::u16string_view text = view.text;
  if (start < 0 || start > end || end > static_cast<std::ptrdiff_t>(text.size())) return std::nullopt;
  auto s = static_cast<std::size_t>(start);
  auto e = static_cast<std::size_t>(end);
  std::size_t at = 0;
  // Each round moves `at` forward, by one unit or past a whole match, so the scan ends.
  while (at < text.size()) {
    std::size_t scheme = schemeLength(text, at);
    std::size_t matchEnd = at + scheme;
    while (scheme > 0 && matchEnd < text.size() && !endsAddress(text[matchEnd])) ++matchEnd;
    if (scheme == 0 || matchEnd == at + scheme) {
      ++at;
      continue;
    }
    const std::size_t candidateStart = at;
    at = matchEnd;  // matches do not overlap
    // `at` is already past the match, so a refused one is skipped whole and not searched again
    // from inside.
    if (candidateStart > 0 && isWordOrAt(text[candidateStart - 1])) continue;
    std::size_t candidateEnd = matchEnd;
    // Counted once and kept up to date while trimming: recounting the whole
    // candidate for each bracket dropped is quadratic in a run of brackets.
    const std::u16string_view match = text.substr(candidateStart, matchEnd - candidateStart);
    std::size_t openParens = countOf(match, u'(');
    std::size_t closeParens = countOf(match, u')');
    std::size_t openBrackets = countOf(match, u'[');
    std::size_t closeBrackets = countOf(match, u']');
    while (candidateEnd > candidateStart) {
      char16_t last = text[candidateEnd - 1];
      if (std::u16string_view(u".\u2026,;:!?'").find(last) != std::u16string_view::npos) {
        --candidateEnd;
      } else if (last == u')' && closeParens > openParens) {
        --closeParens;
        --candidateEnd;
      } else if (last == u']' && closeBrackets > openBrackets) {
        --closeBrackets;
        --candidateEnd;
      } else {
        break;
      }
    }
    if (candidateEnd == candidateStart) continue;
    if (s < candidateStart || e > candidateEnd) continue;
    bool marked = false;
    // A single linked unit is enough to pass the address over, so a link mark set by hand is not
    // overruled by the text.
    for (std::size_t k = candidateStart; k < candidateEnd && !marked; ++k) {
      marked = view.marks[k].contains(mark_keys::link);
    }
    if (marked) continue;
    std::string address = text::toUtf8(text.substr(candidateStart, candidateEnd - candidateStart));
    if (!isWebAddressWithHost(address)) continue;
    return DetectedWebLink{candidateStart, candidateEnd, std::move(address)};
  }
  return std::nullopt;
}

}  // namespace corvadel::app
