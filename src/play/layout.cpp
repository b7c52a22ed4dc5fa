/*
 * Turns page sizes and layout settings into pixel rectangles on the output. Both builders first
 * get each page's trimmed, rotated size and the area inside the margins; one then fits a view of
 * one or two pages into that area, the other lays a strip of pages along the scroll axis around a
 * fractional position. The cells recorded for a view later bound the card box chosen for a page.
 * Nothing is kept between calls, so the same input gives the same layout as long as the trim
 * callback answers alike.
 */
#include "play/layout.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace quirra {

namespace {

// Trimmed sides are used as divisors, so an empty crop must not bring one to zero.
constexpr float kMinTrimmedSide = 0.001f;
// These two caps bound the strip when pages are so thin, or wrap so often, that the output would
// take very many of them.
constexpr int kMaxPagesBefore = 64;
constexpr int kMaxPagesFrom = 256;
// A card cut from a page's place smaller than this share of the cell's output-shaped card
// (each way) is too thin for its text.
constexpr float kReadableCardShare = 0.25f;

enum FitMode : int { kFit = 0, kFill = 1, kStretch = 2, kFitWidth = 3, kFitHeight = 4 };

struct Area {
    float margin = 0.f;  // pixels on each side
    float width = 1.f, height = 1.f;
};

Area availableArea(const LayoutInput& in) {
    Area a;
    const float w = static_cast<float>(in.W);
    const float h = static_cast<float>(in.H);
    // The margin is a share of the shorter side, equal all round: 0.05 of 1920 x 1080 is 54
    // pixels, leaving 1812 x 972.
    a.margin = std::min(w, h) * in.margin;
    a.width = std::max(w - 2.f * a.margin, 1.f);
    a.height = std::max(h - 2.f * a.margin, 1.f);
    return a;
}

int pageCountOf(const LayoutInput& in) { return in.pageSizes ? static_cast<int>(in.pageSizes->size()) : 0; }

// C++ remainders keep the sign of k, hence the second one: page -1 of 5 becomes 4. n must be above
// 0.
int wrapIndex(int k, int n) { return ((k % n) + n) % n; }

}  // namespace

// Size after trimming and rotation, in the units of pageSizes. A page out of range counts as 1 x
// 1. The crop stays in fractions of the unrotated page; just the sides are swapped, when rotate is
// odd.
TrimmedSize trimmedPageSize(const LayoutInput& in, int page) {
    float w = 1.f, h = 1.f;
    if (in.pageSizes && page >= 0 && page < static_cast<int>(in.pageSizes->size())) {
        w = (*in.pageSizes)[static_cast<size_t>(page)].first;
        h = (*in.pageSizes)[static_cast<size_t>(page)].second;
    }
    TrimmedSize out;
    if (in.autoTrim && in.trimBox) {
        Crop box;
        if (in.trimBox(page, box)) out.crop = box;
    }
    const float tw = std::max((out.crop.right - out.crop.left) * w, kMinTrimmedSide);
    const float th = std::max((out.crop.bottom - out.crop.top) * h, kMinTrimmedSide);
    if (in.rotate % 2 != 0) {
        out.width = th;
        out.height = tw;
    } else {
        out.width = tw;
        out.height = th;
    }
    return out;
}

