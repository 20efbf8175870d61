/*
 * Turns an update state into GTK widgets. The banner and the about section each reduce the state
 * to a model and build their widgets from it once, in the constructor, without watching for
 * changes. PlacedUpdateView does the watching: on a change signal it has its draw function build a
 * whole new view and swaps it in. Button presses run the caller's actions, which may change the
 * state and so replace the view whose button was pressed.
 */
#include "app/manager/update_views.h"

namespace corvadel::manager {
namespace {

constexpr int kAboutBarWidth = 280;

// The handler keeps its own copy of the action, so it does not reach back into the view that made
// the button. An unset action makes the press do nothing; calling an empty std::function would
// throw.
std::function<void()> calling(const std::function<void()>& action) {
  return [action] {
    if (action) action();
  };
}

// The bar is managed, so the container it is packed into owns it and the returned reference lasts
// as long as that container keeps it. The fraction runs from 0 to 1: 0.125 fills an eighth.
Gtk::ProgressBar& makeBar(double fraction, const std::string& name) {
  auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
  bar->set_name(name);
  bar->set_fraction(fraction);
  bar->set_valign(Gtk::ALIGN_CENTER);
  return *bar;
}

}  // namespace

UpdateBanner::UpdateBanner(const theme::MemoTokens& t, double textScale, const update::UpdateUiState& state,
                           UpdateViewActions actions)
    : memo::PaintedBox(false), actions_(std::move(actions)) {
  set_name("update-banner");
  const update::UpdateBannerModel model = update::bannerModel(state);
  // Keeps a parent's show_all() from revealing a banner with nothing to say. The early return
  // below leaves this set and the banner hidden without children.
  set_no_show_all(true);
  if (!model.visible) return;
  setFill(t.colors.raised);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->property_margin() = 8;
  row->set_margin_start(12);
  auto* icon = Gtk::make_managed<memo::MemoIcon>("software-update-available-symbolic", 20, 20);
  icon->setColor(t.colors.accent);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  // While there is progress text, a label and a bar take the place of the notes, install and later
  // buttons, so a running download cannot be started again or dismissed from here.
  if (model.progressText) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    Gtk::Label& text = makeLabel(*model.progressText, t.type.label, t.colors.text, textScale);
    text.set_name("update-banner-text");
    column->pack_start(text, Gtk::PACK_SHRINK);
    Gtk::ProgressBar& bar = makeBar(model.progress, "update-banner-progress");
    setAccessible(bar, "Update download progress", Atk::ROLE_PROGRESS_BAR);
    column->pack_start(bar, Gtk::PACK_SHRINK);
    row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  } else {
    Gtk::Label& text = makeLabel(model.text, t.type.label, t.colors.text, textScale);
    text.set_name("update-banner-text");
    text.set_line_wrap(true);
    row->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
    Gtk::Button& notes = makeTextButton("What's new", ButtonLook::text, t, textScale, calling(actions_.onShowNotes));
    notes.set_name("update-banner-notes");
    row->pack_start(notes, Gtk::PACK_SHRINK);
    Gtk::Button& install = makeTextButton("Update now", ButtonLook::filled, t, textScale, calling(actions_.onInstall));
    install.set_name("update-banner-install");
    install.set_sensitive(model.installEnabled);
    row->pack_start(install, Gtk::PACK_SHRINK);
    Gtk::Button& later =
        makeIconButton("window-close-symbolic", 16, t.colors.textMuted, "Later", t, calling(actions_.onDismiss));
    later.set_name("update-banner-later");
    row->pack_start(later, Gtk::PACK_SHRINK);
  }
  for (Gtk::Widget* child : row->get_children()) child->set_valign(Gtk::ALIGN_CENTER);
  add(*row);
  // Shown from the row down, because show_all() on the banner itself does nothing until
  // no_show_all is lifted on the next line.
  row->show_all();
  set_no_show_all(false);
  show();
}

