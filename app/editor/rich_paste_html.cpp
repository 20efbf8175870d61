#include "app/editor/rich_paste_html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/editor/web_address.h"
#include "core/support/async.h"
#include "core/support/errors.h"
#include "core/support/utf16.h"

namespace corvadel::app {

using detail::FragmentWriter;

std::string_view clipboardFragment(std::string_view html) {
  static constexpr std::string_view kStart = "<!--StartFragment-->";
  static constexpr std::string_view kEnd = "<!--EndFragment-->";
  std::size_t start = html.find(kStart);
  std::size_t end = html.find(kEnd);
  if (start == std::string_view::npos || end == std::string_view::npos || end <= start) return html;
  std::size_t from = start + kStart.size();
  if (end < from) return html;
  return html.substr(from, end - from);
}

namespace detail {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool endsTagName(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

// Elements that never hold children, or that the parser closes by itself when
// the next one starts: they add no lasting depth.
bool addsNoDepth(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
      "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image", "p", "li", "dt", "dd", "tr",
      "td", "th", "option", "optgroup", "rb", "rp", "rt", "rtc", "tbody", "thead", "tfoot", "colgroup",
      "caption", "html", "head", "body", "h1", "h2", "h3", "h4", "h5", "h6"};
  return kNames.count(name) > 0;
}

// Raw text the pre-pass only keeps from hiding its end tag; the parser's
// reading of these depends on settings and context, so their tags count.
bool holdsRawText(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {"iframe", "noembed", "noframes", "noscript"};
  return kNames.count(name) > 0;
}

// Elements whose content the HTML tokenizer reads as text up to their end
// tag (plaintext: to the end of the input), in HTML content.
bool holdsText(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {"textarea", "title", "xmp", "plaintext", "script",
                                                          "style"};
  return kNames.count(name) > 0;
}

// The formatting elements the parser keeps in its list of active formatting
// elements and rebuilds after every block that closed them.
bool isFormatting(const std::string& name) {
  static const std::unordered_set<std::string> kNames = {"a",     "b",      "big", "code", "em", "font", "i",
                                                          "nobr",  "s",      "small", "strike", "strong", "tt",
                                                          "u"};
  return kNames.count(name) > 0;
}

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct TagExtent {
  std::size_t end;  // just after the tag's ">", or the end of the text
  // Where the attribute after the first `maxAttributes` begins, or npos.
  std::size_t extraAttributes = std::string_view::npos;
};

// The end of the tag whose name ends at `from` (just after its ">"), read the
// way the HTML tokenizer reads attributes: a quote opens a value only after
// an attribute's "=". The end of the text when the tag is not closed.
TagExtent tagExtent(std::string_view html, std::size_t from, std::size_t maxAttributes) {
  std::size_t i = from;
  const std::size_t n = html.size();
  TagExtent extent{n};
  std::size_t attributes = 0;
  for (;;) {
    while (i < n && (isTagSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= n) return extent;
    if (html[i] == '>') {
      extent.end = i + 1;
      return extent;
    }
    if (attributes++ == maxAttributes) extent.extraAttributes = i;
    // An attribute name; a leading "=" belongs to it.
    if (html[i] == '=') ++i;
    while (i < n && !isTagSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < n && isTagSpace(html[i])) ++i;
    if (i >= n || html[i] != '=') continue;
    ++i;
    while (i < n && isTagSpace(html[i])) ++i;
    if (i >= n) return extent;
    if (html[i] == '"' || html[i] == '\'') {
      std::size_t close = html.find(html[i], i + 1);
      if (close == std::string_view::npos) return extent;
      i = close + 1;
    } else {
      while (i < n && !isTagSpace(html[i]) && html[i] != '>') ++i;
    }
  }
}

std::size_t tagNameEnd(std::string_view html, std::size_t from) {
  while (from < html.size() && !endsTagName(html[from])) ++from;
  return from;
}

std::string lowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Where "</name" begins at or after `from` (any case), or npos. With
// `exact`, only where the tokenizer sees the end tag: followed by white
// space, "/" or ">".
std::size_t rawTextEnd(std::string_view html, std::size_t from, const std::string& name, bool exact = false) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    if (html.size() - i - 2 < name.size()) break;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lowerAscii(html[i + 2 + k]) == name[k];
    const std::size_t after = i + 2 + name.size();
    if (same && exact && (after >= html.size() || !(isTagSpace(html[after]) || html[after] == '/' ||
                                                      html[after] == '>'))) {
      same = false;
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// Appends `text` so that it reads as the same characters inside an element
// whose content is parsed as text with character references: no "<" is left
// to open a tag (and "&" stays literal where `literalAmpersands`).
void appendAsText(std::string& out, std::string_view text, bool literalAmpersands) {
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&' && literalAmpersands) {
      out += "&amp;";
    } else {
      out += c;
    }
  }
}

// The end of the comment that starts at `at` with "<!--": the short forms
// "<!-->" and "<!--->", else after the first "-->" or "--!>".
std::size_t commentEnd(std::string_view html, std::size_t at) {
  if (html.substr(at + 4, 1) == ">") return at + 5;
  if (html.substr(at + 4, 2) == "->") return at + 6;
  // One scan for whichever ending comes first: looking for each form on its
  // own would read to the end of the text for every comment that lacks it.
  for (std::size_t k = html.find("--", at + 4); k != std::string_view::npos; k = html.find("--", k + 1)) {
    if (html.substr(k + 2, 1) == ">") return k + 3;
    if (html.substr(k + 2, 2) == "!>") return k + 4;
  }
  return html.size();
}

// Whether the tokenizer reads a comment of its own making (a "bogus comment",
// up to the next ">") at `at`: "<?", "<!" other than a doctype or CDATA, and
// "</" before anything but a letter ("</>" is dropped as well).
bool startsBogusComment(std::string_view html, std::size_t at) {
  if (at + 1 >= html.size()) return false;
  const char next = html[at + 1];
  if (next == '?') return true;
  if (next == '/') return at + 2 < html.size() && !isAsciiAlpha(html[at + 2]);
  if (next != '!') return false;
  const std::string_view rest = html.substr(at + 2, 7);
  return lowerName(rest) != "doctype" && rest != "[CDATA[";
}

// Leaves a comment out: the parser would make a node of it that the paste
// never shows. Text that the comment kept apart from what follows it ("<",
// or "&" before a name) is written as a reference so it stays text.
void dropComment(std::string& out) {
  if (out.empty()) return;
  if (out.back() == '<') {
    out.replace(out.size() - 1, 1, "&lt;");
  } else if (out.back() == '&') {
    out.replace(out.size() - 1, 1, "&amp;");
  }
}

}  // namespace

// Every tag is counted, also inside comments-that-are-not and raw text, so the
// depth seen here is never below the parser's (counting too much only unwraps
// sooner). Inside the raw text of an iframe, noscript and the like, no tag may
// run past the raw text's first possible end, so that end tag is always seen
// and closes whatever the raw text seemed to open.
//
// The content of a textarea, title, xmp, plaintext, script or style in HTML
// content is text to the tokenizer: it is copied whole, with every "<"
// written as a character reference, so no text is lost to the depth limit and
// even a parser that read it as markup in some context would find no tag in
// it. xmp and plaintext (raw text without references) become spans of the
// same text.
//
// Formatting elements left open stay in the parser's list of active
// formatting elements and are rebuilt after every block that closed them;
// past kMaxOpenFormatting of them, further ones are dropped like elements
// past the depth limit. A tag keeps its first kMaxTagAttributes attributes.
std::string limitHtmlNesting(std::string_view html, std::size_t maxDepth) {
  std::string out;
  out.reserve(html.size());
  std::vector<std::string> open;
  std::vector<std::string> formatting;
  std::unordered_map<std::string, std::size_t> dropped;
  std::size_t rawLimit = std::string_view::npos;
  // Where each raw text end tag was last looked for, and where it was found:
  // found at f from s, it is the answer from any start in [s, f]; not found
  // from s, it is not found from any later start. So the text is read once
  // per name, not once per element that an outer end tag closed unfinished.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> rawEnds;
  auto rawEnd = [&](std::size_t from, const std::string& name) {
    if (auto known = rawEnds.find(name); known != rawEnds.end()) {
      const auto [searchedFrom, at] = known->second;
      if (searchedFrom <= from && (at == std::string_view::npos || at >= from)) return at;
    }
    const std::size_t at = rawTextEnd(html, from, name);
    rawEnds[name] = {from, at};
    return at;
  };
  // In svg, math or a select the parser reads these names otherwise.
  auto inHtmlContent = [&] {
    return std::none_of(open.begin(), open.end(),
                        [](const std::string& n) { return n == "svg" || n == "math" || n == "select"; });
  };
  auto removeLast = [](std::vector<std::string>& names, const std::string& name) {
    for (std::size_t k = names.size(); k > 0; --k) {
      if (names[k - 1] == name) {
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(k - 1));
        return;
      }
    }
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (rawLimit != std::string_view::npos && i >= rawLimit) rawLimit = std::string_view::npos;
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    if (rawLimit != std::string_view::npos && lt > rawLimit) lt = rawLimit;
    out.append(html.substr(i, lt - i));
    i = lt;
    if (html[i] != '<') continue;
    auto clamp = [&](std::size_t end) {
      return rawLimit != std::string_view::npos && i < rawLimit && end > rawLimit ? rawLimit : end;
    };
    if (html.substr(i, 4) == "<!--") {
      std::size_t end = clamp(commentEnd(html, i));
      if (rawLimit == std::string_view::npos) {
        dropComment(out);
      } else {
        out.append(html.substr(i, end - i));
      }
      i = end;
      continue;
    }
    bool isEnd = i + 2 < html.size() && html[i + 1] == '/' && isAsciiAlpha(html[i + 2]);
    bool isStart = i + 1 < html.size() && isAsciiAlpha(html[i + 1]);
    if (!isEnd && !isStart && rawLimit == std::string_view::npos && startsBogusComment(html, i)) {
      const std::size_t close = html.find('>', i + 2);
      dropComment(out);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    if (!isEnd && !isStart) {
      out += '<';
      ++i;
      continue;
    }
    std::size_t nameStart = i + (isEnd ? 2 : 1);
    std::size_t nameEnd = tagNameEnd(html, nameStart);
    std::string name = lowerName(html.substr(nameStart, nameEnd - nameStart));
    const TagExtent extent = tagExtent(html, nameEnd, kMaxTagAttributes);
    std::size_t end = clamp(extent.end);
    // The tag as written, without the attributes past the cap.
    auto appendTag = [&] {
      if (extent.extraAttributes == std::string_view::npos || extent.extraAttributes >= end) {
        out.append(html.substr(i, end - i));
        return;
      }
      out.append(html.substr(i, extent.extraAttributes - i));
      if (end > 0 && html[end - 1] == '>') out += '>';
    };
    if (isEnd) {
      auto found = dropped.find(name);
      if (found != dropped.end() && found->second > 0) {
        --found->second;
      } else {
        for (std::size_t k = open.size(); k > 0; --k) {
          if (open[k - 1] == name) {
            open.resize(k - 1);
            break;
          }
        }
        if (isFormatting(name)) removeLast(formatting, name);
        appendTag();
      }
      i = end;
      continue;
    }
    bool deepens = !addsNoDepth(name);
    if ((deepens && open.size() >= maxDepth) ||
        (isFormatting(name) && name != "a" && formatting.size() >= kMaxOpenFormatting)) {
      ++dropped[name];
      i = end;
      continue;
    }
    // A new anchor closes an open one.
    if (name == "a") {
      for (std::size_t k = open.size(); k > 0; --k) {
        if (open[k - 1] == "a") {
          open.resize(k - 1);
          break;
        }
      }
      removeLast(formatting, "a");
      if (formatting.size() >= kMaxOpenFormatting) {
        ++dropped[name];
        i = end;
        continue;
      }
    }
    if (holdsText(name) && rawLimit == std::string_view::npos && inHtmlContent()) {
      const bool literal = name == "xmp" || name == "plaintext";
      const std::size_t close = name == "plaintext" ? std::string_view::npos : rawTextEnd(html, end, name, true);
      if (literal) {
        out += "<span>";
      } else {
        appendTag();
      }
      appendAsText(out, html.substr(end, close == std::string_view::npos ? std::string_view::npos : close - end),
                   literal);
      if (close == std::string_view::npos) break;
      if (literal) out += "</span>";
      // The end tag itself, whatever it carries.
      i = tagExtent(html, close + 2 + name.size(), 0).end;
      if (!literal) out += "</" + name + ">";
      continue;
    }
    appendTag();
    if (deepens) open.push_back(name);
    if (isFormatting(name)) formatting.push_back(name);
    i = end;
    if (holdsRawText(name) && rawLimit == std::string_view::npos) rawLimit = rawEnd(i, name);
  }
  return out;
}

}  // namespace detail

