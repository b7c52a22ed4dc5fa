// The page texture cache on a real driver (Mesa llvmpipe through the headless host's EGL
// context): results taken from a worker slot, details uploaded tile by tile within the frame
// budget and read back, promotion and fades, the spare-tile pool, eviction, re-keying.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "doc/platform.h"
#include "doc/worker.h"
#include "gl_context.h"
#include "render/texture_cache.h"

using namespace quirra;

namespace {

struct Region {
    float left = 0.f, top = 0.f, right = 1.f, bottom = 1.f;
};

// Every byte of a pixel varies with its position, so a shifted row, column or channel shows.
std::vector<uint8_t> patternPixels(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    size_t at = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            px[at++] = uint8_t(x);
            px[at++] = uint8_t(y);
            px[at++] = uint8_t((x >> 8) | ((y >> 8) << 4));
            px[at++] = uint8_t(0x80 ^ ((x * 3 + y * 5) & 0x7F));
        }
    return px;
}

RenderResult detailResult(int generation, int page, int w, int h, std::vector<uint8_t> pixels, Region crop = {},
                          bool bgra = true, bool transparent = false) {
    RenderResult r;
    r.key.generation = generation;
    r.key.page = page;
    r.key.kind = 1;
    r.key.width = w;
    r.key.height = h;
    r.key.cropLeft = crop.left;
    r.key.cropTop = crop.top;
    r.key.cropRight = crop.right;
    r.key.cropBottom = crop.bottom;
    r.key.transparent = transparent;
    r.bitmap.width = w;
    r.bitmap.height = h;
    r.bitmap.bgra = bgra;
    r.bitmap.pixels = std::move(pixels);
    return r;
}

RenderResult previewResult(int generation, int page, int w = 8, int h = 8, bool bgra = true) {
    RenderResult r;
    r.key.generation = generation;
    r.key.page = page;
    r.key.kind = 0;
    r.key.width = w;
    r.key.height = h;
    r.bitmap.width = w;
    r.bitmap.height = h;
    r.bitmap.bgra = bgra;
    r.bitmap.pixels = patternPixels(w, h);
    return r;
}

RenderResult failedResult(int generation, int page, int kind = 1) {
    RenderResult r;
    r.key.generation = generation;
    r.key.page = page;
    r.key.kind = kind;
    r.key.width = 100;
    r.key.height = 100;
    r.failed = true;
    return r;
}

PagePlacement placementWith(int page, Region crop) {
    PagePlacement p;
    p.page = page;
    p.width = 100.f;
    p.height = 100.f;
    p.cropLeft = crop.left;
    p.cropTop = crop.top;
    p.cropRight = crop.right;
    p.cropBottom = crop.bottom;
    return p;
}

TileSet geometry(int w, int h) {
    TileSet s;
    s.width = w;
    s.height = h;
    s.columns = (w + kTileSide - 1) / kTileSide;
    s.rows = (h + kTileSide - 1) / kTileSide;
    return s;
}

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool isTexture(GLuint name) { return name != 0 && glIsTexture(name) == GL_TRUE; }

int createdTiles(const TileSet& set) {
    return static_cast<int>(std::count_if(set.tiles.begin(), set.tiles.end(), [](GLuint t) { return t != 0; }));
}

// A texture with storage and one binding behind it, as a tile of ours would have.
GLuint makeTexture(int w, int h) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return t;
}

class TextureCacheTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context_ = qhost::GlContext::create(16, 16, &error);
        ASSERT_TRUE(context_) << error;
        setUploadRateEstimate(kInitialUploadRate);
        slot_ = std::make_shared<WorkerSlot>();
        cache_ = std::make_unique<PageTextureCache>(slot_);
        t0_ = nowSeconds();
    }
    void TearDown() override {
        if (context_) {
            cache_->releaseAll();
            EXPECT_EQ(qhost::GlContext::drainErrors(), 0u) << "GL error left behind";
        }
    }

    void deliver(RenderResult result) {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->results.push_back(std::move(result));
    }
    void frame(int generation, const std::vector<int>& shown, int onScreen, double now, bool resuming = false) {
        cache_->takeResults(generation, now);
        cache_->uploadTiles(shown, onScreen, now, resuming, maxDetailSide_);
    }
    const PageTextures& entry(int page) {
        const PageTextures* e = cache_->findPageTextures(page);
        EXPECT_NE(e, nullptr) << "page " << page;
        static const PageTextures none;
        return e ? *e : none;
    }
    void expectUnpackReset() {
        EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 0);
        EXPECT_EQ(integer(GL_UNPACK_SKIP_PIXELS), 0);
        EXPECT_EQ(integer(GL_UNPACK_SKIP_ROWS), 0);
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 4);
    }

    std::unique_ptr<qhost::GlContext> context_;
    std::shared_ptr<WorkerSlot> slot_;
    std::unique_ptr<PageTextureCache> cache_;
    int maxDetailSide_ = 32768;
    double t0_ = 0.0;
};

// ---- pure rules ------------------------------------------------------------------------------

