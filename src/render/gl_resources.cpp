// Creation, warm-up and release of an instance's GL objects, the per-frame setup, quad
// projection, rounded rectangles and the process-wide output size.
#include "render/gl_resources.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "render/gl_state.h"
#include "render/shaders.h"
#include "render/texture_cache.h"

namespace quirra {
namespace {

// Until publishOutputSize accepts a first size, readers get 1920 x 1080.
std::atomic<int> g_outputWidth{1920};
std::atomic<int> g_outputHeight{1080};

constexpr int kMaxOutputSide = 32768;

// Corner ids of the unit-corner quad, drawn as a triangle strip.
constexpr float kQuadCornerIds[8] = {0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 1.f};

// Uploads four vec4 in one call from the first corner's x, so QuadCorners must stay four corners
// of four packed floats.
void setCorners(GLint location, const QuadCorners& corners) { glUniform4fv(location, 4, &corners[0].x); }

void setStandardUV(GLint location) { glUniform2fv(location, 4, kStandardUV.data()); }

// A uniform that a program does not have, or that its linker dropped, gets location -1. glUniform
// calls ignore -1, so this one list serves the full page program and each specialised variant.
void lookUpPageUniforms(GLuint p, PageUniforms& pu) {
    pu.uP = glGetUniformLocation(p, "uP");
    pu.uUV = glGetUniformLocation(p, "uUV");
    pu.uTex = glGetUniformLocation(p, "uTex");
    pu.uThumb = glGetUniformLocation(p, "uThumb");
    pu.uTexReg = glGetUniformLocation(p, "uTexReg");
    pu.uView = glGetUniformLocation(p, "uView");
    pu.uRot = glGetUniformLocation(p, "uRot");
    pu.uWeight = glGetUniformLocation(p, "uWeight");
    pu.uThumbMix = glGetUniformLocation(p, "uThumbMix");
    pu.uPaper = glGetUniformLocation(p, "uPaper");
    pu.uSize = glGetUniformLocation(p, "uSize");
    pu.uRadius = glGetUniformLocation(p, "uRadius");
    pu.uWipeMode = glGetUniformLocation(p, "uWipeMode");
    pu.uWipe = glGetUniformLocation(p, "uWipe");
    pu.uOut = glGetUniformLocation(p, "uOut");
    pu.uCurl = glGetUniformLocation(p, "uCurl");
    pu.uCurlBox = glGetUniformLocation(p, "uCurlBox");
    pu.uCurlP = glGetUniformLocation(p, "uCurlP");
    pu.uCurlPart = glGetUniformLocation(p, "uCurlPart");
}

// Used for the two-picture blur and the single one alike; names absent from the latter become -1
// and setting them does nothing.
void lookUpBlurUniforms(GLuint b, BlurUniforms& bu) {
    bu.uP = glGetUniformLocation(b, "uP");
    bu.uUV = glGetUniformLocation(b, "uUV");
    bu.uA = glGetUniformLocation(b, "uA");
    bu.uB = glGetUniformLocation(b, "uB");
    bu.uMapA = glGetUniformLocation(b, "uMapA");
    bu.uMapB = glGetUniformLocation(b, "uMapB");
    bu.uRotA = glGetUniformLocation(b, "uRotA");
    bu.uRotB = glGetUniformLocation(b, "uRotB");
    bu.uMix = glGetUniformLocation(b, "uMix");
    bu.uDim = glGetUniformLocation(b, "uDim");
    bu.uSpread = glGetUniformLocation(b, "uSpread");
}

// Runs after all linking, since locations belong to one linked program and mean nothing in
// another. The optional programs are skipped while 0, because asking program 0 for a location is a
// GL error; the page, blur and rect programs must exist by now.
void lookUpUniforms(GlResources& gl) {
    lookUpPageUniforms(gl.pageProgram, gl.page);
    for (size_t v = 0; v < gl.pageVariants.size(); ++v)
        if (gl.pageVariants[v]) lookUpPageUniforms(gl.pageVariants[v], gl.pageVariantUniforms[v]);
    lookUpBlurUniforms(gl.blurProgram, gl.blur);
    if (gl.singleBlurProgram) lookUpBlurUniforms(gl.singleBlurProgram, gl.singleBlur);

    const GLuint r = gl.rectProgram;
    RectUniforms& ru = gl.rect;
    ru.uP = glGetUniformLocation(r, "uP");
    ru.uUV = glGetUniformLocation(r, "uUV");
    ru.uColor = glGetUniformLocation(r, "uColor");
    ru.uSize = glGetUniformLocation(r, "uSize");
    ru.uRadius = glGetUniformLocation(r, "uRadius");
    ru.uBlur = glGetUniformLocation(r, "uBlur");
    ru.uExpand = glGetUniformLocation(r, "uExpand");
}

// The buffer holds corner ids, not positions: each draw sends its corners through uP, so this one
// static quad serves every rectangle, page and blur without being rewritten.
void createQuad(GlResources& gl) {
    glGenVertexArrays(1, &gl.quadVertexArray);
    glGenBuffers(1, &gl.quadBuffer);
    glBindVertexArray(gl.quadVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, gl.quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadCornerIds, kQuadCornerIds, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound to GL_ARRAY_BUFFER at this call, so the bind has
    // to come first. Attribute 0 is the one linkProgram ties to aPos.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindVertexArray(0);
}

// Any single name counts, so a set left behind by a creation that failed halfway is found too,
// although glReady is false for it.
bool hasObjects(const GlResources& gl) {
    for (GLuint program : gl.pageVariants)
        if (program) return true;
    return gl.pageProgram || gl.rectProgram || gl.blurProgram || gl.singleBlurProgram || gl.text.program ||
           gl.text.atlas || gl.quadVertexArray || gl.quadBuffer;
}

// An opaque white page texture of side x side texels with linear filtering and clamped edges,
// uploaded in the given byte order as a page picture is.
GLuint makeWhiteTexture(int side, bool bgra) {
    // Nine texels of four bytes, enough for side 3; side 2 reads only the first 16 bytes. As every
    // byte is 0xFF, both byte orders give the same white and only the upload path differs. A
    // larger side would read past the array.
    static const unsigned char kWhite[3 * 3 * 4] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, kPageTextureFormat, side, side, 0, bgra ? GL_BGRA : GL_RGBA,
                 bgra ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE, kWhite);
    // There is only level 0, and the default minifying filter expects mipmaps, without which the
    // texture would count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Draws each program in 12 rounds: four pairings of the two textures, each with three blend modes.
// Drivers may put off part of a program's compilation until it is first drawn with a given state,
// so that cost is paid here. The caller has bound the target and enabled blending.
void warmUpDraws(GlResources& gl, GLuint small, GLuint large) {
    static const GLenum kBlendPairs[3][2] = {
        {GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_ONE, GL_ONE}, {GL_ONE_MINUS_DST_ALPHA, GL_ONE}};
    const RectUniforms& ru = gl.rect;

    // Bit 0 of k picks the texture on unit 0 and bit 1 the one on unit 1: k = 2 draws with small
    // on unit 0 and large on unit 1.
    for (int k = 0; k < 4; ++k) {
        for (const auto& pair : kBlendPairs) {
            glBindVertexArray(gl.quadVertexArray);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, (k & 1) ? large : small);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, (k & 2) ? large : small);
            // Colour and alpha take the same factors. The pairs are premultiplied "over", plain
            // addition, and drawing beneath what the target already holds.
            glBlendFuncSeparate(pair[0], pair[1], pair[0], pair[1]);

            for (const PageVariant variant : {PageVariant::kPlain, PageVariant::kWipe, PageVariant::kPreviewMix,
                                              PageVariant::kFlat, PageVariant::kFull}) {
                const PageProgram page = pageProgramFor(gl, variant);
                const PageUniforms& pu = *page.u;
                glUseProgram(page.program);
                setCorners(pu.uP, kFullOutputCorners);
                setStandardUV(pu.uUV);
                glUniform1i(pu.uTex, 0);
                glUniform1i(pu.uThumb, 1);
                glUniform4f(pu.uTexReg, 0.f, 0.f, 1.f, 1.f);
                glUniform4f(pu.uView, 0.f, 0.f, 1.f, 1.f);
                glUniform1f(pu.uWeight, 0.5f);
                glUniform2f(pu.uSize, 8.f, 8.f);
                glUniform4f(pu.uOut, 0.f, 0.f, 8.f, 8.f);
                glUniform4f(pu.uCurlBox, 0.f, 0.f, 8.f, 8.f);
                glUniform4f(pu.uCurlP, 4.f, 2.f, 1.f, 0.1f);
                // The first draw has the curl off and wipe, paper, preview mix and rounded corners
                // all on; a variant without one of these ignores that uniform's location of -1.
                glUniform1i(pu.uCurl, 0);
                glUniform1i(pu.uCurlPart, 0);
                glUniform1i(pu.uWipeMode, 1);
                glUniform1i(pu.uPaper, 3);
                glUniform1f(pu.uThumbMix, 0.5f);
                glUniform1f(pu.uRadius, 2.f);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                // Curled pages are drawn with the full program only, as pageVariantFor decides, so
                // the other variants are done after one draw.
                if (variant != PageVariant::kFull) continue;
                // The curl is drawn with the other treatments off, once for each of the parts 0, 1
                // and 2.
                glUniform1i(pu.uCurl, 1);
                glUniform1i(pu.uWipeMode, 0);
                glUniform1i(pu.uPaper, 0);
                glUniform1f(pu.uThumbMix, 0.f);
                glUniform1f(pu.uRadius, 0.f);
                for (int part = 0; part < 3; ++part) {
                    glUniform1i(pu.uCurlPart, part);
                    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                }
            }

            glUseProgram(gl.rectProgram);
            setCorners(ru.uP, kFullOutputCorners);
            setStandardUV(ru.uUV);
            glUniform4f(ru.uColor, 0.f, 0.f, 0.f, 0.5f);
            glUniform2f(ru.uSize, 8.f, 8.f);
            glUniform1f(ru.uRadius, 2.f);
            glUniform1f(ru.uBlur, 1.f);
            glUniform1f(ru.uExpand, 0.f);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

            for (const bool single : {false, true}) {
                const BlurUniforms& bu = single ? gl.singleBlur : gl.blur;
                // The single blur is optional and its program may be 0; the two-picture blur
                // always exists once creation has come this far.
                if (single && gl.singleBlurProgram == 0) continue;
                glUseProgram(single ? gl.singleBlurProgram : gl.blurProgram);
                setCorners(bu.uP, kFullOutputCorners);
                setStandardUV(bu.uUV);
                glUniform1i(bu.uA, 0);
                glUniform1i(bu.uB, 1);
                glUniform4f(bu.uMapA, 1.f, 1.f, 0.f, 0.f);
                glUniform4f(bu.uMapB, 1.f, 1.f, 0.f, 0.f);
                glUniform1f(bu.uMix, 0.5f);
                glUniform1f(bu.uDim, 0.5f);
                glUniform1f(bu.uSpread, 0.01f);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }

            // One outlined letter takes the text renderer through its drawing as well, inside the
            // 8 x 8 target.
            TextStyle style;
            style.size = 6.f;
            style.outline = 1.f;
            style.outlineAlpha = 0.75f;
            drawText(gl.text, "W", 1.f, 6.f, style, 8.f, 8.f);
        }
    }
    // Waits until the GL has carried out all the draws, so their cost falls here and not on the
    // first frame.
    glFinish();
}

}  // namespace

