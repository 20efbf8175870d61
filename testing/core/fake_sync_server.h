// A sync server on 127.0.0.1 for tests: speaks the sign-in, renewal,
// sign-out, device, note, attachment, purge, task and change-hint endpoints
// of the sync protocol over plain HTTP, records every request with its
// headers and body, and can be told to answer any request with a scripted
// answer instead (any status, any body, malformed ones too, extra headers, a
// delay before the head, a body that stalls or is cut off part-way, sent
// chunked or made from a seed), or to alter its own answer before sending it.
//
// One server per test: the constructor listens on a free port and serves on
// background threads; the destructor wakes every delayed or stalled answer,
// stops and joins. All members are safe to call from the test thread while
// requests are being served.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/json.h"

namespace corvadel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent, percent-encoding intact
  std::string path;    // `target` up to "?"
  std::string query;   // `target` after "?", or empty
  HeaderList headers;  // names in lower case; values percent-decoded by cpp-httplib
  std::string body;

  // The first value of a header, name compared in lower case.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON; throws when it is none.
  Json json() const;
};

// An answer the test dictates.
struct ScriptedAnswer {
  enum class BodyFault {
    stall,  // keep the connection open and send nothing more
    cut,    // close the connection
  };

  int status = 200;
  std::string body{};  // sent as given, announced with its full length
  std::string contentType = "application/json";
  HeaderList headers{};
  // Wait this long before sending the head.
  std::chrono::milliseconds delayBeforeHead{0};
  // When set, send only this many bytes of the body, then apply `bodyFault`.
  std::optional<std::size_t> bodyBytesBeforeFault{};
  BodyFault bodyFault = BodyFault::stall;
  // When set, send the body in pieces of this many bytes with `chunkPause`
  // between them.
  std::size_t chunkBytes = 0;
  std::chrono::milliseconds chunkPause{0};
  // Send the body chunked, without announcing its length.
  bool chunked = false;
  // When set, the body is this many bytes made by seededBytes(bodySeed, ...)
  // as they are sent (`body` is ignored), so that the server holds none of it.
  std::optional<std::uint64_t> generatedBytes{};
  std::uint64_t bodySeed = 0;

  static ScriptedAnswer json(int status, const Json& body);
};

// `length` bytes at `offset` of the endless byte sequence that `seed` names;
// the same arguments always give the same bytes.
std::string seededBytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);

// How the server's answer to one request went out.
struct SentAnswer {
  std::string method;
  std::string path;
  int status = 0;
  std::uint64_t bodyBytes = 0;  // the whole body as announced or generated
  std::uint64_t bytesSent = 0;  // of the body, handed to the connection
  bool finished = false;        // the server is done with the answer
};

// An attachment as the server keeps it for an account.
struct FakeAttachment {
  std::string filename;
  std::string contentType;
  std::string bytes;
  std::string sha256;
  // When set, the file is this many bytes of seededBytes(seed, ...), made as
  // they are sent (`bytes` is ignored), so the server holds none of it.
  std::optional<std::uint64_t> generatedBytes{};
  std::uint64_t seed = 0;
};

// A signed-in device: one live session of an account.
struct FakeDevice {
  std::string deviceId;
  std::string deviceName;
  std::string username;
  std::string accessToken;
  std::int64_t accessExpiresAt = 0;
  std::optional<std::string> refreshToken;
  std::optional<std::int64_t> refreshExpiresAt;
  std::int64_t signedInAt = 0;
  std::int64_t lastSeenAt = 0;
  std::optional<bool> supportsDeleteForever;
};

