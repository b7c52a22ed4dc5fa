// Page drawing on a real driver: one view's pages, shadows and backgrounds read back as pixels.
#include "draw_test_support.h"

using namespace quirra;
using namespace quirra::testing_support;

namespace {

// The fixture offers two routes to a frame. drawPages runs the page pass alone, so coverage()
// measures the pages themselves. drawView runs the whole single-view route, in which the
// background and shadow set in look_ also appear.
class PageDrawTest : public DrawTest {
protected:
    Frame drawPages(const std::vector<PagePlacement>& placements, const ViewDraw& view = {}) {
        return frame([&] { drawPageSet(drawContext(), placements, view, kDrawTime); });
    }
    // With an empty placement list this still draws the background, which the colour background
    // test uses to read the plain colour.
    Frame drawView(const std::vector<PagePlacement>& placements, const ViewDraw& view = {}) {
        return frame([&] { drawSingleView(drawContext(), placements, view, kDrawTime); });
    }
};

TEST_F(PageDrawTest, PageLandsAtItsPlacementTurnedAndCropped) {
    output(100, 80);
    // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
    feed(0, 0, picture(20, 20, true, [](int x, int y) { return y < 10 ? (x < 10 ? kRed : kGreen) : (x < 10 ? kBlue : kWhite); }));
    load();

    // The view scales about the centre of the output and then moves. On 100 x 80 the page's left
    // edge at 10 lands at 50 + (10 - 50) * 0.5 + 5 = 35, and its top at 20 lands at 40 + (20 - 40)
    // * 0.5 - 3 = 27.
    ViewDraw scaled;
    scaled.sx = scaled.sy = 0.5f;
    scaled.ox = 5.f;
    scaled.oy = -3.f;
    const struct Case {
        const char* what;
        int rotate;
        // The crop is taken from the unrotated page and the result is then turned. The bottom half
        // is blue beside white, so after a clockwise quarter turn blue lies above white.
        Crop4 crop;
        ViewDraw view;
        // Left, top, right, bottom, with the last two exclusive: a 40 x 30 placement at (10, 20)
        // gives {10, 20, 50, 50}.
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
        // Samples are taken at a quarter and three quarters of the box, the middle of each
        // quadrant, where filtering at the colour borders does not reach. For the box 10 .. 50
        // that is x = 20 and x = 40.
        const int xs[2] = {c.box[0] + w / 4, c.box[0] + 3 * w / 4};
        const int ys[2] = {c.box[1] + h / 4, c.box[1] + 3 * h / 4};
        // q % 2 picks the column and q / 2 the row, which matches the order in which the quadrants
        // are listed.
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(f.at(xs[q % 2], ys[q / 2]), c.quadrants[q], 1)) << "quadrant " << q;
    }
}

TEST_F(PageDrawTest, PaperModesTurnKnownColoursIntoTheirDocumentedValues) {
    output(50, 10);
    // Grey and pink are neither pure nor extreme, so they show the arithmetic of a mode. For
    // "Remove White" the smallest channel is taken off all three and alpha is 255 less that
    // channel: pink (255, 191, 191) becomes (64, 0, 0) with alpha 64, already premultiplied.
    const Rgba grey{128, 128, 128, 255}, pink{255, 191, 191, 255};
    const Rgba stripes[5] = {kWhite, kRed, kBlack, grey, pink};
    feed(0, 0, picture(50, 10, false, [&](int x, int) { return stripes[x / 10]; }));
    load();
    const struct Case {
        const char* what;
        int paper;
        // The "Dark Mode" values come from adding 255 - 2L to each channel and clamping, with L
        // the weighted luminance. Pink has L of about 210, so about 165 is taken off: 255 becomes
        // 90 and 191 becomes 26. Red has L of about 76, so its empty channels rise to 103 while
        // red stays clamped at 255.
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
        // The placement has the size of the picture, so each stripe keeps its ten columns and the
        // sample at 10 * i + 5 sits in the stripe's middle.
        const Frame f = drawPages({placement(0, 0, 0, 50, 10)});
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(near(f.at(10 * i + 5, 5), c.expected[i], 1)) << "stripe " << i;
    }
}

