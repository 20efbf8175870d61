/*
 * Builds the setup page's whole widget tree once, in the constructor, and from then on changes
 * only visibility, captions, sensitivity and styling. Button clicks go to `flow_`, which holds the
 * step, the busy flag and the error; its change callback runs `refresh`, which copies that state
 * into the widgets. Style picks take another path: `chooseStyle` passes them to the caller, and
 * the chips follow `params_.style` alone, which changes when `update` is called. Colours and fonts
 * come from `tokens_` and `textScale_` through `restyle`, so those two must be stored before it
 * runs. `CentredColumn` keeps the scrolled body at a readable width.
 */
#include "app/onboarding/first_run_screen.h"

#include <algorithm>
#include <array>

#include "app/memo/memo_card.h"
#include "app/memo/memo_card_parts.h"
#include "app/memo/memo_painting.h"
#include "app/onboarding/onboarding_controls.h"
#include "app/theme/memo_app_theme.h"

namespace corvadel::onboarding {

using theme::MemoStyle;

namespace {

// Limits the content alone: with the 16 margin on both sides the column asks for 832.
constexpr int kBodyMaxWidth = 800;
constexpr int kBodyMargin = 16;
constexpr int kBarMargin = 12;
constexpr int kIconSize = 80;

// Any value other than `soft` yields "Signature". The screen tests look the chips up by these
// captions.
const char* styleCaption(MemoStyle style) { return style == MemoStyle::soft ? "Soft" : "Signature"; }

// Its child centred, at most `maxWidth` wide, inside a margin on every side.
class CentredColumn : public Gtk::Bin {
 public:
  // `Glib::ObjectBase` is a virtual base, so the most derived class must initialise it; the name
  // registers a GType of its own for this widget.
  CentredColumn(int maxWidth, int margin) : Glib::ObjectBase("CorvadelCentredColumn"), max_(maxWidth), margin_(margin) {
    // Without a window of its own, the child is placed in the parent window's coordinates, which
    // is why `on_size_allocate` adds the allocation's x and y.
    set_has_window(false);
  }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (const Gtk::Widget* child = shownChild()) child->get_preferred_width(minimum, natural);
    // Capping the child's minimum at `max_` keeps a wide child from pushing the column's minimum
    // past 832.
    minimum = std::min(minimum, max_) + 2 * margin_;
    natural = max_ + 2 * margin_;  // as wide as allowed; the child takes what it is given
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = 0;
    // The child is measured at the width it will really get, not at the column's. Wrapped text
    // would otherwise report too few lines and be cut off.
    if (const Gtk::Widget* child = shownChild()) child->get_preferred_height_for_width(inner(width), minimum, natural);
    minimum += 2 * margin_;
    natural += 2 * margin_;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int ignored = 0, width = 0;
    // With no width given, the height is worked out for the natural width, 832, which leaves the
    // child 800.
    get_preferred_width_vfunc(ignored, width);
    get_preferred_height_for_width_vfunc(width, minimum, natural);
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    Gtk::Widget* child = get_child();
    if (!child || !child->get_visible()) return;
    // At 960 wide the child gets min(960 - 32, 800) = 800 and starts at (960 - 800) / 2 = 80. At
    // 420 it gets 388 and starts at 16, exactly the margin.
    const int width = inner(allocation.get_width());
    Gtk::Allocation a(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y() + margin_, width,
                      std::max(1, allocation.get_height() - 2 * margin_));
    child->size_allocate(a);
  }

 private:
  // A hidden child counts as none, so the column then measures as its margins alone.
  const Gtk::Widget* shownChild() const {
    const Gtk::Widget* child = get_child();
    return child && child->get_visible() ? child : nullptr;
  }
  // Never below 1, since a size must stay positive: a width of 20 gives 20 - 32 = -12, which
  // becomes 1.
  int inner(int width) const { return std::max(1, std::min(width - 2 * margin_, max_)); }

