// The container the application root places above every window's content to
// carry the current appearance settings down the widget tree. Editors read the
// three editing settings through it; main thread only, like every widget.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>

#include "app/settings/appearance_preferences.h"

namespace corvadel::settings {

class EditingPreferences : public Gtk::Bin {
 public:
  explicit EditingPreferences(const AppearancePreferences& preferences = AppearancePreferences::defaults());
  EditingPreferences(const EditingPreferences&) = delete;
  EditingPreferences& operator=(const EditingPreferences&) = delete;

  const AppearancePreferences& preferences() const noexcept { return preferences_; }

  // Replaces the record. Registered dependants are rebuilt only when
  // `updateShouldNotify` says so; the other settings reach views through the
  // themes and the text scale, which the root rebuilds itself.
  void setPreferences(const AppearancePreferences& next);

  // True when continueLists, pasteKeepsFormatting or plainClickOpensLinks differ.
  static bool updateShouldNotify(const AppearancePreferences& previous, const AppearancePreferences& next);

  // The record of the nearest EditingPreferences above `caller` (the defaults when
  // there is none) and registers `rebuild` to run when it changes. A later call from
  // the same caller replaces its earlier registration; the registration ends when the
  // caller is destroyed.
  static AppearancePreferences of(Gtk::Widget& caller, std::function<void()> rebuild);
  // The same record without registering, for reads at the moment of a click.
  static AppearancePreferences read(const Gtk::Widget& caller);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  static EditingPreferences* nearest(const Gtk::Widget& caller);

  AppearancePreferences preferences_;
  sigc::signal<void> changed_;
  std::map<const Gtk::Widget*, sigc::connection> dependants_;
};

}  // namespace corvadel::settings
