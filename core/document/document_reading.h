// The strict readers of a note's document, written once over a JSON view
// (core/support/json_view.h) so that a tree and a text read in place meet
// the same checks in the same order with the same messages. Private to the
// document and note readers.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/document/web_link.h"
#include "core/support/errors.h"
#include "core/support/json_view.h"
#include "core/support/utf16.h"

namespace corvadel::document_reading {

inline constexpr const char* kUnexpectedFields = "Unexpected document fields";
inline constexpr const char* kBadFormat = "Unsupported document format/version";
inline constexpr const char* kBadBlocks = "Document needs unique, nonempty blocks";
inline constexpr const char* kTooLarge = "Document exceeds v1 size limit";
inline constexpr const char* kBadBlock = "Invalid document block";
inline constexpr const char* kBadIdentity = "Invalid block identity or checklist state";
inline constexpr const char* kBadRun = "Invalid text run";
inline constexpr const char* kBadRunText = "Text runs must be single-line and nonempty";
inline constexpr const char* kBadLink = "Invalid link";
inline constexpr const char* kBadLinkScheme = "Unsupported link scheme";
inline constexpr const char* kBadSize = "Unsupported text size";
inline constexpr const char* kBadColour = "Unsupported text colour";
inline constexpr const char* kBadMark = "Unsupported text mark";

inline constexpr std::string_view kDocumentFormat = "corvadel-document";

[[noreturn]] inline void failWith(const char* message) { throw FormatError(message); }

inline void checkRunText(std::string_view text) {
  // Two scans for one byte each: find_first_of would test every character
  // against the set one call at a time.
  if (text.empty() || text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
      !text::isValidUtf8(text)) {
    failWith(kBadRunText);
  }
}

// An object with every required key and none outside the two sets, else
// `message`.
template <class View>
void requireShape(const View& value, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional = {}) {
  if (!value.isObject()) failWith(kUnexpectedFields);
  for (std::string_view key : required) {
    if (!value.field(key)) failWith(kUnexpectedFields);
  }
  value.forEachField([&](std::string_view key, const View&) {
    if (std::find(required.begin(), required.end(), key) == required.end() &&
        std::find(optional.begin(), optional.end(), key) == optional.end()) {
      failWith(kUnexpectedFields);
    }
  });
}

// The text under `key`, else `message` (absent or not a text).
template <class View>
std::string_view requireText(const View& object, std::string_view key, const char* message) {
  const std::optional<View> value = object.field(key);
  if (!value || !value->isString()) failWith(message);
  return value->text();
}

template <class View, std::size_t N>
bool isOneOf(const View& value, const std::array<std::string_view, N>& names) {
  if (!value.isString()) return false;
  return std::find(names.begin(), names.end(), value.text()) != names.end();
}

// One mark against its rule. Shared by the builder and the reader, which meets
// values (numbers, null, ...) that a MarkValue cannot hold.
template <class View>
void checkMark(std::string_view key, const View& value) {
  if (key == mark_keys::link) {
    if (!value.isString()) failWith(kBadLink);
    const std::string_view address = value.text();
    if (!text::isValidUtf8(address) || !isAllowedLinkAddress(address)) failWith(kBadLinkScheme);
  } else if (key == mark_keys::size) {
    if (!isOneOf(value, kTextSizeNames)) failWith(kBadSize);
  } else if (key == mark_keys::color || key == mark_keys::highlight) {
    if (!isOneOf(value, kTextColorNames)) failWith(kBadColour);
  } else {
    const bool flag = key == mark_keys::bold || key == mark_keys::italic || key == mark_keys::underline ||
                      key == mark_keys::strike;
    if (!flag || !value.isBool() || !value.boolValue()) failWith(kBadMark);
  }
}

// Exactly the keys "text" and "marks", else "Unexpected document fields";
// "text" not text or "marks" not an object gives "Invalid text run"; then
// the builder's checks.
template <class View>
NoteRun readRun(const View& value) {
  requireShape(value, {"text", "marks"});
  std::string text(requireText(value, "text", kBadRun));
  const std::optional<View> marks = value.field("marks");
  if (!marks->isObject()) failWith(kBadRun);
  checkRunText(text);
  std::vector<NoteMarks::Entry> entries;
  entries.reserve(marks->size());
  marks->forEachField([&](std::string_view key, const View& mark) {
    checkMark(key, mark);
    // A mark that passed is either the boolean true or a text.
    if (mark.isBool()) {
      entries.emplace_back(std::string(key), MarkValue(true));
    } else {
      entries.emplace_back(std::string(key), MarkValue(std::string(mark.text())));
    }
  });
  return NoteRun(std::move(text), NoteMarks(std::move(entries)));
}

template <class View>
NoteBlock readBlock(const View& value) {
  requireShape(value, {"id", "kind", "runs"}, {"checked"});
  std::string id(requireText(value, "id", kBadBlock));
  const std::optional<NoteBlockKind> kind = noteBlockKindFromName(requireText(value, "kind", kBadBlock));
  if (!kind) failWith(kBadBlock);
  const std::optional<View> runs = value.field("runs");
  if (!runs->isArray()) failWith(kBadBlock);
  // A present null is refused: "checked" is there exactly for a checklist.
  std::optional<bool> checked;
  if (const std::optional<View> flag = value.field("checked")) {
    if (!flag->isBool()) failWith(kBadBlock);
    checked = flag->boolValue();
  }
  std::vector<NoteRun> blockRuns;
  blockRuns.reserve(runs->size());
  runs->forEachItem([&](const View& run) { blockRuns.push_back(readRun(run)); });
  return NoteBlock(std::move(id), *kind, std::move(blockRuns), checked);
}

template <class View>
NoteDocument readDocument(const View& value) {
  requireShape(value, {"format", "version", "blocks"});
  if (requireText(value, "format", kBadFormat) != kDocumentFormat) failWith(kBadFormat);
  const std::optional<std::int64_t> version = value.field("version")->integer();
  if (!version || *version != 1) failWith(kBadFormat);
  const std::optional<View> blocks = value.field("blocks");
  if (!blocks->isArray()) failWith(kBadFormat);
  std::vector<NoteBlock> documentBlocks;
  documentBlocks.reserve(blocks->size());
  blocks->forEachItem([&](const View& block) { documentBlocks.push_back(readBlock(block)); });
  return NoteDocument(std::move(documentBlocks));
}

}  // namespace corvadel::document_reading
