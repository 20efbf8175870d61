/*
 * Shows a text in a label with the ranges matched by a query picked out: their Pango attributes
 * are inserted into the list that already holds those of the base style.
 */
#include "app/manager/highlighted_text.h"

#include "app/theme/text_style_pango.h"

namespace corvadel::manager {

HighlightedText::HighlightedText(const std::string& text, const std::string& query, const theme::TextStyle& style,
                                 const theme::MemoTokens& tokens, double textScale)
    : runs_(searchRuns(text, query)) {
  set_use_markup(false);
  set_text(text);
  set_xalign(0);
  Pango::AttrList attributes = theme::textAttributes(style, textScale);
  const theme::Color& fill = tokens.colors.accentSoft;
  for (const TextRun& run : runs_) {
    if (!run.marked) continue;
    // Pango takes 16-bit channels: 255 * 257 = 65535 maps a full 8-bit colour exactly, and an
    // alpha of 0.5 becomes 32767.
    PangoAttribute* marks[] = {
        pango_attr_weight_new(PANGO_WEIGHT_BOLD),
        pango_attr_background_new(fill.red * 257, fill.green * 257, fill.blue * 257),
        pango_attr_background_alpha_new(static_cast<guint16>(fill.alpha * 65535)),
    };
    for (PangoAttribute* a : marks) {
      a->start_index = static_cast<guint>(run.start);
      a->end_index = static_cast<guint>(run.end);
      pango_attr_list_insert(attributes.gobj(), a);  // takes ownership
    }
  }
  set_attributes(attributes);
}

}  // namespace corvadel::manager
