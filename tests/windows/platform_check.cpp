// The Win32 file, text and process helpers on a real (Wine) Windows: run by wine_platform.sh,
// which builds this program and platform_probe.dll from the plugin's own sources.
// Prints one line per failed check; the exit status is the number of failures.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doc/folder_watch.h"
#include "doc/platform.h"
#include "doc/text.h"

using namespace quirra;

namespace {

// Every check in the program adds to this one count through check(), and wmain returns it as the
// exit status.
int failures = 0;

// Counts and prints a failure but does not stop the run, so a caller that goes on to use a handle,
// pointer or file must test it again itself. The detail is printed after a colon, and left out
// when empty.
void check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    ++failures;
    std::printf("FAIL: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

// Folds both separator styles and the ASCII letters to one form. The bytes of other UTF-8
// characters lie outside A to Z and stay as they are, so an accented capital does not match its
// small letter.
std::string lowerSlashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

// For comparing folders that Windows may report in another case or separator style. A trailing
// separator is not removed, so "C:\a" and "C:\a\" count as different.
bool samePath(const std::string& a, const std::string& b) { return lowerSlashes(a) == lowerSlashes(b); }

// Binary mode keeps the bytes and the size exactly as given. A failure to create the file is
// counted here, so callers do not test for it. Zero attributes mean that the file keeps those it
// was created with.
void writeFile(const std::string& path, const std::string& contents, DWORD attributes = 0) {
    FILE* f = _wfopen(utf8ToWide(path).c_str(), L"wb");
    check(f != nullptr, "create file", path);
    if (f == nullptr) return;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    if (attributes != 0) SetFileAttributesW(utf8ToWide(path).c_str(), attributes);
}

// Asks for the right to change attributes only, which is enough for SetFileTime. The backup flag
// is what lets CreateFileW open a folder as well as a file.
void setModifiedTime(const std::string& path, int64_t unixSeconds) {
    HANDLE h = CreateFileW(utf8ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    check(h != INVALID_HANDLE_VALUE, "open for time", path);
    if (h == INVALID_HANDLE_VALUE) return;
    // FILETIME counts steps of 100 ns from 1601, and 11644473600 is the number of seconds from
    // there to 1970. For 1600000000 the sum is 13244473600 seconds, or 132444736000000000 steps,
    // which is then split into two 32-bit halves.
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    check(SetFileTime(h, nullptr, nullptr, &time) != 0, "SetFileTime", path);
    CloseHandle(h);
}

// Each pair is converted both ways, so text that is valid UTF-8 must survive the round trip
// unchanged. The fallback for other bytes is compared with what MultiByteToWideChar itself gives
// under the code page of the machine.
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
    // The first call, with no output buffer, only returns the length needed. The explicit length
    // of 6 leaves the terminator out, so the expected text holds none either. The size test below
    // also requires one wide character for each byte.
    const int n = MultiByteToWideChar(CP_ACP, 0, "r\xE9sum\xE9", 6, nullptr, 0);
    std::wstring expected(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, "r\xE9sum\xE9", 6, expected.data(), n);
    check(utf8ToWide("r\xE9sum\xE9") == expected && expected.size() == 6, "utf8ToWide falls back to the ANSI code page");
    check(MultiByteToWideChar(CP_ACP, 0, "\xE9", 1, ansi, 4) == 1 && utf8ToWide("\xE9") == std::wstring(1, ansi[0]),
          "a single 0xE9 converts through the ANSI code page");
}

// Fills one folder with files that must be listed and entries that must be left out, then puts the
// same files to the listing, the single-file queries and openForRead, so that their answers can be
// compared with each other.
void checkFiles(const std::string& root) {
    const std::string folder = joinPath(root, "files");
    CreateDirectoryW(utf8ToWide(folder).c_str(), nullptr);
    const std::string utf8Name = "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.jpg";
    writeFile(joinPath(folder, "a.jpg"), "12345");
    writeFile(joinPath(folder, "empty.png"), "");
    // The length is given because the contents hold a zero byte, where a plain C string would end.
    // The line ending and 0x1A are bytes that a text-mode read on Windows would change or stop at.
    writeFile(joinPath(folder, utf8Name), std::string("ab\r\n\0\x1A", 6));
    writeFile(joinPath(folder, ".DS_Store"), "junk");
    writeFile(joinPath(folder, "hidden.jpg"), "junk", FILE_ATTRIBUTE_HIDDEN);
    writeFile(joinPath(folder, "system.jpg"), "junk", FILE_ATTRIBUTE_SYSTEM);
    // A folder with a picture's name: it must be left out of the listing for what it is, since its
    // extension would let it in.
    CreateDirectoryW(utf8ToWide(joinPath(folder, "sub.jpg")).c_str(), nullptr);
    // Set after the file is written, because writing moves the modified time on.
    setModifiedTime(joinPath(folder, "a.jpg"), 1600000000);

    // Both separator styles name the same folder.
    std::string forward = folder;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    for (const std::string& f : {folder, forward}) {
        // Starts with two blank entries, so a listing that adds to the vector without clearing it
        // shows up as extra names.
        std::vector<FolderEntry> entries(2);
        check(listFolder(f, entries), "listFolder starts", f);
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        // The system promises no order for a listing, so the names are sorted by bytes to match
        // the expected list: "a.jpg", then the name starting with "caf", then "empty.png".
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
                // This file keeps the time it was written, which is not known in advance, so the
                // two ways of reading it are compared with each other instead of with a number.
                check(e.modifiedTime == fileModifiedTime(joinPath(folder, utf8Name)),
                      "listFolder and fileModifiedTime agree");
            }
        }
    }
    // Holds one entry beforehand: a failed listing must also leave the vector empty, not full of
    // the results of an earlier folder.
    std::vector<FolderEntry> entries(1);
    check(!listFolder(joinPath(folder, "missing"), entries) && entries.empty(), "listFolder of a missing folder");

