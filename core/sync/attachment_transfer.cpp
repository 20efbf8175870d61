// Attachments travel as raw bytes beside the note changes: uploads before a
// change is sent, downloads for the pages that name them.
#include "core/sync/attachment_transfer.h"

#include <utility>

#include "core/store/attachment_storage.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/utf16.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "core/sync/sync_wire.h"

namespace corvadel::sync {
namespace {

// The extended file name parameter of Content-Disposition, whose value is percent-encoded UTF-8.
constexpr std::string_view kDispositionMarker = "filename*=UTF-8''";
constexpr const char* kStorageFull =
    "Attachment storage on the sync server is full. Remove files you no longer need, or raise the server quota.";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A missing key or a value of another type counts as unequal and does not throw, so a malformed
// answer simply fails the comparison.
bool textEquals(const Json& object, const char* key, std::string_view expected) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// A number written with a fraction, or as text, does not match even if its value is the same.
bool integerEquals(const Json& object, const char* key, std::int64_t expected) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() && found->get<std::int64_t>() == expected;
}

// Spools a checked download to an unnamed file while hashing it; the body of
// any other answer is read and dropped.
class DownloadSink : public HttpBodySink {
 public:
  // `after` is not owned and may be null. It has to stay alive until begin has run.
  explicit DownloadSink(const SyncAttachmentBytes* after) : after_(after) {}

  void begin(const HttpResponse& head) override {
    status = head.status;
    // Every early return here leaves `spooling` false, so write drops the body. The status is
    // stored first because the caller decides by it even then.
    if (status != 200) return;
    digest = head.header("x-content-sha256");
    contentType = head.header("x-attachment-content-type");
    const std::optional<std::string> disposition = head.header("content-disposition");
    if (!digest || !contentType || !disposition) return;
    filename = filenameFromDisposition(*disposition);
    if (!filename) return;
    bytes = after_ != nullptr ? SyncAttachmentBytes::appendedTo(*after_) : SyncAttachmentBytes::temporaryFile();
    // Set last, so a true value guarantees that the digest, content type and file name are
    // present. The caller relies on this when it dereferences them.
    spooling = true;
  }
  void write(std::string_view piece) override {
    if (!spooling) return;
    // Hashes and stores the same pieces in the same order, so the digest covers just what this
    // download delivered.
    hasher.update(piece);
    bytes.append(piece);
  }

  int status = 0;
  bool spooling = false;  // a 200 with the three headers: the body is the file
  std::optional<std::string> digest;
  std::optional<std::string> contentType;
  std::optional<std::string> filename;
  SyncAttachmentBytes bytes;
  Sha256 hasher;

 private:
  const SyncAttachmentBytes* after_;
};

}  // namespace

std::string _encodeFilename(std::string_view filename) {
  // The same bytes stay as in a path segment; only the dot names differ.
  if (filename == "." || filename == "..") return std::string(filename);
  return encodePathSegment(filename);
}

std::optional<std::string> filenameFromDisposition(std::string_view disposition) {
  const std::size_t marker = disposition.find(kDispositionMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view encoded = disposition.substr(marker + kDispositionMarker.size());
  // Cuts off any parameters that follow. Without a semicolon, find returns npos and the whole rest
  // is kept.
  encoded = encoded.substr(0, encoded.find(';'));
  // An empty name counts as a missing one, which a download later reports as incomplete headers.
  if (encoded.empty()) return std::nullopt;

  std::string name;
  name.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      name += encoded[i];
      continue;
    }
    // An escape cut off by the end of the text yields -1 and is refused below like a wrong digit.
    const int high = i + 1 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
    const int low = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
    if (high < 0 || low < 0) throw FormatError("Invalid attachment file name");
    // "%C3" gives 12 * 16 + 3 = 195 and "%A9" gives 169, which together are the two bytes of "é".
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Can only be judged once everything is decoded, since one character may be spread over several
  // escapes.
  if (!text::isValidUtf8(name)) throw FormatError("Invalid attachment file name");
  return name;
}

// Accepts the 8-4-4-4-12 form in lower case only. An ID with the digits A to F in upper case is
// refused.
bool isServerAttachmentId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphenAt ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LocalSyncClient::_attachmentUri(std::string_view attachmentId) const {
  // Page entries reach a download before the store has judged them.
  if (!isServerAttachmentId(attachmentId)) throw FormatError("Invalid attachment ID");
  return _uri("/v1/attachments/" + encodePathSegment(attachmentId));
}

