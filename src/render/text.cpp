/*
 * Turns UTF-8 strings into textured quads cut from a distance-field atlas and draws them with one
 * call per string. Measuring and drawing both decode code point by code point and look each one up
 * through the same glyph fallback, so a width measured for alignment matches what is drawn. The
 * renderer must be created before drawing, with its GL context current; drawing does nothing while
 * its program is 0, as it is after release. The vertex list and the vertex buffer are shared by
 * successive draws and overwritten by each.
 */
#include "render/text.h"

#include <algorithm>

#include "render/gl_resources.h"
#include "render/shaders.h"

namespace quirra {
namespace {

// Accented letters (those of Vietnamese), each group a base letter and its accented forms, in
// the order they are searched.
constexpr const char* kAccentGroups[] = {
    "aàáạảãâầấậẩẫăằắặẳẵ", "eèéẹẻẽêềếệểễ", "iìíịỉĩ", "oòóọỏõôồốộổỗơờớợởỡ", "uùúụủũưừứựửữ", "yỳýỵỷỹ", "dđ",
    "AÀÁẠẢÃÂẦẤẬẨẪĂẰẮẶẲẴ", "EÈÉẸẺẼÊỀẾỆỂỄ", "IÌÍỊỈĨ", "OÒÓỌỎÕÔỒỐỘỔỖƠỜỚỢỞỠ", "UÙÚỤỦŨƯỪỨỰỬỮ", "YỲÝỴỶỸ", "DĐ",
};

// The first 95 rows are the printable ASCII characters in code order, so they are indexed
// directly: 'A' (0x41) is row 33. Later rows are searched one by one. Null when the table lacks c.
const GlyphInfo* tableRow(uint32_t c) {
    if (c >= 0x20 && c <= 0x7E) return &kGlyphTable[c - 0x20];
    for (int i = 95; i < kGlyphCount; ++i)
        if (kGlyphTable[i].codePoint == c) return &kGlyphTable[i];
    return nullptr;
}

// The base letter of an accented form, or 0.
uint32_t baseLetterOf(uint32_t c) {
    // Decoding the base first moves pos past it, so only the accented forms are compared, and a
    // plain base letter gives 0.
    for (const char* group : kAccentGroups) {
        const std::string_view g(group);
        size_t pos = 0;
        const uint32_t base = decodeUtf8(g, pos);
        while (pos < g.size())
            if (decodeUtf8(g, pos) == c) return base;
    }
    return 0;
}

constexpr float kOutlineRgb[3] = {0.02f, 0.02f, 0.04f};

// The vertex buffer's first storage: 48 glyphs of 6 vertices of 4 floats, a page label many times.
constexpr GLsizeiptr kFirstBufferBytes = 48 * 6 * 4 * sizeof(float);

void appendQuad(std::vector<float>& v, float left, float top, float right, float bottom, float u0, float t0, float u1,
                float t1) {
    // Two triangles sharing the edge from top right to bottom left, as 6 vertices of x, y, u, t.
    // The order must match the attribute pointers set in createTextRenderer.
    const float quad[24] = {left, top, u0, t0, right, top,    u1, t0, left, bottom, u0, t1,
                            right, top, u1, t0, right, bottom, u1, t1, left, bottom, u0, t1};
    v.insert(v.end(), quad, quad + 24);
}

}  // namespace

// The lead byte tells how many bytes follow and gives the top bits; each following byte adds six.
// For C3 A9, n is 1, value starts at 3, and (3 << 6) | 0x29 gives 0xE9, "é". Each call before the
// end advances pos by at least one, so loops over a string finish.
uint32_t decodeUtf8(std::string_view s, size_t& pos) {
    if (pos >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos++]);
    if (b < 0x80) return b;
    if (b < 0xC0) return b & 0x3Fu;  // a stray continuation byte
    int n;
    uint32_t value;
    if (b >= 0xF0) {
        n = 3;
        value = b & 0x07u;
    } else if (b >= 0xE0) {
        n = 2;
        value = b & 0x0Fu;
    } else {
        n = 1;
        value = b & 0x1Fu;
    }
    for (; n > 0 && pos < s.size(); --n, ++pos) value = (value << 6) | (static_cast<unsigned char>(s[pos]) & 0x3Fu);
    return value;
}

const GlyphInfo* findGlyph(uint32_t c) {
    if (const GlyphInfo* row = tableRow(c)) return row;
    // The base letters are all ASCII, so this lookup finds a row and cannot return null.
    if (const uint32_t base = baseLetterOf(c)) return tableRow(base);
    return &kGlyphTable['?' - 0x20];
}

float measureText(std::string_view s, float size) {
    float width = 0.f;
    // Advances are summed in the font's design units and scaled once at the end.
    for (size_t pos = 0; pos < s.size();) width += findGlyph(decodeUtf8(s, pos))->advance;
    return width * size / kDesignSize;
}

