// Pages on screen, end to end: a generated PDF through the real PDF engine, the worker, the
// texture cache and the drawing, read back from the host's framebuffer.
#include <dlfcn.h>
#include <glad/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;
using quirra::fixtures::FixtureDoc;
using quirra::fixtures::FixturePage;

namespace {

std::string writeDoc(const std::string& name, const FixtureDoc& doc) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quirra-pages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    EXPECT_TRUE(quirra::fixtures::writePdf(path, doc));
    return path;
}

// One 400 x 600 page of a plain paper colour, with a yellow marker in its top-left corner.
std::string plainPage(uint32_t paper, bool marker = true) {
    FixtureDoc doc;
    FixturePage page;
    page.width = 400;
    page.height = 600;
    page.paper = paper;
    page.number = 0;
    page.marker = marker;
    page.markerColour = 0xFFFF00;
    doc.pages.push_back(page);
    char name[64];
    std::snprintf(name, sizeof name, "plain-%06X-%d.pdf", paper, marker ? 1 : 0);
    return writeDoc(name, doc);
}

struct Frame {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

Frame frame(Instance& inst) {
    inst.processFrame(gl());
    return Frame{inst.width(), inst.height(), inst.readPixels(gl())};
}

// Frames until the page is sharp and still: every render asked for is done and uploaded (so the
// pages shown are drawn from their details, not their previews), and two frames a quarter second
// apart are identical (fades done); up to `seconds`.
Frame settle(Instance& inst, double seconds = 20.0) {
    Frame last = frame(inst);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        runFramesUntil(inst, [] { return false; }, 0.25);
        Frame now = frame(inst);
        bool opaqueSomewhere = false;
        for (size_t i = 3; i < now.px.size(); i += 4) opaqueSomewhere |= now.px[i] != 0;
        if (opaqueSomewhere && now.px == last.px && pluginAtRest()) return now;
        last = std::move(now);
    }
    ADD_FAILURE() << "the output never settled on the sharp page";
    return last;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive-exclusive after finish
};
Box opaqueBox(const Frame& f) {
    Box b;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (f.at(x, y)[3] > 127) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

void expectColour(const Frame& f, int x, int y, int r, int g, int b, int a, int tolerance, const char* what) {
    const uint8_t* p = f.at(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << what << " red at " << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << what << " green at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << what << " blue at " << x << "," << y;
    EXPECT_NEAR(p[3], a, tolerance) << what << " alpha at " << x << "," << y;
}

std::unique_ptr<Instance> showing(const std::string& path, int w, int h) {
    auto inst = makeInstance(w, h);
    if (!inst) return inst;
    inst->setText("File", path);
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return inst->getDisplay("Page").value_or("").find(" / ") != std::string::npos; }));
    return inst;
}

}  // namespace

TEST(Pages, APageLandsWhereTheLayoutPutsIt) {
    // 400 x 600 on 640 x 360, "Fit": scale 0.6, 240 x 360 centred.
    auto inst = showing(plainPage(0x2060C0), 640, 360);
    ASSERT_TRUE(inst);
    const Frame f = settle(*inst);
    const Box b = opaqueBox(f);
    EXPECT_EQ(b.x0, 200);
    EXPECT_EQ(b.x1, 440);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.y1, 360);
    expectColour(f, 320, 300, 0x20, 0x60, 0xC0, 255, 2, "paper");
    expectColour(f, 205, 5, 255, 255, 0, 255, 2, "marker top-left");
    expectColour(f, 100, 100, 0, 0, 0, 0, 0, "outside");

    // "Rotate" 90: a landscape box, the marker now top-right.
    ASSERT_TRUE(inst->setValue("Rotate", "90"));
    const Frame r = settle(*inst);
    const Box rb = opaqueBox(r);
    EXPECT_EQ(rb.x0, 50);  // 600 x 400 fitted: 540 x 360
    EXPECT_EQ(rb.x1, 590);
    expectColour(r, 584, 5, 255, 255, 0, 255, 2, "marker after a quarter turn");
    expectColour(r, 55, 5, 0x20, 0x60, 0xC0, 255, 2, "paper where the marker was");
    inst->destroy();
}

