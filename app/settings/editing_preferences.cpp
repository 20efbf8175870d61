/*
 * Keeps an appearance record at one point of the widget tree and serves it to the widgets below.
 * They find the nearest holder by walking up their parents, either for a single look or with a
 * callback that runs on later changes. A new record is stored in every case but announced only
 * when one of three editing settings differs. For layout the holder is transparent and passes its
 * child's sizes through.
 */
#include "app/settings/editing_preferences.h"

namespace corvadel::settings {

// Without a window of its own the holder shares its parent's coordinates, which is why the child
// can later be given the same allocation unchanged.
EditingPreferences::EditingPreferences(const AppearancePreferences& preferences) : preferences_(preferences) {
  set_has_window(false);
}

void EditingPreferences::setPreferences(const AppearancePreferences& next) {
  // Compared before the old record is overwritten, and emitted after, so a callback that reads
  // again gets the new one.
  const bool notify = updateShouldNotify(preferences_, next);
  preferences_ = next;
  if (notify) changed_.emit();
}

bool EditingPreferences::updateShouldNotify(const AppearancePreferences& previous, const AppearancePreferences& next) {
  return previous.continueLists() != next.continueLists() ||
         previous.pasteKeepsFormatting() != next.pasteKeepsFormatting() ||
         previous.plainClickOpensLinks() != next.plainClickOpensLinks();
}

// Starts at the parent, so a holder asking on its own behalf finds an outer one.
EditingPreferences* EditingPreferences::nearest(const Gtk::Widget& caller) {
  for (Gtk::Widget* w = const_cast<Gtk::Widget&>(caller).get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* found = dynamic_cast<EditingPreferences*>(w)) return found;
  }
  return nullptr;
}

AppearancePreferences EditingPreferences::of(Gtk::Widget& caller, std::function<void()> rebuild) {
  EditingPreferences* holder = nearest(caller);
  // With no holder above, the callback is dropped and will not run.
  if (holder == nullptr) return AppearancePreferences::defaults();
  // Keeps one connection per caller: asking again replaces the earlier callback. Entries whose
  // slot has gone are cleared in the same pass.
  for (auto it = holder->dependants_.begin(); it != holder->dependants_.end();) {
    if (it->first == &caller || !it->second.connected()) {
      it->second.disconnect();
      it = holder->dependants_.erase(it);
    } else {
      ++it;
    }
  }
  // Tracked by the caller: its destruction disconnects the slot.
  holder->dependants_[&caller] = holder->changed_.connect(sigc::track_obj(std::move(rebuild), caller));
  return holder->preferences_;
}

AppearancePreferences EditingPreferences::read(const Gtk::Widget& caller) {
  const EditingPreferences* found = nearest(caller);
  return found ? found->preferences_ : AppearancePreferences::defaults();
}

// A plain pass-through container: the child gets all the room.

void EditingPreferences::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
  }
}

void EditingPreferences::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_height(minimum, natural);
  }
}

void EditingPreferences::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_width_for_height(height, minimum, natural);
  }
}

void EditingPreferences::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_height_for_width(width, minimum, natural);
  }
}

void EditingPreferences::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (Gtk::Widget* child = get_child(); child && child->get_visible()) child->size_allocate(allocation);
}

}  // namespace corvadel::settings
