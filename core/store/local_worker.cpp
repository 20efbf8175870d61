/*
 * Packs each note, metadata, store and attachment request into a lambda for perform, which runs it
 * against a repository on a background thread. Arguments arrive by value and move into the lambda,
 * so the thread never reads the caller's memory. The three metadata setters each fill a
 * MetadataChanges and meet in the same repository call. The methods share no mutable state and set
 * no order among themselves, so a caller that needs one operation to see another's effect must
 * await the first.
 */
#include "core/store/local_worker.h"

namespace corvadel {

Task<LocalNote> LocalNoteWorker::save(LocalNote note) const {
  return perform([note = std::move(note)](LocalNoteRepository& store) { return store.save(note); });
}

Task<std::optional<LocalNote>> LocalNoteWorker::load(std::string noteId) const {
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) { return store.load(noteId); });
}

Task<std::vector<LocalNote>> LocalNoteWorker::list() const {
  return perform([](LocalNoteRepository& store) { return store.list(); });
}

Task<LocalNoteListing> LocalNoteWorker::listCountingUnreadable() const {
  // A single operation gives both answers. Calling list() and unreadableNoteCount() separately
  // would open the store twice, and a save in between could make the two disagree.
  return perform([](LocalNoteRepository& store) { return store.listCountingUnreadable(); });
}

Task<std::int64_t> LocalNoteWorker::unreadableNoteCount() const {
  return perform([](LocalNoteRepository& store) {
    // The ids are gathered and counted on the background thread, so only the number travels back
    // to the caller.
    return static_cast<std::int64_t>(store.unreadableNoteIds().size());
  });
}

Task<LocalNoteMetadata> LocalNoteWorker::setMetadata(std::string noteId, std::optional<std::string> color,
                                                     std::optional<LocalNoteStatus> status,
                                                     std::optional<bool> pinned) const {
  // Fields left unset here mean "no change". With only pinned given, colour and status stay empty
  // and keep their stored values; for the same reason this method cannot clear a colour.
  MetadataChanges changes;
  changes.color = std::move(color);
  changes.status = status;
  changes.pinned = pinned;
  return perform([noteId = std::move(noteId), changes = std::move(changes)](LocalNoteRepository& store) {
    return store.setMetadata(noteId, changes);
  });
}

Task<LocalNoteMetadata> LocalNoteWorker::setReminderAt(std::string noteId,
                                                       std::optional<std::int64_t> reminderAt) const {
  MetadataChanges changes;
  // The optional is wrapped even when it is empty, because an empty edit field would mean "leave
  // the reminder alone". Wrapping turns nullopt into an explicit request to clear it.
  changes.reminderAt = ClearableEdit<std::int64_t>(reminderAt);
  return perform([noteId = std::move(noteId), changes = std::move(changes)](LocalNoteRepository& store) {
    return store.setMetadata(noteId, changes);
  });
}

Task<LocalNoteMetadata> LocalNoteWorker::setNoteLabels(std::string noteId, std::optional<std::string> board,
                                                       std::vector<std::string> tags) const {
  MetadataChanges changes;
  // As with the reminder, an absent board has to become an edit that clears, not a field left out.
  changes.board = ClearableEdit<std::string>(std::move(board));
  // Assigned on every call, so a caller that changes only the board must pass the tags it wants to
  // keep as well.
  changes.tags = std::move(tags);
  return perform([noteId = std::move(noteId), changes = std::move(changes)](LocalNoteRepository& store) {
    return store.setMetadata(noteId, changes);
  });
}

Task<std::map<std::string, LocalNoteMetadata>> LocalNoteWorker::listMetadata() const {
  return perform([](LocalNoteRepository& store) { return store.listMetadata(); });
}

Task<std::optional<LocalNoteMetadata>> LocalNoteWorker::listedMetadataFor(std::string noteId) const {
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) { return store.listedMetadataFor(noteId); });
}

Task<LocalStorageSummary> LocalNoteWorker::storageSummary() const {
  return perform([](LocalNoteRepository& store) { return store.storageSummary(); });
}

Task<void> LocalNoteWorker::purgeLocalNote(std::string noteId) const {
  // The lambda returns nothing, which selects the void branch in perform; success is simply the
  // absence of a failure.
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) { store.purgeLocalNote(noteId); });
}

Task<std::map<std::string, std::vector<std::string>>> LocalNoteWorker::listAttachmentNamesByNote() const {
  return perform([](LocalNoteRepository& store) { return store.listAttachmentNamesByNote(); });
}

Task<std::vector<NoteAttachment>> LocalNoteWorker::listNoteAttachments(std::string noteId) const {
  return perform([noteId = std::move(noteId)](LocalNoteRepository& store) {
    // Storage and account both come from the repository opened for this call, so they belong to
    // the same store. The list must own its data, since that repository is closed before the
    // caller sees it.
    return store.attachmentStorage().listAttachments(store.attachmentAccount(), noteId);
  });
}

Task<std::optional<NoteAttachment>> LocalNoteWorker::noteAttachmentAt(std::string noteId, std::size_t index) const {
  return perform([noteId = std::move(noteId), index](LocalNoteRepository& store) {
    // The index counts from 0, so a list of two files answers for 0 and 1 and gives none for 2.
    // Each call opens the store afresh, so an index from an earlier listing can point elsewhere
    // after a removal.
    return store.attachmentStorage().attachmentAt(store.attachmentAccount(), noteId, index);
  });
}

Task<std::int64_t> LocalNoteWorker::pruneOrphanAttachments() const {
  return perform([](LocalNoteRepository& store) { return store.pruneOrphanAttachments(); });
}

Task<void> LocalNoteWorker::restoreNoteAttachment(std::string noteId, std::string attachmentId,
                                                  std::int64_t index) const {
  return perform([noteId = std::move(noteId), attachmentId = std::move(attachmentId),
                  index](LocalNoteRepository& store) { store.restoreNoteAttachment(noteId, attachmentId, index); });
}

Task<void> LocalNoteWorker::addNoteAttachment(std::string noteId, std::string bytes, std::string filename,
                                              std::string contentType) const {
  // The whole file content stays in memory inside the lambda while the operation runs. A caller
  // that moves its bytes in avoids a second copy of them.
  return perform([noteId = std::move(noteId), bytes = std::move(bytes), filename = std::move(filename),
                  contentType = std::move(contentType)](LocalNoteRepository& store) {
    store.addNoteAttachment(noteId, bytes, filename, contentType);
  });
}

Task<void> LocalNoteWorker::removeNoteAttachment(std::string noteId, std::string attachmentId) const {
  return perform([noteId = std::move(noteId), attachmentId = std::move(attachmentId)](LocalNoteRepository& store) {
    store.removeNoteAttachment(noteId, attachmentId);
  });
}

}  // namespace corvadel
