/*
 * Drives the update views in a real GTK window and checks what a user would see and press. The
 * first two tests put several variants of one view, each built from a different state, into one
 * column, click through the variant that has an offer and look up the parts of the others by
 * widget name. The third sends the release notes through the Manager's dialog host and waits for
 * its answer in a coroutine. Each test also saves a picture to the shared folder.
 */
#include "app/manager/update_views.h"

#include <gtest/gtest.h>

#include "app/manager/manager_dialog_host.h"
#include "app/theme/bundled_fonts.h"
#include "platform/file_dialogs.h"
#include "platform/glib_executor.h"
#include "testing/gtk/glib_loop.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_driving.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

using corvadel::testing::ShownView;

const auto kFolder = corvadel::testing::artefactFolder("update-views");

// Created first in each test: GTK has to be up before the fonts are registered and before any
// widget is made.
struct UpdateViewFonts {
  UpdateViewFonts() {
    corvadel::testing::ensureGtk();
    theme::registerBundledFonts();
  }
};

update::UpdateManifest offer() {
  // The notes carry a tag and spaces at both ends, so the dialog test can tell literal text from
  // markup and see the ends trimmed.
  return update::UpdateManifest{"0.1.49", 69, "  <b>Faster</b> sync.\nFewer clicks.  ", {}};
}

// Counts presses per action. The handlers point back at this object, so it has to outlive the
// views that hold them.
struct Presses {
  int check = 0, install = 0, notes = 0, dismiss = 0;
  UpdateViewActions actions() {
    return {[this] { ++check; }, [this] { ++install; }, [this] { ++notes; }, [this] { ++dismiss; }};
  }
};

TEST(UpdateBannerView, OfferButtonsAndProgress) {
  UpdateViewFonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  Presses presses;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->property_margin() = 12;
  auto* idle = Gtk::make_managed<UpdateBanner>(t, 1.0, update::UpdateUiState{.available = offer()}, presses.actions());
  // Dismissed and downloading at once: the progress banner is expected to show all the same, while
  // the dismissed offer without progress below stays hidden.
  update::UpdateUiState downloading{.available = offer(), .progress = 0.125, .dismissed = true};
  auto* busy = Gtk::make_managed<UpdateBanner>(t, 1.0, downloading, presses.actions());
  busy->set_name("update-banner-busy");
  auto* hidden = Gtk::make_managed<UpdateBanner>(t, 1.0, update::UpdateUiState{.available = offer(), .dismissed = true},
                                                 presses.actions());
  hidden->set_name("update-banner-hidden");
  column->pack_start(*idle, Gtk::PACK_SHRINK);
  column->pack_start(*busy, Gtk::PACK_SHRINK);
  column->pack_start(*hidden, Gtk::PACK_SHRINK);
  // Shows just the column; the banners have already settled their own visibility.
  column->show();
  ShownView w(*column, 900, 200, t.colors.surface);

  EXPECT_EQ(w.textOf("update-banner-text"), "Corvadel 0.1.49 is available.");
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-banner-install")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-banner-notes")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-banner-later")));
  // Waits for the last of the three clicks, then compares the counts exactly, so an action that
  // ran twice fails too.
  corvadel::testing::pumpUntil([&] { return presses.dismiss == 1; });
  EXPECT_EQ(presses.install, 1);
  EXPECT_EQ(presses.notes, 1);
  EXPECT_EQ(presses.dismiss, 1);
  EXPECT_EQ(w.part("update-banner-later").get_tooltip_text(), "Later");
  EXPECT_FALSE(w.has("update-banner-hidden")) << "Later takes the banner's room";
  Gtk::Widget* busyText = corvadel::testing::findMappedWidget(*busy, "update-banner-text");
  ASSERT_NE(busyText, nullptr);
  // 0.125 is 12.5 %, which the text rounds up to 13 %.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(busyText)->get_text(), "Downloading Corvadel 0.1.49\u2026 13 %");
  Gtk::Widget* bar = corvadel::testing::findMappedWidget(*busy, "update-banner-progress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->get_accessible()->get_name(), "Update download progress");
  EXPECT_EQ(corvadel::testing::findMappedWidget(*busy, "update-banner-install"), nullptr) << "no buttons while busy";
  w.capture(kFolder, "update-banner");
}