TEST(TileGeometry, TexturesHoldTheirAreaPlusOneSharedPixelOfEachNeighbour) {
    struct Case {
        int w, h, tile;
        TileRect expect;
    } cases[] = {
        // 5000 x 3000: 3 x 2 tiles.
        {5000, 3000, 0, {0, 0, 2048, 2048, 0, 0, 2049, 2049}},
        {5000, 3000, 1, {2048, 0, 4096, 2048, 2047, 0, 2050, 2049}},
        {5000, 3000, 2, {4096, 0, 5000, 2048, 4095, 0, 905, 2049}},
        {5000, 3000, 3, {0, 2048, 2048, 3000, 0, 2047, 2049, 953}},
        {5000, 3000, 4, {2048, 2048, 4096, 3000, 2047, 2047, 2050, 953}},
        {5000, 3000, 5, {4096, 2048, 5000, 3000, 4095, 2047, 905, 953}},
        // The smallest picture with an interior (poolable) tile, and its one-pixel last column.
        {4097, 4097, 4, {2048, 2048, 4096, 4096, 2047, 2047, 2050, 2050}},
        {4097, 4097, 8, {4096, 4096, 4097, 4097, 4095, 4095, 2, 2}},
        // Exactly one tile: no borders.
        {2048, 2048, 0, {0, 0, 2048, 2048, 0, 0, 2048, 2048}},
        {300, 20, 0, {0, 0, 300, 20, 0, 0, 300, 20}},
    };
    for (const Case& c : cases) {
        const TileRect r = tileRect(geometry(c.w, c.h), c.tile);
        const TileRect& e = c.expect;
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " tile " << c.tile);
        EXPECT_EQ(r.x0, e.x0);
        EXPECT_EQ(r.y0, e.y0);
        EXPECT_EQ(r.x1, e.x1);
        EXPECT_EQ(r.y1, e.y1);
        EXPECT_EQ(r.px0, e.px0);
        EXPECT_EQ(r.py0, e.py0);
        EXPECT_EQ(r.pw, e.pw);
        EXPECT_EQ(r.ph, e.ph);
    }
    const TileSet set = geometry(5000, 3000);
    EXPECT_EQ(set.columns, 3);
    EXPECT_EQ(set.rows, 2);
}

TEST(UploadBudgetRule, FollowsTheRateEstimateWithinItsBounds) {
    struct Case {
        double rate;
        bool resuming;
        int64_t normal, frame;
        int newTextures;
    } cases[] = {
        {4e9, false, 12000000, 12000000, 4},
        {4e9, true, 12000000, 40000000, 16},
        {1e8, false, 2097152, 2097152, 4},     // slow: never below 2 MiB
        {1e8, true, 2097152, 2097152, 16},     // a pause does not lower it
        {2e10, false, 50331648, 50331648, 4},  // 48 MiB at most
        {2e10, true, 50331648, 134217728, 16}, // 128 MiB at most after a pause
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << (c.resuming ? " resuming" : ""));
        const UploadBudget b = uploadBudget(c.rate, c.resuming);
        EXPECT_EQ(b.normal, c.normal);
        EXPECT_EQ(b.frame, c.frame);
        EXPECT_EQ(b.newTextures, c.newTextures);
    }
}

TEST(TextureMemoryBudgetRule, TwentyBytesPerOutputPixelWithinBounds) {
    struct Case {
        int W, H;
        int64_t bytes;
    } cases[] = {
        {1920, 1080, 201326592},   // 41472000 is below the 192 MiB floor
        {7680, 4320, 663552000},
        {0, 0, 201326592},
        {16384, 16384, 1610612736},  // 1.5 GiB ceiling
    };
    for (const Case& c : cases) EXPECT_EQ(textureMemoryBudget(c.W, c.H), c.bytes) << c.W << " x " << c.H;
}

// ---- taking results ------------------------------------------------------------------------

TEST_F(TextureCacheTest, FailedRendersBackOffAndAnySuccessResetsTheCount) {
    const double delays[] = {0.5, 2.0, 4.5};
    for (int i = 0; i < 3; ++i) {
        const double now = 100.0 + i;
        deliver(failedResult(3, 7));
        cache_->takeResults(3, now);
        EXPECT_EQ(entry(7).failures, i + 1);
        EXPECT_DOUBLE_EQ(entry(7).retryAt, now + delays[i]) << "after failure " << i + 1;
    }
    EXPECT_DOUBLE_EQ(retryDelay(4), 8.0);
    EXPECT_DOUBLE_EQ(retryDelay(6), 18.0);
    EXPECT_DOUBLE_EQ(retryDelay(7), 20.0);
    EXPECT_DOUBLE_EQ(retryDelay(50), 20.0);

    // A failure leaves textures alone; a success resets the count.
    deliver(previewResult(3, 7));
    cache_->takeResults(3, 104.0);
    EXPECT_EQ(entry(7).failures, 0);
    deliver(failedResult(3, 7, 0));
    cache_->takeResults(3, 105.0);
    EXPECT_EQ(entry(7).failures, 1);
    EXPECT_DOUBLE_EQ(entry(7).retryAt, 105.5);
    EXPECT_TRUE(isTexture(entry(7).preview));
}

TEST_F(TextureCacheTest, ResultsOfOlderGenerationsAreSkippedNewerOnesWaitForTheirDocument) {
    deliver(previewResult(2, 0));
    deliver(failedResult(2, 1));
    deliver(detailResult(2, 2, 64, 64, patternPixels(64, 64)));
    deliver(previewResult(3, 4));
    deliver(previewResult(5, 6));  // a document published and not taken yet
    cache_->takeResults(3, 10.0);
    EXPECT_EQ(cache_->findPageTextures(0), nullptr);
    EXPECT_EQ(cache_->findPageTextures(1), nullptr);
    EXPECT_EQ(cache_->findPageTextures(2), nullptr);
    EXPECT_EQ(slot_->heldDetailBytes.load(), 0);
    ASSERT_EQ(cache_->entries().size(), 1u);
    EXPECT_TRUE(isTexture(entry(4).preview));
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        ASSERT_EQ(slot_->results.size(), 1u);
        EXPECT_EQ(slot_->results.front().key.generation, 5);
    }
    // The frame that takes it finds it.
    cache_->releaseAllPageTextures();
    cache_->takeResults(5, 11.0);
    ASSERT_NE(cache_->findPageTextures(6), nullptr);
    EXPECT_TRUE(isTexture(entry(6).preview));
    std::lock_guard<std::mutex> lock(slot_->mutex);
    EXPECT_TRUE(slot_->results.empty());
}