class FakeSyncServer {
 public:
  FakeSyncServer();
  ~FakeSyncServer();
  FakeSyncServer(const FakeSyncServer&) = delete;
  FakeSyncServer& operator=(const FakeSyncServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  int port() const;
  // Stops listening and drops every connection, as a server going down
  // would; everything it holds is kept for listenAgain, on the same port.
  void stop();
  void listenAgain();

  // Answers requests with `method` whose raw path equals `path` with `answer`
  // instead of the server's own: the next `times` of them, or all of them
  // when `times` is 0. The newest script for a request wins.
  void script(std::string method, std::string path, ScriptedAnswer answer, int times = 0);
  void clearScripts();

  // Lets `change` alter the server's own answer to requests with `method`
  // and raw path `path` before it is sent: the next `times` of them, or all
  // when `times` is 0. Scripted answers are not altered.
  void alter(std::string method, std::string path, std::function<void(ScriptedAnswer&)> change,
             int times = 0);

  // The answers in the order the requests arrived; waits up to `timeout` for
  // answer `index` to be finished and returns it (finished false when it
  // never was).
  SentAnswer sentAnswer(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // Accounts and their sessions.
  void addUser(const std::string& username, const std::string& password);
  // Whether sign-in grants a refresh token (renewal always does).
  void setIssueRefreshTokens(bool issue);
  void setTokenLifetimes(std::chrono::seconds access, std::chrono::seconds refresh);
  // Signs a device in without a request, as another computer would.
  FakeDevice signIn(const std::string& username, const std::string& deviceName);
  void setSupportsDeleteForever(const std::string& deviceId, std::optional<bool> supports);
  std::vector<FakeDevice> devices() const;

  // Notes of an account (the account of `username`, whose id is "acct-" +
  // username): revisions, an append-only change feed with cursors "v1." +
  // base64url of the 8-byte big-endian position, mutations answered once per
  // mutation id (a repeat gets the first answer), conflicts for a stale
  // expected revision with a "conflict" entry carrying the refused change.
  void setNoteLabels(const std::string& username, bool keepsLabels);
  // The most entries one page holds, whatever limit the client asks for.
  void setPageSize(std::size_t entries);
  // Mutations from this device whose document has a run with a mark are
  // refused for text styles, naming `names`; an empty list stops refusing.
  void refuseTextStyles(const std::string& deviceId, std::vector<std::string> names);
  // The note's revision and payload as the server holds it (null when none).
  Json note(const std::string& username, const std::string& noteId) const;
  std::size_t feedLength(const std::string& username) const;
  // Stores a note as another device's accepted change would (its
  // "revision" as given) and appends it to the account's feed.
  void putNote(const std::string& username, Json payload);
  // The next change request of the account answers 409 cursor_reset_required.
  void requireCursorReset(const std::string& username, std::string reason, std::optional<std::string> resetCursor);
  // Conflicts of the account with their resolutions ("" while open).
  std::vector<std::pair<std::string, std::string>> conflicts(const std::string& username) const;
  // Deletes the note forever as another device's purge would: a tombstone
  // naming every task the note had ("linked_tasks") joins the note feed, and
  // each live task's deletion, marked "note_purged", the task feed. Returns
  // the tombstone. POST "/v1/notes/purge" does the same once it has checked
  // the expected revision; it answers 409 "devices_need_update" naming the
  // account's devices without Delete forever (setSupportsDeleteForever
  // false), and 409 with a text detail for a note it no longer has or whose
  // revision moved on.
  Json purgeNote(const std::string& username, const std::string& noteId);

  // Tasks of the account, with a feed of their own and the same cursors:
  // changes answered once per mutation id, a conflict ("conflict" event,
  // listed by GET "/v1/tasks/conflicts" while open) for a stale expected
  // revision, deletions with tombstones, resolutions appending a
  // "resolution" event (a repeat of one resolution id gets the first
  // answer), and the whole state from GET "/v1/tasks/snapshot".
  // The task as the server holds it; null when none or deleted.
  Json task(const std::string& username, const std::string& taskId) const;
  std::size_t taskFeedLength(const std::string& username) const;
  // The next task change request of the account answers 409
  // cursor_reset_required.
  void requireTaskCursorReset(const std::string& username, std::string reason,
                              std::optional<std::string> resetCursor);
  // Task conflicts of the account with their resolutions ("" while open).
  std::vector<std::pair<std::string, std::string>> taskConflicts(const std::string& username) const;

  // GET "/v1/events/wait" answers {"changed": true} as soon as either feed of
  // the account is past the "note_cursor" and "task_cursor" given (an absent
  // one is the start), else {"changed": false} after the "timeout" asked, or
  // after `hold` when that is shorter.
  void setChangeHintHold(std::chrono::milliseconds hold);

  // The account's files by attachment id, as uploads left them.
  void putAttachment(const std::string& username, const std::string& attachmentId, FakeAttachment file);
  std::optional<FakeAttachment> attachment(const std::string& username, const std::string& attachmentId) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvadel::testing
