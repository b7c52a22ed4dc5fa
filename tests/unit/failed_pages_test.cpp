// Pages and pictures that fail, in both kinds of instance: a step by hand shows the failure card
// with "Cards" on and leaves the place empty with it off (the display name saying why), while
// auto play and "Jump To New" pass over them with either setting. A PDF whose page tree names a
// page the file does not hold, and a folder with a file no decoder takes; frames on a real GL
// context, read back.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "../test_files.h"
#include "gl_context.h"
#include "gl_test_context.h"
#include "shell/player.h"

using namespace quirra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 160, kH = 90;
using Pixel = std::array<int, 4>;

const testfiles::ScratchFolder& scratch() {
    static const testfiles::ScratchFolder folder;
    return folder;
}

fixtures::Rgba colourOf(int i) {
    return fixtures::Rgba{uint8_t(40 + 25 * i), uint8_t(220 - 20 * i), uint8_t(i % 2 ? 200 : 60), 255};
}

void writePicture(const std::string& path, int i) {
    ASSERT_TRUE(fixtures::writePng(path, 64, 36, fixtures::makePixels(64, 36, [&](int, int) { return colourOf(i); })));
}

void writeGarbage(const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(3000, 'x'); }

// Three white pages of which the second cannot be loaded.
std::string brokenDeck() {
    const std::string path = scratch().file("broken-page.pdf");
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(fixtures::writeBytes(path, fixtures::makeLyingPageTreePdf("PxP", 3)));
    }
    return path;
}

// p1.png, p2.jpg (no picture at all), p3.png.
std::string brokenFolder(const std::string& name) {
    const std::string folder = scratch().file(name);
    std::filesystem::create_directories(folder);
    writePicture(folder + "/p1.png", 1);
    writeGarbage(folder + "/p2.jpg");
    writePicture(folder + "/p3.png", 3);
    return folder;
}

bool near(const Pixel& p, const fixtures::Rgba& c) {
    return std::abs(p[0] - c.r) <= 3 && std::abs(p[1] - c.g) <= 3 && std::abs(p[2] - c.b) <= 3 && p[3] == 255;
}
const fixtures::Rgba kWhite{255, 255, 255, 255};

class FailedPagesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing_support::openGlContext(ctx_, kW, kH));
    }
    void TearDown() override { close(); }
    void close() {
        if (p_) p_->DeInitGL();
        p_.reset();
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }
    void fire(ParamId id) {
        set(id, 1.f);
        set(id, 0.f);
    }

    // An instance of the kind on `file`, "Cut", nothing drawn but the pages, no auto play, at
    // its first page once that shows.
    void open(int kind, const std::string& file, bool cards) {
        close();
        if (kind == kKindPdf)
            p_ = std::make_unique<PdfPlugin>();
        else
            p_ = std::make_unique<FolderPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kAutoPlay, kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber, kTransition})
            set(id, 0.f);
        set(kCards, cards ? 0.f : 1.f);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), file.c_str()), 0u);
        ASSERT_TRUE(framesUntil([&] { return p_->navigator().pageCount > 0 && centre()[3] == 255; }));
    }

    void frame() {
        ctx_->bindHostFramebuffer();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&f);
        pixels_ = ctx_->readPixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool framesUntil(const std::function<bool()>& pred, double seconds = 15.0) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            frame();
            if (pred()) return true;
        }
        return false;
    }
    Pixel at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    Pixel centre() const { return at(kW / 2, kH / 2); }
    bool frameEmpty() const {
        return std::all_of(pixels_.begin(), pixels_.end(), [](uint8_t b) { return b == 0; });
    }
    std::string name() const { return p_->GetParamDisplayName(idx(kPage)); }
    bool failed(int page) const {
        const PageTextures* e = p_->textureCache().findPageTextures(page);
        return e && e->failures > 0;
    }

    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<Player> p_;
    std::vector<uint8_t> pixels_;
};

struct Kind {
    const char* what;
    int kind;
    std::function<std::string()> file;
    const char* prefix;   // of the display name
    const char* message;  // the failure card's
    fixtures::Rgba first, third;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"PDF", kKindPdf, [] { return brokenDeck(); }, "Page", "Cannot show this page", kWhite, kWhite},
        {"folder", kKindFolder, [] { return brokenFolder("broken") + "/p1.png"; }, "Slide",
         "Cannot show this picture", colourOf(1), colourOf(3)},
    };
    return k;
}

