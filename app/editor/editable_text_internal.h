// Pieces shared by the files of the editable-text model; not for other users.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editable_text.h"

namespace corvadel::app::detail {

inline constexpr char16_t kHeadingMarker = 0xE001;
inline constexpr char16_t kSubheadingMarker = 0xE002;
inline constexpr char16_t kBulletChar = 0x2022;
inline constexpr char16_t kBoxChar = 0x2610;
inline constexpr char16_t kTickedChar = 0x2611;

inline constexpr const char* kTooManyLines = "A note may have at most 1,000 paragraphs.";
inline constexpr const char* kInconsistentMarks = "Editor mark offsets are inconsistent";
inline constexpr const char* kInvalidReplacement = "Invalid clipboard replacement";
inline constexpr const char* kUnsupportedMark = "Unsupported text mark";
inline constexpr const char* kSelectText = "Select text before formatting";
inline constexpr const char* kSelectComplete = "Select complete characters before formatting";

inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether `offset` falls between the two halves of a surrogate pair.
inline bool insideSurrogatePair(std::u16string_view text, std::size_t offset) {
  return offset > 0 && offset < text.size() && isHighSurrogate(text[offset - 1]) &&
         isLowSurrogate(text[offset]);
}

// One parsed line.
struct EditableLine {
  std::u16string_view content;
  NoteBlockKind kind = NoteBlockKind::paragraph;
  std::optional<bool> checked;
  std::size_t prefix = 0;
};

// Length of a leading "\d+\. " (ASCII digits), or 0.
std::size_t orderedMarkerLength(std::u16string_view line);

EditableLine parseEditableLine(std::u16string_view line);

// Appends the line of a block: its marker, then the content.
void renderEditableLine(std::u16string& out, std::u16string_view content, NoteBlockKind kind,
                        std::optional<bool> checked, std::u16string_view number = u"1");

// "\r\n" and "\r" to "\n".
std::u16string normalizeLineBreaks(std::u16string_view text);

// Every lone surrogate replaced by U+FFFD, in place (the length stays).
void replaceLoneSurrogates(std::u16string& text);

// `text` split at "\n"; an empty text is one empty line.
std::vector<std::u16string_view> splitLines(std::u16string_view text);

// Ids for lines of plain text, taken from `previous` as plainTextDocument
// does. Fails with kTooManyLines above the limit.
std::vector<std::string> idsForLines(const std::vector<std::u16string_view>& lines,
                                     const NoteDocument* previous);

// A text with its marks and content positions, in the coordinates the caller's
// offsets use.
struct MarkedText {
  std::u16string text;
  MarkList marks;
  std::vector<bool> content;
};

// The document's rendering with marks and content positions.
MarkedText renderMarked(const NoteDocument& document);

// The marked text in the field's coordinates when `fieldText` is given and its
// lines hold exactly the document's contents; else the document's rendering.
MarkedText markedView(const NoteDocument& document, std::optional<std::u16string_view> fieldText);
// The same from the document's rendering, already made; nullopt when the
// field's lines do not hold the document's contents.
std::optional<MarkedText> fieldView(const MarkedText& rendering, std::u16string_view fieldText);

// The runs of a line's content whose marks start at `base` of `marks`:
// neighbouring code units with equal marks share a run.
std::vector<NoteRun> runsOfContent(std::u16string_view content, const MarkList& marks, std::size_t base);

// The common last step of every edit: the document of a text and its marks,
// ids taken from `previous`.
NoteDocument documentWithVisibleMarks(std::u16string_view text, const MarkList& marks,
                                      const NoteDocument& previous);

}  // namespace corvadel::app::detail
