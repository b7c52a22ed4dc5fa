#include "doc/picture_codec.h"

#include <cstdlib>

// The decoder reads only the formats a picture folder lists (it detects the format by content,
// so a JPEG named .png still decodes).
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

namespace quirra {

bool pictureHeader(FILE* file, int& width, int& height) {
    int w = 0, h = 0, channels = 0;
    if (file == nullptr || !stbi_info_from_file(file, &w, &h, &channels)) return false;
    // Top-down BMPs report a negative height here although they decode the right way up.
    width = std::abs(w);
    height = std::abs(h);
    return width > 0 && height > 0;
}

void DecodedPixels::release() {
    if (data) stbi_image_free(data);
    data = nullptr;
    width = height = 0;
}

bool decodePicture(FILE* file, int64_t maxPixels, DecodedPixels& out) {
    out.release();
    int w = 0, h = 0;
    if (!pictureHeader(file, w, h)) return false;
    if (static_cast<int64_t>(w) * h > maxPixels) return false;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_file(file, &w, &h, &channels, 4);
    if (pixels == nullptr) return false;
    if (w < 1 || h < 1) {
        stbi_image_free(pixels);
        return false;
    }
    out.data = pixels;
    out.width = w;
    out.height = h;
    return true;
}

bool resizePicture(const uint8_t* in, int inWidth, int inHeight, int inStride, uint8_t* out, int outWidth,
                   int outHeight, int outStride) {
    return stbir_resize_uint8_srgb_edgemode(in, inWidth, inHeight, inStride, out, outWidth, outHeight, outStride, 4,
                                            3, 0, STBIR_EDGE_CLAMP) != 0;
}

}  // namespace quirra
