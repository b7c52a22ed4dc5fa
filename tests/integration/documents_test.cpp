// A PDF chosen in "File" opens on the worker, the next frames take it, and navigation moves
// through it: everything as the host sees it, through the "Page" parameter's value and
// display name, with the real PDF engine.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;

namespace {

std::string pageName(Instance& inst) { return inst.displayName("Page").value_or("<failed>"); }

// Frames until the display name reads `expected`.
bool showsName(Instance& inst, const std::string& expected, double seconds = 15.0) {
    return runFramesUntil(inst, [&] { return pageName(inst) == expected; }, seconds);
}

}  // namespace

TEST(Documents, OpensAndStepsThroughEveryLayout) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setFloat("Transition", 0.f));  // "Cut": each step shows at once
    ASSERT_TRUE(showsName(*inst, "Page (no PDF)"));
    EXPECT_EQ(inst->getDisplay("Page").value_or(""), "No PDF");

    ASSERT_TRUE(inst->setText("File", deck(5)));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 5")) << pageName(*inst);
    inst->takeEvents();

    struct Step {
        const char* event;  // or a layout change when layout >= 0
        float layout;
        const char* name;
        float value;
    };
    const Step steps[] = {
        {"Next Page", -1, "Page 2 / 5", 0.25f},
        {"Next Page", -1, "Page 3 / 5", 0.5f},
        {"Last Page", -1, "Page 5 / 5", 1.f},
        {"Next Page", -1, "Page 1 / 5", 0.f},  // "Loop" is on by default
        {"Prev Page", -1, "Page 5 / 5", 1.f},
        {"First Page", -1, "Page 1 / 5", 0.f},
        {"Next Page", -1, "Page 2 / 5", 0.25f},
        {nullptr, 1.f, "Page 1-2 / 5", 0.f},  // "Two Pages": page 2 sits in view 0
        {"Next Page", -1, "Page 3-4 / 5", 0.5f},
        {nullptr, 2.f, "Page 2-3 / 5", 0.5f},  // "Two Pages + Cover" keeps page 3 shown
        {"Last Page", -1, "Page 4-5 / 5", 1.f},
        {nullptr, 3.f, "Page 4 / 5", 0.75f},  // "Scroll Vertical" starts at page 4
        {"Prev Page", -1, "Page 3 / 5", 0.5f},
        {nullptr, 0.f, "Page 3 / 5", 0.5f},
        {nullptr, 4.f, "Page 3 / 5", 0.5f},  // "Scroll Horizontal" keeps page 3
        {"Next Page", -1, "Page 4 / 5", 0.75f},
        {"Last Page", -1, "Page 5 / 5", 1.f},
        {"First Page", -1, "Page 1 / 5", 0.f},
    };
    const char* const layouts[] = {"Single Page", "Two Pages", "Two Pages + Cover", "Scroll Vertical",
                                   "Scroll Horizontal"};
    std::set<std::string> layoutsSeen;
    std::string before = "Page 1 / 5";
    for (const Step& s : steps) {
        if (s.event) {
            ASSERT_TRUE(inst->fireEvent(s.event));
        } else {
            ASSERT_TRUE(inst->setFloat("Layout", s.layout));
            const std::string layout = inst->getDisplay("Layout").value_or("");
            ASSERT_EQ(layout, layouts[static_cast<int>(s.layout)]);
            layoutsSeen.insert(layout);
        }
        ASSERT_TRUE(showsName(*inst, s.name, 5.0)) << (s.event ? s.event : "layout") << ": " << pageName(*inst);
        EXPECT_NEAR(inst->getFloat("Page").value_or(-1.f), s.value, 1e-5) << s.name;
        // The host learns of a new position through a display-name event, and only then.
        bool nameEvent = false;
        for (const auto& e : inst->takeEvents())
            if (e.parameterNumber == 3 && (e.eventFlags & 2)) nameEvent = true;
        EXPECT_EQ(nameEvent, before != s.name) << s.name << " after " << before;
        before = s.name;
    }
    EXPECT_EQ(layoutsSeen.size(), std::size(layouts)) << "every layout was stepped through";
    inst->destroy();
}

