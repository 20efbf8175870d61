/*
 * Pins down how appearance settings are read, written, copied and stored, from single JSON values
 * up to the asynchronous store. The reader table works on parsed values; later tests put real
 * files in a temporary folder, since damaged content must give the defaults while an unreadable
 * file must raise. The store test then drives the same reading and writing through tasks. One test
 * lowers a process-wide limit and ignores a signal, so it puts both back before its outcome is
 * checked.
 */
#include "app/settings/appearance_preferences.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "app/settings/settings_file.h"
#include "core/support/errors.h"
#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::settings {
namespace {

namespace fs = std::filesystem;
using corvadel::testing::readAll;
using corvadel::testing::writeAll;
using theme::MemoStyle;
using theme::NoteColor;
using Changes = AppearancePreferences::Changes;

// The exact text of the defaults, key order and "1.0" included; a reordered or renamed key in
// toJson breaks the comparisons with it.
const char* kDefaultText =
    R"({"version":1,"style":"soft","themeMode":"system","remindersEnabled":true,"textScale":1.0,)"
    R"("defaultColor":"butter","highContrast":false,"continueLists":true,"pasteKeepsFormatting":false,)"
    R"("plainClickOpensLinks":false,"keepInTray":false,"checkForUpdates":true})";

TEST(AppearancePreferencesTest, ReaderTable) {
  const AppearancePreferences d;
  struct Case {
    const char* json;
    std::optional<AppearancePreferences> expected;  // absent: raises `error`
    const char* error = nullptr;
  };
  // The smallest accepted record. `with` adds keys to it, so each such case depends on the added
  // keys alone.
  const std::string ok = R"("version":1,"style":"soft","themeMode":"system")";
  auto with = [&](const std::string& extra) { return "{" + ok + "," + extra + "}"; };
  // A wrong shape or version is reported before the choices are looked at, so version 2 with a
  // valid style gives the settings error. The scale cases step through the clamp: 2 gives 1.3, 0.5
  // gives 0.9 and 1.15 stays. The last case repeats "version", which Json::parse accepts, beside
  // an unknown key that is ignored.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"{}", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {"[1]", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {R"({"version":2,"style":"soft","themeMode":"dark"})", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {R"({"version":"1","style":"soft","themeMode":"dark"})", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {R"({"version":true,"style":"soft","themeMode":"dark"})", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {R"({"style":"soft","themeMode":"dark"})", {nullptr, std::nullopt, "Invalid appearance settings"}},
      {R"({"version":1,"style":"Soft","themeMode":"dark","keepInTray":true})",
       {nullptr, std::nullopt, "Invalid appearance choice"}},
      {R"({"version":1,"style":"soft","keepInTray":true})", {nullptr, std::nullopt, "Invalid appearance choice"}},
      {R"({"version":1,"style":"soft","themeMode":null})", {nullptr, std::nullopt, "Invalid appearance choice"}},
      {R"({"version":1,"style":1,"themeMode":"dark"})", {nullptr, std::nullopt, "Invalid appearance choice"}},
      {R"({"version":1,"style":"soft","themeMode":"dark"})", {nullptr, d.copyWith({.themeMode = ThemeChoice::dark})}},
      {R"({"version":1.0,"style":"signature","themeMode":"light"})",
       {nullptr, d.copyWith({.style = MemoStyle::signature, .themeMode = ThemeChoice::light})}},
      {with(R"("textScale":2)"), {nullptr, d.copyWith({.textScale = 1.3})}},
      {with(R"("textScale":0.5)"), {nullptr, d.copyWith({.textScale = 0.9})}},
      {with(R"("textScale":1)"), {nullptr, d}},
      {with(R"("textScale":1.15)"), {nullptr, d.copyWith({.textScale = 1.15})}},
      {with(R"("textScale":"1.2")"), {nullptr, d}},
      {with(R"("defaultColor":"rose")"), {nullptr, d}},
      {with(R"("defaultColor":"Sky")"), {nullptr, d}},
      {with(R"("defaultColor":"sky")"), {nullptr, d.copyWith({.defaultColor = NoteColor::sky})}},
      {with(R"("remindersEnabled":"off","continueLists":null,"checkForUpdates":0)"), {nullptr, d}},
      {with(R"("remindersEnabled":false,"continueLists":false,"checkForUpdates":false)"),
       {nullptr, d.copyWith({.remindersEnabled = false, .continueLists = false, .checkForUpdates = false})}},
      {with(R"("keepInTray":1,"highContrast":"true","pasteKeepsFormatting":null)"), {nullptr, d}},
      {with(R"("keepInTray":true,"highContrast":true,"pasteKeepsFormatting":true,"plainClickOpensLinks":true)"),
       {nullptr, d.copyWith({.highContrast = true,
                             .pasteKeepsFormatting = true,
                             .plainClickOpensLinks = true,
                             .keepInTray = true})}},
      {with(R"("somethingElse":[1,2],"version":1)"), {nullptr, d}},
  };
  for (const auto& [json, c] : cases) {
    SCOPED_TRACE(json);
    const Json value = Json::parse(json);
    if (c.expected) {
      EXPECT_EQ(AppearancePreferences::fromJson(value), *c.expected);
    } else {
      // A try block rather than EXPECT_THROW, because the message tells the two FormatErrors
      // apart. Another exception type is not caught here and fails the test by itself.
      try {
        AppearancePreferences::fromJson(value);
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(AppearancePreferencesTest, WritesTheDefaultsExactlyAndRoundTrips) {
  EXPECT_EQ(writeCompact(AppearancePreferences::defaults().toJson()), kDefaultText);

  testing::TempDir dir;
  // The folder "nested" does not exist yet, so the write has to create it.
  const fs::path file = dir.path() / "nested" / "appearance.json";
  // Every field differs from its default, so one dropped while writing or reading comes back as
  // the default and breaks the comparison. 1.15 lies within the clamp range and survives
  // unchanged.
  const AppearancePreferences p = AppearancePreferences().copyWith({.style = MemoStyle::signature,
                                                                    .themeMode = ThemeChoice::dark,
                                                                    .remindersEnabled = false,
                                                                    .textScale = 1.15,
                                                                    .defaultColor = NoteColor::lilac,
                                                                    .highContrast = true,
                                                                    .continueLists = false,
                                                                    .pasteKeepsFormatting = true,
                                                                    .plainClickOpensLinks = true,
                                                                    .keepInTray = true,
                                                                    .checkForUpdates = false});
  writeAppearanceFile(file, p);
  EXPECT_EQ(readAll(file),
            R"({"version":1,"style":"signature","themeMode":"dark","remindersEnabled":false,"textScale":1.15,)"
            R"("defaultColor":"lilac","highContrast":true,"continueLists":false,"pasteKeepsFormatting":true,)"
            R"("plainClickOpensLinks":true,"keepInTray":true,"checkForUpdates":false})");
  EXPECT_EQ(readAppearanceFile(file), p);

  // This text is two characters shorter than the one it replaces, so leftovers of the old file
  // would show at the end.
  writeAppearanceFile(file, AppearancePreferences::defaults());
  EXPECT_EQ(readAll(file), kDefaultText);
  EXPECT_EQ(readAppearanceFile(file), AppearancePreferences::defaults());
}

TEST(AppearancePreferencesTest, LoadClassification) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "appearance.json";
  const AppearancePreferences dark = AppearancePreferences().copyWith({.themeMode = ThemeChoice::dark});

  // Missing, malformed or invalid records: the defaults, silently.
  EXPECT_EQ(readAppearanceFile(file), AppearancePreferences::defaults());
  // The first three fail while parsing, the others in fromJson: not an object, no version, wrong
  // version, unknown style. Both routes end in the same catch.
  for (const char* text : {"", "{", "not json", "[1,2]", "{}", R"({"version":2,"style":"soft","themeMode":"dark"})",
                           R"({"version":1,"style":"Soft","themeMode":"dark"})"}) {
    SCOPED_TRACE(text);
    writeAll(file, text);
    EXPECT_EQ(readAppearanceFile(file), AppearancePreferences::defaults());
  }
  writeAll(file, R"({"version":1,"style":"soft","themeMode":"dark"})");
  EXPECT_EQ(readAppearanceFile(file), dark);

  // Bytes that are not UTF-8 are a file error, even inside otherwise valid JSON.
  writeAll(file, "{\"version\":1,\"style\":\"soft\",\"themeMode\":\"dark\",\"x\":\"\xff\"}");
  // The bad byte sits in the value of a key that fromJson does not look up, so the whole text is
  // checked and not just the fields in use.
  try {
    readAppearanceFile(file);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
    EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos);
  }

  // A folder in place of the file cannot be read.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_THROW(readAppearanceFile(file), fs::filesystem_error);

  // Neither a FIFO (that would wait for a writer forever), nor a link to a
  // device (that would feed bytes without end), nor a file past the cap.
  fs::remove(file);
  // Nothing opens the other end, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_THROW(readAppearanceFile(file), fs::filesystem_error);
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_THROW(readAppearanceFile(file), fs::filesystem_error);
  fs::remove(file);
  // Trailing spaces are legal JSON, so only the size is wrong here: 47 bytes of record plus a full
  // cap of spaces is 47 over.
  writeAll(file, R"({"version":1,"style":"soft","themeMode":"dark"})" + std::string(settings::kMaxSettingsFileBytes, ' '));
  try {
    readAppearanceFile(file);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::file_too_large));
  }
}

