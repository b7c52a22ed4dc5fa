// Every frame of a paged instance shows a page once it has one: jumps of "Page" too fast for the
// worker at 4K, another file whose first page is slow to draw, and a "Page" changed while the
// host is not drawing the instance. The built plugin through the host library, the real engine,
// frames read back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kOldPaper = 0xC02020, kNewPaper = 0x2040C0;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Pixels drawn at all (the background is transparent).
size_t litPixels(const std::vector<uint8_t>& px) {
    size_t n = 0;
    for (size_t i = 3; i < px.size(); i += 4) n += px[i] != 0;
    return n;
}

// Pixels whose red (channel 0) or blue (channel 2) clearly stands above the other two.
size_t dominant(const std::vector<uint8_t>& px, int channel) {
    size_t n = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        const int c = px[i + size_t(channel)], a = px[i + size_t(2 - channel)], g = px[i + 1];
        n += px[i + 3] != 0 && c > a + 60 && c > g + 60;
    }
    return n;
}

// A 16:9 deck of one paper colour without marker; its first page covered in `shapes` triangles.
std::string paperDeck(const std::string& name, int pages, uint32_t paper, int shapes) {
    const std::string path = scratch().file(name);
    quirra::fixtures::FixtureDoc doc = quirra::fixtures::makeDeck(pages, 960, 540);
    for (auto& page : doc.pages) {
        page.paper = paper;
        page.marker = false;
    }
    doc.pages[0].fillerShapes = shapes;
    doc.pages[0].fillerColour = int(paper + 0x101010);  // the page keeps its colour
    EXPECT_TRUE(quirra::fixtures::writePdf(path, doc));
    return path;
}

// The colour of the left edge's middle of deck(n)'s page k (from 0): its paper.
std::vector<int> paperOf(int k) {
    static const uint32_t kPapers[] = {0x1F4E79, 0xC00000, 0x548235, 0x7030A0, 0xED7D31, 0x2E75B6, 0xBF9000, 0x404040};
    const uint32_t c = kPapers[k % 8];
    return {int(c >> 16), int((c >> 8) & 255), int(c & 255)};
}

bool leftEdgeIs(const std::vector<uint8_t>& px, int W, int H, int k) {
    const size_t i = (size_t(H / 2) * size_t(W) + 8) * 4;
    const std::vector<int> c = paperOf(k);
    for (int ch = 0; ch < 3; ++ch)
        if (std::abs(int(px[i + size_t(ch)]) - c[size_t(ch)]) > 6) return false;
    return px[i + 3] == 255;
}