  int max_;
  int margin_;
};

// Returns the label it was given, so a call can sit directly inside `pack_start`. WRAP_WORD_CHAR
// may break inside a word when it has to, so one long word does not set the minimum width.
Gtk::Label& textLabel(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

// One memo style to pick: its preview card above its chip.
struct StyleChoice {
  explicit StyleChoice(MemoStyle s) : style(s), chip(styleCaption(s)) {}

  MemoStyle style;
  Gtk::FlowBoxChild slot;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Button cardButton;
  // Created in the screen's constructor, because the card needs tokens and a text scale that are
  // not known when `Parts` is built. The button shows the card but does not own it.
  std::unique_ptr<memo::MemoCard> card;
  OnboardingChip chip;
  Glib::RefPtr<Gtk::CssProvider> slotCss;
  Glib::RefPtr<Gtk::CssProvider> cardButtonCss;
};

// Both previews get the same memo, so any difference between them comes from their tokens. The
// screenshot test samples the lilac fill chosen here.
memo::MemoCardParams previewParams() {
  memo::MemoCardParams p;
  p.model.title = "A quick thought";
  p.model.body = "Keep it close";
  p.model.color = theme::NoteColor::lilac;
  p.model.status = memo::MemoStatus::savedSynced;
  p.model.pinned = false;
  p.forcedState = memo::MemoCardState::idle;
  p.size = {240, 160};
  p.windowed = false;
  return p;
}

}  // namespace

// All widgets are plain members, none handed over with `Gtk::manage`, so their lifetime is that of
// `parts_`. Children are declared after the containers that hold them and are therefore destroyed
// first.
struct FirstRunScreen::Parts {
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL, 0};

  memo::PaintedBox titleBar{false};
  Gtk::Box titleRow{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label title;
  OnboardingButton skip{ButtonLook::text, "Skip setup"};

  Gtk::ScrolledWindow scroller;
  CentredColumn column{kBodyMaxWidth, kBodyMargin};
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label stepLabel;
  // All the steps stay packed in `body` together; `refresh` leaves just the current one visible.
  std::array<Gtk::Box, FirstRunFlow::kStepCount> steps{Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
                                                       Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
                                                       Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12)};
  Gtk::Label error;

  // Step 0
  memo::ThemeIcon icon{"corvadel", kIconSize};
  Gtk::Label introHeading;
  Gtk::Label introText;
  // Step 1
  Gtk::Label styleHeading;
  Gtk::Label styleText;
  Gtk::FlowBox choices;
  std::array<StyleChoice, 2> choice{StyleChoice(MemoStyle::soft), StyleChoice(MemoStyle::signature)};
  // Step 2
  Gtk::Label syncHeading;
  Gtk::Label shortcutText;
  Gtk::Label signedOutText;

  Gtk::Box bottomBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  OnboardingButton back{ButtonLook::text, "Back"};
  OnboardingButton next{ButtonLook::filled, "Continue"};

  // True while `syncChips` sets the chips. `set_active` emits the toggled signal just as a click
  // does, and without this flag the handler would take it for a user's pick and call `syncChips`
  // again.
  bool syncingChips = false;
};