// Needs a current context with its entry points loaded. On false, gl keeps whatever was made so
// far with glReady off; releaseGlResources, or the next creation, deletes it. Only the three base
// programs and the text renderer are required; the specialised programs may fail without failing
// the whole.
bool createGlResources(GlResources& gl, bool bgraPages) {
    // A second creation without a release in between must not leak the first set.
    if (hasObjects(gl)) releaseGlResources(gl);
    gl.glReady = false;
    // Set after the release above, which resets the whole struct, and before warmUpPrograms, which
    // uploads its textures in this order.
    gl.bgraPages = bgraPages;

    // All three are attempted so that each failing one reports itself.
    gl.pageProgram = linkProgram(kQuadVertexShader, kPageFragmentShader, "page");
    gl.rectProgram = linkProgram(kQuadVertexShader, kRectFragmentShader, "rect");
    gl.blurProgram = linkProgram(kQuadVertexShader, kBlurFragmentShader, "blur");
    if (gl.pageProgram == 0 || gl.rectProgram == 0 || gl.blurProgram == 0) return false;

    if (!createTextRenderer(gl.text)) return false;

    // Without a specialisation the full program draws everything.
    const std::pair<PageVariant, unsigned> variants[] = {
        {PageVariant::kFlat, kKeepWipe | kKeepTreatment | kKeepPreviewMix},
        {PageVariant::kPlain, 0},
        {PageVariant::kWipe, kKeepWipe},
        {PageVariant::kPreviewMix, kKeepPreviewMix},
    };
    // keep names the features left in the shader. An empty text or a failed link leaves the slot
    // at 0, which pageProgramFor answers with a more general program, so neither ends the
    // creation.
    for (const auto& [variant, keep] : variants) {
        const std::string text = pageFragmentShaderWithout(keep);
        if (!text.empty())
            gl.pageVariants[static_cast<size_t>(variant)] = linkProgram(kQuadVertexShader, text.c_str(), "page");
    }
    // On failure this stays 0 too, and whoever draws with it has to check for that.
    const std::string singleBlur = singleBlurFragmentShader();
    if (!singleBlur.empty()) gl.singleBlurProgram = linkProgram(kQuadVertexShader, singleBlur.c_str(), "blur");

    lookUpUniforms(gl);
    createQuad(gl);

    gl.maxDetailSide = 32768;
    // Has to be set before the warm-up, which returns at once while it is false.
    gl.glReady = true;
    warmUpPrograms(gl);
    return true;
}

