/*
 * Keeps unsaved note text in recovery files, one JSON file per note in the pending_drafts folder,
 * and brings it back after a restart. Writing goes through a temporary file that is flushed and
 * then renamed over the old draft; reading decodes strictly and checks that the id inside matches
 * the file. A draft is deleted only if the stored one still equals the one the caller knows. At
 * the start, scan() collects the readable drafts and keepChangedDrafts() drops those that the
 * saved notes already contain. No list of drafts is held in memory: the folder is the only state.
 */
#include "app/editor/pending_draft_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/regular_file.h"
#include "core/support/utf16.h"

namespace corvadel::app {
namespace {

constexpr const char* kBadHeader = "Invalid pending draft header";
constexpr const char* kUnsupported = "Unsupported pending draft";
constexpr const char* kEmptyId = "Empty note ID";
constexpr const char* kIdentityMismatch = "Draft identity mismatch";
constexpr const char* kFilenameMismatch = "Draft filename mismatch";
constexpr const char* kChangedDuringSave = "The recovery draft changed during save";
// Written into each draft and demanded when reading, so changing it would turn existing drafts
// into unreadable ones.
constexpr std::string_view kFormat = "corvadel-alpha-pending-draft";

bool isBlank(const std::string& text) { return text::trim(text).empty(); }

// Takes the reason from errno, so it has to be called before any other system call can overwrite
// it.
std::system_error fileError(const std::string& step, const std::filesystem::path& path) {
  return std::system_error(errno, std::generic_category(), step + " " + path.string());
}

// Writes all of `bytes` to a new file and flushes it to the disk.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail if the name already exists, so no existing file is written into.
  // Mode 0600 lets only the owner read the note's text.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw fileError("Could not create", path);
  std::size_t done = 0;
  // write() may take only part of the bytes, so the loop goes on from where it stopped. A call
  // interrupted by a signal is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = fileError("Could not write", path);
      ::close(fd);
      throw error;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the caller renames the file. Otherwise a power cut could
  // leave the draft's name on an incomplete file.
  if (::fsync(fd) != 0) {
    auto error = fileError("Could not flush", path);
    ::close(fd);
    throw error;
  }
  if (::close(fd) != 0) throw fileError("Could not close", path);
}

// The journal's folder holds only files it wrote itself: a link in it is
// not followed.
std::string readWholeFile(const std::filesystem::path& path) {
  RegularFileRead read = readRegularFile(path, PendingDraftJournal::kMaxFileBytes, FinalLink::refuse);
  if (!read) {
    const char* step = read.failedStep == RegularFileRead::Step::open ? "Could not open " : "Could not read ";
    // Uses the error kept in the result and not errno, which may have changed since the read
    // failed.
    throw std::system_error(read.error, std::generic_category(), step + path.string());
  }
  return std::move(read.bytes);
}

PendingLocalDraft decodeDraft(std::string_view bytes) {
  return PendingLocalDraft::fromJson(parseJsonStrict(bytes, kUnsupported));
}

std::string compactText(const PendingLocalDraft& draft) { return writeCompact(draft.toJson()); }

}  // namespace

// ---- PendingLocalDraft -------------------------------------------------------------

PendingLocalDraft::PendingLocalDraft(std::string id, std::int64_t baseRevision, std::string title,
                                     NoteDocument document)
    : id_(std::move(id)),
      baseRevision_(baseRevision),
      title_(std::move(title)),
      document_(std::move(document)) {
  // Checks the members, because the parameters have been moved from by now. Base revision 0 is
  // allowed, and the title's limit counts UTF-16 units.
  if (!text::isValidUtf8(id_) || isBlank(id_) || baseRevision_ < 0 || !text::isValidUtf8(title_) ||
      text::utf16Length(title_) > kMaxTitleLength) {
    throw FormatError(kBadHeader);
  }
}

