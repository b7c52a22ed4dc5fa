// GIF (its first frame), BMP, TGA and PSD through stb_image, built with those readers only: no
// JPEG or PNG ever reaches it. stb_image decodes a picture whole, so the decode itself is the one
// stretch without a cancel check; its rows then go through the box reducer like every other
// decoder's. As it holds the whole picture (and more: see stbWholeBytes), these formats are
// refused at fewer pixels than the others, from what their headers say.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

int readCallback(void* user, char* data, int size) {
    return static_cast<int>(static_cast<Source*>(user)->read(data, static_cast<size_t>(std::max(size, 0))));
}

void skipCallback(void* user, int n) {
    Source* s = static_cast<Source*>(user);
    if (n > 0) s->skip(static_cast<uint64_t>(n));
    // stb_image never skips backwards in the readers built here.
}

int eofCallback(void* user) {
    const Source* s = static_cast<const Source*>(user);
    return s->position() >= s->size();
}

const stbi_io_callbacks kCallbacks{readCallback, skipCallback, eofCallback};

}  // namespace

int64_t stbWholeBytes(Format format, int width, int height) {
    int64_t perPixel = 4;  // BMP and PSD: the R, G, B, A picture alone
    // TGA: the file's own pixels (up to 3 bytes) and then their R, G, B, A copy. GIF: the frame,
    // the canvas behind it and a byte a pixel of history.
    if (format == Format::Tga) perPixel = 7;
    if (format == Format::Gif) perPixel = 9;
    return perPixel * std::max(width, 0) * std::max(height, 0);
}

bool probeStb(Source& source, Info& info) {
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_callbacks(&kCallbacks, &source, &w, &h, &channels)) return false;
    // Top-down BMPs report a negative height here although they decode the right way up.
    info.width = std::abs(w);
    info.height = std::abs(h);
    uint8_t head[16];
    if (!source.rewind()) return false;
    info.format = sniffFormat(head, source.read(head, sizeof head));
    info.wholeBytes = stbWholeBytes(info.format, info.width, info.height);
    return info.width > 0 && info.height > 0;
}

bool decodeStb(Source& source, Format format, const StoredAsk& ask, int64_t maxPixels, const Cancel& cancel,
               Reduced& out) {
    int w = 0, h = 0, channels = 0;
    // The file may have changed since it was probed: the caps are checked on what it says now.
    if (!stbi_info_from_callbacks(&kCallbacks, &source, &w, &h, &channels) || std::abs(w) > kMaxRowPixels ||
        static_cast<int64_t>(std::abs(w)) * std::abs(h) > maxPixels ||
        stbWholeBytes(format, std::abs(w), std::abs(h)) > kMaxWholeBytes || !source.rewind())
        return false;
    stbi_uc* pixels = stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &channels, 4);
    if (pixels == nullptr) return false;
    bool ok = w > 0 && h > 0 && !(cancel && cancel());
    if (ok) {
        out.workBytes = stbWholeBytes(format, w, h);
        const int rx0 = std::clamp(ask.region.x0, 0, w - 1), ry0 = std::clamp(ask.region.y0, 0, h - 1);
        const int rx1 = std::clamp(ask.region.x1, rx0 + 1, w), ry1 = std::clamp(ask.region.y1, ry0 + 1, h);
        const int width = rx1 - rx0;
        BoxReducer reducer;
        ok = reducer.start(width, ry1 - ry0, boxFactor(ask.reduceX), boxFactor(ask.reduceY), out);
        out.x0 = rx0;
        out.y0 = ry0;
        const int64_t rowsPerSlice = std::max<int64_t>(1, kSlicePixels / width);
        for (int y = ry0; ok && y < ry1; ++y) {
            std::memcpy(reducer.row(), pixels + (static_cast<size_t>(y) * w + rx0) * 4, static_cast<size_t>(width) * 4);
            reducer.commit();
            if ((y - ry0) % rowsPerSlice == rowsPerSlice - 1 && cancel && cancel()) ok = false;
        }
        if (ok) reducer.finish();
    }
    stbi_image_free(pixels);
    return ok;
}

}  // namespace quirra::pictures
