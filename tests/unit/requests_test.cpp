// What an instance asks the worker to render: preview and detail sizes, the requests that are
// left out because the cache holds them, and the priorities of neighbouring views.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "play/requests.h"

using namespace quirra;

namespace {

const std::vector<std::pair<float, float>> kA4(10, {595.f, 842.f});

RequestContext context(const std::vector<std::pair<float, float>>* sizes = &kA4) {
    RequestContext c;
    c.generation = 7;
    c.pageSizes = sizes;
    c.now = 100.0;
    return c;
}

PagePlacement placed(int page, float w, float h) {
    PagePlacement p;
    p.page = page;
    p.width = w;
    p.height = h;
    return p;
}

LayoutInput layout(int mode, bool loop, const std::vector<std::pair<float, float>>* sizes = &kA4) {
    LayoutInput in;
    in.layoutMode = mode;
    in.loop = loop;
    in.W = 1920;
    in.H = 1080;
    in.pageSizes = sizes;
    return in;
}

// page -> (preview priority, detail priority or -1)
std::map<int, std::pair<int, int>> priorities(const FrameRequests& f) {
    std::map<int, std::pair<int, int>> out;
    for (const RenderRequest& r : f.requests) {
        auto& e = out.try_emplace(r.page, -1, -1).first->second;
        (r.kind == 0 ? e.first : e.second) = r.priority;
    }
    return out;
}

}  // namespace

TEST(Requests, PreviewAndDetailSizes) {
    RequestContext c = context();
    const RenderRequest p = previewRequest(c, 0);
    EXPECT_EQ(p.width, 226);
    EXPECT_EQ(p.height, 320);
    EXPECT_EQ(p.generation, 7);
    EXPECT_EQ(previewRequest(c, 99).width, 320);  // no size entry
    EXPECT_EQ(previewRequest(c, 99).height, 320);

    struct Case {
        float w, h;
        bool fast;
        int rotate;
        int detailW, detailH;
    };
    const Case cases[] = {
        {763.18f, 1080.f, false, 0, 861, 1218},  // longest side 2^(41/4)
        {763.18f, 1080.f, true, 0, 430, 609},    // "Fast": 2^(37/4)
        {320.f * 595.f / 842.f, 320.f, false, 0, 256, 362},
        {1080.f, 763.18f, false, 1, 861, 1218},  // turned a quarter: measured along the page
    };
    for (const Case& k : cases) {
        c.fast = k.fast;
        c.rotate = k.rotate;
        const RenderRequest d = detailRequest(c, placed(0, k.w, k.h));
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.width, k.detailW) << k.w << "x" << k.h << (k.fast ? " fast" : "");
        EXPECT_EQ(d.height, k.detailH) << k.w << "x" << k.h;
    }
    // Held to the largest side and to 2^26 pixels.
    c = context();
    c.maxDetailSide = 2048;
    const RenderRequest capped = detailRequest(c, placed(0, 763.18f * 8, 1080.f * 8));
    EXPECT_EQ(capped.height, 2048);
    c.maxDetailSide = 32768;
    const RenderRequest huge = detailRequest(c, placed(0, 763.18f * 20, 1080.f * 20));
    EXPECT_LE(int64_t(huge.width) * huge.height, int64_t(kMaxDetailPixels) + 20000);
}

TEST(Requests, DetailOnlyWhenThePreviewIsNotSharpEnough) {
    const RequestContext c = context();
    std::vector<RenderRequest> requests;
    std::vector<int> shown;
    addRequestsForPlacements(c, {placed(0, 200.f * 595.f / 842.f, 200.f), placed(1, 226.f, 320.f)}, 0, requests,
                             shown);
    ASSERT_EQ(requests.size(), 3u);  // two previews, one detail (page 1 at 320 high)
    EXPECT_EQ(requests[0].kind, 0);
    EXPECT_EQ(requests[1].kind, 0);
    EXPECT_EQ(requests[2].kind, 1);
    EXPECT_EQ(requests[2].page, 1);
    EXPECT_EQ(requests[2].priority, 1);
    EXPECT_EQ(shown, (std::vector<int>{0, 1}));
    // The preview asked for with a whole-page detail carries that detail's size, so that one
    // decode can serve both; the one that suffices alone carries none.
    EXPECT_EQ(requests[0].detailWidth, 0);
    EXPECT_EQ(requests[1].detailWidth, requests[2].width);
    EXPECT_EQ(requests[1].detailHeight, requests[2].height);

    // A cropped page always needs its detail.
    PagePlacement trimmed = placed(2, 100.f, 100.f);
    trimmed.cropLeft = 0.25f;
    requests.clear();
    addRequestsForPlacements(c, {trimmed}, 0, requests, shown);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].cropLeft, 0.25f);
    EXPECT_EQ(requests[0].detailWidth, 0);  // a part of the page: no shared decode
}