std::vector<PagePlacement> buildViewPlacements(const LayoutInput& in, const ViewPages& pages) {
    std::vector<PagePlacement> out;
    if (pages.count <= 0 || in.W < 1 || in.H < 1) return out;
    const int count = std::min(pages.count, 2);

    TrimmedSize sizes[2];
    float widths[2] = {0.f, 0.f};  // each page brought to the first page's height
    for (int j = 0; j < count; ++j) sizes[j] = trimmedPageSize(in, pages.page[j]);
    const float h1 = sizes[0].height;
    float sum = 0.f;
    for (int j = 0; j < count; ++j) {
        // Both pages of a spread share the first page's height, so a 2 x 4 page beside one of
        // height 2 counts as 1 wide.
        widths[j] = h1 / sizes[j].height * sizes[j].width;
        sum += widths[j];
    }
    float gap = 0.f;
    if (count == 2) {
        gap = in.spacing * h1;
        sum += gap;
    }

    const Area area = availableArea(in);
    // Pixels per page unit, down and across. An area of 1200 x 900 with content 1.5 wide and 1
    // high gives 900 and 800: fit takes 800, fill takes 900, and stretch keeps both, distorting
    // the page.
    float sv = area.height / h1;
    float sh = area.width / sum;
    switch (in.fit) {
        case kFill: sv = sh = std::max(sv, sh); break;
        case kStretch: break;
        case kFitWidth: sv = sh; break;
        case kFitHeight: sh = sv; break;
        default: sv = sh = std::min(sv, sh); break;
    }
    if (in.zoom > 1.f) {
        sv *= in.zoom;
        sh *= in.zoom;
    }

    const float cw = sum * sh;
    const float ch = h1 * sv;
    // Pan moves the content by half its overflow: with W 1000, no margin, content 1500 wide and
    // panX 1, left is -500 and the right edges meet. panY has the opposite sign, so +1 lines up
    // the top edges.
    const float left = static_cast<float>(in.W) / 2.f - (cw - area.width) * in.panX / 2.f - cw / 2.f;
    const float top = static_cast<float>(in.H) / 2.f - ch / 2.f + (ch - area.height) * in.panY / 2.f;

    // Each page's cell: the area, or its side of it (the two sides apart by the gap at the
    // fitted size).
    const float cellGap = std::min(gap * sh / std::max(in.zoom, 1.f), area.width / 2.f);
    const float cellWidth = count == 2 ? (area.width - cellGap) / 2.f : area.width;

    float x = left;
    out.reserve(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        PagePlacement p;
        p.page = pages.page[j];
        p.x = x;
        p.y = top;
        p.width = widths[j] * sh;
        p.height = ch;
        p.cropLeft = sizes[j].crop.left;
        p.cropTop = sizes[j].crop.top;
        p.cropRight = sizes[j].crop.right;
        p.cropBottom = sizes[j].crop.bottom;
        p.cellX = area.margin + static_cast<float>(j) * (cellWidth + cellGap);
        p.cellY = area.margin;
        p.cellWidth = cellWidth;
        p.cellHeight = area.height;
        out.push_back(p);
        x += p.width + gap * sh;
    }
    return out;
}

// Pixels across the scroll direction that each page of the strip is scaled to fill. The scroll
// speed calculation uses it too, so both must agree on it for pages per second to match the strip.
float scrollCrossSize(const LayoutInput& in) {
    const Area area = availableArea(in);
    return (in.layoutMode == kScrollHorizontal ? area.height : area.width) * std::max(in.zoom, 1.f);
}

