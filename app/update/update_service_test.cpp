/*
 * Drives the update service against a fake HTTP server on the loopback address, with manifests
 * signed by the fixture's own key. A test gives the server a scripted reply, builds a service from
 * the fixture's endpoints, then checks the returned value or the error text and what is left on
 * disk. GoogleTest builds a new fixture for each test, so server, key and temporary folder are not
 * shared, while within one test a later reply for a path takes the place of the earlier one. One
 * test runs the same operations as tasks on an executor, and the last changes environment
 * variables of the whole process.
 */
#include "app/update/update_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/update/update_tasks.h"
#include "core/support/ids.h"
#include "testing/core/test_loop.h"
#include "testing/core/fake_update_server.h"
#include "testing/core/loopback_port.h"
#include "testing/core/manifest_signer.h"
#include "testing/core/files.h"
#include "testing/core/temp_dir.h"

namespace corvadel::update {
namespace {

using namespace std::chrono_literals;
using corvadel::testing::ManifestSigner;
using corvadel::testing::TempDir;

constexpr const char* kReleasePath = corvadel::testing::FakeUpdateServer::kReleasePath;
constexpr const char* kManifestPath = corvadel::testing::FakeUpdateServer::kManifestPath;

using Reply = corvadel::testing::UpdateServerReply;
using corvadel::testing::FakeUpdateServer;

Reply answered(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}
Reply ok(std::string body) { return answered(200, std::move(body)); }
Reply late(std::string body, std::chrono::milliseconds delay) {
  Reply reply = ok(std::move(body));
  reply.delay = delay;
  return reply;
}
// `after` counts body bytes: the client gets that many and then waits for the rest, which
// exercises the limits on a started reply.
Reply stalling(std::string body, std::size_t after) {
  Reply reply = ok(std::move(body));
  reply.stallAfter = after;
  return reply;
}
Reply redirect(std::string location) {
  Reply reply = answered(302, "");
  reply.location = std::move(location);
  return reply;
}

using corvadel::testing::readAll;
using corvadel::testing::writeAll;

// A missing folder gives the same empty list as an empty one, so a test that cares about the
// difference must ask for existence separately.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the same bytes on every run. Byte 0 is 7, byte 1 is 38 and byte 8 is 255 % 251 = 4. The
// pattern repeats only after 251 bytes, which is no power of two, so blocks of such a size that
// were swapped or lost would change the content.
std::string releaseBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
  return bytes;
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment must not stand between the test and its server.
    setenv("NO_PROXY", "127.0.0.1", 1);
    // Both spellings are set because programs differ in which one they read. The values stay in
    // the process after the test.
    setenv("no_proxy", "127.0.0.1", 1);
  }

  // Built on demand from the running server, because its address is part of both the manifest URL
  // and the trusted prefix. The key belongs to `signer`, so only envelopes signed by that member
  // verify.
  UpdateEndpoints endpoints() const {
    return UpdateEndpoints{server.url(kManifestPath), signer.publicKeyBase64(), prefix()};
  }
  std::string prefix() const { return server.url(kReleasePath); }

  // Short limits so that a stalled server fails a test quickly; generous
  // ones where nothing is meant to time out.
  static UpdateTimeouts quickTimeouts() {
    UpdateTimeouts timeouts;
    timeouts.connect = 2000ms;
    // Well below the 3 s delay of the late replies, so those tests end by time-out rather than by
    // an answer.
    timeouts.manifestHead = 500ms;
    timeouts.manifestBody = 500ms;
    timeouts.downloadStall = 500ms;
    return timeouts;
  }
  static UpdateTimeouts generousTimeouts() {
    UpdateTimeouts timeouts;
    timeouts.connect = 10s;
    timeouts.manifestHead = 10s;
    timeouts.manifestBody = 10s;
    timeouts.downloadStall = 10s;
    return timeouts;
  }

  UpdateService service(UpdateTimeouts timeouts = generousTimeouts()) const {
    return UpdateService(endpoints(), timeouts);
  }
  UpdateService quickService() const { return UpdateService(endpoints(), quickTimeouts()); }