std::string asciiForDisplay(std::string_view s) {
    constexpr size_t kKept = 48;
    std::string out;
    for (size_t pos = 0; pos < s.size();) {
        const uint32_t c = decodeUtf8(s, pos);
        // Works per code point, not per byte: a two-byte "é" becomes a single "?".
        out += c >= 32 && c <= 126 ? static_cast<char>(c) : c < 128 ? ' ' : '?';
        if (out.size() > kKept) {
            out += "...";
            break;
        }
    }
    return out;
}

bool createTextRenderer(TextRenderer& text) {
    text.program = linkProgram(kTextVertexShader, kTextFragmentShader, "text");
    // Leaves before any buffer or texture is created, so a failed program has nothing else to
    // release.
    if (text.program == 0) return false;
    text.uAtlas = glGetUniformLocation(text.program, "uAtlas");
    text.uColor = glGetUniformLocation(text.program, "uColor");
    text.uOutline = glGetUniformLocation(text.program, "uOutline");
    text.uParams = glGetUniformLocation(text.program, "uParams");

    glGenVertexArrays(1, &text.vertexArray);
    glGenBuffers(1, &text.buffer);
    glBindVertexArray(text.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, text.buffer);
    glBufferData(GL_ARRAY_BUFFER, kFirstBufferBytes, nullptr, GL_DYNAMIC_DRAW);
    text.bufferBytes = kFirstBufferBytes;
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at this moment, so the buffer must be bound first.
    // A vertex is 16 bytes, with the texture coordinate at byte 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The atlas rows are tight single bytes; the host's pixel unpack buffer would redirect the
    // upload (the frame's snapshot puts its binding back).
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &text.atlas);
    glBindTexture(GL_TEXTURE_2D, text.atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasWidth, kAtlasHeight, 0, GL_RED, GL_UNSIGNED_BYTE, kAtlasTexels);
    // The texture has only level 0; GL's default minifying filter expects mipmaps and would leave
    // it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

void releaseTextRenderer(TextRenderer& text) {
    if (text.program) glDeleteProgram(text.program);
    if (text.buffer) glDeleteBuffers(1, &text.buffer);
    if (text.vertexArray) glDeleteVertexArrays(1, &text.vertexArray);
    if (text.atlas) glDeleteTextures(1, &text.atlas);
    // Zeroed names make a second release harmless and stop drawText at its first check.
    text.program = text.buffer = text.vertexArray = text.atlas = 0;
    text.bufferBytes = 0;
    text.uAtlas = text.uColor = text.uOutline = text.uParams = -1;
}

void drawText(TextRenderer& text, std::string_view s, float x, float y, const TextStyle& style, float W, float H) {
    if (text.program == 0 || s.empty() || W <= 0.f || H <= 0.f) return;
    const float k = style.size / kDesignSize;
    if (style.align == 1) x -= measureText(s, style.size) / 2.f;
    if (style.align == 2) x -= measureText(s, style.size);

    const auto ndcX = [W](float px) { return px / W * 2.f - 1.f; };
    // Flips y: pixel row 0 becomes +1, the top in clip space, and H becomes -1.
    const auto ndcY = [H](float py) { return 1.f - py / H * 2.f; };
    text.vertices.clear();
    for (size_t pos = 0; pos < s.size();) {
        const GlyphInfo& g = *findGlyph(decodeUtf8(s, pos));
        // A glyph without a box adds no quad but still moves the pen.
        if (g.boxWidth > 0) {
            const float left = x + g.offsetX * k, top = y + g.offsetY * k;
            const float right = left + g.boxWidth * k, bottom = top + g.boxHeight * k;
            appendQuad(text.vertices, ndcX(left), ndcY(top), ndcX(right), ndcY(bottom), g.atlasX / float(kAtlasWidth),
                       g.atlasY / float(kAtlasHeight), (g.atlasX + g.boxWidth) / float(kAtlasWidth),
                       (g.atlasY + g.boxHeight) / float(kAtlasHeight));
        }
        x += g.advance * k;
    }
    if (text.vertices.empty()) return;

    glUseProgram(text.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, text.atlas);
    glUniform1i(text.uAtlas, 0);
    glUniform4f(text.uColor, style.r, style.g, style.b, style.a);
    // The outline's alpha is multiplied by the fill's, so both fade together.
    glUniform4f(text.uOutline, kOutlineRgb[0], kOutlineRgb[1], kOutlineRgb[2], style.outlineAlpha * style.a);
    glUniform4f(text.uParams, 16.f * k, style.outline, style.weight * style.size, 0.f);
    glBindVertexArray(text.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, text.buffer);
    const auto bytes = static_cast<GLsizeiptr>(text.vertices.size() * sizeof(float));
    if (bytes > text.bufferBytes) {
        // Starting from at least the first size keeps the doubling from looping forever on 0. For
        // example, 50 quads need 4800 bytes, so 4608 grows to 9216.
        GLsizeiptr grown = std::max(text.bufferBytes, kFirstBufferBytes);
        while (grown < bytes) grown *= 2;
        glBufferData(GL_ARRAY_BUFFER, grown, nullptr, GL_DYNAMIC_DRAW);
        text.bufferBytes = grown;
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, text.vertices.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(text.vertices.size() / 4));
    glBindVertexArray(0);
}

}  // namespace quirra
