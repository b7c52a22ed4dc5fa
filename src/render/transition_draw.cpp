// Transitions: two views composed by type, then shadows and background behind them.
#include "render/transition_draw.h"

#include <algorithm>
#include <cmath>

namespace quirra {
namespace {

constexpr float kPi = 3.1415927f;
// A view at or below this weight is not drawn at all, which is how the hidden half of a flip drops
// out.
constexpr float kMinWeight = 0.001f;

// The curl's fold tilt is 0.14 rad; these are its cosine and sine.
constexpr float kFoldCos = 0.990216f;
constexpr float kFoldSin = 0.13954312f;

void drawViewPages(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view,
                   double now) {
    if (view.weight > kMinWeight) drawPageSet(c, placements, view, now);
}

}  // namespace

// Works on copies and only scales or shifts what they hold, so each view's own motion survives.
// Progress e runs from 0, the outgoing view, to 1, the incoming one.
TransitionViews transitionViews(int type, float e, Direction direction, float W, float H, const ViewDraw& out,
                                const ViewDraw& in, const std::vector<PagePlacement>& outgoing,
                                const std::vector<PagePlacement>& incoming) {
    TransitionViews v{out, in, false, false};
    const float dx = direction.dx, dy = direction.dy;
    const float side = dx < 0.f ? 1.f : -1.f;  // "Up" and "Down" turn like "Right"

    // Changes the local type only. The caller still holds the curl type, so it has to look at the
    // curl flag in the result to know which one was made.
    if (type == kTransitionPageCurl && !(outgoing.size() == 1 && incoming.size() == 1)) type = kTransitionFlip;
    switch (type) {
        case kTransitionFade:
            // The two factors add up to 1, so the summed views keep an even brightness throughout.
            v.out.weight *= 1.f - e;
            v.in.weight *= e;
            v.additive = true;
            break;
        case kTransitionSlide:
            // The incoming view starts one output size away, against the motion. With W 1920, dx
            // -1 and e 0.25 it stands 1440 to the right, while the outgoing view stays put.
            v.in.ox += W * (1.f - e) * -dx;
            v.in.oy += H * (1.f - e) * -dy;
            break;
        case kTransitionPush:
            // Both views shift together and stay exactly one output apart: in the same case the
            // outgoing view is at -480 and the incoming one at 1440.
            v.out.ox += W * e * dx;
            v.out.oy += H * e * dy;
            v.in.ox += W * (1.f - e) * -dx;
            v.in.oy += H * (1.f - e) * -dy;
            break;
        case kTransitionZoom:
            v.out.weight *= 1.f - e;
            v.out.sx *= 1.f + 0.25f * e;
            v.out.sy *= 1.f + 0.25f * e;
            v.in.weight *= e;
            v.in.sx *= 0.8f + 0.2f * e;
            v.in.sy *= 0.8f + 0.2f * e;
            v.additive = true;
            break;
        case kTransitionWipe:
            // Weights stay as they are; the two opposite modes split the picture at the edge that
            // drawTransition sets.
            v.out.wipeMode = 2;
            v.in.wipeMode = 1;
            v.additive = true;
            break;
        case kTransitionFlip:
            // Each view gets half the time. The outgoing one turns from 0 to a quarter turn, then
            // the incoming one starts a quarter turn the other way and comes back to 0.
            if (e < 0.5f) {
                v.out.angle = side * e * kPi;
                v.in.weight = 0.f;
            } else {
                v.out.weight = 0.f;
                v.in.angle = side * (e - 1.f) * kPi;
            }
            break;
        case kTransitionPageCurl: {
            const float w = outgoing.front().width * out.sx, h = outgoing.front().height * out.sy;
            const float radius = 0.07f * w + 0.05f * h;
            v.out.curl = true;
            v.out.curlRadius = radius;
            // At e = 1 the fold has passed the page's extent along the tilt plus room for the
            // roll. A 1000 x 1400 page has radius 140 and a full travel of about 1793.
            v.out.fold = (kFoldCos * w + kFoldSin * h + 1.2f * radius + kPi * radius) * e;
            v.out.curlSide = side;
            v.curl = true;
            break;
        }
        case kTransitionBlur:
            v.out.weight *= 1.f - e;
            // The outgoing blur is full from e = 0.625 on; the incoming one stays full until 0.375
            // and then clears.
            v.out.blur = std::min(1.6f * e, 1.f);
            v.in.weight *= e;
            v.in.blur = std::min(1.6f * (1.f - e), 1.f);
            v.additive = true;
            break;
        default: break;
    }
    return v;
}

// Projects the four output corners on the direction to find the sweep's range. For 1920 x 1080 and
// direction (-1, 0) that is -1920..0 with a soft width of 115.2, so the edge runs from -2035.2 to
// 115.2. A zero direction gives a zero normal instead of a division by zero.
std::array<float, 4> wipeEdge(Direction direction, float e, float W, float H) {
    const float length = std::sqrt(direction.dx * direction.dx + direction.dy * direction.dy);
    const float nx = length > 0.f ? direction.dx / length : 0.f;
    const float ny = length > 0.f ? direction.dy / length : 0.f;
    const float projected[4] = {0.f, W * nx, H * ny, W * nx + H * ny};
    const float lo = *std::min_element(projected, projected + 4);
    const float hi = *std::max_element(projected, projected + 4);
    const float soft = 0.06f * std::max(W, H);
    const float edge = lo - soft + (hi - lo + 2.f * soft) * e;
    return {nx, ny, edge, soft};
}

void drawTransition(const PageDrawContext& c, const std::vector<PagePlacement>& outgoing,
                    const std::vector<PagePlacement>& incoming, int type, float e, Direction direction,
                    const ViewDraw& outView, const ViewDraw& inView, double now) {
    const float W = static_cast<float>(c.look.W), H = static_cast<float>(c.look.H);
    const TransitionViews v = transitionViews(type, e, direction, W, H, outView, inView, outgoing, incoming);
    // The edge must be set before the pages are drawn, since their wipe modes depend on it.
    if (type == kTransitionWipe) setPageWipe(c.gl, wipeEdge(direction, e, W, H));

    if (v.additive)
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
    else
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (v.curl) {
        // The curling page lies on top of the one it reveals.
        drawViewPages(c, incoming, v.in, now);
        drawViewPages(c, outgoing, v.out, now);
    } else {
        drawViewPages(c, outgoing, v.out, now);
        drawViewPages(c, incoming, v.in, now);
    }

    // Each later layer goes behind what is already there.
    glBlendFuncSeparate(GL_ONE_MINUS_DST_ALPHA, GL_ONE, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    if (v.additive) {
        drawShadows(c, outgoing, v.out);
        drawShadows(c, incoming, v.in);
    } else if (type == kTransitionSlide || type == kTransitionPush) {
        // With blending that fills in behind, the first shadow laid ends up in front, so the
        // incoming view, which lies on top, goes first.
        drawShadows(c, incoming, v.in);
        drawShadows(c, outgoing, v.out);
    }
    // Comes last so that it fills only what pages and shadows have left uncovered.
    drawBackground(c, outgoing, incoming, e);
}

}  // namespace quirra
