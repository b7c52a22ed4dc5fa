// Child processes and shared memory with real processes: the test child (tests/child) started
// through ChildProcess, talking over its pipe, crashing, hanging, growing and opening blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "remote/child_process.h"
#include "remote/shared_memory.h"
#include "test_child_modes.h"
#include "test_frames.h"

namespace quirra::remote {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bound on how long these tests wait for something that should happen. Waits built on it
// return as soon as the awaited thing arrives, so a large value costs time only in a failing run.
constexpr int kPatienceMs = kFramePatienceMs;
constexpr auto kPatience = std::chrono::milliseconds(kPatienceMs);

// A failed start is recorded here, but EXPECT does not leave the test and null still comes back,
// so the caller must ASSERT on the result before using it.
std::unique_ptr<ChildProcess> startChild(const std::vector<std::string>& arguments, ChildLimits limits = {},
                                         const std::string& program = QUIRRA_TEST_CHILD) {
    std::string error;
    auto child = ChildProcess::start(program, arguments, limits, error);
    EXPECT_NE(child, nullptr) << error;
    return child;
}

// Tries the condition before the first sleep, then about every 5 ms, and gives false once the
// deadline has passed. It is not called again after returning true, so a condition with a side
// effect, such as reaping a process, succeeds once.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool ended(ChildProcess& child) {
    return waitUntil([&] { return !child.running(); });
}

// True once the process is gone or only a zombie (then its new parent reaps it, or does not: a
// container's first process may not, which is no fault of ours).
bool processGone(int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The line reads as the id, the name in brackets, then the state letter. The name may itself
    // hold a closing bracket, so the last one counts: in "12 (a) b) Z 1" it is at index 8, and the
    // state at index 10.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
    TempFolder() {
        // mkdtemp writes the final name over the X's, so it needs a buffer it can change. On
        // failure path stays empty, which the test using the folder must check.
        std::string pattern = (fs::temp_directory_path() / "quirra-child-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(ChildProcess, FramesGoBothWaysWholeUpToEightMebibytes) {
    auto child = startChild({"echo"});
    ASSERT_NE(child, nullptr);
    EXPECT_GT(child->id(), 0);
    // The child prints to its standard output first: that must land on standard error, so the
    // first reply is exactly the first frame.
    ASSERT_TRUE(sendFrame(*child, "hello"));
    EXPECT_EQ(receiveFrame(*child), "hello");

    std::mt19937 random(26);
    // An empty frame, the smallest one, one byte more than the 65536 a Linux pipe holds by
    // default, and 8 MiB. The last two cannot pass through the pipe in one piece, so both ends
    // must carry on after partial transfers.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65537}, size_t{8} << 20}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        ASSERT_TRUE(sendFrame(*child, bytes)) << size;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
        // random bytes.
        EXPECT_TRUE(receiveFrame(*child) == bytes) << size;
    }
    EXPECT_TRUE(child->running());
    // A running child also reads as 0, so the status means something only once running() is false.
    EXPECT_EQ(child->exitStatus(), 0);
}

TEST(ChildProcess, ArgumentsArriveAsTheyWereGiven) {
    const std::vector<std::string> arguments = {"two words", "", "\"quoted\"", "ends in a backslash\\", "back\\slash \\\"and quote", "tab\there", "a\\\\b"};
    std::vector<std::string> asked = {"arguments"};
    asked.insert(asked.end(), arguments.begin(), arguments.end());
    auto child = startChild(asked);
    ASSERT_NE(child, nullptr);
    std::string expected;
    // The child ends each argument with a newline, so the empty one shows as a blank line instead
    // of vanishing. An argument holding a newline would make the reply ambiguous.
    for (const std::string& argument : arguments) expected += argument + "\n";
    EXPECT_EQ(receiveFrame(*child), expected);
}

TEST(ChildProcess, AnEndedChildGivesItsStatusAndWritesToItFailWithoutASignal) {
    // 255 is the largest code a process can exit with here, as the wait status keeps eight bits of
    // it.
    for (int code : {0, 7, 255}) {
        auto child = startChild({"exit", std::to_string(code)});
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(ended(*child)) << code;
        EXPECT_EQ(child->exitStatus(), code);
        char byte = 0;
        EXPECT_EQ(child->receive(&byte, 1, 0), -1) << code;
        // SIGPIPE is at its default here: a signal would end this test's process.
        const std::string bytes(1 << 20, 'x');
        EXPECT_FALSE(child->send(bytes.data(), bytes.size(), 1000)) << code;
    }
}

TEST(ChildProcess, ACrashIsSeenAsTheEndOfTheOutputAndANegativeStatus) {
    auto child = startChild({"crash"});
    ASSERT_NE(child, nullptr);
    char byte = 0;
    // Received before waiting for the end: the closing of the pipe must by itself wake the reader
    // with -1, well before the timeout, which would give 0.
    EXPECT_EQ(child->receive(&byte, 1, kPatienceMs), -1);
    ASSERT_TRUE(ended(*child));
    // A death by signal is the signal's number negated, so it cannot be confused with an exit code
    // from 0 to 255.
    EXPECT_EQ(child->exitStatus(), -SIGSEGV);
}

TEST(ChildProcess, AHungChildTimesOutThenIsKilledAndReaped) {
    auto child = startChild({"hang"});
    ASSERT_NE(child, nullptr);
    char byte = 0;
    // Here 0 means that nothing came in time, at once for a timeout of 0 and after 100 ms below,
    // while -1 is kept for the end of the output.
    EXPECT_EQ(child->receive(&byte, 1, 0), 0);
    EXPECT_EQ(child->receive(&byte, 1, 100), 0);
    // It reads nothing: the pipe fills and the send gives up at its time.
    const std::string bytes(64 << 20, 'x');
    EXPECT_FALSE(child->send(bytes.data(), bytes.size(), 300));
    EXPECT_TRUE(child->running());

    // Kept for the look into /proc after the kill.
    const int64_t pid = child->id();
    child->kill();
    // Asked without waiting: kill() must have reaped the child by the time it returns, or the
    // /proc entry would still be there as well.
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exitStatus(), -SIGKILL);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the child is left a zombie";
    // A second kill must do nothing and leave the recorded status alone.
    child->kill();
    EXPECT_EQ(child->exitStatus(), -SIGKILL);
    EXPECT_EQ(child->receive(&byte, 1, 0), -1);
}

