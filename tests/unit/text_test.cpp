// The text renderer: glyph lookup with its fallbacks, measuring, display ASCII, the generated
// atlas checked against FreeType's own outlines of the font, and strings drawn on a real
// driver (Mesa llvmpipe through the headless host's EGL context).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "render/gl_resources.h"
#include "render/text.h"

using namespace quirra;

namespace {

const GlyphInfo& glyphOf(char c) { return kGlyphTable[c - 0x20]; }

// The atlas value at a design-pixel point (x right, y up, from the pen on the baseline) of a
// glyph, bilinear between texel centres as the GL sampler reads it.
float fieldAt(const GlyphInfo& g, double x, double yUp) {
    const double u = g.atlasX + (x - g.offsetX) - 0.5;
    const double v = g.atlasY + (-yUp - g.offsetY) - 0.5;
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    auto texel = [](int x, int y) {
        x = std::clamp(x, 0, kAtlasWidth - 1);
        y = std::clamp(y, 0, kAtlasHeight - 1);
        return static_cast<double>(kAtlasTexels[y * kAtlasWidth + x]);
    };
    const double top = texel(u0, v0) * (1 - fu) + texel(u0 + 1, v0) * fu;
    const double bottom = texel(u0, v0 + 1) * (1 - fu) + texel(u0 + 1, v0 + 1) * fu;
    return static_cast<float>(top * (1 - fv) + bottom * fv);
}

}  // namespace

TEST(GlyphLookup, AccentedLettersFallBackToTheirBaseAndTheRestToQuestionMark) {
    const struct Case {
        const char* what;
        uint32_t codePoint;
        uint32_t drawnAs;
    } cases[] = {
        {"e with circumflex and tilde", 0x1EC5, 'e'},
        {"capital D with stroke", 0x0110, 'D'},
        {"capital O with horn and hook", 0x1EDE, 'O'},
        {"y with grave", 0x1EF3, 'y'},
        {"c with cedilla, in no group", 0x00E7, '?'},
        {"a CJK character", 0x4E2D, '?'},
        {"right arrow, a glyph of its own", 0x2192, 0x2192},
        {"degree sign", 0x00B0, 0x00B0},
        {"tilde, the last ASCII glyph", '~', '~'},
        {"space", ' ', ' '},
    };
    for (const Case& c : cases) {
        const GlyphInfo* g = findGlyph(c.codePoint);
        ASSERT_NE(g, nullptr) << c.what;
        EXPECT_EQ(g->codePoint, c.drawnAs) << c.what;
    }
}

TEST(GlyphLookup, DecodingNeverStopsOnBadUtf8) {
    const struct Case {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> codePoints;
    } cases[] = {
        {"ASCII and a three-byte letter", "a\xE1\xBB\x85", {'a', 0x1EC5}},
        {"a stray continuation byte", "\xA0x", {0x20, 'x'}},
        {"a sequence cut off by the end keeps its bits", "\xE1\xBB", {(0x1u << 6) | 0x3Bu}},
        {"a four-byte character", "\xF0\x9F\x98\x80", {0x1F600}},
        {"a lead byte followed by ASCII takes it as a continuation", "\xC3" "A", {(0x3u << 6) | 0x01u}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        for (size_t pos = 0; pos < c.bytes.size();) got.push_back(decodeUtf8(c.bytes, pos));
        EXPECT_EQ(got, c.codePoints) << c.what;
    }
    // The stray byte draws as a space.
    EXPECT_EQ(findGlyph(0x20)->codePoint, uint32_t(' '));
}

TEST(GlyphLookup, MeasuringSumsTheGeneratedAdvances) {
    const float digits = glyphOf('1').advance + glyphOf('0').advance;
    const float expected = 2.f * digits + 2.f * glyphOf(' ').advance + glyphOf('/').advance;
    EXPECT_NEAR(measureText("10 / 10", 56.f), expected, 1e-3f);
    EXPECT_NEAR(measureText("10 / 10", 28.f), expected / 2.f, 1e-3f);
    // Accented letters measure as their base letter, unknown ones as "?".
    EXPECT_FLOAT_EQ(measureText("\xE1\xBB\x85", 56.f), glyphOf('e').advance);
    EXPECT_FLOAT_EQ(measureText("\xC3\xA7", 56.f), glyphOf('?').advance);
    EXPECT_EQ(measureText("", 56.f), 0.f);
}

TEST(GlyphLookup, DisplayAsciiKeepsPrintablesAndCutsAfterFortyEightCharacters) {
    const std::string sixty(60, 'n');
    const std::string fortyNine(49, 'n');
    const std::string fortyEight(48, 'n');
    const struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain name", "deck.pdf", "deck.pdf"},
        {"60 characters", sixty, fortyNine + "..."},
        {"exactly 49 characters", fortyNine, fortyNine + "..."},
        {"exactly 48 characters", fortyEight, fortyEight},
        {"control characters become spaces", "a\tb\x01" "c\x7F", "a b c "},
        {"each non-ASCII character becomes one question mark", "Ti\xE1\xBA\xBFng \xE2\x86\x92.pdf", "Ti?ng ?.pdf"},
        {"a lead byte takes the bytes after it, whatever they are", "\xFF\xFE" "x\xC0" "ab", "?ab"},
        {"a lead byte cut off by the end", "ab\xC3", "ab "},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(asciiForDisplay(c.in), c.out) << c.what;

    // 8192 bytes of anything end in the same cut.
    std::string noise(8192, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 151u + 7u) & 0xFFu);
    const std::string shown = asciiForDisplay(noise);
    EXPECT_EQ(shown.size(), 52u);
    EXPECT_EQ(shown.substr(49), "...");
}

