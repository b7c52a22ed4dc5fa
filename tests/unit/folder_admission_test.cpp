// What joins a watched folder's list, on real files in scratch folders: uploads written in pieces
// and cut off, renames into place, folders that open empty or missing and fill later, pictures
// that cannot be opened yet, failures in the log, and the cap on the number of pictures. The
// refresh is given its time, so waits of 30 s pass at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "doc/folder_doc.h"
#include "doc/platform.h"
#include "ffgl/abi.h"
#include "log_capture.h"
#include "pdf_test_support.h"
#include "pictures/picture.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
using fixtures::Rgba;
using pdftest::request;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class Scratch : public pdftest::ScratchFolder {
public:
    // The bytes of a real picture of w x h pixels of noise (so that its data is spread over the
    // file, as a photo's is), of the kind the ending says (".jpg" or ".png", by libpng: in IDAT
    // chunks of 8 KiB, so that a part of it decodes in part); made in a subfolder, so that the
    // scratch folder itself is left as it was.
    std::string pictureBytes(const std::string& ending, int w = 96, int h = 64) const {
        const auto pixels = fixtures::makePixels(w, h, [](int x, int y) {
            const uint32_t v = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u + 12345u);
            return Rgba{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
        });
        fs::create_directories(file(".making"));
        const std::string path = file(".making/p" + ending);
        const bool ok = ending == ".jpg" ? fixtures::writeJpeg(path, w, h, pixels)
                                         : fixtures::writePngKind(path, w, h, pixels, fixtures::PngKind::Rgba8);
        EXPECT_TRUE(ok);
        std::string bytes = readAll(path);
        fs::remove(path);
        return bytes;
    }
    std::string picture(const std::string& name, int w = 96, int h = 64) const {
        const std::string ending = fs::path(name).extension().string() == ".jpg" ? ".jpg" : ".png";
        writeAll(file(name), pictureBytes(ending, w, h));
        return file(name);
    }
    void setTime(const std::string& name, time_t seconds) const {
        const utimbuf t{seconds, seconds};
        ASSERT_EQ(utime(file(name).c_str(), &t), 0);
    }
};

// Refreshes until the list changes, at most twice: a picture whose structure says it is whole
// joins at the first look, one whose format tells nothing at the second.
bool settles(FolderDoc& doc, double now) { return doc.refresh(now) || doc.refresh(now + 1); }

using testsupport::LogCapture;

// Lists folders through the system's enumeration, with stated entries added after it: names
// listed with the time and size given whether or not such a file is there (a file that is not
// there cannot be opened, as one without read permission cannot). A stated name the system lists
// too is listed once, as stated. The system's enumeration is restored when it goes.
class StatedListing {
public:
    explicit StatedListing(std::shared_ptr<std::vector<FolderEntry>> stated) {
        setFolderEnumerationForTesting([stated](const std::string& folder) -> FolderEnumeration {
            FolderEnumeration system = enumerateFolder(folder);
            if (!system) return {};
            auto next = std::make_shared<size_t>(0);
            return [system, stated, next](FolderEntry& e) {
                for (;;) {
                    if (*next == 0) {
                        const FolderStep step = system(e);
                        if (step == FolderStep::Failed) return step;
                        if (step == FolderStep::Entry) {
                            const bool shadowed = std::any_of(stated->begin(), stated->end(),
                                                              [&](const FolderEntry& s) { return s.name == e.name; });
                            if (shadowed) continue;
                            return step;
                        }
                    }
                    if (*next >= stated->size()) return FolderStep::End;
                    e = (*stated)[(*next)++];
                    return FolderStep::Entry;
                }
            };
        });
    }
    ~StatedListing() { setFolderEnumerationForTesting({}); }
    StatedListing(const StatedListing&) = delete;
    StatedListing& operator=(const StatedListing&) = delete;
};

std::unique_ptr<FolderDoc> openFolder(const std::string& anyPath, int order = FolderDoc::kName) {
    auto opened = FolderDoc::open(anyPath, order, 1);
    EXPECT_EQ(opened.second, DocError::Ok) << anyPath;
    return std::move(opened.first);
}

