// Transitions: the two views' draw records as values, then what only pixels show, drawn on a
// real driver from pages of known colours.
#include "render/transition_draw.h"

#include "draw_test_support.h"

using namespace quirra;
using namespace quirra::testing_support;

namespace {

constexpr float kPi = 3.14159265f;
constexpr Direction kForward{-1.f, 0.f}, kBackward{1.f, 0.f}, kDown{0.f, 1.f}, kUp{0.f, -1.f};

TEST(TransitionViews, EachTypeSetsItsTwoViews) {
    const std::vector<PagePlacement> one{placement(0, 560, 40, 800, 1000)}, two{placement(0, 0, 0, 400, 500),
                                                                                  placement(1, 400, 0, 400, 500)};
    ViewDraw moved;  // a view that already carries its own transform
    moved.sx = moved.sy = 1.1f;
    moved.ox = 7.f;
    const ViewDraw plain;
    const struct Case {
        const char* what;
        int type;
        float e;
        Direction direction;
        const std::vector<PagePlacement>& pages;
        ViewDraw outBefore;
        ViewDraw out, in;  // expected
        bool additive, curl;
    } cases[] = {
        {"Fade halfway", kTransitionFade, 0.5f, kForward, one, plain,
         [] { ViewDraw v; v.weight = 0.5f; return v; }(), [] { ViewDraw v; v.weight = 0.5f; return v; }(), true, false},
        {"Slide backwards enters from the left", kTransitionSlide, 0.25f, kBackward, one, plain, plain,
         [] { ViewDraw v; v.ox = -1440.f; return v; }(), false, false},
        {"Slide up enters from below", kTransitionSlide, 0.5f, kUp, one, plain, plain,
         [] { ViewDraw v; v.oy = 540.f; return v; }(), false, false},
        {"Push forwards a quarter in", kTransitionPush, 0.25f, kForward, one, plain,
         [] { ViewDraw v; v.ox = -480.f; return v; }(), [] { ViewDraw v; v.ox = 1440.f; return v; }(), false, false},
        {"Push forwards done", kTransitionPush, 1.f, kForward, one, plain,
         [] { ViewDraw v; v.ox = -1920.f; return v; }(), plain, false, false},
        {"Push on a moved view adds to its offset", kTransitionPush, 0.25f, kForward, one, moved,
         [&] { ViewDraw v = moved; v.ox = 7.f - 480.f; return v; }(), [] { ViewDraw v; v.ox = 1440.f; return v; }(),
         false, false},
        {"Zoom halfway", kTransitionZoom, 0.5f, kForward, one, plain,
         [] { ViewDraw v; v.weight = 0.5f; v.sx = v.sy = 1.125f; return v; }(),
         [] { ViewDraw v; v.weight = 0.5f; v.sx = v.sy = 0.9f; return v; }(), true, false},
        {"Zoom done", kTransitionZoom, 1.f, kForward, one, plain,
         [] { ViewDraw v; v.weight = 0.f; v.sx = v.sy = 1.25f; return v; }(), plain, true, false},
        {"Wipe", kTransitionWipe, 0.3f, kDown, one, plain, [] { ViewDraw v; v.wipeMode = 2; return v; }(),
         [] { ViewDraw v; v.wipeMode = 1; return v; }(), true, false},
        {"Flip first half, forwards", kTransitionFlip, 0.25f, kForward, one, plain,
         [] { ViewDraw v; v.angle = kPi / 4.f; return v; }(), [] { ViewDraw v; v.weight = 0.f; return v; }(), false,
         false},
        {"Flip second half, down turns like right", kTransitionFlip, 0.75f, kDown, one, plain,
         [] { ViewDraw v; v.weight = 0.f; return v; }(), [] { ViewDraw v; v.angle = kPi / 4.f; return v; }(), false,
         false},
        {"Flip at the middle: incoming edge-on", kTransitionFlip, 0.5f, kForward, one, plain,
         [] { ViewDraw v; v.weight = 0.f; return v; }(), [] { ViewDraw v; v.angle = -kPi / 2.f; return v; }(), false,
         false},
        // Q = 0.07 w + 0.05 h = 106; F = (0.990216 w + 0.13954312 h + 1.2 Q + pi Q) e.
        {"Page Curl on one page", kTransitionPageCurl, 0.5f, kForward, one, plain,
         [] { ViewDraw v; v.curl = true; v.curlRadius = 106.f; v.fold = 696.0f; v.curlSide = 1.f; return v; }(), plain,
         false, true},
        {"Page Curl backwards curls from the left", kTransitionPageCurl, 0.5f, kBackward, one, plain,
         [] { ViewDraw v; v.curl = true; v.curlRadius = 106.f; v.fold = 696.0f; v.curlSide = -1.f; return v; }(),
         plain, false, true},
        {"Page Curl on a spread is a Flip", kTransitionPageCurl, 0.25f, kForward, two, plain,
         [] { ViewDraw v; v.angle = kPi / 4.f; return v; }(), [] { ViewDraw v; v.weight = 0.f; return v; }(), false,
         false},
        {"Blur", kTransitionBlur, 0.3f, kForward, one, plain,
         [] { ViewDraw v; v.weight = 0.7f; v.blur = 0.48f; return v; }(),
         [] { ViewDraw v; v.weight = 0.3f; v.blur = 1.f; return v; }(), true, false},
    };
    auto expectSame = [](const ViewDraw& got, const ViewDraw& want, const char* which) {
        SCOPED_TRACE(which);
        EXPECT_NEAR(got.sx, want.sx, 1e-5f);
        EXPECT_NEAR(got.sy, want.sy, 1e-5f);
        EXPECT_NEAR(got.ox, want.ox, 1e-3f);
        EXPECT_NEAR(got.oy, want.oy, 1e-3f);
        EXPECT_NEAR(got.angle, want.angle, 1e-5f);
        EXPECT_NEAR(got.weight, want.weight, 1e-5f);
        EXPECT_NEAR(got.blur, want.blur, 1e-5f);
        EXPECT_EQ(got.wipeMode, want.wipeMode);
        EXPECT_EQ(got.curl, want.curl);
        EXPECT_NEAR(got.fold, want.fold, 0.05f);
        EXPECT_NEAR(got.curlRadius, want.curlRadius, 1e-3f);
        EXPECT_EQ(got.curlSide, want.curlSide);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TransitionViews v = transitionViews(c.type, c.e, c.direction, 1920.f, 1080.f, c.outBefore, ViewDraw{},
                                                  c.pages, c.pages);
        expectSame(v.out, c.out, "out");
        expectSame(v.in, c.in, "in");
        EXPECT_EQ(v.additive, c.additive);
        EXPECT_EQ(v.curl, c.curl);
    }
}

TEST(TransitionViews, WipeEdgeSweepsTheWholeOutputInTheContentsDirection) {
    const struct Case {
        const char* what;
        Direction direction;
        float e;
        std::array<float, 4> edge;
    } cases[] = {
        {"down, start", kDown, 0.f, {0.f, 1.f, -115.2f, 115.2f}},
        {"down, end", kDown, 1.f, {0.f, 1.f, 1195.2f, 115.2f}},
        {"down, halfway", kDown, 0.5f, {0.f, 1.f, 540.f, 115.2f}},
        // Moving left the edge runs along -x: from just right of the output to its left.
        {"forwards, start", kForward, 0.f, {-1.f, 0.f, -2035.2f, 115.2f}},
        {"forwards, end", kForward, 1.f, {-1.f, 0.f, 115.2f, 115.2f}},
        {"diagonal", Direction{3.f, 4.f}, 0.f, {0.6f, 0.8f, -115.2f, 115.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto edge = wipeEdge(c.direction, c.e, 1920.f, 1080.f);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(edge[i], c.edge[i], 0.01f) << i;
    }
}

class TransitionDrawTest : public DrawTest {
protected:
    // Page 0 (outgoing) and page 1 (incoming), each a plain colour filling the same box.
    void twoPages(Rgba outgoing, Rgba incoming) {
        feed(0, 0, solid(8, 8, outgoing));
        feed(1, 0, solid(8, 8, incoming));
        load();
    }
    Frame transition(int type, float e, Direction direction, const std::vector<PagePlacement>& out,
                     const std::vector<PagePlacement>& in) {
        return frame([&] {
            drawTransition(drawContext(), out, in, type, e, direction, ViewDraw{}, ViewDraw{}, kDrawTime);
        });
    }
    static std::vector<PagePlacement> page(int index, float x, float y, float w, float h) {
        return {placement(index, x, y, w, h)};
    }
};

const Rgba kOrange{200, 100, 40, 255}, kSky{0, 60, 220, 255};

TEST_F(TransitionDrawTest, FadeSumsBothViewsWithTheBackgroundCrossfading) {
    output(64, 48);
    twoPages(kOrange, kSky);
    look_.background = 2;
    const Frame f = transition(kTransitionFade, 0.5f, kForward, page(0, 16, 8, 32, 32), page(1, 16, 8, 32, 32));
    EXPECT_TRUE(near(f.at(32, 24), Rgba{100, 80, 130, 255}, 1));
    // A page present in both views keeps its colour.
    feed(2, 0, solid(8, 8, kOrange));
    load();
    EXPECT_TRUE(near(transition(kTransitionFade, 0.5f, kForward, page(0, 16, 8, 32, 32), page(2, 16, 8, 32, 32)).at(32, 24),
                     kOrange, 1));
    // Behind the pages the blurred previews mix with the eased progress, dimmed to 0.55.
    const Frame quarter = transition(kTransitionFade, 0.25f, kForward, page(0, 16, 8, 32, 32), page(1, 16, 8, 32, 32));
    EXPECT_TRUE(near(quarter.at(2, 2), Rgba{83, 50, 47, 255}, 2));
}

TEST_F(TransitionDrawTest, PushAndSlideMoveTheViewsByTheOutputWidth) {
    output(1920, 1080);
    twoPages(kOrange, kSky);
    const auto full0 = page(0, 0, 0, 1920, 1080), full1 = page(1, 0, 0, 1920, 1080);
    const struct Case {
        const char* what;
        int type;
        Direction direction;
        int boundary;   // first column of the right-hand view
        Rgba left, right;
    } cases[] = {
        {"Push forwards", kTransitionPush, kForward, 1440, kOrange, kSky},
        {"Push backwards", kTransitionPush, kBackward, 480, kSky, kOrange},
        {"Slide forwards", kTransitionSlide, kForward, 1440, kOrange, kSky},
        {"Slide backwards", kTransitionSlide, kBackward, 480, kSky, kOrange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame f = transition(c.type, 0.25f, c.direction, full0, full1);
        for (int y : {0, 540, 1079}) {
            EXPECT_TRUE(near(f.at(c.boundary - 1, y), c.left, 0)) << y;
            EXPECT_TRUE(near(f.at(c.boundary, y), c.right, 0)) << y;
        }
        EXPECT_TRUE(near(f.at(0, 0), c.left, 0));
        EXPECT_TRUE(near(f.at(1919, 1079), c.right, 0));
    }
    // Sliding, the outgoing view stays where it was: its left edge is still on screen.
    output(200, 100);
    const Frame slide = transition(kTransitionSlide, 0.5f, kForward, page(0, 0, 0, 200, 100), page(1, 50, 0, 100, 100));
    EXPECT_TRUE(near(slide.at(0, 50), kOrange, 0));
    EXPECT_TRUE(near(slide.at(149, 50), kOrange, 0));
    EXPECT_TRUE(near(slide.at(150, 50), kSky, 0));
}

TEST_F(TransitionDrawTest, WipeDownRevealsFromTheTopThroughASoftBand) {
    output(1920, 1080);
    twoPages(Rgba{255, 0, 0, 255}, Rgba{0, 0, 255, 255});
    const Frame f = transition(kTransitionWipe, 0.5f, kDown, page(0, 0, 0, 1920, 1080), page(1, 0, 0, 1920, 1080));
    // Edge at y 540, soft band 115.2 either side; above it the incoming view.
    for (int y : {0, 300, 420, 480, 540, 600, 660, 800, 1079}) {
        const float m = smoothstep(540.f - 115.2f, 540.f + 115.2f, y + 0.5f);
        const Rgba expected{static_cast<int>(std::lround(255 * m)), 0, static_cast<int>(std::lround(255 * (1 - m))), 255};
        EXPECT_TRUE(near(f.at(960, y), expected, 1)) << "row " << y;
    }
}

TEST_F(TransitionDrawTest, FlipShowsOnlyTheOutgoingViewTurnedInTheFirstHalf) {
    output(400, 300);
    twoPages(kOrange, kSky);
    const auto out = page(0, 100, 50, 200, 200), in = page(1, 100, 50, 200, 200);
    const Frame f = transition(kTransitionFlip, 0.25f, kForward, out, in);
    ViewDraw turned;
    turned.angle = kPi / 4.f;
    const QuadCorners q = projectQuad(100, 50, 200, 200, turned, 400, 300);
    auto pixelX = [](const ClipCorner& c) { return (c.x / c.w + 1.f) * 200.f; };
    const auto box = f.coverage();
    EXPECT_NEAR(box[0], pixelX(q[0]), 1.f);
    EXPECT_NEAR(box[2], pixelX(q[1]), 1.f);
    EXPECT_LT(box[2] - box[0], 150);  // turned by a quarter of a half-turn: cos(pi/4) of 200, in perspective
    int incoming = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) incoming += f.at(x, y)[2] > 60;
    EXPECT_EQ(incoming, 0);
    EXPECT_TRUE(near(f.at(200, 150), kOrange, 0));
}

TEST_F(TransitionDrawTest, PageCurlFoldsTheOutgoingPageOverTheIncomingOne) {
    output(1000, 1100);
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    twoPages(red, blue);
    // An 800 x 1000 page at (100, 50), forwards, halfway: radius 106, fold 696.
    const auto out = page(0, 100, 50, 800, 1000), in = page(1, 100, 50, 800, 1000);
    const Frame f = transition(kTransitionPageCurl, 0.5f, kForward, out, in);
    const float F = 696.0f, r = 106.f, ct = std::cos(0.14f), st = std::sin(0.14f);
    const int row = 550;  // the page's middle row
    // Distance across the fold from the right edge where the curl starts, for a column.
    auto across = [&](int column) {
        const float X = 800.f - (column + 0.5f - 100.f);
        const float Y = (row + 0.5f - 50.f) - 500.f;
        return X * ct + Y * st;
    };
    int sawShadow = 0, sawBack = 0;
    for (int x = 100; x < 900; x += 3) {
        const float Xr = across(x);
        const Rgba got = f.at(x, row);
        SCOPED_TRACE(testing::Message() << "column " << x << ", " << Xr << " from the edge");
        if (Xr < F - r - 2.f) {
            // Uncovered: the incoming page under the curl's shadow.
            const float s = 1.f - smoothstep(0.f, 1.6f * r, (F - r) - Xr);
            EXPECT_TRUE(near(got, Rgba{0, 0, static_cast<int>(std::lround(255 * (1 - 0.38f * s))), 255}, 1));
            sawShadow += s > 0.1f;
        } else if (Xr > F - r + 2.f) {
            // The roll and, beyond it, the folded-back part lying flat: the light grey back
            // (0.94, tinted 10 % with the red page), shaded, opaque.
            EXPECT_EQ(got[3], 255);
            EXPECT_GT(got[1], 180);
            EXPECT_LT(got[0] - got[1], 40);
            EXPECT_GT(got[0], got[1]);  // the tint
            sawBack++;
        }
    }
    EXPECT_GT(sawShadow, 10);
    EXPECT_GT(sawBack, 10);
    // The flat part of the back lies on the page at shade 0.93: (0.946, 0.846, 0.846) x 0.93.
    EXPECT_TRUE(near(f.at(120, row), Rgba{224, 201, 201, 255}, 2));
    // Above the tilted fold near the top-left the outgoing page still lies flat and red.
    EXPECT_TRUE(near(f.at(102, 52), red, 1));

    // On a two-page spread the curl is drawn as a flip.
    const std::vector<PagePlacement> spreadOut{placement(0, 100, 50, 400, 500), placement(0, 500, 50, 400, 500)},
        spreadIn{placement(1, 100, 50, 400, 500), placement(1, 500, 50, 400, 500)};
    const Frame curl = transition(kTransitionPageCurl, 0.3f, kForward, spreadOut, spreadIn);
    const Frame flip = transition(kTransitionFlip, 0.3f, kForward, spreadOut, spreadIn);
    EXPECT_FALSE(curl.empty());
    EXPECT_TRUE(curl.sameAs(flip));
}

TEST_F(TransitionDrawTest, BlurAndZoomWeighTheViews) {
    output(200, 200);
    // Outgoing: red preview, green detail; incoming: blue preview, white detail.
    feed(0, 0, solid(8, 8, Rgba{255, 0, 0, 255}));
    feed(0, 1, solid(100, 100, Rgba{0, 255, 0, 255}, true));
    feed(1, 0, solid(8, 8, Rgba{0, 0, 255, 255}));
    feed(1, 1, solid(100, 100, kWhite, true));
    load();
    const auto out = page(0, 50, 50, 100, 100), in = page(1, 50, 50, 100, 100);
    // Blur at 0.3: 0.7 of the outgoing, its detail mixed 0.48 towards the preview; 0.3 of the
    // incoming preview alone.
    const Frame blur = transition(kTransitionBlur, 0.3f, kForward, out, in);
    EXPECT_TRUE(near(blur.at(100, 100), Rgba{86, 93, 77, 255}, 2));
    // Zoom at 0.5: the outgoing view grown to 1.125 (43.75 .. 156.25), the incoming shrunk to
    // 0.9 (55 .. 145), each at half weight.
    const Frame zoom = transition(kTransitionZoom, 0.5f, kForward, out, in);
    EXPECT_TRUE(near(zoom.at(100, 100), Rgba{128, 255, 128, 255}, 1));
    EXPECT_TRUE(near(zoom.at(50, 100), Rgba{0, 128, 0, 128}, 1));
    EXPECT_TRUE(zoom.at(43, 100)[3] < 128 && zoom.at(44, 100)[3] == 128);
}

}  // namespace
