/*
 * Opens a real window with the toast column laid over a blank background, drives toasts through
 * the controller's own methods and checks the outcome from widget allocations. ToastHost owns the
 * controller, the window and the column. Layout and fades run on the main loop, so the test pumps
 * it until a condition holds before it measures anything. One test carries the same host through
 * the wide window, the narrow one and the Undo press, so each stage starts with the toasts the
 * stage before left up.
 */
#include "app/manager/manager_toasts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/theme/bundled_fonts.h"
#include "platform/glib_executor.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::pumpFor;
using corvadel::testing::pumpUntil;

const auto kFolder = corvadel::testing::artefactFolder("note-actions");

// Translates the widget's own origin into root's coordinates, so widgets nested at different
// depths can be compared.
Gdk::Rectangle placeIn(Gtk::Widget& widget, Gtk::Widget& root) {
  int x = 0, y = 0;
  widget.translate_coordinates(root, 0, 0, x, y);
  return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

// The controller without a store, its toasts on the overlay of a window as
// the Manager's root view lays them.
struct ToastHost {
  ToastHost(int width, int height)
      : ready((corvadel::testing::ensureGtk(), theme::registerBundledFonts(), true)),
        tokens(theme::memoTokensSoftLight()),
        executor(g_main_context_default()),
        home(services()),
        toasts(home, tokens, 1.0) {
    // The size request gives the empty drawing area an extent, which also becomes the least size
    // the window can take.
    background.set_size_request(width, height);
    overlay.add(background);
    overlay.add_overlay(toasts);
    window.add(overlay);
    window.set_default_size(width, height);
    window.move(60, 40);
    // show_all passes over the column, which sets no_show_all, so it stays hidden until a toast
    // arrives.
    window.show_all();
    EXPECT_TRUE(pumpUntil([&] { return window.get_mapped() && corvadel::testing::isViewable(corvadel::testing::xidOf(window)); }));
  }
  // remove() on a Bin takes out its single main child, here the background. The column is an
  // overlay child and goes with its own destructor, which runs first because it is the last
  // member.
  ~ToastHost() {
    overlay.remove();
    window.remove();
  }
  // Called while home is being initialised; the executor whose address it takes is declared
  // earlier and so already exists.
  ProductionHomeServices services() {
    ProductionHomeServices s;
    s.executor = &executor;
    return s;
  }
  // Null when no such widget is mapped, which lets the test wait for a toast to go as well as to
  // appear.
  Gtk::Widget* find(const std::string& name) { return corvadel::testing::findMappedWidget(window, name); }

  // Members initialise in this order: GTK and the fonts must be ready before any widget is built,
  // and the column borrows home and tokens, so it comes last and is destroyed first.
  bool ready;
  theme::MemoTokens tokens;
  platform::GlibExecutor executor;
  ProductionHomeState home;
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::DrawingArea background;
  ManagerToastOverlay toasts;
};

TEST(ManagerToastsOnScreen, ToastsStackAtTheBottomCentreOldestOnTop) {
  ToastHost host(1000, 600);
  EXPECT_FALSE(host.toasts.get_visible()) << "no toasts: no column";
  const std::int64_t first = host.home._showToast("Note moved to Archive.", [] () -> Task<void> { co_return; });
  const std::int64_t second = host.home._showToast(
      "Paper color set to sage. A longer notice wraps inside the column rather than running past its 560 "
      "logical pixels of width, however long it grows.");
  // The column packs toasts in list order, so the older one is already there once the newer is
  // mapped.
  ASSERT_TRUE(pumpUntil([&] { return host.find("manager-toast-" + std::to_string(second)) != nullptr; }));
  pumpFor(400ms);  // the fade-in
  Gtk::Widget& older = *host.find("manager-toast-" + std::to_string(first));
  Gtk::Widget& newer = *host.find("manager-toast-" + std::to_string(second));
  const Gdk::Rectangle column = placeIn(host.toasts, host.window);
  const Gdk::Rectangle top = placeIn(older, host.window);
  const Gdk::Rectangle bottom = placeIn(newer, host.window);
  const int windowWidth = host.window.get_allocated_width();
  const int windowHeight = host.window.get_allocated_height();
  EXPECT_LE(column.get_width(), kToastColumnWidth);
  // The window leaves 1000 - 2 * 24 = 952, so the cap of 560 decides the width, not the margins.
  EXPECT_EQ(column.get_width(), kToastColumnWidth) << "the long toast fills the column";
  EXPECT_NEAR(column.get_x() + column.get_width() / 2.0, windowWidth / 2.0, 1.0);
  EXPECT_EQ(column.get_y() + column.get_height(), windowHeight - kToastBottomMargin);
  EXPECT_LT(top.get_y(), bottom.get_y()) << "the older toast is on top";
  // Each card has a bottom margin of 6, which its allocated height leaves out, hence at least
  // rather than equal.
  EXPECT_GE(bottom.get_y(), top.get_y() + top.get_height());
  EXPECT_TRUE(host.find("manager-toast-undo")) << "the Undo toast has its button";
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(host.window), kFolder, "two-toasts");

  // A narrow window keeps 24 at each side.
  host.window.resize(420, 600);
  // The earlier request of 1000 would keep the window from getting narrower, so it has to shrink
  // too.
  host.background.set_size_request(420, 600);
  ASSERT_TRUE(pumpUntil([&] { return host.window.get_allocated_width() == 420; }));
  pumpFor(200ms);
  const Gdk::Rectangle narrow = placeIn(host.toasts, host.window);
  EXPECT_EQ(narrow.get_x(), kToastSideMargin);
  // 420 - 48 = 372, below the cap of 560, so here the margins decide the width.
  EXPECT_EQ(narrow.get_width(), 420 - 2 * kToastSideMargin);

  // Undo dismisses its toast first, then runs the callback.
  host.home._dismissToast(second);
  std::vector<std::string> seen;
  // Takes pointers as parameters and captures nothing: parameters are copied into the coroutine
  // frame, while captures would stay in the lambda object.
  auto record = [](std::vector<std::string>* out, ProductionHomeState* home) -> Task<void> {
    // The first toast is still up, so the list holds two with the third and one once the third is
    // dismissed.
    out->push_back(home->toasts.size() == 1 ? "dismissed first" : "still shown");
    co_return;
  };
  const std::int64_t third = host.home._showToast("Note moved to Trash.", [&seen, &host, record] {
    return record(&seen, &host.home);
  });
  ASSERT_TRUE(pumpUntil([&] { return host.find("manager-toast-" + std::to_string(third)) != nullptr; }));
  pumpFor(300ms);
  std::vector<Gtk::Widget*> undos;
  Gtk::Widget& toast = *host.find("manager-toast-" + std::to_string(third));
  // Searched inside this toast because the first one has an Undo button of the same name.
  Gtk::Widget* undo = corvadel::testing::findMappedWidget(toast, "manager-toast-undo");
  ASSERT_NE(undo, nullptr);
  corvadel::testing::clickWidget(*undo);
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"dismissed first"});
  EXPECT_TRUE(pumpUntil([&] { return !host.find("manager-toast-" + std::to_string(third)); }));
  // This was the last toast, so the list is now empty and the column must hide.
  host.home._dismissToast(first);
  EXPECT_TRUE(pumpUntil([&] { return !host.toasts.get_visible(); }));
}

}  // namespace
}  // namespace corvadel::manager