TEST(FolderAdmission, EmptyOrMissingFoldersOpenAndTheirFirstPicturesArrive) {
    struct Case {
        const char* what;
        bool folderThere;
        const char* chosen;
        DocError code;
        bool picturesBeforeTheFolderIsListed;  // the folder appears already holding them
    };
    const Case cases[] = {
        {"empty folder, chosen picture not there yet", true, "first.png", DocError::FileNotFound, false},
        {"empty folder, chosen file there", true, "readme.txt", DocError::CannotOpen, false},
        {"folder made later, empty at first", false, "first.png", DocError::FileNotFound, false},
        {"folder made later with its pictures", false, "first.png", DocError::FileNotFound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        const std::string folder = s.file("event");
        if (c.folderThere) fs::create_directory(folder);
        if (c.folderThere && std::string(c.chosen) == "readme.txt") writeAll(folder + "/readme.txt", "hello");
        auto opened = FolderDoc::open(folder + "/" + c.chosen, FolderDoc::kName, 1);
        EXPECT_EQ(opened.second, c.code);
        ASSERT_TRUE(opened.first);
        FolderDoc& doc = *opened.first;
        EXPECT_EQ(doc.pageCount(), 0);
        const double t = nowSeconds();
        EXPECT_FALSE(doc.refresh(t));

        if (!c.folderThere) {
            fs::create_directory(folder);
            if (!c.picturesBeforeTheFolderIsListed) {
                EXPECT_FALSE(doc.refresh(t + 1));
            }
        }
        // Two pictures, the second written later: both arrive, in the order they were written.
        const std::string bytes = s.pictureBytes(".png", 12, 9);
        writeAll(folder + "/second.png", bytes);
        writeAll(folder + "/first.png", bytes);
        const time_t now = time(nullptr);
        s.setTime("event/first.png", now - 20);
        s.setTime("event/second.png", now - 10);
        ASSERT_TRUE(settles(doc, t + 2));
        EXPECT_EQ(doc.pageCount(), 2);
        EXPECT_EQ(doc.pageName(0), "first.png");
        EXPECT_EQ(doc.arrivals(), (std::vector<int>{0, 1}));
        EXPECT_EQ(doc.newestArrival(), 1);
        EXPECT_EQ(doc.pageSize(1), std::make_pair(12.f, 9.f));
        PageBitmap b;
        EXPECT_TRUE(doc.renderPage(request(0, 6, 4), b, nullptr));
    }
}

TEST(FolderAdmission, ArrivalsWithinOneSecondComeInTheOrderTheyWereWritten) {
    Scratch s;
    s.picture("a.png", 10, 5);
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    // Written within one second, the later name first.
    const time_t second = time(nullptr) - 5;
    const std::pair<const char*, long> written[] = {{"z.png", 100000000}, {"y.png", 500000000}, {"x.png", 900000000}};
    for (const auto& [name, nanoseconds] : written) {
        s.picture(name, 6, 6);
        const timespec times[2] = {{second, nanoseconds}, {second, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, s.file(name).c_str(), times, 0), 0);
    }
    ASSERT_TRUE(settles(*doc, nowSeconds()));
    std::vector<std::string> order;
    for (int i : doc->arrivals()) order.push_back(doc->pageName(i));
    EXPECT_EQ(order, (std::vector<std::string>{"z.png", "y.png", "x.png"}));
    EXPECT_EQ(doc->pageName(doc->newestArrival()), "x.png");
}

TEST(FolderAdmission, UploadsThatPauseJoinOnlyOnceWhole) {
    Scratch s;
    for (const char* n : {"a.jpg", "b.jpg", "c.png"}) s.picture(n);
    auto doc = openFolder(s.file("a.jpg"));
    ASSERT_TRUE(doc);
    // Opening reads each header as a lone probe does, and nothing more: no look at the ends.
    int64_t alone = 0;
    for (const char* n : {"a.jpg", "b.jpg", "c.png"}) {
        FILE* f = std::fopen(s.file(n).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        pictures::Source source;
        pictures::Info info;
        ASSERT_TRUE(source.open(f, fs::file_size(s.file(n)), false));
        ASSERT_TRUE(pictures::probe(source, info));
        alone += static_cast<int64_t>(source.bytesRead());
        std::fclose(f);
    }
    EXPECT_EQ(doc->probeBytes(), alone);

    struct Case {
        const char* name;
        double pause;
    };
    const Case cases[] = {{"up3.jpg", 3}, {"up5.jpg", 5}, {"up10.jpg", 10}, {"up3.png", 3}, {"up10.png", 10}};
    double t = nowSeconds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = s.pictureBytes(fs::path(c.name).extension().string(), 320, 240);
        writeAll(s.file(c.name), bytes.substr(0, bytes.size() * 2 / 5));
        EXPECT_FALSE(doc->refresh(t));
        const int64_t read = doc->probeBytes();
        // The pause: looked at on every poll, read no more while it stays the same.
        for (double at = 1; at <= c.pause; at += 1) {
            EXPECT_FALSE(doc->refresh(t + at)) << at;
            EXPECT_EQ(doc->findPage(c.name), -1) << at;
        }
        EXPECT_EQ(doc->probeBytes(), read);
        writeAll(s.file(c.name), bytes);
        ASSERT_TRUE(doc->refresh(t + c.pause + 0.5));  // whole: at the first look
        const int at = doc->findPage(c.name);
        ASSERT_GE(at, 0);
        EXPECT_EQ(doc->arrivals(), std::vector<int>{at});
        EXPECT_EQ(doc->pageSize(at), std::make_pair(320.f, 240.f));
        EXPECT_FALSE(doc->pageFails(at));
        PageBitmap b;
        EXPECT_TRUE(doc->renderPage(request(at, 32, 24), b, nullptr));
        t += c.pause + 1;
    }

    // A listed picture written again in pieces: the version before plays on until the new one
    // is whole, which is no arrival.
    const std::string bytes = s.pictureBytes(".jpg", 200, 100);
    writeAll(s.file("b.jpg"), bytes.substr(0, bytes.size() * 2 / 5));
    for (double at : {0.0, 3.0, 6.0}) {
        EXPECT_FALSE(doc->refresh(t + at)) << at;
        EXPECT_EQ(doc->pageSize(doc->findPage("b.jpg")), std::make_pair(96.f, 64.f)) << at;
    }
    writeAll(s.file("b.jpg"), bytes);
    ASSERT_TRUE(doc->refresh(t + 7));
    EXPECT_EQ(doc->pageSize(doc->findPage("b.jpg")), std::make_pair(200.f, 100.f));
    EXPECT_TRUE(doc->arrivals().empty());
}

TEST(FolderAdmission, AFormatWithoutAnEndJoinsOnceTwoListingsAgree) {
    // TGA carries nothing that tells whether it is all there: the same size and time on two
    // listings in a row is taken for whole, and the second look reads nothing more.
    Scratch s;
    s.picture("a.png", 10, 5);
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    fs::create_directories(s.file(".making"));
    ASSERT_TRUE(fixtures::writeTga(s.file(".making/t.tga"), 40, 30,
                                   fixtures::makePixels(40, 30, [](int, int) { return Rgba{9, 99, 199, 255}; })));
    const std::string bytes = readAll(s.file(".making/t.tga"));
    const double t = nowSeconds();
    writeAll(s.file("t.tga"), bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(doc->refresh(t));
    writeAll(s.file("t.tga"), bytes);
    EXPECT_FALSE(doc->refresh(t + 1)) << "changed since the last listing";
    const int64_t read = doc->probeBytes();
    ASSERT_TRUE(doc->refresh(t + 2));
    EXPECT_EQ(doc->probeBytes(), read);
    EXPECT_EQ(doc->arrivals(), std::vector<int>{doc->findPage("t.tga")});
    EXPECT_EQ(doc->pageSize(doc->findPage("t.tga")), std::make_pair(40.f, 30.f));
}

TEST(FolderAdmission, AnUploadCutOffJoinsOnceUnchangedForThirtySeconds) {
    for (const char* name : {"cut.jpg", "cut.png"}) {
        SCOPED_TRACE(name);
        Scratch s;
        s.picture("a.jpg");
        auto doc = openFolder(s.file("a.jpg"));
        ASSERT_TRUE(doc);
        const std::string bytes = s.pictureBytes(fs::path(name).extension().string(), 320, 240);
        const double t = nowSeconds();
        // Growing in steps more than 30 s apart: the wait starts again at each change.
        for (int step = 1; step <= 3; ++step) {
            writeAll(s.file(name), bytes.substr(0, bytes.size() * step / 6));
            EXPECT_FALSE(doc->refresh(t + 31 * step)) << step;
        }
        // Cut off at half: waits while the folder lists the same, joins at 30 s.
        for (double after : {1.0, 10.0, 29.5}) EXPECT_FALSE(doc->refresh(t + 93 + after)) << after;
        ASSERT_TRUE(doc->refresh(t + 93 + 30));
        const int at = doc->findPage(name);
        ASSERT_EQ(at, 1);
        EXPECT_EQ(doc->arrivals(), std::vector<int>{1});
        EXPECT_EQ(doc->pageSize(at), std::make_pair(320.f, 240.f));
        // Drawn in part: what was delivered.
        PageBitmap b;
        ASSERT_TRUE(doc->renderPage(request(at, 32, 24), b, nullptr));
        EXPECT_EQ(b.pixels[3], 255) << "the top rows arrived";
        EXPECT_FALSE(doc->refresh(t + 200));
    }
}

TEST(FolderAdmission, APictureRenamedIntoPlaceJoinsAtTheFirstLook) {
    Scratch s;
    s.picture("a.jpg");
    auto doc = openFolder(s.file("a.jpg"));
    ASSERT_TRUE(doc);
    const double t = nowSeconds();
    for (const char* name : {"renamed.jpg", "renamed.png"}) {
        SCOPED_TRACE(name);
        const std::string part = std::string(name) + ".part";  // no picture ending: not listed
        writeAll(s.file(part), s.pictureBytes(fs::path(name).extension().string()));
        EXPECT_FALSE(doc->refresh(t));
        fs::rename(s.file(part), s.file(name));
        ASSERT_TRUE(doc->refresh(t + 0.1));
        ASSERT_GE(doc->findPage(name), 0);
        EXPECT_EQ(doc->arrivals(), std::vector<int>{doc->findPage(name)});
    }
}

TEST(FolderAdmission, APictureThatCouldNotBeOpenedIsTriedAgainForThirtySeconds) {
    Scratch s;
    s.picture("a.png", 10, 5);
    writeAll(s.file("page.jpg"), "<html><body>502 Bad Gateway</body></html>");
    const std::string late = s.pictureBytes(".png", 12, 9);
    auto stated = std::make_shared<std::vector<FolderEntry>>();
    // Listed before they can be read: at opening, and after it.
    stated->push_back(FolderEntry{"listed.png", 5000, static_cast<int64_t>(late.size())});
    stated->push_back(FolderEntry{"never.png", 5000, 777});
    StatedListing listing(stated);
    LogCapture log;
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 4);
    const int listed = doc->findPage("listed.png"), never = doc->findPage("never.png");
    const int page = doc->findPage("page.jpg");
    for (int i : {listed, never, page}) EXPECT_TRUE(doc->pageFails(i)) << doc->pageName(i);
    const int64_t version = doc->pageVersion(listed);
    const double t = nowSeconds();

    // Tried at each poll (the text named .jpg opened and is not tried again), then readable.
    const int probes = doc->probeCount();
    EXPECT_FALSE(doc->refresh(t + 2));
    EXPECT_EQ(doc->probeCount(), probes + 2);
    writeAll(s.file("listed.png"), late);
    ASSERT_TRUE(doc->refresh(t + 4));
    EXPECT_EQ(doc->probeCount(), probes + 4);
    EXPECT_EQ(doc->pageSize(listed), std::make_pair(12.f, 9.f));
    EXPECT_FALSE(doc->pageFails(listed));
    EXPECT_NE(doc->pageVersion(listed), version);
    EXPECT_TRUE(doc->arrivals().empty());
    PageBitmap b;
    EXPECT_TRUE(doc->renderPage(request(listed, 6, 4), b, nullptr));

    // One that stays unreadable is given up after 30 s at the same size and time, and logged.
    const std::string gaveUp = "Quirra Slides: Cannot show this picture: never.png: the file cannot be opened for reading";
    EXPECT_FALSE(doc->refresh(t + 29));
    EXPECT_EQ(log.count(gaveUp), 0);
    EXPECT_FALSE(doc->refresh(t + 31));
    EXPECT_EQ(log.count(gaveUp), 1);
    const int after = doc->probeCount();
    EXPECT_FALSE(doc->refresh(t + 40));
    EXPECT_EQ(doc->probeCount(), after);
    EXPECT_TRUE(doc->pageFails(never));

    // An arrival that cannot be read yet waits for its file, then arrives.
    const std::string arriving = s.pictureBytes(".png", 7, 7);
    stated->push_back(FolderEntry{"arriving.png", 6000, static_cast<int64_t>(arriving.size())});
    EXPECT_FALSE(doc->refresh(t + 41));
    EXPECT_FALSE(doc->refresh(t + 43));
    EXPECT_EQ(doc->findPage("arriving.png"), -1);
    writeAll(s.file("arriving.png"), arriving);
    ASSERT_TRUE(doc->refresh(t + 45));
    const int at = doc->findPage("arriving.png");
    ASSERT_GE(at, 0);
    EXPECT_EQ(doc->arrivals(), std::vector<int>{at});
    EXPECT_EQ(doc->pageSize(at), std::make_pair(7.f, 7.f));
}

TEST(FolderAdmission, APictureWithoutReadPermissionIsShownOnceReadable) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    Scratch s;
    s.picture("a.png", 10, 5);
    s.picture("locked.png", 12, 9);
    ASSERT_EQ(chmod(s.file("locked.png").c_str(), 0), 0);
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->findPage("locked.png"), 1);
    EXPECT_TRUE(doc->pageFails(1));
    const int64_t version = doc->pageVersion(1);
    const double t = nowSeconds();
    EXPECT_FALSE(doc->refresh(t + 2));
    ASSERT_EQ(chmod(s.file("locked.png").c_str(), 0644), 0);
    ASSERT_TRUE(doc->refresh(t + 4));
    EXPECT_FALSE(doc->pageFails(1));
    EXPECT_EQ(doc->pageSize(1), std::make_pair(12.f, 9.f));
    EXPECT_NE(doc->pageVersion(1), version);

    // Arriving locked: waits, and arrives once readable.
    s.picture("later.png", 7, 7);
    ASSERT_EQ(chmod(s.file("later.png").c_str(), 0), 0);
    EXPECT_FALSE(doc->refresh(t + 5));
    EXPECT_FALSE(doc->refresh(t + 7));
    ASSERT_EQ(chmod(s.file("later.png").c_str(), 0644), 0);
    ASSERT_TRUE(doc->refresh(t + 9));
    EXPECT_EQ(doc->arrivals(), std::vector<int>{doc->findPage("later.png")});
}