TEST_F(TextureCacheTest, HeldDetailBytesCountPendingPixelsOnly) {
    slot_->heldDetailBytes.store(123456789);
    deliver(detailResult(1, 0, 100, 50, patternPixels(100, 50)));
    deliver(detailResult(1, 1, 30, 20, patternPixels(30, 20)));
    deliver(detailResult(1, 1, 20000, 4, patternPixels(20000, 4)));  // replaces page 1's pending detail
    deliver(previewResult(1, 2, 64, 64));
    cache_->takeResults(1, 10.0);
    EXPECT_EQ(slot_->heldDetailBytes.load(), 100 * 50 * 4 + 20000 * 4 * 4);
    EXPECT_EQ(entry(1).pending.width, 20000);
    EXPECT_EQ(entry(1).pending.tiles.size(), 10u);

    // Once page 0 is uploaded its pixels are gone; the next frame reports only page 1's, whose
    // ten tiles take several frames.
    cache_->uploadTiles({0}, 1, 10.0, false, maxDetailSide_);
    EXPECT_TRUE(entry(0).current.valid);
    EXPECT_TRUE(entry(0).pixels.empty());
    ASSERT_TRUE(entry(1).pending.hasTiles());
    cache_->takeResults(1, 10.1);
    EXPECT_EQ(slot_->heldDetailBytes.load(), 20000 * 4 * 4);

    cache_->releaseAllPageTextures();
    EXPECT_EQ(slot_->heldDetailBytes.load(), 0);
    EXPECT_TRUE(cache_->entries().empty());
}

TEST_F(TextureCacheTest, PreviewKeepsPixelOrderKeyAndContentBounds) {
    struct Case {
        bool bgra;
        bool trim;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgra ? "BGRA" : "RGBA");
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // a host's value; the upload sets its own
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
        RenderResult r = previewResult(1, 0, 6, 5, c.bgra);
        const std::vector<uint8_t> source = r.bitmap.pixels;
        r.trimFound = c.trim;
        r.trimX0 = 0.1f, r.trimY0 = 0.2f, r.trimX1 = 0.7f, r.trimY1 = 0.9f;
        deliver(std::move(r));
        cache_->takeResults(1, 10.0);
        expectUnpackReset();

        const PageTextures& e = entry(0);
        ASSERT_TRUE(isTexture(e.preview));
        EXPECT_EQ(e.previewKey.kind, 0);
        EXPECT_EQ(e.previewKey.width, 6);
        EXPECT_EQ(e.boundsFound, c.trim);
        const float expectBounds[4] = {c.trim ? 0.1f : 0.f, c.trim ? 0.2f : 0.f, c.trim ? 0.7f : 1.f,
                                       c.trim ? 0.9f : 1.f};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e.bounds[i], expectBounds[i]);

        // Read back as R, G, B, A: a BGRA bitmap's red is its third byte.
        glBindTexture(GL_TEXTURE_2D, e.preview);
        GLint w = 0, h = 0, minFilter = 0, wrapS = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 5);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
        std::vector<uint8_t> rgba(6 * 5 * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (size_t p = 0; p < rgba.size(); p += 4) {
            const uint8_t r = c.bgra ? source[p + 2] : source[p];
            const uint8_t b = c.bgra ? source[p] : source[p + 2];
            ASSERT_EQ(rgba[p], r) << "pixel " << p / 4;
            ASSERT_EQ(rgba[p + 1], source[p + 1]);
            ASSERT_EQ(rgba[p + 2], b);
            ASSERT_EQ(rgba[p + 3], source[p + 3]);
        }
    }
    EXPECT_EQ(cache_->entries().size(), 1u);  // the second preview replaced the first
}

// ---- uploading -----------------------------------------------------------------------------

TEST_F(TextureCacheTest, LargeDetailArrivesPixelExactInItsTilesOverSeveralFrames) {
    const int W = 5000, H = 3000;
    const std::vector<uint8_t> source = patternPixels(W, H);
    deliver(detailResult(1, 0, W, H, source, {0.1f, 0.f, 0.9f, 1.f}, true));
    const double before = uploadRateEstimate();

    int frames = 0;
    double now = t0_;
    do {
        frame(1, {0}, 1, now);
        expectUnpackReset();
        now += 1.0 / 60;
        ASSERT_LT(++frames, 100) << "the detail never completed";
    } while (!entry(0).current.valid);
    EXPECT_GT(frames, 1) << "60 MB should not fit one frame's budget";
    EXPECT_NE(uploadRateEstimate(), before) << "large uploads are measured";
    EXPECT_GE(uploadRateEstimate(), 2e8);
    EXPECT_LE(uploadRateEstimate(), 2e10);

    const PageTextures& e = entry(0);
    EXPECT_FALSE(e.pending.hasTiles());
    EXPECT_TRUE(e.pixels.empty());
    const TileSet& set = e.current;
    ASSERT_EQ(set.columns, 3);
    ASSERT_EQ(set.rows, 2);
    ASSERT_EQ(set.tiles.size(), 6u);
    EXPECT_EQ(set.key.cropLeft, 0.1f);

    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "tile " << i);
        const TileRect r = tileRect(set, i);
        ASSERT_TRUE(isTexture(set.tiles[size_t(i)]));
        glBindTexture(GL_TEXTURE_2D, set.tiles[size_t(i)]);
        GLint tw = 0, th = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        ASSERT_EQ(tw, r.pw);
        ASSERT_EQ(th, r.ph);
        std::vector<uint8_t> texels(size_t(r.pw) * size_t(r.ph) * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
        // Every row, the shared border rows and columns included.
        for (int y = 0; y < r.ph; ++y) {
            const uint8_t* want = source.data() + (size_t(r.py0 + y) * W + size_t(r.px0)) * 4;
            ASSERT_EQ(std::memcmp(texels.data() + size_t(y) * r.pw * 4, want, size_t(r.pw) * 4), 0)
                << "texture row " << y << " (picture row " << r.py0 + y << ")";
        }
    }
}

