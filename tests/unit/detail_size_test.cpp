// How large the details an instance asks for are: at any zoom no more than what the output
// shows, for the pages on screen and the views ahead; for pages standing still exactly the
// pixels they are drawn at, for moving ones the quarter-octave step above.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "play/requests.h"

using namespace quirra;

namespace {

const std::vector<std::pair<float, float>> kA4(20, {595.f, 842.f});
const std::vector<std::pair<float, float>> kSlides(20, {960.f, 540.f});

RequestContext context(int W, int H, bool settled, const std::vector<std::pair<float, float>>* sizes = &kA4) {
    RequestContext c;
    c.generation = 3;
    c.pageSizes = sizes;
    c.now = 10.0;
    c.W = W;
    c.H = H;
    c.settled = settled;
    return c;
}

LayoutInput layout(int W, int H, float zoom, const std::vector<std::pair<float, float>>* sizes = &kA4) {
    LayoutInput in;
    in.layoutMode = kSingle;
    in.zoom = zoom;
    in.W = W;
    in.H = H;
    in.pageSizes = sizes;
    return in;
}

Navigator at(int view, int pages) {
    Navigator nav;
    nav.pageCount = pages;
    nav.currentView = view;
    return nav;
}

const RenderRequest* detailOf(const FrameRequests& f, int page) {
    for (const RenderRequest& r : f.requests)
        if (r.kind == 1 && r.page == page) return &r;
    return nullptr;
}

}  // namespace

// Zoom 1 to 8 on 1080p, standing still and moving, with the next, previous and after-next views
// asked for ahead: each detail holds at most the output (moving: widened by the 128-pixel grid
// on each side, at up to a quarter octave above the drawn size, or the whole page while that is
// no larger than four outputs), and the views ahead hold no more detail pixels than they would
// at Zoom 1: zoomed in, the next view's first, whose detail a step shows at once.
TEST(DetailSize, BoundedByTheOutputAtAnyZoom) {
    const int W = 1920, H = 1080;
    // A moving page's resolution is up to a quarter octave above its drawn size.
    const float step = std::exp2(0.25f);
    const int wideW = static_cast<int>(W * step) + 256, wideH = static_cast<int>(H * step) + 256;
    const int64_t output = int64_t(W) * H, widened = int64_t(wideW) * wideH;
    for (bool settled : {true, false})
        for (float zoom : {1.f, 2.f, 4.f, 8.f})
            for (float pan : {0.f, 0.6f}) {
                SCOPED_TRACE((settled ? "settled, zoom " : "moving, zoom ") + std::to_string(zoom) + " pan " +
                             std::to_string(pan));
                LayoutInput in = layout(W, H, zoom);
                in.panX = pan;
                in.panY = -pan;
                const FrameRequests f = pagedRequests(context(W, H, settled), in, at(5, 20), true);
                int details = 0;
                int64_t ahead = 0;
                for (const RenderRequest& r : f.requests) {
                    if (r.kind != 1) continue;
                    ++details;
                    const int64_t pixels = int64_t(r.width) * r.height;
                    if (r.page != 5) ahead += pixels;
                    const bool whole = r.cropLeft == 0.f && r.cropTop == 0.f && r.cropRight == 1.f && r.cropBottom == 1.f;
                    if (!settled && whole) {
                        // A moving page keeps a whole-page detail while that is small.
                        EXPECT_LE(pixels, 4 * output);
                        continue;
                    }
                    EXPECT_LE(pixels, settled ? output : widened) << "page " << r.page << ": " << r.width << " x "
                                                                  << r.height;
                    EXPECT_LE(r.width, settled ? W : wideW);
                    EXPECT_LE(r.height, settled ? H : wideH);
                }
                // Unzoomed, an A4 page's detail on 1080p is a settled 764 x 1080 or a moving
                // 861 x 1218: three of them.
                EXPECT_LE(ahead, 3 * (settled ? 764 * 1080 : 861 * 1218));
                const RenderRequest* shown = detailOf(f, 5);
                ASSERT_TRUE(shown);
                if (zoom == 1.f) {
                    EXPECT_EQ(details, 4);  // the current view, next, previous and after next
                }
                if (!settled) continue;
                // The next page's detail covers the same part of it as the one on screen.
                const RenderRequest* next = detailOf(f, 6);
                ASSERT_TRUE(next);
                EXPECT_EQ(shown->width, next->width);
                EXPECT_FLOAT_EQ(shown->cropLeft, next->cropLeft);
                EXPECT_FLOAT_EQ(shown->cropBottom, next->cropBottom);
                // Zoomed in, the previous and after-next views are shown from their previews.
                const std::vector<int> previewOnly = zoom > 1.f ? std::vector<int>{4, 7} : std::vector<int>();
                EXPECT_EQ(f.previewOnly, previewOnly);
                // Zoomed, it covers only a part of the page.
                if (zoom >= 4.f) {
                    EXPECT_LT((shown->cropRight - shown->cropLeft) * (shown->cropBottom - shown->cropTop), 0.25f);
                }
            }
}

