/*
 * Checks the attachment list in two ways: attachmentEntries alone, on plain data, and
 * AttachmentList as real GTK widgets in a shown window. The on-screen tests fill an
 * AttachmentListParams, build the list, hand it to a ShownView and look up parts by the widget
 * names the list sets, so renaming those in the list breaks the lookups here. The callbacks record
 * their calls in local vectors, which are declared before the list so that they outlive it.
 */
#include "app/manager/manager_attachment_list.h"

#include <gtest/gtest.h>

#include "app/manager/attachment_icons.h"
#include "app/manager/manager_empty_state.h"
#include "app/theme/bundled_fonts.h"
#include "platform/glib_executor.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpUntil;

ManagerMemo memoWith(std::string id, std::string title, std::vector<std::string> files) {
  ManagerMemo m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.attachments = std::move(files);
  return m;
}

// Memo b is the filtered case: its one shown name is second in the full list, hence 1. Memo c
// shows the same name twice around a hidden y, so its positions must be 0 and 2, not 0 and 1.
TEST(AttachmentEntries, PositionsCountAmongAllOfTheNotesFiles) {
  const std::vector<ManagerMemo> memos = {memoWith("a", "Trip", {"holiday.JPG", "scan.pdf"}),
                                          memoWith("b", "", {"second.png"}), memoWith("c", "", {"x.png", "x.png"})};
  const std::map<std::string, std::vector<std::string>> all = {
      {"a", {"holiday.JPG", "scan.pdf"}}, {"b", {"first.png", "second.png"}}, {"c", {"x.png", "y", "x.png"}}};
  const auto entries = attachmentEntries(memos, all);
  ASSERT_EQ(entries.size(), 5u);
  const std::pair<std::string, std::size_t> expected[] = {
      {"holiday.JPG", 0}, {"scan.pdf", 1}, {"second.png", 1}, {"x.png", 0}, {"x.png", 2}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].filename, expected[i].first);
    EXPECT_EQ(entries[i].position, expected[i].second) << i;
  }
  // Compares addresses: entry 2 follows the two files of memo a and must point at the caller's own
  // element, not at a copy.
  EXPECT_EQ(entries[2].memo, &memos[1]);
  EXPECT_EQ(attachmentEntries(memos, {})[2].position, 0u) << "without the full list, the shown order";
}

// A loader result without bytes, so no image data is needed; what counts is that the request was
// made.
Task<ThumbnailBytes> nothing() { co_return std::nullopt; }

TEST(AttachmentListOnScreen, RowsThumbnailRequestsAndOpening) {
  corvadel::testing::ensureGtk();
  theme::registerBundledFonts();
  platform::GlibExecutor executor;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  std::vector<std::pair<std::string, std::size_t>> requests;
  std::vector<std::string> opened;
  AttachmentListParams p;
  // The title of b is a single space, which must count as untitled in the subtitle check below.
  p.memos = {memoWith("a", "Trip", {"holiday.JPG", "scan.pdf"}), memoWith("b", " ", {"second.png"}),
             memoWith("c", "Misc", {"README", "archive.tar.gz", "logo.svg"})};
  // With c left out, its three rows fall back to the shown order and are named c-0, c-1 and c-2.
  p.allNames = {{"a", {"holiday.JPG", "scan.pdf"}}, {"b", {"first.png", "second.png"}}};
  p.onOpen = [&](const std::string& id) { opened.push_back(id); };
  p.loadThumbnail = [&](const std::string& id, std::size_t position) {
    requests.emplace_back(id, position);
    return nothing();
  };
  AttachmentList list(t, 1.0, executor, p);
  corvadel::testing::ShownView w(list, 460, 480, t.colors.surface);
  ASSERT_TRUE(pumpUntil([&] { return requests.size() == 2; }));
  // Waiting for two requests would not notice a third, so the loop runs on for a while before the
  // exact comparison.
  corvadel::testing::pumpFor(200ms);
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::size_t>>{{"a", 0}, {"b", 1}}))
      << "only image files ask, each at its place among all the note's files";
  for (const char* row : {"attachment-row-a-0", "attachment-row-a-1", "attachment-row-b-1", "attachment-row-c-0",
                          "attachment-row-c-1", "attachment-row-c-2"}) {
    EXPECT_TRUE(w.has(row)) << row;
  }
  auto thumb = [&](const std::string& name) -> AttachmentThumbnail& {
    // The reference form of dynamic_cast throws on a wrong type, so a part of another class fails
    // the test instead of giving a null pointer.
    return dynamic_cast<AttachmentThumbnail&>(w.part(name));
  };
  EXPECT_TRUE(thumb("attachment-thumb-a-0-holiday.JPG").loaderCalled());
  EXPECT_FALSE(thumb("attachment-thumb-a-1-scan.pdf").loaderCalled());
  EXPECT_EQ(thumb("attachment-thumb-a-1-scan.pdf").iconName(), attachmentIconName(AttachmentIconKind::pdf));
  EXPECT_EQ(thumb("attachment-thumb-c-0-README").iconName(), attachmentIconName(AttachmentIconKind::plainFile));
  EXPECT_EQ(thumb("attachment-thumb-c-1-archive.tar.gz").iconName(),
            attachmentIconName(AttachmentIconKind::compressed));
  EXPECT_EQ(thumb("attachment-thumb-c-2-logo.svg").iconName(), attachmentIconName(AttachmentIconKind::image));
  EXPECT_FALSE(thumb("attachment-thumb-c-2-logo.svg").loaderCalled()) << "an svg gets no thumbnail";

  // Each row has a label of this same name, so the search starts at the row's own tile.
  auto subtitle = [&](const std::string& row) {
    return static_cast<Gtk::Label*>(corvadel::testing::findMappedWidget(w.part(row), "attachment-memo"))->get_text();
  };
  EXPECT_EQ(subtitle("attachment-row-a-0"), "In Trip");
  EXPECT_EQ(subtitle("attachment-row-b-1"), "In Untitled memo");
  w.capture(corvadel::testing::artefactFolder("manager-views"), "attachment-list");

  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("attachment-row-b-1")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("attachment-row-c-2")));
  EXPECT_TRUE(pumpUntil([&] { return opened.size() == 2; }));
  // onOpen gets the memo's id without the position, so the clicks on b-1 and c-2 yield b and c.
  EXPECT_EQ(opened, (std::vector<std::string>{"b", "c"}));
}

TEST(AttachmentListOnScreen, NoFilesShowsTheEmptyPanel) {
  corvadel::testing::ensureGtk();
  platform::GlibExecutor executor;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  AttachmentListParams p;
  // The memo is there but has no files: the panel depends on the entries being empty, not on the
  // memos.
  p.memos = {memoWith("a", "Trip", {})};
  ManagerEmptyStateParams empty;
  empty.kind = ManagerEmptyKind::attachmentSearch;
  empty.query = "zzz";
  p.emptyState = Gtk::make_managed<ManagerEmptyState>(t, 1.0, empty);
  AttachmentList list(t, 1.0, executor, p);
  corvadel::testing::ShownView w(list, 460, 360, t.colors.surface);
  EXPECT_EQ(w.textOf("empty-title"), "No files match \u201Czzz\u201D");
  EXPECT_FALSE(w.has("attachment-row-a-0"));
}

}  // namespace
}  // namespace corvadel::manager
