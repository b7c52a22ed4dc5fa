// Pages on screen, measured side by side in one run and printed as one table:
//
//  1. Time from setting "File" to the first page at 1920 x 1080 drawn from its detail, against
//     PDFium alone opening the file and rendering that page's preview and detail at the same
//     sizes, one uninterrupted render each; and to the first frame drawn sharp (no preview on
//     screen, no fade from it running), against the same reference plus the fade's length (the
//     texture cache's own constant) and against it plus two frame intervals; beside them, the GL
//     alone creating, filling and drawing a texture of the detail's size.
//  2. CPU time of one frame of a two-page spread (thread CPU time around function code 17),
//     against a minimal frame that draws the same tile textures as plain textured quads.
//  3. Flips once a second through 50 pages: the share of flips whose first frame shows the new
//     page sharp (its detail, not its preview).
//  4. Texture and worker memory while stepping through 500 pages in "Scroll Vertical", four
//     "Next Page" a second for 30 s, against the texture cache's and the render worker's budgets.
//  5. Whole frames at 1920 x 1080, GL work included (the start of code 17 to the end of a
//     glFinish after it), against plain-quad frames of the same textures: a single A4 page,
//     the same with "Blur Fill", a two-page spread, and each transition held halfway.
//  6. Beat timing: beat information every frame at 120 BPM and 60 frames a second; every step
//     must come in the first frame at or after its beat.
//  7. "Page" swept end to end over a 500-page deck at 3840 x 2160 with "Cut": the frames with no
//     page drawn (goal none), beside the frames whose page navigated to had nothing to draw yet.
//  8. "Next Page" at "Zoom" 8 against "Zoom" 1 on a 117-page A4 deck at 1920 x 1080, one
//     instance and four: the time from the step to the new page drawn sharp, and the peak
//     resident memory, each scenario in a child process of its own (--child zoom-next).
//  9. The first file chosen in a fresh process to its first sharp frame, against later files of
//     the same instance (--child first-open, one process per run); where documents open in
//     render helpers, also a helper alone started to its first answer, against a later call.
// 10. Two instances given a deck each in the same frame, to both first pages drawn from their
//     details (and to both sharp, no fade left), against one instance given one deck alone in
//     the same run.
//
// With --baseline, the rows that time what a viewer waits for (1, 9 and 10) are also held to
// within 1.1 times the baseline's figure plus one frame interval.
//
// The plugin's code is linked in and driven through plugMain exactly as a host drives it; the
// handle code 18 answers is the Player, which the benchmark inspects between frames to tell a
// sharp page from a preview and to read memory figures. Frames come at 60 a second, or as fast
// as the GL finishes them (a software renderer may not keep up; the table says what was
// reached), and every frame waits for glFinish as a presenting host would. Flips and steps
// keep to the clock. A benchmark reports: the exit code is 0 whether or not goals are met.
//
//   quirra_frames_bench [--quick] [--only 123456789,10] [--out FILE] [--baseline FILE]
//     --quick     fewer runs, frames and flips, and 4 s of scrolling: a smoke run
//     --baseline  a table this benchmark wrote for another build (tools/bench_baseline.sh
//                 makes one for a git revision): its figures are printed beside these
//     --only   the numbered figures to measure: each digit of a run names one, and 10 is named
//              between commas (--only 19,10)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "bench_child.h"
#include "bench_session.h"
#include "doc/pdf_engine.h"
#include "doc/pdf_file.h"
#include "doc/platform.h"
#include "doc/worker.h"
#include "ffgl/abi.h"
#include "ffgl_host.h"
#include "gl_context.h"
#include "play/layout.h"
#include "play/requests.h"
#include "render/gl.h"
#include "render/texture_cache.h"
#include "pictures/pixel_buffers.h"
#include "shell/player.h"
#if __has_include("remote/connection.h")
#include "remote/connection.h"
#include "remote/protocol.h"
#endif

namespace {

using namespace quirra;
using namespace quirra::benchsupport;
namespace fs = std::filesystem;

constexpr double kA4Width = 595.0, kA4Height = 842.0;
constexpr double kSlideWidth = 960.0, kSlideHeight = 540.0;

// --- PDFium alone ---------------------------------------------------------------------------------

class DirectRender {
public:
    explicit DirectRender(const PdfEngine& engine) : engine_(engine) {}

    // Opens the file, loads the page and renders it at each size, one uninterrupted render
    // each, as a program calling PDFium directly would. The pixel buffers are kept from run to
    // run, so the figure is the engine's own work without first-touch page faults. Seconds,
    // or -1.
    double run(const std::string& path, int page, const std::vector<std::pair<int, int>>& sizes) {
        const double start = nowSeconds();
        file_ = openForRead(path);
        const int64_t length = fileSize(path);
        if (file_ == nullptr || length < 1) return -1.0;
        length_ = static_cast<uint64_t>(length);
        pdfium::FileAccess access{};
        access.fileLength = static_cast<unsigned long>(length);
        access.getBlock = &DirectRender::read;
        access.param = this;
        pdfium::Document document = engine_.loadCustomDocument(&access, nullptr);
        pdfium::Page handle = document ? engine_.loadPage(document, page) : nullptr;
        bool ok = handle != nullptr;
        buffers_.resize(std::max(buffers_.size(), sizes.size()));
        for (size_t i = 0; i < sizes.size() && ok; ++i) {
            const auto [w, h] = sizes[i];
            std::vector<uint8_t>& pixels = buffers_[i];
            pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            pdfium::Bitmap bitmap = engine_.bitmapCreateEx(w, h, pdfium::kBitmapBgra, pixels.data(), w * 4);
            engine_.bitmapFillRect(bitmap, 0, 0, w, h, 0xFFFFFFFFu);
            engine_.renderPageBitmap(bitmap, handle, 0, 0, w, h, 0, pdfium::kRenderAnnotations);
            engine_.bitmapDestroy(bitmap);
        }
        if (handle) engine_.closePage(handle);
        if (document) engine_.closeDocument(document);
        std::fclose(file_);
        file_ = nullptr;
        return ok ? nowSeconds() - start : -1.0;
    }

private:
    static int read(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
        auto* self = static_cast<DirectRender*>(param);
        if (position > self->length_ || size > self->length_ - position) return 0;
        if (!seekFileTo(self->file_, position)) return 0;
        return std::fread(buffer, 1, size, self->file_) == size ? 1 : 0;
    }

    const PdfEngine& engine_;
    FILE* file_ = nullptr;
    uint64_t length_ = 0;
    std::vector<std::vector<uint8_t>> buffers_;
};

// --- a minimal frame of plain textured quads ------------------------------------------------------

const char* const kQuadVertex = R"(#version 410 core
uniform vec4 uRect;  // clip-space x0, y0, x1, y1
uniform vec4 uUv;    // u0, v0, u1, v1
out vec2 vUv;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(mix(uRect.xy, uRect.zw, c), 0.0, 1.0);
    vUv = mix(uUv.xy, uUv.zw, c);
}
)";

const char* const kQuadFragment = R"(#version 410 core
uniform sampler2D uTex;
in vec2 vUv;
out vec4 outColor;
void main() { outColor = texture(uTex, vUv); }
)";

struct Quad {
    GLuint texture;
    float rect[4];
    float uv[4];
};

