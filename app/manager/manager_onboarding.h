// The Manager's way to the welcome memo's windows.
#pragma once

#include <string>

#include "app/onboarding/onboarding_state.h"
#include "core/support/task.h"
#include "platform/multi_window.h"

namespace corvadel::manager {

// Sends "welcomeEvent" with the event's name to every window whose argument
// is "memo:" + `noteId`, in creation order; true at the first that answers
// true, false when none does. Failures of sending pass out.
Task<bool> tellWelcomeEvent(platform::MultiWindowService& windows, std::string noteId,
                            onboarding::WelcomeEvent event);

}  // namespace corvadel::manager
