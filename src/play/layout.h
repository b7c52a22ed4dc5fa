// Layout geometry: where the pages of a view or of the scroll strip go on the output, as pure
// functions of the layout parameters, the page sizes, the trim boxes and the output size.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "play/navigation.h"

namespace quirra {

// One page of one view, in output pixels (origin top-left, y down).
struct PagePlacement {
    int page = 0;
    float x = 0.f, y = 0.f;
    float width = 0.f, height = 0.f;  // the trimmed box after rotation
    // Part of the unrotated page that fills the box, as page fractions.
    float cropLeft = 0.f, cropTop = 0.f, cropRight = 1.f, cropBottom = 1.f;
    // The part of the output the layout gives the page, within the margins: the available area
    // for a view of one page, the page's half of it in a view of two. No width: none (a strip).
    float cellX = 0.f, cellY = 0.f, cellWidth = 0.f, cellHeight = 0.f;
};

struct CardBox {
    float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
};

// The card of a page that cannot be shown, in output pixels before the view's motion. The
// page's own place, cut to the output, while that is at least a quarter of the output's shape
// fitted in the page's cell each way; otherwise (a picture of extreme proportions) the output's
// shape fitted in the cell, centred where the page is as far as the cell allows.
CardBox cannotShowBox(const PagePlacement& p, int W, int H);

struct Crop {
    float left = 0.f, top = 0.f, right = 1.f, bottom = 1.f;
};

// Everything layout reads. Option values are already indices.
struct LayoutInput {
    int layoutMode = kSingle;
    int fit = 0;         // "Fit" option index
    float zoom = 1.f;    // "Zoom"
    float panX = 0.f;    // "Pan X"
    float panY = 0.f;    // "Pan Y"
    int rotate = 0;      // "Rotate" option index
    float margin = 0.f;  // "Margin"
    float spacing = 0.f; // "Spacing"
    bool autoTrim = false;
    bool loop = false;
    int W = 0, H = 0;  // output size
    const std::vector<std::pair<float, float>>* pageSizes = nullptr;
    // With Auto Trim on: the page's measured trim box for the current document, if it has one.
    std::function<bool(int page, Crop& crop)> trimBox;
};

struct TrimmedSize {
    float width = 1.f, height = 1.f;  // after rotation
    Crop crop;
};

TrimmedSize trimmedPageSize(const LayoutInput& in, int page);

// Paged layouts: the placements of the given pages (the pages of one view), left to right.
std::vector<PagePlacement> buildViewPlacements(const LayoutInput& in, const ViewPages& pages);

// Scroll layouts: the pages' size across the strip in pixels (height for "Scroll Horizontal",
// width for "Scroll Vertical"): the available area's, times "Zoom" when above 1.
float scrollCrossSize(const LayoutInput& in);

struct ScrollPlacements {
    std::vector<PagePlacement> placements;
    std::vector<int> lookAhead;  // up to two pages after the last placed one
};
// Scroll layouts: the strip at a scroll position (page count from in.pageSizes).
ScrollPlacements buildScrollPlacements(const LayoutInput& in, double position);

}  // namespace quirra
