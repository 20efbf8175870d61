/*
 * Turns the Manager's layout into compact JSON and writes it beside the note database. write()
 * returns without waiting: it queues a job that does the file work on another thread. The queue
 * runs the jobs in turn, which settled() uses to tell when earlier writes have ended.
 */
#include "app/manager/manager_layout_files.h"

#include <fstream>

#include "core/support/async.h"
#include "core/support/json.h"

namespace corvadel::manager {
namespace {

// Writes over the file's content without a temporary file beside it; any
// failure leaves nothing reported.
Task<void> writeInPlace(Executor& executor, std::filesystem::path path, std::string content) {
  // The closure owns its path and text, since it runs on another thread.
  auto write = [path = std::move(path), content = std::move(content)] {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file << content;
    return 0;
  };
  try {
    co_await runOnThread(executor, std::move(write));
  } catch (...) {
  }
}

}  // namespace

std::string emptyBoardsFileText(const std::vector<std::string>& boards) {
  // Starts as an array, so no boards give [].
  Json names = Json::array();
  for (const std::string& board : boards) names.push_back(board);
  return writeCompact(names);
}

std::string columnsFileText(std::optional<int> sidebarWidth, int previewWidth) {
  Json widths = Json::object();
  if (sidebarWidth) widths["sidebar"] = static_cast<double>(*sidebarWidth);
  widths["preview"] = static_cast<double>(previewWidth);
  return writeCompact(widths);
}

std::string boardPositionsFileText(const BoardPlacements& placed) {
  Json positions = Json::object();
  for (const auto& [id, at] : placed) positions[id] = Json::array({at.x, at.y});
  return writeCompact(positions);
}

void ManagerLayoutFiles::write(const std::optional<std::string>& storePath, const std::string& fileName,
                               std::string content) {
  if (!storePath) return;
  // A store at /data/notes.db puts the file at /data/manager_boards.json.
  std::filesystem::path path = std::filesystem::path(*storePath).parent_path() / fileName;
  // Lets the job capture the executor itself rather than `this`.
  Executor& executor = executor_;
  std::function<Task<void>()> job = [&executor, path = std::move(path), content = std::move(content)] {
    return writeInPlace(executor, path, content);
  };
  spawn(executor_, queue_.run<void>(std::move(job)));
}

Task<void> ManagerLayoutFiles::settled() {
  // An empty job takes its place at the end of the queue, so it finishes only after the writes
  // ahead of it.
  std::function<Task<void>()> nothing = []() -> Task<void> { co_return; };
  return queue_.run<void>(std::move(nothing));
}

}  // namespace corvadel::manager
