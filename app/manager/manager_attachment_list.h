// The body of the Attachments section: one tile per attached file of the
// shown memos, with a thumbnail for image files, opening the memo on a click;
// the empty panel when there is no file. Built from its inputs; main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/manager/attachment_thumbnail.h"
#include "app/manager/manager_view_model.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

// One file of the list: its name, its memo, and its place among all of that
// note's files in the store's order, counted from 0.
struct AttachmentEntry {
  std::string filename;
  const ManagerMemo* memo = nullptr;
  std::size_t position = 0;
};

// The entries of `memos` in order. A memo's names may be only those matching
// the search; `allNames` (note id → every name of the note, in the store's
// order) gives each its position among all the note's files. A note missing
// there counts its shown names from 0.
std::vector<AttachmentEntry> attachmentEntries(const std::vector<ManagerMemo>& memos,
                                               const std::map<std::string, std::vector<std::string>>& allNames);

struct AttachmentListParams {
  std::vector<ManagerMemo> memos;
  std::map<std::string, std::vector<std::string>> allNames;
  Gtk::Widget* emptyState = nullptr;  // managed; shown when there is no file
  std::function<void(const std::string& noteId)> onOpen;
  std::function<Task<ThumbnailBytes>(const std::string& noteId, std::size_t position)> loadThumbnail;
};

class AttachmentList : public Gtk::Box {
 public:
  AttachmentList(const theme::MemoTokens& tokens, double textScale, Executor& executor, AttachmentListParams params);
  AttachmentList(const AttachmentList&) = delete;
  AttachmentList& operator=(const AttachmentList&) = delete;

  const std::vector<AttachmentEntry>& entries() const noexcept { return entries_; }

 private:
  AttachmentListParams params_;
  std::vector<AttachmentEntry> entries_;
};

}  // namespace corvadel::manager
