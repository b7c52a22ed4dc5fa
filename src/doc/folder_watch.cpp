// The folder watch's course along its path, the same on every platform: the folder itself when
// it exists, else the nearest level above it, moving as levels appear and disappear. The
// notifications themselves come from folder_watch_system.h.
#include "doc/folder_watch.h"

#include <utility>

#include "doc/folder_watch_system.h"
#include "doc/platform.h"

namespace quirra {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// How often the path is compared with what the watch holds (a folder renamed away keeps its
// notifications coming from its new place; a level above it moved takes the path with it).
constexpr double kCheckSeconds = 1.0;
// How often notifications that could not be had are asked for again.
constexpr double kRetrySeconds = 5.0;

enum class Mode {
    Unavailable,  // no notifications for the path: the owner lists on its own timer
    Waiting,      // the folder does not exist; a level above it is watched
    Active,       // the folder itself is watched
};

}  // namespace

struct FolderWatch::State {
    std::vector<std::string> levels;  // the folder first
    WatchHandlePtr handle;
    Mode mode = Mode::Unavailable;
    size_t level = 0;  // the level watched: 0 when Active
    FolderIdentity identity;  // of the level watched, when it was watched
    double nextCheck = 0;
    double nextRetry = 0;

    // Watches the deepest level of the path that exists, from scratch.
    void establish() {
        const double now = nowSeconds();
        nextCheck = now + kCheckSeconds;
        nextRetry = now + kRetrySeconds;
        mode = Mode::Unavailable;
        if (!handle) handle = openWatchHandle();
        if (!handle || levels.empty()) return;
        // Each try goes one level deeper at least, or the path lost levels while it was tried:
        // a path that changes under every try is left to the next check.
        for (size_t attempt = 0; attempt <= levels.size(); ++attempt) {
            size_t i = 0;
            WatchStart start = WatchStart::Absent;
            for (; i < levels.size(); ++i) {
                start = startWatch(*handle, levels[i], i == 0);
                if (start != WatchStart::Absent) break;
            }
            if (start != WatchStart::Watching) break;  // refused, or no level of the path exists
            if (!folderIdentity(levels[i], identity)) continue;  // gone again already
            level = i;
            if (i == 0) {
                mode = Mode::Active;
                return;
            }
            // The next level may have appeared before the watch above it began.
            FolderIdentity next;
            if (!folderIdentity(levels[i - 1], next)) {
                mode = Mode::Waiting;
                return;
            }
        }
        stopWatch(*handle);
    }

    // The path no longer leads to what is watched, or the next level down now exists.
    bool pathMoved() {
        FolderIdentity now;
        if (!folderIdentity(levels[level], now) || !(now == identity)) return true;
        return level > 0 && folderIdentity(levels[level - 1], now);
    }

    bool poll() {
        const double now = nowSeconds();
        if (mode == Mode::Unavailable) {
            if (now < nextRetry) return false;
            establish();
            return mode == Mode::Active;
        }
        const WatchNews news = takeWatchNews(*handle);
        bool again = news.lost;
        bool changed = mode == Mode::Active && news.reported;
        if (!again && mode == Mode::Waiting && news.reported) {
            FolderIdentity next;
            again = folderIdentity(levels[level - 1], next);
        }
        if (!again && now >= nextCheck) {
            nextCheck = now + kCheckSeconds;
            again = pathMoved();
        }
        if (!again) return changed;
        // The folder went, came or was replaced: whatever was listed of it may be wrong now.
        const bool wasActive = mode == Mode::Active;
        establish();
        return changed || wasActive || mode == Mode::Active;
    }
};

FolderWatch::FolderWatch(std::string folder) : folder_(std::move(folder)), state_(std::make_unique<State>()) {
    state_->levels = pathLevels(folder_);
    state_->establish();
}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::poll() { return state_->poll(); }

bool FolderWatch::active() const { return state_->mode == Mode::Active; }

std::vector<std::string> FolderWatch::pathLevels(const std::string& folder) {
    std::vector<std::string> levels;
    const size_t root = pathRootLength(folder);
    std::string path = folder;
    for (;;) {
        while (path.size() > root && isSeparator(path.back())) path.pop_back();
        if (path.size() <= root) break;
        levels.push_back(path);
        while (path.size() > root && !isSeparator(path.back())) path.pop_back();
    }
    if (root > 0) {
        levels.push_back(folder.substr(0, root));
    } else if (!folder.empty() && (levels.empty() || levels.back() != ".")) {
        levels.push_back(".");  // a relative path starts in the working folder
    }
    return levels;
}

}  // namespace quirra
