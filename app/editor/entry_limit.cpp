/*
 * Measures each insertion before the entry applies it, and replaces one that would overflow with
 * the longest prefix that fits.
 */
#include "app/editor/entry_limit.h"

#include <string>

#include "core/support/utf16.h"

namespace corvadel::app {

sigc::connection limitToUtf16Units(Gtk::Entry& entry, std::size_t units) {
  return entry.signal_insert_text().connect(
      [&entry, units](const Glib::ustring& text, int* position) {
        const std::size_t current = text::utf16Length(entry.get_text().raw());
        const std::size_t adding = text::utf16Length(text.raw());
        if (current + adding <= units) return;
        const std::size_t room = current >= units ? 0 : units - current;
        const std::string fit = text::utf16Prefix(text.raw(), room);
        // Stops the original insertion, then inserts the prefix. That emits the signal again, but
        // the prefix fits, so the nested call returns early.
        g_signal_stop_emission_by_name(entry.gobj(), "insert-text");
        if (!fit.empty()) entry.insert_text(fit, static_cast<int>(fit.size()), *position);
      },
      false);
}

}  // namespace corvadel::app
