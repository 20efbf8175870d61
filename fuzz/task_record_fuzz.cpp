// Task records as stored and as the server sends them: whatever is accepted
// writes back to a record that reads as the same task.
#include <cstdint>

#include "core/store/local_task.h"
#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value;
  if (!fuzz::readsOrRefuses([&] { value = parseJsonStrict(fuzz::textOf(data, size), "bad"); })) return 0;

  for (const bool fromServer : {false, true}) {
    fuzz::readsOrRefuses([&] {
      const LocalTask task = fromServer ? LocalTask::fromServerTask(value) : LocalTask::fromJson(value);
      const LocalTask again = LocalTask::fromJson(parseJsonStrict(task.toJsonText(), "bad"));
      fuzz::check(again == task, "task record does not read back as written");
    });
  }
  return 0;
}