    check(fileModifiedTime(joinPath(folder, "a.jpg")) == 1600000000, "fileModifiedTime");
    check(fileSize(joinPath(folder, utf8Name)) == 6, "fileSize of a UTF-8 name");
    check(fileSize(joinPath(folder, "empty.png")) == 0, "fileSize of an empty file");
    check(fileExists(folder), "fileExists is true for a folder");
    // A missing file answers -1, which keeps it apart from an empty file, whose size is 0. The
    // empty string must be refused in the same way and not be taken as the current folder.
    for (const std::string& absent : {joinPath(folder, "missing.pdf"), std::string()}) {
        check(fileSize(absent) == -1 && fileModifiedTime(absent) == -1 && !fileExists(absent) &&
                  openForRead(absent) == nullptr,
              "missing or empty path", absent);
    }

    FILE* f = openForRead(joinPath(folder, utf8Name));
    check(f != nullptr, "openForRead of a UTF-8 name");
    if (f != nullptr) {
        std::string read(16, '\0');
        // The buffer has room for more than the 6 bytes written, so extra bytes would show, and
        // cutting it to the count from fread shows missing ones. In text mode the line ending
        // would shrink and reading would stop at 0x1A.
        read.resize(std::fread(read.data(), 1, read.size(), f));
        check(read == std::string("ab\r\n\0\x1A", 6), "openForRead reads bytes unchanged");
        // Asked after the contents have been read, so the answer must be the size of the whole
        // file and not what is left from the current position.
        check(fileSize(f) == 6, "fileSize of an open file");
        std::fclose(f);
    }
    check(isRegularFile(joinPath(folder, utf8Name)) && !isRegularFile(folder), "isRegularFile");

