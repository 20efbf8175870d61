/*
 * Lists the memos of a Manager section for a search and counts notes per section, board and tag.
 * ManagerMemoSearch::memosFor joins each note with its map entries into rows, picks positions from
 * them (by labels alone for an empty query, through a lazily built index for text) and hands out
 * memos kept in a shared pool. Reminders and Attachments go through listMemos instead, which
 * managerMemosFor also uses without kept state. prepare() can make rows, memos and counts
 * beforehand, for adopt() to take over. Rows and index point into the caller's notes and maps,
 * which must outlive them.
 */
#include "app/manager/live_manager_adapter.h"

#include <algorithm>
#include <array>

#include "app/manager/manager_text.h"
#include "core/support/errors.h"
#include "core/support/medium_date.h"
#include "core/support/parallel.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

namespace {

// An empty needle is found at position 0, so it matches any haystack, even an empty one. Bytes are
// compared as they stand; a caller that wants case ignored lower-cases both sides first.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The search as the lists read it: the query, and the tag prefix of a label search.
struct Query {
  // Trimmed and lower-cased by listMemos. It keeps a leading '#', while tagPrefix holds what
  // follows: "#work" gives the text "#work" and the prefix "work".
  std::string text;
  std::optional<std::string> tagPrefix;
  ManagerSearchScope scope = ManagerSearchScope::all;

  // Boards are few and shared by many notes: each is lower-cased once per search.
  mutable std::unordered_map<std::string, std::string> lowerBoards;

  // Labels count only in the scope `all`, so a '#' query hits nothing under titles or files. A
  // bare '#' has an empty prefix, which any tag starts with, so it hits the notes that have at
  // least one tag. Without a prefix the text may sit anywhere in the board or a tag; tags are
  // compared as stored.
  bool labelHit(const LocalNoteMetadata& meta) const {
    if (text.empty() || scope != ManagerSearchScope::all) return false;
    if (tagPrefix) {
      return std::any_of(meta.tags().begin(), meta.tags().end(),
                         [&](const std::string& tag) { return tag.starts_with(*tagPrefix); });
    }
    if (meta.board()) {
      auto lower = lowerBoards.find(*meta.board());
      if (lower == lowerBoards.end()) lower = lowerBoards.emplace(*meta.board(), managerLowercase(*meta.board())).first;
      if (contains(lower->second, text)) return true;
    }
    return std::any_of(meta.tags().begin(), meta.tags().end(),
                       [&](const std::string& tag) { return contains(tag, text); });
  }
};

// The query must already be lower-case; the names are lower-cased here on each call. Null stands
// for a note without an entry or a listing that was given no names.
bool anyNameContains(const std::vector<std::string>* names, const std::string& query) {
  if (!names) return false;
  return std::any_of(names->begin(), names->end(),
                     [&](const std::string& name) { return contains(managerLowercase(name), query); });
}

}  // namespace

// Returns a reference into the map, or to the default metadata for a note without an entry, so the
// result holds only as long as the map keeps that entry.
const LocalNoteMetadata& _metaFor(const std::string& noteId, const MetadataMap& metadata) {
  auto it = metadata.find(noteId);
  return it == metadata.end() ? LocalNoteMetadata::defaultValue() : it->second;
}

// A note with no recorded sync status counts as saved on the device. That case breaks out to the
// final return, which also covers a value outside the enumeration.
memo::MemoStatus managerMemoStatus(std::optional<NoteSyncStatus> status) {
  switch (status.value_or(NoteSyncStatus::savedOnDevice)) {
    case NoteSyncStatus::waitingToSync:
      return memo::MemoStatus::waitingToSync;
    case NoteSyncStatus::synced:
      return memo::MemoStatus::savedSynced;
    case NoteSyncStatus::needsAttention:
      return memo::MemoStatus::conflict;
    case NoteSyncStatus::savedOnDevice:
      break;
  }
  return memo::MemoStatus::savedOnDevice;
}

// Throws on a name the theme does not know, so the memo cannot be made: listMemos and memosFor let
// the error out, while prepare() catches it and leaves the note unpooled.
theme::NoteColor storedPaperColor(const std::string& name) {
  if (auto color = theme::noteColorByName(name)) return *color;
  throw FormatError("Invalid stored paper color");
}

