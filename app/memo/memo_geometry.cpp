/*
 * Keeps a memo window's rectangle in a JSON file and checks it on the way out and on the way in.
 * The asynchronous calls wrap the synchronous ones: each becomes a job on the store's serial
 * queue, and the job hands its file work to a thread. Writing throws on bad bounds before it
 * touches the disk, while reading turns any failure into an empty answer.
 */
#include "app/memo/memo_geometry.h"

#include <unistd.h>

#include <cmath>

#include "app/memo/memo_placement.h"
#include "app/settings/settings_file.h"
#include "core/support/async.h"
#include "core/support/atomic_file.h"
#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/support/json.h"

namespace corvadel::memo {

using platform::Rect;

namespace {

constexpr double kMaxReadSize = 10000;

// A missing key, a value of another type and a number that is not finite give the same empty
// answer. Integers pass, so 320 reads as 320.0.
std::optional<double> finiteNumber(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Needs the four edges together. Sizes are not judged here: a zero or negative width comes
// through, and the callers apply their own limits.
std::optional<Rect> rectIn(const Json& object) {
  const auto x = finiteNumber(object, "x");
  const auto y = finiteNumber(object, "y");
  const auto width = finiteNumber(object, "width");
  const auto height = finiteNumber(object, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

Json rectJson(const Rect& r) {
  Json j = Json::object();
  j["x"] = r.x;
  j["y"] = r.y;
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

}  // namespace

// noteId_ is declared before file_ and so is set first. The hash must read the member, because the
// parameter has been moved from by then.
MemoGeometryStore::MemoGeometryStore(std::string dataDirectory, std::string noteId, Executor& executor)
    : noteId_(std::move(noteId)),
      file_(std::filesystem::path(dataDirectory) / "window_geometry" / (sha256Hex(noteId_) + ".json")),
      executor_(executor),
      queue_(executor) {}

void MemoGeometryStore::writeNow(const Rect& bounds, const std::optional<Rect>& area) const {
  // The finite test does real work beside the minimums: an infinite width would pass them, and x
  // and y have no other check.
  const bool valid = std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
                     std::isfinite(bounds.height) && bounds.width >= kMinMemoWidth &&
                     bounds.height >= kMinMemoHeight;
  if (!valid) throw FormatError("Invalid memo window bounds");
  std::filesystem::create_directories(file_.parent_path());
  Json j = Json::object();
  j["version"] = 1;
  j["note_id"] = noteId_;
  j["x"] = bounds.x;
  j["y"] = bounds.y;
  j["width"] = bounds.width;
  j["height"] = bounds.height;
  if (area) j["area"] = rectJson(*area);
  // The temporary file lies beside the target, so the rename stays within one file system. The
  // process id keeps two processes from sharing a name.
  const std::filesystem::path temp = file_.string() + "." + std::to_string(::getpid()) + ".tmp";
  writeFileAtomicallyVia(file_, temp, writeCompact(j));
}

std::optional<MemoPlacement> MemoGeometryStore::readPlacementNow() const noexcept {
  return readPlacementAt(file_, noteId_);
}

std::optional<MemoPlacement> MemoGeometryStore::readPlacementAt(const std::filesystem::path& file,
                                                               const std::string& noteId) noexcept {
  // The method is noexcept, so an exception from reading or parsing that left it would end the
  // program.
  try {
    const std::optional<std::string> text = settings::readSettingsFile(file);
    if (!text) return std::nullopt;
    const Json j = parseJsonStrict(*text, "Invalid memo geometry");
    if (!j.is_object()) return std::nullopt;
    const auto version = j.find("version");
    if (version == j.end() || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;
    const auto note = j.find("note_id");
    if (note == j.end() || !note->is_string() || note->get_ref<const std::string&>() != noteId) {
      return std::nullopt;
    }
    const std::optional<Rect> bounds = rectIn(j);
    if (!bounds || bounds->width < kMinMemoWidth || bounds->width > kMaxReadSize ||
        bounds->height < kMinMemoHeight || bounds->height > kMaxReadSize) {
      return std::nullopt;
    }
    MemoPlacement placement{*bounds, std::nullopt};
    if (const auto area = j.find("area"); area != j.end() && area->is_object()) {
      if (const auto r = rectIn(*area); r && r->width > 0 && r->height > 0) placement.area = r;
    }
    return placement;
  } catch (...) {
    return std::nullopt;
  }
}

Task<void> MemoGeometryStore::write(Rect bounds, std::optional<Rect> area) {
  // The job may run after the caller has returned, so it holds copies of the rectangles.
  std::function<Task<void>()> job = [this, bounds, area]() -> Task<void> {
    auto work = [this, bounds, area] { writeNow(bounds, area); };
    co_await runOnThread(executor_, std::move(work));
  };
  return queue_.run(std::move(job));
}

Task<std::optional<MemoPlacement>> MemoGeometryStore::readPlacement() {
  std::function<Task<std::optional<MemoPlacement>>()> job = [this]() -> Task<std::optional<MemoPlacement>> {
    auto work = [this] { return readPlacementNow(); };
    co_return co_await runOnThread(executor_, std::move(work));
  };
  return queue_.run(std::move(job));
}

}  // namespace corvadel::memo
