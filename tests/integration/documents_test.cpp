// A PDF chosen in "File" opens on the worker, the next frames take it, and navigation moves
// through it: everything as the host sees it, through the "Page" parameter's value and
// display name, with the real PDF engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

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
    };
    for (const Step& s : steps) {
        if (s.event)
            ASSERT_TRUE(inst->fireEvent(s.event));
        else
            ASSERT_TRUE(inst->setFloat("Layout", s.layout));
        ASSERT_TRUE(showsName(*inst, s.name, 5.0)) << (s.event ? s.event : "layout") << ": " << pageName(*inst);
        EXPECT_NEAR(inst->getFloat("Page").value_or(-1.f), s.value, 1e-5) << s.name;
        // The host learns of both through parameter events.
        bool nameEvent = false;
        for (const auto& e : inst->takeEvents())
            if (e.parameterNumber == 3 && (e.eventFlags & 2)) nameEvent = true;
        EXPECT_TRUE(nameEvent || std::string(s.name) == "Page 3 / 5") << s.name;
    }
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

// A named pipe: opening it for reading waits until someone opens it for writing.
std::string pipeAt(const std::string& name) {
    const std::string path = scratch().file(name);
    std::filesystem::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// True once a thread of this process waits in the opening of a pipe (the worker, here).
bool someThreadWaitsOnAPipe(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream wchan(task.path() / "wchan");
            std::string where;
            if (wchan >> where && where == "wait_for_partner") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Lets the reader waiting on the pipe go on (it finds an empty file) and returns once it has
// closed the pipe again: the write end then reports an error.
bool releasePipe(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;  // nobody was waiting
    pollfd writeEnd{fd, 0, 0};  // no events asked: only the error wakes the poll
    const bool readerDone = ::poll(&writeEnd, 1, 10000) == 1 && (writeEnd.revents & POLLERR) != 0;
    ::close(fd);
    return readerDone;
}

}  // namespace

TEST(Documents, TheAnswerToAReplacedChoiceIsNeverShown) {
    // X shows a deck; its host picks A, a pipe whose opening hangs until released, and at once
    // B. Y, made before, picks a hanging pipe too: the worker answers A and then waits in Y's
    // opening, so X's frames get their chance to take A's answer before B is even started.
    auto x = makeInstance();
    auto y = makeInstance();
    ASSERT_TRUE(x && y);
    const std::string a = pipeAt("a.pdf"), held = pipeAt("held.pdf");
    ASSERT_TRUE(x->setFloat("Transition", 0.f));
    ASSERT_TRUE(x->setText("File", deck(2)));
    ASSERT_TRUE(showsName(*x, "Page 1 / 2")) << pageName(*x);

    ASSERT_TRUE(x->setText("File", a));
    ASSERT_TRUE(someThreadWaitsOnAPipe(10.0)) << "the worker never started opening A";
    ASSERT_TRUE(y->setText("File", held));
    ASSERT_TRUE(x->setText("File", deck(5)));
    ASSERT_TRUE(releasePipe(a));  // A answered with an error: an empty file
    ASSERT_TRUE(someThreadWaitsOnAPipe(10.0)) << "the worker never went on to Y's pipe";
    const std::set<std::string> meanwhile = namesDuring(*x, 0.5);
    ASSERT_TRUE(releasePipe(held));

    EXPECT_EQ(meanwhile, std::set<std::string>{"Page 1 / 2"}) << "A's answer was shown";
    EXPECT_TRUE(showsName(*x, "Page 1 / 5")) << pageName(*x);
    x->destroy();
    y->destroy();
}
