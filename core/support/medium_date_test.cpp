#include "core/support/medium_date.h"

#include <gtest/gtest.h>

#include "core/support/time.h"
#include "testing/core/scoped_zone.h"

namespace corvadel {
namespace {

TEST(MediumDateTest, ShowsTheLocalDayInShortEnglishNames) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* shown;
  };
  const Case cases[] = {
      {"UTC0", "2026-01-05T12:00:00Z", "Mon, Jan 5"},
      {"UTC0", "2026-12-31T23:59:59.999999Z", "Thu, Dec 31"},
      // Ahead of UTC the evening is already the next day; behind it, still the last.
      {"JST-9", "2026-01-05T20:00:00Z", "Tue, Jan 6"},
      {"EST5", "2026-01-05T03:00:00Z", "Sun, Jan 4"},
      {"UTC0", "2024-02-29T00:00:00Z", "Thu, Feb 29"},
      // Just before the epoch stays on its own day, not the next one.
      {"UTC0", "1969-12-31T23:59:59.500Z", "Wed, Dec 31"},
  };
  for (const Case& c : cases) {
    testing::ScopedZone zone(c.zone);
    EXPECT_EQ(formatMediumDate(parseIso8601(c.utc, "bad test time")), c.shown)
        << c.zone << " " << c.utc;
  }
}

}  // namespace
}  // namespace corvadel