TEST(Pages, PaperTreatmentsAndBackground) {
    struct Case {
        uint32_t paper;
        const char* mode;
        int r, g, b, a;
    };
    const Case cases[] = {
        {0xFFFFFF, "White", 255, 255, 255, 255},
        {0xFFFFFF, "Remove White", 0, 0, 0, 0},
        {0xFF0000, "Remove White", 255, 0, 0, 255},
        {0xFFFFFF, "Dark Mode", 0, 0, 0, 255},
        {0x000000, "Dark Mode", 255, 255, 255, 255},
        {0x808080, "Dark Mode", 128, 128, 128, 255},
    };
    for (const Case& c : cases) {
        auto inst = showing(plainPage(c.paper, false), 320, 240);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->setValue("Paper", c.mode));
        // Remove White may leave nothing opaque: give the settle a background to find.
        ASSERT_TRUE(inst->setValue("Background", "Color"));
        ASSERT_TRUE(inst->setValue("BG Color_Bri", "1"));
        ASSERT_TRUE(inst->setValue("BG Color_Sat", "1"));
        ASSERT_TRUE(inst->setValue("BG Color_Alpha", "0.5"));
        const Frame f = settle(*inst);
        // Behind the page: hue 0, full saturation and brightness at half alpha, premultiplied.
        expectColour(f, 5, 120, 128, 0, 0, 128, 2, "background");
        // The page's middle: its treated paper over that background.
        const float a = c.a / 255.f;
        const int r = static_cast<int>(std::lround(c.r + 128 * (1 - a)));
        const int alpha = static_cast<int>(std::lround(c.a + 128 * (1 - a)));
        expectColour(f, 160, 120, r, c.g, c.b, alpha, 3, c.mode);
        inst->destroy();
    }
}

TEST(Pages, ZoomedPageIsSeamlessAcrossItsTiles) {
    // At "Zoom" 8 the detail of a 1080-pixel-high output spans several 2048-pixel tiles; a plain
    // paper region shows every tile border as a visible line if the tiles do not meet.
    auto inst = showing(plainPage(0x3C8C50, false), 960, 540);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Zoom", "8"));
    ASSERT_TRUE(inst->setValue("Pan X", "0.3"));
    ASSERT_TRUE(inst->setValue("Pan Y", "-0.4"));
    // The preview looks the same on plain paper: settle() waits for the detail itself.
    const Frame f = settle(*inst, 40.0);
    int off = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t* p = f.at(x, y);
            if (std::abs(p[0] - 0x3C) > 2 || std::abs(p[1] - 0x8C) > 2 || std::abs(p[2] - 0x50) > 2 || p[3] != 255)
                ++off;
        }
    EXPECT_EQ(off, 0) << "pixels that are not the page's paper";
    inst->destroy();
}

namespace {

// The engine beside the plugin, called directly: what PDFium itself draws for a region.
struct DirectRender {
    using LoadDocumentFn = void* (*)(const char*, const char*);
    using LoadPageFn = void* (*)(void*, int);
    using CreateExFn = void* (*)(int, int, int, void*, int);
    using FillRectFn = void (*)(void*, int, int, int, int, unsigned int);
    using RenderFn = void (*)(void*, void*, int, int, int, int, int, int);
    using BufferFn = void* (*)(void*);
    using StrideFn = int (*)(void*);
    using CloseFn = void (*)(void*);

    // RGBA rows of the page drawn at (left, top) with the given size, clipped to W x H.
    static std::vector<uint8_t> region(const std::string& pdf, int W, int H, int left, int top, int sizeX, int sizeY) {
        const std::string engine = (std::filesystem::path(pluginPath()).parent_path() / "Quirra-pdfium.bin").string();
        // The plugin draws in its render helper: the engine is loaded and started here for the test
        // (starting it again is harmless).
        void* lib = dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return {};
        using InitFn = void (*)();
        auto init = reinterpret_cast<InitFn>(dlsym(lib, "FPDF_InitLibrary"));
        if (!init) return {};
        init();
        auto loadDocument = reinterpret_cast<LoadDocumentFn>(dlsym(lib, "FPDF_LoadDocument"));
        auto loadPage = reinterpret_cast<LoadPageFn>(dlsym(lib, "FPDF_LoadPage"));
        auto createEx = reinterpret_cast<CreateExFn>(dlsym(lib, "FPDFBitmap_CreateEx"));
        auto fillRect = reinterpret_cast<FillRectFn>(dlsym(lib, "FPDFBitmap_FillRect"));
        auto render = reinterpret_cast<RenderFn>(dlsym(lib, "FPDF_RenderPageBitmap"));
        auto buffer = reinterpret_cast<BufferFn>(dlsym(lib, "FPDFBitmap_GetBuffer"));
        auto stride = reinterpret_cast<StrideFn>(dlsym(lib, "FPDFBitmap_GetStride"));
        auto destroy = reinterpret_cast<CloseFn>(dlsym(lib, "FPDFBitmap_Destroy"));
        auto closePage = reinterpret_cast<CloseFn>(dlsym(lib, "FPDF_ClosePage"));
        auto closeDocument = reinterpret_cast<CloseFn>(dlsym(lib, "FPDF_CloseDocument"));
        std::vector<uint8_t> out;
        void* doc = loadDocument ? loadDocument(pdf.c_str(), nullptr) : nullptr;
        void* page = doc ? loadPage(doc, 0) : nullptr;
        void* bitmap = page ? createEx(W, H, 4 /* BGRA */, nullptr, 0) : nullptr;
        if (bitmap) {
            fillRect(bitmap, 0, 0, W, H, 0);
            render(bitmap, page, left, top, sizeX, sizeY, 0, 0x01);
            const auto* bytes = static_cast<const uint8_t*>(buffer(bitmap));
            out.resize(size_t(W) * H * 4);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = bytes + size_t(y) * stride(bitmap) + size_t(x) * 4;
                    uint8_t* q = &out[(size_t(y) * W + x) * 4];
                    q[0] = p[2];
                    q[1] = p[1];
                    q[2] = p[0];
                    q[3] = p[3];
                }
            destroy(bitmap);
        }
        if (page) closePage(page);
        if (doc) closeDocument(doc);
        return out;
    }
};

}  // namespace

