/*
 * Paints synthetic pictures into RGBA buffers and stores them as files whose exact layout the
 * caller controls. stb_image_write encodes into memory through append, so a JPEG can have EXIF and
 * filler segments spliced in behind its two-byte start marker before writeFile puts the result on
 * disk. The top-down BMP and the EXIF block are assembled field by field with put16 and put32.
 * writeDemoPictures ties this together: it paints numbered slides through a colour callback, picks
 * an encoder by slide number or file extension, and stops at the first failure.
 */
#include "make_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace quirra::fixtures {

namespace {

// stb_image_write calls this repeatedly with pieces of the encoded file; context is the byte
// vector that collects them in order.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; a flush that fails
    // on closing counts as failure too.
    return std::fclose(f) == 0 && ok;
}

// Only the low 16 bits of v are written: 0x0112 becomes 12 01 with le and 01 12 without.
void put16(std::vector<uint8_t>& out, uint32_t v, bool le) {
    if (le) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    } else {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
}

void put32(std::vector<uint8_t>& out, uint32_t v, bool le) {
    if (le) {
        put16(out, v & 0xFFFF, true);
        put16(out, v >> 16, true);
    } else {
        put16(out, v >> 16, false);
        put16(out, v & 0xFFFF, false);
    }
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test must come first, or the unsigned subtraction would wrap for a text shorter
    // than the end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Seven-segment style digits, for numbered demo slides.
bool digitLit(int digit, int segment) {
    static const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    return (kSegments[digit] >> segment) & 1;
}

// True where the number n, drawn in a box (bx, by, bw, bh), covers the point.
bool numberCovers(int n, double x, double y, double bx, double by, double bw, double bh) {
    // n must not be negative: a minus sign would index outside the digit table.
    const std::string text = std::to_string(n);
    const double cw = bw / static_cast<double>(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const int d = text[i] - '0';
        // Position within this digit's cell, 0 to 1 on both axes. On a demo slide the box starts
        // at x = 364.8 and is 230.4 wide, so x = 480 gives lx = 0.5 for a single digit.
        const double lx = (x - (bx + cw * static_cast<double>(i))) / cw, ly = (y - by) / bh;
        if (lx < 0.1 || lx > 0.9 || ly < 0 || ly > 1) continue;
        const double t = 0.12;  // stroke
        // The outer tenth of the cell on either side stays empty as a gap between digits; u
        // stretches the rest back to 0..1.
        const double u = (lx - 0.1) / 0.8;
        const bool top = ly < t, mid = std::abs(ly - 0.5) < t / 2, bottom = ly > 1 - t;
        const bool left = u < t * 1.6, right = u > 1 - t * 1.6;
        const bool upper = ly < 0.5, lower = ly >= 0.5;
        // Segment bits run clockwise from the top: 0 top, 1 upper right, 2 lower right, 3 bottom,
        // 4 lower left, 5 upper left; 6 is the middle bar.
        if ((top && digitLit(d, 0)) || (upper && right && digitLit(d, 1)) || (lower && right && digitLit(d, 2)) ||
            (bottom && digitLit(d, 3)) || (lower && left && digitLit(d, 4)) || (upper && left && digitLit(d, 5)) ||
            (mid && digitLit(d, 6)))
            return true;
    }
    return false;
}

}  // namespace

std::vector<uint8_t> makePixels(int width, int height, const std::function<Rgba(int x, int y)>& colour) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = colour(x, y);
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    return pixels;
}

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> bytes;
    // Encoding finishes in memory before the file is opened, so an encoder failure leaves an
    // existing file untouched.
    if (!stbi_write_png_to_func(append, &bytes, width, height, 4, pixels.data(), width * 4)) return false;
    return writeFile(path, bytes);
}

bool writeBmp(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, bool topDown) {
    // stb_image_write stores BMP rows bottom up, so only the other order is built by hand.
    if (!topDown) {
        std::vector<uint8_t> bytes;
        if (!stbi_write_bmp_to_func(append, &bytes, width, height, 4, pixels.data())) return false;
        return writeFile(path, bytes);
    }
    // 32-bit BI_RGB, rows top first: height stored negative.
    std::vector<uint8_t> b;
    // Four bytes a pixel make every row a multiple of four, so no row padding is needed.
    const uint32_t imageSize = uint32_t(width) * height * 4;
    b.push_back('B');
    b.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header; the pixels start at that offset.
    put32(b, 54 + imageSize, true);
    put32(b, 0, true);
    put32(b, 54, true);
    put32(b, 40, true);
    put32(b, uint32_t(width), true);
    // Two's complement carries the sign: a height of 540 is stored as 0xFFFFFDE4.
    put32(b, uint32_t(-height), true);
    put16(b, 1, true);
    put16(b, 32, true);
    put32(b, 0, true);
    put32(b, imageSize, true);
    put32(b, 2835, true);
    put32(b, 2835, true);
    put32(b, 0, true);
    put32(b, 0, true);
    // BMP order is blue, green, red, alpha, hence the swap of the first and third bytes.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        b.push_back(pixels[i + 2]);
        b.push_back(pixels[i + 1]);
        b.push_back(pixels[i]);
        b.push_back(pixels[i + 3]);
    }
    return writeFile(path, b);
}

