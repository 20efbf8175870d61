// The board's cards carry the memo menu in a real Manager window: a
// secondary click opens it at the pointer, its entries reach the store, and
// while a guarded note action runs a secondary click opens nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/local_repository.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_engine_fixture.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/store_write_lock.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;

class MemoBoardMenuTest : public testing::ManagerEngineFixture {
 protected:
  void SetUp() override {
    ManagerEngineFixture::SetUp();
    std::filesystem::create_directories(dataDir());
    LocalNoteRepository repository = LocalNoteRepository::open(storePath());
    repository.save(testing_store::newNote("a", "Alpha"));
    repository.save(testing_store::newNote("b", "Beta"));
  }

  // Opens the Manager on the board of All notes.
  void openBoard() {
    openManager();
    ASSERT_FALSE(HasFatalFailure());
    home->screenState().setLayout(ManagerLayout::board);
    ASSERT_TRUE(pumpUntil([&] { return find("board-a") && find("board-b"); }));
    paintFrames(2);
  }
  Gtk::Widget* find(const std::string& name) { return testing::findMappedWidget(window(), name); }
  bool menuOpen() { return find("card-menu") != nullptr; }
  // Waits for the menu, and for its opening transition to end (a click during it is lost).
  bool menuShown() {
    if (!pumpUntil([&] { return menuOpen(); })) return false;
    pumpFor(250ms);
    return true;
  }
  // A real click of `button` at (x, y) of the named widget.
  void clickAt(const std::string& name, double x, double y, int button) {
    Gtk::Widget* widget = find(name);
    ASSERT_TRUE(widget) << name;
    ASSERT_TRUE(testing::movePointer(testing::screenPointOf(*widget, x, y)));
    pumpFor(60ms);
    ASSERT_TRUE(testing::xdotool("click " + std::to_string(button)));
  }
  void clickCentre(const std::string& name) {
    Gtk::Widget* widget = find(name);
    ASSERT_TRUE(widget) << name;
    clickAt(name, widget->get_allocated_width() / 2.0, widget->get_allocated_height() / 2.0, 1);
  }
  LocalNoteMetadata stored(const std::string& id) {
    LocalNoteRepository repository = LocalNoteRepository::open(storePath());
    const auto all = repository.listMetadata();
    const auto found = all.find(id);
    return found == all.end() ? LocalNoteMetadata::defaultValue() : found->second;
  }
};

TEST_F(MemoBoardMenuTest, ASecondaryClickOnACardOpensItsMenuWhoseEntriesReachTheStore) {
  openBoard();
  ASSERT_FALSE(HasFatalFailure());
  clickAt("board-a", 50, 80, 3);
  ASSERT_TRUE(menuShown());
  auto* popover = dynamic_cast<Gtk::Popover*>(find("card-menu"));
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->get_relative_to(), find("board-a"));
  Gdk::Rectangle pointing;
  popover->get_pointing_to(pointing);
  EXPECT_NEAR(pointing.get_x(), 50, 2);
  EXPECT_NEAR(pointing.get_y(), 80, 2);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(find("card-menu-header"))->get_text(), "ALPHA");
  EXPECT_TRUE(find("card-menu-archive"));
  EXPECT_TRUE(find("card-menu-trash"));
  EXPECT_TRUE(dynamic_cast<Gtk::ToggleButton*>(find("card-menu-color-butter"))->get_active());
  std::cout << "board menu: "
            << testing::saveArtifact(testing::captureWindow(window()), testing::artefactFolder("note-actions"),
                                     "board-card-menu")
            << "\n";

  // A swatch closes the menu and paints the paper.
  clickCentre("card-menu-color-sage");
  ASSERT_TRUE(pumpUntil([&] { return !menuOpen(); }));
  ASSERT_TRUE(pumpUntil([&] { return stored("a").color() == "sage" && !state().busyNoteId; }, 10s));
  EXPECT_EQ(toastTexts(state()), std::vector<std::string>{"Paper color set to sage."});

  // Archive from the other card while the store holds its writes back: the
  // action runs, and meanwhile a secondary click opens nothing.
  ASSERT_TRUE(pumpUntil([&] { return find("board-b") != nullptr; }));
  pumpFor(100ms);
  std::optional<testing::StoreWriteLock> lock(std::in_place, storePath());
  clickAt("board-b", 50, 80, 3);
  ASSERT_TRUE(menuShown());
  clickCentre("card-menu-archive");
  ASSERT_TRUE(pumpUntil([&] { return state().busyNoteId == "b"; }));
  EXPECT_FALSE(menuOpen());
  pumpFor(100ms);
  clickAt("board-a", 50, 80, 3);
  pumpFor(300ms);
  EXPECT_FALSE(menuOpen());
  lock.reset();
  ASSERT_TRUE(pumpUntil([&] { return stored("b").status() == LocalNoteStatus::archived && !state().busyNoteId; },
                        20s));
  ASSERT_TRUE(pumpUntil([&] { return !find("board-b") && find("board-a"); }));
  EXPECT_EQ(toastTexts(state()).back(), "Note moved to Archive.");
  EXPECT_EQ(stored("a").status(), LocalNoteStatus::active);

  // Once the action is over the cards' menus open again.
  pumpFor(200ms);
  clickAt("board-a", 50, 80, 3);
  EXPECT_TRUE(menuShown());
  EXPECT_TRUE(testing::xdotool("key Escape"));
  EXPECT_TRUE(pumpUntil([&] { return !menuOpen(); }));
}

}  // namespace
}  // namespace corvadel::manager