TEST(AppearancePreferencesTest, FailedSaveLeavesTheOldFileByteIdentical) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "appearance.json";
  writeAppearanceFile(file, AppearancePreferences::defaults());
  const std::string before = readAll(file);

  // Files may not grow past 16 bytes: the new text cannot be written (as root, too).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets the
  // write fail with an error the code can report.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is kept in a flag and asserted after the limit is lifted, because the limit also
  // applies to test output sent to a file.
  bool threw = false;
  try {
    writeAppearanceFile(file, AppearancePreferences().copyWith({.keepInTray = true}));
  } catch (const std::exception&) {
    threw = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(threw);
  // Sixteen bytes still fit under the limit, so a save that wrote over the old file in place would
  // leave it cut short.
  EXPECT_EQ(readAll(file), before);
  EXPECT_EQ(readAppearanceFile(file), AppearancePreferences::defaults());

  // A file where the folder should be: creating the folder fails, nothing is written.
  writeAll(dir.path() / "blocker", "x");
  EXPECT_THROW(writeAppearanceFile(dir.path() / "blocker" / "appearance.json", AppearancePreferences()),
               fs::filesystem_error);
  EXPECT_EQ(readAll(dir.path() / "blocker"), "x");
}

TEST(AppearancePreferencesTest, CopyWithEqualityAndHash) {
  const AppearancePreferences d;
  EXPECT_EQ(d.copyWith({}), d);
  const AppearancePreferences scaled = d.copyWith({.textScale = 1.1});
  EXPECT_EQ(scaled.textScale(), 1.1);
  EXPECT_EQ(scaled.copyWith({.textScale = 1.0}), d);
  EXPECT_EQ(d.copyWith({.textScale = 5.0}).textScale(), 5.0);  // not clamped here

  // One change per field, each away from its default, so a field left out of copyWith, operator==
  // or hash fails at its own index.
  const std::vector<Changes> oneEach = {
      {.style = MemoStyle::signature},  {.themeMode = ThemeChoice::light}, {.remindersEnabled = false},
      {.textScale = 1.2},               {.defaultColor = NoteColor::sage}, {.highContrast = true},
      {.continueLists = false},         {.pasteKeepsFormatting = true},    {.plainClickOpensLinks = true},
      {.keepInTray = true},             {.checkForUpdates = false},
  };
  for (size_t i = 0; i < oneEach.size(); ++i) {
    SCOPED_TRACE(i);
    const AppearancePreferences changed = d.copyWith(oneEach[i]);
    EXPECT_NE(changed, d);
    // Equal values built separately must be equal and hash alike. Different hashes are not
    // promised for different values in general; the last check holds for these particular ones.
    EXPECT_EQ(changed, AppearancePreferences().copyWith(oneEach[i]));
    EXPECT_EQ(std::hash<AppearancePreferences>{}(changed), AppearancePreferences().copyWith(oneEach[i]).hash());
    EXPECT_NE(changed.hash(), d.hash());
  }
  EXPECT_EQ(appearanceFileBeside("/data/Corvadel Alpha/notes.db"), fs::path("/data/Corvadel Alpha/appearance.json"));
}

