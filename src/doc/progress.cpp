/*
 * Counts progress steps in a swappable atomic counter and passes work names to an optional
 * watcher, without locks.
 */
#include "doc/progress.h"

namespace quirra {

namespace {
std::atomic<uint64_t> g_ownCount{0};
std::atomic<std::atomic<uint64_t>*> g_counter{&g_ownCount};
}  // namespace

void noteProgress() { g_counter.load(std::memory_order_relaxed)->fetch_add(1, std::memory_order_relaxed); }

// Null restores the built-in counter, so g_counter is never null; counts don't carry over.
void setProgressCounter(std::atomic<uint64_t>* counter) { g_counter.store(counter ? counter : &g_ownCount); }

uint64_t progressCount() { return g_counter.load()->load(std::memory_order_relaxed); }

namespace {
std::atomic<WorkWatcher> g_watcher{nullptr};
}  // namespace

void noteWorkOn(const std::string& name) {
    // One load serves test and call, so a concurrent reset to null cannot slip between.
    if (WorkWatcher w = g_watcher.load(std::memory_order_relaxed)) w(name);
}

void setWorkWatcher(WorkWatcher watcher) { g_watcher.store(watcher); }

}  // namespace quirra
