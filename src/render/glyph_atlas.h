// The built-in signed-distance-field font: one 8-bit atlas and its glyph table, generated at
// build time (tools/make_font_atlas.cpp) and compiled into the plugin.
//
// Each atlas texel holds v = 0.5 - d / 16 scaled to 0..255, d being the signed distance in
// design pixels from the texel centre to the glyph outline, positive outside: 128 on the
// outline, the field reaching 0 and 255 eight design pixels either side of it.
#pragma once

#include <cstdint>

namespace quirra {

constexpr int kAtlasWidth = 1024;
constexpr int kAtlasHeight = 512;
constexpr float kDesignSize = 56.f;  // em size the atlas was rendered at, pixels
constexpr int kFieldRange = 8;       // design pixels the field spans on either side of an edge
constexpr int kBoxMargin = 10;       // design pixels between a glyph's ink and its box edges
constexpr int kGlyphCount = 100;

// One row of the glyph table; distances in design pixels, y down.
struct GlyphInfo {
    uint32_t codePoint;
    float advance;               // pen advance
    uint16_t atlasX, atlasY;     // top-left of the box in the atlas, texels
    uint16_t boxWidth, boxHeight;  // box size in texels; 0 x 0 for a glyph without ink
    float offsetX, offsetY;      // from the pen position on the baseline to the box's top-left
};
static_assert(sizeof(GlyphInfo) == 24, "the generated table is written field by field");

// The glyph set in table order: printable ASCII U+0020..U+007E, then these.
inline constexpr uint32_t kExtraGlyphs[5] = {0x2026, 0x2192, 0x00B7, 0x00D7, 0x00B0};

constexpr uint32_t glyphCodePoint(int index) {
    return index < 95 ? static_cast<uint32_t>(0x20 + index) : kExtraGlyphs[index - 95];
}

extern const uint8_t kAtlasTexels[kAtlasWidth * kAtlasHeight];  // row 0 at the top
extern const GlyphInfo kGlyphTable[kGlyphCount];

}  // namespace quirra
