/*
 * Builds and checks the note document tree: marks on runs, runs in blocks, blocks in a document. A
 * constructor that finds a bad block or document throws FormatError, so each level can rely on the
 * parts it is given. `toJson` builds the tree from the bottom up, while `fromJson` hands the JSON
 * to the readers in document_reading. The size limit is checked by counting the bytes of the
 * compact JSON, so the counting code and the `toJson` methods must change together.
 */
#include "core/document/document.h"

#include "core/document/document_reading.h"

#include <algorithm>
#include <unordered_set>

#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "core/document/web_link.h"

namespace corvadel {
namespace {

using namespace document_reading;

Json markJson(const MarkValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return Json(*flag);
  return Json(std::get<std::string>(value));
}

// The length of `text` as writeCompact writes it, quotes included.
std::size_t writtenLength(std::string_view text) {
  // Starts from one byte per input byte plus two quotes; the loop adds only what escaping costs.
  // For `a` and a newline that is 2 + 2 + 1 = 5 bytes.
  std::size_t length = 2 + text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' ||
        byte == '\t') {
      length += 1;
    } else if (byte < 0x20) {
      // Six bytes are written for this one, and the byte itself is already counted.
      length += 5;  // \u00XX
    }
  }
  return length;
}

// The length of writeCompact(document.toJson()), counted without writing it:
// every text in a built document is valid UTF-8, so writing could not fail.
std::size_t writtenLength(const std::vector<NoteBlock>& blocks) {
  // The frames are the fixed JSON text with the values cut out. A key added to a `toJson` below
  // needs its bytes here, or the size check drifts from what is written.
  constexpr std::string_view kDocumentFrame = R"({"format":"corvadel-document","version":1,"blocks":[]})";
  constexpr std::string_view kBlockFrame = R"({"id":,"kind":,"runs":[]})";
  constexpr std::string_view kChecked = R"(,"checked":)";
  constexpr std::string_view kRunFrame = R"({"text":,"marks":{}})";
  // One comma between neighbouring blocks. The subtraction is unsigned and would wrap on an empty
  // list, which the NoteDocument constructor rejects before calling this.
  std::size_t length = kDocumentFrame.size() + (blocks.size() - 1);
  for (const NoteBlock& block : blocks) {
    length += kBlockFrame.size() + writtenLength(block.id()) + writtenLength(noteBlockKindName(block.kind()));
    if (block.kind() == NoteBlockKind::checklist) {
      length += kChecked.size() + (block.checked().value_or(false) ? 4 : 5);
    }
    if (!block.runs().empty()) length += block.runs().size() - 1;
    for (const NoteRun& run : block.runs()) {
      length += kRunFrame.size() + writtenLength(run.text());
      if (!run.marks().empty()) length += run.marks().size() - 1;
      for (const auto& [key, value] : run.marks()) {
        // The 1 is the colon: `"bold":true` counts 6 + 1 + 4 = 11.
        length += writtenLength(key) + 1;
        if (const bool* flag = std::get_if<bool>(&value)) {
          length += *flag ? 4 : 5;
        } else {
          length += writtenLength(std::get<std::string>(value));
        }
      }
    }
  }
  return length;
}

// Invalid UTF-8 counts as blank, so the one test in NoteBlock rejects both kinds of unusable id.
bool isBlank(const std::string& text) {
  return !text::isValidUtf8(text) || std::string(text::trim(text)).empty();
}

}  // namespace

std::string_view noteBlockKindName(NoteBlockKind kind) {
  switch (kind) {
    case NoteBlockKind::paragraph: return "paragraph";
    case NoteBlockKind::bullet: return "bullet";
    case NoteBlockKind::ordered: return "ordered";
    case NoteBlockKind::checklist: return "checklist";
    case NoteBlockKind::heading: return "heading";
    case NoteBlockKind::subheading: return "subheading";
  }
  return "paragraph";
}

