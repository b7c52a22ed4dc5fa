// What an instance asks the render worker for: a small whole-page preview of every page shown
// or about to be shown, and a display-resolution detail of the shown part where the preview is
// not sharp enough, in priority order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "doc/render_request.h"
#include "play/layout.h"
#include "play/shown_views.h"

namespace quirra {

constexpr int kPreviewSide = 320;
constexpr int kMaxDetailPixels = 67108864;  // 2^26

// What the texture cache already holds for a page, as far as requests care.
struct CachedPage {
    double retryAt = 0.0;
    bool hasPreview = false;
    RenderRequest previewKey{};
    bool hasCurrent = false;  // a detail held
    RenderRequest currentKey{};
    bool hasPending = false;  // a detail being assembled
    RenderRequest pendingKey{};
};

struct RequestContext {
    int generation = 0;
    const std::vector<std::pair<float, float>>* pageSizes = nullptr;
    int rotate = 0;            // "Rotate" option index
    bool transparent = false;  // "Paper" is "Transparent"
    bool fast = false;         // "Quality" is "Fast"
    int maxDetailSide = 32768;
    // The output the pages are drawn on: details cover only the part of a page inside it. 0 x 0
    // leaves the whole placement's crop to every detail.
    int W = 0, H = 0;
    // The pages stand still (no motion, transition, scroll or change of their places): they are
    // placed on whole pixels and their details are made at exactly the pixels they cover, to be
    // drawn texel for pixel. Otherwise details come in quarter-octave steps of resolution.
    bool settled = false;
    double now = 0.0;
    std::function<bool(int page, CachedPage& out)> cached;  // false: no entry
};

RenderRequest previewRequest(const RequestContext& c, int page);
// The detail of the placement's part inside the output; width and height 0 when none of it is
// inside.
RenderRequest detailRequest(const RequestContext& c, const PagePlacement& placement);
// The placement moved to whole pixels: each edge rounded to the nearest.
PagePlacement onWholePixels(const PagePlacement& placement);
// With lookAheadPixels, details are asked for (or kept) only while their pixels fit in what it
// has left, which they then use up; the pages whose details do not fit go to previewOnly.
void addRequestsForPlacements(const RequestContext& c, const std::vector<PagePlacement>& placements, int priority,
                              std::vector<RenderRequest>& requests, std::vector<int>& shownPages,
                              int64_t* lookAheadPixels = nullptr, std::vector<int>* previewOnly = nullptr);

// Requests of pages being looked at, in the order the frame builds them.
struct FrameRequests {
    std::vector<RenderRequest> requests;  // sorted by priority, stably
    std::vector<int> shownPages;
    int onScreenCount = 0;
    std::vector<int> previewOnly;  // pages ahead whose details the look-ahead has no room for
    std::vector<PagePlacement> shown;     // the view drawn (alone or incoming), or the strip
    std::vector<PagePlacement> outgoing;  // a running transition's view being left
};

// Paged layouts: the current view and the views drawn at priority 0, then the next, previous and
// after-next views of the current one when neighbours are wanted (zoomed in, their details in
// that order within the pixels they would take at Zoom 1). The views drawn are the current
// view and a running transition's outgoing view unless given (they lag behind the current view
// while its pictures are awaited).
// A view the show is about to move to (comingView, -1: none; a watched folder's arrival waiting
// for a transition to end, say) is asked for as the next view is.
FrameRequests pagedRequests(const RequestContext& c, const LayoutInput& layout, const Navigator& nav,
                            bool neighbours, std::optional<DrawnViews> drawn = std::nullopt, int comingView = -1);
// Scroll layouts: the strip at priority 0, its look-ahead pages at priority 2 when wanted (zoomed
// in, their details within the pixels they would take at Zoom 1).
FrameRequests scrollRequests(const RequestContext& c, const LayoutInput& layout, double position, bool lookAhead);

// Lists are equal when every element is the same request with the same priority.
bool sameRequestList(const std::vector<RenderRequest>& a, const std::vector<RenderRequest>& b);

}  // namespace quirra