// A page standing still is asked for at exactly the pixels it is drawn at (its place on whole
// pixels); a moving one at the quarter-octave step above its size. The sizes where the step is
// furthest above the drawn size: an A4 page at 1080p and at 4K, a 16:9 slide on a portrait
// 1080 x 1920 screen; and a zoomed page, turned or not.
TEST(DetailSize, SettledPageAtItsDrawnSizeMovingPageAtTheQuarterOctaveStep) {
    struct Case {
        const char* what;
        int W, H;
        const std::vector<std::pair<float, float>>* sizes;
        float zoom;
        int rotate;
        int movingLongest;  // 2^(q/4) rounded: the moving page's longest detail side
    } const cases[] = {
        {"A4 at 1080p", 1920, 1080, &kA4, 1.f, 0, 1218},
        {"A4 at 4K", 3840, 2160, &kA4, 1.f, 0, 2435},
        {"slide on a portrait screen", 1080, 1920, &kSlides, 1.f, 0, 1218},
        {"A4 at 1080p turned", 1920, 1080, &kA4, 1.f, 1, 1722},  // drawn 1528 x 1080
        {"A4 at 1080p, zoom 8", 1920, 1080, &kA4, 8.f, 0, 0},
        {"A4 at 1080p, zoom 8 turned", 1920, 1080, &kA4, 8.f, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LayoutInput in = layout(k.W, k.H, k.zoom, k.sizes);
        in.rotate = k.rotate;
        RequestContext settled = context(k.W, k.H, true, k.sizes);
        settled.rotate = k.rotate;
        const FrameRequests still = pagedRequests(settled, in, at(2, 20), true);
        ASSERT_EQ(still.shown.size(), 1u);
        const PagePlacement& p = still.shown[0];
        // Placed on whole pixels, within half a pixel of the layout's place.
        const PagePlacement exact = buildViewPlacements(in, at(2, 20).pagesOfView(2))[0];
        EXPECT_EQ(p.x, std::round(p.x));
        EXPECT_EQ(p.width, std::round(p.width));
        EXPECT_NEAR(p.x, exact.x, 0.5f);
        EXPECT_NEAR(p.x + p.width, exact.x + exact.width, 0.5f);
        EXPECT_NEAR(p.y + p.height, exact.y + exact.height, 0.5f);

        // The detail: the drawn pixels inside the output, measured along the unrotated page.
        const float shownW = std::min(p.x + p.width, float(k.W)) - std::max(p.x, 0.f);
        const float shownH = std::min(p.y + p.height, float(k.H)) - std::max(p.y, 0.f);
        const int wantW = static_cast<int>(k.rotate & 1 ? shownH : shownW);
        const int wantH = static_cast<int>(k.rotate & 1 ? shownW : shownH);
        const RenderRequest* d = detailOf(still, 2);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, wantW);
        EXPECT_EQ(d->height, wantH);
        // Its crop is those pixels of the page: one texel per pixel.
        const float pageW = k.rotate & 1 ? p.height : p.width, pageH = k.rotate & 1 ? p.width : p.height;
        EXPECT_NEAR((d->cropRight - d->cropLeft) * pageW, float(wantW), 0.01f);
        EXPECT_NEAR((d->cropBottom - d->cropTop) * pageH, float(wantH), 0.01f);
        // The page ahead is asked for the same way.
        const RenderRequest* next = detailOf(still, 3);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->width, wantW);

        RequestContext moving = context(k.W, k.H, false, k.sizes);
        moving.rotate = k.rotate;
        const FrameRequests swept = pagedRequests(moving, in, at(2, 20), true);
        const RenderRequest* m = detailOf(swept, 2);
        ASSERT_TRUE(m);
        if (k.movingLongest > 0) {
            EXPECT_EQ(std::max(m->width, m->height), k.movingLongest);
            EXPECT_EQ(swept.shown[0].x, exact.x);  // moving pages keep the layout's place
        }
        EXPECT_NE(m->width, d->width);
    }
}

// A zoomed page that pans asks again only when its shown part crosses the page's grid, not at
// every pixel of the pan; standing still, it follows the shown part exactly.
TEST(DetailSize, PanningAsksAgainOnlyAtGridLines) {
    const int W = 1920, H = 1080;
    int changes = 0;
    RenderRequest last{};
    for (int step = 0; step <= 100; ++step) {
        LayoutInput in = layout(W, H, 8.f);
        in.panX = -0.2f + 0.0004f * step;  // about 2 output pixels a step
        const FrameRequests f = pagedRequests(context(W, H, false), in, at(0, 20), false);
        const RenderRequest* d = detailOf(f, 0);
        ASSERT_TRUE(d);
        if (step > 0 && !d->sameAs(last)) ++changes;
        last = *d;
    }
    // 200 pixels of pan: the grid of 128 detail pixels (about 100 output pixels) is crossed a few
    // times on each side.
    EXPECT_GT(changes, 0);
    EXPECT_LE(changes, 6);
    // Nothing of the page on the output: no detail at all.
    PagePlacement away;
    away.page = 0;
    away.x = 3000.f;
    away.width = away.height = 800.f;
    EXPECT_EQ(detailRequest(context(W, H, false), away).width, 0);
    EXPECT_EQ(detailRequest(context(W, H, true), away).width, 0);
    std::vector<RenderRequest> requests;
    std::vector<int> shown;
    addRequestsForPlacements(context(W, H, true), {away}, 0, requests, shown);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, 0);
}