FirstRunScreen::FirstRunScreen(Executor& executor, const theme::MemoTokens& tokens, double textScale,
                               FirstRunScreenParams params)
    : Glib::ObjectBase("CorvadelFirstRunScreen"),
      tokens_(tokens),
      textScale_(textScale),
      params_(std::move(params)),
      flow_(executor, params_.onFinish, [this] { refresh(); }),
      parts_(std::make_unique<Parts>()) {
  // The event box has no visible window, so nothing paints a background until `on_draw` fills it.
  set_visible_window(false);
  set_app_paintable(true);
  Parts& p = *parts_;

  p.title.set_text("Welcome to Corvadel");
  p.title.set_xalign(0);
  p.title.set_ellipsize(Pango::ELLIPSIZE_END);
  p.skip.set_name("onboarding-skip");
  p.skip.signal_clicked().connect([this] { flow_.skip(); });
  p.titleRow.pack_start(p.title, Gtk::PACK_EXPAND_WIDGET);
  p.titleRow.pack_end(p.skip, Gtk::PACK_SHRINK);
  p.titleRow.set_margin_start(20);
  p.titleRow.set_margin_end(12);
  p.titleRow.set_margin_top(10);
  p.titleRow.set_margin_bottom(10);
  p.skip.set_valign(Gtk::ALIGN_CENTER);
  p.titleBar.add(p.titleRow);

  p.stepLabel.set_xalign(0);
  p.body.pack_start(p.stepLabel, Gtk::PACK_SHRINK);

  p.icon.set_size_request(kIconSize, kIconSize);
  p.icon.set_halign(Gtk::ALIGN_START);
  p.steps[0].pack_start(p.icon, Gtk::PACK_SHRINK);
  p.steps[0].pack_start(textLabel(p.introHeading, "Notes beside your work"), Gtk::PACK_SHRINK);
  p.steps[0].pack_start(textLabel(p.introText, "Create a memo in a moment. Your notes save on this device as you "
                                               "type. Sign in later when you are ready to sync."),
                        Gtk::PACK_SHRINK);

  p.steps[1].pack_start(textLabel(p.styleHeading, "Choose a memo style"), Gtk::PACK_SHRINK);
  p.steps[1].pack_start(textLabel(p.styleText, "You can change this any time in Settings \u203A Appearance."),
                        Gtk::PACK_SHRINK);
  // The flow box keeps no selection of its own; the chips alone show which style is chosen.
  p.choices.set_selection_mode(Gtk::SELECTION_NONE);
  // Equal columns, so the box's natural width holds both cards side by side.
  p.choices.set_homogeneous(true);
  p.choices.set_halign(Gtk::ALIGN_START);
  p.choices.set_column_spacing(12);
  p.choices.set_row_spacing(12);
  p.choices.set_min_children_per_line(1);
  // One or two cards fit on a line: at a body width of 800 they sit side by side, at 388 the
  // second wraps below.
  p.choices.set_max_children_per_line(p.choice.size());
  p.choices.set_margin_top(8);
  for (StyleChoice& c : p.choice) {
    // Copied so that the handlers below capture a plain value instead of a reference to the loop
    // variable.
    const MemoStyle style = c.style;
    c.column.set_name("onboarding-style-" + std::string(theme::memoStyleName(style)));
    c.card = std::make_unique<memo::MemoCard>(theme::MemoAppTheme::tokensOf(style, tokens_.brightness), textScale_,
                                              previewParams());
    c.cardButton.set_relief(Gtk::RELIEF_NONE);
    c.cardButton.add(*c.card);
    // Clicking the card reports the style and touches no chip, as a plain button has no toggle
    // state to undo.
    c.cardButton.signal_clicked().connect([this, style] { chooseStyle(style); });
    c.chip.set_halign(Gtk::ALIGN_START);
    c.chip.signal_toggled().connect([this, style] {
      if (parts_->syncingChips) return;
      // The toggle button turned itself; only a new `style` from the Manager selects a chip.
      syncChips();
      chooseStyle(style);
    });
    c.column.pack_start(c.cardButton, Gtk::PACK_SHRINK);
    c.column.pack_start(c.chip, Gtk::PACK_SHRINK);
    // The card button and the chip inside take keyboard focus themselves; a focusable slot would
    // add an extra stop before them.
    c.slot.set_can_focus(false);
    c.slot.set_halign(Gtk::ALIGN_START);
    c.slot.set_valign(Gtk::ALIGN_START);
    c.slot.add(c.column);
    p.choices.add(c.slot);
  }
  p.steps[1].pack_start(p.choices, Gtk::PACK_SHRINK);

  p.steps[2].pack_start(textLabel(p.syncHeading, "Shortcut and sync"), Gtk::PACK_SHRINK);
  p.steps[2].pack_start(textLabel(p.shortcutText, "Ctrl+N creates a memo in Manager. On desktop, Ctrl+Shift+N can "
                                                  "create one from anywhere when the global shortcut is available."),
                        Gtk::PACK_SHRINK);
  p.steps[2].pack_start(textLabel(p.signedOutText, "You are signed out. Local notes remain available; sign in from "
                                                   "the Manager whenever you want to sync."),
                        Gtk::PACK_SHRINK);

  for (Gtk::Box& step : p.steps) p.body.pack_start(step, Gtk::PACK_SHRINK);
  p.error.set_name("onboarding-error");
  textLabel(p.error, "");
  p.body.pack_start(p.error, Gtk::PACK_SHRINK);
  p.column.add(p.body);
  // With no horizontal scrolling the body must fit the window's width, so text wraps and overflow
  // scrolls vertically.
  p.scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  p.scroller.set_shadow_type(Gtk::SHADOW_NONE);
  p.scroller.add(p.column);
  // `CentredColumn` is not scrollable by itself, so GTK puts a viewport around it when it is
  // added. That viewport draws its own shadow, apart from the scroller's.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(p.scroller.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

  p.back.signal_clicked().connect([this] { flow_.back(); });
  p.next.set_name("onboarding-next");
  p.next.signal_clicked().connect([this] { flow_.next(); });
  p.bottomBar.set_margin_start(kBarMargin);
  p.bottomBar.set_margin_end(kBarMargin);
  p.bottomBar.set_margin_top(kBarMargin);
  p.bottomBar.set_margin_bottom(kBarMargin);
  p.bottomBar.pack_start(p.back, Gtk::PACK_SHRINK);
  p.bottomBar.pack_end(p.next, Gtk::PACK_SHRINK);

  p.page.pack_start(p.titleBar, Gtk::PACK_SHRINK);
  p.page.pack_start(p.scroller, Gtk::PACK_EXPAND_WIDGET);
  p.page.pack_start(p.bottomBar, Gtk::PACK_SHRINK);
  add(p.page);
  // Shows everything, including all the steps, Back and the empty error label. `refresh` must
  // therefore come after it to hide what does not belong to the first step.
  p.page.show_all();

  restyle();
  syncChips();
  refresh();
}

FirstRunScreen::~FirstRunScreen() {
  // The cards are owned here, not by their buttons: take them out first.
  for (StyleChoice& c : parts_->choice) c.cardButton.remove();
}