TEST_F(TextureCacheTest, FrameBudgetIsSpentRowByRowAndPrefetchGetsTheNormalShare) {
    // At 2e9 bytes/s: 6000000 bytes normally, 20000000 after a pause. A 2048-wide tile row is 8192
    // bytes; the page on screen comes first, the neighbour after the boundary, and only in a frame
    // that made no texture for the screen.
    for (bool resuming : {false, true}) {
        SCOPED_TRACE(resuming ? "resuming" : "normal");
        cache_->releaseAll();
        setUploadRateEstimate(2e9);
        deliver(detailResult(1, 0, 2048, 1024, patternPixels(2048, 1024)));
        deliver(detailResult(1, 1, 2048, 1024, patternPixels(2048, 1024)));
        frame(1, {0, 1}, 1, t0_, resuming);
        if (resuming) {
            EXPECT_TRUE(entry(0).current.valid);
        } else {
            EXPECT_FALSE(entry(0).current.valid);
            EXPECT_EQ(entry(0).pending.rowsDone, 733);  // 732 rows leave 3456 bytes, still positive
        }
        EXPECT_EQ(createdTiles(entry(1).pending), 0);
        if (!resuming) continue;
        // The next frame: the screen is done, the neighbour gets the normal share.
        setUploadRateEstimate(2e9);
        frame(1, {0, 1}, 1, t0_ + 0.016, false);
        EXPECT_EQ(entry(1).pending.nextTile, 0);
        EXPECT_EQ(entry(1).pending.rowsDone, 733);
    }
}

TEST_F(TextureCacheTest, NewTexturesPerFrameAreLimited) {
    // A 20000 x 4 detail is ten small tiles, far below any byte budget: only the texture limit
    // holds it back.
    struct Case {
        const char* name;
        std::vector<int> shown;
        int onScreen;
        bool resuming;
        int created;
    } cases[] = {
        {"on screen", {0}, 1, false, 4},
        {"on screen after a pause", {0}, 1, true, 10},
        {"neighbour view", {5, 0}, 1, true, 2},
        {"nothing on screen", {0}, 0, true, 2},
        {"not shown at all", {5}, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache_->releaseAll();
        deliver(detailResult(1, 0, 20000, 4, patternPixels(20000, 4)));
        frame(1, c.shown, c.onScreen, t0_, c.resuming);
        const PageTextures& e = entry(0);
        if (c.created == 10) {
            EXPECT_TRUE(e.current.valid);
            EXPECT_EQ(createdTiles(e.current), 10);
        } else {
            EXPECT_EQ(createdTiles(e.pending), c.created);
            EXPECT_EQ(e.pending.nextTile, c.created);
        }
    }
    // The limit counts the whole frame: what the page on screen created leaves less for others.
    cache_->releaseAll();
    deliver(detailResult(1, 0, 20000, 4, patternPixels(20000, 4)));
    deliver(detailResult(1, 1, 20000, 4, patternPixels(20000, 4)));
    frame(1, {0, 1}, 1, t0_, false);
    EXPECT_EQ(createdTiles(entry(0).pending), 4);
    EXPECT_EQ(createdTiles(entry(1).pending), 0);
}

TEST_F(TextureCacheTest, DetailWithTooFewPixelsIsDroppedSilently) {
    deliver(detailResult(1, 0, 64, 64, std::vector<uint8_t>(64 * 64 * 4 - 1)));
    frame(1, {0}, 1, 10.0);
    const PageTextures& e = entry(0);
    EXPECT_FALSE(e.pending.hasTiles());
    EXPECT_FALSE(e.current.valid);
    EXPECT_TRUE(e.pixels.empty());
    EXPECT_EQ(e.failures, 0);
    EXPECT_EQ(maxDetailSide_, 32768);
}

// ---- promotion and drawing -------------------------------------------------------------------

TEST_F(TextureCacheTest, NewCropFadesInWhenDrawnRecentlySameCropSwapsWithoutFade) {
    const Region a{}, b{0.25f, 0.25f, 0.75f, 0.75f};
    const double t = 50.0;
    deliver(previewResult(1, 0));
    cache_->takeResults(1, t - 0.04);
    auto look = [&](Region crop, double now, bool transparent = false, int generation = 1) {
        return cache_->lookupPageTextures(0, placementWith(0, crop), now, transparent, generation);
    };

    // Only the preview: drawn as the fallback, in three frames (twice in the last).
    look(a, t - 0.04);
    look(a, t - 0.02);
    auto d = look(a, t);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->detail, nullptr);
    EXPECT_EQ(d->fallback, entry(0).preview);
    look(a, t);

    // First detail, its preview seen and the page drawn 0.05 s before it completes: fades in
    // over 0.2 s.
    deliver(detailResult(1, 0, 64, 64, patternPixels(64, 64), a));
    frame(1, {0}, 1, t + 0.05);
    EXPECT_DOUBLE_EQ(entry(0).fadeStart, t + 0.05);
    d = look(a, t + 0.05);
    ASSERT_TRUE(d && d->detail);
    EXPECT_FLOAT_EQ(d->fade, 1.f);
    d = look(a, t + 0.15);
    EXPECT_NEAR(d->fade, 0.5f, 1e-5);
    d = look(a, t + 0.3);
    EXPECT_EQ(d->fade, 0.f);
    EXPECT_EQ(d->detail->width, 64);

    // Any placement crop the detail reaches into draws it (the preview around it).
    d = look({0.00005f, 0.f, 1.f, 0.99995f}, t + 0.3);
    EXPECT_NE(d->detail, nullptr);
    d = look({0.0002f, 0.f, 1.f, 1.f}, t + 0.3);
    EXPECT_NE(d->detail, nullptr);
    // Paper or generation differing from the detail's: the preview.
    d = look(a, t + 0.3, true);
    EXPECT_EQ(d->detail, nullptr);
    EXPECT_EQ(d->fallback, entry(0).preview);
    d = look(a, t + 0.3, false, 2);
    EXPECT_EQ(d->detail, nullptr);

    // Same crop at a new resolution, drawn just before: swapped without a fade.
    look(a, t + 0.98);
    deliver(detailResult(1, 0, 128, 128, patternPixels(128, 128), a));
    frame(1, {0}, 1, t + 1.0);
    d = look(a, t + 1.0);
    ASSERT_TRUE(d && d->detail);
    EXPECT_EQ(d->detail->width, 128);
    EXPECT_EQ(d->fade, 0.f);
    EXPECT_DOUBLE_EQ(entry(0).fadeStart, t + 0.05);

    // New crop on a page not drawn for a while: shown at once.
    deliver(detailResult(1, 0, 64, 64, patternPixels(64, 64), b));
    frame(1, {0}, 1, t + 2.0);
    EXPECT_DOUBLE_EQ(entry(0).fadeStart, -10.0);
    d = look(b, t + 2.0);
    ASSERT_TRUE(d && d->detail);
    EXPECT_EQ(d->fade, 0.f);
    EXPECT_EQ(d->detailCrop[0], 0.25f);
    EXPECT_EQ(d->detailCrop[3], 0.75f);
    // A placement crop it does not reach: the preview stands in.
    d = look({0.8f, 0.f, 1.f, 1.f}, t + 2.0);
    EXPECT_EQ(d->detail, nullptr);
    EXPECT_EQ(d->fallback, entry(0).preview);

    // A transparent detail after a white one is a new picture, whatever its crop: the preview
    // stands in while it renders, and it fades in over it.
    for (double f : {2.0, 2.02, 2.04}) look(b, t + f, true);
    deliver(detailResult(1, 0, 64, 64, patternPixels(64, 64), b, true, true));
    frame(1, {0}, 1, t + 2.05);
    EXPECT_DOUBLE_EQ(entry(0).fadeStart, t + 2.05);
}

