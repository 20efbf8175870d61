// A 48 × 48 view of one attached file: its file-kind icon on the soft accent,
// or, for an image whose bytes the loader brings, a small picture of it. The
// bytes are decoded off the main thread at the size shown, never at full size;
// an image declaring more than 50 megapixels is not decoded at all, as a
// synced file can declare dimensions whose decoding would exhaust the process
// that every window lives in. Main thread only, like every widget.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/image_preview.h"
#include "app/theme/memo_tokens.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::manager {

using ThumbnailBytes = std::optional<std::vector<std::uint8_t>>;
// Answers the stored bytes of the file, or none; a failure is shown as none.
using ThumbnailLoader = std::function<Task<ThumbnailBytes>()>;

inline constexpr int kThumbnailSize = 48;
inline constexpr std::int64_t kThumbnailPixelLimit = app::kImagePixelLimit;

// The pixel width a thumbnail is decoded at for a device pixel ratio.
int thumbnailDecodeWidth(double scale);

// Decodes `bytes` for a width of `thumbnailDecodeWidth(scale)`, keeping the
// aspect ratio; nothing for bytes that are no image, or an image declaring
// more than `kThumbnailPixelLimit` pixels. Any thread.
Glib::RefPtr<Gdk::Pixbuf> decodeThumbnail(const std::vector<std::uint8_t>& bytes, double scale);

class AttachmentThumbnail : public Gtk::Widget {
 public:
  // The loader is asked once, when the view is first drawn; `executor` runs
  // the decoding's return on this thread and must outlive the view.
  AttachmentThumbnail(std::string filename, ThumbnailLoader loader, Executor& executor,
                      const theme::MemoTokens& tokens);
  AttachmentThumbnail(const AttachmentThumbnail&) = delete;
  AttachmentThumbnail& operator=(const AttachmentThumbnail&) = delete;
  ~AttachmentThumbnail() override;

  bool loaderCalled() const noexcept { return loaderCalled_; }
  // The decoded picture, once there is one.
  const Glib::RefPtr<Gdk::Pixbuf>& image() const noexcept { return image_; }
  // Whether the load has finished (with a picture or not).
  bool settled() const noexcept { return settled_; }
  const std::string& iconName() const noexcept { return iconName_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Task<void> load(double scale);

  std::string filename_;
  std::string iconName_;
  ThumbnailLoader loader_;
  Executor& executor_;
  theme::MemoTokens tokens_;
  bool loaderCalled_ = false;
  bool settled_ = false;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  Liveness liveness_;
};

}  // namespace corvadel::manager
