// The search text field of the Manager's section header: a magnifier, the
// one-line field and, while the text is not empty, a clear button. The text
// lives in the controller's buffer, so it outlives every rebuild; the entry
// is the widget the Manager's shortcuts focus. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/manager/manager_widgets.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

struct ManagerSearchFieldParams {
  Glib::RefPtr<Gtk::EntryBuffer> controller;  // created when absent
  std::function<void(const std::string&)> onChanged;
  std::string hintText;
};

class ManagerSearchField : public memo::PaintedBox {
 public:
  ManagerSearchField(const theme::MemoTokens& tokens, double textScale, ManagerSearchFieldParams params);
  ManagerSearchField(const ManagerSearchField&) = delete;
  ManagerSearchField& operator=(const ManagerSearchField&) = delete;
  ~ManagerSearchField() override;

  // The focus node: what focusing the search focuses.
  Gtk::Entry& entry() noexcept { return entry_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& controller() const noexcept { return params_.controller; }

 private:
  void syncClearButton();
  void clear();

  ManagerSearchFieldParams params_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Entry entry_;
  Gtk::Button* clear_ = nullptr;
  bool clearing_ = false;
  sigc::connection textChanged_;
};

}  // namespace corvadel::manager