TEST_F(FailedPagesTest, AStepByHandShowsTheCardOnlyWithCardsOn) {
    for (const Kind& k : kinds()) {
        for (const bool cards : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (cards ? ", Cards On" : ", Cards Off"));
            open(k.kind, k.file(), cards);
            set(kShadow, 0.6f);  // a card casts a shadow; an empty place does not
            fire(kNext);
            const std::string second = std::string(k.prefix) + " 2 / 3";
            ASSERT_TRUE(framesUntil([&] { return failed(1); }));
            for (int i = 0; i < 20; ++i) {
                frame();
                if (cards) {
                    const Pixel c = centre();
                    ASSERT_TRUE(c[0] < 40 && c[1] < 40 && c[2] < 40 && c[3] == 255)
                        << "frame " << i << ": the dark card, not " << c[0] << ", " << c[1] << ", " << c[2];
                    ASSERT_EQ(name(), second);
                } else {
                    ASSERT_TRUE(frameEmpty()) << "frame " << i;
                    ASSERT_EQ(name(), second + " (" + k.message + ")");
                }
            }
            // Stepping on to a page that shows: the name is the position alone again.
            fire(kNext);
            ASSERT_TRUE(framesUntil([&] { return near(centre(), k.third); }));
            EXPECT_EQ(name(), std::string(k.prefix) + " 3 / 3");
        }
    }
}

TEST_F(FailedPagesTest, AutoPlayPassesOverTheFailedPageWithEitherSetting) {
    for (const Kind& k : kinds()) {
        for (const bool cards : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (cards ? ", Cards On" : ", Cards Off"));
            open(k.kind, k.file(), cards);
            set(kLoop, 1.f);
            set(kSeconds, 0.5f);
            set(kAutoPlay, 1.f);
            // Round the three pages twice: every frame shows the first or the third page whole.
            int arrivals = 0;
            bool onThird = false;
            ASSERT_TRUE(framesUntil(
                [&] {
                    const Pixel c = centre();
                    EXPECT_TRUE(near(c, k.first) || near(c, k.third))
                        << name() << ": " << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3];
                    const bool third = p_->shownViews().view == 2;
                    if (third && !onThird) ++arrivals;
                    onThird = third;
                    return arrivals >= 2;
                },
                20.0));
            EXPECT_TRUE(failed(1)) << "the second page was tried";
            if (HasFailure()) return;
        }
    }
}

// In a scroll layout the strip steps on from a failed page as soon as its failure is known,
// long before the next step of auto play would have come.
TEST_F(FailedPagesTest, AutoPlayInAScrollLayoutMovesOnFromTheFailedPage) {
    open(kKindPdf, brokenDeck(), true);
    set(kLayout, 4.f);  // "Scroll Horizontal"
    set(kLoop, 1.f);
    constexpr float kInterval = 2.f;
    set(kSeconds, kInterval);
    set(kAutoPlay, 1.f);
    // Round the three pages twice, timing each stay of the failed page at the leading edge.
    int arrivals = 0, last = 0;
    Clock::time_point since{};
    double longest = 0.0;
    ASSERT_TRUE(framesUntil(
        [&] {
            const int leading = p_->navigator().anchorPage;
            if (leading == 1 && last != 1) since = Clock::now();
            if (leading == 1) longest = std::max(longest, std::chrono::duration<double>(Clock::now() - since).count());
            if (leading == 2 && last != 2) ++arrivals;
            last = leading;
            return arrivals >= 2;
        },
        30.0));
    EXPECT_TRUE(failed(1));
    EXPECT_LT(longest, kInterval / 2) << "seconds the failed page led the strip";
}

TEST_F(FailedPagesTest, JumpToNewPassesOverANewPictureThatFails) {
    for (const bool cards : {true, false}) {
        SCOPED_TRACE(cards ? "Cards On" : "Cards Off");
        const std::string folder = scratch().file(cards ? "arrivals-on" : "arrivals-off");
        std::filesystem::create_directories(folder);
        for (int i = 1; i <= 3; ++i) writePicture(folder + "/p" + std::to_string(i) + ".png", i);
        open(kKindFolder, folder + "/p2.png", cards);
        set(kJumpToNew, 1.f);
        ASSERT_TRUE(framesUntil([&] { return name() == "Slide 2 / 3" && near(centre(), colourOf(2)); }));

        // The newest arrival cannot be decoded: the show stays on p2.png.
        writeGarbage(folder + "/p0.jpg");
        ASSERT_TRUE(framesUntil(
            [&] {
                EXPECT_TRUE(near(centre(), colourOf(2))) << name();
                return p_->navigator().pageCount == 4 && failed(0);
            },
            20.0));
        for (int i = 0; i < 30; ++i) {
            frame();
            ASSERT_TRUE(near(centre(), colourOf(2))) << "frame " << i << ", " << name();
        }
        EXPECT_EQ(name(), "Slide 3 / 4");

        // A picture that can be shown is still jumped to.
        writePicture(folder + "/p4.png", 4);
        ASSERT_TRUE(framesUntil([&] { return near(centre(), colourOf(4)); }, 20.0)) << name();
        EXPECT_EQ(name(), "Slide 5 / 5");
    }
}

}  // namespace