// Picks the most specialised program that can still draw the page. Wipe mode 1 with no mix gives
// kWipe; adding a thumbMix of 0.5 gives kFlat, since no smaller variant holds both; paper 1 with
// radius 0 and nothing else gives kPlain.
PageVariant pageVariantFor(bool curl, int wipeMode, int paper, float thumbMix, float radius) {
    if (curl) return PageVariant::kFull;
    // "White" and "Transparent" leave the colour as it is.
    const bool wipe = wipeMode != 0, treated = paper >= 2 || radius > 0.f, mixed = thumbMix > 0.f;
    // kFlat keeps wipe, treatment and preview mix, everything but the curl, so it covers each
    // combination that the narrower variants do not.
    if (treated || (wipe && mixed)) return PageVariant::kFlat;
    if (wipe) return PageVariant::kWipe;
    if (mixed) return PageVariant::kPreviewMix;
    return PageVariant::kPlain;
}

// Falls back from the wanted variant to kFlat and then to the full program, each able to draw all
// that the one before it can. The returned uniforms point into gl, so the result must not outlive
// gl or a release of it.
PageProgram pageProgramFor(const GlResources& gl, PageVariant variant) {
    if (variant == PageVariant::kFull) return {gl.pageProgram, &gl.page};
    for (PageVariant v : {variant, PageVariant::kFlat}) {
        const auto at = static_cast<size_t>(v);
        if (gl.pageVariants[at]) return {gl.pageVariants[at], &gl.pageVariantUniforms[at]};
    }
    return {gl.pageProgram, &gl.page};
}