std::vector<uint8_t> exifSegment(int orientation, bool le) {
    std::vector<uint8_t> tiff;
    tiff.push_back(le ? 'I' : 'M');
    tiff.push_back(le ? 'I' : 'M');
    put16(tiff, 42, le);
    put32(tiff, 8, le);  // first IFD right after the header
    put16(tiff, 1, le);  // one entry
    put16(tiff, 274, le);
    put16(tiff, 3, le);  // SHORT
    put32(tiff, 1, le);
    // The value field is four bytes wide and a SHORT fills its first two in either byte order, so
    // the zero padding follows it.
    put16(tiff, uint32_t(orientation), le);
    put16(tiff, 0, le);
    put32(tiff, 0, le);  // no next IFD
    std::vector<uint8_t> seg = {0xFF, 0xE1};
    // The length counts its own two bytes, the six of the Exif identifier and the 26 of the TIFF
    // block: 34. JPEG lengths are big-endian whatever order the TIFF block uses.
    put16(seg, uint32_t(2 + 6 + tiff.size()), false);
    const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), exif, exif + 6);
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    return seg;
}

bool writeCameraJpeg(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
                     int orientation, size_t exifExtra, size_t iccBytes) {
    std::vector<uint8_t> bytes;
    if (!stbi_write_jpg_to_func(append, &bytes, width, height, 4, pixels.data(), 90) || bytes.size() < 2) return false;
    std::vector<uint8_t> segments = exifSegment(orientation, false);
    // The segment length is a 16-bit field: 34 + 65000 = 65034 still fits.
    exifExtra = std::min<size_t>(exifExtra, 65000);
    // The extra bytes belong to the same segment, so its length is read back and enlarged: 100
    // extra bytes turn 34 into 134.
    const size_t app1Length = (size_t(segments[2]) << 8 | segments[3]) + exifExtra;
    segments[2] = uint8_t(app1Length >> 8);
    segments[3] = uint8_t(app1Length & 0xFF);
    for (size_t i = 0; i < exifExtra; ++i) segments.push_back(uint8_t(i * 7));
    // Splits the filler because a segment cannot exceed 65535 bytes: 150000 bytes become segments
    // of 60000, 60000 and 30000.
    for (size_t done = 0; done < iccBytes;) {
        const size_t part = std::min<size_t>(iccBytes - done, 60000);
        segments.push_back(0xFF);
        segments.push_back(0xE2);
        put16(segments, uint32_t(2 + part), false);
        for (size_t i = 0; i < part; ++i) segments.push_back(uint8_t(i * 13));
        done += part;
    }
    // Offset 2 is just past the start marker, which puts these segments ahead of everything else
    // the encoder wrote.
    bytes.insert(bytes.begin() + 2, segments.begin(), segments.end());
    return writeFile(path, bytes);
}

bool writeJpeg(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, int orientation,
               bool littleEndian, int quality) {
    std::vector<uint8_t> bytes;
    if (!stbi_write_jpg_to_func(append, &bytes, width, height, 4, pixels.data(), quality)) return false;
    if (orientation != 0 && bytes.size() > 2) {
        const std::vector<uint8_t> seg = exifSegment(orientation, littleEndian);
        bytes.insert(bytes.begin() + 2, seg.begin(), seg.end());
    }
    return writeFile(path, bytes);
}

std::string writeDemoPictures(const std::string& folder) {
    struct Slide {
        const char* name;
        Rgba background, ink;
    };
    // A slide's number is its position here plus one; the sideways case below tests for number 4,
    // so reordering the rows moves that case to another slide.
    const Slide slides[] = {
        {"slide01.png", {32, 64, 160, 255}, {250, 250, 250, 255}},
        {"slide02.jpg", {220, 90, 40, 255}, {255, 255, 240, 255}},
        {"slide03.webp", {40, 150, 90, 255}, {250, 250, 250, 255}},
        {"slide04.jpg", {230, 200, 40, 255}, {30, 30, 30, 255}},  // stored sideways, EXIF 6
        {"slide05.png", {120, 50, 160, 160}, {255, 255, 255, 255}},  // translucent
        {"slide06.bmp", {20, 20, 24, 255}, {90, 220, 230, 255}},
    };
    const int W = 960, H = 540;
    int number = 1;
    for (const Slide& s : slides) {
        const int n = number++;
        auto colour = [&](int x, int y) {
            const bool frame = x < 16 || y < 16 || x >= W - 16 || y >= H - 16;
            if (frame || numberCovers(n, x, y, W * 0.38, H * 0.25, W * 0.24, H * 0.5)) return s.ink;
            return s.background;
        };
        const std::string path = folder + "/" + s.name;
        bool ok;
        if (n == 4) {
            // Stored turned a quarter anticlockwise; orientation 6 turns it back clockwise.
            const std::vector<uint8_t> upright = makePixels(W, H, colour);
            std::vector<uint8_t> stored(upright.size());
            // Stored (0, 0) takes upright (959, 0), the top right corner, and stored (539, 959)
            // takes upright (0, 539), the bottom left one.
            for (int y = 0; y < W; ++y)      // stored is H wide, W tall
                for (int x = 0; x < H; ++x)  // stored (x, y) shows upright (W - 1 - y, x)
                    std::memcpy(&stored[(size_t(y) * H + x) * 4], &upright[(size_t(x) * W + (W - 1 - y)) * 4], 4);
            ok = writeJpeg(path, H, W, stored, 6);
        } else if (endsWith(s.name, ".jpg")) {
            ok = writeJpegKind(path, W, H, makePixels(W, H, colour), JpegKind::Progressive);
        } else if (endsWith(s.name, ".webp")) {
            ok = writeWebp(path, W, H, makePixels(W, H, colour), false);
        } else if (endsWith(s.name, ".bmp")) {
            ok = writeBmp(path, W, H, makePixels(W, H, colour));
        } else {
            ok = writePng(path, W, H, makePixels(W, H, colour));
        }
        // Slides written before the failure stay in the folder.
        if (!ok) return std::string();
    }
    return folder + "/" + slides[0].name;
}

}  // namespace quirra::fixtures
