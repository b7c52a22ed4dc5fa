// The first frames of a document just chosen: what the worker has ready when the instance draws
// the document for the first time is what it draws, and a detail that replaces a preview nobody
// saw does not fade in. The real worker renders a generated deck, or decodes a generated photo in
// a folder of its own; frames run on a GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "../../tools/make_fixtures_pdf.h"
#include "../../tools/make_pictures.h"
#include "doc/platform.h"
#include "gl_context.h"
#include "render/texture_cache.h"
#include "shell/player.h"

using namespace quirra;

namespace {

std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        const auto f = std::filesystem::temp_directory_path() / ("quirra-first-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f / "photos");
        return f;
    }();
    return folder;
}

std::string widescreenDeck() {
    static const std::string path = [] {
        const std::string p = (scratchFolder() / "deck-16x9.pdf").string();
        EXPECT_TRUE(fixtures::writePdf(p, fixtures::makeDeck(3, 960, 540)));
        return p;
    }();
    return path;
}

// The first of three pictures in its folder, so it is page 0; larger than its detail at 1920 x 1080.
std::string photo() {
    static const std::string path = [] {
        std::string first;
        for (int i = 1; i <= 3; ++i) {
            const std::string p = (scratchFolder() / "photos" / ("photo-" + std::to_string(i) + ".jpg")).string();
            const auto pixels = fixtures::makePixels(1600, 1200, [i](int x, int y) {
                return fixtures::Rgba{uint8_t(x / 7), uint8_t(y / 5), uint8_t(40 * i + (x + y) / 23), 255};
            });
            EXPECT_TRUE(fixtures::writeJpeg(p, 1600, 1200, pixels));
            if (i == 1) first = p;
        }
        return first;
    }();
    return path;
}

enum class Kind { Pdf, Pictures };

bool hasResult(WorkerSlot& slot, int page, int kind) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    for (const RenderResult& r : slot.results)
        if (r.key.page == page && r.key.kind == kind && !r.failed) return true;
    return false;
}

// How page 0 was drawn in the frame that began at `start`.
enum class Drawn { No, Preview, Fading, Detail };
void PrintTo(Drawn d, std::ostream* os) {
    static const char* const names[] = {"not drawn", "from its preview", "fading in", "from its detail"};
    *os << names[static_cast<int>(d)];
}
Drawn drawnIn(const Player& p, double start) {
    const PageTextures* e = p.textureCache().findPageTextures(0);
    if (!e || e->lastDrawn < start) return Drawn::No;
    if (!e->current.valid || e->current.key.generation != p.docSnapshot().generation) return Drawn::Preview;
    if (e->preview != 0 && e->lastDrawn - e->fadeStart < 0.2) return Drawn::Fading;
    return Drawn::Detail;
}

}  // namespace

class FirstFrame : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ctx_ = qhost::GlContext::create(1920, 1080, &error);
        ASSERT_TRUE(ctx_) << error;
        ASSERT_TRUE(loadGlEntryPoints());
    }
    void TearDown() override {
        if (p) {
            EXPECT_EQ(p->DeInitGL(), 0u);
        }
        setUploadRateEstimate(kInitialUploadRate);
    }
    // An instance of the kind, drawn once with nothing chosen, with "Cut" transitions.
    void start(Kind kind) {
        if (kind == Kind::Pdf)
            p = std::make_unique<PdfPlugin>();
        else
            p = std::make_unique<FolderPlugin>();
        const ffgl::Viewport viewport{0, 0, 1920, 1080};
        ASSERT_EQ(p->InitGL(&viewport), 0u);
        ctx_->bindHostFramebuffer();
        frame = ffgl::ProcessOpenGL{0, nullptr, ctx_->fbo()};
        ASSERT_EQ(p->SetFloatParameter(static_cast<uint32_t>(p->hostIndexOf(kTransition)), 0.f), 0u);  // "Cut"
        ASSERT_EQ(p->ProcessOpenGL(&frame), 0u);
        slot = p->workerSlot();
    }
    void choose(const std::string& path) {
        ASSERT_EQ(p->SetTextParameter(static_cast<uint32_t>(p->hostIndexOf(kFile)), path.c_str()), 0u);
    }
    // Waits, drawing nothing, until the worker has rendered page 0's preview and detail.
    void awaitFirstPage() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(hasResult(*slot, 0, 0) && hasResult(*slot, 0, 1))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first page was never rendered";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Frames until page 0 is drawn (at most 10): how it was drawn.
    Drawn firstDrawing() {
        Drawn drawn = Drawn::No;
        for (int f = 0; f < 10 && drawn == Drawn::No; ++f) {
            const double start = nowSeconds();
            EXPECT_EQ(p->ProcessOpenGL(&frame), 0u);
            drawn = drawnIn(*p, start);
        }
        return drawn;
    }

    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<Player> p;
    std::shared_ptr<WorkerSlot> slot;
    ffgl::ProcessOpenGL frame{};
};

