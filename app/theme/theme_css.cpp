#include "app/theme/theme_css.h"

#include <charconv>
#include <sstream>

namespace corvadel::theme {

namespace {

// Not through printf: GTK set the C locale from the desktop, and its CSS
// parser reads only a decimal dot.
std::string px(double v) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 4);
  return std::string(buf, written.ptr) + "px";
}

std::string families(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += "\"" + n + "\"";
  }
  return out;
}

std::string corners(const Corners& c) {
  return px(c.topLeft) + " " + px(c.topRight) + " " + px(c.bottomRight) + " " + px(c.bottomLeft);
}

// The tokens' blur is a Gaussian's radius; CSS blur lengths are 1.1547 times longer.
std::string shadow(const Shadow& s) {
  return px(s.offsetX) + " " + px(s.offsetY) + " " + px(s.blurRadius * 1.1547) + " " + px(s.spreadRadius) + " " +
         s.color.css();
}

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

std::string themeCss(const MemoTheme& theme, double textScale) {
  const MemoTokens& t = MemoTokensX::memo(theme);
  std::ostringstream css;
  auto color = [&](const std::string& name, const Color& c) {
    css << "@define-color memo_" << name << " " << c.css() << ";\n";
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
    color("tab_" + n, s.tabOrPaper());
  }
  for (const auto& [name, value] : t.markColors) color("mark_" + name, value);
  for (const auto& [name, value] : t.highlightColors) color("highlight_" + name, value);

  css << ".memo-surface { background-color: @memo_surface; color: @memo_text; font-family: "
      << families(theme.fontFamilies) << "; font-size: " << px(t.type.body.size * textScale) << "; }\n";
  css << ".memo-panel { background-color: @memo_panel; }\n";
  css << ".memo-raised { background-color: @memo_raised; }\n";
  css << ".memo-popover { background-color: @memo_popover; border-radius: " << corners(t.radii.popover)
      << "; box-shadow: " << shadows(t.shadows.popover) << "; }\n";
  css << ".memo-accent { background-color: @memo_accent; color: @memo_onAccent; }\n";
  css << ".memo-accent-soft { background-color: @memo_accentSoft; }\n";
  css << ".memo-text-secondary { color: @memo_textSecondary; }\n";
  css << ".memo-text-muted { color: @memo_textMuted; }\n";
  css << ".memo-outline { border-color: @memo_outline; }\n";
  css << ".memo-status-success { color: @memo_success; }\n";
  css << ".memo-status-warning { color: @memo_warning; background-color: @memo_warningFill; }\n";
  css << ".memo-status-error { color: @memo_error; background-color: @memo_errorFill; }\n";

  css << ".memo-card { border-radius: " << corners(t.radii.card) << "; box-shadow: " << shadows(t.shadows.card)
      << "; }\n";
  css << ".memo-card:backdrop { box-shadow: " << shadows(t.shadows.cardInactive) << "; }\n";
  css << ".memo-card.focused { box-shadow: " << shadows(t.shadows.card, &c.focusRing) << "; }\n";
  css << ".memo-tile { border-radius: " << corners(t.radii.tile) << "; box-shadow: " << shadows(t.shadows.tile)
      << "; }\n";
  css << ".memo-mini-card { border-radius: " << corners(t.radii.miniCardOrTile()) << "; }\n";
  css << ".memo-control { border-radius: " << corners(t.radii.control) << "; }\n";
  css << ".memo-pill { border-radius: " << corners(t.radii.pill) << "; }\n";
  if (t.radii.tab) css << ".memo-tab { border-radius: " << corners(*t.radii.tab) << "; }\n";
  css << ".memo-modal { box-shadow: " << shadows(t.shadows.modal) << "; }\n";

  for (const auto& [note, s] : t.swatches) {
    std::string n(noteColorName(note));
    css << ".memo-paper-" << n << " { background-color: @memo_paper_" << n << "; color: @memo_ink_" << n
        << "; border-color: @memo_edge_" << n << "; }\n";
    css << ".memo-tab-" << n << " { background-color: @memo_tab_" << n << "; }\n";
  }

  for (const auto& [name, field] : MemoType::fields()) {
    const TextStyle& s = t.type.*field;
    css << ".memo-text-" << name << " { font-family: " << families(s.families)
        << "; font-size: " << px(s.size * textScale) << "; font-weight: " << s.weight
        << "; letter-spacing: " << px(s.letterSpacing) << "; }\n";
  }
  return css.str();
}

}  // namespace corvadel::theme
