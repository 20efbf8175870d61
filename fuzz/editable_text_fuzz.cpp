// The editor's model under a sequence of edits: a typed text (any markers,
// surrogates, line breaks) becomes a note, then the bytes drive field edits,
// marks, pastes, line formats and list continuation at any offsets, in range
// or not. After each step the note's text and its marks stay the same length.
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/editor/editable_text.h"
#include "app/editor/rich_paste.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

namespace {

std::u16string textFrom(FuzzedDataProvider& input, std::size_t maxBytes) {
  std::u16string text;
  const std::string bytes = input.ConsumeRandomLengthString(maxBytes);
  // Pairs of bytes as code units, so lone surrogates and markers come easily.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (bytes.size() % 2) text.push_back(static_cast<unsigned char>(bytes.back()));
  return text;
}

std::ptrdiff_t offsetIn(FuzzedDataProvider& input, const std::u16string& text) {
  return input.ConsumeIntegralInRange<std::ptrdiff_t>(-1, static_cast<std::ptrdiff_t>(text.size()) + 1);
}

constexpr const char* kMarkKeys[] = {"bold", "italic", "underline", "strike", "link", "colour"};
constexpr NoteBlockKind kKinds[] = {NoteBlockKind::paragraph, NoteBlockKind::bullet,
                                    NoteBlockKind::ordered,   NoteBlockKind::checklist,
                                    NoteBlockKind::heading,   NoteBlockKind::subheading};

void checkNote(const NoteDocument& note) {
  fuzz::check(app::editableMarks(note).size() == app::editableText(note).size(),
              "note's marks and text of different lengths");
}

// One step; returns the note after it (unchanged when the step is refused).
NoteDocument step(FuzzedDataProvider& input, const NoteDocument& note) {
  const std::u16string shown = app::editableText(note);
  NoteDocument next = note;
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0: {  // typing or deleting in the field
      std::u16string typed = shown;
      const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, typed.size());
      const std::size_t removed = input.ConsumeIntegralInRange<std::size_t>(0, typed.size() - at);
      typed.replace(at, removed, textFrom(input, 16));
      const std::ptrdiff_t caret = offsetIn(input, typed);
      const std::ptrdiff_t end = offsetIn(input, shown);
      const std::ptrdiff_t start = offsetIn(input, shown);
      fuzz::readsOrRefuses([&] {
        next = input.ConsumeBool() ? app::editMarkedDocument(note, typed, caret, end, start)
                                   : app::editMarkedDocument(note, textFrom(input, 64), typed, caret, end, start);
      });
      break;
    }
    case 1: {  // a mark over a selection
      const std::ptrdiff_t start = offsetIn(input, shown);
      const std::ptrdiff_t end = offsetIn(input, shown);
      const char* key = input.PickValueInArray(kMarkKeys);
      std::optional<MarkValue> value;
      switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: value = true; break;
        case 1: value = input.ConsumeRandomLengthString(40); break;
        default: break;
      }
      fuzz::readsOrRefuses([&] { next = app::markSelectedText(note, start, end, key, value); });
      break;
    }
    case 2: {  // a plain or marked replacement (a paste)
      const std::ptrdiff_t start = offsetIn(input, shown);
      const std::ptrdiff_t end = offsetIn(input, shown);
      const std::u16string text = textFrom(input, 32);
      app::MarkList marks;
      NoteMarks bold;
      bold.set("bold", true);
      marks.append(input.ConsumeBool() ? bold : NoteMarks(), text.size() + (input.ConsumeBool() ? 0 : 1));
      fuzz::readsOrRefuses([&] { next = app::replaceVisibleWithMarks(note, start, end, text, marks); });
      break;
    }
    case 3: {  // a line format
      const app::FormattedLine line =
          app::formatEditableLine(shown, offsetIn(input, shown), input.PickValueInArray(kKinds),
                                  input.ConsumeBool() ? std::optional<bool>(input.ConsumeBool()) : std::nullopt);
      fuzz::check(line.caret <= line.text.size(), "formatted caret past the text");
      fuzz::readsOrRefuses([&] { next = app::editMarkedDocument(note, line.text, static_cast<std::ptrdiff_t>(line.caret), -1, -1); });
      break;
    }
    case 4: {  // Enter in a list
      std::u16string typed = shown;
      const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, typed.size());
      typed.insert(at, 1, u'\n');
      const app::EditableValue old{shown, app::TextSelection::collapsed(static_cast<std::ptrdiff_t>(at))};
      const app::EditableValue typedValue{typed, app::TextSelection::collapsed(static_cast<std::ptrdiff_t>(at) + 1)};
      const app::EditableValue continued = app::continueListOnNewline(old, typedValue);
      fuzz::readsOrRefuses([&] {
        next = app::editMarkedDocument(note, continued.text, continued.selection.extent,
                                       static_cast<std::ptrdiff_t>(at), static_cast<std::ptrdiff_t>(at));
      });
      break;
    }
    case 5: {  // what the toolbar and the pointer ask
      const std::ptrdiff_t start = offsetIn(input, shown);
      const std::ptrdiff_t end = offsetIn(input, shown);
      app::selectionHasMark(note, start, end, input.PickValueInArray(kMarkKeys));
      app::selectedLink(note, start, end);
      if (const auto link = app::detectedWebLink(note, start, end)) {
        fuzz::check(link->start < link->end && link->end <= shown.size(), "detected link outside the text");
      }
      app::checklistStateAt(shown, offsetIn(input, shown));
      break;
    }
    case 6:  // the plain-text field
      fuzz::readsOrRefuses([&] { next = app::plainTextDocument(textFrom(input, 64), &note); });
      break;
    default:  // the rendering read back
      fuzz::readsOrRefuses([&] { next = app::editableTextDocument(shown); });
      break;
  }
  checkNote(next);
  return next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::optional<NoteDocument> note;
  if (!fuzz::readsOrRefuses([&] { note = app::editableTextDocument(textFrom(input, 256)); })) return 0;
  checkNote(*note);
  app::plainText(*note);
  for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) note = step(input, *note);
  return 0;
}
