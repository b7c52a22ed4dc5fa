// Operating-system services on real files, folders, clocks and libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doc/platform.h"
#include "doc/text.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the six X's inside the string's own buffer, so the pattern becomes the real
    // name only on success. On failure path_ stays empty, and each test asserts against that
    // first: file("a.pdf", ...) on an empty path_ would write to "/a.pdf".
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quirra-platform-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Takes the error_code overload so that a failed removal cannot throw out of a destructor.
    // Links are removed themselves and not followed, so the symlinks made below are no danger to
    // their targets.
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Writes the contents byte for byte, replacing a file of that name, and returns the full path.
    // The stream is a temporary that closes at the end of its statement, so sizes and times can be
    // read at once. A folder within the name must exist already, as "sub.jpg" does before
    // "sub.jpg/inner.jpg".
    std::string file(const std::string& name, const std::string& contents) const {
        const std::string full = path_ + "/" + name;
        std::ofstream(full, std::ios::binary) << contents;
        return full;
    }

private:
    std::string path_;
};

// Goes through from_sys because the file clock need not count from 1970 as Unix time does.
// Negative seconds give dates before 1970.
void setModifiedTime(const std::string& path, int64_t unixSeconds) {
    using namespace std::chrono;
    fs::last_write_time(path, file_clock::from_sys(sys_seconds{seconds{unixSeconds}}));
}

TEST(Platform, FileQueriesOnFilesFoldersAndMissingPaths) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    // The length is given because the string has a NUL inside: a, b, CR, LF, NUL, z make 6 bytes,
    // where a plain literal would end after 4.
    const std::string file = temp.file("data.bin", std::string("ab\r\n\0z", 6));
    setModifiedTime(file, 1600000000);
    const std::string missing = temp.path() + "/missing.pdf";

    EXPECT_EQ(fileSize(file), 6);
    EXPECT_EQ(fileModifiedTime(file), 1600000000);
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(fileExists(temp.path()));  // folders exist too
    // The folder's time is that of its last change, not one set here, so only the failure answer
    // of -1 is ruled out.
    EXPECT_GE(fileModifiedTime(temp.path()), 0);
    // Dated before 1970: still a file, whatever its time reads.
    const std::string old = temp.file("old.pdf", "x");
    // A time of -1 equals what fileModifiedTime answers for a missing path, so existence cannot be
    // judged from the time. The second value is a full year before 1970.
    for (int64_t seconds : {int64_t{-1}, int64_t{-86400 * 365}}) {
        setModifiedTime(old, seconds);
        EXPECT_TRUE(fileExists(old)) << seconds;
    }

    // The empty path counts as missing, and each query has its own way to say so: -1 for size and
    // time, false for existence, a null handle for the open.
    for (const std::string& absent : {missing, std::string()}) {
        EXPECT_EQ(fileSize(absent), -1) << absent;
        EXPECT_EQ(fileModifiedTime(absent), -1) << absent;
        EXPECT_FALSE(fileExists(absent)) << absent;
        EXPECT_EQ(openForRead(absent), nullptr) << absent;
    }
}

TEST(Platform, OpenForReadReadsBytesUnchanged) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    // Four letters, CR, LF, NUL, 0x1A and 0xFF make 9 bytes. A text-mode read on Windows would
    // join the line ending and stop at 0x1A, so an equal result shows a binary open.
    const std::string contents("%PDF\r\n\0\x1A\xFF", 9);
    const std::string file = temp.file("r\xC3\xA9sum\xC3\xA9.pdf", contents);

    FILE* f = openForRead(file);
    ASSERT_NE(f, nullptr);
    // Asks for 32 bytes where 9 exist, so surplus bytes would show as well; the count from fread
    // then cuts the string to what was really read.
    std::string read(32, '\0');
    read.resize(fread(read.data(), 1, read.size(), f));
    fclose(f);
    EXPECT_EQ(read, contents);
}