UpdateAboutSection::UpdateAboutSection(const theme::MemoTokens& t, double textScale, const update::UpdateUiState& state,
                                       bool supported, UpdateViewActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), actions_(std::move(actions)) {
  set_name("update-about");
  const update::UpdateAboutModel model = update::aboutModel(state, supported);
  if (!model.status.empty()) {
    Gtk::Label& status = makeLabel(model.status, t.type.body, t.colors.text, textScale);
    status.set_name("update-about-status");
    status.set_line_wrap(true);
    pack_start(status, Gtk::PACK_SHRINK);
  }
  // Tests whether there is a value, not its size: a progress of 0 still draws an empty bar.
  if (model.progress) {
    Gtk::ProgressBar& bar = makeBar(*model.progress, "update-about-progress");
    bar.set_size_request(kAboutBarWidth, -1);
    // Aligned to the start, the bar keeps its requested width instead of stretching across the
    // section.
    bar.set_halign(Gtk::ALIGN_START);
    setAccessible(bar, "Update download progress", Atk::ROLE_PROGRESS_BAR);
    pack_start(bar, Gtk::PACK_SHRINK);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  Gtk::Button& check = makeTextButton("Check for updates", ButtonLook::text, t, textScale, calling(actions_.onCheck));
  check.set_name("update-about-check");
  check.set_sensitive(model.checkEnabled);
  buttons->pack_start(check, Gtk::PACK_SHRINK);
  if (model.installLabel) {
    Gtk::Button& install = makeTextButton(*model.installLabel, ButtonLook::filled, t, textScale, calling(actions_.onInstall));
    install.set_name("update-about-install");
    install.set_sensitive(model.installEnabled);
    buttons->pack_start(install, Gtk::PACK_SHRINK);
  }
  if (model.notesShown) {
    Gtk::Button& notes = makeTextButton("What's new", ButtonLook::text, t, textScale, calling(actions_.onShowNotes));
    notes.set_name("update-about-notes");
    buttons->pack_start(notes, Gtk::PACK_SHRINK);
  }
  pack_start(*buttons, Gtk::PACK_SHRINK);
  show_all();
}

PlacedUpdateView::PlacedUpdateView(app::ChangeNotifier<update::UpdateUiState>& state, Draw draw)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(state), draw_(std::move(draw)) {
  set_name("update-view-slot");
  changed_ = state_.signalChanged().connect(sigc::mem_fun(*this, &PlacedUpdateView::redraw));
  redraw();
}

PlacedUpdateView::~PlacedUpdateView() { changed_.disconnect(); }

// Builds the next view before touching the old one, so the old one stays if drawing throws. The
// draw function must not return null. The new view is not shown here: the views show themselves in
// their constructors, or stay hidden as an empty banner does.
void PlacedUpdateView::redraw() {
  // The old view may be the one whose button changed the state; GTK keeps
  // the button alive until its signal has been delivered.
  std::unique_ptr<Gtk::Widget> next = draw_(state_.value());
  // The first call, from the constructor, has no old view to take out.
  if (shown_) remove(*shown_);
  shown_ = std::move(next);
  pack_start(*shown_, Gtk::PACK_SHRINK);
}

std::unique_ptr<PlacedUpdateView> placedUpdateBanner(const theme::MemoTokens& tokens, double textScale,
                                                     app::ChangeNotifier<update::UpdateUiState>& state,
                                                     UpdateViewActions actions) {
  // The tokens are held by reference but the text scale and the actions are copied, so later
  // redraws keep the scale given here.
  return std::make_unique<PlacedUpdateView>(state, [&tokens, textScale, actions](const update::UpdateUiState& now) {
    return std::make_unique<UpdateBanner>(tokens, textScale, now, actions);
  });
}

std::unique_ptr<PlacedUpdateView> placedUpdateAboutSection(const theme::MemoTokens& tokens, double textScale,
                                                           app::ChangeNotifier<update::UpdateUiState>& state,
                                                           bool supported, UpdateViewActions actions) {
  return std::make_unique<PlacedUpdateView>(
      state, [&tokens, textScale, supported, actions](const update::UpdateUiState& now) {
        return std::make_unique<UpdateAboutSection>(tokens, textScale, now, supported, actions);
      });
}

}  // namespace corvadel::manager