// Waits without frames until the worker has a finished render waiting for its instance and is
// idle, or `seconds` pass.
bool renderWaiting(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const QuirraCountersRecord r = pluginCounters();
        if (r.results > 0 && !r.workerBusy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// "Page" swept over a 500-page deck at 3840 x 2160 with "Cut", faster than the worker draws the
// pages it passes: the page on screen stays until the sweep rests on one that arrives, however
// long the sweep lasts.
TEST(PageOnScreen, APageSweepAt4KNeverShowsAnEmptyFrame) {
    constexpr int W = 3840, H = 2160;
    auto inst = makeInstance(W, H);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Transition", "Cut"));
    ASSERT_TRUE(inst->setText("File", deck(500)));
    const size_t quarter = size_t(W) * H / 4;
    ASSERT_TRUE(runFramesUntil(*inst, [&] { return litPixels(inst->readPixels(gl())) > quarter; }, 60.0));
    // Up and down, each sweep lasting over four seconds whatever the frame rate.
    for (int sweep = 0; sweep < 2; ++sweep) {
        SCOPED_TRACE(sweep == 0 ? "up" : "down");
        const auto start = Clock::now();
        int frames = 0, empty = 0;
        for (double t = 0.0; t <= 1.0; t = secondsSince(start) / 4.5) {
            ASSERT_TRUE(inst->setFloat("Page", float(sweep == 0 ? t : 1.0 - t)));
            ASSERT_TRUE(inst->processFrame(gl()).succeeded());
            frames += 1;
            if (litPixels(inst->readPixels(gl())) < quarter) {
                empty += 1;
                ADD_FAILURE() << "no page drawn at " << inst->displayName("Page").value_or("?");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        EXPECT_EQ(empty, 0) << "of " << frames << " frames";
        // Resting at the end, its page comes.
        ASSERT_TRUE(inst->setFloat("Page", sweep == 0 ? 1.f : 0.f));
        const int last = sweep == 0 ? 499 : 0;
        EXPECT_TRUE(runFramesUntil(*inst, [&] { return leftEdgeIs(inst->readPixels(gl()), W, H, last); }, 30.0));
    }
    inst->destroy();
}

// Another "File" whose first page is slow to draw, at 1080p with "Cut", back and forth: every
// frame shows the deck on screen, then the new deck's page; the loading card may stand between
// them only after a second, and then nothing but the new page follows it.
TEST(PageOnScreen, AnotherFileKeepsTheOldPageUntilTheNewOneCanBeDrawn) {
    constexpr int W = 1920, H = 1080;
    auto inst = makeInstance(W, H);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Transition", "Cut"));
    const std::string light = paperDeck("light.pdf", 5, kOldPaper, 0);
    const std::string heavy = paperDeck("heavy.pdf", 5, kNewPaper, 30000);
    const size_t tenth = size_t(W) * H / 10;
    ASSERT_TRUE(inst->setText("File", light));
    ASSERT_TRUE(runFramesUntil(*inst, [&] { return dominant(inst->readPixels(gl()), 0) > tenth; }, 30.0));
    for (int k = 0; k < 6; ++k) {
        const bool toHeavy = k % 2 == 0;
        SCOPED_TRACE(toHeavy ? "to the heavy deck" : "back to the light one");
        const int oldChannel = toHeavy ? 0 : 2, newChannel = toHeavy ? 2 : 0;
        ASSERT_TRUE(inst->setText("File", toHeavy ? heavy : light));
        const auto chosen = Clock::now();
        // o: the old deck's page, c: the loading card, n: the new deck's page.
        std::string seen;
        const bool shown = runFramesUntil(
            *inst,
            [&] {
                const std::vector<uint8_t> px = inst->readPixels(gl());
                const double t = secondsSince(chosen);
                char what = '.';
                if (dominant(px, newChannel) > tenth)
                    what = 'n';
                else if (dominant(px, oldChannel) > tenth)
                    what = 'o';
                else if (litPixels(px) > 1000)
                    what = 'c';
                seen += what;
                EXPECT_NE(what, '.') << "an empty frame " << t << " s after the file was chosen: " << seen;
                EXPECT_TRUE(what != 'c' || t > 0.9) << "the card came before a second had passed: " << seen;
                EXPECT_TRUE(what != 'o' || seen.find_first_not_of('o') == std::string::npos)
                    << "the old page after another frame: " << seen;
                return what == 'n' && inst->displayName("Page").value_or("") == "Page 1 / 5";
            },
            30.0);
        ASSERT_TRUE(shown) << "the new deck never showed: " << seen;
        if (HasFailure()) return;
    }
    inst->destroy();
}

// The host stops drawing the instance, "Page" changes, the host draws again: the first frame
// back shows the new page, whether the instance was away for a moment or so long that the
// worker parked it.
TEST(PageOnScreen, TheFirstFrameAfterAPauseShowsThePageSetDuringIt) {
    constexpr int W = 640, H = 360;
    auto inst = makeInstance(W, H);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Transition", "Cut"));
    ASSERT_TRUE(inst->setText("File", deck(40)));
    ASSERT_TRUE(runFramesUntil(*inst, [&] { return leftEdgeIs(inst->readPixels(gl()), W, H, 0); }, 30.0));
    runFrames(*inst, 20);  // the neighbours' pages rendered and taken
    const struct Row {
        const char* what;
        double away;  // seconds without frames before "Page" changes
        double wait;  // at most, for the worker to draw the new place (0: the frame comes at once)
        int page;     // far from the page shown: never one of its neighbours
    } rows[] = {
        // Back within the three seconds in which the worker would keep to the last frame's list.
        {"away for a moment", 0.4, 1.8, 9},
        {"parked", 11.0, 5.0, 30},
        // A host that sets the page and draws in one go (a clip triggered with its parameters).
        {"the page set right before the frame", 0.4, 0.0, 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::this_thread::sleep_for(std::chrono::duration<double>(row.away));
        ASSERT_TRUE(inst->setFloat("Page", row.page / 39.f));
        // The worker draws the new place for the instance not drawn (on today's main it does not:
        // the frame then comes after the deadline and must still fail).
        if (row.wait > 0) {
            renderWaiting(row.wait);
            std::this_thread::sleep_for(std::chrono::milliseconds(350));  // back after a gap of more than 0.3 s
        }
        ASSERT_TRUE(inst->processFrame(gl()).succeeded());
        EXPECT_TRUE(leftEdgeIs(inst->readPixels(gl()), W, H, row.page)) << "the first frame back";
        EXPECT_EQ(inst->displayName("Page").value_or(""), "Page " + std::to_string(row.page + 1) + " / 40");
        runFrames(*inst, 10);
    }
    inst->destroy();
}