namespace {

using NoteRow = ManagerMemoSearch::Row;

// How one listing runs beyond its inputs: the rows found beforehand, the
// positions to test, and where the listed positions go. All may be absent.
struct Narrowing {
  // Row i must belong to notes[i]; when given, the rows replace the map searches per note.
  const std::vector<NoteRow>* rows = nullptr;
  const std::vector<std::size_t>* within = nullptr;  // ascending
  // Cleared before the run, so it must not be the vector `within` points to. Positions arrive in
  // visiting order, which for Reminders is not the order of the memos.
  std::vector<std::size_t>* listed = nullptr;
};

// The sections whose memo of a note is the same whatever the search: the
// note's own, with its purge time when it is in Trash.
bool memoIsTheNotesOwn(ManagerSection section) {
  // Reminders is left out because its label depends on the current time, Attachments because the
  // names kept on a memo depend on the query. A section added here also needs its status in
  // statusListedIn, since the pooled paths rely on both.
  return section == ManagerSection::allNotes || section == ManagerSection::tasks ||
         section == ManagerSection::archive || section == ManagerSection::trash;
}

// The status of the notes a section with pooled memos lists.
LocalNoteStatus statusListedIn(ManagerSection section) {
  if (section == ManagerSection::archive) return LocalNoteStatus::archived;
  if (section == ManagerSection::trash) return LocalNoteStatus::trash;
  // All notes and Tasks both end here, so these two sections list the same notes.
  return LocalNoteStatus::active;
}

// Whether a note of this board and these tags passes the board and tag filters.
bool passesLabelFilters(const std::optional<std::string>& board, const std::vector<std::string>& tags,
                        const ManagerMemosOptions& options) {
  // Both sides are optional: a note without a board differs from any wanted board and is left out.
  // When both filters are set, both must pass, and each compares the exact stored bytes.
  if (options.board && board != options.board) return false;
  return !options.tag || std::find(tags.begin(), tags.end(), *options.tag) != tags.end();
}

// `labels`: where the memo's board and tags are shared with other memos.
ManagerMemo noteMemo(const ManagerNote& note, const LocalNoteMetadata& meta, std::optional<NoteSyncStatus> status,
                     SharedLabels* labels = nullptr) {
  // Without `labels` the memo gets board and tag texts of its own. Reminder label, attachment
  // names and purge time are left to the caller.
  ManagerMemo m;
  m.id = note.sharedId();
  m.title = note.sharedTitle();
  m.text = note.plainText();
  m.color = storedPaperColor(meta.color());
  m.status = managerMemoStatus(status);
  m.pinned = meta.pinned();
  if (meta.board()) m.board = labels ? labels->board(*meta.board()) : SharedText(*meta.board());
  m.tags = labels ? labels->tags(meta.tags()) : SharedStrings(meta.tags());
  return m;
}

void setPurgeAt(ManagerMemo& m, const LocalNoteMetadata& meta) {
  // The keeping time runs from the moment stored with the status; without one, the purge time is
  // left as it was.
  if (meta.statusAt()) m.purgeAt = *meta.statusAt() + kTrashKeepMicros;
}

}  // namespace

// Row i belongs to notes[i], whatever id order was used to fill it. Its metadata and name pointers
// lead into the given maps or to the default metadata, so the rows must not outlive the maps; only
// the sync status is copied.
std::vector<ManagerMemoSearch::Row> ManagerMemoSearch::rowsFor(const MetadataMap& metadata,
                                                               const std::vector<ManagerNote>& notes,
                                                               const SyncStatusMap& syncStatuses,
                                                               const ManagerMemosOptions& options) {
  // The notes in id order walk the three maps side by side, instead of a
  // search of each map per note.
  std::vector<std::size_t> byId(notes.size());
  for (std::size_t i = 0; i < byId.size(); ++i) byId[i] = i;
  std::sort(byId.begin(), byId.end(), [&notes](std::size_t a, std::size_t b) { return notes[a].id() < notes[b].id(); });
  std::vector<Row> rows(notes.size());
  auto meta = metadata.begin();
  auto status = syncStatuses.begin();
  const AttachmentNameMap empty;
  const AttachmentNameMap& names = options.attachmentNames ? *options.attachmentNames : empty;
  auto name = names.begin();
  // The cursors only move forward, which needs maps ordered by the same comparison as the ids.
  // With notes a, b, c and metadata for a and c, the cursor moves on to c at note b, which gets
  // the default, and still stands there when c comes. Notes with equal ids both match, as a cursor
  // stays on an equal key.
  for (const std::size_t i : byId) {
    const std::string& id = notes[i].id();
    Row& row = rows[i];
    while (meta != metadata.end() && meta->first < id) ++meta;
    row.meta = meta != metadata.end() && meta->first == id ? &meta->second : &LocalNoteMetadata::defaultValue();
    while (status != syncStatuses.end() && status->first < id) ++status;
    if (status != syncStatuses.end() && status->first == id) row.status = status->second;
    while (name != names.end() && name->first < id) ++name;
    if (name != names.end() && name->first == id) row.names = &name->second;
  }
  return rows;
}

