// What a click or hover on the memo body does with its painted markers and
// links, installed by the editor on the body field of the memo-card form
// only: a tap on an address opens it (with Ctrl held, or on a plain click
// when the "plainClickOpensLinks" setting is on), else a tap within the first
// two units of a checklist line ticks or unticks it (never while read-only);
// hovering an address that a click would open shows the clicking hand.
//
// Threading: GTK main thread only. The controller, launcher and notice must
// outlive this object.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/editor/marked_text_controller.h"
#include "app/editor/transient_notice.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/url_launcher.h"

namespace corvadel::app {

class MarkedTextPointer : public sigc::trackable {
 public:
  // `launcher` may be null (no desktop launcher registered): links then fail
  // to open like a launcher answering false. `readOnly` may be empty.
  MarkedTextPointer(MarkedTextController& controller, Executor& executor, platform::UrlLauncher* launcher,
                    TransientNotice& notice, std::function<bool()> readOnly = {});
  MarkedTextPointer(const MarkedTextPointer&) = delete;
  MarkedTextPointer& operator=(const MarkedTextPointer&) = delete;
  ~MarkedTextPointer();

  // Ticks or unticks the checklist line at `offset` of the field's text and
  // puts the caret back on the same content; nothing on another line or while
  // read-only. Also the action of Ctrl+Enter.
  void toggleChecklistAt(std::ptrdiff_t offset);
  // Opens `address` with the desktop's default handler; "Could not open this
  // link." (4 s) when that fails.
  void openLink(std::string address);
  // The address a click at `offset` would open with `control` held.
  std::optional<std::string> linkAt(std::ptrdiff_t offset, bool control) const;
  bool linkHover() const noexcept { return hover_; }

 private:
  bool onPress(GdkEventButton* event);
  bool onRelease(GdkEventButton* event);
  bool onMotion(GdkEventMotion* event);
  bool onLeave(GdkEventCrossing* event);
  void onTap(bool control);
  bool plainClickOpensLinks() const;
  void setHover(bool hover);
  static Task<void> launch(platform::UrlLauncher* launcher, TransientNotice* notice, std::string address);

  MarkedTextController& controller_;
  Executor& executor_;
  platform::UrlLauncher* launcher_;
  TransientNotice& notice_;
  std::function<bool()> readOnly_;
  Liveness liveness_;
  bool pressed_ = false;
  double pressX_ = 0;
  double pressY_ = 0;
  bool hover_ = false;
  std::vector<sigc::connection> connections_;
};

}  // namespace corvadel::app
