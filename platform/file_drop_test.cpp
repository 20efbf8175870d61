/*
 * Checks droppedFilePaths() on literal URI lists, covering percent-decoding, comments, blank
 * lines, foreign hosts and an empty list.
 */
#include "platform/file_drop.h"

#include <gtest/gtest.h>

namespace corvadel::platform {
namespace {

TEST(DroppedFilePaths, OnlyLocalFileAddressesBecomePaths) {
  struct Case {
    const char* list;
    std::vector<std::optional<std::filesystem::path>> items;
  };
  // Refused addresses keep their place: the third list gives none, none and then "/tmp/x", in the
  // order of its lines.
  const Case cases[] = {
      {"file:///tmp/a.png\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.png", "/tmp/b c.txt"}},
      {"# a comment\r\nfile://localhost/tmp/%C3%A9t%C3%A9.pdf\r\n\r\n", {"/tmp/été.pdf"}},
      {"https://example.com/a.png\r\nfile://otherhost/tmp/a\r\nfile:///tmp/x\r\n",
       {std::nullopt, std::nullopt, "/tmp/x"}},
      {"file:relative\r\n/tmp/plain-path\r\n", {std::nullopt, std::nullopt}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(droppedFilePaths(c.list), c.items);
  }
}

}  // namespace
}  // namespace corvadel::platform