TEST_F(PageDrawTest, CornersRoundByTwelvePercentOfTheDrawnShorterSide) {
    output(500, 700);
    feed(0, 0, solid(40, 60, kWhite));
    load();
    // Scaling by half about the centre (250, 350) of the output moves the page's corner from (50,
    // 50) to (150, 200) and leaves 200 x 300 on screen.
    ViewDraw half;
    half.sx = half.sy = 0.5f;
    const struct Case {
        const char* what;
        float corners;
        ViewDraw view;
        // The radius is 0.12 times the shorter drawn side times the corners value: 400 * 0.12 =
        // 48. Halving either the view's scale or the value gives 24, so the radius follows the
        // size on screen and not the size of the placement.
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
            // Bit 0 of the corner number selects the right side and bit 1 the bottom, so one set
            // of checks serves all four corners.
            const float sx = (corner & 1) ? -1.f : 1.f, sy = (corner & 2) ? -1.f : 1.f;
            const float cx = (corner & 1) ? c.x0 + c.w : c.x0, cy = (corner & 2) ? c.y0 + c.h : c.y0;
            // Takes distances into the page from the current corner. Half a pixel in from the
            // right edge at 450 is 449.5, which floors to column 449, the last one of the page;
            // whole numbers would be off by one on the mirrored sides.
            auto px = [&](float along, float down) {
                return f.alpha(static_cast<int>(std::floor(cx + sx * along)),
                               static_cast<int>(std::floor(cy + sy * down)));
            };
            SCOPED_TRACE(corner);
            // This is the distance on each axis from the arc's centre to the point where the arc
            // crosses the diagonal. With radius 48 it is about 33.9, so the arc passes about 14.1
            // pixels in from the corner on both axes.
            const float d = c.radius / std::sqrt(2.f);  // along the diagonal from the arc's centre
            EXPECT_EQ(px(0.5f, 0.5f), 0);                                          // the box's corner
            EXPECT_EQ(px(c.radius + 0.5f, 0.5f), 255);                             // straight edge begins
            EXPECT_EQ(px(0.5f, c.radius + 0.5f), 255);
            // Two pixels inside the arc must be fully opaque and two pixels outside fully clear,
            // which leaves the antialiased rim itself unchecked. For radius 48 the two points lie
            // about 15.5 and 12.6 pixels in from the corner.
            EXPECT_EQ(px(c.radius - d * (c.radius - 2) / c.radius, c.radius - d * (c.radius - 2) / c.radius), 255);
            EXPECT_EQ(px(c.radius - d * (c.radius + 2) / c.radius, c.radius - d * (c.radius + 2) / c.radius), 0);
        }
    }
    // Without rounding, the very first pixel of the page is opaque, so the clear corners above
    // come from the corners value.
    look_.corners = 0.f;
    EXPECT_EQ(drawPages({placement(0, 50, 50, 400, 600)}).alpha(50, 50), 255);
}