// Tests the candidates one by one and builds a memo for each hit, in note order except for
// Reminders. The memo is built only after the tests pass, so an invalid paper color throws only
// for a note that would be listed.
static std::vector<ManagerMemo> listMemos(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                          const std::string& search, ManagerSection section,
                                          const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options,
                                          const Narrowing& narrowing) {
  Query query;
  query.text = managerLowercase(text::trim(search));
  query.scope = options.scope;
  if (query.text.starts_with('#')) query.tagPrefix = query.text.substr(1);
  const Clock& clock = options.clock ? *options.clock : systemClock();

  // Set by visit() before each note and read by the lambdas through their reference captures.
  // While it is null they look the id up in the maps.
  const NoteRow* row = nullptr;  // the row of the note being listed, when rows are given
  auto namesOf = [&](const std::string& id) -> const std::vector<std::string>* {
    if (row) return row->names;
    if (!options.attachmentNames) return nullptr;
    auto it = options.attachmentNames->find(id);
    return it == options.attachmentNames->end() ? nullptr : &it->second;
  };
  // A label search is decided by the tags alone and never reaches the text. Otherwise labels and
  // title come before the plain text, the names come last, and the first hit ends the test.
  // listFromIndex holds the same rules over its entries: a change to one belongs in both, or
  // memosFor and managerMemosFor will list different notes.
  auto matches = [&](const ManagerNote& note, const LocalNoteMetadata& meta) {
    if (query.tagPrefix) return query.labelHit(meta);
    if (query.text.empty() || query.labelHit(meta)) return true;
    switch (query.scope) {
      case ManagerSearchScope::titles:
        return note.lowerTitleContains(query.text);
      case ManagerSearchScope::all:
        if (note.lowerTitleContains(query.text)) return true;
        // The first call can only rule the note out; when it cannot, the text itself still has to
        // be searched.
        if (note.lowerPlainMayContain(query.text) && note.lowerPlainContains(query.text)) return true;
        return anyNameContains(namesOf(note.id()), query.text);
      case ManagerSearchScope::files:
        return anyNameContains(namesOf(note.id()), query.text);
    }
    return false;
  };
  auto statusOf = [&](const std::string& id) -> std::optional<NoteSyncStatus> {
    if (row) return row->status;
    auto it = syncStatuses.find(id);
    if (it == syncStatuses.end()) return std::nullopt;
    return it->second;
  };
  auto memoOf = [&](const ManagerNote& note, const LocalNoteMetadata& meta) {
    return noteMemo(note, meta, statusOf(note.id()));
  };
  auto passesFilters = [&](const LocalNoteMetadata& meta) { return passesLabelFilters(meta.board(), meta.tags(), options); };

  std::vector<ManagerMemo> out;
  // Filled only for Reminders, with one time per memo at the same index as in `out`, so the two
  // must be pushed together.
  std::vector<std::int64_t> reminderTimes;
  // The Attachments section reads its own query: none in a label search.
  const std::string fileQuery = query.tagPrefix ? std::string() : query.text;
  // Whether the note is listed; a listed note's memo goes into `out`.
  auto listed = [&](const ManagerNote& note, const LocalNoteMetadata& meta) -> bool {
    if (!passesFilters(meta)) return false;
    const LocalNoteStatus status = meta.status();
    switch (section) {
      case ManagerSection::allNotes:
      case ManagerSection::tasks:
        if (status != LocalNoteStatus::active || !matches(note, meta)) return false;
        out.push_back(memoOf(note, meta));
        return true;
      case ManagerSection::reminders: {
        if (status != LocalNoteStatus::active || !meta.reminderAt() || !matches(note, meta)) return false;
        ManagerMemo m = memoOf(note, meta);
        m.reminderLabel = reminderLabelFor(*meta.reminderAt(), clock);
        out.push_back(std::move(m));
        reminderTimes.push_back(*meta.reminderAt());
        return true;
      }
      case ManagerSection::attachments: {
        // Active and archived notes are both taken here, while each other section lists a single
        // status.
        if (status == LocalNoteStatus::trash) return false;
        const std::vector<std::string>* names = namesOf(note.id());
        if (!names || names->empty()) return false;
        std::vector<std::string> kept;
        // A title hit keeps all files of the note, otherwise only those whose names match: with
        // a.pdf and b.txt, "pdf" keeps a.pdf alone unless the title contains it too. The search
        // scope and the text of board and tags play no part in this section.
        if (fileQuery.empty() || note.lowerTitleContains(fileQuery)) {
          kept = *names;
        } else {
          for (const std::string& name : *names) {
            if (contains(managerLowercase(name), fileQuery)) kept.push_back(name);
          }
        }
        if (kept.empty()) return false;
        ManagerMemo m = memoOf(note, meta);
        m.attachments = std::move(kept);
        out.push_back(std::move(m));
        return true;
      }
      case ManagerSection::archive:
        if (status != LocalNoteStatus::archived || !matches(note, meta)) return false;
        out.push_back(memoOf(note, meta));
        return true;
      case ManagerSection::trash: {
        if (status != LocalNoteStatus::trash || !matches(note, meta)) return false;
        ManagerMemo m = memoOf(note, meta);
        setPurgeAt(m, meta);
        out.push_back(std::move(m));
        return true;
      }
    }
    return false;
  };
  auto visit = [&](std::size_t i) {
    const ManagerNote& note = notes[i];
    if (narrowing.rows) row = &(*narrowing.rows)[i];
    const LocalNoteMetadata& meta = row ? *row->meta : _metaFor(note.id(), metadata);
    if (listed(note, meta) && narrowing.listed) narrowing.listed->push_back(i);
  };
  if (narrowing.listed) narrowing.listed->clear();
  // Room for every candidate: growing would move each memo again and again.
  out.reserve(narrowing.within ? narrowing.within->size() : notes.size());
  if (narrowing.within) {
    for (std::size_t i : *narrowing.within) {
      // Positions kept from an earlier run are checked against the present number of notes before
      // use.
      if (i < notes.size()) visit(i);
    }
  } else {
    for (std::size_t i = 0; i < notes.size(); ++i) visit(i);
  }
  if (section == ManagerSection::reminders) {
    // Sorting indices keeps times and memos paired and lets each memo move once: times 30, 10, 20
    // give the order 1, 2, 0. Equal times keep the note order. The positions in narrowing.listed
    // are not reordered, so they can serve as the next run's ascending `within`.
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reminderTimes[a] < reminderTimes[b]; });
    std::vector<ManagerMemo> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    out = std::move(sorted);
  }
  return out;
}