// Builds the draft's text around a document that is already encoded, so the caller need not encode
// it again. documentJson goes in unchecked and must be complete, compact JSON. For id n1, revision
// 2 and title T the text after the version is "id":"n1","baseRevision":2,"title":"T" and then the
// document.
std::string PendingLocalDraft::compactText(const std::string& id, std::int64_t baseRevision, const std::string& title,
                                           std::string_view documentJson) {
  if (!text::isValidUtf8(id) || isBlank(id) || baseRevision < 0 || !text::isValidUtf8(title) ||
      text::utf16Length(title) > kMaxTitleLength) {
    throw FormatError(kBadHeader);
  }
  std::string out = R"({"format":")";
  out += kFormat;
  out += R"(","version":1,"id":)";
  // writeCompact adds the quotes and escapes the text, which is why the pieces around it hold no
  // quotes for the value.
  out += writeCompact(Json(id));
  out += R"(,"baseRevision":)";
  out += std::to_string(baseRevision);
  out += R"(,"title":)";
  out += writeCompact(Json(title));
  out += R"(,"document":)";
  out += documentJson;
  out += '}';
  return out;
}

Json PendingLocalDraft::toJson() const {
  Json out = Json::object();
  out["format"] = kFormat;
  out["version"] = 1;
  out["id"] = id_;
  out["baseRevision"] = baseRevision_;
  out["title"] = title_;
  out["document"] = document_.toJson();
  return out;
}

PendingLocalDraft PendingLocalDraft::fromJson(const Json& value) {
  static constexpr std::array<std::string_view, 6> kKeys = {"format", "id",    "version",
                                                            "baseRevision", "title", "document"};
  // The exact size together with the presence of every key rules out both missing and additional
  // keys.
  if (!value.is_object() || value.size() != kKeys.size()) throw FormatError(kUnsupported);
  for (std::string_view key : kKeys) {
    if (!value.contains(key)) throw FormatError(kUnsupported);
  }
  const Json& format = value["format"];
  const Json& version = value["version"];
  if (!format.is_string() || format.get_ref<const std::string&>() != kFormat ||
      !version.is_number_integer() || version.get<std::int64_t>() != 1) {
    throw FormatError(kUnsupported);
  }
  const Json& id = value["id"];
  const Json& baseRevision = value["baseRevision"];
  const Json& title = value["title"];
  // An unsigned number above the largest int64, such as 9223372036854775808, would change its
  // value in the conversion below and is refused. A negative number passes here and is refused by
  // the constructor.
  bool revisionFits = baseRevision.is_number_integer() &&
                      (!baseRevision.is_number_unsigned() ||
                       baseRevision.get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!id.is_string() || !revisionFits || !title.is_string()) throw FormatError(kUnsupported);
  NoteDocument document = NoteDocument::fromJson(value["document"]);
  return PendingLocalDraft(id.get<std::string>(), baseRevision.get<std::int64_t>(),
                           title.get<std::string>(), std::move(document));
}

// ---- PendingDraftJournal -------------------------------------------------------------

PendingDraftJournal::PendingDraftJournal(std::filesystem::path dataDirectory)
    : folder_(std::move(dataDirectory) / "pending_drafts") {}

// Encoding the id keeps slashes and dots out of the file name, so no id can point outside the
// folder, and different ids get different files. For example, n1 becomes bjE.json.
std::filesystem::path PendingDraftJournal::fileFor(const std::string& id) const {
  if (isBlank(id)) throw FormatError(kEmptyId);
  return folder_ / (base64UrlEncodeNoPad(id) + ".json");
}

void PendingDraftJournal::write(const PendingLocalDraft& draft) const { writeText(draft.id(), compactText(draft)); }

