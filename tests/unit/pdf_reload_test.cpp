// A PDF saved again while it plays: the worker opens the file again, the old version is drawn on
// until the worker has a first picture of the new one (however long that takes), and the frame
// that takes it draws that picture. Where the show stands then, whatever it was doing, and that
// nothing of the old document is drawn from that frame on. Real files, the real engine and
// worker, frames on a real GL context, read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"
#include "doc/platform.h"
#include "doc/worker.h"
#include "gl_context.h"
#include "gl_test_context.h"
#include "render/texture_cache.h"
#include "shell/player.h"

using namespace quirra;

namespace {

constexpr int kW = 160, kH = 90;
constexpr uint32_t kOldPaper = 0xC02020, kNewPaper = 0x2040C0;

// `count` plain 16:9 pages of one paper colour, no number, no marker.
std::string plainDeck(int count, uint32_t paper) {
    fixtures::FixtureDoc doc;
    fixtures::FixturePage page;
    page.width = 320;
    page.height = 180;
    page.paper = paper;
    page.number = 0;
    page.marker = false;
    doc.pages.assign(static_cast<size_t>(count), page);
    return fixtures::makePdf(doc);
}

bool near(const uint8_t* p, uint32_t rgb) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int((rgb >> (16 - 8 * c)) & 255)) > 8) return false;
    return true;
}

struct Row {
    const char* what;
    float layout;  // "Layout": 0 "Single Page", 3 "Scroll Vertical"
    int oldPages;
    float page;        // "Page" set before the reload (with "Cut", or "Fade" over 3 s when fading)
    bool fading;       // the reload comes while the step to that page is under way
    int newPages;
    std::string name;  // "Page" display name afterwards
};

class PdfReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing_support::openGlContext(ctx_, kW, kH));
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }
    // A new instance playing the deck at `path` with "Cut", until its old paper is on screen.
    void playWithCut(const std::string& path) {
        p_ = std::make_unique<PdfPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        set(kTransition, 0.f);  // "Cut"
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), path.c_str()), 0u);
        ASSERT_TRUE(framesUntil([&] { return pixelsOf(kOldPaper) > 0; })) << "the first version never showed";
    }

    void frame() {
        ctx_->bindHostFramebuffer();
        ctx_->clear(0.f, 0.f, 0.f, 0.f);
        ctx_->bindHostFramebuffer();
        frameStart_ = nowSeconds();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        ASSERT_EQ(p_->ProcessOpenGL(&f), 0u);
        pixels_ = ctx_->readPixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    bool framesUntil(const std::function<bool()>& pred, double seconds = 15.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (::testing::Test::HasFatalFailure()) return false;
            if (pred()) return true;
        }
        return false;
    }
    size_t pixelsOf(uint32_t rgb) const {
        size_t n = 0;
        for (size_t i = 0; i < pixels_.size(); i += 4) n += pixels_[i + 3] > 0 && near(&pixels_[i], rgb);
        return n;
    }
    std::string pageName() const { return p_->GetParamDisplayName(idx(kPage)); }
    // Waits, drawing nothing, until the worker publishes a document after `generation`.
    bool workerPublishedAfter(int generation) const {
        auto slot = p_->workerSlot();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(slot->mutex);
                if (slot->documentGeneration != generation && !slot->loading) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The last frame drew nothing of another document: every page texture it looked up for
    // drawing was made for the document published now, and no pixel has the old paper.
    void expectOnlyTheNewDocumentDrawn() const {
        const int generation = p_->docSnapshot().generation;
        for (const auto& [page, e] : p_->textureCache().entries()) {
            if (e.lastDrawn < frameStart_) continue;
            EXPECT_TRUE(e.preview == 0 || e.previewKey.generation == generation) << "the preview of page " << page;
            EXPECT_TRUE(!e.current.valid || e.current.key.generation == generation) << "the detail of page " << page;
        }
        EXPECT_EQ(pixelsOf(kOldPaper), 0u) << "pixels of the old document's paper";
    }
    // The place is one the document has.
    void expectAValidPlace() const {
        const Navigator& nav = p_->navigator();
        ASSERT_GT(nav.pageCount, 0);
        EXPECT_GE(nav.currentView, 0);
        EXPECT_LT(nav.currentView, nav.viewCount());
        EXPECT_GE(nav.scrollPosition, 0.0);
        EXPECT_LE(nav.scrollPosition, double(nav.pageCount - 1));
    }

    void run(const Row& row) {
        SCOPED_TRACE(row.what);
        const std::string path = scratch_.file(std::string(row.what) + ".pdf");
        ASSERT_TRUE(fixtures::writeBytes(path, plainDeck(row.oldPages, kOldPaper)));
        p_ = std::make_unique<PdfPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kAutoPlay, kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber}) set(id, 0.f);
        set(kLayout, row.layout);
        set(kTransition, 0.f);  // "Cut"
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), path.c_str()), 0u);
        ASSERT_TRUE(framesUntil([&] { return p_->navigator().pageCount == row.oldPages && pixelsOf(kOldPaper) > 0; }))
            << "the first version never showed";
        if (row.fading) {
            set(kTransition, 1.f);  // "Fade"
            set(kDuration, 3.f);
        }
        set(kPage, row.page);
        frame();
        ASSERT_EQ(p_->navigator().transition.active, row.fading);
        const int oldGeneration = p_->docSnapshot().generation;

        // Saved again with fewer pages of another paper, dated later.
        const auto when = std::filesystem::last_write_time(path) + std::chrono::seconds(10);
        ASSERT_TRUE(fixtures::writeBytes(path, plainDeck(row.newPages, kNewPaper)));
        std::filesystem::last_write_time(path, when);
        // Until a frame takes the new version, the old one is drawn on: no frame is empty.
        const size_t quarter = size_t(kW) * kH / 4;
        const auto taken = [&] {
            if (p_->docSnapshot().generation != oldGeneration) return true;
            EXPECT_GT(pixelsOf(kOldPaper), quarter) << "a frame before the new version was taken";
            return false;
        };
        if (row.fading) {
            // A step lasts 3 s at most, the worker's looks at the file take up to 4 s: the host
            // draws nothing more until the worker has published the new version, so the frames
            // up to the one that takes it find the step under way.
            ASSERT_TRUE(workerPublishedAfter(oldGeneration)) << "the new version was never opened";
            ASSERT_TRUE(p_->navigator().transition.active);
            ASSERT_TRUE(framesUntil(taken, 2.0)) << "the new version was never taken";
        } else {
            ASSERT_TRUE(framesUntil(taken)) << "the new version was never taken";
        }

        // The frame that took it draws a page of it, and from then on: a place the new document
        // has, and only its pages drawn, until its page is on screen.
        EXPECT_GT(pixelsOf(kNewPaper), quarter) << "the frame that took the new version drew no page of it";
        EXPECT_EQ(p_->navigator().pageCount, row.newPages);
        EXPECT_FALSE(p_->navigator().transition.active);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            expectAValidPlace();
            expectOnlyTheNewDocumentDrawn();
            EXPECT_EQ(pageName(), row.name);
            if (pixelsOf(kNewPaper) > quarter || std::chrono::steady_clock::now() > end) break;
            frame();
        }
        EXPECT_GT(pixelsOf(kNewPaper), quarter) << "the new version's page never showed";
        ASSERT_EQ(p_->DeInitGL(), 0u);
        p_.reset();
    }

    testfiles::ScratchFolder scratch_;
    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<Player> p_;
    std::vector<uint8_t> pixels_;
    double frameStart_ = 0.0;
};

}  // namespace

