// Page drawing on a real driver (Mesa llvmpipe through the headless host's EGL context): pages
// fed through the texture cache as generated pictures, drawn into the host framebuffer and read
// back as pixels.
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

using namespace quirra;

namespace {

using Rgba = std::array<int, 4>;

constexpr int kGeneration = 3;
constexpr double kLoadTime = 10.0;
constexpr double kDrawTime = 20.0;  // long after any fade

const Rgba kClear{0, 0, 0, 0}, kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255},
    kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// A premultiplied picture as the render worker delivers it, in either byte order.
PageBitmap picture(int w, int h, bool bgra, const std::function<Rgba(int x, int y)>& colourAt) {
    PageBitmap b;
    b.width = w;
    b.height = h;
    b.bgra = bgra;
    b.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    size_t at = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, at += 4) {
            const Rgba c = colourAt(x, y);
            b.pixels[at + 0] = static_cast<uint8_t>(bgra ? c[2] : c[0]);
            b.pixels[at + 1] = static_cast<uint8_t>(c[1]);
            b.pixels[at + 2] = static_cast<uint8_t>(bgra ? c[0] : c[2]);
            b.pixels[at + 3] = static_cast<uint8_t>(c[3]);
        }
    return b;
}

PageBitmap solid(int w, int h, Rgba c, bool bgra = false) {
    return picture(w, h, bgra, [c](int, int) { return c; });
}

// A smooth pattern steep enough (8 levels a pixel) that a one-pixel slip shows.
int triangle(int v) { return std::min(255, std::abs((v * 8) % 512 - 256)); }
Rgba pattern(int x, int y) { return {triangle(x), triangle(y), triangle(x + y), 255}; }

struct Crop4 {
    float left = 0.f, top = 0.f, right = 1.f, bottom = 1.f;
};

PagePlacement placement(int page, float x, float y, float w, float h, Crop4 crop = {}) {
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
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
        return {rgba_[i], rgba_[i + 1], rgba_[i + 2], rgba_[i + 3]};
    }
    int alpha(int x, int y) const { return at(x, y)[3]; }
    // Bounding box (x0, y0, x1, y1 exclusive) of the pixels with any alpha; all -1 when none.
    std::array<int, 4> coverage() const {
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

private:
    std::vector<uint8_t> rgba_;
    int width_, height_;
};

::testing::AssertionResult near(const Rgba& got, const Rgba& expected, int tolerance) {
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(got[ch] - expected[ch]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                                                 << got[3] << "), expected (" << expected[0] << ", " << expected[1]
                                                 << ", " << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

class PageDrawTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context_ = qhost::GlContext::create(64, 64, &error);
        ASSERT_TRUE(context_) << error;
        ASSERT_TRUE(createGlResources(gl_));
        slot_ = std::make_shared<WorkerSlot>();
        cache_ = std::make_unique<PageTextureCache>(slot_);
        look_.currentGeneration = kGeneration;
        look_.pageSizes = &pageSizes_;
    }
    void TearDown() override {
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
        for (const auto& [page, entry] : cache_->entries()) pages.push_back(page);
        int maxSide = 32768;
        for (int frame = 0; frame < 200; ++frame) {
            bool pending = false;
            for (const auto& [page, entry] : cache_->entries()) pending = pending || entry.pending.hasTiles();
            if (!pending) return;
            cache_->uploadTiles(pages, static_cast<int>(pages.size()), kLoadTime + 0.001 * frame, true, maxSide);
        }
        FAIL() << "details never finished uploading";
    }

    PageDrawContext drawContext() { return PageDrawContext{gl_, *cache_, look_}; }

    // One frame as the frame driver sets it up, with `draw` doing the passes.
    Frame frame(const std::function<void()>& draw) {
        context_->bindHostFramebuffer();
        beginFrameGl(look_.W, look_.H);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        draw();
        glDisable(GL_BLEND);
        return Frame(context_->readPixels(), look_.W, look_.H);
    }
    Frame drawPages(const std::vector<PagePlacement>& placements, const ViewDraw& view = {}) {
        return frame([&] { drawPageSet(drawContext(), placements, view, kDrawTime); });
    }
    Frame drawView(const std::vector<PagePlacement>& placements, const ViewDraw& view = {}) {
        return frame([&] { drawSingleView(drawContext(), placements, view, kDrawTime); });
    }

    std::unique_ptr<qhost::GlContext> context_;
    GlResources gl_;
    std::shared_ptr<WorkerSlot> slot_;
    std::unique_ptr<PageTextureCache> cache_;
    std::vector<std::pair<float, float>> pageSizes_;
    PageLook look_;
};