ScrollPlacements buildScrollPlacements(const LayoutInput& in, double position) {
    ScrollPlacements out;
    const int n = pageCountOf(in);
    if (n <= 0 || in.W < 1 || in.H < 1 || !std::isfinite(position)) return out;
    const bool horizontal = in.layoutMode == kScrollHorizontal;
    const bool wrap = in.loop;

    const Area area = availableArea(in);
    const float u = scrollCrossSize(in);
    const float gp = in.spacing * u;
    const float axisLength = static_cast<float>(horizontal ? in.W : in.H);

    // With wrapping only the page index modulo n matters, so bring the position into [0, n)
    // first; this keeps the page index arithmetic in range for any unwrapped position.
    if (wrap) {
        position = std::fmod(position, static_cast<double>(n));
        if (position < 0.0) position += n;
        // Adding n to a tiny negative remainder can round up to exactly n, which would be one page
        // too far.
        if (position >= n) position = 0.0;
    } else if (position < 0.0 || position >= n) {
        return out;
    }
    const int i = std::min(static_cast<int>(std::floor(position)), n - 1);
    const float frac = static_cast<float>(position - static_cast<double>(i));

    struct Placed {
        int page;
        float edge;
        TrimmedSize size;
    };
    auto sized = [&](int k) {
        Placed p;
        p.page = wrap ? wrapIndex(k, n) : k;
        p.edge = 0.f;
        p.size = trimmedPageSize(in, p.page);
        return p;
    };
    auto extentOf = [&](const TrimmedSize& s) {
        return horizontal ? s.width * u / s.height : s.height * u / s.width;
    };

    Placed first = sized(i);
    // The gap counts as part of the page's step, so the next page reaches the margin just as the
    // fraction would reach 1. With margin 50, extent 800, gap 40 and fraction 0.25 the page starts
    // at -160.
    const float leading = area.margin - frac * (extentOf(first.size) + gp);

    std::deque<Placed> strip;
    // Pages before the one at the position, walking back until one starts at or before the edge.
    if (leading > 0.f && (i - 1 >= 0 || wrap)) {
        float edge = leading;
        for (int k = i - 1, placed = 0; placed < kMaxPagesBefore; --k, ++placed) {
            if (k < 0 && !wrap) break;
            Placed p = sized(k);
            edge -= extentOf(p.size) + gp;
            p.edge = edge;
            strip.push_front(p);
            // Tested after the page is added, so the one crossing the edge is still drawn.
            if (edge <= 0.f) break;
        }
    }

    // Pages from the one at the position on, until the far end of the output is passed.
    int last = i - 1;
    {
        float edge = leading;
        int k = i;
        for (int placed = 0; edge < axisLength && placed < kMaxPagesFrom; ++placed, ++k) {
            if (!wrap && k >= n) break;
            Placed p = (k == i) ? first : sized(k);
            p.edge = edge;
            strip.push_back(p);
            edge += extentOf(p.size) + gp;
            // Kept unwrapped, so the look-ahead below goes on from it; if no page was placed, it
            // starts at the page at the position.
            last = k;
        }
    }

    for (int k = last + 1; k <= last + 2; ++k) {
        if (wrap)
            out.lookAhead.push_back(wrapIndex(k, n));
        else if (k < n)
            out.lookAhead.push_back(k);
    }

    out.placements.reserve(strip.size());
    const float W = static_cast<float>(in.W);
    const float H = static_cast<float>(in.H);
    for (const Placed& s : strip) {
        PagePlacement p;
        p.page = s.page;
        if (horizontal) {
            p.x = s.edge;
            p.width = s.size.width * u / s.size.height;
            p.height = u;
            // Panning across the strip acts only when zoom makes it larger than the area;
            // otherwise it stays centred.
            p.y = H / 2.f - u / 2.f + std::max(u - area.height, 0.f) * in.panY / 2.f;
        } else {
            p.y = s.edge;
            p.width = u;
            p.height = s.size.height * u / s.size.width;
            p.x = W / 2.f - u / 2.f - std::max(u - area.width, 0.f) * in.panX / 2.f;
        }
        p.cropLeft = s.size.crop.left;
        p.cropTop = s.size.crop.top;
        p.cropRight = s.size.crop.right;
        p.cropBottom = s.size.crop.bottom;
        out.placements.push_back(p);
    }
    return out;
}

// Picks the box for a page's card: the visible part of the page's place when that is large enough,
// or else an output-shaped card kept inside the page's cell. Without a cell of positive size the
// place is returned as it is.
CardBox cannotShowBox(const PagePlacement& p, int W, int H) {
    const CardBox place{p.x, p.y, p.width, p.height};
    if (!(p.cellWidth > 0.f && p.cellHeight > 0.f) || W < 1 || H < 1) return place;
    const float outW = static_cast<float>(W), outH = static_cast<float>(H);
    // The output's shape fitted in the cell.
    float w = p.cellWidth, h = p.cellWidth * outH / outW;
    // Too tall at full cell width, so the height decides: a 1920 x 400 cell on a 1920 x 1080
    // output gives about 711 x 400.
    if (h > p.cellHeight) {
        h = p.cellHeight;
        w = std::min(p.cellHeight * outW / outH, p.cellWidth);
    }
    // The page's place on the output (a page zoomed past the output is cut at its edges).
    const float x0 = std::max(p.x, 0.f), x1 = std::min(p.x + p.width, outW);
    const float y0 = std::max(p.y, 0.f), y1 = std::min(p.y + p.height, outH);
    // For a 960 x 540 card at least 240 x 135 pixels must be visible. A place with NaN coordinates
    // fails these comparisons and goes on to the card.
    if (x1 - x0 >= kReadableCardShare * w && y1 - y0 >= kReadableCardShare * h) return {x0, y0, x1 - x0, y1 - y0};
    // Centres the card on the page, then pushes it back within the cell; a centre that is not
    // finite falls back to the cell's middle.
    const auto centred = [](float centre, float size, float from, float room) {
        const float at = std::isfinite(centre) ? centre - size / 2.f : from + (room - size) / 2.f;
        return std::max(from, std::min(at, from + room - size));
    };
    return {centred(p.x + p.width / 2.f, w, p.cellX, p.cellWidth),
            centred(p.y + p.height / 2.f, h, p.cellY, p.cellHeight), w, h};
}

}  // namespace quirra
