// The panel shown where a Manager section has nothing to list: an
// illustration, a title, a message and the kind's buttons. Built from its
// inputs; main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

enum class ManagerEmptyKind {
  notebook,
  active,
  search,
  archive,
  trash,
  reminders,
  attachments,
  attachmentSearch,
  attachmentUnavailable,
};

struct ManagerEmptyStateParams {
  ManagerEmptyKind kind = ManagerEmptyKind::notebook;
  std::string query;
  std::function<void()> onNewMemo;
  std::function<void()> onSignIn;         // optional
  std::function<void()> onSearchArchive;  // optional
  std::function<void()> onSearchTrash;    // optional
  std::function<void()> onRetry;
};

struct EmptyStateButton {
  std::string text;
  bool primary = false;
  std::function<void()> action;
};

struct EmptyStateContent {
  std::string iconName;
  std::string title;
  std::string message;
  std::vector<EmptyStateButton> buttons;
};

// What the panel of these inputs shows; a button whose action is absent is left out.
EmptyStateContent emptyStateContent(const ManagerEmptyStateParams& params);

class ManagerEmptyState : public Gtk::ScrolledWindow {
 public:
  ManagerEmptyState(const theme::MemoTokens& tokens, double textScale, ManagerEmptyStateParams params);
  ManagerEmptyState(const ManagerEmptyState&) = delete;
  ManagerEmptyState& operator=(const ManagerEmptyState&) = delete;

  // Another search that finds nothing: the title quotes it, all else stays.
  void setQuery(const std::string& query);

 private:
  ManagerEmptyStateParams params_;
  Gtk::Label* title_ = nullptr;
};

}  // namespace corvadel::manager
