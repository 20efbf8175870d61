/*
 * Table tests for the three placement functions, which are pure, so each row is just input
 * rectangles and the exact rectangle expected back. The numbers sit on the edges of the rules:
 * overlaps at and around the threshold, centres on a shared edge, ties listed in both orders, and
 * areas one pixel too small. Rectangles are compared exactly, so a new row needs values that the
 * arithmetic yields without rounding.
 */
#include "app/memo/memo_placement.h"

#include <gtest/gtest.h>

#include "core/support/errors.h"

namespace corvadel::memo {
namespace {

using platform::Rect;

const Rect kFullHd{0, 0, 1920, 1080};
// Shares the edge x = 1920 with the first display, which the tie and half-open edge rows depend
// on.
const Rect kRightOfFullHd{1920, 0, 1920, 1080};

TEST(VisibleMemoBoundsTest, KeepsMemosOnTheAreas) {
  struct Case {
    const char* name;
    Rect bounds;
    std::vector<Rect> areas;
    Rect expected;
  };
  // In the row won by the larger overlap, x = 1900 puts 20 x 280 = 5600 on the left display and
  // 300 x 280 = 84000 on the right, so x is raised to 1920. In the tie rows, x = 1760 puts 160 x
  // 280 on each, and the order of the list decides between 1920 - 320 = 1600 and 1920.
  const std::vector<Case> cases = {
      {"inside stays", {100, 100, 320, 280}, {kFullHd}, {100, 100, 320, 280}},
      {"5600 px on the area: clamped", {-300, 100, 320, 280}, {kFullHd}, {0, 100, 320, 280}},
      {"2800 px on the area: centred", {-310, 100, 320, 280}, {kFullHd}, {800, 400, 320, 280}},
      {"exactly 3500 px keeps its place", {-307.5, 100, 320, 280}, {kFullHd}, {0, 100, 320, 280}},
      {"below the bottom edge: clamped up", {500, 1000, 320, 280}, {kFullHd}, {500, 800, 320, 280}},
      {"taller than the area", {0, 0, 1000, 900}, {{0, 0, 1366, 728}}, {0, 0, 1000, 728}},
      {"a preset kept on a small display", {1200, 100, 800, 600}, {{0, 0, 1366, 728}}, {566, 100, 800, 600}},
      {"smaller than a memo: grown", {10, 10, 100, 100}, {kFullHd}, {10, 10, 240, 160}},
      {"on no area: centred on the first, clamped to it",
       {5000, 5000, 1000, 1200},
       {kFullHd, {1920, 0, 1280, 1024}},
       {460, 0, 1000, 1080}},
      {"the area overlapped most wins", {1900, 100, 320, 280}, {kFullHd, kRightOfFullHd}, {1920, 100, 320, 280}},
      {"a tie goes to the earlier area", {1760, 100, 320, 280}, {kFullHd, kRightOfFullHd}, {1600, 100, 320, 280}},
      {"a tie goes to the earlier area, listed the other way",
       {1760, 100, 320, 280},
       {kRightOfFullHd, kFullHd},
       {1920, 100, 320, 280}},
      // The threshold is measured before the size is clamped: a huge memo
      // mostly off screen still overlaps enough to keep its corner.
      {"overlap measured before the clamp", {-4000, 100, 4010, 400}, {kFullHd}, {0, 100, 1920, 400}},
      {"no area at all: unchanged", {-5000, 7, 123, 45}, {}, {-5000, 7, 123, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visibleMemoBounds(c.bounds, c.areas), c.expected);
  }
}

TEST(VisibleMemoBoundsTest, AnAreaSmallerThanAMemoIsAnArgumentError) {
  // Each area is one pixel short in one direction and ample in the other, so both halves of the
  // size check are tested on their own.
  const std::vector<std::vector<Rect>> small = {{{0, 0, 239, 1080}}, {{0, 0, 1920, 159}}};
  for (const auto& areas : small) {
    EXPECT_THROW(visibleMemoBounds({0, 0, 320, 280}, areas), ArgumentError);
    // The saved area is not in the list and no area has its size, so this goes through the
    // proportional mapping before the error is thrown.
    EXPECT_THROW(restoreMemoBounds({0, 0, 320, 280}, kFullHd, areas), ArgumentError);
  }
  // Only the chosen area counts: a small display elsewhere is no error.
  EXPECT_EQ(visibleMemoBounds({100, 100, 320, 280}, {kFullHd, {1920, 0, 100, 100}}), (Rect{100, 100, 320, 280}));
  // The memo only touches the first display at x = 1920, an overlap of 0, while it covers all 100
  // x 100 of the small one, which is therefore chosen.
  EXPECT_THROW(visibleMemoBounds({1920, 0, 320, 280}, {kFullHd, {1920, 0, 100, 100}}), ArgumentError);
}

TEST(WorkAreaForTest, FindsTheAreaOfTheCentreThenOfTheLargestOverlap) {
  struct Case {
    const char* name;
    Rect bounds;
    std::vector<Rect> areas;
    std::optional<Rect> expected;
  };
  // The centre of a 320 x 280 memo is 160 right of and 140 below its corner. In the gap rows it
  // falls between 1000 and 1100: x = 900 overlaps the areas by 100 and 120 pixels of width, so the
  // second wins, and x = 890 by 110 each, so the first does.
  const std::vector<Case> cases = {
      {"centre inside", {100, 100, 320, 280}, {kFullHd, kRightOfFullHd}, kFullHd},
      {"centre on the shared edge: the right one", {1760, 100, 320, 280}, {kFullHd, kRightOfFullHd},
       kRightOfFullHd},
      {"centre on the top-left corner counts in", {-160, -140, 320, 280}, {kFullHd}, kFullHd},
      {"centre in a gap: the larger overlap",
       {900, 100, 320, 280},
       {{0, 0, 1000, 1080}, {1100, 0, 1000, 1080}},
       Rect{1100, 0, 1000, 1080}},
      {"centre in a gap, equal overlaps: the earlier",
       {890, 100, 320, 280},
       {{0, 0, 1000, 1080}, {1100, 0, 1000, 1080}},
       Rect{0, 0, 1000, 1080}},
      {"no overlap", {5000, 5000, 320, 280}, {kFullHd}, std::nullopt},
      {"no area", {0, 0, 320, 280}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workAreaFor(c.bounds, c.areas), c.expected);
  }
}

TEST(RestoreMemoBoundsTest, CarriesSavedBoundsOntoTodaysAreas) {
  struct Case {
    const char* name;
    Rect bounds;
    std::optional<Rect> saved;
    std::vector<Rect> areas;
    Rect expected;
  };
  // With two areas of the saved size, their corners lie 1920 and 1080 from the old one, so the
  // second is followed and y becomes 50 + 1080 = 1130. In the last row the shift gives 3700 - 1920
  // = 1780, which the final clamp lowers to 1600.
  const std::vector<Case> cases = {
      {"its area is still there", {2000, 50, 320, 280}, kRightOfFullHd, {kFullHd, kRightOfFullHd},
       {2000, 50, 320, 280}},
      {"an area of the same size moved: follows it", {2000, 50, 320, 280}, kRightOfFullHd, {kFullHd},
       {80, 50, 320, 280}},
      {"two of that size: the nearest one",
       {2000, 50, 320, 280},
       Rect{1920, 0, 1920, 1080},
       {{0, 0, 1920, 1080}, {1920, 1080, 1920, 1080}},
       {2000, 1130, 320, 280}},
      {"two of that size at the same distance: the earlier",
       {2000, 50, 320, 280},
       Rect{1920, 0, 1920, 1080},
       {{0, 0, 1920, 1080}, {3840, 0, 1920, 1080}},
       {80, 50, 320, 280}},
      {"no area of that size: mapped proportionally", {960, 540, 320, 280}, kFullHd, {{0, 0, 1280, 720}},
       {640, 360, 320, 280}},
      {"mapped onto the area closest in size",
       {960, 540, 320, 280},
       kFullHd,
       {{0, 0, 800, 600}, {2000, 0, 1600, 900}},
       {2800, 450, 320, 280}},
      {"no saved area: only kept visible", {-300, 100, 320, 280}, std::nullopt, {kFullHd}, {0, 100, 320, 280}},
      {"no area at all: unchanged", {-300, 100, 320, 280}, kFullHd, {}, {-300, 100, 320, 280}},
      {"still kept visible after the move", {3700, 50, 320, 280}, kRightOfFullHd, {kFullHd},
       {1600, 50, 320, 280}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restoreMemoBounds(c.bounds, c.saved, c.areas), c.expected);
  }
}

}  // namespace
}  // namespace corvadel::memo
