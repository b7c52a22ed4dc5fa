// Folder change notifications on real folders: what is reported, what is not, and the watch
// following a folder that appears, goes and comes back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doc/folder_watch.h"
#include "doc/platform.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer builds on a loaded machine are slow, and the watch's own check of
// the path runs once a second.
constexpr double kDeadlineSeconds = 30.0;

// Owns one fresh directory per test or table row and removes it with everything inside. The tests
// declare it before the watch, so the watch is destroyed first and the removal at the end never
// runs under a live watch.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string. If
        // it fails, path_ stays empty and the destructor removes nothing.
        std::string pattern = (fs::temp_directory_path() / "quirra-watch-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& contents) {
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the function returns. An existing file is truncated first. Failures are not
    // reported.
    std::ofstream(path, std::ios::binary) << contents;
}

// Polls until the watch answers true; false when the deadline passes first.
bool reportsWithin(FolderWatch& watch, double seconds = kDeadlineSeconds) {
    const double end = nowSeconds() + seconds;
    while (nowSeconds() < end) {
        // A true answer uses up the pending report, which is why callers can follow this with
        // quiet().
        if (watch.poll()) return true;
        usleep(5000);
    }
    return false;
}

// Notifications are queued by the call that makes the change, before it returns: a poll right
// after a change sees all of it, and one after that nothing more.
::testing::AssertionResult quiet(FolderWatch& watch) {
    // Call this only once the expected reports have been taken. There is no wait between the polls
    // because the tests make their changes on this same thread, before the call.
    for (int i = 0; i < 3; ++i) {
        if (watch.poll()) return ::testing::AssertionFailure() << "poll " << i << " reported a change";
    }
    return ::testing::AssertionSuccess();
}