void LocalSyncClient::_uploadAttachment(HttpClient& client, std::string_view noteId,
                                        std::string_view attachmentId) const {
  // Built first, so an invalid ID throws before the store is asked for the file.
  const std::string url = _attachmentUri(attachmentId);
  NoteAttachment file = _store([&](LocalNoteRepository& repository) {
    return repository.attachmentForUpload(noteId, attachmentId);
  });
  // Must be taken before the data is moved into the request. The other fields of `file` are not
  // moved, because the acknowledgement is compared with them.
  const std::string digest = sha256Hex(file.data);

  HttpRequest request;
  request.method = "PUT";
  request.url = url;
  request.headers = {bearerHeader(token_),
                     {kCapabilitiesHeader, kCapabilities},
                     {"X-Content-SHA256", digest},
                     {"X-Attachment-Name", _encodeFilename(file.filename)},
                     {"content-type", file.contentType}};
  request.body = std::move(file.data);
  request.headTimeout = timeouts_.uploadResponse;
  request.bodyTimeout = timeouts_.response;
  const HttpResponse response = client.send(request);
  const std::string& text = strictUtf8Body(response);

  switch (response.status) {
    case 401:
      throw SyncSessionRejectedException();
    case 507:
      throw HttpError(kStorageFull, url);
    case 200: {
      // With exceptions off, malformed JSON gives a discarded value. That is not an object, so it
      // ends in the same FormatError as a wrong answer.
      const Json answer = Json::parse(text, nullptr, false);
      // The server has to repeat the ID, name, type, size and digest exactly. A 200 alone does not
      // count as a finished upload.
      if (!answer.is_object() || !textEquals(answer, "attachment_id", attachmentId) ||
          !textEquals(answer, "filename", file.filename) ||
          !textEquals(answer, "content_type", file.contentType) ||
          !integerEquals(answer, "size_bytes", file.sizeBytes) || !textEquals(answer, "sha256", digest)) {
        throw FormatError("Invalid attachment acknowledgement");
      }
      return;
    }
    // Other success codes such as 201 or 204 land here too; only 200 is accepted.
    default:
      throw HttpError("Attachment upload failed (" + std::to_string(response.status) + ")", url);
  }
}

SyncDownloadedAttachment LocalSyncClient::_downloadAttachment(HttpClient& client, std::string_view attachmentId,
                                                              const SyncAttachmentBytes* after) const {
  HttpRequest request;
  request.method = "GET";
  request.url = _attachmentUri(attachmentId);
  request.headers = {bearerHeader(token_), {kCapabilitiesHeader, kCapabilities}};
  request.headTimeout = timeouts_.response;
  request.bodyTimeout = timeouts_.downloadIdle;
  request.bodyLimit = BodyLimit::idle;
  request.maxBodyBytes = static_cast<std::size_t>(SqliteAttachmentStorage::kMaxBytes);
  // The request holds a plain pointer to the sink, so the sink must outlive the send call. It also
  // keeps the results, which are read from it afterwards and not from the returned response.
  DownloadSink sink(after);
  request.bodySink = &sink;
  try {
    client.send(request);
  } catch (const HttpBodyTooLargeError&) {
    // Too many bytes matter only if they belonged to a file. For a 404 with a huge body,
    // `spooling` is false and the status checks below report the 404.
    if (sink.spooling) throw FormatError("Attachment exceeds 10 MiB");
    // Any other answer's body was only being dropped; its status decides.
  }

  // Tested apart from other failures so that callers can tell a rejected session from a failed
  // download.
  if (sink.status == 401) throw SyncSessionRejectedException();
  if (sink.status != 200) {
    throw HttpError("Attachment download failed (" + std::to_string(sink.status) + ")", request.url);
  }
  // Reached by a 200 that lacked one of the three headers or a usable file name.
  if (!sink.spooling) throw FormatError("Incomplete attachment headers");
  // An empty download is refused even when its digest is right. The digest is compared only here,
  // after the last piece has been hashed.
  if (sink.bytes.size() == 0 || sink.hasher.finishHex() != *sink.digest) {
    throw FormatError("Attachment digest mismatch");
  }
  // The optionals can be dereferenced because `spooling` was true. The sink is not used again, so
  // its contents are moved out.
  return SyncDownloadedAttachment{std::string(attachmentId), std::move(*sink.filename),
                                  std::move(*sink.contentType), std::move(sink.bytes),
                                  std::move(*sink.digest)};
}

}  // namespace corvadel::sync
