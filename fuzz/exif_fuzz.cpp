// The first bytes of a JPEG from outside, read for the EXIF orientation (the segment walk, and
// the APP1 reader that the JPEG probe hands its saved segment to), and turning a picture
// upright by what was read: the orientation is 1 to 8, and turning moves every pixel to exactly
// one place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures/picture.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra::pictures;
    if (size > 131072) size = 131072;  // a JPEG head: APP1 segments are at most 64 KiB
    const int orientation = exifOrientation(data, size);
    require(orientation >= 1 && orientation <= 8);
    const int ofApp1 = exifOrientationOfApp1(data, size);
    require(ofApp1 >= 1 && ofApp1 <= 8);

    // A small picture whose pixels are their own numbers.
    int width = 1 + static_cast<int>(size % 7);
    int height = 1 + static_cast<int>((size / 7) % 5);
    const int w0 = width, h0 = height;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size() / 4; ++i) std::memcpy(&pixels[i * 4], &i, 4);
    orientPixels(pixels, width, height, orientation);
    require(orientation >= 5 ? (width == h0 && height == w0) : (width == w0 && height == h0));
    require(pixels.size() == static_cast<size_t>(width) * height * 4);
    std::vector<bool> seen(pixels.size() / 4, false);
    for (size_t i = 0; i < pixels.size() / 4; ++i) {
        uint32_t id = 0;
        std::memcpy(&id, &pixels[i * 4], 4);
        require(id < seen.size() && !seen[id]);
        seen[id] = true;
    }
    return 0;
}
