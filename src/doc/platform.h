// Operating-system services, one small implementation file per platform
// (platform_posix.cpp, platform_win32.cpp). Paths are UTF-8 throughout.
#pragma once

#include <cstdint>
#include <cstdio>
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

struct FolderEntry {
    std::string name;      // UTF-8
    int64_t modifiedTime;  // seconds since 1970-01-01 UTC
    int64_t size;          // bytes
};
// Lists the visible plain files of a folder in the system's order; false when it cannot start.
bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries);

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
