// A child process on Windows: two named pipes (one each way) whose parent ends use overlapped
// I/O for the time limits, the child ends passed as its standard input and output through an
// explicit handle list so nothing else is inherited, and a job object that holds the limits and
// kills the child when the job's one handle, the parent's, closes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "doc/platform.h"
#include "doc/text.h"
#include "remote/child_process.h"
#include "remote/system_random.h"

namespace quirra::remote {

namespace {

// The status a child killed by kill() ends with: -9 as an int, as on POSIX.
constexpr UINT kKilledStatus = static_cast<UINT>(-9);
constexpr DWORD kPipeBufferBytes = 64 * 1024;

std::string systemWords(const char* what, DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = std::string(what) + ": " + (text != nullptr ? wideToUtf8(text) : "error " + std::to_string(code));
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    return words;
}

// Closes a handle once, when the owner goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is empty or
// holds a space, tab or quote; backslashes doubled where a quote follows them.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// One direction of the pipe: the parent's overlapped end and the child's inheritable end.
struct PipePair {
    Handle parent;
    Handle child;
};

std::atomic<unsigned> pipesMade{0};

// inbound: the parent reads from it (the child's standard output); else the parent writes.
bool makePipe(bool inbound, PipePair& pair, std::string& error) {
    const uint64_t random = systemRandomBits();
    if (random == 0) {
        error = "no random bits from the system";
        return false;
    }
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\quirra-%lu-%u-%016llx", GetCurrentProcessId(), ++pipesMade,
                  static_cast<unsigned long long>(random));
    // One instance, made first by us, local clients only: no other process can be the other end.
    pair.parent = Handle(CreateNamedPipeW(
        name, (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferBytes,
        kPipeBufferBytes, 0, nullptr));
    if (!pair.parent) {
        error = systemWords("CreateNamedPipeW", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pair.child = Handle(CreateFileW(name, inbound ? GENERIC_WRITE : GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!pair.child) {
        error = systemWords("CreateFileW (pipe)", GetLastError());
        return false;
    }
    // Already connected by the open above; this only settles the parent end's state.
    OVERLAPPED connect{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    connect.hEvent = event.get();
    if (!ConnectNamedPipe(pair.parent.get(), &connect)) {
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_CONNECTED) return true;
        if (code == ERROR_IO_PENDING) {  // not connected after all: the request is not left running
            DWORD ignored = 0;
            CancelIoEx(pair.parent.get(), &connect);
            GetOverlappedResult(pair.parent.get(), &connect, &ignored, TRUE);
        }
        error = systemWords("ConnectNamedPipe", code);
        return false;
    }
    return true;
}

// An overlapped transfer on a pipe end, waited for at most timeoutMs. The bytes moved; -1 when
// the pipe is broken. On a timeout the request is cancelled and whatever it moved by then counts.
long transfer(HANDLE pipe, bool reading, void* data, DWORD size, int timeoutMs) {
    OVERLAPPED overlapped{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return -1;
    overlapped.hEvent = event.get();
    DWORD moved = 0;
    const BOOL done = reading ? ReadFile(pipe, data, size, &moved, &overlapped)
                              : WriteFile(pipe, data, size, &moved, &overlapped);
    if (!done) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) return -1;
        if (WaitForSingleObject(event.get(), timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) != WAIT_OBJECT_0)
            CancelIoEx(pipe, &overlapped);
        if (!GetOverlappedResult(pipe, &overlapped, &moved, TRUE)) {
            const DWORD result = GetLastError();
            if (result == ERROR_OPERATION_ABORTED) return static_cast<long>(moved);
            return -1;
        }
    }
    return static_cast<long>(moved);
}

class Win32Child final : public ChildProcess {
public:
    Win32Child(PROCESS_INFORMATION info, Handle job, Handle toChild, Handle fromChild)
        : process_(info.hProcess), job_(std::move(job)), toChild_(std::move(toChild)), fromChild_(std::move(fromChild)),
          id_(info.dwProcessId) {
        CloseHandle(info.hThread);
    }

    ~Win32Child() override { kill(); }

    bool send(const void* data, size_t size, int timeoutMs) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);
        while (size > 0) {
            if (killed_) return false;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline && timeoutMs > 0) return false;
            const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            const long n = transfer(toChild_.get(), false, const_cast<uint8_t*>(bytes), piece,
                                    static_cast<int>(deadline > now ? deadline - now : 0));
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    long receive(void* data, size_t capacity, int timeoutMs) override {
        if (capacity == 0) return 0;
        if (killed_) return -1;
        DWORD waiting = 0;
        if (!PeekNamedPipe(fromChild_.get(), nullptr, 0, nullptr, &waiting, nullptr)) return -1;  // broken
        if (waiting == 0 && timeoutMs <= 0) return 0;
        const DWORD piece = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
        const long n = transfer(fromChild_.get(), true, data, waiting > 0 && waiting < piece ? waiting : piece, timeoutMs);
        return n == 0 && killed_ ? -1 : n;  // cancelled by kill() on another thread
    }

    void kill() override {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        killed_ = true;
        TerminateProcess(process_.get(), kKilledStatus);
        // Wakes a transfer waiting on another thread.
        CancelIoEx(toChild_.get(), nullptr);
        CancelIoEx(fromChild_.get(), nullptr);
        WaitForSingleObject(process_.get(), 2000);
        ended_ = true;
        DWORD code = kKilledStatus;
        if (!GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) code = kKilledStatus;
        status_ = static_cast<int>(code);
    }

    bool running() override {
        std::lock_guard lock(mutex_);
        check();
        return !ended_;
    }

    int exitStatus() override {
        std::lock_guard lock(mutex_);
        check();
        return ended_ ? status_ : 0;
    }

    int64_t id() const override { return id_; }

private:
    void check() {
        if (ended_ || WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return;
        DWORD code = 0;
        ended_ = true;
        status_ = GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : kStatusUnknown;
    }

    Handle process_;
    Handle job_;  // not inheritable: closing it, or this process ending, ends the child
    Handle toChild_;
    Handle fromChild_;
    const DWORD id_;
    std::mutex mutex_;
    std::atomic<bool> killed_{false};
    bool ended_ = false;
    int status_ = 0;
};

Handle makeJob(const ChildLimits& limits, std::string& error) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        error = systemWords("CreateJobObjectW", GetLastError());
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (limits.memoryBytes > 0) {
        info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memoryBytes);
    }
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
        error = systemWords("SetInformationJobObject", GetLastError());
        return Handle();
    }
    return job;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                  const ChildLimits& limits, std::string& error) {
    const std::wstring application = fileSystemPath(program);
    if (application.empty()) {
        error = "not a path: " + program;
        return nullptr;
    }
    std::wstring commandLine;
    appendQuoted(commandLine, utf8ToWide(program));
    for (const std::string& argument : arguments) appendQuoted(commandLine, utf8ToWide(argument));

    PipePair input;   // parent writes, child reads
    PipePair output;  // child writes, parent reads
    if (!makePipe(false, input, error) || !makePipe(true, output, error)) return nullptr;

    // The caller's standard error, when it has one, as an inheritable copy for the child.
    Handle errorCopy;
    HANDLE ownError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copied = nullptr;
    if (ownError != nullptr && ownError != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), ownError, GetCurrentProcess(), &copied, 0, TRUE, DUPLICATE_SAME_ACCESS))
        errorCopy = Handle(copied);

    HANDLE inherited[3] = {input.child.get(), output.child.get(), errorCopy.get()};
    const DWORD inheritedCount = errorCopy ? 3 : 2;
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<uint8_t> attributeStore(attributeBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes)) {
        error = systemWords("InitializeProcThreadAttributeList", GetLastError());
        return nullptr;
    }
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
        error = systemWords("UpdateProcThreadAttribute", GetLastError());
        DeleteProcThreadAttributeList(attributes);
        return nullptr;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.child.get();
    startup.StartupInfo.hStdOutput = output.child.get();
    startup.StartupInfo.hStdError = errorCopy.get();
    startup.lpAttributeList = attributes;

    Handle job = makeJob(limits, error);
    if (!job) {
        DeleteProcThreadAttributeList(attributes);
        return nullptr;
    }
    PROCESS_INFORMATION info{};
    const BOOL created =
        CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        error = systemWords(program.c_str(), createError);
        return nullptr;
    }
    // Into the job while suspended: it runs no instruction outside the limits.
    const bool assigned = AssignProcessToJobObject(job.get(), info.hProcess) != 0;
    const DWORD assignError = GetLastError();
    const bool resumed = assigned && ResumeThread(info.hThread) != static_cast<DWORD>(-1);
    const DWORD resumeError = GetLastError();
    auto child = std::make_unique<Win32Child>(info, std::move(job), std::move(input.parent), std::move(output.parent));
    if (!resumed) {
        error = assigned ? systemWords("ResumeThread", resumeError) : systemWords("AssignProcessToJobObject", assignError);
        return nullptr;  // killed, still suspended, with its object
    }
    return child;
}

