// The resampler: stb_image_resize (sRGB-correct, alpha-weighted, clamped edges, its default
// filter) run in bands of output rows, each band reading only the input rows its filter
// reaches, so that the cancel check is asked between bands and the result is the same as one
// resize of the whole rectangle. An input with far more detail than the output is box-reduced
// first, so that the cost follows the output.
#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

// Input pixels the filter reads beyond a sample's centre, with room for rounding.
int filterMargin(double outPerIn) { return static_cast<int>(std::ceil(2.0 / std::min(outPerIn, 1.0))) + 2; }

bool boxFirst(const Reduced& picture, double u0, double v0, double u1, double v1, int bx, int by, double x0,
              double y0, double x1, double y1, uint8_t* out, int width, int height, const Cancel& cancel) {
    const int ix0 = std::clamp(static_cast<int>(std::floor(u0)), 0, picture.width - 1);
    const int iy0 = std::clamp(static_cast<int>(std::floor(v0)), 0, picture.height - 1);
    const int ix1 = std::clamp(static_cast<int>(std::ceil(u1)), ix0 + 1, picture.width);
    const int iy1 = std::clamp(static_cast<int>(std::ceil(v1)), iy0 + 1, picture.height);
    Reduced smaller;
    BoxReducer reducer;
    if (!reducer.start(ix1 - ix0, iy1 - iy0, bx, by, smaller)) return false;
    const size_t rowBytes = static_cast<size_t>(ix1 - ix0) * 4;
    const int64_t rowsPerSlice = std::max<int64_t>(1, kSlicePixels / (ix1 - ix0));
    for (int y = iy0; y < iy1; ++y) {
        std::memcpy(reducer.row(), picture.pixels.data() + (static_cast<size_t>(y) * picture.width + ix0) * 4, rowBytes);
        reducer.commit();
        if ((y - iy0) % rowsPerSlice == rowsPerSlice - 1 && cancel && cancel()) return false;
    }
    reducer.finish();
    smaller.x0 = picture.x0 + ix0 * picture.scaleX;
    smaller.y0 = picture.y0 + iy0 * picture.scaleY;
    smaller.scaleX *= picture.scaleX;
    smaller.scaleY *= picture.scaleY;
    return resample(smaller, x0, y0, x1, y1, out, width, height, cancel);
}

}  // namespace

bool resample(const Reduced& picture, double x0, double y0, double x1, double y1, uint8_t* out, int width,
              int height, const Cancel& cancel) {
    if (width < 1 || height < 1 || picture.width < 1 || picture.height < 1 || !(x1 > x0) || !(y1 > y0))
        return false;
    // The rectangle in the picture's own pixels.
    const double u0 = std::clamp((x0 - picture.x0) / picture.scaleX, 0.0, double(picture.width));
    const double u1 = std::clamp((x1 - picture.x0) / picture.scaleX, u0, double(picture.width));
    const double v0 = std::clamp((y0 - picture.y0) / picture.scaleY, 0.0, double(picture.height));
    const double v1 = std::clamp((y1 - picture.y0) / picture.scaleY, v0, double(picture.height));
    if (!(u1 - u0 > 1e-6) || !(v1 - v0 > 1e-6)) return false;

    const int bx = boxFactor((u1 - u0) / width), by = boxFactor((v1 - v0) / height);
    if (bx > 1 || by > 1) return boxFirst(picture, u0, v0, u1, v1, bx, by, x0, y0, x1, y1, out, width, height, cancel);

    // Edges clamp at the rectangle's own pixels, as a resize of that rectangle alone would.
    const int cx0 = std::min(static_cast<int>(std::floor(u0)), picture.width - 1);
    const int cx1 = std::clamp(static_cast<int>(std::ceil(u1)), cx0 + 1, picture.width);
    const int cy0 = std::min(static_cast<int>(std::floor(v0)), picture.height - 1);
    const int cy1 = std::clamp(static_cast<int>(std::ceil(v1)), cy0 + 1, picture.height);
    const double xs = width / (u1 - u0), ys = height / (v1 - v0);  // output pixels per input pixel
    const int my = filterMargin(ys);
    const int ix0 = cx0, subWidth = cx1 - cx0;
    const double inRowsPerOut = 1.0 / ys;
    const int64_t perRow = static_cast<int64_t>(std::ceil(subWidth * std::max(inRowsPerOut, 1.0))) + width;
    const int band = static_cast<int>(std::clamp<int64_t>(kSlicePixels / std::max<int64_t>(perRow, 1), 8, height));
    const size_t stride = static_cast<size_t>(picture.width) * 4;

    for (int b0 = 0; b0 < height; b0 += band) {
        const int b1 = std::min(height, b0 + band);
        const int iy0 = std::max(cy0, static_cast<int>(std::floor(v0 + b0 * inRowsPerOut)) - my);
        const int iy1 = std::clamp(static_cast<int>(std::ceil(v0 + b1 * inRowsPerOut)) + my, iy0 + 1, cy1);
        const uint8_t* in = picture.pixels.data() + static_cast<size_t>(iy0) * stride + static_cast<size_t>(ix0) * 4;
        const float shiftX = static_cast<float>((u0 - ix0) * xs);
        const float shiftY = static_cast<float>((v0 - iy0) * ys + b0);
        if (!stbir_resize_subpixel(in, subWidth, std::max(1, iy1 - iy0), static_cast<int>(stride),
                                   out + static_cast<size_t>(b0) * width * 4, width, b1 - b0, width * 4,
                                   STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                   STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr, static_cast<float>(xs),
                                   static_cast<float>(ys), shiftX, shiftY))
            return false;
        if (b1 < height && cancel && cancel()) return false;
    }
    return true;
}

}  // namespace quirra::pictures
