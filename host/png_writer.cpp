// PNG encoder and contact sheet.
#include "png_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform.h"

#if QHOST_HAVE_ZLIB
#include <zlib.h>
#endif

namespace qhost {
namespace {

// The table is built by the lambda on the first call and then shared, so later checksums pay for
// lookups alone. Entry n is what eight shift-and-xor steps make of byte n: 128 shifts down to 1 in
// seven steps, and the eighth turns it into 0xEDB88320.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The xor on entry and again on exit lets calls be chained: start with crc 0, then pass the
// previous result to continue over more bytes.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
    const auto& t = crcTable();
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order PNG uses for its lengths and checksums and zlib for its
// trailer. 258 becomes 0, 0, 1, 2.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, so an
// empty chunk still takes 12 bytes.
void chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length. An offset is kept rather than a pointer since the inserts may move the buffer.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32Update(0, out.data() + start, out.size() - start));
}

// zlib stream of stored (uncompressed) deflate blocks, for builds without zlib.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& raw) {
    // The two header bytes read as one big-endian number must be a multiple of 31; 0x7801 is
    // 30721, or 31 * 991.
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t pos = 0;
    // The body runs at least once, so empty input still yields the one final block a deflate
    // stream must have.
    do {
        // A stored block has a 16-bit length, hence the limit: 70000 bytes become blocks of 65535
        // and 4465.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        // Bit 0 marks the final block, and the zero bits above it select the stored type and pad
        // to the byte boundary.
        out.push_back(last ? 1 : 0);
        // Length and then its complement, low byte first, unlike the big-endian values from put32.
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>((~n) >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(pos),
                   raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, which readers check after unpacking. Reducing at each
    // step keeps both sums below 65521; the single byte 1 gives a = 2, b = 2 and the trailer 00 02
    // 00 02.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, (b << 16) | a);
    return out;
}

std::vector<uint8_t> compressZlib(const std::vector<uint8_t>& raw) {
#if QHOST_HAVE_ZLIB
    // Holds the worst-case size going in; compress2 replaces it with the size really used, and the
    // buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    // Any other result falls through to the stored form, so the caller gets a valid stream either
    // way.
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK) {
        out.resize(size);
        return out;
    }
#endif
    return storedZlib(raw);
}

// 3x5 pixel glyphs: five rows of three bits (bit 2 = left column).
struct Glyph {
    char c;
    uint8_t rows[5];
};
// Each number is one row from the top. In '7', the 7 fills the row, 1 sets the right column and
// each 2 the middle one.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}},
    {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}},
    {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}},
    {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}},
    {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {':', {0, 2, 0, 2, 0}},
    {'-', {0, 0, 7, 0, 0}}, {'+', {0, 2, 7, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'=', {0, 7, 0, 7, 0}}, {'_', {0, 0, 0, 0, 7}}, {'(', {1, 2, 2, 2, 1}},
    {')', {4, 2, 2, 2, 4}}, {'#', {5, 7, 5, 7, 5}}, {'%', {5, 1, 2, 4, 5}},
    {'!', {2, 2, 2, 0, 2}}, {'?', {7, 1, 2, 0, 2}}, {'\'', {2, 2, 0, 0, 0}},
    {'"', {5, 5, 0, 0, 0}}, {'*', {0, 5, 2, 5, 0}}, {'<', {1, 2, 4, 2, 1}},
    {'>', {4, 2, 1, 2, 4}}, {'[', {3, 2, 2, 2, 3}}, {']', {6, 2, 2, 2, 6}},
};

// Returns null for characters without a glyph, the space among them; drawLabel then leaves a gap.
const Glyph* findGlyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Replaces all four bytes, alpha included, without mixing in the old colour. Pixels outside the
// image are dropped, so labels may run over any edge.
void blendPixel(Image& img, int x, int y, const uint8_t c[4]) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    uint8_t* p = &img.rgba[(static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                            static_cast<size_t>(x)) * 4];
    std::memcpy(p, c, 4);
}

}  // namespace

