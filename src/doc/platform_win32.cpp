// Windows services: UTF-8 paths become UTF-16 at every file-system call.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <utility>

#include "doc/platform.h"
#include "doc/text.h"

namespace quirra {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the two epochs of FILETIME and time_t.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

int64_t fileTimeToUnixSeconds(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - kFileTimeEpochOffset;
}

// Attributes, size and times of a file or folder, not following a link, as the directory entry
// has them. Not _wstat64: the C library refuses a path with "?" in it, which every \\?\ path has.
bool queryPath(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::wstring system = fileSystemPath(path);
    return !system.empty() && GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data) != 0;
}

int64_t sizeOf(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Cloud placeholders: opening one, or reading its data, has the sync provider fetch it first.
// Not all in every SDK's headers, hence the values.
constexpr DWORD kFileAttributeRecallOnOpen = 0x00040000;
constexpr DWORD kFileAttributeRecallOnDataAccess = 0x00400000;
constexpr DWORD kNotLocal = FILE_ATTRIBUTE_OFFLINE | kFileAttributeRecallOnOpen | kFileAttributeRecallOnDataAccess;

// A find handle with the entry it gave last, not yet taken.
struct FindState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = true;  // FindFirstFileW's entry
    FindState() = default;
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;
    ~FindState() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

// Any address inside this library names its module.
LPCWSTR ownAddress() { return reinterpret_cast<LPCWSTR>(&ownAddress); }

}  // namespace

std::wstring utf8ToWide(const std::string& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int count = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (count <= 0) {
        // Not UTF-8: read it in the system's ANSI code page, as a path typed there would be.
        codePage = CP_ACP;
        flags = 0;
        count = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
        if (count <= 0) return {};
    }
    std::wstring out(static_cast<size_t>(count), L'\0');
    const int written = MultiByteToWideChar(codePage, flags, text.data(), length, out.data(), count);
    if (written <= 0) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string wideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return {};
    std::string out(static_cast<size_t>(count), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), count, nullptr, nullptr);
    if (written <= 0) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string moduleFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            ownAddress(), &module)) {
        return {};
    }
    constexpr DWORD kBufferLength = 32768;
    std::wstring buffer(kBufferLength, L'\0');
    const DWORD length = GetModuleFileNameW(module, buffer.data(), kBufferLength);
    if (length == 0 || length >= kBufferLength) return {};  // failed, or the name was cut
    buffer.resize(length);
    return parentFolder(wideToUtf8(buffer));
}

std::wstring fileSystemPath(const std::string& path) {
    const std::wstring wide = utf8ToWide(path);
    if (wide.empty()) return {};
    // \\?\ paths go to the system unparsed; \\.\ names devices and pipes.
    if (startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\")) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};  // failed, or the working folder changed meanwhile
    full.resize(length);
    // Shorter paths stay as they were typed, which the system treats exactly as before.
    if (full.size() < MAX_PATH || startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    return L"\\\\?\\" + full;
}

FILE* openForRead(const std::string& path) {
    const std::wstring system = fileSystemPath(path);
    if (system.empty()) return nullptr;
    // Every sharing mode: while a picture is read, whoever writes the folder may still replace
    // it (a new file renamed over its name) or delete it; this handle keeps reading the file as
    // it was. A pipe, a console or another device would make the one render thread of the
    // process wait in its reads: only disk files are kept.
    HANDLE handle = CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) _close(fd);  // closes the handle too
    return file;
}

int64_t fileModifiedTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!queryPath(path, data)) return -1;
    return fileTimeToUnixSeconds(data.ftLastWriteTime);
}

// The query succeeding is the answer: a file dated before 1970 has a negative time.
bool fileExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return queryPath(path, data);
}

bool isRegularFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return queryPath(path, data) && (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!queryPath(path, data)) return -1;
    return sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
}

int64_t fileSize(FILE* file) {
    struct _stat64 st {};
    if (file == nullptr || _fstat64(_fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool fileStamp(FILE* file, FileStamp& out) {
    if (file == nullptr) return false;
    const intptr_t osHandle = _get_osfhandle(_fileno(file));
    if (osHandle == -1) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(osHandle), &info)) return false;
    out.size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
    out.writeTime = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                         info.ftLastWriteTime.dwLowDateTime);
    return true;
}

FileStamp fileStampAt(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FileStamp out;
    if (!queryPath(path, data)) return out;
    out.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    out.writeTime = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime);
    return out;
}

FolderEnumeration enumerateFolder(const std::string& folder) {
    if (folder.empty()) return {};
    const std::wstring pattern = fileSystemPath(joinPath(folder, "*"));
    if (pattern.empty()) return {};
    auto find = std::make_shared<FindState>();
    find->handle = FindFirstFileW(pattern.c_str(), &find->data);
    if (find->handle == INVALID_HANDLE_VALUE) return {};
    return [find](FolderEntry& out) {
        constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
        for (;;) {
            if (!find->pending && !FindNextFileW(find->handle, &find->data)) {
                // Any other error (a network share dropping out) ends the enumeration short.
                return GetLastError() == ERROR_NO_MORE_FILES ? FolderStep::End : FolderStep::Failed;
            }
            find->pending = false;
            const WIN32_FIND_DATAW& data = find->data;
            if ((data.dwFileAttributes & kSkipped) != 0) continue;
            if (data.cFileName[0] == L'\0' || data.cFileName[0] == L'.') continue;
            out.name = wideToUtf8(data.cFileName);
            out.modifiedTime = fileTimeToUnixSeconds(data.ftLastWriteTime);
            out.writeTime = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 data.ftLastWriteTime.dwLowDateTime);
            out.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
            out.offline = (data.dwFileAttributes & kNotLocal) != 0;
            return FolderStep::Entry;
        }
    };
}

double nowSeconds() {
    // The performance counter is Windows' monotonic clock; its frequency is fixed at boot.
    static const double secondsPerTick = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * secondsPerTick;
}

void pinModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, ownAddress(), &module);
}

void setThreadPriorityBelowNormal() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void setThreadPriorityNormal() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); }

uint64_t totalPhysicalMemory() {
    static_assert(sizeof(MEMORYSTATUSEX) == 64, "record length the call expects");
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

void* loadLibraryFile(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::wstring wide = utf8ToWide(path);
    if (wide.empty()) return nullptr;
    return reinterpret_cast<void*>(LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* findLibrarySymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace quirra
