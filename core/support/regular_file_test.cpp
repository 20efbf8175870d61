/*
 * Checks which entries readRegularFile reads and which failed step and errno it reports for the
 * others. One test fills a temporary folder with files, links, a FIFO and a folder, then runs a
 * table of cases over it, since the outcome depends on both the entry and the way a final link is
 * treated.
 */
#include "core/support/regular_file.h"

#include <cerrno>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/core/files.h"
#include "testing/core/temp_dir.h"

namespace corvadel {
namespace {

namespace fs = std::filesystem;
using Step = RegularFileRead::Step;

TEST(RegularFile, ReadsOnlyARegularFileWithinItsLimit) {
  testing::TempDir dir;
  testing::writeAll(dir / "small.json", "{}");
  // One byte over the 1024 that the table reads with, so the size taken from fstat already gives
  // EFBIG.
  testing::writeAll(dir / "large.json", std::string(1025, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  fs::create_symlink(dir / "small.json", dir / "link.json");
  fs::create_directory(dir / "folder.json");

  struct Case {
    const char* name;
    FinalLink link;
    Step step;
    int error;
  };
  const Case cases[] = {
      {"small.json", FinalLink::refuse, Step::none, 0},
      {"link.json", FinalLink::follow, Step::none, 0},
      {"link.json", FinalLink::refuse, Step::open, ELOOP},
      {"missing.json", FinalLink::follow, Step::open, ENOENT},
      // Neither waits for a writer nor reads without end.
      {"fifo.json", FinalLink::follow, Step::open, EINVAL},
      {"zero.json", FinalLink::follow, Step::open, EINVAL},
      {"zero.json", FinalLink::refuse, Step::open, ELOOP},
      {"folder.json", FinalLink::follow, Step::open, EISDIR},
      {"large.json", FinalLink::follow, Step::read, EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.link == FinalLink::follow ? " followed" : " not followed"));
    const RegularFileRead read = readRegularFile(dir / c.name, 1024, c.link);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.failedStep, c.step);
    EXPECT_EQ(read.bytes, c.error == 0 ? "{}" : "");
  }
  // The limit is inclusive: 1025 bytes against a limit of 1025 pass both size checks.
  EXPECT_EQ(readRegularFile(dir / "large.json", 1025, FinalLink::follow).bytes.size(), 1025u);
}

}  // namespace
}  // namespace corvadel
