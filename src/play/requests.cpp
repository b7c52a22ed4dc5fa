#include "play/requests.h"

#include <algorithm>
#include <cmath>

namespace quirra {

namespace {

// An unknown page counts as 1 x 1, so callers can still compute with it; found tells the two cases
// apart.
std::pair<float, float> sizeOf(const RequestContext& c, int page, bool* found = nullptr) {
    const bool ok = c.pageSizes && page >= 0 && page < static_cast<int>(c.pageSizes->size());
    if (found) *found = ok;
    return ok ? (*c.pageSizes)[page] : std::pair<float, float>{1.f, 1.f};
}

bool wholePage(const RenderRequest& r) {
    return r.cropLeft == 0.f && r.cropTop == 0.f && r.cropRight == 1.f && r.cropBottom == 1.f;
}

void sortByPriority(std::vector<RenderRequest>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const RenderRequest& a, const RenderRequest& b) { return a.priority < b.priority; });
}

}  // namespace

RenderRequest previewRequest(const RequestContext& c, int page) {
    RenderRequest r;
    r.generation = c.generation;
    r.page = page;
    r.kind = 0;
    r.transparent = c.transparent;
    bool found = false;
    const auto [w, h] = sizeOf(c, page, &found);
    if (!found) {
        r.width = r.height = kPreviewSide;
        return r;
    }
    // The longer side becomes kPreviewSide: a 600 x 800 page is scaled by 0.4 to 240 x 320. The
    // minimum of 8 keeps a very narrow page from rounding to 0.
    const float s = static_cast<float>(kPreviewSide) / std::max(w, h);
    r.width = std::max(8, static_cast<int>(std::lroundf(w * s)));
    r.height = std::max(8, static_cast<int>(std::lroundf(h * s)));
    return r;
}

namespace {

// Detail pixels a moving page's shown part is widened to on each side, on a grid fixed to the
// page: a page that pans or scrolls asks again only when its shown part crosses a grid line.
constexpr float kMovingGrid = 128.f;
// A moving page keeps a detail of its whole crop while that is no larger than this many outputs.
constexpr float kWholeCropOutputs = 4.f;

// A rectangle as fractions of a placement's box (display orientation) or of its crop.
struct Span {
    float x0 = 0.f, y0 = 0.f, x1 = 1.f, y1 = 1.f;
};

// The part of the placement's box inside the output, in output pixels; false when none is.
// Without an output size, the whole box.
bool insideOutput(const RequestContext& c, const PagePlacement& p, Span& out) {
    out = {p.x, p.y, p.x + p.width, p.y + p.height};
    if (c.W < 1 || c.H < 1) return true;
    out.x0 = std::max(out.x0, 0.f);
    out.y0 = std::max(out.y0, 0.f);
    out.x1 = std::min(out.x1, static_cast<float>(c.W));
    out.y1 = std::min(out.y1, static_cast<float>(c.H));
    return out.x0 < out.x1 && out.y0 < out.y1;
}

// Output pixels of the box to fractions of the box.
Span boxFractions(const PagePlacement& p, const Span& px) {
    const float w = std::max(p.width, 0.001f), h = std::max(p.height, 0.001f);
    return {std::clamp((px.x0 - p.x) / w, 0.f, 1.f), std::clamp((px.y0 - p.y) / h, 0.f, 1.f),
            std::clamp((px.x1 - p.x) / w, 0.f, 1.f), std::clamp((px.y1 - p.y) / h, 0.f, 1.f)};
}

// Fractions of the box as drawn (turned by quarter turns) to fractions of the unrotated crop,
// as the page program turns them back.
Span unrotated(const Span& d, int rotate) {
    switch (rotate & 3) {
        case 1: return {d.y0, 1.f - d.x1, d.y1, 1.f - d.x0};
        case 2: return {1.f - d.x1, 1.f - d.y1, 1.f - d.x0, 1.f - d.y0};
        case 3: return {1.f - d.y1, d.x0, 1.f - d.y0, d.x1};
        default: return d;
    }
}

// Fractions of the placement's crop to page fractions; the crop's own edges stay exact.
void setCrop(RenderRequest& d, const PagePlacement& p, const Span& f) {
    auto at = [](float from, float to, float t) { return t <= 0.f ? from : t >= 1.f ? to : from + (to - from) * t; };
    d.cropLeft = at(p.cropLeft, p.cropRight, f.x0);
    d.cropRight = at(p.cropLeft, p.cropRight, f.x1);
    d.cropTop = at(p.cropTop, p.cropBottom, f.y0);
    d.cropBottom = at(p.cropTop, p.cropBottom, f.y1);
}

// Held to the largest detail side and to kMaxDetailPixels.
void limitSize(const RequestContext& c, float& w, float& h) {
    const float m = static_cast<float>(c.maxDetailSide);
    if (w > m || h > m) {
        const float k = std::min(m / w, m / h);
        w *= k;
        h *= k;
    }
    if (w * h > static_cast<float>(kMaxDetailPixels)) {
        const float k = std::sqrt(static_cast<float>(kMaxDetailPixels) / (w * h));
        w *= k;
        h *= k;
    }
}

// An edge at fraction t of a picture n pixels long, moved outwards to the grid.
float outwards(float t, float n, bool up) {
    const float g = (up ? std::ceil(t * n / kMovingGrid) : std::floor(t * n / kMovingGrid)) * kMovingGrid;
    return std::clamp(g / std::max(n, 1.f), 0.f, 1.f);
}

}  // namespace


