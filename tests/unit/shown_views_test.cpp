// What a picture-folder instance puts on screen while the picture stepped to is not decoded yet,
// and when a picture cannot be decoded at all. Frames run on a real GL context and are read
// back; the process's one render worker decodes real files. To decide when a picture arrives,
// a PDF instance keeps that worker busy on a page that takes it far longer than any test
// waits, until the test lets it go.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../../tools/make_pictures.h"
#include "../gl_host_state.h"
#include "../test_files.h"
#include "gl_context.h"
#include "gl_test_context.h"
#include "remote/connection.h"
#include "shell/player.h"

using namespace quirra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 160, kH = 90;

const testfiles::ScratchFolder& scratch() {
    static const testfiles::ScratchFolder folder;
    return folder;
}

fixtures::Rgba colourOf(int i) {
    return fixtures::Rgba{uint8_t(40 + 25 * i), uint8_t(220 - 20 * i), uint8_t(i % 2 ? 200 : 60), 255};
}

// A folder of pictures p1.png .. p<count>.png, each one colour (colourOf its number); the names
// in `corrupt` hold bytes no decoder takes.
std::string pictureFolder(const std::string& name, int count, const std::vector<std::string>& corrupt = {}) {
    const std::string folder = scratch().file(name);
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= count; ++i) {
        EXPECT_TRUE(fixtures::writePng(folder + "/p" + std::to_string(i) + ".png", 64, 36,
                                       fixtures::makePixels(64, 36, [&](int, int) { return colourOf(i); })));
    }
    for (const std::string& bad : corrupt)
        std::ofstream(folder + "/" + bad, std::ios::binary) << std::string(3000, 'x');
    return folder;
}

using Pixel = std::array<int, 4>;

bool isColour(const Pixel& p, const fixtures::Rgba& c) {
    return std::abs(p[0] - c.r) <= 3 && std::abs(p[1] - c.g) <= 3 && std::abs(p[2] - c.b) <= 3 && p[3] == 255;
}

class ShownViewsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing_support::openGlContext(ctx_, kW, kH));
    }
    void TearDown() override {
        release();
        if (p_) p_->DeInitGL();
        p_.reset();
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }

    // A picture-folder instance on p1 of the folder: no auto play, the pictures filling the
        // output edge to edge on a plain background, no label.
    void open(const std::string& folder, float layout, float transition, float duration) {
        p_ = std::make_unique<FolderPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kAutoPlay, kBackground, kLoop, kMargin, kCorners, kShadow, kMotion, kPageNumber})
            set(id, 0.f);
        set(kLayout, layout);
        set(kTransition, transition);
        set(kDuration, duration);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), (folder + "/p1.png").c_str()), 0u);
    }

    // One frame of the instance under test, read back. The host's GL state comes back as it was.
    void frame() {
        ctx_->bindHostFramebuffer();
        const testgl::StateValues before = testgl::readHostState();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&f);
        EXPECT_EQ(testgl::stateDifferences(before, testgl::readHostState()), "");
        pixels_ = ctx_->readPixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Pixel at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    Pixel centre() const { return at(kW / 2, kH / 2); }
    bool framesUntil(const std::function<bool()>& pred, double seconds = 15.0) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            frame();
            if (pred()) return true;
        }
        return false;
    }
    bool hasPreview(int page) const {
        const PageTextures* e = p_->textureCache().findPageTextures(page);
        return e && e->preview != 0;
    }
    std::string slideDisplay() const { return p_->GetParamDisplayName(idx(kPage)); }

    // From here until release(), every render of the instance's helper waits (as a slow picture
    // would); what has been drawn stays drawn.
    void holdWorker() {
        remote::HelperConnection::setFaultForTesting(remote::Fault::Slow, -2, 600000);
        held_ = true;
    }
    void release() {
        if (!held_) return;
        remote::HelperConnection::setFaultForTesting(remote::Fault::None, -1);
        held_ = false;
    }

    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<FolderPlugin> p_;
    bool held_ = false;
    std::vector<uint8_t> pixels_;
};