// Uniform values belong to a program, so the wipe goes to every page program that exists,
// whichever one is chosen to draw. glProgramUniform4fv leaves the program in use alone. Call it
// only after a successful creation, as the full program is not checked for 0.
void setPageWipe(const GlResources& gl, const std::array<float, 4>& wipe) {
    glProgramUniform4fv(gl.pageProgram, gl.page.uWipe, 1, wipe.data());
    for (size_t v = 0; v < gl.pageVariants.size(); ++v)  // where the wipe is compiled out, -1 is ignored
        if (gl.pageVariants[v]) glProgramUniform4fv(gl.pageVariants[v], gl.pageVariantUniforms[v].uWipe, 1, wipe.data());
}

// The context that the objects were made in, or one sharing them, must be current.
void releaseGlResources(GlResources& gl) {
    releaseTextRenderer(gl.text);
    if (gl.pageProgram) glDeleteProgram(gl.pageProgram);
    if (gl.rectProgram) glDeleteProgram(gl.rectProgram);
    if (gl.blurProgram) glDeleteProgram(gl.blurProgram);
    for (GLuint program : gl.pageVariants)
        if (program) glDeleteProgram(program);
    if (gl.singleBlurProgram) glDeleteProgram(gl.singleBlurProgram);
    if (gl.quadBuffer) glDeleteBuffers(1, &gl.quadBuffer);
    if (gl.quadVertexArray) glDeleteVertexArrays(1, &gl.quadVertexArray);
    // Clears every name and glReady, so that drawRect draws nothing, warmUpPrograms returns early
    // and a second release deletes nothing twice.
    gl = GlResources{};
}

