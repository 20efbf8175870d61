// The Manager's lists and counts, computed from what its controller holds:
// the notes (as ManagerNote) in the store's listing order, their metadata, sync statuses and
// attachment names. Pure functions of their inputs; nothing here touches the
// store, a window or a timer, so any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/manager/manager_memo_list.h"
#include "app/manager/manager_note.h"
#include "app/manager/manager_view_model.h"
#include "core/document/note_metadata.h"
#include "core/store/note_sync_status.h"
#include "core/support/flat_map.h"
#include "core/support/time.h"

namespace corvadel::manager {

// Read for every listed note, replaced as a whole when the store changes.
using MetadataMap = FlatMap<std::string, LocalNoteMetadata>;
using SyncStatusMap = FlatMap<std::string, NoteSyncStatus>;
using AttachmentNameMap = std::map<std::string, std::vector<std::string>>;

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
  const Clock* clock = nullptr;  // "today" of the reminder labels; none: the system clock
};

// The memos of `section` for the search text, in display order, filtered by
// board and tag. Throws FormatError "Invalid stored paper color" for a
// damaged colour; then no list is returned.
std::vector<ManagerMemo> managerMemosFor(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                         const std::string& search, ManagerSection section,
                                         const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options = {});

// An ordered list of (label, count).
using LabelCounts = std::vector<std::pair<std::string, int>>;

// The six section counts and the boards' and tags' counts.
struct ManagerNoteCounts {
  ManagerSectionCounts sections;
  LabelCounts boards;
  LabelCounts tags;
};

// managerMemosFor for a search typed key by key. Every test of the search is
// a substring test, so a search whose lower-cased, trimmed text extends the
// last one lists a subset of the last list: only the notes listed last are
// tested again. Anything else lists from all the notes. The lists are those
// of managerMemosFor, sharing each note's memo from one listing to the next;
// `forget` must be called whenever the notes, metadata, statuses or file
// names change.
class ManagerMemoSearch {
 public:
  // What a listing reads beside each note, found in the maps once per note list.
  struct Row {
    const LocalNoteMetadata* meta = nullptr;
    std::optional<NoteSyncStatus> status;
    const std::vector<std::string>* names = nullptr;
  };

  ManagerMemoList memosFor(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                           const std::string& search, ManagerSection section, const SyncStatusMap& syncStatuses,
                           const ManagerMemosOptions& options = {});
  void forget() noexcept {
    last_.reset();
    rows_.clear();
    rowsOf_.reset();
    pool_.reset();
    pooled_.clear();
    index_.clear();
    titles_.clear();
    lowerBoards_.clear();
    lowerNames_.clear();
    labels_.clear();
  }
  // Whether the last call tested only the notes listed before it.
  bool lastNarrowed() const noexcept { return lastNarrowed_; }
  // The rows of `notes`, kept for the next listing of the same lists.
  const std::vector<Row>& rows(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                               const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options);
  // One row per note, in the notes' order.
  static std::vector<Row> rowsFor(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                  const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options);

  // The rows and every note's own memo of lists about to be taken over,
  // worked out ahead off the main thread, so that their first listing makes
  // none. A map's entries keep their place when the map moves, and so do the
  // notes' records: the lists may move after this.
  struct Prepared {
    std::vector<Row> rows;
    std::shared_ptr<ManagerMemoList::Pool> pool;
    std::vector<bool> pooled;  // false: left to the listing (a damaged colour fails there)
    ManagerNoteCounts counts;  // managerNoteCounts of the rows
  };
  // `made`: one of `reserve`, whatever its count (none: made here).
  static std::shared_ptr<Prepared> prepare(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                           const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options,
                                           std::shared_ptr<Prepared> made = nullptr);
  // Rows and memos made empty for `count` notes: new memory costs about as
  // much to come by as filling it, so a caller may make them beforehand,
  // while something else is waited for.
  static std::shared_ptr<Prepared> reserve(std::size_t count);
  // Starts over from `prepared`, made from these very lists (moved since);
  // ignored (false) when the note count tells otherwise.
  bool adopt(std::shared_ptr<Prepared> prepared, const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
             const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options);

