/*
 * Pins the JSON text, the checks and the ids of task records. Most tests run a table of cases:
 * each starts from a valid record, changes one thing, and compares the message of the FormatError
 * with the expected one, where an empty text means success. The messages matter as much as the
 * refusals, since they show which stage stopped the record. The expected JSON texts and ids are
 * written out in full, so a change in key order, time format or hashing shows up here.
 */
#include "core/store/local_task.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/time.h"

namespace corvadel {
namespace {

const std::string kTaskId = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
// 2025-03-01T10:00:00.123Z and 2025-03-04T05:06:07.089Z.
constexpr std::int64_t kUpdated = 1740823200123000LL;
constexpr std::int64_t kDue = 1741064767089000LL;

std::string repeatText(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The message of the FormatError `fn` throws, "" when it throws none.
std::string formatFailure(const std::function<void()>& fn) {
  try {
    // An exception of an unrelated type is not caught below, so it fails the running test instead
    // of passing as "no failure".
    fn();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

TEST(LocalTaskTest, WritesTheSevenKeysCompactlyInOrder) {
  const LocalTask plain(kTaskId, "note-1", "Buy milk", std::nullopt, false, 2, kUpdated);
  EXPECT_EQ(plain.toJsonText(),
            "{\"task_id\":\"0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b\",\"note_id\":\"note-1\",\"title\":\"Buy milk\","
            "\"due_at\":null,\"completed\":false,\"revision\":2,\"updated_at\":\"2025-03-01T10:00:00.123Z\"}");

  // The extra 456 microseconds force six fraction digits, .089456, where whole milliseconds give
  // three. The title shows that outer spaces are kept, quotes are escaped and "é" is written as it
  // is.
  const LocalTask due(kTaskId, "note-1", "  Café \"now\" ", kDue + 456, true, 1, kUpdated);
  EXPECT_EQ(due.toJsonText(),
            "{\"task_id\":\"0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b\",\"note_id\":\"note-1\",\"title\":\"  Café "
            "\\\"now\\\" \",\"due_at\":\"2025-03-04T05:06:07.089456Z\",\"completed\":true,\"revision\":1,"
            "\"updated_at\":\"2025-03-01T10:00:00.123Z\"}");
  // Reading back what was written must lose nothing, including the microseconds and the outer
  // spaces of the title.
  EXPECT_EQ(LocalTask::fromJson(due.toJson()), due);
}

TEST(LocalTaskTest, RecordRules) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  struct Case {
    const char* name;
    std::string taskId;
    std::string noteId;
    std::string title;
    std::int64_t revision;
    std::int64_t updatedAt;
    bool valid;
  };
  // The limits count UTF-16 units, not bytes or characters: 126 letters and one emoji make 126 + 2
  // = 128 units and pass, one more letter makes 129 and fails. Likewise 250 emoji are 500 units,
  // though 1000 bytes. The blank note id includes a no-break space, which has to count as white
  // space. The last case is the first instant after year 9999.
  const std::vector<Case> cases = {
      {"plain", kTaskId, "n", "t", 1, kUpdated, true},
      {"any version digit", "0f8e2c1a-3b4d-0e5f-ca9b-0c1d2e3f4a5b", "n", "t", 1, kUpdated, true},
      {"upper-case id", "0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", "n", "t", 1, kUpdated, false},
      {"id without hyphens", "0f8e2c1a3b4d4e5f8a9b0c1d2e3f4a5b", "n", "t", 1, kUpdated, false},
      {"id hyphen misplaced", "0f8e2c1a3-b4d-4e5f-8a9b-0c1d2e3f4a5b", "n", "t", 1, kUpdated, false},
      {"id not hex", "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5g", "n", "t", 1, kUpdated, false},
      {"note id of 128 units", kTaskId, repeatText("n", 126) + emoji, "t", 1, kUpdated, true},
      {"note id of 129 units", kTaskId, repeatText("n", 127) + emoji, "t", 1, kUpdated, false},
      {"blank note id", kTaskId, " \t\u00a0", "t", 1, kUpdated, false},
      {"title of 500 units", kTaskId, "n", repeatText("a", 498) + emoji, 1, kUpdated, true},
      {"title of 501 units", kTaskId, "n", repeatText("a", 499) + emoji, 1, kUpdated, false},
      {"title of 250 emoji", kTaskId, "n", repeatText(emoji, 250), 1, kUpdated, true},
      {"title of spaces", kTaskId, "n", "   ", 1, kUpdated, false},
      {"empty title", kTaskId, "n", "", 1, kUpdated, false},
      {"invalid UTF-8 title", kTaskId, "n", "\xC3", 1, kUpdated, false},
      {"revision 0", kTaskId, "n", "t", 0, kUpdated, false},
      {"time past year 9999", kTaskId, "n", "t", 1, 253402300800LL * 1000000LL, false},
  };
  for (const Case& c : cases) {
    const std::string failure = formatFailure(
        [&] { LocalTask(c.taskId, c.noteId, c.title, std::nullopt, false, c.revision, c.updatedAt); });
    EXPECT_EQ(failure, c.valid ? "" : "Invalid local task") << c.name;
  }
  // The table always passes no due time, so its range is tested here: 800000 days before 1970 is
  // about 2190 years, which falls before year 0000. The update time is valid, so only the due time
  // can cause the failure.
  EXPECT_EQ(formatFailure([] { LocalTask(kTaskId, "n", "t", -1000000LL * 86400 * 800000, false, 1, kUpdated); }),
            "Invalid local task");
}

TEST(LocalTaskTest, ReadsTaskJsonStrictlyAboutTypesAndTimes) {
  const Json valid = LocalTask(kTaskId, "note-1", "Buy milk", kDue, true, 3, kUpdated).toJson();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string failure;  // "" when the value reads
  };
  // The message tells the stage: a wrong JSON type gives "Invalid task record", text that is no
  // time gives "Invalid task time", and a local time or a value the constructor refuses gives
  // "Invalid local task".
  const std::vector<Case> cases = {
      {"as written", [](Json&) {}, ""},
      {"other keys ignored", [](Json& v) { v["extra"] = Json::array(); }, ""},
      {"due_at missing", [](Json& v) { v.erase("due_at"); }, ""},
      {"due_at null", [](Json& v) { v["due_at"] = nullptr; }, ""},
      {"offset time", [](Json& v) { v["updated_at"] = "2025-03-01T11:00:00.123+01:00"; }, ""},
      {"not an object", [](Json& v) { v = Json::array({v}); }, "Invalid task record"},
      {"task_id missing", [](Json& v) { v.erase("task_id"); }, "Invalid task record"},
      {"note_id a number", [](Json& v) { v["note_id"] = 7; }, "Invalid task record"},
      {"title null", [](Json& v) { v["title"] = nullptr; }, "Invalid task record"},
      {"completed as 1", [](Json& v) { v["completed"] = 1; }, "Invalid task record"},
      {"revision as 3.0", [](Json& v) { v["revision"] = 3.0; }, "Invalid task record"},
      {"revision as text", [](Json& v) { v["revision"] = "3"; }, "Invalid task record"},
      {"updated_at missing", [](Json& v) { v.erase("updated_at"); }, "Invalid task record"},
      {"due_at a number", [](Json& v) { v["due_at"] = 0; }, "Invalid task record"},
      {"updated_at not a time", [](Json& v) { v["updated_at"] = "yesterday"; }, "Invalid task time"},
      {"due_at impossible date", [](Json& v) { v["due_at"] = "2025-02-30T00:00:00.000Z"; },
       "Invalid task time"},
      {"local time", [](Json& v) { v["updated_at"] = "2025-03-01T10:00:00.123"; }, "Invalid local task"},
      {"local due time", [](Json& v) { v["due_at"] = "2025-03-01T10:00:00"; }, "Invalid local task"},
      {"bad time before local time",
       [](Json& v) {
         // Pairs a local time with an unreadable one. If fromJson judged each field as it read it,
         // the local time would win and the message would be "Invalid local task".
         v["updated_at"] = "2025-03-01T10:00:00";
         v["due_at"] = "soon";
       },
       "Invalid task time"},
      {"revision 0", [](Json& v) { v["revision"] = 0; }, "Invalid local task"},
      {"revision at the maximum", [](Json& v) { v["revision"] = INT64_MAX; }, "Invalid local task"},
      {"blank title", [](Json& v) { v["title"] = " "; }, "Invalid local task"},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so no change carries over to the next one.
    Json value = valid;
    c.change(value);
    EXPECT_EQ(formatFailure([&] { (void)LocalTask::fromJson(value); }), c.failure) << c.name;
  }
  // The table only shows that an offset time reads. This checks the instant: 11:00 at +01:00 is
  // 10:00 UTC, the same as kUpdated.
  Json offset = valid;
  offset["updated_at"] = "2025-03-01T11:00:00.123+01:00";
  EXPECT_EQ(LocalTask::fromJson(offset).updatedAt(), kUpdated);
}

TEST(LocalTaskTest, ReadsARowOnlyWhenItsTimesAreStoredInCanonicalText) {
  // Holds one time with three fraction digits and one with six, as both are canonical: six are
  // written only when the microseconds are not whole milliseconds.
  const TaskRow canonical{kTaskId, "note-1", "Buy milk", "2025-03-04T05:06:07.089Z", 1, 3,
                          "2025-03-01T10:00:00.123456Z"};
  const LocalTask task = LocalTask::fromRow(canonical);
  // The text .123456 is kUpdated, which ends in .123, plus 456 microseconds.
  EXPECT_EQ(task, LocalTask(kTaskId, "note-1", "Buy milk", kDue, true, 3, kUpdated + 456));

  struct Case {
    const char* name;
    std::function<void(TaskRow&)> change;
    std::string failure;
  };
  // The refused time texts are mostly valid ISO 8601 and name a real instant; they fail only
  // because formatUtc would write them differently, for example .000 in place of .000000. The
  // revision cases stop earlier, inside fromJson, and so carry its message instead of the header
  // mismatch.
  const std::vector<Case> cases = {
      {"no due time", [](TaskRow& r) { r.dueAt.reset(); }, ""},
      {"not completed", [](TaskRow& r) { r.completed = 0; }, ""},
      {"updated_at without milliseconds", [](TaskRow& r) { r.updatedAt = "2025-01-01T00:00:00Z"; },
       "Task record header mismatch"},
      {"six zero digits", [](TaskRow& r) { r.updatedAt = "2025-01-01T00:00:00.000000Z"; },
       "Task record header mismatch"},
      {"offset", [](TaskRow& r) { r.updatedAt = "2025-03-01T11:00:00.123456+01:00"; },
       "Task record header mismatch"},
      {"seven fraction digits", [](TaskRow& r) { r.updatedAt = "2025-03-01T10:00:00.1234560Z"; },
       "Task record header mismatch"},
      {"due time without milliseconds", [](TaskRow& r) { r.dueAt = "2025-03-04T05:06:07Z"; },
       "Task record header mismatch"},
      {"completed 2", [](TaskRow& r) { r.completed = 2; }, "Task record header mismatch"},
      {"unreadable time", [](TaskRow& r) { r.dueAt = ""; }, "Invalid task time"},
      {"revision 0", [](TaskRow& r) { r.localRevision = 0; }, "Invalid local task"},
      {"revision at the maximum", [](TaskRow& r) { r.localRevision = INT64_MAX; }, "Invalid local task"},
  };
  for (const Case& c : cases) {
    TaskRow row = canonical;
    c.change(row);
    EXPECT_EQ(formatFailure([&] { (void)LocalTask::fromRow(row); }), c.failure) << c.name;
  }
}

TEST(LocalTaskTest, ReadsAServerTaskByItsSevenKeysOnly) {
  Json server = LocalTask(kTaskId, "note-1", "Buy milk", std::nullopt, false, 4, kUpdated).toJson();
  // Neither this key nor the nested one below may reach the record or make the read fail.
  server["deleted_at"] = nullptr;
  server["server_only"] = {{"nested", true}};
  EXPECT_EQ(LocalTask::fromServerTask(server),
            LocalTask(kTaskId, "note-1", "Buy milk", std::nullopt, false, 4, kUpdated));
  EXPECT_EQ(formatFailure([] { (void)LocalTask::fromServerTask(Json("text")); }), "Invalid task record");
  // A required key the server leaves out is not filled with a default; the read fails as it does
  // for plain task JSON.
  server.erase("revision");
  EXPECT_EQ(formatFailure([&] { (void)LocalTask::fromServerTask(server); }), "Invalid task record");
}

// Vectors computed independently of this code: SHA-256 of the compact JSON
// text, first 16 bytes, version nibble 5, variant bits 10.
TEST(LocalTaskTest, StableIdGoldenVectors) {
  struct Vector {
    Json values;
    const char* id;
  };
  // The bytes noted beside the vectors are byte 8 of the hash before marking. 0x03 becomes 0x83,
  // which shows the top bit being set, and 0x6c becomes 0xac, which shows the next bit being
  // cleared as well. The last list holds 9007199254740993, which is 2^53 + 1: a double cannot hold
  // it, so the id would change if integers passed through floating point.
  const std::vector<Vector> vectors = {
      {Json::array(), "4f53cda1-8c2b-5a0c-8354-bb5f9a3ecbe5"},  // variant byte 0x03
      {Json::array({"x"}), "cd65ea2c-2ad9-5e94-a85b-1b6df72efef9"},
      {Json::array({"z"}), "3dc3df41-f354-5f31-993b-8b2527676019"},  // variant byte 0x19
      {Json::array({"\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", 1, true, false, nullptr, "q\"b\\s/"}),
       "bfe92ced-7b1f-56ed-aca9-d99474c8adc5"},  // variant byte 0x6c
      {Json::array({"line\nbreak\x01tab\t", -42, 9007199254740993LL}), "fc28e3c0-e7fe-58c6-a7f2-079dee6789cb"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(stableRestoredTaskId(v.values), v.id) << writeCompact(v.values);
    // A restored task uses this id as its task id, so it has to pass the same test the constructor
    // applies.
    EXPECT_TRUE(isLowercaseUuid(v.id));
  }
}

TEST(LocalTaskTest, RestoreIdOfAKeptEditFollowsItsRowAndItsJson) {
  const LocalTask edit(kTaskId, "note-1", "Buy milk", std::nullopt, false, 2, kUpdated);
  // Byte 8 goes from 0x11 to 0x91, the start of the fourth group.
  EXPECT_EQ(deletedTaskEditRestoreId(7, edit), "7006730c-bf69-5a9a-918f-0d2e79abe30a");  // variant byte 0x11
  // The id depends on the values alone, so an edit that was stored as JSON and read back restores
  // under the same id.
  EXPECT_EQ(deletedTaskEditRestoreId(7, edit), deletedTaskEditRestoreId(7, LocalTask::fromJson(edit.toJson())));
  // Only the row id differs from the call above, yet the whole id changes. Here 0xd7 becomes 0x97,
  // as the second highest bit is cleared.
  EXPECT_EQ(deletedTaskEditRestoreId(8, edit), "73563140-e427-5df6-9726-cbd41e5186f7");  // variant byte 0xd7
  // One changed letter in the title, with the length kept, must also give another id, because the
  // full task JSON is part of the hashed list.
  const LocalTask oneCharacterOff(kTaskId, "note-1", "Buy mild", std::nullopt, false, 2, kUpdated);
  EXPECT_EQ(deletedTaskEditRestoreId(7, oneCharacterOff), "d93126db-4c6e-5b72-aa30-25159633534a");
}

}  // namespace
}  // namespace corvadel
