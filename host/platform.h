// The few platform differences of the host: loading a library, opening files by UTF-8 path,
// the command line as UTF-8. platform_posix.cpp and platform_win32.cpp implement them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qhost::platform {

// dlopen(RTLD_NOW | RTLD_LOCAL) or LoadLibraryW. Null on failure with the reason in *error.
void* openLibrary(const std::string& utf8Path, std::string* error);
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

// fopen with a UTF-8 path (_wfopen on Windows).
FILE* openFile(const std::string& utf8Path, const char* mode);

// The program's arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> utf8Arguments(int argc, char** argv);

// An absolute form of the path (no symlink resolution needed); the path itself on failure.
std::string absolutePath(const std::string& utf8Path);

}  // namespace qhost::platform