class PlainQuads {
public:
    bool create() {
        auto stage = [](GLenum type, const char* text) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            GLint ok = 0;
            glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
            return ok ? s : 0u;
        };
        const GLuint vs = stage(GL_VERTEX_SHADER, kQuadVertex), fs = stage(GL_FRAGMENT_SHADER, kQuadFragment);
        if (!vs || !fs) return false;
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (!linked) return false;
        uRect_ = glGetUniformLocation(program_, "uRect");
        uUv_ = glGetUniformLocation(program_, "uUv");
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "uTex"), 0);
        glUseProgram(0);
        glGenVertexArrays(1, &vertexArray_);
        return true;
    }
    ~PlainQuads() {
        if (program_) glDeleteProgram(program_);
        if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    }

    // The frame, into whatever framebuffer is bound; thread CPU seconds of the drawing.
    double frame(const std::vector<Quad>& quads) const {
        const double cpu0 = threadCpuSeconds();
        glUseProgram(program_);
        glBindVertexArray(vertexArray_);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glActiveTexture(GL_TEXTURE0);
        for (const Quad& q : quads) {
            glUniform4fv(uRect_, 1, q.rect);
            glUniform4fv(uUv_, 1, q.uv);
            glBindTexture(GL_TEXTURE_2D, q.texture);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        const double cpu = threadCpuSeconds() - cpu0;
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_BLEND);
        glBindVertexArray(0);
        glUseProgram(0);
        return cpu;
    }

private:
    GLuint program_ = 0, vertexArray_ = 0;
    GLint uRect_ = -1, uUv_ = -1;
};

// The tiles of a view's pages (the current view when -1), one quad each, where the layout puts them.
std::vector<Quad> tileQuads(Session& s, int W, int H, int view = -1) {
    const Player& p = s.player();
    LayoutInput in;
    in.layoutMode = p.navigator().layoutMode;
    in.spacing = 0.02f;  // the "Spacing" default
    in.W = W;
    in.H = H;
    in.pageSizes = &p.docSnapshot().pageSizes;
    std::vector<Quad> quads;
    if (view < 0) view = p.navigator().currentView;
    for (const PagePlacement& pl : buildViewPlacements(in, p.navigator().pagesOfView(view))) {
        const PageTextures* e = p.textureCache().findPageTextures(pl.page);
        if (!e || !e->current.valid) continue;
        const TileSet& d = e->current;
        for (int i = 0; i < static_cast<int>(d.tiles.size()); ++i) {
            const TileRect r = tileRect(d, i);
            const float x0 = pl.x + pl.width * static_cast<float>(r.x0) / static_cast<float>(d.width);
            const float x1 = pl.x + pl.width * static_cast<float>(r.x1) / static_cast<float>(d.width);
            const float y0 = pl.y + pl.height * static_cast<float>(r.y0) / static_cast<float>(d.height);
            const float y1 = pl.y + pl.height * static_cast<float>(r.y1) / static_cast<float>(d.height);
            Quad q{d.tiles[static_cast<size_t>(i)],
                   {2.f * x0 / static_cast<float>(W) - 1.f, 1.f - 2.f * y0 / static_cast<float>(H),
                    2.f * x1 / static_cast<float>(W) - 1.f, 1.f - 2.f * y1 / static_cast<float>(H)},
                   {static_cast<float>(r.x0 - r.px0) / static_cast<float>(r.pw),
                    static_cast<float>(r.y0 - r.py0) / static_cast<float>(r.ph),
                    static_cast<float>(r.x1 - r.px0) / static_cast<float>(r.pw),
                    static_cast<float>(r.y1 - r.py0) / static_cast<float>(r.ph)}};
            quads.push_back(q);
        }
    }
    return quads;
}

// --- 1. File to a sharp first page -------------------------------------------------------------------

// The GL's own part of showing a new detail: a texture of its size created, its pixels uploaded and
// drawn as one quad over the output, and the GL finished; seconds. The texture is made as the
// plugin makes its page textures (unsized RGBA, kPageTextureFormat; spelled out here so that a
// baseline build of older plugin code compiles this benchmark too).
double glShowsNewDetail(qhost::GlContext& ctx, const PlainQuads& plain, int W, int H, int dw, int dh) {
    const std::vector<uint8_t> pixels(size_t(dw) * dh * 4, 200);
    const double t0 = nowSeconds();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, dw, dh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    ctx.bindHostFramebuffer();
    glViewport(0, 0, W, H);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    plain.frame({Quad{texture, {-1.f, 1.f, 1.f, -1.f}, {0.f, 0.f, 1.f, 1.f}}});
    glFinish();
    const double took = nowSeconds() - t0;
    glDeleteTextures(1, &texture);
    return took;
}

void firstPage(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const PdfEngine& engine, const PlainQuads& plain,
               const fs::path& folder, const std::string& label, const fixtures::FixtureDoc& deck, bool sharpGoal,
               int runs, std::vector<Row>& rows) {
    constexpr int W = 1920, H = 1080;
    Session s(ctx, lib, W, H);
    DirectRender direct(engine);
    std::vector<double> drawn, sharp, reference, frameCounts, glAlone;
    int pw = 0, ph = 0, dw = 0, dh = 0;
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the engine, shaders and upload rate
        // A file of its own per run, so that nothing is found in any cache by its name.
        const std::string path = (folder / format("first-%s-%d.pdf", label.c_str(), run + 1)).string();
        if (!fixtures::writePdf(path, deck)) std::exit(1);
        s.frame();
        const double t0 = nowSeconds();
        s.set("File", path);
        double tDrawn = -1.0;
        int frames = 0;
        const bool ok = s.frameUntil(
            [&] {
                frames += 1;
                if (tDrawn < 0 && s.detailDrawn(0, false)) tDrawn = nowSeconds() - t0;
                return s.detailDrawn(0, true);
            },
            60.0);
        const double tSharp = nowSeconds() - t0;
        if (!ok) {
            std::fprintf(stderr, "%s: the first page never became sharp\n", path.c_str());
            std::exit(1);
        }
        const PageTextures* e = s.cache().findPageTextures(0);
        pw = e->previewKey.width;
        ph = e->previewKey.height;
        dw = e->current.key.width;
        dh = e->current.key.height;
        s.closeDocument();  // PDFium is the worker's until it let go of the document
        const double ref = direct.run(path, 0, {{pw, ph}, {dw, dh}});
        if (ref < 0) {
            std::fprintf(stderr, "%s: PDFium alone cannot render the page\n", path.c_str());
            std::exit(1);
        }
        const double gl = glShowsNewDetail(ctx, plain, W, H, dw, dh);
        std::error_code ignored;
        fs::remove(path, ignored);
        if (run < 0) continue;
        glAlone.push_back(gl);
        drawn.push_back(tDrawn);
        sharp.push_back(tSharp);
        frameCounts.push_back(frames);
        reference.push_back(ref);
    }
    // The first row ends where the reference does, at the detail; the second waits until no
    // preview is left on screen and no fade runs, and its reference adds the fade, which runs
    // only after a preview the viewer has seen.
    const double r = median(reference), a = median(drawn), b = median(sharp), g = median(glAlone);
    const double fade = PageTextureCache::kDetailFadeSeconds;
    const double intervals = 2.0 / 60.0;
    const std::string engineWork = format("PDFium: open, preview %dx%d, detail %dx%d", pw, ph, dw, dh);
    rows.push_back({format("File to the first frame drawn from the first page's detail (ms), %s, median of %d",
                           label.c_str(), runs),
                    format("%.1f", a * 1000), format("%.1f (%s)", r * 1000, engineWork.c_str()),
                    format("%.2fx", a / r), format("at most 1.25x + 2 intervals = %.1f", (1.25 * r + intervals) * 1000),
                    goalResult(a <= 1.25 * r + intervals)});
    rows.push_back({format("File to the first frame drawn sharp: no preview on screen, no fade running (ms), %s",
                           label.c_str()),
                    format("%.1f (%.0f frames)", b * 1000, median(frameCounts)),
                    format("%.1f (%s, + the %.0f ms fade)", (r + fade) * 1000, engineWork.c_str(), fade * 1000),
                    format("%.2fx", b / (r + fade)),
                    sharpGoal ? format("at most PDFium + 2 intervals = %.1f", (r + intervals) * 1000) : "within 1.25x",
                    goalResult(sharpGoal ? b <= r + intervals : b <= 1.25 * (r + fade))});
    rows.push_back({"same runs: the GL alone showing a new detail of that size: a texture created, its pixels "
                    "uploaded, drawn over the output, finished (ms)",
                    format("%.1f", g * 1000), format("PDFium + the GL alone = %.1f", (r + g) * 1000),
                    format("%.2fx", b / (r + g)), "(shown for comparison)", "-"});
}

