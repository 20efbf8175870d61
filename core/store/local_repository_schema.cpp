// Opening the store: identity, pre-upgrade copies, the upgrade steps from
// every earlier schema version and the checks that run on every open.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include "core/store/local_repository.h"
#include "core/store/local_repository_internal.h"
#include "core/document/paper_colors.h"
#include "core/support/json.h"

namespace corvadel {

using repository_detail::columnsOf;
using repository_detail::contains;

namespace {

constexpr int kFirstOldVersion = 1;

// The tables every open requires, in the order they are checked.
constexpr std::array<std::string_view, 19> kProductionTables = {
    "notes",          "conflicts",          "note_metadata",          "sync_outbox",
    "sync_note_state", "sync_remote_candidates", "sync_conflict_events", "sync_binding",
    "attachments",    "note_attachments",   "sync_attachment_refs",   "tasks",
    "task_outbox",    "task_local_conflicts", "task_sync_cursor",     "task_remote_candidates",
    "task_sync_conflicts", "task_tombstones", "task_delete_outbox"};

// ---- Schema text, grouped by the step that creates it.

constexpr const char* kCreateNotes =
    "CREATE TABLE notes ("
    "id TEXT PRIMARY KEY NOT NULL, "
    "revision INTEGER NOT NULL CHECK (revision > 0), "
    "updated_at TEXT NOT NULL, "
    "payload TEXT NOT NULL) STRICT";

constexpr const char* kCreateConflicts =
    "CREATE TABLE conflicts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "note_id TEXT NOT NULL, "
    "incoming TEXT NOT NULL, "
    "current TEXT NOT NULL, "
    "UNIQUE(note_id, incoming, current)) STRICT";

// note_metadata as version 3 had it: the older colour names, no reminder,
// board or tags.
constexpr const char* kCreateMetadataV3 =
    "CREATE TABLE note_metadata ("
    "note_id TEXT PRIMARY KEY NOT NULL REFERENCES notes(id), "
    "color TEXT NOT NULL CHECK (color IN ('yellow','sand','sage','blue','lavender','rose','gray')), "
    "status TEXT NOT NULL CHECK (status IN ('active','archived','trash')), "
    "status_at TEXT, "
    "pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0,1))) STRICT";

constexpr const char* kAddPinned =
    "ALTER TABLE note_metadata ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0,1))";

constexpr const char* kCreateSyncTables =
    "CREATE TABLE sync_outbox ("
    "sequence INTEGER PRIMARY KEY AUTOINCREMENT, "
    "mutation_id TEXT NOT NULL UNIQUE, "
    "note_id TEXT NOT NULL, "
    "local_revision INTEGER NOT NULL, "
    "payload TEXT NOT NULL, "
    "attachment_ids TEXT NOT NULL DEFAULT '[]', "
    "expected_revision INTEGER, "
    "conflict_id TEXT) STRICT;"
    "CREATE TABLE sync_note_state ("
    "note_id TEXT PRIMARY KEY, "
    "server_revision INTEGER NOT NULL CHECK(server_revision >= 0)) STRICT;"
    "CREATE TABLE sync_remote_candidates ("
    "note_id TEXT NOT NULL, "
    "server_revision INTEGER NOT NULL, "
    "payload TEXT NOT NULL, "
    "PRIMARY KEY(note_id, server_revision)) STRICT;"
    "CREATE TABLE sync_conflict_events ("
    "conflict_id TEXT PRIMARY KEY, "
    "note_id TEXT NOT NULL, "
    "payload TEXT NOT NULL) STRICT;"
    "CREATE TABLE sync_binding ("
    "singleton INTEGER PRIMARY KEY CHECK(singleton = 1), "
    "server_origin TEXT NOT NULL, "
    "account_id TEXT NOT NULL, "
    "cursor TEXT) STRICT";

constexpr const char* kCreateMetadataV5 =
    "CREATE TABLE note_metadata_v5 ("
    "note_id TEXT PRIMARY KEY NOT NULL REFERENCES notes(id), "
    "color TEXT NOT NULL CHECK (color IN ('butter','peach','sage','sky','lilac','cloud')), "
    "status TEXT NOT NULL CHECK (status IN ('active','archived','trash')), "
    "status_at TEXT, "
    "pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0,1))) STRICT";

constexpr const char* kCreateAttachmentTables =
    "CREATE TABLE IF NOT EXISTS attachments ("
    "account_id TEXT NOT NULL, "
    "attachment_id TEXT PRIMARY KEY, "
    "note_id TEXT NOT NULL, "
    "filename TEXT NOT NULL, "
    "content_type TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, "
    "sha256 TEXT NOT NULL, "
    "data BLOB, "
    "orphaned_at TEXT, "
    "FOREIGN KEY(note_id) REFERENCES notes(id) ON DELETE CASCADE) STRICT;"
    "CREATE TABLE IF NOT EXISTS note_attachments ("
    "account_id TEXT NOT NULL, "
    "note_id TEXT NOT NULL, "
    "attachment_id TEXT NOT NULL, "
    "position INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY(account_id, note_id, position), "
    "FOREIGN KEY(note_id) REFERENCES notes(id) ON DELETE CASCADE, "
    "FOREIGN KEY(attachment_id) REFERENCES attachments(attachment_id) ON DELETE CASCADE) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_attachments_filename ON attachments(filename)";

constexpr const char* kCreateAttachmentRefs =
    "CREATE TABLE IF NOT EXISTS sync_attachment_refs ("
    "note_id TEXT PRIMARY KEY NOT NULL, "
    "attachment_ids TEXT NOT NULL) STRICT";

constexpr const char* kCreateTaskTables =
    "CREATE TABLE IF NOT EXISTS tasks ("
    "task_id TEXT PRIMARY KEY NOT NULL, "
    "note_id TEXT NOT NULL REFERENCES notes(id), "
    "title TEXT NOT NULL CHECK(length(title) BETWEEN 1 AND 500), "
    "due_at TEXT, "
    "completed INTEGER NOT NULL CHECK(completed IN (0, 1)), "
    "local_revision INTEGER NOT NULL CHECK(local_revision > 0), "
    "server_revision INTEGER NOT NULL DEFAULT 0 CHECK(server_revision >= 0), "
    "updated_at TEXT NOT NULL) STRICT;"
    "CREATE INDEX IF NOT EXISTS tasks_note_idx ON tasks(note_id);"
    "CREATE TABLE IF NOT EXISTS task_outbox ("
    "sequence INTEGER PRIMARY KEY AUTOINCREMENT, "
    "mutation_id TEXT NOT NULL UNIQUE, "
    "task_id TEXT NOT NULL REFERENCES tasks(task_id), "
    "local_revision INTEGER NOT NULL CHECK(local_revision > 0), "
    "expected_revision INTEGER NOT NULL CHECK(expected_revision >= 0), "
    "payload TEXT NOT NULL, "
    "UNIQUE(task_id, local_revision)) STRICT;"
    "CREATE TABLE IF NOT EXISTS task_local_conflicts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "task_id TEXT NOT NULL, "
    "incoming TEXT NOT NULL, "
    "current TEXT NOT NULL, "
    "UNIQUE(task_id, incoming, current)) STRICT";

// Tables the always-run steps create when missing, with their statements.
struct EnsuredTable {
  std::string_view name;
  const char* sql;
};

constexpr std::array<EnsuredTable, 2> kEnsuredSyncTables = {{
    {"sync_reminder_backfill",
     "CREATE TABLE IF NOT EXISTS sync_reminder_backfill (account_id TEXT PRIMARY KEY NOT NULL) STRICT"},
    {"sync_conflict_resolutions",
     "CREATE TABLE IF NOT EXISTS sync_conflict_resolutions ("
     "conflict_id TEXT PRIMARY KEY NOT NULL, "
     "resolution TEXT NOT NULL CHECK(resolution IN ('kept_both', 'merged'))) STRICT"},
}};

constexpr std::array<EnsuredTable, 5> kEnsuredTaskSyncTables = {{
    {"task_sync_cursor",
     "CREATE TABLE IF NOT EXISTS task_sync_cursor ("
     "singleton INTEGER PRIMARY KEY CHECK(singleton = 1), "
     "cursor TEXT) STRICT"},
    {"task_remote_candidates",
     "CREATE TABLE IF NOT EXISTS task_remote_candidates ("
     "task_id TEXT NOT NULL, "
     "server_revision INTEGER NOT NULL CHECK(server_revision > 0), "
     "payload TEXT NOT NULL, "
     "PRIMARY KEY(task_id, server_revision)) STRICT"},
    {"task_sync_conflicts",
     "CREATE TABLE IF NOT EXISTS task_sync_conflicts ("
     "conflict_id TEXT PRIMARY KEY NOT NULL, "
     "task_id TEXT NOT NULL, "
     "payload TEXT NOT NULL, "
     "current_revision INTEGER CHECK(current_revision >= 0)) STRICT"},
    {"task_tombstones",
     "CREATE TABLE IF NOT EXISTS task_tombstones ("
     "task_id TEXT PRIMARY KEY NOT NULL, "
     "note_id TEXT NOT NULL, "
     "server_revision INTEGER NOT NULL CHECK(server_revision >= 0), "
     "local_revision INTEGER NOT NULL CHECK(local_revision >= 0), "
     "deleted_at TEXT NOT NULL, "
     "snapshot TEXT) STRICT"},
    {"task_delete_outbox",
     "CREATE TABLE IF NOT EXISTS task_delete_outbox ("
     "mutation_id TEXT PRIMARY KEY NOT NULL, "
     "task_id TEXT NOT NULL UNIQUE REFERENCES task_tombstones(task_id), "
     "expected_revision INTEGER NOT NULL CHECK(expected_revision >= 1)) STRICT"},
}};

constexpr EnsuredTable kEnsuredLabelTable = {
    "sync_label_backfill",
    "CREATE TABLE IF NOT EXISTS sync_label_backfill (account_id TEXT PRIMARY KEY NOT NULL) STRICT"};

// ---- Identity

struct Identity {
  std::int64_t applicationId = 0;
  std::int64_t version = 0;

