// What kind of file an attachment is, by its name's extension: whether the
// Manager shows a picture of it, and which file-kind icon. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvadel::manager {

enum class AttachmentIconKind { image, pdf, textDocument, table, slideShow, compressed, audio, film, plainFile };

// The part after the last "." lower-cased, empty without a ".".
std::string fileExtension(std::string_view filename);
// png, jpg, jpeg, gif, webp, bmp: the kinds that get a thumbnail.
bool isImageFilename(std::string_view filename);
AttachmentIconKind attachmentIconFor(std::string_view filename);
// A symbolic icon of the default icon theme for the kind.
std::string attachmentIconName(AttachmentIconKind kind);

}  // namespace corvadel::manager