TEST(FolderAdmission, FailuresAreLoggedOncePerFileVersion) {
    Scratch s;
    s.picture("good.png", 10, 5);
    writeAll(s.file("page.jpg"), "<html><body>502 Bad Gateway</body></html>");
    writeAll(s.file("nosize.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "not a header at all, no IHDR");
    std::string huge = s.pictureBytes(".png", 8, 8);
    // IHDR's width and height, 20000 x 10000: over the pixel cap.
    const unsigned char size[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x27, 0x10};
    huge.replace(16, 8, reinterpret_cast<const char*>(size), 8);
    writeAll(s.file("huge.png"), huge);
    writeAll(s.file("damaged.png"), s.pictureBytes(".png", 64, 64).substr(0, 40));  // header, then nothing

    LogCapture log;
    auto doc = openFolder(s.file("good.png"));
    ASSERT_TRUE(doc);
    const std::string prefix = "Quirra Slides: Cannot show this picture: ";
    const std::string notPicture = prefix + "page.jpg: not a picture Quirra Slides reads";
    const std::string noSize = prefix + "nosize.png: its header gives no size";
    const std::string tooLarge = prefix + "huge.png: more than 160000000 pixels";
    const std::string damaged = prefix + "damaged.png: damaged";
    EXPECT_EQ(log.count(notPicture), 1);
    EXPECT_EQ(log.count(noSize), 1);
    EXPECT_EQ(log.count(tooLarge), 1);
    EXPECT_EQ(log.count(damaged), 0) << "its header reads: only its decode fails";
    EXPECT_EQ(log.taken().size(), 3u);
    for (const char* n : {"page.jpg", "nosize.png", "huge.png"}) EXPECT_TRUE(doc->pageFails(doc->findPage(n))) << n;
    EXPECT_FALSE(doc->pageFails(doc->findPage("damaged.png")));
    EXPECT_FALSE(doc->pageFails(doc->findPage("good.png")));

    // Drawn, every picture twice, and the folder polled while another file changes: the damaged
    // one is logged once, nothing else again.
    const double t = nowSeconds();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < doc->pageCount(); ++i) {
            PageBitmap b;
            EXPECT_EQ(doc->renderPage(request(i, 5, 4), b, nullptr), doc->pageName(i) == "good.png") << doc->pageName(i);
        }
        s.setTime("good.png", time(nullptr) - 100 * (round + 1));
        settles(*doc, t + 10 * round);
    }
    EXPECT_EQ(log.count(damaged), 1);
    EXPECT_TRUE(doc->pageFails(doc->findPage("damaged.png")));
    EXPECT_EQ(log.taken().size(), 4u);

    // A new version of a failing file that fails again is logged again.
    writeAll(s.file("page.jpg"), "<html><body>504 Gateway Timeout</body></html>");
    ASSERT_TRUE(doc->refresh(t + 30) || doc->refresh(t + 61));
    EXPECT_EQ(log.count(notPicture), 2);
    EXPECT_EQ(log.taken().size(), 5u);
}