TEST(Documents, FirstDocumentOpensWherePageStands) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setFloat("Page", 0.5f));  // a restored composition sets "Page" first
    ASSERT_TRUE(inst->setText("File", deck(11)));
    ASSERT_TRUE(showsName(*inst, "Page 6 / 11")) << pageName(*inst);
    // A later document opens at its start.
    ASSERT_TRUE(inst->setText("File", deck(5)));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 5")) << pageName(*inst);
    // A page-number jump from the host.
    ASSERT_TRUE(inst->setFloat("Page", 1.f));
    ASSERT_TRUE(showsName(*inst, "Page 5 / 5")) << pageName(*inst);
    inst->destroy();
}

TEST(Documents, BadInputEndsInNoPages) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    const std::string cases[] = {
        scratch().file("missing.pdf"),
        badPdf("empty"),
        badPdf("text"),
        encryptedDeck("aes256", "owner"),
        badPdf("no-pages"),
    };
    for (const std::string& path : cases) {
        ASSERT_TRUE(inst->setText("File", deck(3)));
        ASSERT_TRUE(showsName(*inst, "Page 1 / 3"));
        ASSERT_TRUE(inst->setText("File", path));
        EXPECT_TRUE(showsName(*inst, "Page (no PDF)")) << path << ": " << pageName(*inst);
        EXPECT_EQ(inst->getDisplay("Page").value_or(""), "No PDF");
    }
    inst->destroy();
}

TEST(Documents, PasswordTypedLaterOpensTheFile) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setText("File", encryptedDeck("aes256", "owner")));
    runFramesUntil(*inst, [] { return false; }, 0.5);
    EXPECT_EQ(pageName(*inst), "Page (no PDF)");
    ASSERT_TRUE(inst->setText("Password", "aes256"));
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return pageName(*inst).rfind("Page 1 / ", 0) == 0; })) << pageName(*inst);
    inst->destroy();
}

namespace {

// Frames for `seconds`, collecting every display name "Page" showed on the way.
std::set<std::string> namesDuring(Instance& inst, double seconds) {
    std::set<std::string> names;
    runFramesUntil(inst, [&] {
        names.insert(pageName(inst));
        return false;
    }, seconds);
    return names;
}

}  // namespace

