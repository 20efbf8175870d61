// A short message that shows for a few seconds and goes by itself: 4 s, or
// 8 s when it offers Undo. Shared by the editor and the memo window, which
// place it over their content (an overlay child at the bottom). Showing a
// new notice replaces the current one and restarts its time.
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <string>

namespace corvadel::app {

inline constexpr std::chrono::milliseconds kNoticeDuration{4000};
inline constexpr std::chrono::milliseconds kNoticeWithUndoDuration{8000};

class TransientNotice : public Gtk::Revealer {
 public:
  TransientNotice();
  TransientNotice(const TransientNotice&) = delete;
  TransientNotice& operator=(const TransientNotice&) = delete;
  ~TransientNotice() override;

  // Shows `message`; with `undo`, an "Undo" button that runs it once and
  // closes the notice.
  void show(std::string message, std::function<void()> undo = {});
  void dismiss();

  // What is showing now: the message, or empty when nothing is.
  const std::string& message() const noexcept { return message_; }
  bool offersUndo() const noexcept { return static_cast<bool>(undo_); }
  Gtk::Button& undoButton() noexcept { return undoButton_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label label_;
  Gtk::Button undoButton_{"Undo"};
  std::string message_;
  std::function<void()> undo_;
  sigc::connection timer_;
};

}  // namespace corvadel::app
