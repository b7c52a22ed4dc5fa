/*
 * Turns a document's state into a centred status card and draws the page label, both through
 * drawRect and drawText. drawStatusCard takes its wording from statusCardTexts, shrinks the
 * message and second line with fittedTextSize to stay inside the card, then paints back to front.
 * Opacity scales all four channels of the premultiplied rectangles but only the alpha of the text
 * styles. Both draw functions set the blend function and leave it set.
 */
#include "render/overlay.h"

#include <algorithm>
#include <cmath>

#include "doc/doc.h"
#include "doc/text.h"

namespace quirra {
namespace {

constexpr float kMinTextSize = 6.f;
constexpr float kShrinkStep = 0.92f;

TextStyle centred(float size, float r, float g, float b) {
    TextStyle style;
    style.size = size;
    style.r = r;
    style.g = g;
    style.b = b;
    style.align = 1;
    return style;
}

}  // namespace

StatusCardTexts statusCardTexts(const StatusCardState& state, double now) {
    StatusCardTexts t;
    const bool folder = state.kind == kDocKindFolder;
    if (state.path.empty()) {
        t.shown = true;
        t.message = folder ? "Choose any picture in a folder: File > Open" : "Choose a PDF: File > Open";
        t.secondLine = folder ? "Every picture in that folder becomes a slide" : "Prev / Next Page to flip pages";
        return t;
    }
    const std::string name = asciiForDisplay(fileNameOf(std::string(state.path)));
    // An error code counts only once loading has ended; while loading is true it is ignored and
    // the delay below decides.
    if (!state.loading && state.code != static_cast<int>(DocError::Ok)) {
        t.shown = true;
        t.message = docErrorMessage(state.code, state.kind);
        t.secondLine = name;
        return t;
    }
    // Loading, or waiting for the first published state: short loads show nothing.
    if (now - state.loadingSince < kCardDelay) return t;
    t.shown = true;
    t.message = "Loading...";
    t.secondLine = name;
    t.dots = true;
    return t;
}

// The size is tested before each shrink, so the result can end just under the floor: 6.2 becomes
// 5.704 and stops there, even if the text is still too wide.
float fittedTextSize(std::string_view text, float size, float maxWidth) {
    while (size > kMinTextSize && measureText(text, size) > maxWidth) size *= kShrinkStep;
    return size;
}

void drawStatusCard(GlResources& gl, const StatusCardState& state, double now, int W, int H, float opacity) {
    if (W <= 0 || H <= 0) return;
    const StatusCardTexts t = statusCardTexts(state, now);
    if (!t.shown) return;
    const float o = std::clamp(opacity, 0.f, 1.f);
    if (o <= 0.f) return;
    const auto faded = [o](TextStyle style) {
        style.a *= o;
        return style;
    };
    const float w = static_cast<float>(W), h = static_cast<float>(H);
    const float m = std::min(w, h);
    // The width follows the shorter side but is capped by the output: 1920 x 1080 gives min(1350,
    // 1728) = 1350, while 1080 x 1920 gives min(1350, 972) = 972.
    const float cw = std::min(1.25f * m, 0.9f * w);
    const float ch = 0.42f * m;
    const float cx = (w - cw) / 2.f, cy = (h - ch) / 2.f;

    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Already multiplied by the 0.9 alpha: 0.0495 is 0.055 x 0.9.
    drawRect(gl, cx, cy, cw, ch, 0.035f * m, 0.f, 0.f, {0.0495f * o, 0.045f * o, 0.0765f * o, 0.9f * o}, w, h);
    drawRect(gl, cx, cy, cw, 0.012f * m, 0.f, 0.f, 0.f, {0.9f * o, 0.16f * o, 0.25f * o, o}, w, h);

    drawText(gl.text, state.productName, w / 2.f, cy + 0.34f * ch, faded(centred(0.075f * m, 1.f, 1.f, 1.f)), w, h);
    const float messageSize = fittedTextSize(t.message, 0.042f * m, 0.92f * cw);
    drawText(gl.text, t.message, w / 2.f, cy + 0.58f * ch, faded(centred(messageSize, 0.92f, 0.92f, 0.95f)), w, h);
    if (!t.secondLine.empty()) {
        const float size = fittedTextSize(t.secondLine, 0.032f * m, 0.92f * cw);
        drawText(gl.text, t.secondLine, w / 2.f, cy + 0.78f * ch, faded(centred(size, 0.7f, 0.7f, 0.76f)), w, h);
    }
    if (t.dots) {
        // Three white dots pulsing twice a second, each 0.11 s behind the one before.
        const float d = 0.012f * m;
        for (int i = 0; i < 3; ++i) {
            const double x = 2.0 * now - 0.22 * i;
            // floor keeps the phase in 0..1 for negative x too: at now = 0 the second dot has x =
            // -0.22 and phase 0.78.
            const float phase = static_cast<float>(x - std::floor(x));
            const float a = o * (0.35f + 0.65f * std::sin(3.1415927f * phase));
            // Sides of 2d with radius d make a circle; subtracting d centres it on its point.
            drawRect(gl, w / 2.f + 0.06f * m * static_cast<float>(i - 1) - d, cy + 0.88f * ch - d, 2.f * d, 2.f * d, d,
                     0.f, 0.f, {a, a, a, a}, w, h);
        }
    }
}

void drawPageLabel(GlResources& gl, std::string_view label, int W, int H) {
    if (W <= 0 || H <= 0 || label.empty()) return;
    const float w = static_cast<float>(W), h = static_cast<float>(H);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    TextStyle style;
    // On a 1080-pixel-high output this is 37.8; the minimum of 10 takes over below about 286
    // pixels.
    style.size = std::max(0.035f * h, 10.f);
    style.outline = 0.08f * style.size;
    style.outlineAlpha = 0.85f;
    style.align = 2;
    drawText(gl.text, label, w - 0.03f * h, h - 0.03f * h, style, w, h);
}

}  // namespace quirra
