/*
 * Builds a popover panel of labelled rows and turns each click into one TextStyleChoice for the
 * callback given at construction. The constructor does all the building: it starts a section,
 * takes the new row from the end of parts_, and fills it with text chips or round colour swatches.
 * parts_ owns the headings, rows and buttons, while entries_ holds plain pointers to the buttons
 * for lookup by key. Clicks meet in choose, and nothing here records which style is current.
 */
#include "app/editor/text_style_panel.h"

#include <cmath>

#include "app/memo/memo_painting.h"
#include "app/theme/text_style_pango.h"

namespace corvadel::app {
namespace {

// Multiplies the existing alpha instead of replacing it, so a colour at 0.5 taken with 0.08 ends
// at 0.04.
theme::Color withAlpha(theme::Color c, double alpha) {
  c.alpha *= alpha;
  return c;
}

theme::TextStyle sized(theme::TextStyle style, double size) {
  style.size = size;
  return style;
}

// Shifts the first letter by the distance between "a" and "A", so "plum" becomes "Plum". A
// non-empty name has to begin with a lower-case ASCII letter, as those of textStyleColorNames do.
std::string titleCase(const std::string& name) {
  std::string out = name;
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

constexpr int kSwatch = 26;

// A circle of its colour with a thin ring of the ink; without a colour, a
// "no" sign instead.
class Swatch : public Gtk::Button {
 public:
  Swatch(std::optional<theme::Color> fill, theme::Color ink) : fill_(fill), ink_(ink) {
    set_relief(Gtk::RELIEF_NONE);
    // A click leaves the keyboard focus where it was.
    set_can_focus(false);
    set_focus_on_click(false);
    // Centring keeps the button at its natural size inside a wider homogeneous cell; on_draw
    // relies on this when it takes kSwatch / 2 as the centre.
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = kSwatch; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = kSwatch; }
  // Paints the whole button and returns true, so the default button drawing does not follow; that
  // is why the hover shade is painted here too. Each fill or stroke clears the path, so the next
  // arc starts without a joining line.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double r = kSwatch / 2.0;
    if (fill_) {
      memo::setSourceColor(cr, *fill_);
      // The radius is 13 - 0.5 = 12.5, so the ring of width 1 drawn on the same circle ends
      // exactly at the 26 px edge.
      cr->arc(r, r, r - 0.5, 0, 2 * M_PI);
      cr->fill();
    }
    memo::setSourceColor(cr, withAlpha(ink_, 0.45));
    cr->set_line_width(1);
    cr->arc(r, r, r - 0.5, 0, 2 * M_PI);
    cr->stroke();
    if (!fill_) {
      // 12 px: a ring with a slash.
      memo::setSourceColor(cr, withAlpha(ink_, 0.72));
      // Half the line width on top of the radius gives 5.25 + 0.75 = 6, hence the 12 px across.
      cr->set_line_width(1.5);
      cr->arc(r, r, 5.25, 0, 2 * M_PI);
      cr->stroke();
      // The offset along each axis of a point at 45 degrees on the ring, about 3.71, so the slash
      // ends on the ring itself.
      const double d = 5.25 * M_SQRT1_2;
      cr->move_to(r - d, r + d);
      cr->line_to(r + d, r - d);
      cr->stroke();
    }
    if (get_state_flags() & Gtk::STATE_FLAG_PRELIGHT) {
      memo::setSourceColor(cr, withAlpha(ink_, 0.12));
      cr->arc(r, r, r, 0, 2 * M_PI);
      cr->fill();
    }
    return true;
  }

 private:
  std::optional<theme::Color> fill_;
  theme::Color ink_;
};

}  // namespace

// The constructor looks each name up with at() in both the mark and the highlight colours of the
// tokens, so a name added here needs an entry in both. The names also form the widget keys and the
// reported choices.
const std::vector<std::string>& textStyleColorNames() {
  static const std::vector<std::string> names = {"plum", "coral", "green", "blue", "amber"};
  return names;
}

// The ink is settled before anything is built, since the style sheet, headings, chips and swatches
// all take their colours from it.
TextStylePanel::TextStylePanel(const theme::MemoTokens& tokens, std::function<void(TextStyleChoice)> onChoice)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), tokens_(tokens),
      ink_(tokens.style == theme::MemoStyle::signature ? tokens.colors.onAccent : tokens.colors.text),
      onChoice_(std::move(onChoice)) {
  set_name("text-style-panel");
  get_style_context()->add_class("text-style-panel");
  set_size_request(static_cast<int>(kWidth), -1);
  set_margin_bottom(0);
  const theme::Corners& c = tokens_.radii.popover;
  css_ = Gtk::CssProvider::create();
  // The chip rules sit in the same sheet as the panel's, but a provider added to one widget's
  // context does not reach its children, so addChip adds css_ to every chip again.
  css_->load_from_data(
      ".text-style-panel { background-color: " + tokens_.colors.popover.css() + "; border-radius: " +
      std::to_string(c.topLeft) + "px; padding-bottom: 10px; }"
      ".text-style-panel button.text-style-chip { background: " + withAlpha(ink_, 0.08).css() +
      "; border: none; box-shadow: none; min-height: 32px; padding: 0 4px; border-radius: " +
      std::to_string(tokens_.radii.control.topLeft) +
      "px; }"
      ".text-style-panel button.text-style-chip:hover { background: " + withAlpha(ink_, 0.16).css() + "; }");
  get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  const theme::MemoType& type = tokens_.type;
  addSection("LINE");
  // addSection appends the heading and then the row, so the last part is the row only until the
  // first chip is added. The pointer stays good as parts_ grows, because the vector moves the
  // owning pointers and not the widgets.
  auto* line = static_cast<Gtk::Box*>(parts_.back().get());
  addChip(*line, "heading", "Heading", sized(type.blockHeading, type.label.size + 2), LineStyleChoice{NoteBlockKind::heading});
  addChip(*line, "subheading", "Subhead", sized(type.blockSubheading, type.label.size),
          LineStyleChoice{NoteBlockKind::subheading});
  addChip(*line, "normal-line", "Normal", type.label, LineStyleChoice{NoteBlockKind::paragraph});

  addSection("SIZE");
  auto* size = static_cast<Gtk::Box*>(parts_.back().get());
  addChip(*size, "small", "Small", type.caption, SizeChoice{"small"});
  // The key differs from "normal-line" because entry returns the first match, and two equal keys
  // would hide the second button.
  addChip(*size, "normal-size", "Normal", type.label, SizeChoice{});
  addChip(*size, "large", "Large", sized(type.label, type.label.size + 3), SizeChoice{"large"});

  addSection("TEXT COLOUR");
  auto* colors = static_cast<Gtk::Box*>(parts_.back().get());
  // Shows the ordinary text colour but reports an empty choice, not a colour name.
  addSwatch(*colors, "color-default", "Default colour", tokens_.colors.text, ColorChoice{});
  for (const std::string& name : textStyleColorNames()) {
    addSwatch(*colors, "color-" + name, titleCase(name) + " text", tokens_.markColors.at(name), ColorChoice{name});
  }

  addSection("HIGHLIGHT");
  auto* highlights = static_cast<Gtk::Box*>(parts_.back().get());
  addSwatch(*highlights, "highlight-none", "No highlight", std::nullopt, HighlightChoice{});
  for (const std::string& name : textStyleColorNames()) {
    addSwatch(*highlights, "highlight-" + name, titleCase(name) + " highlight", tokens_.highlightColors.at(name),
              HighlightChoice{name});
  }
  show_all();
}

