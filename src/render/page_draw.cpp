// Pages from their textures ("over"), then shadows and background behind them ("under").
#include "render/page_draw.h"

#include <algorithm>
#include <cmath>

#include "render/overlay.h"

namespace quirra {
namespace {

// Smallest crop width or height that drawTiles divides by, so an empty crop cannot cause a
// division by zero.
constexpr float kMinExtent = 0.000001f;

// Uploads all four corners in one call by reading 16 consecutive floats from the first x, so
// ClipCorner must stay four floats without padding.
void setCorners(GLint location, const QuadCorners& corners) { glUniform4fv(location, 4, &corners[0].x); }

void setStandardUV(GLint location) { glUniform2fv(location, 4, kStandardUV.data()); }

// Four vertices in the order top-left, top-right, bottom-left, bottom-right make two triangles
// sharing a diagonal. The program, the vertex array and the uniforms must be set beforehand.
void drawStrip() { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); }

// Takes the enum GL_TEXTURE0 + n and leaves that unit active. Callers go back to GL_TEXTURE0
// afterwards, because their later glBindTexture calls name no unit.
void bindTexture(GLenum unit, GLuint texture) {
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// In output pixels, in proportion to the shorter side: with corners at 1, an 800 x 600 page gets a
// radius of 72.
float cornerRadius(const PageLook& look, float w, float h) { return 0.12f * look.corners * std::min(w, h); }

// Corner (a, b) of the unit square inside the page's projected quad, component by component in
// clip space so that tiles of a flipped page stay in perspective.
ClipCorner interpolate(const QuadCorners& c, float a, float b) {
    auto lerp = [](float from, float to, float t) { return from + (to - from) * t; };
    const ClipCorner top{lerp(c[0].x, c[1].x, a), lerp(c[0].y, c[1].y, a), lerp(c[0].z, c[1].z, a),
                         lerp(c[0].w, c[1].w, a)};
    const ClipCorner bottom{lerp(c[2].x, c[3].x, a), lerp(c[2].y, c[3].y, a), lerp(c[2].z, c[3].z, a),
                            lerp(c[2].w, c[3].w, a)};
    // a has run along the top and bottom edges; b now runs between those two points.
    return {lerp(top.x, bottom.x, b), lerp(top.y, bottom.y, b), lerp(top.z, bottom.z, b), lerp(top.w, bottom.w, b)};
}

// A point of the page's crop space (page orientation) in display orientation after k quarter
// turns clockwise.
std::pair<float, float> toDisplay(float e, float f, int k) {
    // For example, the page's top-left (0, 0) lands at (1, 0), the top-right, after one turn, at
    // (1, 1) after two and at (0, 1) after three.
    switch (k) {
        case 1: return {1.f - f, e};
        case 2: return {1.f - e, 1.f - f};
        case 3: return {f, 1.f - e};
        default: return {e, f};
    }
}

// The "Blur Fill" texture of a view: the preview of its first page, with that page's map.
struct FillSource {
    // 0 means there is nothing to fill with; map and entry are set only together with a texture.
    GLuint texture = 0;
    std::array<float, 4> map{};
    // Points at the cache's own entry and is not owned here. drawBackground reads it to build its
    // cache key.
    const PageTextures* entry = nullptr;
};

// Only the first placement counts, even when a view shows several pages. With no placement, no
// cache entry or no preview the result stays empty, and drawBackground then uses the other side or
// draws nothing.
FillSource fillSource(const PageDrawContext& c, const std::vector<PagePlacement>& placements) {
    FillSource source;
    if (placements.empty()) return source;
    const int page = placements.front().page;
    const PageTextures* entry = c.cache.findPageTextures(page);
    if (!entry || entry->preview == 0) return source;
    // Without a known size the page is treated as square.
    float w = 1.f, h = 1.f;
    if (c.look.pageSizes && page >= 0 && static_cast<size_t>(page) < c.look.pageSizes->size()) {
        w = (*c.look.pageSizes)[static_cast<size_t>(page)].first;
        h = (*c.look.pageSizes)[static_cast<size_t>(page)].second;
    }
    source.texture = entry->preview;
    source.entry = entry;
    source.map = blurFillMap(w, h, c.look.rotate, c.look.W, c.look.H);
    return source;
}

// A dark card in the page's place (cannotShowBox) under the view's scale, offset, flip and
// weight, with the reason and the page's name on it. Leaves the "rect" or "text" program in use.
void drawCannotShowCard(const PageDrawContext& c, const PagePlacement& p, const ViewDraw& view, bool tooComplex) {
    const PageLook& look = c.look;
    const float W = static_cast<float>(look.W), H = static_cast<float>(look.H);
    const CardBox box = cannotShowBox(p, look.W, look.H);
    float w = box.width * view.sx;
    const float h = box.height * view.sy;
    float x = W / 2.f + (box.x - W / 2.f) * view.sx + view.ox;
    const float y = H / 2.f + (box.y - H / 2.f) * view.sy + view.oy;
    // A flip turns the card about its upright centre line.
    const float turned = std::fabs(std::cos(view.angle));
    x += w * (1.f - turned) / 2.f;
    w *= turned;
    const float a = std::clamp(view.weight, 0.f, 1.f);
    if (w < 1.f || h < 1.f || a <= 0.f) return;
    drawRect(c.gl, x, y, w, h, cornerRadius(look, w, h), 0.f, 0.f, {0.07f * a, 0.07f * a, 0.085f * a, a}, W, H);
    if (!c.text) return;

    const CannotShowTexts texts = cannotShowTexts(look, p.page, tooComplex);
    const float m = std::min(w, h);
    TextStyle style;
    style.align = 1;
    style.a = a;
    style.r = style.g = style.b = 0.92f;
    style.size = fittedTextSize(texts.message, 0.1f * m, 0.88f * w);
    drawText(*c.text, texts.message, x + w / 2.f, y + h / 2.f, style, W, H);
    style.r = style.g = style.b = 0.65f;
    style.size = fittedTextSize(texts.name, 0.07f * m, 0.88f * w);
    drawText(*c.text, texts.name, x + w / 2.f, y + h / 2.f + 0.14f * m, style, W, H);
}

// The detail holds all of the placement's crop (its picture then fills the page's quad).
bool coversCrop(const TileSet& d, const PagePlacement& p) {
    constexpr float tolerance = 0.0001f;
    return d.key.cropLeft <= p.cropLeft + tolerance && d.key.cropTop <= p.cropTop + tolerance &&
           d.key.cropRight >= p.cropRight - tolerance && d.key.cropBottom >= p.cropBottom - tolerance;
}

}  // namespace

CannotShowTexts cannotShowTexts(const PageLook& look, int page, bool tooComplex) {
    CannotShowTexts t;
    t.message = tooComplex && look.tooComplexMessage ? look.tooComplexMessage : look.cannotShowMessage;
    if (look.pageNames && page >= 0 && static_cast<size_t>(page) < look.pageNames->size())
        t.name = asciiForDisplay((*look.pageNames)[static_cast<size_t>(page)]);
    else
        t.name = "Page " + std::to_string(page + 1);
    return t;
}

void drawPageSet(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view,
                 double now) {
    const PageLook& look = c.look;
    const float W = static_cast<float>(look.W), H = static_cast<float>(look.H);

    // Each page takes the cheapest program that draws it; the settings every page shares are
    // set whenever the program changes.
    GLuint bound = 0;
    const PageUniforms* uniforms = nullptr;
    auto use = [&](PageVariant variant) {
        const PageProgram program = pageProgramFor(c.gl, variant);
        if (program.program == bound) return;
        bound = program.program;
        uniforms = program.u;
        glUseProgram(program.program);
        glUniform1i(uniforms->uTex, 0);
        glUniform1i(uniforms->uThumb, 1);
        glUniform1i(uniforms->uRot, look.rotate & 3);
        glUniform1i(uniforms->uPaper, look.paper);
        glUniform4f(uniforms->uOut, static_cast<float>(look.originX), static_cast<float>(look.originY), W, H);
    };
    glBindVertexArray(c.gl.quadVertexArray);

    for (const PagePlacement& p : placements) {
        const std::optional<DrawTextures> found =
            c.cache.lookupPageTextures(p.page, p, now, look.paper == 1, look.currentGeneration);
        if (!found) {
            const PageTextures* entry = c.cache.findPageTextures(p.page);
            if (!entry || !cannotShow(*entry) || !look.cards) continue;
            drawCannotShowCard(c, p, view, entry->tooComplex);
            bound = 0;  // the card's programs replaced the page program
            glBindVertexArray(c.gl.quadVertexArray);
            glActiveTexture(GL_TEXTURE0);
            continue;
        }
        const DrawTextures& t = *found;
        const TileSet* detail = (t.detail && t.detail->hasTiles()) ? t.detail : nullptr;
        if (!detail && t.fallback == 0) continue;

        bindTexture(GL_TEXTURE1, t.preview != 0 ? t.preview : (detail ? detail->tiles.front() : t.fallback));
        glActiveTexture(GL_TEXTURE0);

        const float thumbMix = t.preview != 0 ? std::max(t.fade, view.blur) : 0.f;
        const float sizeX = p.width * view.sx, sizeY = p.height * view.sy;
        const float radius = cornerRadius(look, sizeX, sizeY);
        use(pageVariantFor(view.curl, view.wipeMode, look.paper, thumbMix, radius));
        const PageUniforms& u = *uniforms;

        glUniform4f(u.uView, p.cropLeft, p.cropTop, p.cropRight, p.cropBottom);
        glUniform1f(u.uWeight, view.weight);
        glUniform1f(u.uThumbMix, thumbMix);
        glUniform2f(u.uSize, sizeX, sizeY);
        glUniform1f(u.uRadius, radius);
        glUniform1i(u.uWipeMode, view.wipeMode);

        // The curl works on the page where the view's scale and offset put it.
        glUniform4f(u.uCurlBox, W / 2.f + (p.x - W / 2.f) * view.sx + view.ox,
                    H / 2.f + (p.y - H / 2.f) * view.sy + view.oy, sizeX, sizeY);
        glUniform4f(u.uCurlP, view.fold, view.curlRadius, view.curlSide, view.curlSide * 0.14f);

        const QuadCorners corners = projectQuad(p.x, p.y, p.width, p.height, view, W, H);

        if (detail && (detail->tiles.size() > 1 || !coversCrop(*detail, p))) {
            if (!view.curl) {
                drawTiles(c, u, t, p, view, corners, 0);
                continue;
            }
            // The flat part from the tiles; the rolled part, which may show any region of the
            // page, from the preview.
            drawTiles(c, u, t, p, view, corners, 1);
            if (t.preview == 0) continue;
            glBindTexture(GL_TEXTURE_2D, t.preview);
            glUniform4f(u.uTexReg, 0.f, 0.f, 1.f, 1.f);
            glUniform1i(u.uCurl, 1);
            glUniform1i(u.uCurlPart, 2);
        } else if (detail) {
            glBindTexture(GL_TEXTURE_2D, detail->tiles.front());
            glUniform4f(u.uTexReg, t.detailCrop[0], t.detailCrop[1], t.detailCrop[2], t.detailCrop[3]);
            glUniform1i(u.uCurl, view.curl ? 1 : 0);
            glUniform1i(u.uCurlPart, 0);
        } else {
            glBindTexture(GL_TEXTURE_2D, t.fallback);
            glUniform4f(u.uTexReg, 0.f, 0.f, 1.f, 1.f);
            glUniform1i(u.uCurl, view.curl ? 1 : 0);
            glUniform1i(u.uCurlPart, 0);
        }
        // The curl works in output pixels and may reach anywhere on the output.
        setStandardUV(u.uUV);
        setCorners(u.uP, view.curl ? kFullOutputCorners : corners);
        drawStrip();
    }
    glActiveTexture(GL_TEXTURE0);
}

void drawTiles(const PageDrawContext& c, const PageUniforms& u, const DrawTextures& t, const PagePlacement& p,
               const ViewDraw& view, const QuadCorners& corners, int curlPart) {
    if (!t.detail) return;
    const TileSet& D = *t.detail;
    const int k = c.look.rotate & 3;
    glUniform1i(u.uCurl, view.curl ? 1 : 0);
    glUniform1i(u.uCurlPart, curlPart);

    const float cl = D.key.cropLeft, ct = D.key.cropTop, cr = D.key.cropRight, cb = D.key.cropBottom;
    const float perPixelX = (cr - cl) / static_cast<float>(std::max(D.width, 1));
    const float perPixelY = (cb - ct) / static_cast<float>(std::max(D.height, 1));
    const float gw = std::max(p.cropRight - p.cropLeft, kMinExtent);
    const float gh = std::max(p.cropBottom - p.cropTop, kMinExtent);

    // Picture columns and rows (pixels from its left or top edge) in the placement's crop space.
    const auto cropX = [&](int x) { return ((cl + static_cast<float>(x) * perPixelX) - p.cropLeft) / gw; };
    const auto cropY = [&](int y) { return ((ct + static_cast<float>(y) * perPixelY) - p.cropTop) / gh; };
    // One quad over (e0, f0)..(e1, f1) of the crop space, turned into display orientation.
    const auto placeQuad = [&](float e0, float f0, float e1, float f1) {
        const auto [x0, y0] = toDisplay(e0, f0, k);
        const auto [x1, y1] = toDisplay(e1, f1, k);
        const float left = std::min(x0, x1), right = std::max(x0, x1);
        const float top = std::min(y0, y1), bottom = std::max(y0, y1);
        const float uv[8] = {left, top, right, top, left, bottom, right, bottom};
        glUniform2fv(u.uUV, 4, uv);
        const QuadCorners quad{interpolate(corners, left, top), interpolate(corners, right, top),
                               interpolate(corners, left, bottom), interpolate(corners, right, bottom)};
        setCorners(u.uP, quad);
    };

    const int count = std::min(D.columns * D.rows, static_cast<int>(D.tiles.size()));
    for (int i = 0; i < count; ++i) {
        const TileRect r = tileRect(D, i);
        // The tile's own area in the placement's crop space.
        const float e0 = std::max(0.f, cropX(r.x0));
        const float e1 = std::min(1.f, cropX(r.x1));
        const float f0 = std::max(0.f, cropY(r.y0));
        const float f1 = std::min(1.f, cropY(r.y1));
        if (e0 >= e1 || f0 >= f1) continue;
        placeQuad(e0, f0, e1, f1);
        // The texture includes the border pixel shared with the neighbours.
        glUniform4f(u.uTexReg, cl + static_cast<float>(r.px0) * perPixelX, ct + static_cast<float>(r.py0) * perPixelY,
                    cl + static_cast<float>(r.px0 + r.pw) * perPixelX,
                    ct + static_cast<float>(r.py0 + r.ph) * perPixelY);
        glBindTexture(GL_TEXTURE_2D, D.tiles[static_cast<size_t>(i)]);
        drawStrip();
    }

    // A detail of part of the page: the preview around it, in up to four bands that meet the
    // tiles' edges exactly (the same corners, so no pixel is drawn twice or left out).
    if (t.preview == 0) return;
    const float e0 = std::clamp(cropX(0), 0.f, 1.f), e1 = std::clamp(cropX(D.width), 0.f, 1.f);
    const float f0 = std::clamp(cropY(0), 0.f, 1.f), f1 = std::clamp(cropY(D.height), 0.f, 1.f);
    glBindTexture(GL_TEXTURE_2D, t.preview);
    glUniform4f(u.uTexReg, 0.f, 0.f, 1.f, 1.f);
    if (e0 >= e1 || f0 >= f1) {
        placeQuad(0.f, 0.f, 1.f, 1.f);
        drawStrip();
        return;
    }
    const float bands[4][4] = {{0.f, 0.f, 1.f, f0}, {0.f, f1, 1.f, 1.f}, {0.f, f0, e0, f1}, {e1, f0, 1.f, f1}};
    for (const auto& b : bands) {
        if (b[0] >= b[2] || b[1] >= b[3]) continue;
        placeQuad(b[0], b[1], b[2], b[3]);
        drawStrip();
    }
}

void drawShadows(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view) {
    const PageLook& look = c.look;
    const float s = look.shadow;
    if (s <= 0.001f || view.weight <= 0.001f || view.angle != 0.f || view.curl) return;
    const float W = static_cast<float>(look.W), H = static_cast<float>(look.H);
    for (const PagePlacement& p : placements) {
        // A page whose render failed still has an entry, and its card still casts a shadow.
        const PageTextures* entry = c.cache.findPageTextures(p.page);
        if (!entry || (!look.cards && cannotShow(*entry))) continue;
        const CardBox box =
            cannotShow(*entry) ? cannotShowBox(p, look.W, look.H) : CardBox{p.x, p.y, p.width, p.height};
        const float w = box.width * view.sx, h = box.height * view.sy, m = std::min(w, h);
        const float x = W / 2.f + (box.x - W / 2.f) * view.sx + view.ox;
        const float y = H / 2.f + (box.y - H / 2.f) * view.sy + view.oy + 0.018f * m * (s + 0.5f);
        const float v = 0.035f * m * (s + 0.5f);
        const float blur = v > 2.f ? v : 2.f;
        const float expand = 2.2f * blur;
        drawRect(c.gl, x, y, w, h, cornerRadius(look, w, h), blur, expand, {0.f, 0.f, 0.f, 0.62f * s * view.weight}, W,
                 H);
    }
}

// Returns two scales and a zero offset, chosen so that the picture covers the output without being
// stretched. The larger scale is 0.92; the other shrinks by the ratio of the two aspects. A 600 x
// 800 page on 1920 x 1080 has g = 0.75 and f = 1.78, which gives 0.92 and about 0.39.
std::array<float, 4> blurFillMap(float pageWidth, float pageHeight, int rotate, int W, int H) {
    // An odd number of quarter turns swaps width and height.
    const float g = (rotate & 1) == 0 ? pageWidth / std::max(pageHeight, 0.001f)
                                      : pageHeight / std::max(pageWidth, 0.001f);
    const float f = static_cast<float>(W) / static_cast<float>(std::max(H, 1));
    if (f > g) return {0.92f, 0.92f * g / f, 0.f, 0.f};
    return {0.92f * f / g, 0.92f, 0.f, 0.f};
}

// Handles two kinds of background, a plain colour or the blurred page preview, and draws nothing
// for other settings. The mix runs from the pages in a at 0 to those in b at 1 and affects only
// the preview kind.
void drawBackground(const PageDrawContext& c, const std::vector<PagePlacement>& a,
                    const std::vector<PagePlacement>& b, float mix) {
    const PageLook& look = c.look;
    const GlResources& gl = c.gl;
    const float W = static_cast<float>(look.W), H = static_cast<float>(look.H);
    if (look.background == 1) {
        // Keeps the fractional part, so the hue wraps: 1.25 and -0.75 both give 0.25.
        const float f = look.bgHue - std::floor(look.bgHue);
        // Three clamped ramps turn the hue into a full colour: 0 gives red, a third gives green
        // and two thirds give blue.
        float rgb[3] = {std::clamp(std::fabs(6.f * f - 3.f) - 1.f, 0.f, 1.f),
                        std::clamp(2.f - std::fabs(6.f * f - 2.f), 0.f, 1.f),
                        std::clamp(2.f - std::fabs(6.f * f - 4.f), 0.f, 1.f)};
        // Saturation blends towards white before brightness scales the result: a channel of 0 at
        // saturation 0.5 and brightness 0.8 becomes 0.4.
        for (float& channel : rgb) channel = (channel * look.bgSat + 1.f - look.bgSat) * look.bgBri;
        const float alpha = look.bgAlpha;
        drawRect(gl, 0.f, 0.f, W, H, 0.f, 0.f, 0.f, {rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha, alpha}, W, H);
        return;
    }
    if (look.background != 2) return;

    FillSource first = fillSource(c, a);
    FillSource second = fillSource(c, b);
    if (first.texture == 0 && second.texture == 0) return;
    // With only one side available, that picture stands in for both and the mix is pinned to its
    // end, so it does not fade against nothing.
    if (second.texture == 0) {
        second = first;
        mix = 0.f;
    } else if (first.texture == 0) {
        first = second;
        mix = 1.f;
    }
    // With no mix, or the same picture on both sides, only one side shows: the one-picture
    // program draws it at half the cost, with the same output.
    const bool samePicture = first.texture == second.texture && first.map == second.map;
    // The one-picture program and the cache key both use the first side, so at full mix the second
    // picture has to move there.
    if (mix >= 1.f) first = second;
    const bool single = gl.singleBlurProgram != 0 && (mix <= 0.f || mix >= 1.f || samePicture);

    // Captures by reference, so it sees the sources and mix as settled above. It sets up
    // everything it draws with except the blend state, and may run inside the cache's draw or
    // directly.
    const auto drawBlur = [&] {
        const BlurUniforms& u = single ? gl.singleBlur : gl.blur;
        glUseProgram(single ? gl.singleBlurProgram : gl.blurProgram);
        glBindVertexArray(gl.quadVertexArray);
        setCorners(u.uP, kFullOutputCorners);
        setStandardUV(u.uUV);
        bindTexture(GL_TEXTURE0, first.texture);
        bindTexture(GL_TEXTURE1, second.texture);
        glActiveTexture(GL_TEXTURE0);
        glUniform1i(u.uA, 0);
        glUniform1i(u.uB, 1);
        glUniform4fv(u.uMapA, 1, first.map.data());
        glUniform4fv(u.uMapB, 1, second.map.data());
        glUniform1i(u.uRotA, look.rotate & 3);
        glUniform1i(u.uRotB, look.rotate & 3);
        glUniform1f(u.uMix, mix);
        glUniform1f(u.uDim, 0.55f);
        glUniform1f(u.uSpread, 0.012f);
        drawStrip();
    };
    // One picture that stays: drawn once into the cache, then copied each frame.
    if (c.background && (mix <= 0.f || mix >= 1.f || samePicture)) {
        // The entry cannot be null here: both sides hold a texture by now, and fillSource sets the
        // two together.
        const PageTextures& e = *first.entry;
        // Names what the still picture depends on: the page and its preview, the map, the rotation
        // and the output size. Anything new that changes the blurred result has to join this key,
        // or an outdated copy could be shown.
        const BackgroundCache::Key key{e.page, e.previewKey.generation, e.previewKey.width, e.previewKey.height,
                                       first.texture, first.map, look.rotate & 3, look.W, look.H};
        // When the cache reports failure, the picture is drawn directly below.
        if (c.background->draw(gl, key, drawBlur)) return;
    }
    drawBlur();
}

// Draws one view from front to back: pages, shadows, background. The order matters because the
// second blend state fills only what earlier layers left uncovered: the new colour is weighted by
// 1 minus the alpha already there, so behind an opaque page it adds nothing. This needs an output
// cleared at the start of the frame.
void drawSingleView(const PageDrawContext& c, const std::vector<PagePlacement>& placements, const ViewDraw& view,
                    double now) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (view.weight > 0.001f) drawPageSet(c, placements, view, now);
    // Each later layer goes behind what is already there.
    glBlendFuncSeparate(GL_ONE_MINUS_DST_ALPHA, GL_ONE, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    drawShadows(c, placements, view);
    // Both sides get the same pages and the mix is 0, so a blurred background shows one picture
    // and can come from the cache.
    drawBackground(c, placements, placements, 0);
}

}  // namespace quirra
