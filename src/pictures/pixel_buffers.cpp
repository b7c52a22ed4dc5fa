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

std::mutex g_mutex;
std::vector<Kept> g_kept;

size_t keptBytesLocked() {
    size_t bytes = 0;
    for (const Kept& k : g_kept) bytes += k.buffer.size();
    return bytes;
}

}  // namespace

std::vector<uint8_t> takeKeptBuffer(size_t bytes) {
    std::vector<uint8_t> out;
    if (bytes >= kKeptBufferMinBytes) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto best = g_kept.end();
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
            const size_t size = it->buffer.size();
            if (size >= bytes && size <= bytes + bytes / 4 && (best == g_kept.end() || size < best->buffer.size()))
                best = it;
        }
        if (best != g_kept.end()) {
            out = std::move(best->buffer);
            g_kept.erase(best);
        }
    }
    out.resize(std::min(out.size(), bytes));  // smaller: the capacity stays, nothing is written
    return out;
}

std::vector<uint8_t> takeBuffer(size_t bytes, bool zeroed) {
    std::vector<uint8_t> out = takeKeptBuffer(bytes);
    if (out.empty()) {
        out.resize(bytes);  // new memory: zero already
        return out;
    }
    out.resize(bytes);  // smaller: the capacity stays, nothing is written
    if (zeroed) std::fill(out.begin(), out.end(), uint8_t{0});
    return out;
}

void returnBuffer(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> b = std::move(buffer);
    buffer = std::vector<uint8_t>();
    if (b.size() < kKeptBufferMinBytes || b.size() > kKeptBufferBytes) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Smallest first: the first ones are dropped to make room.
    std::sort(g_kept.begin(), g_kept.end(),
              [](const Kept& x, const Kept& y) { return x.buffer.size() < y.buffer.size(); });
    size_t bytes = keptBytesLocked();
    while (!g_kept.empty() && (g_kept.size() >= kKeptBuffers || bytes + b.size() > kKeptBufferBytes) &&
           g_kept.front().buffer.size() <= b.size()) {
        bytes -= g_kept.front().buffer.size();
        g_kept.erase(g_kept.begin());
    }
    if (g_kept.size() >= kKeptBuffers || bytes + b.size() > kKeptBufferBytes) return;
    try {
        g_kept.push_back(Kept{std::move(b), std::chrono::steady_clock::now()});
    } catch (const std::bad_alloc&) {
    }
}

void releaseKeptBuffers() {
    std::vector<Kept> all;
    std::lock_guard<std::mutex> lock(g_mutex);
    all.swap(g_kept);
}

void releaseUnusedBuffers(double seconds) {
    const auto before = std::chrono::steady_clock::now() -
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept.erase(std::remove_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.since < before; }),
                 g_kept.end());
}

size_t keptBufferBytes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return keptBytesLocked();
}

}  // namespace quirra::pictures
