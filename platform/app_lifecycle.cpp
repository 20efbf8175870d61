/*
 * Turns GTK's window events into one life-cycle state for the whole process. Emission hooks catch
 * focus, map and window-state events of the process's windows and do no more than schedule an idle
 * pass, which looks at all top-level windows afresh instead of trusting the event. A new state is
 * committed at once unless it would leave resumed; that waits on a timer and is judged again.
 * Committing stores the state first and then tells the observers.
 */
#include "platform/app_lifecycle.h"

#include <algorithm>

namespace corvadel::platform {
namespace {

// How long a loss of focus waits for another window of the process to take
// it over before it counts.
constexpr unsigned kFocusSettleMillis = 150;

AppLifecycleState judge() {
  bool shown = false;
  bool focused = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // Popup windows such as menus and tooltips are in GTK's list too and must not count as shown
    // windows.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    GtkWidget* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_mapped(widget)) continue;
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow || (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED)) continue;
    shown = true;
    focused = focused || gtk_window_has_toplevel_focus(window);
  }
  // The list is the caller's to free, but its windows are not, so no element is unreferenced.
  g_list_free(windows);
  if (focused) return AppLifecycleState::resumed;
  return shown ? AppLifecycleState::inactive : AppLifecycleState::hidden;
}

}  // namespace

struct WindowLifecycleMonitor::Impl {
  AppLifecycleState state = AppLifecycleState::hidden;
  std::vector<AppLifecycleObserver*> observers;
  // Signal id and hook id; removing a hook needs both.
  std::vector<std::pair<guint, gulong>> hooks;
  sigc::connection judgeSoon;
  sigc::connection settle;

  // values[0] is the widget that emitted the signal. The hooked signals belong to every widget,
  // hence the window check. Returning TRUE keeps the hook installed; FALSE would remove it after
  // its first event.
  static gboolean onEvent(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(object)) self->schedule();
    return TRUE;
  }

  // A burst of events shares one idle pass, which runs after they have been handled.
  void schedule() {
    if (judgeSoon.connected()) return;
    judgeSoon = Glib::signal_idle().connect([this] {
      reconsider();
      return false;
    });
  }

  void reconsider() {
    const AppLifecycleState next = judge();
    if (next == state) {
      // The focus came back before the timer ran out: a loss followed 40 ms later by a gain in
      // another window ends here, and observers hear nothing.
      settle.disconnect();
      return;
    }
    if (state == AppLifecycleState::resumed) {
      // The focus may be on its way to another window of ours.
      if (settle.connected()) return;
      settle = Glib::signal_timeout().connect(
          [this] {
            // Judged again on expiry, as the windows may have changed since the timer was started.
            commit(judge());
            return false;
          },
          kFocusSettleMillis);
      return;
    }
    commit(next);
  }

  void commit(AppLifecycleState next) {
    settle.disconnect();
    if (next == state) return;
    state = next;
    // An observer may add or remove observers while being told, so the loop runs over a copy and
    // skips those removed meanwhile.
    auto current = observers;
    for (AppLifecycleObserver* observer : current) {
      if (std::find(observers.begin(), observers.end(), observer) != observers.end()) {
        observer->didChangeAppLifecycleState(next);
      }
    }
  }
};

WindowLifecycleMonitor::WindowLifecycleMonitor() : impl_(std::make_unique<Impl>()) {
  impl_->state = judge();
  const GType widget = GTK_TYPE_WIDGET;
  // GTK registers these signals when the widget class is first initialised. Without this, a
  // monitor made before any widget would get 0 from each lookup and hook nothing.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  for (const char* name : {"focus-in-event", "focus-out-event", "window-state-event", "map-event",
                           "unmap-event"}) {
    const guint signal = g_signal_lookup(name, widget);
    if (signal == 0) continue;
    const gulong hook = g_signal_add_emission_hook(signal, 0, &Impl::onEvent, impl_.get(), nullptr);
    impl_->hooks.emplace_back(signal, hook);
  }
}

WindowLifecycleMonitor::~WindowLifecycleMonitor() {
  // The hooks and both connections hold the bare Impl pointer, so they must go before impl_ is
  // freed.
  for (const auto& [signal, hook] : impl_->hooks) g_signal_remove_emission_hook(signal, hook);
  impl_->judgeSoon.disconnect();
  impl_->settle.disconnect();
}

AppLifecycleState WindowLifecycleMonitor::state() const { return impl_->state; }

void WindowLifecycleMonitor::addObserver(AppLifecycleObserver& observer) {
  auto& observers = impl_->observers;
  if (std::find(observers.begin(), observers.end(), &observer) == observers.end()) {
    observers.push_back(&observer);
  }
}

void WindowLifecycleMonitor::removeObserver(AppLifecycleObserver& observer) {
  auto& observers = impl_->observers;
  observers.erase(std::remove(observers.begin(), observers.end(), &observer), observers.end());
}

}  // namespace corvadel::platform
