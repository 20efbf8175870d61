// A note's body: a document of blocks (one per line), each made of runs of
// single-line text with marks. These are immutable values that check their own
// rules when built, and each has one JSON form: the form stored in the note
// database, kept in recovery drafts and sent to the sync server.
//
// Every builder and every `fromJson` reader throws `FormatError` with a fixed
// message when a rule is broken; nothing is ever half-built, and no value is
// corrected on the caller's behalf. Readers are strict: an unknown or missing
// key, a value of the wrong type or outside its set refuses the whole record.
//
// Texts are UTF-8; lengths are counted in UTF-16 code units. The values share
// nothing mutable, so copies may be handed to other threads freely. `==`
// compares every field in order, which agrees with comparing the compact JSON
// texts of the two values (mark order included).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/support/json.h"

namespace corvadel {

// What one line of a note is. Stored by name; the names are the enumerators'.
enum class NoteBlockKind { paragraph, bullet, ordered, checklist, heading, subheading };

// Every kind, in its defined order.
inline constexpr std::array<NoteBlockKind, 6> kNoteBlockKinds = {
    NoteBlockKind::paragraph, NoteBlockKind::bullet,  NoteBlockKind::ordered,
    NoteBlockKind::checklist, NoteBlockKind::heading, NoteBlockKind::subheading};

// The stored name of `kind` ("paragraph", "bullet", ...).
std::string_view noteBlockKindName(NoteBlockKind kind);

// The kind whose name is exactly `name` (case-sensitive), or nullopt.
std::optional<NoteBlockKind> noteBlockKindFromName(std::string_view name);

// The keys a run's marks may use.
namespace mark_keys {
inline constexpr std::string_view bold = "bold";
inline constexpr std::string_view italic = "italic";
inline constexpr std::string_view underline = "underline";
inline constexpr std::string_view strike = "strike";
inline constexpr std::string_view link = "link";            // an http, https or mailto address
inline constexpr std::string_view size = "size";            // one of kTextSizeNames
inline constexpr std::string_view color = "color";          // text colour, one of kTextColorNames
inline constexpr std::string_view highlight = "highlight";  // background, one of kTextColorNames
}  // namespace mark_keys

// Values of the "size" mark.
inline constexpr std::array<std::string_view, 2> kTextSizeNames = {"small", "large"};
// Values of the "color" and "highlight" marks.
inline constexpr std::array<std::string_view, 5> kTextColorNames = {"plum", "coral", "green", "blue",
                                                                    "amber"};

// A mark's value: the boolean true for the four style flags, text for the rest.
using MarkValue = std::variant<bool, std::string>;

// The marks of one run: a map from key to value that keeps the order in which
// its keys were first given. Holds any keys and values; `NoteRun` decides what
// is allowed.
class NoteMarks {
 public:
  using Entry = std::pair<std::string, MarkValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  NoteMarks() = default;
  // A key given twice keeps its first position and takes the later value.
  NoteMarks(std::initializer_list<Entry> entries);
  explicit NoteMarks(std::vector<Entry> entries);

  // Sets `key`, keeping its position when it is already present.
  void set(std::string key, MarkValue value);
  // Removes `key`; nothing happens when it is absent.
  void erase(std::string_view key);

  // The value of `key`, or nullptr; valid until this map is changed.
  const MarkValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // True when `key` holds the boolean true.
  bool isOn(std::string_view key) const;
  // The text value of `key`, or nullopt when absent or not text.
  std::optional<std::string> text(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool operator==(const NoteMarks&) const = default;

 private:
  std::vector<Entry> entries_;
};

// A piece of text on one line with its marks.
class NoteRun {
 public:
  // Checks, in this order: the text is valid UTF-8, not empty and holds no line
  // feed or carriage return ("Text runs must be single-line and nonempty");
  // then each mark in its given order, the first failing one ending the check:
  // "link" not text gives "Invalid link", not an allowed address
  // (`isAllowedLinkAddress`) "Unsupported link scheme"; "size" outside
  // kTextSizeNames "Unsupported text size"; "color" or "highlight" outside
  // kTextColorNames "Unsupported text colour"; any other key that is not
  // "bold", "italic", "underline" or "strike" with the value true
  // "Unsupported text mark".
  explicit NoteRun(std::string text, NoteMarks marks = {});

  const std::string& text() const { return text_; }
  const NoteMarks& marks() const { return marks_; }

  // {"text":…,"marks":{…}} with the marks in their stored order.
  Json toJson() const;
  // Strict reader: exactly the keys "text" and "marks", else "Unexpected
  // document fields"; "text" not text or "marks" not an object gives
  // "Invalid text run"; then the builder's checks.
  static NoteRun fromJson(const Json& value);

  bool operator==(const NoteRun&) const = default;

 private:
  std::string text_;
  NoteMarks marks_;
};

// One line of a note.
class NoteBlock {
 public:
  // `runs` may be empty (an empty line). `checked` is present exactly for a
  // checklist block. A blank id (empty after trimming white space, or not
  // valid UTF-8) or a checked flag that does not fit the kind gives
  // "Invalid block identity or checklist state".
  NoteBlock(std::string id, NoteBlockKind kind, std::vector<NoteRun> runs = {},
            std::optional<bool> checked = std::nullopt);

  const std::string& id() const { return id_; }
  NoteBlockKind kind() const { return kind_; }
  const std::vector<NoteRun>& runs() const { return runs_; }
  std::optional<bool> checked() const { return checked_; }
  // The runs' texts joined with nothing between them; empty without runs.
  std::string plainText() const;

  // {"id":…,"kind":…,"runs":[…]} and, for a checklist block only, "checked".
  Json toJson() const;
  // Strict reader: keys "id", "kind", "runs" and optionally "checked", else
  // "Unexpected document fields"; a non-text id, a kind that is not exactly one
  // kind's name, "runs" not an array or a present "checked" that is not a
  // boolean (null included) gives "Invalid document block"; then each run in
  // order (the first failure is reported); then the builder's check.
  static NoteBlock fromJson(const Json& value);

  bool operator==(const NoteBlock&) const = default;

 private:
  std::string id_;
  NoteBlockKind kind_;
  std::vector<NoteRun> runs_;
  std::optional<bool> checked_;
};

// A note's body.
class NoteDocument {
 public:
  // The largest compact JSON text (UTF-8 bytes of `writeCompact(toJson())`)
  // a document may have.
  static constexpr std::size_t kMaxCompactBytes = 1048576;

  // No blocks, or two blocks with the same id, gives "Document needs unique,
  // nonempty blocks"; a compact JSON text over kMaxCompactBytes gives
  // "Document exceeds v1 size limit". Counts the text's length without
  // writing it.
  explicit NoteDocument(std::vector<NoteBlock> blocks);

  const std::vector<NoteBlock>& blocks() const { return blocks_; }

  // {"format":"corvadel-document","version":1,"blocks":[…]}.
  Json toJson() const;
  // Strict reader: exactly "format", "version" and "blocks", else "Unexpected
  // document fields"; a format other than "corvadel-document", a version other
  // than the integer 1 or "blocks" not an array gives "Unsupported document
  // format/version"; then each block in order (the first failure is
  // reported); then the builder's checks.
  static NoteDocument fromJson(const Json& value);

  bool operator==(const NoteDocument&) const = default;

 private:
  std::vector<NoteBlock> blocks_;
};

}  // namespace corvadel
