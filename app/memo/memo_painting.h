// Cairo drawing of the memo card's surfaces from design tokens: rounded
// rectangles with per-corner radii, solid bands, inner borders, blurred drop
// shadows and recoloured symbolic icons. Main thread, like all drawing.
#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>

#include <string>
#include <vector>

#include "app/theme/memo_tokens.h"
#include "platform/geometry.h"

namespace corvadel::memo {

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, const theme::Color& color);
// A style's colour as a token colour, each channel rounded to the nearest byte.
theme::Color colorOf(const Gdk::RGBA& rgba);

// Radii that would not fit the rectangle are scaled down together, so a pill
// radius of 999 gives fully round ends.
theme::Corners fittedCorners(const platform::Rect& rect, const theme::Corners& corners);

// Adds the outline of a rounded rectangle to the current path.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, const platform::Rect& rect,
                     const theme::Corners& corners);

void fillRoundedRect(const Cairo::RefPtr<Cairo::Context>& cr, const platform::Rect& rect,
                     const theme::Corners& corners, const theme::Color& color);

// A solid band of `width` around the outside of the rounded rectangle; its
// outer corners grow by the width.
void fillBand(const Cairo::RefPtr<Cairo::Context>& cr, const platform::Rect& rect, const theme::Corners& corners,
              double width, const theme::Color& color);

struct BorderWidths {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

// A border drawn inside the rounded rectangle's edge, each side at its width.
void fillInnerBorder(const Cairo::RefPtr<Cairo::Context>& cr, const platform::Rect& rect,
                     const theme::Corners& corners, const BorderWidths& widths, const theme::Color& color);

// The Gaussian sigma of a blur radius: 0.57735 × radius + 0.5 (0 for no blur),
// the rule by which the tokens' blur radii were chosen.
double blurSigma(double blurRadius);

// Each shadow in list order, under the rounded rectangle: the rectangle moved
// by the offset, grown by the spread and blurred by the radius. The blurred
// shapes are kept for the next paint of the same rectangle and shadows, since
// a card is redrawn far more often (typing, hover) than it changes size.
class ShadowPainter {
 public:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, const platform::Rect& rect, const theme::Corners& corners,
             const std::vector<theme::Shadow>& shadows);

 private:
  struct Mask {
    Cairo::RefPtr<Cairo::ImageSurface> surface;  // empty: a solid shape without blur
    double x = 0;
    double y = 0;
  };
  platform::Rect rect_;
  theme::Corners corners_;
  std::vector<theme::Shadow> shadows_;
  std::vector<Mask> masks_;
};

// A symbolic icon of the default icon theme at `size`, centred in `box`, in
// `color` (only the icon's shape is used). Draws nothing for an unknown name.
void paintIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName, int size,
               const platform::Rect& box, const theme::Color& color);

}  // namespace corvadel::memo
