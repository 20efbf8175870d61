/*
 * Checks the tray menu's rows, labels, signature and capture pace with plain values, without any
 * widget. Most tests walk a table of cases and name the failing one in the message. Two helpers
 * keep the tables short: one builds a note document from lines of text, the other reduces menu
 * items to label and enabled state.
 */
#include "app/manager/manager_tray_menu.h"

#include <gtest/gtest.h>

#include "testing/core/local_repository_test_helpers.h"

namespace corvadel::manager {
namespace {

using testing_store::newNote;
using testing_store::textDocument;

// One paragraph per line.
NoteDocument lines(const std::vector<std::string>& texts) {
  // Blocks get the ids b0, b1 and so on. An empty line becomes a paragraph with no runs, not one
  // with an empty run.
  std::vector<NoteBlock> blocks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    blocks.emplace_back("b" + std::to_string(i), NoteBlockKind::paragraph, texts[i].empty() ? std::vector<NoteRun>{} : std::vector<NoteRun>{NoteRun(texts[i])});
  }
  return NoteDocument(std::move(blocks));
}

// Drops actions and note ids, so the rows test has to check those separately.
std::vector<std::pair<std::string, bool>> shown(const std::vector<TrayMenuItem>& items) {
  std::vector<std::pair<std::string, bool>> rows;
  for (const TrayMenuItem& item : items) rows.emplace_back(item.separator ? "---" : item.label, item.enabled());
  return rows;
}

TEST(TrayMenuItems, ListsTheMemosOnScreenBetweenTheFixedItems) {
  using Rows = std::vector<std::pair<std::string, bool>>;
  // These rows close the menu whatever the entries are, so each case spells out just the rows
  // before them.
  const Rows tail = {{"---", false}, {"Hide all", true}, {"Gather all", true}, {"Settings", true},
                     {"---", false}, {"Quit Corvadel", true}};
  struct Case {
    const char* name;
    std::vector<TrayEntry> entries;
    bool canCreate;
    Rows head;
  };
  const std::vector<Case> cases = {
      {"no entries", {}, true, {{"New memo", true}, {"Open manager", true}, {"---", false}, {"No notes on screen", false}}},
      {"two sorted entries",
       sortedTrayEntries({{"b", "beta"}, {"a", "Alpha"}}),
       true,
       {{"New memo", true}, {"Open manager", true}, {"---", false}, {"On screen", false}, {"   Alpha", true},
        {"   beta", true}}},
      {"first run or no store", {}, false,
       {{"New memo", false}, {"Open manager", true}, {"---", false}, {"No notes on screen", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows expected = c.head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    const std::vector<TrayMenuItem> items = trayMenuItems(c.entries, c.canCreate);
    EXPECT_EQ(shown(items), expected);
  }
  // Indexes 0 to 3 are New memo, Open manager, the separator and the heading, so the memos sit at
  // 4 and 5. "a" comes first although it was passed second, because "alpha" sorts before "beta".
  const std::vector<TrayMenuItem> items = trayMenuItems(sortedTrayEntries({{"b", "beta"}, {"a", "Alpha"}}), true);
  EXPECT_EQ(items[4].action, TrayAction::bringToFront);
  EXPECT_EQ(items[4].noteId, "a");
  EXPECT_EQ(items[5].noteId, "b");
  EXPECT_EQ(items.back().action, TrayAction::quit);
}

TEST(TrayLabel, TitleFirstLineOrFixedTextCutAtFortyUnits) {
  const std::string fifty(50, 'x');
  // 38 units plus two emoji of two units each make 42, over the limit of 40. A cut at 39 would
  // split the first emoji, so the whole emoji goes and 38 letters remain before the ellipsis.
  std::string emojiAtCut(38, 'y');
  emojiAtCut += "😀😀";  // units 39-40 and 41-42: the cut at 39 falls inside the first
  const std::vector<ManagerNote> notes = {
      newNote("titled", "  Groceries  "),
      LocalNote("long", "", lines({fifty, "second line"})),
      LocalNote("lines", " ", lines({"", "  first words  ", "more"})),
      LocalNote("emoji", "", textDocument(emojiAtCut)),
      LocalNote("forty", "", textDocument(std::string(40, 'z'))),
      LocalNote("empty", "", lines({"", "", ""})),
  };
  struct Case {
    const char* id;
    std::string label;
  };
  // "forty" is exactly at the limit and stays whole, "lines" has a blank title and a blank first
  // line, and "never-saved" is not among the notes at all.
  const std::vector<Case> cases = {
      {"titled", "Groceries"},
      {"long", std::string(39, 'x') + "…"},
      {"lines", "first words"},
      {"emoji", std::string(38, 'y') + "…"},
      {"forty", std::string(40, 'z')},
      {"empty", "Untitled memo"},
      {"never-saved", "New memo"},
  };
  for (const Case& c : cases) EXPECT_EQ(trayLabelFor(notes, c.id), c.label) << c.id;
}

TEST(TraySignature, JoinsIdsAndLabelsSoOnlyAChangeDiffers) {
  const std::vector<TrayEntry> entries = {{"a", "Alpha"}, {"b", "beta"}};
  // The length is given because a plain C string would end at the first NUL: 1 + 1 + 5 for the
  // first entry, 1 for the joint, 1 + 1 + 4 for the second make 14. The literal is split after
  // \x01 since the hex escape would otherwise take in the b.
  EXPECT_EQ(traySignature(entries), std::string("a\0Alpha\x01" "b\0beta", 14));
  EXPECT_EQ(traySignature({}), "");
  EXPECT_NE(traySignature(entries), traySignature({{"a", "Alpha"}, {"b", "beta!"}}));
  // Both pairs read "abc" when run together; the NUL between id and label is what tells them
  // apart.
  EXPECT_NE(traySignature({{"ab", "c"}}), traySignature({{"a", "bc"}}));
}

TEST(QuickCapturePace, AcceptsAtTwoHundredMillisecondsApart) {
  struct Case {
    std::vector<std::int64_t> at;
    int accepted;
  };
  // The third case sits exactly on the 200 ms gap, which counts as enough. The last shows that
  // time 0 is an ordinary first capture, not a sign that none was made.
  const std::vector<Case> cases = {
      {{1'000'000, 1'150'000}, 1},
      {{1'000'000, 1'250'000}, 2},
      {{1'000'000, 1'200'000}, 2},
      {{1'000'000, 1'150'000, 1'250'000}, 2},  // the dropped one does not move the mark
      {{0}, 1},
  };
  for (const Case& c : cases) {
    // A new pace for each case, so no accepted time carries over from the one before.
    QuickCapturePace pace;
    int accepted = 0;
    for (std::int64_t now : c.at) accepted += pace.accept(now) ? 1 : 0;
    EXPECT_EQ(accepted, c.accepted) << c.at.size() << " captures ending at " << c.at.back();
  }
}

}  // namespace
}  // namespace corvadel::manager