TEST(FileAppearanceStoreTest, LoadsAndSavesOffTheCallingThread) {
  testing::TempDir dir;
  ManualExecutor executor;
  // The "data" folder does not exist, so the first load meets a missing file and the save has to
  // create the folder.
  FileAppearanceStore store(appearanceFileBeside(dir.path() / "data" / "notes.db"), executor);
  EXPECT_EQ(store.path(), dir.path() / "data" / "appearance.json");

  EXPECT_EQ(runUntilComplete(executor, store.load()), AppearancePreferences::defaults());
  const AppearancePreferences p = AppearancePreferences().copyWith({.style = MemoStyle::signature, .textScale = 0.9});
  runUntilComplete(executor, store.save(p));
  EXPECT_EQ(runUntilComplete(executor, store.load()), p);

  // Failures arrive through the task, as the same kind.
  fs::remove(store.path());
  fs::create_directory(store.path());
  EXPECT_THROW(runUntilComplete(executor, store.load()), fs::filesystem_error);
  // system_error is the base of filesystem_error, so this accepts either for the failed save.
  EXPECT_THROW(runUntilComplete(executor, store.save(p)), std::system_error);
  // The executor and the temporary folder are destroyed when the test returns, so background
  // threads have to be finished by then.
  EXPECT_TRUE(waitForBackgroundThreads(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace corvadel::settings
