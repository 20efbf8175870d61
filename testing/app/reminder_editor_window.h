// A memo-card stand-in for the reminder and linked-task tests: a real
// window holding an overlay with the editor's title and body (the host gives
// `onClose`, so the editor runs its card form), a host that records the
// popover room it is asked for, the closes of popovers, the reminders it
// hears of and the order of its saved and task callbacks, and a manual
// clock. The window is shown on the test display with the theme's style
// sheet.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/note_editor.h"
#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_css.h"
#include "core/support/time.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/x11_windows.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app::testing {

class ReminderEditorWindow {
 public:
  struct Heard {
    std::string noteId;
    std::optional<std::int64_t> at;
  };

  explicit ReminderEditorWindow(std::int64_t nowMicros, int width = 420, int height = 460)
      : clock(nowMicros) {
    css = Gtk::CssProvider::create();
    css->load_from_data(theme::themeCss(theme::MemoAppTheme::softLight(), 1.0));
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window.set_default_size(width, height);
    window.set_title("Corvadel reminder test");
    window.get_style_context()->add_class("memo-surface");
    box.set_border_width(8);
    box.get_style_context()->add_class("memo-paper-butter");
    window.add(overlay);
  }
  ~ReminderEditorWindow() {
    if (editor) {
      box.remove(editor->titleField());
      box.remove(editor->bodyView());
    }
    editor.reset();
    window.hide();
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
  }

  NoteEditorParams params(bool journaled = false) {
    NoteEditorParams p = host.params(journaled);
    p.onClose = []() -> Task<void> { co_return; };
    p.clock = &clock;
    p.popoverRoom = [this](platform::Size lacking) {
      roomAsked.push_back(lacking);
      return grant;
    };
    p.popoverClosed = [this] { ++popoversClosed; };
    p.onReminderChanged = [this](std::string id, std::optional<std::int64_t> at) -> Task<void> {
      heard.push_back({std::move(id), at});
      co_return;
    };
    p.onSaved = [this](LocalNote note) -> Task<void> {
      host.saved.push_back(note);
      calls.push_back("onSaved");
      co_return;
    };
    p.onTaskCreated = [this] { calls.push_back("onTaskCreated"); };
    return p;
  }

  // Opens the editor in the window and shows it.
  NoteEditorState& open(NoteEditorParams p) {
    editor = host.open(std::move(p));
    box.pack_start(editor->titleField(), Gtk::PACK_SHRINK);
    box.pack_start(editor->bodyView(), Gtk::PACK_EXPAND_WIDGET);
    overlay.add(box);
    window.show_all();
    window.present();
    corvadel::testing::pumpUntil(
        [&] {
          const unsigned long id = corvadel::testing::xidOf(window);
          return window.get_mapped() && id != 0 && corvadel::testing::activeWindow() == id;
        },
        std::chrono::seconds(10));
    NoteEditorTestHost::pumpUntil([&] { return editor->bodyView().get_allocated_width() > 1; });
    return *editor;
  }

  Gtk::Widget& partOfPicker(const std::string& name) {
    Gtk::Widget* found = editor->reminderPicker() ? corvadel::testing::widgetNamed(*editor->reminderPicker(), name)
                                                  : nullptr;
    if (!found) throw std::runtime_error("no picker part " + name);
    return *found;
  }
  void clickInPicker(const std::string& name) { dynamic_cast<Gtk::Button&>(partOfPicker(name)).clicked(); }
  bool pickerShows(const std::string& name) {
    Gtk::Widget* found =
        editor->reminderPicker() ? corvadel::testing::widgetNamed(*editor->reminderPicker(), name) : nullptr;
    return found && corvadel::testing::shownOnScreen(*found);
  }

  // The newest visible dialog of that name, waited for.
  static Gtk::Window* dialogNamed(const std::string& name) {
    Gtk::Window* found = nullptr;
    NoteEditorTestHost::pumpUntil([&] {
      auto windows = corvadel::testing::visibleWindowsNamed(name);
      found = windows.empty() ? nullptr : windows.back();
      return found && found->get_mapped();
    });
    return found;
  }

  ManualClock clock;
  NoteEditorTestHost host;
  Glib::RefPtr<Gtk::CssProvider> css;
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 6};
  std::unique_ptr<NoteEditorState> editor;
  platform::Size grant{0, 0};
  std::vector<platform::Size> roomAsked;
  int popoversClosed = 0;
  std::vector<Heard> heard;
  std::vector<std::string> calls;
};

}  // namespace corvadel::app::testing
