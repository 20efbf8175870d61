/*
 * Checks the account texts against literal strings, with the time zone fixed by each test that
 * formats dates. One table of pairs is built anew inside each test that uses it, so its texts are
 * formatted under the zone and locale in force there. The remaining tests cover the shift to local
 * days and the printing of failures.
 */
#include "app/sync/account_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include "core/support/errors.h"
#include "core/support/time.h"
#include "testing/core/scoped_zone.h"
#include "testing/gtk/german_locale.h"

namespace corvadel::app {
namespace {

std::int64_t at(const char* utc) { return parseIso8601(utc, "bad test time"); }

// Every formatter against its expected text, so one table runs under any locale.
std::vector<std::pair<std::string, std::string>> formattedTexts() {
  LocalStorageSummary none;
  // The sizes exercise the rounding: 1,153,434 bytes give (11,534,340 + 524,288) / 1,048,576 = 11
  // tenths, "1.1 MB", and 1536 bytes give 15 tenths, "1.5 KB". The three note counts add up to 16.
  LocalStorageSummary some{.activeNotes = 12,
                           .archivedNotes = 3,
                           .trashedNotes = 1,
                           .attachmentCount = 4,
                           .attachmentBytes = 1'048'576 + 104'858,
                           .taskCount = 7,
                           .pendingChanges = 1,
                           .databaseBytes = 1536};
  LocalStorageSummary many = some;
  many.pendingChanges = 2;
  // The last-active time is half an hour before midnight and the one of the next device exactly at
  // midnight, so even a small zone shift would change a day.
  const sync::SyncDevice dated{"d1", "Desk", true, at("2026-01-05T09:00:00Z"),
                               at("2026-03-02T23:30:00Z"), true};
  const sync::SyncDevice old{"d2", "Laptop", false, std::nullopt, at("2026-02-10T00:00:00Z"), false};
  const sync::SyncDevice unknown{"d3", "Tablet", false, std::nullopt, std::nullopt, std::nullopt};
  return {
      {formatStorageSize(0), "0 B"},
      {formatStorageSize(1023), "1023 B"},
      {formatStorageSize(1024), "1.0 KB"},
      // 1.25 KB: exactly half a tenth rounds up.
      {formatStorageSize(1280), "1.3 KB"},
      {formatStorageSize(1'048'575), "1024.0 KB"},
      {formatStorageSize(1'048'576), "1.0 MB"},
      {formatStorageSize(1'048'576LL * 1536), "1536.0 MB"},
      {storageSummaryText(none),
       "0 notes (0 active, 0 archived, 0 in Trash) \u00B7 0 tasks\n"
       "0 attached files, 0 B \u00B7 database 0 B\n"
       "Everything is uploaded."},
      {storageSummaryText(some),
       "16 notes (12 active, 3 archived, 1 in Trash) \u00B7 7 tasks\n"
       "4 attached files, 1.1 MB \u00B7 database 1.5 KB\n"
       "1 changes waiting to upload."},
      {storageSummaryText(many).substr(storageSummaryText(many).rfind('\n') + 1),
       "2 changes waiting to upload."},
      {deviceTitle(dated), "Desk (this device)"},
      {deviceTitle(old), "Laptop"},
      {deviceSubtitle(dated), "Signed in Mon, Jan 5 \u00B7 last active Mon, Mar 2"},
      {deviceSubtitle(old),
       "Signed in unknown \u00B7 last active Tue, Feb 10\n"
       "Needs an update before memos can be deleted forever"},
      {deviceSubtitle(unknown), "Signed in unknown \u00B7 last active unknown"},
  };
}

TEST(AccountTextsTest, SizesSummariesAndDeviceLines) {
  // Must be set before formattedTexts() runs, because the dates are formatted while the table is
  // built.
  testing::ScopedZone zone("UTC0");
  for (const auto& [shown, expected] : formattedTexts()) EXPECT_EQ(shown, expected);
}

TEST(AccountTextsTest, StayEnglishWithADecimalDotUnderAGermanLocale) {
  testing::ScopedZone zone("UTC0");
  // Held in a local so that the German locale stays in force until the test ends; an empty result
  // means it could not be set up.
  auto german = testing::GermanLocale::activate();
  if (!german) GTEST_SKIP() << "no localedef here";
  // The locale is in force: the C library itself would write "1,5" and "Mo".
  char number[16];
  std::snprintf(number, sizeof number, "%.1f", 1.5);
  ASSERT_STREQ(number, "1,5");
  std::tm monday{};
  monday.tm_wday = 1;
  char day[16];
  std::strftime(day, sizeof day, "%a", &monday);
  ASSERT_STREQ(day, "Mo");
  for (const auto& [shown, expected] : formattedTexts()) EXPECT_EQ(shown, expected);
}

TEST(AccountTextsTest, DatesAreLocalDays) {
  // 23:30 UTC on Monday is 08:30 on Tuesday in Tokyo. The POSIX zone text counts westward, so
  // "JST-9" is nine hours ahead of UTC.
  const sync::SyncDevice late{"d", "Desk", false, at("2026-01-05T23:30:00Z"), std::nullopt, true};
  testing::ScopedZone tokyo("JST-9");
  EXPECT_EQ(deviceSubtitle(late), "Signed in Tue, Jan 6 \u00B7 last active unknown");
}

TEST(AccountTextsTest, FailuresPrintTheirText) {
  const auto printed = [](std::function<void()> raise) {
    try {
      raise();
    } catch (...) {
      // Has to be taken inside the handler, where the exception is still the current one.
      return printedFailure(std::current_exception());
    }
    return std::string("nothing raised");
  };
  EXPECT_EQ(printed([] { throw StateError("No backup slots remain."); }),
            "Bad state: No backup slots remain.");
  EXPECT_EQ(printed([] { throw FormatError("Malformed answer"); }), "Malformed answer");
  // An int is no std::exception, so it ends in the catch-all branch.
  EXPECT_EQ(printed([] { throw 42; }), "Unknown failure");
}

}  // namespace
}  // namespace corvadel::app
