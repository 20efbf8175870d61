/*
 * Renders a note document as one text with a mark id and a content flag beside each UTF-16 unit,
 * and parses such text back into blocks. Rendering goes from renderMarked through appendBlockLine
 * to renderEditableLine. Parsing normalizes line breaks, replaces lone surrogates, splits the
 * lines and gives them ids before building blocks. Both directions must agree on the marker
 * grammar, so needsEscape serves both. Lines and contents are views into a local string, which
 * must be final before splitLines runs. A mark id has meaning only with its own list's table,
 * which copies share until one interns a new map.
 */
#include "app/editor/editable_text.h"

#include <set>
#include <unordered_map>

#include "app/editor/editable_text_internal.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/utf16.h"

namespace corvadel::app {

using namespace detail;

// ---- MarkList --------------------------------------------------------------

struct MarkList::Table {
  // An id is a position in maps, and index leads from a map's key back to that position. Both
  // start with the empty map at 0, which is what makes kEmpty valid in a fresh table.
  std::vector<NoteMarks> maps{NoteMarks{}};
  std::unordered_map<std::string, Id> index{{std::string(), kEmpty}};
};

namespace {

// An order-sensitive key for interning.
std::string internKey(const NoteMarks& marks) {
  // Each entry is its name, a byte for the value's type, the value and a closing byte, so the flag
  // true and the string "t" give different keys. Maps with the same entries in another order get
  // two ids; sameMarks is for places where order must not count.
  std::string key;
  for (const auto& [name, value] : marks) {
    key += name;
    if (const bool* flag = std::get_if<bool>(&value)) {
      key += *flag ? "\x01t" : "\x01" "f";
    } else {
      key += '\x02';
      key += std::get<std::string>(value);
    }
    key += '\x03';
  }
  return key;
}

}  // namespace

MarkList::MarkList() : table_(std::make_shared<Table>()) {}

// The reference points into the table's vector, so it may dangle once intern adds a map to this
// list. The id is not range-checked.
const NoteMarks& MarkList::mapOf(Id id) const { return table_->maps[id]; }

// Must run before the table is changed, or copies of this list would see the change. The copy
// keeps every map at its position, so the ids already held stay valid.
void MarkList::ownTable() {
  if (table_.use_count() > 1) table_ = std::make_shared<Table>(*table_);
}

MarkList::Id MarkList::intern(const NoteMarks& marks) {
  if (marks.empty()) return kEmpty;
  std::string key = internKey(marks);
  // The lookup comes before ownTable so that a map already known costs no table copy, even while
  // the table is shared.
  auto found = table_->index.find(key);
  if (found != table_->index.end()) return found->second;
  ownTable();
  Id id = static_cast<Id>(table_->maps.size());
  table_->maps.push_back(marks);
  table_->index.emplace(std::move(key), id);
  return id;
}

void MarkList::append(const NoteMarks& marks, std::size_t count) { appendId(intern(marks), count); }

// With a shared table the ids can be copied as they are. Otherwise an id of the other list may
// stand for a different map here, so each one is translated through its map.
void MarkList::appendRange(const MarkList& from, std::size_t begin, std::size_t end) {
  if (end <= begin) return;
  if (from.table_ == table_) {
    ids_.insert(ids_.end(), from.ids_.begin() + static_cast<std::ptrdiff_t>(begin),
                from.ids_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  // Remembers translated ids, so a long range with few distinct maps builds one key for each map
  // instead of one for each unit.
  std::unordered_map<Id, Id> mapped;
  ids_.reserve(ids_.size() + (end - begin));
  for (std::size_t i = begin; i < end; ++i) {
    Id source = from.ids_[i];
    auto found = mapped.find(source);
    if (found == mapped.end()) found = mapped.emplace(source, intern(from.mapOf(source))).first;
    ids_.push_back(found->second);
  }
}

bool MarkList::operator==(const MarkList& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    // Within one table, different ids mean different maps, so comparing ids is enough. Across two
    // tables the ids are unrelated and the maps themselves are compared.
    if (table_ == other.table_ ? ids_[i] != other.ids_[i] : !((*this)[i] == other[i])) return false;
  }
  return true;
}

bool sameMarks(const NoteMarks& a, const NoteMarks& b) {
  // With equal sizes, finding each entry of one map in the other is enough, and no second pass is
  // needed.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const MarkValue* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

std::string newId() { return newHexId(); }

// ---- lines -------------------------------------------------------------------

namespace detail {

// Counts the digits, the dot and the space: "12. x" gives 4, while "12.x", "1." and ". x" give 0.
// The number's value is not looked at, so any run of digits counts.
std::size_t orderedMarkerLength(std::u16string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
  if (i == 0 || i + 1 >= line.size() || line[i] != u'.' || line[i + 1] != u' ') return 0;
  return i + 2;
}

namespace {

bool beginsWithMarker(std::u16string_view text) {
  if (text.empty()) return false;
  char16_t first = text[0];
  if (first == kHeadingMarker || first == kSubheadingMarker) return true;
  if ((first == kBulletChar || first == kBoxChar || first == kTickedChar) && text.size() > 1 &&
      text[1] == u' ') {
    return true;
  }
  return orderedMarkerLength(text) > 0;
}

// Whether a paragraph with this content is written with a backslash.
bool needsEscape(std::u16string_view content) {
  // A leading backslash needs escaping too, or content that itself starts with a backslash and a
  // marker would lose that backslash when parsed.
  return (!content.empty() && content[0] == u'\\') || beginsWithMarker(content);
}

}  // namespace

// The content is a view into the given line, so the line's storage must outlive the result. The
// prefix is the number of units before the content, which callers use to turn content positions
// into text offsets.
EditableLine parseEditableLine(std::u16string_view line) {
  // The backslash is dropped only where rendering would have added it: "\• x" is a paragraph
  // reading "• x", but "\abc" keeps its backslash as content.
  if (!line.empty() && line[0] == u'\\' && needsEscape(line.substr(1))) {
    return {line.substr(1), NoteBlockKind::paragraph, std::nullopt, 1};
  }
  if (!line.empty() && line[0] == kHeadingMarker) {
    return {line.substr(1), NoteBlockKind::heading, std::nullopt, 1};
  }
  if (!line.empty() && line[0] == kSubheadingMarker) {
    return {line.substr(1), NoteBlockKind::subheading, std::nullopt, 1};
  }
  // The space is part of these markers, so "•x" is a paragraph, while "• " alone is a bullet with
  // empty content.
  if (line.size() >= 2 && line[1] == u' ') {
    if (line[0] == kBulletChar) return {line.substr(2), NoteBlockKind::bullet, std::nullopt, 2};
    if (line[0] == kBoxChar) return {line.substr(2), NoteBlockKind::checklist, false, 2};
    if (line[0] == kTickedChar) return {line.substr(2), NoteBlockKind::checklist, true, 2};
  }
  if (std::size_t prefix = orderedMarkerLength(line); prefix > 0) {
    return {line.substr(prefix), NoteBlockKind::ordered, std::nullopt, prefix};
  }
  return {line, NoteBlockKind::paragraph, std::nullopt, 0};
}

void renderEditableLine(std::u16string& out, std::u16string_view content, NoteBlockKind kind,
                        std::optional<bool> checked, std::u16string_view number) {
  switch (kind) {
    case NoteBlockKind::subheading:
      out += kSubheadingMarker;
      break;
    case NoteBlockKind::heading:
      out += kHeadingMarker;
      break;
    case NoteBlockKind::checklist:
      out += checked.value_or(false) ? kTickedChar : kBoxChar;
      out += u' ';
      break;
    case NoteBlockKind::ordered:
      out += number;
      out += u". ";
      break;
    case NoteBlockKind::bullet:
      out += kBulletChar;
      out += u' ';
      break;
    case NoteBlockKind::paragraph:
      // Without the backslash, a paragraph reading "1. x" would come back as an ordered line.
      if (needsEscape(content)) out += u'\\';
      break;
  }
  out += content;
}

std::u16string normalizeLineBreaks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out += u'\n';
      // Skips the feed of a "\r\n" pair so that it yields one line break, not two.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each replacement is one unit for one unit, so the length stays the same and marks worked out
// beforehand still line up.
void replaceLoneSurrogates(std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;
    } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
      text[i] = 0xFFFD;
    }
  }
}

// There is always at least one line: empty text gives one empty line, and "a\n" gives "a" and an
// empty one. The views point into the text, which must not change while they are used.
std::vector<std::u16string_view> splitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t feed = text.find(u'\n', start);
    if (feed == std::u16string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

// Two passes: lines first claim blocks with the same text, then the rest take the nearest
// unclaimed block. With blocks "a", "b", "a" and lines "a", "a", "c", the first two lines take
// blocks 0 and 2, and "c" takes block 1. A block is claimed at most once, so no id is handed out
// twice from one block.
std::vector<std::string> idsForLines(const std::vector<std::u16string_view>& lines,
                                     const NoteDocument* previous) {
  if (lines.size() > kMaxEditableLines) throw FormatError(kTooManyLines);
  std::vector<std::string> ids(lines.size());
  if (previous == nullptr) {
    for (auto& id : ids) id = newId();
    return ids;
  }
  const auto& blocks = previous->blocks();
  // Previous blocks by plain text, each list in block order.
  std::unordered_map<std::u16string, std::vector<std::size_t>> byText;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    byText[text::toUtf16(blocks[b].plainText())].push_back(b);
  }
  std::unordered_map<std::u16string, std::size_t> nextOfText;
  std::vector<bool> used(blocks.size(), false);
  std::vector<bool> assigned(lines.size(), false);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::u16string key(lines[l]);
    auto found = byText.find(key);
    if (found == byText.end()) continue;
    // Counts how many blocks with this text are already claimed, so repeated lines take repeated
    // blocks in order.
    std::size_t& next = nextOfText[key];
    if (next < found->second.size()) {
      std::size_t b = found->second[next++];
      used[b] = true;
      ids[l] = blocks[b].id();
      assigned[l] = true;
    }
  }
  // Built only after the whole first pass, so a changed line cannot take a block that a later line
  // matches exactly. The set is ordered, which the nearest search relies on.
  std::set<std::size_t> unused;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (!used[b]) unused.insert(b);
  }
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (assigned[l]) continue;
    if (unused.empty()) {
      ids[l] = newId();
      continue;
    }
    auto after = unused.lower_bound(l);
    auto pick = after;
    if (after == unused.end()) {
      pick = std::prev(after);
    } else if (after != unused.begin()) {
      auto before = std::prev(after);
      // A tie goes to the lower index.
      if (l - *before <= *after - l) pick = before;
    }
    ids[l] = blocks[*pick].id();
    unused.erase(pick);
  }
  return ids;
}

