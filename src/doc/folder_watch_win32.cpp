// Folder notifications from ReadDirectoryChangesW on an overlapped handle, asked with
// GetOverlappedResult without waiting and asked again after each answer. Windows has no notice
// of a file closed after writing: sizes and last-write times are reported as they change.
// The folder is opened with every sharing mode, so that others can still delete or rename it
// (and a folder deleted while watched is let go at once, so that it can be made again).
#include <windows.h>

#include <vector>

#include "doc/folder_watch_system.h"
#include "doc/platform.h"

namespace quirra {

namespace {

constexpr DWORD kContentFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SECURITY;
constexpr DWORD kAppearFilter = FILE_NOTIFY_CHANGE_DIR_NAME;
// Answers taken per call: a folder that changes faster than it is asked leaves the rest to the
// next call.
constexpr int kMaxAnswers = 64;
// 64 KiB: the most a notification over the network can carry.
constexpr DWORD kBufferBytes = 64 * 1024;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True, with its identity, when an open file is a folder not being deleted. (A folder deleted
// while others hold it open lingers until they close it; to this watch it is gone.)
bool liveFolder(HANDLE file, FolderIdentity& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandle(file, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) != 0 && standard.DeletePending)
        return false;
    out.volume = info.dwVolumeSerialNumber;
    out.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Opens a path for its folder's notifications; INVALID_HANDLE_VALUE with the reason when it
// is not a folder or cannot be opened.
HANDLE openFolder(const std::string& path, WatchStart& failure) {
    failure = WatchStart::Absent;
    const std::wstring wide = fileSystemPath(path);
    if (wide.empty()) return INVALID_HANDLE_VALUE;
    HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
            case ERROR_DIRECTORY:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_NET_NAME:
                break;
            default:
                failure = WatchStart::Refused;
        }
        return INVALID_HANDLE_VALUE;
    }
    FolderIdentity identity;
    if (!liveFolder(folder, identity)) {
        CloseHandle(folder);  // a file where the folder should be, or a folder being deleted
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

}  // namespace

struct WatchHandle {
    HANDLE event = nullptr;  // signalled by each answer
    HANDLE folder = INVALID_HANDLE_VALUE;
    DWORD filter = 0;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));

    // Asks for the next answer; false when the folder gives none.
    bool ask() {
        ResetEvent(event);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        pending = ReadDirectoryChangesW(folder, buffer.data(), kBufferBytes, FALSE, filter, nullptr, &overlapped,
                                        nullptr) != 0;
        return pending;
    }

    // Cancels the question in flight and waits until the system no longer writes into buffer.
    void close() {
        if (folder == INVALID_HANDLE_VALUE) return;
        if (pending) {
            CancelIoEx(folder, &overlapped);
            DWORD bytes = 0;
            GetOverlappedResult(folder, &overlapped, &bytes, TRUE);
            pending = false;
        }
        CloseHandle(folder);
        folder = INVALID_HANDLE_VALUE;
    }
};

void WatchHandleDeleter::operator()(WatchHandle* handle) const {
    if (handle == nullptr) return;
    handle->close();
    if (handle->event != nullptr) CloseHandle(handle->event);
    delete handle;
}

WatchHandlePtr openWatchHandle() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    WatchHandlePtr handle(new WatchHandle);
    handle->event = event;
    return handle;
}

WatchStart startWatch(WatchHandle& handle, const std::string& path, bool contents) {
    handle.close();
    WatchStart failure = WatchStart::Absent;
    handle.folder = openFolder(path, failure);
    if (handle.folder == INVALID_HANDLE_VALUE) return failure;
    handle.filter = contents ? kContentFilter : kAppearFilter;
    if (!handle.ask()) {
        // A share or file system that gives no notifications (ERROR_INVALID_FUNCTION and the like).
        handle.close();
        return WatchStart::Refused;
    }
    return WatchStart::Watching;
}

void stopWatch(WatchHandle& handle) { handle.close(); }

WatchNews takeWatchNews(WatchHandle& handle) {
    WatchNews news;
    for (int answers = 0; answers < kMaxAnswers && handle.pending; ++answers) {
        DWORD bytes = 0;
        if (GetOverlappedResult(handle.folder, &handle.overlapped, &bytes, FALSE) == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) break;  // nothing more yet
            handle.pending = false;
            if (error == ERROR_NOTIFY_ENUM_DIR) {
                news.reported = true;  // more changes than the buffer held
            } else {
                // The folder was deleted (or its volume went): let it go, so that it can be made again.
                news.reported = true;
                news.lost = true;
                handle.close();
                break;
            }
        } else {
            handle.pending = false;
            news.reported = true;  // zero bytes: more changes than the buffer held
        }
        if (!handle.ask()) {
            news.lost = true;
            handle.close();
            break;
        }
    }
    return news;
}

bool folderIdentity(const std::string& path, FolderIdentity& out) {
    const std::wstring wide = fileSystemPath(path);
    if (wide.empty()) return false;
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = liveFolder(file, out);
    CloseHandle(file);
    return ok;
}

size_t pathRootLength(const std::string& path) {
    const auto letter = [&](size_t i) {
        return i < path.size() && ((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z'));
    };
    const auto separator = [&](size_t i) { return i < path.size() && isSeparator(path[i]); };
    // The end of the path's part that starts at from and ends at the next separator (included).
    const auto throughPart = [&](size_t from) {
        size_t i = from;
        while (i < path.size() && !isSeparator(path[i])) ++i;
        return i < path.size() ? i + 1 : i;
    };
    const auto drive = [&](size_t at) -> size_t {
        if (!letter(at) || at + 1 >= path.size() || path[at + 1] != ':') return 0;
        return separator(at + 2) ? at + 3 : at + 2;
    };
    if (separator(0) && separator(1)) {
        size_t at = 2;
        if ((at < path.size() && (path[at] == '?' || path[at] == '.')) && separator(at + 1)) {
            at += 2;  // \\?\ and \\.\ paths
            if (const size_t end = drive(at)) return end;
            const bool unc = path.size() >= at + 4 && (path[at] == 'U' || path[at] == 'u') &&
                             (path[at + 1] == 'N' || path[at + 1] == 'n') &&
                             (path[at + 2] == 'C' || path[at + 2] == 'c') && separator(at + 3);
            if (!unc) return throughPart(at);  // a device or volume name
            at += 4;
        }
        return throughPart(throughPart(at));  // \\server\share\ .
    }
    if (const size_t end = drive(0)) return end;
    return separator(0) ? 1 : 0;  // \folder: the top of the working drive
}

}  // namespace quirra