PagePlacement onWholePixels(const PagePlacement& p) {
    PagePlacement out = p;
    const float x0 = std::round(p.x), y0 = std::round(p.y);
    const float x1 = std::round(p.x + p.width), y1 = std::round(p.y + p.height);
    if (x1 - x0 < 1.f || y1 - y0 < 1.f) return p;  // smaller than a pixel: left as it is
    out.x = x0;
    out.y = y0;
    out.width = x1 - x0;
    out.height = y1 - y0;
    return out;
}

RenderRequest detailRequest(const RequestContext& c, const PagePlacement& p) {
    RenderRequest d;
    d.generation = c.generation;
    d.page = p.page;
    d.kind = 1;
    d.transparent = c.transparent;
    Span shownPx;
    if (!insideOutput(c, p, shownPx)) {
        d.width = d.height = 0;  // nothing of the page is on the output
        return d;
    }
    const Span shown = unrotated(boxFractions(p, shownPx), c.rotate);

    if (c.settled) {
        // Exactly the pixels the shown part covers, to be drawn texel for pixel.
        float w = shownPx.x1 - shownPx.x0, h = shownPx.y1 - shownPx.y0;
        if (c.rotate & 1) std::swap(w, h);  // measured along the unrotated page
        if (c.fast) {
            w *= 0.5f;
            h *= 0.5f;
        }
        limitSize(c, w, h);
        d.width = std::max(16, static_cast<int>(std::lroundf(w)));
        d.height = std::max(16, static_cast<int>(std::lroundf(h)));
        setCrop(d, p, shown);
        return d;
    }

    const auto [pw, ph] = sizeOf(c, p.page);
    float dw = p.width, dh = p.height;
    if (c.rotate & 1) std::swap(dw, dh);  // measured along the unrotated page
    const float cw = (p.cropRight - p.cropLeft) * pw;
    const float ch = (p.cropBottom - p.cropTop) * ph;
    float r = std::max(dh / std::max(ch, 0.001f), dw / std::max(cw, 0.001f));
    if (c.fast) r *= 0.5f;
    const float t = std::max(std::max(cw, ch) * r, 16.f);
    // Quarter-octave steps of the resolution: of the longest side of the whole crop's detail.
    const float q = std::ceil(4.f * std::log2(t));
    r = r * std::exp2(q / 4.f) / t;
    const float fullW = cw * r, fullH = ch * r;
    Span part;  // the whole crop
    const float outputPixels = static_cast<float>(c.W) * static_cast<float>(c.H);
    if (outputPixels > 0.f && fullW * fullH > kWholeCropOutputs * outputPixels)
        part = {outwards(shown.x0, fullW, false), outwards(shown.y0, fullH, false), outwards(shown.x1, fullW, true),
                outwards(shown.y1, fullH, true)};
    float w = (part.x1 - part.x0) * fullW, h = (part.y1 - part.y0) * fullH;
    limitSize(c, w, h);
    d.width = std::max(16, static_cast<int>(std::lroundf(w)));
    d.height = std::max(16, static_cast<int>(std::lroundf(h)));
    setCrop(d, p, part);
    return d;
}