namespace {

// Appends the line of `block`, the `number`th of its run of ordered lines
// (0 outside one).
void appendBlockLine(MarkedText& out, const NoteBlock& block, std::size_t number) {
  std::u16string content;
  std::vector<std::pair<MarkList::Id, std::size_t>> runs;
  for (const NoteRun& run : block.runs()) {
    std::u16string piece = text::toUtf16(run.text());
    // Lengths are taken after conversion to UTF-16, since marks are held per UTF-16 unit and not
    // per UTF-8 byte.
    runs.emplace_back(out.marks.intern(run.marks()), piece.size());
    content += piece;
  }
  std::u16string numberText;
  for (char c : std::to_string(number == 0 ? 1 : number)) numberText += static_cast<char16_t>(c);
  std::size_t before = out.text.size();
  renderEditableLine(out.text, content, block.kind(), block.checked(), numberText);
  // The marker's length is measured from what was written, so it also covers an escaping backslash
  // and numbers of any width: "12. abc" gives 10 - 3 - 3 = 4 for content of length 3, counting
  // from a start of 0.
  std::size_t prefix = out.text.size() - before - content.size();
  out.marks.appendId(MarkList::kEmpty, prefix);
  out.content.insert(out.content.end(), prefix, false);
  for (const auto& [id, length] : runs) out.marks.appendId(id, length);
  out.content.insert(out.content.end(), content.size(), true);
}

}  // namespace