  bool fresh() const { return applicationId == 0 && version == 0; }
  bool old() const { return version < LocalNoteRepository::kSchemaVersion; }
};

Identity readIdentity(sql::Database& db) {
  sql::Statement query =
      db.prepare("SELECT a.application_id, v.user_version FROM pragma_application_id a, "
                 "pragma_user_version v");
  query.step();
  return Identity{query.columnInt64(0), query.columnInt64(1)};
}

// Refuses a file that is neither fresh nor a store of this system at a
// version it knows.
void checkIdentity(const Identity& identity) {
  if (identity.fresh()) return;
  if (identity.applicationId != LocalNoteRepository::kApplicationId ||
      identity.version < kFirstOldVersion || identity.version > LocalNoteRepository::kSchemaVersion) {
    throw UnsupportedError("Unknown or future Corvadel database");
  }
}

// A fresh file must hold nothing but SQLite's own objects. The prefix is
// compared as text: in LIKE, "_" would match any character.
void checkUnpopulated(sql::Database& db) {
  sql::Statement query = db.prepare("SELECT name FROM sqlite_master");
  while (query.step()) {
    if (query.columnText(0).rfind("sqlite_", 0) != 0) {
      throw FormatError("Unrecognized populated database");
    }
  }
}

// ---- Pre-upgrade copy

enum class CopyOutcome { made, fileMovedOn };

std::string copyName(const std::filesystem::path& store, std::int64_t targetVersion, int counter) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", counter);
  return store.string() + ".pre-v" + std::to_string(targetVersion) + "-" + digits + ".db";
}

// Reserves the first free copy name by creating it empty and exclusively. A
// name taken meanwhile by another process upgrading the same file is skipped
// like one that already existed.
std::filesystem::path reserveCopyName(const std::filesystem::path& store, std::int64_t targetVersion) {
  for (int counter = 1; counter <= 9999; ++counter) {
    std::string name = copyName(store, targetVersion, counter);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "Cannot create pre-migration backup");
    }
  }
  throw StateError("No pre-migration backup slots remain");
}

