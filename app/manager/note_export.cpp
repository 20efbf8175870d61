/*
 * Builds the exported text of a note in one string. exportNote() writes the title, then walks the
 * blocks, taking each block's number from an OrderedNumbering and its prefix from the function for
 * the chosen form; Markdown also sends each run through markdownRun(). The Markdown prefixes fall
 * back on the plain ones, so ordered and checklist blocks look the same in both forms. The file
 * name is made from the title alone, with the same replacement for an empty one.
 */
#include "app/manager/note_export.h"

#include <string_view>

namespace corvadel::app {
namespace {

constexpr std::string_view kMarkdownSpecials = "\\`*_{}[]<>#!|~+.-";
// Counted in bytes, which equals characters here because the stem holds ASCII only.
constexpr std::size_t kMaxFileStem = 48;

// Works byte by byte. The special characters are ASCII, so the bytes of a longer UTF-8 character
// pass through unchanged.
std::string escapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kMarkdownSpecials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A single pass, so the "&" of an entity just written is not escaped again.
std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Each step wraps what the earlier ones made, so the order of the lines is the order of nesting.
std::string markdownRun(const NoteRun& run) {
  const NoteMarks& marks = run.marks();
  std::string out = escapeMarkdown(run.text());
  // Starts again from the raw text, because inside the tag HTML escaping replaces the Markdown
  // escaping: "a<b" gives "<u>a&lt;b</u>". It therefore has to come before the other marks, whose
  // work it would discard.
  if (marks.isOn(mark_keys::underline)) out = "<u>" + escapeHtml(run.text()) + "</u>";
  if (marks.isOn(mark_keys::strike)) out = "~~" + out + "~~";
  if (marks.isOn(mark_keys::italic)) out = "*" + out + "*";
  if (marks.isOn(mark_keys::bold)) out = "**" + out + "**";
  if (auto color = marks.text(mark_keys::color)) out = "<span style=\"color:" + *color + "\">" + out + "</span>";
  if (marks.text(mark_keys::highlight)) out = "<mark>" + out + "</mark>";
  if (auto link = marks.text(mark_keys::link)) {
    std::string address;
    // A bare ")" would end the link target early, so "a_(b)" is written as "a_(b%29".
    for (char c : *link) address += c == ')' ? std::string("%29") : std::string(1, c);
    out = "[" + out + "](" + address + ")";
  }
  return out;
}

std::string markdownBlockPrefix(const NoteBlock& block, int number) {
  switch (block.kind()) {
    case NoteBlockKind::bullet: return "- ";
    case NoteBlockKind::heading: return "## ";
    case NoteBlockKind::subheading: return "### ";
    default: return plainBlockPrefix(block, number);
  }
}

bool fileNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string exportedTitle(const LocalNote& note) { return note.title().empty() ? kUntitledNote : note.title(); }

std::string plainBlockPrefix(const NoteBlock& block, int number) {
  switch (block.kind()) {
    case NoteBlockKind::bullet: return "• ";
    case NoteBlockKind::ordered: return std::to_string(number) + ". ";
    case NoteBlockKind::checklist: return block.checked().value_or(false) ? "- [x] " : "- [ ] ";
    default: return "";
  }
}

std::string exportNote(const LocalNote& note, bool markdown) {
  std::string out = markdown ? "# " + escapeMarkdown(exportedTitle(note)) : exportedTitle(note);
  out += "\n\n";
  OrderedNumbering numbering;
  bool first = true;
  for (const NoteBlock& block : note.document().blocks()) {
    // Called for unordered blocks too, since they are what sets the count back to 0.
    const int number = numbering.next(block);
    if (!first) out += "\n";
    first = false;
    if (markdown) {
      out += markdownBlockPrefix(block, number);
      for (const NoteRun& run : block.runs()) out += markdownRun(run);
    } else {
      out += plainBlockPrefix(block, number) + block.plainText();
    }
  }
  out += "\n";
  return out;
}

std::string exportFileName(const LocalNote& note, bool markdown) {
  std::string stem;
  bool inRun = false;
  for (char c : exportedTitle(note)) {
    if (fileNameCharacter(c)) {
      stem.push_back(c);
      inRun = false;
    } else if (!inRun) {
      stem.push_back('_');
      inRun = true;
    }
  }
  const auto start = stem.find_first_not_of('_');
  // For "__a--b__" the first kept index is 2 and the last is 5, so 4 characters remain. A stem of
  // underscores alone has no start and becomes empty.
  stem = start == std::string::npos ? std::string() : stem.substr(start, stem.find_last_not_of('_') - start + 1);
  // Cutting comes after trimming, so a cut name can still end in "_".
  stem = stem.substr(0, kMaxFileStem);
  if (stem.empty()) stem = "note";
  return stem + (markdown ? ".md" : ".txt");
}

platform::FileTypeGroup exportFileTypes(bool markdown) {
  return markdown ? platform::FileTypeGroup{"Markdown", {"md"}} : platform::FileTypeGroup{"Plain text", {"txt"}};
}

}  // namespace corvadel::app
