/*
 * Runs an in-memory sync server on a loopback port, with accounts, devices, notes, tasks and
 * attachments. Each request goes through handle, which records it, takes a scripted answer or lets
 * serve pick a route, applies an alteration if one matches, and passes the result to send, which
 * can delay, pace or break off the body. Accepted changes and conflicts are appended to
 * per-account feeds, which clients read page by page with cursors. One mutex guards the shared
 * state, since requests arrive on the HTTP library's threads while the test calls the public
 * methods; waits for a stop or for feed growth use the wake condition.
 */
#include "testing/core/fake_sync_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/support/ids.h"
#include "core/support/time.h"

namespace corvadel::testing {
namespace {

// Changes ASCII capitals alone and leaves other bytes as they are, whatever the locale. Header
// names are stored and looked up in this form.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Undoes percent-escapes, or gives nullopt when one is cut short or not hexadecimal: "a%20b"
// becomes "a b", while "a%2" is refused. A plus sign is left alone; queryOf turns it into a space
// beforehand.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: for "%41" at i = 0, i + 2 is 2 and the size is 3, so it passes. The
    // casts matter because isxdigit is undefined for negative char values.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::int64_t nowMicros() { return systemClock().nowMicros(); }

struct Script {
  std::string method;
  std::string path;
  ScriptedAnswer answer;
  int remaining;  // 0: every time
};

// A change to make to the server's own answer once it has been worked out, unlike a Script, which
// replaces the answer.
struct Alteration {
  std::string method;
  std::string path;
  std::function<void(ScriptedAnswer&)> change;
  int remaining;  // 0: every time
};

// Takes the newest entry matching the request, counting down its uses.
template <class Entry>
std::optional<Entry> takeMatching(std::vector<Entry>& entries, const std::string& method, const std::string& path) {
  // Walks from the back, so a newer entry hides older ones for the same method and path; once its
  // uses run out, the older one applies again.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->method != method || it->path != path) continue;
    // Copied first, because the erase below may destroy the entry.
    Entry taken = *it;
    // An entry with 2 uses left drops to 1 and stays; one with 1 drops to 0 and is erased. An
    // entry that starts at 0 skips the countdown and stays for good. The base() of the next
    // reverse iterator is the forward iterator to this same element.
    if (it->remaining > 0 && --it->remaining == 0) entries.erase(std::next(it).base());
    return taken;
  }
  return std::nullopt;
}

// A pure function of its input, with unsigned wraparound. Generated bodies depend on equal input
// giving equal output, so changing any step changes their bytes.
std::uint64_t splitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// RFC 5987 attr-chars stay; every other byte is escaped.
std::string extendedValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "!#$&+-.^_`|~";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The range test keeps bytes above ASCII out even where the locale calls them letters. The two
    // UTF-8 bytes C3 A9, for example, come out as "%C3%A9".
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// 10 times 2 to the 20th, or 10,485,760 bytes; a body of exactly this size is still accepted.
constexpr std::size_t kMaxAttachmentBytes = 10u << 20;

}  // namespace

// The stored names were lowercased by handle, so lowercasing the wanted name makes the search
// ignore case. If a header was sent more than once, the first stored value is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

// Computes any window of an endless byte stream without producing what comes before it, so pieces
// of any size join up to the same content. Each aligned group of 8 bytes comes from one mixed
// word, lowest byte first. Offset 10 with length 8 takes bytes 2 to 7 of word 1, then bytes 0 and
// 1 of word 2.
std::string seededBytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t i = 0;
  while (i < length) {
    const std::uint64_t at = offset + i;
    const std::uint64_t word = splitMix(seed * 0x100000001B3ull ^ (at / 8));
    for (std::uint64_t b = at % 8; b < 8 && i < length; ++b, ++i) {
      out[i] = static_cast<char>((word >> (8 * b)) & 0xFF);
    }
  }
  return out;
}

// Throws when the body is not valid JSON, unlike the routes' jsonObject, which turns that into
// nullopt.
Json RecordedRequest::json() const { return Json::parse(body); }

ScriptedAnswer ScriptedAnswer::json(int status, const Json& body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = body.dump();
  return answer;
}