TEST_F(PdfReloadTest, TheShowEndsOnAPageOfTheNewVersionAndDrawsNothingOfTheOld) {
    const Row rows[] = {
        // The page shown stays: its old pictures are in the cache and must not stand in.
        {"as many pages", 0.f, 4, 1.f / 3.f, false, 4, "Page 2 / 4"},
        {"fewer pages than the one shown", 0.f, 8, 1.f, false, 3, "Page 3 / 3"},
        {"in a scroll layout", 3.f, 8, 6.f / 7.f, false, 4, "Page 4 / 4"},
        {"during a transition", 0.f, 8, 5.f / 7.f, true, 4, "Page 4 / 4"},
    };
    for (const Row& row : rows) {
        run(row);
        if (HasFatalFailure()) return;
    }
}

// A new version whose first page takes the engine long to draw: the old one is drawn on for as
// long as that takes, and the frame that takes the new version draws the picture that came.
// Before, the old one was drawn for ten seconds at most, then the output stayed empty until the
// page was drawn.
TEST_F(PdfReloadTest, ANewVersionSlowToDrawIsTakenWithItsFirstPicture) {
    const std::string path = scratch_.file("slow.pdf");
    ASSERT_TRUE(fixtures::writeBytes(path, plainDeck(3, kOldPaper)));
    playWithCut(path);
    if (HasFatalFailure()) return;
    const int oldGeneration = p_->docSnapshot().generation;

    const auto when = std::filesystem::last_write_time(path) + std::chrono::seconds(10);
    ASSERT_TRUE(fixtures::writeBytes(path, fixtures::makeSlowPagePdf(6000)));
    std::filesystem::last_write_time(path, when);
    const size_t quarter = size_t(kW) * kH / 4;
    double heldFrom = -1.0;
    ASSERT_TRUE(framesUntil([&] {
        if (p_->docSnapshot().generation != oldGeneration) return true;
        if (p_->holdingDocument() && heldFrom < 0) heldFrom = frameStart_;
        EXPECT_GT(pixelsOf(kOldPaper), quarter) << "a frame before the new version was taken";
        return false;
    }, 300.0)) << "the new version was never taken";
    ASSERT_GE(heldFrom, 0.0) << "the old version was not drawn on while the new one was drawn";
    EXPECT_GT(frameStart_ - heldFrom, 0.2) << "seconds the old version was held: the page was not slow";
    // The frame that took the new version drew its page from the picture that ended the wait.
    const PageTextures* e = p_->textureCache().findPageTextures(0);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->preview, 0u);
    EXPECT_EQ(e->previewKey.generation, p_->docSnapshot().generation);
    EXPECT_EQ(pixelsOf(kOldPaper), 0u);
    size_t drawn = 0;
    for (size_t i = 3; i < pixels_.size(); i += 4) drawn += pixels_[i] == 255;
    EXPECT_GT(drawn, quarter) << "pixels of the new version's page in the frame that took it";
    ASSERT_EQ(p_->DeInitGL(), 0u);
}

// An editor's save of the same length within the second of the version that plays (a colour
// changed, say) is a new version all the same: the file's time is compared in its finest units.
TEST_F(PdfReloadTest, ASaveOfTheSameLengthWithinTheSameSecondIsTaken) {
    const std::string path = scratch_.file("same-length.pdf");
    constexpr uint32_t kSwapped = 0x2020C0;  // kOldPaper's channels swapped: the same bytes long
    const std::string oldBytes = plainDeck(3, kOldPaper), newBytes = plainDeck(3, kSwapped);
    ASSERT_EQ(oldBytes.size(), newBytes.size());
    ASSERT_TRUE(fixtures::writeBytes(path, oldBytes));
    const auto second = std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(path));
    std::filesystem::last_write_time(path, second);
    playWithCut(path);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(fixtures::writeBytes(path, newBytes));
    std::filesystem::last_write_time(path, second + std::chrono::milliseconds(500));
    if (std::filesystem::last_write_time(path) == second) GTEST_SKIP() << "this file system keeps whole seconds";
    EXPECT_TRUE(framesUntil([&] { return pixelsOf(kSwapped) > 0; }, 15.0)) << "the new version was never taken";
    ASSERT_EQ(p_->DeInitGL(), 0u);
}