TEST(Pages, ZoomedPageMatchesWhatTheEngineDraws) {
    // A 960 x 540 slide at "Zoom" 8 on a 960 x 540 output: 7680 x 4320 on screen, drawn from an
    // 8192 x 4608 detail of 4 x 3 tiles whose borders cross the view at x 480 and y 28.
    const std::string pdf = writeDoc("zoom-deck.pdf", quirra::fixtures::makeDeck(1, 960, 540));
    auto inst = showing(pdf, 960, 540);
    ASSERT_TRUE(inst);
    settle(*inst);
    // PDFium draws the reference while the worker has nothing to do (the page is complete and
    // no frames run), so the engine is never used from two threads at once.
    const std::vector<uint8_t> direct = DirectRender::region(pdf, 960, 540, 480 - 3840, 270 - 2160, 7680, 4320);
    ASSERT_EQ(direct.size(), size_t(960) * 540 * 4);
    // The view holds both the slide's paper and its white number, edges included.
    size_t ink = 0;
    for (size_t i = 0; i < direct.size(); i += 4) ink += direct[i] > 200 && direct[i + 1] > 200 && direct[i + 2] > 200;
    ASSERT_GT(ink, direct.size() / 4 / 20);
    ASSERT_LT(ink, direct.size() / 4 * 19 / 20);

    ASSERT_TRUE(inst->setValue("Zoom", "8"));
    struct Difference {
        double mean = 1e9;
        size_t far = ~size_t(0), seamFaults = ~size_t(0);
        bool close() const { return mean < 2.0 && far < size_t(960) * 540 / 100 && seamFaults == 0; }
    } diff;
    // Frames until the sharp detail is on screen (the preview comes first); slow builds take longer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!diff.close() && std::chrono::steady_clock::now() < end) {
        runFramesUntil(*inst, [] { return false; }, 0.5);
        const Frame ours = frame(*inst);
        double sum = 0;
        diff.far = diff.seamFaults = 0;
        for (int y = 0; y < ours.h; ++y)
            for (int x = 0; x < ours.w; ++x) {
                int worst = 0;
                for (int c = 0; c < 4; ++c) {
                    const int d = std::abs(ours.at(x, y)[c] - direct[(size_t(y) * ours.w + x) * 4 + c]);
                    sum += d;
                    worst = std::max(worst, d);
                }
                diff.far += worst > 24;
                const bool onSeam = (x >= 479 && x <= 481) || (y >= 27 && y <= 29);
                if (onSeam && worst > 24) ++diff.seamFaults;
            }
        diff.mean = sum / double(direct.size());
    }
    EXPECT_LT(diff.mean, 2.0) << "mean difference per channel";
    EXPECT_LT(diff.far, size_t(960) * 540 / 100) << "pixels far from PDFium's own drawing";
    EXPECT_EQ(diff.seamFaults, 0u) << "differences along the tile borders";
    inst->destroy();
}

TEST(Pages, ShadowAndCornersLookAsSet) {
    auto inst = showing(plainPage(0xFFFFFF, false), 640, 360);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Corners", "1"));
    ASSERT_TRUE(inst->setValue("Shadow", "1"));
    ASSERT_TRUE(inst->setValue("Margin", "0.1"));
    const Frame f = settle(*inst);
    // Margin 36: the page is 192 x 288 at (224, 36); corner radius 0.12 x 192 = 23.04.
    expectColour(f, 226, 38, 0, 0, 0, 0, 40, "outside the rounded corner (only soft shadow)");
    expectColour(f, 320, 180, 255, 255, 255, 255, 1, "page");
    // Below the page's bottom edge the shadow shows as translucent black.
    const uint8_t* below = f.at(320, 36 + 288 + 4);
    EXPECT_EQ(below[0], 0);
    EXPECT_GT(below[3], 40);
    inst->destroy();
}