MarkedText renderMarked(const NoteDocument& document) {
  MarkedText out;
  std::size_t number = 0;
  bool first = true;
  for (const NoteBlock& block : document.blocks()) {
    if (!first) {
      out.text += u'\n';
      out.marks.appendId(MarkList::kEmpty);
      out.content.push_back(false);
    }
    first = false;
    // Any other kind resets the count, so ordered, ordered, bullet, ordered are numbered 1, 2,
    // none, 1.
    number = block.kind() == NoteBlockKind::ordered ? number + 1 : 0;
    appendBlockLine(out, block, number);
  }
  return out;
}

MarkedText markedView(const NoteDocument& document, std::optional<std::u16string_view> fieldText) {
  MarkedText rendering = renderMarked(document);
  if (!fieldText || *fieldText == rendering.text) return rendering;
  // When the field's lines do not match the document, the rendering is returned, and offsets then
  // refer to that text instead of the field's.
  std::optional<MarkedText> view = fieldView(rendering, *fieldText);
  return view ? std::move(*view) : std::move(rendering);
}

std::optional<MarkedText> fieldView(const MarkedText& rendering, std::u16string_view fieldText) {
  if (fieldText == rendering.text) return rendering;
  // Lines are split at "\n" alone here, so a text holding "\r" is turned down instead of being
  // normalized, which could shift its offsets.
  if (fieldText.find(u'\r') != std::u16string_view::npos) return std::nullopt;
  std::vector<std::u16string_view> lines = splitLines(fieldText);
  std::vector<std::u16string_view> rendered = splitLines(rendering.text);
  if (lines.size() != rendered.size()) return std::nullopt;
  // Walk the rendering line by line beside the field's lines: each content
  // must be the same, and its marks move over to the field's offsets.
  MarkedText view;
  view.text = std::u16string(fieldText);
  view.marks.reserve(view.text.size());
  std::size_t renderedStart = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    EditableLine field = parseEditableLine(lines[l]);
    EditableLine own = parseEditableLine(rendered[l]);
    // Only contents are compared. Markers may differ in number, width or kind, as with "1. b" in
    // the field beside "2. b" in the rendering.
    if (field.content != own.content) return std::nullopt;
    if (l > 0) {
      view.marks.appendId(MarkList::kEmpty);
      view.content.push_back(false);
    }
    view.marks.appendId(MarkList::kEmpty, field.prefix);
    view.content.insert(view.content.end(), field.prefix, false);
    // Content starts after a different prefix on each side: for "1. b" beside "10. b" it is 3 in
    // the field and 4 in the rendering. Marks are read at the rendering's offset and appended at
    // the field's.
    std::size_t from = renderedStart + own.prefix;
    view.marks.appendRange(rendering.marks, from, from + own.content.size());
    view.content.insert(view.content.end(), own.content.size(), true);
    renderedStart += rendered[l].size() + 1;
  }
  return view;
}

