// A PDF chosen in "File" opens on the worker, the next frames take it, and navigation moves
// through it: everything as the host sees it, through the "Page" parameter's value and
// display name, with the real PDF engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../../tools/make_fixtures_pdf.h"
#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;

namespace {

std::string tempFolder() {
    static const std::string folder = [] {
        std::string f = std::filesystem::temp_directory_path() / ("quirra-docs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

std::string deck(int pages) {
    const std::string path = tempFolder() + "/deck-" + std::to_string(pages) + ".pdf";
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(quirra::fixtures::writePdf(path, quirra::fixtures::makeDeck(pages, 960, 540)));
    }
    return path;
}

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
        tempFolder() + "/missing.pdf",
        sharedFixture("pdf/empty-0-bytes.pdf"),
        sharedFixture("pdf/hopeless-plain-text.pdf"),
        sharedFixture("pdf/enc-aes-256-user-password.pdf"),
        sharedFixture("pdf/zero-pages.pdf"),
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
    ASSERT_TRUE(inst->setText("File", sharedFixture("pdf/enc-aes-256-user-password.pdf")));
    runFramesUntil(*inst, [] { return false; }, 0.5);
    EXPECT_EQ(pageName(*inst), "Page (no PDF)");
    ASSERT_TRUE(inst->setText("Password", "aes256"));
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return pageName(*inst).rfind("Page 1 / ", 0) == 0; })) << pageName(*inst);
    inst->destroy();
}