TEST_F(TextureCacheTest, ADetailReplacesAPreviewSeenInFewerThanThreeFramesWithoutFade) {
    const double t = 20.0;
    auto look = [&](double now) { return cache_->lookupPageTextures(0, placementWith(0, {}), now, false, 1); };
    for (int seen : {0, 1, 2, 3}) {
        cache_->releaseAllPageTextures();
        deliver(previewResult(1, 0));
        cache_->takeResults(1, t);
        for (int f = 0; f < seen; ++f) look(t + 0.016 * f);
        const double done = t + 0.05;
        deliver(detailResult(1, 0, 64, 64, patternPixels(64, 64), {}));
        frame(1, {0}, 1, done);
        const auto d = look(done);
        ASSERT_TRUE(d && d->detail) << seen;
        EXPECT_EQ(d->fade, seen >= 3 ? 1.f : 0.f) << "preview drawn in " << seen << " frames";
    }
}

TEST_F(TextureCacheTest, WithoutPreviewTheDetailIsDrawnWhateverItsCrop) {
    deliver(detailResult(1, 3, 32, 32, patternPixels(32, 32), {0.5f, 0.5f, 1.f, 1.f}));
    frame(1, {3}, 1, 10.0);
    auto d = cache_->lookupPageTextures(3, placementWith(3, {}), 10.0, false, 1);
    ASSERT_TRUE(d && d->detail);
    EXPECT_EQ(d->preview, 0u);
    EXPECT_EQ(d->fallback, 0u);
    EXPECT_EQ(d->fade, 0.f);
    EXPECT_EQ(d->detailCrop[0], 0.5f);
    EXPECT_DOUBLE_EQ(entry(3).lastDrawn, 10.0);
    // Nothing drawable: no entry, or a detail of another generation and no preview.
    EXPECT_FALSE(cache_->lookupPageTextures(4, placementWith(4, {}), 10.0, false, 1));
    EXPECT_FALSE(cache_->lookupPageTextures(3, placementWith(3, {}), 10.0, false, 2));
}

// ---- the spare-tile pool ---------------------------------------------------------------------

// 28673 x 4097: the middle row holds thirteen interior 2050 x 2050 tiles (columns 1 to 13).
constexpr int kWideW = 2048 * 14 + 1, kWideH = 4097;

TEST_F(TextureCacheTest, PoolKeepsTwelveFullTilesAndDeletesTheRest) {
    PageTextures e;
    e.current = geometry(kWideW, kWideH);
    e.current.tiles.assign(size_t(e.current.columns * e.current.rows), 0);
    ASSERT_EQ(e.current.columns, 15);
    std::vector<GLuint> full;
    for (int c = 1; c <= 13; ++c) {
        const int i = e.current.columns + c;
        const TileRect r = tileRect(e.current, i);
        ASSERT_EQ(r.pw, kPooledTileSide);
        ASSERT_EQ(r.ph, kPooledTileSide);
        e.current.tiles[size_t(i)] = makeTexture(4, 4);  // storage size does not matter to the rule
        full.push_back(e.current.tiles[size_t(i)]);
    }
    const GLuint edge = e.current.tiles[0] = makeTexture(4, 4);  // 2049 x 2049: never pooled
    e.current.valid = true;

    cache_->releasePageTextures(e);
    EXPECT_FALSE(e.current.hasTiles());
    EXPECT_FALSE(e.current.valid);
    EXPECT_EQ(cache_->poolSize(), kPoolCapacity);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(isTexture(full[size_t(i)])) << "pooled tile " << i;
    EXPECT_FALSE(isTexture(full[12])) << "the thirteenth full tile is deleted";
    EXPECT_FALSE(isTexture(edge));

    // Texture memory is counted with the pool: twelve spares alone exceed 192 MiB, so the newest
    // goes first, before an off-screen page's detail.
    deliver(detailResult(1, 5, 1000, 1000, {}));
    cache_->takeResults(1, t0_);
    cache_->evictTextures({}, 0, 1920, 1080, t0_);
    EXPECT_EQ(cache_->poolSize(), 11u);
    EXPECT_FALSE(isTexture(full[11]));
    EXPECT_TRUE(isTexture(full[0]));
    EXPECT_TRUE(entry(5).pending.hasTiles());

    cache_->releaseAll();
    EXPECT_EQ(cache_->poolSize(), 0u);
    for (GLuint t : full) EXPECT_FALSE(isTexture(t));
}

