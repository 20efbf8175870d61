// The three layout files the Manager writes beside its note database:
// "manager_boards.json" (the boards no note carries yet), "manager_columns.json"
// (the column widths) and "board_positions.json" (the cards on the board
// canvas). They are write-only records of the last layout: nothing reads them
// back, a start always begins with the default layout.
//
// Each file is written in place with its whole new content as compact JSON.
// The numbers keep a fraction part ("220.0") whatever the process's locale.
//
// Threading: main thread only; the writes run one after another on
// background threads, in the order they were asked for, so a later content
// never loses to an earlier one. A failed write is dropped silently and
// leaves the file as it was.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/manager/memo_board.h"
#include "app/shell/serial_queue.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::manager {

inline constexpr const char* kManagerBoardsFile = "manager_boards.json";
inline constexpr const char* kManagerColumnsFile = "manager_columns.json";
inline constexpr const char* kBoardPositionsFile = "board_positions.json";

// ["Ideas","Work"]
std::string emptyBoardsFileText(const std::vector<std::string>& boards);
// {"sidebar":220.0,"preview":340.0}; "sidebar" only once the rail was dragged.
std::string columnsFileText(std::optional<int> sidebarWidth, int previewWidth);
// {"id":[x,y],...} in the order of `placed`.
using BoardPlacements = std::vector<std::pair<std::string, BoardFraction>>;
std::string boardPositionsFileText(const BoardPlacements& placed);

class ManagerLayoutFiles {
 public:
  // `executor` must outlive the writer.
  explicit ManagerLayoutFiles(Executor& executor) : executor_(executor), queue_(executor) {}
  ManagerLayoutFiles(const ManagerLayoutFiles&) = delete;
  ManagerLayoutFiles& operator=(const ManagerLayoutFiles&) = delete;

  // Queues writing `content` to `fileName` in the folder of `storePath`;
  // nothing without a store path.
  void write(const std::optional<std::string>& storePath, const std::string& fileName, std::string content);
  // Completes once every write queued before it has ended.
  Task<void> settled();

 private:
  Executor& executor_;
  app::SerialQueue queue_;
};

}  // namespace corvadel::manager
