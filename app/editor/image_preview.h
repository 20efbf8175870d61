// Small pictures of attached image files: which bytes are an image worth
// decoding, the bounded decoding itself, and the inline preview the editor
// shows under a memo's body.
//
// Decoding happens off the main thread at the width shown, never at full
// size, and an image declaring more than kImagePixelLimit pixels is not
// decoded at all: a 10 MiB file can declare 50,000 × 50,000 pixels, and every
// window lives in the same process.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

inline constexpr std::int64_t kImagePixelLimit = 50'000'000;

// Whether the bytes begin like a PNG, JPEG, GIF87a/GIF89a or RIFF…WEBP file.
bool isPreviewableImage(std::string_view bytes);

// The image in `bytes` scaled to `width` pixels, keeping its aspect ratio;
// nothing for bytes that are no image or an image past kImagePixelLimit.
// Any thread.
Glib::RefPtr<Gdk::Pixbuf> decodeImageAtWidth(std::string_view bytes, int width);

// The preview of one image: decoded at 480 pixels wide, shown 120 × 90 with
// 6 px rounded corners, nothing where the bytes do not decode. Announced as
// an image with its label, and as a button when it has a tap.
class InlineImagePreview : public Gtk::DrawingArea {
 public:
  static constexpr int kDecodeWidth = 480;
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 90;
  static constexpr double kRadius = 6;

  // `executor` brings the decoded picture back to this thread and must
  // outlive the view.
  InlineImagePreview(std::string bytes, std::string label, std::function<void()> onTap, Executor& executor);
  InlineImagePreview(const InlineImagePreview&) = delete;
  InlineImagePreview& operator=(const InlineImagePreview&) = delete;
  ~InlineImagePreview() override;

  const std::string& label() const noexcept { return label_; }
  bool tappable() const noexcept { return static_cast<bool>(onTap_); }
  // Whether decoding has finished, and its picture (none when it failed).
  bool settled() const noexcept { return settled_; }
  const Glib::RefPtr<Gdk::Pixbuf>& image() const noexcept { return image_; }
  void tap();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  Task<void> decode();

  std::string bytes_;
  std::string label_;
  std::function<void()> onTap_;
  Executor& executor_;
  bool settled_ = false;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  Liveness liveness_;
};

}  // namespace corvadel::app