TEST_F(TextureCacheTest, PooledTextureIsReusedOnlyHalfASecondAfterItsRelease) {
    PageTextures spare;
    spare.current = geometry(4097, 4097);
    spare.current.tiles.assign(9, 0);
    const GLuint pooled = spare.current.tiles[4] = makeTexture(kPooledTileSide, kPooledTileSide);
    cache_->releasePageTextures(spare);
    const double released = nowSeconds();
    ASSERT_EQ(cache_->poolSize(), 1u);

    setUploadRateEstimate(2e10);  // a pause at this rate allows 128 MiB: the whole detail in one frame
    const std::vector<uint8_t> source = patternPixels(4097, 4097);
    deliver(detailResult(1, 0, 4097, 4097, source));
    frame(1, {0}, 1, released + 0.2, true);
    ASSERT_TRUE(entry(0).current.valid);
    EXPECT_NE(entry(0).current.tiles[4], pooled);
    EXPECT_EQ(cache_->poolSize(), 1u);
    const GLuint firstTile = entry(0).current.tiles[4];

    setUploadRateEstimate(2e10);
    deliver(detailResult(1, 0, 4097, 4097, source, {0.f, 0.f, 1.f, 0.5f}));
    frame(1, {0}, 1, released + 1.0, true);
    ASSERT_TRUE(entry(0).current.valid);
    EXPECT_EQ(entry(0).current.tiles[4], pooled);
    // The replaced detail's full tile took its place in the pool.
    EXPECT_EQ(cache_->poolSize(), 1u);
    EXPECT_TRUE(isTexture(firstTile));

    // The reused storage now holds the picture's middle tile.
    glBindTexture(GL_TEXTURE_2D, pooled);
    std::vector<uint8_t> texels(size_t(kPooledTileSide) * kPooledTileSide * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    for (int y : {0, 1, 1024, 2048, 2049}) {
        const uint8_t* want = source.data() + (size_t(2047 + y) * 4097 + 2047) * 4;
        EXPECT_EQ(std::memcmp(texels.data() + size_t(y) * kPooledTileSide * 4, want, kPooledTileSide * 4), 0)
            << "row " << y;
    }
}

// ---- allocation failure ------------------------------------------------------------------------

long virtualMemorySize() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The driver is made to fail for real: in a child process whose address space is capped a few
// megabytes above what it uses, a 2048 x 2048 tile (16 MiB) cannot be allocated and Mesa reports
// GL_OUT_OF_MEMORY. The pixels are all allocated before the cap.
TEST_F(TextureCacheTest, FailedTileAllocationDropsTheDetailAndLowersTheLargestSide) {
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve address space that a cap would break";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [this] {
        struct Case {
            int before, after;
        } cases[] = {{32768, 16384}, {8194, 4097}, {4098, 2049}, {4097, 2048}, {2048, 2048}};
        std::vector<std::vector<uint8_t>> pixels;
        for (size_t i = 0; i < std::size(cases); ++i) pixels.push_back(patternPixels(2048, 2048));
        // A small detail that still fits shows the cap leaves ordinary work alone.
        deliver(detailResult(1, 9, 16, 16, patternPixels(16, 16)));
        cache_->takeResults(1, 1.0);
        // Freed pixels give address space back, so the cap follows the usage before each frame.
        auto capAddressSpace = [] {
            const rlimit cap{rlim_t(virtualMemorySize()) + 8 * 1024 * 1024, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
        };
        capAddressSpace();
        bool ok = true;
        auto check = [&](bool condition, const char* what) {
            if (!condition) std::fprintf(stderr, "failed: %s\n", what);
            ok = ok && condition;
        };
        cache_->uploadTiles({9}, 1, 1.0, false, maxDetailSide_);
        check(entry(9).current.valid, "small detail uploaded");
        for (size_t i = 0; i < std::size(cases); ++i) {
            maxDetailSide_ = cases[i].before;
            deliver(detailResult(1, 0, 2048, 2048, std::move(pixels[i])));
            const double now = 10.0 + double(i);
            cache_->takeResults(1, now);
            capAddressSpace();
            cache_->uploadTiles({0}, 1, now, false, maxDetailSide_);
            const PageTextures& e = entry(0);
            check(maxDetailSide_ == cases[i].after, "largest side lowered");
            check(!e.pending.hasTiles() && !e.current.valid, "detail dropped");
            check(e.pixels.empty(), "pixels freed");
            check(e.failures == 1, "failure counted");
            check(e.retryAt == now + 2.0, "retry after 2 s");
            check(cache_->poolSize() == 0, "nothing pooled");
            check(qhost::GlContext::drainErrors() == 0, "error consumed");
        }
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// ---- eviction ----------------------------------------------------------------------------------

// Eviction counts the sets' sizes; pending sets straight from takeResults carry that size
// without holding any pixels here.
TEST_F(TextureCacheTest, EvictionTakesOffScreenDetailsFirstThenNeighboursFromTheBack) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<int> pages;
        std::vector<int> shown;
        int onScreen;
        std::set<int> kept;
    } cases[] = {
        // 5 x 41943040 bytes against 201326592: one off-screen detail is enough, the least
        // recently drawn of pages 2, 3 and 4.
        {"off screen", 2560, 4096, {0, 1, 2, 3, 4}, {0, 1}, 1, {0, 1, 2, 4}},
        // 4 x 67174400: the off-screen page goes, then neighbours from the back of the list.
        {"one neighbour", 4096, 4100, {0, 1, 2, 3}, {0, 2, 1}, 1, {0, 2}},
        // 5 x 67174400: page 4 is on screen even where it repeats past the on-screen count.
        {"on screen kept", 4096, 4100, {0, 1, 2, 3, 4}, {0, 4, 2, 1, 4}, 2, {0, 4}},
    };
    const double drawn[] = {9.9, 9.8, 9.5, 9.3, 9.4};  // page 3 least recently drawn, all within a second
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache_->releaseAll();
        for (int page : c.pages) deliver(detailResult(1, page, c.w, c.h, {}));
        cache_->takeResults(1, 9.5);
        for (int page : c.pages) cache_->lookupPageTextures(page, placementWith(page, {}), drawn[page], false, 1);
        cache_->evictTextures(c.shown, c.onScreen, 1920, 1080, 10.0);
        for (int page : c.pages) {
            const PageTextures* e = cache_->findPageTextures(page);
            if (c.kept.count(page)) {
                ASSERT_NE(e, nullptr) << "page " << page;
                EXPECT_TRUE(e->pending.hasTiles()) << "page " << page;
            } else if (e) {
                EXPECT_FALSE(e->pending.hasTiles()) << "page " << page;
            }
        }
        // An emptied entry that is not shown is erased.
        EXPECT_EQ(cache_->findPageTextures(3), nullptr);
    }
    // A larger output raises the budget: 7680 x 4320 holds all five.
    cache_->releaseAll();
    for (int page = 0; page < 5; ++page) deliver(detailResult(1, page, 4096, 4100, {}));
    cache_->takeResults(1, 9.5);
    cache_->evictTextures({}, 0, 7680, 4320, 10.0);
    for (int page = 0; page < 5; ++page) EXPECT_TRUE(entry(page).pending.hasTiles());
}

