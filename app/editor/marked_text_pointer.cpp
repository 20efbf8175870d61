/*
 * Turns raw button and motion events on the text view into taps and hovers. A press is remembered,
 * a release close to it queues onTap for the next idle, and onTap reads the caret GTK has placed
 * to choose between opening a link and ticking a checklist line. Hovering asks the same linkAt as
 * a tap does, so the cursor and the click follow one rule. The event handlers return false, which
 * leaves GTK's own caret and selection handling in place.
 */
#include "app/editor/marked_text_pointer.h"

#include <cmath>

#include "app/editor/web_address.h"
#include "app/settings/editing_preferences.h"

namespace corvadel::app {

namespace {

constexpr double kTapSlop = 4;  // pixels a tap may travel
// The box character and the space after it.
constexpr std::ptrdiff_t kCheckboxUnits = 2;

std::ptrdiff_t lineStartOf(std::u16string_view text, std::ptrdiff_t offset) {
  const auto at = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(offset, 0, std::ptrdiff_t(text.size())));
  // The search starts one before the offset, so a feed at the offset itself still ends the current
  // line: in "ab\ncd" offset 2 gives 0 and offset 3 gives 3. The zero test keeps at - 1 from
  // wrapping round.
  const std::size_t feed = at == 0 ? std::u16string_view::npos : text.rfind(u'\n', at - 1);
  return feed == std::u16string_view::npos ? 0 : static_cast<std::ptrdiff_t>(feed + 1);
}

}  // namespace

MarkedTextPointer::MarkedTextPointer(MarkedTextController& controller, Executor& executor,
                                     platform::UrlLauncher* launcher, TransientNotice& notice,
                                     std::function<bool()> readOnly)
    : controller_(controller), executor_(executor), launcher_(launcher), notice_(notice),
      readOnly_(std::move(readOnly)) {
  Gtk::TextView& view = controller_.view();
  view.add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
                  Gdk::BUTTON_RELEASE_MASK);
  // The false argument connects ahead of the widget's default handler, which may otherwise consume
  // the event first.
  connections_.push_back(view.signal_button_press_event().connect(sigc::mem_fun(*this, &MarkedTextPointer::onPress), false));
  connections_.push_back(
      view.signal_button_release_event().connect(sigc::mem_fun(*this, &MarkedTextPointer::onRelease), false));
  connections_.push_back(view.signal_motion_notify_event().connect(sigc::mem_fun(*this, &MarkedTextPointer::onMotion), false));
  connections_.push_back(view.signal_leave_notify_event().connect(sigc::mem_fun(*this, &MarkedTextPointer::onLeave), false));
}

MarkedTextPointer::~MarkedTextPointer() {
  for (auto& c : connections_) c.disconnect();
}

bool MarkedTextPointer::plainClickOpensLinks() const {
  return settings::EditingPreferences::read(controller_.view()).plainClickOpensLinks();
}

std::optional<std::string> MarkedTextPointer::linkAt(std::ptrdiff_t offset, bool control) const {
  if (!control && !plainClickOpensLinks()) return std::nullopt;
  const std::u16string& text = controller_.text();
  const NoteDocument& document = controller_.document();
  // A link mark wins over an address merely found in the text. The equal start and end ask about a
  // bare caret position.
  if (auto link = selectedLink(document, offset, offset, text)) return link;
  if (auto detected = detectedWebLink(document, offset, offset, text)) return detected->address;
  return std::nullopt;
}

bool MarkedTextPointer::onPress(GdkEventButton* event) {
  // The extra events of a double or triple click leave the tap being tracked.
  if (event->type != GDK_BUTTON_PRESS) return false;
  // Pressing another button while the first is down clears the flag, which cancels the tap.
  pressed_ = event->button == 1;
  pressX_ = event->x;
  pressY_ = event->y;
  return false;
}