// Matches the exact spelling, and finds only kinds listed in kNoteBlockKinds.
std::optional<NoteBlockKind> noteBlockKindFromName(std::string_view name) {
  for (NoteBlockKind kind : kNoteBlockKinds) {
    if (noteBlockKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

// ---- NoteMarks

NoteMarks::NoteMarks(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

NoteMarks::NoteMarks(std::vector<Entry> entries) {
  for (Entry& entry : entries) set(std::move(entry.first), std::move(entry.second));
}

// Keeps keys unique: a repeated key takes the new value but stays in its old place.
// `writtenLength` depends on this, since a JSON object holds each key once.
void NoteMarks::set(std::string key, MarkValue value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void NoteMarks::erase(std::string_view key) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.first == key; });
}

// The pointer refers into the entries, so use it before the next `set` or `erase`.
const MarkValue* NoteMarks::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// A mark holding text is not on, just like a missing one.
bool NoteMarks::isOn(std::string_view key) const {
  const MarkValue* value = find(key);
  const bool* flag = value == nullptr ? nullptr : std::get_if<bool>(value);
  return flag != nullptr && *flag;
}

std::optional<std::string> NoteMarks::text(std::string_view key) const {
  const MarkValue* value = find(key);
  const std::string* text = value == nullptr ? nullptr : std::get_if<std::string>(value);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// ---- NoteRun

NoteRun::NoteRun(std::string text, NoteMarks marks) : text_(std::move(text)), marks_(std::move(marks)) {
  checkRunText(text_);
  for (const auto& [key, value] : marks_) {
    const Json json = markJson(value);
    checkMark(key, JsonTreeView(json));
  }
}

Json NoteRun::toJson() const {
  // An explicit object makes a run without marks write `{}`, as kRunFrame counts; a default Json
  // would write null.
  Json marks = Json::object();
  for (const auto& [key, value] : marks_) marks[key] = markJson(value);
  Json run = Json::object();
  run["text"] = text_;
  run["marks"] = std::move(marks);
  return run;
}

NoteRun NoteRun::fromJson(const Json& value) { return document_reading::readRun(JsonTreeView(value)); }

// ---- NoteBlock

NoteBlock::NoteBlock(std::string id, NoteBlockKind kind, std::vector<NoteRun> runs,
                     std::optional<bool> checked)
    : id_(std::move(id)), kind_(kind), runs_(std::move(runs)), checked_(checked) {
  // A checklist block must carry `checked` and no other kind may: a paragraph with false is
  // refused, as is a checklist with no value.
  if (isBlank(id_) || checked_.has_value() != (kind_ == NoteBlockKind::checklist)) {
    throw FormatError(kBadIdentity);
  }
}

std::string NoteBlock::plainText() const {
  std::string text;
  for (const NoteRun& run : runs_) text += run.text();
  return text;
}

Json NoteBlock::toJson() const {
  Json runs = Json::array();
  for (const NoteRun& run : runs_) runs.push_back(run.toJson());
  Json block = Json::object();
  block["id"] = id_;
  block["kind"] = std::string(noteBlockKindName(kind_));
  block["runs"] = std::move(runs);
  if (kind_ == NoteBlockKind::checklist) block["checked"] = checked_.value_or(false);
  return block;
}

NoteBlock NoteBlock::fromJson(const Json& value) { return document_reading::readBlock(JsonTreeView(value)); }

// ---- NoteDocument

NoteDocument::NoteDocument(std::vector<NoteBlock> blocks) : blocks_(std::move(blocks)) {
  if (blocks_.empty()) throw FormatError(kBadBlocks);
  // Holds views of the ids rather than copies, so the blocks must stay unchanged while the set is
  // in use.
  std::unordered_set<std::string_view> ids;
  ids.reserve(blocks_.size());
  for (const NoteBlock& block : blocks_) {
    if (!ids.insert(block.id()).second) throw FormatError(kBadBlocks);
  }
  // A document of exactly kMaxCompactBytes is still accepted.
  if (writtenLength(blocks_) > kMaxCompactBytes) throw FormatError(kTooLarge);
}

Json NoteDocument::toJson() const {
  Json blocks = Json::array();
  for (const NoteBlock& block : blocks_) blocks.push_back(block.toJson());
  Json document = Json::object();
  document["format"] = std::string(kDocumentFormat);
  document["version"] = 1;
  document["blocks"] = std::move(blocks);
  return document;
}

NoteDocument NoteDocument::fromJson(const Json& value) {
  return document_reading::readDocument(JsonTreeView(value));
}

}  // namespace corvadel
