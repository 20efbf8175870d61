/*
 * Checks both translations against one table and then the round trip. Each input goes through
 * toLegacy and fromLegacy, so the rows show which names are valid in one direction, in both (sage)
 * or in neither.
 */
#include "core/document/paper_colors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/support/errors.h"

namespace corvadel {
namespace {

// The prefix keeps a thrown message apart from a returned colour name. An exception of another
// type passes through and fails the test.
std::string outcome(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const FormatError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(PaperColors, MapsToAndFromTheOlderNames) {
  struct Case {
    const char* input;
    const char* toLegacy;
    const char* fromLegacy;
  };
  const std::string bad = "error: Invalid paper color";
  const Case cases[] = {
      {"butter", "yellow", "error: Invalid paper color"},
      {"peach", "rose", "error: Invalid paper color"},
      {"sage", "sage", "sage"},
      {"sky", "blue", "error: Invalid paper color"},
      {"lilac", "lavender", "error: Invalid paper color"},
      {"cloud", "sand", "error: Invalid paper color"},
      {"yellow", "error: Invalid paper color", "butter"},
      {"rose", "error: Invalid paper color", "peach"},
      {"blue", "error: Invalid paper color", "sky"},
      {"lavender", "error: Invalid paper color", "lilac"},
      {"sand", "error: Invalid paper color", "cloud"},
      {"gray", "error: Invalid paper color", "cloud"},
      {"Butter", "error: Invalid paper color", "error: Invalid paper color"},
      {"", "error: Invalid paper color", "error: Invalid paper color"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { return PaperColors::toLegacy(c.input); }), c.toLegacy) << c.input;
    EXPECT_EQ(outcome([&] { return PaperColors::fromLegacy(c.input); }), c.fromLegacy) << c.input;
  }
  for (std::string_view name : PaperColors::names) {
    EXPECT_TRUE(PaperColors::isPaperColor(name));
    // The trip holds from the paper side only: gray would become cloud and come back as sand.
    EXPECT_EQ(PaperColors::fromLegacy(PaperColors::toLegacy(name)), name);
  }
  // An older name is not a paper colour, even though fromLegacy accepts it.
  EXPECT_FALSE(PaperColors::isPaperColor("yellow"));
}

}  // namespace
}  // namespace corvadel