namespace {

// Gumbo's memory: every block is linked into one list, so the whole tree is
// released in one pass, without the library's recursive tree walk.
class ParserMemory {
 public:
  ParserMemory() = default;
  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;
  ~ParserMemory() {
    Block* block = head_;
    while (block != nullptr) {
      Block* next = block->next;
      std::free(block);
      block = next;
    }
  }

  static void* allocate(void* self, std::size_t size) {
    auto* memory = static_cast<ParserMemory*>(self);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) std::abort();  // the parser cannot continue without memory
    block->prev = nullptr;
    block->next = memory->head_;
    if (memory->head_ != nullptr) memory->head_->prev = block;
    memory->head_ = block;
    return block + 1;
  }

  static void release(void* self, void* pointer) {
    if (pointer == nullptr) return;
    auto* memory = static_cast<ParserMemory*>(self);
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->prev != nullptr) {
      block->prev->next = block->next;
    } else {
      memory->head_ = block->next;
    }
    if (block->next != nullptr) block->next->prev = block->prev;
    std::free(block);
  }

 private:
  struct alignas(16) Block {
    Block* prev;
    Block* next;
  };
  Block* head_ = nullptr;
};

std::string elementName(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  std::string name(original.data == nullptr ? "" : std::string(original.data, original.length));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

const char* attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
  return found == nullptr ? nullptr : found->value;
}

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