TEST(Documents, RestoredPageSurvivesErrorsBeforeTheFirstDocument) {
    // A saved composition restores "Page" first; its file may appear only later, or need the
    // password the host restores next. Errors shown meanwhile do not move where it opens.
    const std::string late = scratch().file("appears-later.pdf");
    std::filesystem::remove(late);
    const std::string encrypted = encryptedDeck("aes256", "owner");
    struct Case {
        const char* what;
        std::string path;
        std::function<void(Instance&)> then;
    };
    const Case cases[] = {
        {"a file that appears a second later", late,
         [&](Instance&) { std::filesystem::copy_file(deck(3), late); }},
        {"a password restored after its error", encrypted,
         [](Instance& inst) { ASSERT_TRUE(inst.setText("Password", "aes256")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = makeInstance();
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->setFloat("Page", 1.f));
        ASSERT_TRUE(inst->setText("File", c.path));
        runFramesUntil(*inst, [] { return false; }, 1.0);
        EXPECT_EQ(pageName(*inst), "Page (no PDF)");
        c.then(*inst);
        EXPECT_TRUE(showsName(*inst, "Page 3 / 3", 10.0)) << pageName(*inst);
        EXPECT_EQ(inst->getFloat("Page").value_or(-1.f), 1.f);
        inst->destroy();
    }
}

TEST(Documents, PasswordEditKeepsTheShowWhereItIs) {
    // Owner-only encryption opens without a password and with the owner's: the same pages.
    const std::string path = encryptedDeck("", "owner-only-256");
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setFloat("Transition", 0.f));
    ASSERT_TRUE(inst->setText("File", path));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 3")) << pageName(*inst);
    ASSERT_TRUE(inst->fireEvent("Last Page"));
    ASSERT_TRUE(showsName(*inst, "Page 3 / 3")) << pageName(*inst);
    runFramesUntil(*inst, [] { return false; }, 0.5);

    ASSERT_TRUE(inst->setText("Password", "owner-only-256"));
    // Every frame while the file reopens still shows page 3, drawn.
    std::set<std::string> names;
    int blank = 0;
    runFramesUntil(*inst, [&] {
        names.insert(pageName(*inst));
        const std::vector<uint8_t> px = inst->readPixels(gl());
        blank += px[(size_t(128) * 256 + 128) * 4 + 3] != 255;  // the centre, inside the page
        return false;
    }, 2.0);
    EXPECT_EQ(names, std::set<std::string>{"Page 3 / 3"});
    EXPECT_EQ(blank, 0) << "frames without the page";
    inst->destroy();
}

namespace {

// Watches a file for being opened (by the worker, here; a PDF is closed again once read).
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return fd_ >= 0; }
    // True once the file has been opened since the watch began, within `seconds`.
    bool opened(double seconds) const {
        alignas(inotify_event) char buffer[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (::read(fd_, buffer, sizeof buffer) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    int fd_;
};

}  // namespace

TEST(Documents, TheAnswerToAReplacedChoiceIsNeverShown) {
    // X shows a deck; its host picks A and, before X draws again, B. A's answer is published
    // before B is chosen, and B takes a while to open, so X's frames get every chance to take
    // A's answer before B's comes.
    auto x = makeInstance();
    ASSERT_TRUE(x);
    const std::string a = deck(7);
    ASSERT_TRUE(x->setFloat("Transition", 0.f));
    ASSERT_TRUE(x->setText("File", deck(2)));
    ASSERT_TRUE(showsName(*x, "Page 1 / 2")) << pageName(*x);

    const OpenWatch watch(a);
    ASSERT_TRUE(watch.watching());
    ASSERT_TRUE(x->setText("File", a));
    ASSERT_TRUE(watch.opened(10.0)) << "the worker never opened A";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its answer published
    ASSERT_TRUE(x->setText("File", deck(5)));
    const std::set<std::string> meanwhile = namesDuring(*x, 0.5);

    EXPECT_EQ(meanwhile.count("Page 1 / 7"), 0u) << "A's answer was shown";
    EXPECT_TRUE(showsName(*x, "Page 1 / 5")) << pageName(*x);
    x->destroy();
}

TEST(Documents, APipeOrDeviceChosenAsFileNeverHoldsTheWorker) {
    // The process has one render worker: a choice it waited on would stop every instance.
    const std::string pipe = scratch().file("pipe.pdf");
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    auto x = makeInstance();
    auto y = makeInstance();
    ASSERT_TRUE(x && y);
    const struct {
        std::string path;
        int pages;  // of the deck the other instance opens next
    } cases[] = {{pipe, 3}, {"/dev/zero", 4}, {scratch().path(), 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(x->setText("File", c.path));
        ASSERT_TRUE(y->setText("File", deck(c.pages)));
        EXPECT_TRUE(showsName(*y, "Page 1 / " + std::to_string(c.pages), 10.0)) << pageName(*y);
        EXPECT_TRUE(showsName(*x, "Page (no PDF)", 5.0)) << pageName(*x);
    }
    x->destroy();
    y->destroy();
}

namespace {

// Paper colour of page `page` (0..7) of version `version` (0..6) of a deck of plain pages.
uint32_t paperOf(int version, int page) {
    return (uint32_t(40 + 20 * page) << 16) | (uint32_t(60 + 25 * version) << 8) | uint32_t(200 - 15 * page);
}

std::string plainDeck(int version, int pages) {
    quirra::fixtures::FixtureDoc doc;
    for (int i = 0; i < pages; ++i) {
        quirra::fixtures::FixturePage page;
        page.width = 960;
        page.height = 540;
        page.paper = paperOf(version, i);
        page.number = 0;
        page.marker = false;
        doc.pages.push_back(page);
    }
    return quirra::fixtures::makePdf(doc);
}

uint32_t centreOf(Instance& inst) {
    const std::vector<uint8_t> px = inst.readPixels(gl());
    const size_t i = (size_t(128) * 256 + 128) * 4;
    if (px.size() < i + 4 || px[i + 3] != 255) return 0xFF000000u;  // no opaque page there
    return (uint32_t(px[i]) << 16) | (uint32_t(px[i + 1]) << 8) | px[i + 2];
}

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 3) return false;
    return (a >> 24) == (b >> 24);
}

// Frames until the centre of the output shows the colour.
bool centreShows(Instance& inst, uint32_t rgb, double seconds = 12.0) {
    return runFramesUntil(inst, [&] { return near(centreOf(inst), rgb); }, seconds);
}

// Frames for `seconds`; true when every one of them showed the colour in the centre.
bool centreStays(Instance& inst, uint32_t rgb, double seconds) {
    bool always = true;
    runFramesUntil(inst, [&] {
        always = always && near(centreOf(inst), rgb);
        return false;
    }, seconds);
    return always;
}

// The bytes written into the existing file, as a copy over it or a save in place does, dated
// `later` seconds on.
void rewriteInPlace(const std::string& path, const std::string& bytes, int later) {
    const auto when = std::filesystem::last_write_time(path) + std::chrono::seconds(later);
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.is_open()) << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
    std::filesystem::last_write_time(path, when);
}

}  // namespace

