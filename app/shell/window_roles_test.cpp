/*
 * Runs a table of window arguments through both roleFromArgument and isMemoArgument, so the two
 * cannot drift apart on what counts as a memo window.
 */
#include "app/shell/window_roles.h"

#include <gtest/gtest.h>

namespace corvadel::app {
namespace {

TEST(WindowRoleTest, TheArgumentDecidesTheRole) {
  struct Case {
    const char* argument;
    std::optional<std::string> noteId;
  };
  // The first two rows differ in the kind of emptiness: "" has no note, "memo:" has an empty one.
  const Case cases[] = {
      {"", std::nullopt},
      {"memo:", ""},
      {"memo:abc", "abc"},
      {"memo:memo:x", "memo:x"},
      {"Memo:abc", std::nullopt},
      {"memo", std::nullopt},
      {" memo:abc", std::nullopt},
      {"manager", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const WindowRole role = roleFromArgument(c.argument);
    EXPECT_EQ(role.noteId, c.noteId);
    EXPECT_EQ(role.isManager(), !c.noteId.has_value());
    EXPECT_EQ(isMemoArgument(c.argument), c.noteId.has_value());
  }
}

}  // namespace
}  // namespace corvadel::app