bool MarkedTextPointer::onRelease(GdkEventButton* event) {
  if (!pressed_ || event->button != 1) return false;
  pressed_ = false;
  // Straight-line distance: a move of 3 by 2 pixels (about 3.6) is still a tap, 3 by 3 (about 4.2)
  // is a drag.
  if (std::hypot(event->x - pressX_, event->y - pressY_) > kTapSlop) return false;
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  // After GTK's own release handling, so the caret is the one the tap placed.
  Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &MarkedTextPointer::onTap), control));
  return false;
}

void MarkedTextPointer::onTap(bool control) {
  const EditableValue value = controller_.value();
  // A double click or a drag that selected text ends here, as it leaves no single caret to act on.
  if (!value.selection.isValid() || !value.selection.isCollapsed()) return;
  const std::ptrdiff_t caret = value.selection.extent;
  // Links come before the read-only test, so they open in a read-only field too.
  if (auto address = linkAt(caret, control)) {
    openLink(*address);
    return;
  }
  if (readOnly_ && readOnly_()) return;
  // On a line starting at 5, carets 5 and 6 tick and 7 does not. Lines of other kinds pass this
  // test as well and are turned away in toggleChecklistAt.
  if (caret - lineStartOf(value.text, caret) < kCheckboxUnits) toggleChecklistAt(caret);
}

void MarkedTextPointer::toggleChecklistAt(std::ptrdiff_t offset) {
  if (readOnly_ && readOnly_()) return;
  const std::u16string text = controller_.text();
  const std::optional<bool> checked = checklistStateAt(text, offset);
  // This tests whether there is a state at all, not whether the item is ticked; the value itself
  // is read with *checked below.
  if (!checked) return;
  const FormattedLine line = formatEditableLine(text, offset, NoteBlockKind::checklist, !*checked);
  controller_.setValue({line.text, TextSelection::collapsed(static_cast<std::ptrdiff_t>(line.caret))});
}

void MarkedTextPointer::openLink(std::string address) {
  spawn(executor_, launch(launcher_, &notice_, std::move(address)), liveness_.token());
}

// Static, with the address by value, so the coroutine never reads `this` after a suspension. A
// missing launcher, a refused address, a false answer and a standard exception all end in the same
// notice.
Task<void> MarkedTextPointer::launch(platform::UrlLauncher* launcher, TransientNotice* notice, std::string address) {
  bool launched = false;
  // Only addresses a note may open reach the desktop, never a shell.
  if (launcher && isOpenableLinkAddress(address)) {
    try {
      launched = co_await launcher->launch(address);
    } catch (const std::exception&) {
      launched = false;
    }
  }
  if (!launched) notice->show("Could not open this link.");
}

bool MarkedTextPointer::onMotion(GdkEventMotion* event) {
  Gtk::TextView& view = controller_.view();
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  bool hover = false;
  if (control || plainClickOpensLinks()) {
    int bx = 0;
    int by = 0;
    view.window_to_buffer_coords(Gtk::TEXT_WINDOW_TEXT, static_cast<int>(event->x), static_cast<int>(event->y), bx, by);
    GtkTextIter at;
    // Only a point over text has an address under it.
    if (gtk_text_view_get_iter_at_location(view.gobj(), &at, bx, by)) {
      // GTK counts characters while the controller counts UTF-16 units: after one emoji outside
      // the basic plane, GTK's offset 1 is unit 2.
      hover = linkAt(controller_.utf16OffsetOf(gtk_text_iter_get_offset(&at)), control).has_value();
    }
  }
  setHover(hover);
  return false;
}

bool MarkedTextPointer::onLeave(GdkEventCrossing*) {
  setHover(false);
  return false;
}

void MarkedTextPointer::setHover(bool hover) {
  // Motion events come in streams, so the cursor is set only when the state changes.
  if (hover == hover_) return;
  hover_ = hover;
  Gtk::TextView& view = controller_.view();
  // A view that is not yet realized has no window to set a cursor on.
  if (auto window = view.get_window(Gtk::TEXT_WINDOW_TEXT)) {
    window->set_cursor(Gdk::Cursor::create(view.get_display(), hover ? "pointer" : "text"));
  }
}

}  // namespace corvadel::app
