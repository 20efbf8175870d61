/*
 * Checks the welcome checklist from building through marking to completion. Whole documents are
 * compared through their serialized text, so a change in id, kind, runs or tick state shows up.
 * Documents built by hand cover what welcomeDocument does not produce: another order, foreign
 * blocks, and an item's id on a block of another kind.
 */
#include "app/onboarding/welcome_document.h"

#include <gtest/gtest.h>

namespace corvadel::onboarding {
namespace {

std::string text(const NoteDocument& d) { return writeCompact(d.toJson()); }

// Builds the same block as welcomeDocument does for the event, with the tick state left to the
// caller.
NoteBlock checklist(WelcomeEvent e, bool checked) {
  return NoteBlock(welcomeBlockId(e), NoteBlockKind::checklist,
                   {NoteRun(std::string(welcomeEventLabel(e)))}, checked);
}

TEST(WelcomeDocumentTest, FourUncheckedItemsInEventOrder) {
  EXPECT_EQ(text(welcomeDocument()),
            R"({"format":"corvadel-document","version":1,"blocks":[)"
            R"({"id":"welcome-textSelected","kind":"checklist","runs":[{"text":"Select text in a memo","marks":{}}],"checked":false},)"
            R"({"id":"welcome-memoResized","kind":"checklist","runs":[{"text":"Resize a memo","marks":{}}],"checked":false},)"
            R"({"id":"welcome-contextMenuOpened","kind":"checklist","runs":[{"text":"Open a memo menu","marks":{}}],"checked":false},)"
            R"({"id":"welcome-shortcutUsed","kind":"checklist","runs":[{"text":"Use Ctrl+Shift+N","marks":{}}],"checked":false}]})");
  EXPECT_FALSE(welcomeCompleted(welcomeDocument()));
}

TEST(WelcomeDocumentTest, MarkingTicksOnlyItsItemAndTwiceIsIdempotent) {
  const NoteDocument start = welcomeDocument();
  const NoteDocument once = markWelcomeEvent(start, WelcomeEvent::memoResized);
  std::vector<std::optional<bool>> checks;
  for (const auto& b : once.blocks()) checks.push_back(b.checked());
  // memoResized is the second event, so only index 1 changes.
  EXPECT_EQ(checks, (std::vector<std::optional<bool>>{false, true, false, false}));
  EXPECT_EQ(once.blocks()[1].runs(), start.blocks()[1].runs());
  EXPECT_EQ(text(markWelcomeEvent(once, WelcomeEvent::memoResized)), text(once));

  NoteDocument all = start;
  for (WelcomeEvent e : allWelcomeEvents()) {
    // Checked before each mark: with 0, 1, 2 or 3 items ticked the list is still open, and only
    // the fourth mark completes it.
    EXPECT_FALSE(welcomeCompleted(all));
    all = markWelcomeEvent(all, e);
  }
  EXPECT_TRUE(welcomeCompleted(all));
}

// The other three items are ticked, so the paragraph alone decides: it has the right id but does
// not get ticked, and the list stays incomplete.
TEST(WelcomeDocumentTest, ABlockWithTheIdButAnotherKindIsNotTicked) {
  const NoteDocument doc({NoteBlock("welcome-memoResized", NoteBlockKind::paragraph, {NoteRun("Resize a memo")}),
                          checklist(WelcomeEvent::textSelected, true),
                          checklist(WelcomeEvent::contextMenuOpened, true),
                          checklist(WelcomeEvent::shortcutUsed, true)});
  const NoteDocument marked = markWelcomeEvent(doc, WelcomeEvent::memoResized);
  EXPECT_EQ(text(marked), text(doc));
  EXPECT_FALSE(welcomeCompleted(marked));

  // A document without welcome items comes back equal and raises nothing.
  const NoteDocument plain({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun("hello")})});
  EXPECT_EQ(text(markWelcomeEvent(plain, WelcomeEvent::shortcutUsed)), text(plain));
  EXPECT_FALSE(welcomeCompleted(plain));
}

// Completion ignores position and foreign blocks; the unticked checklist block "other" matches no
// event id and must not hold it back.
TEST(WelcomeDocumentTest, CompletedInAnyOrderAmongOtherBlocks) {
  const NoteDocument doc({NoteBlock("intro", NoteBlockKind::heading, {NoteRun("Welcome")}),
                          checklist(WelcomeEvent::shortcutUsed, true),
                          NoteBlock("note", NoteBlockKind::bullet, {}),
                          checklist(WelcomeEvent::memoResized, true),
                          checklist(WelcomeEvent::textSelected, true),
                          NoteBlock("other", NoteBlockKind::checklist, {}, false),
                          checklist(WelcomeEvent::contextMenuOpened, true)});
  EXPECT_TRUE(welcomeCompleted(doc));

  // Here textSelected has its block but no tick, so three of four is not enough.
  const NoteDocument oneOpen({checklist(WelcomeEvent::shortcutUsed, true), checklist(WelcomeEvent::memoResized, true),
                              checklist(WelcomeEvent::textSelected, false),
                              checklist(WelcomeEvent::contextMenuOpened, true)});
  EXPECT_FALSE(welcomeCompleted(oneOpen));
}

}  // namespace
}  // namespace corvadel::onboarding
