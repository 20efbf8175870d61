/*
 * Fixes the text that printedText yields: a StateError gains the prefix "Bad state: ", while
 * format and SQLite errors give their bare message, without the numeric code.
 */
#include "core/support/errors.h"

#include <gtest/gtest.h>

namespace corvadel {
namespace {

TEST(PrintedText, StateFailuresCarryTheirPrefixOthersTheirMessage) {
  EXPECT_EQ(printedText(StateError("Store is closed")), "Bad state: Store is closed");
  EXPECT_EQ(printedText(FormatError("Bad note")), "Bad note");
  EXPECT_EQ(printedText(SqliteError(5, "database is locked")), "database is locked");
  EXPECT_EQ(ArgumentError("title", "Title is too long").name(), "title");
}

}  // namespace
}  // namespace corvadel
