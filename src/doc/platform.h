// Operating-system services, one small implementation file per platform
// (platform_posix.cpp, platform_win32.cpp). Paths are UTF-8 throughout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quirra {

// Folder of the plugin's own library file; empty when it cannot be found.
std::string moduleFolder();

// Files: none / -1 / false for an empty path or a failed query.
// Opens a regular file for binary reading without ever waiting: a named pipe, a device, a
// folder or anything else that is not a plain file is refused (none).
FILE* openForRead(const std::string& path);
int64_t fileModifiedTime(const std::string& path);  // seconds
bool fileExists(const std::string& path);           // files and folders
bool isRegularFile(const std::string& path);        // true for plain files (links followed)
int64_t fileSize(const std::string& path);
int64_t fileSize(FILE* file);  // of the open file, whatever its path names now
// Size and last-write time of an open file, as finely as the system keeps it: a write into the
// file, by anyone, changes one of the two.
struct FileStamp {
    int64_t size = -1;
    int64_t writeTime = 0;  // in the system's own units (nanoseconds, or 100-nanosecond ticks)
    bool operator==(const FileStamp&) const = default;
};
// False when the open file cannot be asked.
bool fileStamp(FILE* file, FileStamp& out);
// The same of the file a path names now; size -1 when it cannot be asked (absent, say).
FileStamp fileStampAt(const std::string& path);

struct FolderEntry {
    std::string name;      // UTF-8
    int64_t modifiedTime;  // seconds since 1970-01-01 UTC
    int64_t size;          // bytes
    // A cloud placeholder ("online-only"): its contents are not on this machine, and reading
    // them would fetch them. Never on POSIX.
    bool offline = false;
    // The last write as finely as the system keeps it, in FileStamp's units: orders files
    // written within the same second.
    int64_t writeTime = 0;
};
// Lists the visible plain files of a folder in the system's order. False, with entries empty,
// when the listing cannot start or an error cuts it short: a partial list never passes for the
// whole folder.
bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// One step of a folder's enumeration: the next visible plain file, the end of the folder, or an
// error that cuts the enumeration short.
enum class FolderStep { Entry, End, Failed };
using FolderEnumeration = std::function<FolderStep(FolderEntry& entry)>;
// The system's enumeration of a folder, which listFolder steps through; empty when it cannot
// start. The enumeration holds the folder open until it is destroyed.
FolderEnumeration enumerateFolder(const std::string& folder);
// Test seam: while set, listFolder takes each folder's enumeration from source instead of
// enumerateFolder (an empty one: the listing cannot start). Empty restores the system's.
void setFolderEnumerationForTesting(std::function<FolderEnumeration(const std::string& folder)> source);

#ifdef _WIN32
// The form of a UTF-8 path the wide file calls take at any length: made full against the
// working folder by GetFullPathNameW (which also turns "/" into "\" and resolves "." and ".."),
// then given the \\?\ prefix (\\?\UNC\ for \\server\share paths) once it is MAX_PATH characters
// or longer. Paths already in the \\?\ or \\.\ namespaces are kept as they are. Empty when the
// path is empty, not text, or cannot be made full.
std::wstring fileSystemPath(const std::string& path);
#endif

// Monotonic clock in seconds.
double nowSeconds();

// Keeps the plugin's library loaded for the rest of the process (acts once).
void pinModule();

// Priority of the calling thread.
void setThreadPriorityBelowNormal();
void setThreadPriorityNormal();

// Total physical memory in bytes; 0 when the query fails.
uint64_t totalPhysicalMemory();

// Dynamic libraries by full path; null on failure.
void* loadLibraryFile(const std::string& path);
void* findLibrarySymbol(void* library, const char* name);

}  // namespace quirra
