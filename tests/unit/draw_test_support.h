// Drawing tests on a real driver (Mesa llvmpipe through the headless host's EGL context): pages
// fed through the texture cache as generated pictures, drawn into the host framebuffer and read
// back as pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doc/worker.h"
#include "gl_context.h"
#include "render/gl_resources.h"
#include "render/page_draw.h"
#include "render/texture_cache.h"

namespace quirra::testing_support {

using namespace quirra;

using Rgba = std::array<int, 4>;

// feed() and feedFailure() stamp this on their results, load() passes it to takeResults(), and
// SetUp() makes it the current one in look_. Change it in one place only, or these stop agreeing.
constexpr int kGeneration = 3;
constexpr double kLoadTime = 10.0;
// load() uploads at times up to kLoadTime + 0.199, so drawing at 20.0 comes almost ten seconds
// after the last upload.
constexpr double kDrawTime = 20.0;  // long after any fade

const Rgba kClear{0, 0, 0, 0}, kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255},
    kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// A premultiplied picture as the render worker delivers it, in either byte order.
inline PageBitmap picture(int w, int h, bool bgra, const std::function<Rgba(int x, int y)>& colourAt) {
    PageBitmap b;
    b.width = w;
    b.height = h;
    b.bgra = bgra;
    b.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    // Runs on across rows without a reset, so the rows are packed with no padding between them.
    size_t at = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, at += 4) {
            const Rgba c = colourAt(x, y);
            // Only red and blue trade places: kRed is stored as 255, 0, 0, 255, or as 0, 0, 255,
            // 255 with bgra. colourAt must return channels within 0 to 255, already multiplied by
            // alpha, because the cast keeps only the low byte.
            b.pixels[at + 0] = static_cast<uint8_t>(bgra ? c[2] : c[0]);
            b.pixels[at + 1] = static_cast<uint8_t>(c[1]);
            b.pixels[at + 2] = static_cast<uint8_t>(bgra ? c[0] : c[2]);
            b.pixels[at + 3] = static_cast<uint8_t>(c[3]);
        }
    return b;
}

inline PageBitmap solid(int w, int h, Rgba c, bool bgra = false) {
    return picture(w, h, bgra, [c](int, int) { return c; });
}

// A smooth pattern steep enough (8 levels a pixel) that a one-pixel slip shows.
inline int triangle(int v) { return std::min(255, std::abs((v * 8) % 512 - 256)); }
// Red follows x, green follows y and blue follows both, so a slip along either axis changes two
// channels. pattern(32, 0) is {0, 255, 0, 255}. Each channel repeats after 64 pixels, so a slip of
// exactly 64 would not show.
inline Rgba pattern(int x, int y) { return {triangle(x), triangle(y), triangle(x + y), 255}; }

struct Crop4 {
    float left = 0.f, top = 0.f, right = 1.f, bottom = 1.f;
};

inline PagePlacement placement(int page, float x, float y, float w, float h, Crop4 crop = {}) {
    PagePlacement p;
    p.page = page;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.cropLeft = crop.left;
    p.cropTop = crop.top;
    p.cropRight = crop.right;
    p.cropBottom = crop.bottom;
    return p;
}

class Frame {
public:
    Frame(std::vector<uint8_t> rgba, int width, int height) : rgba_(std::move(rgba)), width_(width), height_(height) {}
    Rgba at(int x, int y) const {
        // Four bytes a pixel, row by row: in a frame 64 wide, (2, 1) starts at byte (64 + 2) * 4 =
        // 264. There is no bounds check, so x and y must lie inside the frame.
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
        return {rgba_[i], rgba_[i + 1], rgba_[i + 2], rgba_[i + 3]};
    }
    int alpha(int x, int y) const { return at(x, y)[3]; }
    // Bounding box (x0, y0, x1, y1 exclusive) of the pixels with any alpha; all -1 when none.
    std::array<int, 4> coverage() const {
        // Starts inside out, so the first covered pixel sets all four sides: a lone pixel at (5,
        // 7) gives {5, 7, 6, 8}. The right side stays -1 only when nothing is covered.
        std::array<int, 4> box{width_, height_, -1, -1};
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (alpha(x, y) > 0) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
                }
        if (box[2] < 0) return {-1, -1, -1, -1};
        return box;
    }
    bool empty() const { return coverage()[0] < 0; }
    // Exact bytes, with no tolerance. The dimensions are not compared, so use it on frames of the
    // same output size.
    bool sameAs(const Frame& other) const { return rgba_ == other.rgba_; }