TEST(FolderAdmission, OverTheCapTheNewestStayAndAnArrivalPushesOutTheOldest) {
    // 20000 old pictures listed (not there as files: their probes fail, which is harmless here)
    // and one real picture newer than all of them.
    auto stated = std::make_shared<std::vector<FolderEntry>>();
    char name[32];
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(name, sizeof name, "old%05d.png", i);
        stated->push_back(FolderEntry{name, 100000 + i, 100});
    }
    const std::string overCap = "Quirra Slides: The folder has more than 20000 pictures: the newest 20000 are shown";
    for (int order : {FolderDoc::kName, FolderDoc::kOldestFirst, FolderDoc::kNewestFirst}) {
        SCOPED_TRACE("order " + std::to_string(order));
        Scratch s;
        s.picture("new-a.png", 10, 5);
        StatedListing listing(stated);
        LogCapture log;
        auto doc = openFolder(s.file("new-a.png"), order);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->pageCount(), 20000);
        EXPECT_EQ(doc->findPage("old00000.png"), -1);
        EXPECT_GE(doc->findPage("old00001.png"), 0);
        EXPECT_GE(doc->findPage("new-a.png"), 0);
        EXPECT_EQ(doc->pageName(0), order == FolderDoc::kOldestFirst ? "old00001.png" : "new-a.png");
        EXPECT_EQ(log.count(overCap), 1);

        s.picture("new-b.png", 6, 6);
        const double t = nowSeconds();
        ASSERT_TRUE(settles(*doc, t));
        EXPECT_EQ(doc->pageCount(), 20000);
        EXPECT_EQ(doc->findPage("old00001.png"), -1);
        EXPECT_GE(doc->findPage("old00002.png"), 0);
        const int at = doc->findPage("new-b.png");
        ASSERT_GE(at, 0);
        EXPECT_EQ(doc->arrivals(), std::vector<int>{at});
        EXPECT_EQ(doc->pageSize(at), std::make_pair(6.f, 6.f));
        EXPECT_EQ(log.count(overCap), 1) << "said once per document";
    }
}

}  // namespace
}  // namespace quirra