// The server's state and routes. Routes called through serve expect the mutex to be held already;
// changeHintRoute, finish, sleepUntil and waitForStop take it themselves and would deadlock if
// called with it held.
struct FakeSyncServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Serves on the bound port from a thread of its own.
  void listen();

  mutable std::mutex mutex;
  // Notified as well after each request and after the test adds or purges a note, so that waiting
  // change hints look at the feeds again.
  std::condition_variable wake;  // stopping
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::vector<Script> scripts;
  std::vector<Alteration> alterations;
  // Shared pointers, because a body may still be going out after handle has returned, and
  // clearRequests may empty this list meanwhile.
  std::vector<std::shared_ptr<SentAnswer>> sent;
  mutable std::condition_variable answered;  // a SentAnswer finished
  std::map<std::string, std::map<std::string, FakeAttachment>> attachments;  // by username, then id

  struct Conflict {
    std::string conflictId;
    std::string noteId;
    std::string resolution;  // "" while open
  };
  struct TaskConflict {
    std::string conflictId;
    std::string taskId;
    Json candidate;            // the refused change without its mutation id and expected revision
    std::string resolution;    // "" while open
    std::string resolutionId;  // of the request that settled it
    Json answer;               // the answer that request got
  };
  using CursorReset = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // What one user has stored. The feeds are only ever appended to: a cursor is a count of entries
  // already read, so removing or reordering entries would make cursors already given out point at
  // the wrong place.
  struct Account {
    bool noteLabels = true;
    std::map<std::string, Json> notes;  // note id -> server payload (with "revision")
    std::map<std::string, Json> purged;  // note id -> its tombstone
    std::vector<Json> feed;
    std::map<std::string, Json> mutationAnswers;  // by mutation id, purges included
    std::vector<Conflict> conflicts;
    CursorReset reset;

    std::map<std::string, Json> tasks;           // task id -> server task (with "revision")
    std::map<std::string, Json> taskTombstones;  // task id -> its tombstone
    std::vector<Json> taskFeed;
    std::map<std::string, Json> taskAnswers;  // task changes and deletions by mutation id
    std::vector<TaskConflict> taskConflicts;
    CursorReset taskReset;
  };
  std::map<std::string, Account> accounts;  // by username
  std::size_t pageSize = 100;
  std::map<std::string, std::vector<std::string>> textStyleRefusals;  // by device id
  std::optional<std::chrono::milliseconds> changeHintHold;

  // Packs the position into 8 bytes, highest first, and encodes them as URL-safe text. Position
  // 300 becomes six zero bytes followed by 01 and 2C.
  static std::string cursorAt(std::uint64_t position) {
    std::string bytes(8, '\0');
    for (int i = 7; i >= 0; --i, position >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(position & 0xFF);
    return "v1." + base64UrlEncodeNoPad(bytes);
  }
  // The inverse of cursorAt. A wrong prefix, undecodable text or a length other than 8 bytes gives
  // nullopt; whether the position lies within a feed is for the caller to check.
  static std::optional<std::uint64_t> positionOf(const std::string& cursor) {
    if (cursor.rfind("v1.", 0) != 0) return std::nullopt;
    const auto bytes = base64UrlDecodeNoPad(cursor.substr(3));
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::uint64_t position = 0;
    // The cast stops a byte of 0x80 or more from being sign-extended and overwriting the higher
    // bits.
    for (const char c : *bytes) position = (position << 8) | static_cast<unsigned char>(c);
    return position;
  }
  // Splits a query string into decoded names and values. A name without "=" gets an empty value, a
  // pair that does not decode is dropped, and the first of several equal names wins because
  // emplace does not overwrite.
  static std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at <= query.size() && !query.empty()) {
      // The last pair has no "&" after it, so npos is cut to the size. For "a=1&b" the pairs end
      // at 3 and 5, and the next start, 6, ends the loop.
      const std::size_t end = std::min(query.find('&', at), query.size());
      std::string pair = query.substr(at, end - at);
      // Done before decoding, so a plus sign that was sent as "%2B" survives.
      std::replace(pair.begin(), pair.end(), '+', ' ');
      const std::size_t equals = pair.find('=');
      const auto name = percentDecoded(pair.substr(0, equals));
      const auto value = percentDecoded(equals == std::string::npos ? "" : pair.substr(equals + 1));
      if (name && value) out.emplace(*name, *value);
      at = end + 1;
    }
    return out;
  }

  // Asking for an account that has no data yet creates it with the defaults, so labels are
  // reported as kept.
  ScriptedAnswer meRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    return ScriptedAnswer::json(
        200, Json{{"account_id", "acct-" + caller->username}, {"note_labels", accounts[caller->username].noteLabels}});
  }

  // Takes a note change. It is accepted if its expected revision equals the stored one and
  // otherwise becomes a conflict; both are answered with 200 and announced in the note feed.
  ScriptedAnswer mutationRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    const auto body = jsonObject(request);
    const auto mutationId = body ? textField(*body, "mutation_id") : std::nullopt;
    const auto noteId = body ? textField(*body, "note_id") : std::nullopt;
    if (!mutationId || !noteId || !body->contains("expected_revision") ||
        !(*body)["expected_revision"].is_number_integer()) {
      return detail(422, "Invalid mutation");
    }
    // Tested before the remembered answers, so a refused device gets this 409 even when it repeats
    // a change that was answered earlier.
    if (const auto refusal = textStyleRefusals.find(caller->deviceId);
        refusal != textStyleRefusals.end() && carriesTextStyles(*body)) {
      return ScriptedAnswer::json(
          409, Json{{"detail", {{"code", "devices_need_update"}, {"devices", refusal->second}}}});
    }
    // A repeated mutation id gets its first answer back and changes nothing, so a client that lost
    // the reply can send again.
    if (const auto answered = account.mutationAnswers.find(*mutationId); answered != account.mutationAnswers.end()) {
      return ScriptedAnswer::json(200, answered->second);
    }
    const std::int64_t expected = (*body)["expected_revision"].get<std::int64_t>();
    const auto known = account.notes.find(*noteId);
    // An unknown note counts as revision 0, so a new note is sent with expected revision 0 and
    // stored as revision 1.
    const std::int64_t current = known == account.notes.end() ? 0 : known->second["revision"].get<std::int64_t>();
    // The stored note is the body as sent, without the two fields that belong to the request
    // alone; other fields are kept unchecked.
    Json note = *body;
    note.erase("mutation_id");
    note.erase("expected_revision");
    // Labels are dropped without an error, from conflict candidates as well as from accepted
    // notes.
    if (!account.noteLabels) {
      note.erase("board");
      note.erase("tags");
    }
    if (!note.contains("attachment_ids")) note["attachment_ids"] = Json::array();
    Json answer;
    // With revision 5 stored, an expected 3 is recorded as a conflict and leaves the note alone,
    // while an expected 5 replaces the note with revision 6.
    if (expected != current) {
      Conflict conflict{randomUuid(), *noteId, ""};
      account.feed.push_back(Json{{"kind", "conflict"},
                                  {"payload",
                                   {{"conflict_id", conflict.conflictId},
                                    {"note_id", *noteId},
                                    {"current_revision", current},
                                    {"candidate", note}}}});
      answer = Json{{"result", "conflict"}, {"conflict_id", conflict.conflictId}, {"current_revision", current}};
      // Moved last, because the feed entry and the answer above still read its id.
      account.conflicts.push_back(std::move(conflict));
    } else {
      note["revision"] = current + 1;
      account.notes[*noteId] = note;
      account.feed.push_back(Json{{"kind", "note"}, {"payload", note}});
      answer = Json{{"result", "accepted"},
                    {"note", {{"note_id", *noteId}, {"revision", current + 1}, {"attachment_ids", note["attachment_ids"]}}}};
    }
    // Conflicts are remembered like acceptances. The refusals above return earlier, so the same id
    // can be tried again after one of them.
    account.mutationAnswers[*mutationId] = answer;
    return ScriptedAnswer::json(200, answer);
  }

  ScriptedAnswer changesRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    return feedPage(account.feed, account.reset, request);
  }

  // One page of `feed` from the request's cursor, or the reset it is told to
  // answer with (once).
  ScriptedAnswer feedPage(const std::vector<Json>& feed, CursorReset& pendingReset, const RecordedRequest& request) {
    // A pending reset wins over whatever cursor was sent and is cleared as it is delivered, so the
    // next request gets a normal page.
    if (pendingReset) {
      Json reset{{"code", "cursor_reset_required"}, {"reason", pendingReset->first}};
      if (pendingReset->second) reset["reset_cursor"] = *pendingReset->second;
      pendingReset.reset();
      return ScriptedAnswer::json(409, Json{{"detail", reset}});
    }
    const auto query = queryOf(request.query);
    std::uint64_t position = 0;
    if (const auto cursor = query.find("cursor"); cursor != query.end()) {
      const auto at = positionOf(cursor->second);
      // A position equal to the feed's length is valid: it means the client is up to date and gets
      // an empty page.
      if (!at || *at > feed.size()) return detail(422, "Invalid cursor");
      position = *at;
    }
    std::size_t limit = pageSize;
    if (const auto asked = query.find("limit"); asked != query.end()) {
      // A request can only make the page smaller: with a page size of 100, a limit of 20 gives 20
      // entries and a limit of 500 gives 100.
      limit = std::min<std::size_t>(limit, std::stoul(asked->second));
    }
    // With 250 entries, position 200 and limit 100, the page ends at 250, has_more is false, and
    // the next cursor stands at the end of the feed.
    const std::size_t end = std::min<std::size_t>(feed.size(), position + limit);
    Json changes = Json::array();
    for (std::size_t i = position; i < end; ++i) changes.push_back(feed[i]);
    return ScriptedAnswer::json(
        200, Json{{"changes", changes}, {"next_cursor", cursorAt(end)}, {"has_more", end < feed.size()}});
  }

  // Writes down how a note conflict was settled, without touching the note or the feed. Settling
  // it again replaces the earlier resolution. An id that cannot be decoded matches nothing and
  // ends in 404.
  ScriptedAnswer resolveRoute(const RecordedRequest& request, const std::string& segment) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const auto id = percentDecoded(segment);
    const auto body = jsonObject(request);
    const auto resolution = body ? textField(*body, "resolution") : std::nullopt;
    for (Conflict& conflict : accounts[caller->username].conflicts) {
      if (!id || conflict.conflictId != *id) continue;
      if (!resolution) return detail(422, "Invalid resolution");
      conflict.resolution = *resolution;
      return ScriptedAnswer::json(200, Json{{"conflict_id", conflict.conflictId}, {"resolved", true}});
    }
    return detail(404, "Conflict not found");
  }

  // Lists the caller's note conflicts. With state=resolved the open ones are left out; without it,
  // or with another value, open and settled ones are both listed.
  ScriptedAnswer conflictsRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const bool resolvedOnly = queryOf(request.query)["state"] == "resolved";
    Json list = Json::array();
    for (const Conflict& conflict : accounts[caller->username].conflicts) {
      const bool resolved = !conflict.resolution.empty();
      if (resolvedOnly && !resolved) continue;
      list.push_back(Json{{"conflict_id", conflict.conflictId}, {"note_id", conflict.noteId}, {"resolved", resolved}});
    }
    return ScriptedAnswer::json(200, Json{{"conflicts", list}});
  }
  // Tasks. Caller holds the mutex.

  // The member, or null when absent.
  static const Json& field(const Json& object, const char* key) {
    // One shared null stands in for missing members, so callers can test the type without checking
    // for presence first. A missing due_at thus passes as null. The reference is valid no longer
    // than the object it was taken from.
    static const Json kAbsent;
    const auto found = object.find(key);
    return found == object.end() ? kAbsent : *found;
  }
  // The deletion counts as one more revision: a task at revision 4 leaves a tombstone at 5.
  static Json taskTombstone(const Json& task) {
    return Json{{"task_id", task["task_id"]},
                {"note_id", task["note_id"]},
                {"revision", task["revision"].get<std::int64_t>() + 1},
                {"deleted_at", formatUtc(nowMicros())}};
  }
  // Gives 0 for an id that has no record, the same value a client sends as the expected revision
  // of something new.
  static std::int64_t revisionOf(const std::map<std::string, Json>& records, const std::string& id) {
    const auto found = records.find(id);
    return found == records.end() ? 0 : found->second["revision"].get<std::int64_t>();
  }

  ScriptedAnswer taskChangesRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    return feedPage(account.taskFeed, account.taskReset, request);
  }

  // Takes a task change, in the manner of mutationRoute: a matching revision is stored, any other
  // becomes a conflict. Unlike a note, a task is checked field by field, and a deleted task id
  // cannot be used again.
  ScriptedAnswer taskMutationRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    const auto body = jsonObject(request);
    const auto mutationId = body ? textField(*body, "mutation_id") : std::nullopt;
    const auto taskId = body ? textField(*body, "task_id") : std::nullopt;
    const auto noteId = body ? textField(*body, "note_id") : std::nullopt;
    const auto title = body ? textField(*body, "title") : std::nullopt;
    if (!mutationId || !taskId || !noteId || !title || !field(*body, "expected_revision").is_number_integer() ||
        !field(*body, "completed").is_boolean() || !(field(*body, "due_at").is_null() || field(*body, "due_at").is_string())) {
      return detail(422, "Invalid task mutation");
    }
    // Comes before the tombstone test, so repeating a change that was accepted still gets its
    // answer after the task has been deleted.
    if (const auto answered = account.taskAnswers.find(*mutationId); answered != account.taskAnswers.end()) {
      return ScriptedAnswer::json(200, answered->second);
    }
    if (account.taskTombstones.count(*taskId) != 0) return detail(409, "Task was deleted");
    const std::int64_t expected = field(*body, "expected_revision").get<std::int64_t>();
    const std::int64_t current = revisionOf(account.tasks, *taskId);
    // Built from the checked fields alone, so anything else in the body is neither stored nor
    // announced.
    const Json candidate{{"task_id", *taskId},
                         {"note_id", *noteId},
                         {"title", *title},
                         {"due_at", field(*body, "due_at")},
                         {"completed", field(*body, "completed")}};
    Json answer;
    // The stored task stays as it is. The candidate is kept with the conflict, so taskResolveRoute
    // can apply it later without the client sending it again.
    if (expected != current) {
      TaskConflict conflict{randomUuid(), *taskId, candidate, "", "", nullptr};
      account.taskFeed.push_back(Json{{"kind", "conflict"},
                                      {"task_id", *taskId},
                                      {"payload",
                                       {{"conflict_id", conflict.conflictId},
                                        {"task_id", *taskId},
                                        {"candidate", candidate}}}});
      answer = Json{{"result", "conflict"}, {"conflict_id", conflict.conflictId}, {"current_revision", current}};
      account.taskConflicts.push_back(std::move(conflict));
    } else {
      // A stored task keeps its note. This returns before anything is stored, so the mutation id
      // is not used up.
      if (current > 0 && account.tasks[*taskId]["note_id"] != *noteId) return detail(422, "Task link cannot change");
      Json task = candidate;
      task["revision"] = current + 1;
      task["updated_at"] = formatUtc(nowMicros());
      account.tasks[*taskId] = task;
      account.taskFeed.push_back(Json{{"kind", "task"}, {"task_id", *taskId}, {"payload", task}});
      // The task is moved here because the map and the feed already have their copies.
      answer = Json{{"result", "accepted"}, {"task", std::move(task)}};
    }
    account.taskAnswers[*mutationId] = answer;
    return ScriptedAnswer::json(200, answer);
  }

  // Deletes a task if the caller knows its current revision. A repeated mutation id is answered
  // first, since by then the task is gone and the checks below would turn a successful deletion
  // into 404.
  ScriptedAnswer taskDeletionRoute(const RecordedRequest& request, const std::string& segment) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    const auto taskId = percentDecoded(segment);
    const auto body = jsonObject(request);
    const auto mutationId = body ? textField(*body, "mutation_id") : std::nullopt;
    if (!taskId || !mutationId || !field(*body, "expected_revision").is_number_integer()) {
      return detail(422, "Invalid task deletion");
    }
    if (const auto answered = account.taskAnswers.find(*mutationId); answered != account.taskAnswers.end()) {
      return ScriptedAnswer::json(200, answered->second);
    }
    const auto task = account.tasks.find(*taskId);
    if (task == account.tasks.end()) return detail(404, "Task not found");
    if (task->second["revision"] != field(*body, "expected_revision")) return detail(409, "Task changed since");
    // Erases the map entry, so the iterator above must not be used after this call.
    const Json tombstone = deleteTask(account, *taskId, false);
    const Json answer{{"result", "deleted"}, {"tombstone", tombstone}};
    account.taskAnswers[*mutationId] = answer;
    return ScriptedAnswer::json(200, answer);
  }

  // Deletes the live task and announces it; its open conflicts close.
  Json deleteTask(Account& account, const std::string& taskId, bool notePurged) {
    // Made before the erase, since it reads the task's note and revision. The at() call throws if
    // the task is not live.
    const Json tombstone = taskTombstone(account.tasks.at(taskId));
    account.tasks.erase(taskId);
    account.taskTombstones[taskId] = tombstone;
    for (TaskConflict& conflict : account.taskConflicts) {
      // A settled conflict no longer shows up in taskConflictsRoute, and its candidate can no
      // longer bring the task back.
      if (conflict.taskId == taskId && conflict.resolution.empty()) conflict.resolution = "deleted";
    }
    Json event{{"kind", "deleted"}, {"task_id", taskId}, {"payload", tombstone}};
    // Marks a deletion caused by purging the note; a task deleted on its own has no such member.
    if (notePurged) event["note_purged"] = true;
    account.taskFeed.push_back(std::move(event));
    return tombstone;
  }

  // Lists the open task conflicts, each next to the live task. The current side is read now rather
  // than when the conflict arose, so its revision is the one to send when resolving.
  ScriptedAnswer taskConflictsRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    Json list = Json::array();
    for (const TaskConflict& conflict : account.taskConflicts) {
      const auto current = account.tasks.find(conflict.taskId);
      // A conflict can lack a live task without a deletion: a change that expects revision 2 of an
      // unknown id conflicts with revision 0. Such a conflict has no current side and is skipped.
      if (!conflict.resolution.empty() || current == account.tasks.end()) continue;
      list.push_back(Json{{"conflict_id", conflict.conflictId},
                          {"task_id", conflict.taskId},
                          {"current", current->second},
                          {"candidate", conflict.candidate},
                          {"current_revision", current->second["revision"]}});
    }
    return ScriptedAnswer::json(200, Json{{"conflicts", list}});
  }

  // Settles a task conflict for the stored task or for the refused change. The choice is applied
  // once; the resolution id recognises a repeated request.
  ScriptedAnswer taskResolveRoute(const RecordedRequest& request, const std::string& segment) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Account& account = accounts[caller->username];
    const auto id = percentDecoded(segment);
    const auto body = jsonObject(request);
    const auto resolutionId = body ? textField(*body, "resolution_id") : std::nullopt;
    const auto choice = body ? textField(*body, "choice") : std::nullopt;
    if (!resolutionId || !choice || (*choice != "current" && *choice != "candidate") ||
        !field(*body, "expected_revision").is_number_integer()) {
      return detail(422, "Invalid task resolution");
    }
    const auto conflict = std::find_if(account.taskConflicts.begin(), account.taskConflicts.end(),
                                       [&](const TaskConflict& c) { return id && c.conflictId == *id; });
    if (conflict == account.taskConflicts.end()) return detail(404, "Conflict not found");
    // The same resolution id gets the saved answer again, even if the task has changed since;
    // another id is told that the matter is closed.
    if (!conflict->resolution.empty()) {
      if (conflict->resolutionId == *resolutionId) return ScriptedAnswer::json(200, conflict->answer);
      return detail(409, "Conflict already resolved");
    }
    const auto current = account.tasks.find(conflict->taskId);
    if (current == account.tasks.end()) return detail(409, "Task was deleted");
    // The caller must have seen the task as it is now. If it was edited after the conflict was
    // listed, the choice is refused and the conflict stays open.
    if (current->second["revision"] != field(*body, "expected_revision")) return detail(409, "Conflict changed");
    // With the task at revision 4, choosing the candidate stores it as revision 5, while choosing
    // the current side leaves the task and its revision 4 alone.
    if (*choice == "candidate") {
      Json task = conflict->candidate;
      task["revision"] = current->second["revision"].get<std::int64_t>() + 1;
      task["updated_at"] = formatUtc(nowMicros());
      current->second = std::move(task);
    }
    conflict->resolution = *choice;
    conflict->resolutionId = *resolutionId;
    // The event carries the resulting task, so a reader of the feed learns the outcome and the new
    // content in one step.
    account.taskFeed.push_back(Json{{"kind", "resolution"},
                                    {"task_id", conflict->taskId},
                                    {"payload",
                                     {{"conflict_id", conflict->conflictId},
                                      {"task_id", conflict->taskId},
                                      {"resolution", *choice},
                                      {"task", current->second}}}});
    conflict->answer = Json{
        {"result", "resolved"}, {"conflict_id", conflict->conflictId}, {"resolution", *choice}, {"task", current->second}};
    return ScriptedAnswer::json(200, conflict->answer);
  }

  // Gives all live tasks and tombstones together with the end positions of both feeds. Everything
  // is read under one hold of the mutex, so a client that continues from these cursors misses no
  // change made afterwards.
  ScriptedAnswer taskSnapshotRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const Account& account = accounts[caller->username];
    Json tasks = Json::array();
    for (const auto& [id, task] : account.tasks) tasks.push_back(task);
    Json tombstones = Json::array();
    for (const auto& [id, tombstone] : account.taskTombstones) {
      Json entry = tombstone;
      // Decided by whether the note is purged now, so a task deleted before its note was purged is
      // marked here too, though its feed entry was not.
      if (account.purged.count(tombstone["note_id"].get<std::string>()) != 0) entry["note_purged"] = true;
      tombstones.push_back(std::move(entry));
    }
    return ScriptedAnswer::json(200, Json{{"version", 1},
                                          {"tasks", std::move(tasks)},
                                          {"tombstones", std::move(tombstones)},
                                          {"note_cursor", cursorAt(account.feed.size())},
                                          {"task_cursor", cursorAt(account.taskFeed.size())}});
  }

  // Deletes the note forever: its tombstone names every task it ever had,
  // and each live one is deleted in the task feed.
  Json purgeNote(Account& account, const std::string& noteId) {
    // The ids are copied out first, because deleteTask erases from the map that this loop walks
    // and would destroy the key it was handed.
    std::vector<std::string> live;
    for (const auto& [id, task] : account.tasks) {
      if (task["note_id"] == noteId) live.push_back(id);
    }
    for (const std::string& id : live) deleteTask(account, id, true);
    Json linked = Json::array();
    // Runs after the deletions, so it finds the tombstones made just now as well as those of tasks
    // deleted earlier.
    for (const auto& [id, tombstone] : account.taskTombstones) {
      if (tombstone["note_id"] == noteId) linked.push_back(Json{{"task_id", id}, {"revision", tombstone["revision"]}});
    }
    // Must come before the note is erased, or its revision would read as 0. A note at revision 7
    // gets a tombstone at 8.
    const Json tombstone{{"note_id", noteId},
                         {"revision", revisionOf(account.notes, noteId) + 1},
                         {"purged_at", formatUtc(nowMicros())},
                         {"linked_tasks", std::move(linked)}};
    account.notes.erase(noteId);
    account.purged[noteId] = tombstone;
    account.feed.push_back(Json{{"kind", "tombstone"}, {"payload", tombstone}});
    return tombstone;
  }

  // Deletes a note forever on a client's request. A repeated mutation id is answered first; then
  // come the check of the account's devices, that the note exists, and its revision.
  ScriptedAnswer purgeRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const std::string username = caller->username;
    Account& account = accounts[username];
    const auto body = jsonObject(request);
    const auto mutationId = body ? textField(*body, "mutation_id") : std::nullopt;
    const auto noteId = body ? textField(*body, "note_id") : std::nullopt;
    if (!mutationId || !noteId || !field(*body, "expected_revision").is_number_integer()) {
      return detail(422, "Invalid purge");
    }
    if (const auto answered = account.mutationAnswers.find(*mutationId); answered != account.mutationAnswers.end()) {
      return ScriptedAnswer::json(200, answered->second);
    }
    Json outdated = Json::array();
    for (const FakeDevice& device : devices) {
      // Compares an optional with false, so a device whose support is unknown does not block the
      // purge; one that has said no does.
      if (device.username == username && device.supportsDeleteForever == false) outdated.push_back(device.deviceName);
    }
    if (!outdated.empty()) {
      return ScriptedAnswer::json(409, Json{{"detail", {{"code", "devices_need_update"}, {"devices", outdated}}}});
    }
    // A note that was never stored gets this answer too, since only the live notes are looked at.
    if (account.notes.count(*noteId) == 0) return detail(409, "Memo is already deleted forever");
    if (revisionOf(account.notes, *noteId) != field(*body, "expected_revision")) {
      return detail(409, "Memo changed on another device");
    }
    const Json answer{{"result", "purged"}, {"tombstone", purgeNote(account, *noteId)}};
    account.mutationAnswers[*mutationId] = answer;
    return ScriptedAnswer::json(200, answer);
  }

  // The change-hint long poll, served outside the mutex: holds until either
  // feed of the caller's account is past the cursors given, the hold ends
  // or the server stops.
  ScriptedAnswer changeHintRoute(const RecordedRequest& request) {
    // Taken here because handle has already let go of the mutex; the wait below releases it, so
    // other requests can be served meanwhile.
    std::unique_lock lock(mutex);
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    // Copied, because devices may be added or removed during the wait, which would leave the
    // caller pointer dangling.
    const std::string username = caller->username;
    auto query = queryOf(request.query);
    std::uint64_t notePosition = 0;
    std::uint64_t taskPosition = 0;
    for (auto [name, position] : {std::pair{"note_cursor", &notePosition}, std::pair{"task_cursor", &taskPosition}}) {
      if (query.count(name) == 0) continue;
      const auto at = positionOf(query[name]);
      if (!at) return detail(422, "Invalid cursor");
      *position = *at;
    }
    // Reading a missing name yields an empty string, so a request without a timeout is refused by
    // the test below.
    const std::string seconds = query["timeout"];
    // At most three digits, so the number is no higher than 999 and stoi can neither fail nor
    // overflow.
    if (seconds.empty() || seconds.size() > 3 || seconds.find_first_not_of("0123456789") != std::string::npos) {
      return detail(422, "Invalid timeout");
    }
    std::chrono::milliseconds hold = std::chrono::seconds(std::stoi(seconds));
    // The test's hold can shorten the wait but not lengthen it: 30 seconds asked with a hold of 50
    // ms waits 50 ms.
    if (changeHintHold) hold = std::min(hold, *changeHintHold);
    const auto past = [&] {
      const Account& account = accounts[username];
      // A cursor equal to the feed's length has seen everything, so only a longer feed counts. A
      // cursor left out is 0, and then any existing entry ends the wait at once.
      return account.feed.size() > notePosition || account.taskFeed.size() > taskPosition;
    };
    wake.wait_until(lock, std::chrono::steady_clock::now() + hold, [&] { return stopping || past(); });
    if (stopping) return detail(503, "Stopping");
    // Looked at again after the wait, so a hold that simply ran out answers false.
    return ScriptedAnswer::json(200, Json{{"changed", past()}});
  }
  std::map<std::string, std::string> passwords;
  std::vector<FakeDevice> devices;
  bool issueRefreshTokens = true;
  std::chrono::seconds accessLifetime{3600};
  std::chrono::seconds refreshLifetime{30 * 86400};
  std::mt19937_64 random{std::random_device{}()};

  // Waits until `deadline` or until the server stops; false when stopping.
  bool sleepUntil(std::chrono::steady_clock::time_point deadline) {
    // wait_until returns the predicate's value, so reaching the deadline gives false and is turned
    // into true here. A stop during the wait ends it early.
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, deadline, [this] { return stopping; });
  }
  void waitForStop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return stopping; });
  }

  // Uses one random draw per byte and writes two digits for it, so 16 bytes give 32 characters.
  // The generator is shared, which is why callers hold the mutex.
  std::string randomHex(std::size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned>(random() & 0xFF);
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
    return out;
  }
  // Puts fixed digits where a version 4 UUID has its version and variant, so digits 12 and 16 of
  // the random string are skipped. The groups take digits 0-7, 8-11, 13-15, 17-19 and 20-31.
  std::string randomUuid() {
    const std::string hex = randomHex(16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" +
           hex.substr(17, 3) + "-" + hex.substr(20, 12);
  }

  // Caller holds the mutex.
  void grant(FakeDevice& device, bool withRefresh) {
    // Gives the device new tokens and so ends the old ones, because a token is looked up by
    // comparing it with the device's present one. The refresh token and its expiry are set or
    // cleared together; other code reads the expiry whenever the token is there.
    const std::int64_t now = nowMicros();
    device.accessToken = "access-" + randomHex(16);
    // Times are kept in microseconds, so a lifetime of 3600 seconds adds 3,600,000,000.
    device.accessExpiresAt = now + std::chrono::microseconds(accessLifetime).count();
    if (withRefresh) {
      device.refreshToken = "refresh-" + randomHex(16);
      device.refreshExpiresAt = now + std::chrono::microseconds(refreshLifetime).count();
    } else {
      device.refreshToken.reset();
      device.refreshExpiresAt.reset();
    }
  }
  // Each call adds another device, even for a name that is already there. The returned reference
  // is good until the device list next changes, and the caller must hold the mutex.
  FakeDevice& newDevice(const std::string& username, const std::string& deviceName) {
    FakeDevice device;
    device.deviceId = randomUuid();
    device.deviceName = deviceName;
    device.username = username;
    device.signedInAt = device.lastSeenAt = nowMicros();
    device.supportsDeleteForever = true;
    grant(device, issueRefreshTokens);
    devices.push_back(std::move(device));
    return devices.back();
  }
  // The session as sent to a client. Without a refresh token both refresh members are left out
  // rather than sent as null.
  static Json sessionBody(const FakeDevice& device) {
    Json body = Json::object();
    body["access_token"] = device.accessToken;
    body["token_type"] = "bearer";
    body["expires_at"] = formatUtc(device.accessExpiresAt);
    if (device.refreshToken) {
      body["refresh_token"] = *device.refreshToken;
      body["refresh_expires_at"] = formatUtc(*device.refreshExpiresAt);
    }
    return body;
  }

  // The device whose access token the request carries; caller holds the mutex.
  FakeDevice* authenticated(const RecordedRequest& request) {
    // Matches the scheme "Bearer " with exactly this spelling and takes the rest as the token. The
    // pointer returned leads into the device list, so routes that erase devices copy what they
    // need first.
    const auto header = request.header("authorization");
    if (!header || header->rfind("Bearer ", 0) != 0) return nullptr;
    const std::string token = header->substr(7);
    const std::int64_t now = nowMicros();
    for (FakeDevice& device : devices) {
      // A token is no longer valid at the very microsecond it expires. Success also moves the
      // device's last-seen time.
      if (device.accessToken == token && device.accessExpiresAt > now) {
        device.lastSeenAt = now;
        return &device;
      }
    }
    return nullptr;
  }

  static ScriptedAnswer detail(int status, const std::string& text) {
    return ScriptedAnswer::json(status, Json{{"detail", text}});
  }
  static ScriptedAnswer noContent() {
    ScriptedAnswer answer;
    answer.status = 204;
    // With body and content type both empty, send sets no content at all, as suits a 204.
    answer.contentType.clear();
    return answer;
  }
  static std::optional<Json> jsonObject(const RecordedRequest& request) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which is
    // then treated like JSON that is not an object.
    Json parsed = Json::parse(request.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
  }
  // Whether any run of the change's document has a mark.
  static bool carriesTextStyles(const Json& change) {
    const auto document = change.find("document");
    if (document == change.end() || !document->is_object() || !document->contains("blocks")) return false;
    for (const Json& block : (*document)["blocks"]) {
      if (!block.is_object() || !block.contains("runs")) continue;
      for (const Json& run : block["runs"]) {
        // An empty marks object does not count; one mark in any run is enough.
        if (run.is_object() && run.contains("marks") && run["marks"].is_object() && !run["marks"].empty()) return true;
      }
    }
    return false;
  }
  // A missing member and one of another type both give nullopt. An empty string counts as present.
  static std::optional<std::string> textField(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }

  // The server's own answers; caller holds the mutex.
  ScriptedAnswer serve(const RecordedRequest& request) {
    // Matches method and path to a route. Exact paths come before the prefix matches, and whatever
    // finds no route ends in the 404 at the bottom.
    const std::string& method = request.method;
    const std::string& path = request.path;
    if (method == "POST" && path == "/v1/sessions") return signInRoute(request);
    if (method == "POST" && path == "/v1/sessions/refresh") return refreshRoute(request);
    if (method == "POST" && path == "/v1/sessions/revoke") return revokeRoute(request);
    if (method == "DELETE" && path == "/v1/sessions") return signOutRoute(request);
    if (method == "POST" && path == "/v1/sessions/revoke-all") return revokeAllRoute(request);
    if (method == "GET" && path == "/v1/devices") return listDevicesRoute(request);
    if (method == "GET" && path == "/v1/me") return meRoute(request);
    if (method == "POST" && path == "/v1/mutations") return mutationRoute(request);
    if (method == "GET" && path == "/v1/changes") return changesRoute(request);
    if (method == "GET" && path == "/v1/conflicts") return conflictsRoute(request);
    if (method == "POST" && path == "/v1/notes/purge") return purgeRoute(request);
    if (method == "GET" && path == "/v1/tasks/changes") return taskChangesRoute(request);
    if (method == "GET" && path == "/v1/tasks/snapshot") return taskSnapshotRoute(request);
    if (method == "POST" && path == "/v1/tasks/mutations") return taskMutationRoute(request);
    if (method == "GET" && path == "/v1/tasks/conflicts") return taskConflictsRoute(request);
    static const std::string kTaskConflictPrefix = "/v1/tasks/conflicts/";
    if (method == "POST" && path.rfind(kTaskConflictPrefix, 0) == 0 && path.ends_with("/resolve")) {
      // The 8 is the length of "/resolve". The segment is still percent-encoded here, so an id
      // holding an escaped slash passes the one-segment test and is decoded by the route.
      const std::string segment = path.substr(kTaskConflictPrefix.size(), path.size() - kTaskConflictPrefix.size() - 8);
      if (!segment.empty() && segment.find('/') == std::string::npos) return taskResolveRoute(request, segment);
    }
    static const std::string kTaskPrefix = "/v1/tasks/";
    if (method == "POST" && path.rfind(kTaskPrefix, 0) == 0 && path.ends_with("/delete")) {
      // The 7 is the length of "/delete".
      const std::string segment = path.substr(kTaskPrefix.size(), path.size() - kTaskPrefix.size() - 7);
      if (!segment.empty() && segment.find('/') == std::string::npos) return taskDeletionRoute(request, segment);
    }
    static const std::string kConflictPrefix = "/v1/conflicts/";
    static const std::string kResolveSuffix = "/resolve";
    // The length test keeps the subtraction below from wrapping. In "/v1/conflicts/resolve" the
    // prefix and the suffix share a slash: 21 characters are not more than 14 + 8, so it does not
    // match.
    if (method == "POST" && path.rfind(kConflictPrefix, 0) == 0 && path.size() > kConflictPrefix.size() + kResolveSuffix.size() &&
        path.ends_with(kResolveSuffix)) {
      const std::string segment =
          path.substr(kConflictPrefix.size(), path.size() - kConflictPrefix.size() - kResolveSuffix.size());
      if (segment.find('/') == std::string::npos) return resolveRoute(request, segment);
    }
    static const std::string kAttachmentPrefix = "/v1/attachments/";
    if (path.rfind(kAttachmentPrefix, 0) == 0 && path.find('/', kAttachmentPrefix.size()) == std::string::npos) {
      const auto id = percentDecoded(path.substr(kAttachmentPrefix.size()));
      // An id that does not decode, or another method, falls through to the 404.
      if (id && method == "PUT") return putAttachmentRoute(request, *id);
      if (id && method == "GET") return getAttachmentRoute(request, *id);
    }
    static const std::string kDevicePrefix = "/v1/devices/";
    if (method == "DELETE" && path.rfind(kDevicePrefix, 0) == 0 &&
        path.find('/', kDevicePrefix.size()) == std::string::npos) {
      return forgetDeviceRoute(request, path.substr(kDevicePrefix.size()));
    }
    return detail(404, "Not Found");
  }

  // Checks the password and adds a device for the new session. An unknown user and a wrong
  // password get the same answer.
  ScriptedAnswer signInRoute(const RecordedRequest& request) {
    const auto body = jsonObject(request);
    const auto username = body ? textField(*body, "username") : std::nullopt;
    const auto password = body ? textField(*body, "password") : std::nullopt;
    const auto deviceName = body ? textField(*body, "device_name") : std::nullopt;
    if (!username || !password || !deviceName) return detail(422, "Invalid sign-in request");
    const auto known = passwords.find(*username);
    if (known == passwords.end() || known->second != *password) {
      return detail(401, "Invalid username or password");
    }
    return ScriptedAnswer::json(200, sessionBody(newDevice(*username, *deviceName)));
  }

  // Swaps a valid refresh token for a new pair on the same device; the device id stays and the old
  // pair stops working. A new refresh token is issued here even when sign-ins are set to go
  // without one.
  ScriptedAnswer refreshRoute(const RecordedRequest& request) {
    const auto body = jsonObject(request);
    const auto token = body ? textField(*body, "refresh_token") : std::nullopt;
    if (!token) return detail(422, "Invalid refresh request");
    const std::int64_t now = nowMicros();
    for (FakeDevice& device : devices) {
      // The token comparison comes first and fails for a device without a refresh token, so an
      // unset expiry is not reached.
      if (device.refreshToken == *token && device.refreshExpiresAt > now) {
        grant(device, true);
        device.lastSeenAt = now;
        return ScriptedAnswer::json(200, sessionBody(device));
      }
    }
    return detail(401, "Invalid refresh token");
  }

  // Removes the device that holds the refresh token; no access token is needed and the expiry is
  // not looked at. An unreadable body leaves the token unset, which matches no device and gives
  // 401.
  ScriptedAnswer revokeRoute(const RecordedRequest& request) {
    const auto body = jsonObject(request);
    const auto token = body ? textField(*body, "refresh_token") : std::nullopt;
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const FakeDevice& device) {
      return token && device.refreshToken == *token;
    });
    if (found == devices.end()) return detail(401, "Invalid refresh token");
    devices.erase(found);
    return noContent();
  }

  ScriptedAnswer signOutRoute(const RecordedRequest& request) {
    FakeDevice* device = authenticated(request);
    if (device == nullptr) return detail(401, "Not signed in");
    // Copied, because erasing shifts the elements that the pointer leads to while the comparison
    // is still running.
    const std::string id = device->deviceId;
    std::erase_if(devices, [&](const FakeDevice& d) { return d.deviceId == id; });
    return noContent();
  }

  ScriptedAnswer revokeAllRoute(const RecordedRequest& request) {
    FakeDevice* device = authenticated(request);
    if (device == nullptr) return detail(401, "Not signed in");
    // Copied for the same reason as in signOutRoute. The caller's own device is removed along with
    // the user's others.
    const std::string username = device->username;
    std::erase_if(devices, [&](const FakeDevice& d) { return d.username == username; });
    return noContent();
  }

  // Lists the devices of the caller's user alone and marks the one that asked. Since authenticated
  // has just run, that device's last-seen time is the time of this request.
  ScriptedAnswer listDevicesRoute(const RecordedRequest& request) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    Json list = Json::array();
    for (const FakeDevice& device : devices) {
      if (device.username != caller->username) continue;
      Json entry = Json::object();
      entry["device_id"] = device.deviceId;
      entry["device_name"] = device.deviceName;
      entry["current"] = device.deviceId == caller->deviceId;
      entry["signed_in_at"] = formatUtc(device.signedInAt);
      entry["last_seen_at"] = formatUtc(device.lastSeenAt);
      // Left out when unknown, so a client can tell unknown from false.
      if (device.supportsDeleteForever) entry["supports_delete_forever"] = *device.supportsDeleteForever;
      list.push_back(std::move(entry));
    }
    return ScriptedAnswer::json(200, Json{{"devices", std::move(list)}});
  }

  // Removes one device of the caller's user, which may be the calling device itself. A device of
  // another user gives the same 404 as one that does not exist.
  ScriptedAnswer forgetDeviceRoute(const RecordedRequest& request, const std::string& segment) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const auto id = percentDecoded(segment);
    const std::string username = caller->username;
    const auto removed = std::erase_if(devices, [&](const FakeDevice& d) {
      return id && d.deviceId == *id && d.username == username;
    });
    if (removed == 0) return detail(404, "Device not found");
    return noContent();
  }

  // Stores an uploaded file under the caller's name once its digest matches the body. Uploading to
  // an id already in use replaces the file.
  ScriptedAnswer putAttachmentRoute(const RecordedRequest& request, const std::string& id) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const auto digest = request.header("x-content-sha256");
    // cpp-httplib hands header values over percent-decoded already.
    const auto name = request.header("x-attachment-name");
    if (!digest || !name || name->empty()) return detail(422, "Missing attachment headers");
    if (request.body.size() > kMaxAttachmentBytes) return detail(413, "Attachment too large");
    // Compared as text, so the client must write the digest in the same form as sha256Hex does.
    if (request.body.empty() || sha256Hex(request.body) != *digest) return detail(422, "Attachment digest mismatch");
    FakeAttachment file{*name, request.header("content-type").value_or(""), request.body, *digest};
    // The acknowledgement is filled in before the file is moved into the map, because it reads the
    // file's members.
    Json ack = Json::object();
    ack["attachment_id"] = id;
    ack["filename"] = file.filename;
    ack["content_type"] = file.contentType;
    ack["size_bytes"] = file.bytes.size();
    ack["sha256"] = file.sha256;
    attachments[caller->username][id] = std::move(file);
    return ScriptedAnswer::json(200, ack);
  }

  // Answers with the caller's stored file. The content type on the wire is generic; the file's own
  // type, name and digest travel in headers.
  ScriptedAnswer getAttachmentRoute(const RecordedRequest& request, const std::string& id) {
    FakeDevice* caller = authenticated(request);
    if (caller == nullptr) return detail(401, "Not signed in");
    const auto account = attachments.find(caller->username);
    if (account == attachments.end() || account->second.count(id) == 0) return detail(404, "Attachment not found");
    const FakeAttachment& file = account->second.at(id);
    ScriptedAnswer answer;
    answer.body = file.bytes;
    // A size set here makes send produce the body from the seed piece by piece, so a very large
    // file need not be held in memory.
    answer.generatedBytes = file.generatedBytes;
    answer.bodySeed = file.seed;
    answer.contentType = "application/octet-stream";
    answer.headers = {{"X-Content-SHA256", file.sha256},
                      {"X-Attachment-Content-Type", file.contentType},
                      {"Content-Disposition", "attachment; filename*=UTF-8''" + extendedValue(file.filename)}};
    return answer;
  }

  // Marks the answer as done and wakes sentAnswer. It takes the mutex itself, so the caller must
  // not hold it.
  void finish(const std::shared_ptr<SentAnswer>& record) {
    {
      std::lock_guard lock(mutex);
      record->finished = true;
    }
    answered.notify_all();
  }

  void handle(const httplib::Request& incoming, httplib::Response& out) {
    RecordedRequest request;
    request.method = incoming.method;
    request.target = incoming.target;
    // Without a question mark this is npos, and the substr below takes the whole target as the
    // path.
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& [name, value] : incoming.headers) {
      // Lowercased here, which RecordedRequest's header lookup relies on.
      request.headers.emplace_back(asciiLower(name), value);
    }
    request.body = incoming.body;

    ScriptedAnswer answer;
    auto record = std::make_shared<SentAnswer>();
    std::function<void(ScriptedAnswer&)> change;
    bool changeHint = false;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      // A scripted answer replaces the server's own entirely: serve does not run, so no state
      // changes, and a matching alteration is not used up.
      if (std::optional<Script> scripted = takeMatching(scripts, request.method, request.path)) {
        answer = std::move(scripted->answer);
      } else {
        // The long poll is only noted here and answered after the lock is released; waiting under
        // this lock_guard would block the other requests.
        changeHint = request.method == "GET" && request.path == "/v1/events/wait";
        if (!changeHint) answer = serve(request);
        if (auto alteration = takeMatching(alterations, request.method, request.path)) change = alteration->change;
      }
      record->method = request.method;
      record->path = request.path;
      // Added under the same lock as the request, so requests and sent answers keep the same
      // index.
      sent.push_back(record);
    }
    // A request may have grown a feed that a change hint waits on.
    wake.notify_all();
    if (changeHint) answer = changeHintRoute(request);
    // Outside the lock: a change may ask the server for state of its own.
    if (change) change(answer);
    {
      std::lock_guard lock(mutex);
      // Set after any alteration has run, so the record shows what is really going to be sent.
      record->status = answer.status;
      record->bodyBytes = answer.generatedBytes.value_or(answer.body.size());
    }
    send(std::move(answer), record, out);
  }

  void send(ScriptedAnswer answer, const std::shared_ptr<SentAnswer>& record, httplib::Response& out) {

    // Holds back the whole answer, status line included. If the server stops meanwhile, the
    // request ends with 503 instead of keeping stop waiting.
    if (answer.delayBeforeHead.count() > 0 &&
        !sleepUntil(std::chrono::steady_clock::now() + answer.delayBeforeHead)) {
      out.status = 503;
      finish(record);
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    const bool generated = answer.generatedBytes.has_value();
    // A plain answer goes to the library in one piece. A fault, a chunk size, chunked encoding or
    // a generated body needs the piecewise path below.
    if (!answer.bodyBytesBeforeFault && answer.chunkBytes == 0 && !answer.chunked && !generated) {
      if (!answer.body.empty() || !answer.contentType.empty()) {
        out.set_content(answer.body, answer.contentType);
      }
      {
        std::lock_guard lock(mutex);
        // Counted as it is handed to the library, before it has gone out.
        record->bytesSent = answer.body.size();
      }
      finish(record);
      return;
    }
    const std::uint64_t total = answer.generatedBytes.value_or(answer.body.size());
    // How much is really sent: a body of 1000 bytes with a fault after 300 announces 1000 and
    // delivers 300. A fault point past the end changes nothing.
    const std::uint64_t sendable = std::min<std::uint64_t>(answer.bodyBytesBeforeFault.value_or(total), total);
    // Without a chunk size the pieces are 64 KiB, or 65,536 bytes.
    const std::size_t piece = answer.chunkBytes == 0 ? std::size_t{64} << 10 : answer.chunkBytes;
    // The library calls the body provider after this method has returned, so the body needs an
    // owner that lives as long as the callbacks and is shared by their copies.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const std::uint64_t seed = answer.bodySeed;
    const auto fault = answer.bodyFault;
    const auto pause = answer.chunkPause;
    // Writes the next piece from `offset`; false ends the answer (dropping
    // the connection unless everything went out).
    auto writePiece = [this, record, body, generated, seed, total, sendable, piece, fault, pause](
                          std::uint64_t offset, httplib::DataSink& sink) {
      if (offset < sendable) {
        // Pauses come between pieces, not before the first. A stop during a pause breaks the
        // answer off.
        if (offset > 0 && pause.count() > 0 && !sleepUntil(std::chrono::steady_clock::now() + pause)) {
          return false;
        }
        // The last piece may be shorter: 1000 bytes in pieces of 300 go out as 300, 300, 300 and
        // 100.
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece, sendable - offset));
        const std::string bytes = generated ? seededBytes(seed, offset, length) : body->substr(offset, length);
        if (!sink.write(bytes.data(), bytes.size())) return false;
        // Locked after the write, so a slow client does not hold up the server's other requests.
        std::lock_guard lock(mutex);
        record->bytesSent = offset + length;
        return true;
      }
      if (sendable == total) return true;
      // A stalled answer keeps its connection open and silent until the server stops; other faults
      // drop it at once.
      if (fault == ScriptedAnswer::BodyFault::stall) waitForStop();
      return false;
    };
    // Called by the library when it is done with the body, whether that succeeded or not, so a
    // broken-off answer also counts as finished.
    auto released = [this, record](bool) { finish(record); };
    if (answer.chunked) {
      out.set_chunked_content_provider(
          answer.contentType,
          [writePiece, sendable, total](std::size_t offset, httplib::DataSink& sink) {
            // A chunked body has no length to end it, so the end must be written with done().
            // After a fault that is left out, and the client sees a stream that was cut off.
            if (offset >= total && sendable == total) {
              sink.done();
              return true;
            }
            return writePiece(offset, sink);
          },
          released);
    } else {
      // Announces the full length even when a fault will cut the body short; that gap is how the
      // client notices.
      out.set_content_provider(
          static_cast<std::size_t>(total), answer.contentType,
          [writePiece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return writePiece(offset, sink); },
          released);
    }
  }
};