// What the copy at `path` holds, or nullopt when it does not read as a sound
// store at all.
std::optional<Identity> verifiedCopyIdentity(const std::filesystem::path& path) {
  try {
    sql::Database copy = sql::Database::open(path, SQLITE_OPEN_READONLY);
    if (!sql::integrityCheckPasses(copy)) return std::nullopt;
    Identity identity = readIdentity(copy);
    if (identity.applicationId != LocalNoteRepository::kApplicationId) return std::nullopt;
    return identity;
  } catch (const SqliteError&) {
    return std::nullopt;
  }
}

// Copies the store as it is (version `from`) beside itself and verifies the
// copy. Another process may have upgraded the file between reading its
// version and copying it; the copy then holds the newer version, is not
// needed (that process kept its own copy of the old file) and is removed.
CopyOutcome makePreUpgradeCopy(sql::Database& db, const std::filesystem::path& store,
                               std::int64_t from) {
  const std::filesystem::path target = reserveCopyName(store, from + 1);
  try {
    sql::Statement vacuum = db.prepare("VACUUM INTO ?");
    vacuum.bind(1, target.string());
    vacuum.run();
    std::optional<Identity> copied = verifiedCopyIdentity(target);
    if (copied && copied->version == from) return CopyOutcome::made;
    if (copied && readIdentity(db).version != from) {
      std::filesystem::remove(target);
      return CopyOutcome::fileMovedOn;
    }
    throw FormatError("Pre-migration backup validation failed");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    throw;
  }
}

