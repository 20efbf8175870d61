// Recovery drafts: for every note whose editor holds unsaved changes, one
// small JSON file with the editor's latest title and document, so that text
// typed after the last save survives a crashed window, a failed save or a lost
// store. The files live in "pending_drafts" beside the note database, one per
// note, named by the URL-safe unpadded Base64 of the note id and ".json".
//
// Every window has its own journal object on the same folder; nothing is
// locked. A write goes through a temporary file (the draft's path, ".part-",
// the process id, "-", a 32-bit secure random number) renamed over the draft,
// so readers see the old draft or the new one, never a mixture. All
// operations are synchronous file operations on the caller's thread; a
// journal holds no state beyond its folder and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/document/local_note.h"
#include "core/support/json.h"

namespace corvadel::app {

// An unsaved draft of one note. Immutable.
class PendingLocalDraft {
 public:
  static constexpr std::size_t kMaxTitleLength = 500;

  // `id` must not be blank after trimming white space, `baseRevision` (the
  // note's saved revision when the editor started, 0 for a never-saved note)
  // not negative, `title` (UTF-8) at most 500 UTF-16 code units; otherwise
  // FormatError "Invalid pending draft header".
  PendingLocalDraft(std::string id, std::int64_t baseRevision, std::string title,
                    NoteDocument document);

  const std::string& id() const { return id_; }
  std::int64_t baseRevision() const { return baseRevision_; }
  const std::string& title() const { return title_; }
  const NoteDocument& document() const { return document_; }

  // {"format":"corvadel-alpha-pending-draft","version":1,"id":…,
  //  "baseRevision":…,"title":…,"document":{…}} in this key order.
  Json toJson() const;
  // writeCompact(toJson()) of the draft with these header fields and the
  // document given as its compact JSON text, spliced in as it is, so that an
  // editor holding that text need not encode the document again. The header
  // is checked as the constructor checks it.
  static std::string compactText(const std::string& id, std::int64_t baseRevision, const std::string& title,
                                 std::string_view documentJson);
  // Strict reader: an object with exactly those six keys, the format and
  // version above, a text id and title and an integer base revision, else
  // FormatError "Unsupported pending draft"; then the document reader's own
  // failures; then the header rule above.
  static PendingLocalDraft fromJson(const Json& value);

  bool operator==(const PendingLocalDraft&) const = default;

 private:
  std::string id_;
  std::int64_t baseRevision_;
  std::string title_;
  NoteDocument document_;
};

// The drafts found by a scan, in folder listing order, and how many draft
// files could not be used.
struct PendingDraftScan {
  std::vector<PendingLocalDraft> drafts;
  std::size_t unreadableCount = 0;
};

class PendingDraftJournal {
 public:
  // The journal of `dataDirectory`/"pending_drafts". Touches no file.
  explicit PendingDraftJournal(std::filesystem::path dataDirectory);

  // The largest draft file read: a document at its size limit with ample
  // room for the header. A longer file, a link, a FIFO or any other entry
  // that is no regular file fails the read with std::system_error.
  static constexpr std::size_t kMaxFileBytes = NoteDocument::kMaxCompactBytes + 65536;

  const std::filesystem::path& folder() const { return folder_; }

  // The draft file of a note id. A blank id: FormatError "Empty note ID".
  std::filesystem::path fileFor(const std::string& id) const;

  // Stores `draft`, replacing the note's earlier draft in one step; creates
  // the folder when missing. On failure the temporary file is removed, the
  // earlier draft is left as it was and the failure (std::system_error,
  // std::filesystem::filesystem_error) is raised.
  void write(const PendingLocalDraft& draft) const;
  // The same for a draft already encoded by PendingLocalDraft::compactText.
  void writeText(const std::string& id, std::string_view compactText) const;

  // The note's draft, or nullopt without a file. A draft for another id:
  // FormatError "Draft identity mismatch"; unreadable or malformed files
  // raise their own failures.
  std::optional<PendingLocalDraft> read(const std::string& id) const;

  // Deletes the draft file of `draft.id()` only while it holds this very
  // draft; no file: nothing. Another draft there: StateError "The recovery
  // draft changed during save", and the file stays.
  void clearIfUnchanged(const PendingLocalDraft& draft) const;

  // Every readable draft in the folder; regular "*.json" files only (folders,
  // links and temporary files are neither listed nor counted). A file that
  // cannot be read, decoded or accepted, or whose name is not its id's, is
  // counted as unreadable and left alone. A missing folder scans empty; a
  // folder that cannot be listed raises std::filesystem::filesystem_error.
  PendingDraftScan scan() const;

 private:
  std::filesystem::path folder_;
};

// The start-up filter: without a journal, nullopt. Otherwise the journal's
// scan without the drafts that equal a given saved note (same id, exact title,
// same compact document text), whose files are deleted through
// clearIfUnchanged; a draft whose deletion fails is kept. A later note with
// the same id replaces an earlier one. Callers: a memo window with its one
// saved note (or none), the Manager with the notes of the drafts found.
std::optional<PendingDraftScan> scanPending(const PendingDraftJournal* journal,
                                            const std::vector<LocalNote>& savedNotes);
// The filtering step of scanPending on an earlier scan of `journal`.
PendingDraftScan keepChangedDrafts(const PendingDraftJournal& journal, PendingDraftScan scanned,
                                   const std::vector<LocalNote>& savedNotes);

}  // namespace corvadel::app