// Sends the supported methods to one handler and starts listening. The port is bound before the
// serving thread starts, so url() is right as soon as the constructor returns. The handler refers
// to Impl on the heap.
FakeSyncServer::FakeSyncServer() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  const auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  };
  // Matches every path, line breaks included, which a plain dot would not, so that unknown paths
  // are recorded as well.
  const char* everything = "[\\s\\S]*";
  impl.server.Get(everything, handler);
  impl.server.Post(everything, handler);
  impl.server.Put(everything, handler);
  impl.server.Delete(everything, handler);
  impl.server.Patch(everything, handler);
  impl.server.set_read_timeout(std::chrono::seconds(30));
  impl.server.set_write_timeout(std::chrono::seconds(30));
  // Headers and body go out in two writes; without this the body waits for
  // the client's delayed acknowledgement, some 40 ms on every answer.
  impl.server.set_tcp_nodelay(true);
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("fake sync server could not bind a port");
  impl.listen();
}

FakeSyncServer::~FakeSyncServer() { stop(); }

void FakeSyncServer::Impl::listen() {
  {
    std::lock_guard lock(mutex);
    // Cleared before the thread starts, or the first delayed answer after listenAgain would end as
    // if the server were stopping.
    stopping = false;
  }
  thread = std::thread([this] { server.listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every millisecond, for up to 5 seconds, so that the caller can send requests right after
  // this returns.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      // The thread must be joined before the exception leaves, because destroying a joinable
      // std::thread ends the program.
      server.stop();
      thread.join();
      throw std::runtime_error("fake sync server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Ends waits and closes the server; a second call does no harm. The flag is set and the waiters
// woken before the join, because a stalled body or a held change hint would otherwise keep the
// serving thread from finishing.
void FakeSyncServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Serves again on the same port after stop, so clients can keep their URL. Accounts, devices,
// recorded requests and scripts are as they were.
void FakeSyncServer::listenAgain() {
  if (!impl_->server.bind_to_port("127.0.0.1", impl_->port)) {
    throw std::runtime_error("fake sync server could not bind its port again");
  }
  impl_->listen();
}

std::string FakeSyncServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FakeSyncServer::port() const { return impl_->port; }

// Queues a ready answer for one method and path, matched without the query. It applies for the
// given number of uses, or for good when times is 0.
void FakeSyncServer::script(std::string method, std::string path, ScriptedAnswer answer, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back({std::move(method), std::move(path), std::move(answer), times});
}

// Queues a change to the server's own answers, with times counted as in script. It is called
// without the mutex held, so it may use this class's public methods.
void FakeSyncServer::alter(std::string method, std::string path, std::function<void(ScriptedAnswer&)> change,
                           int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->alterations.push_back({std::move(method), std::move(path), std::move(change), times});
}

// Waits until the answer at that index has finished and returns a copy. On timeout the copy shows
// the progress so far, and if no such request came, an empty record is returned. The index counts
// from the last clearRequests.
SentAnswer FakeSyncServer::sentAnswer(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->answered.wait_for(lock, timeout, [&] { return index < impl_->sent.size() && impl_->sent[index]->finished; });
  return index < impl_->sent.size() ? *impl_->sent[index] : SentAnswer{};
}

// Stores the file as given, without the digest and size checks of an upload, so a test can plant a
// wrong digest or a generated body.
void FakeSyncServer::putAttachment(const std::string& username, const std::string& attachmentId, FakeAttachment file) {
  std::lock_guard lock(impl_->mutex);
  impl_->attachments[username][attachmentId] = std::move(file);
}

std::optional<FakeAttachment> FakeSyncServer::attachment(const std::string& username,
                                                         const std::string& attachmentId) const {
  std::lock_guard lock(impl_->mutex);
  const auto account = impl_->attachments.find(username);
  if (account == impl_->attachments.end()) return std::nullopt;
  const auto found = account->second.find(attachmentId);
  if (found == account->second.end()) return std::nullopt;
  return found->second;
}

// Applies to changes that arrive from now on; labels already stored stay in their notes.
void FakeSyncServer::setNoteLabels(const std::string& username, bool keepsLabels) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[username].noteLabels = keepsLabels;
}

void FakeSyncServer::setPageSize(std::size_t entries) {
  std::lock_guard lock(impl_->mutex);
  impl_->pageSize = entries;
}

// Makes styled note changes from this device fail, with these names listed as the devices to
// update. An empty list lifts the refusal.
void FakeSyncServer::refuseTextStyles(const std::string& deviceId, std::vector<std::string> names) {
  std::lock_guard lock(impl_->mutex);
  if (names.empty()) {
    impl_->textStyleRefusals.erase(deviceId);
  } else {
    impl_->textStyleRefusals[deviceId] = std::move(names);
  }
}

// Returns a copy, or null if the user or the note is unknown. The lookup uses find, so asking does
// not create an account.
Json FakeSyncServer::note(const std::string& username, const std::string& noteId) const {
  std::lock_guard lock(impl_->mutex);
  const auto account = impl_->accounts.find(username);
  if (account == impl_->accounts.end()) return nullptr;
  const auto found = account->second.notes.find(noteId);
  return found == account->second.notes.end() ? Json(nullptr) : found->second;
}

std::size_t FakeSyncServer::feedLength(const std::string& username) const {
  std::lock_guard lock(impl_->mutex);
  const auto account = impl_->accounts.find(username);
  return account == impl_->accounts.end() ? 0 : account->second.feed.size();
}

// Stores a note as if another device had sent it. The payload is taken as it is, so it must bring
// its own note_id and revision; no conflict check is made.
void FakeSyncServer::putNote(const std::string& username, Json payload) {
  {
    std::lock_guard lock(impl_->mutex);
    auto& account = impl_->accounts[username];
    // Copied here and moved on the next line, so the map gets its copy while the payload is still
    // whole.
    account.notes[payload["note_id"].get<std::string>()] = payload;
    account.feed.push_back(Json{{"kind", "note"}, {"payload", std::move(payload)}});
  }
  impl_->wake.notify_all();
}

Json FakeSyncServer::task(const std::string& username, const std::string& taskId) const {
  std::lock_guard lock(impl_->mutex);
  const auto account = impl_->accounts.find(username);
  if (account == impl_->accounts.end()) return nullptr;
  const auto found = account->second.tasks.find(taskId);
  return found == account->second.tasks.end() ? Json(nullptr) : found->second;
}

std::size_t FakeSyncServer::taskFeedLength(const std::string& username) const {
  std::lock_guard lock(impl_->mutex);
  const auto account = impl_->accounts.find(username);
  return account == impl_->accounts.end() ? 0 : account->second.taskFeed.size();
}

// The next read of the task feed gets a 409 with this reason. A second call before that read
// replaces the first.
void FakeSyncServer::requireTaskCursorReset(const std::string& username, std::string reason,
                                            std::optional<std::string> resetCursor) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[username].taskReset = std::make_pair(std::move(reason), std::move(resetCursor));
}

// Pairs of conflict id and resolution, oldest first. The resolution is empty while the conflict is
// open and "deleted" if its task was deleted.
std::vector<std::pair<std::string, std::string>> FakeSyncServer::taskConflicts(const std::string& username) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  const auto account = impl_->accounts.find(username);
  if (account == impl_->accounts.end()) return out;
  for (const auto& conflict : account->second.taskConflicts) out.emplace_back(conflict.conflictId, conflict.resolution);
  return out;
}

// Purges without the checks of devices and revision that purgeRoute makes. An unknown note throws,
// since that is a mistake in the test. Waiting change hints are woken after the lock is released.
Json FakeSyncServer::purgeNote(const std::string& username, const std::string& noteId) {
  Json tombstone;
  {
    std::lock_guard lock(impl_->mutex);
    Impl::Account& account = impl_->accounts[username];
    if (account.notes.count(noteId) == 0) throw std::logic_error("the test server has no note " + noteId);
    tombstone = impl_->purgeNote(account, noteId);
  }
  impl_->wake.notify_all();
  return tombstone;
}

// Caps how long a change hint is held, so a test need not sit out the timeout the client asks for.
void FakeSyncServer::setChangeHintHold(std::chrono::milliseconds hold) {
  std::lock_guard lock(impl_->mutex);
  impl_->changeHintHold = hold;
}

// The note feed's counterpart of requireTaskCursorReset; the two resets are kept apart, so each
// feed delivers its own.
void FakeSyncServer::requireCursorReset(const std::string& username, std::string reason,
                                        std::optional<std::string> resetCursor) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[username].reset = std::make_pair(std::move(reason), std::move(resetCursor));
}