  // Describes a release with one asset under `platformKey`. Size and digest belong to no real
  // file, which is enough for tests that only check a manifest; tests that download use
  // serveRelease.
  std::string manifestPayload(std::int64_t build, const std::string& platformKey = "linux-x64-deb") {
    nlohmann::ordered_json asset = {{"file", "corvadel.deb"},
                                    {"url", prefix() + "v1/corvadel.deb"},
                                    {"size", 10},
                                    {"sha256", std::string(64, '0')}};
    // A braced list made up of pairs that start with a string becomes a JSON object, so
    // "platforms" turns into an object with the single key `platformKey`.
    nlohmann::ordered_json payload = {{"schema", 1},
                                      {"version", "1.4.0"},
                                      {"build", build},
                                      {"platforms", {{platformKey, asset}}}};
    return payload.dump();
  }

  void serveManifest(const std::string& text) { server.serve(kManifestPath, ok(text)); }

  // Keeps the bytes sent apart from the bytes promised: size and digest come from `signedBytes`,
  // while the server sends `served`. Passing the same string twice gives a good download, passing
  // different ones a mismatch.
  UpdateAsset serveRelease(const std::string& served, const std::string& signedBytes,
                           const std::string& file = "corvadel_1.4.0_amd64.deb") {
    server.serve(std::string(kReleasePath) + "v1/" + file, ok(served));
    return UpdateAsset{file, prefix() + "v1/" + file, static_cast<std::int64_t>(signedBytes.size()),
                       sha256Hex(signedBytes)};
  }

  FakeUpdateServer server;
  ManifestSigner signer;
  TempDir temp;
};

// Pads a signed envelope with trailing white space to exactly `size` bytes.
std::string paddedTo(std::string envelope, std::size_t size) {
  // The envelope must not be longer than `size`: the subtraction is unsigned and would wrap to a
  // huge count. JSON permits trailing white space, so only the length of the body changes, not its
  // meaning.
  envelope.append(size - envelope.size(), ' ');
  return envelope;
}

