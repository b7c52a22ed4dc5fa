// Drawing a transition between the outgoing and the incoming view of the paged layouts: the two
// views' draw records by type, the blending and the order of the page, shadow and background
// passes. The "Wipe" edge and the "Page Curl" live in the "page" program.
#pragma once

#include <array>
#include <vector>

#include "play/layout.h"
#include "play/transition.h"
#include "render/gl_resources.h"
#include "render/page_draw.h"

namespace quirra {

enum TransitionType : int {
    kTransitionCut = 0,
    kTransitionFade = 1,
    kTransitionSlide = 2,
    kTransitionPush = 3,
    kTransitionZoom = 4,
    kTransitionWipe = 5,
    kTransitionFlip = 6,
    kTransitionPageCurl = 7,
    kTransitionBlur = 8,
};

// The two views of one transition frame.
struct TransitionViews {
    ViewDraw out, in;
    bool additive = false;  // the views are summed, each weighted; otherwise "over"
    bool curl = false;      // "Page Curl" drawn as a curl (it falls back to "Flip" otherwise)
};

// The views' records after the type is applied. `out` and `in` arrive with each view's own
// transform (motion) already in them; the type is composed on top. A curl needs both views to be
// exactly one page; its size comes from the outgoing page's placement.
TransitionViews transitionViews(int type, float e, Direction direction, float W, float H, const ViewDraw& out,
                                const ViewDraw& in, const std::vector<PagePlacement>& outgoing,
                                const std::vector<PagePlacement>& incoming);

// The "Wipe" edge for `uWipe`: unit direction of the content's motion, edge position and soft
// band half-width in output pixels, sweeping from just outside the output at e = 0 to just
// past it at e = 1.
std::array<float, 4> wipeEdge(Direction direction, float e, float W, float H);

// The whole frame's page, shadow and background passes during a transition. `outView` and
// `inView` carry each view's own transform (defaults when the view does not move).
void drawTransition(const PageDrawContext& c, const std::vector<PagePlacement>& outgoing,
                    const std::vector<PagePlacement>& incoming, int type, float e, Direction direction,
                    const ViewDraw& outView, const ViewDraw& inView, double now);

}  // namespace quirra
