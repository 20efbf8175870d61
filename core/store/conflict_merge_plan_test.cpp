/*
 * Checks how a merge plan orders paragraphs, which defaults it starts with and what document its
 * choices produce. The documents are built from short block ids, and a block's text defaults to
 * its id, so two blocks with the same id are equal unless a test gives one of them other content.
 * Expected orders are written as compact "id:origin" texts.
 */
#include "core/store/conflict_merge_plan.h"

#include <gtest/gtest.h>

#include "core/support/errors.h"

namespace corvadel {
namespace {

// An empty text stands for the id, so a block with truly empty text cannot be made here.
NoteBlock block(const std::string& id, const std::string& text = "") {
  return NoteBlock(id, NoteBlockKind::paragraph, {NoteRun(text.empty() ? id : text)});
}

NoteDocument doc(std::vector<NoteBlock> blocks) { return NoteDocument(std::move(blocks)); }

// "id:origin" per choice, origin as b, l or s.
std::vector<std::string> shape(const ConflictMergePlan& plan) {
  std::vector<std::string> out;
  for (const ParagraphChoice& choice : plan.choices) {
    const char* origin = choice.origin == ParagraphOrigin::both ? "b"
                         : choice.origin == ParagraphOrigin::localOnly ? "l" : "s";
    out.push_back(choice.id + ":" + origin);
  }
  return out;
}

std::vector<std::string> idsOf(const NoteDocument& document) {
  std::vector<std::string> ids;
  for (const NoteBlock& each : document.blocks()) ids.push_back(each.id());
  return ids;
}

TEST(ConflictMergePlanTest, ParagraphsFollowTheSecondVersionWithOneSidedOnesAfterTheirAnchor) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second, expected;
  };
  // In the last case x and y hang on a, and z hangs on b. The second version puts b first, so z
  // moves up with it and x and y follow a in their old order.
  const std::vector<Case> cases = {
      {"moved anchor", {"a", "x", "b"}, {"b", "a"}, {"b:b", "a:b", "x:l"}},
      {"head block first", {"h", "a"}, {"s", "a"}, {"h:l", "s:s", "a:b"}},
      {"nothing shared", {"p", "q"}, {"r"}, {"p:l", "q:l", "r:s"}},
      {"group keeps its order", {"a", "x", "y", "b", "z"}, {"b", "a"}, {"b:b", "z:l", "a:b", "x:l", "y:l"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<NoteBlock> first, second;
    for (const std::string& id : each.first) first.push_back(block(id));
    for (const std::string& id : each.second) second.push_back(block(id));
    // Both documents are temporaries that end with this statement, while the plan is read
    // afterwards; it must hold its own copies.
    const ConflictMergePlan plan = ConflictMergePlan::build(doc(first), "L", doc(second), "S");
    EXPECT_EQ(shape(plan), each.expected);
    EXPECT_FALSE(plan.useLocalTitle);
    // The defaults take the second version of shared blocks and keep the one-sided ones, so
    // nothing is dropped until someone chooses.
    for (const ParagraphChoice& choice : plan.choices) {
      EXPECT_FALSE(choice.useLocal);
      EXPECT_TRUE(choice.keep);
    }
    // As built: every paragraph of both versions.
    EXPECT_EQ(plan.document().blocks().size(), each.expected.size());
  }
}

TEST(ConflictMergePlanTest, IdenticalDocumentsLeaveNothingToChoose) {
  // The checklist block carries its flag, so the comparison covers more than plain text.
  const NoteDocument document = doc({block("a"), NoteBlock("c", NoteBlockKind::checklist, {NoteRun("t")}, true)});
  const ConflictMergePlan plan = ConflictMergePlan::build(document, "T", document, "T");
  for (const ParagraphChoice& choice : plan.choices) {
    EXPECT_TRUE(choice.identical());
    EXPECT_FALSE(choice.needsChoice());
  }
  EXPECT_FALSE(plan.titleDiffers());
  EXPECT_EQ(plan.document(), document);
}

TEST(ConflictMergePlanTest, AnEditedBlockNeedsAChoiceAndDefaultsToTheSecondVersion) {
  // Every edit keeps the id "a", so the blocks still pair up, and each differs from block("a") in
  // one respect only.
  const std::vector<std::pair<const char*, NoteBlock>> edits = {
      {"text", block("a", "other")},
      {"kind", NoteBlock("a", NoteBlockKind::heading, {NoteRun("a")})},
      {"marks", NoteBlock("a", NoteBlockKind::paragraph, {NoteRun("a", NoteMarks({{"bold", true}}))})},
  };
  for (const auto& [name, edited] : edits) {
    SCOPED_TRACE(name);
    ConflictMergePlan plan = ConflictMergePlan::build(doc({block("a")}), "T", doc({edited}), "T");
    ASSERT_EQ(plan.choices.size(), 1u);
    EXPECT_TRUE(plan.choices[0].needsChoice());
    EXPECT_EQ(plan.document(), doc({edited}));
    // Changing the choice in place is enough: document works from the current values, and the same
    // plan now yields the other version.
    plan.choices[0].useLocal = true;
    EXPECT_EQ(plan.document(), doc({block("a")}));
  }
}

TEST(ConflictMergePlanTest, LocalChoicesWithoutOneSidedBlocksGiveTheFirstVersionInTheSecondOrder) {
  const NoteDocument first = doc({block("a", "a1"), block("x"), block("b", "b1")});
  const NoteDocument second = doc({block("b", "b2"), block("n"), block("a", "a2")});
  // The choices come out as b, n, a, x: the server's order, with x behind its anchor a. Dropping
  // the one-sided n and x leaves b and a with their local texts b1 and a1.
  ConflictMergePlan plan = ConflictMergePlan::build(first, "L", second, "S");
  for (ParagraphChoice& choice : plan.choices) {
    if (choice.origin == ParagraphOrigin::both) choice.useLocal = true;
    else choice.keep = false;
  }
  EXPECT_EQ(plan.document(), doc({block("b", "b1"), block("a", "a1")}));
  EXPECT_EQ(idsOf(plan.document()), (std::vector<std::string>{"b", "a"}));
}

TEST(ConflictMergePlanTest, AMergeMustKeepSomethingAndStayWithinTheSizeLimit) {
  // The ids differ, so both paragraphs are one-sided and clearing keep on each leaves nothing to
  // take.
  ConflictMergePlan plan = ConflictMergePlan::build(doc({block("p")}), "L", doc({block("q")}), "S");
  for (ParagraphChoice& choice : plan.choices) choice.keep = false;
  try {
    (void)plan.document();
    ADD_FAILURE();
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Keep at least one paragraph");
  }

  // Each document is built outside the try block, so 600000 characters must be acceptable alone.
  // The default choices keep both blocks, and only the merged document of 1200000 characters goes
  // over the limit.
  const std::string big(600000, 'x');
  const ConflictMergePlan large =
      ConflictMergePlan::build(doc({block("p", big)}), "L", doc({block("q", big)}), "S");
  try {
    (void)large.document();
    ADD_FAILURE();
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Document exceeds v1 size limit");
  }
}

// Titles are compared exactly, with no trimming, so a trailing space is a difference the user gets
// to decide.
TEST(ConflictMergePlanTest, TitlesDifferingByATrailingSpaceDiffer) {
  EXPECT_TRUE(ConflictMergePlan::build(doc({block("a")}), "Plan", doc({block("a")}), "Plan ").titleDiffers());
  EXPECT_FALSE(ConflictMergePlan::build(doc({block("a")}), "Plan", doc({block("a")}), "Plan").titleDiffers());
}

}  // namespace
}  // namespace corvadel
