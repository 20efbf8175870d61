/*
 * Draws an attachment as a small square, with a file-kind icon first and the picture once its
 * bytes have been loaded and decoded. Loading starts from the first draw, so a thumbnail that is
 * never drawn never asks for its bytes. The decoding goes through runOnThread, and the finished
 * load stores the image and queues another draw.
 */
#include "app/manager/attachment_thumbnail.h"

#include <cmath>

#include "app/editor/image_preview.h"
#include "app/manager/attachment_icons.h"
#include "app/memo/memo_painting.h"
#include "core/support/async.h"

namespace corvadel::manager {

int thumbnailDecodeWidth(double scale) { return static_cast<int>(std::lround(scale * kThumbnailSize)); }

Glib::RefPtr<Gdk::Pixbuf> decodeThumbnail(const std::vector<std::uint8_t>& bytes, double scale) {
  return app::decodeImageAtWidth(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 thumbnailDecodeWidth(scale));
}

// The icon name is worked out from the member filename_, because the parameter has already been
// moved from. Without a loader the widget is settled at once and keeps its icon.
AttachmentThumbnail::AttachmentThumbnail(std::string filename, ThumbnailLoader loader, Executor& executor,
                                         const theme::MemoTokens& tokens)
    : Glib::ObjectBase("ManagerAttachmentThumbnail"),
      filename_(std::move(filename)),
      iconName_(attachmentIconName(attachmentIconFor(filename_))),
      loader_(std::move(loader)),
      executor_(executor),
      tokens_(tokens) {
  set_has_window(false);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  settled_ = !loader_;
}

// load goes on using members after its waits, so the liveness it was spawned with ends with the
// widget.
AttachmentThumbnail::~AttachmentThumbnail() { liveness_.kill(); }

void AttachmentThumbnail::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = kThumbnailSize;
}

void AttachmentThumbnail::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = kThumbnailSize;
}

Task<void> AttachmentThumbnail::load(double scale) {
  ThumbnailBytes bytes;
  try {
    bytes = co_await loader_();
  } catch (...) {
    bytes.reset();  // a failed load shows the icon, as no bytes do
  }
  Glib::RefPtr<Gdk::Pixbuf> image;
  if (bytes) {
    // The lambda owns the bytes and the scale, so decoding does not touch the widget.
    auto decode = [data = std::move(*bytes), scale] { return decodeThumbnail(data, scale); };
    try {
      image = co_await runOnThread(executor_, std::move(decode));
    } catch (...) {
      image.reset();
    }
  }
  image_ = image;
  settled_ = true;
  if (image_) set_name("attachment-thumbnail-image");
  queue_draw();
}

bool AttachmentThumbnail::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (loader_ && !loaderCalled_) {
    // First shown: ask once for the bytes.
    loaderCalled_ = true;
    spawn(executor_, load(get_scale_factor()), liveness_.token());
  }
  const platform::Rect box{0, 0, double(kThumbnailSize), double(kThumbnailSize)};
  const theme::Corners& corners = tokens_.radii.control;
  if (image_) {
    cr->save();
    memo::roundedRectPath(cr, box, corners);
    cr->clip();
    // Fits the width and centres the height. An image twice as wide as tall fills half the square
    // with a quarter free above and below; for a tall one the offset is negative and the clip
    // trims both ends equally.
    const double s = double(kThumbnailSize) / image_->get_width();
    const double h = image_->get_height() * s;
    cr->translate(0, (kThumbnailSize - h) / 2);
    cr->scale(s, s);
    Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
    cr->paint();
    cr->restore();
    return false;
  }
  memo::fillRoundedRect(cr, box, corners, tokens_.colors.accentSoft);
  memo::paintIcon(cr, iconName_, 24, box, tokens_.colors.textSecondary);
  return false;
}

}  // namespace corvadel::manager
