/*
 * Draws the parts of a memo with cairo: rounded fills, bands and borders, shadows and icons in a
 * chosen colour. Rounded shapes go through roundedRectPath, which first fits the radii to the
 * rectangle; bands and borders are two such paths filled by the even-odd rule. Blurred shadows and
 * icons are kept as masks without the wanted colour, which is applied when they are painted.
 * Shadow masks are kept twice, by a ShadowPainter for its last input and by each thread for recent
 * shapes, while icons share one list for the process.
 */
#include "app/memo/memo_painting.h"

#include <gtkmm/icontheme.h>

#include <algorithm>
#include <cmath>

#include "app/theme/icon_renders.h"

namespace corvadel::memo {

using platform::Rect;
using theme::Color;
using theme::Corners;

// The three colour channels run from 0 to 255 but alpha already runs from 0 to 1, so only the
// channels are divided.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, const Color& color) {
  cr->set_source_rgba(color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha);
}

// The reverse of setSourceColor's scaling, rounded to the nearest step: 0.5 becomes 127.5 and then
// 128. Alpha is passed on unscaled.
Color colorOf(const Gdk::RGBA& rgba) {
  return Color{static_cast<std::uint8_t>(std::lround(rgba.get_red() * 255)),
               static_cast<std::uint8_t>(std::lround(rgba.get_green() * 255)),
               static_cast<std::uint8_t>(std::lround(rgba.get_blue() * 255)), rgba.get_alpha()};
}

// Shrinks the radii by one common factor when two of them do not fit along a side, which keeps
// their proportions. For a 100 x 40 rectangle with radii of 30, the width holds 60 but the height
// does not, so the factor is 40 / 60 and each radius becomes 20. Negative radii count as 0.
Corners fittedCorners(const Rect& rect, const Corners& c) {
  auto clampPositive = [](double v) { return std::max(0.0, v); };
  Corners r{clampPositive(c.topLeft), clampPositive(c.topRight), clampPositive(c.bottomRight),
            clampPositive(c.bottomLeft)};
  double scale = 1.0;
  auto limit = [&](double side, double a, double b) {
    // The second condition prevents a division by zero: with a negative side, two zero radii would
    // pass the first one.
    if (a + b > side && a + b > 0) scale = std::min(scale, side / (a + b));
  };
  limit(rect.width, r.topLeft, r.topRight);
  limit(rect.width, r.bottomLeft, r.bottomRight);
  limit(rect.height, r.topLeft, r.bottomLeft);
  limit(rect.height, r.topRight, r.bottomRight);
  return Corners{r.topLeft * scale, r.topRight * scale, r.bottomRight * scale, r.bottomLeft * scale};
}