// --- 2. Frame cost of a two-page spread -----------------------------------------------------------

void spreadFrame(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const PlainQuads& plain, const std::string& path,
                 int W, int H, int frames, std::vector<Row>& rows) {
    Session s(ctx, lib, W, H);
    s.set("Layout", "Two Pages");
    s.set("File", path);
    const bool sharp = s.frameUntil(
        [&] {
            const ViewPages view = s.player().navigator().pagesOfView(s.player().navigator().currentView);
            return view.count == 2 && s.detailDrawn(view.page[0], true) && s.detailDrawn(view.page[1], true);
        },
        60.0);
    s.frames(1.0);  // the neighbouring views are prefetched meanwhile
    const bool settled = s.frameUntil([&] { return s.settled(); }, 30.0);
    if (!sharp || !settled) {
        std::fprintf(stderr, "two-page spread at %dx%d never settled\n", W, H);
        std::exit(1);
    }
    const std::vector<Quad> quads = tileQuads(s, W, H);
    std::vector<double> ours, theirs, ourFinish, theirFinish;
    for (int i = 0; i < frames; ++i) {
        ours.push_back(s.frame());
        ourFinish.push_back(s.finishSeconds());
        ctx.clear(0.f, 0.f, 0.f, 0.f);
        ctx.bindHostFramebuffer();
        theirs.push_back(plain.frame(quads));
        const double t0 = nowSeconds();
        glFinish();
        theirFinish.push_back(nowSeconds() - t0);
    }
    const double a = median(ours), b = median(theirs);
    rows.push_back({format("Two-page spread frame, %d x %d: CPU in code 17 (ms), median of %d", W, H, frames),
                    format("%.3f", a * 1000), format("%.3f (plain quads, %zu tiles)", b * 1000, quads.size()),
                    format("%.2fx", a / b), "within 1.5x", goalResult(a <= 1.5 * b)});
    // The rasterising the GL does after the call, on this machine's renderer.
    const double c = median(ourFinish), d = median(theirFinish);
    rows.push_back({format("Two-page spread frame, %d x %d: GL work after the call, until glFinish (ms)", W, H),
                    format("%.1f", c * 1000), format("%.1f (plain quads)", d * 1000), format("%.2fx", c / d),
                    "(shown for comparison)", "-"});
}

// --- 3. A flip a second -------------------------------------------------------------------------------

void flips(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::string& path, int pages, int count,
           std::vector<Row>& rows) {
    Session s(ctx, lib, 1920, 1080);
    s.set("File", path);
    if (!s.frameUntil([&] { return s.detailDrawn(0, true); }, 60.0)) {
        std::fprintf(stderr, "the first page never became sharp\n");
        std::exit(1);
    }
    // The flips keep to the clock; frames come at 60 a second or as fast as the GL allows.
    const FlipCount f = flipOnceASecond(s, "Next Page", count);
    const int sharp = f.sharp, done = f.done;
    const double fps = f.fps;
    const double share = done ? 100.0 * sharp / done : 0.0;
    rows.push_back({format("Flips once a second through %d pages (frames at %.1f fps): first frame sharp", pages, fps),
                    format("%d of %d", sharp, done), "-", format("%.0f %%", share), "100 %",
                    goalResult(sharp == done)});
}

// --- 4. Memory while stepping through a long document ----------------------------------------------

struct TextureBytes {
    int64_t budgeted = 0;  // detail sets and pool, as the cache's budget counts them
    int64_t all = 0;       // every texture held: previews, created tiles, pool
    int previews = 0;
};

TextureBytes textureBytes(const PageTextureCache& cache) {
    TextureBytes t;
    const int64_t poolBytes = static_cast<int64_t>(cache.poolSize()) * kPooledTileSide * kPooledTileSide * 4;
    t.budgeted = t.all = poolBytes;
    for (const auto& [page, e] : cache.entries()) {
        if (e.preview != 0) {
            t.previews += 1;
            t.all += int64_t(e.previewKey.width) * e.previewKey.height * 4;
        }
        for (const TileSet* set : {&e.current, &e.pending}) {
            if (!set->hasTiles()) continue;
            t.budgeted += int64_t(set->width) * set->height * 4;
            for (size_t i = 0; i < set->tiles.size(); ++i) {
                if (set->tiles[i] == 0) continue;
                const TileRect r = tileRect(*set, static_cast<int>(i));
                t.all += int64_t(r.pw) * r.ph * 4;
            }
        }
    }
    return t;
}

void scrollMemory(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::string& path, int pages,
                  double seconds, std::vector<Row>& rows) {
    constexpr int W = 1920, H = 1080;
    Session s(ctx, lib, W, H);
    s.set("Layout", "Scroll Vertical");
    s.set("File", path);
    if (!s.frameUntil([&] { return s.detailDrawn(0, true); }, 60.0)) {
        std::fprintf(stderr, "the scroll strip never became sharp\n");
        std::exit(1);
    }
    TextureBytes peak;
    int64_t peakUndelivered = 0, peakHeld = 0;
    int frame = 0, steps = 0;
    const double start = nowSeconds(), end = start + seconds;
    double nextStep = start;
    while (nowSeconds() < end) {
        if (nowSeconds() >= nextStep) {
            s.instance().fireEvent("Next Page");
            steps += 1;
            nextStep += 0.25;
        }
        {
            // Results pile up between frames; the frame takes them all.
            std::lock_guard<std::mutex> lock(s.slot().mutex);
            int64_t undelivered = 0;
            for (const RenderResult& r : s.slot().results) undelivered += static_cast<int64_t>(r.bitmap.pixels.size());
            peakUndelivered = std::max(peakUndelivered, undelivered);
        }
        s.frame();
        frame += 1;
        const TextureBytes t = textureBytes(s.cache());
        peak.budgeted = std::max(peak.budgeted, t.budgeted);
        peak.all = std::max(peak.all, t.all);
        peak.previews = std::max(peak.previews, t.previews);
        peakHeld = std::max(peakHeld, s.slot().heldDetailBytes.load());
    }
    const double fps = frame / (nowSeconds() - start);
    const double budget = static_cast<double>(textureMemoryBudget(W, H));
    const double memoryBudget = static_cast<double>(RenderWorker::processMemoryBudget());
    const double cap = static_cast<double>(RenderWorker::kMaxHeldDetailBytes);
    // Previews are limited by count, outside the byte budget; the largest preview here is 320 px high.
    const double previewCap = kMaxPreviews * static_cast<double>(kPreviewSide) *
                              std::lround(kPreviewSide * kA4Width / kA4Height) * 4;
    const std::string scenario = format("Scroll Vertical, %d pages, Next Page 4/s for %.0f s (%d steps, %.1f fps)",
                                        pages, seconds, steps, fps);
    auto mib = [](double bytes) { return format("%.1f", bytes / kMiB); };
    rows.push_back({scenario + ": peak texture cache as its budget counts it, details + pool (MiB)",
                    mib(double(peak.budgeted)),
                    mib(budget) + " (budget: 20 B per output pixel, 192 MiB..1.5 GiB)",
                    format("%.2f", double(peak.budgeted) / budget), "within budget",
                    goalResult(double(peak.budgeted) <= budget)});
    rows.push_back({"same run: peak textures held, previews + tiles created + pool (MiB)", mib(double(peak.all)),
                    mib(budget + previewCap) + " (budget + 240 previews)",
                    format("%.2f", double(peak.all) / (budget + previewCap)), "within budget + preview cap",
                    goalResult(double(peak.all) <= budget + previewCap)});
    rows.push_back({"same run: peak previews held", format("%d", peak.previews), format("%d (cap)", kMaxPreviews),
                    format("%.2f", double(peak.previews) / kMaxPreviews), "within cap",
                    goalResult(peak.previews <= kMaxPreviews)});
    rows.push_back({"same run: peak undelivered worker results (MiB)", mib(double(peakUndelivered)),
                    mib(memoryBudget) + " (worker memory budget: physical / 32, 256 MiB..2 GiB)",
                    format("%.2f", double(peakUndelivered) / memoryBudget), "within budget",
                    goalResult(double(peakUndelivered) <= memoryBudget)});
    rows.push_back({"same run: peak detail pixels waiting for upload, heldDetailBytes (MiB)", mib(double(peakHeld)),
                    mib(cap) + " (per-instance cap)", format("%.2f", double(peakHeld) / cap), "within cap",
                    goalResult(double(peakHeld) <= cap)});
}


