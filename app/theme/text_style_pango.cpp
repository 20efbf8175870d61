/*
 * Turns a token text style into the two forms Pango accepts: a font description and a list of
 * attributes. The attribute list embeds the description, which in turn holds the variations that
 * the bundled faces support. The overloads without a font record use the registered bundled fonts.
 */
#include "app/theme/text_style_pango.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvadel::theme {

namespace {

std::string joined(const std::vector<std::string>& families) {
  std::string out;
  for (const auto& f : families) {
    if (!out.empty()) out += ',';
    out += f;
  }
  return out;
}

// Not through printf: a desktop locale's decimal comma would split the value
// in Pango's comma-separated list.
std::string number(double v) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, written.ptr);
}

// Widens 8 bits to 16 so that both ends match: 255 * 257 is 65535.
guint16 channel16(std::uint8_t c) { return static_cast<guint16>(c * 257); }

}  // namespace

std::string applicableVariations(const TextStyle& style, const BundledFonts& fonts) {
  // The loop asks for the first family, which an empty list does not have.
  if (style.families.empty()) return {};
  std::string out;
  for (const auto& v : style.variations) {
    if (!fonts.familyHasAxis(style.families.front(), v.axis)) continue;
    if (!out.empty()) out += ',';
    out += v.axis + "=" + number(v.value);
  }
  return out;
}

Pango::FontDescription fontDescription(const TextStyle& style, double textScale, const BundledFonts& fonts) {
  Pango::FontDescription desc;
  desc.set_family(joined(style.families));
  // Absolute sizes are not scaled by the screen's DPI. Pango counts in units of 1/1024, so 16 px
  // at scale 1.2 is 19660.
  desc.set_absolute_size(style.size * textScale * PANGO_SCALE);
  desc.set_weight(static_cast<Pango::Weight>(style.weight));
  desc.set_style(Pango::STYLE_NORMAL);
  std::string variations = applicableVariations(style, fonts);
  if (!variations.empty()) pango_font_description_set_variations(desc.gobj(), variations.c_str());
  return desc;
}

Pango::FontDescription fontDescription(const TextStyle& style, double textScale) {
  return fontDescription(style, textScale, registerBundledFonts());
}

Pango::AttrList textAttributes(const TextStyle& style, double textScale, const BundledFonts& fonts) {
  PangoAttrList* list = pango_attr_list_new();
  Pango::FontDescription desc = fontDescription(style, textScale, fonts);
  pango_attr_list_insert(list, pango_attr_font_desc_new(desc.gobj()));
  const Color& c = style.color;
  pango_attr_list_insert(list, pango_attr_foreground_new(channel16(c.red), channel16(c.green), channel16(c.blue)));
  if (c.alpha < 1.0) {
    auto alpha = static_cast<guint16>(std::lround(std::clamp(c.alpha, 0.0, 1.0) * 65535));
    // Pango takes an alpha of 0 as unset, which would draw opaque text, so full transparency is
    // passed as 1.
    pango_attr_list_insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(alpha, 1)));
  }
  if (style.letterSpacing != 0) {
    pango_attr_list_insert(list,
                           pango_attr_letter_spacing_new(static_cast<int>(std::lround(style.letterSpacing * PANGO_SCALE))));
  }
  if (style.height) pango_attr_list_insert(list, pango_attr_line_height_new(*style.height));
  // The wrapper takes over the list without copying it and frees it later.
  return Pango::AttrList(list, false);
}

Pango::AttrList textAttributes(const TextStyle& style, double textScale) {
  return textAttributes(style, textScale, registerBundledFonts());
}

}  // namespace corvadel::theme
