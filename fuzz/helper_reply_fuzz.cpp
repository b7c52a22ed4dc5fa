// What a render helper sends the plugin, from a helper that is broken or hostile: the byte
// stream cut into frames as it arrives in pieces, and every frame read as each answer the plugin
// takes. Nothing it sends may make the plugin read out of bounds, allocate from a count it
// claims, or keep an answer that does not hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "remote/protocol.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkState(const quirra::remote::DocState& s) {
    const size_t n = s.sizes.size();
    require(s.fails.size() == n);
    require(s.names.empty() || (s.names.size() == n && s.versions.size() == n));
    for (int m : s.moves) require(m >= -1 && m < static_cast<int>(n));
    for (int a : s.arrivals) require(a >= 0 && a < static_cast<int>(n));
    require(s.cachedBytes >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra::remote;
    FrameBuffer frames;
    // Pieces of a size taken from the first byte, as a pipe hands them over.
    const size_t piece = size > 0 ? size_t(data[0] % 61) + 1 : 1;
    for (size_t at = size > 0 ? 1 : 0; at < size;) {
        const size_t n = std::min(piece, size - at);
        frames.append(data + at, n);
        at += n;
        for (;;) {
            Reply reply;
            const int got = frames.next(reply.header, reply.payload);
            if (got < 0) return 0;  // the plugin stops trusting the helper here
            if (got == 0) break;
            require(reply.header.length <= kMaxFrameBytes);
            OpenedAnswer opened;
            if (readOpened(reply, opened) && opened.hasDocument) checkState(opened.state);
            RefreshedAnswer refreshed;
            if (readRefreshed(reply, refreshed) && refreshed.changed) checkState(refreshed.state);
            RenderedAnswer rendered;
            if (readRendered(reply, rendered)) require(rendered.cachedBytes >= 0);
            ValueAnswer value;
            (void)readValue(reply, value);
            StampedAnswer stamped;
            if (readStamped(reply, stamped)) require(stamped.size >= -1);
            (void)readReady(reply);
        }
    }
    return 0;
}