// Bad sizes or a null picture give an empty vector, which writePng reports as an error.
std::vector<uint8_t> encodePng(int width, int height, const uint8_t* rgba) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (width <= 0 || height <= 0 || !rgba) return {};
    std::vector<uint8_t> ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit, RGBA, deflate, adaptive, no interlace
    chunk(out, "IHDR", ihdr);
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> raw;
    // One extra byte per row holds the filter type.
    raw.reserve((row + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Filter "up" compresses rendered frames well and costs nothing to decide.
        const uint8_t* cur = rgba + row * static_cast<size_t>(y);
        // The first row has no row above it to subtract, so it is stored unfiltered.
        if (y == 0) {
            raw.push_back(0);
            raw.insert(raw.end(), cur, cur + row);
        } else {
            const uint8_t* prev = cur - row;
            raw.push_back(2);
            // The difference wraps modulo 256 and the reader adds it back the same way: 3 under 5
            // is stored as 254, and 254 + 5 wraps to 3.
            for (size_t i = 0; i < row; ++i) raw.push_back(static_cast<uint8_t>(cur[i] - prev[i]));
        }
    }
    chunk(out, "IDAT", compressZlib(raw));
    chunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& utf8Path, int width, int height, const uint8_t* rgba,
              std::string* error) {
    const std::vector<uint8_t> bytes = encodePng(width, height, rgba);
    if (bytes.empty()) {
        if (error) *error = "empty picture";
        return false;
    }
    // Opened after encoding, so an invalid picture leaves an existing file untouched.
    FILE* f = platform::openFile(utf8Path, "wb");
    if (!f) {
        if (error) *error = "cannot open " + utf8Path + " for writing";
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing is a separate test because buffered bytes may reach the disk, and fail, only here.
    // It also runs after a short write, so the handle is released.
    const bool closed = std::fclose(f) == 0;
    if ((!ok || !closed) && error) *error = "cannot write " + utf8Path;
    return ok && closed;
}

void drawLabel(Image& image, int x, int y, const std::string& text, int scale,
               const uint8_t rgba[4]) {
    if (scale < 1) scale = 1;
    int penX = x;
    for (char c : text) {
        const Glyph* g = findGlyph(c);
        if (g) {
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (g->rows[row] & (4 >> col))
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                blendPixel(image, penX + col * scale + sx, y + row * scale + sy,
                                           rgba);
        }
        // Moves on for unknown characters too. The step is three columns plus one blank, so 8
        // pixels at scale 2.
        penX += 4 * scale;
    }
}

Image makeContactSheet(const std::vector<Image>& frames, const ContactSheetOptions& options) {
    Image sheet;
    // Points into the caller's frames to avoid copying pixels; invalid frames are skipped and take
    // no cell.
    std::vector<const Image*> valid;
    for (const auto& f : frames)
        if (f.valid()) valid.push_back(&f);
    if (valid.empty()) return sheet;
    const int count = static_cast<int>(valid.size());
    int columns = options.columns;
    // Five frames give a root of 2.24, so 3 columns and, rounding up below, 2 rows.
    if (columns <= 0) columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
    columns = std::min(columns, count);
    const int rows = (count + columns - 1) / columns;
    auto scaledSize = [&](const Image& f, int* w, int* h) {
        *w = f.width;
        *h = f.height;
        // Keeps the proportions and at least one row: 1280 x 720 with a limit of 480 becomes 480 x
        // 270. The product is taken in 64 bits so that it cannot overflow.
        if (options.maxFrameWidth > 0 && f.width > options.maxFrameWidth) {
            *w = options.maxFrameWidth;
            *h = std::max(1, static_cast<int>(static_cast<long long>(f.height) *
                                              options.maxFrameWidth / f.width));
        }
    };
    int cellW = 0, cellH = 0;
    bool anyLabel = false;
    for (const Image* f : valid) {
        int w, h;
        scaledSize(*f, &w, &h);
        cellW = std::max(cellW, w);
        cellH = std::max(cellH, h);
        anyLabel = anyLabel || !f->label.empty();
    }
    const int labelScale = 2;
    // Ten pixels of text plus four of spacing, reserved in every row as soon as one valid frame
    // has a label.
    const int labelH = (options.labels && anyLabel) ? 5 * labelScale + 4 : 0;
    const int gap = std::max(0, options.gap);
    sheet.width = gap + columns * (cellW + gap);
    sheet.height = gap + rows * (cellH + labelH + gap);
    sheet.rgba.resize(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height) * 4);
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) std::memcpy(&sheet.rgba[i], options.background, 4);

    for (int i = 0; i < count; ++i) {
        const Image& f = *valid[static_cast<size_t>(i)];
        int w, h;
        scaledSize(f, &w, &h);
        // Frames sit at the top left of their cells; space left by smaller ones shows the
        // background.
        const int x0 = gap + (i % columns) * (cellW + gap);
        const int y0 = gap + (i / columns) * (cellH + labelH + gap);
        for (int y = 0; y < h; ++y) {
            // Rounds down, and since y is below h the source row stays inside the frame.
            const int sy = static_cast<int>(static_cast<long long>(y) * f.height / h);
            for (int x = 0; x < w; ++x) {
                const int sx = static_cast<int>(static_cast<long long>(x) * f.width / w);
                const uint8_t* s = &f.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(f.width) +
                                            static_cast<size_t>(sx)) * 4];
                uint8_t* d = &sheet.rgba[(static_cast<size_t>(y0 + y) * static_cast<size_t>(sheet.width) +
                                          static_cast<size_t>(x0 + x)) * 4];
                // Premultiplied frame over an opaque checkerboard (or the background).
                uint8_t under[3];
                if (options.checkerboard) {
                    // Counted from the frame's own corner, so the 8-pixel squares start alike in
                    // each frame.
                    const bool light = ((x / 8) + (y / 8)) % 2 == 0;
                    under[0] = under[1] = under[2] = light ? 204 : 153;
                } else {
                    std::memcpy(under, options.background, 3);
                }
                // The colour already includes its alpha, so only the backdrop is weighted: 100 at
                // alpha 128 over 204 gives 100 + 101 = 201. The cap catches colours brighter than
                // their alpha allows.
                const int a = s[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(std::min(255, s[c] + under[c] * (255 - a) / 255));
                d[3] = 255;
            }
        }
        if (labelH && !f.label.empty()) {
            const uint8_t white[4] = {235, 235, 235, 255};
            drawLabel(sheet, x0, y0 + h + 3, f.label, labelScale, white);
        }
    }
    return sheet;
}

}  // namespace qhost
