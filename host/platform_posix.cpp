// POSIX side of the host's platform helpers.
#include "platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace qhost::platform {

// Wraps the dl functions, fopen and getcwd, passing paths and arguments through as bytes without
// conversion. Failure is reported as null, except in absolutePath(), which falls back to its
// input.
void* openLibrary(const std::string& utf8Path, std::string* error) {
    // A bare file name would make dlopen search the library path; a host loads by path.
    std::string path = utf8Path;
    if (path.find('/') == std::string::npos) path = "./" + path;
    // Clears an older error, so that the dlerror() below describes this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "dlopen failed";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

void closeLibrary(void* library) {
    if (library) dlclose(library);
}

FILE* openFile(const std::string& utf8Path, const char* mode) {
    return std::fopen(utf8Path.c_str(), mode);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

// Only joins strings and does not resolve dots: "a/../b" in /tmp gives "/tmp/a/../b". Empty input
// and "." both mean the working directory.
std::string absolutePath(const std::string& utf8Path) {
    if (!utf8Path.empty() && utf8Path[0] == '/') return utf8Path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return utf8Path;
    std::string cwd = buf;
    if (utf8Path.empty() || utf8Path == ".") return cwd;
    return cwd + "/" + utf8Path;
}

}  // namespace qhost::platform
