// What the backup and restore tests share: a current store filled with every
// kind of row a backup carries, a dump of a whole file for before/after
// comparisons, and a check of a failure's kind and message.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"
#include "core/support/ids.h"
#include "core/support/sqlite.h"

namespace corvadel::testing_backup {

using namespace testing_store;

// Task ids of the filled store.
inline const std::string kMilkTask = "11111111-1111-4111-8111-111111111111";  // on "a", kept aside once
inline const std::string kCallTask = "22222222-2222-4222-8222-222222222222";  // on "b", server versions
inline const std::string kOldTask = "33333333-3333-4333-8333-333333333333";   // on "a", deleted

// A current store at `path` with notes "a" (labels, two files), "b"
// (archived) and "c"; tasks on "a" and "b", one of them deleted, one stale
// save kept aside, and a server conflict and a server version of the task on
// "b". Times come from `clock`.
inline void fillStore(const std::filesystem::path& path, ManualClock& clock) {
  LocalNoteRepository store = LocalNoteRepository::open(path, clock);
  store.save(newNote("a", "Alpha", "First"));
  store.save(newNote("b", "Beta", "Second"));
  store.save(newNote("c", "Gamma", "Third"));
  store.setMetadata("a", {.board = std::string("Work"), .color = std::string("sky"), .pinned = true,
                          .tags = std::vector<std::string>{"x", "y"}});
  store.setMetadata("b", {.status = LocalNoteStatus::archived});
  store.addNoteAttachment("a", "hello", "hello.txt", "text/plain");
  store.addNoteAttachment("a", "\x89PNG", "picture.png", "image/png");

  store.saveTask(kMilkTask, "a", "Buy milk", kMarch1 + kDay, false, 0);
  clock.advance(kSecond);
  store.saveTask(kMilkTask, "a", "Buy oat milk", kMarch1 + kDay, false, 1);
  try {
    store.saveTask(kMilkTask, "a", "Buy soy milk", std::nullopt, false, 1);
    ADD_FAILURE() << "a stale save must be kept aside";
  } catch (const LocalTaskRevisionConflict&) {
  }
  store.saveTask(kCallTask, "b", "Call", std::nullopt, false, 0);
  store.saveTask(kOldTask, "a", "Old", std::nullopt, true, 0);
  store.deleteTask(kOldTask, 1);
  store.close();

  sql::Database db = rawDb(path);
  const std::string callTime = formatUtc(clock.nowMicros());
  db.prepare(
        "INSERT INTO task_sync_conflicts (conflict_id, task_id, payload, current_revision) VALUES "
        "('conflict-1', ?, ?, 0)")
      .bind(1, kCallTask)
      .bind(2, R"({"task_id":")" + kCallTask +
                   R"(","note_id":"b","title":"Call back","completed":true,"expected_revision":0,)"
                   R"("due_at":null})")
      .run();
  db.prepare("INSERT INTO task_remote_candidates (task_id, server_revision, payload) VALUES (?, 2, ?)")
      .bind(1, kCallTask)
      .bind(2, R"({"task_id":")" + kCallTask +
                   R"(","note_id":"b","title":"Call later","due_at":null,"completed":false,"revision":2,)"
                   R"("updated_at":")" +
                   callTime + R"(","extra":1})")
      .run();
}

// Every row of every table of the file, each value with its type, so that
// two dumps are equal exactly when the files hold the same data.
inline std::map<std::string, std::vector<std::string>> dumpTables(const std::filesystem::path& path) {
  sql::Database db = sql::Database::open(path, SQLITE_OPEN_READONLY);
  std::map<std::string, std::vector<std::string>> dump;
  for (const std::string& table :
       queryTexts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    sql::Statement rows = db.prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
    std::vector<std::string>& lines = dump[table];
    while (rows.step()) {
      std::string line;
      for (int column = 0; column < rows.columnCount(); ++column) {
        line += std::to_string(rows.columnType(column)) + ":" +
                (rows.columnType(column) == SQLITE_BLOB ? hexEncode(rows.columnBlob(column))
                                                        : rows.columnText(column)) +
                "|";
      }
      lines.push_back(line);
    }
  }
  return dump;
}

// Runs `action` and checks that it throws exactly `E` with `message`.
template <class E>
void expectFailure(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected a failure: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected " << message << ", got another kind: " << e.what();
  }
}

}  // namespace corvadel::testing_backup