TEST_F(UpdateServiceTest, ManifestBodyIsCappedWhileReading) {
  // Exactly 524288 bytes must still be accepted, so the cap is inclusive.
  serveManifest(paddedTo(signer.envelope(manifestPayload(69)), kMaxManifestBytes));
  auto manifest = service().check(68, UpdateInstallKind::linuxDeb);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->build, 69);

  // One byte more, and the server never finishes: refused as soon as the
  // cap is passed, long before the body time-out.
  auto tooLarge = paddedTo(signer.envelope(manifestPayload(69)), kMaxManifestBytes + 1);
  // The reply is 1000 bytes longer than the point where it stalls. The client therefore holds
  // 524289 bytes, one above the cap, and never sees the end of the body.
  server.serve(kManifestPath, stalling(tooLarge + std::string(1000, ' '), tooLarge.size()));
  auto started = std::chrono::steady_clock::now();
  try {
    service().check(68, UpdateInstallKind::linuxDeb);
    FAIL() << "accepted";
  } catch (const UpdateTransferError& e) {
    EXPECT_STREQ(e.what(), "Update information is too large");
  }
  // The generous body limit is 10 s, so finishing within 5 s shows that the size ended the
  // transfer and not the clock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(UpdateServiceTest, ManifestFetchFailures) {
  const std::string good = signer.envelope(manifestPayload(69));
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
  };
  // The late head takes 3 s against a limit of 500 ms. The stalled reply sends its head and half
  // of the body, so it runs into the body limit instead, which has its own message. The byte 0xff
  // can't occur in UTF-8, and the second signer's envelope is well formed but doesn't match the
  // key in the endpoints.
  const std::vector<Case> cases = {
      {"not found", answered(404, "missing"), "Update check failed (404)"},
      {"server error", answered(500, ""), "Update check failed (500)"},
      {"head late", late(good, 3s), "The update server did not answer in time."},
      {"body stalls", stalling(good, good.size() / 2),
       "The update server did not finish sending in time."},
      {"malformed UTF-8", ok("{\"payload\":\"\xff\"}"), "Update information is not valid UTF-8."},
      {"signature by another key", ok(ManifestSigner().envelope(manifestPayload(69))),
       "Update signature does not match. The update was not trusted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveManifest("");
    server.serve(kManifestPath, c.reply);
    try {
      quickService().check(68, UpdateInstallKind::linuxDeb);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // `message` is a std::string, so the texts are compared; two plain character pointers would
      // be compared by address.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Callers tell failures apart by type, so this test checks the classes where the one above checks
// the wording. A status error must also carry its HTTP code.
TEST_F(UpdateServiceTest, TimeOutsAndTransferFailuresHaveTheirKinds) {
  server.serve(kManifestPath, late("{}", 3s));
  EXPECT_THROW(quickService().check(1, UpdateInstallKind::linuxDeb), UpdateTimeoutError);
  server.serve(kManifestPath, answered(404, ""));
  try {
    service().check(1, UpdateInstallKind::linuxDeb);
    FAIL();
  } catch (const UpdateTransferError& e) {
    EXPECT_EQ(e.status(), 404);
  }

  // Here no HTTP reply exists at all. A refused connection must count as a transfer error, not as
  // a time-out.
  corvadel::testing::LoopbackPort refusing(corvadel::testing::LoopbackPort::Mode::refusing);
  UpdateService unreachable(
      UpdateEndpoints{"http://127.0.0.1:" + std::to_string(refusing.port()) + "/update.json",
                      signer.publicKeyBase64(), prefix()},
      quickTimeouts());
  EXPECT_THROW(unreachable.check(1, UpdateInstallKind::linuxDeb), UpdateTransferError);
}

// The target lies outside the release prefix and is still accepted: the prefix binds download
// links, while a manifest is trusted for its signature.
TEST_F(UpdateServiceTest, RedirectsAreFollowedForTheManifest) {
  server.serve("/moved.json", ok(signer.envelope(manifestPayload(69))));
  server.serve(kManifestPath, redirect(server.url("/moved.json")));
  auto manifest = service().check(68, UpdateInstallKind::linuxDeb);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->version, "1.4.0");
}

// Every hop answers within the head limit, but the final head arrives after
// it: the limit runs from the first request.
TEST_F(UpdateServiceTest, OneHeadLimitCoversEveryRedirect) {
  // The heads arrive about 300, 600 and 900 ms after the start. With one limit of 500 ms the check
  // ends during the second hop; a limit restarted for each hop would let all three pass. The later
  // check with 10 s shows that the chain itself works.
  server.serve("/third.json", late(signer.envelope(manifestPayload(69)), 300ms));
  Reply second = redirect(server.url("/third.json"));
  second.delay = 300ms;
  server.serve("/second.json", second);
  Reply first = redirect(server.url("/second.json"));
  first.delay = 300ms;
  server.serve(kManifestPath, first);
  EXPECT_THROW(quickService().check(68, UpdateInstallKind::linuxDeb), UpdateTimeoutError);
  EXPECT_TRUE(service().check(68, UpdateInstallKind::linuxDeb).has_value());
}

TEST_F(UpdateServiceTest, CheckOffersOnlyANewerBuildForThisInstallation) {
  struct Case {
    const char* name;
    std::int64_t manifestBuild;
    std::string platformKey;
    UpdateInstallKind kind;
    bool offered;
  };
  // The installed build is 68 throughout, so equal and lower builds test that the comparison is
  // strict. The other rows keep build 69 and vary the platform, since a newer build is no offer
  // without an asset for this kind of installation.
  const std::vector<Case> cases = {
      {"one build higher", 69, "linux-x64-deb", UpdateInstallKind::linuxDeb, true},
      {"the running build", 68, "linux-x64-deb", UpdateInstallKind::linuxDeb, false},
      {"an older build", 67, "linux-x64-deb", UpdateInstallKind::linuxDeb, false},
      {"tarball only, package installation", 69, "linux-x64-tar", UpdateInstallKind::linuxDeb, false},
      {"tarball for a tarball installation", 69, "linux-x64-tar", UpdateInstallKind::linuxTarball, true},
      {"unsupported installation", 69, "linux-x64-deb", UpdateInstallKind::unsupported, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each manifest is validly signed, so an empty result comes from the decision about the offer;
    // a rejected manifest would throw.
    serveManifest(signer.envelope(manifestPayload(c.manifestBuild, c.platformKey)));
    EXPECT_EQ(service().check(68, c.kind).has_value(), c.offered);
  }
}

TEST_F(UpdateServiceTest, DownloadWritesTheVerifiedFileAndReportsProgress) {
  const std::string bytes = releaseBytes(300000);
  auto asset = serveRelease(bytes, bytes);
  // Neither "cache" nor "updates" exists yet, so the download has to create the missing parent as
  // well.
  auto folder = temp.path() / "cache" / "updates";
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  auto result = service().download(asset, folder, [&](std::int64_t received, std::int64_t expected) {
    reports.emplace_back(received, expected);
  });
  EXPECT_EQ(result.file, folder / asset.file);
  EXPECT_EQ(result.sha256, asset.sha256);
  EXPECT_EQ(readAll(result.file), bytes);
  // The release must be the only entry, which also proves that no partial file stayed behind.
  EXPECT_THAT(folderEntries(folder), ::testing::ElementsAre(asset.file));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(asset.size, asset.size));
  // Strictly rising counts mean that no report is repeated or out of order.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);

  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: everything for the owner, nothing
  // for others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdateServiceTest, FailedDownloadsLeaveNoPartialFileAndKeepTheEarlierOne) {
  const std::string bytes = releaseBytes(200000);
  std::string wrong = bytes;
  // XOR with a value other than zero always changes the byte, and the length stays at 200000, so
  // only the digest can reveal the difference.
  wrong[1234] = static_cast<char>(wrong[1234] ^ 0x5a);
  const std::string mismatch = "The download does not match the signed update. It was deleted.";
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
  };
  // A body of 199999 bytes ends normally and is found wrong only once it is complete, whereas byte
  // 200001 already breaks the promised size, hence the different messages.
  const std::vector<Case> cases = {
      {"one byte short", ok(bytes.substr(0, bytes.size() - 1)), mismatch},
      {"one byte long", ok(bytes + "x"), "The download is larger than expected."},
      {"wrong digest", ok(wrong), mismatch},
      {"not found", answered(404, "gone"), "Download failed (404)"},
      {"stalled", stalling(bytes, bytes.size() / 2), "The update server stopped sending."},
  };
  auto folder = temp.path() / "updates";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = serveRelease("", bytes);
    server.serve(std::string(kReleasePath) + "v1/" + asset.file, c.reply);
    std::filesystem::create_directories(folder);
    // Written anew for each case, so that every failure starts with an older release in place and
    // must leave it untouched.
    writeAll(folder / asset.file, "earlier verified release");
    std::int64_t mostReported = 0;
    try {
      quickService().download(asset, folder, [&](std::int64_t received, std::int64_t) {
        mostReported = std::max(mostReported, received);
      });
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // In the case that is one byte too long, the surplus must not show up in the progress either.
    EXPECT_LE(mostReported, asset.size);
    EXPECT_THAT(folderEntries(folder), ::testing::ElementsAre(asset.file));
    EXPECT_EQ(readAll(folder / asset.file), "earlier verified release");
  }
}

TEST_F(UpdateServiceTest, UntrustedLinkSendsNothingAndCreatesNothing) {
  const std::string bytes = releaseBytes(100);
  auto asset = serveRelease(bytes, bytes);
  // The right bytes are served at the untrusted address too, so size and digest would pass and
  // only the link can be the reason for refusal.
  server.serve("/elsewhere/corvadel.deb", ok(bytes));
  auto folder = temp.path() / "updates";
  for (const std::string& url :
       {server.url("/elsewhere/corvadel.deb"), "https://127.0.0.1" + std::string(kReleasePath) + "x.deb",
        server.url("/brisklane/corvadel-updates/releases/") + "corvadel.deb"}) {
    SCOPED_TRACE(url);
    auto untrusted = asset;
    untrusted.url = url;
    try {
      service().download(untrusted, folder, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const UpdateVerificationException& e) {
      EXPECT_STREQ(e.what(), "Update link is not trusted.");
    }
  }
  // No request and no folder means that the link is checked before anything else happens.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(UpdateServiceTest, PlantedLinkAtThePartialFileIsNotFollowed) {
  const std::string bytes = releaseBytes(5000);
  auto asset = serveRelease(bytes, bytes);
  auto folder = temp.path() / "updates";
  // The folder has to exist before the download so that the link can be placed in it under the
  // partial file's name.
  preparePrivateFolder(folder);
  auto victim = temp.path() / "victim";
  writeAll(victim, "must stay");
  std::filesystem::create_symlink(victim, folder / (asset.file + ".part"));

  auto result = service().download(asset, folder, nullptr);
  EXPECT_EQ(readAll(victim), "must stay");
  EXPECT_EQ(readAll(result.file), bytes);
  // Renaming a link moves the link itself, so a link kept at the partial name would turn up here
  // as the final file.
  EXPECT_FALSE(std::filesystem::is_symlink(result.file));
  EXPECT_THAT(folderEntries(folder), ::testing::ElementsAre(asset.file));
}

TEST_F(UpdateServiceTest, DownloadsFolderMustBeThisUsersOwn) {
  const std::string bytes = releaseBytes(100);
  auto asset = serveRelease(bytes, bytes);

  auto wide = temp.path() / "wide";
  std::filesystem::create_directory(wide);
  // Set in a separate step because the mode of a newly created directory is narrowed by the
  // process's umask.
  chmod(wide.c_str(), 0777);
  service().download(asset, wide, nullptr);
  struct stat info {};
  ASSERT_EQ(stat(wide.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto real = temp.path() / "real";
  std::filesystem::create_directory(real);
  auto link = temp.path() / "link";
  std::filesystem::create_directory_symlink(real, link);
  // The link is refused even though its target is a proper directory of this user, and the target
  // must stay empty.
  EXPECT_THROW(service().download(asset, link, nullptr), Error);
  EXPECT_TRUE(folderEntries(real).empty());

  auto file = temp.path() / "file";
  writeAll(file, "x");
  EXPECT_THROW(service().download(asset, file, nullptr), Error);

  auto foreign = temp.path() / "foreign";
  std::filesystem::create_directory(foreign);
  chmod(foreign.c_str(), 0777);
  // Giving a directory to another user normally needs root rights. Without them chown fails and
  // this part is skipped; the group argument of -1 leaves the group as it is.
  if (chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
    EXPECT_THROW(service().download(asset, foreign, nullptr), Error);
    EXPECT_TRUE(folderEntries(foreign).empty());
  }
}

TEST_F(UpdateServiceTest, TasksResumeOnTheExecutorWithResultsFailuresAndProgress) {
  ManualExecutor executor;
  // The executor is driven from this thread, so progress callbacks must arrive here although the
  // download itself runs on another.
  const auto loopThread = std::this_thread::get_id();

  serveManifest(signer.envelope(manifestPayload(69)));
  auto manifest = runUntilComplete(executor, check(executor, service(), 68, UpdateInstallKind::linuxDeb));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->build, 69);

  server.serve(kManifestPath, answered(503, ""));
  // The error is raised on the worker thread and must reach the awaiting side with its type
  // intact.
  EXPECT_THROW(runUntilComplete(executor, check(executor, service(), 68, UpdateInstallKind::linuxDeb)),
               UpdateTransferError);

  const std::string bytes = releaseBytes(400000);
  auto asset = serveRelease(bytes, bytes);
  std::vector<std::int64_t> reports;
  // A plain flag and vector are enough as long as the callbacks run on this thread, which is the
  // very thing the flag checks.
  bool offLoop = false;
  auto file = runUntilComplete(
      executor, download(executor, service(), asset, temp.path() / "updates",
                         [&](std::int64_t received, std::int64_t expected) {
                           offLoop = offLoop || std::this_thread::get_id() != loopThread;
                           EXPECT_EQ(expected, asset.size);
                           reports.push_back(received);
                         }));
  EXPECT_EQ(readAll(file.file), bytes);
  EXPECT_FALSE(offLoop);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), asset.size);  // the last report arrived before the task ended

  // A different file name keeps this failing download apart from the good file stored in the same
  // folder.
  auto tooLong = serveRelease(bytes + "x", bytes, "long.deb");
  try {
    runUntilComplete(executor, download(executor, service(), tooLong, temp.path() / "updates", nullptr));
    FAIL() << "accepted";
  } catch (const UpdateVerificationException& e) {
    EXPECT_STREQ(e.what(), "The download is larger than expected.");
  }
  // Waits for the worker threads to end before the executor and the fixture are destroyed.
  EXPECT_TRUE(waitForBackgroundThreads(5s));
}

TEST(UpdateDownloadsFolderTest, LiesInTheUsersCache) {
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  // The surrounding session may define this variable, which would take precedence over HOME.
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(defaultUpdateDownloadsFolder(), home.path() / ".cache" / "corvadel" / "updates");
  // setenv copies the text, so the temporary path may go away after the call.
  setenv("XDG_CACHE_HOME", (home.path() / "c").c_str(), 1);
  EXPECT_EQ(defaultUpdateDownloadsFolder(), home.path() / "c" / "corvadel" / "updates");
  // A relative value is ignored, as if the variable were unset, so the result doesn't depend on
  // the working directory.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(defaultUpdateDownloadsFolder(), home.path() / ".cache" / "corvadel" / "updates");
}

}  // namespace
}  // namespace corvadel::update
