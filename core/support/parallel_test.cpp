/*
 * Checks how parallelRanges splits its items, which threads it uses and how it passes on
 * exceptions. Expected counts come from parallelParts and not from constants, so the tests hold on
 * any number of cores. Callbacks can run at once on several threads, so what they share is behind
 * a mutex or atomic.
 */
#include "core/support/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace corvadel {
namespace {

using Range = std::tuple<std::size_t, std::size_t, std::size_t>;  // begin, end, part

// Records the ranges of one call. They arrive in whatever order the threads finish, so they are
// sorted by part number before being returned.
std::vector<Range> rangesOf(std::size_t count, std::size_t minRange) {
  std::mutex lock;
  std::vector<Range> seen;
  parallelRanges(count, minRange, [&](std::size_t begin, std::size_t end, std::size_t part) {
    const std::lock_guard<std::mutex> locked(lock);
    seen.emplace_back(begin, end, part);
  });
  std::sort(seen.begin(), seen.end(), [](const Range& a, const Range& b) { return std::get<2>(a) < std::get<2>(b); });
  return seen;
}

TEST(ParallelRanges, CoverEveryItemOnceInConsecutiveRangesNumberedInOrder) {
  struct Case {
    std::size_t count;
    std::size_t minRange;
  };
  // Covers no items, counts just below, at and just above one minimum range, far more ranges than
  // cores, and a minimum of 0.
  for (const Case c : {Case{0, 10}, Case{1, 10}, Case{9, 10}, Case{10, 10}, Case{11, 10}, Case{15000, 500},
                       Case{15000, 1}, Case{7, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, ranges of " << c.minRange);
    const std::vector<Range> ranges = rangesOf(c.count, c.minRange);
    ASSERT_EQ(ranges.size(), parallelParts(c.count, c.minRange));
    std::size_t at = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto [begin, end, part] = ranges[i];
      EXPECT_EQ(part, i);
      EXPECT_EQ(begin, at);
      EXPECT_LE(begin, end);
      // Even splitting can go below the minimum but not below half of it: 11 items with a minimum
      // of 10 become ranges of 5 and 6. A lone range may be shorter still, as with 1 item, so it
      // is left out.
      if (ranges.size() > 1) {
        EXPECT_GE(end - begin, c.minRange / 2) << "no sliver ranges";
      }
      at = end;
    }
    // With each range starting where the last ended, reaching count proves full cover; for 0 items
    // the loop does not run and both are 0.
    EXPECT_EQ(at, c.count);
  }
  EXPECT_EQ(parallelParts(0, 10), 0u);
  EXPECT_EQ(parallelParts(10, 10), 1u) << "work for one range stays on the calling thread";
  EXPECT_LE(parallelParts(1'000'000, 1), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ParallelRanges, UsesOtherThreadsWhenThereAreCoresAndRunsNestedCallsInline) {
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> innerItems{0};
  std::set<std::thread::id> innerThreads;
  // Repeated because one short call could be over before a helper has woken up.
  for (int round = 0; round < 20; ++round) {
    parallelRanges(8000, 1000, [&](std::size_t, std::size_t, std::size_t) {
      {
        const std::lock_guard<std::mutex> locked(lock);
        threads.insert(std::this_thread::get_id());
      }
      const auto outer = std::this_thread::get_id();
      parallelRanges(100, 10, [&](std::size_t begin, std::size_t end, std::size_t) {
        // Atomic, because the outer ranges add to it from different threads.
        innerItems += static_cast<int>(end - begin);
        if (std::this_thread::get_id() != outer) {
          const std::lock_guard<std::mutex> locked(lock);
          innerThreads.insert(std::this_thread::get_id());
        }
      });
      // Keeps each range busy long enough for a helper to wake and claim another one.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }
  // Each outer range makes one inner call over 100 items, so every round adds 100 per outer part.
  EXPECT_EQ(innerItems.load(), 20 * static_cast<int>(parallelParts(8000, 1000)) * 100);
  EXPECT_TRUE(innerThreads.empty()) << "a call from inside a range runs on that range's thread";
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(threads.size(), 1u);
  }
}

TEST(ParallelRanges, RethrowsAFailureOfAnyRangeAndStaysUsable) {
  const std::size_t parts = parallelParts(4000, 500);
  // Lets each part fail in turn, so the exception is tried from the first range, the last and
  // those between.
  for (std::size_t failing = 0; failing < parts; ++failing) {
    EXPECT_THROW(parallelRanges(4000, 500,
                                [&](std::size_t, std::size_t, std::size_t part) {
                                  if (part == failing) throw std::runtime_error("range failed");
                                }),
                 std::runtime_error);
  }
  // A complete run afterwards shows that the failed calls left no job or flag behind that would
  // stop later ones.
  EXPECT_EQ(rangesOf(4000, 500).size(), parts);
}

}  // namespace
}  // namespace corvadel
