/*
 * Shows the settings as one page per section, picked from a side list or, when narrow, from a row
 * of chips, and keeps the controls equal to what outside notifiers hold. The constructor builds
 * the pages once and keeps their widgets and signal connections in Parts. A preference then
 * travels in a loop: a control's handler fills a Changes, change() hands the resulting preferences
 * to the owner's callback, and the notifier's signal calls refresh(), which writes the values back
 * into the widgets. Code that sets a control blocks its handler first, or the loop would feed
 * itself.
 */
#include "app/settings/appearance_screen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/memo/memo_card.h"
#include "app/memo/memo_painting.h"
#include "app/theme/memo_app_theme.h"
#include "app/theme/theme_scope.h"

namespace corvadel::settings {
namespace {

using theme::MemoTokens;

constexpr const char* kPreviewNote = "Previewing one of your notes.";
constexpr const char* kPreviewSample = "Previewing a sample memo.";
constexpr const char* kTipsReset = "Tips will appear again when you use their features.";
constexpr const char* kTipsFailed = "Tips could not be reset. Try again.";

using memo::setSourceColor;

// The radius is cut to half the shorter side so the corners cannot overlap: a 100 by 16 box asked
// for 12 gets 8 and ends in half circles. Starting a new sub-path keeps cairo from drawing a line
// from the current point to the first corner; the later arcs are joined by straight edges.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// The label is managed, so the container it is packed into takes ownership; the returned reference
// is there to finish setting it up and to pack it. WRAP_WORD_CHAR also breaks inside a word that
// is longer than its line.
Gtk::Label& text(const std::string& content, std::initializer_list<const char*> classes) {
  auto* label = Gtk::manage(new Gtk::Label(content));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  for (const char* c : classes) label->get_style_context()->add_class(c);
  return *label;
}

Gtk::Label& hint(const std::string& content) { return text(content, {"memo-text-caption", "memo-text-muted"}); }

Gtk::Label& heading(const std::string& content) {
  Gtk::Label& label = text(content, {"memo-text-label"});
  label.set_margin_top(12);
  return label;
}

// Caps its natural width, so a wrapping page stops growing at the page's width.
class MaxWidthBox : public Gtk::Box {
 public:
  explicit MaxWidthBox(int maxWidth) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), maxWidth_(maxWidth) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    // The minimum wins over the cap, since a natural width below the minimum is not valid. With a
    // cap of 544, a minimum of 300 and a natural width of 900 give 544, while a minimum of 600
    // gives 600.
    natural = std::max(minimum, std::min(natural, maxWidth_));
  }

 private:
  int maxWidth_;
};

// GTK emits clicked from set_active just as it does for a press, so without the block every change
// made from code would run the click handler and report a choice nobody made. An equal state
// returns early and leaves the connection untouched.
void setActiveBlocked(Gtk::ToggleButton& button, sigc::connection& connection, bool active) {
  if (button.get_active() == active) return;
  connection.block();
  button.set_active(active);
  connection.unblock();
}

// Adding a class that is there or removing one that is not changes nothing, so refreshes can call
// this as often as they like.
void markSelected(Gtk::Widget& widget, bool selected) {
  auto context = widget.get_style_context();
  if (selected) {
    context->add_class("memo-accent-soft");
  } else {
    context->remove_class("memo-accent-soft");
  }
}

const char* styleLabel(theme::MemoStyle style) { return style == theme::MemoStyle::soft ? "Soft" : "Signature"; }
const char* styleDescription(theme::MemoStyle style) {
  return style == theme::MemoStyle::soft ? "Rounded, fully colored notes." : "Paper notes with a colored tab.";
}

// A button drawn by its own view: no toolkit fill, border or shadow, pressed or not.
void drawnButton(Gtk::ToggleButton& button) {
  // One provider is built on first use and shared by all drawn buttons. Adding it to a button's
  // own style context keeps the rule from reaching other buttons in the application.
  static const Glib::RefPtr<Gtk::CssProvider> kPlain = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("button { background: none; border: none; box-shadow: none; }");
    return provider;
  }();
  button.set_relief(Gtk::RELIEF_NONE);
  button.get_style_context()->add_provider(kPlain, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The task is taken by value, so the coroutine frame owns it for as long as it is suspended.
// Swallowing the exception here means that spawn never sees the task fail.
Task<void> runIgnoringFailure(Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // Its owner reports it through the notifiers the screen watches.
  }
}

}  // namespace