// A jump to pictures not decoded yet: the paged layouts keep the picture on screen (the "Slide"
// display already telling the new place) until the new one's preview is taken, and the change
// runs from its start then; the scroll layouts draw what they have at once.
TEST_F(ShownViewsTest, PagedLayoutsKeepThePictureOnScreenUntilTheNextOneArrives) {
    const std::string folder = pictureFolder("eight", 8);
    const struct Row {
        const char* what;
        float layout;      // 0 "Single", 1 "Two Up", 2 "Scroll Vertical"
        float transition;  // 0 "Cut", 1 "Fade"
        float slide;       // the jump, as a "Slide" value
        int page, lastPage;  // the pictures jumped to, from 0
        const char* display;
        bool held;
    } rows[] = {
        {"Single, Cut", 0, 0, 6.f / 7.f, 6, 6, "Slide 7 / 8", true},
        {"Single, Fade", 0, 1, 6.f / 7.f, 6, 6, "Slide 7 / 8", true},
        {"Two Up, Cut", 1, 0, 1.f, 6, 7, "Slide 7-8 / 8", true},
        {"Scroll Vertical, Cut", 2, 0, 6.f / 7.f, 6, 6, "Slide 7 / 8", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open(folder, row.layout, row.transition, 1.f);
        // Two Up shows p1 on the left half; the others fill the output.
        const int x = row.layout == 1 ? kW / 4 : kW / 2;
        ASSERT_TRUE(framesUntil([&] { return isColour(at(x, kH / 2), colourOf(1)); }));
        for (int i = 0; i < 30; ++i) frame();  // the neighbours' previews settle
        ASSERT_FALSE(hasPreview(row.page) || hasPreview(row.lastPage));
        holdWorker();

        set(kPage, row.slide);
        for (int i = 0; i < 30; ++i) {
            frame();
            ASSERT_EQ(slideDisplay(), row.display) << "frame " << i;
            if (row.held)
                ASSERT_TRUE(isColour(at(x, kH / 2), colourOf(1))) << "frame " << i;
            else
                ASSERT_EQ(centre()[3], 0) << "frame " << i;
        }
        ASSERT_FALSE(hasPreview(row.page));

        release();
        ASSERT_TRUE(framesUntil([&] { return hasPreview(row.page) && hasPreview(row.lastPage); }));
        // The frame that took the last preview: a cut shows the new pictures, a transition starts.
        const fixtures::Rgba first = row.transition == 0 || !row.held ? colourOf(row.page + 1) : colourOf(1);
        EXPECT_TRUE(isColour(at(x, kH / 2), first));
        // Its motion starts as it appears, not at the jump.
        if (row.held) {
            EXPECT_GT(p_->shownViews().shownSince, p_->navigator().pageChangeTime + 0.2);
        }
        EXPECT_TRUE(framesUntil([&] { return isColour(at(x, kH / 2), colourOf(row.page + 1)); }, 3.0));
        TearDown();
    }
}

// However long the picture stepped to takes, the picture on screen stays (before, the hold gave
// up after three seconds and the output was empty until the decode ended); the one stepped to
// appears when it comes.
TEST_F(ShownViewsTest, HoldingLastsUntilThePictureSteppedToCanBeDrawn) {
    open(pictureFolder("eight", 8), 0, 0, 1.f);
    ASSERT_TRUE(framesUntil([&] { return isColour(centre(), colourOf(1)); }));
    holdWorker();
    set(kPage, 6.f / 7.f);
    const auto jumped = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - jumped).count(); };
    while (since() < 4.0) {
        frame();
        ASSERT_TRUE(isColour(centre(), colourOf(1))) << since() << " s after the jump";
    }
    EXPECT_TRUE(p_->shownViews().holding);
    release();
    EXPECT_TRUE(framesUntil([&] {
        EXPECT_TRUE(isColour(centre(), colourOf(1)) || isColour(centre(), colourOf(7)))
            << "a frame showing neither picture whole";
        return isColour(centre(), colourOf(7));
    }));
}

