// The picture path as it was before the scaled decoders, frozen as a reference for the folder
// benchmark: stb_image decodes the whole picture, the result is copied (and turned upright
// pixel by pixel) at full size, and stb_image_resize makes the preview and the detail from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quirra::legacy {

// A full-size decode, upright: w x h R, G, B, A.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes the file whole with stb_image and turns it upright for an EXIF orientation read from
// its first 128 KiB; false on failure or over maxPixels.
bool decode(const std::string& path, int64_t maxPixels, Picture& out, int64_t* peakBytes = nullptr);
// The whole picture resampled to w x h (sRGB-correct, clamped edges).
bool resize(const Picture& picture, uint8_t* out, int width, int height);

}  // namespace quirra::legacy