// --- the style attribute, matched by hand (linear on any input) -------------

// Skips white space (code points) from `i`.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!text::isWhiteSpace(b)) return i;
      ++i;
      continue;
    }
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    std::u32string cp;
    try {
      cp = text::decodeUtf8(s.substr(i, length));
    } catch (const std::exception&) {
      return i;
    }
    if (cp.size() != 1 || !text::isWhiteSpace(cp[0])) return i;
    i += length;
  }
  return i;
}

// "<property>\s*:\s*" followed by one of `values` anywhere in `style`.
bool propertyHas(std::string_view style, std::string_view property,
                 std::initializer_list<std::string_view> values) {
  for (std::size_t at = style.find(property); at != std::string_view::npos;
       at = style.find(property, at + 1)) {
    std::size_t i = skipSpace(style, at + property.size());
    if (i >= style.size() || style[i] != ':') continue;
    i = skipSpace(style, i + 1);
    for (std::string_view value : values) {
      if (style.substr(i, value.size()) == value) return true;
    }
  }
  return false;
}

bool boldWeight(std::string_view style) {
  for (std::size_t at = style.find("font-weight"); at != std::string_view::npos;
       at = style.find("font-weight", at + 1)) {
    std::size_t i = skipSpace(style, at + 11);
    if (i >= style.size() || style[i] != ':') continue;
    i = skipSpace(style, i + 1);
    if (style.substr(i, 4) == "bold") return true;
    if (i + 3 <= style.size() && style[i] >= '6' && style[i] <= '9' && style.substr(i + 1, 2) == "00") {
      return true;
    }
  }
  return false;
}

