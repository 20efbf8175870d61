// Reaches the sync client's private steps from tests: the envelope, the
// store step and the attachment transfers, each with an HTTP client of its
// own as an operation would make it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/sync/local_sync_client.h"

namespace corvadel::sync {

struct LocalSyncClientTestAccess {
  static Json request(const LocalSyncClient& client, std::string_view method, std::string_view path,
                      const std::optional<Json>& body = std::nullopt,
                      const LocalSyncClient::Query* query = nullptr,
                      std::optional<std::chrono::milliseconds> responseTimeout = std::nullopt) {
    HttpClient http = client._httpClient();
    return client._request(http, method, path, body, query, responseTimeout);
  }
  template <class Operation>
  static auto store(const LocalSyncClient& client, Operation operation) {
    return client._store(operation);
  }
  static void upload(const LocalSyncClient& client, std::string_view noteId, std::string_view attachmentId) {
    HttpClient http = client._httpClient();
    client._uploadAttachment(http, noteId, attachmentId);
  }
  static SyncDownloadedAttachment download(const LocalSyncClient& client, std::string_view attachmentId) {
    HttpClient http = client._httpClient();
    return client._downloadAttachment(http, attachmentId);
  }
};

}  // namespace corvadel::sync
