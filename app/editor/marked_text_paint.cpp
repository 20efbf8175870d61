/*
 * Turns a field's text and marks into paint plans: a role for each code unit, then the runs of
 * equal tag sets in each line. lineRoles reads the marker at the start of a line, and paintOne
 * joins those roles with the tags MarkTagCache gets from tagsForMarks. paintLines and paintLine
 * both go through paintOne, so a line painted alone gets the same spans as in a full pass, given
 * the same marks and its right offset.
 */
#include "app/editor/marked_text_paint.h"

namespace corvadel::app {

namespace {

constexpr char16_t kHeadingMarker = u'\uE001';
constexpr char16_t kSubheadingMarker = u'\uE002';

bool startsWith(std::u16string_view line, std::u16string_view prefix) {
  // substr stops at the end of the line, so a line shorter than the prefix compares unequal.
  return line.substr(0, prefix.size()) == prefix;
}

// `out` needs line.size() slots already set to text: slots not written here, such as the space
// after a checkbox, keep that value. "☑ ab" gives checkbox, text, checkedContent, checkedContent.
void lineRoles(std::u16string_view line, CharRole* out) {
  if (line.empty()) return;
  auto fill = [&](std::size_t from, CharRole role) {
    for (std::size_t i = from; i < line.size(); ++i) out[i] = role;
  };
  if (line[0] == kHeadingMarker || line[0] == kSubheadingMarker) {
    out[0] = CharRole::hiddenMarker;
    fill(1, line[0] == kHeadingMarker ? CharRole::heading : CharRole::subheading);
  } else if (startsWith(line, u"\u2611 ")) {
    out[0] = CharRole::checkbox;
    fill(2, CharRole::checkedContent);
  } else if (startsWith(line, u"\u2610 ")) {
    out[0] = CharRole::checkbox;
  } else if (startsWith(line, u"\u2022 ")) {
    out[0] = CharRole::bullet;
  }
}

// -1 stands for a missing mark, a value that is not a string and a name outside the table alike.
int colorIndex(const NoteMarks& marks, std::string_view key) {
  const MarkValue* value = marks.find(key);
  if (!value) return -1;
  const auto* name = std::get_if<std::string>(value);
  if (!name) return -1;
  for (std::size_t i = 0; i < kMarkColorNames.size(); ++i) {
    if (kMarkColorNames[i] == *name) return static_cast<int>(i);
  }
  return -1;
}

bool isTrue(const NoteMarks& marks, std::string_view key) {
  const MarkValue* value = marks.find(key);
  const auto* flag = value ? std::get_if<bool>(value) : nullptr;
  return flag && *flag;
}

FieldTagSet bit(unsigned tag) { return FieldTagSet{1} << tag; }

FieldTagSet roleTags(CharRole role) {
  switch (role) {
    case CharRole::heading: return bit(kTagHeading);
    case CharRole::subheading: return bit(kTagSubheading);
    default: return 0;
  }
}

// Tags per mark id of one list, worked out once per id. Ids are small and
// dense, and this runs once per code unit of the whole text on every key.
class MarkTagCache {
 public:
  explicit MarkTagCache(const MarkList* marks) : marks_(marks) {}
  FieldTagSet tags(std::size_t index, bool checked) {
    if (!marks_) return checked ? bit(kTagChecked) : 0;
    const MarkList::Id id = marks_->idAt(index);
    // Each id takes two neighbouring slots, unticked then ticked: id 3 uses slots 6 and 7.
    const std::size_t key = (std::size_t{id} << 1) | (checked ? 1 : 0);
    if (key >= cache_.size()) cache_.resize(key + 1, kUnknown);
    if (cache_[key] == kUnknown) cache_[key] = tagsForMarks(marks_->mapOf(id), checked);
    return static_cast<FieldTagSet>(cache_[key]);
  }

