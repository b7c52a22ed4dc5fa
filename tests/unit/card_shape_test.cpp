// The card of a picture that cannot be shown keeps a readable shape whatever the picture's
// proportions: its box from the layout (the page's place while that is thick enough for the
// text, else the output's shape in the page's cell), the card moving with the view on a real GL
// context, and real broken files in a folder instance at 1920 x 1080 read back from the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_pictures.h"
#include "../test_files.h"
#include "draw_test_support.h"
#include "gl_context.h"
#include "play/layout.h"
#include "shell/player.h"

using namespace quirra;
using namespace quirra::testing_support;

namespace {

using Sizes = std::vector<std::pair<float, float>>;
constexpr float kTol = 0.05f;

// ---- The card's box from the layout ----

struct BoxCase {
    const char* what;
    int mode;
    Sizes sizes;
    int page;  // which placement of the view
    int fit = 0;
    float margin = 0.f, zoom = 1.f, panY = 0.f;
    std::array<float, 4> box;  // x, y, width, height
};

TEST(CardShape, TheCardIsThePagesPlaceUnlessThatIsTooThinThenTheOutputsShapeInTheCell) {
    const std::vector<BoxCase> cases = {
        {"4:3 picture: its own place, as before", kSingle, {{800, 600}}, 0, 0, 0.f, 1.f, 0.f, {240, 0, 1440, 1080}},
        {"9:16 portrait: its own place", kSingle, {{900, 1600}}, 0, 0, 0.f, 1.f, 0.f, {656.25f, 0, 607.5f, 1080}},
        {"4:1 panorama: its own place", kSingle, {{4000, 1000}}, 0, 0, 0.f, 1.f, 0.f, {0, 300, 1920, 480}},
        {"20000 x 300: the output's shape", kSingle, {{20000, 300}}, 0, 0, 0.f, 1.f, 0.f, {0, 0, 1920, 1080}},
        {"1 x 160 000 000: the output's shape", kSingle, {{1, 160000000}}, 0, 0, 0.f, 1.f, 0.f, {0, 0, 1920, 1080}},
        // Margin 0.1: 108 pixels each side; the output's shape in the 1704 x 864 left.
        {"20000 x 300 within the margins", kSingle, {{20000, 300}}, 0, 0, 0.1f, 1.f, 0.f, {192, 108, 1536, 864}},
        {"4:3 filling the output: cut to it", kSingle, {{800, 600}}, 0, 1, 0.f, 1.f, 0.f, {0, 0, 1920, 1080}},
        {"1 x 160 000 000 filled and panned: cut to the output", kSingle, {{1, 160000000}}, 0, 1, 0.f, 1.f, 1.f,
         {0, 0, 1920, 1080}},
        {"4:3 zoomed 2x: cut to the output", kSingle, {{800, 600}}, 0, 0, 0.f, 2.f, 0.f, {0, 0, 1920, 1080}},
        {"Two Up, 4:3 pair: its own place", kTwoPages, {{800, 600}, {800, 600}}, 1, 0, 0.f, 1.f, 0.f,
         {960, 180, 960, 720}},
        {"Two Up, 20000 x 300 first: the left half's output shape", kTwoPages, {{20000, 300}, {800, 600}}, 0, 0, 0.f,
         1.f, 0.f, {0, 270, 960, 540}},
        {"Two Up, 1 x 160 000 000 second: the right half's", kTwoPages, {{800, 600}, {1, 160000000}}, 1, 0, 0.f, 1.f,
         0.f, {960, 270, 960, 540}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutInput in;
        in.layoutMode = c.mode;
        in.fit = c.fit;
        in.margin = c.margin;
        in.zoom = c.zoom;
        in.panY = c.panY;
        in.W = 1920;
        in.H = 1080;
        in.pageSizes = &c.sizes;
        ViewPages pages;
        pages.count = static_cast<int>(c.sizes.size());
        for (int i = 0; i < pages.count; ++i) pages.page[i] = i;
        const std::vector<PagePlacement> placed = buildViewPlacements(in, pages);
        ASSERT_EQ(placed.size(), c.sizes.size());
        const CardBox b = cannotShowBox(placed[static_cast<size_t>(c.page)], in.W, in.H);
        EXPECT_NEAR(b.x, c.box[0], kTol);
        EXPECT_NEAR(b.y, c.box[1], kTol);
        EXPECT_NEAR(b.width, c.box[2], kTol);
        EXPECT_NEAR(b.height, c.box[3], kTol);
    }
}

TEST(CardShape, AStripPageKeepsItsOwnPlace) {
    const Sizes sizes{{20000, 300}, {800, 600}};
    LayoutInput in;
    in.layoutMode = kScrollHorizontal;
    in.W = 1920;
    in.H = 1080;
    in.pageSizes = &sizes;
    const ScrollPlacements strip = buildScrollPlacements(in, 0.0);
    ASSERT_FALSE(strip.placements.empty());
    const PagePlacement& p = strip.placements.front();
    const CardBox b = cannotShowBox(p, in.W, in.H);
    EXPECT_EQ(b.x, p.x);
    EXPECT_EQ(b.y, p.y);
    EXPECT_EQ(b.width, p.width);
    EXPECT_EQ(b.height, p.height);
}

// ---- The card under the view's motion, drawn ----

class CardMotionTest : public DrawTest {};

// A 20000 x 300 picture on a 320 x 180 output: its place is 320 x 4.8, its card the whole
// output, then moved, scaled, faded and turned by the view as a page is.
TEST_F(CardMotionTest, TheCardMovesScalesFadesAndFlipsWithTheView) {
    output(320, 180);
    pageSizes_ = {{20000, 300}};
    feedFailure(0);
    load();
    LayoutInput in;
    in.W = 320;
    in.H = 180;
    in.pageSizes = &pageSizes_;
    ViewPages pages;
    pages.count = 1;
    const std::vector<PagePlacement> placed = buildViewPlacements(in, pages);

    struct Case {
        const char* what;
        ViewDraw view;
        std::array<int, 4> box;  // x0, y0, x1, y1 of the drawn card
        int alpha;
    };
    ViewDraw still, half, moved, faded, flipped;
    half.sx = half.sy = 0.5f;
    moved.ox = 40.f;
    moved.oy = -20.f;
    faded.weight = 0.5f;
    flipped.angle = 3.1415927f / 3.f;  // half its width
    const Case cases[] = {
        {"still", still, {0, 0, 320, 180}, 255},
        {"scaled about the centre", half, {80, 45, 240, 135}, 255},
        {"moved", moved, {40, 0, 320, 160}, 255},
        {"faded", faded, {0, 0, 320, 180}, 128},
        {"turned", flipped, {80, 0, 240, 180}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame f = frame([&] { drawPageSet(drawContext(), placed, c.view, kDrawTime); });
        const std::array<int, 4> box = f.coverage();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[static_cast<size_t>(i)], c.box[static_cast<size_t>(i)], 1) << i;
        const int cx = (c.box[0] + c.box[2]) / 2, cy = (c.box[1] + c.box[3]) / 2;
        EXPECT_NEAR(f.alpha(cx, cy), c.alpha, 2);
    }
}

// ---- Real broken files in a folder instance ----

const testfiles::ScratchFolder& scratch() {
    static const testfiles::ScratchFolder folder;
    return folder;
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
size_t findBytes(const std::vector<char>& bytes, const std::string& what) {
    const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

fixtures::Rgba grey(int, int) { return {120, 130, 140, 255}; }

// A real 20000 x 300 PNG whose compressed rows are then overwritten with 0xFF.
void writeBrokenWidePng(const std::string& path) {
    ASSERT_TRUE(fixtures::writePngRows(
        path, 20000, 300,
        [](int, uint8_t* row) {
            for (int x = 0; x < 20000 * 4; ++x) row[x] = static_cast<uint8_t>(x % 4 == 3 ? 255 : (x * 7) % 251);
        },
        fixtures::PngKind::Rgba8));
    std::vector<char> bytes = readAll(path);
    const size_t idat = findBytes(bytes, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 6; i < std::min(bytes.size(), idat + 4 + 4096); ++i) bytes[i] = static_cast<char>(0xFF);
    writeAll(path, bytes);
}

// The header of a 1 x 160 000 000 BMP and nothing more (the reader refuses it before reading rows).
void writeRefusedTallBmp(const std::string& path) {
    ASSERT_TRUE(fixtures::writeBmp(path, 1, 1, fixtures::makePixels(1, 1, grey)));
    std::vector<char> bytes = readAll(path);
    ASSERT_GE(bytes.size(), 54u);
    const int32_t height = 160000000;
    for (int i = 0; i < 4; ++i) bytes[22 + static_cast<size_t>(i)] = static_cast<char>((height >> (8 * i)) & 0xFF);
    bytes.resize(54);
    writeAll(path, bytes);
}

// A real 800 x 600 JPEG whose first component names a quantisation table the file does not
// hold: its header reads, its picture cannot be decoded.
void writeBrokenJpeg(const std::string& path) {
    ASSERT_TRUE(fixtures::writeJpeg(path, 800, 600, fixtures::makePixels(800, 600, grey)));
    std::vector<char> bytes = readAll(path);
    const size_t frame = findBytes(bytes, std::string("\xFF\xC0", 2));
    ASSERT_NE(frame, std::string::npos);
    // Marker, length, precision, height, width, count, then the first component's id,
    // sampling and table.
    bytes[frame + 12] = 3;
    writeAll(path, bytes);
}

constexpr int kW = 1920, kH = 1080;
using Pixel = std::array<int, 4>;

struct Measured {
    std::array<int, 4> card{kW, kH, -1, -1};  // the dark card's pixels, x0, y0, x1, y1 exclusive
    std::array<int, 4> text{kW, kH, -1, -1};  // the light pixels inside it
    int textPixels = 0;
    int covered = 0;  // pixels with any alpha
};

struct FileCase {
    const char* what;
    const char* name;
    std::function<void(const std::string&)> write;
    int layout;  // "Layout" option index: 0 Single, 1 Two Up (beside a picture that shows)
    // The part of the output the card must stay in (the page's cell), x0, x1.
    int cellX0, cellX1;
    bool ordinary;  // proportions whose card keeps them
};

class CardFilesTest : public testing::Test {
protected:
    void TearDown() override {
        if (p_) p_->DeInitGL();
        p_.reset();
    }
    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }
    void frame() {
        ctx_->bindHostFramebuffer();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool failed(int page) const {
        const PageTextures* e = p_->textureCache().findPageTextures(page);
        return e && e->failures > 0;
    }
    Pixel at(const std::vector<uint8_t>& px, int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    Measured measure() {
        const std::vector<uint8_t> px = ctx_->readPixels();
        Measured m;
        const auto grow = [](std::array<int, 4>& b, int x, int y) {
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
        };
        // The card's colour: 0.07, 0.07, 0.085 of white, opaque.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Pixel p = at(px, x, y);
                if (p[3] > 0) ++m.covered;
                if (p[3] == 255 && std::abs(p[0] - 18) <= 6 && std::abs(p[1] - 18) <= 6 && std::abs(p[2] - 22) <= 6)
                    grow(m.card, x, y);
            }
        for (int y = std::max(m.card[1], 0); y < m.card[3]; ++y)
            for (int x = std::max(m.card[0], 0); x < m.card[2]; ++x) {
                const Pixel p = at(px, x, y);
                if (p[3] == 255 && p[0] >= 150 && p[1] >= 150 && p[2] >= 150) {
                    grow(m.text, x, y);
                    ++m.textPixels;
                }
            }
        return m;
    }

    void expectReadableCard(const FileCase& c, const std::string& folder);

    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<Player> p_;
};


// The folder of one case opened at its broken picture, read back once the picture has failed.
void CardFilesTest::expectReadableCard(const FileCase& c, const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string picture = folder + "/a-" + c.name;
    c.write(picture);
    ASSERT_TRUE(std::filesystem::exists(picture));
    ASSERT_TRUE(fixtures::writePng(folder + "/b-good.png", 64, 48, fixtures::makePixels(64, 48, grey)));

    if (!ctx_) {
        std::string error;
        ctx_ = qhost::GlContext::create(kW, kH, &error);
        ASSERT_TRUE(ctx_) << error;
        ASSERT_TRUE(loadGlEntryPoints());
    }
    if (p_) p_->DeInitGL();
    p_ = std::make_unique<FolderPlugin>();
    const ffgl::Viewport viewport{0, 0, kW, kH};
    ASSERT_EQ(p_->InitGL(&viewport), 0u);
    for (ParamId id : {kAutoPlay, kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber, kTransition})
        set(id, 0.f);
    set(kLayout, static_cast<float>(c.layout));
    ASSERT_EQ(p_->SetTextParameter(idx(kFile), picture.c_str()), 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!failed(0) && std::chrono::steady_clock::now() < until) frame();
    ASSERT_TRUE(failed(0)) << "the picture was tried and failed";
    for (int i = 0; i < 5; ++i) frame();

    const Measured m = measure();
    ASSERT_GT(m.covered, 0) << "a transparent frame";
    ASSERT_GE(m.card[2], 0) << "no card";
    EXPECT_GE(m.card[3] - m.card[1], kH / 3)
        << "card " << m.card[0] << ", " << m.card[1] << " to " << m.card[2] << ", " << m.card[3];
    EXPECT_GE(m.card[0], c.cellX0);
    EXPECT_LE(m.card[2], c.cellX1);
    EXPECT_GE(m.textPixels, 500) << "light pixels of the text on the card";
    EXPECT_GE(m.text[3] - m.text[1], 20) << "the text's height";
    if (c.layout == 0) {
        // Centred on the output, as the picture would be.
        EXPECT_NEAR((m.card[0] + m.card[2]) / 2, kW / 2, 2);
        EXPECT_NEAR((m.card[1] + m.card[3]) / 2, kH / 2, 2);
    }
    if (c.ordinary) {
        // A picture of ordinary proportions keeps the card of its own shape: 1440 x 1080.
        EXPECT_NEAR(m.card[2] - m.card[0], 1440, 2);
        EXPECT_NEAR(m.card[3] - m.card[1], kH, 2);
    }
}

// Each card at least a third of the output tall, inside the page's cell, with its text in
// letters at least 20 pixels tall on it.
TEST_F(CardFilesTest, EveryBrokenPictureGetsAReadableCard) {
    const FileCase cases[] = {
        {"corrupt 20000 x 300 PNG", "wide.png", writeBrokenWidePng, 0, 0, kW, false},
        {"refused 1 x 160 000 000 BMP", "tall.bmp", writeRefusedTallBmp, 0, 0, kW, false},
        {"broken 4:3 JPEG", "plain.jpg", writeBrokenJpeg, 0, 0, kW, true},
        {"corrupt 20000 x 300 PNG, Two Up", "wide.png", writeBrokenWidePng, 1, 0, kW / 2, false},
    };
    int n = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        expectReadableCard(c, scratch().file("case-" + std::to_string(n++)));
    }
}

}  // namespace
