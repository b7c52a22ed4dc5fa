// The resampler: stb_image_resize2 (sRGB-correct, alpha-weighted, clamped edges, its default
// filters) run in bands of output rows, each band reading only the input rows its filter
// reaches, so that the cancel check is asked between bands and the result is the same as one
// resize of the whole rectangle. An input with far more detail than the output is box-reduced
// first, so that the cost follows the output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The library's functions are static here; two SSE2 constants it defines are not, so they get
// names of our own and stay inside the plugin. The system headers it includes come first, so
// that what they declare keeps its own visibility.
#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define stbir__s32_32768 quirra_resample_s32_32768
#define stbir__s16_32768 quirra_resample_s16_32768
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif
#include "stb_image_resize2.h"
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility pop
#endif

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

// The most bands one resize is cut into (each holds a few rows of working memory).
constexpr int64_t kMaxBands = 256;

// The bands that begin a call of the library, in order; each call runs on to the next. A call
// that gathers rows fills its ring of input rows from the first input row of its first output
// row on and never reaches back before it. Enlarging, an output row that lands on an input row
// has that row alone in its filter, while the row after it reaches one row back: a band begun
// there would read a row never loaded, and write garbage (stb issue 1841). Such a band runs on
// in one call with the band before it.
std::vector<int> callStarts(const STBIR_RESIZE& resize, int bands) {
    std::vector<int> starts{0};
    const stbir__info& info = *resize.samplers;
    if (!info.vertical.is_gather) {
        for (int b = 1; b < bands; ++b) starts.push_back(b);
        return starts;
    }
    const stbir__contributors* rows = info.vertical.contributors;
    const int first = info.split_info[0].start_output_y, end = info.split_info[bands - 1].end_output_y;
    std::vector<int> lowestFrom(static_cast<size_t>(std::max(0, end - first)) + 1, INT32_MAX);
    for (int y = end - 1; y >= first; --y)
        lowestFrom[size_t(y - first)] = std::min(rows[y].n0, lowestFrom[size_t(y - first + 1)]);
    for (int b = 1; b < bands; ++b) {
        const int y = info.split_info[b].start_output_y;
        if (rows[y].n0 <= lowestFrom[size_t(y - first)]) starts.push_back(b);
    }
    return starts;
}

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
    const bool ok = resample(smaller, x0, y0, x1, y1, out, width, height, cancel);
    returnBuffer(smaller.pixels);
    return ok;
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

    // Edges clamp at the rectangle's own pixels, as a resize of that rectangle alone would: the
    // input handed over is the rectangle rounded out to whole pixels.
    const int cx0 = std::min(static_cast<int>(std::floor(u0)), picture.width - 1);
    const int cx1 = std::clamp(static_cast<int>(std::ceil(u1)), cx0 + 1, picture.width);
    const int cy0 = std::min(static_cast<int>(std::floor(v0)), picture.height - 1);
    const int cy1 = std::clamp(static_cast<int>(std::ceil(v1)), cy0 + 1, picture.height);
    const int subWidth = cx1 - cx0, subHeight = cy1 - cy0;
    const size_t stride = static_cast<size_t>(picture.width) * 4;
    const uint8_t* in = picture.pixels.data() + static_cast<size_t>(cy0) * stride + static_cast<size_t>(cx0) * 4;

    STBIR_RESIZE resize;
    stbir_resize_init(&resize, in, subWidth, subHeight, static_cast<int>(stride), out, width, height, width * 4,
                      STBIR_RGBA, STBIR_TYPE_UINT8_SRGB);
    stbir_set_edgemodes(&resize, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP);
    if (!stbir_set_input_subrect(&resize, (u0 - cx0) / subWidth, (v0 - cy0) / subHeight, (u1 - cx0) / subWidth,
                                 (v1 - cy0) / subHeight))
        return false;
    // Bands of output rows (the library's splits), each about a slice of pixels read and
    // written, with the cancel check between them.
    const int64_t work = static_cast<int64_t>(subWidth) * subHeight + static_cast<int64_t>(width) * height;
    const int wanted = static_cast<int>(std::clamp<int64_t>((work + kSlicePixels - 1) / kSlicePixels, 1, kMaxBands));
    const int bands = stbir_build_samplers_with_splits(&resize, std::min(wanted, std::max(1, height / 8)));
    if (bands < 1) return false;
    const std::vector<int> starts = callStarts(resize, bands);
    bool ok = true;
    for (size_t i = 0; i < starts.size() && ok; ++i) {
        const int next = i + 1 < starts.size() ? starts[i + 1] : bands;
        ok = stbir_resize_extended_split(&resize, starts[i], next - starts[i]) != 0;
        if (ok && next < bands && cancel && cancel()) ok = false;
    }
    stbir_free_samplers(&resize);
    return ok;
}

}  // namespace quirra::pictures
