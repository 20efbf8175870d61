// A modal yes-or-no question over the window of `anchor`: the title, the
// text, "Cancel" and the confirm button. Only the confirm button answers
// true; "Cancel", Escape, closing the dialog and `anchor` leaving the screen
// (unmapped or destroyed) answer false. The answer
// arrives through the dialog's response signal, without a nested main loop.
// Main thread only.
//
// Widget names: "confirmation-dialog", "confirmation-text",
// "confirmation-cancel" and "confirmation-confirm".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

// `styleConfirm`, when given, dresses the confirm button (a destructive look).
Task<bool> confirmInDialog(Executor& executor, Gtk::Widget* anchor, std::string title,
                           std::string text, std::string confirmLabel,
                           std::function<void(Gtk::Button&)> styleConfirm = {});

}  // namespace corvadel::app
