// Quad projection and the process-wide output size: arithmetic only, no GL context needed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/gl_resources.h"

using namespace quirra;

namespace {

// Screen position in output pixels of a projected corner, after the perspective divide.
struct ScreenPoint {
    float x, y;
};
// Clip y points up and output rows count down, so y is flipped: y / w = 1 lands on row 0 and -1 on
// row H, while x / w = -1 lands on column 0.
ScreenPoint toScreen(const ClipCorner& c, float W, float H) {
    return {(c.x / c.w + 1.f) * 0.5f * W, (1.f - c.y / c.w) * 0.5f * H};
}

TEST(GlGeometry, IdentityViewMapsTheWholeOutputToTheFullOutputCornersExactly) {
    // Besides two common sizes, an odd size and the one-pixel output show that the result does not
    // depend on the dimensions dividing evenly.
    for (auto [W, H] : {std::pair{1920.f, 1080.f}, {1280.f, 720.f}, {641.f, 479.f}, {1.f, 1.f}}) {
        const QuadCorners c = projectQuad(0.f, 0.f, W, H, ViewDraw{}, W, H);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << W << "x" << H << " corner " << i);
            // Compared with EXPECT_EQ, not a tolerance: an untouched full-output page must hit
            // these corners without any rounding error.
            EXPECT_EQ(c[i].x, kFullOutputCorners[i].x);
            EXPECT_EQ(c[i].y, kFullOutputCorners[i].y);
            EXPECT_EQ(c[i].z, 0.f);
            EXPECT_EQ(c[i].w, 1.f);
        }
    }
}

TEST(GlGeometry, ScaleAndOffsetWorkAboutTheOutputCentre) {
    // 800 x 600 output, centre (400, 300). Rectangle (100, 50)-(300, 150), scale (0.5, 2),
    // offset (10, -20): x -> 400 + (x - 400) / 2 + 10, y -> 300 + (y - 300) * 2 - 20.
    // Pixels: left 260, right 360, top -220, bottom -20.
    ViewDraw view;
    view.sx = 0.5f;
    view.sy = 2.f;
    view.ox = 10.f;
    view.oy = -20.f;
    const QuadCorners c = projectQuad(100.f, 50.f, 200.f, 100.f, view, 800.f, 600.f);
    // The pixels above as clip coordinates: left 2 * 260 / 800 - 1 = -0.35, top 1 - 2 * (-220) /
    // 600 = 1 + 440 / 600. Both y values exceed 1, so corners beyond the output must come back
    // unclamped.
    const float left = -0.35f, right = -0.1f, top = 1.f + 440.f / 600.f, bottom = 1.f + 40.f / 600.f;
    // Corner order is top left, top right, bottom left, bottom right; the indices used in the
    // tests below rely on it.
    const float expected[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(c[i].x, expected[i][0], 1e-6);
        EXPECT_NEAR(c[i].y, expected[i][1], 1e-6);
        EXPECT_EQ(c[i].w, 1.f);
    }
}

TEST(GlGeometry, QuarterTurnShowsACentredPageEdgeOn) {
    const float W = 1280.f, H = 720.f;
    ViewDraw view;
    // Both turning directions are tried, since each brings a different side edge towards the
    // viewer.
    for (float angle : {std::numbers::pi_v<float> / 2.f, -std::numbers::pi_v<float> / 2.f}) {
        view.angle = angle;
        const QuadCorners c = projectQuad(320.f, 180.f, 640.f, 360.f, view, W, H);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " corner " << i);
            // With w at zero or below, the perspective divide would fail or mirror the corner.
            EXPECT_GT(c[i].w, 0.f);
            // The page is centred (320 + 640 / 2 = 640), so its corners collapse onto x = 640. The
            // tolerance is needed because a float quarter turn has a cosine that is not exactly
            // zero.
            EXPECT_NEAR(toScreen(c[i], W, H).x, W / 2.f, 1e-3);
        }
    }
}

TEST(GlGeometry, FlipIsSeenInPerspective) {
    // 200 x 100 output, whole-output rectangle, 30 degrees: D = 480. The left edge (d = -100)
    // recedes with s = 480 / 530, the right edge (d = +100) comes closer with s = 480 / 430.
    const float W = 200.f, H = 100.f;
    ViewDraw view;
    view.angle = std::numbers::pi_v<float> / 6.f;
    const QuadCorners c = projectQuad(0.f, 0.f, W, H, view, W, H);
    const float sLeft = 480.f / 530.f, sRight = 480.f / 430.f, cosA = std::sqrt(3.f) / 2.f;
    // Worked through, the left edge stands at x = 21.6 from y = 4.7 to 95.3, and the right edge at
    // x = 196.7 from y = -5.8 to 105.8.
    const ScreenPoint expected[4] = {{100.f - cosA * 100.f * sLeft, 50.f - 50.f * sLeft},
                                     {100.f + cosA * 100.f * sRight, 50.f - 50.f * sRight},
                                     {100.f - cosA * 100.f * sLeft, 50.f + 50.f * sLeft},
                                     {100.f + cosA * 100.f * sRight, 50.f + 50.f * sRight}};
    // The divide by w applies the scale s, so w is its reciprocal: 530 / 480 on the left, 430 /
    // 480 on the right.
    const float expectedW[4] = {1.f / sLeft, 1.f / sRight, 1.f / sLeft, 1.f / sRight};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ScreenPoint p = toScreen(c[i], W, H);
        EXPECT_NEAR(p.x, expected[i].x, 1e-3);
        EXPECT_NEAR(p.y, expected[i].y, 1e-3);
        EXPECT_NEAR(c[i].w, expectedW[i], 1e-6);
    }
    // The nearer edge is taller than the output, the farther one shorter.
    EXPECT_GT(toScreen(c[3], W, H).y - toScreen(c[1], W, H).y, H);
    EXPECT_LT(toScreen(c[2], W, H).y - toScreen(c[0], W, H).y, H);
}

TEST(GlGeometry, PublishedOutputSizeIgnoresSizesOutOfRange) {
    publishOutputSize(1280, 720);
    ASSERT_EQ(publishedOutputSize(), std::make_pair(1280, 720));
    // Each pair has just one side out of range, so a size must be refused whole and the valid side
    // not stored.
    const std::pair<int, int> rejected[] = {{0, 600}, {40000, 600}, {600, 0}, {600, 40000}, {-1, 600}, {32769, 1}};
    for (auto [w, h] : rejected) {
        publishOutputSize(w, h);
        EXPECT_EQ(publishedOutputSize(), std::make_pair(1280, 720)) << w << "x" << h;
    }
    // Both limits, 1 and 32768, are themselves accepted.
    const std::pair<int, int> accepted[] = {{1, 1}, {32768, 32768}, {640, 480}};
    for (auto size : accepted) {
        publishOutputSize(size.first, size.second);
        EXPECT_EQ(publishedOutputSize(), size);
    }
}

}  // namespace