// Draws into a small texture of its own, so nothing reaches the host's picture. The two
// framebuffer bindings and the viewport are put back at the end; the other state set here, such as
// blending and the unpack settings, stays as set.
void warmUpPrograms(GlResources& gl) {
    if (!gl.glReady) return;

    GLint drawFramebuffer = 0, readFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    // Draw and read bindings are saved apart because a host may have them differ, and binding
    // GL_FRAMEBUFFER below replaces both.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);

    // The uploads below read from client memory with tight rows, whatever the host left set.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Rows of the white textures are 8 or 12 bytes long, both multiples of 4, so this alignment
    // adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

    glActiveTexture(GL_TEXTURE0);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // With null this only reserves the 8 x 8 texels. Their content stays undefined, which does no
    // harm as the picture is never shown.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const GLuint small = makeWhiteTexture(2, gl.bgraPages);
    const GLuint large = makeWhiteTexture(3, gl.bgraPages);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // If the target cannot be drawn to, the warm-up is left out and the clean-up below still runs;
    // gl stays ready, with the first real draws bearing the cost.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, 8, 8);
        // Frames draw with these off; a host's scissor or culling would hide the warm-up draws.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Without blending the factors that warmUpDraws sets would have no effect on the draws.
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        warmUpDraws(gl, small, large);
    }

    // Restored before the framebuffer is deleted: deleting a bound one would switch the binding to
    // 0, which need not be the host's.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    const GLuint textures[3] = {target, small, large};
    glDeleteTextures(3, textures);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// Call this at the start of a frame, before any drawing, with the host's framebuffer and viewport
// set. Width and height fall back separately: a viewport of 0 x 720 with fallbacks 1920 and 1080
// gives 1920 x 720.
OutputViewport beginFrameGl(int fallbackWidth, int fallbackHeight) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const OutputViewport out{viewport[0], viewport[1], viewport[2] >= 1 ? viewport[2] : fallbackWidth,
                             viewport[3] >= 1 ? viewport[3] : fallbackHeight};

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // What a host may leave set that would change our draws and uploads: a sampler overriding
    // the textures' filtering, stencil, sRGB encoding, outlines, uploads read from its buffer.
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (int unit = 0; unit < kOwnTextureUnits; ++unit) glBindSampler(static_cast<GLuint>(unit), 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Set before the clear, which obeys the colour mask: a channel the host had masked off would
    // keep its old content.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    // The clear ignores the viewport; the scissor keeps it to the output. Draws stay inside the
    // viewport by themselves, so the test is off for them.
    glEnable(GL_SCISSOR_TEST);
    glScissor(out.x, out.y, out.width, out.height);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return out;
}

