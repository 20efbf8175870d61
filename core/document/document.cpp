#include "core/document/document.h"

#include <algorithm>
#include <unordered_set>

#include "core/support/errors.h"
#include "core/support/utf16.h"
#include "core/document/web_link.h"

namespace corvadel {
namespace {

constexpr const char* kUnexpectedFields = "Unexpected document fields";
constexpr const char* kBadFormat = "Unsupported document format/version";
constexpr const char* kBadBlocks = "Document needs unique, nonempty blocks";
constexpr const char* kTooLarge = "Document exceeds v1 size limit";
constexpr const char* kBadBlock = "Invalid document block";
constexpr const char* kBadIdentity = "Invalid block identity or checklist state";
constexpr const char* kBadRun = "Invalid text run";
constexpr const char* kBadRunText = "Text runs must be single-line and nonempty";
constexpr const char* kBadLink = "Invalid link";
constexpr const char* kBadLinkScheme = "Unsupported link scheme";
constexpr const char* kBadSize = "Unsupported text size";
constexpr const char* kBadColour = "Unsupported text colour";
constexpr const char* kBadMark = "Unsupported text mark";

constexpr std::string_view kDocumentFormat = "corvadel-document";

// The object must have every required key and nothing outside the two sets.
void requireShape(const Json& value, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional = {}) {
  JsonObjectReader shape(value, kUnexpectedFields);
  for (std::string_view key : required) {
    if (!shape.has(key)) shape.fail();
  }
  std::vector<std::string_view> allowed(required);
  allowed.insert(allowed.end(), optional.begin(), optional.end());
  for (const auto& item : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) shape.fail();
  }
}

template <std::size_t N>
bool isOneOf(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(names.begin(), names.end(), text) != names.end();
}

// One mark against its rule. Shared by the builder and the reader, which meets
// values (numbers, null, ...) that a MarkValue cannot hold.
void checkMark(const std::string& key, const Json& value) {
  if (key == mark_keys::link) {
    if (!value.is_string()) throw FormatError(kBadLink);
    const auto& address = value.get_ref<const std::string&>();
    if (!text::isValidUtf8(address) || !isAllowedLinkAddress(address)) {
      throw FormatError(kBadLinkScheme);
    }
  } else if (key == mark_keys::size) {
    if (!isOneOf(value, kTextSizeNames)) throw FormatError(kBadSize);
  } else if (key == mark_keys::color || key == mark_keys::highlight) {
    if (!isOneOf(value, kTextColorNames)) throw FormatError(kBadColour);
  } else {
    bool flag = key == mark_keys::bold || key == mark_keys::italic || key == mark_keys::underline ||
                key == mark_keys::strike;
    if (!flag || !value.is_boolean() || !value.get<bool>()) throw FormatError(kBadMark);
  }
}

void checkRunText(const std::string& text) {
  if (text.empty() || text.find_first_of("\n\r") != std::string::npos || !text::isValidUtf8(text)) {
    throw FormatError(kBadRunText);
  }
}

Json markJson(const MarkValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return Json(*flag);
  return Json(std::get<std::string>(value));
}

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

const MarkValue* NoteMarks::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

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
  for (const auto& [key, value] : marks_) checkMark(key, markJson(value));
}

Json NoteRun::toJson() const {
  Json marks = Json::object();
  for (const auto& [key, value] : marks_) marks[key] = markJson(value);
  Json run = Json::object();
  run["text"] = text_;
  run["marks"] = std::move(marks);
  return run;
}

NoteRun NoteRun::fromJson(const Json& value) {
  requireShape(value, {"text", "marks"});
  JsonObjectReader fields(value, kBadRun);
  std::string text = fields.requireString("text");
  const Json& marks = fields.requireObject("marks");
  checkRunText(text);
  std::vector<NoteMarks::Entry> entries;
  entries.reserve(marks.size());
  for (const auto& item : marks.items()) {
    checkMark(item.key(), item.value());
    // A mark that passed is either the boolean true or a text.
    if (item.value().is_boolean()) {
      entries.emplace_back(item.key(), MarkValue(true));
    } else {
      entries.emplace_back(item.key(), MarkValue(item.value().get<std::string>()));
    }
  }
  return NoteRun(std::move(text), NoteMarks(std::move(entries)));
}

// ---- NoteBlock

NoteBlock::NoteBlock(std::string id, NoteBlockKind kind, std::vector<NoteRun> runs,
                     std::optional<bool> checked)
    : id_(std::move(id)), kind_(kind), runs_(std::move(runs)), checked_(checked) {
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

NoteBlock NoteBlock::fromJson(const Json& value) {
  requireShape(value, {"id", "kind", "runs"}, {"checked"});
  JsonObjectReader fields(value, kBadBlock);
  std::string id = fields.requireString("id");
  std::optional<NoteBlockKind> kind = noteBlockKindFromName(fields.requireString("kind"));
  if (!kind) fields.fail();
  const Json& runs = fields.requireArray("runs");
  // A present null is refused, so the optional accessor (null reads as absent) does not fit.
  std::optional<bool> checked;
  if (const Json* flag = fields.find("checked")) {
    if (!flag->is_boolean()) fields.fail();
    checked = flag->get<bool>();
  }
  std::vector<NoteRun> blockRuns;
  blockRuns.reserve(runs.size());
  for (const Json& run : runs) blockRuns.push_back(NoteRun::fromJson(run));
  return NoteBlock(std::move(id), *kind, std::move(blockRuns), checked);
}

// ---- NoteDocument

NoteDocument::NoteDocument(std::vector<NoteBlock> blocks) : blocks_(std::move(blocks)) {
  if (blocks_.empty()) throw FormatError(kBadBlocks);
  std::unordered_set<std::string_view> ids;
  ids.reserve(blocks_.size());
  for (const NoteBlock& block : blocks_) {
    if (!ids.insert(block.id()).second) throw FormatError(kBadBlocks);
  }
  if (writeCompact(toJson()).size() > kMaxCompactBytes) throw FormatError(kTooLarge);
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
  requireShape(value, {"format", "version", "blocks"});
  JsonObjectReader fields(value, kBadFormat);
  if (fields.requireString("format") != kDocumentFormat || fields.requireInt("version") != 1) {
    fields.fail();
  }
  const Json& blocks = fields.requireArray("blocks");
  std::vector<NoteBlock> documentBlocks;
  documentBlocks.reserve(blocks.size());
  for (const Json& block : blocks) documentBlocks.push_back(NoteBlock::fromJson(block));
  return NoteDocument(std::move(documentBlocks));
}

}  // namespace corvadel