 private:
  // The lists a listing reads.
  struct Lists {
    const void* notes = nullptr;
    std::size_t noteCount = 0;
    const void* metadata = nullptr;
    const void* syncStatuses = nullptr;
    const void* attachmentNames = nullptr;
    bool operator==(const Lists&) const = default;
  };
  // What a listing was made from, apart from the search text.
  struct Inputs {
    Lists lists;
    ManagerSection section = ManagerSection::allNotes;
    ManagerSearchScope scope = ManagerSearchScope::all;
    std::optional<std::string> board;
    std::optional<std::string> tag;
    bool operator==(const Inputs&) const = default;
  };
  struct Last {
    Inputs inputs;
    std::string query;  // lower-cased and trimmed
    std::vector<std::size_t> listed;
  };
  std::optional<Last> last_;
  bool lastNarrowed_ = false;
  std::vector<Row> rows_;  // one per note, for the lists of rowsOf_
  std::optional<Lists> rowsOf_;
  // The memos of the notes by position, made as they are first listed; for
  // the sections whose memo is the note's own.
  std::shared_ptr<ManagerMemoList::Pool> pool_;
  std::vector<bool> pooled_;
  SharedLabels labels_;  // shared by the memos made after the pool

  // What a search of the sections with pooled memos reads of each note, side
  // by side in one array: a keystroke tests thousands of notes, and reaching
  // each through its record, metadata and file names costs more than the tests.
  struct Entry {
    std::array<std::uint64_t, 4> plainBytes{};
    const char* plain = nullptr;
    std::uint32_t plainSize = 0;
    std::uint32_t titleAt = 0;  // in titles_
    std::uint32_t titleSize = 0;
    LocalNoteStatus status = LocalNoteStatus::active;
    bool plainFolds = false;  // searched with A–Z lower-cased
    const std::string* board = nullptr;
    const std::string* lowerBoard = nullptr;
    const std::vector<std::string>* tags = nullptr;
    const std::vector<std::string>* lowerNames = nullptr;  // none without files
  };
  void buildIndex(const std::vector<ManagerNote>& notes);
  std::vector<std::size_t> listByLabels(const std::vector<ManagerNote>& notes, ManagerSection section,
                                        const ManagerMemosOptions& options,
                                        const std::vector<std::size_t>* within) const;
  std::vector<std::size_t> listFromIndex(const std::vector<ManagerNote>& notes, const std::string& query,
                                         ManagerSection section, const ManagerMemosOptions& options,
                                         const std::vector<std::size_t>* within) const;
  std::vector<Entry> index_;
  std::string titles_;  // every note's lower-cased title, one after another
  std::unordered_map<std::string, std::string> lowerBoards_;
  std::vector<std::unique_ptr<std::vector<std::string>>> lowerNames_;
};

// The six counts, with tasks 0 (the controller fills it in).
ManagerSectionCounts managerCountsFor(const std::vector<ManagerNote>& notes, const MetadataMap& metadata,
                                      const AttachmentNameMap& attachmentNames);

// Tag → number of active notes carrying it, in ascending UTF-16 code-unit order.
LabelCounts managerTagCounts(const std::vector<ManagerNote>& notes, const MetadataMap& metadata);
// Board → number of active notes on it, ordered by the lower-cased names.
LabelCounts managerBoardCounts(const std::vector<ManagerNote>& notes, const MetadataMap& metadata);

// The three above from the notes' rows, in one pass.
ManagerNoteCounts managerNoteCounts(const std::vector<ManagerMemoSearch::Row>& rows);

// "9:05 AM" for a time on today's local date, else "Mar 5 · 9:05 AM"; local time.
std::string reminderLabelFor(std::int64_t micros, const Clock& clock = systemClock());

// How long a note stays in Trash before it is deleted for good.
inline constexpr std::int64_t kTrashKeepMicros = 2'592'000LL * 1'000'000;

}  // namespace corvadel::manager
