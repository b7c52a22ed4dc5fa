// Child processes and shared memory on a real (Wine) Windows: run by wine_remote.sh, which builds
// this program and the test child (tests/child) from the plugin's own sources and puts the child
// in a folder with spaces and letters beyond ASCII. Prints one line per failed check; the exit
// status is the number of failures.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "doc/text.h"
#include "remote/child_process.h"
#include "remote/shared_memory.h"
#include "test_child_modes.h"
#include "test_frames.h"

using namespace quirra;
using namespace quirra::remote;

namespace {

// Counted only on the main thread; the second thread in checkKill never calls check, so a plain
// int is enough.
int failures = 0;
// Held as UTF-8 and set by wmain before the first check runs, because every child start here
// builds on it.
std::string childProgram;

// A failure is counted and the run goes on, so a caller that cannot continue must return by
// itself. The flush keeps the line visible even if a later check hangs or crashes this process.
void check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    ++failures;
    std::printf("FAIL: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

// A failed start is already counted here with the system's error text, so callers that get null
// just return.
std::unique_ptr<ChildProcess> startChild(const std::vector<std::string>& arguments, ChildLimits limits = {}) {
    std::string error;
    auto child = ChildProcess::start(childProgram, arguments, limits, error);
    check(child != nullptr, "start the test child", error);
    return child;
}

// Polls every 5 ms and gives up after kFramePatienceMs, so a stuck child becomes a failed check
// instead of a hang. Call it before reading exitStatus().
bool ended(ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFramePatienceMs);
    while (child.running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void checkRoundTrip() {
    auto child = startChild({"echo"});
    if (child == nullptr) return;
    check(sendFrame(*child, "hello"), "send a frame");
    check(receiveFrame(*child) == "hello", "the first frame comes back whole (the child's printing is elsewhere)");
    std::string large(3 << 20, '\0');
    // i * 13 alone repeats every 256 bytes; adding i >> 10 shifts the pattern by one for each KiB.
    // Byte 0 is 0 and byte 1024 is 1, so a lost or swapped KiB shows up in the comparison.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + (i >> 10));
    check(sendFrame(*child, large) && receiveFrame(*child) == large, "3 MiB go there and back");
    auto exits = startChild({"exit", "9"});
    if (exits != nullptr) check(ended(*exits) && exits->exitStatus() == 9, "an exit code comes back");
    // Arguments with spaces, quotes and backslashes arrive as they were given.
    const std::vector<std::string> arguments = {"two words", "", "\"quoted\"", "ends in a backslash\\", "back\\slash \\\"and quote", "tab\there", "a\\\\b"};
    // The first argument picks the child's mode and is not part of the expected text. Each of the
    // others ends in a newline there, so the empty argument must come back as an empty line and
    // cannot vanish unnoticed.
    std::vector<std::string> asked = {"arguments"};
    asked.insert(asked.end(), arguments.begin(), arguments.end());
    auto echoes = startChild(asked);
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + "\n";
    if (echoes != nullptr) check(receiveFrame(*echoes) == expected, "arguments arrive as they were given");
}

void checkCrash() {
    auto child = startChild({"crash"});
    if (child == nullptr) return;
    char byte = 0;
    // receive gives -1 once the output has ended and 0 when nothing came in time, so a child that
    // merely stays silent would fail here.
    check(child->receive(&byte, 1, kFramePatienceMs) == -1, "a crashed child's output ends");
    check(ended(*child), "a crashed child ends (no dialog holds it)");
    const int status = child->exitStatus();
    // The Windows constant is the unsigned 0xC0000005; as an int it is -1073741819, the form
    // exitStatus() is compared in.
    check(status == static_cast<int>(EXCEPTION_ACCESS_VIOLATION), "a crash's status is the access violation",
          std::to_string(status));
    check(!child->send("x", 1, 1000), "a crashed child takes no more bytes");
}

void checkKill() {
    auto child = startChild({"hang"});
    if (child == nullptr) return;
    char byte = 0;
    check(child->receive(&byte, 1, 0) == 0, "nothing from a silent child at once");
    check(child->receive(&byte, 1, 200) == 0, "nothing from a silent child in time");
    // A small block could fit in a buffer and count as sent although nobody reads it; 16 MiB makes
    // that unlikely.
    std::string many(16 << 20, 'x');
    check(!child->send(many.data(), many.size(), 300), "a send to a child that reads nothing gives up");
    check(child->running(), "a hung child runs");
    // Kills from a second thread while this one is blocked in receive, so both calls work on the
    // same child at once.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child->kill();
    });
    // Running out of time would return 0, so -1 shows that the kill ended the wait.
    check(child->receive(&byte, 1, 10 * kFramePatienceMs) == -1, "a kill ends a waiting receive");
    // The thread holds child by reference and must finish before child goes away. After the join
    // kill() has returned, so the next check expects the end at once, without polling.
    killer.join();
    check(!child->running() && child->exitStatus() == -9, "a killed child has ended with -9",
          std::to_string(child->exitStatus()));
}

void checkSharedMemory() {
    // The odd 13 bytes leave the last page partly used: with 4 KiB pages, 1,048,589 bytes occupy
    // 1,052,672. A size only slightly too large would still fit in that page, hence the extra 1
    // MiB asked for further down.
    constexpr size_t kBytes = (size_t{1} << 20) + 13;
    auto block = SharedMemory::create(kBytes);
    check(block != nullptr, "create a block");
    if (block == nullptr) return;
    check(block->name().rfind("Local\\quirra-", 0) == 0, "a block's name is in the session's namespace", block->name());
    // Filled before the child starts, since it may read the block as soon as it runs.
    for (size_t i = 0; i < kBytes; ++i) block->data()[i] = parentPattern(i);
    auto child = startChild({"shared", block->name(), std::to_string(kBytes)});
    if (child == nullptr) return;
    // The child must have ended before its bytes are compared, or it could still be writing them.
    check(ended(*child) && child->exitStatus() == 0, "the child sees the block", std::to_string(child->exitStatus()));
    size_t wrong = 0;
    for (size_t i = 0; i < kBytes; ++i) wrong += block->data()[i] != childPattern(i);
    check(wrong == 0, "the child's bytes are seen here", std::to_string(wrong));

    // Past the section's last page.
    auto tooLarge = startChild({"shared", block->name(), std::to_string(kBytes + (1 << 20))});
    if (tooLarge != nullptr)
        check(ended(*tooLarge) && tooLarge->exitStatus() == kSharedRefused, "a size past the block is refused");
    // substr(6) cuts off "Local\". The block is still open here, so that name is refused for its
    // form and not because nothing exists behind it.
    for (const std::string& hostile : {std::string(), std::string("..\\x"), std::string("Global\\quirra-1-1-0123456789abcdef"),
                                       block->name().substr(6), block->name() + "\\x", std::string(5000, 'a')})
        check(SharedMemory::open(hostile, 16) == nullptr, "a name not made here is refused", hostile);
}

// Whether this system gives a job's limits back: Wine 8 accepts them and keeps none.
bool jobLimitsAreKept() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = SIZE_T{64} << 20;
    // Starts zeroed, so a query that succeeds without filling it in compares 0 with 64 MiB and
    // counts as not kept.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION back{};
    const bool kept = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) &&
                      QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &back, sizeof back, nullptr) &&
                      back.ProcessMemoryLimit == info.ProcessMemoryLimit;
    CloseHandle(job);
    return kept;
}

