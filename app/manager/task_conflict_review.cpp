// The review of a task conflict the sync server holds: its current version
// against the edit kept from this device, settled by the user's choice.
#include <exception>
#include <string>
#include <utility>

#include "app/manager/production_home_state.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::manager {
namespace {

// Thrown as a FormatError when the reply doesn't fit the reviewed task; the user reads it after
// "Task conflict remains for review: ".
constexpr const char* kReviewChanged = "Task review changed; sync and retry";

// Null covers a value that isn't an object, a missing key and a value that isn't a string. The
// pointer leads into the map itself, so it holds only while that Json lives unchanged.
const std::string* textAt(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// One version as the review shows it: the title, then its status (and the
// revision of the server's), then its due text as the server sent it.
std::string versionText(const Json& version, std::optional<std::int64_t> revision) {
  // A missing or non-boolean "completed" reads as open. The title is dereferenced unchecked below,
  // so callers must first make sure it is a string.
  const auto completed = version.find("completed");
  const bool done = completed != version.end() && completed->is_boolean() && completed->get<bool>();
  const std::string* due = textAt(version, "due_at");
  std::string text = *textAt(version, "title") + "\n" + (done ? "Completed" : "Open");
  if (revision) text += " · revision " + std::to_string(*revision);
  return text + "\nDue " + (due ? *due : "none");
}

}  // namespace

// Takes the conflict by value, so the coroutine keeps its own copy across suspensions. A conflict
// without both ids as strings ends the review silently.
Task<void> ProductionHomeState::_reviewTaskConflict(Json conflict) {
  // Taken before the first suspension: the state may be gone after any co_await, so the token is
  // asked before members are touched again.
  const LivenessToken alive = liveness_.token();
  if (!alive.alive() || !storePath) co_return;
  const std::string* listedTask = textAt(conflict, "task_id");
  const std::string* listedConflict = textAt(conflict, "conflict_id");
  if (!listedTask || !listedConflict) co_return;
  const std::string taskId = *listedTask;
  const std::string conflictId = *listedConflict;
  if (!_syncConfigured()) {
    taskMessage = "Sign in and sync to review the current server task. Your edit remains saved.";
    redraw();
    co_return;
  }
  const std::string path = *storePath;
  std::optional<std::string> failure;
  try {
    // Comes before the token is read below, so that a renewed session's token is the one sent.
    co_await _renewSessionIfNeeded(path);
    if (!alive.alive()) co_return;
    const std::string server = _syncServer().value_or("");
    const std::string token = _syncToken().value_or("");
    // Runs on another thread, so it captures copies and touches neither the state nor its members.
    auto fetch = [path, server, token, conflictId] {
      return sync::LocalSyncClient(path, server, token).fetchTaskConflict(conflictId);
    };
    const Json reply = co_await runOnThread(executor_, std::move(fetch));
    // Both pointers lead into reply, which stays in the coroutine frame while the dialog is open.
    const Json* current = reply.is_object() && reply.contains("current") ? &reply["current"] : nullptr;
    const Json* candidate = reply.is_object() && reply.contains("candidate") ? &reply["candidate"] : nullptr;
    const auto matches = [&](const Json* map) {
      const std::string* id = map ? textAt(*map, "task_id") : nullptr;
      return id && *id == taskId;
    };
    // The order matters: matches() rules out null and non-objects before current is dereferenced,
    // and the title checks are what versionText relies on.
    if (!matches(&reply) || !matches(current) || !matches(candidate) || !current->contains("revision") ||
        !(*current)["revision"].is_number_integer() || !textAt(*current, "title") || !textAt(*candidate, "title")) {
      throw FormatError(kReviewChanged);
    }
    // The revision the user is shown is also the one sent with the choice.
    const std::int64_t revision = (*current)["revision"].get<std::int64_t>();
    if (!alive.alive() || !services_.dialogs) co_return;

    ManagerReview review{"Review task conflict", 500, {}, {}};
    review.paragraphs = {
        {"Current server version"},
        {versionText(*current, revision)},
        {"Your retained edit"},
        {versionText(*candidate, std::nullopt)},
        {"Your choice will sync to other devices. Both versions remain recorded in conflict history."},
    };
    // Cancel carries no value, so it ends the review with nothing sent. The other values go to the
    // server as the choice.
    review.buttons = {{"Cancel", std::nullopt}, {"Keep current", "current"}, {"Keep my edit", "candidate", true}};
    const std::optional<std::string> choice = co_await services_.dialogs->review(std::move(review));
    if (!alive.alive() || !choice) co_return;

    auto resolve = [path, server, token, conflictId, choice = *choice, revision] {
      sync::LocalSyncClient(path, server, token).resolveTaskConflict(choice, conflictId, revision);
      return true;
    };
    co_await runOnThread(executor_, std::move(resolve));
    if (!alive.alive()) co_return;
    co_await _syncNow();
    if (!alive.alive()) co_return;
    taskMessage = "Task conflict choice saved.";
    redraw();
  } catch (const std::exception& error) {
    failure = printedText(error);
  }
  // Only a failure goes on from here; success has already set its own message.
  if (!failure || !alive.alive()) co_return;
  taskMessage = "Task conflict remains for review: " + *failure;
  redraw();
}

}  // namespace corvadel::manager