std::vector<std::pair<std::string, std::string>> FakeSyncServer::conflicts(const std::string& username) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  const auto account = impl_->accounts.find(username);
  if (account == impl_->accounts.end()) return out;
  for (const auto& conflict : account->second.conflicts) out.emplace_back(conflict.conflictId, conflict.resolution);
  return out;
}

// Removes scripted answers alone; alterations stay in force.
void FakeSyncServer::clearScripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

std::vector<RecordedRequest> FakeSyncServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Empties both lists together so that their indexes keep matching. An answer still going out keeps
// its own record, but sentAnswer can no longer find it.
void FakeSyncServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
  impl_->sent.clear();
}

void FakeSyncServer::addUser(const std::string& username, const std::string& password) {
  std::lock_guard lock(impl_->mutex);
  impl_->passwords[username] = password;
}

// Affects new sign-ins; devices keep the refresh tokens they have.
void FakeSyncServer::setIssueRefreshTokens(bool issue) {
  std::lock_guard lock(impl_->mutex);
  impl_->issueRefreshTokens = issue;
}

// Applies to tokens granted from now on. A lifetime of 0 gives tokens that have expired by the
// time they are used.
void FakeSyncServer::setTokenLifetimes(std::chrono::seconds access, std::chrono::seconds refresh) {
  std::lock_guard lock(impl_->mutex);
  impl_->accessLifetime = access;
  impl_->refreshLifetime = refresh;
}

// Adds a device without a password check and returns a copy of it; tokens renewed later do not
// show in that copy.
FakeDevice FakeSyncServer::signIn(const std::string& username, const std::string& deviceName) {
  std::lock_guard lock(impl_->mutex);
  return impl_->newDevice(username, deviceName);
}

// False makes purgeRoute refuse for the whole user, while nullopt counts as unknown and does not.
// An unknown device id changes nothing.
void FakeSyncServer::setSupportsDeleteForever(const std::string& deviceId,
                                              std::optional<bool> supports) {
  std::lock_guard lock(impl_->mutex);
  for (FakeDevice& device : impl_->devices) {
    if (device.deviceId == deviceId) device.supportsDeleteForever = supports;
  }
}

std::vector<FakeDevice> FakeSyncServer::devices() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices;
}

}  // namespace corvadel::testing
