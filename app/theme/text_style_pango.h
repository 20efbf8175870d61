// Text styles as Pango sees them: a font description with the absolute size in
// logical pixels times the text scale, the weight, the family with its
// fallbacks and the font variations the bundled face can honour; and the
// attributes a layout needs beside it (colour, letter spacing, line height).
#pragma once

#include <pangomm.h>

#include <string>

#include "app/theme/bundled_fonts.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::theme {

// "AXIS=value,..." of the variations whose axis the style's first family has in
// `fonts`; empty when none applies (the bundled faces are static).
std::string applicableVariations(const TextStyle& style, const BundledFonts& fonts);

Pango::FontDescription fontDescription(const TextStyle& style, double textScale, const BundledFonts& fonts);
// Against the process's registered bundled fonts.
Pango::FontDescription fontDescription(const TextStyle& style, double textScale);

// Font, colour, letter spacing and line height, covering the whole text.
Pango::AttrList textAttributes(const TextStyle& style, double textScale, const BundledFonts& fonts);
Pango::AttrList textAttributes(const TextStyle& style, double textScale);

}  // namespace corvadel::theme
