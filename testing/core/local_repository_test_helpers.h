// What the note repository's tests share: a private temporary folder, small
// notes, raw SQL access to a store file and builders of files in every older
// schema version, each written the way that version's build wrote it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/document/document.h"
#include "core/document/local_note.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"
#include "core/support/time.h"
#include "testing/core/temp_dir.h"

namespace corvadel::testing_store {

// A folder of its own for one test, removed afterwards; also the data folder.
class TempDir : public corvadel::testing::TempDir {
 public:
  TempDir() { ::setenv("CORVADEL_ALPHA_DATA_DIR", path().c_str(), 1); }
};

// 2025-03-01T10:00:00Z.
inline constexpr std::int64_t kMarch1 = 1740823200LL * 1000000LL;
inline constexpr std::int64_t kSecond = 1000000LL;
inline constexpr std::int64_t kDay = 86400LL * kSecond;

inline NoteDocument textDocument(const std::string& text, const std::string& blockId = "b1") {
  return NoteDocument({NoteBlock(blockId, NoteBlockKind::paragraph, {NoteRun(text)})});
}

inline LocalNote newNote(const std::string& id, const std::string& title = "Title",
                         const std::string& text = "Body") {
  return LocalNote(id, title, textDocument(text));
}

// A stored record as a store writes it.
inline std::string recordText(const std::string& id, std::int64_t revision, std::int64_t updatedAt,
                              const std::string& title = "Title") {
  return writeCompact(LocalNote(id, title, textDocument("Body"), revision, updatedAt).toJson());
}

inline sql::Database rawDb(const std::filesystem::path& path) { return sql::Database::open(path); }

inline std::int64_t queryInt(sql::Database& db, const std::string& sql) {
  sql::Statement query = db.prepare(sql);
  EXPECT_TRUE(query.step()) << sql;
  return query.columnInt64(0);
}

inline std::int64_t queryInt(const std::filesystem::path& path, const std::string& sql) {
  sql::Database db = rawDb(path);
  return queryInt(db, sql);
}

// Every row of the first column as text ("NULL" for NULL).
inline std::vector<std::string> queryTexts(sql::Database& db, const std::string& sql) {
  sql::Statement query = db.prepare(sql);
  std::vector<std::string> values;
  while (query.step()) values.push_back(query.isNull(0) ? "NULL" : query.columnText(0));
  return values;
}

inline std::vector<std::string> queryTexts(const std::filesystem::path& path, const std::string& sql) {
  sql::Database db = rawDb(path);
  return queryTexts(db, sql);
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> fileNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Inserts a notes row holding a record as the store writes it.
inline void insertNoteRow(sql::Database& db, const std::string& id, std::int64_t revision,
                          std::int64_t updatedAt) {
  db.prepare("INSERT INTO notes (id, revision, updated_at, payload) VALUES (?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, revision)
      .bind(3, formatUtc(updatedAt))
      .bind(4, recordText(id, revision, updatedAt))
      .run();
}

// ---- Files of the older schema versions.

// A legacy attachment id and its server form.
inline const std::string kLegacyAttachmentId = "att-0123456789abcdef0123456789abcdef";
inline const std::string kServerAttachmentId = "01234567-89ab-cdef-0123-456789abcdef";

// The time of the fixture notes' last save and of "b" entering the trash.
inline constexpr std::int64_t kFixtureSaved = kMarch1 - 10 * kDay;

// A store at `version` (1 to 8) with two notes, "a" and "b". From version 2
// they have metadata: "a" active in gray (the older names until version 4,
// cloud after), "b" in the trash in rose (peach after); from version 3 "a" is
// pinned; from version 6 "b" has a reminder. From version 4 one change of "b"
// is queued. From version 7 "a" has one attachment with a legacy id and no
// queued change.
inline void writeVersionFixture(const std::filesystem::path& path, int version) {
  sql::Database db = rawDb(path);
  db.exec(
      "CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL CHECK (revision > 0), "
      "updated_at TEXT NOT NULL, payload TEXT NOT NULL) STRICT;"
      "CREATE TABLE conflicts (id INTEGER PRIMARY KEY AUTOINCREMENT, note_id TEXT NOT NULL, "
      "incoming TEXT NOT NULL, current TEXT NOT NULL, UNIQUE(note_id, incoming, current)) STRICT;");
  const bool oldColors = version <= 4;
  if (version >= 2) {
    std::string sql =
        "CREATE TABLE note_metadata (note_id TEXT PRIMARY KEY NOT NULL REFERENCES notes(id), "
        "color TEXT NOT NULL CHECK (color IN (";
    sql += oldColors ? "'yellow','sand','sage','blue','lavender','rose','gray'"
                     : "'butter','peach','sage','sky','lilac','cloud'";
    sql += ")), status TEXT NOT NULL CHECK (status IN ('active','archived','trash')), status_at TEXT";
    if (version >= 3) sql += ", pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0,1))";
    if (version >= 6) sql += ", reminder_at TEXT";
    sql += ") STRICT";
    db.exec(sql);
  }
  if (version >= 4) {
    std::string outbox =
        "CREATE TABLE sync_outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT, mutation_id TEXT NOT NULL "
        "UNIQUE, note_id TEXT NOT NULL, local_revision INTEGER NOT NULL, payload TEXT NOT NULL, ";
    if (version >= 8) outbox += "attachment_ids TEXT NOT NULL DEFAULT '[]', ";
    outbox += "expected_revision INTEGER, conflict_id TEXT) STRICT";
    db.exec(outbox);
    db.exec(
        "CREATE TABLE sync_note_state (note_id TEXT PRIMARY KEY, server_revision INTEGER NOT NULL "
        "CHECK(server_revision >= 0)) STRICT;"
        "CREATE TABLE sync_remote_candidates (note_id TEXT NOT NULL, server_revision INTEGER NOT NULL, "
        "payload TEXT NOT NULL, PRIMARY KEY(note_id, server_revision)) STRICT;"
        "CREATE TABLE sync_conflict_events (conflict_id TEXT PRIMARY KEY, note_id TEXT NOT NULL, "
        "payload TEXT NOT NULL) STRICT;"
        "CREATE TABLE sync_binding (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), server_origin "
        "TEXT NOT NULL, account_id TEXT NOT NULL, cursor TEXT) STRICT;");
  }
  if (version >= 7) {
    db.exec(
        "CREATE TABLE attachments (account_id TEXT NOT NULL, attachment_id TEXT PRIMARY KEY, note_id TEXT "
        "NOT NULL, filename TEXT NOT NULL, content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
        "sha256 TEXT NOT NULL, data BLOB, orphaned_at TEXT, FOREIGN KEY(note_id) REFERENCES notes(id) "
        "ON DELETE CASCADE) STRICT;"
        "CREATE TABLE note_attachments (account_id TEXT NOT NULL, note_id TEXT NOT NULL, attachment_id "
        "TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(account_id, note_id, position), "
        "FOREIGN KEY(note_id) REFERENCES notes(id) ON DELETE CASCADE, FOREIGN KEY(attachment_id) "
        "REFERENCES attachments(attachment_id) ON DELETE CASCADE) STRICT;"
        "CREATE INDEX idx_attachments_filename ON attachments(filename);");
  }
  if (version >= 8) {
    db.exec(
        "CREATE TABLE sync_attachment_refs (note_id TEXT PRIMARY KEY NOT NULL, attachment_ids TEXT NOT "
        "NULL) STRICT");
  }

  insertNoteRow(db, "a", 1, kFixtureSaved);
  insertNoteRow(db, "b", 1, kFixtureSaved);
  if (version >= 2) {
    const bool pinned = version >= 3;
    db.prepare(std::string("INSERT INTO note_metadata (note_id, color, status, status_at") +
               (pinned ? ", pinned" : "") + ") VALUES ('a', ?, 'active', NULL" + (pinned ? ", 1" : "") +
               ")")
        .bind(1, oldColors ? "gray" : "cloud")
        .run();
    db.prepare("INSERT INTO note_metadata (note_id, color, status, status_at) VALUES ('b', ?, 'trash', ?)")
        .bind(1, oldColors ? "rose" : "peach")
        .bind(2, formatUtc(kFixtureSaved))
        .run();
  }
  if (version >= 6) {
    db.prepare("UPDATE note_metadata SET reminder_at = ? WHERE note_id = 'b'").bind(1, formatUtc(kMarch1)).run();
  }
  if (version >= 4) {
    db.exec(
        "INSERT INTO sync_outbox (mutation_id, note_id, local_revision, payload) VALUES "
        "('old-change', 'b', 1, '{}')");
  }
  if (version >= 7) {
    db.prepare(
          "INSERT INTO attachments (account_id, attachment_id, note_id, filename, content_type, "
          "size_bytes, sha256, data) VALUES ('local', ?, 'a', 'x.txt', 'text/plain', 1, "
          "'ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb', X'61')")
        .bind(1, kLegacyAttachmentId)
        .run();
    db.prepare("INSERT INTO note_attachments (account_id, note_id, attachment_id, position) VALUES "
               "('local', 'a', ?, 0)")
        .bind(1, kLegacyAttachmentId)
        .run();
  }
  db.exec("PRAGMA application_id = 1129469508");
  db.exec("PRAGMA user_version = " + std::to_string(version));
}

}  // namespace corvadel::testing_store