const std::vector<ManagerMemoSearch::Row>& ManagerMemoSearch::rows(const MetadataMap& metadata,
                                                                  const std::vector<ManagerNote>& notes,
                                                                  const SyncStatusMap& syncStatuses,
                                                                  const ManagerMemosOptions& options) {
  // The key holds the addresses of the containers and the note count, not their contents, so an
  // edit in place that keeps the count does not by itself rebuild the rows. rowsOf_ is set after
  // rowsFor returns; if that throws, the key never names lists whose rows were not built.
  const Lists lists{&notes, notes.size(), &metadata, &syncStatuses, options.attachmentNames};
  if (rowsOf_ != lists) {
    forget();
    rows_ = rowsFor(metadata, notes, syncStatuses, options);
    rowsOf_ = lists;
  }
  return rows_;
}

// Does the work of a first listing ahead: rows, memos and counts. All of it goes into the Prepared
// and none of the search's own members is touched, so the search sees nothing of it until adopt().
std::shared_ptr<ManagerMemoSearch::Prepared> ManagerMemoSearch::prepare(const MetadataMap& metadata,
                                                                      const std::vector<ManagerNote>& notes,
                                                                      const SyncStatusMap& syncStatuses,
                                                                      const ManagerMemosOptions& options,
                                                                      std::shared_ptr<Prepared> made) {
  // A Prepared from reserve() is filled in place, with its room already allocated; if none is
  // given, or it has no pool, a new one is made.
  std::shared_ptr<Prepared> prepared = made && made->pool ? std::move(made) : reserve(notes.size());
  prepared->rows.resize(notes.size());
  prepared->pool->resize(notes.size());
  // Parts of a bit vector share words: each part notes its own, set after.
  constexpr std::size_t kNotesPerRange = 2048;
  std::vector<std::vector<std::size_t>> failed(parallelParts(notes.size(), kNotesPerRange));
  // One per part, so that no two threads change the same one. The price is that equal labels are
  // shared within a part but not across parts.
  std::vector<SharedLabels> labels(failed.size());
  ManagerMemoList::Pool& pool = *prepared->pool;
  std::vector<Row>& rows = prepared->rows;
  // Each note finds its entries in the maps (read only, so side by side):
  // on several threads, this takes less than rowsFor's walk in id order.
  const AttachmentNameMap* names = options.attachmentNames;
  // A part writes only the rows and pool slots of its own range, plus its own entries in `failed`
  // and `labels`, so the parts need no lock. Both vectors were sized before, and must not grow
  // while the parts run.
  parallelRanges(notes.size(), kNotesPerRange, [&](std::size_t begin, std::size_t end, std::size_t part) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string& id = notes[i].id();
      Row& row = rows[i];
      row.meta = &_metaFor(id, metadata);
      if (auto status = syncStatuses.find(id); status != syncStatuses.end()) row.status = status->second;
      if (names) {
        if (auto found = names->find(id); found != names->end()) row.names = &found->second;
      }
      // One note whose memo cannot be made must not stop the rest. It is left unpooled, so
      // memosFor tries again once the note is listed, and the error comes out there.
      try {
        pool[i] = noteMemo(notes[i], *rows[i].meta, rows[i].status, &labels[part]);
        if (rows[i].meta->status() == LocalNoteStatus::trash) setPurgeAt(pool[i], *rows[i].meta);
      } catch (const std::exception&) {
        failed[part].push_back(i);
      }
    }
  });
  prepared->pooled.assign(notes.size(), true);
  for (const auto& part : failed) {
    for (const std::size_t i : part) prepared->pooled[i] = false;
  }
  // Counted from the rows, so a note whose memo failed is still included.
  prepared->counts = managerNoteCounts(rows);
  return prepared;
}