void addRequestsForPlacements(const RequestContext& c, const std::vector<PagePlacement>& placements, int priority,
                              std::vector<RenderRequest>& requests, std::vector<int>& shownPages,
                              int64_t* lookAheadPixels, std::vector<int>* previewOnly) {
    const int n = c.pageSizes ? static_cast<int>(c.pageSizes->size()) : 0;
    for (const PagePlacement& pl : placements) {
        if (pl.page < 0 || pl.page >= n) continue;
        shownPages.push_back(pl.page);
        CachedPage cached;
        const bool hasEntry = c.cached && c.cached(pl.page, cached);
        if (hasEntry && cached.retryAt > c.now) continue;  // a failed render waits for its retry time

        RenderRequest preview = previewRequest(c, pl.page);
        preview.priority = priority;
        RenderRequest detail = detailRequest(c, pl);
        const bool previewSuffices = detail.width == 0 || (preview.width * 1.05f >= static_cast<float>(detail.width) &&
                                     preview.height * 1.05f >= static_cast<float>(detail.height) &&
                                     wholePage(detail));
        const bool held = hasEntry && ((cached.hasCurrent && cached.currentKey.sameAs(detail)) ||
                                       (cached.hasPending && cached.pendingKey.sameAs(detail)));
        bool fits = true;
        if (lookAheadPixels && !previewSuffices) {
            const int64_t pixels = int64_t(detail.width) * detail.height;
            fits = pixels <= *lookAheadPixels;
            if (fits) *lookAheadPixels -= pixels;
            if (!fits && previewOnly) previewOnly->push_back(pl.page);
        }
        const bool wantDetail = !previewSuffices && !held && fits;
        if (wantDetail && wholePage(detail)) {
            preview.detailWidth = detail.width;
            preview.detailHeight = detail.height;
        }
        if (!(hasEntry && cached.hasPreview && cached.previewKey.sameAs(preview))) requests.push_back(preview);
        if (!wantDetail) continue;
        detail.priority = priority + 1;
        requests.push_back(detail);
    }
}

namespace {

// The placements of a paged view, on whole pixels when the pages stand still.
std::vector<PagePlacement> viewPlacements(const RequestContext& c, const LayoutInput& layout, const Navigator& nav,
                                          int view) {
    std::vector<PagePlacement> placements = buildViewPlacements(layout, nav.pagesOfView(view));
    if (c.settled)
        for (PagePlacement& p : placements) p = onWholePixels(p);
    return placements;
}

// The scroll strip's look-ahead pages, each placed like the strip's last page with its own crop
// and its own extent along the strip.
std::vector<PagePlacement> lookAheadPlacements(const RequestContext& c, const LayoutInput& layout,
                                               const ScrollPlacements& strip) {
    std::vector<PagePlacement> out;
    if (strip.placements.empty()) return out;
    const bool horizontal = layout.layoutMode == kScrollHorizontal;
    for (int page : strip.lookAhead) {
        PagePlacement pl = strip.placements.back();
        const TrimmedSize ts = trimmedPageSize(layout, page);
        pl.page = page;
        pl.cropLeft = ts.crop.left;
        pl.cropTop = ts.crop.top;
        pl.cropRight = ts.crop.right;
        pl.cropBottom = ts.crop.bottom;
        if (horizontal)
            pl.width = ts.width * pl.height / ts.height;
        else
            pl.height = ts.height * pl.width / ts.width;
        out.push_back(c.settled ? onWholePixels(pl) : pl);
    }
    return out;
}

// Detail pixels of placements (the preview standing in where it suffices).
int64_t detailPixels(const RequestContext& c, const std::vector<PagePlacement>& placements) {
    int64_t sum = 0;
    for (const PagePlacement& p : placements) {
        const RenderRequest d = detailRequest(c, p);
        sum += int64_t(d.width) * d.height;
    }
    return sum;
}

LayoutInput unzoomed(const LayoutInput& layout) {
    LayoutInput in = layout;
    in.zoom = 1.f;
    return in;
}

}  // namespace

