// Transitions and auto play through the host, in real time: a generated deck through the real
// PDF engine, frames read back from the host's framebuffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;

namespace {

// The first two papers of the generated deck.
constexpr int kFirstPaper[3] = {0x1F, 0x4E, 0x79}, kSecondPaper[3] = {0xC0, 0x00, 0x00};

std::string deckPath(int pages) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quirra-playback-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("deck-" + std::to_string(pages) + ".pdf")).string();
    EXPECT_TRUE(quirra::fixtures::writePdf(path, quirra::fixtures::makeDeck(pages, 960, 540)));
    return path;
}

std::string pageName(Instance& inst) { return inst.displayName("Page").value_or(""); }

// A deck shown on a 320 x 180 output with everything its first view asked for in the cache
// (the next page's preview among it).
std::unique_ptr<Instance> showingDeck(int pages) {
    auto inst = makeInstance(320, 180);
    if (!inst) return inst;
    inst->setText("File", deckPath(pages));
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return pageName(*inst) == "Page 1 / " + std::to_string(pages); }));
    EXPECT_TRUE(runFramesUntil(*inst, [] { return pluginAtRest(); })) << "the renders asked for never came";
    return inst;
}

// Where a pixel away from the number and the marker lies between the two papers: 0 first, 1 second.
double mixOfPapers(Instance& inst) {
    const std::vector<uint8_t> px = inst.readPixels(gl());
    const uint8_t* p = &px[(size_t(150) * 320 + 40) * 4];
    return (p[0] - kFirstPaper[0]) / double(kSecondPaper[0] - kFirstPaper[0]);
}

}  // namespace

TEST(Playback, FadeMixesBothPagesWhileCutShowsOneOrTheOther) {
    for (const char* type : {"Fade", "Cut"}) {
        SCOPED_TRACE(type);
        auto inst = showingDeck(2);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->setValue("Transition", type));
        ASSERT_TRUE(inst->setValue("Duration", "2"));
        inst->processFrame(gl());
        ASSERT_LT(mixOfPapers(*inst), 0.1) << "the first page before the step";
        ASSERT_TRUE(inst->fireEvent("Next Page"));
        // Where each frame from the step on stood between the papers (0 first, 1 second).
        std::vector<double> mix;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < end) {
            inst->processFrame(gl());
            mix.push_back(mixOfPapers(*inst));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        ASSERT_GT(mix.size(), 5u);
        int mixed = 0;
        for (double m : mix) mixed += m > 0.1 && m < 0.9;
        if (std::string(type) == "Fade") {
            EXPECT_GT(mixed, 0) << "no frame showed both pages";
        } else {
            EXPECT_EQ(mixed, 0) << "a cut showed a mix";
            // The next page's preview is in the cache: the cut shows it in the step's frame.
            EXPECT_GT(mix.front(), 0.9) << "the frame of the step did not show the second page";
        }
        // Both end on the second page, and stay there.
        EXPECT_GT(mix.back(), 0.9) << "the second page never came";
        EXPECT_EQ(pageName(*inst), "Page 2 / 2");
        inst->destroy();
    }
}

TEST(Playback, HostBeatsStepAutoPlayOnTheBar) {
    auto inst = showingDeck(4);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Timing", "Beats (BPM)"));
    ASSERT_TRUE(inst->setValue("Beats", "4"));
    ASSERT_TRUE(inst->setValue("Auto Play", "1"));
    // Bar phase 0 -> 0.99 -> 0.01: the fourth beat passes in the last frame, and only then.
    const std::string expected[3] = {"Page 1 / 4", "Page 1 / 4", "Page 2 / 4"};
    const float phases[3] = {0.f, 0.99f, 0.01f};
    for (int i = 0; i < 3; ++i) {
        inst->sendBeat(120.f, phases[i]);
        inst->processFrame(gl());
        EXPECT_EQ(pageName(*inst), expected[i]) << "after phase " << phases[i];
    }
    inst->destroy();
}

TEST(Playback, AGapBetweenFramesRestartsTheSecondsInterval) {
    auto inst = showingDeck(4);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Auto Play", "1"));
    ASSERT_TRUE(inst->setValue("Seconds", "0.5"));
    ASSERT_TRUE(runFramesUntil(*inst, [&] { return pageName(*inst) == "Page 2 / 4"; }, 3.0));
    // 0.3 s into the next interval the host stops drawing for 3 s. Counting on, the frame after
    // the gap would step (0.3 + 0.25 > 0.5); the interval starts again instead.
    runFramesUntil(*inst, [] { return false; }, 0.3);
    ASSERT_EQ(pageName(*inst), "Page 2 / 4");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    inst->processFrame(gl());
    EXPECT_EQ(pageName(*inst), "Page 2 / 4");
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return pageName(*inst) == "Page 3 / 4"; }, 3.0));
    inst->destroy();
}
