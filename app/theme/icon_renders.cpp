/*
 * Loads theme icons and keeps PNG renders of the scalable ones on disk. `load` asks the icon theme
 * for the file, derives the render's path with `renderFileFor` and tries that file first; failing
 * that, it lets GTK draw the icon and passes the pixels to `save`. The file is written on a
 * detached thread, and a shared pending count lets `settle` wait for such writes.
 */
#include "app/theme/icon_renders.h"

#include <glib.h>
#include <gtkmm/icontheme.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <thread>

#include "core/support/atomic_file.h"
#include "core/support/ids.h"

namespace corvadel::theme {

namespace fs = std::filesystem;

namespace {

bool scalable(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".svg" || extension == ".svgz";
}

}  // namespace

IconRenders::IconRenders(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

IconRenders& IconRenders::standard() {
  // Allocated and never deleted, so no destructor runs at process exit.
  static auto& renders = *new IconRenders(fs::path(g_get_user_cache_dir()) / "corvadel" / "icons");
  return renders;
}

std::optional<fs::path> IconRenders::renderFileFor(const fs::path& iconFile, int size) const {
  if (!folder_ || !scalable(iconFile)) return std::nullopt;
  struct stat info {};
  if (::stat(iconFile.c_str(), &info) != 0) return std::nullopt;
  // A changed or replaced file is a new render; so is a new format of this one.
  const std::string key = "1\n" + iconFile.string() + "\n" + std::to_string(info.st_dev) + ":" +
                          std::to_string(info.st_ino) + "\n" + std::to_string(info.st_size) + "\n" +
                          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n" +
                          std::to_string(size);
  return *folder_ / (sha256Hex(key).substr(0, 40) + ".png");
}

Glib::RefPtr<Gdk::Pixbuf> IconRenders::load(const std::string& name, int size) {
  Gtk::IconInfo info = Gtk::IconTheme::get_default()->lookup_icon(name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return {};
  const std::string filename = info.get_filename();
  // An icon without a file name gives no key to store it under, so it is loaded without a saved
  // render.
  const std::optional<fs::path> render = filename.empty() ? std::nullopt : renderFileFor(filename, size);
  if (render) {
    GError* error = nullptr;
    if (GdkPixbuf* saved = gdk_pixbuf_new_from_file(render->c_str(), &error)) return Glib::wrap(saved);
    g_clear_error(&error);
  }
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  try {
    pixbuf = info.load_icon();
  } catch (const Glib::Error&) {
    return {};
  }
  if (pixbuf && render) save(pixbuf, *render);
  return pixbuf;
}

void IconRenders::save(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, const fs::path& file) {
  gchar* buffer = nullptr;
  gsize length = 0;
  // Encoded before the thread starts, so the writer holds only its own bytes and never touches the
  // pixbuf.
  if (!gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &buffer, &length, "png", nullptr, nullptr)) return;
  std::string bytes(buffer, length);
  g_free(buffer);
  {
    std::lock_guard lock(writes_->mutex);
    // Counted before the thread exists; otherwise a `settle` right after `load` could see zero and
    // return too early.
    ++writes_->pending;
  }
  // Captures the shared `Writes` and not `this`, so a write may outlast the `IconRenders` that
  // started it.
  std::thread([writes = writes_, file, bytes = std::move(bytes)] {
    try {
      fs::create_directories(file.parent_path());
      writeFileAtomically(file, bytes, 0644);
    } catch (const std::exception&) {
      // Not kept: the icon is rendered again next time.
    }
    std::lock_guard lock(writes->mutex);
    --writes->pending;
    writes->done.notify_all();
  }).detach();
}

void IconRenders::settle() {
  std::unique_lock lock(writes_->mutex);
  writes_->done.wait(lock, [this] { return writes_->pending == 0; });
}

}  // namespace corvadel::theme