FrameRequests pagedRequests(const RequestContext& c, const LayoutInput& layout, const Navigator& nav,
                            bool neighbours, std::optional<DrawnViews> drawn, int comingView) {
    FrameRequests out;
    auto addView = [&](int view, int priority, int64_t* allowance) {
        std::vector<PagePlacement> placements = viewPlacements(c, layout, nav, view);
        addRequestsForPlacements(c, placements, priority, out.requests, out.shownPages, allowance, &out.previewOnly);
        return placements;
    };
    const int r = nav.currentView, q = nav.viewCount();
    if (!drawn) drawn = DrawnViews{r, nav.transition.active ? nav.transition.fromView : -1};
    // The view navigated to comes first: what is drawn instead of it has its pictures already.
    const std::vector<PagePlacement> current = addView(r, 0, nullptr);
    out.shown = drawn->view == r ? current : addView(drawn->view, 0, nullptr);
    if (drawn->outgoing >= 0) out.outgoing = drawn->outgoing == r ? current : addView(drawn->outgoing, 0, nullptr);
    out.onScreenCount = static_cast<int>(out.shownPages.size());
    if (comingView >= 0 && comingView < q && comingView != r && comingView != drawn->view &&
        comingView != drawn->outgoing)
        addView(comingView, 2, nullptr);
    if (neighbours && q > 0) {
        const bool loop = layout.loop;
        std::vector<std::pair<int, int>> ahead;  // view, priority
        const int next = r + 1 < q ? r + 1 : (loop ? 0 : -1);
        if (next >= 0 && next != r) ahead.emplace_back(next, 2);
        const int prev = r - 1 >= 0 ? r - 1 : (loop ? q - 1 : -1);
        if (prev >= 0 && prev != r && prev != next) ahead.emplace_back(prev, 4);
        const int afterNext = r + 2 < q ? r + 2 : (loop ? (r + 2) % q : -1);
        if (afterNext >= 0 && afterNext != prev && afterNext != r) ahead.emplace_back(afterNext, 6);
        // Zoomed in, the views ahead hold no more detail than they would unzoomed, the next
        // view's first: a step forward is sharp at once at any zoom.
        int64_t allowance = 0;
        const bool zoomed = layout.zoom > 1.f;
        if (zoomed)
            for (const auto& [view, priority] : ahead)
                allowance += detailPixels(c, viewPlacements(c, unzoomed(layout), nav, view));
        for (const auto& [view, priority] : ahead) addView(view, priority, zoomed ? &allowance : nullptr);
    }
    sortByPriority(out.requests);
    return out;
}

FrameRequests scrollRequests(const RequestContext& c, const LayoutInput& layout, double position, bool lookAhead) {
    FrameRequests out;
    ScrollPlacements strip = buildScrollPlacements(layout, position);
    if (c.settled)
        for (PagePlacement& p : strip.placements) p = onWholePixels(p);
    addRequestsForPlacements(c, strip.placements, 0, out.requests, out.shownPages);
    out.shown = strip.placements;
    out.onScreenCount = static_cast<int>(out.shownPages.size());
    if (lookAhead) {
        // As in the paged layouts: zoomed in, no more than the look-ahead would hold unzoomed.
        const bool zoomed = layout.zoom > 1.f;
        const LayoutInput plain = unzoomed(layout);
        int64_t allowance = zoomed ? detailPixels(c, lookAheadPlacements(c, plain, buildScrollPlacements(plain, position))) : 0;
        for (const PagePlacement& pl : lookAheadPlacements(c, layout, strip))
            addRequestsForPlacements(c, {pl}, 2, out.requests, out.shownPages, zoomed ? &allowance : nullptr,
                                     &out.previewOnly);
    }
    sortByPriority(out.requests);
    return out;
}

// Order counts too: the same requests in another order make the lists differ.
bool sameRequestList(const std::vector<RenderRequest>& a, const std::vector<RenderRequest>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].sameAs(b[i]) || a[i].priority != b[i].priority) return false;
    return true;
}

}  // namespace quirra
