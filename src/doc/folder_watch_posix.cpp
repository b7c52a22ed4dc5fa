// Folder notifications from inotify: one descriptor per watch, read without waiting. Writes are
// reported when the file is closed (IN_CLOSE_WRITE), never at every write (IN_MODIFY). Setting
// a file's times reports as IN_ATTRIB, except the last-write time alone, which Linux reports as
// IN_MODIFY and so goes unreported here: the owner's timed listing sees that one.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "doc/folder_watch_system.h"

namespace quirra {

namespace {

constexpr uint32_t kContentEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kAppearEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch has ended (IN_IGNORED), or follows a folder no longer at its path.
constexpr uint32_t kEndEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Reads per call: a folder that changes faster than it is read leaves the rest to the next call.
constexpr int kMaxReads = 64;

}  // namespace

struct WatchHandle {
    int fd = -1;
    int wd = -1;  // the current watch; events of earlier ones are passed over
};

void WatchHandleDeleter::operator()(WatchHandle* handle) const {
    if (handle == nullptr) return;
    close(handle->fd);  // ends its watches
    delete handle;
}

WatchHandlePtr openWatchHandle() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    WatchHandlePtr handle(new WatchHandle);
    handle->fd = fd;
    return handle;
}

WatchStart startWatch(WatchHandle& handle, const std::string& path, bool contents) {
    stopWatch(handle);
    if (path.empty()) return WatchStart::Absent;
    const int wd = inotify_add_watch(handle.fd, path.c_str(), contents ? kContentEvents : kAppearEvents);
    if (wd < 0) return errno == ENOENT || errno == ENOTDIR ? WatchStart::Absent : WatchStart::Refused;
    handle.wd = wd;
    return WatchStart::Watching;
}

void stopWatch(WatchHandle& handle) {
    if (handle.wd >= 0) inotify_rm_watch(handle.fd, handle.wd);
    handle.wd = -1;
}

WatchNews takeWatchNews(WatchHandle& handle) {
    WatchNews news;
    alignas(inotify_event) char buffer[16 * 1024];
    for (int reads = 0; reads < kMaxReads; ++reads) {
        const ssize_t length = read(handle.fd, buffer, sizeof(buffer));
        if (length < 0 && errno == EINTR) continue;
        if (length < 0 && errno != EAGAIN) news.lost = true;  // the descriptor failed: start again
        if (length <= 0) break;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof(event));
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                // Whatever was dropped may have been the folder's own end.
                news.reported = true;
                news.lost = true;
                continue;
            }
            if (event.wd != handle.wd || handle.wd < 0) continue;
            news.reported = true;
            if (event.mask & kEndEvents) news.lost = true;
        }
    }
    return news;
}

bool folderIdentity(const std::string& path, FolderIdentity& out) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    out.volume = static_cast<uint64_t>(st.st_dev);
    out.file = static_cast<uint64_t>(st.st_ino);
    return true;
}

size_t pathRootLength(const std::string& path) {
    size_t length = 0;
    while (length < path.size() && (path[length] == '/' || path[length] == '\\')) ++length;
    return length;
}

}  // namespace quirra
