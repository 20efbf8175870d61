/*
 * Checks task records and converts them between JSON, table rows and server objects. The readers
 * share one path: a row or a server object is first rebuilt as a JSON object, fromJson then checks
 * types and times, and the constructor checks the values, so a rule added there holds for each
 * source. Writing goes through toJson, whose compact text also feeds the restore ids. A change to
 * key order or time format therefore changes those ids too.
 */
#include "core/store/local_task.h"

#include <array>
#include <limits>

#include "core/support/ids.h"
#include "core/support/time.h"
#include "core/support/utf16.h"

namespace corvadel {
namespace {

constexpr const char* kInvalidTask = "Invalid local task";
constexpr const char* kInvalidRecord = "Invalid task record";
constexpr const char* kInvalidTime = "Invalid task time";
constexpr const char* kHeaderMismatch = "Task record header mismatch";

// The keys fromServerTask copies. A key that fromJson requires must be listed here as well, or
// every server task would be refused; the order has no effect, since fromJson looks keys up by
// name.
constexpr std::array<const char*, 7> kTaskKeys = {"task_id",   "note_id",  "title",     "due_at",
                                                  "completed", "revision", "updated_at"};

// Uses formatUtc itself as the range test, so a time passes exactly when toJson can write it
// later.
bool inTextRange(std::int64_t micros) {
  try {
    (void)formatUtc(micros);
    return true;
  } catch (const RangeError&) {
    return false;
  }
}

bool blank(const std::string& text) { return text::trim(text).empty(); }

// An unsigned value above the int64 maximum, such as 9223372036854775808, must be refused here,
// because reading it as int64 would wrap to a negative number. A float such as 3.0 is not an
// integer either.
bool isInt64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

// A time text as read: the instant, or why there is none.
struct ReadTime {
  std::optional<std::int64_t> instant;
  bool local = false;  // a date-time without zone designator
};

// "2025-03-01T10:00:00" fails as it stands but parses with "Z" added, which gives no instant and
// local set. "yesterday" fails both ways and gives neither.
ReadTime readTime(const std::string& text) {
  if (std::optional<std::int64_t> instant = tryParseIso8601(text)) return {instant, false};
  // Text that only lacks the zone is a local time: it reads, but is not UTC.
  return {std::nullopt, tryParseIso8601(text + "Z").has_value()};
}

}  // namespace

// Columns are found by offset alone: with `first` at 2 the title is column 4. A change to kColumns
// needs the same change here.
TaskRow TaskRow::read(const sql::Statement& query, int first) {
  TaskRow row;
  row.taskId = query.columnText(first);
  row.noteId = query.columnText(first + 1);
  row.title = query.columnText(first + 2);
  row.dueAt = query.columnOptionalText(first + 3);
  row.completed = query.columnInt64(first + 4);
  row.localRevision = query.columnInt64(first + 5);
  row.updatedAt = query.columnText(first + 6);
  return row;
}

LocalTask::LocalTask(std::string taskId, std::string noteId, std::string title,
                     std::optional<std::int64_t> dueAt, bool completed, std::int64_t revision,
                     std::int64_t updatedAt)
    : taskId_(std::move(taskId)),
      noteId_(std::move(noteId)),
      title_(std::move(title)),
      dueAt_(dueAt),
      completed_(completed),
      revision_(revision),
      updatedAt_(updatedAt) {
  // The members are checked, not the parameters, which have been moved from by now. The UTF-8 test
  // stands first so that trimming and counting only run on valid text.
  const bool noteOk = text::isValidUtf8(noteId_) && !blank(noteId_) &&
                      text::utf16Length(noteId_) <= kMaxNoteIdLength;
  const bool titleOk =
      text::isValidUtf8(title_) && !blank(title_) && text::utf16Length(title_) <= kMaxTitleLength;
  const bool timesOk = inTextRange(updatedAt_) && (!dueAt_ || inTextRange(*dueAt_));
  const bool revisionOk = revision_ >= 1 && revision_ < std::numeric_limits<std::int64_t>::max();
  if (!isLowercaseUuid(taskId_) || !noteOk || !titleOk || !revisionOk || !timesOk) {
    throw FormatError(kInvalidTask);
  }
}

Json LocalTask::toJson() const {
  Json value = Json::object();
  value["task_id"] = taskId_;
  value["note_id"] = noteId_;
  value["title"] = title_;
  value["due_at"] = dueAt_ ? Json(formatUtc(*dueAt_)) : Json(nullptr);
  value["completed"] = completed_;
  value["revision"] = revision_;
  value["updated_at"] = formatUtc(updatedAt_);
  return value;
}

std::string LocalTask::toJsonText() const { return writeCompact(toJson()); }

LocalTask LocalTask::fromJson(const Json& value) {
  if (!value.is_object()) throw FormatError(kInvalidRecord);
  // Returns a reference into `value`, so the three texts are not copied until the constructor
  // takes them.
  const auto stringAt = [&](const char* key) -> const std::string& {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) throw FormatError(kInvalidRecord);
    return it->get_ref<const std::string&>();
  };
  const std::string& taskId = stringAt("task_id");
  const std::string& noteId = stringAt("note_id");
  const std::string& title = stringAt("title");
  const auto completed = value.find("completed");
  const auto revision = value.find("revision");
  if (completed == value.end() || !completed->is_boolean() || revision == value.end() ||
      !isInt64(*revision)) {
    throw FormatError(kInvalidRecord);
  }
  const std::string& updatedText = stringAt("updated_at");
  const auto due = value.find("due_at");
  if (due != value.end() && !due->is_null() && !due->is_string()) throw FormatError(kInvalidRecord);