TEST(UpdateAboutView, StatusBarAndButtons) {
  UpdateViewFonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  Presses presses;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
  column->property_margin() = 16;
  // Three cases side by side: an offer, the same offer half downloaded, and a build without update
  // support.
  auto* offered = Gtk::make_managed<UpdateAboutSection>(t, 1.0, update::UpdateUiState{.available = offer()}, true,
                                                        presses.actions());
  auto* busy = Gtk::make_managed<UpdateAboutSection>(
      t, 1.0, update::UpdateUiState{.available = offer(), .progress = 0.5}, true, presses.actions());
  busy->set_name("update-about-busy");
  auto* unsupported = Gtk::make_managed<UpdateAboutSection>(t, 1.0, update::UpdateUiState{}, false, presses.actions());
  unsupported->set_name("update-about-unsupported");
  for (Gtk::Widget* section : {static_cast<Gtk::Widget*>(offered), static_cast<Gtk::Widget*>(busy),
                               static_cast<Gtk::Widget*>(unsupported)}) {
    column->pack_start(*section, Gtk::PACK_SHRINK);
  }
  column->show();
  ShownView w(*column, 620, 360, t.colors.surface);

  EXPECT_EQ(w.textOf("update-about-status"), "Corvadel 0.1.49 is available.");
  EXPECT_EQ(w.textOf("update-about-install"), "Update to 0.1.49");
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-about-check")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-about-install")));
  ASSERT_TRUE(corvadel::testing::clickWidget(w.part("update-about-notes")));
  corvadel::testing::pumpUntil([&] { return presses.notes == 1; });
  EXPECT_EQ(presses.check, 1);
  EXPECT_EQ(presses.install, 1);

  // Returns "(none)" for an absent label, so the comparison fails with a readable text instead of
  // following a null pointer.
  auto label = [](Gtk::Widget& root, const char* name) {
    Gtk::Widget* found = corvadel::testing::findMappedWidget(root, name);
    return found ? dynamic_cast<Gtk::Label*>(found)->get_text() : Glib::ustring("(none)");
  };
  EXPECT_EQ(label(*busy, "update-about-status"), "Downloading 0.1.49\u2026 50 %");
  Gtk::Widget* bar = corvadel::testing::findMappedWidget(*busy, "update-about-progress");
  ASSERT_NE(bar, nullptr);
  // The bar keeps its fixed 280 although the window is 620 wide.
  EXPECT_EQ(bar->get_allocated_width(), 280);
  // Unlike the banner, the about section keeps its check and install buttons during a download and
  // only greys them out.
  EXPECT_FALSE(corvadel::testing::findMappedWidget(*busy, "update-about-check")->get_sensitive());
  EXPECT_FALSE(corvadel::testing::findMappedWidget(*busy, "update-about-install")->get_sensitive());
  EXPECT_EQ(label(*unsupported, "update-about-status"), "Updates are available in release builds only.");
  EXPECT_FALSE(corvadel::testing::findMappedWidget(*unsupported, "update-about-check")->get_sensitive());
  w.capture(kFolder, "update-about-section");
}

// The release notes go through the Manager's review dialog: plain text, so
// markup in the notes shows as written.
TEST(UpdateNotesDialogView, ShowsTheNotesLiterallyAndAnswersUpdateNow) {
  UpdateViewFonts fonts;
  const theme::MemoTokens t = theme::memoTokensSoftLight();
  auto* anchor = Gtk::make_managed<Gtk::Label>("Manager");
  anchor->show();
  ShownView w(*anchor, 700, 500, t.colors.surface);
  platform::GlibExecutor executor(g_main_context_default());
  platform::GtkFileDialogs files(executor);
  GtkManagerDialogHost host(*anchor, executor, files);
  // The second button carries "install" as its answer; Close carries an empty one.
  ManagerReview notes{update::updateNotesTitle(offer()), 520, {{update::updateNotesBody(offer())}},
                      {{"Close", std::nullopt}, {"Update now", std::string("install"), true}}};
  // Two levels of optional: the outer one tells whether the dialog has answered, the inner one is
  // the answer, which is empty for Close. Shared, so that the coroutine holds its own hold on the
  // place it writes to.
  auto answered = std::make_shared<std::optional<std::optional<std::string>>>();
  // The review and the result pointer are taken by value and so live in the coroutine's frame
  // across the wait. The lambda captures nothing, because captures would stay in the lambda object
  // instead. The host is a reference and has to outlive the wait.
  auto ask = [](GtkManagerDialogHost& dialogs, ManagerReview review,
                std::shared_ptr<std::optional<std::optional<std::string>>> out) -> Task<void> {
    *out = co_await dialogs.review(std::move(review));
  };
  Liveness liveness;
  spawn(executor, ask(host, notes, answered), liveness.token());
  Gtk::Window* dialog = nullptr;
  // The dialog is a window of its own, so it is looked for among the toplevels and not inside the
  // shown view.
  ASSERT_TRUE(corvadel::testing::pumpUntil([&] {
    for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
      if (top->get_name() == "review-dialog" && top->get_mapped()) dialog = top;
    }
    return dialog != nullptr;
  }));
  // The condition is never true, so this just lets the loop run for 300 ms before the dialog is
  // read and captured.
  corvadel::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(dialog->get_title(), "What's new in 0.1.49");
  Gtk::Widget* body = corvadel::testing::findMappedWidget(*dialog, "review-paragraph-0");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(body)->get_text(), "<b>Faster</b> sync.\nFewer clicks.");
  // The layout holds the text as drawn. Had the label parsed the notes as markup, the tags would
  // be gone from here.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(body)->get_layout()->get_text(), "<b>Faster</b> sync.\nFewer clicks.");
  corvadel::testing::saveArtifact(corvadel::testing::captureWindow(*dialog), kFolder, "update-release-notes");
  // Buttons are numbered from 0, so this is "Update now".
  ASSERT_TRUE(corvadel::testing::clickWidget(*corvadel::testing::findMappedWidget(*dialog, "review-button-1")));
  ASSERT_TRUE(corvadel::testing::pumpUntil([&] { return answered->has_value(); }));
  EXPECT_EQ(**answered, std::optional<std::string>("install"));
}

}  // namespace
}  // namespace corvadel::manager