TEST(Requests, WhatTheCacheHoldsIsNotAskedForAgain) {
    RequestContext c = context();
    const PagePlacement page = placed(0, 763.18f, 1080.f);
    CachedPage held;
    held.hasPreview = true;
    held.previewKey = previewRequest(c, 0);
    held.hasPending = true;
    held.pendingKey = detailRequest(c, page);
    c.cached = [&](int, CachedPage& out) {
        out = held;
        return true;
    };
    std::vector<RenderRequest> requests;
    std::vector<int> shown;
    addRequestsForPlacements(c, {page}, 0, requests, shown);
    EXPECT_TRUE(requests.empty());

    held.pendingKey.width += 1;  // a detail of another size is being assembled
    addRequestsForPlacements(c, {page}, 0, requests, shown);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, 1);

    requests.clear();
    held.retryAt = c.now + 1.0;  // a failed render waits
    addRequestsForPlacements(c, {page}, 0, requests, shown);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(shown.size(), 3u);  // still shown
}

TEST(Requests, NeighbourPriorities) {
    const std::vector<std::pair<float, float>> five(5, {595.f, 842.f});
    const RequestContext c = context(&five);
    Navigator nav;
    nav.pageCount = 5;
    nav.currentView = 4;
    for (bool loop : {false, true}) {
        const FrameRequests f = pagedRequests(c, layout(kSingle, loop, &five), nav, true);
        const auto p = priorities(f);
        EXPECT_EQ(p.at(4), std::make_pair(0, 1));
        EXPECT_EQ(p.at(3), std::make_pair(4, 5));
        if (loop) {
            EXPECT_EQ(p.at(0), std::make_pair(2, 3));
            EXPECT_EQ(p.at(1), std::make_pair(6, 7));
            EXPECT_EQ(p.size(), 4u);
        } else {
            EXPECT_EQ(p.size(), 2u);
        }
        EXPECT_EQ(f.onScreenCount, 1);
        for (size_t i = 1; i < f.requests.size(); ++i) EXPECT_LE(f.requests[i - 1].priority, f.requests[i].priority);
    }

    // Three views, looping, at the last: next 0, previous 1, and 1 is not asked for twice.
    const std::vector<std::pair<float, float>> three(3, {595.f, 842.f});
    Navigator small;
    small.pageCount = 3;
    small.currentView = 2;
    const FrameRequests f = pagedRequests(context(&three), layout(kSingle, true, &three), small, true);
    const auto p = priorities(f);
    EXPECT_EQ(p.at(0).first, 2);
    EXPECT_EQ(p.at(1).first, 4);
    EXPECT_EQ(f.shownPages, (std::vector<int>{2, 0, 1}));

    // During a transition both views are on screen.
    Navigator moving;
    moving.pageCount = 5;
    moving.settings.transition = 1;
    moving.goToView(2, true, 0.0);
    const FrameRequests t = pagedRequests(c, layout(kSingle, false, &five), moving, true);
    const auto tp = priorities(t);
    EXPECT_EQ(tp.at(2), std::make_pair(0, 1));
    EXPECT_EQ(tp.at(0), std::make_pair(0, 1));
    EXPECT_EQ(t.onScreenCount, 2);
    EXPECT_EQ(t.outgoing.size(), 1u);
}

TEST(Requests, ListsCompareByEveryFieldAndPriority) {
    const RequestContext c = context();
    RenderRequest a = previewRequest(c, 0), b = a;
    EXPECT_TRUE(sameRequestList({a}, {b}));
    b.priority = 2;
    EXPECT_FALSE(sameRequestList({a}, {b}));
    b = a;
    b.transparent = true;
    EXPECT_FALSE(sameRequestList({a}, {b}));
    EXPECT_FALSE(sameRequestList({a}, {}));
}
