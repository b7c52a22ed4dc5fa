// Background requests of an instance: kept for the current view while the host does not draw
// it, left alone while frames arrive (the frame's own list is what the worker uses then).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "../../tools/make_fixtures_pdf.h"
#include "doc/platform.h"
#include "gl_context.h"
#include "shell/player.h"

using namespace quirra;

namespace {

std::string deckPath() {
    static const std::string path = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("quirra-bg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string p = (folder / "deck.pdf").string();
        EXPECT_TRUE(fixtures::writePdf(p, fixtures::makeDeck(4, 595, 842)));
        return p;
    }();
    return path;
}

// Polls the slot, taking its mutex only to look, until `done` holds (true) or 15 s pass (false).
bool slotReaches(WorkerSlot& slot, const std::function<bool(const WorkerSlot&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            if (done(slot)) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::unique_ptr<Player> openPlayer() {
    auto p = std::make_unique<PdfPlugin>();
    EXPECT_EQ(p->SetTextParameter(static_cast<uint32_t>(p->hostIndexOf(kFile)), deckPath().c_str()), 0u);
    EXPECT_TRUE(slotReaches(*p->workerSlot(), [](const WorkerSlot& s) {
        return !s.loading && s.code == 0 && !s.pageSizes.empty();
    })) << "the worker never opened the deck";
    return p;
}

std::vector<RenderRequest> background(const Player& p) {
    auto slot = p.workerSlot();
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->backgroundRequests;
}

}  // namespace

TEST(BackgroundRequests, FollowTheParametersOfAnUndrawnInstance) {
    auto p = openPlayer();
    p->publishBackgroundRequests();
    const auto first = background(*p);
    ASSERT_EQ(first.size(), 2u);  // page 0 at the default 1920 x 1080: preview and detail
    EXPECT_EQ(first[0].kind, 0);
    EXPECT_EQ(first[0].priority, 0);
    EXPECT_EQ(first[1].kind, 1);
    EXPECT_EQ(first[1].priority, 1);

    // "Margin" changes what the current page needs: a smaller detail.
    ASSERT_EQ(p->SetFloatParameter(static_cast<uint32_t>(p->hostIndexOf(kMargin)), 0.3f), 0u);
    const auto margin = background(*p);
    ASSERT_EQ(margin.size(), 2u);
    EXPECT_LT(margin[1].height, first[1].height);

    // A page-number jump is followed before any frame applies it.
    ASSERT_EQ(p->SetFloatParameter(static_cast<uint32_t>(p->hostIndexOf(kPage)), 1.f), 0u);
    const auto jumped = background(*p);
    ASSERT_FALSE(jumped.empty());
    EXPECT_EQ(jumped[0].page, 3);

    // "Auto Trim" keeps previews only until trim boxes are known.
    ASSERT_EQ(p->SetFloatParameter(static_cast<uint32_t>(p->hostIndexOf(kAutoTrim)), 1.f), 0u);
    for (const RenderRequest& r : background(*p)) EXPECT_EQ(r.kind, 0);
}

TEST(BackgroundRequests, LeftAloneWhileFramesArrive) {
    std::string error;
    auto ctx = qhost::GlContext::create(320, 180, &error);
    ASSERT_TRUE(ctx) << error;
    ASSERT_TRUE(loadGlEntryPoints());
    auto p = openPlayer();
    const ffgl::Viewport viewport{0, 0, 320, 180};
    ASSERT_EQ(p->InitGL(&viewport), 0u);
    ctx->bindHostFramebuffer();
    const ffgl::ProcessOpenGL frame{0, nullptr, ctx->fbo()};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p->ProcessOpenGL(&frame), 0u);
    const auto before = background(*p);  // emptied by the first (resuming) frame
    EXPECT_TRUE(before.empty());
    ASSERT_EQ(p->SetFloatParameter(static_cast<uint32_t>(p->hostIndexOf(kMargin)), 0.3f), 0u);
    EXPECT_TRUE(background(*p).empty());
    {
        auto slot = p->workerSlot();
        std::lock_guard<std::mutex> lock(slot->mutex);
        EXPECT_FALSE(slot->frameRequests.empty());  // the frame's own list instead
    }
    ASSERT_EQ(p->DeInitGL(), 0u);
}

TEST(DocumentSync, LoadingStateAndRepeatedPublications) {
    PdfPlugin p;
    auto slot = p.workerSlot();
    // The worker's first publication of the empty request.
    ASSERT_TRUE(slotReaches(*slot, [](const WorkerSlot& s) { return s.publishGeneration >= 2; }))
        << "the worker never answered";
    p.syncDocument(1.0);
    EXPECT_FALSE(p.loading());
    EXPECT_EQ(p.navigator().pageCount, 0);

    auto publish = [&](bool loading, int generation, int code, int pages) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->loading = loading;
        slot->documentGeneration = generation;
        slot->code = code;
        slot->pageSizes.assign(pages, {100.f, 100.f});
        slot->publishGeneration += 1;
    };
    publish(true, 100, 1, 0);
    p.syncDocument(2.0);
    EXPECT_TRUE(p.loading());
    EXPECT_DOUBLE_EQ(p.loadingSince(), 2.0);
    publish(true, 100, 1, 0);  // loading published again: the start time stays
    p.syncDocument(3.0);
    EXPECT_TRUE(p.loading());
    EXPECT_DOUBLE_EQ(p.loadingSince(), 2.0);

    publish(false, 101, 0, 5);
    p.syncDocument(4.0);
    EXPECT_FALSE(p.loading());
    EXPECT_EQ(p.navigator().pageCount, 5);
    EXPECT_DOUBLE_EQ(p.navigator().pageChangeTime, 4.0);

    publish(false, 101, 0, 5);  // the same document again: nothing changes
    p.syncDocument(5.0);
    EXPECT_DOUBLE_EQ(p.navigator().pageChangeTime, 4.0);

    // A password error while a document was shown: no pages any more.
    publish(false, 102, 3, 0);
    p.syncDocument(6.0);
    EXPECT_EQ(p.navigator().pageCount, 0);
    EXPECT_EQ(p.docSnapshot().code, 3);
    EXPECT_EQ(p.navigator().currentView, 0);
}