// "text-decoration[^;]*<word>": some declaration of text-decoration mentions
// `word` before its next ";". Both positions only move forward.
bool decorationHas(std::string_view style, std::string_view word) {
  static constexpr std::string_view kProperty = "text-decoration";
  std::size_t nextWord = 0;
  std::size_t nextSemicolon = 0;
  for (std::size_t at = style.find(kProperty); at != std::string_view::npos;
       at = style.find(kProperty, at + 1)) {
    std::size_t from = at + kProperty.size();
    if (nextWord != std::string_view::npos && nextWord < from) nextWord = style.find(word, from);
    if (nextWord == std::string_view::npos) return false;
    if (nextSemicolon != std::string_view::npos && nextSemicolon < from) {
      nextSemicolon = style.find(';', from);
    }
    if (nextSemicolon == std::string_view::npos || nextWord + word.size() <= nextSemicolon) return true;
  }
  return false;
}

// --- the walk --------------------------------------------------------------------------

struct Visit {
  const GumboNode* node;
  MarkList::Id marks;
};
struct Newline {};
struct PopList {};
using Step = std::variant<Visit, Newline, PopList>;

class HtmlWalker {
 public:
  void walk(const GumboNode* root) {
    pushChildren(root, MarkList::kEmpty);
    while (!steps_.empty()) {
      Step step = steps_.back();
      steps_.pop_back();
      if (const auto* visit = std::get_if<Visit>(&step)) {
        visitNode(visit->node, visit->marks);
      } else if (std::holds_alternative<Newline>(step)) {
        writer_.newline();
      } else {
        lists_.pop_back();
      }
    }
  }