TEST(Pages, AFlipToAPrefetchedViewIsSharpAtOnce) {
    const std::string deck = writeDoc("flip-deck.pdf", quirra::fixtures::makeDeck(6, 960, 540));
    auto inst = showing(deck, 960, 540);
    ASSERT_TRUE(inst);
    settle(*inst);
    // Give the worker time to prefetch the next view's detail.
    runFramesUntil(*inst, [] { return false; }, 1.5);
    ASSERT_TRUE(inst->fireEvent("Next Page"));
    const Frame first = frame(*inst);
    ASSERT_EQ(inst->displayName("Page").value_or(""), "Page 2 / 6");
    const Frame settled = settle(*inst);
    int differing = 0;
    for (size_t i = 0; i < first.px.size(); ++i) differing += std::abs(first.px[i] - settled.px[i]) > 2;
    EXPECT_EQ(differing, 0) << "the first frame after the flip was not the sharp picture";
    inst->destroy();
}

namespace {

// A host framebuffer with an sRGB colour texture and a stencil buffer, so that stencil or sRGB
// state a host leaves on could show in what the plugin draws.
class SrgbStencilTarget {
public:
    SrgbStencilTarget(int w, int h) : w_(w), h_(h) {
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depthStencil_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
        complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~SrgbStencilTarget() {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &depthStencil_);
        glDeleteTextures(1, &colour_);
        gl().bindHostFramebuffer();
    }
    bool complete() const { return complete_; }

    // One frame: cleared with a clean state, the host's state set, the plugin's frame, the
    // host's state undone, the stored colour read back.
    Frame draw(Instance& inst, const std::function<void(bool)>& hostState) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, w_, h_);
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (hostState) hostState(true);
        inst.processFrameRaw(fbo_);
        if (hostState) hostState(false);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        Frame f{w_, h_, std::vector<uint8_t>(size_t(w_) * h_ * 4)};
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, f.px.data());
        return f;
    }

private:
    int w_, h_;
    GLuint fbo_ = 0, colour_ = 0, depthStencil_ = 0;
    bool complete_ = false;
};

int differingBytes(const Frame& a, const Frame& b) {
    int n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) n += std::abs(a.px[i] - b.px[i]) > 2;
    return n;
}

}  // namespace

TEST(Pages, HostStateLeftOnChangesNothingDrawn) {
    constexpr int W = 120, H = 90;
    const std::string path = plainPage(0x2060C0);
    gl();
    SrgbStencilTarget target(W, H);
    ASSERT_TRUE(target.complete());

    // What a clean host gets, once the page is sharp and still.
    auto clean = showing(path, W, H);
    ASSERT_TRUE(clean);
    Frame reference = target.draw(*clean, nullptr);
    const auto cleanEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int still = 0;
    while (still < 10 && std::chrono::steady_clock::now() < cleanEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Frame next = target.draw(*clean, nullptr);
        still = next.px == reference.px && pluginAtRest() ? still + 1 : 0;
        reference = std::move(next);
    }
    clean->destroy();
    ASSERT_EQ(still, 10) << "the clean host's frame never settled on the sharp page";
    size_t opaque = 0;
    for (size_t i = 3; i < reference.px.size(); i += 4) opaque += reference.px[i] == 255;
    ASSERT_GT(opaque, size_t(W) * H / 4) << "the clean host sees the page";

    GLuint unpackBuffer = 0, sampler = 0;
    glGenBuffers(1, &unpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
    const std::vector<uint8_t> grey(1 << 20, 0x7F);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(grey.size()), grey.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenSamplers(1, &sampler);
    // Mipmapped filtering on textures without mipmaps samples black; repeat wraps the edges.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);

    struct Case {
        const char* what;
        std::function<void(bool)> hostState;
    };
    const Case cases[] = {
        {"a pixel unpack buffer bound",
         [&](bool on) { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, on ? unpackBuffer : 0); }},
        {"a sampler object on every unit",
         [&](bool on) {
             for (GLuint unit = 0; unit < 4; ++unit) glBindSampler(unit, on ? sampler : 0);
         }},
        {"a stencil test that passes nothing",
         [](bool on) {
             on ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
             glStencilFunc(on ? GL_NEVER : GL_ALWAYS, 0, 0xFF);
         }},
        {"sRGB encoding on", [](bool on) { on ? glEnable(GL_FRAMEBUFFER_SRGB) : glDisable(GL_FRAMEBUFFER_SRGB); }},
        {"outlines only", [](bool on) { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = makeInstance(W, H);
        ASSERT_TRUE(inst);
        inst->setText("File", path);
        Frame f = target.draw(*inst, c.hostState);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (differingBytes(f, reference) != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            f = target.draw(*inst, c.hostState);
        }
        EXPECT_EQ(differingBytes(f, reference), 0) << "bytes unlike a clean host's frame";
        inst->destroy();
    }
    glDeleteSamplers(1, &sampler);
    glDeleteBuffers(1, &unpackBuffer);
    EXPECT_EQ(GlContext::drainErrors(), 0u);
}