TEST(ChildProcess, AKillFromAnotherThreadEndsAWaitingReceive) {
    auto child = startChild({"hang"});
    ASSERT_NE(child, nullptr);
    // Starts at a value that is neither a timeout (0) nor the end (-1), so the final check cannot
    // pass on the initial value.
    std::atomic<long> received{1};
    std::atomic<bool> waiting{false};
    std::thread reader([&] {
        char byte = 0;
        waiting = true;
        // Ten times the usual patience, so the end comes from the kill and not from this timeout.
        received = child->receive(&byte, 1, 10 * kPatienceMs);
    });
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    child->kill();
    reader.join();
    EXPECT_EQ(received.load(), -1);
}

TEST(ChildProcess, TheMemoryLimitStopsAGrowingChild) {
    constexpr int64_t kLimit = int64_t{256} << 20;
    // The child answers with the limit it finds, in bytes: "0" for the first round and "268435456"
    // for 256 MiB.
    for (int64_t limit : {int64_t{0}, kLimit}) {
        auto child = startChild({"memory-limit"}, ChildLimits{limit});
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(sendFrame(*child, "go"));
        EXPECT_EQ(receiveFrame(*child), std::to_string(limit));
    }

    auto child = startChild({"grow"}, ChildLimits{kLimit});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(sendFrame(*child, "go"));
    const std::string held = receiveFrame(*child);
    ASSERT_TRUE(ended(*child));
    EXPECT_EQ(child->exitStatus(), kGrowStopped) << "held " << held << " MiB";
    // The child counts in MiB and the limit shifted by 20 is 256, so from 1 to 255 passes. A count
    // of 0 would mean it was stopped before it had grown at all.
    EXPECT_LT(std::atoll(held.c_str()), kLimit >> 20);
    EXPECT_GT(std::atoll(held.c_str()), 0);
}

