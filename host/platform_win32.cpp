// Win32 side of the host's platform helpers.
#include "platform.h"

#include <windows.h>
#include <shellapi.h>

namespace qhost::platform {
namespace {

// Converts between the UTF-8 of the host and the UTF-16 of Win32 at each call, so callers handle
// UTF-8 alone. Paths go in through widen(), and arguments and full paths come back through
// narrow().
std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// A length of -1 makes the count include the terminator: "ab" yields n = 3 and a string of size 2.
// The second call then writes its zero onto the string's own terminator.
std::string narrow(const wchar_t* w) {
    if (!w || !*w) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

void* openLibrary(const std::string& utf8Path, std::string* error) {
    HMODULE module = LoadLibraryW(widen(utf8Path).c_str());
    if (!module && error) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "LoadLibraryW failed (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        *error = buf;
    }
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

FILE* openFile(const std::string& utf8Path, const char* mode) {
    return _wfopen(widen(utf8Path).c_str(), widen(mode).c_str());
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int n = 0;
    // Parses the process's wide command line, since argv has already been through the ANSI code
    // page. argv serves only as the fallback.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide) {
        for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
        // The array and its strings are one allocation, released once after all of them are
        // copied.
        LocalFree(wide);
        return args;
    }
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

std::string absolutePath(const std::string& utf8Path) {
    wchar_t buf[4096];
    const DWORD n = GetFullPathNameW(widen(utf8Path).c_str(), 4096, buf, nullptr);
    // Zero means failure, and a value of 4096 or more is the size it would have needed, with no
    // usable path in buf.
    if (n == 0 || n >= 4096) return utf8Path;
    return narrow(buf);
}

}  // namespace qhost::platform
