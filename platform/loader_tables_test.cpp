#include "platform/loader_tables.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>

namespace corvadel::platform {
namespace {

// How many pages of `range` are mapped into this process now.
std::size_t presentPages(PageRange range) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::size_t present = 0;
  for (std::uintptr_t at = range.from; at < range.to; at += page) {
    std::uint64_t entry = 0;
    if (pread(fd, &entry, sizeof entry, static_cast<off_t>(at / page * sizeof entry)) == sizeof entry &&
        (entry >> 63) != 0) {
      ++present;
    }
  }
  close(fd);
  return present;
}

TEST(LoaderTablesTest, ALibrarysRelocationPagesAreUnmappedAndTheLibraryGoesOnWorking) {
  // GTK's table is large and read-only: what the Manager's own library has.
  const void* inGtk = reinterpret_cast<const void*>(&gtk_widget_get_type);
  const std::optional<PageRange> pages = relocationTablePages(inGtk);
  ASSERT_TRUE(pages);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(pages->from % page, 0u);
  EXPECT_EQ(pages->to % page, 0u);
  ASSERT_GT(pages->to, pages->from);
  // Read back in, should the kernel have reclaimed any of them since the load.
  std::uint8_t sum = 0;
  for (std::uintptr_t at = pages->from; at < pages->to; at += page) {
    sum ^= *reinterpret_cast<volatile const std::uint8_t*>(at);
  }
  (void)sum;
  EXPECT_EQ(presentPages(*pages), (pages->to - pages->from) / page);

  EXPECT_EQ(releaseRelocationTable(inGtk), pages->to - pages->from);
  EXPECT_EQ(presentPages(*pages), 0u);
  EXPECT_STREQ(g_type_name(gtk_widget_get_type()), "GtkWidget");
  EXPECT_STREQ(g_type_name(gtk_label_get_type()), "GtkLabel");
}

TEST(LoaderTablesTest, AnAddressOfNoLoadedObjectReleasesNothing) {
  int onTheStack = 0;
  EXPECT_FALSE(relocationTablePages(&onTheStack));
  EXPECT_EQ(releaseRelocationTable(&onTheStack), 0u);
  EXPECT_EQ(releaseRelocationTable(nullptr), 0u);
}

}  // namespace
}  // namespace corvadel::platform
