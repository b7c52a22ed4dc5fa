// POSIX services: paths are UTF-8 bytes handed to the system as they are.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "doc/platform.h"
#include "doc/text.h"

namespace quirra {

namespace {

// Name the dynamic loader knows the library holding this code by; empty for the main program
// (code linked into an executable) or when the loader cannot tell.
std::string ownLibraryName() {
    Dl_info info{};
    void* extra = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ownLibraryName), &info, &extra, RTLD_DL_LINKMAP) == 0) return {};
    const auto* map = static_cast<const link_map*>(extra);
    if (map == nullptr || map->l_name == nullptr) return {};
    return map->l_name;  // empty for the main program
}

// Absolute name of the file mapped at an address, from the kernel's table of this process's
// mappings; empty when it cannot be read.
std::string mappedFileAt(const void* address) {
    FILE* maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) return {};
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::string result;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, maps) > 0) {
        // begin-end perms offset dev inode [path]
        unsigned long long begin = 0, end = 0;
        int pathStart = 0;
        if (sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &begin, &end, &pathStart) < 2 || pathStart == 0) continue;
        if (where < begin || where >= end) continue;
        result = line + pathStart;
        while (!result.empty() && result.back() == '\n') result.pop_back();
        break;
    }
    free(line);
    fclose(maps);
    if (result.empty() || result[0] != '/') return {};
    return result;
}

bool statPath(const std::string& path, struct stat& st) { return !path.empty() && stat(path.c_str(), &st) == 0; }

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t decodeUtf8(const std::string& text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Normal priority is the process's own nice value (that of its main thread).
int processNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return (nice == -1 && errno != 0) ? 0 : nice;
}

void setOwnNice(int value) {
    // On Linux the "process" of PRIO_PROCESS with a thread id is that one thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), value);
}

}  // namespace

// UTF-8 to UTF-32 wide text. File names here are UTF-8 already, so there is no code page to
// fall back on: a byte that does not belong to a well-formed sequence stands for itself
// (read as Latin-1), which keeps text typed in a Western code page legible.
std::wstring utf8ToWide(const std::string& text) {
    std::wstring out;
    if (text.empty()) return out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = decodeUtf8(text, i, code);
        if (length == 0) {
            out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out += static_cast<wchar_t>(code);
            i += length;
        }
    }
    return out;
}

// Characters that are not Unicode scalar values become U+FFFD.
std::string wideToUtf8(const std::wstring& text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        auto c = static_cast<uint32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

std::string moduleFolder() {
    std::string file = ownLibraryName();
    if (file.empty()) {
        // Linked into the program itself: the executable's own file.
        std::string buffer(PATH_MAX, '\0');
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
        buffer.resize(static_cast<size_t>(n));
        file = buffer;
    } else if (file[0] != '/') {
        // Loaded by a relative path, which the working folder may no longer resolve.
        file = mappedFileAt(reinterpret_cast<const void*>(&ownLibraryName));
    }
    return parentFolder(file);
}

FILE* openForRead(const std::string& path) {
    if (path.empty()) return nullptr;
    // A plain open of a named pipe waits for a writer, and some devices wait for data, which
    // would hold the one render thread of the process for good: the open never waits, and
    // anything but a plain file is closed again. O_CLOEXEC: not inherited by processes the
    // host starts.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

int64_t fileModifiedTime(const std::string& path) {
    struct stat st {};
    if (!statPath(path, st)) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// The query succeeding is the answer: a file dated before 1970 has a negative time.
bool fileExists(const std::string& path) {
    struct stat st {};
    return statPath(path, st);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return statPath(path, st) && S_ISREG(st.st_mode);
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    if (!statPath(path, st)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t fileSize(FILE* file) {
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool fileStamp(FILE* file, FileStamp& out) {
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0) return false;
    out.size = static_cast<int64_t>(st.st_size);
    out.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

FileStamp fileStampAt(const std::string& path) {
    struct stat st {};
    FileStamp out;
    if (path.empty() || stat(path.c_str(), &st) != 0) return out;
    out.size = static_cast<int64_t>(st.st_size);
    out.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
    return out;
}

FolderEnumeration enumerateFolder(const std::string& folder) {
    if (folder.empty()) return {};
    DIR* opened = opendir(folder.c_str());
    if (opened == nullptr) return {};
    const std::shared_ptr<DIR> dir(opened, closedir);
    return [dir](FolderEntry& out) {
        const int dirFd = dirfd(dir.get());
        for (;;) {
            // readdir tells its end from an error only by errno, which it leaves alone at the end.
            errno = 0;
            const dirent* entry = readdir(dir.get());
            if (entry == nullptr) return errno == 0 ? FolderStep::End : FolderStep::Failed;
            const char* name = entry->d_name;
            if (name[0] == '\0' || name[0] == '.') continue;  // hidden by convention, and "." and ".."
            struct stat st {};
            if (fstatat(dirFd, name, &st, 0) != 0) {  // follows links to files
                // Removed since readdir named it, or a link to nothing: not in the folder.
                if (errno == ENOENT) continue;
                // A link whose target cannot be reached (a loop, a folder without access)
                // stays so from one listing to the next: skipped like a link to nothing.
                struct stat own {};
                if (fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 ? S_ISLNK(own.st_mode) : errno == ENOENT)
                    continue;
                return FolderStep::Failed;  // a file that is there but cannot be read about
            }
            if (!S_ISREG(st.st_mode)) continue;
            out.name = name;
            out.modifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
            out.writeTime =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
            out.size = static_cast<int64_t>(st.st_size);
            out.offline = false;
            return FolderStep::Entry;
        }
    };
}

double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1000000000.0;
}

void pinModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    const std::string name = ownLibraryName();
    if (name.empty()) return;  // part of the program: never unloaded anyway
    // Takes one more reference and marks the library as never to be unloaded; the handle is
    // kept on purpose.
    dlopen(name.c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
}

// Best effort: a thread may always lower its priority, but raising it back needs the
// RLIMIT_NICE allowance or privileges; without them the thread stays where it is.
void setThreadPriorityBelowNormal() { setOwnNice(std::min(processNice() + 2, 19)); }

void setThreadPriorityNormal() { setOwnNice(processNice()); }

uint64_t totalPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

void* loadLibraryFile(const std::string& path) {
    if (path.empty()) return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findLibrarySymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

}  // namespace quirra