TextStylePanel::~TextStylePanel() = default;

Gtk::Button* TextStylePanel::entry(const std::string& key) const {
  for (const auto& [name, button] : entries_) {
    if (name == key) return button;
  }
  return nullptr;
}

void TextStylePanel::addSection(const std::string& label) {
  auto heading = std::make_unique<Gtk::Label>(label);
  heading->set_xalign(0);
  heading->set_margin_start(12);
  heading->set_margin_end(12);
  heading->set_margin_top(10);
  heading->set_margin_bottom(6);
  theme::TextStyle style = tokens_.type.meta.withColor(withAlpha(ink_, 0.72));
  style.weight = 600;
  Pango::AttrList attributes = theme::textAttributes(style, 1.0);
  heading->set_attributes(attributes);
  pack_start(*heading, Gtk::PACK_SHRINK);
  parts_.push_back(std::move(heading));

  auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  row->set_margin_start(10);
  row->set_margin_end(10);
  row->set_homogeneous(true);
  pack_start(*row, Gtk::PACK_SHRINK);
  parts_.push_back(std::move(row));
}

// Hands ownership of the chip to parts_ and returns a reference that lasts as long as the panel.
// The label inside is managed, so the chip itself disposes of it.
Gtk::Button& TextStylePanel::addChip(Gtk::Box& row, const std::string& key, const std::string& label,
                                     const theme::TextStyle& style, TextStyleChoice choice) {
  auto chip = std::make_unique<Gtk::Button>();
  chip->set_name("text-style-" + key);
  chip->set_can_focus(false);
  chip->set_focus_on_click(false);
  chip->get_style_context()->add_class("text-style-chip");
  chip->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  chip->set_margin_start(2);
  chip->set_margin_end(2);
  chip->get_accessible()->set_name(label);
  auto* text = Gtk::manage(new Gtk::Label(label));
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  Pango::AttrList attributes = theme::textAttributes(style.withColor(ink_), 1.0);
  text->set_attributes(attributes);
  chip->add(*text);
  // The choice is captured by value, as the parameter is gone by the time of a click.
  chip->signal_clicked().connect([this, choice] { choose(choice); });
  row.pack_start(*chip, Gtk::PACK_EXPAND_WIDGET);
  entries_.emplace_back(key, chip.get());
  Gtk::Button& out = *chip;
  parts_.push_back(std::move(chip));
  return out;
}

// Works as addChip does, but a swatch has no visible text, so the label becomes its tooltip and
// accessible name.
Gtk::Button& TextStylePanel::addSwatch(Gtk::Box& row, const std::string& key, const std::string& label,
                                       std::optional<theme::Color> fill, TextStyleChoice choice) {
  auto swatch = std::make_unique<Swatch>(fill, ink_);
  swatch->set_name("text-style-" + key);
  swatch->set_tooltip_text(label);
  swatch->get_accessible()->set_name(label);
  swatch->signal_clicked().connect([this, choice] { choose(choice); });
  row.pack_start(*swatch, Gtk::PACK_EXPAND_WIDGET);
  entries_.emplace_back(key, swatch.get());
  Gtk::Button& out = *swatch;
  parts_.push_back(std::move(swatch));
  return out;
}

// Runs a local copy of onChoice_, so the function and its captures outlive the member if the panel
// goes away during the call. An empty callback makes the click do nothing.
void TextStylePanel::choose(const TextStyleChoice& choice) {
  // The callback may destroy the panel.
  if (auto callback = onChoice_) callback(choice);
}

}  // namespace corvadel::app
