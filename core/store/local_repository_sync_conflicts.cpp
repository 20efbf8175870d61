// Note conflicts: the server versions kept beside a note, read for review.
#include <set>

#include "core/document/paper_colors.h"
#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/support/utf16.h"

namespace corvadel {

SyncConflictVersion LocalNoteRepository::_serverConflictVersion(const Json& payload,
                                                               std::string_view noteId) const {
  constexpr const char* kInvalidVersion = "Invalid saved sync conflict version";
  constexpr const char* kInvalidReferences = "Invalid conflict attachment references";
  if (!payload.is_object()) throw FormatError(kInvalidVersion);
  const auto text = [&](const char* key) -> const std::string& {
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) throw FormatError(kInvalidVersion);
    return found->get_ref<const std::string&>();
  };
  if (text("note_id") != noteId) throw FormatError(kInvalidVersion);
  const std::string& title = text("title");
  if (!text::isValidUtf8(title) || text::utf16Length(title) > LocalNote::kMaxTitleLength) {
    throw FormatError(kInvalidVersion);
  }
  const std::string& wireColor = text("color");
  const std::string& statusName = text("status");
  std::string color = PaperColors::fromLegacy(wireColor);
  const std::optional<LocalNoteStatus> status = localNoteStatusFromName(statusName);
  if (!status) throw FormatError("Invalid saved sync conflict metadata");

  std::vector<std::string> attachmentIds;
  if (const auto found = payload.find("attachment_ids"); found != payload.end()) {
    if (!found->is_array() || found->size() > static_cast<std::size_t>(SqliteAttachmentStorage::kMaxPerNote)) {
      throw FormatError(kInvalidReferences);
    }
    for (const Json& id : *found) {
      if (!id.is_string() || !_canonicalAttachmentId(id.get_ref<const std::string&>())) {
        throw FormatError(kInvalidReferences);
      }
      attachmentIds.push_back(id.get<std::string>());
    }
  }
  if (std::set<std::string>(attachmentIds.begin(), attachmentIds.end()).size() != attachmentIds.size()) {
    throw FormatError("Duplicate conflict attachments");
  }
  const auto document = payload.find("document");
  NoteDocument body = NoteDocument::fromJson(document == payload.end() ? Json() : *document);

  const std::optional<std::int64_t> statusAt =
      *status == LocalNoteStatus::active ? std::nullopt : std::optional<std::int64_t>(clock().nowMicros());
  return SyncConflictVersion{title, std::move(body), LocalNoteMetadata(std::move(color), *status, statusAt),
                             std::move(attachmentIds)};
}

}  // namespace corvadel
