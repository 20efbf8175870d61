/*
 * Recognises pictures by their first bytes, decodes them to a bounded size and shows the result in
 * a small widget. The constructor starts decode() at once, which hands the bytes to another
 * thread, then stores the picture, marks the view settled and asks for a redraw. Until then, and
 * for good when decoding fails, on_draw paints nothing. Mouse and keyboard both end in tap(),
 * which works whether or not there is a picture.
 */
#include "app/editor/image_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/memo/memo_painting.h"
#include "core/support/async.h"

namespace corvadel::app {
namespace {

// The length is checked first, so short input gives false and compare is never called with a
// position past the end, which would throw. "WEBP" at 8 needs 12 bytes.
bool startsWith(std::string_view bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at + signature.size() && bytes.compare(at, signature.size(), signature) == 0;
}

}  // namespace

bool isPreviewableImage(std::string_view bytes) {
  using namespace std::string_view_literals;
  return startsWith(bytes, "\x89PNG\r\n\x1a\n"sv) || startsWith(bytes, "\xFF\xD8\xFF"sv) ||
         startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv) ||
         (startsWith(bytes, "RIFF"sv) && startsWith(bytes, "WEBP"sv, 8));
}

Glib::RefPtr<Gdk::Pixbuf> decodeImageAtWidth(std::string_view bytes, int width) {
  if (bytes.empty()) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  struct Target {
    int width;
    bool refused = false;
  } target{std::max(1, width)};
  // The handler runs inside the write or close call below, so a pointer to the local target stays
  // valid. A very short file may reach it only at close, which is why refused is tested again
  // afterwards.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* t = static_cast<Target*>(data);
                     // The product is taken in 64 bits because 50,000 × 50,000 is 2.5 billion,
                     // more than a 32-bit int holds. Exactly kImagePixelLimit pixels are still
                     // accepted.
                     if (w <= 0 || h <= 0 || std::int64_t(w) * std::int64_t(h) > kImagePixelLimit) {
                       // A size of zero makes the image modules stop before allocating anything.
                       t->refused = true;
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                       return;
                     }
                     // A 4000 × 3000 picture at width 480 becomes 360 high. A 10000 × 5 strip
                     // would round to 0, the size that means refusal, so at least 1 is kept.
                     const int height = std::max(1, static_cast<int>(std::lround(double(h) * t->width / w)));
                     gdk_pixbuf_loader_set_size(l, t->width, height);
                   }),
                   &target);
  GError* error = nullptr;
  // Fed in pieces, so a refused size stops the work at the header.
  constexpr std::size_t kPiece = 64 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size() && !target.refused; at += kPiece) {
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()) + at,
                                 std::min(kPiece, bytes.size() - at), &error);
  }
  if (error) g_clear_error(&error);
  // The loader has to be closed before its last reference goes, also after a failed write. The
  // close may then succeed, so ok is kept and tested separately.
  const bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr);
  if (error) g_clear_error(&error);
  Glib::RefPtr<Gdk::Pixbuf> result;
  if (ok && closed && !target.refused) {
    // The loader owns the pixbuf it returns; passing true takes a reference of our own, which
    // outlives the unref below.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) result = Glib::wrap(pixbuf, true);
  }
  g_object_unref(loader);
  return result;
}

InlineImagePreview::InlineImagePreview(std::string bytes, std::string label, std::function<void()> onTap,
                                       Executor& executor)
    : bytes_(std::move(bytes)), label_(std::move(label)), onTap_(std::move(onTap)), executor_(executor) {
  set_size_request(kWidth, kHeight);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  get_accessible()->set_name(label_);
  get_accessible()->set_role(onTap_ ? Atk::ROLE_PUSH_BUTTON : Atk::ROLE_IMAGE);
  set_tooltip_text(label_);
  if (onTap_) {
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
    set_can_focus(true);
  }
  // The coroutine writes to members after it resumes, so it runs under the token that the
  // destructor kills.
  spawn(executor_, decode(), liveness_.token());
}

InlineImagePreview::~InlineImagePreview() { liveness_.kill(); }

// The work captures the bytes by move and not the view, so the other thread touches no widget
// state. bytes_ is left moved-from, so this can run only once per view.
Task<void> InlineImagePreview::decode() {
  Glib::RefPtr<Gdk::Pixbuf> image;
  // The bytes are not needed once decoded.
  auto work = [bytes = std::move(bytes_)] { return decodeImageAtWidth(bytes, kDecodeWidth); };
  try {
    image = co_await runOnThread(executor_, std::move(work));
  } catch (...) {
    image.reset();  // shown as nothing, like bytes that do not decode
  }
  image_ = image;
  settled_ = true;
  queue_draw();
}

void InlineImagePreview::tap() {
  if (onTap_) onTap_();
}

bool InlineImagePreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!image_) return false;
  const double w = kWidth;
  const double h = kHeight;
  cr->save();
  memo::roundedRectPath(cr, platform::Rect{0, 0, w, h}, theme::Corners::all(kRadius));
  cr->clip();
  // Fills the box, cropping the longer side around the centre.
  const double scale = std::max(w / image_->get_width(), h / image_->get_height());
  // A 480 × 240 picture gets the scale max(0.25, 0.375) = 0.375 and is 180 wide, so it starts at
  // (120 − 180) / 2 = −30 and loses 30 on each side.
  cr->translate((w - image_->get_width() * scale) / 2, (h - image_->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
  cr->paint();
  cr->restore();
  // Drawn after restore, so the focus ring is neither scaled nor cut by the rounded clip.
  if (has_focus()) {
    get_style_context()->render_focus(cr, 0, 0, w, h);
  }
  return false;
}

bool InlineImagePreview::on_button_release_event(GdkEventButton* event) {
  if (!onTap_ || event->button != 1) return false;
  tap();
  return true;
}

bool InlineImagePreview::on_key_press_event(GdkEventKey* event) {
  if (!onTap_) return false;
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_space) {
    tap();
    return true;
  }
  return false;
}

}  // namespace corvadel::app