// What the frame no longer asks a detail for (a page left, a page ahead shown from its preview
// alone) keeps its detail for a second after it was last drawn or wanted, then keeps its preview
// only; a page on screen keeps its detail whatever the look-ahead says.
TEST_F(TextureCacheTest, DetailsNoLongerAskedForGoAfterASecond) {
    const double t = 30.0;
    for (int page = 0; page < 4; ++page) {
        deliver(previewResult(1, page));
        deliver(detailResult(1, page, 64, 64, {}));
    }
    cache_->takeResults(1, t);
    auto held = [&](int page) { return entry(page).pending.hasTiles() || entry(page).current.hasTiles(); };
    // Page 0 on screen, 1 ahead with its detail, 2 ahead from its preview, 3 not asked for.
    const std::vector<int> shown{0, 1, 2};
    cache_->evictTextures(shown, 1, 1920, 1080, t + 0.9, {2});
    for (int page = 0; page < 4; ++page) EXPECT_TRUE(held(page)) << "page " << page << " within the second";
    cache_->evictTextures(shown, 1, 1920, 1080, t + 1.5, {2, 0});
    EXPECT_TRUE(held(0)) << "on screen";
    EXPECT_TRUE(held(1));
    EXPECT_FALSE(held(2));
    EXPECT_FALSE(held(3));
    EXPECT_NE(entry(2).preview, 0u);
    EXPECT_NE(entry(3).preview, 0u);
    // Page 1 left: its detail stays a second after it was last wanted, or drawn.
    cache_->lookupPageTextures(1, placementWith(1, {}), t + 2.0, false, 1);
    cache_->evictTextures({0}, 1, 1920, 1080, t + 2.8);
    EXPECT_TRUE(held(1));
    cache_->evictTextures({0}, 1, 1920, 1080, t + 3.1);
    EXPECT_FALSE(held(1));
    EXPECT_TRUE(held(0));
}

TEST_F(TextureCacheTest, EvictionReleasesUploadedTilesOfOffScreenPages) {
    setUploadRateEstimate(2e10);
    deliver(detailResult(1, 0, 4097, 4097, patternPixels(4097, 4097)));
    frame(1, {0}, 1, t0_, true);
    ASSERT_TRUE(entry(0).current.valid);
    const std::vector<GLuint> tiles = entry(0).current.tiles;
    // Now off screen, with a 192 MiB budget exceeded by other pages' details.
    for (int page = 1; page <= 3; ++page) deliver(detailResult(1, page, 4096, 4096, {}));
    cache_->takeResults(1, t0_ + 1.0);
    cache_->evictTextures({1, 2, 3}, 3, 1920, 1080, t0_ + 1.0);
    EXPECT_EQ(cache_->findPageTextures(0), nullptr) << "no preview, no tiles, not shown: erased";
    EXPECT_EQ(cache_->poolSize(), 1u);  // its one interior tile
    int alive = 0;
    for (GLuint t : tiles) alive += isTexture(t) ? 1 : 0;
    EXPECT_EQ(alive, 1);
    for (int page = 1; page <= 3; ++page) EXPECT_TRUE(entry(page).pending.hasTiles());
}