TEST(FolderWatch, PathLevelsRunFromTheFolderToTheTop) {
    struct Case {
        std::string path;
        std::vector<std::string> levels;
    };
    // A trailing slash is dropped and a doubled one counts as a single separator when going up, so
    // "/a//b/" gives "/a//b", then "/a". A backslash separates too. Absolute paths end at "/",
    // relative ones at ".", and an empty path has no levels.
    const Case cases[] = {
        {"/a/b/c", {"/a/b/c", "/a/b", "/a", "/"}},
        {"/a//b/", {"/a//b", "/a", "/"}},
        {"/", {"/"}},
        {"a/b", {"a/b", "a", "."}},
        {"a\\b", {"a\\b", "a", "."}},
        {".", {"."}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderWatch::pathLevels(c.path), c.levels) << c.path;
}

TEST(FolderWatch, EachKindOfChangeIsReportedOnceThenNothing) {
    struct Case {
        const char* what;
        // Gets the temporary folder as well as the watched one, since the renames in and out need
        // a place that is not watched.
        std::function<void(const TempFolder& temp, const std::string& folder)> change;
    };
    const Case cases[] = {
        {"a file written and closed", [](const TempFolder&, const std::string& f) { writeFile(f + "/new.jpg", "x"); }},
        {"a file written again",
         [](const TempFolder&, const std::string& f) { writeFile(f + "/old.jpg", "longer contents"); }},
        {"a file renamed in",
         [](const TempFolder& t, const std::string& f) {
             // The file starts beside the watched folder, under the same temporary folder, so the
             // rename moves it within one file system and its contents are never written inside
             // the watched folder.
             writeFile(t / "outside.jpg", "x");
             fs::rename(t / "outside.jpg", f + "/in.jpg");
         }},
        {"a file renamed out", [](const TempFolder& t, const std::string& f) { fs::rename(f + "/old.jpg", t / "out.jpg"); }},
        {"a file renamed inside",
         [](const TempFolder&, const std::string& f) { fs::rename(f + "/old.jpg", f + "/renamed.jpg"); }},
        {"a file deleted", [](const TempFolder&, const std::string& f) { fs::remove(f + "/old.jpg"); }},
        {"a file's permissions changed",
         [](const TempFolder&, const std::string& f) { ASSERT_EQ(chmod((f + "/old.jpg").c_str(), 0), 0); }},
        {"a file's times set (as touch and copies that keep times do)",
         [](const TempFolder&, const std::string& f) {
             // Access time, then modification time. Name and contents stay as they are, so the
             // changed times are all there is to notice.
             const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
             // A failing ASSERT here leaves only the lambda. The row goes on and would then wait
             // for a report up to the deadline.
             ASSERT_EQ(utimensat(AT_FDCWD, (f + "/old.jpg").c_str(), times, 0), 0);
         }},
        {"a folder made inside", [](const TempFolder&, const std::string& f) { fs::create_directory(f + "/sub"); }},
        {"the folder's own permissions changed",
         [](const TempFolder&, const std::string& f) { ASSERT_EQ(chmod(f.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        ASSERT_FALSE(temp.path().empty());
        const std::string folder = temp / "photos";
        fs::create_directory(folder);
        // Written before the watch exists, so the first quiet() also shows that files already
        // there are not reported as changes.
        writeFile(folder + "/old.jpg", "x");
        FolderWatch watch(folder);
        EXPECT_TRUE(watch.active());
        EXPECT_TRUE(quiet(watch)) << "before any change";
        c.change(temp, folder);
        EXPECT_TRUE(reportsWithin(watch));
        // One change can queue several notifications, as a new file does with its creation and its
        // closing. The single poll that answered true must have taken them all.
        EXPECT_TRUE(quiet(watch)) << "after the change was reported";
        EXPECT_TRUE(watch.active());
    }
}

TEST(FolderWatch, ReadingFilesIsNotAChange) {
    TempFolder temp;
    writeFile(temp / "a.jpg", "contents");
    FolderWatch watch(temp.path());
    ASSERT_TRUE(watch.active());
    // The worker reads every picture it shows: its own reads must not look like arrivals.
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(temp / "a.jpg", std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(contents, "contents");
    }
    std::vector<FolderEntry> entries;
    // Listing opens and reads the directory itself, which must go as unnoticed as reading the
    // files in it.
    EXPECT_TRUE(listFolder(temp.path(), entries));
    EXPECT_TRUE(quiet(watch));
}

TEST(FolderWatch, ABurstOfFilesIsOneChange) {
    TempFolder temp;
    FolderWatch watch(temp.path());
    ASSERT_TRUE(watch.active());
    // All hundred files are finished before the first poll, so one answer has to cover the whole
    // backlog.
    for (int i = 0; i < 100; ++i) writeFile(temp / ("burst-" + std::to_string(i) + ".jpg"), std::string(1000, 'x'));
    EXPECT_TRUE(reportsWithin(watch));
    EXPECT_TRUE(quiet(watch));
}

// More changes than the system queues between two polls: it drops them and says so; the watch
// reports that once, watches on, and sees the next change.
TEST(FolderWatch, NotificationsDroppedBySystemAreOneChangeAndTheWatchGoesOn) {
    long queued = 0;
    if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(limit, "%ld", &queued) != 1) queued = 0;
        std::fclose(limit);
    }
    // Without a readable limit, queued is 0 and the test is skipped. A limit above 100000 would
    // take more than 50000 files to overflow.
    if (queued <= 0 || queued > 100000) GTEST_SKIP() << "queue limit " << queued;
    TempFolder temp;
    FolderWatch watch(temp.path());
    ASSERT_TRUE(watch.active());
    // Each file made gives two notifications (created, closed).
    for (long i = 0; i < queued / 2 + 100; ++i) {
        // With a limit of 16384, for example, the loop makes 8292 files and so 16584
        // notifications, 200 more than fit.
        const int fd = open((temp / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    EXPECT_TRUE(reportsWithin(watch));
    EXPECT_TRUE(watch.active());
    EXPECT_TRUE(quiet(watch));
    writeFile(temp / "after.jpg", "x");
    EXPECT_TRUE(reportsWithin(watch));
}

TEST(FolderWatch, AFileStillBeingWrittenIsReportedWhenClosed) {
    TempFolder temp;
    FolderWatch watch(temp.path());
    const int fd = open((temp / "upload.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Takes the creation report while the descriptor is still open, so the writes below start from
    // an empty queue.
    EXPECT_TRUE(reportsWithin(watch)) << "the file's creation";
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        EXPECT_TRUE(quiet(watch)) << "after write " << i;
    }
    close(fd);
    EXPECT_TRUE(reportsWithin(watch)) << "the file closed";
    EXPECT_TRUE(quiet(watch));
}

TEST(FolderWatch, AFolderThatAppearsLaterIsWatchedFromItsAppearance) {
    struct Case {
        const char* what;
        // Listed parents first, because create_directory makes one level at a time.
        std::vector<std::string> levelsMadeBefore;  // under the temporary folder, one at a time
    };
    const Case cases[] = {
        {"the folder made", {}},
        {"its parent made, then the folder", {"event"}},
        {"two levels made one after the other, then the folder", {"event", "event/day"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        std::string folder = temp.path();
        for (const char* level : {"event", "day", "photos"}) folder += std::string("/") + level;
        FolderWatch watch(folder);
        EXPECT_FALSE(watch.active());
        EXPECT_TRUE(quiet(watch));
        for (const std::string& level : c.levelsMadeBefore) {
            ASSERT_TRUE(fs::create_directory(temp / level));
            // Give the watch its chance to follow down the path: no answer until the folder is there.
            for (int i = 0; i < 20; ++i) EXPECT_FALSE(watch.poll()) << level;
            EXPECT_FALSE(watch.active()) << level;
        }
        // Makes whatever levels the row left out: all three in the first row, only "photos" in the
        // last.
        fs::create_directories(folder);
        EXPECT_TRUE(reportsWithin(watch));
        EXPECT_TRUE(watch.active());
        EXPECT_TRUE(quiet(watch));
        writeFile(folder + "/first.jpg", "x");
        EXPECT_TRUE(reportsWithin(watch)) << "the first picture";
    }
}

TEST(FolderWatch, AFolderMadeAtOnceWithItsParentsIsSeen) {
    TempFolder temp;
    const std::string folder = temp / "a/b/c/photos";
    FolderWatch watch(folder);
    EXPECT_FALSE(watch.active());
    // Four levels appear with no poll between them. Those below the first did not exist to be
    // watched when they were made, so the watch has to find them by looking at the path.
    fs::create_directories(folder);
    EXPECT_TRUE(reportsWithin(watch));
    EXPECT_TRUE(watch.active());
}

TEST(FolderWatch, APathNamingAFileWaitsForAFolderThere) {
    TempFolder temp;
    const std::string folder = temp / "photos";
    writeFile(folder, "not a folder");
    FolderWatch watch(folder);
    EXPECT_FALSE(watch.active());
    EXPECT_TRUE(quiet(watch));
    // The path is occupied both before and after. Only what stands there changes, from a file to a
    // folder.
    fs::remove(folder);
    fs::create_directory(folder);
    EXPECT_TRUE(reportsWithin(watch));
    EXPECT_TRUE(watch.active());
}

TEST(FolderWatch, AFolderThatGoesIsWaitedForAndWatchedAgainWhenItComesBack) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder& temp, const std::string& folder)> take;
    };
    const Case cases[] = {
        {"deleted with its files", [](const TempFolder&, const std::string& f) { fs::remove_all(f); }},
        {"renamed away", [](const TempFolder& t, const std::string& f) { fs::rename(f, t / "elsewhere"); }},
        {"its parent renamed away",
         [](const TempFolder& t, const std::string&) { fs::rename(t / "event", t / "elsewhere"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::string folder = temp / "event/photos";
        fs::create_directories(folder);
        writeFile(folder + "/a.jpg", "x");
        FolderWatch watch(folder);
        ASSERT_TRUE(watch.active());
        c.take(temp, folder);
        EXPECT_TRUE(reportsWithin(watch)) << "the folder gone";
        EXPECT_FALSE(watch.active());
        // The folder that left, wherever it is now, is no longer this watch's.
        if (fs::exists(temp / "elsewhere")) writeFile(temp / "elsewhere/late.jpg", "x");
        // In the "renamed away" row, late.jpg lands in the very directory that was being watched,
        // so a watch still attached to it would answer here. In the parent row it lands one level
        // above.
        EXPECT_TRUE(quiet(watch));

        // Also makes "event" again in the row that renamed the parent away.
        fs::create_directories(folder);
        EXPECT_TRUE(reportsWithin(watch)) << "the folder back";
        EXPECT_TRUE(watch.active());
        writeFile(folder + "/b.jpg", "x");
        EXPECT_TRUE(reportsWithin(watch)) << "a picture in the new folder";
        EXPECT_TRUE(quiet(watch));
    }
}

TEST(FolderWatch, AFolderReplacedBetweenTwoPollsIsReportedAndTheNewOneWatched) {
    TempFolder temp;
    const std::string folder = temp / "photos";
    fs::create_directory(folder);
    FolderWatch watch(folder);
    ASSERT_TRUE(watch.active());
    // Emptied for a new event: deleted and made again before the watch looks.
    fs::remove(folder);
    // The path looks the same as before but names a new directory. Notifications are tied to the
    // directory, not its name, so the old watch would never see files made in this one.
    fs::create_directory(folder);
    EXPECT_TRUE(reportsWithin(watch));
    // Watching the folder again may take a second look; then the new folder's changes arrive.
    const double end = nowSeconds() + kDeadlineSeconds;
    while (!watch.active() && nowSeconds() < end) {
        // The answer is dropped on purpose: this loop only gives the watch the chance to become
        // active again.
        watch.poll();
        usleep(5000);
    }
    ASSERT_TRUE(watch.active());
    // Takes any reports left from the replacement, so the last check can only be satisfied by
    // a.jpg.
    while (watch.poll()) {
    }
    writeFile(folder + "/a.jpg", "x");
    EXPECT_TRUE(reportsWithin(watch));
}

}  // namespace
}  // namespace quirra