namespace {

// An exception nothing handled ends the process at once with the exception's code: no error
// report, no debugger, no dialog (the job's own rule does the same where the system keeps it).
LONG WINAPI endOnUnhandledException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ParentPipe ParentPipe::take() {
    // A crash ends the child without a dialog box for anyone to close.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endOnUnhandledException);
    ParentPipe pipe;
    HANDLE self = GetCurrentProcess();
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    // Private copies first: the C runtime's descriptors 0 and 1 close the originals below.
    if (DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &in, 0, FALSE, DUPLICATE_SAME_ACCESS))
        pipe.in_ = reinterpret_cast<intptr_t>(in);
    if (DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS))
        pipe.out_ = reinterpret_cast<intptr_t>(out);
    // What the libraries print goes to standard error (or nowhere without one); what they read
    // is nothing.
    const int nothingIn = _open("NUL", _O_RDONLY);
    if (nothingIn >= 0) {
        _dup2(nothingIn, 0);
        _close(nothingIn);
    }
    if (_dup2(2, 1) != 0) {
        const int nothingOut = _open("NUL", _O_WRONLY);
        if (nothingOut >= 0) {
            _dup2(nothingOut, 1);
            _close(nothingOut);
        }
    }
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    return pipe;
}

namespace {

// Runs transfer (ReadFile or WriteFile) on the handle until size bytes have gone; false when the
// pipe ends first or fails.
template <typename Byte, typename Transfer>
bool transferAll(intptr_t handle, Byte* bytes, size_t size, Transfer transfer) {
    while (size > 0) {
        DWORD n = 0;
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!transfer(reinterpret_cast<HANDLE>(handle), bytes, piece, &n, nullptr) || n == 0) return false;
        bytes += n;
        size -= n;
    }
    return true;
}

}  // namespace

bool ParentPipe::readExact(void* data, size_t size) {
    return transferAll(in_, static_cast<uint8_t*>(data), size, ReadFile);
}

bool ParentPipe::writeAll(const void* data, size_t size) {
    return transferAll(out_, static_cast<const uint8_t*>(data), size, WriteFile);
}

bool endWithParent(int64_t parentId) {
    // The parent's job ends this process with the parent; here only the check that it still runs.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parentId));
    if (parent == nullptr) return false;
    const bool running = WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
    CloseHandle(parent);
    return running;
}

// The parent's job holds the limit.
bool limitOwnMemory(int64_t) { return true; }

int64_t ownProcessId() { return GetCurrentProcessId(); }

int64_t ownMemoryLimit() {
    // Null: the job this process is in (nested jobs: the innermost).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info, nullptr)) return 0;
    if ((info.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) return 0;
    return static_cast<int64_t>(info.ProcessMemoryLimit);
}

}  // namespace quirra::remote
