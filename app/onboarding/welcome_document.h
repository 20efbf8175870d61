// The welcome memo's body: a checklist of the four things to try, one item per
// welcome event, ticked as the user does each.
#pragma once

#include "app/onboarding/onboarding_state.h"
#include "core/document/document.h"

namespace corvadel::onboarding {

// Four unchecked checklist blocks in event order, each with the id "welcome-" and the
// event's name and one unmarked run holding the event's label.
NoteDocument welcomeDocument();

// A copy of `document` with the checklist block of `event` ticked. A block with that id
// but another kind is copied unchanged; a document without the item comes back equal
// to the input. Raises nothing for any valid document.
NoteDocument markWelcomeEvent(const NoteDocument& document, WelcomeEvent event);

// True when every event has a ticked block with its id, wherever it stands and
// whatever other blocks the document holds.
bool welcomeCompleted(const NoteDocument& document);

}  // namespace corvadel::onboarding