  const ReadTime updatedAt = readTime(updatedText);
  std::optional<ReadTime> dueAt;
  if (due != value.end() && due->is_string()) dueAt = readTime(due->get_ref<const std::string&>());
  const auto unreadable = [](const ReadTime& t) { return !t.instant && !t.local; };
  // Both times are read before either is judged, so an unreadable time is reported ahead of a
  // local one, whichever field holds it.
  if (unreadable(updatedAt) || (dueAt && unreadable(*dueAt))) throw FormatError(kInvalidTime);
  if (updatedAt.local || (dueAt && dueAt->local)) throw FormatError(kInvalidTask);

  // Past the two checks above, each time that was read has an instant, so the dereference is
  // valid.
  return LocalTask(taskId, noteId, title, dueAt ? dueAt->instant : std::nullopt, completed->get<bool>(),
                   revision->get<std::int64_t>(), *updatedAt.instant);
}

LocalTask LocalTask::fromRow(const TaskRow& row) {
  Json value = Json::object();
  value["task_id"] = row.taskId;
  value["note_id"] = row.noteId;
  value["title"] = row.title;
  value["due_at"] = row.dueAt ? Json(*row.dueAt) : Json(nullptr);
  // A stored 2 becomes false here and would read as a normal record; the raw number is checked
  // after fromJson.
  value["completed"] = row.completed == 1;
  value["revision"] = row.localRevision;
  value["updated_at"] = row.updatedAt;
  LocalTask task = fromJson(value);
  // The row's own texts must be the ones this record writes, so that the
  // stored order and comparisons of time texts mean what they say.
  const std::optional<std::string> dueText =
      task.dueAt() ? std::optional<std::string>(formatUtc(*task.dueAt())) : std::nullopt;
  // "2025-01-01T00:00:00Z" names a valid instant but is written back with milliseconds, so the
  // texts differ and the row is refused.
  if ((row.completed != 0 && row.completed != 1) || row.dueAt != dueText ||
      row.updatedAt != formatUtc(task.updatedAt())) {
    throw FormatError(kHeaderMismatch);
  }
  return task;
}

LocalTask LocalTask::fromServerTask(const Json& object) {
  if (!object.is_object()) throw FormatError(kInvalidRecord);
  Json value = Json::object();
  for (const char* key : kTaskKeys) {
    const auto it = object.find(key);
    // A missing key stays missing, which leaves the decision to fromJson: no "due_at" means no due
    // time, while the other six are required.
    if (it != object.end()) value[key] = *it;
  }
  return fromJson(value);
}

bool isLowercaseUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string stableRestoredTaskId(const Json& values) {
  // The hash covers the exact text, so other spacing or escaping in writeCompact would give new
  // ids for the same list.
  std::string bytes = sha256Bytes(writeCompact(values)).substr(0, 16);
  // The low half of byte 6 is kept and the high half becomes 5.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x50);
  // The top two bits of byte 8 become 10, so 0x03 turns into 0x83 and 0x6c into 0xac.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12);
}

// The row id keeps two kept edits with equal content apart. The task JSON goes in as one string,
// so its quotes are escaped again when the list is written.
std::string deletedTaskEditRestoreId(std::int64_t id, const LocalTask& task) {
  Json values = Json::array();
  values.push_back("deleted-edit");
  values.push_back(id);
  values.push_back(task.taskId());
  values.push_back(task.noteId());
  values.push_back(task.toJsonText());
  return stableRestoredTaskId(values);
}

}  // namespace corvadel