// One memo style: its preview card, a radio mark, its name and description.
class AppearanceScreen::StyleCard : public Gtk::ToggleButton {
 public:
  // The tokens, scale and preview given here are only the starting look: refresh() later hands
  // each card new tokens and a new text scale through setTheme. The screen is kept by reference
  // because the drawing code asks it for the current tokens.
  StyleCard(AppearanceScreen& screen, theme::MemoStyle style, const MemoTokens& tokens, double textScale,
            const memo::MemoViewModel& preview)
      : screen_(screen), style_(style), box_(Gtk::ORIENTATION_VERTICAL, 8), row_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    drawnButton(*this);
    set_name("appearance-style-" + std::string(theme::memoStyleName(style)));
    // 264 with the padding of its place in the wrapping row.
    set_size_request(258, -1);
    get_accessible()->set_name(std::string(styleLabel(style)) + " memo style");
    memo::MemoCardParams params;
    params.model = preview;
    params.forcedState = memo::MemoCardState::idle;
    params.size = {240, 160};
    params.windowed = false;
    card_ = Gtk::manage(new memo::MemoCard(tokens, textScale, std::move(params)));
    card_->set_size_request(240, 160);
    card_->set_halign(Gtk::ALIGN_CENTER);
    radio_.set_size_request(16, 16);
    radio_.set_valign(Gtk::ALIGN_CENTER);
    radio_.signal_draw().connect(sigc::mem_fun(*this, &StyleCard::drawRadio));
    auto& name = text(styleLabel(style), {"memo-text-label"});
    row_.pack_start(radio_, Gtk::PACK_SHRINK);
    row_.pack_start(name, Gtk::PACK_EXPAND_WIDGET);
    // With the button's own padding, 264 across.
    box_.set_margin_top(8);
    box_.set_margin_bottom(8);
    box_.pack_start(*card_, Gtk::PACK_SHRINK);
    box_.pack_start(row_, Gtk::PACK_SHRINK);
    box_.pack_start(hint(styleDescription(style)), Gtk::PACK_SHRINK);
    add(box_);
  }

  theme::MemoStyle style() const noexcept { return style_; }
  void setTheme(const MemoTokens& tokens, double textScale) { card_->setTheme(tokens, textScale); }
  void setPreview(const memo::MemoViewModel& preview) {
    memo::MemoCardParams params = card_->params();
    params.model = preview;
    card_->update(std::move(params));
  }

 protected:
  // The card's fixed width, whatever its preview would like.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::ToggleButton::get_preferred_width_vfunc(minimum, natural);
    // A long description would otherwise ask for one unbroken line and widen the button. GTK
    // applies the size request of 258 on top of this result, so the card is never narrower than
    // that.
    natural = minimum;
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Gtk::ToggleButton::on_draw(cr);
    // Colours are looked up on every draw instead of being stored, so after a theme change a
    // queue_draw is enough to repaint the frame.
    const MemoTokens& tokens = screen_.tokens();
    const bool selected = get_active();
    const double width = selected ? 2 : 1;
    setSourceColor(cr, selected ? tokens.colors.accent : tokens.colors.outline);
    cr->set_line_width(width);
    // Cairo centres a stroke on its path, so the rectangle is inset by half the line width to keep
    // the whole frame inside the button. Selected at 264 wide, the path runs from 1 to 263 and the
    // 2 wide line covers 0 to 264.
    roundedRect(cr, width / 2, width / 2, get_allocated_width() - width, get_allocated_height() - width, 12);
    cr->stroke();
    return true;
  }

 private:
  bool drawRadio(const Cairo::RefPtr<Cairo::Context>& cr) {
    const MemoTokens& tokens = screen_.tokens();
    // In a 16 by 16 area r is 8: the ring has radius 7, so its 1.5 wide line ends at 7.75 and is
    // not clipped, and the selected dot has radius 4, which leaves a gap between the two.
    const double r = std::min(radio_.get_allocated_width(), radio_.get_allocated_height()) / 2.0;
    setSourceColor(cr, get_active() ? tokens.colors.accent : tokens.colors.textSecondary);
    cr->set_line_width(1.5);
    cr->arc(r, r, r - 1, 0, 2 * M_PI);
    cr->stroke();
    if (get_active()) {
      cr->arc(r, r, r - 4, 0, 2 * M_PI);
      cr->fill();
    }
    return true;
  }

  AppearanceScreen& screen_;
  theme::MemoStyle style_;
  Gtk::Box box_;
  Gtk::Box row_;
  Gtk::DrawingArea radio_;
  memo::MemoCard* card_ = nullptr;
};

// One round paper colour of new memos.
class AppearanceScreen::Swatch : public Gtk::ToggleButton {
 public:
  static constexpr int kSize = 36;

  Swatch(AppearanceScreen& screen, theme::NoteColor color) : screen_(screen), color_(color) {
    drawnButton(*this);
    const std::string name(theme::noteColorName(color));
    set_name("default-color-" + name);
    get_accessible()->set_name(name + " for new memos");
    area_.set_size_request(kSize, kSize);
    area_.signal_draw().connect(sigc::mem_fun(*this, &Swatch::drawSwatch));
    add(area_);
  }

  theme::NoteColor color() const noexcept { return color_; }

 private:
  bool drawSwatch(const Cairo::RefPtr<Cairo::Context>& cr) {
    const MemoTokens& tokens = screen_.tokens();
    const theme::NoteSwatch& swatch = tokens.swatch(color_);
    const double size = std::min(area_.get_allocated_width(), area_.get_allocated_height());
    const double centre = size / 2;
    const bool selected = get_active();
    const double border = selected ? 3 : 1;
    // The radius gives up half the border so the ring ends exactly at the edge of the area. At
    // size 36 the centre is 18: a border of 3 gives radius 16.5 and covers 15 to 18, a border of 1
    // gives 17.5 and covers 17 to 18. The fill preserves the path so that the same circle can be
    // stroked afterwards.
    cr->arc(centre, centre, centre - border / 2, 0, 2 * M_PI);
    setSourceColor(cr, swatch.paper);
    cr->fill_preserve();
    setSourceColor(cr, selected ? swatch.edge : tokens.colors.outline);
    cr->set_line_width(border);
    cr->stroke();
    if (selected) {
      // The check mark, in the paper's ink.
      setSourceColor(cr, swatch.ink);
      cr->set_line_width(2.5);
      cr->set_line_cap(Cairo::LINE_CAP_ROUND);
      cr->set_line_join(Cairo::LINE_JOIN_ROUND);
      // The points are fractions of the size, so the mark scales with the swatch. At 36 it runs
      // from about (10.8, 18.7) down to (15.8, 23.8) and up to (25.6, 13.3).
      cr->move_to(size * 0.30, size * 0.52);
      cr->line_to(size * 0.44, size * 0.66);
      cr->line_to(size * 0.71, size * 0.37);
      cr->stroke();
    }
    return true;
  }

  AppearanceScreen& screen_;
  theme::NoteColor color_;
  Gtk::DrawingArea area_;
};

// Handles to the widgets the build methods create. The pointers do not own anything: the widgets
// are managed and belong to their containers. Each connection is stored beside its control so that
// code setting the control can block exactly that handler.
struct AppearanceScreen::Parts {
  struct Entry {
    Gtk::ToggleButton* button = nullptr;
    sigc::connection clicked;
  };
  struct BoundSwitch {
    Gtk::Switch* control = nullptr;
    sigc::connection changed;
    bool (AppearancePreferences::*get)() const = nullptr;
  };
  // One option of a group in which a single value is chosen. The value is compared with the
  // preference, or with the option just clicked, to decide whether this button is active.
  template <class W, class V>
  struct Choice {
    W* button = nullptr;
    sigc::connection clicked;
    V value;
  };

  Gtk::ScrolledWindow* chipsScroller = nullptr;
  Gtk::Box* sideList = nullptr;
  Gtk::Stack* stack = nullptr;
  Gtk::Label* notice = nullptr;
  std::map<SettingsSection, Entry> navRows;
  std::map<SettingsSection, Entry> chips;

