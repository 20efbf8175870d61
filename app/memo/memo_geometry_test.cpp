/*
 * Checks the store against real files in a temporary directory: the file's name and exact text,
 * what the reader accepts, what the writer refuses, and the order of queued operations. Most tests
 * use the synchronous calls directly. The last one drives the tasks through a manual executor,
 * which is run until a given task completes.
 */
#include "app/memo/memo_geometry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/support/errors.h"
#include "testing/core/files.h"
#include "testing/core/temp_dir.h"
#include "testing/core/test_loop.h"

namespace corvadel::memo {
namespace {

namespace fs = std::filesystem;
using platform::Rect;

// Gives each test its own directory, executor and store for the note "note-1".
class MemoGeometryTest : public ::testing::Test {
 protected:
  // Names are sorted because a directory is listed in no fixed order. The folder must exist, or
  // the iterator throws, so call this after a write.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp.path() / "window_geometry")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir temp;
  ManualExecutor executor;
  // Declared last because its initialiser uses the two members above; it is also destroyed before
  // them.
  MemoGeometryStore store{temp.path().string(), "note-1", executor};
};

TEST_F(MemoGeometryTest, TheFileIsNamedByTheDigestOfTheNoteId) {
  // SHA-256 of "note-1".
  EXPECT_EQ(store.file(), temp.path() / "window_geometry" /
                              "ea503d892f34f0298079b79d21a57e4addd3ede7d0f2e7d608473f7d028fbd92.json");
}

// Compares the whole text, so a change in key order, spacing or number format fails here. Whole
// numbers are expected with a fraction, as in 100.0, since the fields are doubles.
TEST_F(MemoGeometryTest, WritesTheCompactFormWithFractions) {
  store.writeNow({100, 50, 320, 280}, Rect{0, 0, 1920, 1080});
  EXPECT_EQ(testing::readAll(store.file()),
            R"({"version":1,"note_id":"note-1","x":100.0,"y":50.0,"width":320.0,"height":280.0,)"
            R"("area":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0}})");
  // 240 x 160 is the smallest size allowed, which shows that both limits are inclusive. Without an
  // area the key is left out, and nothing of the first write's area remains.
  store.writeNow({-12.5, 7, 240, 160}, std::nullopt);
  EXPECT_EQ(testing::readAll(store.file()),
            R"({"version":1,"note_id":"note-1","x":-12.5,"y":7.0,"width":240.0,"height":160.0})");
  // A single entry shows that neither write left its temporary file behind.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{store.file().filename().string()});
  EXPECT_EQ(store.readPlacementNow(), (MemoPlacement{{-12.5, 7, 240, 160}, std::nullopt}));
}

TEST_F(MemoGeometryTest, ReadsOnlyThisNotesWellFormedFile) {
  const std::string area = R"("area":{"x":1920,"y":0,"width":1920,"height":1080})";
  // Builds a file's text around a fixed x of 10 and y of 20, so a case varies only the part it is
  // about. The tail brings its own leading comma, which lets it be empty.
  auto file = [](const std::string& head, const std::string& size, const std::string& tail) {
    return "{" + head + R"(,"x":10,"y":20,)" + size + tail + "}";
  };
  const std::string us = R"("version":1,"note_id":"note-1")";
  const std::string size = R"("width":320,"height":280)";
  struct Case {
    const char* name;
    std::string text;
    std::optional<MemoPlacement> expected;
  };
  const MemoPlacement withArea{{10, 20, 320, 280}, Rect{1920, 0, 1920, 1080}};
  const MemoPlacement bare{{10, 20, 320, 280}, std::nullopt};
  // Sizes are tried on both sides of a limit: 239 and 10001 fail as widths, while 240 passes as a
  // width and 10000 as a height. Faults in the area cost only the area; faults elsewhere cost the
  // whole answer.
  const std::vector<Case> cases = {
      {"integers and an area", file(us, size, "," + area), withArea},
      {"version 1.0 counts as 1", file(R"("version":1.0,"note_id":"note-1")", size, ""), bare},
      {"another note's file", file(R"("version":1,"note_id":"note-2")", size, ""), std::nullopt},
      {"version 2", file(R"("version":2,"note_id":"note-1")", size, ""), std::nullopt},
      {"version as text", file(R"("version":"1","note_id":"note-1")", size, ""), std::nullopt},
      {"no note id", file(R"("version":1)", size, ""), std::nullopt},
      {"width 239", file(us, R"("width":239,"height":280)", ""), std::nullopt},
      {"width 10001", file(us, R"("width":10001,"height":280)", ""), std::nullopt},
      {"height 159", file(us, R"("width":320,"height":159)", ""), std::nullopt},
      {"width 240 and height 10000", file(us, R"("width":240,"height":10000)", ""),
       MemoPlacement{{10, 20, 240, 10000}, std::nullopt}},
      {"a size as text", file(us, R"("width":"320","height":280)", ""), std::nullopt},
      {"a 0-wide area is dropped, the bounds stay",
       file(us, size, R"(,"area":{"x":0,"y":0,"width":0,"height":1080})"), bare},
      {"an area with a missing edge is dropped", file(us, size, R"(,"area":{"x":0,"y":0,"width":10})"), bare},
      {"an area that is no object is dropped", file(us, size, R"(,"area":[0,0,1920,1080])"), bare},
      {"malformed JSON", "{\"version\":1,", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"not UTF-8", "{\"version\":1,\"note_id\":\"\xff\"}", std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing has been written through the store in this test, so the folder has to be made here.
    fs::create_directories(store.file().parent_path());
    testing::writeAll(store.file(), c.text);
    EXPECT_EQ(store.readPlacementNow(), c.expected);
  }
  fs::remove(store.file());
  EXPECT_EQ(store.readPlacementNow(), std::nullopt);
  // A folder where the file should be cannot be read: none, not a failure.
  fs::create_directories(store.file());
  EXPECT_EQ(store.readPlacementNow(), std::nullopt);
}

TEST_F(MemoGeometryTest, RefusesBoundsAMemoCannotHaveAndKeepsTheOldFile) {
  store.writeNow({1, 2, 320, 280}, std::nullopt);
  const std::string before = testing::readAll(store.file());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each rectangle breaks one rule. 239.5 and 159.9 lie just under the minimums, so a check that
  // rounded first would let them through. The infinite height exceeds the minimum and is refused
  // only for not being finite.
  const std::vector<Rect> refused = {
      {0, 0, 239.5, 280}, {0, 0, 320, 159.9}, {nan, 0, 320, 280}, {0, inf, 320, 280}, {0, 0, nan, 280},
      {0, 0, 320, inf}};
  for (const Rect& bounds : refused) {
    try {
      store.writeNow(bounds, Rect{0, 0, 1920, 1080});
      // Records the failure without leaving the loop, so the remaining rectangles are still tried.
      ADD_FAILURE() << "written: " << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height;
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "Invalid memo window bounds");
    }
  }
  EXPECT_EQ(testing::readAll(store.file()), before);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{store.file().filename().string()});
  // The writer has no upper limit; the reader has.
  store.writeNow({0, 0, 12000, 280}, std::nullopt);
  // 12000 is over the reader's limit of 10000, so a write that succeeded reads back as none.
  EXPECT_EQ(store.readPlacementNow(), std::nullopt);
}

TEST_F(MemoGeometryTest, AFailedWriteRemovesItsTemporaryFile) {
  store.writeNow({1, 2, 320, 280}, std::nullopt);
  const std::string before = testing::readAll(store.file());
  // Repeats the name that writeNow builds; if that changes, the checks below would look at the
  // wrong file. The local name hides the fixture's directory.
  const fs::path temp = store.file().string() + "." + std::to_string(::getpid()) + ".tmp";
  // A folder in the target's place makes the rename fail after the temporary file was written.
  fs::remove(store.file());
  // The file had to be removed first, as no folder can be created where a file stands.
  fs::create_directories(store.file() / "occupied");
  EXPECT_THROW(store.writeNow({5, 6, 320, 280}, std::nullopt), std::system_error);
  EXPECT_FALSE(fs::exists(temp));
  fs::remove_all(store.file());
  testing::writeAll(store.file(), before);
  // A stale temporary file of this process is replaced, not a reason to fail.
  testing::writeAll(temp, "stale");
  store.writeNow({5, 6, 320, 280}, std::nullopt);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(store.readPlacementNow(), (MemoPlacement{{5, 6, 320, 280}, std::nullopt}));
}

TEST_F(MemoGeometryTest, OneWindowsWritesLandInOrderOffTheMainThread) {
  // Started together, each write still waits for the one queued before it.
  for (int i = 0; i < 20; ++i) spawn(executor, store.write({double(i), 0, 320, 280}, std::nullopt));
  // The read is queued behind the twenty writes, so it must see the last one, with x = 19.
  EXPECT_EQ(runUntilComplete(executor, store.readPlacement()), (MemoPlacement{{19, 0, 320, 280}, std::nullopt}));

  // 100 x 100 is below the minimum, so this write fails inside its job. The next write is asked
  // for before that failure is collected, which shows that a failed job does not hold up the
  // queue.
  auto refused = store.write({0, 0, 100, 100}, std::nullopt);
  auto after = store.write({7, 0, 320, 280}, std::nullopt);
  // The writer's exception reaches whoever waits for the task, with its type kept.
  EXPECT_THROW(runUntilComplete(executor, std::move(refused)), FormatError);
  runUntilComplete(executor, std::move(after));
  EXPECT_EQ(runUntilComplete(executor, store.readPlacement()), (MemoPlacement{{7, 0, 320, 280}, std::nullopt}));
}

}  // namespace
}  // namespace corvadel::memo