// Leaves `pooled` empty, so that adopt() can tell room that was only reserved from work that was
// finished. prepare() fills it once the memos are made.
std::shared_ptr<ManagerMemoSearch::Prepared> ManagerMemoSearch::reserve(std::size_t count) {
  auto prepared = std::make_shared<Prepared>();
  prepared->rows.resize(count);
  prepared->pool = std::make_shared<ManagerMemoList::Pool>(count);
  return prepared;
}

// Drops the present state first, so after a false result the next memosFor starts from its own
// rows. The sizes must fit the notes, which turns away a Prepared that was made for another count
// or never filled. The lists given here become the key of the rows, so they must be the ones
// prepare() read, with the entries the rows point to still in place.
bool ManagerMemoSearch::adopt(std::shared_ptr<Prepared> prepared, const MetadataMap& metadata,
                              const std::vector<ManagerNote>& notes, const SyncStatusMap& syncStatuses,
                              const ManagerMemosOptions& options) {
  forget();
  if (!prepared || prepared->rows.size() != notes.size() || prepared->pooled.size() != notes.size()) return false;
  rows_ = std::move(prepared->rows);
  rowsOf_ = Lists{&notes, notes.size(), &metadata, &syncStatuses, options.attachmentNames};
  pool_ = std::move(prepared->pool);
  pooled_ = std::move(prepared->pooled);
  return true;
}

// Gathers what a text search reads of each note into one entry, so that a search needs neither the
// maps nor any lower-casing of titles, boards and names. Needs rows_ to be filled for these same
// notes. The plain text is not copied: the entry points to the note's text and records whether its
// ASCII letters still have to be folded.
void ManagerMemoSearch::buildIndex(const std::vector<ManagerNote>& notes) {
  index_.assign(rows_.size(), Entry{});
  titles_.clear();
  lowerBoards_.clear();
  lowerNames_.clear();
  std::size_t titleBytes = 0;
  for (const ManagerNote& note : notes) titleBytes += note.searchedTitle().text.size();
  titles_.reserve(titleBytes);
  for (std::size_t i = 0; i < rows_.size() && i < notes.size(); ++i) {
    const Row& row = rows_[i];
    const ManagerNote& note = notes[i];
    Entry& e = index_[i];
    e.plainBytes = note.lowerPlainBytes();
    const ManagerNote::SearchedText plain = note.searchedPlain();
    e.plain = plain.text.data();
    e.plainSize = static_cast<std::uint32_t>(plain.text.size());
    e.plainFolds = plain.foldAscii;
    // An offset and not a pointer, since titles_ is still being appended to. Titles "ab" and "cde"
    // are stored as "abcde", with the second at 2 and of size 3.
    e.titleAt = static_cast<std::uint32_t>(titles_.size());
    const ManagerNote::SearchedText title = note.searchedTitle();
    e.titleSize = static_cast<std::uint32_t>(title.text.size());
    if (title.foldAscii) {
      appendFoldedAscii(titles_, title.text);
    } else {
      titles_ += title.text;
    }
    e.status = row.meta->status();
    if (const auto& board = row.meta->board()) {
      e.board = &*board;
      auto lower = lowerBoards_.find(*board);
      // Each board is lower-cased once and its entries point to the one result, which relies on
      // the map not moving its values as it grows.
      if (lower == lowerBoards_.end()) lower = lowerBoards_.emplace(*board, managerLowercase(*board)).first;
      e.lowerBoard = &lower->second;
    }
    e.tags = &row.meta->tags();
    if (row.names && !row.names->empty()) {
      auto lowered = std::make_unique<std::vector<std::string>>();
      lowered->reserve(row.names->size());
      for (const std::string& name : *row.names) lowered->push_back(managerLowercase(name));
      // The pointer stays good when lowerNames_ grows, because the vector moves only the owning
      // pointers and not the lists they own.
      e.lowerNames = lowered.get();
      lowerNames_.push_back(std::move(lowered));
    }
  }
}

