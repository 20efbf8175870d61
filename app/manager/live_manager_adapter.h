// The Manager's lists and counts, computed from what its controller holds:
// the notes in the store's listing order, their metadata, sync statuses and
// attachment names. Pure functions of their inputs; nothing here touches the
// store, a window or a timer, so any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/manager/manager_view_model.h"
#include "core/document/local_note.h"
#include "core/document/note_metadata.h"
#include "core/store/note_sync_status.h"
#include "core/support/time.h"

namespace corvadel::manager {

using MetadataMap = std::map<std::string, LocalNoteMetadata>;
using SyncStatusMap = std::map<std::string, NoteSyncStatus>;
using AttachmentNameMap = std::map<std::string, std::vector<std::string>>;

// What the search reads of one note version, worked out once: its plain text
// and the lower-cased title and plain text.
struct ManagerNoteText {
  std::int64_t revision = 0;
  std::optional<std::int64_t> updatedAt;
  std::string title;  // the stored title the lower-cased one was made from
  std::string plain;
  std::string lowerTitle;
  std::string lowerPlain;
};

// Note id → its worked-out texts. Shared read-only once built.
using ManagerNoteTexts = std::unordered_map<std::string, std::shared_ptr<const ManagerNoteText>>;

// The texts of `notes`, reusing the entries of `previous` whose note version
// (revision, save time and title) is unchanged. Costly for a large store:
// callers run it off the main thread when they take new notes over.
ManagerNoteTexts managerNoteTextsFor(const std::vector<LocalNote>& notes, const ManagerNoteTexts* previous = nullptr);

// The note's metadata, or LocalNoteMetadata::defaultValue() without an entry.
const LocalNoteMetadata& _metaFor(const std::string& noteId, const MetadataMap& metadata);

// The card state of a note's sync status; no entry counts as savedOnDevice.
memo::MemoStatus managerMemoStatus(std::optional<NoteSyncStatus> status);

// The stored paper colour name as the enumeration; any other name is a
// damaged row: FormatError "Invalid stored paper color".
theme::NoteColor storedPaperColor(const std::string& name);

struct ManagerMemosOptions {
  const AttachmentNameMap* attachmentNames = nullptr;  // none: no note has files
  std::optional<std::string> board;
  ManagerSearchScope scope = ManagerSearchScope::all;
  std::optional<std::string> tag;
  // Texts worked out beforehand; a note missing there, or there in another
  // version, is worked out on the spot.
  const ManagerNoteTexts* texts = nullptr;
  const Clock* clock = nullptr;  // "today" of the reminder labels; none: the system clock
};

// The memos of `section` for the search text, in display order, filtered by
// board and tag. Throws FormatError "Invalid stored paper color" for a
// damaged colour; then no list is returned.
std::vector<ManagerMemo> managerMemosFor(const MetadataMap& metadata, const std::vector<LocalNote>& notes,
                                         const std::string& search, ManagerSection section,
                                         const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options = {});

// The six counts, with tasks 0 (the controller fills it in).
ManagerSectionCounts managerCountsFor(const std::vector<LocalNote>& notes, const MetadataMap& metadata,
                                      const AttachmentNameMap& attachmentNames);

// An ordered list of (label, count).
using LabelCounts = std::vector<std::pair<std::string, int>>;

// Tag → number of active notes carrying it, in ascending UTF-16 code-unit order.
LabelCounts managerTagCounts(const std::vector<LocalNote>& notes, const MetadataMap& metadata);
// Board → number of active notes on it, ordered by the lower-cased names.
LabelCounts managerBoardCounts(const std::vector<LocalNote>& notes, const MetadataMap& metadata);

// "9:05 AM" for a time on today's local date, else "Mar 5 · 9:05 AM"; local time.
std::string reminderLabelFor(std::int64_t micros, const Clock& clock = systemClock());

// How long a note stays in Trash before it is deleted for good.
inline constexpr std::int64_t kTrashKeepMicros = 2'592'000LL * 1'000'000;

}  // namespace corvadel::manager