// The id picks the file but is not compared with the text. If the two disagree, read() later
// throws an identity mismatch.
void PendingDraftJournal::writeText(const std::string& id, std::string_view compactText) const {
  std::filesystem::path target = fileFor(id);
  std::filesystem::create_directories(folder_);
  std::string random = secureRandomBytes(4);
  std::uint32_t r = 0;
  // Joins the four bytes with the first one highest: 1, 2, 3, 4 give 16909060. The unsigned type
  // keeps bytes above 127 from turning negative.
  for (unsigned char byte : random) r = (r << 8) | byte;
  // Lies in the same folder, so the rename stays within one file system. The name does not end in
  // .json, so scan() skips a leftover from a crash.
  std::filesystem::path temporary =
      target.string() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(r);
  try {
    writeNewFile(temporary, compactText);
    // Replaces an older draft in one step, so a reader finds either the old text or the new one,
    // never a part.
    std::filesystem::rename(temporary, target);
  } catch (...) {
    // A failing removal is ignored so that the caller gets the first error, the one that explains
    // what went wrong.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

// No file gives an empty result. A failing check, an unreadable file or one that holds another
// note's id throws, so damage is not mistaken for a missing draft.
std::optional<PendingLocalDraft> PendingDraftJournal::read(const std::string& id) const {
  std::filesystem::path path = fileFor(id);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) throw std::filesystem::filesystem_error("Could not check", path, error);
    return std::nullopt;
  }
  PendingLocalDraft draft = decodeDraft(readWholeFile(path));
  if (draft.id() != id) throw FormatError(kIdentityMismatch);
  return draft;
}

void PendingDraftJournal::clearIfUnchanged(const PendingLocalDraft& draft) const {
  std::optional<PendingLocalDraft> stored = read(draft.id());
  if (!stored) return;
  // Both sides are encoded anew, so only their content counts. If a newer draft was written while
  // the save ran, this throws and the newer text stays.
  if (compactText(*stored) != compactText(draft)) throw StateError(kChangedDuringSave);
  std::filesystem::remove(fileFor(draft.id()));
}

PendingDraftScan PendingDraftJournal::scan() const {
  PendingDraftScan result;
  std::error_code error;
  // A missing folder means that no draft was written yet. If the check itself fails, the code goes
  // on to the iterator, which reports the error by throwing.
  if (!std::filesystem::exists(folder_, error) && !error) return result;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    std::error_code statusError;
    // Looks at the entry itself and not at a link's target, so links are skipped along with
    // folders.
    auto status = entry.symlink_status(statusError);
    if (statusError || !std::filesystem::is_regular_file(status)) continue;
    const std::filesystem::path& path = entry.path();
    if (!path.filename().string().ends_with(".json")) continue;
    try {
      PendingLocalDraft draft = decodeDraft(readWholeFile(path));
      // A copy under another name would offer the same note twice, so it counts as unreadable.
      if (fileFor(draft.id()) != path) throw FormatError(kFilenameMismatch);
      result.drafts.push_back(std::move(draft));
    } catch (const std::exception&) {
      // A damaged file is only counted, so it does not keep the other drafts from being offered.
      ++result.unreadableCount;
    }
  }
  return result;
}

std::optional<PendingDraftScan> scanPending(const PendingDraftJournal* journal,
                                            const std::vector<LocalNote>& savedNotes) {
  // An empty result means there is no journal, which differs from a scan that found no drafts.
  if (journal == nullptr) return std::nullopt;
  return keepChangedDrafts(*journal, journal->scan(), savedNotes);
}

PendingDraftScan keepChangedDrafts(const PendingDraftJournal& journal, PendingDraftScan scanned,
                                   const std::vector<LocalNote>& savedNotes) {
  // The pointers refer into savedNotes and are used only within this call. If an id occurs twice,
  // the last note counts.
  std::unordered_map<std::string, const LocalNote*> byId;
  for (const LocalNote& note : savedNotes) byId[note.id()] = &note;
  PendingDraftScan kept;
  kept.unreadableCount = scanned.unreadableCount;
  for (PendingLocalDraft& draft : scanned.drafts) {
    auto found = byId.find(draft.id());
    // Title and document decide; the base revision is not compared. A draft equal to its saved
    // note, as after a crash between saving and clearing, has nothing left to recover.
    if (found != byId.end() && found->second->title() == draft.title() &&
        writeCompact(found->second->document().toJson()) == writeCompact(draft.document().toJson())) {
      try {
        journal.clearIfUnchanged(draft);
        continue;
      } catch (const std::exception&) {
        // Offered again; the next start tries once more.
      }
    }
    kept.drafts.push_back(std::move(draft));
  }
  return kept;
}

}  // namespace corvadel::app
