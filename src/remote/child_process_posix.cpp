// A child process on POSIX: posix_spawn (a host with threads must not fork), one AF_UNIX stream
// socket pair whose child end is the child's standard input and output, poll for the time limits,
// waitpid for reaping.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "remote/child_process.h"

extern char** environ;

namespace quirra::remote {

namespace {

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Milliseconds left before deadline, never negative.
int remainingMs(int64_t deadline) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for events on fd until the deadline; the events seen, 0 when the time ran out, -1 on an
// error of poll itself. Interruptions by signals wait again for the time that is left.
int waitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, remainingMs(deadline));
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// A copy of fd at 3 or above, close-on-exec; closes fd. -1 on failure (fd closed too).
int aboveStandardStreams(int fd) {
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// A descriptor for the process, so that signals can never reach another process that got the
// same id after ours was reaped by someone else (a host whose SIGCHLD is SIG_IGN, or one that
// reaps every child). -1 where the kernel has none (before Linux 5.3).
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

std::string systemWords(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, int pipe) : pid_(pid), pipe_(pipe), processFd_(openProcessDescriptor(pid)) {}

    ~PosixChild() override {
        kill();
        if (unreaped_) {
            int status = 0;
            waitpid(pid_, &status, WNOHANG);
        }
        close(pipe_);
        if (processFd_ >= 0) close(processFd_);
    }

    bool send(const void* data, size_t size, int timeoutMs) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
        while (size > 0) {
            // MSG_NOSIGNAL: a child gone gives EPIPE here instead of SIGPIPE in the host.
            const ssize_t n = ::send(pipe_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const int events = waitFor(pipe_, POLLOUT, deadline);
            if (events <= 0 || (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        }
        return true;
    }

    long receive(void* data, size_t capacity, int timeoutMs) override {
        if (capacity == 0) return 0;
        const int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            const ssize_t n = recv(pipe_, data, capacity, MSG_DONTWAIT);
            if (n > 0) return static_cast<long>(n);
            if (n == 0) return -1;  // the child's end is closed
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            const int events = waitFor(pipe_, POLLIN, deadline);
            if (events < 0 || (events & POLLNVAL) != 0) return -1;
            if (events == 0) return 0;
            // POLLIN or POLLHUP: the next recv says which (data first, then the end).
        }
    }

    void kill() override {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        signal(SIGKILL);
        // Wakes a send or receive waiting on another thread; the descriptor stays ours.
        shutdown(pipe_, SHUT_RDWR);
        // A child killed ends within moments, unless it is inside a system call that cannot be
        // interrupted (a read from a share that stopped answering): that one is not waited for.
        const int64_t deadline = nowMs() + kKillWaitMs;
        for (;;) {
            reap(WNOHANG);
            if (ended_ || remainingMs(deadline) == 0) break;
            if (processFd_ >= 0) {
                waitFor(processFd_, POLLIN, nowMs() + 50);
            } else {
                const timespec pause{0, 1000000};
                nanosleep(&pause, nullptr);
            }
        }
        if (!ended_) {
            ended_ = true;
            unreaped_ = true;  // tried again by the destructor; else the system's once the host ends
            status_ = -SIGKILL;
        } else if (status_ == kStatusUnknown) {
            status_ = -SIGKILL;  // gone without a status after this kill
        }
    }

    bool running() override {
        std::lock_guard lock(mutex_);
        if (!ended_) reap(WNOHANG);
        return !ended_;
    }

    int exitStatus() override {
        std::lock_guard lock(mutex_);
        if (!ended_) reap(WNOHANG);
        return ended_ ? status_ : 0;
    }

    int64_t id() const override { return pid_; }

private:
    void signal(int number) {
#ifdef SYS_pidfd_send_signal
        if (processFd_ >= 0) {
            syscall(SYS_pidfd_send_signal, processFd_, number, nullptr, 0);
            return;
        }
#endif
        ::kill(pid_, number);
    }

    // waitpid with the options; records how the child ended once it has. ECHILD means the child
    // is gone without a status for us (the host ignores SIGCHLD, or something else reaped it).
    void reap(int options) {
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, options);
            if (got == pid_) {
                ended_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -SIGKILL;
                return;
            }
            if (got == 0) return;  // still running
            if (errno == EINTR) continue;
            ended_ = true;
            status_ = kStatusUnknown;
            return;
        }
    }

    static constexpr int kKillWaitMs = 2000;

    const pid_t pid_;
    const int pipe_;
    const int processFd_;
    std::mutex mutex_;
    bool ended_ = false;
    bool unreaped_ = false;
    int status_ = 0;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                  const ChildLimits& limits, std::string& error) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = systemWords("socketpair", errno);
        return nullptr;
    }
    // Both ends above 0, 1 and 2: a host that closed its standard input would otherwise get an
    // end at 0, which the dup2 below would leave close-on-exec.
    const int parentEnd = aboveStandardStreams(ends[0]);
    const int childEnd = aboveStandardStreams(ends[1]);
    if (parentEnd < 0 || childEnd < 0) {
        error = systemWords("fcntl", errno);
        if (parentEnd >= 0) close(parentEnd);
        if (childEnd >= 0) close(childEnd);
        return nullptr;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 0);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 1);
    // Nothing else of the host's: descriptors opened without O_CLOEXEC (by the host or a library
    // in it) are closed in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The host's signal mask and handlers are its own: the child starts with none blocked and
    // every signal at its default (SIGPIPE ignored by the host included).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(childEnd);
    if (spawned != 0) {
        close(parentEnd);
        error = systemWords(program.c_str(), spawned);
        return nullptr;
    }
    auto child = std::make_unique<PosixChild>(pid, parentEnd);

    if (limits.memoryBytes > 0) {
        const rlimit limit{static_cast<rlim_t>(limits.memoryBytes), static_cast<rlim_t>(limits.memoryBytes)};
        // ESRCH: the child has already ended, which the caller sees on its first exchange.
        // EPERM: a caller acting as another user than it is (seteuid) may not set it; a child of
        // ours then holds itself to it (limitOwnMemory) before it reads anything.
        if (prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0 && errno != ESRCH && errno != EPERM) {
            error = systemWords("prlimit", errno);
            return nullptr;  // the child is killed and reaped with its object
        }
    }
    return child;
}

ParentPipe ParentPipe::take() {
    ParentPipe pipe;
    pipe.in_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
    pipe.out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    // What the libraries print goes to standard error; what they read is nothing.
    dup2(2, 1);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, 0);
        close(nothing);
    }
    // A write to a parent gone is an error returned, not the end of the child.
    ::signal(SIGPIPE, SIG_IGN);
    return pipe;
}

namespace {

// Runs transfer (read or write) on fd until size bytes have gone; false when it ends first or fails.
template <typename Byte, typename Transfer>
bool transferAll(intptr_t fd, Byte* bytes, size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(static_cast<int>(fd), bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParentPipe::readExact(void* data, size_t size) {
    return transferAll(in_, static_cast<uint8_t*>(data), size, read);
}

bool ParentPipe::writeAll(const void* data, size_t size) {
    return transferAll(out_, static_cast<const uint8_t*>(data), size, write);
}

bool endWithParent(int64_t parentId) {
    // The signal comes when the thread that started this process ends, or its process; the
    // closed pipe ends the child's reads in every other case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request took hold: then this process has a new one.
    return getppid() == parentId;
}

bool limitOwnMemory(int64_t bytes) {
    if (bytes <= 0) return true;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

int64_t ownProcessId() { return getpid(); }

int64_t ownMemoryLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur > static_cast<rlim_t>(INT64_MAX) ? 0 : static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace quirra::remote