 private:
  // A 32-bit tag set can never equal this 64-bit value, so an empty set (0) is cached like any
  // other result.
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  const MarkList* marks_;
  std::vector<std::uint64_t> cache_;
};

PaintedLine paintOne(std::u16string_view line, MarkTagCache& cache, std::size_t offset) {
  PaintedLine painted{std::u16string(line), {}};
  std::vector<CharRole> roles(line.size(), CharRole::text);
  lineRoles(line, roles.data());
  for (std::size_t i = 0; i < line.size(); ++i) {
    FieldTagSet tags;
    switch (roles[i]) {
      case CharRole::checkbox:
      case CharRole::bullet: tags = bit(kTagMarker); break;
      case CharRole::hiddenMarker: tags = bit(kTagHidden); break;
      default:
        // Marks are indexed by position in the whole text, hence offset + i. Markers take the
        // cases above and so ignore their marks.
        tags = roleTags(roles[i]) | cache.tags(offset + i, roles[i] == CharRole::checkedContent);
    }
    // A unit without tags leaves a gap, and the end == i test below keeps equal runs on either
    // side of it apart.
    if (tags == 0) continue;
    auto& spans = painted.spans;
    if (!spans.empty() && spans.back().end == i && spans.back().tags == tags) {
      spans.back().end = static_cast<std::uint32_t>(i + 1);
    } else {
      spans.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), tags});
    }
  }
  return painted;
}

}  // namespace

std::vector<CharRole> markedTextRoles(std::u16string_view text) {
  std::vector<CharRole> roles(text.size(), CharRole::text);
  std::size_t start = 0;
  // With <=, an empty text or the empty line after a final feed still gets its pass; substr
  // accepts start == size. The feeds themselves keep the text role.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    lineRoles(text.substr(start, end - start), roles.data() + start);
    start = end + 1;
  }
  return roles;
}

std::string_view fieldTagName(FieldTag tag) {
  // The order must follow FieldTag: 12 is color-plum, 17 checked-color-plum, 22 highlight-plum.
  // The table is static so that the returned views stay valid, and at() throws for kFieldTagCount
  // and above.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = {"heading", "subheading", "marker", "hidden",  "bold",  "italic",
                                    "underline", "strike", "link",  "checked", "size-small", "size-large"};
    for (auto name : kMarkColorNames) out.push_back("color-" + std::string(name));
    for (auto name : kMarkColorNames) out.push_back("checked-color-" + std::string(name));
    for (auto name : kMarkColorNames) out.push_back("highlight-" + std::string(name));
    return out;
  }();
  return names.at(tag);
}

FieldTagSet tagsForMarks(const NoteMarks& marks, bool checked) {
  FieldTagSet set = 0;
  if (isTrue(marks, "bold")) set |= bit(kTagBold);
  if (isTrue(marks, "italic")) set |= bit(kTagItalic);
  if (isTrue(marks, "underline")) set |= bit(kTagUnderline);
  if (isTrue(marks, "strike")) set |= bit(kTagStrike);
  if (marks.find("link")) set |= bit(kTagLink);
  if (const MarkValue* size = marks.find("size")) {
    if (const auto* name = std::get_if<std::string>(size)) {
      if (*name == "small") set |= bit(kTagSizeSmall);
      if (*name == "large") set |= bit(kTagSizeLarge);
    }
  }
  const int color = colorIndex(marks, "color");
  if (color >= 0) {
    // Green has index 2, so it gives bit 14 unticked and bit 19 ticked. The combined tag stands in
    // for both the plain colour and kTagChecked.
    set |= bit((checked ? kTagCheckedColorFirst : kTagColorFirst) + color);
  } else if (checked) {
    set |= bit(kTagChecked);
  }
  const int highlight = colorIndex(marks, "highlight");
  if (highlight >= 0) set |= bit(kTagHighlightFirst + highlight);
  return set;
}

PaintedLine paintLine(std::u16string_view line, const MarkList* marks, std::size_t offset) {
  MarkTagCache cache(marks);
  return paintOne(line, cache, offset);
}

std::vector<PaintedLine> paintLines(std::u16string_view text, const MarkList* marks) {
  MarkTagCache cache(marks);
  std::vector<PaintedLine> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    lines.push_back(paintOne(text.substr(start, end - start), cache, start));
    // Testing for the end of the text only after the push gives "a\n" two lines, the second empty,
    // and an empty text one empty line.
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace corvadel::app