// Maps a rectangle in output pixels, y downwards, to four clip-space corners in the order of
// kQuadCornerIds: top left, top right, bottom left, bottom right. The view scales about the
// output's centre, then shifts, then turns about the vertical line through the centre. W and H
// must not be 0.
QuadCorners projectQuad(float x, float y, float w, float h, const ViewDraw& view, float W, float H) {
    const float cx = W / 2.f;
    const float cy = H / 2.f;
    const float px[4] = {x, x + w, x, x + w};
    const float py[4] = {y, y, y + h, y + h};
    const float sinA = std::sin(view.angle);
    const float cosA = std::cos(view.angle);
    // The viewing distance for the turn, in pixels: 4608 for an output of 1920 x 1080. A smaller
    // factor would make the perspective stronger.
    const float D = 2.4f * std::max(W, H);

    QuadCorners corners{};
    for (int i = 0; i < 4; ++i) {
        float X = cx + (px[i] - cx) * view.sx + view.ox;
        float Y = cy + (py[i] - cy) * view.sy + view.oy;
        float q = 1.f;
        if (view.angle != 0.f) {
            const float d = X - cx;
            // Points turned towards the viewer grow. With W = 1920, D = 4608 and sinA = 0.5, the
            // right edge has d = 960 and s = 4608 / 4128, about 1.12, while the left edge has d =
            // -960 and s = 4608 / 5088, about 0.91. The lower bound of 1 keeps the divisor from
            // reaching zero or turning negative.
            const float s = D / std::max(1.f, D - d * sinA);
            X = cx + cosA * d * s;
            Y = cy + (Y - cy) * s;
            // Becomes the corner's w, so the GPU interpolates across the turned quad in
            // perspective; without it the picture would bend along the strip's diagonal.
            q = 1.f / s;
        }
        const float ndcX = X / W * 2.f - 1.f;
        // Pixel rows count down and clip space counts up, so y is flipped: with H = 1080, y = 0
        // gives 1 and y = 270 gives 0.5.
        const float ndcY = 1.f - Y / H * 2.f;
        // Multiplied by q because the GPU divides by w, which brings back ndcX and ndcY.
        corners[i] = {ndcX * q, ndcY * q, 0.f, q};
    }
    return corners;
}

// Sets no blend state and leaves its program and vertex array bound, so the caller chooses the
// blending beforehand. W and H are the output's size in the same pixels as the rectangle.
void drawRect(const GlResources& gl, float x, float y, float w, float h, float radius, float blur, float expand,
              const std::array<float, 4>& colour, float W, float H) {
    if (gl.rectProgram == 0 || gl.quadVertexArray == 0) return;
    // Only the quad grows by expand on each side; uSize below stays w x h. With x = 100, w = 200
    // and expand = 10 the quad spans 90 to 310, leaving the shader room outside the shape.
    const QuadCorners corners = projectQuad(x - expand, y - expand, w + 2.f * expand, h + 2.f * expand, ViewDraw{}, W, H);
    const RectUniforms& ru = gl.rect;
    glUseProgram(gl.rectProgram);
    glBindVertexArray(gl.quadVertexArray);
    setCorners(ru.uP, corners);
    setStandardUV(ru.uUV);
    glUniform4fv(ru.uColor, 1, colour.data());
    glUniform2f(ru.uSize, w, h);
    glUniform1f(ru.uRadius, radius);
    glUniform1f(ru.uBlur, blur);
    glUniform1f(ru.uExpand, expand);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void publishOutputSize(int w, int h) {
    // A size with either side outside 1 to 32768 is dropped whole, so 0 x 720 changes neither
    // value and the last accepted pair stays.
    if (w < 1 || w > kMaxOutputSide || h < 1 || h > kMaxOutputSide) return;
    g_outputWidth.exchange(w);
    g_outputHeight.exchange(h);
}

std::pair<int, int> publishedOutputSize() { return {g_outputWidth.load(), g_outputHeight.load()}; }

}  // namespace quirra