// Adds a closed outline to the current path without clearing it, so a caller can combine two
// outlines in one fill. An empty rectangle adds nothing, which fillInnerBorder relies on when its
// borders leave no room inside.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, const Corners& corners) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const Corners c = fittedCorners(rect, corners);
  const double x = rect.x, y = rect.y, r = rect.right(), b = rect.bottom();
  cr->begin_new_sub_path();
  cr->move_to(x + c.topLeft, y);
  cr->line_to(r - c.topRight, y);
  // With y pointing down, angles grow clockwise on the screen: -90 degrees is the top of the
  // circle and 0 its right side. A zero radius skips the arc, and the lines meet in a square
  // corner.
  if (c.topRight > 0) cr->arc(r - c.topRight, y + c.topRight, c.topRight, -M_PI / 2, 0);
  cr->line_to(r, b - c.bottomRight);
  if (c.bottomRight > 0) cr->arc(r - c.bottomRight, b - c.bottomRight, c.bottomRight, 0, M_PI / 2);
  cr->line_to(x + c.bottomLeft, b);
  if (c.bottomLeft > 0) cr->arc(x + c.bottomLeft, b - c.bottomLeft, c.bottomLeft, M_PI / 2, M_PI);
  cr->line_to(x, y + c.topLeft);
  if (c.topLeft > 0) cr->arc(x + c.topLeft, y + c.topLeft, c.topLeft, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void fillRoundedRect(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, const Corners& corners,
                     const Color& color) {
  cr->save();
  // The path is not part of what save and restore cover, so one left over from earlier drawing
  // would be filled too.
  cr->begin_new_path();
  roundedRectPath(cr, rect, corners);
  setSourceColor(cr, color);
  cr->fill();
  cr->restore();
}

namespace {

// A negative amount shrinks the radii, down to 0 at the least. A square corner grows into a round
// one: radius 0 grown by 2 becomes 2.
Corners grown(const Corners& c, double by) {
  auto g = [by](double v) { return std::max(0.0, v + by); };
  return Corners{g(c.topLeft), g(c.topRight), g(c.bottomRight), g(c.bottomLeft)};
}

// Moves each edge outwards, so the size changes by twice the amount. A negative amount can leave a
// negative size, which ShadowPainter checks for.
Rect inflated(const Rect& r, double by) { return Rect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// One pass of a normalised Gaussian kernel along rows (horizontal) or columns.
void blurPass(std::vector<float>& data, int width, int height, const std::vector<float>& kernel, bool horizontal) {
  const int half = static_cast<int>(kernel.size() / 2);
  // Sums go to a second buffer because neighbouring pixels still need the unblurred values.
  std::vector<float> out(data.size(), 0.0f);
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  for (int line = 0; line < lines; ++line) {
    for (int i = 0; i < length; ++i) {
      float sum = 0;
      for (int k = -half; k <= half; ++k) {
        const int j = i + k;
        // Pixels past the edge count as transparent, and the remaining weights are not scaled up
        // to make good for them.
        if (j < 0 || j >= length) continue;
        const int index = horizontal ? line * width + j : j * width + line;
        sum += data[index] * kernel[k + half];
      }
      out[horizontal ? line * width + i : i * width + line] = sum;
    }
  }
  data.swap(out);
}

// The rounded shape as an alpha mask blurred by a Gaussian of `sigma`, with its origin.
struct BlurredShape {
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  double x = 0;
  double y = 0;
};

BlurredShape blurShapeNow(const Rect& shape, const Corners& shapeCorners, double sigma) {
  // Three sigmas to each side hold nearly the whole Gaussian, so the shadow fades out before the
  // mask ends. A sigma of 6.27 gives a margin of 19 pixels and a kernel of 39 weights.
  const int margin = static_cast<int>(std::ceil(sigma * 3));
  // The origin is a whole pixel and the shape keeps its fraction inside the mask. With x = 10.5
  // and a margin of 19, the origin is 10 - 19 = -9 and the shape is drawn at 19.5.
  const int originX = static_cast<int>(std::floor(shape.x)) - margin;
  const int originY = static_cast<int>(std::floor(shape.y)) - margin;
  const int width = static_cast<int>(std::ceil(shape.right())) + margin - originX;
  const int height = static_cast<int>(std::ceil(shape.bottom())) + margin - originY;
  auto mask = Cairo::ImageSurface::create(Cairo::FORMAT_A8, width, height);
  {
    auto m = Cairo::Context::create(mask);
    roundedRectPath(m, Rect{shape.x - originX, shape.y - originY, shape.width, shape.height}, shapeCorners);
    m->set_source_rgba(0, 0, 0, 1);
    m->fill();
  }
  // Cairo requires a flush before the bytes are touched directly, and mark_dirty after they have
  // been changed.
  mask->flush();
  // Cairo may pad the rows, so the surface is indexed by its stride and the float copy by the
  // width.
  const int stride = mask->get_stride();
  unsigned char* bytes = mask->get_data();
  std::vector<float> alpha(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) alpha[y * width + x] = bytes[y * stride + x] / 255.0f;
  std::vector<float> kernel(2 * margin + 1);
  float total = 0;
  for (int k = -margin; k <= margin; ++k) {
    kernel[k + margin] = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
    total += kernel[k + margin];
  }
  // With weights that sum to 1, the inside of a large shape stays opaque and the blur only softens
  // its edges. Sigma must be above 0, as the weights divide by it; ShadowPainter sends no other.
  for (auto& k : kernel) k /= total;
  // A Gaussian blur can be split into rows and then columns. With 39 weights that costs 78
  // products a pixel instead of 1521.
  blurPass(alpha, width, height, kernel, true);
  blurPass(alpha, width, height, kernel, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bytes[y * stride + x] =
          static_cast<unsigned char>(std::lround(std::clamp(alpha[y * width + x], 0.0f, 1.0f) * 255));
  mask->mark_dirty();
  return {mask, double(originX), double(originY)};
}

// The masks made last, since every card of a grid casts the same shadows:
// a new card reuses them instead of blurring again. Masks are only read once
// made; each drawing thread keeps its own.
BlurredShape blurShape(const Rect& shape, const Corners& shapeCorners, double sigma) {
  struct Entry {
    Rect shape;
    Corners corners;
    double sigma;
    BlurredShape blurred;
  };
  static constexpr std::size_t kKept = 16;
  thread_local std::vector<Entry> made;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Entry& e = made[i];
    // The match is exact and includes the position, so a shape moved by a pixel is blurred anew.
    // Cards share masks only if they are drawn in coordinates of their own.
    if (e.shape == shape && e.corners == shapeCorners && e.sigma == sigma) return e.blurred;
  }
  BlurredShape blurred = blurShapeNow(shape, shapeCorners, sigma);
  // Drops the mask made first, even if it was used a moment ago, since a hit does not change the
  // order.
  if (made.size() == kKept) made.erase(made.begin());
  made.push_back({shape, shapeCorners, sigma, blurred});
  return blurred;
}

}  // namespace

// Paints a ring outside the rectangle. The radii are fitted before they grow, so both outlines
// share their corner centres and the ring keeps its width: radius 8 with a band of 2 gives an
// outer radius of 10.
void fillBand(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, const Corners& corners, double width,
              const Color& color) {
  if (width <= 0) return;
  cr->save();
  cr->begin_new_path();
  // Both outlines run the same way round, so the default winding rule would fill the middle as
  // well.
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  roundedRectPath(cr, inflated(rect, width), grown(fittedCorners(rect, corners), width));
  roundedRectPath(cr, rect, corners);
  setSourceColor(cr, color);
  cr->fill();
  cr->restore();
}

// Paints the border inside the rectangle, with a width for each side. An inner radius is the outer
// one less the wider of the two borders that meet there: 8 with a top of 1 and a left of 3 gives
// 5. If all widths are 0 the outlines coincide and nothing is filled.
void fillInnerBorder(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, const Corners& corners,
                     const BorderWidths& w, const Color& color) {
  const Corners outer = fittedCorners(rect, corners);
  const Rect inner{rect.x + w.left, rect.y + w.top, rect.width - w.left - w.right, rect.height - w.top - w.bottom};
  auto shrink = [](double r, double a, double b) { return std::max(0.0, r - std::max(a, b)); };
  const Corners innerCorners{shrink(outer.topLeft, w.top, w.left), shrink(outer.topRight, w.top, w.right),
                             shrink(outer.bottomRight, w.bottom, w.right),
                             shrink(outer.bottomLeft, w.bottom, w.left)};
  cr->save();
  cr->begin_new_path();
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  roundedRectPath(cr, rect, outer);
  roundedRectPath(cr, inner, innerCorners);
  setSourceColor(cr, color);
  cr->fill();
  cr->restore();
}

// A radius of 10 gives 6.27. A radius of 0 or less gives 0 rather than 0.5, and paint takes that
// to mean a sharp shadow.
double blurSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0; }

// Blurs again only when the rectangle, corners or shadows differ from the last call; otherwise it
// just paints the kept masks. Shadows are painted in list order, so later ones lie on top.
void ShadowPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, const Corners& corners,
                          const std::vector<theme::Shadow>& shadows) {
  const Corners fitted = fittedCorners(rect, corners);
  if (!(rect == rect_ && corners == corners_ && shadows == shadows_)) {
    rect_ = rect;
    corners_ = corners;
    shadows_ = shadows;
    masks_.clear();
    for (const auto& shadow : shadows) {
      // The offset moves the shape and the spread then grows it about its centre. A 100 x 100
      // rectangle at 0, 0 with offset 0, 4 and spread -2 becomes 96 x 96 at 2, 6.
      const Rect shape = inflated(Rect{rect.x + shadow.offsetX, rect.y + shadow.offsetY, rect.width, rect.height},
                                  shadow.spreadRadius);
      const double sigma = blurSigma(shadow.blurRadius);
      if (shape.width <= 0 || shape.height <= 0 || sigma <= 0) {
        // An empty entry keeps masks_ in step with the shadows, since the painting loop uses one
        // index for both.
        masks_.push_back({});
        continue;
      }
      const BlurredShape blurred = blurShape(shape, grown(fitted, shadow.spreadRadius), sigma);
      masks_.push_back({blurred.surface, blurred.x, blurred.y});
    }
  }
  for (size_t i = 0; i < shadows.size(); ++i) {
    const theme::Shadow& shadow = shadows[i];
    if (!masks_[i].surface) {
      const Rect shape = inflated(Rect{rect.x + shadow.offsetX, rect.y + shadow.offsetY, rect.width, rect.height},
                                  shadow.spreadRadius);
      // No mask means either no blur or a shape shrunk to nothing. The first is filled with sharp
      // edges, the second is passed over.
      if (shape.width > 0 && shape.height > 0) {
        fillRoundedRect(cr, shape, grown(fitted, shadow.spreadRadius), shadow.color);
      }
      continue;
    }
    cr->save();
    setSourceColor(cr, shadow.color);
    cr->mask(masks_[i].surface, masks_[i].x, masks_[i].y);
    cr->restore();
  }
}

