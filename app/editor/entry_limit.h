// GTK's own length limit of an entry counts characters; the program's
// limits count UTF-16 code units. This keeps what is typed or pasted into an
// entry within `units`, cutting an insertion short without splitting a
// surrogate pair. Main thread only; the connection lives as long as the entry
// unless disconnected.
#pragma once

#include <gtkmm.h>

#include <cstddef>

namespace corvadel::app {

sigc::connection limitToUtf16Units(Gtk::Entry& entry, std::size_t units);

}  // namespace corvadel::app