// Switching to the write-ahead log needs the file to itself. While another
// connection writes to a file still in the rollback journal, SQLite refuses at
// once instead of waiting (waiting could deadlock inside SQLite), so the wait
// for that writer happens here, bounded like every other lock wait.
void useWriteAheadLog(sql::Database& db) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(LocalNoteRepository::kBusyTimeoutMs);
  for (;;) {
    try {
      db.exec("PRAGMA journal_mode = WAL");
      return;
    } catch (const SqliteError& e) {
      if (e.code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// ---- Upgrade steps

struct LocalNoteRepository::Schema {
  // Runs inside the open's write transaction. `identity` is read under the
  // write lock, so steps another process applied meanwhile are not repeated.
  static void upgrade(sql::Database& db, const Identity& identity) {
    const bool fresh = identity.fresh();
    const std::int64_t version = identity.version;
    const auto atMost = [&](std::int64_t v) { return fresh || version <= v; };

    if (fresh) {
      db.exec(kCreateNotes);
      db.exec(kCreateConflicts);
      db.exec(kCreateMetadataV3);
      db.exec("PRAGMA application_id = " + std::to_string(kApplicationId));
      db.exec("PRAGMA user_version = 3");
    } else if (version == 1) {
      db.exec(kCreateMetadataV3);
      db.exec("PRAGMA user_version = 3");
    } else if (version == 2) {
      db.exec(kAddPinned);
      db.exec("PRAGMA user_version = 3");
    }
    if (atMost(3)) db.exec(kCreateSyncTables);
    if (atMost(4)) renameColors(db);
    if (atMost(3)) queueEveryNote(db);
    if (atMost(5)) db.exec("ALTER TABLE note_metadata ADD COLUMN reminder_at TEXT");
    if (atMost(6)) {
      db.exec(kCreateAttachmentTables);
      db.exec("PRAGMA user_version = 7");
    }
    if (atMost(7)) {
      syncAttachments(db, fresh || version < 4);
      db.exec("PRAGMA user_version = 8");
    }
    if (atMost(8)) {
      db.exec(kCreateTaskTables);
      db.exec("PRAGMA user_version = 9");
    }
  }

  // Rebuilds note_metadata with the current colour names.
  static void renameColors(sql::Database& db) {
    db.exec(kCreateMetadataV5);
    sql::Statement rows =
        db.prepare("SELECT note_id, color, status, status_at, pinned FROM note_metadata");
    sql::Statement insert = db.prepare(
        "INSERT INTO note_metadata_v5 (note_id, color, status, status_at, pinned) "
        "VALUES (?, ?, ?, ?, ?)");
    while (rows.step()) {
      insert.reset();
      insert.bind(1, rows.columnText(0));
      insert.bind(2, PaperColors::fromLegacy(rows.columnText(1)));
      insert.bind(3, rows.columnText(2));
      insert.bindOptional(4, rows.columnOptionalText(3));
      insert.bind(5, rows.columnInt64(4));
      insert.run();
    }
    db.exec("DROP TABLE note_metadata");
    db.exec("ALTER TABLE note_metadata_v5 RENAME TO note_metadata");
  }

  static std::vector<std::string> noteIds(sql::Database& db) {
    sql::Statement query = db.prepare("SELECT id FROM notes ORDER BY id");
    std::vector<std::string> ids;
    while (query.step()) ids.push_back(query.columnText(0));
    return ids;
  }

  static void queueEveryNote(sql::Database& db) {
    for (const std::string& id : noteIds(db)) _enqueueIn(db, id);
  }

  // Gives every queued change its note's attachment list, and queues notes
  // with attachments that have no queued change at all.
  static void syncAttachments(sql::Database& db, bool outboxHasColumn) {
    if (!outboxHasColumn && !contains(columnsOf(db, "sync_outbox"), "attachment_ids")) {
      db.exec("ALTER TABLE sync_outbox ADD COLUMN attachment_ids TEXT NOT NULL DEFAULT '[]'");
    }
    db.exec(kCreateAttachmentRefs);
    sql::Statement update = db.prepare("UPDATE sync_outbox SET attachment_ids = ? WHERE note_id = ?");
    for (const std::string& id : noteIds(db)) {
      const std::vector<std::string> ids = _attachmentIdsFor(db, id);
      update.reset();
      update.bind(1, writeCompact(Json(ids)));
      update.bind(2, id);
      update.run();
      if (!ids.empty() && db.changes() == 0) _enqueueIn(db, id);
    }
  }

  // What the steps of every open look at.
  struct SchemaState {
    std::set<std::string, std::less<>> tables;
    std::vector<std::string> outboxColumns, conflictColumns, metadataColumns;
    bool cursorRow = false;

    bool has(std::string_view table) const { return tables.count(table) != 0; }

    // Whether the steps of every open have nothing to do and the table check
    // passes.
    bool complete() const {
      for (const EnsuredTable& table : kEnsuredSyncTables) {
        if (!has(table.name)) return false;
      }
      for (const EnsuredTable& table : kEnsuredTaskSyncTables) {
        if (!has(table.name)) return false;
      }
      for (std::string_view table : kProductionTables) {
        if (!has(table)) return false;
      }
      return has(kEnsuredLabelTable.name) && cursorRow && contains(outboxColumns, "conflict_id") &&
             contains(conflictColumns, "resolution") && contains(metadataColumns, "board") &&
             contains(metadataColumns, "tags");
    }
  };

  // Every open runs this, so it reads the schema the connection has parsed
  // already instead of querying the schema tables.
  static SchemaState readSchema(sql::Database& db) {
    SchemaState state;
    {
      // A statement on the schema table brings the connection's copy of the
      // schema up to date if another connection changed it since.
      sql::Statement current = db.prepare("SELECT 1 FROM sqlite_master LIMIT 1");
      current.step();
    }
    const auto noteTable = [&](std::string_view name) {
      const std::string table(name);
      if (db.hasTable(table)) state.tables.insert(table);
    };
    for (const EnsuredTable& table : kEnsuredSyncTables) noteTable(table.name);
    for (const EnsuredTable& table : kEnsuredTaskSyncTables) noteTable(table.name);
    for (std::string_view table : kProductionTables) noteTable(table);
    noteTable(kEnsuredLabelTable.name);
    const auto noteColumn = [&](const char* table, const char* column, std::vector<std::string>& columns) {
      if (state.has(table) && db.hasColumn(table, column)) columns.emplace_back(column);
    };
    noteColumn("task_outbox", "conflict_id", state.outboxColumns);
    noteColumn("task_sync_conflicts", "resolution", state.conflictColumns);
    noteColumn("note_metadata", "board", state.metadataColumns);
    noteColumn("note_metadata", "tags", state.metadataColumns);
    if (state.has("task_sync_cursor")) {
      sql::Statement query = db.prepare("SELECT EXISTS (SELECT 1 FROM task_sync_cursor WHERE singleton = 1)");
      query.step();
      state.cursorRow = query.columnInt64(0) != 0;
    }
    return state;
  }

  // The steps of every open: each creates or adds only what is missing, then
  // every production table must be there.
  static void ensureAndCheck(sql::Database& db) {
    SchemaState state = readSchema(db);
    const auto ensure = [&](const EnsuredTable& table) {
      if (state.has(table.name)) return false;
      db.exec(table.sql);
      state.tables.insert(std::string(table.name));
      return true;
    };

    for (const EnsuredTable& table : kEnsuredSyncTables) ensure(table);
    // A missing table is left to the table check below, which names it.
    if (state.has("task_outbox") && !contains(state.outboxColumns, "conflict_id")) {
      db.exec("ALTER TABLE task_outbox ADD COLUMN conflict_id TEXT");
    }
    for (const EnsuredTable& table : kEnsuredTaskSyncTables) {
      if (ensure(table) && table.name == "task_sync_conflicts") state.conflictColumns.clear();
    }
    if (!state.cursorRow) {
      db.exec("INSERT OR IGNORE INTO task_sync_cursor (singleton, cursor) VALUES (1, NULL)");
    }
    if (!contains(state.conflictColumns, "resolution")) {
      db.exec("ALTER TABLE task_sync_conflicts ADD COLUMN resolution TEXT");
    }

    if (state.has("note_metadata") && !contains(state.metadataColumns, "board")) {
      db.exec("ALTER TABLE note_metadata ADD COLUMN board TEXT");
    }
    if (state.has("note_metadata") && !contains(state.metadataColumns, "tags")) {
      db.exec("ALTER TABLE note_metadata ADD COLUMN tags TEXT NOT NULL DEFAULT '[]'");
    }
    ensure(kEnsuredLabelTable);

    for (std::string_view table : kProductionTables) {
      if (!state.has(table)) throw FormatError("Missing production table: " + std::string(table));
    }
  }
};

LocalNoteRepository LocalNoteRepository::open(const std::filesystem::path& path, const Clock& clock) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  auto db = std::make_unique<sql::Database>(sql::Database::open(path, sql::Database::kDefaultFlags, sql::storeVfs()));
  db->exec("PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs));

  Identity first;
  for (;;) {
    const Identity identity = readIdentity(*db);
    first = identity;
    checkIdentity(identity);
    if (identity.fresh()) {
      checkUnpopulated(*db);
    } else if (identity.old() &&
               makePreUpgradeCopy(*db, path, identity.version) == CopyOutcome::fileMovedOn) {
      continue;
    }
    break;
  }

  useWriteAheadLog(*db);
  db->exec("PRAGMA synchronous = FULL");
  // Every operation of every window opens the file, so a current, complete
  // file is recognised from reads alone and the write lock is not taken:
  // reads then never queue behind another window's or the sync client's
  // write.
  if (!first.old() && !first.fresh() && Schema::readSchema(*db).complete()) {
    return LocalNoteRepository(std::move(db), clock);
  }
  sql::immediateTransaction(*db, [&] {
    const Identity identity = readIdentity(*db);
    checkIdentity(identity);
    if (identity.fresh()) checkUnpopulated(*db);
    if (identity.fresh() || identity.old()) Schema::upgrade(*db, identity);
    Schema::ensureAndCheck(*db);
  });
  return LocalNoteRepository(std::move(db), clock);
}

}  // namespace corvadel
