/*
 * Turns page placements into the renders an instance asks for. For each placement a preview and a
 * detail are built, compared with what the cache holds, and appended only where needed. The paged
 * and scroll builders do this first for what is on screen, then for nearby pages at higher
 * priority numbers, collecting everything in the same lists. Lower numbers come first, and the
 * final stable sort keeps the order of building within a priority.
 */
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

RenderRequest detailRequest(const RequestContext& c, const PagePlacement& p) {
    const auto [pw, ph] = sizeOf(c, p.page);
    float dw = p.width, dh = p.height;
    if (c.rotate & 1) std::swap(dw, dh);  // measured along the unrotated page
    const float cw = (p.cropRight - p.cropLeft) * pw;
    const float ch = (p.cropBottom - p.cropTop) * ph;
    // Pixels per page unit, taking the larger ratio so that neither side falls short of the box.
    // The 0.001 floor prevents division by zero for an empty crop.
    float r = std::max(dh / std::max(ch, 0.001f), dw / std::max(cw, 0.001f));
    if (c.fast) r *= 0.5f;
    const float t = std::max(std::max(cw, ch) * r, 16.f);
    // Quarter-octave steps of the longest side.
    const float q = std::ceil(4.f * std::log2(t));
    r = r * std::exp2(q / 4.f) / t;
    float w = cw * r, h = ch * r;
    const float m = static_cast<float>(c.maxDetailSide);
    if (w > m || h > m) {
        const float k = std::min(m / w, m / h);
        w *= k;
        h *= k;
    }
    // The square root spreads the cut over both sides and keeps the proportions: 16384 x 16384 is
    // four times the limit, so k = 0.5 gives 8192 x 8192.
    if (w * h > static_cast<float>(kMaxDetailPixels)) {
        const float k = std::sqrt(static_cast<float>(kMaxDetailPixels) / (w * h));
        w *= k;
        h *= k;
    }
    RenderRequest d;
    d.generation = c.generation;
    d.page = p.page;
    d.kind = 1;
    d.width = std::max(16, static_cast<int>(std::lroundf(w)));
    d.height = std::max(16, static_cast<int>(std::lroundf(h)));
    d.cropLeft = p.cropLeft;
    d.cropTop = p.cropTop;
    d.cropRight = p.cropRight;
    d.cropBottom = p.cropBottom;
    d.transparent = c.transparent;
    return d;
}

void addRequestsForPlacements(const RequestContext& c, const std::vector<PagePlacement>& placements, int priority,
                              std::vector<RenderRequest>& requests, std::vector<int>& shownPages) {
    const int n = c.pageSizes ? static_cast<int>(c.pageSizes->size()) : 0;
    for (const PagePlacement& pl : placements) {
        if (pl.page < 0 || pl.page >= n) continue;
        // Recorded before the cache is consulted, so a page that needs no render or waits for a
        // retry still counts as shown.
        shownPages.push_back(pl.page);
        CachedPage cached;
        const bool hasEntry = c.cached && c.cached(pl.page, cached);
        if (hasEntry && cached.retryAt > c.now) continue;  // a failed render waits for its retry time

        RenderRequest preview = previewRequest(c, pl.page);
        preview.priority = priority;
        RenderRequest detail = detailRequest(c, pl);
        // The preview may be about 5% short: 320 pixels serve a detail side of up to about 336. A
        // trimmed detail never qualifies, because its size covers only part of the page while the
        // preview's covers all of it.
        const bool previewSuffices = preview.width * 1.05f >= static_cast<float>(detail.width) &&
                                     preview.height * 1.05f >= static_cast<float>(detail.height) &&
                                     wholePage(detail);
        // A detail still being assembled counts as held, so it isn't asked for again on every
        // frame.
        const bool held = hasEntry && ((cached.hasCurrent && cached.currentKey.sameAs(detail)) ||
                                       (cached.hasPending && cached.pendingKey.sameAs(detail)));
        const bool wantDetail = !previewSuffices && !held;
        if (wantDetail && wholePage(detail)) {
            preview.detailWidth = detail.width;
            preview.detailHeight = detail.height;
        }
        if (!(hasEntry && cached.hasPreview && cached.previewKey.sameAs(preview))) requests.push_back(preview);
        if (!wantDetail) continue;
        // Details rank one below their previews, which is why callers space their priorities by
        // two: 0, 2, 4 and 6 leave the odd numbers to details.
        detail.priority = priority + 1;
        requests.push_back(detail);
    }
}

FrameRequests pagedRequests(const RequestContext& c, const LayoutInput& layout, const Navigator& nav,
                            bool neighbours, std::optional<DrawnViews> drawn) {
    FrameRequests out;
    auto addView = [&](int view, int priority) {
        std::vector<PagePlacement> placements = buildViewPlacements(layout, nav.pagesOfView(view));
        addRequestsForPlacements(c, placements, priority, out.requests, out.shownPages);
        return placements;
    };
    const int r = nav.currentView, q = nav.viewCount();
    if (!drawn) drawn = DrawnViews{r, nav.transition.active ? nav.transition.fromView : -1};
    // The view navigated to comes first: what is drawn instead of it has its pictures already.
    const std::vector<PagePlacement> current = addView(r, 0);
    // Reusing the current view's placements avoids adding its requests and pages a second time.
    out.shown = drawn->view == r ? current : addView(drawn->view, 0);
    if (drawn->outgoing >= 0) out.outgoing = drawn->outgoing == r ? current : addView(drawn->outgoing, 0);
    // Taken before the neighbours are added, so the first onScreenCount entries of shownPages are
    // the pages on screen.
    out.onScreenCount = static_cast<int>(out.shownPages.size());
    if (neighbours && q > 0) {
        const bool loop = layout.loop;
        // Here -1 means no such view. The comparisons below stop a short looping document from
        // adding a view twice: with 2 views at view 0, next and previous are both 1 and after-next
        // wraps to 0, so only view 1 is added.
        const int next = r + 1 < q ? r + 1 : (loop ? 0 : -1);
        if (next >= 0 && next != r) addView(next, 2);
        const int prev = r - 1 >= 0 ? r - 1 : (loop ? q - 1 : -1);
        if (prev >= 0 && prev != r && prev != next) addView(prev, 4);
        const int afterNext = r + 2 < q ? r + 2 : (loop ? (r + 2) % q : -1);
        if (afterNext >= 0 && afterNext != prev && afterNext != r) addView(afterNext, 6);
    }
    sortByPriority(out.requests);
    return out;
}

FrameRequests scrollRequests(const RequestContext& c, const LayoutInput& layout, double position, bool lookAhead) {
    FrameRequests out;
    const ScrollPlacements strip = buildScrollPlacements(layout, position);
    addRequestsForPlacements(c, strip.placements, 0, out.requests, out.shownPages);
    out.shown = strip.placements;
    out.onScreenCount = static_cast<int>(out.shownPages.size());
    if (lookAhead && !strip.placements.empty()) {
        const bool horizontal = layout.layoutMode == kScrollHorizontal;
        for (int page : strip.lookAhead) {
            // Copying the last placed page supplies the size across the strip; the length then
            // follows from this page's own trimmed proportions. The copied x and y don't matter,
            // since requests depend only on box size and crop.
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
            addRequestsForPlacements(c, {pl}, 2, out.requests, out.shownPages);
        }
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