TEST(Documents, AFileChangedUnderItsPagesPlaysAgainWhenItComesBack) {
    // The PDF lives on a "stick": a folder of its own that can go away.
    const std::string stick = scratch().file("stick");
    const std::string path = stick + "/talk.pdf";
    std::filesystem::create_directories(stick);
    ASSERT_TRUE(quirra::fixtures::writeBytes(path, plainDeck(0, 8)));
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setFloat("Transition", 0.f));
    ASSERT_TRUE(inst->setText("File", path));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 8")) << pageName(*inst);
    ASSERT_TRUE(centreShows(*inst, paperOf(0, 0))) << std::hex << centreOf(*inst);

    // Saved again in place as another version: the same page, drawn from the new file.
    rewriteInPlace(path, plainDeck(1, 8), 10);
    EXPECT_TRUE(centreShows(*inst, paperOf(1, 0))) << std::hex << centreOf(*inst);
    EXPECT_EQ(pageName(*inst), "Page 1 / 8");

    // Replaced the way most editors save: a new file renamed over the old name.
    ASSERT_TRUE(quirra::fixtures::writeBytes(path + ".saving", plainDeck(2, 8)));
    std::filesystem::rename(path + ".saving", path);
    EXPECT_TRUE(centreShows(*inst, paperOf(2, 0))) << std::hex << centreOf(*inst);

    // Cut short while the show moves to a page not drawn yet: that page fails, and nothing
    // else stands in for it; the file written back in full, it plays.
    const std::string full = plainDeck(3, 8);
    rewriteInPlace(path, full.substr(0, full.size() / 3), 20);
    ASSERT_TRUE(inst->setFloat("Page", 5.f / 7.f));
    ASSERT_TRUE(showsName(*inst, "Page 6 / 8", 5.0)) << pageName(*inst);
    std::set<uint32_t> shown;
    runFramesUntil(*inst, [&] {
        shown.insert(centreOf(*inst));
        return false;
    }, 1.0);
    EXPECT_EQ(shown.count(0xFFFFFFu), 0u) << "a blank page passed for page 6";
    rewriteInPlace(path, full, 30);
    EXPECT_TRUE(centreShows(*inst, paperOf(3, 5))) << std::hex << centreOf(*inst);
    EXPECT_EQ(pageName(*inst), "Page 6 / 8");

    // Deleted: what is open plays on; a new file at the name plays once it is there.
    std::filesystem::remove(path);
    EXPECT_TRUE(centreStays(*inst, paperOf(3, 5), 3.0));
    ASSERT_TRUE(quirra::fixtures::writeBytes(path, plainDeck(4, 8)));
    EXPECT_TRUE(centreShows(*inst, paperOf(4, 5))) << std::hex << centreOf(*inst);

    // The stick pulled out: the show goes on from the file already open; plugged in again
    // with the file changed meanwhile, the file plays.
    std::filesystem::remove_all(stick);
    EXPECT_TRUE(centreStays(*inst, paperOf(4, 5), 3.0));
    std::filesystem::create_directories(stick);
    ASSERT_TRUE(quirra::fixtures::writeBytes(path, plainDeck(5, 8)));
    EXPECT_TRUE(centreShows(*inst, paperOf(5, 5))) << std::hex << centreOf(*inst);

    // Chosen while the stick is out: the card says so, and the file plays when it is back.
    std::filesystem::remove_all(stick);
    ASSERT_TRUE(inst->setText("File", deck(2)));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 2")) << pageName(*inst);
    ASSERT_TRUE(inst->setText("File", path));
    EXPECT_TRUE(showsName(*inst, "Page (no PDF)")) << pageName(*inst);
    std::filesystem::create_directories(stick);
    ASSERT_TRUE(quirra::fixtures::writeBytes(path, plainDeck(6, 8)));
    EXPECT_TRUE(showsName(*inst, "Page 1 / 8", 10.0)) << pageName(*inst);
    EXPECT_TRUE(centreShows(*inst, paperOf(6, 0))) << std::hex << centreOf(*inst);
    inst->destroy();
}

