/*
 * Decodes a picture file to upright RGBA pixels and resamples such pixels to another size. One
 * file handle serves the orientation first and the pixels second. The caller of resize supplies a
 * buffer of width * height * 4 bytes.
 */
#include "legacy_pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#include "pictures/picture.h"

namespace quirra::legacy {


bool decode(const std::string& path, int64_t maxPixels, Picture& out, int64_t* peakBytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    int orientation = 1;
    {
        std::vector<uint8_t> head(131072);
        const size_t got = std::fread(head.data(), 1, head.size(), file);
        orientation = pictures::exifOrientation(head.data(), got);
        // stb_image reads from the current position, so the handle must go back to the start.
        std::fseek(file, 0, SEEK_SET);
    }
    int w = 0, h = 0, channels = 0;
    // The size is read ahead of the pixels, so an oversized picture is refused before the full
    // decode.
    bool ok = stbi_info_from_file(file, &w, &h, &channels) && int64_t(w) * h <= maxPixels;
    stbi_uc* pixels = ok ? stbi_load_from_file(file, &w, &h, &channels, 4) : nullptr;
    std::fclose(file);
    if (pixels == nullptr) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // stb_image's buffer and the copy exist together: 100 x 50 pixels take 20,000 bytes each,
    // reported as 40,000.
    if (peakBytes) *peakBytes = static_cast<int64_t>(2 * bytes);
    // Copied into a zeroed vector, then turned pixel by pixel at full size when it is not upright.
    out.pixels.assign(bytes, 0);
    std::memcpy(out.pixels.data(), pixels, bytes);
    out.width = w;
    out.height = h;
    pictures::orientPixels(out.pixels, out.width, out.height, orientation);
    stbi_image_free(pixels);
    return true;
}

bool resize(const Picture& p, uint8_t* out, int width, int height) {
    // Channel 3 is alpha and not premultiplied, so colours are weighted by it while filtering.
    return stbir_resize_uint8_srgb_edgemode(p.pixels.data(), p.width, p.height, p.width * 4, out, width, height,
                                            width * 4, 4, 3, 0, STBIR_EDGE_CLAMP) != 0;
}

}  // namespace quirra::legacy