// `refresh` is not needed, as nothing it shows depends on the parameters. Colours do not follow
// the new `style` either; they change through `setTheme`.
void FirstRunScreen::update(FirstRunScreenParams params) {
  params_ = std::move(params);
  flow_.setOnFinish(params_.onFinish);
  syncChips();
}

void FirstRunScreen::setTheme(const theme::MemoTokens& tokens, double textScale) {
  tokens_ = tokens;
  textScale_ = textScale;
  restyle();
  // `restyle` reaches the child widgets, but the background is painted from `tokens_` in `on_draw`
  // and needs a redraw.
  queue_draw();
}

// Safe to repeat, since it derives everything from the flow's current state. The flow counts from
// 0: step 2 reads "Step 3 of 3", and its button says "Create welcome memo".
void FirstRunScreen::refresh() {
  Parts& p = *parts_;
  const int step = flow_.step();
  const bool busy = flow_.busy();
  memo::setLabelText(p.stepLabel, "Step " + std::to_string(step + 1) + " of " +
                                      std::to_string(FirstRunFlow::kStepCount));
  for (int i = 0; i < FirstRunFlow::kStepCount; ++i) p.steps[i].set_visible(i == step);
  const auto& error = flow_.errorText();
  // With no error the label keeps its old text, which does not matter because the next line hides
  // it.
  if (error) memo::setLabelText(p.error, *error);
  p.error.set_visible(error.has_value());
  p.back.set_visible(step > 0);
  p.next.setCaption(step == FirstRunFlow::kStepCount - 1 ? "Create welcome memo" : "Continue");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&p.skip, &p.back, &p.next}) w->set_sensitive(!busy);
}

void FirstRunScreen::restyle() {
  Parts& p = *parts_;
  const theme::MemoTokens& t = tokens_;
  const theme::MemoType& type = t.type;
  p.titleBar.setFill(t.colors.panel);
  p.titleBar.setBorder(memo::BorderWidths{0, 0, 1, 0}, t.colors.outline);
  memo::styleLabel(p.title, type.title, t.colors.text, textScale_);
  memo::styleLabel(p.stepLabel, type.label, t.colors.textSecondary, textScale_);
  for (Gtk::Label* heading : {&p.introHeading, &p.styleHeading, &p.syncHeading}) {
    memo::styleLabel(*heading, type.display, t.colors.text, textScale_);
  }
  for (Gtk::Label* text : {&p.introText, &p.styleText, &p.shortcutText, &p.signedOutText}) {
    memo::styleLabel(*text, type.bodyLarge, t.colors.text, textScale_);
  }
  memo::styleLabel(p.error, type.body, t.status.error, textScale_);
  for (OnboardingButton* b : {&p.skip, &p.back, &p.next}) b->restyle(t, textScale_);
  for (StyleChoice& c : p.choice) {
    // Each preview keeps its own style and borrows just the brightness from the screen's tokens,
    // so going dark changes both cards while choosing another style changes neither.
    c.card->setTheme(theme::MemoAppTheme::tokensOf(c.style, t.brightness), textScale_);
    c.chip.restyle(t, textScale_);
    // Theme padding on the slot or the button would push the cards away from the column's left
    // edge, where the heading above them starts.
    attachStyleSheet(c.slot, c.slotCss, "flowboxchild { padding: 0; background: none; }");
    attachStyleSheet(c.cardButton, c.cardButtonCss,
                     "button, button:hover, button:active { background: none; border: none; box-shadow: none; "
                     "padding: 0; min-height: 0; min-width: 0; }");
  }
}

void FirstRunScreen::syncChips() {
  Parts& p = *parts_;
  p.syncingChips = true;
  // With `soft` in the parameters, a Signature chip that has just been clicked on is switched off
  // again, and a Soft chip clicked off is switched back on.
  for (StyleChoice& c : p.choice) c.chip.set_active(c.style == params_.style);
  p.syncingChips = false;
}

void FirstRunScreen::chooseStyle(MemoStyle style) {
  // Runs a copy of the callback. The caller may answer by calling `update` at once, which replaces
  // `params_` and would destroy the function while it is still running.
  if (auto onStyleChanged = params_.onStyleChanged) onStyleChanged(style);
}

bool FirstRunScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const Gtk::Allocation a = get_allocation();
  // Filled before the base class draws the children, or it would cover them. The coordinates start
  // at 0 because GTK moves the drawing context to the widget's own origin.
  memo::fillRoundedRect(cr, platform::Rect{0, 0, double(a.get_width()), double(a.get_height())}, theme::Corners{},
                        tokens_.colors.surface);
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace corvadel::onboarding
