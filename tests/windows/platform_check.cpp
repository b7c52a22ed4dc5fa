// The Win32 file, text and process helpers on a real (Wine) Windows: run by wine_platform.sh,
// which builds this program and platform_probe.dll from the plugin's own sources.
// Prints one line per failed check; the exit status is the number of failures.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "doc/platform.h"
#include "doc/text.h"

using namespace quirra;

namespace {

int failures = 0;

void check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    ++failures;
    std::printf("FAIL: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

std::string lowerSlashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

bool samePath(const std::string& a, const std::string& b) { return lowerSlashes(a) == lowerSlashes(b); }

void writeFile(const std::string& path, const std::string& contents, DWORD attributes = 0) {
    FILE* f = _wfopen(utf8ToWide(path).c_str(), L"wb");
    check(f != nullptr, "create file", path);
    if (f == nullptr) return;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    if (attributes != 0) SetFileAttributesW(utf8ToWide(path).c_str(), attributes);
}

void setModifiedTime(const std::string& path, int64_t unixSeconds) {
    HANDLE h = CreateFileW(utf8ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    check(h != INVALID_HANDLE_VALUE, "open for time", path);
    if (h == INVALID_HANDLE_VALUE) return;
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    check(SetFileTime(h, nullptr, nullptr, &time) != 0, "SetFileTime", path);
    CloseHandle(h);
}

void checkText() {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"C:\\pics\\a.pdf", L"C:\\pics\\a.pdf"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE5\x86\x99\xE7\x9C\x9F", L"\u5199\u771F"},
        {"\xF0\x9F\x98\x80!", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), L'!'}},  // a surrogate pair
    };
    for (const auto& c : cases) {
        check(utf8ToWide(c.utf8) == c.wide, "utf8ToWide", c.utf8);
        check(wideToUtf8(c.wide) == c.utf8, "wideToUtf8", c.utf8);
    }
    check(utf8ToWide("").empty() && wideToUtf8(L"").empty(), "empty text converts to empty text");

    // Not UTF-8: read in the ANSI code page instead of failing.
    wchar_t ansi[4] = {};
    const int n = MultiByteToWideChar(CP_ACP, 0, "r\xE9sum\xE9", 6, nullptr, 0);
    std::wstring expected(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, "r\xE9sum\xE9", 6, expected.data(), n);
    check(utf8ToWide("r\xE9sum\xE9") == expected && expected.size() == 6, "utf8ToWide falls back to the ANSI code page");
    check(MultiByteToWideChar(CP_ACP, 0, "\xE9", 1, ansi, 4) == 1 && utf8ToWide("\xE9") == std::wstring(1, ansi[0]),
          "a single 0xE9 converts through the ANSI code page");
}

void checkFiles(const std::string& root) {
    const std::string folder = joinPath(root, "files");
    CreateDirectoryW(utf8ToWide(folder).c_str(), nullptr);
    const std::string utf8Name = "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.jpg";
    writeFile(joinPath(folder, "a.jpg"), "12345");
    writeFile(joinPath(folder, "empty.png"), "");
    writeFile(joinPath(folder, utf8Name), std::string("ab\r\n\0\x1A", 6));
    writeFile(joinPath(folder, ".DS_Store"), "junk");
    writeFile(joinPath(folder, "hidden.jpg"), "junk", FILE_ATTRIBUTE_HIDDEN);
    writeFile(joinPath(folder, "system.jpg"), "junk", FILE_ATTRIBUTE_SYSTEM);
    CreateDirectoryW(utf8ToWide(joinPath(folder, "sub.jpg")).c_str(), nullptr);
    setModifiedTime(joinPath(folder, "a.jpg"), 1600000000);

    // Both separator styles name the same folder.
    std::string forward = folder;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    for (const std::string& f : {folder, forward}) {
        std::vector<FolderEntry> entries(2);
        check(listFolder(f, entries), "listFolder starts", f);
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected{"a.jpg", utf8Name, "empty.png"};
        std::string got;
        for (const auto& name : names) got += "[" + name + "]";
        check(names == expected, "listFolder gives the visible plain files only", got);
        for (const auto& e : entries) {
            if (e.name == "a.jpg") {
                check(e.size == 5, "listFolder size");
                check(e.modifiedTime == 1600000000, "listFolder time in seconds since 1970",
                      std::to_string(e.modifiedTime));
            }
            if (e.name == "empty.png") check(e.size == 0, "listFolder lists a 0-byte file with size 0");
            if (e.name == utf8Name) {
                check(e.size == 6, "listFolder size of a UTF-8 name");
                check(e.modifiedTime == fileModifiedTime(joinPath(folder, utf8Name)),
                      "listFolder and fileModifiedTime agree");
            }
        }
    }
    std::vector<FolderEntry> entries(1);
    check(!listFolder(joinPath(folder, "missing"), entries) && entries.empty(), "listFolder of a missing folder");

    check(fileModifiedTime(joinPath(folder, "a.jpg")) == 1600000000, "fileModifiedTime");
    check(fileSize(joinPath(folder, utf8Name)) == 6, "fileSize of a UTF-8 name");
    check(fileSize(joinPath(folder, "empty.png")) == 0, "fileSize of an empty file");
    check(fileExists(folder), "fileExists is true for a folder");
    for (const std::string& absent : {joinPath(folder, "missing.pdf"), std::string()}) {
        check(fileSize(absent) == -1 && fileModifiedTime(absent) == -1 && !fileExists(absent) &&
                  openForRead(absent) == nullptr,
              "missing or empty path", absent);
    }

    FILE* f = openForRead(joinPath(folder, utf8Name));
    check(f != nullptr, "openForRead of a UTF-8 name");
    if (f != nullptr) {
        std::string read(16, '\0');
        read.resize(std::fread(read.data(), 1, read.size(), f));
        check(read == std::string("ab\r\n\0\x1A", 6), "openForRead reads bytes unchanged");
        check(fileSize(f) == 6, "fileSize of an open file");
        std::fclose(f);
    }
    check(isRegularFile(joinPath(folder, utf8Name)) && !isRegularFile(folder), "isRegularFile");

    // Only disk files open: a folder, a device or a pipe would hold the reader, or be no file.
    check(openForRead(folder) == nullptr, "openForRead of a folder");
    check(openForRead("NUL") == nullptr, "openForRead of the NUL device");
    const std::string pipeName = "\\\\.\\pipe\\quirra-platform-check";
    HANDLE server = CreateNamedPipeW(utf8ToWide(pipeName).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    check(server != INVALID_HANDLE_VALUE, "create a named pipe");
    if (server != INVALID_HANDLE_VALUE) {
        FILE* pipe = openForRead(pipeName);
        check(pipe == nullptr, "openForRead of a named pipe");
        if (pipe != nullptr) std::fclose(pipe);
        CloseHandle(server);
    }
}

using ProbeFolder = const char* (*)();
using ProbePin = void (*)();

template <typename T>
T symbol(void* library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(findLibrarySymbol(library, name)));
}