  RichPasteFragment finish() && { return std::move(writer_).finish(); }

 private:
  struct ListLevel {
    NoteBlockKind kind;
    std::size_t counter;
  };

  // Children are pushed last first, so they are visited in order.
  void pushChildren(const GumboNode* node, MarkList::Id marks) {
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      children = &node->v.element.children;
    } else if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    }
    if (children == nullptr) return;
    for (unsigned k = children->length; k > 0; --k) {
      steps_.push_back(Visit{static_cast<const GumboNode*>(children->data[k - 1]), marks});
    }
  }

  void addText(const char* utf8, MarkList::Id marks) {
    std::u16string text = detail::decodeUtf8Leniently(utf8);
    bool onlySpace = true;
    for (char16_t c : text) {
      if (!text::isWhiteSpace(c)) {
        onlySpace = false;
        break;
      }
    }
    if (onlySpace && text.find(u'\n') != std::u16string::npos) return;
    writer_.add(text, marks);
  }

  void visitNode(const GumboNode* node, MarkList::Id marks) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        addText(node->v.text.text, marks);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        visitElement(node, marks);
        return;
      default:
        pushChildren(node, marks);
        return;
    }
  }

  void visitElement(const GumboNode* node, MarkList::Id marks) {
    const std::string name = elementName(node);
    if (isOneOf(name, {"script", "style", "meta", "head"})) return;
    if (isOneOf(name, {"img", "video", "audio", "iframe", "object", "embed", "svg", "canvas", "picture"})) {
      writer_.omit(PasteOmission::media);
      return;
    }
    if (name == "br" || name == "hr") {
      writer_.newline(true);
      return;
    }
    if (name == "td" || name == "th") {
      if (writer_.wroteAnything() && writer_.last() != u'\n') writer_.add(u"\t", MarkList::kEmpty);
      MarkList::Id cellMarks = marks;
      if (name == "th") cellMarks = withMark(marks, mark_keys::bold);
      pushChildren(node, cellMarks);
      return;
    }
    if (name == "ul" || name == "ol") {
      lists_.push_back({name == "ul" ? NoteBlockKind::bullet : NoteBlockKind::ordered, 0});
      steps_.push_back(PopList{});
      pushChildren(node, marks);
      return;
    }
    if (name == "li") {
      writer_.newline();
      NoteBlockKind kind = lists_.empty() ? NoteBlockKind::bullet : lists_.back().kind;
      if (kind == NoteBlockKind::ordered) {
        std::size_t number = ++lists_.back().counter;
        std::u16string marker;
        for (char c : std::to_string(number)) marker += static_cast<char16_t>(c);
        writer_.add(marker + u". ", MarkList::kEmpty);
      } else {
        writer_.add(u"\u2022 ", MarkList::kEmpty);
      }
      steps_.push_back(Newline{});
      pushChildren(node, marks);
      return;
    }
    bool block = isOneOf(name, {"p", "div", "blockquote", "pre", "tr", "table", "section", "article",
                                "h1", "h2", "h3", "h4", "h5", "h6"});
    if (block) {
      writer_.newline();
      steps_.push_back(Newline{});
    }
    pushChildren(node, childMarks(node, name, marks));
  }

  MarkList::Id withMark(MarkList::Id marks, std::string_view key) {
    NoteMarks copy = writer_.marksOf(marks);
    copy.set(std::string(key), true);
    return writer_.intern(copy);
  }

  MarkList::Id childMarks(const GumboNode* node, const std::string& name, MarkList::Id marks) {
    NoteMarks copy = writer_.marksOf(marks);
    bool changed = false;
    auto set = [&](std::string_view key) {
      copy.set(std::string(key), true);
      changed = true;
    };
    if (isOneOf(name, {"b", "strong", "h1", "h2", "h3", "h4", "h5", "h6"})) set(mark_keys::bold);
    if (name == "i" || name == "em") set(mark_keys::italic);
    if (name == "u") set(mark_keys::underline);
    if (isOneOf(name, {"s", "strike", "del"})) set(mark_keys::strike);
    if (const char* styleValue = attribute(node, "style")) {
      std::string style(styleValue);
      for (char& c : style) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (boldWeight(style)) set(mark_keys::bold);
      if (propertyHas(style, "font-style", {"italic"})) set(mark_keys::italic);
      if (decorationHas(style, "underline")) set(mark_keys::underline);
      if (decorationHas(style, "line-through")) set(mark_keys::strike);
    }
    if (name == "a") {
      if (const char* href = attribute(node, "href")) {
        std::string address = text::trim(text::toUtf8(detail::decodeUtf8Leniently(href)));
        if (isOpenableLinkAddress(address)) {
          copy.set(std::string(mark_keys::link), address);
        } else {
          copy.erase(mark_keys::link);
          writer_.omit(PasteOmission::links);
        }
        changed = true;
      }
    }
    return changed ? writer_.intern(copy) : marks;
  }

  FragmentWriter writer_;
  std::vector<Step> steps_;
  std::vector<ListLevel> lists_;
};

}  // namespace

RichPasteFragment parseRichPaste(std::string_view html) {
  if (html.size() > kMaxHtmlPasteLength && detail::lenientUtf16Length(html) > kMaxHtmlPasteLength) {
    throw FormatError("Clipboard content is too large");
  }
  std::string clean = text::toUtf8(detail::decodeUtf8Leniently(clipboardFragment(html)));
  std::string source = detail::limitHtmlNesting(clean, kMaxHtmlNesting);

  ParserMemory memory;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParserMemory::allocate;
  options.deallocator = &ParserMemory::release;
  options.userdata = &memory;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // The output is released with `memory`, never through the library.
  GumboOutput* output = gumbo_parse_with_options(&options, source.data(), source.size());
  HtmlWalker walker;
  walker.walk(output->root);
  return std::move(walker).finish();
}

Task<RichPasteFragment> parseRichPasteAsync(Executor& executor, std::string html) {
  auto parse = [html = std::move(html)] { return parseRichPaste(html); };
  RichPasteFragment fragment = co_await runOnThread(executor, std::move(parse));
  co_return fragment;
}

}  // namespace corvadel::app
