#include "doc/progress.h"

namespace quirra {

namespace {
std::atomic<uint64_t> g_ownCount{0};
std::atomic<std::atomic<uint64_t>*> g_counter{&g_ownCount};
}  // namespace

void noteProgress() { g_counter.load(std::memory_order_relaxed)->fetch_add(1, std::memory_order_relaxed); }

void setProgressCounter(std::atomic<uint64_t>* counter) { g_counter.store(counter ? counter : &g_ownCount); }

uint64_t progressCount() { return g_counter.load()->load(std::memory_order_relaxed); }

}  // namespace quirra
