// The listing of a folder over its enumeration, the same on every platform; the enumeration
// itself is the system's (enumerateFolder in platform_posix.cpp, platform_win32.cpp).
#include <mutex>
#include <utility>

#include "doc/platform.h"
#include "doc/progress.h"

namespace quirra {

namespace {

std::mutex testSourceMutex;
std::function<FolderEnumeration(const std::string&)> testSource;

FolderEnumeration enumerationOf(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(testSourceMutex);
        if (testSource) return testSource(folder);
    }
    return enumerateFolder(folder);
}

}  // namespace

void setFolderEnumerationForTesting(std::function<FolderEnumeration(const std::string& folder)> source) {
    std::lock_guard<std::mutex> lock(testSourceMutex);
    testSource = std::move(source);
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const FolderEnumeration next = enumerationOf(folder);
    if (!next) return false;
    for (;;) {
        FolderEntry entry{};
        switch (next(entry)) {
            case FolderStep::Entry:
                entries.push_back(std::move(entry));
                noteProgress();
                break;
            case FolderStep::End:
                return true;
            case FolderStep::Failed:
                // A share that drops out halfway would otherwise make the rest of its files
                // look deleted until the next listing brings them back.
                entries.clear();
                return false;
        }
    }
}

}  // namespace quirra
