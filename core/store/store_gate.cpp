/*
 * Implements a readers-writer lock per store path, with all counts in one process-wide map under a
 * single mutex. Constructors wait until the counts for their key let them in; destructors take
 * their count back, drop an idle entry and wake all waiters. One condition variable serves every
 * path, so each waiter rechecks its own entry after a wake-up.
 */
#include "core/store/store_gate.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

namespace corvadel {
namespace {

struct GateState {
  int readers = 0;
  bool writer = false;
  int writersWaiting = 0;
  // A waiting writer counts as use; erasing the entry then would lose its place and let new
  // readers in.
  bool idle() const { return readers == 0 && !writer && writersWaiting == 0; }
};

struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, GateState> byPath;
};

Gates& gates() {
  static Gates* instance = new Gates();  // never destroyed: guards may run at exit
  return *instance;
}

std::string gateKey(const std::filesystem::path& storePath) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(storePath, error);
  // Falls back to a less resolved path instead of throwing, so a key always results.
  if (error) absolute = storePath;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) resolved = absolute.lexically_normal();
  return resolved.string();
}

void forgetIfIdle(Gates& all, const std::string& key) {
  auto found = all.byPath.find(key);
  if (found != all.byPath.end() && found->second.idle()) all.byPath.erase(found);
}

}  // namespace

StoreGate::Shared::Shared(const std::filesystem::path& storePath) : key_(gateKey(storePath)) {
  Gates& all = gates();
  std::unique_lock lock(all.mutex);
  all.changed.wait(lock, [&] {
    // Looked up anew on each check: a waiting reader is not counted, so a leaving writer may have
    // erased the entry, which then reappears with zero counts.
    const GateState& state = all.byPath[key_];
    return !state.writer && state.writersWaiting == 0;
  });
  ++all.byPath[key_].readers;
}

StoreGate::Shared::~Shared() {
  Gates& all = gates();
  {
    std::lock_guard lock(all.mutex);
    --all.byPath[key_].readers;
    forgetIfIdle(all, key_);
  }
  all.changed.notify_all();
}

StoreGate::Exclusive::Exclusive(const std::filesystem::path& storePath) : key_(gateKey(storePath)) {
  Gates& all = gates();
  std::unique_lock lock(all.mutex);
  ++all.byPath[key_].writersWaiting;
  all.changed.wait(lock, [&] {
    const GateState& state = all.byPath[key_];
    return !state.writer && state.readers == 0;
  });
  GateState& state = all.byPath[key_];
  --state.writersWaiting;
  state.writer = true;
}

StoreGate::Exclusive::~Exclusive() {
  Gates& all = gates();
  {
    std::lock_guard lock(all.mutex);
    all.byPath[key_].writer = false;
    forgetIfIdle(all, key_);
  }
  all.changed.notify_all();
}

StoreGate::Holders StoreGate::holders(const std::filesystem::path& storePath) {
  const std::string key = gateKey(storePath);
  Gates& all = gates();
  std::lock_guard lock(all.mutex);
  Holders result;
  auto found = all.byPath.find(key);
  if (found == all.byPath.end()) return result;
  result.shared = found->second.readers;
  result.exclusive = found->second.writer;
  result.exclusiveWaiting = found->second.writersWaiting;
  return result;
}

}  // namespace corvadel
