// Frames as the test child reads and writes them (4-byte little-endian length, then the bytes),
// sent and received through a ChildProcess with generous time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "remote/child_process.h"

namespace quirra::remote {

constexpr int kFramePatienceMs = 60000;  // a loaded machine under a sanitizer is slow

inline bool sendFrame(ChildProcess& child, const std::string& bytes) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint8_t header[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    return child.send(header, sizeof header, kFramePatienceMs) &&
           child.send(bytes.data(), bytes.size(), kFramePatienceMs);
}

inline bool receiveExact(ChildProcess& child, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFramePatienceMs);
    while (size > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        const long n = child.receive(bytes, size, 1000);
        if (n < 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The next frame from the child; "<none>" when it ended or nothing came in time.
inline std::string receiveFrame(ChildProcess& child) {
    uint8_t header[4];
    if (!receiveExact(child, header, sizeof header)) return "<none>";
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                          uint32_t(header[3]) << 24;
    std::string bytes(size, '\0');
    if (!receiveExact(child, bytes.data(), size)) return "<none>";
    return bytes;
}

}  // namespace quirra::remote
