/*
 * Builds the checklist document with one unticked item per event, returns copies with one item
 * ticked, and tests whether all are ticked. The three functions meet only through the block id
 * from welcomeBlockId, so position does not matter and the document itself holds the progress.
 */
#include "app/onboarding/welcome_document.h"

#include <algorithm>

namespace corvadel::onboarding {

NoteDocument welcomeDocument() {
  std::vector<NoteBlock> blocks;
  for (WelcomeEvent event : allWelcomeEvents()) {
    blocks.emplace_back(welcomeBlockId(event), NoteBlockKind::checklist,
                        std::vector<NoteRun>{NoteRun(std::string(welcomeEventLabel(event)))}, false);
  }
  return NoteDocument(std::move(blocks));
}

NoteDocument markWelcomeEvent(const NoteDocument& document, WelcomeEvent event) {
  const std::string id = welcomeBlockId(event);
  std::vector<NoteBlock> blocks;
  blocks.reserve(document.blocks().size());
  for (const NoteBlock& block : document.blocks()) {
    if (block.id() == id && block.kind() == NoteBlockKind::checklist) {
      blocks.emplace_back(block.id(), block.kind(), block.runs(), true);
    } else {
      blocks.push_back(block);
    }
  }
  return NoteDocument(std::move(blocks));
}

bool welcomeCompleted(const NoteDocument& document) {
  const auto& blocks = document.blocks();
  return std::all_of(allWelcomeEvents().begin(), allWelcomeEvents().end(), [&](WelcomeEvent event) {
    const std::string id = welcomeBlockId(event);
    // checked() is optional, so a block without a tick state compares unequal to true and cannot
    // complete an event.
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const NoteBlock& b) { return b.id() == id && b.checked() == true; });
  });
}

}  // namespace corvadel::onboarding
