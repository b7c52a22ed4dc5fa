// The system's change notifications for one folder (inotify on Linux, ReadDirectoryChangesW
// elsewhere), asked without waiting: one implementation file per platform
// (folder_watch_posix.cpp, folder_watch_win32.cpp). No threads: the owner polls, from one
// thread at a time. Besides the notifications, a poll compares the path with the folder watched
// once a second (a folder whose parent was renamed away sends nothing), and retries
// notifications that could not be had every 5 seconds.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quirra {

class FolderWatch {
public:
    // Starts watching at once. The folder (UTF-8; "/" and "\" both separate on Windows) need not
    // exist: while it does not, the nearest folder above it that does is watched for the next
    // level of the path to appear, and the watch follows down the path as each level appears.
    explicit FolderWatch(std::string folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Never waits. True when something in the folder may have changed since the last call, and
    // the folder should be listed again now: a file created, written and closed (on Windows, its
    // size or last-write time changed: there is no close notification), renamed in or out,
    // deleted, its attributes or permissions changed; or the watch was made again: the folder
    // appeared, was deleted or renamed away (the watch then waits for it to appear again), was
    // replaced, or the system dropped notifications. Everything pending is taken at once, so
    // many changes between two calls give one true. A write into a file still open is not
    // reported on Linux until the file is closed.
    //
    // False when nothing was reported, and always while notifications are not available (see
    // active()); the owner's timed listing covers that case.
    bool poll();

    // The system delivers notifications for the folder itself now. False while the folder does
    // not exist (only its appearance is watched), and when notifications cannot be had for it (a
    // share that refuses them, the system's limit on watches reached, no permission); such a
    // watch is tried again every few seconds, and poll() answers true when it starts.
    bool active() const;

    const std::string& folder() const { return folder_; }

    // The folders a path passes through, the path itself first and the top last: "/a/b/c" gives
    // "/a/b/c", "/a/b", "/a", "/"; "C:\a\b" gives "C:\a\b", "C:\a", "C:\"; a relative "a/b"
    // gives "a/b", "a", ".". Separators at the end, and repeated ones, do not make levels. On
    // Windows the top of "\\server\share\a" is "\\server\share\" (and "\\?\C:\" of a
    // "\\?\C:\a").
    static std::vector<std::string> pathLevels(const std::string& folder);

private:
    struct State;  // the platform's handle and where along the path the watch stands
    std::string folder_;
    std::unique_ptr<State> state_;
};

}  // namespace quirra
