// A child for the tests of ChildProcess, ParentPipe and SharedMemory, built from the same sources
// the plugin uses. What it does is chosen by its arguments:
//   echo                    reads frames (4-byte little-endian length, then the bytes) and writes
//                           each back, until its input ends
//   exit CODE               exits with CODE
//   crash                   writes through a bad pointer (SIGSEGV, an access violation)
//   hang                    sleeps for ever
//   hang-with-parent PID    asks to end with parent PID (exits kParentAlreadyGone when it has
//                           already gone), writes the frame "asked", hangs
//   parent-of-hang          starts "hang-with-parent" on itself and, once that child has asked,
//                           writes its id as a frame (decimal text), then hangs
//   grow                    waits for a frame, then allocates and touches 16 MiB at a time until an
//                           allocation fails, writes the MiB it held as a frame and exits kGrowStopped
//   arguments ...           writes its further arguments as one frame, each ended by '\n'
//   memory-limit            waits for a frame, then writes, as a frame, the memory limit the system
//                           holds it to
// (The two wait as the render helper does: a limit the parent sets once the child has started
// holds from the parent's first message on, not from the child's first instruction.)
//   descriptors             writes, as one frame, the descriptors it had open when it started
//   shared NAME BYTES       opens the block, checks the parent's pattern in it and writes its own
//                           (exits 0, kSharedRefused when the block does not open, kSharedWrong
//                           when the parent's bytes are not there)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "remote/child_process.h"
#include "remote/shared_memory.h"
#include "test_child_modes.h"
#include "test_frames.h"

using namespace quirra::remote;

namespace {

bool writeFrame(ParentPipe& pipe, const std::string& bytes) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint8_t header[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    return pipe.writeAll(header, sizeof header) && pipe.writeAll(bytes.data(), bytes.size());
}

[[noreturn]] void hangForEver() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Reads one frame and drops it; false when the input ends first.
bool awaitFrame(ParentPipe& pipe) {
    uint8_t header[4];
    if (!pipe.readExact(header, sizeof header)) return false;
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                          uint32_t(header[3]) << 24;
    std::vector<uint8_t> frame(std::min<uint32_t>(size, kLargestEchoFrame));
    return size <= kLargestEchoFrame && pipe.readExact(frame.data(), frame.size());
}

int echo(ParentPipe& pipe) {
    std::vector<uint8_t> frame;
    for (;;) {
        uint8_t header[4];
        if (!pipe.readExact(header, sizeof header)) return 0;
        const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                              uint32_t(header[3]) << 24;
        if (size > kLargestEchoFrame) return kEchoTooLarge;
        frame.resize(size);
        if (!pipe.readExact(frame.data(), size)) return kEchoCutShort;
        if (!pipe.writeAll(header, sizeof header) || !pipe.writeAll(frame.data(), size)) return kEchoCutShort;
    }
}

int grow(ParentPipe& pipe) {
    constexpr size_t kStep = size_t{16} << 20;
    std::vector<std::unique_ptr<char[]>> held;
    for (;;) {
        char* block = new (std::nothrow) char[kStep];
        if (block == nullptr) break;
        std::memset(block, 1, kStep);  // touched: counted as the child's wherever the system counts late
        held.emplace_back(block);
        if (held.size() >= kGrowMostSteps) return kGrowNeverStopped;
    }
    const size_t mebibytes = held.size() * (kStep >> 20);
    held.clear();
    writeFrame(pipe, std::to_string(mebibytes));
    return kGrowStopped;
}

// The descriptors open now, as "0 1 2 ..." (the listing's own left out).
std::string openDescriptors() {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        found.push_back(std::atoi(entry.path().filename().string().c_str()));
    // The iterator's own descriptor is the one that no longer names anything once it is closed.
    std::string text;
    for (int fd : found) {
        std::error_code gone;
        if (!std::filesystem::exists("/proc/self/fd/" + std::to_string(fd), gone)) continue;
        text += (text.empty() ? "" : " ") + std::to_string(fd);
    }
    return text;
}

int shared(const std::string& name, size_t bytes) {
    auto block = SharedMemory::open(name, bytes);
    if (block == nullptr) return kSharedRefused;
    for (size_t i = 0; i < bytes; ++i)
        if (block->data()[i] != parentPattern(i)) return kSharedWrong;
    for (size_t i = 0; i < bytes; ++i) block->data()[i] = childPattern(i);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Before the pipe is taken: that makes descriptors of its own.
    const std::string descriptors = mode == "descriptors" ? openDescriptors() : std::string();
    ParentPipe pipe = ParentPipe::take();
    std::printf("test child: %s\n", mode.c_str());  // must reach standard error, never the pipe
    std::fflush(stdout);

    if (mode == "echo") return echo(pipe);
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "crash") {
        volatile uintptr_t address = 8;
        *reinterpret_cast<volatile int*>(address) = 1;
        return kCrashSurvived;
    }
    if (mode == "hang") hangForEver();
    if (mode == "hang-with-parent" && argc > 2) {
        if (!endWithParent(std::atoll(argv[2]))) return kParentAlreadyGone;
        writeFrame(pipe, "asked");
        hangForEver();
    }
    if (mode == "parent-of-hang") {
        std::string error;
        auto child = ChildProcess::start(argv[0], {"hang-with-parent", std::to_string(ownProcessId())}, {}, error);
        if (child == nullptr) return kCouldNotStart;
        // Only once the child has asked to end with this process.
        if (receiveFrame(*child) != "asked") return kCouldNotStart;
        writeFrame(pipe, std::to_string(child->id()));
        hangForEver();
    }
    if (mode == "grow") return awaitFrame(pipe) ? grow(pipe) : kEchoCutShort;
    if (mode == "arguments") {
        std::string text;
        for (int i = 2; i < argc; ++i) text += std::string(argv[i]) + "\n";
        return writeFrame(pipe, text) ? 0 : kEchoCutShort;
    }
    if (mode == "memory-limit")
        return awaitFrame(pipe) && writeFrame(pipe, std::to_string(ownMemoryLimit())) ? 0 : kEchoCutShort;
    if (mode == "descriptors") return writeFrame(pipe, descriptors) ? 0 : kEchoCutShort;
    if (mode == "shared" && argc > 3) return shared(argv[2], std::strtoull(argv[3], nullptr, 10));
    return kUnknownMode;
}