// The child's job holds the memory limit asked for. Where the system keeps no job limits (Wine)
// there is nothing to see, and the growing child of the Linux tests would not be stopped either.
void checkMemoryLimit() {
    if (!jobLimitsAreKept()) {
        std::printf("NOTE: this system keeps no job limits: the memory limit is not checked\n");
        return;
    }
    // The child answers in decimal text: "0" for the first round, "268435456" for the second.
    for (int64_t limit : {int64_t{0}, int64_t{256} << 20}) {
        auto child = startChild({"memory-limit"}, ChildLimits{limit});
        if (child == nullptr) return;
        check(sendFrame(*child, "go"), "send a frame");
        const std::string seen = receiveFrame(*child);
        check(seen == std::to_string(limit), "the child's job holds the memory limit asked for",
              std::to_string(limit) + " asked, " + seen + " seen");
    }
}

void checkMissingProgram() {
    std::string error;
    // Calls start directly because startChild would count the expected null as a failure.
    auto child = ChildProcess::start(childProgram + ".missing.exe", {}, {}, error);
    check(child == nullptr && !error.empty(), "a missing program is refused with the system's words");
}

}  // namespace

// Wide arguments keep letters in the child's path that the ANSI code page might not hold.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::printf("usage: remote_check.exe TEST_CHILD\n");
        return 1;
    }
    childProgram = wideToUtf8(argv[1]);
    checkRoundTrip();
    checkCrash();
    checkKill();
    checkSharedMemory();
    checkMemoryLimit();
    checkMissingProgram();
    std::printf("OK: %d failure(s)\n", failures);
    return failures;
}
