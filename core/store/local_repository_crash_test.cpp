// A process saving notes is killed at random moments; the file must stay
// sound and keep every save the process saw committed.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/store/local_repository.h"
#include "testing/core/local_repository_test_helpers.h"

namespace corvadel {
namespace {

using namespace testing_store;

constexpr int kKills = 60;
constexpr int kNotes = 12;

// The child: saves notes one after another, each through a repository opened
// for that save alone (half of them closing the way the worker does), and
// reports "<id> <revision>" on `out` once a save has returned.
[[noreturn]] void saveForever(const std::filesystem::path& path, int out, unsigned seed) {
  try {
    std::mt19937 random(seed);
    for (std::uint64_t k = 0;; ++k) {
      const std::string id = "note-" + std::to_string(random() % kNotes);
      LocalNoteRepository repo = LocalNoteRepository::open(path);
      const std::optional<LocalNote> stored = repo.load(id);
      const std::int64_t revision = stored ? stored->revision() : 0;
      const std::optional<std::int64_t> updatedAt = stored ? stored->updatedAt() : std::nullopt;
      const LocalNote next(id, "Title " + std::to_string(k),
                           textDocument(std::string(200 + random() % 3000, 'x')), revision, updatedAt);
      const LocalNote saved = repo.save(next);
      if (k % 5 == 0) repo.addNoteAttachment(id, std::string(1 + random() % 20000, 'a'), "f.bin",
                                             "application/octet-stream");
      if (k % 2 == 0) {
        repo.closeKeepingLog();
      } else {
        repo.close();
      }
      const std::string line = id + " " + std::to_string(saved.revision()) + "\n";
      if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// What the child wrote up to its first complete line (waiting up to 10 s).
std::string readFirstLine(int fd) {
  std::string text;
  char c = 0;
  while (text.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) return text;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return text;
    if (n == 1) text.push_back(c);
  }
  return text;
}

TEST(LocalRepositoryCrashTest, KilledWritersLeaveASoundFileWithEveryReportedSave) {
  TempDir dir;
  const std::filesystem::path path = dir / "notes.db";
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, std::int64_t> reported;
  int reports = 0;

  for (int kill = 0; kill < kKills; ++kill) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      saveForever(path, pipeFds[1], seed + static_cast<unsigned>(kill));
    }
    ::close(pipeFds[1]);
    // Half of the kills land in the child's first save or before it, the
    // others at a random moment after its first committed save.
    std::string output;
    if (kill % 2 == 1) output = readFirstLine(pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own with " << status;
    std::istringstream lines(output + readAll(pipeFds[0]));
    ::close(pipeFds[0]);
    std::string id;
    std::int64_t revision = 0;
    while (lines >> id >> revision) {
      reported[id] = std::max(reported[id], revision);
      ++reports;
    }

    if (!std::filesystem::exists(path)) continue;  // killed before its first open
    {
      sql::Database db = sql::Database::open(path);
      sql::Statement check = db.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.step());
      ASSERT_EQ(check.columnText(0), "ok") << "after kill " << kill;
    }
    LocalNoteRepository repo = LocalNoteRepository::open(path);
    for (const auto& [noteId, committed] : reported) {
      const std::optional<LocalNote> stored = repo.load(noteId);
      ASSERT_TRUE(stored) << noteId << " after kill " << kill;
      ASSERT_GE(stored->revision(), committed) << noteId << " after kill " << kill;
    }
    ASSERT_NO_THROW(repo.listAttachmentNamesByNote());
    repo.close();
  }
  RecordProperty("reports", reports);
  // The kills must have landed among real work, not only before it.
  EXPECT_GE(reports, kKills / 2);
}

}  // namespace
}  // namespace corvadel
