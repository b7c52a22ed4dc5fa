// Whole frames of a PDF instance on a generated deck, drawn on a real GL context the way a host
// draws them: the host binds its framebuffer and sets its viewport, and ProcessOpenGL draws into
// whatever is current. The process's render worker renders the pages with the real engine;
// frames follow the real clock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"
#include "gl_context.h"
#include "shell/player.h"

namespace quirra::testing_support {

class PlayerFramesTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    }
    void TearDown() override {
        if (p_) p_->DeInitGL();
        p_.reset();
    }

    // A framebuffer of fbWidth x fbHeight and an instance with a W x H output on a deck of
    // `pages` 16:9 pages (each its own paper colour), with nothing but the pages drawn: no
    // label, shadow, corners, background or motion, "Cut".
    void open(int fbWidth, int fbHeight, int W, int H, int pages) {
        const std::string path = scratch_.file("deck-" + std::to_string(pages) + ".pdf");
        ASSERT_TRUE(fixtures::writePdf(path, fixtures::makeDeck(pages, 960, 540)));
        openFile(fbWidth, fbHeight, W, H, path, pages);
    }
    // The same on the PDF at `path`, of `pages` pages.
    void openFile(int fbWidth, int fbHeight, int W, int H, const std::string& path, int pages) {
        std::string error;
        ctx_ = qhost::GlContext::create(fbWidth, fbHeight, &error);
        ASSERT_TRUE(ctx_) << error;
        ASSERT_TRUE(loadGlEntryPoints());
        W_ = W;
        H_ = H;
        deckPath_ = path;
        p_ = std::make_unique<PdfPlugin>();
        const ffgl::Viewport viewport{0, 0, static_cast<uint32_t>(W), static_cast<uint32_t>(H)};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kPageNumber, kShadow, kCorners, kBackground, kMotion, kTransition, kAutoPlay}) set(id, 0.f);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), deckPath_.c_str()), 0u);
        ASSERT_TRUE(framesUntil([&] { return p_->navigator().pageCount == pages; }));
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }
    void fire(ParamId id) {
        set(id, 1.f);
        set(id, 0.f);
    }

    // One frame with the output at (x, y) from the framebuffer's lower-left corner; the
    // framebuffer read back afterwards.
    void frameAt(int x, int y) {
        ctx_->bindHostFramebuffer(x, y, W_, H_);
        const ffgl::ProcessOpenGL frame{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&frame);
        pixels_ = ctx_->readPixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void frame() { frameAt(0, 0); }
    bool framesUntil(const std::function<bool()>& pred, double seconds = 15.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (pred()) return true;
        }
        return false;
    }
    void framesFor(double seconds) {
        framesUntil([] { return false; }, seconds);
    }
    // Every page of the deck has its preview, so any view can be drawn at once.
    bool allPreviews() const {
        for (int page = 0; page < p_->navigator().pageCount; ++page)
            if (!p_->textureCache().showable(page)) return false;
        return true;
    }

    // A pixel of the framebuffer, (x, y) from its top-left corner.
    std::array<int, 4> pixel(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(ctx_->width()) + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }

    testfiles::ScratchFolder scratch_;
    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<PdfPlugin> p_;
    std::string deckPath_;
    int W_ = 0, H_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace quirra::testing_support
