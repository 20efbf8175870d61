// The saved place of one memo window: a small JSON file per note in the data
// directory's "window_geometry" folder, named by the SHA-256 of the note id.
//
// Threading: construct and call on the window's main thread. The file work
// of `write` and `readPlacement` runs on background threads, one operation at
// a time in the order of the calls, so one window's writes land in order and
// a read sees every write asked for before it. The store and its executor
// must outlive the tasks it hands out.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/serial_queue.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/geometry.h"

namespace corvadel::memo {

// What a read answers: the memo's bounds and, when it was known, the work area
// of the display that held the memo when it was saved.
struct MemoPlacement {
  platform::Rect bounds;
  std::optional<platform::Rect> area;
  friend bool operator==(const MemoPlacement&, const MemoPlacement&) = default;
};

class MemoGeometryStore {
 public:
  MemoGeometryStore(std::string dataDirectory, std::string noteId, Executor& executor);
  MemoGeometryStore(const MemoGeometryStore&) = delete;
  MemoGeometryStore& operator=(const MemoGeometryStore&) = delete;

  const std::string& noteId() const noexcept { return noteId_; }
  // "<data directory>/window_geometry/<sha-256 of the note id>.json".
  const std::filesystem::path& file() const noexcept { return file_; }

  // As writeNow, off the main thread.
  Task<void> write(platform::Rect bounds, std::optional<platform::Rect> area);
  // As readPlacementNow, off the main thread; never fails.
  Task<std::optional<MemoPlacement>> readPlacement();

  // Writes the file through "<file>.<process id>.tmp", renamed over it.
  // Throws FormatError "Invalid memo window bounds" for bounds that are not
  // finite or smaller than 240 x 160 (writing nothing), and the file
  // system's failure otherwise, removing the temporary file; the previous
  // file stays intact. The area is written as given.
  void writeNow(const platform::Rect& bounds, const std::optional<platform::Rect>& area) const;
  // The saved placement, or none for a missing, unreadable or malformed file,
  // another note's file, another version, or sizes out of 240..10000 x
  // 160..10000. An area that is not four finite numbers with a positive size
  // is dropped while the bounds count.
  std::optional<MemoPlacement> readPlacementNow() const noexcept;
  // As readPlacementNow, of `file` for `noteId`, for a reader on another thread.
  static std::optional<MemoPlacement> readPlacementAt(const std::filesystem::path& file,
                                                      const std::string& noteId) noexcept;

 private:
  std::string noteId_;
  std::filesystem::path file_;
  Executor& executor_;
  app::SerialQueue queue_;
};

}  // namespace corvadel::memo