namespace {

// Reads and opens as an unprivileged user while it lives, when the test runs as root (for
// whom permissions deny nothing); effective for every thread of the process.
class ReadAsAUser {
public:
    ReadAsAUser() : switched_(::geteuid() == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0) {}
    ~ReadAsAUser() {
        if (switched_) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    // Whether permissions are now enforced on this process.
    bool enforced() const { return ::geteuid() != 0; }

private:
    bool switched_;
};

}  // namespace

TEST(Documents, AFileMadeUnreadablePlaysOnAndOpensOnceReadableAgain) {
    // A folder anyone may enter, outside the private scratch folder.
    std::string folder = (std::filesystem::temp_directory_path() / "quirra-unreadable-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::chmod(folder.c_str(), 0755);
    if (::geteuid() == 0) (void)::chown(folder.c_str(), 65534, 65534);  // the user's, for its files
    const std::string path = folder + "/talk.pdf", other = folder + "/other.pdf";
    auto inst = makeInstance();  // the plugin and GL set up before any switch of user
    ASSERT_TRUE(inst);
    // The PDF engine is loaded on the first open, from beside the plugin, which the other user
    // may not be allowed to read (a clone in a private folder): open a file before switching.
    const std::string warm = folder + "/warm.pdf";
    ASSERT_TRUE(quirra::fixtures::writeBytes(warm, plainDeck(2, 1)));
    ASSERT_TRUE(inst->setText("File", warm));
    ASSERT_TRUE(showsName(*inst, "Page 1 / 1")) << pageName(*inst);
    {
        // Helpers started as the other user end with the test (after it acts as root again).
        struct HelpersEndAfter {
            ~HelpersEndAfter() { quirra::testfiles::endRenderHelpers(); }
        } helpersEnd;
        ReadAsAUser user;
        if (!user.enforced()) {
            inst->destroy();
            std::filesystem::remove_all(folder);
            GTEST_SKIP() << "running as root without another user to read as: no file can be made unreadable";
        }
        // Files are read by the plugin's render helper: one started now reads as this user.
        const std::filesystem::path beside = std::filesystem::path(pluginPath()).parent_path();
        if (::euidaccess((beside / "quirra-render").c_str(), X_OK) != 0 ||
            ::euidaccess((beside / "Quirra-pdfium.bin").c_str(), R_OK) != 0) {
            inst->destroy();
            std::filesystem::remove_all(folder);
            GTEST_SKIP() << "the other user cannot run the render helper from this build folder";
        }
        quirra::testfiles::endRenderHelpers();
        ASSERT_TRUE(quirra::fixtures::writeBytes(path, plainDeck(0, 3)));
        ASSERT_TRUE(quirra::fixtures::writeBytes(other, plainDeck(1, 2)));
        ASSERT_TRUE(inst->setFloat("Transition", 0.f));
        ASSERT_TRUE(inst->setText("File", path));
        ASSERT_TRUE(showsName(*inst, "Page 1 / 3")) << pageName(*inst);

        // Made unreadable while it plays: the open file plays on, pages not drawn yet included.
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        FILE* probe = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(probe, nullptr) << "the file is still readable";
        if (probe) std::fclose(probe);
        ASSERT_TRUE(inst->fireEvent("Last Page"));
        ASSERT_TRUE(showsName(*inst, "Page 3 / 3")) << pageName(*inst);
        EXPECT_TRUE(centreShows(*inst, paperOf(0, 2))) << std::hex << centreOf(*inst);

        // Chosen again while unreadable: no pages, and the card, for as long as it lasts; readable
        // again, it opens without anything else done.
        ASSERT_TRUE(inst->setText("File", other));
        ASSERT_TRUE(showsName(*inst, "Page 1 / 2")) << pageName(*inst);
        ASSERT_TRUE(inst->setText("File", path));
        EXPECT_TRUE(showsName(*inst, "Page (no PDF)")) << pageName(*inst);
        const std::set<std::string> meanwhile = namesDuring(*inst, 3.0);
        EXPECT_EQ(meanwhile, std::set<std::string>{"Page (no PDF)"});
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_TRUE(showsName(*inst, "Page 1 / 3", 6.0)) << pageName(*inst);
        EXPECT_TRUE(centreShows(*inst, paperOf(0, 0))) << std::hex << centreOf(*inst);
        inst->destroy();
    }
    std::filesystem::remove_all(folder);
}