TEST_F(PageDrawTest, ShadowFallsBehindThePageMovedDownWithASoftEdge) {
    output(500, 760);
    feed(0, 0, solid(40, 60, kWhite));
    load();
    // Full strength and full corner rounding together, because the shadow takes its corner radius
    // from the page.
    look_.shadow = 1.f;
    look_.corners = 1.f;
    const std::vector<PagePlacement> page{placement(0, 50, 50, 400, 600)};
    // Shadow 1 on a 400 x 600 page: blur 21, moved down 10.8 to y 60.8 .. 660.8, alpha 0.62.
    auto expectedAlpha = [](float distanceOutside) {
        // The falloff is centred on the shadow's edge: full strength 21 pixels inside, half on the
        // edge and nothing 21 pixels outside. Row 660 has its centre at 660.5, 0.3 inside the
        // bottom edge, and so expects an alpha of about 81.
        return 255.f * 0.62f * (1.f - smoothstep(-21.f, 21.f, distanceOutside));
    };

    const Frame alone = frame([&] {
        // This blending fills in behind what is already there: a new colour counts by the
        // transparency still left in the target. Drawing therefore runs front to back, and a
        // direct call of drawShadows needs the state set first. On the empty frame the shadow
        // arrives unchanged.
        glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
        drawShadows(drawContext(), page, ViewDraw{});
    });
    // Far from the edges the alpha is the plain strength, 0.62 * 255 = 158. The shadow is black,
    // so premultiplying leaves the colour at zero.
    EXPECT_TRUE(near(alone.at(250, 360), Rgba{0, 0, 0, 158}, 1));
    // The rows reach well past both ends of the falloff, which runs from 639.8 to 681.8, so the
    // flat parts are checked as well as the slope. Adding 0.5 measures from the centre of the
    // pixel.
    for (int y = 600; y < 720; ++y)
        EXPECT_NEAR(alone.alpha(250, y), expectedAlpha(y + 0.5f - 660.8f), 1.5f) << "bottom edge, row " << y;
    // Above the shadow is outside here, so the subtraction is the other way round from the bottom
    // edge.
    for (int y = 20; y < 120; ++y)
        EXPECT_NEAR(alone.alpha(250, y), expectedAlpha(60.8f - (y + 0.5f)), 1.5f) << "top edge, row " << y;
    // The side edge stays at the page's own x of 50, since the shadow moves down and not sideways.
    for (int x = 0; x < 100; ++x)
        EXPECT_NEAR(alone.alpha(x, 360), expectedAlpha(50.f - (x + 0.5f)), 1.5f) << "left edge, column " << x;
    // The shadow's corners are rounded with the page's radius (48): the box corner is nearly clear.
    EXPECT_LE(alone.alpha(50, 61), 2);

    // With the page: the page stays as it is, the shadow shows below and beside it.
    const Frame both = drawView(page);
    // The page ends at row 650, so this pixel is close to its lower edge with the shadow behind
    // it. The tolerance of zero shows that none of the shadow is blended into the page.
    EXPECT_TRUE(near(both.at(250, 640), kWhite, 0));
    EXPECT_TRUE(near(both.at(250, 360), kWhite, 0));
    // From row 650 on the page is gone and the shadow must be exactly what it was on its own.
    for (int y : {650, 655, 660, 670})
        EXPECT_TRUE(near(both.at(250, y), alone.at(250, y), 0)) << "row " << y;
    // Equality alone would also hold for two empty pixels. At row 655 the falloff gives about 108,
    // so a visible shadow is required too.
    EXPECT_GT(both.alpha(250, 655), 100);
    EXPECT_TRUE(near(both.at(45, 360), alone.at(45, 360), 0));
}

TEST_F(PageDrawTest, ShadowNeedsStrengthWeightAFlatViewAndACacheEntry) {
    output(200, 200);
    feedFailure(1);  // a failed render leaves an entry without textures
    load();
    // The entry has to exist for the "failed render" case to mean something: a shadow depends on
    // the entry, not on its textures. Page 2 is not fed at all and stands for the opposite case.
    ASSERT_NE(cache_->findPageTextures(1), nullptr);
    ViewDraw light, turned, curling;
    // Small but not zero, like the strength of 0.001 in the table, so the cases cover a cut-off
    // near zero and not just zero itself.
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
        // The first check reads the middle of the placement, and the second looks at the whole
        // frame, so a shadow that is skipped may not leave pixels anywhere else either.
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
    // Hue 0 at full saturation and brightness is red. With alpha 0.5 the premultiplied result is
    // (128, 0, 0, 128), where a colour that was not premultiplied would keep red at 255.
    look_.bgHue = 0.f;
    look_.bgSat = 1.f;
    look_.bgBri = 1.f;
    look_.bgAlpha = 0.5f;
    // The page covers x 30 .. 70 and y 30 .. 50, its white half ending at x = 50. The samples at x
    // = 35 and x = 65 therefore fall in the removed and the remaining half.
    const Frame f = drawView({placement(0, 30, 30, 40, 20)});
    const Rgba halfRed{128, 0, 0, 128};
    EXPECT_TRUE(near(f.at(5, 5), halfRed, 1));
    EXPECT_TRUE(near(f.at(99, 79), halfRed, 1));
    EXPECT_TRUE(near(f.at(35, 40), halfRed, 1));  // through the removed white
    EXPECT_TRUE(near(f.at(65, 40), kRed, 0));     // the page over it

    // Hue, saturation and brightness into colour.
    const struct Case {
        // The largest channel is the brightness and the smallest is brightness * (1 - saturation).
        // For 0.5, 0.5, 0.8 that is 0.8 and 0.4, so 204 and 102. Alpha then multiplies all three:
        // at hue 0.25 red is 0.5, and 0.5 * 0.4 * 255 = 51.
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
        // No placements are passed, so the background does not depend on there being a page.
        const Frame g = drawView({});
        EXPECT_TRUE(near(g.at(50, 40), c.expected, 1));
        EXPECT_TRUE(near(g.at(0, 0), c.expected, 1));
    }
    // Background 0 is off, and the colour values left over from the last case must have no effect.
    look_.background = 0;
    EXPECT_TRUE(drawView({}).empty());
}

