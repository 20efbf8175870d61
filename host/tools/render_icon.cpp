// Renders the application's SVG icon to the PNG the tray shows, at build time:
// corvadel_render_icon <in.svg> <out.png> <size>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <in.svg> <out.png> <size>\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path());
  const bool saved = gdk_pixbuf_save(image, argv[2], "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
    return 1;
  }
  return 0;
}
