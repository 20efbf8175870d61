/*
 * Writes the tokens of a theme as one GTK style sheet. Colours are registered first, then the
 * rules for surfaces, cards, notes and text styles refer to them by name. Without a scope those
 * names become GTK named colours; with a scope the values are written into the rules, and each
 * selector is tied to the scope class. The small helpers above the main function format lengths,
 * font lists, corners and shadows.
 */
#include "app/theme/theme_css.h"

#include <charconv>
#include <map>
#include <sstream>

namespace corvadel::theme {

namespace {

// Not through printf: GTK set the C locale from the desktop, and its CSS
// parser reads only a decimal dot.
std::string px(double v) {
  char buf[32];
  // Four significant digits keep scaled sizes short: 14.5 * 1.2 is written as 17.4px.
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 4);
  return std::string(buf, written.ptr) + "px";
}

// Quotes are needed for names with spaces, and the order is kept because CSS tries the families
// from left to right.
std::string families(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += "\"" + n + "\"";
  }
  return out;
}

std::string corners(const Corners& c) {
  // CSS reads the four radii clockwise from the top left.
  return px(c.topLeft) + " " + px(c.topRight) + " " + px(c.bottomRight) + " " + px(c.bottomLeft);
}

// The tokens' blur is a Gaussian's radius; CSS blur lengths are 1.1547 times longer.
std::string shadow(const Shadow& s) {
  // Undoes the division in the tokens: a stored 31 / 1.1547 is written as 31px.
  return px(s.offsetX) + " " + px(s.offsetY) + " " + px(s.blurRadius * 1.1547) + " " + px(s.spreadRadius) + " " +
         s.color.css();
}

// The extra shadow goes first because CSS paints the first shadow on top, so a focus ring is not
// covered by the card's own shadows. With nothing to list the value must be "none", as an empty
// value is not valid CSS.
std::string shadows(const std::vector<Shadow>& list, const Shadow* extra = nullptr) {
  std::string out;
  if (extra) out = shadow(*extra);
  for (const auto& s : list) {
    if (!out.empty()) out += ", ";
    out += shadow(s);
  }
  return out.empty() ? "none" : out;
}

}  // namespace

