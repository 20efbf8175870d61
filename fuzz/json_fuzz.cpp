// The strict JSON reader and the object reader over whatever it accepts: an
// accepted text writes back compactly to a text that reads as the same value.
#include <cstdint>

#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

namespace {

// Each accessor has its own guard, so a refusal by one does not stop the others from trying the
// same key.
void readEveryWay(const JsonObjectReader& reader, int depth) {
  for (const auto& item : reader.json().items()) {
    const std::string key = item.key();
    fuzz::readsOrRefuses([&] { reader.requireString(key); });
    fuzz::readsOrRefuses([&] { reader.requireInt(key); });
    fuzz::readsOrRefuses([&] { reader.requireNumber(key); });
    fuzz::readsOrRefuses([&] { reader.requireBool(key); });
    fuzz::readsOrRefuses([&] { reader.requireStringArray(key); });
    fuzz::readsOrRefuses([&] { reader.optionalString(key); });
    fuzz::readsOrRefuses([&] { reader.optionalInt(key); });
    fuzz::readsOrRefuses([&] { reader.optionalNumber(key); });
    fuzz::readsOrRefuses([&] { reader.optionalStringArray(key); });
    // The first call passes depth 0, so levels 0 to 4 are read and objects below that are not
    // entered, which bounds the recursion.
    if (depth < 4) {
      fuzz::readsOrRefuses([&] { readEveryWay(reader.object(key), depth + 1); });
    }
  }
  fuzz::readsOrRefuses([&] { reader.onlyKeys({"id", "title", "format"}); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value;
  if (!fuzz::readsOrRefuses([&] { value = parseJsonStrict(fuzz::textOf(data, size), "bad"); })) return 0;

  const std::string compact = writeCompact(value);
  // This parse stands outside any guard: refusing the writer's own output would escape as a
  // finding, not end the case quietly.
  const Json again = parseJsonStrict(compact, "bad");
  fuzz::check(again == value, "compact text reads back as another value");
  // Equal values alone do not prove equal bytes, so the second writing is compared too.
  fuzz::check(writeCompact(again) == compact, "compact text is not stable");

  // The reader is built inside the guard, so refusing the top-level value also ends quietly.
  fuzz::readsOrRefuses([&] { readEveryWay(JsonObjectReader(value, "bad"), 0); });
  return 0;
}
