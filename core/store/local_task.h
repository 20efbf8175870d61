// A task linked to one note, its JSON form, its readers (task JSON, a "tasks"
// row, a server task object), the records of the deleted-task review, and the
// stable ids that make restoring a task idempotent.
//
// Everything here is pure and safe to call from any thread. Readers never
// half-build: they return a checked record or throw FormatError with one of
// the fixed messages below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/sqlite.h"

namespace corvadel {

// A save of a task carried a revision other than the stored one (both
// versions were kept), or a deletion did (nothing was written).
class LocalTaskRevisionConflict : public Error {
 public:
  LocalTaskRevisionConflict() : Error("A newer local task edit exists; both versions were kept.") {}
};

// The columns of a "tasks" row as stored, before they are checked. The order
// of the fields is the order of kColumns.
struct TaskRow {
  // The select list that `read` expects, in this order.
  static constexpr const char* kColumns =
      "task_id, note_id, title, due_at, completed, local_revision, updated_at";

  std::string taskId;
  std::string noteId;
  std::string title;
  std::optional<std::string> dueAt;  // NULL when absent
  std::int64_t completed = 0;
  std::int64_t localRevision = 0;
  std::string updatedAt;

  // The row under `query`, whose columns from `first` on are kColumns.
  static TaskRow read(const sql::Statement& query, int first = 0);
};

class LocalTask {
 public:
  // Longest title and note id, in UTF-16 code units.
  static constexpr std::size_t kMaxTitleLength = 500;
  static constexpr std::size_t kMaxNoteIdLength = 128;

  // `taskId` lowercase UUID text (any version digit); `noteId` not blank after
  // trimming white space and at most kMaxNoteIdLength code units; `title` not
  // blank after trimming, at most kMaxTitleLength code units, kept untrimmed;
  // `revision` at least 1 and below the int64 maximum (so the next revision
  // exists); the times (microseconds since the epoch, UTC)
  // within the years 0000 to 9999. Otherwise FormatError "Invalid local task".
  LocalTask(std::string taskId, std::string noteId, std::string title, std::optional<std::int64_t> dueAt,
            bool completed, std::int64_t revision, std::int64_t updatedAt);

  const std::string& taskId() const { return taskId_; }
  const std::string& noteId() const { return noteId_; }
  const std::string& title() const { return title_; }
  std::optional<std::int64_t> dueAt() const { return dueAt_; }
  bool completed() const { return completed_; }
  std::int64_t revision() const { return revision_; }
  std::int64_t updatedAt() const { return updatedAt_; }

  // Exactly these keys in this order: "task_id", "note_id", "title", "due_at"
  // (canonical time text, or null), "completed", "revision", "updated_at".
  Json toJson() const;
  // toJson written compactly: the text stored in every task table.
  std::string toJsonText() const;

  // Reads task JSON. "task_id", "note_id", "title" and "updated_at" must be
  // strings, "completed" a boolean, "revision" an integer, and "due_at"
  // missing, null or a string, else "Invalid task record"; other keys are
  // ignored. A time that is not ISO 8601 date-time text gives "Invalid task
  // time"; one without a zone designator is local time and gives "Invalid
  // local task", as does any other broken rule.
  static LocalTask fromJson(const Json& value);

  // Reads a "tasks" row ("local_revision" is the revision). Beyond fromJson's
  // checks, "completed" must be 0 or 1 and both times must be stored in their
  // canonical text, else "Task record header mismatch".
  static LocalTask fromRow(const TaskRow& row);

  // Reads a task object as the server sends it: only the seven task keys are
  // taken, then read as by fromJson ("Invalid task record" when `object` is
  // not an object).
  static LocalTask fromServerTask(const Json& object);

  bool operator==(const LocalTask&) const = default;

 private:
  std::string taskId_;
  std::string noteId_;
  std::string title_;
  std::optional<std::int64_t> dueAt_;
  bool completed_;
  std::int64_t revision_;
  std::int64_t updatedAt_;
};

// An edit kept aside by a stale save whose task was deleted afterwards.
struct DeletedTaskEdit {
  std::int64_t id;         // the kept row's id
  LocalTask task;          // the kept edit
  bool restored;           // a task with this edit's restore id exists
  bool restoredDeleted;    // ... and was deleted since

  bool operator==(const DeletedTaskEdit&) const = default;
};

// A change another device made to a task this device deleted before the
// deletion reached the server.
struct DeletedTaskChange {
  LocalTask deleted;  // the task as this device deleted it
  LocalTask remote;   // the newest version the other device sent

  bool operator==(const DeletedTaskChange&) const = default;
};

// Lowercase 8-4-4-4-12 hexadecimal text (any version digit).
bool isLowercaseUuid(std::string_view text);

// A task id derived from `values` (a JSON array): the first 16 bytes of the
// SHA-256 of its compact text, marked as a version-5 RFC 4122 UUID, in
// lowercase 8-4-4-4-12 form. Equal lists give equal ids.
std::string stableRestoredTaskId(const Json& values);

// The id under which the kept edit of row `id` is restored: the stable id of
// ["deleted-edit", id, task id, note id, the edit's task JSON text].
std::string deletedTaskEditRestoreId(std::int64_t id, const LocalTask& task);

}  // namespace corvadel
