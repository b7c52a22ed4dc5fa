// Drawing one view: pages from their textures with rotation, crop, paper treatment, corners and
// the preview-to-detail fade ("over" blending), then shadows and background behind them
// ("under" blending). All colour premultiplied.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "play/layout.h"
#include "render/background_cache.h"
#include "render/gl_resources.h"
#include "render/texture_cache.h"

namespace quirra {

// The look parameters and frame facts drawing reads (option values already indices).
struct PageLook {
    int rotate = 0;   // quarter turns clockwise
    int paper = 0;    // 0 white, 1 transparent, 2 remove white, 3 dark mode
    float corners = 0.f;
    float shadow = 0.f;
    int background = 0;  // 0 transparent, 1 colour, 2 blur fill
    float bgHue = 0.f, bgSat = 0.f, bgBri = 0.f, bgAlpha = 1.f;
    int W = 0, H = 0;
    int originX = 0, originY = 0;  // the output's lower-left corner in the framebuffer, pixels
    int currentGeneration = 0;
    const std::vector<std::pair<float, float>>* pageSizes = nullptr;
    // The card of a page that cannot be shown: its message, and the page's name under it (the
    // page number when there are no names).
    const char* cannotShowMessage = "Cannot show this picture";
    // The message of a page whose render ran past its limits (null: cannotShowMessage).
    const char* tooComplexMessage = nullptr;
    const std::vector<std::string>* pageNames = nullptr;
    // Off: a page that cannot be shown leaves its place empty, without card or shadow.
    bool cards = true;
};

struct PageDrawContext {
    const GlResources& gl;
    PageTextureCache& cache;
    const PageLook& look;
    BackgroundCache* background = nullptr;  // keeps a still "Blur Fill"; none: drawn every frame
    TextRenderer* text = nullptr;           // writes on the card of a page that cannot be shown
};

// The two lines on the card of a page that cannot be shown: the message (the page's own when it
// was too complex) and the page's name.
struct CannotShowTexts {
    std::string message;
    std::string name;
};
CannotShowTexts cannotShowTexts(const PageLook& look, int page, bool tooComplex = false);

// Each page from its textures; a page that cannot be shown as a dark card (cannotShowBox),
// with cannotShowTexts written on it.
void drawPageSet(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view,
                 double now);
// The tiles of a detail, with the "page" program whose uniforms `u` are in use.
void drawTiles(const PageDrawContext& c, const PageUniforms& u, const DrawTextures& t, const PagePlacement& p,
               const ViewDraw& view, const QuadCorners& corners, int curlPart);
void drawShadows(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view);
// "Blur Fill": scale (x, y) and offset (0, 0) from output coordinates about the centre to the
// displayed page, so that a page of pageWidth x pageHeight (rotated by quarter turns) covers a
// W x H output, enlarged a further 1 / 0.92.
std::array<float, 4> blurFillMap(float pageWidth, float pageHeight, int rotate, int W, int H);
void drawBackground(const PageDrawContext& c, const std::vector<PagePlacement>& a,
                    const std::vector<PagePlacement>& b, float mix);
void drawSingleView(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view,
                    double now);

}  // namespace quirra