// A further step while holding: the picture on screen stays, and the change that finally runs
// goes from it to the latest place; the place stepped over is never drawn.
TEST_F(ShownViewsTest, AStepDuringAHoldRetargetsIt) {
    open(pictureFolder("eight", 8), 0, 1, 1.f);
    ASSERT_TRUE(framesUntil([&] { return isColour(centre(), colourOf(1)); }));
    holdWorker();
    set(kPage, 5.f / 7.f);
    for (int i = 0; i < 15; ++i) frame();
    set(kPage, 6.f / 7.f);
    for (int i = 0; i < 15; ++i) {
        frame();
        ASSERT_TRUE(isColour(centre(), colourOf(1))) << "frame " << i;
    }
    EXPECT_EQ(slideDisplay(), "Slide 7 / 8");
    release();
    bool passedOver = false;
    ASSERT_TRUE(framesUntil([&] {
        passedOver = passedOver || isColour(centre(), colourOf(6));
        return hasPreview(6);
    }));
    EXPECT_TRUE(isColour(centre(), colourOf(1)));
    const TransitionState& t = p_->shownViews().transition;
    EXPECT_TRUE(t.active);
    EXPECT_EQ(t.fromView, 0);
    EXPECT_EQ(t.toView, 6);
    EXPECT_TRUE(framesUntil([&] {
        passedOver = passedOver || isColour(centre(), colourOf(6));
        return isColour(centre(), colourOf(7));
    }));
    EXPECT_FALSE(passedOver);
}

// Pictures arriving in a watched folder with "Jump To New", each sorting before the one shown
// and moving it one place on: every frame shows a whole picture, the one on screen until the
// arrival's preview is there, then the arrival.
TEST_F(ShownViewsTest, JumpsToNewArrivalsNeverShowAnEmptyFrame) {
    const std::string folder = pictureFolder("arrivals", 3);
    open(folder, 0, 0, 1.f);
    set(kWatchFolder, 1.f);
    set(kJumpToNew, 1.f);
    ASSERT_TRUE(framesUntil([&] { return isColour(centre(), colourOf(1)); }));
    const struct Arrival {
        const char* name;
        int colour;
        const char* display;
    } arrivals[] = {{"a1.png", 4, "Slide 1 / 4"}, {"a0.png", 5, "Slide 1 / 5"}};
    int shown = 1;
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(fixtures::writePng(folder + "/" + a.name, 64, 36,
                                       fixtures::makePixels(64, 36, [&](int, int) { return colourOf(a.colour); })));
        int frames = 0;
        ASSERT_TRUE(framesUntil(
            [&] {
                ++frames;
                const bool whole = isColour(centre(), colourOf(shown)) || isColour(centre(), colourOf(a.colour));
                EXPECT_TRUE(whole) << "frame " << frames << ": " << centre()[0] << ", " << centre()[1] << ", "
                                   << centre()[2] << ", " << centre()[3];
                return slideDisplay() == a.display && isColour(centre(), colourOf(a.colour));
            },
            10.0));
        shown = a.colour;
    }
}

