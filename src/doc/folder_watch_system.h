// What each platform gives FolderWatch (folder_watch_posix.cpp, folder_watch_win32.cpp): one
// notification watch on one folder at a time, asked without waiting. Only the folder watch's
// own files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quirra {

struct WatchHandle;  // the platform's notification handle
struct WatchHandleDeleter {
    void operator()(WatchHandle* handle) const;  // stops the watch and waits until it has stopped
};
using WatchHandlePtr = std::unique_ptr<WatchHandle, WatchHandleDeleter>;

// A handle that watches nothing yet; null when the system gives none now (its limit reached).
WatchHandlePtr openWatchHandle();

enum class WatchStart {
    Watching,  // notifications come from now on
    Absent,    // no folder at the path (nothing there, or a file): a level above may be watched
    Refused,   // the folder is there but gives no notifications (a share, no permission, limits)
};
// Replaces the handle's watch by one on path: of everything in the folder when contents is true
// (names, writes finished or, where the system has no such notice, sizes and write times,
// attributes, permissions), else of folders appearing in it by creation or rename.
WatchStart startWatch(WatchHandle& handle, const std::string& path, bool contents);
void stopWatch(WatchHandle& handle);

struct WatchNews {
    bool reported = false;  // the watched folder reported something
    bool lost = false;      // the watch ended (its folder deleted or moved) or may have missed
                            // notice of that (the system dropped notifications): start it again
};
// Everything reported since the last call, without waiting.
WatchNews takeWatchNews(WatchHandle& handle);

// The folder a path names now, by the system's identity of it (volume and file number), to tell
// a folder replaced or renamed away from the one still there. False when the path names no folder.
struct FolderIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FolderIdentity&) const = default;
};
bool folderIdentity(const std::string& path, FolderIdentity& out);

// Length of the part of a path no level can be taken from ("/", "C:\", a share), by the
// platform's own rule; 0 for a relative path.
size_t pathRootLength(const std::string& path);

}  // namespace quirra
