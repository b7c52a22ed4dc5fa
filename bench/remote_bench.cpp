// The cost of a process boundary, with the test child (tests/child) as the other side:
//
//  1. Start: from ChildProcess::start to the first reply of a child that echoes, then its end.
//  2. A picture's worth of bytes (8 MiB, 2 megapixels RGBA) there and back through the pipe,
//     against copying the same bytes twice in this process.
//  3. The same bytes through shared memory: a child started with the block's name checks the
//     parent's bytes and writes its own, against this process doing the same reads and writes
//     on its own memory plus the start of row 1.
//
// Medians over the runs. A benchmark reports: the exit code is 0 whether or not it is fast.
//
//   quirra_remote_bench [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "remote/child_process.h"
#include "remote/shared_memory.h"
#include "test_child_modes.h"
#include "test_frames.h"

namespace {

using namespace quirra::remote;
using Clock = std::chrono::steady_clock;
using quirra::benchsupport::median;

constexpr size_t kBytes = size_t{8} << 20;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
    std::string error;
    auto child = ChildProcess::start(QUIRRA_TEST_CHILD, arguments, {}, error);
    if (child == nullptr) std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
    return child;
}

bool waitForEnd(ChildProcess& child) {
    const auto start = Clock::now();
    while (child.running())
        if (msSince(start) > kFramePatienceMs) return false;
    return true;
}

void row(const char* what, double ms, double referenceMs) {
    if (referenceMs > 0)
        std::printf("%-44s %9.3f ms   reference %9.3f ms   ratio %6.2f\n", what, ms, referenceMs, ms / referenceMs);
    else
        std::printf("%-44s %9.3f ms\n", what, ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> starts, pipeTrips, copies, shared, sharedLocal;
    std::string bytes(kBytes, '\0');
    for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 10));
    std::string back(kBytes, '\0');

    for (int run = 0; run < runs; ++run) {
        auto begin = Clock::now();
        auto child = start({"echo"});
        if (child == nullptr || !sendFrame(*child, "x") || receiveFrame(*child) != "x") return 0;
        starts.push_back(msSince(begin));

        begin = Clock::now();
        if (!sendFrame(*child, bytes) || receiveFrame(*child) != bytes) return 0;
        pipeTrips.push_back(msSince(begin));
        child.reset();

        begin = Clock::now();
        std::memcpy(back.data(), bytes.data(), kBytes);
        std::memcpy(bytes.data(), back.data(), kBytes);
        copies.push_back(msSince(begin));

        auto block = SharedMemory::create(kBytes);
        if (block == nullptr) return 0;
        for (size_t i = 0; i < kBytes; ++i) block->data()[i] = parentPattern(i);
        begin = Clock::now();
        auto opener = start({"shared", block->name(), std::to_string(kBytes)});
        if (opener == nullptr || !waitForEnd(*opener) || opener->exitStatus() != 0) return 0;
        shared.push_back(msSince(begin));

        // The same checks and writes here, on memory of this process's own.
        std::vector<uint8_t> local(block->data(), block->data() + kBytes);
        for (size_t i = 0; i < kBytes; ++i) local[i] = parentPattern(i);
        begin = Clock::now();
        size_t wrong = 0;
        for (size_t i = 0; i < kBytes; ++i) wrong += local[i] != parentPattern(i);
        for (size_t i = 0; i < kBytes; ++i) local[i] = childPattern(i);
        sharedLocal.push_back(msSince(begin) + median(starts));
        if (wrong != 0 || local[kBytes - 1] != block->data()[kBytes - 1]) return 0;
    }

    std::printf("remote_bench: medians of %d runs\n", runs);
    row("start a child, first reply", median(starts), 0);
    row("8 MiB there and back through the pipe", median(pipeTrips), median(copies));
    row("8 MiB through shared memory (with a start)", median(shared), median(sharedLocal));
    return 0;
}