// The query must already be trimmed and lower-case. Gives the positions in ascending order,
// provided `within` is ascending, and changes no member, so the ranges can read the index side by
// side.
std::vector<std::size_t> ManagerMemoSearch::listFromIndex(const std::vector<ManagerNote>& notes,
                                                          const std::string& query, ManagerSection section,
                                                          const ManagerMemosOptions& options,
                                                          const std::vector<std::size_t>* within) const {
  const bool tagSearch = query.starts_with('#');
  const std::string_view text = query;
  const std::string_view prefix = tagSearch ? text.substr(1) : std::string_view();
  const ManagerSearchScope scope = options.scope;
  std::array<std::uint64_t, 4> needleBytes{};
  // A set of 256 bits, one per byte value: the top two bits choose the word, the lower six the bit
  // in it. 'a' is 97, so it sets bit 33 of word 1.
  for (const unsigned char byte : text) needleBytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  const LocalNoteStatus wanted = statusListedIn(section);
  const char* titles = titles_.data();

  auto namesContain = [&](const Entry& e) {
    if (!e.lowerNames) return false;
    return std::any_of(e.lowerNames->begin(), e.lowerNames->end(),
                       [&](const std::string& name) { return contains(name, text); });
  };
  auto matches = [&](const Entry& e) {
    if (tagSearch) {
      return scope == ManagerSearchScope::all &&
             std::any_of(e.tags->begin(), e.tags->end(), [&](const std::string& tag) { return tag.starts_with(prefix); });
    }
    if (text.empty()) return true;
    if (scope == ManagerSearchScope::all) {
      if (e.lowerBoard && contains(*e.lowerBoard, text)) return true;
      if (std::any_of(e.tags->begin(), e.tags->end(), [&](const std::string& tag) { return contains(tag, text); })) {
        return true;
      }
    }
    const std::string_view title(titles + e.titleAt, e.titleSize);
    switch (scope) {
      case ManagerSearchScope::titles:
        return contains(title, text);
      case ManagerSearchScope::all: {
        if (contains(title, text)) return true;
        bool mayContain = true;
        // A byte of the query that is missing from the note's set means the text cannot contain
        // the query. The reverse does not hold: "ab" passes for a text of "ba", so the search on
        // the next line still decides.
        for (std::size_t k = 0; k < 4; ++k) mayContain = mayContain && (needleBytes[k] & ~e.plainBytes[k]) == 0;
        if (mayContain && ManagerNote::SearchedText{{e.plain, e.plainSize}, e.plainFolds}.contains(text)) return true;
        return namesContain(e);
      }
      case ManagerSearchScope::files:
        return namesContain(e);
    }
    return false;
  };
  auto listed = [&](const Entry& e) {
    if (e.status != wanted) return false;
    // The same board and tag filters as passesLabelFilters, read from the entry.
    if (options.board && !(e.board && *e.board == *options.board)) return false;
    if (options.tag && std::find(e.tags->begin(), e.tags->end(), *options.tag) == e.tags->end()) return false;
    return matches(e);
  };

  // Ranges tested side by side, each keeping its listed positions in order.
  constexpr std::size_t kNotesPerRange = 1024;
  const std::size_t count = within ? within->size() : std::min(notes.size(), index_.size());
  std::vector<std::vector<std::size_t>> found(parallelParts(count, kNotesPerRange));
  parallelRanges(count, kNotesPerRange, [&](std::size_t begin, std::size_t end, std::size_t part) {
    std::vector<std::size_t>& out = found[part];
    out.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = within ? (*within)[k] : k;
      if (i < index_.size() && i < notes.size() && listed(index_[i])) out.push_back(i);
    }
  });
  if (found.size() == 1) return std::move(found.front());
  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  std::vector<std::size_t> out;
  out.reserve(total);
  // Joining by part number restores the ascending order, as long as a higher part covers later
  // positions.
  for (const auto& part : found) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Gives what listFromIndex gives for an empty query, but from the rows, so no index has to be