// The base is the offset of the content's first unit in the mark list, which must reach at least
// to the content's end. Empty content gives no runs.
std::vector<NoteRun> runsOfContent(std::u16string_view content, const MarkList& marks, std::size_t base) {
  std::vector<NoteRun> runs;
  std::size_t k = 0;
  while (k < content.size()) {
    MarkList::Id firstId = marks.idAt(base + k);
    const NoteMarks& firstMarks = marks.mapOf(firstId);
    std::size_t e = k + 1;
    while (e < content.size()) {
      // The low half of a pair stays with its high half.
      if (isHighSurrogate(content[e - 1]) && isLowSurrogate(content[e])) {
        ++e;
        continue;
      }
      MarkList::Id id = marks.idAt(base + e);
      // Equal ids settle most comparisons cheaply. Different ids may still hold the same entries
      // in another order, and those units join one run with the first map's order.
      if (id != firstId && !sameMarks(marks.mapOf(id), firstMarks)) break;
      ++e;
    }
    runs.emplace_back(text::toUtf8(content.substr(k, e - k)), firstMarks);
    k = e;
  }
  return runs;
}

NoteDocument documentWithVisibleMarks(std::u16string_view rawText, const MarkList& rawMarks,
                                      const NoteDocument& previous) {
  // Every later offset indexes text and marks alike, so a length mismatch is refused before
  // anything is read.
  if (rawMarks.size() != rawText.size()) throw FormatError(kInconsistentMarks);
  std::u16string text;
  MarkList marks;
  if (rawText.find(u'\r') == std::u16string_view::npos) {
    text = std::u16string(rawText);
    marks = rawMarks;
  } else {
    marks.reserve(rawText.size());
    for (std::size_t i = 0; i < rawText.size(); ++i) {
      if (rawText[i] == u'\r') {
        text += u'\n';
        // One empty map goes with each feed written, also for a "\r\n" pair, so text and marks
        // keep equal lengths.
        marks.appendId(MarkList::kEmpty);
        if (i + 1 < rawText.size() && rawText[i + 1] == u'\n') ++i;
      } else {
        text += rawText[i];
        marks.appendRange(rawMarks, i, i + 1);
      }
    }
  }
  replaceLoneSurrogates(text);

  std::vector<std::u16string_view> lines = splitLines(text);
  if (lines.size() > kMaxEditableLines) throw FormatError(kTooManyLines);
  std::vector<EditableLine> parsed;
  parsed.reserve(lines.size());
  std::vector<std::u16string_view> contents;
  contents.reserve(lines.size());
  for (auto line : lines) {
    parsed.push_back(parseEditableLine(line));
    contents.push_back(parsed.back().content);
  }
  // Ids are matched on contents without markers, so a line that only changes kind can still claim
  // the block with its text.
  std::vector<std::string> ids = idsForLines(contents, &previous);

  std::vector<NoteBlock> blocks;
  blocks.reserve(lines.size());
  std::size_t lineStart = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const EditableLine& line = parsed[l];
    std::vector<NoteRun> runs = runsOfContent(line.content, marks, lineStart + line.prefix);
    std::optional<bool> checked;
    if (line.kind == NoteBlockKind::checklist) checked = line.checked.value_or(false);
    blocks.emplace_back(ids[l], line.kind, std::move(runs), checked);
    // Advances past the line and its feed, using the full line with its marker, because the marks
    // cover markers too.
    lineStart += lines[l].size() + 1;
  }
  return NoteDocument(std::move(blocks));
}

}  // namespace detail

