// Text from the built-in signed-distance-field font: glyph lookup with a fallback for letters
// the atlas lacks, measuring, and drawing a string as one buffer upload and one draw call.
// The same atlas draws any size sharply, with an optional outline and extra weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/gl.h"
#include "render/glyph_atlas.h"

namespace quirra {

struct TextStyle {
    float size = 16.f;                     // em size in output pixels
    float r = 1.f, g = 1.f, b = 1.f, a = 1.f;  // fill colour, not premultiplied
    float outline = 0.f;                   // outline width beyond the glyph edge, pixels; 0 = none
    float outlineAlpha = 1.f;              // times a; the outline colour is a fixed near-black
    int align = 0;                         // 0 left of the pen, 1 centred on it, 2 right of it
    float weight = 0.f;                    // extra thickness as a fraction of size
};

// The "text" program, its vertex array and buffer, the atlas texture and the vertex list
// reused from draw to draw. Owned by an instance's GlResources; one per GL context. The vertex
// buffer keeps its storage: each draw writes into it in place, and a text longer than it holds
// doubles it (no storage is given up to the driver per draw).
struct TextRenderer {
    GLuint program = 0;
    GLuint vertexArray = 0, buffer = 0;
    GLsizeiptr bufferBytes = 0;  // the vertex buffer's storage
    GLuint atlas = 0;
    GLint uAtlas = -1, uColor = -1, uOutline = -1, uParams = -1;
    std::vector<float> vertices;  // x, y, u, t per vertex
};

// Links the program, creates the buffers and uploads the atlas. False when the program fails.
bool createTextRenderer(TextRenderer& text);
// Deletes what exists; all names become 0.
void releaseTextRenderer(TextRenderer& text);

// The code point at pos, advancing pos. Never stops on bad input: a stray continuation byte
// gives its low six bits, a sequence cut off by the end keeps the bits read. 0 at the end.
uint32_t decodeUtf8(std::string_view s, size_t& pos);
// The glyph of c, of its unaccented base letter, or of "?". Never null.
const GlyphInfo* findGlyph(uint32_t c);
// Width of s at the given em size, pixels.
float measureText(std::string_view s, float size);
// s with printable ASCII kept, other ASCII as spaces and everything else as "?", cut after
// 48 characters with "..." appended.
std::string asciiForDisplay(std::string_view s);

// Draws s with its pen at (x, y) in output pixels (y is the baseline, down-positive) on a
// W x H output, with the current blend state.
void drawText(TextRenderer& text, std::string_view s, float x, float y, const TextStyle& style, float W, float H);

}  // namespace quirra
