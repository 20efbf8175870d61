// The modal "Merge paragraphs" dialog over the window of `parent`: the user
// picks a version for each paragraph the two sides disagree on, whether to
// keep paragraphs only one side has and, when the titles differ, which title
// to keep. The choices are written into `plan` as they are made, also when the
// answer is false, so the plan must outlive the returned task. Only "Save
// merge" answers true; "Cancel", Escape, closing the dialog and `parent`
// leaving the screen answer false. The answer arrives through the dialog's
// response signal, without a nested main loop. Main thread only.
//
// Widget names: "merge-dialog", "merge-count", "merge-error", "merge-cancel",
// "merge-save", the cards "merge-row-<id>", their options "merge-<id>-local",
// "merge-<id>-server" and "merge-<id>-keep", and the title options
// "merge-title-local" and "merge-title-server".
#pragma once

#include <gtkmm.h>

#include "core/store/conflict_merge_plan.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

Task<bool> showConflictMergeDialog(Executor& executor, Gtk::Widget* parent, ConflictMergePlan& plan);

}  // namespace corvadel::app
