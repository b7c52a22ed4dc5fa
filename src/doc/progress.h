// A count of steps of work done, which long reads and renders advance as they go, so that whoever
// watches from outside can tell a slow job from a stuck one.
#pragma once

#include <atomic>
#include <cstdint>

namespace quirra {

// Advances the count. Any thread; costs one relaxed atomic add.
void noteProgress();
// Points the count at a counter of the caller's (one in memory another process watches, say);
// null goes back to the process's own.
void setProgressCounter(std::atomic<uint64_t>* counter);
uint64_t progressCount();

}  // namespace quirra