class FirstFrameOfEachKind : public FirstFrame, public ::testing::WithParamInterface<Kind> {};

TEST_F(FirstFrame, ADocumentWhoseDetailIsReadyBeforeItsFirstFrameIsNeverDrawnFromItsPreview) {
    const std::string path = widescreenDeck();
    start(Kind::Pdf);
    // Uploads at 2 GB/s: a frame's normal share (6 MB) takes a 1920 x 1080 detail in two goes.
    setUploadRateEstimate(2e9);
    choose(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Frames until one takes the document.
    while (p->docSnapshot().code != 0 || p->navigator().pageCount == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the deck never opened";
        const double start = nowSeconds();
        ASSERT_EQ(p->ProcessOpenGL(&frame), 0u);
        ASSERT_NE(drawnIn(*p, start), Drawn::Preview);
    }
    awaitFirstPage();
    // The first frame that draws the page draws its detail, and no fade from the preview runs.
    EXPECT_EQ(firstDrawing(), Drawn::Detail);
}

TEST_P(FirstFrameOfEachKind, TheWorkerStartsOnTheFirstPageBeforeTheFrameThatTakesTheDocument) {
    // The file is made first: the instance must still count as drawn when the document opens.
    const std::string path = GetParam() == Kind::Pdf ? widescreenDeck() : photo();
    start(GetParam());
    choose(path);
    // No frame is drawn: the page is rendered from the requests written when the document opened...
    awaitFirstPage();
    std::vector<RenderRequest> ahead;
    bool asFrame = true;
    {
        // An instance undrawn for half a second (a slow machine) has its requests rewritten as
        // background requests, for the same place.
        std::lock_guard<std::mutex> lock(slot->mutex);
        asFrame = !slot->frameRequests.empty();
        ahead = asFrame ? slot->frameRequests : slot->backgroundRequests;
    }
    EXPECT_EQ(firstDrawing(), Drawn::Detail);
    // ...which are the requests that frame makes: page 0's, now answered, and the neighbours'.
    auto has = [&](const RenderRequest& q) {
        return std::any_of(ahead.begin(), ahead.end(),
                           [&](const RenderRequest& r) { return r.sameAs(q) && r.priority == q.priority; });
    };
    ASSERT_GE(ahead.size(), 2u);
    EXPECT_EQ(ahead[0].page, 0);
    EXPECT_EQ(ahead[1].page, 0);
    EXPECT_EQ(ahead[1].kind, 1);
    // The preview is asked with the detail it goes out with (a picture decodes once for both).
    EXPECT_EQ(ahead[0].kind, 0);
    EXPECT_EQ(ahead[0].detailWidth, ahead[1].width);
    EXPECT_EQ(ahead[0].detailHeight, ahead[1].height);
    std::lock_guard<std::mutex> lock(slot->mutex);
    EXPECT_FALSE(slot->frameRequests.empty());
    for (const RenderRequest& r : slot->frameRequests)
        if (asFrame || r.page == 0) {  // background requests keep the view shown alone
            EXPECT_TRUE(has(r)) << "page " << r.page << " kind " << r.kind << " was not asked for ahead";
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirstFrameOfEachKind, ::testing::Values(Kind::Pdf, Kind::Pictures),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Pdf ? std::string("Pdf") : std::string("Pictures");
                         });
