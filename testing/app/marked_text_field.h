// A real window holding the memo body field, for the marked text controller
// tests: a text view in a scrolled window (optionally inside the editing
// preferences container), its controller, an editor stand-in that turns
// every change into the next draft document, and helpers that read the
// buffer's tags and click or type through xdotool at a text offset.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/marked_text_controller.h"
#include "app/settings/editing_preferences.h"
#include "testing/app/marked_text_test_support.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::app::testing {

using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;
using corvadel::testing::runCommand;

struct Notification {
  EditableValue before;
  EditableValue after;
};

// A first member or base that sets GTK up before any widget member exists.
struct GtkReady {
  GtkReady() { corvadel::testing::ensureGtk(); }
};

class FieldWindow : private GtkReady {
 public:
  explicit FieldWindow(NoteDocument document, std::optional<theme::MemoTokens> tokens = theme::memoTokensSoftLight(),
                       settings::AppearancePreferences preferences = settings::AppearancePreferences::defaults())
      : preferences_(preferences) {
    window_.set_default_size(640, 420);
    window_.set_title("marked text field");
    view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view_.set_left_margin(12);
    view_.set_top_margin(8);
    view_.override_font(Pango::FontDescription("Noto Sans 12"));
    scroll_.add(view_);
    preferences_.add(scroll_);
    window_.add(preferences_);
    controller_ = std::make_unique<MarkedTextController>(view_, document);
    controller_->setAppearance(tokens, 1.0, theme::Color::hex(0x2B2A27));
    controller_->onChanged([this](const EditableValue& before, const EditableValue& after) {
      notifications.push_back({before, after});
      if (!followEdits) return;
      // What the editor does after each change: the next draft, shown at once.
      NoteDocument next = editMarkedDocument(controller_->document(), before.text, after.text, after.selection.extent,
                                             before.selection.end(), before.selection.start());
      controller_->showDocument(std::move(next));
    });
    window_.show_all();
    window_.present();
    pumpUntil([&] { return window_.has_toplevel_focus(); }, std::chrono::seconds(3));
    view_.grab_focus();
    pumpFor(std::chrono::milliseconds(80));
  }

  MarkedTextController& controller() { return *controller_; }
  Gtk::TextView& view() { return view_; }
  Gtk::ScrolledWindow& scroll() { return scroll_; }
  Gtk::Window& window() { return window_; }
  settings::EditingPreferences& preferences() { return preferences_; }

  // Screen position of the left edge (plus `dx`) and vertical middle of the
  // character at field offset `offset`.
  std::pair<int, int> screenPoint(std::ptrdiff_t offset, double fraction = 0.5) {
    Gdk::Rectangle r;
    view_.get_iter_location(view_.get_buffer()->get_iter_at_offset(controller_->charOffsetOf(offset)), r);
    int wx = 0;
    int wy = 0;
    view_.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, r.get_x(), r.get_y(), wx, wy);
    int tx = 0;
    int ty = 0;
    view_.translate_coordinates(window_, wx, wy, tx, ty);
    int ox = 0;
    int oy = 0;
    window_.get_window()->get_origin(ox, oy);
    return {ox + tx + static_cast<int>(r.get_width() * fraction), oy + ty + r.get_height() / 2};
  }

  // Clicks (with `keys` held, e.g. "ctrl") at `fraction` of the width of the
  // character at `offset`.
  void click(std::ptrdiff_t offset, double fraction, const std::string& keys = "") {
    auto [x, y] = screenPoint(offset, fraction);
    std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
    if (!keys.empty()) command += " keydown " + keys;
    command += " click 1";
    if (!keys.empty()) command += " keyup " + keys;
    runCommand(command);
    settle();
  }

  void type(const std::string& text) {
    runCommand("xdotool type --delay 20 '" + text + "'");
    settle();
  }
  void key(const std::string& keys) {
    runCommand("xdotool key " + keys);
    settle();
  }
  // Input reaches GTK through the X server: give it time to arrive and be handled.
  void settle() { pumpFor(std::chrono::milliseconds(300)); }

  // Waits (bounded) until the field's value has `selection`.
  bool selectionBecomes(TextSelection selection) {
    return pumpUntil([&] { return controller_->value().selection == selection; }, std::chrono::seconds(3));
  }

  // The sorted tag names on each character of the buffer, one entry per character.
  std::vector<std::string> tagsPerChar() {
    std::vector<std::string> out;
    auto buffer = view_.get_buffer();
    for (auto it = buffer->begin(); it != buffer->end(); it.forward_char()) {
      std::set<std::string> names;
      for (const auto& tag : it.get_tags()) names.insert(tag->property_name().get_value());
      std::string joined;
      for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
      out.push_back(joined);
    }
    return out;
  }
  std::string tagsAt(std::ptrdiff_t offset) { return tagsPerChar().at(static_cast<std::size_t>(controller_->charOffsetOf(offset))); }

  // GTK's computed appearance of the character at `offset`.
  struct Look {
    std::string family;
    double size = 0;
    int weight = 0;
    bool italic = false;
    bool strike = false;
    bool invisible = false;
    std::optional<Gdk::RGBA> foreground;
  };
  Look lookAt(std::ptrdiff_t offset) {
    auto it = view_.get_buffer()->get_iter_at_offset(controller_->charOffsetOf(offset));
    GtkTextAttributes* values = gtk_text_view_get_default_attributes(view_.gobj());
    gtk_text_iter_get_attributes(it.gobj(), values);
    Look look;
    look.family = pango_font_description_get_family(values->font) ? pango_font_description_get_family(values->font) : "";
    look.size = double(pango_font_description_get_size(values->font)) / PANGO_SCALE;
    look.weight = pango_font_description_get_weight(values->font);
    look.italic = pango_font_description_get_style(values->font) == PANGO_STYLE_ITALIC;
    look.strike = values->appearance.strikethrough;
    look.invisible = values->invisible;
    if (values->appearance.rgba[1]) look.foreground = Gdk::RGBA(values->appearance.rgba[1], true);
    gtk_text_attributes_unref(values);
    return look;
  }

  std::vector<Notification> notifications;
  bool followEdits = true;

 private:
  Gtk::Window window_;
  settings::EditingPreferences preferences_;
  Gtk::ScrolledWindow scroll_;
  Gtk::TextView view_;
  std::unique_ptr<MarkedTextController> controller_;
};

}  // namespace corvadel::app::testing
