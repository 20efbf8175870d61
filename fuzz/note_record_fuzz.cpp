// Stored and synced note records and the document inside them: whatever the
// readers accept writes back to a record that reads as the same note.
#include <cstdint>

#include "core/document/document.h"
#include "core/document/local_note.h"
#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value;
  if (!fuzz::readsOrRefuses([&] { value = parseJsonStrict(fuzz::textOf(data, size), "bad"); })) return 0;

  fuzz::readsOrRefuses([&] {
    const LocalNote note = LocalNote::fromJson(value);
    const LocalNote again = LocalNote::fromJson(parseJsonStrict(writeCompact(note.toJson()), "bad"));
    fuzz::check(again == note, "note record does not read back as written");
  });
  fuzz::readsOrRefuses([&] {
    const NoteDocument document = NoteDocument::fromJson(value);
    const NoteDocument again = NoteDocument::fromJson(parseJsonStrict(writeCompact(document.toJson()), "bad"));
    fuzz::check(again == document, "document does not read back as written");
  });
  return 0;
}
