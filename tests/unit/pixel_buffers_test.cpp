// The kept pixel buffers: reuse of the same memory, zeroing on request, and the limits on what
// is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pictures/pixel_buffers.h"

namespace quirra {
namespace {

using namespace pictures;

TEST(PixelBuffers, ReturnedBuffersAreHandedOutAgainWithinTheLimits) {
    releaseKeptBuffers();
    const size_t mib = size_t{1} << 20;

    // A returned buffer comes back for a request of its size or a little less, with its memory.
    std::vector<uint8_t> a = takeBuffer(4 * mib, false);
    a[123] = 7;
    const uint8_t* memory = a.data();
    returnBuffer(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(keptBufferBytes(), 4 * mib);
    std::vector<uint8_t> again = takeBuffer(4 * mib - 4096, true);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(again.size(), 4 * mib - 4096);
    EXPECT_EQ(again[123], 0);  // zeroed as asked
    EXPECT_EQ(keptBufferBytes(), 0u);
    returnBuffer(again);

    // Not for a request far smaller than it, nor one larger.
    std::vector<uint8_t> small = takeBuffer(2 * mib, false);
    EXPECT_NE(small.data(), memory);
    std::vector<uint8_t> large = takeBuffer(5 * mib, false);
    EXPECT_NE(large.data(), memory);
    EXPECT_EQ(keptBufferBytes(), 4 * mib - 4096);

    // Small buffers and buffers beyond the limit are freed; at most kKeptBuffers are kept, the
    // smallest dropped first, within kKeptBufferBytes.
    std::vector<uint8_t> tiny(kKeptBufferMinBytes - 1);
    returnBuffer(tiny);
    std::vector<uint8_t> huge(kKeptBufferBytes + 1);
    returnBuffer(huge);
    EXPECT_EQ(keptBufferBytes(), 4 * mib - 4096);
    returnBuffer(small);
    returnBuffer(large);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> b(8 * mib);
        returnBuffer(b);
    }
    EXPECT_EQ(keptBufferBytes(), 5 * mib + 3 * 8 * mib);  // 2 and 4 MiB dropped for the 8s
    std::vector<uint8_t> most(kKeptBufferBytes);
    returnBuffer(most);
    EXPECT_EQ(keptBufferBytes(), kKeptBufferBytes);

    // Only buffers unused for longer than the time given are freed by the worker's sweep.
    releaseUnusedBuffers(60.0);
    EXPECT_EQ(keptBufferBytes(), kKeptBufferBytes);
    releaseUnusedBuffers(0.0);
    EXPECT_EQ(keptBufferBytes(), 0u);
}

}  // namespace
}  // namespace quirra