TEST(GlyphAtlas, BoxesLieInsideTheAtlasWithoutOverlapAndWithAnEmptyBorder) {
    std::vector<int> owner(size_t(kAtlasWidth) * kAtlasHeight, -1);
    for (int i = 0; i < kGlyphCount; ++i) {
        const GlyphInfo& g = kGlyphTable[i];
        SCOPED_TRACE(testing::Message() << "glyph U+" << std::hex << g.codePoint);
        EXPECT_EQ(g.codePoint, glyphCodePoint(i));
        if (g.codePoint == ' ') {
            EXPECT_EQ(g.boxWidth, 0);
            EXPECT_EQ(g.boxHeight, 0);
            continue;
        }
        ASSERT_GT(g.boxWidth, 2 * kBoxMargin);
        ASSERT_GT(g.boxHeight, 2 * kBoxMargin);
        ASSERT_LE(g.atlasX + g.boxWidth, kAtlasWidth);
        ASSERT_LE(g.atlasY + g.boxHeight, kAtlasHeight);
        for (int y = g.atlasY; y < g.atlasY + g.boxHeight; ++y)
            for (int x = g.atlasX; x < g.atlasX + g.boxWidth; ++x) {
                int& o = owner[size_t(y) * kAtlasWidth + size_t(x)];
                ASSERT_EQ(o, -1) << "overlaps glyph " << o << " at " << x << ", " << y;
                o = i;
            }
        // The field has fallen to 0 before the box edge, so neighbours never bleed in.
        int lit = 0;
        for (int x = g.atlasX; x < g.atlasX + g.boxWidth; ++x)
            lit += kAtlasTexels[g.atlasY * kAtlasWidth + x] + kAtlasTexels[(g.atlasY + g.boxHeight - 1) * kAtlasWidth + x];
        for (int y = g.atlasY; y < g.atlasY + g.boxHeight; ++y)
            lit += kAtlasTexels[y * kAtlasWidth + g.atlasX] + kAtlasTexels[y * kAtlasWidth + g.atlasX + g.boxWidth - 1];
        EXPECT_EQ(lit, 0);
        // The box reaches from 10 pixels left of the pen to 10 pixels past the advance.
        EXPECT_LE(g.offsetX, -kBoxMargin);
        EXPECT_GE(g.boxWidth, std::ceil(g.advance + 2 * kBoxMargin));
    }
}

