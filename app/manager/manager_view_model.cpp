/*
 * Decides whether a memo has a title or reminder to show; white space alone counts as none.
 */
#include "app/manager/manager_view_model.h"

#include "core/support/utf16.h"

namespace corvadel::manager {

bool ManagerMemo::hasTitle() const { return !text::trim(title).empty(); }

bool ManagerMemo::hasReminder() const { return reminderLabel && !text::trim(*reminderLabel).empty(); }

}  // namespace corvadel::manager