// built for it.
std::vector<std::size_t> ManagerMemoSearch::listByLabels(const std::vector<ManagerNote>& notes,
                                                         ManagerSection section, const ManagerMemosOptions& options,
                                                         const std::vector<std::size_t>* within) const {
  const LocalNoteStatus wanted = statusListedIn(section);
  const std::size_t count = within ? within->size() : std::min(notes.size(), rows_.size());
  std::vector<std::size_t> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = within ? (*within)[k] : k;
    if (i >= rows_.size() || i >= notes.size()) continue;
    const LocalNoteMetadata& meta = *rows_[i].meta;
    if (meta.status() == wanted && passesLabelFilters(meta.board(), meta.tags(), options)) out.push_back(i);
  }
  return out;
}

// Lists a section while reusing the work of the call before: the rows as long as the lists are the
// same, the positions when the query only grew, and the memos once they are pooled. The pool is
// shared with the lists returned.
ManagerMemoList ManagerMemoSearch::memosFor(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                            const std::string& search, ManagerSection section,
                                            const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options) {
  Inputs inputs{{&notes, notes.size(), &metadata, &syncStatuses, options.attachmentNames},
                section,
                options.scope,
                options.board,
                options.tag};
  std::string query = managerLowercase(text::trim(search));
  // Taken out before anything can fail. If a step below throws, no earlier result is left behind,
  // and the next call tests all notes again.
  std::optional<Last> last = std::move(last_);
  last_.reset();
  // What matches a longer query also matched its beginning, so after "me" a search for "mee" tests
  // only the notes listed before. Going back to "m", or changing section, scope, board or tag,
  // starts from all notes.
  lastNarrowed_ = last && last->inputs == inputs && query.starts_with(last->query);
  rows(metadata, notes, syncStatuses, options);
  const bool pooled = memoIsTheNotesOwn(section);
  std::vector<std::size_t> listed;
  std::vector<ManagerMemo> memos;
  if (pooled && query.empty()) {
    // No text to test: the rows' labels say it all, and a Manager nobody
    // searches in holds no index.
    listed = listByLabels(notes, section, options, lastNarrowed_ ? &last->listed : nullptr);
  } else if (pooled) {
    // Built at the first text search and kept while its size fits the rows.
    if (index_.size() != rows_.size()) buildIndex(notes);
    listed = listFromIndex(notes, query, section, options, lastNarrowed_ ? &last->listed : nullptr);
  } else {
    Narrowing narrowing{&rows_, lastNarrowed_ ? &last->listed : nullptr, &listed};
    memos = listMemos(metadata, notes, search, section, syncStatuses, options, narrowing);
  }
  ManagerMemoList list;
  if (pooled) {
    // Each note's memo is made the first time it is listed and shared by every later list.
    if (!pool_) {
      pool_ = std::make_shared<ManagerMemoList::Pool>(notes.size());
      pooled_.assign(notes.size(), false);
    }
    auto picks = std::make_shared<ManagerMemoList::Picks>();
    picks->reserve(listed.size());
    for (const std::size_t i : listed) {
      // A slot is written only while it is unpooled, and a position is picked only once its slot
      // is filled, so filling further slots changes nothing in lists handed out earlier. The flag
      // is set last: if noteMemo throws, the slot stays open for another try.
      if (!pooled_[i]) {
        const Row& row = rows_[i];
        ManagerMemo m = noteMemo(notes[i], *row.meta, row.status, &labels_);
        if (row.meta->status() == LocalNoteStatus::trash) setPurgeAt(m, *row.meta);
        (*pool_)[i] = std::move(m);
        pooled_[i] = true;
      }
      picks->push_back(static_cast<std::uint32_t>(i));
    }
    list = ManagerMemoList(pool_, std::move(picks));
  } else {
    list = ManagerMemoList(std::move(memos));
  }
  // `listed` holds note positions for pooled and other sections alike, which is what the next
  // narrowing needs.
  last_ = Last{std::move(inputs), std::move(query), std::move(listed)};
  return list;
}

// The listing without kept state: an empty Narrowing means map searches per note, a test of all
// notes and memos that own their labels.
std::vector<ManagerMemo> managerMemosFor(const MetadataMap& metadata, const std::vector<ManagerNote>& notes,
                                         const std::string& search, ManagerSection section,
                                         const SyncStatusMap& syncStatuses, const ManagerMemosOptions& options) {
  return listMemos(metadata, notes, search, section, syncStatuses, options, {});
}