// --- 5. Whole frames on a software renderer ----------------------------------------------------------

// Wall time of our frames (code 17 to the end of a glFinish) and of plain-quad frames drawing the
// same textures, medians over `frames` each, interleaved.
std::pair<double, double> wholeFrameTimes(qhost::GlContext& ctx, Session& s, const PlainQuads& plain,
                                          const std::vector<Quad>& quads, int frames,
                                          const std::function<void()>& beforeFrame) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < frames; ++i) {
        beforeFrame();
        s.frame();
        ours.push_back(s.wallSeconds());
        ctx.clear(0.f, 0.f, 0.f, 0.f);
        ctx.bindHostFramebuffer();
        const double t0 = nowSeconds();
        plain.frame(quads);
        glFinish();
        theirs.push_back(nowSeconds() - t0);
    }
    return {median(ours), median(theirs)};
}

void addWholeFrameRow(std::vector<Row>& rows, const std::string& what, std::pair<double, double> t, size_t quads,
                      double goal) {
    rows.push_back({what, format("%.1f", t.first * 1000), format("%.1f (plain quads, %zu)", t.second * 1000, quads),
                    format("%.2fx", t.first / t.second), format("within %.1fx", goal),
                    goalResult(t.first <= goal * t.second)});
}

// A full-output quad of a page's preview, as the plain counterpart of a blurred background.
Quad previewQuad(Session& s, int page) {
    const PageTextures* e = s.cache().findPageTextures(page);
    return Quad{e ? e->preview : 0u, {-1.f, 1.f, 1.f, -1.f}, {0.f, 0.f, 1.f, 1.f}};
}

void wholeFrames(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const PlainQuads& plain, const std::string& path,
                 int frames, std::vector<Row>& rows) {
    constexpr int W = 1920, H = 1080;
    auto sharpView = [](Session& s) {
        const Navigator& nav = s.player().navigator();
        const ViewPages view = nav.pagesOfView(nav.currentView);
        for (int i = 0; i < view.count; ++i)
            if (!s.detailDrawn(view.page[i], true)) return false;
        return view.count > 0;
    };
    auto settle = [&](Session& s, const char* what) {
        const bool ok = s.frameUntil([&] { return sharpView(s); }, 60.0);
        s.frames(1.0);  // the neighbours are prefetched meanwhile
        if (!ok || !s.frameUntil([&] { return s.settled(); }, 30.0)) {
            std::fprintf(stderr, "%s never settled\n", what);
            std::exit(1);
        }
    };
    const auto none = [] {};
    {
        Session s(ctx, lib, W, H);
        s.set("File", path);
        settle(s, "single A4 page");
        const std::vector<Quad> quads = tileQuads(s, W, H);
        addWholeFrameRow(rows, "(a) single A4 page, white paper", wholeFrameTimes(ctx, s, plain, quads, frames, none),
                         quads.size(), 1.5);
        s.set("Background", "Blur Fill");
        s.frames(0.5);
        std::vector<Quad> filled = quads;
        filled.insert(filled.begin(), previewQuad(s, 0));
        addWholeFrameRow(rows, "(b) the same with \"Blur Fill\"", wholeFrameTimes(ctx, s, plain, filled, frames, none),
                         filled.size(), 2.0);
    }
    {
        Session s(ctx, lib, W, H);
        s.set("Layout", "Two Pages");
        s.set("File", path);
        settle(s, "two-page spread");
        const std::vector<Quad> quads = tileQuads(s, W, H);
        addWholeFrameRow(rows, "(c) two-page spread", wholeFrameTimes(ctx, s, plain, quads, frames, none),
                         quads.size(), 1.5);
    }
    Session s(ctx, lib, W, H);
    s.set("File", path);
    settle(s, "single A4 page");
    s.set("Duration", "3");
    const char* const kTypes[] = {"Fade", "Slide", "Push", "Zoom", "Wipe", "Flip", "Page Curl", "Blur"};
    bool forward = true;
    for (const char* type : kTypes) {
        s.set("Transition", type);
        s.instance().fireEvent(forward ? "Next Page" : "Prev Page");
        forward = !forward;
        // Held halfway: the transition's start is kept 1.5 s before each frame (the benchmark
        // reaches into the instance between frames, as it does to inspect it).
        auto& transition = const_cast<ShownViews&>(s.player().shownViews()).transition;
        const auto halfway = [&] { transition.startTime = nowSeconds() - 0.5 * transition.duration; };
        halfway();
        const int from = transition.fromView, to = transition.toView;
        // Both pages' details held (a view the type hides halfway is not drawn at all).
        auto held = [&](int page) {
            const PageTextures* e = s.cache().findPageTextures(page);
            return e && e->current.valid && wholePage(e->current.key);
        };
        const bool sharp = s.frameUntil(
            [&] {
                halfway();
                return transition.active && held(from) && held(to) && s.settled();
            },
            30.0);
        if (!sharp) {
            std::fprintf(stderr, "the %s transition never showed both pages sharp\n", type);
            std::exit(1);
        }
        std::vector<Quad> quads = tileQuads(s, W, H, from);
        const std::vector<Quad> incoming = tileQuads(s, W, H, to);
        quads.insert(quads.end(), incoming.begin(), incoming.end());
        addWholeFrameRow(rows, format("(d) \"%s\" halfway", type),
                         wholeFrameTimes(ctx, s, plain, quads, frames, halfway), quads.size(), 2.0);
        transition.startTime = nowSeconds() - 2.0 * transition.duration;  // ends in the next frame
        s.frames(0.3);
    }
}

// --- 6. Beat accuracy ------------------------------------------------------------------------------

void beatAccuracy(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::string& path, int steps,
                  std::vector<Row>& rows) {
    Session s(ctx, lib, 320, 180);
    s.set("File", path);
    if (!s.frameUntil([&] { return s.player().navigator().pageCount > 0; }, 30.0)) {
        std::fprintf(stderr, "the deck never opened\n");
        std::exit(1);
    }
    s.set("Timing", "Beats (BPM)");
    s.set("Beats", "1");
    s.set("Auto Play", "on");
    // 120 BPM at 60 frames a second: half a beat every 15 frames. The host's beat time is
    // offset by a third of a frame, so every beat falls between two frames.
    constexpr double kBeatsPerFrame = 2.0 / 60.0, kOffset = 0.37;
    auto beatAt = [&](int frame) { return (frame + kOffset) * kBeatsPerFrame; };
    int onTime = 0, boundaries = 0, strays = 0, frame = 0;
    int view = s.player().navigator().currentView;
    int lastBeat = static_cast<int>(std::floor(beatAt(0)));
    while (boundaries < steps) {
        const double beats = beatAt(frame);
        s.instance().sendBeat(120.f, static_cast<float>(std::fmod(beats / 4.0, 1.0)));
        s.frame();
        // Auto play's first look (frame 0) starts the count; from then on every frame that is
        // the first at or after a beat must step, and no other.
        const int beat = static_cast<int>(std::floor(beats));
        const bool boundary = frame > 0 && beat > lastBeat;
        lastBeat = beat;
        const int now = s.player().navigator().currentView;
        const bool stepped = now != view;
        view = now;
        if (boundary) {
            boundaries += 1;
            onTime += stepped;
        } else {
            strays += stepped;
        }
        frame += 1;
    }
    rows.push_back({format("Beat timing, 120 BPM at 60 frames a second, \"Beats\" 1: steps in the first frame at or "
                           "after the beat (%d frames)",
                           frame),
                    format("%d of %d, %d between beats", onTime, boundaries, strays), "-",
                    format("%.0f %%", 100.0 * onTime / std::max(boundaries, 1)), "every step, on time",
                    goalResult(onTime == boundaries && strays == 0)});
}