namespace {

// An icon's shape, kept in a surface like the one painted on.
struct IconShape {
  Cairo::RefPtr<Cairo::Surface> surface;
  int width = 0;
  int height = 0;
};

// The icon at `size`, made once per name, size and kind of target in a
// surface like `target` (on X11 a pixmap the server keeps) and masked from
// then on. Made anew, each icon of each card of a grid was converted and sent
// to the server on every frame. None for an unknown name. Main thread.
const IconShape* iconShape(cairo_surface_t* target, const std::string& iconName, int size) {
  struct Entry {
    std::string name;
    int size = 0;
    const cairo_device_t* device = nullptr;  // held by the surface
    cairo_surface_type_t type = CAIRO_SURFACE_TYPE_IMAGE;
    double scaleX = 1, scaleY = 1;
    IconShape shape;
  };
  static constexpr std::size_t kKept = 64;
  // The list is never destroyed, so its surfaces are not released during static destruction at
  // exit.
  static auto& made = *new std::vector<Entry>();
  static const bool watching = [] {
    // Another icon theme draws other shapes.
    Gtk::IconTheme::get_default()->signal_changed().connect([] { made.clear(); });
    return true;
  }();
  (void)watching;
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  // Surfaces without a device, such as image surfaces, give null here, so the type has to be
  // compared as well.
  const cairo_device_t* device = cairo_surface_get_device(target);
  const cairo_surface_type_t type = cairo_surface_get_type(target);
  for (const Entry& e : made) {
    if (e.size == size && e.device == device && e.type == type && e.scaleX == scaleX && e.scaleY == scaleY &&
        e.name == iconName) {
      // The pointer leads into the vector. A later call that adds an icon, or a change of icon
      // theme, can leave it dangling, so use it at once as paintIcon does.
      return &e.shape;
    }
  }
  const Glib::RefPtr<Gdk::Pixbuf> pixbuf = theme::IconRenders::standard().load(iconName, size);
  // A miss is not remembered: an unknown name is looked up again on each call.
  if (!pixbuf) return nullptr;
  Entry e;
  e.name = iconName;
  e.size = size;
  e.type = type;
  e.scaleX = scaleX;
  e.scaleY = scaleY;
  e.shape.width = pixbuf->get_width();
  e.shape.height = pixbuf->get_height();
  // The final true tells the wrapper that it takes over the reference cairo has just returned;
  // without it the surface would leak.
  e.shape.surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
      cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, e.shape.width, e.shape.height), true));
  {
    auto s = Cairo::Context::create(e.shape.surface);
    Gdk::Cairo::set_source_pixbuf(s, pixbuf, 0, 0);
    s->paint();
  }
  e.shape.surface->flush();
  e.device = device;
  if (made.size() == kKept) made.erase(made.begin());
  made.push_back(std::move(e));
  return &made.back().shape;
}

}  // namespace

void paintIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName, int size, const Rect& box,
               const Color& color) {
  const IconShape* shape = iconShape(cairo_get_target(cr->cobj()), iconName, size);
  if (!shape) return;
  // Centres the icon and rounds to a whole coordinate, so that a half-pixel position does not blur
  // it. A 16-wide icon in a 24-wide box at 10.5 lands at 14.5, rounded to 15.
  const double x = std::round(box.x + (box.width - shape->width) / 2);
  const double y = std::round(box.y + (box.height - shape->height) / 2);
  cr->save();
  setSourceColor(cr, color);
  // Only the icon's alpha counts here; its own colours are replaced by the given one.
  cr->mask(shape->surface, x, y);
  cr->restore();
}

}  // namespace corvadel::memo