namespace {

// Sorts by the lower-cased name and returns the name as stored: "Work", "home", "work" come out as
// "home", "Work", "work".
LabelCounts boardOrder(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, std::pair<std::string, int>>> keyed;
  for (const auto& entry : counts) keyed.emplace_back(managerLowercase(entry.first), entry);
  // Names equal but for case keep the byte order of the map.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  LabelCounts out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

// U+1F600 is F0 9F 98 80 in UTF-8 but starts with D83D in UTF-16, so it goes before U+FF01 here,
// though the map holds it after.
LabelCounts tagOrder(const std::map<std::string, int>& counts) {
  LabelCounts out(counts.begin(), counts.end());
  // UTF-8 byte order puts a character beyond the BMP after U+E000–U+FFFF; code units put it before.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return text::compareUtf16(a.first, b.first) < 0; });
  return out;
}

ManagerMemosOptions withNames(const AttachmentNameMap* names) {
  ManagerMemosOptions options;
  // Only the address is kept, so the names must outlive the options.
  options.attachmentNames = names;
  return options;
}

}  // namespace

// Boards, tags and reminders are counted over active notes only. The rows must have their metadata
// set, as it is read without a check.
ManagerNoteCounts managerNoteCounts(const std::vector<ManagerMemoSearch::Row>& rows) {
  ManagerNoteCounts out;
  ManagerSectionCounts& counts = out.sections;
  std::map<std::string, int> boards;
  std::map<std::string, int> tags;
  for (const ManagerMemoSearch::Row& row : rows) {
    const LocalNoteMetadata& meta = *row.meta;
    // Counts files rather than notes, over active and archived notes: two notes with 2 and 3 files
    // add 5. Rows made without attachment names add nothing.
    if (meta.status() != LocalNoteStatus::trash && row.names) counts.attachments += static_cast<int>(row.names->size());
    switch (meta.status()) {
      case LocalNoteStatus::active:
        ++counts.allNotes;
        if (meta.reminderAt()) ++counts.reminders;
        if (meta.board()) ++boards[*meta.board()];
        for (const std::string& tag : meta.tags()) ++tags[tag];
        break;
      case LocalNoteStatus::archived:
        ++counts.archive;
        break;
      case LocalNoteStatus::trash:
        ++counts.trash;
        break;
    }
  }
  out.boards = boardOrder(boards);
  out.tags = tagOrder(tags);
  return out;
}

ManagerSectionCounts managerCountsFor(const std::vector<ManagerNote>& notes, const MetadataMap& metadata,
                                      const AttachmentNameMap& attachmentNames) {
  // The empty status map is a temporary; that is fine because rows copy the status, while their
  // pointers lead into the caller's own maps.
  const auto rows = ManagerMemoSearch::rowsFor(metadata, notes, {}, withNames(&attachmentNames));
  return managerNoteCounts(rows).sections;
}

LabelCounts managerTagCounts(const std::vector<ManagerNote>& notes, const MetadataMap& metadata) {
  // No names are passed, since tags do not depend on them.
  return managerNoteCounts(ManagerMemoSearch::rowsFor(metadata, notes, {}, {})).tags;
}

LabelCounts managerBoardCounts(const std::vector<ManagerNote>& notes, const MetadataMap& metadata) {
  return managerNoteCounts(ManagerMemoSearch::rowsFor(metadata, notes, {}, {})).boards;
}

// Gives the time alone for a reminder today, and otherwise puts month and day before it, without
// the year. Both moments are taken in local time, so "today" changes at local midnight.
std::string reminderLabelFor(std::int64_t micros, const Clock& clock) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm at = localTimeOf(micros);
  const std::tm today = localTimeOf(clock.nowMicros());
  // Hours 0 and 12 both read as 12, and 13 as 1: 0:05 becomes "12:05 AM", 13:30 becomes "1:30 PM".
  const int hour12 = at.tm_hour % 12 == 0 ? 12 : at.tm_hour % 12;
  std::string clockPart = std::to_string(hour12) + ":" + (at.tm_min < 10 ? "0" : "") + std::to_string(at.tm_min) +
                          (at.tm_hour < 12 ? " AM" : " PM");
  // The day of the year repeats every year, so the year has to be compared as well.
  if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) return clockPart;
  return std::string(kMonths[static_cast<std::size_t>(at.tm_mon)]) + " " + std::to_string(at.tm_mday) +
         " \u00B7 " + clockPart;
}

}  // namespace corvadel::manager
