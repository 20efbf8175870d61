/*
 * Lays a note out as black text on PDF pages and returns the document's bytes. paragraphsOf()
 * turns the title and blocks into sized paragraphs; printableNotePdf() lets Pango break each into
 * lines and sets them one below the other, opening a page when a line does not fit. Cairo passes
 * its output to appendBytes(), which gathers it in a string that is complete only after the
 * surface is finished. printableNote() does the same work on another thread with its own copy of
 * the note.
 */
#include "app/manager/note_export_pdf.h"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "app/manager/note_export.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::app {
namespace {

constexpr const char* kTextFont = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
constexpr const char* kSymbolFont = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";
// Sizes and gaps are in points, the unit of a cairo PDF surface.
constexpr double kTitleSize = 18;
constexpr double kTitleGap = 14;
constexpr double kBlockGap = 7;

// What is left of a block for printing: its kind survives only as the prefix in the text and the
// font size.
struct Paragraph {
  std::string text;
  double size;
  double gapAfter;
};

std::vector<Paragraph> paragraphsOf(const LocalNote& note) {
  std::vector<Paragraph> out;
  out.push_back({exportedTitle(note), kTitleSize, kTitleGap});
  OrderedNumbering numbering;
  for (const NoteBlock& block : note.document().blocks()) {
    const int number = numbering.next(block);
    const double size = block.kind() == NoteBlockKind::heading      ? 15
                        : block.kind() == NoteBlockKind::subheading ? 13
                                                                    : 11;
    out.push_back({plainBlockPrefix(block, number) + block.plainText(), size, kBlockGap});
  }
  return out;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The freeing function is part of the type, so the smart pointers need not store it.
template <class T, void (*Free)(T*)>
struct Freeing {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
void unrefObject(void* p) { g_object_unref(p); }
using Surface = std::unique_ptr<cairo_surface_t, Freeing<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freeing<cairo_t, cairo_destroy>>;
using Config = std::unique_ptr<FcConfig, Freeing<FcConfig, FcConfigDestroy>>;
using Object = std::unique_ptr<void, Freeing<void, unrefObject>>;

}  // namespace

std::string printableNotePdf(const LocalNote& note, const PrintPageFormat& format) {
  // A newly created configuration knows no fonts, so layout can draw on just the two files added
  // below, whatever else the system has installed.
  Config config(FcConfigCreate());
  for (const char* file : {kTextFont, kSymbolFont}) {
    if (!FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(file))) {
      throw std::system_error(ENOENT, std::generic_category(), std::string("Could not load the font ") + file);
    }
  }
  // Declared before the surface, which writes into it up to its end and so must be destroyed
  // first.
  std::string bytes;
  Surface surface(cairo_pdf_surface_create_for_stream(appendBytes, &bytes, format.width, format.height));
  Cairo cr(cairo_create(surface.get()));
  // The FreeType kind is asked for by name because the next call needs a font map based on
  // fontconfig.
  Object map(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map.get()), config.get());
  Object context(pango_font_map_create_context(static_cast<PangoFontMap*>(map.get())));
  auto* pango = static_cast<PangoContext*>(context.get());
  // At 72 dots per inch a font point is one surface unit, so 11 point text really measures 11
  // points on the page.
  pango_cairo_context_set_resolution(pango, 72);
  pango_cairo_update_context(cr.get(), pango);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);

  const double width = format.width - format.marginLeft - format.marginRight;
  const double bottom = format.height - format.marginBottom;
  double y = format.marginTop;
  for (const Paragraph& paragraph : paragraphsOf(note)) {
    Object layoutObject(pango_layout_new(pango));
    auto* layout = static_cast<PangoLayout*>(layoutObject.get());
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans, Noto Sans Symbols 2");
    // Pango sizes are integers in units of 1/1024 point: 11 becomes 11264.
    pango_font_description_set_size(font, static_cast<int>(paragraph.size * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // A word wider than the page is broken between characters instead of running over the margin.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, paragraph.text.c_str(), static_cast<int>(paragraph.text.size()));
    PangoLayoutIter* lines = pango_layout_get_iter(layout);
    // A layout has at least one line even for empty text, so an empty block still takes up a
    // line's height.
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(lines, nullptr, &logical);
      const double height = double(logical.height) / PANGO_SCALE;
      // Pango measures the baseline from the top of the layout. Taking off the line's own top
      // makes it relative to the line, which lets lines of one paragraph fall on different pages.
      const double baseline = double(pango_layout_iter_get_baseline(lines) - logical.y) / PANGO_SCALE;
      if (y + height > bottom && y > format.marginTop) {
        cairo_show_page(cr.get());
        y = format.marginTop;
      }
      cairo_move_to(cr.get(), format.marginLeft + double(logical.x) / PANGO_SCALE, y + baseline);
      pango_cairo_show_layout_line(cr.get(), pango_layout_iter_get_line_readonly(lines));
      y += height;
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    // A gap reaching past the bottom is not carried over, because the next line starts at the top
    // margin.
    y += paragraph.gapAfter;
  }
  cr.reset();
  // Finishing writes the rest of the document through appendBytes(), so the status is read after
  // it and not before.
  cairo_surface_finish(surface.get());
  cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) {
    throw StateError(std::string("The printable note could not be written: ") + cairo_status_to_string(status));
  }
  surface.reset();
  return bytes;
}

// The note is taken by value and moved into the work, so the caller's object may go away while the
// thread runs.
Task<std::string> printableNote(Executor& executor, LocalNote note, PrintPageFormat format) {
  auto write = [note = std::move(note), format] { return printableNotePdf(note, format); };
  co_return co_await runOnThread(executor, std::move(write));
}

}  // namespace corvadel::app