  std::vector<BoundSwitch> switches;
  Gtk::Switch* startAtSignIn = nullptr;
  sigc::connection startAtSignInChanged;
  Gtk::Label* startupError = nullptr;
  std::vector<Gtk::Label*> appearanceErrors;

  Gtk::Label* previewText = nullptr;
  std::vector<Choice<StyleCard, theme::MemoStyle>> styleCards;
  std::vector<Choice<Gtk::ToggleButton, ThemeChoice>> themeChips;
  std::vector<Choice<Swatch, theme::NoteColor>> swatches;
  Gtk::Scale* scale = nullptr;
  sigc::connection scaleChanged;
  Gtk::Label* scaleLabel = nullptr;
  // The step last shown or reported. It starts at -1, which is none of the positions from 0 to
  // kTextScaleSteps, until refresh() sets it from the preferences.
  int scalePosition = -1;

  // The tokens used while no ThemeScope is found. They need a value from the start because
  // buildAppearance passes them to the style cards before the first refresh() works out the real
  // ones.
  MemoTokens fallbackTokens = theme::MemoAppTheme::tokensOf(theme::MemoStyle::soft, theme::Brightness::light);
};

// section_ is read from parameters_ and not from the argument, which has been moved from by then.
// This relies on parameters_ being declared before section_ in the class, since members are
// initialised in declaration order.
AppearanceScreen::AppearanceScreen(AppearanceScreenParameters parameters)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      parameters_(std::move(parameters)),
      section_(parameters_.initialSection),
      parts_(std::make_unique<Parts>()) {
  // These three are used without further checks later on. The other notifiers, callbacks and
  // supplied views may be missing; the code that uses them tests for that and leaves out or
  // disables the matching control.
  if (!parameters_.executor || !parameters_.preferences || !parameters_.appearanceError) {
    throw std::invalid_argument("The settings screen needs an executor, the preferences and the appearance error");
  }
  set_name("appearance-screen");
  get_style_context()->add_class("memo-surface");
  buildFrame();
  refresh();
  show_all_children();
  // Shown or hidden by the screen alone, whatever the page's owner shows.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{parts_->chipsScroller, parts_->notice}) {
    w->hide();
    w->set_no_show_all(true);
  }
  // Set after show_all_children, so the side list and its rows are already visible: the screen
  // starts in the wide layout and stays there until an allocation asks for the narrow one.
  parts_->sideList->set_no_show_all(true);
  refresh();
  // A Gtk::Stack accepts only a visible widget as its visible child, so the section is selected
  // after the pages have been shown.
  refreshSections();

  // A missing notifier is skipped. The pointers are plain ones and refresh() reads through them,
  // so the notifiers must live as long as this screen can still be refreshed.
  auto watch = [this](auto* notifier) {
    if (notifier) connections_.push_back(notifier->signalChanged().connect([this] { refresh(); }));
  };
  watch(parameters_.preferences);
  watch(parameters_.appearanceError);
  watch(parameters_.startAtSignIn);
  watch(parameters_.startupError);
  // While being constructed the screen has no parent, so a ThemeScope may be found only after it
  // is placed in a window. Refreshing on each hierarchy change picks up the tokens and text scale
  // that apply there.
  connections_.push_back(signal_hierarchy_changed().connect([this](Gtk::Widget*) { refresh(); }));
}

// The lambdas connected to notifiers, idles and the timer hold a bare this, which sigc++ does not
// track, so they are disconnected by hand. Killing the liveness tells a tip reset that is still
// running to leave the screen alone when it finishes.
AppearanceScreen::~AppearanceScreen() {
  liveness_.kill();
  for (sigc::connection& c : connections_) c.disconnect();
  layoutIdle_.disconnect();
  snapBack_.disconnect();
  noticeTimer_.disconnect();
}

