/*
 * Checks the onboarding state from the inside out: JSON reading, exact JSON output, the file
 * functions, the asynchronous store, and the name and text tables. File tests work in a temporary
 * directory and compare raw file text as well as parsed values, so a change of format shows up
 * even when reading and writing still agree with each other. Error cases compare the exact
 * message, which is what separates a bad state from a bad tips list.
 */
#include "app/onboarding/onboarding_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"
#include "core/support/errors.h"

namespace corvadel::onboarding {
namespace {

namespace fs = std::filesystem;
using corvadel::testing::readAll;
using corvadel::testing::writeAll;

// Feeds fromJson a table of documents. A row with an expected state must parse to it; a row
// without one must raise FormatError with the given message.
TEST(OnboardingStateTest, ReaderTable) {
  const OnboardingState empty;
  struct Case {
    const char* json;
    std::optional<OnboardingState> expected;  // absent: raises `error`
    const char* error = nullptr;
  };
  // Accepted documents come first, among them version 1.0, a missing welcomeId, repeated and
  // unknown tips and an extra key. The rejected ones follow. In dismissedTips the outer braces
  // fill the optional and the inner ones the set.
  const Case cases[] = {
      {R"({"version":1,"setupComplete":true,"welcomeId":null,"dismissedTips":[]})",
       empty.copyWith({.setupComplete = true})},
      {R"({"version":1.0,"setupComplete":false,"dismissedTips":[]})", empty},
      {R"({"version":1,"setupComplete":false,"welcomeId":"","dismissedTips":[]})",
       empty.copyWith({.welcomeId = ""})},
      {R"({"version":1,"setupComplete":true,"welcomeId":"n1","dismissedTips":["listView","listView","rose"],"x":1})",
       empty.copyWith({.setupComplete = true, .welcomeId = "n1", .dismissedTips = {{OnboardingTip::listView}}})},
      {R"({"version":1,"setupComplete":false,"dismissedTips":["status","formatting"]})",
       empty.copyWith({.dismissedTips = {{OnboardingTip::status, OnboardingTip::formatting}}})},
      {R"([])", std::nullopt, "Invalid onboarding state"},
      {R"({})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":2,"setupComplete":true,"dismissedTips":[]})", std::nullopt, "Invalid onboarding state"},
      {R"({"setupComplete":true,"dismissedTips":[]})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":"true","dismissedTips":[]})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"dismissedTips":[]})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":true,"welcomeId":42,"dismissedTips":[]})", std::nullopt,
       "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":true})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":true,"dismissedTips":null})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":true,"dismissedTips":"status"})", std::nullopt, "Invalid onboarding state"},
      {R"({"version":1,"setupComplete":true,"dismissedTips":["status",3]})", std::nullopt,
       "Invalid onboarding tips"},
      {R"({"version":1,"setupComplete":true,"dismissedTips":[null]})", std::nullopt, "Invalid onboarding tips"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the assertions below are shared by the whole table.
    SCOPED_TRACE(c.json);
    // Parsing happens outside the try block, so an error caught there comes from fromJson and not
    // from the JSON text.
    const Json value = Json::parse(c.json);
    if (c.expected) {
      EXPECT_EQ(OnboardingState::fromJson(value), *c.expected);
    } else {
      try {
        OnboardingState::fromJson(value);
        // Without this, a document that is wrongly accepted would pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

// Compares text rather than values, which pins key order, the explicit null and the absence of
// spaces.
TEST(OnboardingStateTest, WritesExactTextWithSortedTips) {
  const OnboardingState complete = OnboardingState().copyWith({.setupComplete = true});
  EXPECT_EQ(writeCompact(complete.toJson()),
            R"({"version":1,"setupComplete":true,"welcomeId":null,"dismissedTips":[]})");
  const OnboardingState tips = OnboardingState().copyWith(
      {.welcomeId = "note-1", .dismissedTips = {{OnboardingTip::status, OnboardingTip::formatting}}});
  EXPECT_EQ(writeCompact(tips.toJson()),
            R"({"version":1,"setupComplete":false,"welcomeId":"note-1","dismissedTips":["formatting","status"]})");
  // The case that proves the sort: enum order would put status before listView, text order puts it
  // after. The two tips above come out the same either way.
  const OnboardingState all = OnboardingState().copyWith(
      {.dismissedTips = {{OnboardingTip::status, OnboardingTip::listView, OnboardingTip::formatting}}});
  EXPECT_EQ(writeCompact(all.toJson()["dismissedTips"]), R"(["formatting","listView","status"])");

  // copyWith cannot take a welcome id away.
  EXPECT_EQ(tips.copyWith({.setupComplete = true}).welcomeId(), "note-1");
  // A present but empty set clears the tips, unlike an absent one, which keeps them.
  EXPECT_EQ(tips.copyWith({.dismissedTips = std::set<OnboardingTip>{}}).dismissedTips().size(), 0u);
}

TEST(OnboardingStateTest, FileLoadRaisesForEveryDamageAndRoundTrips) {
  testing::TempDir dir;
  // The "sub" folder does not exist yet, so the first read meets a missing file and the write
  // below has to create the folder.
  const fs::path file = dir.path() / "sub" / "onboarding.json";
  EXPECT_EQ(readOnboardingFile(file), OnboardingState());

  // The accented letter checks that text outside ASCII is written as plain UTF-8, not as an
  // escape, and survives the round trip.
  const OnboardingState state = OnboardingState().copyWith(
      {.setupComplete = true, .welcomeId = "wélcome", .dismissedTips = {{OnboardingTip::listView}}});
  writeOnboardingFile(file, state);
  EXPECT_EQ(readAll(file), R"({"version":1,"setupComplete":true,"welcomeId":"wélcome","dismissedTips":["listView"]})");
  EXPECT_EQ(readOnboardingFile(file), state);

  // Broken syntax and a well-formed object without dismissedTips must give the same message, since
  // readOnboardingFile passes it to the parser too.
  for (const char* damaged : {"", "{", R"({"version":1,"setupComplete":true})"}) {
    SCOPED_TRACE(damaged);
    writeAll(file, damaged);
    try {
      readOnboardingFile(file);
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid onboarding state");
    }
    EXPECT_EQ(readAll(file), damaged);  // reading never rewrites
  }
  // The byte c3 opens a two-byte UTF-8 sequence, but a quote follows it, so the file is not valid
  // UTF-8. That is reported as a file error, not a format error.
  writeAll(file, "{\"version\":1,\"setupComplete\":true,\"welcomeId\":\"\xc3\",\"dismissedTips\":[]}");
  EXPECT_THROW(readOnboardingFile(file), fs::filesystem_error);
  fs::remove(file);
  // A directory at the file's path exists but cannot be read as a file; it must not be mistaken
  // for a missing file and yield the default state.
  fs::create_directory(file);
  EXPECT_THROW(readOnboardingFile(file), fs::filesystem_error);
  EXPECT_EQ(onboardingFileBeside("/d/notes.db"), fs::path("/d/onboarding.json"));
}

// Drives the store through a hand-run executor: runUntilComplete pumps it until the task, resumed
// from its background thread, is done.
TEST(FileOnboardingStoreTest, LoadsAndSavesOffTheCallingThread) {
  testing::TempDir dir;
  // Declared before the store, which holds a reference to it, so it is destroyed after the store.
  ManualExecutor executor;
  FileOnboardingStore store(onboardingFileBeside(dir.path() / "notes.db"), executor);
  EXPECT_EQ(runUntilComplete(executor, store.load()), OnboardingState());
  const OnboardingState state = OnboardingState().copyWith({.setupComplete = true, .welcomeId = "w"});
  runUntilComplete(executor, store.save(state));
  EXPECT_EQ(runUntilComplete(executor, store.load()), state);
  // Written behind the store's back, to show that load reads the file again and that an error on
  // the background thread reaches the awaiting caller.
  writeAll(store.path(), R"({"version":1,"setupComplete":true,"dismissedTips":[7]})");
  try {
    runUntilComplete(executor, store.load());
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid onboarding tips");
  }
  // Background threads must be finished before `dir` is destroyed at the end of the test.
  EXPECT_TRUE(waitForBackgroundThreads(std::chrono::seconds(5)));
}

TEST(OnboardingVocabularyTest, NamesLabelsAndTexts) {
  // Listed in checklist order, because the loop also compares positions with allWelcomeEvents.
  const std::vector<std::pair<WelcomeEvent, std::pair<const char*, const char*>>> events = {
      {WelcomeEvent::textSelected, {"textSelected", "Select text in a memo"}},
      {WelcomeEvent::memoResized, {"memoResized", "Resize a memo"}},
      {WelcomeEvent::contextMenuOpened, {"contextMenuOpened", "Open a memo menu"}},
      {WelcomeEvent::shortcutUsed, {"shortcutUsed", "Use Ctrl+Shift+N"}},
  };
  // An assertion that stops the test here, as the loop indexes allWelcomeEvents by this table's
  // size.
  ASSERT_EQ(allWelcomeEvents().size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& [event, texts] = events[i];
    EXPECT_EQ(allWelcomeEvents()[i], event);
    EXPECT_EQ(welcomeEventName(event), texts.first);
    EXPECT_EQ(welcomeEventLabel(event), texts.second);
    EXPECT_EQ(welcomeEventByName(texts.first), event);
    EXPECT_EQ(welcomeBlockId(event), std::string("welcome-") + texts.first);
  }
  // Lookup by name is case-sensitive.
  EXPECT_FALSE(welcomeEventByName("TextSelected").has_value());

  EXPECT_EQ(onboardingTipByName("listView"), OnboardingTip::listView);
  EXPECT_EQ(onboardingTipTitle(OnboardingTip::formatting), "Select text to format it");
  EXPECT_EQ(onboardingTipBody(OnboardingTip::status),
            "A colored status needs your attention. Open its details to see what happened.");
  EXPECT_EQ(onboardingTipTitle(OnboardingTip::listView), "List view helps with larger collections");
  EXPECT_EQ(onboardingTipBody(OnboardingTip::listView), "Switch between Grid and List in the Manager at any time.");
}

}  // namespace
}  // namespace corvadel::onboarding
