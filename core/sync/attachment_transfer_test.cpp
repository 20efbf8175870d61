/*
 * These tests drive attachment upload and download through LocalSyncClientTestAccess and compare
 * the outcome, "ok" or an error's type and text, with what is expected. The fixture signs a user
 * in on a fake server and points clients at a temporary store. A test then usually places an
 * attachment, alters the server's next answer and runs the transfer. One test reads the raw
 * request from a recording socket instead, to see the header lines as sent. Download tests also
 * compare open descriptors and connections before and after, so a refused or broken transfer has
 * to release what it opened.
 */
#include "core/sync/attachment_transfer.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/support/errors.h"
#include "core/support/ids.h"
#include "core/sync/local_sync_client.h"
#include "core/sync/sync_errors.h"
#include "testing/core/fake_sync_server.h"
#include "testing/core/local_repository_test_helpers.h"
#include "testing/core/local_sync_client_test_access.h"
#include "testing/core/outcome.h"
#include "testing/core/raw_http_recorder.h"
#include "testing/core/sync_store_test_helpers.h"

namespace corvadel::sync {
namespace {

using corvadel::testing::FakeAttachment;
using corvadel::testing::FakeSyncServer;
using corvadel::testing::HeaderList;
using corvadel::testing::outcomeOf;
using corvadel::testing::RawHttpRecorder;
using corvadel::testing::RecordedRequest;
using corvadel::testing::ScriptedAnswer;
using corvadel::testing::seededBytes;
using namespace std::chrono_literals;
using Access = LocalSyncClientTestAccess;

// 10 × 1024 × 1024 bytes, the 10 MiB named in the size error. The limit is inclusive: a body of
// 10,485,760 bytes passes and one of 10,485,761 is refused.
constexpr std::size_t kCap = 10'485'760;
const std::string kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Removes the entries with exactly this name before adding the new value, so a header is replaced
// and not doubled. With nullopt it just removes, which is how the "no … header" cases pass {}. The
// name comparison is case-sensitive, so it must be spelled as the fake server spells it.
void setHeader(HeaderList& headers, const std::string& name, std::optional<std::string> value) {
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  if (value) headers.emplace_back(name, *value);
}

// What a transfer may leave behind in this process: descriptors of unnamed
// or temporary files, and client connections to the server still open.
struct Leftovers {
  int temporaryFiles = 0;
  int openConnections = 0;
  bool operator==(const Leftovers&) const = default;
};

// Client ends of connections to the server still established.
int openClientConnections(int serverPort) {
  // The kernel's table prints ports as four upper-case hexadecimal digits, so port 8080 is looked
  // for as ":1F90". Five characters and the terminating zero fit in the eight bytes.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", serverPort);
  // This table lists the IPv4 sockets of the whole network namespace, not just those of this
  // process. The server's port is what narrows it down.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 01 is an established connection. Matching the port in the remote column picks the
    // client's end; the server's own end of the same connection has that port in the local column
    // and is not counted. The heading row drops out because its state column is not "01".
    if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == wanted) ++count;
  }
  return count;
}

// Counts what is open at this moment, including files that have nothing to do with a transfer,
// such as a store kept under the temporary directory. The numbers therefore mean something only
// when compared with an earlier call in the same test.
Leftovers leftovers(int serverPort) {
  Leftovers found;
  const std::string temp = std::filesystem::temp_directory_path().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // An unlinked file still held open shows up in /proc with "(deleted)" after its path, which
    // catches unnamed files wherever they were created. A descriptor whose link cannot be read is
    // skipped.
    if (!error && (target.rfind(temp, 0) == 0 || target.find("(deleted)") != std::string::npos)) {
      ++found.temporaryFiles;
    }
  }
  found.openConnections = openClientConnections(serverPort);
  return found;
}

std::string seeded(std::size_t size, std::uint64_t seed = 7) { return seededBytes(seed, 0, size); }

// Gives each test its own store, server and signed-in device. Tests reach the server through
// client() and set up content with serve() for downloads or attach() for uploads.
class AttachmentTransferTest : public ::testing::Test {
 protected:
  AttachmentTransferTest() {
    server.addUser("ada", "pw");
    device = server.signIn("ada", "Laptop");
  }

