// What the tests of the store's sync side share: a whole-file dump to prove
// "unchanged", server payloads as the feed sends them, downloads, and raw
// rows of the sync tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "core/store/sync_records.h"
#include "core/support/ids.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel::testing_store {

inline const std::string kOrigin = "https://sync.example:8443";
inline const std::string kAccount = "acct-1";

// Every row of every table (the autoincrement counters included), each
// table's rows sorted, values with their SQLite type.
inline std::string dumpStore(const std::filesystem::path& path) {
  sql::Database db = rawDb(path);
  std::vector<std::string> tables = queryTexts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::string out;
  for (const std::string& table : tables) {
    out += "## " + table + "\n";
    sql::Statement query = db.prepare("SELECT * FROM \"" + table + "\"");
    std::vector<std::string> rows;
    while (query.step()) {
      std::string row;
      for (int column = 0; column < query.columnCount(); ++column) {
        switch (query.columnType(column)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += "i:" + std::to_string(query.columnInt64(column)); break;
          case SQLITE_BLOB: row += "b:" + hexEncode(query.columnBlob(column)); break;
          default: row += "t:" + query.columnText(column); break;
        }
        row += " | ";
      }
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) out += row + "\n";
  }
  return out;
}

inline Json documentJson(const std::string& text, const std::string& blockId = "b1") {
  return textDocument(text, blockId).toJson();
}

// A "note" payload with the required keys; add or erase others per case.
inline Json serverNote(const std::string& noteId, std::int64_t revision, const std::string& title = "Server title",
                       const std::string& text = "Server body") {
  return Json{{"note_id", noteId},   {"revision", revision},        {"title", title},
              {"color", "blue"},     {"status", "active"},          {"document", documentJson(text)}};
}

inline Json change(const std::string& kind, Json payload) {
  return Json{{"kind", kind}, {"payload", std::move(payload)}};
}

inline Json tombstone(const std::string& noteId, std::int64_t revision, Json linkedTasks = Json::array()) {
  Json payload{{"note_id", noteId}, {"revision", revision}, {"purged_at", "2025-03-01T10:00:00Z"}};
  if (!linkedTasks.is_null()) payload["linked_tasks"] = std::move(linkedTasks);
  return payload;
}

inline SyncDownloadedAttachment download(const std::string& id, const std::string& bytes,
                                         const std::string& filename = "file.txt",
                                         const std::string& contentType = "text/plain") {
  return SyncDownloadedAttachment{id, filename, contentType, SyncAttachmentBytes::inMemory(bytes), sha256Hex(bytes)};
}

inline SyncDownloads downloadsOf(std::vector<SyncDownloadedAttachment> files) {
  SyncDownloads map;
  for (SyncDownloadedAttachment& file : files) {
    std::string id = file.attachmentId;
    map.insert_or_assign(std::move(id), std::move(file));
  }
  return map;
}

// Server-form ids for tests: "0000000N-..." with N the digit.
inline std::string serverId(int n) {
  const std::string d = std::to_string(n % 10);
  return std::string(8, d[0]) + "-" + std::string(4, d[0]) + "-" + std::string(4, d[0]) + "-" +
         std::string(4, d[0]) + "-" + std::string(12, d[0]);
}

// The server form of a local "att-" id.
inline std::string serverFormOf(const std::string& localId) {
  const std::string digits = localId.substr(4);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

// Lets the server accept every queued change, each as its expected revision
// plus one.
inline void acknowledgeAll(LocalNoteRepository& repo) {
  while (const std::optional<SyncPendingMutation> next = repo.nextSyncMutation()) {
    repo.acknowledgeSyncMutation(*next, next->expectedRevision + 1);
  }
}

// The message of the store failure `fn` raises, "" when it succeeds.
inline std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// A store file of the test's own, opened afresh for each operation the way
// the sync client and the worker open it.
class SyncStoreTest : public ::testing::Test {
 protected:
  explicit SyncStoreTest(std::int64_t now = kMarch1) : clock_(now) {}

  LocalNoteRepository open() { return LocalNoteRepository::open(path_, clock_); }
  std::string dump() { return dumpStore(path_); }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "notes.db";
  ManualClock clock_;
};

}  // namespace corvadel::testing_store