void checkModules(const std::string& exeFolder, const std::string& probeFolder) {
    const std::string own = moduleFolder();
    check(samePath(own, exeFolder), "moduleFolder of code in the program", own);

    const std::string probePath = joinPath(probeFolder, "platform_probe.dll");
    check(loadLibraryFile(joinPath(probeFolder, "missing.dll")) == nullptr, "loadLibraryFile of a missing file");
    check(loadLibraryFile("") == nullptr, "loadLibraryFile of an empty path");
    writeFile(joinPath(probeFolder, "Quirra-pdfium.bin"), "not a library");
    check(loadLibraryFile(joinPath(probeFolder, "Quirra-pdfium.bin")) == nullptr, "loadLibraryFile of a non-library");

    // Without pinning, freeing the last reference unloads the library.
    void* library = loadLibraryFile(probePath);
    check(library != nullptr, "loadLibraryFile by a UTF-8 path", probePath);
    if (library == nullptr) return;
    check(findLibrarySymbol(library, "quirraNoSuchSymbol") == nullptr, "findLibrarySymbol of a missing name");
    check(findLibrarySymbol(nullptr, "probeModuleFolder") == nullptr, "findLibrarySymbol without a library");
    auto probeFolderFn = symbol<ProbeFolder>(library, "probeModuleFolder");
    check(probeFolderFn != nullptr, "findLibrarySymbol");
    if (probeFolderFn == nullptr) return;
    const std::string dllFolder = probeFolderFn();
    check(samePath(dllFolder, probeFolder), "moduleFolder names the library's folder, not the program's", dllFolder);
    FreeLibrary(static_cast<HMODULE>(library));
    check(GetModuleHandleW(L"platform_probe.dll") == nullptr, "an unpinned library unloads");

    // Pinned, it stays for the rest of the process.
    library = loadLibraryFile(probePath);
    check(library != nullptr, "loadLibraryFile again");
    if (library == nullptr) return;
    auto pin = symbol<ProbePin>(library, "probePin");
    check(pin != nullptr, "probePin");
    if (pin == nullptr) return;
    pin();
    pin();
    FreeLibrary(static_cast<HMODULE>(library));
    check(GetModuleHandleW(L"platform_probe.dll") != nullptr, "pinModule keeps the library loaded");
}

void checkProcess() {
    double previous = nowSeconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = nowSeconds();
        check(now >= previous, "nowSeconds is monotonic");
        previous = now;
    }
    const double before = nowSeconds();
    Sleep(50);
    const double elapsed = nowSeconds() - before;
    check(elapsed >= 0.045 && elapsed < 60.0, "nowSeconds counts seconds", std::to_string(elapsed));

    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    GlobalMemoryStatusEx(&status);
    check(totalPhysicalMemory() == status.ullTotalPhys && totalPhysicalMemory() > 0, "totalPhysicalMemory");

    setThreadPriorityBelowNormal();
    check(GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_BELOW_NORMAL, "below normal priority");
    setThreadPriorityNormal();
    check(GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_NORMAL, "normal priority");
}

}  // namespace

// usage: platform_check.exe WORK_FOLDER PROBE_FOLDER (UTF-16 arguments, converted here)
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: platform_check WORK_FOLDER PROBE_FOLDER\n");
        return 100;
    }
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), 32768));
    checkText();
    checkFiles(wideToUtf8(argv[1]));
    checkModules(parentFolder(wideToUtf8(exe)), wideToUtf8(argv[2]));
    checkProcess();
    std::printf("%s: %d failure(s)\n", failures == 0 ? "OK" : "FAILED", failures);
    return failures;
}
