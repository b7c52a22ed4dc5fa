/*
 * Recycles big vectors through one process-wide list guarded by a mutex. takeKeptBuffer moves the
 * closest fit out of the list, takeBuffer falls back to a new allocation, and returnBuffer files a
 * vector again, so a buffer belongs either to the list or to its taker. Entries carry the time
 * they were returned, by which releaseUnusedBuffers drops idle ones.
 */
#include "pictures/pixel_buffers.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace quirra::pictures {

namespace {

struct Kept {
    std::vector<uint8_t> buffer;  // at its full size
    std::chrono::steady_clock::time_point since;
};

// Never destroyed: the render worker's thread may still use it while the process exits.
struct Pool {
    std::mutex mutex;
    std::vector<Kept> kept;
};
Pool& pool() {
    static Pool* const p = new Pool;
    return *p;
}

// The caller must hold the pool's mutex; locking here would deadlock those that already do.
size_t keptBytesLocked(const Pool& p) {
    size_t bytes = 0;
    for (const Kept& k : p.kept) bytes += k.buffer.size();
    return bytes;
}

}  // namespace

std::vector<uint8_t> takeKeptBuffer(size_t bytes) {
    std::vector<uint8_t> out;
    if (bytes >= kKeptBufferMinBytes) {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
            const size_t size = it->buffer.size();
            // The smallest fit wins, leaving larger buffers for larger requests. A request for 8
            // MB accepts 8 to 10 MB.
            if (size >= bytes && size <= bytes + bytes / 4 && (best == p.kept.end() || size < best->buffer.size()))
                best = it;
        }
        if (best != p.kept.end()) {
            out = std::move(best->buffer);
            p.kept.erase(best);
        }
    }
    out.resize(std::min(out.size(), bytes));  // smaller: the capacity stays, nothing is written
    return out;
}

std::vector<uint8_t> takeBuffer(size_t bytes, bool zeroed) {
    std::vector<uint8_t> out = takeKeptBuffer(bytes);
    // Empty means nothing fitted, as a kept buffer comes back with exactly bytes.
    if (out.empty()) {
        out.resize(bytes);  // new memory: zero already
        return out;
    }
    if (zeroed) std::fill(out.begin(), out.end(), uint8_t{0});
    return out;
}

void returnBuffer(std::vector<uint8_t>& buffer) {
    // Moved out first, so the caller's vector ends empty on every path. Being declared before the
    // lock, b is freed after the mutex is released when it is not kept.
    std::vector<uint8_t> b = std::move(buffer);
    buffer = std::vector<uint8_t>();
    if (b.size() < kKeptBufferMinBytes || b.size() > kKeptBufferBytes) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Smallest first: the first ones are dropped to make room.
    std::sort(p.kept.begin(), p.kept.end(),
              [](const Kept& x, const Kept& y) { return x.buffer.size() < y.buffer.size(); });
    size_t bytes = keptBytesLocked(p);
    // Never drops a buffer larger than the one coming in. With 2, 4, 8 and 16 MB kept, returning 8
    // MB drops the 2 and the 4, which brings the total to exactly 32 MB.
    while (!p.kept.empty() && (p.kept.size() >= kKeptBuffers || bytes + b.size() > kKeptBufferBytes) &&
           p.kept.front().buffer.size() <= b.size()) {
        bytes -= p.kept.front().buffer.size();
        p.kept.erase(p.kept.begin());
    }
    if (p.kept.size() >= kKeptBuffers || bytes + b.size() > kKeptBufferBytes) return;
    try {
        p.kept.push_back(Kept{std::move(b), std::chrono::steady_clock::now()});
    } catch (const std::bad_alloc&) {
    }
}

void releaseKeptBuffers() {
    // Declared before the lock so that it is destroyed after it: the memory is freed while other
    // threads can already use the pool.
    std::vector<Kept> all;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    all.swap(p.kept);
}

void releaseUnusedBuffers(double seconds) {
    const auto before = std::chrono::steady_clock::now() -
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.kept.erase(std::remove_if(p.kept.begin(), p.kept.end(), [&](const Kept& k) { return k.since < before; }),
                 p.kept.end());
}

size_t keptBufferBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return keptBytesLocked(p);
}

}  // namespace quirra::pictures