void AppearanceScreen::buildFrame() {
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  bar->set_name("settings-title-bar");
  bar->set_size_request(-1, 48);
  if (parameters_.onBack) {
    auto* back = Gtk::manage(new Gtk::Button());
    back->set_name("settings-back");
    back->set_relief(Gtk::RELIEF_NONE);
    back->set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    back->set_tooltip_text("Back");
    back->get_accessible()->set_name("Back");
    back->set_valign(Gtk::ALIGN_CENTER);
    back->set_margin_start(8);
    back->signal_clicked().connect([this] { parameters_.onBack(); });
    bar->pack_start(*back, Gtk::PACK_SHRINK);
  }
  Gtk::Label& title = text("Settings", {"memo-text-title"});
  title.set_line_wrap(false);
  // The title stands 16 from the edge when it is alone and 4 from the back button when there is
  // one.
  title.set_margin_start(parameters_.onBack ? 4 : 16);
  title.set_valign(Gtk::ALIGN_CENTER);
  bar->pack_start(title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*bar, Gtk::PACK_SHRINK);
  auto* hairline = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  hairline->get_style_context()->add_class("memo-outline");
  pack_start(*hairline, Gtk::PACK_SHRINK);

  // The overlay lets the notice float above the pages, so showing or hiding it does not move their
  // content.
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  overlay->add(*column);
  pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);

  // Narrow layout: a scrolling row of chips above the page.
  parts_->chipsScroller = Gtk::manage(new Gtk::ScrolledWindow());
  parts_->chipsScroller->set_name("settings-chips");
  parts_->chipsScroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  auto* chipRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  chipRow->set_margin_start(16);
  chipRow->set_margin_end(16);
  chipRow->set_margin_top(8);
  chipRow->set_margin_bottom(8);
  parts_->chipsScroller->add(*chipRow);
  column->pack_start(*parts_->chipsScroller, Gtk::PACK_SHRINK);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  column->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  parts_->sideList = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  parts_->sideList->set_name("settings-side-list");
  parts_->sideList->set_size_request(kSideListWidth, -1);
  parts_->sideList->get_style_context()->add_class("memo-panel");
  row->pack_start(*parts_->sideList, Gtk::PACK_SHRINK);
  parts_->stack = Gtk::manage(new Gtk::Stack());
  parts_->stack->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  row->pack_start(*parts_->stack, Gtk::PACK_EXPAND_WIDGET);

  // Each section gets a side list row, a chip and a page. Both buttons are built whatever the
  // width, so changing the layout later only changes what is visible.
  for (SettingsSection section : allSettingsSections()) {
    const std::string name(settingsSectionName(section));
    const std::string label(settingsSectionLabel(section));
    const std::string icon(settingsSectionIcon(section));

    // The side list's row: icon, gap, one line of label.
    auto* nav = Gtk::manage(new Gtk::ToggleButton());
    nav->set_relief(Gtk::RELIEF_NONE);
    nav->set_name("settings-nav-" + name);
    nav->set_size_request(-1, 36);
    nav->set_margin_start(8);
    nav->set_margin_end(8);
    nav->get_accessible()->set_name(label);
    auto* navBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* navIcon = Gtk::manage(new Gtk::Image());
    navIcon->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    navIcon->set_pixel_size(16);
    Gtk::Label& navLabel = text(label, {"memo-text-label"});
    navLabel.set_line_wrap(false);
    navLabel.set_ellipsize(Pango::ELLIPSIZE_END);
    navBox->pack_start(*navIcon, Gtk::PACK_SHRINK);
    navBox->pack_start(navLabel, Gtk::PACK_EXPAND_WIDGET);
    nav->add(*navBox);
    parts_->sideList->pack_start(*nav, Gtk::PACK_SHRINK);
    if (section == SettingsSection::general) nav->set_margin_top(8);
    // The press has already toggled the button when this handler runs, so pressing the current
    // section turns its row off for a moment; selectSection sets both rows and chips again and
    // turns it back on.
    parts_->navRows[section] = {nav, nav->signal_clicked().connect([this, section] { selectSection(section); })};

    auto* chip = Gtk::manage(new Gtk::ToggleButton());
    // The chip has the same widget name as the side list's row, so a lookup by name finds two
    // widgets, of which the layout shows one.
    chip->set_name("settings-nav-" + name);
    chip->get_style_context()->add_class("memo-pill");
    chip->get_accessible()->set_name(label);
    auto* chipBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* chipIcon = Gtk::manage(new Gtk::Image());
    chipIcon->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    chipIcon->set_pixel_size(16);
    chipBox->pack_start(*chipIcon, Gtk::PACK_SHRINK);
    chipBox->pack_start(*Gtk::manage(new Gtk::Label(label)), Gtk::PACK_SHRINK);
    chip->add(*chipBox);
    chipRow->pack_start(*chip, Gtk::PACK_SHRINK);
    parts_->chips[section] = {chip, chip->signal_clicked().connect([this, section] { selectSection(section); })};

    // The section's page: a scrolling column, its content at most 544 wide.
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_name("settings-section-" + name);
    scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    // The cap needs the start alignment below it: an aligned widget receives at most its natural
    // width, while a filling one would be stretched across the whole scroller.
    auto* page = Gtk::manage(new MaxWidthBox(kPageMaxWidth));
    page->set_halign(Gtk::ALIGN_START);
    page->set_valign(Gtk::ALIGN_START);
    page->set_margin_top(kPagePadding);
    page->set_margin_bottom(kPagePadding);
    page->set_margin_start(kPagePadding);
    page->set_margin_end(kPagePadding);
    Gtk::Label& pageTitle = text(label, {"memo-text-title"});
    pageTitle.set_margin_bottom(6);
    page->pack_start(pageTitle, Gtk::PACK_SHRINK);
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    page->pack_start(*content, Gtk::PACK_SHRINK);
    scroller->add(*page);
    // The section's name is the key of its page. refreshSections asks for the page with the same
    // settingsSectionName, so the two must stay in step.
    parts_->stack->add(*scroller, name);

    // refresh() uses the preview text, the text size slider and its label without a null check, so
    // the appearance section has to remain among those built here.
    switch (section) {
      case SettingsSection::general: buildGeneral(*content); break;
      case SettingsSection::appearance: buildAppearance(*content); break;
      case SettingsSection::notes: buildNotes(*content); break;
      case SettingsSection::reminders: buildReminders(*content); break;
      case SettingsSection::sync: buildSync(*content); break;
      case SettingsSection::shortcuts: buildShortcuts(*content); break;
      case SettingsSection::about: buildAbout(*content); break;
    }
  }

  parts_->notice = &text("", {"memo-popover", "memo-text-label"});
  parts_->notice->set_name("settings-notice");
  parts_->notice->set_halign(Gtk::ALIGN_CENTER);
  parts_->notice->set_valign(Gtk::ALIGN_END);
  parts_->notice->set_margin_bottom(24);
  parts_->notice->set_margin_start(24);
  parts_->notice->set_margin_end(24);
  overlay->add_overlay(*parts_->notice);
}

namespace {

// Title, subtitle and the switch at the end of the row.
Gtk::Switch& switchRow(Gtk::Box& page, const char* title, const char* subtitle, const char* key) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(text(title, {"memo-text-bodyLarge"}), Gtk::PACK_SHRINK);
  // A null subtitle leaves the hint out entirely, so the row has no empty second line.
  if (subtitle) texts->pack_start(hint(subtitle), Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* control = Gtk::manage(new Gtk::Switch());
  control->set_name(key);
  control->set_valign(Gtk::ALIGN_CENTER);
  control->get_accessible()->set_name(title);
  row->pack_start(*control, Gtk::PACK_SHRINK);
  page.pack_start(*row, Gtk::PACK_SHRINK);
  return *control;
}

}  // namespace

// Ties a switch to one preference in both directions: refresh() reads it through get, and a toggle
// writes it through field. Both must name the same preference, or the switch would show one value
// and change another.
Gtk::Switch& AppearanceScreen::addBoundSwitch(Gtk::Box& page, const char* title, const char* subtitle,
                                              const char* key, bool (AppearancePreferences::*get)() const,
                                              std::optional<bool> AppearancePreferences::Changes::*field) {
  Gtk::Switch& control = switchRow(page, title, subtitle, key);
  Parts::BoundSwitch bound;
  bound.control = &control;
  bound.get = get;
  // The active property also notifies when code sets it, which is why refresh() blocks this
  // connection. The handler fills just the one field it was given and leaves the rest of the
  // Changes empty.
  bound.changed = control.property_active().signal_changed().connect([this, &control, field] {
    AppearancePreferences::Changes changes;
    changes.*field = control.get_active();
    change(changes);
  });
  // Storing a copy is enough, because copies of a sigc connection refer to the same slot and
  // blocking one blocks the handler.
  parts_->switches.push_back(bound);
  return control;
}