    // Only disk files open: a folder, a device or a pipe would hold the reader, or be no file.
    check(openForRead(folder) == nullptr, "openForRead of a folder");
    check(openForRead("NUL") == nullptr, "openForRead of the NUL device");
    const std::string pipeName = "\\\\.\\pipe\\quirra-platform-check";
    // The server end must exist and be able to send. Otherwise opening the name for reading would
    // fail anyway, and the check would not show that openForRead refuses pipes.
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

// The \\?\ form of an absolute drive path, made here by hand: files the checks below read back
// through the helpers are made without them.
std::wstring longForm(std::string path) {
    // The prefix turns off the system's own path parsing, which would otherwise accept forward
    // slashes, so they must be changed to backslashes first.
    std::replace(path.begin(), path.end(), '/', '\\');
    return L"\\\\?\\" + utf8ToWide(path);
}

// Reads at most 64 bytes from the current position, which is more than any contents it is used on
// here. A null file must be ruled out by the caller.
std::string readAll(FILE* f) {
    std::string read(64, '\0');
    read.resize(std::fread(read.data(), 1, read.size(), f));
    return read;
}

// The relative cases expect results that begin with root exactly as given, so root must be an
// absolute path with backslashes and no separator at its end. The working folder belongs to the
// whole process and stays changed for the checks that run later.
void checkPathForms(const std::string& root) {
    const std::wstring here = utf8ToWide(root);
    check(SetCurrentDirectoryW(here.c_str()) != 0, "set the working folder", root);
    const std::string name200(200, 'n');
    const std::wstring wide200(200, L'n');
    // 259 characters, one short of MAX_PATH (which counts the terminator), and then 260.
    const std::string fits = "C:\\" + std::string(256, 'f');
    const std::string reaches = fits + "g";
    // A path as a caller may give it, and the exact wide form that fileSystemPath must make of it.
    struct Case {
        std::string path;
        std::wstring system;
    };
    const Case cases[] = {
        {"C:\\pics\\a.jpg", L"C:\\pics\\a.jpg"},
        {"C:/pics/./old/../a.jpg", L"C:\\pics\\a.jpg"},
        {"sub\\a.jpg", here + L"\\sub\\a.jpg"},
        {"sub/../b.jpg", here + L"\\b.jpg"},
        {"\\\\server\\share\\a.jpg", L"\\\\server\\share\\a.jpg"},
        {"//server/share/a.jpg", L"\\\\server\\share\\a.jpg"},
        {fits, utf8ToWide(fits)},
        {reaches, L"\\\\?\\" + utf8ToWide(reaches)},
        {"C:/pics/" + name200 + "/" + name200 + ".jpg", L"\\\\?\\C:\\pics\\" + wide200 + L"\\" + wide200 + L".jpg"},
        {name200 + "/" + name200 + ".jpg", L"\\\\?\\" + here + L"\\" + wide200 + L"\\" + wide200 + L".jpg"},
        {"\\\\server\\share\\" + name200 + "\\" + name200 + ".jpg",
         L"\\\\?\\UNC\\server\\share\\" + wide200 + L"\\" + wide200 + L".jpg"},
        {"\\\\?\\C:\\pics\\..\\a.jpg", L"\\\\?\\C:\\pics\\..\\a.jpg"},          // taken as it is
        {"\\\\?\\UNC\\server\\share\\a.jpg", L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {"\\\\.\\pipe\\quirra", L"\\\\.\\pipe\\quirra"},
        {"", L""},
    };
    for (const Case& c : cases) {
        const std::wstring got = fileSystemPath(c.path);
        check(got == c.system, "fileSystemPath", c.path + " -> " + wideToUtf8(got));
    }
}

// Wine's ntdll exports this function and the one in Windows does not. ntdll is loaded in every
// process, so the module handle is not null.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Reads the calling thread's last error at the moment it is called. The number only means
// something after a failed call, which is when check() prints it.
std::string lastError() { return "error " + std::to_string(GetLastError()); }

// While a picture is read, the program writing the folder may still delete it, or replace it
// by a new file renamed to its name: over it in one step, or after moving it aside.
void checkSharing(const std::string& root) {
    const std::string folder = joinPath(root, "sharing");
    CreateDirectoryW(utf8ToWide(folder).c_str(), nullptr);
    const std::string shown = joinPath(folder, "shown.jpg"), aside = joinPath(folder, "shown.bak");
    const auto wide = [](const std::string& path) { return utf8ToWide(path); };
    struct Replacement {
        const char* how;
        bool overIt;  // false: moved aside first
    };
    // Wine refuses to rename over any open file, whatever its sharing; Windows does not.
    const bool overOpenFiles = !underWine();
    for (const Replacement& r : {Replacement{"renamed over it", true}, Replacement{"moved aside, then renamed in", false}}) {
        // Skipping this case under Wine still leaves the second one, so the name ends up holding
        // "second picture" either way, as the delete check after the loop needs.
        if (r.overIt && !overOpenFiles) continue;
        const std::string next = joinPath(folder, "next.jpg");
        // Both files are made anew in each round, since the rename uses up next.jpg and leaves the
        // second contents under the shown name.
        writeFile(shown, "first picture");
        writeFile(next, "second picture");
        // Opened before the replacement and read only after it, so the handle must stay with the
        // old file while the name moves on to the new one.
        FILE* reading = openForRead(shown);
        check(reading != nullptr, "openForRead for sharing");
        if (reading == nullptr) return;
        bool replaced;
        if (r.overIt) {
            replaced = MoveFileExW(wide(next).c_str(), wide(shown).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        } else {
            // The first move may overwrite an old backup. The second has no replace flag, so it
            // succeeds only if moving the open file aside really freed its name.
            replaced = MoveFileExW(wide(shown).c_str(), wide(aside).c_str(), MOVEFILE_REPLACE_EXISTING) != 0 &&
                       MoveFileExW(wide(next).c_str(), wide(shown).c_str(), 0) != 0;
        }
        check(replaced, "a file being read is replaced", r.how + std::string(": ") + lastError());
        check(readAll(reading) == "first picture", "the open file reads on as it was", r.how);
        std::fclose(reading);
        // Only the second way leaves a backup; in the first there is nothing to delete, and the
        // result is ignored.
        DeleteFileW(wide(aside).c_str());
        reading = openForRead(shown);
        check(reading != nullptr && readAll(reading) == "second picture", "the name gives the replacement", r.how);
        if (reading != nullptr) std::fclose(reading);
    }

    // Relies on the last round of the loop, which left "second picture" under this name.
    FILE* reading = openForRead(shown);
    check(reading != nullptr, "openForRead before deleting");
    if (reading == nullptr) return;
    check(DeleteFileW(wide(shown).c_str()) != 0, "a file being read is deleted", lastError());
    check(readAll(reading) == "second picture", "a deleted file reads on while open");
    std::fclose(reading);
    // Tested only after closing, because Windows may keep the name of a deleted file until its
    // last handle is closed.
    check(!fileExists(shown), "the deleted file is gone once closed");
}

// A picture deep enough in nested folders that its path is over 300 characters.
void checkLongPaths(const std::string& root) {
    std::string folder = joinPath(root, "deep");
    CreateDirectoryW(longForm(folder).c_str(), nullptr);
    // CreateDirectoryW makes one level at a time, so each parent must exist before the next. The
    // name of a level includes the length of the path so far, which makes it differ from the
    // others, and each single name stays short while the whole path grows.
    while (folder.size() < 300) {
        folder = joinPath(folder, "nested folder " + std::to_string(folder.size()));
        // Making a folder that is already there counts as a failure, so the work folder must not
        // hold the tree of an earlier run. CREATE_NEW for the picture below has the same need.
        check(CreateDirectoryW(longForm(folder).c_str(), nullptr) != 0, "make a nested folder", folder);
    }
    const std::string path = joinPath(folder, "deep picture.jpg");
    // Three bytes and the five characters of " deep" make 8, the size that the listing and
    // fileSize must report.
    const std::string contents("\xFF\xD8\xFF deep", 8);
    HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    check(h != INVALID_HANDLE_VALUE, "make the deep picture", path);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    // The same conversion as in setModifiedTime, which is not used here because it passes its path
    // to CreateFileW without the long prefix. The time is set after the write, which would
    // otherwise change it.
    const uint64_t ticks = static_cast<uint64_t>(1600000000 + 11644473600LL) * 10000000ULL;
    const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SetFileTime(h, nullptr, nullptr, &time);
    CloseHandle(h);

    // Both separator styles, as a path may be typed either way.
    std::string forward = folder;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    for (const std::string& f : {folder, forward}) {
        std::vector<FolderEntry> entries;
        // The size is tested before the first entry is looked at, so an empty listing counts as a
        // failure instead of reading past the end.
        check(listFolder(f, entries) && entries.size() == 1 && entries[0].name == "deep picture.jpg" &&
                  entries[0].size == 8 && entries[0].modifiedTime == 1600000000,
              "listFolder of a deep folder", f);
        const std::string p = joinPath(f, "deep picture.jpg");
        check(fileExists(p) && fileExists(f), "fileExists of deep paths", p);
        check(isRegularFile(p) && !isRegularFile(f), "isRegularFile of deep paths", p);
        check(fileSize(p) == 8, "fileSize of a deep path", p);
        check(fileModifiedTime(p) == 1600000000, "fileModifiedTime of a deep path", p);
        FILE* opened = openForRead(p);
        check(opened != nullptr, "openForRead of a deep path", p);
        // Goes on to the other separator style, so both are tried even when one fails.
        if (opened == nullptr) continue;
        check(readAll(opened) == contents, "openForRead of a deep path reads the file");
        std::fclose(opened);
    }
}

using ProbeFolder = const char* (*)();
using ProbePin = void (*)();

// Nothing checks that T matches the real signature of the symbol, so the aliases above must be
// kept in step with the probe DLL. A missing symbol stays null through both casts. The step
// through void (*)() is a neutral function type that compilers accept without a warning about
// mismatched types.
template <typename T>
T symbol(void* library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(findLibrarySymbol(library, name)));
}

// Loads the probe library twice: first to show that it can be unloaded, then to pin it. The order
// matters, since a pinned library stays until the process ends and could no longer show the
// unloading.
void checkModules(const std::string& exeFolder, const std::string& probeFolder) {
    const std::string own = moduleFolder();
    // This copy of moduleFolder is linked into the program and must name the program's folder. The
    // same source inside the DLL is asked further down and must name the DLL's folder, so the two
    // folders should differ for the checks to tell them apart.
    check(samePath(own, exeFolder), "moduleFolder of code in the program", own);

    const std::string probePath = joinPath(probeFolder, "platform_probe.dll");
    check(loadLibraryFile(joinPath(probeFolder, "missing.dll")) == nullptr, "loadLibraryFile of a missing file");
    check(loadLibraryFile("") == nullptr, "loadLibraryFile of an empty path");
    // A file that exists but is no library must give null just as a missing one does.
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
    // Copied into a string before the library is freed, because the pointer comes from the library
    // and may point into its memory.
    const std::string dllFolder = probeFolderFn();
    check(samePath(dllFolder, probeFolder), "moduleFolder names the library's folder, not the program's", dllFolder);
    FreeLibrary(static_cast<HMODULE>(library));
    // GetModuleHandleW finds a loaded module by its name without adding a reference, so asking
    // does not itself keep the library loaded.
    check(GetModuleHandleW(L"platform_probe.dll") == nullptr, "an unpinned library unloads");

    // Pinned, it stays for the rest of the process.
    library = loadLibraryFile(probePath);
    check(library != nullptr, "loadLibraryFile again");
    if (library == nullptr) return;
    // Looked up again after the second load, as an address from the first load is not valid once
    // the library is gone.
    auto pin = symbol<ProbePin>(library, "probePin");
    check(pin != nullptr, "probePin");
    if (pin == nullptr) return;
    // Pinned twice, so that a repeated call is shown to do no harm.
    pin();
    pin();
    // Gives back the reference from loadLibraryFile, so only the pin can still hold the library.
    FreeLibrary(static_cast<HMODULE>(library));
    check(GetModuleHandleW(L"platform_probe.dll") != nullptr, "pinModule keeps the library loaded");
}

// Polls until the watch answers true; false when the deadline passes first. Wine delivers
// notifications a moment after the change, so waits are for conditions, never fixed.
bool watchReports(FolderWatch& watch, double seconds = 30.0) {
    const double end = nowSeconds() + seconds;
    while (nowSeconds() < end) {
        // Polls at least once for a positive wait, and returns at the first true answer. Further
        // notifications from the same change may follow, which is why callers let the watch settle
        // before the next step.
        if (watch.poll()) return true;
        Sleep(5);
    }
    return false;
}

// Polls until the watch has nothing more to say.
bool watchSettles(FolderWatch& watch, double seconds = 30.0) {
    const double end = nowSeconds() + seconds;
    while (nowSeconds() < end) {
        // One false answer ends the wait, so this drains what has arrived by then. A notification
        // that comes later is not waited for.
        if (!watch.poll()) return true;
        Sleep(20);
    }
    return false;
}

// Takes one watch through a folder that appears, changes, is deleted, is made again, is renamed
// away and comes back. Each step starts from the files and the watch state the one before left
// behind, so steps cannot be reordered or dropped on their own.
void checkFolderWatch(const std::string& root) {
    struct Levels {
        std::string path;
        std::vector<std::string> levels;
    };
    // The levels run from the folder itself up to the last one that can be watched. A separator at
    // the end is dropped, as in "C:/a/b/", but a root keeps its own: "C:\" or "\\server\share\". A
    // share is never split into its server, and a relative path ends at ".", the working folder.
    // Separators stay in the style they were given.
    const Levels cases[] = {
        {"C:\\a\\b", {"C:\\a\\b", "C:\\a", "C:\\"}},
        {"C:/a/b/", {"C:/a/b", "C:/a", "C:/"}},
        {"C:", {"C:"}},
        {"\\\\server\\share\\a", {"\\\\server\\share\\a", "\\\\server\\share\\"}},
        {"\\\\?\\C:\\a", {"\\\\?\\C:\\a", "\\\\?\\C:\\"}},
        {"\\\\?\\UNC\\server\\share\\a", {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\share\\"}},
        {"\\a", {"\\a", "\\"}},
        {"a/b", {"a/b", "a", "."}},
    };
    for (const Levels& c : cases) {
        std::string got;
        for (const std::string& level : FolderWatch::pathLevels(c.path)) got += "[" + level + "]";
        check(FolderWatch::pathLevels(c.path) == c.levels, "pathLevels", c.path + " gives " + got);
    }

    const auto wide = [](const std::string& path) { return utf8ToWide(path); };
    // Named with both separators, the folder and its parent missing at first.
    std::string forward = joinPath(root, "watch");
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::string parent = joinPath(root, "watch"), folder = joinPath(parent, "photos");
    // Held by pointer so that the watch can be ended and made anew while the function runs. It is
    // given forward slashes while the files are written through backslashes, so both must lead to
    // the same folder.
    auto watch = std::make_unique<FolderWatch>(forward + "/photos");
    check(!watch->active(), "a missing folder is not watched yet");
    check(!watch->poll(), "nothing to report while the folder is missing");
    check(CreateDirectoryW(wide(parent).c_str(), nullptr) != 0, "make the parent");
    // Making the parent may or may not be reported; it is only required that the watch falls quiet
    // and stays inactive while the folder itself is missing.
    check(watchSettles(*watch) && !watch->active(), "the parent alone is no folder to list");
    check(CreateDirectoryW(wide(folder).c_str(), nullptr) != 0, "make the folder");
    check(watchReports(*watch), "the folder appearing is reported");
    check(watch->active(), "the folder that appeared is watched");
    check(watchSettles(*watch), "the watch settles after the folder appeared");

    // Make carries out the change and tells whether it worked, so a change that failed is not
    // blamed on the watch. The functions refer to local variables here and must not outlive this
    // call.
    struct Change {
        const char* what;
        std::function<bool()> make;
    };
    const std::string outside = joinPath(root, "outside.jpg");
    // The order counts: the file renamed in becomes b.jpg, which is then made read-only and
    // deleted. Only a.jpg is left at the end.
    const Change changes[] = {
        {"a file written", [&] { writeFile(joinPath(folder, "a.jpg"), "first"); return true; }},
        {"a file renamed in",
         [&] {
             // Written outside the watched folder, so the rename is the only thing that touches
             // it.
             writeFile(outside, "x");
             return MoveFileExW(wide(outside).c_str(), wide(joinPath(folder, "in.jpg")).c_str(), 0) != 0;
         }},
        {"a file renamed inside",
         [&] { return MoveFileExW(wide(joinPath(folder, "in.jpg")).c_str(), wide(joinPath(folder, "b.jpg")).c_str(), 0) != 0; }},
        {"a file's attributes changed",
         [&] { return SetFileAttributesW(wide(joinPath(folder, "b.jpg")).c_str(), FILE_ATTRIBUTE_READONLY) != 0; }},
        {"a file deleted",
         [&] {
             // Windows refuses to delete a read-only file, and the change before this one made it
             // so.
             SetFileAttributesW(wide(joinPath(folder, "b.jpg")).c_str(), FILE_ATTRIBUTE_NORMAL);
             return DeleteFileW(wide(joinPath(folder, "b.jpg")).c_str()) != 0;
         }},
    };
    for (const Change& c : changes) {
        check(c.make(), "make the change", c.what + std::string(": ") + lastError());
        check(watchReports(*watch), "a change is reported", c.what);
        // Drains the rest of this change, so that the next report belongs to the next change and
        // not to a leftover.
        check(watchSettles(*watch), "the watch settles after a change", c.what);
        check(watch->active(), "the folder is still watched", c.what);
    }

    // The watch must not stop others from deleting the folder, nor from making it again.
    DeleteFileW(wide(joinPath(folder, "a.jpg")).c_str());
    watchSettles(*watch);
    // RemoveDirectoryW takes only an empty folder, which is why a.jpg was deleted just before.
    check(RemoveDirectoryW(wide(folder).c_str()) != 0, "a watched folder can be deleted", lastError());
    if (underWine()) {
        // Wine keeps a folder deleted while it is open until the last handle closes, and tells
        // the holder nothing (no answer to the watch, DeletePending false): only ending the
        // watch lets it go. Windows answers the watch with an error, or frees the name at once.
        watch.reset();
        check(CreateDirectoryW(wide(folder).c_str(), nullptr) != 0, "a deleted folder can be made again (Wine)");
        // This watch starts on a folder that already exists, so there is no appearance to wait
        // for, and the checks after the branch join both platforms again with an active watch.
        watch = std::make_unique<FolderWatch>(folder);
    } else {
        check(watchReports(*watch), "the folder deleted is reported");
        check(watchSettles(*watch) && !watch->active(), "a deleted folder is waited for");
        const bool made = CreateDirectoryW(wide(folder).c_str(), nullptr) != 0;
        check(made, "a deleted folder can be made again", lastError());
        check(watchReports(*watch), "the folder made again is reported");
    }
    check(watch->active(), "the folder made again is watched");
    // Clears leftovers from making the folder, so that the report below comes from c.jpg.
    watchSettles(*watch);
    writeFile(joinPath(folder, "c.jpg"), "x");
    check(watchReports(*watch), "a file in the folder made again is reported");
    watchSettles(*watch);

    // Lies beside the parent folder, not in it, so for the watch the folder is gone just as if it
    // had been deleted.
    const std::string away = joinPath(root, "watch-away");
    check(MoveFileExW(wide(folder).c_str(), wide(away).c_str(), 0) != 0, "a watched folder can be renamed", lastError());
    check(watchReports(*watch), "the folder renamed away is reported");
    check(watchSettles(*watch) && !watch->active(), "a folder renamed away is waited for");
    // A folder handle follows its folder through a rename, so a watch still held on it would be
    // told of this file.
    writeFile(joinPath(away, "late.jpg"), "x");
    check(watchSettles(*watch), "the folder renamed away is no longer watched");
    check(MoveFileExW(wide(away).c_str(), wide(folder).c_str(), 0) != 0, "rename the folder back", lastError());
    check(watchReports(*watch), "the folder renamed back is reported");
    check(watch->active(), "the folder renamed back is watched");
}

void checkProcess() {
    double previous = nowSeconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = nowSeconds();
        // Equal times are allowed, since two calls can fall within one tick of the clock.
        check(now >= previous, "nowSeconds is monotonic");
        previous = now;
    }
    const double before = nowSeconds();
    Sleep(50);
    const double elapsed = nowSeconds() - before;
    // A sleep of 50 ms should give about 0.05. The lower limit leaves 5 ms for a sleep that ends
    // early, and the wide upper one allows for a busy machine.
    check(elapsed >= 0.045 && elapsed < 60.0, "nowSeconds counts seconds", std::to_string(elapsed));

    MEMORYSTATUSEX status{};
    // The size must be filled in before the call, or GlobalMemoryStatusEx fails and leaves the
    // total at 0.
    status.dwLength = sizeof(status);
    GlobalMemoryStatusEx(&status);
    check(totalPhysicalMemory() == status.ullTotalPhys && totalPhysicalMemory() > 0, "totalPhysicalMemory");

    // Changes the thread that calls it, which here is the main one. Going back to normal is
    // checked last, so the thread is not left slowed down.
    setThreadPriorityBelowNormal();
    check(GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_BELOW_NORMAL, "below normal priority");
    setThreadPriorityNormal();
    check(GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_NORMAL, "normal priority");
}

}  // namespace

// usage: platform_check.exe WORK_FOLDER PROBE_FOLDER (UTF-16 arguments, converted here)
int wmain(int argc, wchar_t** argv) {
    // The program's own name counts as the first argument. The status is not zero, so a wrong call
    // is not taken for a pass although no check has run.
    if (argc != 3) {
        std::printf("usage: platform_check WORK_FOLDER PROBE_FOLDER\n");
        return 100;
    }
    // Long enough for the longest path Windows allows, so the name is not cut off. The resize then
    // drops the unused tail, which would otherwise end up in the text as zero characters.
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), 32768));
    checkText();
    checkFiles(wideToUtf8(argv[1]));
    checkSharing(wideToUtf8(argv[1]));
    checkLongPaths(wideToUtf8(argv[1]));
    // Changes the working folder, so a relative argument would mean another place in the checks
    // after it: both folders should be given as absolute paths.
    checkPathForms(wideToUtf8(argv[1]));
    checkFolderWatch(wideToUtf8(argv[1]));
    checkModules(parentFolder(wideToUtf8(exe)), wideToUtf8(argv[2]));
    checkProcess();
    std::printf("%s: %d failure(s)\n", failures == 0 ? "OK" : "FAILED", failures);
    return failures;
}
