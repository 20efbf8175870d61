// Short pieces of work split over the processor's cores, for work a person
// waits on between two frames (a search typed key by key over thousands of
// notes). Helper threads are started once and kept for the process's life,
// so a call costs a wake-up, not a thread start.
#pragma once

#include <cstddef>
#include <functional>

namespace corvadel {

// Into how many ranges parallelRanges splits `count` items, each of at least
// `minRange` items (the last may hold fewer): 1 on a single core.
std::size_t parallelParts(std::size_t count, std::size_t minRange);

// Calls `work(begin, end, part)` once for each of the parallelParts(count,
// minRange) consecutive ranges of [0, count), part 0 first, on the calling
// thread and the helpers at once; returns when all have returned. Called
// from inside `work`, it runs its ranges on that thread alone. The first
// exception thrown by `work` is rethrown here; later ranges may not run.
void parallelRanges(std::size_t count, std::size_t minRange,
                    const std::function<void(std::size_t begin, std::size_t end, std::size_t part)>& work);

}  // namespace corvadel