TEST(GlyphAtlas, FieldIsOneHalfOnFreeTypesOutlineAndSignedTheRightWay) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, QUIRRA_FONT_FILE, 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(kDesignSize)), 0);

    for (uint32_t c : {uint32_t('0'), uint32_t('A'), uint32_t('W'), uint32_t('g'), uint32_t('j'), uint32_t('?'),
                       uint32_t(0x2192)}) {
        SCOPED_TRACE(testing::Message() << "glyph U+" << std::hex << c);
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        const FT_Outline& outline = face->glyph->outline;
        const GlyphInfo& g = *findGlyph(c);
        ASSERT_EQ(g.codePoint, c);
        // On-curve points lie on the outline; so do the midpoints of straight segments, and a
        // pixel to either side of one, along its normal, lies inside or outside.
        int checked = 0, start = 0;
        for (int k = 0; k < outline.n_contours; ++k) {
            const int end = outline.contours[k];
            for (int p = start; p <= end; ++p) {
                if (!(outline.tags[p] & 1)) continue;
                const double x0 = outline.points[p].x / 64.0, y0 = outline.points[p].y / 64.0;
                EXPECT_NEAR(fieldAt(g, x0, y0), 128.f, 10.f) << "at " << x0 << ", " << y0;
                ++checked;
                const int q = p == end ? start : p + 1;
                if (!(outline.tags[q] & 1)) continue;
                const double x1 = outline.points[q].x / 64.0, y1 = outline.points[q].y / 64.0;
                const double length = std::hypot(x1 - x0, y1 - y0);
                if (length < 4.0) continue;
                const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
                EXPECT_NEAR(fieldAt(g, mx, my), 128.f, 10.f) << "at " << mx << ", " << my;
                // TrueType contours run clockwise around ink: the ink lies to the right.
                const double nx = (y1 - y0) / length, ny = -(x1 - x0) / length;
                EXPECT_GT(fieldAt(g, mx + nx, my + ny), 128.f + 8.f) << "inside " << mx << ", " << my;
                EXPECT_LT(fieldAt(g, mx - nx, my - ny), 128.f - 8.f) << "outside " << mx << ", " << my;
            }
            start = end + 1;
        }
        EXPECT_GT(checked, 0);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(GlyphAtlas, VerticalMetricsKeepTheProportionsOfABoldSans) {
    // Box height and top offset (design pixels) of a bold sans-serif at the 56-pixel design size.
    const struct Row {
        char glyph;
        int boxHeight;
        float offsetY;
    } rows[] = {
        {'0', 62, -51.25f}, {'1', 61, -50.75f}, {'/', 69, -52.75f}, {'A', 61, -50.75f},
        {'W', 61, -50.75f}, {'a', 52, -41.f}, {'g', 63, -41.f}, {'?', 62, -51.25f},
    };
    for (const Row& r : rows) {
        const GlyphInfo& g = glyphOf(r.glyph);
        EXPECT_NEAR(g.boxHeight, r.boxHeight, 0.05 * r.boxHeight) << r.glyph;
        EXPECT_NEAR(g.offsetY, r.offsetY, 0.05 * -r.offsetY) << r.glyph;
        EXPECT_EQ(g.offsetY * 4.f, std::round(g.offsetY * 4.f)) << r.glyph << ": quarter pixels";
    }
    // Capitals and digits stand about 40.75 pixels above the baseline, x-height letters 31.
    EXPECT_NEAR(-glyphOf('H').offsetY - kBoxMargin, 40.75f, 1.f);
    EXPECT_NEAR(-glyphOf('x').offsetY - kBoxMargin, 31.f, 1.f);
}

// ---- drawing ------------------------------------------------------------------------------

class TextDrawTest : public testing::Test {
protected:
    static constexpr int kW = 160, kH = 100;
    void SetUp() override {
        std::string error;
        context_ = qhost::GlContext::create(kW, kH, &error);
        ASSERT_TRUE(context_) << error;
        ASSERT_TRUE(createGlResources(gl_));
    }
    void TearDown() override {
        if (!context_) return;
        releaseGlResources(gl_);
        EXPECT_EQ(qhost::GlContext::drainErrors(), 0u) << "GL error left behind";
    }
    std::vector<uint8_t> draw(const std::function<void()>& passes) {
        context_->bindHostFramebuffer();
        beginFrameGl(kW, kH);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        passes();
        glDisable(GL_BLEND);
        return context_->readPixels();
    }
    // Bounding box (x0, y0, x1, y1 exclusive) of pixels whose channel ch is above the threshold.
    static std::array<int, 4> box(const std::vector<uint8_t>& px, int ch, int threshold) {
        std::array<int, 4> b{kW, kH, -1, -1};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (px[(size_t(y) * kW + size_t(x)) * 4 + size_t(ch)] > threshold)
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
        return b;
    }

    std::unique_ptr<qhost::GlContext> context_;
    GlResources gl_;
};

TEST_F(TextDrawTest, InkSitsOnThePenAndGrowsWithOutlineAndWeight) {
    // "I" is a plain bar: its ink box is its outline's box, read from the atlas's own field.
    const GlyphInfo& g = glyphOf('I');
    const float size = 56.f, penX = 40.f, baseline = 70.f;
    int inkLeft = g.boxWidth, inkRight = -1, inkTop = g.boxHeight, inkBottom = -1;
    for (int y = 0; y < g.boxHeight; ++y)
        for (int x = 0; x < g.boxWidth; ++x)
            if (kAtlasTexels[(g.atlasY + y) * kAtlasWidth + g.atlasX + x] >= 128) {
                inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x + 1);
                inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y + 1);
            }
    ASSERT_LT(inkLeft, inkRight);
    const float left = penX + g.offsetX + inkLeft, right = penX + g.offsetX + inkRight;
    const float top = baseline + g.offsetY + inkTop, bottom = baseline + g.offsetY + inkBottom;
    EXPECT_NEAR(bottom, baseline, 1.f);  // "I" stands on the baseline

    const struct Case {
        const char* what;
        float outline, weight;
        float grow;  // pixels the coverage grows by on every side
    } cases[] = {
        {"plain", 0.f, 0.f, 0.f},
        {"4-pixel outline", 4.f, 0.f, 4.f},
        {"weight 0.05 of the size", 0.f, 0.05f, 0.05f * size},
    };
    for (const Case& c : cases) {
        TextStyle style;
        style.size = size;
        style.r = 0.f, style.g = 1.f, style.b = 0.f;  // green fill, near-black outline
        style.outline = c.outline;
        style.weight = c.weight;
        const auto px = draw([&] { drawText(gl_.text, "I", penX, baseline, style, kW, kH); });
        const auto covered = box(px, 3, 127);
        EXPECT_NEAR(covered[0], left - c.grow, 1.2f) << c.what;
        EXPECT_NEAR(covered[2], right + c.grow, 1.2f) << c.what;
        EXPECT_NEAR(covered[1], top - c.grow, 1.2f) << c.what;
        EXPECT_NEAR(covered[3], bottom + c.grow, 1.2f) << c.what;
        // The fill is green, premultiplied; the outline is dark.
        const auto fill = box(px, 1, 127);
        EXPECT_NEAR(fill[0], left - (c.outline > 0 ? 0.f : c.grow), 1.2f) << c.what;
        const size_t centre = (size_t((top + bottom) / 2) * kW + size_t((left + right) / 2)) * 4;
        EXPECT_EQ(px[centre], 0);
        EXPECT_GT(px[centre + 1], 250);
    }
}

