/*
 * Checks the file name rules in one table, giving for each name the icon kind and whether it gets
 * a thumbnail, and then a few direct results of the helpers.
 */
#include "app/manager/attachment_icons.h"

#include <gtest/gtest.h>

namespace corvadel::manager {
namespace {

TEST(AttachmentIcons, KindAndThumbnailByTheLastExtension) {
  using K = AttachmentIconKind;
  struct Case {
    const char* name;
    K kind;
    bool image;
  };
  // The edge rows matter most: ".png" counts as an image although nothing precedes the dot, "png"
  // has no dot and so no extension, and svg and heic are images without a thumbnail. Upper-case
  // names show that case is ignored.
  const Case cases[] = {
      {"holiday.JPG", K::image, true},      {"a.png", K::image, true},        {"b.jpeg", K::image, true},
      {"c.gif", K::image, true},            {"d.webp", K::image, true},       {"e.BMP", K::image, true},
      {"drawing.svg", K::image, false},     {"photo.heic", K::image, false},  {"scan.pdf", K::pdf, false},
      {"notes.md", K::textDocument, false}, {"a.TXT", K::textDocument, false}, {"b.docx", K::textDocument, false},
      {"sheet.csv", K::table, false},       {"deck.pptx", K::slideShow, false}, {"archive.tar.gz", K::compressed, false},
      {"x.7z", K::compressed, false},       {"song.flac", K::audio, false},   {"clip.webm", K::film, false},
      {"README", K::plainFile, false},      {"trailing.", K::plainFile, false}, {".png", K::image, true},
      {"png", K::plainFile, false},         {"data.bin", K::plainFile, false}, {"", K::plainFile, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attachmentIconFor(c.name), c.kind) << c.name;
    EXPECT_EQ(isImageFilename(c.name), c.image) << c.name;
  }
  EXPECT_EQ(fileExtension("archive.tar.GZ"), "gz");
  EXPECT_EQ(fileExtension("README"), "");
  // Guards against a pdf looking like an unknown file.
  EXPECT_NE(attachmentIconName(K::pdf), attachmentIconName(K::plainFile));
}

}  // namespace
}  // namespace corvadel::manager
