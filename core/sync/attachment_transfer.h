// The header forms of attachment transfer: the file name as it travels in
// "X-Attachment-Name", and the one in an answer's content-disposition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvadel::sync {

// `filename` with every byte other than an ASCII letter, digit, "-", ".",
// "_" or "~" written as "%" and two upper-case hexadecimal digits.
std::string _encodeFilename(std::string_view filename);

// The file name carried by the first "filename*=UTF-8''" parameter of a
// content-disposition value (the match is case-sensitive and the name ends
// at the first ";"), percent-decoded strictly: "+" stays "+". nullopt when
// there is no such parameter; FormatError "Invalid attachment file name" for
// a malformed escape or a name that is not UTF-8.
std::optional<std::string> filenameFromDisposition(std::string_view disposition);

// Whether `id` is an attachment id in server form: lowercase hexadecimal
// grouped 8-4-4-4-12.
bool isServerAttachmentId(std::string_view id);

}  // namespace corvadel::sync
