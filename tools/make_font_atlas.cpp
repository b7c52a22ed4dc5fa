// Build-time generator of the plugin's signed-distance-field font: renders the glyph set of
// render/glyph_atlas.h from a bold sans-serif font with FreeType's own SDF renderer at the
// 56-pixel design size, packs the glyph boxes on shelves into the 1024 x 512 atlas and writes
// a C++ source file with the atlas texels and the glyph table.
//
//   quirra_font_atlas FONT.ttf OUT.cpp
//
// Same font, same bytes: the outlines are unhinted and every position is a whole number of
// 1/64 pixels.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render/glyph_atlas.h"

using quirra::GlyphInfo;

namespace {

constexpr int kUnits = 64;  // FreeType 26.6 units per pixel

// Rounds design pixels to quarter pixels.
double toQuarter(double v) { return std::round(v * 4.0) / 4.0; }

struct Glyph {
    GlyphInfo info{};
    std::vector<uint8_t> texels;  // boxWidth x boxHeight, row 0 at the top
};

// Renders one glyph into its box: the box starts kBoxMargin pixels left of the pen (further
// left when the ink does) and kBoxMargin above the ink's top in quarter pixels; the outline
// is shifted by the fractions of those positions so that box edges fall on texel edges.
bool renderGlyph(FT_Face face, uint32_t codePoint, Glyph& out) {
    if (FT_Load_Char(face, codePoint, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    GlyphInfo& g = out.info;
    g.codePoint = codePoint;
    g.advance = static_cast<float>(slot->linearHoriAdvance / 65536.0);
    if (slot->outline.n_points == 0) return true;  // no ink: an empty box

    FT_BBox ink;
    FT_Outline_Get_CBox(&slot->outline, &ink);
    const double inkLeft = toQuarter(ink.xMin / double(kUnits));
    const double inkRight = ink.xMax / double(kUnits);
    const double inkTop = toQuarter(ink.yMax / double(kUnits));
    const double inkBottom = ink.yMin / double(kUnits);

    const double left = std::min(0.0, inkLeft) - quirra::kBoxMargin;  // x right, from the pen
    const double top = inkTop + quirra::kBoxMargin;                    // y up, from the baseline
    g.offsetX = static_cast<float>(left);
    g.offsetY = static_cast<float>(-top);
    g.boxWidth = static_cast<uint16_t>(std::ceil(std::max<double>(g.advance, inkRight) + quirra::kBoxMargin - left));
    g.boxHeight = static_cast<uint16_t>(std::ceil(top - (inkBottom - quirra::kBoxMargin)));

    // Whole-pixel box edges: shift the outline right and up by the fractions.
    const double shiftX = std::ceil(left) - left;
    const double shiftY = std::ceil(top) - top;
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround(shiftX * kUnits)),
                         static_cast<FT_Pos>(std::lround(shiftY * kUnits)));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_SDF) != 0) return false;

    const FT_Bitmap& bitmap = slot->bitmap;
    const int boxLeft = static_cast<int>(std::ceil(left));
    const int boxTop = static_cast<int>(std::ceil(top));
    out.texels.assign(size_t(g.boxWidth) * g.boxHeight, 0);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = boxTop - (slot->bitmap_top - static_cast<int>(row));  // box row
        if (y < 0 || y >= g.boxHeight) continue;
        for (unsigned col = 0; col < bitmap.width; ++col) {
            const int x = slot->bitmap_left + static_cast<int>(col) - boxLeft;
            if (x < 0 || x >= g.boxWidth) continue;
            out.texels[size_t(y) * g.boxWidth + size_t(x)] = bitmap.buffer[row * bitmap.pitch + col];
        }
    }
    return true;
}

// Shelf packing in table order, one empty column between boxes and one empty row between
// shelves. False when the atlas is too small.
bool pack(std::vector<Glyph>& glyphs, std::vector<uint8_t>& atlas) {
    int x = 0, y = 0, shelfHeight = 0;
    for (Glyph& glyph : glyphs) {
        GlyphInfo& g = glyph.info;
        if (g.boxWidth == 0 || g.boxHeight == 0) continue;
        if (x + g.boxWidth > quirra::kAtlasWidth) {
            x = 0;
            y += shelfHeight + 1;
            shelfHeight = 0;
        }
        if (y + g.boxHeight > quirra::kAtlasHeight || g.boxWidth > quirra::kAtlasWidth) return false;
        g.atlasX = static_cast<uint16_t>(x);
        g.atlasY = static_cast<uint16_t>(y);
        for (int row = 0; row < g.boxHeight; ++row)
            std::copy_n(&glyph.texels[size_t(row) * g.boxWidth], g.boxWidth,
                        &atlas[size_t(y + row) * quirra::kAtlasWidth + size_t(x)]);
        x += g.boxWidth + 1;
        shelfHeight = std::max<int>(shelfHeight, g.boxHeight);
    }
    return true;
}

bool write(const char* path, const std::vector<Glyph>& glyphs, const std::vector<uint8_t>& atlas) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::fprintf(file,
                 "// Generated by tools/make_font_atlas.cpp at build time. Do not edit.\n"
                 "#include \"render/glyph_atlas.h\"\n\nnamespace quirra {\n\n"
                 "const GlyphInfo kGlyphTable[kGlyphCount] = {\n");
    for (const Glyph& glyph : glyphs) {
        const GlyphInfo& g = glyph.info;
        std::fprintf(file, "    {0x%04X, %.9g, %u, %u, %u, %u, %.9g, %.9g},\n", g.codePoint, double(g.advance),
                     unsigned(g.atlasX), unsigned(g.atlasY), unsigned(g.boxWidth), unsigned(g.boxHeight),
                     double(g.offsetX), double(g.offsetY));
    }
    std::fprintf(file, "};\n\nconst uint8_t kAtlasTexels[kAtlasWidth * kAtlasHeight] = {\n");
    for (size_t i = 0; i < atlas.size(); ++i)
        std::fprintf(file, "%u,%s", unsigned(atlas[i]), (i % 32 == 31) ? "\n" : "");
    std::fprintf(file, "};\n\n}  // namespace quirra\n");
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONT.ttf OUT.cpp\n", argv[0]);
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "FreeType does not start\n");
        return 1;
    }
    FT_Int spread = quirra::kFieldRange;
    if (FT_Property_Set(library, "sdf", "spread", &spread) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(quirra::kDesignSize)) != 0) {
        std::fprintf(stderr, "cannot use the font %s with FreeType's SDF renderer\n", argv[1]);
        return 1;
    }

    std::vector<Glyph> glyphs(quirra::kGlyphCount);
    for (int i = 0; i < quirra::kGlyphCount; ++i) {
        const uint32_t c = quirra::glyphCodePoint(i);
        if (FT_Get_Char_Index(face, c) == 0 || !renderGlyph(face, c, glyphs[size_t(i)])) {
            std::fprintf(stderr, "the font has no usable glyph for U+%04X\n", c);
            return 1;
        }
    }
    std::vector<uint8_t> atlas(size_t(quirra::kAtlasWidth) * quirra::kAtlasHeight, 0);
    if (!pack(glyphs, atlas)) {
        std::fprintf(stderr, "the glyphs do not fit into the atlas\n");
        return 1;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!write(argv[2], glyphs, atlas)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
