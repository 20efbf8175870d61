// What the benchmarks read of their own process: its memory and the calling
// thread's processor time; and an idle wait that lets GTK finish drawing and
// freeing.
#pragma once

#include <glib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace corvadel::bench {

struct ProcessMemory {
  long vmRssKiB = 0;
  long rssAnonKiB = 0;
  long pssKiB = 0;
};

// The number after `key` on its line of a /proc file, -1 when absent.
inline long procFieldKiB(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

inline ProcessMemory processMemoryNow() {
  return {procFieldKiB("/proc/self/status", "VmRSS:"), procFieldKiB("/proc/self/status", "RssAnon:"),
          procFieldKiB("/proc/self/smaps_rollup", "Pss:")};
}

// The calling thread's processor time so far, in milliseconds.
inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs the default main context for `span`.
inline void iterateFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

}  // namespace corvadel::bench