// A page whose switches or buttons go through change() gets its own label, so a failed save is
// visible on whichever of them is open. refresh() writes the same error to all of them. With
// no_show_all set, show_all_children does not reveal the label while it is empty.
void AppearanceScreen::addAppearanceError(Gtk::Box& page) {
  Gtk::Label& error = text("", {"memo-status-error"});
  error.set_name("appearance-save-error");
  error.set_margin_top(12);
  error.set_no_show_all(true);
  page.pack_start(error, Gtk::PACK_SHRINK);
  parts_->appearanceErrors.push_back(&error);
}

void AppearanceScreen::buildGeneral(Gtk::Box& page) {
  page.pack_start(hint("How Corvadel starts and helps you along."), Gtk::PACK_SHRINK);
  // Without the sign-in notifier both this switch and the tray switch are left out, and
  // parts_->startAtSignIn stays null, which refreshStartAtSignIn takes as nothing to do.
  if (parameters_.startAtSignIn) {
    Gtk::Switch& start = switchRow(page, "Start at sign-in", "Open Corvadel when you sign in to this desktop.",
                                   "start-at-sign-in");
    parts_->startAtSignIn = &start;
    parts_->startAtSignInChanged =
        start.property_active().signal_changed().connect(sigc::mem_fun(*this, &AppearanceScreen::startAtSignInToggled));
    Gtk::Label& error = text("", {"memo-status-error"});
    error.set_name("startup-error");
    error.set_no_show_all(true);
    page.pack_start(error, Gtk::PACK_SHRINK);
    // Always set along with startAtSignIn. refreshStartAtSignIn checks only the switch for null
    // before it writes to this label, so the two must be created together.
    parts_->startupError = &error;
    addBoundSwitch(page, "Keep running in the tray",
                   "Closing or minimising the Manager leaves only the tray icon. Quit from the tray menu.",
                   "keep-in-tray", &AppearancePreferences::keepInTray, &AppearancePreferences::Changes::keepInTray);
  }
  addBoundSwitch(page, "Check for updates automatically",
                 "When Corvadel starts and once a day. You choose when to install.", "check-for-updates",
                 &AppearancePreferences::checkForUpdates, &AppearancePreferences::Changes::checkForUpdates);
  if (parameters_.onResetTips) {
    page.pack_start(heading("Tips"), Gtk::PACK_SHRINK);
    page.pack_start(hint("Tips appear once when a feature becomes useful."), Gtk::PACK_SHRINK);
    auto* button = Gtk::manage(new Gtk::Button("Show tips again"));
    button->set_name("show-tips-again");
    button->set_halign(Gtk::ALIGN_START);
    button->get_style_context()->add_class("memo-outline");
    button->signal_clicked().connect(sigc::mem_fun(*this, &AppearanceScreen::resetTipsPressed));
    page.pack_start(*button, Gtk::PACK_SHRINK);
  }
  addAppearanceError(page);
}

