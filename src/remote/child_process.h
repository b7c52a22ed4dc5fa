// A program of our own started beside the plugin, talked to over its standard input and output.
// One small implementation file per platform (child_process_posix.cpp, child_process_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quirra::remote {

struct ChildLimits {
    // The most memory the child may hold (address space on Linux, committed memory on Windows);
    // 0 for no limit.
    int64_t memoryBytes = 0;
};

// A started child. Destroying it kills the child and reaps it: no child outlives its owner, and
// none is left a zombie.
class ChildProcess {
public:
    // Starts the program at the full path (UTF-8; spaces and any letters allowed) with the
    // arguments, its standard input and output connected to this object and its standard error
    // the caller's. No other handle or descriptor of the caller is inherited. On Windows the
    // child is put, suspended, into a job that kills it when the caller's process ends and holds
    // it to the limits, and only then runs; on Linux the limits are set on the child (prlimit)
    // before start() returns, so before anything is sent to it, and the child itself asks to be
    // killed when its parent ends. Writing to a child that has gone never raises a signal in the
    // caller. Null, with the system's words in error, when the program cannot be started.
    // On Linux the request to be killed with the parent follows the thread that called start():
    // the child is killed when that thread ends, so start children from a thread that lives as
    // long as they should.
    static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                               const ChildLimits& limits, std::string& error);

    virtual ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes every byte to the child's input, waiting at most timeoutMs in all for room in the
    // pipe. False when the child has closed its input or is gone, or the time ran out (the pipe
    // then holds part of the bytes: the caller treats the child as broken).
    virtual bool send(const void* data, size_t size, int timeoutMs) = 0;
    // Waits at most timeoutMs (0: does not wait) for bytes from the child's output and reads what
    // is there, up to capacity. Returns the count read (> 0), 0 when nothing came in time, -1 when
    // the child closed its output or is gone.
    virtual long receive(void* data, size_t capacity, int timeoutMs) = 0;
    // Ends the child at once (SIGKILL, TerminateProcess) and reaps it. Safe to call again, and
    // from another thread while send() or receive() waits (they then return false and -1). A
    // child that does not end within two seconds of the kill (inside a system call that cannot
    // be interrupted, such as a read from a share that stopped answering) is not waited for: it
    // counts as ended and is reaped later where it can be.
    virtual void kill() = 0;
    // True while the child runs; reaps it once it has ended.
    virtual bool running() = 0;
    // How it ended, once it has: the exit status, or -signal on POSIX (-9 after kill(), on
    // Windows too); on Windows an exception's code reads negative (0xC0000005 as an int).
    // kStatusUnknown when the child ended on its own and the system kept no status for us (a
    // host that ignores SIGCHLD, or reaps every child). 0 while it runs.
    virtual int exitStatus() = 0;
    virtual int64_t id() const = 0;

    static constexpr int kStatusUnknown = -1000;

protected:
    ChildProcess() = default;
};

// The child's own side: its standard input and output, taken over once at the start of main so
// that nothing the libraries it runs print can mix with the messages (standard output then goes to
// standard error).
class ParentPipe {
public:
    // Takes over the standard input and output. Call once, first thing.
    static ParentPipe take();
    // Blocks until size bytes have been read; false when the input ends first or fails.
    bool readExact(void* data, size_t size);
    // Blocks until every byte is written; false when the parent is gone.
    bool writeAll(const void* data, size_t size);

private:
    intptr_t in_ = -1;
    intptr_t out_ = -1;
};

// In the child: asks the system to end this process when the parent process ends (Linux:
// PR_SET_PDEATHSIG, then a check that the parent given is still the parent; Windows: nothing to
// do, the parent's job does it). parentId is the id the parent passed; false when it has already
// gone, and the caller then exits.
bool endWithParent(int64_t parentId);

// In the child: holds this process to the memory limit (RLIMIT_AS on Linux; on Windows the
// parent's job does it, and this does nothing). True for 0 (no limit); false when the system
// refuses.
bool limitOwnMemory(int64_t bytes);

// The caller's own process id.
int64_t ownProcessId();

// The most memory the system lets this process hold, as ChildLimits::memoryBytes set it (Linux:
// the address-space limit; Windows: the process memory limit of its job); 0 for none.
int64_t ownMemoryLimit();

}  // namespace quirra::remote