TEST_F(PageDrawTest, PageLandsAtItsPlacementTurnedAndCropped) {
    output(100, 80);
    // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
    feed(0, 0, picture(20, 20, true, [](int x, int y) { return y < 10 ? (x < 10 ? kRed : kGreen) : (x < 10 ? kBlue : kWhite); }));
    load();

    ViewDraw scaled;
    scaled.sx = scaled.sy = 0.5f;
    scaled.ox = 5.f;
    scaled.oy = -3.f;
    const struct Case {
        const char* what;
        int rotate;
        Crop4 crop;
        ViewDraw view;
        std::array<int, 4> box;
        std::array<Rgba, 4> quadrants;  // top-left, top-right, bottom-left, bottom-right of the box
    } cases[] = {
        {"upright", 0, {}, {}, {10, 20, 50, 50}, {kRed, kGreen, kBlue, kWhite}},
        {"90", 1, {}, {}, {10, 20, 50, 50}, {kBlue, kRed, kWhite, kGreen}},
        {"180", 2, {}, {}, {10, 20, 50, 50}, {kWhite, kBlue, kGreen, kRed}},
        {"270", 3, {}, {}, {10, 20, 50, 50}, {kGreen, kWhite, kRed, kBlue}},
        {"top-right quarter", 0, {0.5f, 0.f, 1.f, 0.5f}, {}, {10, 20, 50, 50}, {kGreen, kGreen, kGreen, kGreen}},
        {"bottom half turned 90", 1, {0.f, 0.5f, 1.f, 1.f}, {}, {10, 20, 50, 50}, {kBlue, kBlue, kWhite, kWhite}},
        {"scaled and moved", 0, {}, scaled, {35, 27, 55, 42}, {kRed, kGreen, kBlue, kWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.rotate = c.rotate;
        const Frame f = drawPages({placement(0, 10, 20, 40, 30, c.crop)}, c.view);
        EXPECT_EQ(f.coverage(), c.box);
        const int w = c.box[2] - c.box[0], h = c.box[3] - c.box[1];
        const int xs[2] = {c.box[0] + w / 4, c.box[0] + 3 * w / 4};
        const int ys[2] = {c.box[1] + h / 4, c.box[1] + 3 * h / 4};
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(f.at(xs[q % 2], ys[q / 2]), c.quadrants[q], 1)) << "quadrant " << q;
    }
}

TEST_F(PageDrawTest, PaperModesTurnKnownColoursIntoTheirDocumentedValues) {
    output(50, 10);
    const Rgba grey{128, 128, 128, 255}, pink{255, 191, 191, 255};
    const Rgba stripes[5] = {kWhite, kRed, kBlack, grey, pink};
    feed(0, 0, picture(50, 10, false, [&](int x, int) { return stripes[x / 10]; }));
    load();
    const struct Case {
        const char* what;
        int paper;
        std::array<Rgba, 5> expected;
    } cases[] = {
        {"White", 0, {kWhite, kRed, kBlack, grey, pink}},
        {"Transparent", 1, {kWhite, kRed, kBlack, grey, pink}},
        // White vanishes, pure colours stay opaque, light tints turn translucent.
        {"Remove White", 2, {kClear, kRed, kBlack, Rgba{0, 0, 0, 127}, Rgba{64, 0, 0, 64}}},
        // Luminance mirrored: white and black swap, mid grey stays.
        {"Dark Mode", 3, {kBlack, Rgba{255, 103, 103, 255}, kWhite, Rgba{127, 127, 127, 255}, Rgba{90, 26, 26, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.paper = c.paper;
        const Frame f = drawPages({placement(0, 0, 0, 50, 10)});
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(near(f.at(10 * i + 5, 5), c.expected[i], 1)) << "stripe " << i;
    }
}

TEST_F(PageDrawTest, CornersRoundByTwelvePercentOfTheDrawnShorterSide) {
    output(500, 700);
    feed(0, 0, solid(40, 60, kWhite));
    load();
    ViewDraw half;
    half.sx = half.sy = 0.5f;
    const struct Case {
        const char* what;
        float corners;
        ViewDraw view;
        float x0, y0, w, h, radius;  // the page as drawn
    } cases[] = {
        {"400 x 600", 1.f, {}, 50, 50, 400, 600, 48},
        {"half of it on screen", 1.f, half, 150, 200, 200, 300, 24},
        {"half the value", 0.5f, {}, 50, 50, 400, 600, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.corners = c.corners;
        const Frame f = drawPages({placement(0, 50, 50, 400, 600)}, c.view);
        // Each corner, mirrored: (sx, sy) points from the corner into the page.
        for (int corner = 0; corner < 4; ++corner) {
            const float sx = (corner & 1) ? -1.f : 1.f, sy = (corner & 2) ? -1.f : 1.f;
            const float cx = (corner & 1) ? c.x0 + c.w : c.x0, cy = (corner & 2) ? c.y0 + c.h : c.y0;
            auto px = [&](float along, float down) {
                return f.alpha(static_cast<int>(std::floor(cx + sx * along)),
                               static_cast<int>(std::floor(cy + sy * down)));
            };
            SCOPED_TRACE(corner);
            const float d = c.radius / std::sqrt(2.f);  // along the diagonal from the arc's centre
            EXPECT_EQ(px(0.5f, 0.5f), 0);                                          // the box's corner
            EXPECT_EQ(px(c.radius + 0.5f, 0.5f), 255);                             // straight edge begins
            EXPECT_EQ(px(0.5f, c.radius + 0.5f), 255);
            EXPECT_EQ(px(c.radius - d * (c.radius - 2) / c.radius, c.radius - d * (c.radius - 2) / c.radius), 255);
            EXPECT_EQ(px(c.radius - d * (c.radius + 2) / c.radius, c.radius - d * (c.radius + 2) / c.radius), 0);
        }
    }
    look_.corners = 0.f;
    EXPECT_EQ(drawPages({placement(0, 50, 50, 400, 600)}).alpha(50, 50), 255);
}

TEST_F(PageDrawTest, ShadowFallsBehindThePageMovedDownWithASoftEdge) {
    output(500, 760);
    feed(0, 0, solid(40, 60, kWhite));
    load();
    look_.shadow = 1.f;
    look_.corners = 1.f;
    const std::vector<PagePlacement> page{placement(0, 50, 50, 400, 600)};
    // Shadow 1 on a 400 x 600 page: blur 21, moved down 10.8 to y 60.8 .. 660.8, alpha 0.62.
    auto expectedAlpha = [](float distanceOutside) {
        return 255.f * 0.62f * (1.f - smoothstep(-21.f, 21.f, distanceOutside));
    };

    const Frame alone = frame([&] {
        glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
        drawShadows(drawContext(), page, ViewDraw{});
    });
    EXPECT_TRUE(near(alone.at(250, 360), Rgba{0, 0, 0, 158}, 1));
    for (int y = 600; y < 720; ++y)
        EXPECT_NEAR(alone.alpha(250, y), expectedAlpha(y + 0.5f - 660.8f), 1.5f) << "bottom edge, row " << y;
    for (int y = 20; y < 120; ++y)
        EXPECT_NEAR(alone.alpha(250, y), expectedAlpha(60.8f - (y + 0.5f)), 1.5f) << "top edge, row " << y;
    for (int x = 0; x < 100; ++x)
        EXPECT_NEAR(alone.alpha(x, 360), expectedAlpha(50.f - (x + 0.5f)), 1.5f) << "left edge, column " << x;
    // The shadow's corners are rounded with the page's radius (48): the box corner is nearly clear.
    EXPECT_LE(alone.alpha(50, 61), 2);

    // With the page: the page stays as it is, the shadow shows below and beside it.
    const Frame both = drawView(page);
    EXPECT_TRUE(near(both.at(250, 640), kWhite, 0));
    EXPECT_TRUE(near(both.at(250, 360), kWhite, 0));
    for (int y : {650, 655, 660, 670})
        EXPECT_TRUE(near(both.at(250, y), alone.at(250, y), 0)) << "row " << y;
    EXPECT_GT(both.alpha(250, 655), 100);
    EXPECT_TRUE(near(both.at(45, 360), alone.at(45, 360), 0));
}

TEST_F(PageDrawTest, ShadowNeedsStrengthWeightAFlatViewAndACacheEntry) {
    output(200, 200);
    feedFailure(1);  // a failed render leaves an entry without textures
    load();
    ASSERT_NE(cache_->findPageTextures(1), nullptr);
    ViewDraw light, turned, curling;
    light.weight = 0.0005f;
    turned.angle = 0.1f;
    curling.curl = true;
    const struct Case {
        const char* what;
        float shadow;
        int page;
        ViewDraw view;
        bool drawn;
    } cases[] = {
        {"failed render", 1.f, 1, {}, true},   {"no strength", 0.001f, 1, {}, false},
        {"no weight", 1.f, 1, light, false},    {"flipping", 1.f, 1, turned, false},
        {"curling", 1.f, 1, curling, false},    {"never seen", 1.f, 2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.shadow = c.shadow;
        const Frame f = frame([&] {
            glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
            drawShadows(drawContext(), {placement(c.page, 50, 50, 100, 100)}, c.view);
        });
        EXPECT_EQ(f.alpha(100, 100) > 0, c.drawn);
        EXPECT_EQ(f.empty(), !c.drawn);
    }
}

TEST_F(PageDrawTest, ColourBackgroundGoesBehindThePagesPremultiplied) {
    output(100, 80);
    // Left half white, right half red; "Remove White" lets the background through the white.
    feed(0, 0, picture(40, 20, false, [](int x, int) { return x < 20 ? kWhite : kRed; }));
    load();
    look_.paper = 2;
    look_.background = 1;
    look_.bgHue = 0.f;
    look_.bgSat = 1.f;
    look_.bgBri = 1.f;
    look_.bgAlpha = 0.5f;
    const Frame f = drawView({placement(0, 30, 30, 40, 20)});
    const Rgba halfRed{128, 0, 0, 128};
    EXPECT_TRUE(near(f.at(5, 5), halfRed, 1));
    EXPECT_TRUE(near(f.at(99, 79), halfRed, 1));
    EXPECT_TRUE(near(f.at(35, 40), halfRed, 1));  // through the removed white
    EXPECT_TRUE(near(f.at(65, 40), kRed, 0));     // the page over it

    // Hue, saturation and brightness into colour.
    const struct Case {
        float hue, sat, bri, alpha;
        Rgba expected;
    } cases[] = {
        {1.f / 3.f, 1.f, 1.f, 1.f, kGreen},
        {2.f / 3.f, 1.f, 0.5f, 1.f, Rgba{0, 0, 128, 255}},
        {0.5f, 0.5f, 0.8f, 1.f, Rgba{102, 204, 204, 255}},
        {1.25f, 1.f, 1.f, 0.4f, Rgba{51, 102, 0, 102}},  // hue wraps: 0.25 is yellow-green
        {0.f, 0.f, 1.f, 0.25f, Rgba{64, 64, 64, 64}},    // no saturation: grey at the brightness
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hue " << c.hue << " sat " << c.sat << " bri " << c.bri);
        look_.bgHue = c.hue;
        look_.bgSat = c.sat;
        look_.bgBri = c.bri;
        look_.bgAlpha = c.alpha;
        const Frame g = drawView({});
        EXPECT_TRUE(near(g.at(50, 40), c.expected, 1));
        EXPECT_TRUE(near(g.at(0, 0), c.expected, 1));
    }
    look_.background = 0;
    EXPECT_TRUE(drawView({}).empty());
}

TEST(BlurFillMap, PageCoversTheOutputEnlargedFurther) {
    const struct Case {
        const char* what;
        float pageW, pageH;
        int rotate, W, H;
        float x, y;
    } cases[] = {
        {"A4 portrait on 1920 x 1080", 595.f, 842.f, 0, 1920, 1080, 0.92f, 0.92f * (595.f / 842.f) / (1920.f / 1080.f)},
        {"A4 turned 90", 595.f, 842.f, 1, 1920, 1080, 0.92f, 0.92f * (842.f / 595.f) / (1920.f / 1080.f)},
        {"A4 turned 180", 595.f, 842.f, 2, 1920, 1080, 0.92f, 0.92f * (595.f / 842.f) / (1920.f / 1080.f)},
        {"wide page on a square", 200.f, 100.f, 0, 1000, 1000, 0.46f, 0.92f},
        {"wide page turned 270 on a square", 200.f, 100.f, 3, 1000, 1000, 0.92f, 0.46f},
        {"same aspect", 1920.f, 1080.f, 0, 1920, 1080, 0.92f, 0.92f},
        {"zero height", 100.f, 0.f, 0, 1000, 1000, 0.92f / 100000.f, 0.92f},
        {"zero output height", 100.f, 100.f, 0, 10, 0, 0.92f, 0.092f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto map = blurFillMap(c.pageW, c.pageH, c.rotate, c.W, c.H);
        EXPECT_NEAR(map[0], c.x, 1e-5f * std::max(1.f, c.x));
        EXPECT_NEAR(map[1], c.y, 1e-5f);
        EXPECT_EQ(map[2], 0.f);
        EXPECT_EQ(map[3], 0.f);
    }
    const auto a4 = blurFillMap(595.f, 842.f, 0, 1920, 1080);
    EXPECT_NEAR(a4[1], 0.366f, 0.0005f);
}

TEST_F(PageDrawTest, BlurFillDimsThePreviewsAndMixesTheTwoViews) {
    output(64, 48);
    const Rgba orange{200, 100, 40, 255}, blue{0, 60, 220, 255};
    feed(0, 0, solid(8, 8, orange));
    feed(1, 0, solid(8, 8, blue, true));
    feedFailure(2);  // an entry without a preview
    load();
    look_.background = 2;
    auto mixed = [](const Rgba& a, const Rgba& b, float m) {
        Rgba out{};
        for (int ch = 0; ch < 3; ++ch)
            out[ch] = static_cast<int>(std::lround((a[ch] + (b[ch] - a[ch]) * m) * 0.55f));
        out[3] = 255;
        return out;
    };
    const std::vector<PagePlacement> none, first{placement(0, 0, 0, 10, 10)}, second{placement(1, 0, 0, 10, 10)},
        noPreview{placement(2, 0, 0, 10, 10)};
    const struct Case {
        const char* what;
        const std::vector<PagePlacement>& a;
        const std::vector<PagePlacement>& b;
        float mix;
        bool drawn;
        Rgba expected;
    } cases[] = {
        {"both", first, second, 0.25f, true, mixed(orange, blue, 0.25f)},
        {"only A", first, noPreview, 0.9f, true, mixed(orange, orange, 0.f)},
        {"only B", none, second, 0.f, true, mixed(blue, blue, 0.f)},
        {"neither", noPreview, none, 0.5f, false, kClear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame f = frame([&] {
            glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
            drawBackground(drawContext(), c.a, c.b, c.mix);
        });
        if (!c.drawn) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        for (int y : {0, 24, 47})
            for (int x : {0, 32, 63}) EXPECT_TRUE(near(f.at(x, y), c.expected, 2)) << x << "," << y;
    }
}

TEST_F(PageDrawTest, BlurFillShowsTheTurnedPageAcrossTheWholeOutput) {
    output(192, 108);
    pageSizes_ = {{595.f, 842.f}};
    // Top half red, bottom half blue; turned 90 clockwise the top lies on the right.
    feed(0, 0, picture(30, 42, false, [](int, int y) { return y < 21 ? kRed : kBlue; }));
    load();
    look_.background = 2;
    const std::vector<PagePlacement> page{placement(0, 70, 10, 50, 80)};
    const struct Case {
        int rotate;
        Rgba topLeft, bottomRight;
    } cases[] = {{0, kRed, kBlue}, {1, kBlue, kRed}, {3, kRed, kBlue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        look_.rotate = c.rotate;
        const Frame f = frame([&] {
            glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
            drawBackground(drawContext(), page, page, 0.f);
        });
        auto dim = [](Rgba c) { return Rgba{c[0] * 55 / 100, c[1] * 55 / 100, c[2] * 55 / 100, 255}; };
        EXPECT_TRUE(near(f.at(2, 2), dim(c.topLeft), 2));
        EXPECT_TRUE(near(f.at(189, 105), dim(c.bottomRight), 2));
        EXPECT_EQ(f.coverage(), (std::array<int, 4>{0, 0, 192, 108}));
    }
}

TEST_F(PageDrawTest, TiledDetailsMeetWithoutSeams) {
    output(3000, 2500);
    const struct Case {
        const char* what;
        int rotate;
        bool bgra;
        int detailW, detailH;
        Crop4 detailCrop;
        PagePlacement place;
        std::function<std::pair<int, int>(int X, int Y)> source;  // detail pixel shown at output pixel
    } cases[] = {
        {"upright", 0, false, 3000, 2500, {}, placement(0, 0, 0, 3000, 2500), [](int X, int Y) { return std::make_pair(X, Y); }},
        {"turned 90", 1, true, 2500, 3000, {}, placement(0, 0, 0, 3000, 2500),
         [](int X, int Y) { return std::make_pair(Y, 2999 - X); }},
        // The detail covers the page from a quarter of its width; the placement shows its right
        // half, so the first column of tiles is partly outside.
        // Only the left half of the page: the second column of tiles lies outside, the first
        // reaches beyond the page's right edge.
        {"left half", 0, false, 3000, 2500, {}, placement(0, 0, 0, 1500, 2500, {0.f, 0.f, 0.5f, 1.f}),
         [](int X, int Y) { return std::make_pair(X, Y); }},
        {"cropped", 0, false, 3000, 2500, {0.25f, 0.f, 1.f, 1.f}, placement(0, 0, 0, 2000, 2500, {0.5f, 0.f, 1.f, 1.f}),
         [](int X, int Y) { return std::make_pair(X + 1000, Y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_->releaseAllPageTextures();
        feed(0, 1, picture(c.detailW, c.detailH, c.bgra, pattern), c.detailCrop);
        load();
        const PageTextures* entry = cache_->findPageTextures(0);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->current.valid);
        ASSERT_EQ(entry->current.tiles.size(), 4u);
        ASSERT_EQ(entry->preview, 0u);

        look_.rotate = c.rotate;
        const Frame f = drawPages({c.place});
        const int shownW = static_cast<int>(c.place.width), shownH = static_cast<int>(c.place.height);
        EXPECT_EQ(f.coverage(), (std::array<int, 4>{0, 0, shownW, shownH}));
        int wrong = 0;
        for (int Y = 0; Y < shownH; ++Y)
            for (int X = 0; X < shownW; ++X) {
                const auto [sx, sy] = c.source(X, Y);
                const Rgba got = f.at(X, Y), expected = pattern(sx, sy);
                bool same = true;
                for (int ch = 0; ch < 4; ++ch) same = same && std::abs(got[ch] - expected[ch]) <= 2;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << X << "," << Y << ": " << near(got, expected, 2).message();
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PageDrawTest, DetailShowsOnlyWhenItsCropAndPaperMatch) {
    output(40, 30);
    feed(0, 0, solid(8, 6, kRed));                 // preview
    feed(0, 1, solid(40, 30, kGreen, true), {});   // detail of the whole page, opaque paper
    load();
    ASSERT_TRUE(cache_->findPageTextures(0)->current.valid);
    ViewDraw blurred, halfBlurred;
    blurred.blur = 1.f;
    halfBlurred.blur = 0.5f;
    const struct Case {
        const char* what;
        Crop4 crop;
        int paper;
        ViewDraw view;
        Rgba expected;
    } cases[] = {
        {"matching crop", {}, 0, {}, kGreen},
        {"crop changed", {0.1f, 0.f, 1.f, 1.f}, 0, {}, kRed},
        {"crop changed a hair", {0.f, 0.f, 1.f, 0.99995f}, 0, {}, kGreen},
        {"transparent paper wants another detail", {}, 1, {}, kRed},
        {"blurred view shows the preview", {}, 0, blurred, kRed},
        {"half blurred", {}, 0, halfBlurred, Rgba{128, 128, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.paper = c.paper;
        const Frame f = drawPages({placement(0, 0, 0, 40, 30, c.crop)}, c.view);
        EXPECT_TRUE(near(f.at(20, 15), c.expected, 1));
        EXPECT_EQ(f.coverage(), (std::array<int, 4>{0, 0, 40, 30}));
    }
}

}  // namespace