  // Builds a new client per call. Used as a temporary, it is destroyed at the end of the
  // expression, so whatever it holds is released before leftovers() counts.
  LocalSyncClient client(SyncTimeouts timeouts = {}) const {
    return LocalSyncClient(storePath.string(), server.url(), device.accessToken, timeouts);
  }
  // The digest is computed from the bytes given, so the stored attachment is consistent. A test
  // that wants a wrong digest has to alter the answer.
  void serve(const std::string& id, const std::string& bytes, const std::string& name = "report.pdf",
             const std::string& type = "application/pdf") {
    server.putAttachment("ada", id, FakeAttachment{name, type, bytes, sha256Hex(bytes)});
  }
  // The server form of the one attachment just added to note "n1".
  std::string attach(const std::string& bytes, const std::string& name, const std::string& type) {
    // The repository is closed again before the query below opens the same store file.
    LocalNoteRepository repo = LocalNoteRepository::open(storePath);
    // The note is created just once, so a test may attach several files to "n1".
    if (!repo.load("n1")) repo.save(testing_store::newNote("n1"));
    repo.addNoteAttachment("n1", bytes, name, type);
    repo.close();
    // The highest position comes first, so row 0 is the attachment just added; at(0) throws if
    // nothing was stored.
    const std::string local = testing_store::queryTexts(
        storePath, "SELECT attachment_id FROM note_attachments WHERE note_id = 'n1' ORDER BY position DESC").at(0);
    // The store may hold an id that is not in server form, while the upload accepts no other, so
    // such an id is converted first.
    return isServerAttachmentId(local) ? local : testing_store::serverFormOf(local);
  }

  // Must stay above storePath, whose initialiser calls dir.path(); members are initialised in the
  // order of declaration.
  testing_store::TempDir dir;
  std::filesystem::path storePath = dir.path() / "notes.db";
  FakeSyncServer server;
  corvadel::testing::FakeDevice device;
};