TEST_F(TextureCacheTest, AtMost240PreviewsStayTheLeastRecentlyDrawnGo) {
    // Page p was last drawn at 1 + (7p mod 300): a shuffled but known order.
    auto drawnAt = [](int page) { return 1.0 + double(page * 7 % 300); };
    for (int page = 0; page < 300; ++page) deliver(previewResult(1, page));
    cache_->takeResults(1, 0.5);
    std::vector<GLuint> names(300);
    for (int page = 0; page < 300; ++page) {
        cache_->lookupPageTextures(page, placementWith(page, {}), drawnAt(page), false, 1);
        names[size_t(page)] = entry(page).preview;
    }
    // Page 0, the least recently drawn, is shown and keeps its preview.
    cache_->evictTextures({0}, 1, 1920, 1080, 400.0);
    EXPECT_EQ(cache_->entries().size(), 240u);
    for (int page = 0; page < 300; ++page) {
        const bool kept = page == 0 || drawnAt(page) > 61.0;
        EXPECT_EQ(cache_->findPageTextures(page) != nullptr, kept) << "page " << page;
        EXPECT_EQ(isTexture(names[size_t(page)]), kept) << "page " << page;
    }
}

TEST_F(TextureCacheTest, EntriesWaitingForARetryOrShownAreNotErased) {
    deliver(failedResult(1, 0));
    deliver(failedResult(1, 1));
    deliver(failedResult(1, 2));
    cache_->takeResults(1, 10.0);  // retry at 10.5
    cache_->evictTextures({2}, 1, 1920, 1080, 10.2);
    EXPECT_NE(cache_->findPageTextures(0), nullptr);
    cache_->evictTextures({2}, 1, 1920, 1080, 10.6);
    EXPECT_EQ(cache_->findPageTextures(0), nullptr);
    EXPECT_EQ(cache_->findPageTextures(1), nullptr);
    EXPECT_NE(cache_->findPageTextures(2), nullptr);
}

// ---- document changes --------------------------------------------------------------------------

TEST_F(TextureCacheTest, RekeyMovesEntriesToTheirNewPagesAndDropsPagesThatLeft) {
    deliver(previewResult(1, 0));
    deliver(detailResult(1, 0, 32, 32, patternPixels(32, 32)));
    deliver(previewResult(1, 1));
    deliver(detailResult(1, 2, 20000, 4, patternPixels(20000, 4)));  // ten tiles: still pending
    deliver(previewResult(1, 5));
    frame(1, {0}, 1, t0_);
    cache_->lookupPageTextures(0, placementWith(0, {}), t0_ + 0.5, false, 1);
    deliver(failedResult(1, 2));
    cache_->takeResults(1, t0_);
    ASSERT_TRUE(entry(0).current.valid);
    ASSERT_TRUE(entry(2).pending.hasTiles());
    const GLuint preview0 = entry(0).preview, preview1 = entry(1).preview, preview5 = entry(5).preview;
    const GLuint tile0 = entry(0).current.tiles[0];

    // Old 0 -> 2, old 1 left, old 2 -> 0; old 5 is beyond the list, so it left as well.
    cache_->rekeyPages({2, -1, 0}, 7);
    EXPECT_EQ(cache_->entries().size(), 2u);
    const PageTextures& moved = entry(2);
    EXPECT_EQ(moved.page, 2);
    EXPECT_EQ(moved.preview, preview0);
    EXPECT_EQ(moved.current.tiles[0], tile0);
    EXPECT_DOUBLE_EQ(moved.lastDrawn, t0_ + 0.5);
    for (const RenderRequest* key : {&moved.previewKey, &moved.current.key}) {
        EXPECT_EQ(key->generation, 7);
        EXPECT_EQ(key->page, 2);
    }
    auto d = cache_->lookupPageTextures(2, placementWith(2, {}), t0_ + 1.0, false, 7);
    ASSERT_TRUE(d);
    EXPECT_NE(d->detail, nullptr);

    const PageTextures& other = entry(0);
    EXPECT_EQ(other.pending.key.generation, 7);
    EXPECT_EQ(other.pending.key.page, 0);
    EXPECT_EQ(other.pixels.size(), 20000u * 4 * 4);
    EXPECT_EQ(other.failures, 1);
    EXPECT_EQ(slot_->heldDetailBytes.load(), 20000 * 4 * 4);
    EXPECT_FALSE(isTexture(preview1));
    EXPECT_FALSE(isTexture(preview5));
    EXPECT_TRUE(isTexture(preview0));

    // The moved pending detail finishes under its new key and page.
    for (int i = 0; i < 5 && !entry(0).current.valid; ++i) frame(7, {0}, 1, t0_ + 1.0 + i);
    EXPECT_TRUE(entry(0).current.valid);
    EXPECT_EQ(entry(0).current.key.generation, 7);
}

TEST_F(TextureCacheTest, ReleasingEverythingKeepsThePoolUntilTheContextGoes) {
    PageTextures spare;
    spare.current = geometry(4097, 4097);
    spare.current.tiles.assign(9, 0);
    const GLuint pooled = spare.current.tiles[4] = makeTexture(4, 4);
    cache_->releasePageTextures(spare);

    deliver(previewResult(1, 0));
    deliver(detailResult(1, 1, 16, 16, patternPixels(16, 16)));
    deliver(detailResult(1, 2, 16, 16, patternPixels(16, 16)));
    frame(1, {1}, 1, t0_);
    const GLuint preview = entry(0).preview, tile = entry(1).current.tiles[0];
    EXPECT_GT(slot_->heldDetailBytes.load(), 0);

    cache_->releaseAllPageTextures();
    EXPECT_TRUE(cache_->entries().empty());
    EXPECT_EQ(slot_->heldDetailBytes.load(), 0);
    EXPECT_FALSE(isTexture(preview));
    EXPECT_FALSE(isTexture(tile));
    EXPECT_EQ(cache_->poolSize(), 1u);
    EXPECT_TRUE(isTexture(pooled));

    cache_->releaseAll();
    EXPECT_EQ(cache_->poolSize(), 0u);
    EXPECT_FALSE(isTexture(pooled));
}

}  // namespace