// blurFillMap is plain arithmetic and needs no driver, hence TEST without the fixture. Its first
// two values are the shares of the turned page's width and height that the output shows. The axis
// that limits the fit shows 0.92 and the other one less.
TEST(BlurFillMap, PageCoversTheOutputEnlargedFurther) {
    const struct Case {
        const char* what;
        float pageW, pageH;
        int rotate, W, H;
        // These are shares along the output's axes, after turning. A 200 x 100 page covering a
        // square shows half as much of its width as of its height, 0.46 and 0.92; turned by 270
        // the two change places. In the last two rows a zero height must still give finite values:
        // an output height of 0 counts as 1, so 0.92 / 10 = 0.092.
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
    // A literal as a check on the table, whose expectations repeat the formula: 0.92 * 0.7067 /
    // 1.7778 is about 0.366.
    EXPECT_NEAR(a4[1], 0.366f, 0.0005f);
}

TEST_F(PageDrawTest, BlurFillDimsThePreviewsAndMixesTheTwoViews) {
    output(64, 48);
    const Rgba orange{200, 100, 40, 255}, blue{0, 60, 220, 255};
    // Single-coloured previews stay the same under any blur, so what the pixels show is the mix
    // and the dimming alone.
    feed(0, 0, solid(8, 8, orange));
    feed(1, 0, solid(8, 8, blue, true));
    feedFailure(2);  // an entry without a preview
    load();
    look_.background = 2;
    // The two pictures are mixed first and the result is dimmed to 0.55. For the blue channel of
    // "both": 40 + (220 - 40) * 0.25 = 85, and 85 * 0.55 rounds to 47. Alpha is always 255, as the
    // fill is opaque.
    auto mixed = [](const Rgba& a, const Rgba& b, float m) {
        Rgba out{};
        for (int ch = 0; ch < 3; ++ch)
            out[ch] = static_cast<int>(std::lround((a[ch] + (b[ch] - a[ch]) * m) * 0.55f));
        out[3] = 255;
        return out;
    };
    // The placements are far smaller than the output and all lie in its corner. The fill takes the
    // page from them but not the rectangle, as the samples across the whole output show.
    const std::vector<PagePlacement> none, first{placement(0, 0, 0, 10, 10)}, second{placement(1, 0, 0, 10, 10)},
        noPreview{placement(2, 0, 0, 10, 10)};
    const struct Case {
        const char* what;
        // The cases hold references to the named vectors above, which have to outlive the table.
        const std::vector<PagePlacement>& a;
        const std::vector<PagePlacement>& b;
        // The mix counts only when both sides have a preview. "only A" with 0.9 still expects pure
        // orange and "only B" with 0 pure blue, so a missing side does not darken the fill.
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
        // With no preview on either side nothing at all is drawn, not even a black fill.
        if (!c.drawn) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        // The edges and the middle in both directions, because the fill has to reach the last row
        // and column.
        for (int y : {0, 24, 47})
            for (int x : {0, 32, 63}) EXPECT_TRUE(near(f.at(x, y), c.expected, 2)) << x << "," << y;
    }
}

TEST_F(PageDrawTest, BlurFillShowsTheTurnedPageAcrossTheWholeOutput) {
    output(192, 108);
    // The fill takes its proportions from the page size, and the 30 x 42 preview has nearly the
    // same ones.
    pageSizes_ = {{595.f, 842.f}};
    // Top half red, bottom half blue; turned 90 clockwise the top lies on the right.
    feed(0, 0, picture(30, 42, false, [](int, int y) { return y < 21 ? kRed : kBlue; }));
    load();
    look_.background = 2;
    const std::vector<PagePlacement> page{placement(0, 70, 10, 50, 80)};
    const struct Case {
        int rotate;
        // A turn of 270 puts the top of the page on the left, so the corners match the upright
        // case for another reason: there red lies above blue, here red lies left of blue.
        Rgba topLeft, bottomRight;
    } cases[] = {{0, kRed, kBlue}, {1, kBlue, kRed}, {3, kRed, kBlue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        look_.rotate = c.rotate;
        const Frame f = frame([&] {
            glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
            drawBackground(drawContext(), page, page, 0.f);
        });
        // Integer arithmetic for the dimming to 0.55: 255 * 55 / 100 = 140. The comparison allows
        // 2 for rounding in the shader and the blur.
        auto dim = [](Rgba c) { return Rgba{c[0] * 55 / 100, c[1] * 55 / 100, c[2] * 55 / 100, 255}; };
        // Two pixels in from opposite corners, the samples are far from the border between red and
        // blue, where the blur mixes them.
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
        // Each case states which detail pixel belongs at an output pixel, with one detail pixel
        // for each output pixel. In "cropped" the 3000 columns are three quarters of the page, so
        // the whole page is 4000 wide. The placement starts at column 2000 and the detail at
        // column 1000, hence X + 1000.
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
        // The cases share page 0, so the textures of the case before have to go first; otherwise
        // its detail could stand in for the new one.
        cache_->releaseAllPageTextures();
        feed(0, 1, picture(c.detailW, c.detailH, c.bgra, pattern), c.detailCrop);
        load();
        const PageTextures* entry = cache_->findPageTextures(0);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->current.valid);
        // Four tiles make sure that a seam runs through the picture in both directions. If the
        // detail fitted into one texture, the test would pass without checking anything about
        // seams.
        ASSERT_EQ(entry->current.tiles.size(), 4u);
        // Without a preview, a gap between tiles stays clear and fails the comparison instead of
        // being filled from behind.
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
                // Every pixel is compared, since a seam may be a single column wide. The tolerance
                // of 2 leaves room for filtering, but not for a neighbouring tile's pixel that is
                // clearly different.
                for (int ch = 0; ch < 4; ++ch) same = same && std::abs(got[ch] - expected[ch]) <= 2;
                // All mismatches are counted but only five are reported, because a shifted tile
                // would otherwise print up to millions of lines.
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << X << "," << Y << ": " << near(got, expected, 2).message();
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PageDrawTest, DetailShowsWhereItReachesWhenItsPaperMatches) {
    output(40, 30);
    // The preview is red and the detail green, so the colour in the middle tells which of the two
    // was drawn. The second argument of feed selects between them.
    feed(0, 0, solid(8, 6, kRed));                 // preview
    feed(0, 1, solid(40, 30, kGreen, true), {});   // detail of the whole page, opaque paper
    load();
    ASSERT_TRUE(cache_->findPageTextures(0)->current.valid);
    ViewDraw blurred, halfBlurred;
    // Blur moves the view from the detail to the preview: 1 shows the preview alone, and 0.5 an
    // even mix, (128, 128, 0).
    blurred.blur = 1.f;
    halfBlurred.blur = 0.5f;
    const struct Case {
        const char* what;
        // The detail was rendered for the whole page, so a placement crop inside it can still use
        // it, and a difference as small as 0.00005 must not make the view drop to the preview.
        Crop4 crop;
        int paper;
        ViewDraw view;
        Rgba expected;
    } cases[] = {
        {"matching crop", {}, 0, {}, kGreen},
        {"crop within the detail's", {0.1f, 0.f, 1.f, 1.f}, 0, {}, kGreen},
        {"crop changed a hair", {0.f, 0.f, 1.f, 0.99995f}, 0, {}, kGreen},
        {"transparent paper wants another detail", {}, 1, {}, kRed},
        {"blurred view shows the preview", {}, 0, blurred, kRed},
        {"half blurred", {}, 0, halfBlurred, Rgba{128, 128, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changing the paper does not render anything anew here. The detail remains the one for
        // opaque paper, so with paper 1 the preview takes its place.
        look_.paper = c.paper;
        const Frame f = drawPages({placement(0, 0, 0, 40, 30, c.crop)}, c.view);
        EXPECT_TRUE(near(f.at(20, 15), c.expected, 1));
        // Whichever source is used, the placement stays completely covered.
        EXPECT_EQ(f.coverage(), (std::array<int, 4>{0, 0, 40, 30}));
    }
}

// A detail of part of the page (what the output shows of a zoomed page) is drawn where it
// reaches, pixel for pixel; the preview fills the rest of the page, every pixel exactly once.
TEST_F(PageDrawTest, DetailOfPartOfThePageIsFramedByThePreview) {
    output(80, 60);
    feed(0, 0, solid(8, 6, kRed));
    // The detail has the size its region takes up in the output: 0.35 * 80 = 28 by 0.4 * 60 = 24.
    // It begins at (20, 15), so unrotated it is drawn without scaling and can be compared exactly.
    const int dw = 28, dh = 24;  // page region 0.25 .. 0.6 x 0.25 .. 0.65 of an 80 x 60 page
    feed(0, 1, picture(dw, dh, false, [](int x, int y) { return pattern(x, y); }), {0.25f, 0.25f, 0.6f, 0.65f});
    load();
    for (int rotate : {0, 1}) {
        SCOPED_TRACE(rotate);
        look_.rotate = rotate;
        const Frame f = drawPages({placement(0, 0, 0, 80, 60)});
        EXPECT_EQ(f.coverage(), (std::array<int, 4>{0, 0, 80, 60}));
        int wrong = 0;
        for (int Y = 0; Y < 60; ++Y)
            for (int X = 0; X < 80; ++X) {
                // The display pixel in the unrotated page's pixels (80 x 60 either way here).
                const float u = rotate ? (Y + 0.5f) / 60.f : (X + 0.5f) / 80.f;
                // Undoes the clockwise turn: moving right in the output moves up the page, and
                // moving down moves right. Output pixel (0, 0) has v close to 1 and so belongs to
                // the page's bottom left.
                const float v = rotate ? 1.f - (X + 0.5f) / 80.f : (Y + 0.5f) / 60.f;
                const int px = static_cast<int>(u * 80.f), py = static_cast<int>(v * 60.f);
                const bool inDetail = px >= 20 && px < 48 && py >= 15 && py < 39;
                // Outside the detail the expected colour is plain red. A gap between the detail
                // and its frame would read as clear and an overlap as red inside the detail, and
                // both fail here.
                const Rgba expected = inDetail && rotate == 0 ? pattern(px - 20, py - 15) : kRed;
                const Rgba got = f.at(X, Y);
                // Turned, the page's 80 columns are spread over 60 rows, so the detail is
                // resampled and the pattern no longer matches pixel for pixel.
                if (rotate == 1 && inDetail) continue;  // rotated: only the frame is checked
                bool same = true;
                for (int ch = 0; ch < 4; ++ch) same = same && std::abs(got[ch] - expected[ch]) <= 2;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << X << "," << Y << ": " << near(got, expected, 2).message();
            }
        EXPECT_EQ(wrong, 0);
    }
    // The loop leaves a quarter turn behind, and look_ carries it over to the next draw.
    look_.rotate = 0;
    // A placement the detail does not reach: the preview alone.
    const Frame f = drawPages({placement(0, 0, 0, 80, 60, {0.7f, 0.7f, 1.f, 1.f})});
    // The detail ends at 0.6 and 0.65, and this crop starts at 0.7 in both directions.
    EXPECT_TRUE(near(f.at(40, 30), kRed, 1));
}

}  // namespace

namespace {

TEST_F(PageDrawTest, SpecialisedProgramsDrawWhatTheFullProgramsDraw) {
    // A specialised program that is zero would make the comparison below pit the full program
    // against itself, so all of them have to exist first.
    for (const PageVariant v : {PageVariant::kFlat, PageVariant::kPlain, PageVariant::kWipe, PageVariant::kPreviewMix})
        ASSERT_NE(gl_.pageVariants[static_cast<size_t>(v)], 0u);
    ASSERT_NE(gl_.singleBlurProgram, 0u);
    GlResources full = gl_;  // the same objects, with the specialisations left out
    // With these names at zero, drawing has to fall back to the full programs, which makes this
    // set the reference.
    full.pageVariants = {};
    full.singleBlurProgram = 0;

    output(160, 120);
    pageSizes_ = {{595.f, 842.f}, {842.f, 595.f}};
    feed(0, 0, picture(30, 42, false, pattern));
    feed(0, 1, picture(90, 120, true, pattern));
    feed(1, 0, picture(42, 30, false, [](int x, int y) { return pattern(y, x); }));
    load();
    // Each of these views changes one thing, so a failing case points to the feature whose
    // specialised program differs.
    ViewDraw halfWeight, blurred, wipeIn, wipeOut, turned;
    halfWeight.weight = 0.5f;
    blurred.blur = 0.3f;
    wipeIn.wipeMode = 1;
    wipeOut.wipeMode = 2;
    turned.angle = 0.6f;
    const struct Case {
        const char* what;
        int paper, rotate, background;
        float corners;
        ViewDraw view;
    } cases[] = {
        {"White", 0, 0, 0, 0.f, {}},          {"Transparent", 1, 0, 0, 0.f, {}},
        {"Remove White", 2, 0, 0, 0.f, {}},   {"Dark Mode", 3, 0, 0, 0.f, {}},
        {"corners", 0, 0, 0, 1.f, {}},        {"half weight", 0, 0, 0, 0.f, halfWeight},
        {"preview mixed in", 0, 0, 0, 0.f, blurred},
        {"turned 90", 0, 1, 0, 0.f, {}},      {"turned 270 in dark mode", 3, 3, 0, 0.5f, {}},
        {"wipe, incoming", 2, 0, 0, 0.f, wipeIn}, {"wipe, outgoing", 0, 2, 0, 0.f, wipeOut},
        {"flipping", 0, 0, 0, 0.f, turned},   {"blur fill", 0, 0, 2, 0.f, {}},
        {"blur fill turned", 0, 1, 2, 0.f, {}},
    };
    const std::vector<PagePlacement> page{placement(0, 20, 10, 90, 100)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look_.paper = c.paper;
        look_.rotate = c.rotate;
        look_.background = c.background;
        look_.corners = c.corners;
        auto draw = [&](const GlResources& gl) {
            return frame([&] {
                // The wipe is set inside the frame and on the set of programs about to draw, so
                // both sides of the comparison work with the same wipe.
                setPageWipe(gl, {0.6f, 0.8f, 70.f, 20.f});
                drawSingleView(PageDrawContext{gl, *cache_, look_}, page, c.view, kDrawTime);
            });
        };
        const Frame specialised = draw(gl_), reference = draw(full);
        // Two empty frames would also be the same, so the reference has to show something.
        EXPECT_FALSE(reference.empty());
        // An exact comparison without tolerance: which program is chosen must not be visible, for
        // example as a jump when a transition begins and the choice changes.
        EXPECT_TRUE(specialised.sameAs(reference));
    }
    // "Blur Fill" mixing two pictures uses the full program; at either end of the mix one side.
    look_.background = 2;
    const std::vector<PagePlacement> other{placement(1, 20, 10, 100, 70)};
    for (const float mix : {0.f, 1.f}) {
        SCOPED_TRACE(mix);
        auto draw = [&](const GlResources& gl) {
            return frame([&] {
                // drawBackground is called directly here, so the front-to-back blending has to be
                // set by the test.
                glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
                drawBackground(PageDrawContext{gl, *cache_, look_}, page, other, mix);
            });
        };
        EXPECT_TRUE(draw(gl_).sameAs(draw(full)));
    }
    // Each draw takes the cheapest program that shows it.
    const struct {
        bool curl;
        int wipe, paper;
        float mix, radius;
        PageVariant variant;
    } choices[] = {
        {false, 0, 1, 0.f, 0.f, PageVariant::kPlain},      {true, 0, 0, 0.f, 0.f, PageVariant::kFull},
        {false, 1, 0, 0.f, 0.f, PageVariant::kWipe},       {false, 0, 0, 0.1f, 0.f, PageVariant::kPreviewMix},
        {false, 2, 0, 0.5f, 0.f, PageVariant::kFlat},      {false, 0, 2, 0.f, 0.f, PageVariant::kFlat},
        {false, 0, 0, 0.f, 3.f, PageVariant::kFlat},
    };
    for (const auto& c : choices)
        EXPECT_EQ(pageVariantFor(c.curl, c.wipe, c.paper, c.mix, c.radius), c.variant);
}

}  // namespace

namespace {

TEST_F(PageDrawTest, StillBlurFillIsDrawnOnceAndReusedWithinThreeLevels) {
    output(192, 108);
    pageSizes_ = {{595.f, 842.f}, {595.f, 842.f}};
    feed(0, 0, picture(30, 42, false, pattern));
    feed(1, 0, solid(30, 42, kBlue));
    load();
    look_.background = 2;
    const std::vector<PagePlacement> page{placement(0, 70, 10, 50, 80)}, other{placement(1, 70, 10, 50, 80)};
    BackgroundCache background;
    // The fourth member is what turns caching on. The contexts built elsewhere with three members
    // leave it out.
    PageDrawContext cached{gl_, *cache_, look_, &background};

    const Frame direct = drawView(page);
    // The first frame fills the cache and the second reuses it. Both are compared with the direct
    // drawing, so neither storing the picture nor showing it again may change it visibly.
    const Frame first = frame([&] { drawSingleView(cached, page, {}, kDrawTime); });
    ASSERT_TRUE(background.holdsPicture());
    const Frame again = frame([&] { drawSingleView(cached, page, {}, kDrawTime); });
    int worst = 0;
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x)
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max({worst, std::abs(first.at(x, y)[ch] - direct.at(x, y)[ch]),
                                  std::abs(again.at(x, y)[ch] - direct.at(x, y)[ch])});
    EXPECT_LE(worst, 3);
    // This point is inside the placement, which spans x 70 .. 120 and y 10 .. 90. Going through
    // the cache may shift the fill a little, but never the page.
    EXPECT_TRUE(near(again.at(95, 50), direct.at(95, 50), 0));  // the page itself, over it

    // What the picture depends on: each change draws it anew, the same key does not.
    int drawn = 0;
    // Stands in for the drawing of the picture. It draws nothing and only records that the cache
    // asked for it.
    const auto count = [&] { ++drawn; };
    const BackgroundCache::Key base = {0, kGeneration, 30, 42, 5, {0.92f, 0.3f, 0.f, 0.f}, 0, 192, 108};
    auto changed = [&](const std::function<void(BackgroundCache::Key&)>& change) {
        // Every key starts from base again, so a case differs from base in one field; what it is
        // compared with in the cache is the key of the case before it.
        BackgroundCache::Key k = base;
        change(k);
        return k;
    };
    // The order of the cases matters, because the cache holds one picture. "back" has to draw anew
    // although base was drawn before, as "another page" has replaced it, and "same again" repeats
    // the key just above it.
    const struct Case {
        const char* what;
        BackgroundCache::Key key;
        bool drawsAnew;
    } cases[] = {
        {"first", base, true},
        {"same", base, false},
        {"another page", changed([](auto& k) { k.page = 1; }), true},
        {"back", base, true},
        {"turned", changed([](auto& k) { k.rotate = 1; }), true},
        {"output resized", changed([](auto& k) { k.W = 100; }), true},
        {"a new document", changed([](auto& k) { k.generation += 1; }), true},
        {"a sharper preview", changed([](auto& k) { k.previewWidth = 60; }), true},
        {"same again", changed([](auto& k) { k.previewWidth = 60; }), false},
    };
    BackgroundCache counting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = drawn;
        // The ASSERT leaves only the lambda, not the test, so the count below is still checked
        // after a failure.
        frame([&] { ASSERT_TRUE(counting.draw(gl_, c.key, count)); });
        EXPECT_EQ(drawn - before, c.drawsAnew ? 1 : 0);
    }
    counting.release();

    // A transition's mix of two pictures is drawn directly and leaves the cache alone.
    background.invalidate();
    // The picture was dropped just before, so if the mix were stored, holdsPicture() would turn
    // true.
    frame([&] { drawBackground(cached, page, other, 0.5f); });
    EXPECT_FALSE(background.holdsPicture());
    background.release();
}

TEST_F(PageDrawTest, DrawingTheBackgroundCacheRestoresTheHostsFramebuffers) {
    output(64, 48);
    GLuint framebuffers[2] = {0, 0}, textures[2] = {0, 0};
    glGenFramebuffers(2, framebuffers);
    glGenTextures(2, textures);
    // Each framebuffer gets its own texture as colour attachment, so both are complete and can
    // really be drawn to and read from.
    for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
    }
    // A host that draws into one framebuffer and reads from another, with its own viewport.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
    // The draw and read bindings are deliberately different. Code that saves just one of them and
    // restores it through GL_FRAMEBUFFER, which sets both, would go unnoticed if they were equal.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    // Neither the origin nor the size matches the 64 x 48 of the key, so a viewport left over from
    // drawing the cache is told apart from the host's.
    glViewport(3, 4, 50, 40);
    BackgroundCache background;
    const BackgroundCache::Key key{0, kGeneration, 8, 8, 1, {1.f, 1.f, 0.f, 0.f}, 0, 64, 48};
    EXPECT_TRUE(background.draw(gl_, key, [] { glClear(GL_COLOR_BUFFER_BIT); }));
    // The starting zeros match none of the expected values, so a query that writes nothing fails
    // the checks as well.
    GLint drawBinding = 0, readBinding = 0, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(drawBinding), framebuffers[0]);
    EXPECT_EQ(static_cast<GLuint>(readBinding), framebuffers[1]);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{3, 4, 50, 40}));
    background.release();
    // Binding zero detaches the test's framebuffers from both targets before they are deleted.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(2, textures);
}

}  // namespace
