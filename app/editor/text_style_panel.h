// The text style panel: four sections (line, size, text colour, highlight)
// of chips and swatches, each tap one `TextStyleChoice`. A stateless view;
// the editor applies what it reports.
//
// Widget names: "text-style-panel" and, for every chip and swatch,
// "text-style-" followed by its key ("text-style-heading",
// "text-style-normal-size", "text-style-color-plum",
// "text-style-highlight-none", ...).
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/editor/editor_popover.h"
#include "app/theme/memo_tokens.h"
#include "core/document/document.h"

namespace corvadel::app {

// None removes the mark.
struct LineStyleChoice {
  NoteBlockKind kind = NoteBlockKind::paragraph;  // heading, subheading or paragraph
  friend bool operator==(const LineStyleChoice&, const LineStyleChoice&) = default;
};
struct SizeChoice {
  std::optional<std::string> size;  // "small" or "large"
  friend bool operator==(const SizeChoice&, const SizeChoice&) = default;
};
struct ColorChoice {
  std::optional<std::string> color;  // a mark colour name
  friend bool operator==(const ColorChoice&, const ColorChoice&) = default;
};
struct HighlightChoice {
  std::optional<std::string> color;
  friend bool operator==(const HighlightChoice&, const HighlightChoice&) = default;
};
using TextStyleChoice = std::variant<LineStyleChoice, SizeChoice, ColorChoice, HighlightChoice>;

// The five mark colours in the panel's order.
const std::vector<std::string>& textStyleColorNames();

class TextStylePanel : public Gtk::Box {
 public:
  static constexpr double kWidth = 264;
  static constexpr double kHeight = 288;

  TextStylePanel(const theme::MemoTokens& tokens, std::function<void(TextStyleChoice)> onChoice);
  ~TextStylePanel() override;

  // The chip or swatch of key `key` ("heading", "color-plum", ...), or nullptr.
  Gtk::Button* entry(const std::string& key) const;

 private:
  void addSection(const std::string& label);
  Gtk::Button& addChip(Gtk::Box& row, const std::string& key, const std::string& label, const theme::TextStyle& style,
                       TextStyleChoice choice);
  Gtk::Button& addSwatch(Gtk::Box& row, const std::string& key, const std::string& label,
                         std::optional<theme::Color> fill, TextStyleChoice choice);
  void choose(const TextStyleChoice& choice);

  theme::MemoTokens tokens_;
  theme::Color ink_;
  std::function<void(TextStyleChoice)> onChoice_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
  std::vector<std::pair<std::string, Gtk::Button*>> entries_;
};

// The panel as the memo card shows it: in the window's overlay, above the
// barrier that closes it.
struct ShownTextStylePanel {
  ShownTextStylePanel(Gtk::Overlay& overlay, const theme::MemoTokens& tokens,
                      std::function<void(TextStyleChoice)> onChoice, PopoverPlacement placement,
                      std::function<void()> onBarrier)
      : panel(tokens, std::move(onChoice)), popover(overlay, panel, placement, std::move(onBarrier)) {}

  TextStylePanel panel;
  OverlayPopover popover;
};

}  // namespace corvadel::app
