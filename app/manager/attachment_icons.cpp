/*
 * Sorts attachments by file name alone, without opening them. The extension is taken once, in
 * lower case, and matched against fixed lists, either to decide on a thumbnail or to pick a kind,
 * which then maps to an icon name. Unrecognised names end as a plain file.
 */
#include "app/manager/attachment_icons.h"

#include <algorithm>
#include <array>

#include "app/manager/manager_text.h"

namespace corvadel::manager {

// Only the last dot counts: "archive.tar.gz" gives "gz" and ".png" gives "png". "trailing." gives
// an empty string, just as a name without a dot does.
std::string fileExtension(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  return managerLowercase(filename.substr(dot + 1));
}

// Narrower than the image row of attachmentIconFor: svg and heic files get the image icon but no
// thumbnail.
bool isImageFilename(std::string_view filename) {
  static constexpr std::array<std::string_view, 6> kImages = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  const std::string ext = fileExtension(filename);
  return std::find(kImages.begin(), kImages.end(), ext) != kImages.end();
}

AttachmentIconKind attachmentIconFor(std::string_view filename) {
  struct Row {
    std::initializer_list<std::string_view> extensions;
    AttachmentIconKind kind;
  };
  // Being static, the table keeps the arrays behind its initializer lists alive between calls.
  // Rows are tried in order, so an extension listed twice would take the kind of the first.
  static const Row kRows[] = {
      {{"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic"}, AttachmentIconKind::image},
      {{"pdf"}, AttachmentIconKind::pdf},
      {{"doc", "docx", "odt", "rtf", "txt", "md"}, AttachmentIconKind::textDocument},
      {{"xls", "xlsx", "ods", "csv"}, AttachmentIconKind::table},
      {{"ppt", "pptx", "odp"}, AttachmentIconKind::slideShow},
      {{"zip", "7z", "rar", "gz", "tar"}, AttachmentIconKind::compressed},
      {{"mp3", "wav", "flac", "ogg", "m4a"}, AttachmentIconKind::audio},
      {{"mp4", "mov", "mkv", "webm", "avi"}, AttachmentIconKind::film},
  };
  const std::string ext = fileExtension(filename);
  if (!ext.empty()) {
    for (const Row& row : kRows) {
      if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) return row.kind;
    }
  }
  return AttachmentIconKind::plainFile;
}

std::string attachmentIconName(AttachmentIconKind kind) {
  switch (kind) {
    case AttachmentIconKind::image: return "image-x-generic-symbolic";
    case AttachmentIconKind::pdf: return "x-office-document-symbolic";
    case AttachmentIconKind::textDocument: return "text-x-generic-symbolic";
    case AttachmentIconKind::table: return "x-office-spreadsheet-symbolic";
    case AttachmentIconKind::slideShow: return "x-office-presentation-symbolic";
    case AttachmentIconKind::compressed: return "package-x-generic-symbolic";
    case AttachmentIconKind::audio: return "audio-x-generic-symbolic";
    case AttachmentIconKind::film: return "video-x-generic-symbolic";
    case AttachmentIconKind::plainFile: return "emblem-documents-symbolic";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "emblem-documents-symbolic";
}

}  // namespace corvadel::manager
