// Draft files left by an earlier run: the bytes become the draft file of one
// note, read by the journal (single read and folder scan) as at start-up, and
// the record reader on its own. An accepted draft writes back to a file that
// reads as the same draft.
#include <cstdint>

#include "app/editor/pending_draft_journal.h"
#include "core/support/json.h"
#include "fuzz/fuzz_support.h"

using namespace corvadel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app::PendingDraftJournal journal(fuzz::scratchFolder());
  static const std::string id = "0123456789abcdef0123456789abcdef";
  static const bool made = std::filesystem::create_directories(journal.folder());
  static_cast<void>(made);
  const std::string_view bytes = fuzz::textOf(data, size);
  fuzz::writeFile(journal.fileFor(id), bytes);

  fuzz::readsFileOrRefuses([&] {
    const std::optional<app::PendingLocalDraft> draft = journal.read(id);
    fuzz::check(draft.has_value(), "an existing draft file read as none");
    journal.write(*draft);
    fuzz::check(journal.read(id) == draft, "draft does not read back as written");
  });
  fuzz::readsFileOrRefuses([&] {
    const app::PendingDraftScan scan = journal.scan();
    fuzz::check(scan.drafts.size() + scan.unreadableCount == 1, "scan lost the draft file");
  });
  fuzz::readsOrRefuses([&] { app::PendingLocalDraft::fromJson(parseJsonStrict(bytes, "bad")); });
  return 0;
}