void AppearanceScreen::buildAppearance(Gtk::Box& page) {
  page.pack_start(hint("Your choice is saved on this device and updates open memos."), Gtk::PACK_SHRINK);

  page.pack_start(heading("Memo style"), Gtk::PACK_SHRINK);
  parts_->previewText = &text("", {"memo-text-caption", "memo-text-secondary"});
  parts_->previewText->set_name("appearance-preview-text");
  page.pack_start(*parts_->previewText, Gtk::PACK_SHRINK);
  auto* cards = Gtk::manage(new Gtk::FlowBox());
  cards->set_selection_mode(Gtk::SELECTION_NONE);
  cards->set_column_spacing(16);
  cards->set_row_spacing(16);
  cards->set_min_children_per_line(1);
  cards->set_max_children_per_line(2);
  cards->set_homogeneous(false);
  for (theme::MemoStyle style : {theme::MemoStyle::soft, theme::MemoStyle::signature}) {
    auto* card = Gtk::manage(new StyleCard(*this, style, parts_->fallbackTokens, 1.0, parameters_.preview));
    cards->add(*card);
    // FlowBox wraps each card in a child that can take the keyboard focus itself. Turning that off
    // lets Tab go straight to the card's button and not stop twice.
    if (auto* child = dynamic_cast<Gtk::FlowBoxChild*>(card->get_parent())) child->set_can_focus(false);
    // The handler makes the cards act like radio buttons: the press has toggled one of them, and
    // the loop then sets all of them by value, so pressing the selected card leaves it selected.
    // The cards are found through parts_ at click time, so it does not matter that the vector
    // still grows while they are built.
    parts_->styleCards.push_back({card, card->signal_clicked().connect([this, style] {
                                    AppearancePreferences::Changes changes;
                                    changes.style = style;
                                    for (auto& c : parts_->styleCards) {
                                      setActiveBlocked(*c.button, c.clicked, c.value == style);
                                      c.button->queue_draw();
                                    }
                                    change(changes);
                                  }),
                                  style});
  }
  page.pack_start(*cards, Gtk::PACK_SHRINK);

  page.pack_start(heading("Theme"), Gtk::PACK_SHRINK);
  page.pack_start(hint("Match system follows your device appearance."), Gtk::PACK_SHRINK);
  auto* themes = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  const std::pair<ThemeChoice, const char*> kThemes[] = {
      {ThemeChoice::system, "Match system"}, {ThemeChoice::light, "Light"}, {ThemeChoice::dark, "Dark"}};
  for (const auto& [choice, label] : kThemes) {
    auto* chip = Gtk::manage(new Gtk::ToggleButton(label));
    chip->set_name("appearance-theme-" + std::string(themeChoiceName(choice)));
    chip->get_style_context()->add_class("memo-pill");
    const ThemeChoice value = choice;
    parts_->themeChips.push_back({chip, chip->signal_clicked().connect([this, value] {
                                    AppearancePreferences::Changes changes;
                                    changes.themeMode = value;
                                    for (auto& c : parts_->themeChips) {
                                      setActiveBlocked(*c.button, c.clicked, c.value == value);
                                      // The pills are drawn by the toolkit, so selection is also
                                      // marked with a style class; the style cards and swatches
                                      // draw their own mark and need a redraw instead.
                                      markSelected(*c.button, c.value == value);
                                    }
                                    change(changes);
                                  }),
                                  value});
    themes->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  page.pack_start(*themes, Gtk::PACK_SHRINK);

  page.pack_start(heading("Text size"), Gtk::PACK_SHRINK);
  auto* sizeRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto adjustment = Gtk::Adjustment::create(1.0, AppearancePreferences::kMinTextScale,
                                            AppearancePreferences::kMaxTextScale, 0.05, 0.05, 0);
  parts_->scale = Gtk::manage(new Gtk::Scale(adjustment, Gtk::ORIENTATION_HORIZONTAL));
  parts_->scale->set_name("text-scale");
  parts_->scale->set_draw_value(false);
  parts_->scale->set_size_request(240, -1);
  parts_->scale->get_accessible()->set_name("Text size");
  for (int k = 0; k <= kTextScaleSteps; ++k) parts_->scale->add_mark(textScaleAtPosition(k), Gtk::POS_BOTTOM, "");
  // Turns free movement of the slider into steps. The value is first snapped to its step and then
  // compared with the step last reported: with scalePosition at 3, a drag that still maps to 3
  // only puts the handle back, and reaching 4 updates the label and reports one change.
  parts_->scaleChanged = parts_->scale->signal_value_changed().connect([this] {
    Gtk::Scale& scale = *parts_->scale;
    const int position = textScalePosition(scale.get_value());
    const double snapped = textScaleAtPosition(position);
    // set_value emits value_changed again, so the handler blocks itself while correcting the
    // handle.
    if (scale.get_value() != snapped) {
      parts_->scaleChanged.block();
      scale.set_value(snapped);
      parts_->scaleChanged.unblock();
    }
    // The pointer moves in pixels; a change is one step.
    if (position == parts_->scalePosition) return;
    // Recorded before change() runs, so further pointer movement within this step is not reported
    // a second time.
    parts_->scalePosition = position;
    parts_->scaleLabel->set_text(textScaleLabel(snapped));
    scale.get_accessible()->set_description(textScaleSpoken(snapped));
    AppearancePreferences::Changes changes;
    changes.textScale = snapped;
    change(changes);
  });
  parts_->scaleLabel = &text("", {"memo-text-label"});
  parts_->scaleLabel->set_name("text-scale-label");
  parts_->scaleLabel->set_line_wrap(false);
  // Reserving six characters keeps the slider from changing length as the label's text changes, as
  // long as the text fits in them.
  parts_->scaleLabel->set_width_chars(6);
  sizeRow->pack_start(*parts_->scale, Gtk::PACK_EXPAND_WIDGET);
  sizeRow->pack_start(*parts_->scaleLabel, Gtk::PACK_SHRINK);
  page.pack_start(*sizeRow, Gtk::PACK_SHRINK);

  addBoundSwitch(page, "High contrast",
                 "Black and white text and borders. Turns on automatically with a Windows Contrast theme.",
                 "high-contrast", &AppearancePreferences::highContrast, &AppearancePreferences::Changes::highContrast);

  page.pack_start(heading("New memo colour"), Gtk::PACK_SHRINK);
  auto* colours = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  for (theme::NoteColor color : theme::allNoteColors()) {
    auto* swatch = Gtk::manage(new Swatch(*this, color));
    parts_->swatches.push_back({swatch, swatch->signal_clicked().connect([this, color] {
                                  AppearancePreferences::Changes changes;
                                  changes.defaultColor = color;
                                  // Choosing the colour already chosen still tells the owner.
                                  for (auto& s : parts_->swatches) {
                                    setActiveBlocked(*s.button, s.clicked, s.value == color);
                                    s.button->queue_draw();
                                  }
                                  change(changes);
                                }),
                                color});
    colours->pack_start(*swatch, Gtk::PACK_SHRINK);
  }
  page.pack_start(*colours, Gtk::PACK_SHRINK);
  addAppearanceError(page);
}

void AppearanceScreen::buildNotes(Gtk::Box& page) {
  page.pack_start(hint("How memos behave while you write."), Gtk::PACK_SHRINK);
  addBoundSwitch(page, "Continue lists on Enter", "Enter on a bullet, numbered or checklist line starts the next item.",
                 "continue-lists", &AppearancePreferences::continueLists,
                 &AppearancePreferences::Changes::continueLists);
  addBoundSwitch(page, "Keep formatting when pasting",
                 "Ctrl+V keeps bold, lists and links from other apps. Off: Ctrl+V pastes plain text; "
                 "right-click \u203A Paste with formatting keeps them.",
                 "keep-paste-formatting", &AppearancePreferences::pasteKeepsFormatting,
                 &AppearancePreferences::Changes::pasteKeepsFormatting);
  addBoundSwitch(page, "Open links with a single click", "Off: Ctrl+click opens a link and a click places the cursor.",
                 "plain-click-links", &AppearancePreferences::plainClickOpensLinks,
                 &AppearancePreferences::Changes::plainClickOpensLinks);
  addAppearanceError(page);
}

void AppearanceScreen::buildReminders(Gtk::Box& page) {
  page.pack_start(hint("On Windows and Android, reminders arrive even when Corvadel is closed. On Linux they fire "
                       "while Corvadel is running, and missed ones show at the next launch."),
                  Gtk::PACK_SHRINK);
  addBoundSwitch(page, "Enable reminder notifications", nullptr, "reminders-enabled",
                 &AppearancePreferences::remindersEnabled, &AppearancePreferences::Changes::remindersEnabled);
  addAppearanceError(page);
}

void AppearanceScreen::buildSync(Gtk::Box& page) {
  page.pack_start(hint("Your account, this device\u2019s storage, and backups."), Gtk::PACK_SHRINK);
  // The views come ready made from the owner and are stacked in this order, with missing ones
  // skipped. Nothing built here calls change(), so this page has no label for save errors.
  for (Gtk::Widget* view : {parameters_.accountSettings, parameters_.syncBackupActions, parameters_.storageSummary}) {
    if (!view) continue;
    // 12 more than the content's own spacing.
    view->set_margin_top(12);
    page.pack_start(*view, Gtk::PACK_SHRINK);
  }
}

void AppearanceScreen::buildShortcuts(Gtk::Box& page) {
  page.pack_start(hint("Shortcuts that work in this version."), Gtk::PACK_SHRINK);
  auto* table = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  table->set_name("shortcut-table");
  const std::vector<ShortcutRow> rows = shortcutRows(parameters_.desktop);
  for (std::string_view group : shortcutGroups(rows)) {
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_name("shortcut-group");
    grid->set_row_spacing(6);
    grid->set_column_spacing(24);
    Gtk::Label& name = text(std::string(group), {"memo-text-label"});
    name.set_margin_bottom(2);
    grid->attach(name, 0, 0, 2, 1);
    int line = 1;
    for (const ShortcutRow& row : rows) {
      if (row.group != group) continue;
      Gtk::Label& action = text(std::string(row.action), {"memo-text-body"});
      action.set_name("shortcut-action");
      action.set_hexpand(true);
      Gtk::Label& keys = text(std::string(row.keys), {"memo-text-body", "memo-text-muted"});
      keys.set_xalign(1);
      keys.set_line_wrap(false);
      grid->attach(action, 0, line, 1, 1);
      grid->attach(keys, 1, line, 1, 1);
      ++line;
    }
    table->pack_start(*grid, Gtk::PACK_SHRINK);
  }
  page.pack_start(*table, Gtk::PACK_SHRINK);
}

void AppearanceScreen::buildAbout(Gtk::Box& page) {
  Gtk::Label& build = text(parameters_.buildLabel, {"memo-text-bodyLarge"});
  build.set_name("about-build");
  page.pack_start(build, Gtk::PACK_SHRINK);
  page.pack_start(hint("simple notes. free spaces."), Gtk::PACK_SHRINK);
  page.pack_start(heading("Updates"), Gtk::PACK_SHRINK);
  if (parameters_.updateSection) page.pack_start(*parameters_.updateSection, Gtk::PACK_SHRINK);
}

// The reference points into the scope or into fallbackTokens, which refresh() overwrites. Use it
// at once, as the draw handlers do, and do not keep it.
const MemoTokens& AppearanceScreen::tokens() const {
  if (const theme::ThemeScope* scope = theme::ThemeScope::find(*this)) return scope->tokens();
  return parts_->fallbackTokens;
}

// A scope decides when there is one. Without it only an explicit dark choice gives dark, so
// matching the system falls back to light.
theme::Brightness AppearanceScreen::brightness() const {
  if (const theme::ThemeScope* scope = theme::ThemeScope::find(*this)) return scope->tokens().brightness;
  return parameters_.preferences->value().themeMode() == ThemeChoice::dark ? theme::Brightness::dark
                                                                            : theme::Brightness::light;
}

// Writes the state of the notifiers into the controls and never the other way round. It runs after
// every notification and can be repeated at any time, since each control is set with its handler
// blocked. A control whose choice was not taken over therefore returns to the stored value at the
// next refresh.
void AppearanceScreen::refresh() {
  const AppearancePreferences& prefs = parameters_.preferences->value();
  // The fallback is rebuilt first because tokens() may hand it to the draw handlers that the
  // redraws below bring about. High contrast is applied on top of the finished tokens, so it works
  // for either style and brightness.
  parts_->fallbackTokens = theme::MemoAppTheme::tokensOf(prefs.style(), brightness());
  if (prefs.highContrast()) parts_->fallbackTokens = theme::MemoAppTheme::highContrastTokens(parts_->fallbackTokens);

  for (Parts::BoundSwitch& bound : parts_->switches) {
    const bool value = (prefs.*bound.get)();
    if (bound.control->get_active() == value) continue;
    bound.changed.block();
    bound.control->set_active(value);
    bound.changed.unblock();
  }

  const theme::ThemeScope* scope = theme::ThemeScope::find(*this);
  // Inside a scope the previews use the text scale in force there; otherwise they use the stored
  // preference. The slider further down shows the preference in both cases.
  const double textScale = scope ? scope->textScale() : prefs.textScale();
  for (auto& card : parts_->styleCards) {
    // Each card takes the tokens of its own style and not of the selected one, so both styles can
    // be compared under the same brightness and contrast.
    MemoTokens styleTokens = theme::MemoAppTheme::tokensOf(card.value, brightness());
    if (prefs.highContrast()) styleTokens = theme::MemoAppTheme::highContrastTokens(styleTokens);
    card.button->setTheme(styleTokens, textScale);
    setActiveBlocked(*card.button, card.clicked, card.value == prefs.style());
    card.button->queue_draw();
  }
  parts_->previewText->set_text(parameters_.previewIsNote ? kPreviewNote : kPreviewSample);
  for (auto& chip : parts_->themeChips) {
    setActiveBlocked(*chip.button, chip.clicked, chip.value == prefs.themeMode());
    markSelected(*chip.button, chip.value == prefs.themeMode());
  }
  for (auto& swatch : parts_->swatches) {
    setActiveBlocked(*swatch.button, swatch.clicked, swatch.value == prefs.defaultColor());
    swatch.button->queue_draw();
  }
  // The stored scale is shown as the step it maps to. The handler is blocked, so a stored value
  // that lies between two steps is not written back just because it was displayed.
  const int position = textScalePosition(prefs.textScale());
  parts_->scaleChanged.block();
  parts_->scale->set_value(textScaleAtPosition(position));
  parts_->scaleChanged.unblock();
  // The blocked handler could not record the step, so it is done here; otherwise the next drag
  // would be compared with an outdated position and might be ignored or reported wrongly.
  parts_->scalePosition = position;
  parts_->scaleLabel->set_text(textScaleLabel(textScaleAtPosition(position)));
  parts_->scale->get_accessible()->set_description(textScaleSpoken(textScaleAtPosition(position)));

  const std::optional<std::string>& error = parameters_.appearanceError->value();
  for (Gtk::Label* label : parts_->appearanceErrors) {
    label->set_text(error.value_or(""));
    label->set_visible(error.has_value());
  }
  refreshStartAtSignIn();
}

// The notifier has three states. No value means the setting is not known, and the switch is shown
// off and cannot be used; true and false are shown as they are, and the switch can be used if
// there is a callback to receive the change.
void AppearanceScreen::refreshStartAtSignIn() {
  if (!parts_->startAtSignIn) return;
  const std::optional<bool>& state = parameters_.startAtSignIn->value();
  const bool on = state.value_or(false);
  if (parts_->startAtSignIn->get_active() != on) {
    parts_->startAtSignInChanged.block();
    parts_->startAtSignIn->set_active(on);
    parts_->startAtSignInChanged.unblock();
  }
  parts_->startAtSignIn->set_sensitive(state.has_value() && bool(parameters_.onStartAtSignInChanged));
  // The error notifier may be missing even when the switch exists; that counts as no error and
  // hides the label.
  const std::optional<std::string> error =
      parameters_.startupError ? parameters_.startupError->value() : std::optional<std::string>();
  parts_->startupError->set_text(error.value_or(""));
  parts_->startupError->set_visible(error.has_value());
}

void AppearanceScreen::refreshSections() {
  // Rows and chips are both updated, although one set is hidden, so the selection is already right
  // when the layout changes.
  for (auto* entries : {&parts_->navRows, &parts_->chips}) {
    for (auto& [section, entry] : *entries) {
      setActiveBlocked(*entry.button, entry.clicked, section == section_);
      markSelected(*entry.button, section == section_);
    }
  }
  parts_->stack->set_visible_child(std::string(settingsSectionName(section_)));
}

// Pressing the section already shown still has to refresh, because the press has just switched its
// button off.
void AppearanceScreen::selectSection(SettingsSection section) {
  section_ = section;
  refreshSections();
}

// Hiding the notice leaves its text in the label, so visibility decides whether there is a notice
// to return.
std::string AppearanceScreen::notice() const {
  return parts_->notice->get_visible() ? std::string(parts_->notice->get_text()) : std::string();
}

// The new preferences start from what the notifier holds now, with only the given changes applied,
// and not from what the controls show. The call returns without waiting for the owner; the result
// comes back through the notifiers and refresh().
void AppearanceScreen::change(const AppearancePreferences::Changes& changes) {
  if (!parameters_.onChanged) return;
  AppearancePreferences next = parameters_.preferences->value().copyWith(changes);
  spawn(*parameters_.executor, runIgnoringFailure(parameters_.onChanged(std::move(next))));
}

void AppearanceScreen::startAtSignInToggled() {
  // Read before anything else, because the idle below puts the switch back. For example, with the
  // notifier at false the user turns the switch on: true is sent, the switch returns to off, and
  // it turns on when the notifier reports true.
  const bool wanted = parts_->startAtSignIn->get_active();
  if (parameters_.onStartAtSignInChanged && parameters_.startAtSignIn->value().has_value()) {
    spawn(*parameters_.executor, runIgnoringFailure(parameters_.onStartAtSignInChanged(wanted)));
  }
  // The switch shows what the notifier holds, not its own toggle: the
  // Manager changes the notifier once the change is applied and verified.
  snapBack_.disconnect();
  // Waiting for the main loop keeps the switch from being changed inside its own notification. The
  // earlier idle is dropped first, so quick toggles leave a single correction pending. It also
  // runs when nothing was sent.
  snapBack_ = Glib::signal_idle().connect([this] {
    refreshStartAtSignIn();
    return false;
  });
}

void AppearanceScreen::resetTipsPressed() {
  if (!parameters_.onResetTips) return;
  // Without a liveness: the reset runs to its end even when the screen closes first.
  spawn(*parameters_.executor, resetTips(parameters_.onResetTips, liveness_.token(), this));
}

// All arguments are taken by value because the coroutine can outlive the screen: the frame keeps
// its own copy of the function after parameters_ is gone. Only self may dangle, so it must not be
// touched before the liveness check.
Task<void> AppearanceScreen::resetTips(std::function<Task<void>()> reset, LivenessToken alive,
                                       AppearanceScreen* self) {
  bool succeeded = true;
  try {
    co_await reset();
  } catch (...) {
    succeeded = false;
  }
  // The check comes after the last suspension and right before self is used, since the screen can
  // be destroyed at any time while the reset is awaited.
  if (!alive.alive()) co_return;
  self->showNotice(succeeded ? kTipsReset : kTipsFailed);
}

void AppearanceScreen::showNotice(const std::string& content) {
  // The previous timer is stopped first; otherwise it would hide the new notice after only the
  // rest of the old one's time.
  noticeTimer_.disconnect();
  parts_->notice->set_text(content);
  parts_->notice->show();
  noticeTimer_ = Glib::signal_timeout().connect(
      [this] {
        parts_->notice->hide();
        return false;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kNoticeTime).count());
}

void AppearanceScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  allocatedWidth_ = allocation.get_width();
  // A width of exactly kNarrowBelow counts as wide. applyLayout repeats this comparison, and the
  // two must agree, or each allocation would ask for another switch.
  const bool wide = allocatedWidth_ >= kNarrowBelow;
  const bool shownWide = parts_->sideList->get_visible();
  // Showing or hiding children inside size-allocate would allocate again, and
  // again: the switch waits for the main loop to be idle.
  if (wide != shownWide || parts_->chipsScroller->get_visible() == wide) {
    // One pending idle is enough for many allocations: applyLayout reads allocatedWidth_ when it
    // runs, so the latest width decides.
    if (!layoutIdle_.connected()) {
      layoutIdle_ = Glib::signal_idle().connect([this] {
        applyLayout();
        return false;
      });
    }
  }
}

// Works from the stored width and not from a value captured when the idle was queued, so a window
// dragged narrow and wide again before the idle runs ends up in the wide layout.
void AppearanceScreen::applyLayout() {
  const bool wide = allocatedWidth_ >= kNarrowBelow;
  sideListShown_ = wide;
  parts_->sideList->set_visible(wide);
  parts_->chipsScroller->set_visible(!wide);
  if (!wide) parts_->chipsScroller->show_all_children();
}

}  // namespace corvadel::settings