private:
    std::vector<uint8_t> rgba_;
    int width_, height_;
};

// The tolerance is per channel and inclusive: 250 against 255 passes with 5 and fails with 4.
inline ::testing::AssertionResult near(const Rgba& got, const Rgba& expected, int tolerance) {
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(got[ch] - expected[ch]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                                                 << got[3] << "), expected (" << expected[0] << ", " << expected[1]
                                                 << ", " << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

// Eases from 0 at e0 to 1 at e1 and stays flat outside; the edges must differ. smoothstep(0, 2,
// 0.5) has t = 0.25 and gives 0.15625.
inline float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

// A test calls output() first, since only that sets the size in look_ that frame() uses. It then
// queues pictures with feed(), has load() move them through the cache, and draws inside frame(),
// which returns the pixels.
class DrawTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context_ = qhost::GlContext::create(64, 64, &error);
        ASSERT_TRUE(context_) << error;
        ASSERT_TRUE(createGlResources(gl_));
        slot_ = std::make_shared<WorkerSlot>();
        cache_ = std::make_unique<PageTextureCache>(slot_);
        look_.currentGeneration = kGeneration;
        // look_ holds a pointer, so page sizes a test adds to pageSizes_ later are seen without
        // setting it again.
        look_.pageSizes = &pageSizes_;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp; without a context there is nothing to release.
        // Otherwise the textures and GL resources go while the context still exists.
        if (!context_) return;
        if (cache_) cache_->releaseAll();
        releaseGlResources(gl_);
        EXPECT_EQ(qhost::GlContext::drainErrors(), 0u) << "GL error left behind";
    }

    void output(int w, int h) {
        ASSERT_TRUE(context_->resize(w, h));
        look_.W = w;
        look_.H = h;
    }

    void feed(int page, int kind, PageBitmap bitmap, Crop4 crop = {}, bool transparent = false) {
        RenderResult r;
        r.key.generation = kGeneration;
        r.key.page = page;
        r.key.kind = kind;
        // The key takes its size from the bitmap, so this has to come before the bitmap is moved
        // away below.
        r.key.width = bitmap.width;
        r.key.height = bitmap.height;
        r.key.cropLeft = crop.left;
        r.key.cropTop = crop.top;
        r.key.cropRight = crop.right;
        r.key.cropBottom = crop.bottom;
        r.key.transparent = transparent;
        r.bitmap = std::move(bitmap);
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->results.push_back(std::move(r));
    }
    void feedFailure(int page) {
        RenderResult r;
        r.key.generation = kGeneration;
        r.key.page = page;
        r.failed = true;
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->results.push_back(std::move(r));
    }
    // Takes everything fed so far and uploads details until none is pending.
    void load() {
        cache_->takeResults(kGeneration, kLoadTime);
        std::vector<int> pages;
        // Listed after takeResults(), so that pages which have just arrived are included.
        for (const auto& [page, entry] : cache_->entries()) pages.push_back(page);
        int maxSide = 32768;
        for (int frame = 0; frame < 200; ++frame) {
            bool pending = false;
            for (const auto& [page, entry] : cache_->entries()) pending = pending || entry.pending.hasTiles();
            if (!pending) return;
            cache_->uploadTiles(pages, static_cast<int>(pages.size()), kLoadTime + 0.001 * frame, true, maxSide);
        }
        // Ends load() only; the calling test runs on, already marked as failed.
        FAIL() << "details never finished uploading";
    }

    PageDrawContext drawContext() { return PageDrawContext{gl_, *cache_, look_}; }

    // One frame as the frame driver sets it up, with `draw` doing the passes.
    Frame frame(const std::function<void()>& draw) {
        context_->bindHostFramebuffer();
        beginFrameGl(look_.W, look_.H);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Blending for premultiplied colour: (128, 0, 0, 128) over opaque white gives about (255,
        // 127, 127, 255).
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        draw();
        glDisable(GL_BLEND);
        return Frame(context_->readPixels(), look_.W, look_.H);
    }
    // Declared first and so destroyed last, after the members that may hold GL objects.
    std::unique_ptr<qhost::GlContext> context_;
    GlResources gl_;
    std::shared_ptr<WorkerSlot> slot_;
    std::unique_ptr<PageTextureCache> cache_;
    std::vector<std::pair<float, float>> pageSizes_;
    PageLook look_;
};


}  // namespace quirra::testing_support