TEST(Platform, OpenForReadNeverWaitsAndTakesPlainFilesOnly) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    // Nobody writes to this pipe, and a plain read-only open of a pipe waits until somebody does.
    // It is reached both directly and through a link below.
    const std::string pipe = temp.path() + "/pipe.pdf";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string plain = temp.file("plain.pdf", "%PDF-1.7\n");
    const std::string link = temp.path() + "/link.pdf";
    fs::create_symlink(plain, link);
    const std::string linkToPipe = temp.path() + "/pipe-link.pdf";
    fs::create_symlink(pipe, linkToPipe);

    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {pipe, false}, {linkToPipe, false}, {temp.path(), false}, {"/dev/null", false}, {"/dev/zero", false},
        {plain, true}, {link, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Opened on a thread of its own: an open that waits fails the case instead of the run.
        auto opening = std::async(std::launch::async, [&] { return openForRead(c.path); });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits";
            // A reader waiting at the pipe lets this open succeed, which in turn wakes the reader.
            // Without it the wait below would never end, and neither would the future's
            // destructor, which joins the thread of std::async. The descriptor stays open until
            // the reader is through; if nothing waits at the pipe, the non-blocking open fails
            // with -1.
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
            opening.wait();
            if (writer >= 0) close(writer);
        }
        FILE* f = opening.get();
        EXPECT_EQ(f != nullptr, c.opens);
        if (f == nullptr) continue;
        // Reads wait as usual once open.
        char head[4] = {};
        EXPECT_EQ(fread(head, 1, 4, f), 4u);
        EXPECT_EQ(std::string(head, 4), "%PDF");
        fclose(f);
    }
    // Judged by what the path leads to, so a link to a plain file passes. A folder or a device
    // does not, although fileExists accepts a folder.
    EXPECT_TRUE(isRegularFile(plain));
    EXPECT_TRUE(isRegularFile(link));
    for (const std::string& other : {pipe, temp.path(), std::string("/dev/null"), temp.path() + "/missing"})
        EXPECT_FALSE(isRegularFile(other)) << other;
}

TEST(Platform, SizeOfAnOpenFileIsItsOwnAfterThePathMoves) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string path = temp.file("talk.pdf", "0123456789");
    FILE* f = openForRead(path);
    ASSERT_NE(f, nullptr);
    // Replaced the way editors save: a new file renamed over the old name.
    fs::rename(temp.file("new.pdf", "0123"), path);
    // The path now names the new 4-byte file while the handle still holds the replaced one of 10
    // bytes. Code that has a file open must therefore ask the handle, or it would pair one file's
    // size with another's bytes.
    EXPECT_EQ(fileSize(path), 4);
    EXPECT_EQ(fileSize(f), 10);
    fclose(f);
    // The cast selects the overload for handles; a null handle answers -1 as a missing path does.
    EXPECT_EQ(fileSize(static_cast<FILE*>(nullptr)), -1);
}

TEST(Platform, ListFolderGivesVisiblePlainFilesOnly) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string utf8Name = "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.jpg";
    temp.file("a.jpg", "12345");
    temp.file("empty.png", "");
    temp.file(utf8Name, "xyz");
    temp.file(".DS_Store", "junk");
    temp.file(".hidden.jpg", "junk");
    // A folder named like a picture: neither it nor the file inside may be listed, so the name
    // does not decide and the listing does not descend.
    fs::create_directory(temp.path() + "/sub.jpg");
    temp.file("sub.jpg/inner.jpg", "inner");
    // Links that never lead to a file are no files, and do not stop the listing either.
    fs::create_symlink(temp.path() + "/nowhere.jpg", temp.path() + "/dangling.jpg");
    // Each link leads to the other, so resolving them fails with too many levels of links, a
    // different error from the dangling link's missing target.
    fs::create_symlink(temp.path() + "/loop-b.jpg", temp.path() + "/loop-a.jpg");
    fs::create_symlink(temp.path() + "/loop-a.jpg", temp.path() + "/loop-b.jpg");
    setModifiedTime(temp.path() + "/a.jpg", 1500000000);

    std::vector<FolderEntry> entries(3);  // stale contents must go
    ASSERT_TRUE(listFolder(temp.path(), entries));

    std::map<std::string, FolderEntry> byName;
    // The listing's order is not relied on: the map sorts by name. A repeated name would overwrite
    // its first entry, which the comparison of the two sizes then reveals.
    for (const auto& e : entries) byName[e.name] = e;
    ASSERT_EQ(byName.size(), entries.size()) << "a name was listed twice";
    std::vector<std::string> names;
    for (const auto& [name, entry] : byName) names.push_back(name);
    // In the map's byte order "a.jpg" comes before "caf...", and that before "empty.png". The dot
    // files, the folder and all three links are absent.
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", utf8Name, "empty.png"}));

    EXPECT_EQ(byName["a.jpg"].size, 5);
    EXPECT_EQ(byName["a.jpg"].modifiedTime, 1500000000);
    EXPECT_EQ(byName["empty.png"].size, 0);
    EXPECT_EQ(byName[utf8Name].size, 3);
    // This file's time was not set by the test, so it is compared with the single-file query: both
    // must report the same time in the same unit.
    EXPECT_EQ(byName[utf8Name].modifiedTime, fileModifiedTime(temp.path() + "/" + utf8Name));
    for (const auto& e : entries) EXPECT_FALSE(e.offline) << e.name;  // no cloud placeholders here
}