// --- 7. Page sweeps at 4K --------------------------------------------------------------------------

// Frames whose output has nothing drawn: a grid of pixels read back from the host framebuffer
// (the background is transparent, a 16:9 page fills the 16:9 output).
bool nothingDrawn(qhost::GlContext& ctx, int W, int H) {
    ctx.bindHostFramebuffer();
    for (int gy = 1; gy <= 3; ++gy)
        for (int gx = 1; gx <= 3; ++gx) {
            uint8_t px[4] = {0, 0, 0, 0};
            glReadPixels(W * gx / 4, H * gy / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            if (px[3] != 0) return false;
        }
    return true;
}

void pageSweeps(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::string& path, int pages, int sweeps,
                std::vector<Row>& rows) {
    constexpr int W = 3840, H = 2160;
    Session s(ctx, lib, W, H);
    s.set("Transition", "Cut");
    s.set("File", path);
    if (!s.frameUntil([&] { return s.detailDrawn(0, true); }, 60.0)) {
        std::fprintf(stderr, "the first page never became sharp\n");
        std::exit(1);
    }
    // Each sweep runs from one end of "Page" to the other in 2 s of frames, then rests 1 s.
    int frames = 0, empty = 0, awaited = 0;
    const double start = nowSeconds();
    for (int k = 0; k < sweeps; ++k) {
        const double t0 = nowSeconds();
        for (double t = 0.0; t < 1.0; t = (nowSeconds() - t0) / 2.0) {
            s.instance().setFloat("Page", static_cast<float>(k % 2 == 0 ? t : 1.0 - t));
            s.frame();
            frames += 1;
            empty += nothingDrawn(ctx, W, H);
            // The reference: frames whose page navigated to had nothing to draw yet.
            const Player& p = s.player();
            const PageTextures* e = p.textureCache().findPageTextures(p.navigator().currentView);
            awaited += !(e && (e->preview != 0 || (e->current.valid && e->current.hasTiles())));
        }
        s.instance().setFloat("Page", k % 2 == 0 ? 1.f : 0.f);
        const double rest = nowSeconds() + 1.0;
        while (nowSeconds() < rest) s.frame();
    }
    const double fps = frames / std::max(1e-9, nowSeconds() - start - sweeps * 1.0);
    const double share = frames ? 100.0 * empty / frames : 0.0;
    rows.push_back({format("Page swept over %d pages in 2 s at %d x %d, Cut, %d sweeps (%.1f fps): frames with no page drawn",
                           pages, W, H, sweeps, fps),
                    format("%d of %d (%.1f %%)", empty, frames, share),
                    format("%d (frames whose page navigated to had nothing to draw yet)", awaited),
                    awaited ? format("%.2f", double(empty) / awaited) : "-", "0", goalResult(empty == 0)});
}

// --- 8. Next at Zoom 8 against Zoom 1 ----------------------------------------------------------------
//
// In child processes, one scenario each, so that each peak resident size is that scenario's own:
// one or four instances at 1920 x 1080 on a 117-page A4 deck at "Zoom" 1 or 8. Each shows its
// first page sharp, then, several times, stands idle for a while and steps with "Next Page" (all
// instances in the same frame); the time from that frame to the first frame that draws each
// instance's new page sharp is taken.

constexpr int kZoomDeckPages = 117;

// The page of the view on screen is drawn from a detail as sharp as the output: complete, of the
// document shown, covering what the output shows of the page, at no fewer pixels per page point
// than it is drawn at, with no fade from its preview left.
bool shownSharp(Session& s, int W, int H, float zoom) {
    Player& p = s.player();
    const Navigator& nav = p.navigator();
    LayoutInput in;
    in.layoutMode = kSingle;
    in.zoom = zoom;
    in.W = W;
    in.H = H;
    in.pageSizes = &p.docSnapshot().pageSizes;
    const std::vector<PagePlacement> placed = buildViewPlacements(in, nav.pagesOfView(nav.currentView));
    if (placed.empty() || !s.pageDrawn(placed[0].page)) return false;
    const PagePlacement& pl = placed[0];
    const PageTextures* e = s.cache().findPageTextures(pl.page);
    if (!e || !e->current.valid || e->current.key.generation != p.docSnapshot().generation) return false;
    if (e->preview != 0 && e->lastDrawn - e->fadeStart < PageTextureCache::kDetailFadeSeconds) return false;
    // What the output shows of the page, as page fractions.
    const float x0 = std::max(pl.x, 0.f), x1 = std::min(pl.x + pl.width, float(W));
    const float y0 = std::max(pl.y, 0.f), y1 = std::min(pl.y + pl.height, float(H));
    const float l = (x0 - pl.x) / pl.width, r = (x1 - pl.x) / pl.width;
    const float t = (y0 - pl.y) / pl.height, b = (y1 - pl.y) / pl.height;
    const RenderRequest& k = e->current.key;
    constexpr float slack = 0.002f;  // a still page is placed on whole pixels
    if (k.cropLeft > l + slack || k.cropRight < r - slack || k.cropTop > t + slack || k.cropBottom < b - slack)
        return false;
    const float perPointX = float(e->current.width) / ((k.cropRight - k.cropLeft) * pl.width);
    const float perPointY = float(e->current.height) / ((k.cropBottom - k.cropTop) * pl.height);
    return perPointX >= 0.98f && perPointY >= 0.98f;
}

// A child scenario's GL context at W x H and the plugin linked in, its entry points as a host
// would have found them; ctx or lib is empty (error says why) when it cannot be made.
void childHost(int W, int H, std::unique_ptr<qhost::GlContext>& ctx, std::unique_ptr<qhost::PluginLibrary>& lib,
               std::string& error) {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    ctx = qhost::GlContext::create(W, H, &error);
    if (ctx)
        lib = qhost::PluginLibrary::fromEntryPoints(
            reinterpret_cast<qhost::abi::PlugMainFn>(reinterpret_cast<void (*)()>(&plugMain)),
            reinterpret_cast<qhost::abi::SetLogCallbackFn>(reinterpret_cast<void (*)()>(&SetLogCallback)),
            "QuirraPDF");
}

// Child: the scenario above. Prints the median and worst time to sharp over the steps (the worst
// instance of each step), the frames reached, and the peak resident size of the process.
int childZoomNext(const std::string& path, float zoom, int instances, int steps, double idle) {
    constexpr int W = 1920, H = 1080;
    std::string error;
    std::unique_ptr<qhost::GlContext> ctx;
    std::unique_ptr<qhost::PluginLibrary> lib;
    childHost(W, H, ctx, lib, error);
    if (!ctx || !lib || !PdfEngine::ensure().ready) {
        std::fprintf(stderr, "zoom child: no GL context or engine %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < instances; ++i) {
        sessions.push_back(std::make_unique<Session>(*ctx, *lib, W, H));
        sessions.back()->set("Zoom", format("%g", zoom));
        sessions.back()->set("File", path);
    }
    auto frameAll = [&] {
        for (auto& s : sessions) s->frame();
    };
    auto allSharp = [&] {
        for (auto& s : sessions)
            if (!shownSharp(*s, W, H, zoom)) return false;
        return true;
    };
    const double limit = nowSeconds() + 60.0;
    while (!allSharp()) {
        if (nowSeconds() > limit) {
            std::fprintf(stderr, "zoom child: the first pages never became sharp\n");
            return 1;
        }
        frameAll();
    }
    std::vector<double> times;
    int frames = 0;
    const double start = nowSeconds();
    for (int step = 0; step < steps; ++step) {
        const double idleEnd = nowSeconds() + idle;
        while (nowSeconds() < idleEnd) {
            frameAll();
            frames += 1;
        }
        for (auto& s : sessions) s->instance().fireEvent("Next Page");
        const double t0 = nowSeconds();
        std::vector<double> sharpAt(sessions.size(), -1.0);
        while (nowSeconds() - t0 < 30.0) {
            bool all = true;
            for (size_t i = 0; i < sessions.size(); ++i) {
                sessions[i]->frame();
                if (sharpAt[i] < 0 && shownSharp(*sessions[i], W, H, zoom)) sharpAt[i] = nowSeconds() - t0;
                all = all && sharpAt[i] >= 0;
            }
            frames += 1;
            if (all) break;
        }
        double worst = 0.0;
        for (double t : sharpAt) worst = t < 0 ? 30.0 : std::max(worst, t);
        times.push_back(worst);
    }
    for (int i = 0; i < 30; ++i) frameAll();
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    result("median", sorted[sorted.size() / 2]);
    result("worst", sorted.back());
    result("fps", frames / (nowSeconds() - start));
    result("peak", statusBytes("VmHWM"));
    // Parts of it: the textures the instances hold (a software GL keeps them in the process) and
    // the pixel buffers kept for reuse.
    int64_t textures = 0;
    for (auto& s : sessions) textures += textureBytes(s->cache()).all;
    result("textures", double(textures));
    result("kept", double(pictures::keptBufferBytes()));
    sessions.clear();
    return 0;
}

void zoomNext(const fs::path& folder, bool quick, std::vector<Row>& rows) {
    fixtures::FixtureDoc deck = fixtures::makeDeck(kZoomDeckPages, kA4Width, kA4Height);
    for (fixtures::FixturePage& page : deck.pages) page.fillerShapes = 2000;  // some work for the engine
    const std::string path = (folder / "a4-117.pdf").string();
    if (!fixtures::writePdf(path, deck)) std::exit(1);
    const int steps = quick ? 2 : 5;
    const double idle = quick ? 1.0 : 4.0;
    const std::string before = loadAverage();
    for (int instances : {1, 4}) {
        ChildResult at[2];
        for (int z = 0; z < 2; ++z) {
            at[z] = runChild({"zoom-next", path, z ? "8" : "1", std::to_string(instances), std::to_string(steps),
                              format("%g", idle)},
                             600.0);
            if (!at[z].finished) {
                std::fprintf(stderr, "the zoom %s scenario with %d instances did not finish\n", z ? "8" : "1",
                             instances);
                std::exit(1);
            }
        }
        const ChildResult &one = at[0], &eight = at[1];
        const std::string who = instances == 1 ? "one instance" : "four instances";
        const double m8 = eight.value("median"), m1 = one.value("median");
        rows.push_back({format("Next at Zoom 8 (%s, %d steps after %g s idle, frames at %.0f fps): time to sharp, "
                               "median; reference Zoom 1",
                               who.c_str(), steps, idle, eight.value("fps")),
                        format("%.0f ms", 1000 * m8), format("%.0f ms", 1000 * m1), format("%.2fx", m8 / m1),
                        "within Zoom 1 + one frame", goalResult(m8 <= m1 + kFramePeriod)});
        const double w8 = eight.value("worst"), w1 = one.value("worst");
        rows.push_back({format("Next at Zoom 8 (%s): time to sharp, worst step; reference Zoom 1", who.c_str()),
                        format("%.0f ms", 1000 * w8), format("%.0f ms", 1000 * w1), format("%.2fx", w8 / w1),
                        "within Zoom 1 + one frame", goalResult(w8 <= w1 + kFramePeriod)});
        const double p8 = eight.value("peak"), p1 = one.value("peak");
        rows.push_back({format("Next at Zoom 8 (%s): peak resident memory of the process; reference Zoom 1",
                               who.c_str()),
                        format("%.0f MiB (textures %.0f, kept buffers %.0f)", p8 / kMiB,
                               eight.value("textures") / kMiB, eight.value("kept") / kMiB),
                        format("%.0f MiB (textures %.0f, kept buffers %.0f)", p1 / kMiB, one.value("textures") / kMiB,
                               one.value("kept") / kMiB),
                        format("%.2fx", p8 / p1),
                        "within 1.3x", goalResult(p8 <= 1.3 * p1)});
    }
    rows.push_back({format("Machine load while measuring Zoom 8 against Zoom 1 (load average 1/5/15 min, %u cores)",
                           std::thread::hardware_concurrency()),
                    "before " + before, "after " + loadAverage(), "-", "-", "-"});
}

// --- 9. The first file of a fresh process -------------------------------------------------------
//
// The first file chosen in a process pays for what every later one finds ready: where documents
// open in render helpers, starting the helper (a process, the engine loaded into it); where they
// open in the host's process, loading the engine there. Each child process (--child first-open)
// makes one instance, draws a few frames, then chooses the first file and, after it, the later
// ones, each to its first sharp frame; the files are copies of one deck under their own names,
// so that the first and the later ones differ only in coming first.

// When the worker has published an opened document for the slot, and when it has posted a
// finished detail of page 0 for it, seen from a thread that looks every 0.2 ms: times off the
// frame clock, for which a few milliseconds more can mean a whole frame later on screen.
class SlotWatch {
public:
    explicit SlotWatch(WorkerSlot& slot) : slot_(slot), thread_([this] { run(); }) {}
    ~SlotWatch() {
        stop_.store(true);
        thread_.join();
    }
    // From t0 on; opened and detail are set (seconds after t0) as they come.
    void start(double t0) {
        std::lock_guard<std::mutex> lock(mutex_);
        t0_ = t0;
        opened_ = detail_ = -1.0;
    }
    std::pair<double, double> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {opened_, detail_};
    }

private:
    void run() {
        while (!stop_.load()) {
            bool opened = false, detail = false;
            {
                std::lock_guard<std::mutex> lock(slot_.mutex);
                opened = slot_.code == 0 && !slot_.loading && !slot_.pageSizes.empty();
                for (const RenderResult& r : slot_.results)
                    detail = detail || (opened && r.key.generation == slot_.documentGeneration && r.key.page == 0 &&
                                        r.key.kind == 1 && !r.failed);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const double now = nowSeconds() - t0_;
                if (t0_ > 0 && opened && opened_ < 0) opened_ = now;
                if (t0_ > 0 && detail && detail_ < 0) detail_ = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    WorkerSlot& slot_;
    std::mutex mutex_;
    double t0_ = 0.0, opened_ = -1.0, detail_ = -1.0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Child: prints the first file's times (to sharp on screen, and off the frame clock to the
// document opened and to its detail posted) and the medians of the later ones.
int childFirstOpen(const std::vector<std::string>& paths) {
    constexpr int W = 1920, H = 1080;
    std::string error;
    std::unique_ptr<qhost::GlContext> ctx;
    std::unique_ptr<qhost::PluginLibrary> lib;
    childHost(W, H, ctx, lib, error);
    if (!ctx || !lib) {
        std::fprintf(stderr, "first-open child: no GL context %s\n", error.c_str());
        return 1;
    }
    Session s(*ctx, *lib, W, H);
    for (int i = 0; i < 10; ++i) s.frame();  // shaders built, the instance drawing its empty output
    SlotWatch watch(s.slot());
    std::vector<double> later, laterOpened, laterDetail;
    for (size_t i = 0; i < paths.size(); ++i) {
        s.frame();
        const double t0 = nowSeconds();
        watch.start(t0);
        s.set("File", paths[i]);
        if (!s.frameUntil([&] { return s.detailDrawn(0, true); }, 60.0)) {
            std::fprintf(stderr, "first-open child: %s never became sharp\n", paths[i].c_str());
            return 1;
        }
        const double took = nowSeconds() - t0;
        const auto [opened, detail] = watch.times();
        if (i == 0) {
            result("first", took);
            result("first_opened", opened);
            result("first_detail", detail);
        } else {
            later.push_back(took);
            laterOpened.push_back(opened);
            laterDetail.push_back(detail);
        }
        s.closeDocument();
    }
    result("later", median(later));
    result("later_opened", median(laterOpened));
    result("later_detail", median(laterDetail));
    return 0;
}

#if __has_include("remote/connection.h")
// The render helper alone, in this process: a connection to a new helper asked for a file's size
// and time, the first call of which starts the helper and waits for its greeting; the second
// call of the same connection is the pipe's round trip alone. Seconds, or -1.
std::pair<double, double> helperStartAlone(const std::string& path) {
    remote::HelperConnection connection(remote::HelperConnection::defaultProgram());
    double took[2] = {-1.0, -1.0};
    for (double& t : took) {
        remote::Writer w(remote::MessageType::Stamp, connection.nextJob());
        w.text(path);
        remote::Reply reply;
        const double t0 = nowSeconds();
        if (connection.call(w, reply, {}) != remote::CallEnd::Answered) return {-1.0, -1.0};
        t = nowSeconds() - t0;
    }
    return {took[0], took[1]};
}
#endif

std::string spread(const std::vector<double>& v) {
    if (v.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return format("%.1f to %.1f", *lo * 1000, *hi * 1000);
}

void firstOpen(const fs::path& folder, const fixtures::FixtureDoc& deck, bool quick, std::vector<Row>& rows) {
    const int children = quick ? 2 : 7, laterFiles = quick ? 2 : 4;
    const std::string before = loadAverage();
    std::vector<double> first, later, cost, opened[2], detail[2];
    for (int c = 0; c < children; ++c) {
        std::vector<std::string> args{"first-open"};
        for (int i = 0; i <= laterFiles; ++i) {
            args.push_back((folder / format("fresh-%d-%d.pdf", c, i)).string());
            if (!fixtures::writePdf(args.back(), deck)) std::exit(1);
        }
        const ChildResult r = runChild(args, 300.0);
        if (!r.finished) {
            std::fprintf(stderr, "the first-open child did not finish\n");
            std::exit(1);
        }
        first.push_back(r.value("first"));
        later.push_back(r.value("later"));
        cost.push_back(r.value("first") - r.value("later"));
        opened[0].push_back(r.value("first_opened"));
        opened[1].push_back(r.value("later_opened"));
        detail[0].push_back(r.value("first_detail"));
        detail[1].push_back(r.value("later_detail"));
        for (size_t i = 1; i < args.size(); ++i) {
            std::error_code ignored;
            fs::remove(args[i], ignored);
        }
    }
    const double f = median(first), l = median(later);
    rows.push_back({format("First file of a fresh process to its first sharp frame, 16:9 deck page (ms), median of %d "
                           "processes; reference a later file of the same instance",
                           children),
                    format("%.1f (%s)", f * 1000, spread(first).c_str()),
                    format("%.1f (%s)", l * 1000, spread(later).c_str()), format("%.2fx", f / l),
                    "(shown for comparison)", "-"});
    rows.push_back({"same processes: what the first file costs more than a later one (ms): the engine loaded, and "
                    "the render helper started where documents open in one",
                    format("%.1f (%s)", (f - l) * 1000, spread(cost).c_str()), "-", "-", "(shown for comparison)", "-"});
    // Off the frame clock: the frames come every 16.7 ms, so a first file a few milliseconds
    // slower is drawn a whole frame later or not at all.
    rows.push_back({"same processes, off the frame clock: the first file to its document opened (ms); reference a "
                    "later file",
                    format("%.1f (%s)", median(opened[0]) * 1000, spread(opened[0]).c_str()),
                    format("%.1f (%s)", median(opened[1]) * 1000, spread(opened[1]).c_str()),
                    format("%.2fx", median(opened[0]) / median(opened[1])), "(shown for comparison)", "-"});
    rows.push_back({"same processes, off the frame clock: the first file to its first page's detail posted by the "
                    "worker (ms); reference a later file",
                    format("%.1f (%s)", median(detail[0]) * 1000, spread(detail[0]).c_str()),
                    format("%.1f (%s)", median(detail[1]) * 1000, spread(detail[1]).c_str()),
                    format("%.2fx", median(detail[0]) / median(detail[1])), "(shown for comparison)", "-"});
#if __has_include("remote/connection.h")
    const std::string probe = (folder / "fresh-stamp.pdf").string();
    if (!fixtures::writePdf(probe, deck)) std::exit(1);
    std::vector<double> start, trip;
    for (int i = 0; i < (quick ? 3 : 9); ++i) {
        const auto [a, b] = helperStartAlone(probe);
        if (a < 0) {
            std::fprintf(stderr, "cannot start the render helper\n");
            std::exit(1);
        }
        start.push_back(a);
        trip.push_back(b);
    }
    rows.push_back({"The render helper alone: started to its first answer (ms), median of 9 starts; reference a "
                    "later call's round trip",
                    format("%.1f (%s)", median(start) * 1000, spread(start).c_str()),
                    format("%.2f", median(trip) * 1000), format("%.0fx", median(start) / median(trip)),
                    "(shown for comparison)", "-"});
#endif
    rows.push_back({format("Machine load while measuring the first file (load average 1/5/15 min, %u cores)",
                           std::thread::hardware_concurrency()),
                    "before " + before, "after " + loadAverage(), "-", "-", "-"});
}

// --- 10. Two decks opened together against one ---------------------------------------------------
//
// Two instances at 1920 x 1080 given a file each in the same frame, to the frame in which both
// first pages are drawn from their details, against one of them given one file alone, in the
// same run, alternately; both instances draw every frame throughout. Where each instance renders
// on a worker and helper of its own, the two run side by side. The frame in which both are
// sharp (no fade from a preview left) is shown beside it: whether a preview reached the screen
// before its detail, and so whether a fade runs, turns on a few milliseconds either way.

void twoDecks(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const fs::path& folder, const std::string& label,
              const fixtures::FixtureDoc& deck, int runs, std::vector<Row>& rows) {
    constexpr int W = 1920, H = 1080;
    Session a(ctx, lib, W, H), b(ctx, lib, W, H);
    const std::string before = loadAverage();
    std::vector<double> one, two, oneSharp, twoSharp;
    // Frames of both instances from File set at t0 until the sessions given are all drawn sharp;
    // the times to all drawn from their details and to all sharp.
    auto open = [&](const std::vector<std::pair<Session*, std::string>>& files, double& detail, double& sharp) {
        a.frame();
        b.frame();
        const double t0 = nowSeconds();
        for (const auto& [s, path] : files) s->set("File", path);
        detail = -1.0;
        while (nowSeconds() - t0 < 60.0) {
            a.frame();
            b.frame();
            bool drawn = true, clear = true;
            for (const auto& file : files) {
                drawn = drawn && file.first->detailDrawn(0, false);
                clear = clear && file.first->detailDrawn(0, true);
            }
            if (drawn && detail < 0) detail = nowSeconds() - t0;
            if (clear) {
                sharp = nowSeconds() - t0;
                for (const auto& file : files) file.first->closeDocument();
                return;
            }
        }
        std::fprintf(stderr, "%s never became sharp\n", files.front().second.c_str());
        std::exit(1);
    };
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the workers, helpers and engine
        const std::string p1 = (folder / format("together-%d-a.pdf", run + 1)).string();
        const std::string p2 = (folder / format("together-%d-b.pdf", run + 1)).string();
        const std::string p3 = (folder / format("together-%d-c.pdf", run + 1)).string();
        for (const std::string& p : {p1, p2, p3})
            if (!fixtures::writePdf(p, deck)) std::exit(1);
        double alone = 0, aloneSharp = 0, both = 0, bothSharp = 0;
        open({{&a, p1}}, alone, aloneSharp);
        open({{&a, p2}, {&b, p3}}, both, bothSharp);
        for (const std::string& p : {p1, p2, p3}) {
            std::error_code ignored;
            fs::remove(p, ignored);
        }
        if (run < 0) continue;
        one.push_back(alone);
        two.push_back(both);
        oneSharp.push_back(aloneSharp);
        twoSharp.push_back(bothSharp);
    }
    const double o = median(one), t = median(two);
    rows.push_back({format("Two decks opened together, %s: File to both first pages drawn from their details (ms), "
                           "median of %d; reference one deck alone, same run",
                           label.c_str(), runs),
                    format("%.1f (%s)", t * 1000, spread(two).c_str()),
                    format("%.1f (%s)", o * 1000, spread(one).c_str()), format("%.2fx", t / o),
                    format("within 1.1x + one frame = %.1f", (1.1 * o + kFramePeriod) * 1000),
                    goalResult(t <= 1.1 * o + kFramePeriod)});
    rows.push_back({format("same runs, %s: File to both drawn sharp, no fade from a preview left (ms)", label.c_str()),
                    format("%.1f (%s)", median(twoSharp) * 1000, spread(twoSharp).c_str()),
                    format("%.1f (%s)", median(oneSharp) * 1000, spread(oneSharp).c_str()),
                    format("%.2fx", median(twoSharp) / median(oneSharp)), "(shown for comparison)", "-"});
    rows.push_back({format("Machine load while measuring two decks together, %s (load average 1/5/15 min, %u cores)",
                           label.c_str(), std::thread::hardware_concurrency()),
                    "before " + before, "after " + loadAverage(), "-", "-", "-"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::string(argv[1]) == "--child" && std::string(argv[2]) == "zoom-next")
        return childZoomNext(argv[3], std::strtof(argv[4], nullptr), std::atoi(argv[5]), std::atoi(argv[6]),
                             argc > 7 ? std::atof(argv[7]) : 4.0);
    if (argc >= 4 && std::string(argv[1]) == "--child" && std::string(argv[2]) == "first-open")
        return childFirstOpen(std::vector<std::string>(argv + 3, argv + argc));
    std::string out, only = "123456789,10", baselinePath;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--baseline" && i + 1 < argc) {
            baselinePath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only 123456789,10] [--out FILE] [--baseline FILE]\n", argv[0]);
            return 2;
        }
    }
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);

    const fs::path folder = fs::temp_directory_path() / format("quirra-frames-bench-%d", static_cast<int>(getpid()));
    fs::create_directories(folder);

    // Slides for the single-page figures, A4 pages for the spread and the scroll strip.
    const fixtures::FixtureDoc slides12 = fixtures::makeDeck(12, kSlideWidth, kSlideHeight);
    fixtures::FixtureDoc busy12 = slides12;
    for (fixtures::FixturePage& page : busy12.pages) page.fillerShapes = 20000;
    const std::string a4Path = (folder / "a4-12.pdf").string();
    const std::string slides50 = (folder / "slides-50.pdf").string();
    const std::string a4Long = (folder / "a4-500.pdf").string();
    if (!fixtures::writePdf(a4Path, fixtures::makeDeck(12, kA4Width, kA4Height)) ||
        !fixtures::writePdf(slides50, fixtures::makeDeck(50, kSlideWidth, kSlideHeight)) ||
        !fixtures::writePdf(a4Long, fixtures::makeDeck(500, kA4Width, kA4Height))) {
        std::fprintf(stderr, "cannot write the test PDFs into %s\n", folder.c_str());
        return 1;
    }

    std::string error;
    auto ctx = qhost::GlContext::create(1920, 1080, &error);
    if (!ctx) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The plugin is linked in: its entry points, as a host would have found them.
    auto lib = qhost::PluginLibrary::fromEntryPoints(
        reinterpret_cast<qhost::abi::PlugMainFn>(reinterpret_cast<void (*)()>(&plugMain)),
        reinterpret_cast<qhost::abi::SetLogCallbackFn>(reinterpret_cast<void (*)()>(&SetLogCallback)), "QuirraPDF");
    const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "PDF engine: %s\n", engine.failureText.c_str());
        return 1;
    }
    PlainQuads plain;
    if (!plain.create()) {
        std::fprintf(stderr, "cannot build the plain quad program\n");
        return 1;
    }

    std::vector<Row> rows;
    const int runs = quick ? 3 : 9;
    // Each digit of a comma-separated run names a figure; 10 is named between commas (--only 19,10).
    auto wanted = [&](char part) {
        size_t start = 0;
        while (start <= only.size()) {
            const size_t end = std::min(only.find(',', start), only.size());
            const std::string run = only.substr(start, end - start);
            if (part == 'T' ? run == "10" : run != "10" && run.find(part) != std::string::npos) return true;
            start = end + 1;
        }
        return false;
    };
    if (wanted('1')) {
        firstPage(*ctx, *lib, engine, plain, folder, "16:9 deck page", slides12, true, runs, rows);
        firstPage(*ctx, *lib, engine, plain, folder, "busy 16:9 page (20000 shapes)", busy12, false, runs, rows);
    }
    const int frames = quick ? 60 : 300;
    if (wanted('2')) {
        spreadFrame(*ctx, *lib, plain, a4Path, 1920, 1080, frames, rows);
        spreadFrame(*ctx, *lib, plain, a4Path, 3840, 2160, frames, rows);
    }
    if (wanted('3')) flips(*ctx, *lib, slides50, 50, quick ? 6 : 49, rows);
    if (wanted('4')) scrollMemory(*ctx, *lib, a4Long, 500, quick ? 4.0 : 30.0, rows);
    if (wanted('5')) wholeFrames(*ctx, *lib, plain, a4Path, quick ? 5 : 15, rows);
    if (wanted('6')) beatAccuracy(*ctx, *lib, slides50, quick ? 16 : 64, rows);
    if (wanted('7')) {
        const std::string slides500 = (folder / "slides-500.pdf").string();
        if (!fixtures::writePdf(slides500, fixtures::makeDeck(500, kSlideWidth, kSlideHeight))) return 1;
        pageSweeps(*ctx, *lib, slides500, 500, quick ? 2 : 8, rows);
    }
    if (wanted('8')) zoomNext(folder, quick, rows);
    if (wanted('9')) firstOpen(folder, slides12, quick, rows);
    if (wanted('T')) {
        twoDecks(*ctx, *lib, folder, "16:9 deck page", slides12, runs, rows);
        twoDecks(*ctx, *lib, folder, "busy 16:9 page (20000 shapes)", busy12, runs, rows);
    }

    // The rows that time what a viewer waits for, held to a baseline's.
    const std::vector<std::string> timed{"File to the first frame drawn", "First file of a fresh process",
                                         "Two decks opened together"};
    printTable(format("Pages on screen (%s, %s)", ctx->rendererString().c_str(), quick ? "quick run" : "full run"),
               "Quirra PDF", rows, out, baselinePath, timed);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
