// GL foundation: programs, uniform locations, the unit-corner quad, the per-frame setup,
// quad projection and rounded rectangles. Everything here runs on the host's GL thread
// inside an instance's parameter lock, bracketed by a GlStateSnapshot.
#pragma once

#include <array>
#include <utility>

#include "render/gl.h"
#include "render/text.h"

namespace quirra {

struct PageUniforms {
    GLint uP = -1, uUV = -1, uTex = -1, uThumb = -1, uTexReg = -1, uView = -1, uRot = -1, uWeight = -1,
          uThumbMix = -1, uPaper = -1, uSize = -1, uRadius = -1, uWipeMode = -1, uWipe = -1, uOut = -1,
          uCurl = -1, uCurlBox = -1, uCurlP = -1, uCurlPart = -1;
};
struct RectUniforms {
    GLint uP = -1, uUV = -1, uColor = -1, uSize = -1, uRadius = -1, uBlur = -1, uExpand = -1;
};
struct BlurUniforms {
    GLint uP = -1, uUV = -1, uA = -1, uB = -1, uMapA = -1, uMapB = -1, uRotA = -1, uRotB = -1, uMix = -1,
          uDim = -1, uSpread = -1;
};

struct GlResources {
    GLuint pageProgram = 0, rectProgram = 0, blurProgram = 0;
    GLuint quadVertexArray = 0, quadBuffer = 0;
    PageUniforms page;
    RectUniforms rect;
    BlurUniforms blur;
    TextRenderer text;  // the "text" program, its buffers and the glyph atlas
    // Specialisations with the same output as the full programs, cheaper where the driver runs
    // both sides of a uniform branch (software rasterisers): "page" without the curl and more
    // (by PageVariant; the kFull slot stays empty, pageProgram is that one), "blur" with one
    // picture and no mix. 0 when not built; a fuller program stands in.
    std::array<GLuint, 5> pageVariants{};
    std::array<PageUniforms, 5> pageVariantUniforms{};
    GLuint singleBlurProgram = 0;
    BlurUniforms singleBlur;
    int maxDetailSide = 32768;
    // The byte order of the instance's page pictures (B, G, R, A when true). The warm-up draws
    // from textures made as theirs are, so that it meets what the frames will meet.
    bool bgraPages = true;
    bool glReady = false;
};

// Draw parameters of one view for one frame.
struct ViewDraw {
    float sx = 1.f, sy = 1.f;
    float ox = 0.f, oy = 0.f;
    float angle = 0.f;
    float weight = 1.f;
    float blur = 0.f;
    int wipeMode = 0;
    bool curl = false;
    float fold = 0.f;
    float curlRadius = 0.f;
    float curlSide = 1.f;
};

struct ClipCorner {
    float x, y, z, w;
};
using QuadCorners = std::array<ClipCorner, 4>;  // top-left, top-right, bottom-left, bottom-right
static_assert(sizeof(QuadCorners) == 16 * sizeof(float), "uP is uploaded straight from QuadCorners");

// Corners covering the whole output, for uP.
inline constexpr QuadCorners kFullOutputCorners{
    {{-1.f, 1.f, 0.f, 1.f}, {1.f, 1.f, 0.f, 1.f}, {-1.f, -1.f, 0.f, 1.f}, {1.f, -1.f, 0.f, 1.f}}};
// Standard texture coordinates for uUV: (0, 0) at the top-left, v growing downwards.
inline constexpr std::array<float, 8> kStandardUV{0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 1.f};

// Shader building; failures go to the host's log hook. 0 on failure.
GLuint compileShader(GLenum type, const char* source, const char* name);
GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* name);

bool createGlResources(GlResources& gl, bool bgraPages = true);

// Which "page" program a draw needs: the full one for a curl; otherwise the one without the
// curl that keeps only what the draw uses of the wipe, the paper treatment ("Remove White",
// "Dark Mode") with corners, and the preview mixed in.
enum class PageVariant { kFull, kFlat, kPlain, kWipe, kPreviewMix };
PageVariant pageVariantFor(bool curl, int wipeMode, int paper, float thumbMix, float radius);

// The "page" program of a variant (or the next fuller one built), and its uniform locations.
struct PageProgram {
    GLuint program;
    const PageUniforms* u;
};
PageProgram pageProgramFor(const GlResources& gl, PageVariant variant);
// Sets "uWipe" on every "page" program; it holds for the frame.
void setPageWipe(const GlResources& gl, const std::array<float, 4>& wipe);
void releaseGlResources(GlResources& gl);
void warmUpPrograms(GlResources& gl);

// Where a frame draws: the host's viewport, its lower-left corner in framebuffer pixels (those of
// gl_FragCoord) and its size.
struct OutputViewport {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// Fixed setup at the start of a frame, and the output cleared (only it: the host's pixels around
// it stay). The size falls back to the given one when the current viewport is empty.
OutputViewport beginFrameGl(int fallbackWidth, int fallbackHeight);

// Output pixels (origin top-left, y down) of a rectangle under a view's scale, offset and flip
// angle, as clip-space corners on a W x H output.
QuadCorners projectQuad(float x, float y, float w, float h, const ViewDraw& view, float W, float H);

// A rounded, optionally blurred rectangle in premultiplied colour, with the current blend state.
void drawRect(const GlResources& gl, float x, float y, float w, float h, float radius, float blur, float expand,
              const std::array<float, 4>& colour, float W, float H);

// Process-wide output size shared by all instances (initially 1920 x 1080).
void publishOutputSize(int w, int h);
std::pair<int, int> publishedOutputSize();

// Initialises the GL entry points for the current context; once per process.
bool loadGlEntryPoints();

}  // namespace quirra