// Restores the system's folder enumeration when it goes.
struct EnumerationOverride {
    // The source stays in force for every listFolder call until this object goes, so whatever it
    // captures by reference must outlive the object.
    explicit EnumerationOverride(std::function<FolderEnumeration(const std::string&)> source) {
        setFolderEnumerationForTesting(std::move(source));
    }
    // An empty function brings the system's enumeration back. As a destructor it also runs when a
    // failed ASSERT leaves the test early, so later tests are not left with the script.
    ~EnumerationOverride() { setFolderEnumerationForTesting({}); }
};

TEST(Platform, AListingCutShortByAnErrorFails) {
    // Scripted enumerations: each step in turn, then End for good.
    struct Case {
        const char* what;
        // False makes the source return an empty enumeration, which listFolder must take as a
        // failure to start.
        bool starts;
        std::vector<FolderStep> steps;
        bool listed;
        // The number of entries left in the caller's vector. It is 0 for every failure, even after
        // two entries were delivered, so a partial listing cannot pass for a whole one.
        size_t entries;
    };
    using S = FolderStep;
    const Case cases[] = {
        {"whole", true, {S::Entry, S::Entry, S::End}, true, 2},
        {"empty", true, {S::End}, true, 0},
        {"error after two entries", true, {S::Entry, S::Entry, S::Failed}, false, 0},
        {"error at once", true, {S::Failed}, false, 0},
        {"cannot start", false, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the override, which refers to it, and so destroyed after it.
        std::string askedFor;
        EnumerationOverride scripted([&](const std::string& folder) -> FolderEnumeration {
            askedFor = folder;
            if (!c.starts) return {};
            // The position is held by a shared pointer so that copies of the returned callable
            // advance together instead of each starting the script again.
            auto at = std::make_shared<size_t>(0);
            return [&c, at](FolderEntry& e) {
                const FolderStep step = *at < c.steps.size() ? c.steps[*at] : FolderStep::End;
                ++*at;
                // Filled in at every step, also for End and Failed. In "whole", a listing that
                // kept the entry passed along with End would hold 3 instead of 2.
                e = {"p" + std::to_string(*at) + ".jpg", 1600000000, 10};
                return step;
            };
        });
        std::vector<FolderEntry> entries(3);  // stale contents must go
        EXPECT_EQ(listFolder("/pictures", entries), c.listed);
        EXPECT_EQ(askedFor, "/pictures");
        EXPECT_EQ(entries.size(), c.entries);
    }
    // Without the override, the system's own enumeration again.
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    temp.file("a.jpg", "x");
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolder(temp.path(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.jpg");
}

TEST(Platform, ListFolderFailsWhenItCannotStart) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string file = temp.file("a.pdf", "x");
    // A missing folder, a file in place of a folder and an empty path all fail, and each failure
    // also clears the two stale entries.
    for (const std::string& folder : {temp.path() + "/missing", file, std::string()}) {
        std::vector<FolderEntry> entries(2);
        EXPECT_FALSE(listFolder(folder, entries)) << folder;
        EXPECT_TRUE(entries.empty()) << folder;
    }
    // An empty folder also leaves no entries but succeeds, so only the return value tells "nothing
    // there" from "could not look".
    std::vector<FolderEntry> entries(1);
    fs::create_directory(temp.path() + "/none");
    EXPECT_TRUE(listFolder(temp.path() + "/none", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(Platform, Utf8AndWideText) {
    struct Case {
        std::string utf8;
        // On Linux a wchar_t has 32 bits, so the emoji beyond U+FFFF takes one element here and no
        // surrogate pair.
        std::wstring wide;
    };
    // Well-formed UTF-8 converts both ways unchanged.
    const Case valid[] = {
        {"", L""},
        {"C:\\pics\\a.pdf", L"C:\\pics\\a.pdf"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE5\x86\x99\xE7\x9C\x9F", L"\u5199\u771F"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
        {"\xEF\xBF\xBF", L"\uFFFF"},
    };
    for (const auto& c : valid) {
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(wideToUtf8(c.wide), c.utf8) << c.utf8;
        EXPECT_EQ(wideToUtf8(utf8ToWide(c.utf8)), c.utf8) << c.utf8;
    }
    // Bytes outside well-formed sequences are read as Latin-1 instead of failing.
    const Case invalid[] = {
        {"\xE9", L"\u00E9"},
        {"r\xE9sum\xE9.pdf", L"r\u00E9sum\u00E9.pdf"},
        {"\xC3", L"\u00C3"},                          // cut short
        {"\xC3(", L"\u00C3("},                        // continuation missing
        {"\xC0\xAF", L"\u00C0\u00AF"},                // overlong "/"
        {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},      // encoded surrogate
        {"\xF4\x90\x80\x80", L"\u00F4\u0090\u0080\u0080"},  // beyond U+10FFFF
        {"\x80z", L"\u0080z"},                        // stray continuation
    };
    // Each bad byte becomes the code point of the same number, and good text around it is kept:
    // 0xC3 followed by "(" gives U+00C3 and "(". This is checked one way only, since U+00E9 goes
    // back to UTF-8 as the two bytes C3 A9 and not as the single E9 it came from.
    for (const auto& c : invalid) EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.utf8;
    // What no UTF-8 can hold comes back as U+FFFD.
    EXPECT_EQ(wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Platform, NowSecondsIsMonotonicAndCountsSeconds) {
    double previous = nowSeconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = nowSeconds();
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        ASSERT_GE(now, previous);
        previous = now;
    }
    const double before = nowSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = nowSeconds() - before;
    // The sleep lasts at least 20 ms; the bound sits 0.1 ms lower to leave room for rounding.
    EXPECT_GE(elapsed, 0.0199);
    EXPECT_LT(elapsed, 60.0);  // seconds, not milliseconds or nanoseconds
}

TEST(Platform, TotalPhysicalMemoryMatchesTheKernel) {
    // The first word of each line is its key. Until the key matches, the rest of the line is
    // skipped, so the next number read is the one belonging to MemTotal.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 20, '\n');
    // Also fails when the key was never found, because the stream has then run to its end.
    ASSERT_TRUE(meminfo >> kib);
    const double bytes = static_cast<double>(totalPhysicalMemory());
    // The kernel's figure is in units of 1024 bytes. One percent of tolerance allows for
    // differences in what is counted: for 16,000,000 units, up to 160,000 either way.
    EXPECT_NEAR(bytes, static_cast<double>(kib) * 1024.0, static_cast<double>(kib) * 1024.0 * 0.01);
}

TEST(Platform, ModuleFolderIsTheFolderOfTheCodesOwnFile) {
    // Linked into this test program, the code lives in the executable.
    const std::string folder = moduleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // Compares the folders themselves and not their spelling, so a link on the way or a trailing
    // slash makes no difference.
    EXPECT_TRUE(fs::equivalent(folder, fs::read_symlink("/proc/self/exe").parent_path())) << folder;
}

TEST(Platform, LoadsLibrariesByFullPathAndFindsTheirSymbols) {
    // The C library's own file, by the full path the loader reports for it.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&fopen), &info), 0);
    const std::string libc = info.dli_fname;
    // With a slash in the name the loader opens exactly that file; a bare name would make it
    // search its library paths instead.
    ASSERT_EQ(libc.front(), '/');

    void* library = loadLibraryFile(libc);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(findLibrarySymbol(library, "fopen"), dlsym(library, "fopen"));
    // Needed beside the comparison above, which would also hold if both lookups returned null.
    EXPECT_NE(findLibrarySymbol(library, "fopen"), nullptr);
    EXPECT_EQ(findLibrarySymbol(library, "quirraNoSuchSymbol"), nullptr);
    // On Linux, dlsym with a null handle searches the whole program and would find fopen, so the
    // null must be answered before it gets there.
    EXPECT_EQ(findLibrarySymbol(nullptr, "fopen"), nullptr);

    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string notALibrary = temp.file("Quirra-pdfium.bin", "not a library");
    for (const std::string& path : {notALibrary, temp.path() + "/missing.bin", std::string()}) {
        EXPECT_EQ(loadLibraryFile(path), nullptr) << path;
    }
}

TEST(Platform, ThreadPriorityCanBeLoweredAndRestored) {
    // Runs on a thread of its own so the test runner's priority is untouched.
    // On Linux the nice value belongs to the calling thread.
    const auto ownNice = [] { return getpriority(PRIO_PROCESS, 0); };
    int lowered = 0, restored = 0, initial = 0;
    // The thread is joined before the three values are read, so they need no lock.
    std::thread([&] {
        initial = ownNice();
        setThreadPriorityBelowNormal();
        lowered = ownNice();
        setThreadPriorityNormal();
        restored = ownNice();
    }).join();
    // 19 is the lowest priority Linux has; a thread that starts there cannot go lower.
    if (initial < 19) {
        EXPECT_GT(lowered, initial);
    }
    if (geteuid() == 0) {
        EXPECT_EQ(restored, initial);  // raising needs the privilege
    }
    // Without the privilege the thread may stay at its lowered priority, but it must never end up
    // above where it began.
    EXPECT_GE(restored, initial);
}

}  // namespace
}  // namespace quirra