// ---- documents and texts -----------------------------------------------------------

std::u16string editableText(const NoteDocument& document) { return renderMarked(document).text; }

MarkList editableMarks(const NoteDocument& document) { return renderMarked(document).marks; }

EditableRendering editableRendering(const NoteDocument& document) {
  MarkedText rendering = renderMarked(document);
  return {std::move(rendering.text), std::move(rendering.marks)};
}

EditableRendering editableRenderingAfterBlockEdit(EditableRendering previous, const NoteDocument& before,
                                                  const NoteDocument& after, std::size_t changed) {
  const std::vector<NoteBlock>& was = before.blocks();
  const std::vector<NoteBlock>& now = after.blocks();
  // A block that becomes or stops being ordered renumbers the lines after it.
  bool applies = changed < now.size() && was.size() == now.size() &&
                 previous.marks.size() == previous.text.size() &&
                 (was[changed].kind() == now[changed].kind() ||
                  (was[changed].kind() != NoteBlockKind::ordered && now[changed].kind() != NoteBlockKind::ordered));
  // The other blocks are compared in full, so a wrong index from the caller leads to full
  // rendering instead of a stale text.
  for (std::size_t k = 0; applies && k < now.size(); ++k) applies = k == changed || was[k] == now[k];
  std::size_t start = 0;
  for (std::size_t k = 0; applies && k < changed; ++k) {
    const std::size_t feed = previous.text.find(u'\n', start);
    applies = feed != std::u16string::npos;
    start = feed + 1;
  }
  std::size_t end = applies ? previous.text.find(u'\n', start) : 0;
  if (end == std::u16string::npos) end = previous.text.size();
  // The changed line must end the text exactly when it is the last block. Otherwise the previous
  // text has a different number of lines than the document, and splicing would misplace the rest.
  if (!applies || (end == previous.text.size()) != (changed + 1 == now.size())) return editableRendering(after);

  std::size_t number = 0;
  if (now[changed].kind() == NoteBlockKind::ordered) {
    number = 1;
    // Counts back through the ordered blocks just before this one: for bullet, ordered, ordered
    // with index 2 the number is 2.
    for (std::size_t k = changed; k > 0 && now[k - 1].kind() == NoteBlockKind::ordered; --k) ++number;
  }
  // Rendered into a list sharing the previous table, so that both splices
  // below copy ids.
  MarkedText line;
  line.marks = previous.marks;
  line.marks.resize(0);
  appendBlockLine(line, now[changed], number);

  EditableRendering out;
  out.text.reserve(previous.text.size() - (end - start) + line.text.size());
  out.text.append(previous.text, 0, start);
  out.text += line.text;
  // The tail starts at the line's own feed, so the break after the changed line is carried over
  // from the previous text, as are its marks below.
  out.text.append(previous.text, end);
  out.marks = line.marks;
  // Clearing the ids keeps the table of the new line. If that line brought a new map, its table
  // has split from the previous one, and appendRange then translates the ids instead of copying
  // them.
  out.marks.resize(0);
  out.marks.reserve(out.text.size());
  out.marks.appendRange(previous.marks, 0, start);
  out.marks.appendRange(line.marks, 0, line.marks.size());
  out.marks.appendRange(previous.marks, end, previous.marks.size());
  return out;
}