TEST_F(TextDrawTest, AlignmentPlacesTheMeasuredWidthAndEmptyInputDrawsNothing) {
    TextStyle style;
    style.size = 28.f;
    const std::string text = "10 / 10";
    const float width = measureText(text, style.size);
    for (int align : {0, 1, 2}) {
        style.align = align;
        const float pen = 20.f + 60.f * static_cast<float>(align);
        const auto px = draw([&] { drawText(gl_.text, text, pen, 60.f, style, kW, kH); });
        const auto covered = box(px, 3, 127);
        const float penStart = pen - (align == 1 ? width / 2.f : align == 2 ? width : 0.f);
        // Ink starts just right of the pen start and ends just left of start + width.
        EXPECT_GT(covered[0], penStart) << align;
        EXPECT_LT(covered[0], penStart + 4.f) << align;
        EXPECT_LT(covered[2], penStart + width + 1.f) << align;
        EXPECT_GT(covered[2], penStart + width - 4.f) << align;
    }
    for (const char* nothing : {"", " ", "   "}) {
        const auto px = draw([&] { drawText(gl_.text, nothing, 80.f, 60.f, style, kW, kH); });
        EXPECT_EQ(box(px, 3, 0)[2], -1) << '"' << nothing << '"';
    }
}

// The renderer keeps one vertex buffer: texts are written into its storage in place, and a text
// longer than it holds doubles it, so a label drawn every frame never asks for new storage.
TEST_F(TextDrawTest, OneVertexBufferWrittenInPlaceAndDoubledForLongerTexts) {
    const GLuint buffer = gl_.text.buffer;
    const auto storage = [&] {
        GLint bytes = 0;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        return bytes;
    };
    const GLint first = storage();
    constexpr GLint kGlyphBytes = 6 * 4 * sizeof(float);  // two triangles of position and atlas place
    ASSERT_GE(first, 8 * kGlyphBytes);
    const int fits = first / kGlyphBytes;
    TextStyle style;
    style.size = 6.f;
    const struct Step {
        const char* what;
        std::string text;
        GLint bytes;  // the storage after drawing it
    } steps[] = {
        {"a label", "3 / 10", first},
        {"as many glyphs as the first storage holds", std::string(static_cast<size_t>(fits), 'x'), first},
        {"one glyph more", std::string(static_cast<size_t>(fits) + 1, 'x'), 2 * first},
        {"more than twice that", std::string(static_cast<size_t>(fits) * 3, 'x'), 4 * first},
        {"a label again", "3 / 10", 4 * first},
    };
    std::array<int, 4> labelInk{};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto px = draw([&] { drawText(gl_.text, step.text, 2.f, 50.f, style, kW, kH); });
        EXPECT_EQ(gl_.text.buffer, buffer);
        EXPECT_EQ(storage(), step.bytes);
        const auto ink = box(px, 3, 127);
        EXPECT_GT(ink[2], ink[0]) << "nothing drawn";
        if (step.text == "3 / 10") {
            // Written over the longer texts' vertices, the label looks as it did.
            if (labelInk[2] > 0) {
                EXPECT_EQ(ink, labelInk);
            }
            labelInk = ink;
        }
    }
}