TEST(ChildProcess, NothingButTheStandardStreamsIsInherited) {
    // Opened the careless way, as a library in a host might.
    const int file = open("/dev/null", O_RDONLY);
    // Neither open nor pipe is asked for close-on-exec, so a plain fork and exec would hand these
    // descriptors on and the child would list them after 0 1 2. They stay open until it has
    // answered.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_GE(file, 0);
    auto child = startChild({"descriptors"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(receiveFrame(*child), "0 1 2");
    close(file);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(ChildProcess, AChildEndsWhenItsParentDies) {
    // Orphans come to this process instead of the system's first one (which, in a container,
    // may end them itself): what ends the grandchild is then seen in its status.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto parent = startChild({"parent-of-hang"});
    ASSERT_NE(parent, nullptr);
    // The middle process sends the id of the child it started, as text.
    const pid_t grandchild = static_cast<pid_t>(std::atoll(receiveFrame(*parent).c_str()));
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(processGone(grandchild));
    parent->kill();
    int status = 0;
    // Until the middle process has died the grandchild is not ours, and waitpid gives -1, which
    // only means another try. Once handed over and dead, it is reaped here with its status.
    const bool reaped = waitUntil([&] { return waitpid(grandchild, &status, WNOHANG) == grandchild; });
    // A grandchild that outlived its parent would hang on after the test. This and the reset of
    // the subreaper setting come before the ASSERT, which may leave the function.
    if (!reaped) kill(grandchild, SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(reaped) << "pid " << grandchild << " outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(ChildProcess, AChildIsAskedToEndWithAParentThatHasAlreadyGone) {
    // Its parent is this process, not the id it is given.
    auto child = startChild({"hang-with-parent", "1"});
    ASSERT_NE(child, nullptr);
    // A child that missed the mismatch would hang, and this wait would run out.
    ASSERT_TRUE(ended(*child));
    EXPECT_EQ(child->exitStatus(), kParentAlreadyGone);
}

TEST(ChildProcess, ProgramsStartFromFoldersWithSpacesAndLettersBeyondAscii) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    // The bytes are two-byte and three-byte UTF-8 sequences, written as escapes so the source
    // file's encoding does not matter.
    const fs::path folder = temp.path / "Quirra caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F";
    fs::create_directories(folder);
    const fs::path program = folder / "test child \xC3\xA9";
    fs::copy_file(QUIRRA_TEST_CHILD, program);
    auto child = startChild({"echo"}, {}, program.string());
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(sendFrame(*child, "from a long way"));
    EXPECT_EQ(receiveFrame(*child), "from a long way");

    std::string error;
    // A program that is not there must make start() itself fail with a message, not yield a child
    // that ends at once.
    EXPECT_EQ(ChildProcess::start((folder / "missing").string(), {}, {}, error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(ChildProcess, AHostThatIgnoresSigchldStillSeesItsChildrenEnd) {
    // A guard object, so the old handling of SIGCHLD comes back even when an ASSERT leaves the
    // test early.
    struct IgnoredSigchld {
        IgnoredSigchld() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, &before);
        }
        ~IgnoredSigchld() { sigaction(SIGCHLD, &before, nullptr); }
        struct sigaction before {};
    } ignored;

    auto exits = startChild({"exit", "5"});
    ASSERT_NE(exits, nullptr);
    ASSERT_TRUE(ended(*exits));
    // With SIGCHLD ignored the system discards the status of an ended child, so the 5 is lost and
    // the end is reported without a made-up code.
    EXPECT_EQ(exits->exitStatus(), ChildProcess::kStatusUnknown);

    auto hangs = startChild({"hang"});
    ASSERT_NE(hangs, nullptr);
    hangs->kill();
    EXPECT_FALSE(hangs->running());
    // The system has no status to give here either, yet an end brought about by kill() must still
    // read as -SIGKILL.
    EXPECT_EQ(hangs->exitStatus(), -SIGKILL);
}

TEST(SharedMemory, ABlockIsSeenAcrossProcessesAndGoesWithItsCreator) {
    // 1048589 bytes, not a whole number of pages, so a size rounded up to pages would show.
    constexpr size_t kBytes = (size_t{1} << 20) + 13;
    auto block = SharedMemory::create(kBytes);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size(), kBytes);
    bool zeroed = true;
    for (size_t i = 0; i < kBytes; ++i) zeroed = zeroed && block->data()[i] == 0;
    EXPECT_TRUE(zeroed);
    for (size_t i = 0; i < kBytes; ++i) block->data()[i] = parentPattern(i);

    auto child = startChild({"shared", block->name(), std::to_string(kBytes)});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(ended(*child));
    ASSERT_EQ(child->exitStatus(), 0);
    size_t wrong = 0;
    // Read after the child has ended, so its writes are complete. Mismatches are summed to give
    // one failure instead of up to a million.
    for (size_t i = 0; i < kBytes; ++i) wrong += block->data()[i] != childPattern(i);
    EXPECT_EQ(wrong, 0u);

    // Bigger than the block, or a block that is not there: refused on the other side.
    struct Case {
        std::string name;
        size_t bytes;
    };
    // Changing only the last digit keeps the name in its proper form: one ending in 0 gets 1, any
    // other gets 0. The refusal is then for the missing block, not for the spelling.
    const std::string absent = block->name().substr(0, block->name().size() - 1) +
                               (block->name().back() == '0' ? "1" : "0");
    // One byte too many still fits in the block's last page, so mapping alone would not fail: the
    // real size has to be compared.
    for (const Case& c : {Case{block->name(), kBytes + 1}, Case{absent, 16}}) {
        auto refused = startChild({"shared", c.name, std::to_string(c.bytes)});
        ASSERT_NE(refused, nullptr);
        ASSERT_TRUE(ended(*refused));
        EXPECT_EQ(refused->exitStatus(), kSharedRefused) << c.name << " " << c.bytes;
    }

    auto again = SharedMemory::create(kBytes);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->name(), block->name());
    // Copied because the block is about to be destroyed. Opening it just before shows that the
    // name worked until then.
    const std::string name = block->name();
    EXPECT_NE(SharedMemory::open(name, kBytes), nullptr);
    block.reset();
    EXPECT_EQ(SharedMemory::open(name, 1), nullptr) << "the creator's name outlived it";
}

TEST(SharedMemory, NamesNotOfItsOwnFormAreRefusedEvenWhenTheyExist) {
    auto block = SharedMemory::create(4096);
    ASSERT_NE(block, nullptr);
    const std::string name = block->name();
    // Blocks the system would open under these names, made by hand.
    for (const char* made : {"/quirra-evil", "/quirra-1-2-0123456789ABCDEF"}) {
        // Without O_EXCL, a block left by an interrupted run is taken over instead of failing the
        // test.
        const int fd = shm_open(made, O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0) << made;
        ASSERT_EQ(ftruncate(fd, 4096), 0);
        // Closing the descriptor leaves the named block in place, so these names exist while
        // open() is asked for them.
        close(fd);
    }
    // Several entries are the real name with something added or removed. After the embedded zero
    // byte, a C string would end and match the real block.
    const std::string refused[] = {
        "",
        "../x",
        "/quirra-../x",
        "/quirra-evil",
        "/quirra-1-2-0123456789ABCDEF",  // upper-case digits are not what create() writes
        name.substr(1),                  // the system would read it as the same block
        name + std::string(1, '\0') + "x",
        name + "/x",
        name + "0",
        "/quirra-" + std::string(10000, '1') + "-1-0123456789abcdef",
    };
    for (const std::string& hostile : refused) EXPECT_EQ(SharedMemory::open(hostile, 16), nullptr) << hostile;
    // The same 16 bytes under the true name succeed, so the refusals above were not about size.
    EXPECT_NE(SharedMemory::open(name, 16), nullptr);
    EXPECT_EQ(SharedMemory::open(name, 0), nullptr);
    EXPECT_EQ(SharedMemory::create(0), nullptr);
    // Made by hand, so no SharedMemory object removes these two names.
    shm_unlink("/quirra-evil");
    shm_unlink("/quirra-1-2-0123456789ABCDEF");
}

}  // namespace
}  // namespace quirra::remote