// Escaping works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". A "%" in
// the name becomes "%25", so "50%" cannot be mistaken for an escape when decoded. "." and ".."
// consist of unreserved bytes and pass unchanged.
TEST(EncodeFilename, KeepsUnreservedBytesAndEscapesEveryOtherByteInUpperCase) {
  const struct {
    std::string name;
    std::string header;
  } cases[] = {
      {"a b \xC3\xA9;.txt", "a%20b%20%C3%A9%3B.txt"},
      {"Report-2025_v1.~draft", "Report-2025_v1.~draft"},
      {"50%+\"q\"/\\", "50%25%2B%22q%22%2F%5C"},
      {"\xE2\x82\xAC\xF0\x9F\x93\x8E", "%E2%82%AC%F0%9F%93%8E"},
      {".", "."},
      {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(_encodeFilename(c.name), c.header) << c.name;
}

// Uploads the same attachment twice: first to a recorder that keeps the request as text, then to
// the fake server, which shows that the encoded name decodes back to the original.
TEST_F(AttachmentTransferTest, UploadSendsTheRawBytesWithTheirNameTypeAndDigest) {
  // The size is repeated as a number in the acknowledgement and in the expected Content-Length
  // line below; the three have to change together.
  const std::string bytes = seeded(70'000);
  const std::string name = "a b \xC3\xA9;.txt";
  const std::string id = attach(bytes, name, "text/plain");
  const std::string digest = sha256Hex(bytes);

  // On the wire, exactly.
  const std::string ack = Json{{"attachment_id", id}, {"filename", name}, {"content_type", "text/plain"},
                               {"size_bytes", 70'000}, {"sha256", digest}}.dump();
  {
    // Content-Length is taken from the serialised acknowledgement, so the client knows where the
    // body ends.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(ack.size()) + "\r\nConnection: close\r\n\r\n" + ack;
    // The callback refers to answer, which is declared first and so outlives the recorder.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test program.
    RawHttpRecorder capture([&](int connection) { ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL); });
    Access::upload(LocalSyncClient(storePath.string(), capture.url(), device.accessToken), "n1", id);
    const auto wire = capture.requests();
    ASSERT_EQ(wire.size(), 1u);
    const std::string& head = wire[0].head;
    EXPECT_EQ(wire[0].firstLine(), "PUT /v1/attachments/" + id + " HTTP/1.1");
    // The entries are wrapped in std::string where needed because a braced list in a range-for
    // must have a single element type.
    for (const std::string& line :
         {"authorization: Bearer " + device.accessToken, std::string("X-Corvadel-Capabilities: linked-purge-1, rich-format-1"),
          "X-Content-SHA256: " + digest, std::string("X-Attachment-Name: a%20b%20%C3%A9%3B.txt"),
          std::string("content-type: text/plain"), std::string("Content-Length: 70000")}) {
      // The line breaks on both sides make this match a complete header line, so a longer value or
      // a different spelling of the name fails.
      EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << head;
    }
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    // Compared inside EXPECT_TRUE so that a failure does not print 70,000 raw bytes.
    EXPECT_TRUE(wire[0].body == bytes);
  }

  // The fake server keeps the file under its decoded name.
  Access::upload(client(), "n1", id);
  const auto kept = server.attachment("ada", id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->filename, name);
  EXPECT_EQ(kept->contentType, "text/plain");
  EXPECT_EQ(kept->sha256, digest);
  EXPECT_TRUE(kept->bytes == bytes);
}

// An upload succeeds on status 200 with an acknowledgement that repeats id, name, type, size and
// digest. The cases change one thing at a time in an otherwise correct answer, so a failure points
// to the check concerned.
TEST_F(AttachmentTransferTest, UploadCountsOnlyAnAcknowledgementEchoingWhatWasSent) {
  // The space in the name matters: its header form "a%20b.txt" differs from the name itself, and
  // the acknowledgement must carry the latter. "hello" is 5 bytes, the value the two size cases
  // write as text and as 5.0.
  const std::string id = attach("hello", "a b.txt", "text/plain");
  // Turns an edit of the JSON into an edit of the whole answer. The edit is captured by value
  // because the returned function is kept in the table after this call has ended.
  const auto patched = [](std::function<void(Json&)> edit) {
    return [edit](ScriptedAnswer& answer) {
      Json ack = Json::parse(answer.body);
      edit(ack);
      answer.body = ack.dump();
    };
  };
  // Changes the status alone and leaves the valid body, so the 201 case shows that a correct
  // acknowledgement does not make up for another status.
  const auto status = [](int code) { return [code](ScriptedAnswer& answer) { answer.status = code; }; };
  const struct {
    const char* what;
    std::function<void(ScriptedAnswer&)> change;
    std::string outcome;
  } cases[] = {
      {"as sent", [](ScriptedAnswer&) {}, "ok"},
      {"size as text", patched([](Json& a) { a["size_bytes"] = "5"; }),
       "FormatError: Invalid attachment acknowledgement"},
      {"size as a fraction", patched([](Json& a) { a["size_bytes"] = 5.0; }),
       "FormatError: Invalid attachment acknowledgement"},
      {"another digest", patched([](Json& a) { a["sha256"] = sha256Hex("other"); }),
       "FormatError: Invalid attachment acknowledgement"},
      {"the header form of the name", patched([](Json& a) { a["filename"] = "a%20b.txt"; }),
       "FormatError: Invalid attachment acknowledgement"},
      {"another type", patched([](Json& a) { a["content_type"] = "text/html"; }),
       "FormatError: Invalid attachment acknowledgement"},
      {"another id", patched([](Json& a) { a["attachment_id"] = kId; }),
       "FormatError: Invalid attachment acknowledgement"},
      {"a field missing", patched([](Json& a) { a.erase("sha256"); }),
       "FormatError: Invalid attachment acknowledgement"},
      {"a list", [](ScriptedAnswer& a) { a.body = "[]"; }, "FormatError: Invalid attachment acknowledgement"},
      {"201", status(201), "HttpError: Attachment upload failed (201)"},
      {"413", status(413), "HttpError: Attachment upload failed (413)"},
      {"507", status(507),
       "HttpError: Attachment storage on the sync server is full. Remove files you no longer need, or raise the "
       "server quota."},
      {"401", status(401), "SyncSessionRejectedException: Sync session expired or was revoked"},
  };
  for (const auto& c : cases) {
    server.alter("PUT", "/v1/attachments/" + id, c.change, 1);
    EXPECT_EQ(outcomeOf([&] { Access::upload(client(), "n1", id); }), c.outcome) << c.what;
  }
}

// The ids are a path that climbs, an upper-case id, an empty one, and two of the right length with
// "/" or "%" in one place. Checking the length alone would let the last two through into the
// request path.
TEST_F(AttachmentTransferTest, IdsOutsideTheServerFormMakeNoRequest) {
  for (const std::string& id : std::vector<std::string>{"../x", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4/",
                               "0a1b2c3d%4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
    EXPECT_EQ(outcomeOf([&] { Access::download(client(), id); }), "FormatError: Invalid attachment ID") << id;
    EXPECT_EQ(outcomeOf([&] { Access::upload(client(), "n1", id); }), "FormatError: Invalid attachment ID") << id;
  }
  // Looks at the server and not just at the error, since the id has to be refused before a
  // connection is used.
  EXPECT_TRUE(server.requests().empty());
}

// Runs a table of answers against one attachment id. The first refused check decides the expected
// message, and after each case the process must be back at the descriptors and connections it
// started with.
TEST_F(AttachmentTransferTest, DownloadChecksHeadersNameSizeAndDigest) {
  const std::string small = seeded(4096, 3);
  const auto headers = [](std::function<void(HeaderList&)> edit) {
    return [edit](ScriptedAnswer& answer) { edit(answer.headers); };
  };
  // Replaces the whole Content-Disposition value, so a case controls the exact text that the file
  // name is parsed from.
  const auto disposition = [](std::string value) {
    return [value](ScriptedAnswer& answer) { setHeader(answer.headers, "Content-Disposition", value); };
  };
  const auto status = [](int code) { return [code](ScriptedAnswer& answer) { answer.status = code; }; };
  const std::string exceeds = "FormatError: Attachment exceeds 10 MiB";
  const std::string mismatch = "FormatError: Attachment digest mismatch";
  const std::string incomplete = "FormatError: Incomplete attachment headers";
  // A null change serves the attachment unaltered. Among the name cases, "%G1" has a digit that is
  // not hexadecimal, "a%4" ends one digit short, and "%C3%28" decodes to a lead byte followed by
  // "(", which is not a continuation byte. The empty body is expected to give the mismatch error
  // even though serve() records the digest of those same empty bytes.
  const struct {
    const char* what;
    std::string bytes;
    std::string name;
    std::function<void(ScriptedAnswer&)> change;
    std::string outcome;
    // Stays empty for refused downloads, where no name is compared.
    std::string filename = "";  // on success
  } cases[] = {
      {"exactly the cap", seeded(kCap), "report.pdf", nullptr, "ok", "report.pdf"},
      {"one byte more", seeded(kCap + 1), "report.pdf", nullptr, exceeds},
      {"chunked without a length", small, "report.pdf", [](ScriptedAnswer& a) { a.chunked = true; }, "ok",
       "report.pdf"},
      {"chunked past the cap", seeded(kCap + 1), "report.pdf", [](ScriptedAnswer& a) { a.chunked = true; },
       exceeds},
      {"header names in any case", small, "report.pdf",
       headers([](HeaderList& h) {
         // Changes the spelling of the names in place and keeps the values, so the download
         // succeeds only if headers are looked up without regard to case.
         for (auto& [name, value] : h) {
           if (name == "X-Content-SHA256") name = "x-CONTENT-sha256";
           if (name == "Content-Disposition") name = "CONTENT-DISPOSITION";
         }
       }),
       "ok", "report.pdf"},
      {"upper-case digest", small, "report.pdf",
       headers([&](HeaderList& h) {
         // This is the right digest apart from the case of its letters, and it is still refused:
         // the value is compared as lower-case text.
         std::string upper = sha256Hex(small);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         setHeader(h, "X-Content-SHA256", upper);
       }),
       mismatch},
      {"another digest", small, "report.pdf", headers([](HeaderList& h) { setHeader(h, "X-Content-SHA256", sha256Hex("x")); }),
       mismatch},
      {"empty body", "", "report.pdf", nullptr, mismatch},
      {"no digest header", small, "report.pdf", headers([](HeaderList& h) { setHeader(h, "X-Content-SHA256", {}); }),
       incomplete},
      {"no type header", small, "report.pdf",
       headers([](HeaderList& h) { setHeader(h, "X-Attachment-Content-Type", {}); }), incomplete},
      {"no disposition", small, "report.pdf", headers([](HeaderList& h) { setHeader(h, "Content-Disposition", {}); }),
       incomplete},
      {"only filename=", small, "report.pdf", disposition("attachment; filename=\"report.pdf\""), incomplete},
      {"parameter in another case", small, "report.pdf", disposition("attachment; FILENAME*=UTF-8''report.pdf"),
       incomplete},
      {"an escaped ; and a +", small, "a;b+c \xC3\xA9.txt", nullptr, "ok", "a;b+c \xC3\xA9.txt"},
      {"an unencoded ; ends the name", small, "report.pdf",
       disposition("attachment; filename*=UTF-8''a;b.txt; size=4096"), "ok", "a"},
      {"first match wins", small, "report.pdf",
       disposition("attachment; filename*=UTF-8''one.txt; filename*=UTF-8''two.txt"), "ok", "one.txt"},
      {"a malformed escape", small, "report.pdf", disposition("attachment; filename*=UTF-8''%G1.txt"),
       "FormatError: Invalid attachment file name"},
      {"a cut escape", small, "report.pdf", disposition("attachment; filename*=UTF-8''a%4"),
       "FormatError: Invalid attachment file name"},
      {"invalid UTF-8", small, "report.pdf", disposition("attachment; filename*=UTF-8''%C3%28.txt"),
       "FormatError: Invalid attachment file name"},
      {"401", small, "report.pdf", status(401), "SyncSessionRejectedException: Sync session expired or was revoked"},
      {"404", small, "report.pdf", status(404), "HttpError: Attachment download failed (404)"},
      {"201", small, "report.pdf", status(201), "HttpError: Attachment download failed (201)"},
  };
  // Taken once, before the first download, so something left behind by one case also shows up in
  // the cases after it.
  const Leftovers before = leftovers(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(kId, c.bytes, c.name, "application/pdf");
    if (c.change) server.alter("GET", "/v1/attachments/" + kId, c.change, 1);
    // Declared outside the lambda so that the result, and the file behind it, are still there for
    // the checks below.
    std::optional<SyncDownloadedAttachment> got;
    EXPECT_EQ(outcomeOf([&] { got = Access::download(client(), kId); }), c.outcome);
    if (got) {
      EXPECT_EQ(got->attachmentId, kId);
      EXPECT_EQ(got->filename, c.filename);
      EXPECT_EQ(got->contentType, "application/pdf");
      EXPECT_EQ(got->sha256, sha256Hex(c.bytes));
      EXPECT_EQ(got->bytes.size(), static_cast<std::int64_t>(c.bytes.size()));
      EXPECT_TRUE(got->bytes.read() == c.bytes);
      // Spooled to a file of its own, not held in memory.
      EXPECT_EQ(leftovers(server.port()).temporaryFiles, before.temporaryFiles + 1);
      // Gives up the spooled file before the comparison below, which would otherwise find one
      // temporary file too many.
      got.reset();
    }
    // Also reached by the refused cases, where a partly written file must be gone by now.
    EXPECT_EQ(leftovers(server.port()), before);
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/v1/attachments/" + kId);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + device.accessToken);
  EXPECT_EQ(requests[0].header("x-corvadel-capabilities"), "linked-purge-1, rich-format-1");
  // A GET has no body to describe, and without accept-encoding it does not ask for a compressed
  // answer, whose bytes would differ from those the digest covers.
  EXPECT_FALSE(requests[0].header("content-type"));
  EXPECT_FALSE(requests[0].header("accept-encoding"));
}

TEST_F(AttachmentTransferTest, AHugeDownloadIsCutOffAtTheCap) {
  // The stored byte is a placeholder; the answer's body is generated at 100 MiB by the change
  // below.
  serve(kId, "x");
  server.alter("GET", "/v1/attachments/" + kId, [](ScriptedAnswer& a) { a.generatedBytes = 100u << 20; }, 1);
  const Leftovers before = leftovers(server.port());
  EXPECT_EQ(outcomeOf([&] { Access::download(client(), kId); }), "FormatError: Attachment exceeds 10 MiB");
  const auto sent = server.sentAnswer(0);
  EXPECT_TRUE(sent.finished);
  EXPECT_EQ(sent.bodyBytes, 100u << 20);
  // 50 MiB is far above the 10 MiB cap because a server can hand bytes to the socket buffers that
  // the client never reads. It is still half of the 104,857,600 bytes on offer.
  EXPECT_LT(sent.bytesSent, 50u << 20);  // the client hung up long before the end
  EXPECT_EQ(leftovers(server.port()), before);
}

// Three downloads share a 400 ms idle limit: a slow but steady one that must finish, then one that
// stalls and one whose connection is cut.
TEST_F(AttachmentTransferTest, TheIdleLimitBoundsPausesNotTheWholeDownload) {
  const SyncTimeouts limits{.downloadIdle = 400ms};
  // 12 × 1024 bytes split into pieces of 1024 gives the twelve pieces used below.
  const std::string bytes = seeded(12 * 1024, 5);
  serve(kId, bytes);

  // Twelve pieces 150 ms apart: well past the limit in all, never idle that long.
  server.alter("GET", "/v1/attachments/" + kId, [](ScriptedAnswer& a) {
    a.chunkBytes = 1024;
    a.chunkPause = 150ms;
  }, 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(Access::download(client(limits), kId).bytes.read() == bytes);
  // Eleven pauses of 150 ms between the pieces already come to 1650 ms. A limit of 400 ms on the
  // whole download would have ended it long before 1200 ms.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1200ms);

  const Leftovers before = leftovers(server.port());
  for (const auto fault : {ScriptedAnswer::BodyFault::stall, ScriptedAnswer::BodyFault::cut}) {
    server.alter("GET", "/v1/attachments/" + kId, [fault](ScriptedAnswer& a) {
      // The fault comes after 5000 of 12,288 bytes, so the head and part of the body have arrived
      // and the body limit is the one at work.
      a.bodyBytesBeforeFault = 5000;
      a.bodyFault = fault;
    }, 1);
    const auto begun = std::chrono::steady_clock::now();
    // Keeping the exception lets the same failure be classified by isOfflineFailure and then
    // rethrown to check its type and text.
    std::exception_ptr failure;
    try {
      Access::download(client(limits), kId);
    } catch (...) {
      failure = std::current_exception();
    }
    // Has to stop the test here, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isOfflineFailure(failure));
    if (fault == ScriptedAnswer::BodyFault::stall) {
      EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(failure); }),
                "TimeoutError: Sync server answer arrived too slowly");
      // The clock started before the request, so giving up earlier than 400 ms would mean that the
      // limit was cut short.
      EXPECT_GE(std::chrono::steady_clock::now() - begun, 400ms);
    } else {
      // Just the beginning is compared, since the rest of the message can vary with how the cut
      // was noticed.
      EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(failure); }).rfind("SocketError: ", 0), 0u);
    }
    EXPECT_EQ(leftovers(server.port()), before);
  }
}

TEST_F(AttachmentTransferTest, AnUploadWaitsForItsAnswerWithinItsOwnLimit) {
  const std::string id = attach("hello", "a.txt", "text/plain");
  // Both uploads below have to meet this delay of 600 ms, which lies between their limits of 300
  // ms and 2 s.
  server.alter("PUT", "/v1/attachments/" + id, [](ScriptedAnswer& a) { a.delayBeforeHead = 600ms; });
  // The answer comes after the ordinary response limit but within the upload's.
  EXPECT_EQ(outcomeOf([&] {
              Access::upload(client({.response = 300ms, .uploadResponse = 2s}), "n1", id);
            }),
            "ok");
  // The limits are swapped: 2 s for ordinary answers does not help, because the upload's own 300
  // ms run out before the answer starts at 600 ms.
  EXPECT_EQ(outcomeOf([&] {
              Access::upload(client({.response = 2s, .uploadResponse = 300ms}), "n1", id);
            }),
            "TimeoutError: Sync server did not answer in time");
}

}  // namespace
}  // namespace corvadel::sync