// A picture no decoder takes gets a dark card in its place with the words written on it, on a
// plain background and in front of "Blur Fill" alike.
TEST_F(ShownViewsTest, APictureThatCannotBeShownGetsADarkCardWithItsName) {
    const std::string folder = pictureFolder("broken", 1, {"p2.jpg"});
    const struct Row {
        const char* what;
        float layout;      // 0 "Single", 1 "Two Up"
        float background;  // 0 "Transparent", 2 "Blur Fill"
        float slide;       // "Slide" value showing p2.jpg
        std::array<int, 4> card;  // a box inside the card: x0, y0, x1, y1
        int minLight;             // pixels of writing in that box at least
    } rows[] = {
        // A 16:9 picture fills the 16:9 output.
        {"Single", 0, 0, 1.f, {6, 6, kW - 6, kH - 6}, 100},
        {"Single, Blur Fill", 0, 2, 1.f, {6, 6, kW - 6, kH - 6}, 100},
        // p2.jpg on the right, above its (small) writing; p1 blurred behind both.
        {"Two Up, Blur Fill", 1, 2, 0.f, {90, 27, 150, 37}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open(folder, row.layout, 0, 1.f);
        set(kBackground, row.background);
        set(kPage, row.slide);
        ASSERT_TRUE(framesUntil([&] {
            const PageTextures* e = p_->textureCache().findPageTextures(1);
            return e && e->failures > 0;
        }));
        frame();
        int light = 0, dark = 0, all = 0;
        for (int y = row.card[1]; y < row.card[3]; ++y)
            for (int x = row.card[0]; x < row.card[2]; ++x, ++all) {
                const Pixel px = at(x, y);
                ASSERT_EQ(px[3], 255) << x << ", " << y;
                if (px[0] < 40 && px[1] < 40 && px[2] < 40) ++dark;
                if (px[0] > 120 && px[1] > 120 && px[2] > 120) ++light;
            }
        EXPECT_GT(dark, all * 3 / 4);
        EXPECT_GE(light, row.minLight);
        // The message on the middle line, the file's name under it.
        PageLook look;
        look.pageNames = &p_->docSnapshot().names();
        const CannotShowTexts texts = cannotShowTexts(look, 1);
        EXPECT_EQ(texts.message, "Cannot show this picture");
        EXPECT_EQ(texts.name, "p2.jpg");
        TearDown();
    }
}

// A picture arriving in a watched folder while a fade runs: the fade goes on between its two
// pictures (now one place further on) to its end, every frame a mix of the two, and the move to
// the arrival starts after it. Before, the reload cut the fade short and the arrival's move
// started from a picture that had already gone.
TEST_F(ShownViewsTest, AnArrivalDuringAFadeLetsTheFadeFinish) {
    const std::string folder = pictureFolder("fade-arrival", 4);
    open(folder, 0, 1, 0.1f);
    set(kWatchFolder, 1.f);
    set(kJumpToNew, 1.f);
    ASSERT_TRUE(framesUntil([&] { return isColour(centre(), colourOf(1)) && hasPreview(1); }));
    set(kDuration, 3.f);
    ASSERT_EQ(p_->SetFloatParameter(idx(kNext), 1.f), 0u);
    frame();
    ASSERT_EQ(p_->SetFloatParameter(idx(kNext), 0.f), 0u);
    ASSERT_TRUE(p_->shownViews().transition.active);
    const double started = p_->shownViews().transition.startTime;

    // p0 sorts first: p1 and p2 move one place on.
    EXPECT_TRUE(fixtures::writePng(folder + "/p0.png", 64, 36,
                                   fixtures::makePixels(64, 36, [&](int, int) { return colourOf(0); })));
    ASSERT_TRUE(framesUntil([&] { return p_->navigator().pageCount == 5; }, 10.0));
    ASSERT_LT(nowSeconds() - started, 2.4) << "the folder was read again too late for this test";
    const auto mixOfOneAndTwo = [&](const Pixel& px) {
        const fixtures::Rgba a = colourOf(1), b = colourOf(2);
        const auto between = [](int v, int x, int y) { return v >= std::min(x, y) - 3 && v <= std::max(x, y) + 3; };
        return px[3] == 255 && between(px[0], a.r, b.r) && between(px[1], a.g, b.g) && between(px[2], a.b, b.b);
    };
    while (nowSeconds() - started < 2.9) {
        const ShownViews& shown = p_->shownViews();
        ASSERT_TRUE(shown.transition.active);
        ASSERT_EQ(shown.transition.fromView, 1);
        ASSERT_EQ(shown.transition.toView, 2);
        ASSERT_EQ(shown.transition.startTime, started);
        ASSERT_TRUE(mixOfOneAndTwo(centre())) << centre()[0] << " " << centre()[1] << " " << centre()[2];
        frame();
    }
    // Then the arrival, with a fade of its own from p2.
    ASSERT_TRUE(framesUntil([&] { return p_->navigator().currentView == 0; }, 3.0));
    ASSERT_TRUE(framesUntil([&] { return p_->shownViews().transition.active && p_->shownViews().view == 0; }, 3.0));
    EXPECT_EQ(p_->shownViews().transition.fromView, 2);
    EXPECT_TRUE(framesUntil([&] { return isColour(centre(), colourOf(0)); }, 10.0));
}

}  // namespace
