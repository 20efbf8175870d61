// The rules for a note's board and tags: how what a user types becomes a board
// name or a tag list in one normal form, and whether a stored value is already
// in that form. The store checks stored values with the `isValid...` members;
// the Manager's label dialogs show the user the normalised result.
//
// Lengths are UTF-16 code units, white space is Unicode white space, and a cut
// at a fixed length never splits a surrogate pair (it falls before the pair).
// Nothing here throws: input that normalises to nothing, and text that is not
// valid UTF-8, gives no board, no tag or an empty tag list. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"

namespace corvadel {

class NoteLabels {
 public:
  NoteLabels() = delete;

  // Longest board, in code units.
  static constexpr std::size_t kMaxBoardLength = 60;
  // Longest tag, in code units.
  static constexpr std::size_t kMaxTagLength = 40;
  // Most tags a note may have.
  static constexpr std::size_t kMaxTags = 20;

  // Trimmed, every run of white space made one blank; none when empty; longer
  // than kMaxBoardLength cut to it and trailing white space then removed.
  static std::optional<std::string> normalizeBoard(const std::optional<std::string>& text);

  // True for absent, and for text that equals its own normal form.
  static bool isValidBoard(const std::optional<std::string>& board);

  // Trimmed and lower-cased (full Unicode case mapping, root locale); leading
  // "#" removed; trimmed again; every run of white space and "#" made one "-";
  // none when empty; longer than kMaxTagLength cut to it (a trailing "-" may
  // remain).
  static std::optional<std::string> normalizeTag(std::string_view text);

  // Each text normalised in order, empty results and repeats dropped, sorted
  // ascending by UTF-16 code units, the first kMaxTags kept.
  static std::vector<std::string> normalizeTags(const std::vector<std::string>& texts);

  // True when `tags` is already a tag list in normal form: at most kMaxTags,
  // each in normal form, no repeats, sorted.
  static bool isValidTags(const std::vector<std::string>& tags);
  // The same for a decoded JSON value (a stored tags column): false unless it
  // is an array of at most kMaxTags texts.
  static bool isValidTags(const Json& value);

  // The tag list typed into one field: split at ",", ";" and line feeds, then
  // `normalizeTags` of the pieces.
  static std::vector<std::string> parseTags(std::string_view text);
};

}  // namespace corvadel