// The text scale applies to font sizes; radii, shadows and letter spacing keep their token values.
// The lookup of the tokens throws if the theme does not carry them.
std::string themeCss(const MemoTheme& theme, double textScale, std::string_view scope) {
  const MemoTokens& t = MemoTokensX::memo(theme);
  const bool scoped = !scope.empty();
  std::ostringstream css;
  // A scoped sheet shares the screen with the sheets of other appearances, and
  // GTK resolves a named colour across all of them: it writes values instead.
  std::map<std::string, Color> named;
  auto color = [&](const std::string& name, const Color& c) {
    // Recorded in both modes, but read back only for a scoped sheet.
    named[name] = c;
    if (!scoped) css << "@define-color memo_" << name << " " << c.css() << ";\n";
  };
  // A colour has to be registered before it is used: in a scoped sheet at() throws for an unknown
  // name.
  auto ref = [&](const std::string& name) { return scoped ? named.at(name).css() : "@memo_" + name; };
  // Under the appearance's class: its windows carry it on their toplevel.
  auto rule = [&](const std::string& selector, const std::string& body) {
    if (scoped) {
      // Two selectors, for widgets inside the scoped element and for that element itself. With
      // scope "x", ".memo-card" becomes ".x .memo-card, .x.memo-card". The second form works only
      // because the selectors passed in begin with a class.
      css << "." << scope << " " << selector << ", ." << scope << selector;
    } else {
      css << selector;
    }
    css << " { " << body << " }\n";
  };
  color("primary", t.brand.primary);
  color("secondary", t.brand.secondary);
  color("tertiary", t.brand.tertiary);
  const MemoColors& c = t.colors;
  color("surface", c.surface);
  color("panel", c.panel);
  color("text", c.text);
  color("textSecondary", c.textSecondary);
  color("textMuted", c.textMuted);
  color("outline", c.outline);
  color("accentSoft", c.accentSoft);
  color("accent", c.accent);
  color("onAccent", c.onAccent);
  color("raised", c.raised);
  color("popover", c.popover);
  color("focusRing", c.focusRing.color);
  // Soft sets have no card fill; the raised colour stands in so that the name is defined for every
  // theme.
  color("cardFill", c.cardFill.value_or(c.raised));
  color("success", t.status.success);
  color("warning", t.status.warning);
  color("warningFill", t.status.warningFill);
  color("error", t.status.error);
  color("errorFill", t.status.errorFill);
  for (const auto& [note, s] : t.swatches) {
    std::string n(noteColorName(note));
    color("paper_" + n, s.paper);
    color("ink_" + n, s.ink);
    color("edge_" + n, s.edge);
    // Dark sets have no tab colour, so the paper colour is used and the tab rules below still
    // resolve.
    color("tab_" + n, s.tabOrPaper());
  }
  for (const auto& [name, value] : t.markColors) color("mark_" + name, value);
  for (const auto& [name, value] : t.highlightColors) color("highlight_" + name, value);

  rule(".memo-surface", "background-color: " + ref("surface") + "; color: " + ref("text") +
                            "; font-family: " + families(theme.fontFamilies) +
                            "; font-size: " + px(t.type.body.size * textScale) + ";");
  rule(".memo-panel", "background-color: " + ref("panel") + ";");
  rule(".memo-raised", "background-color: " + ref("raised") + ";");
  rule(".memo-popover", "background-color: " + ref("popover") + "; border-radius: " + corners(t.radii.popover) +
                            "; box-shadow: " + shadows(t.shadows.popover) + ";");
  rule(".memo-accent", "background-color: " + ref("accent") + "; color: " + ref("onAccent") + ";");
  rule(".memo-accent-soft", "background-color: " + ref("accentSoft") + ";");
  rule(".memo-text-secondary", "color: " + ref("textSecondary") + ";");
  rule(".memo-text-muted", "color: " + ref("textMuted") + ";");
  rule(".memo-outline", "border-color: " + ref("outline") + ";");
  rule(".memo-status-success", "color: " + ref("success") + ";");
  rule(".memo-status-warning", "color: " + ref("warning") + "; background-color: " + ref("warningFill") + ";");
  rule(".memo-status-error", "color: " + ref("error") + "; background-color: " + ref("errorFill") + ";");

  rule(".memo-card",
       "border-radius: " + corners(t.radii.card) + "; box-shadow: " + shadows(t.shadows.card) + ";");
  rule(".memo-card:backdrop", "box-shadow: " + shadows(t.shadows.cardInactive) + ";");
  // Has the same specificity as the backdrop rule above, so the later one wins: a focused card
  // keeps its ring in an inactive window. Swapping the two would lose it.
  rule(".memo-card.focused", "box-shadow: " + shadows(t.shadows.card, &c.focusRing) + ";");
  rule(".memo-tile",
       "border-radius: " + corners(t.radii.tile) + "; box-shadow: " + shadows(t.shadows.tile) + ";");
  rule(".memo-mini-card", "border-radius: " + corners(t.radii.miniCardOrTile()) + ";");
  rule(".memo-control", "border-radius: " + corners(t.radii.control) + ";");
  rule(".memo-pill", "border-radius: " + corners(t.radii.pill) + ";");
  // Soft has no tab radius, so its sheet leaves this rule out.
  if (t.radii.tab) rule(".memo-tab", "border-radius: " + corners(*t.radii.tab) + ";");
  rule(".memo-modal", "box-shadow: " + shadows(t.shadows.modal) + ";");

  for (const auto& [note, s] : t.swatches) {
    std::string n(noteColorName(note));
    rule(".memo-paper-" + n, "background-color: " + ref("paper_" + n) + "; color: " + ref("ink_" + n) +
                                 "; border-color: " + ref("edge_" + n) + ";");
    rule(".memo-tab-" + n, "background-color: " + ref("tab_" + n) + ";");
  }

  // Walks the text styles through pointers to members, so a style listed in fields() gets its
  // class without a change here.
  for (const auto& [name, field] : MemoType::fields()) {
    const TextStyle& s = t.type.*field;
    std::ostringstream body;
    // The style's own colour is left out; text takes its colour from the surface, paper or text
    // colour classes.
    body << "font-family: " << families(s.families) << "; font-size: " << px(s.size * textScale)
         << "; font-weight: " << s.weight << "; letter-spacing: " << px(s.letterSpacing) << ";";
    rule(".memo-text-" + std::string(name), body.str());
  }
  return css.str();
}

}  // namespace corvadel::theme