std::string plainText(const NoteDocument& document) {
  // Sized first: the Manager holds every note's text for its lifetime, and
  // a grown string keeps up to twice its length.
  std::size_t size = 0;
  for (const NoteBlock& block : document.blocks()) {
    size += 1;
    for (const NoteRun& run : block.runs()) size += run.text().size();
  }
  std::string out;
  // The count has one feed for each block, one more than is written. A document without blocks is
  // handled apart, since 0 - 1 would wrap around to a huge size.
  out.reserve(size == 0 ? 0 : size - 1);
  bool first = true;
  for (const NoteBlock& block : document.blocks()) {
    if (!first) out += '\n';
    first = false;
    for (const NoteRun& run : block.runs()) out += run.text();
  }
  return out;
}

namespace {

std::vector<NoteRun> unmarkedRuns(std::u16string_view content) {
  std::vector<NoteRun> runs;
  // An empty line gets no run at all instead of a run with empty text.
  if (!content.empty()) runs.emplace_back(text::toUtf8(content));
  return runs;
}

}  // namespace

// Lines are not parsed for markers here: "• x" becomes a paragraph with exactly that content, and
// editableText later writes it as "\• x".
NoteDocument plainTextDocument(std::u16string_view rawText, const NoteDocument* previous) {
  std::u16string text = normalizeLineBreaks(rawText);
  replaceLoneSurrogates(text);
  std::vector<std::u16string_view> lines = splitLines(text);
  std::vector<std::string> ids = idsForLines(lines, previous);
  std::vector<NoteBlock> blocks;
  blocks.reserve(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) {
    blocks.emplace_back(ids[l], NoteBlockKind::paragraph, unmarkedRuns(lines[l]));
  }
  return NoteDocument(std::move(blocks));
}

NoteDocument editableTextDocument(std::u16string_view rawText) {
  std::u16string text = normalizeLineBreaks(rawText);
  replaceLoneSurrogates(text);
  std::vector<std::u16string_view> lines = splitLines(text);
  // Passing no previous document gives each line a new id, and the line limit is checked there
  // before any block is built.
  std::vector<std::string> ids = idsForLines(lines, nullptr);
  std::vector<NoteBlock> blocks;
  blocks.reserve(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) {
    EditableLine line = parseEditableLine(lines[l]);
    std::optional<bool> checked;
    if (line.kind == NoteBlockKind::checklist) checked = line.checked.value_or(false);
    blocks.emplace_back(ids[l], line.kind, unmarkedRuns(line.content), checked);
  }
  return NoteDocument(std::move(blocks));
}

}  // namespace corvadel::app
