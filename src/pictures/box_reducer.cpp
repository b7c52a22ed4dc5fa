/*
 * Shrinks decoded pictures by whole boxes of pixels, averaging colour in linear light so that
 * blends keep their brightness, with alpha as the weight. One reducer takes rows from top to
 * bottom and turns each finished band into one output row; the other holds sums for the whole
 * output and converts them at the end. Both keep a pointer to the caller's picture from start on,
 * so it must outlive the work, and both read the same lookup tables. Rows go in by filling the row
 * pointer and then committing it, before a finishing call closes what is left.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

// sRGB bytes to 16-bit linear light, and 16-bit linear light back to the nearest sRGB byte.
struct SrgbTables {
    uint16_t toLinear[256];
    uint8_t toSrgb[65536];

    // Neighbouring bytes lie at least about 20 steps apart in the 16-bit scale (byte 1 becomes
    // 20), so a byte sent through both tables comes back unchanged and a flat opaque area keeps
    // its exact colour.
    SrgbTables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            toLinear[i] = static_cast<uint16_t>(std::lround(l * 65535.0));
        }
        for (int i = 0; i < 65536; ++i) {
            const double l = i / 65535.0;
            const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
            toSrgb[i] = static_cast<uint8_t>(std::clamp(std::lround(c * 255.0), 0L, 255L));
        }
    }
};

// Built on the first call and shared from then on; the language makes concurrent first callers
// wait until it is complete.
const SrgbTables& tables() {
    static const SrgbTables t;
    return t;
}

}  // namespace

int boxFactor(double reduce) {
    // Written as a negation so that NaN also gives 1. From 4 up, half the ask is cut to a whole
    // number: 7.9 gives 3, which leaves about 2.6 decoded pixels per output pixel.
    if (!(reduce >= 4.0)) return 1;
    return static_cast<int>(std::min(reduce / 2.0, 65536.0));
}

bool Reduced::covers(double rx0, double ry0, double rx1, double ry1) const {
    // Slack for rounding in the caller's coordinates, so an edge off by a hair does not count as
    // uncovered.
    constexpr double e = 0.01;
    return width > 0 && height > 0 && rx0 >= x0 - e && ry0 >= y0 - e && rx1 <= x1() + e && ry1 <= y1() + e;
}

bool BoxReducer::start(int width, int height, int bx, int by, Reduced& out) {
    out_ = &out;
    width_ = width;
    height_ = height;
    bx_ = std::max(1, bx);
    by_ = std::max(1, by);
    rows_ = bandRows_ = 0;
    // Rounded up, so a remainder gets a narrower box of its own: width 10 with boxes of 4 gives 3
    // columns, the last covering 2 pixels.
    outWidth_ = (width + bx_ - 1) / bx_;
    const int outHeight = (height + by_ - 1) / by_;
    out.width = outWidth_;
    out.height = outHeight;
    out.scaleX = bx_;
    out.scaleY = by_;
    out.partial = false;
    try {
        out.pixels = takeBuffer(static_cast<size_t>(outWidth_) * static_cast<size_t>(outHeight) * 4, true);
        if (bx_ > 1 || by_ > 1) {
            row_.assign(static_cast<size_t>(width) * 4, 0);
            sums_.assign(static_cast<size_t>(outWidth_) * 4, 0);
        }
    } catch (const std::bad_alloc&) {
        out.pixels = std::vector<uint8_t>();
        return false;
    }
    // Builds the tables before the first row arrives, so no row has to wait for them.
    if (bx_ > 1 || by_ > 1) tables();
    return true;
}

uint8_t* BoxReducer::row() {
    if (bx_ == 1 && by_ == 1) {
        // Once the last row is committed the count equals the height; the clamp keeps the pointer
        // inside the picture.
        const int y = std::min(rows_, height_ - 1);
        return out_->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
    }
    return row_.data();
}

void BoxReducer::commit(bool present) {
    if (rows_ >= height_) return;
    if (bx_ == 1 && by_ == 1) {
        // The decoder may have written part of this row straight into the picture, so it is wiped.
        if (!present) std::memset(row(), 0, static_cast<size_t>(width_) * 4);
        ++rows_;
        return;
    }
    // An absent row adds nothing to the sums but still counts in the band, which lowers the
    // averaged alpha.
    if (present) {
        const uint16_t* lin = tables().toLinear;
        const uint8_t* p = row_.data();
        uint64_t* s = sums_.data();
        for (int x = 0; x < width_;) {
            const int end = std::min(width_, x + bx_);
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (; x < end; ++x, p += 4) {
                const uint32_t alpha = p[3];
                if (alpha == 0) continue;
                r += uint64_t{lin[p[0]]} * alpha;
                g += uint64_t{lin[p[1]]} * alpha;
                b += uint64_t{lin[p[2]]} * alpha;
                a += alpha;
            }
            s[0] += r;
            s[1] += g;
            s[2] += b;
            s[3] += a;
            s += 4;
        }
    }
    ++rows_;
    // Height 10 with boxes of 4 flushes after rows 4, 8 and 10.
    if (++bandRows_ == by_ || rows_ == height_) flush();
}

void BoxReducer::finish() {
    if (bx_ == 1 && by_ == 1) return;
    // Only a decode that stopped inside a band gets here with rows pending, since commit flushes
    // at the last row itself.
    if (bandRows_ > 0) flush();
}

void BoxReducer::finishMissing(Reduced& out) {
    if (rows_ < height_) out.partial = true;
    if (bx_ == 1 && by_ == 1) {
        rows_ = height_;  // the picture starts clear
        return;
    }
    while (rows_ < height_) commit(false);
    finish();
}

void BoxReducer::flush() {
    const uint8_t* srgb = tables().toSrgb;
    // The row count has already moved past the band, hence the minus one: with boxes of 4, a count
    // of 8 gives output row 1, and a short last band ending at 10 gives row 2.
    const int outY = (rows_ - 1) / by_;
    uint8_t* o = out_->pixels.data() + static_cast<size_t>(outY) * static_cast<size_t>(outWidth_) * 4;
    uint64_t* s = sums_.data();
    for (int ox = 0; ox < outWidth_; ++ox, o += 4, s += 4) {
        const uint64_t boxWidth = static_cast<uint64_t>(std::min(bx_, width_ - ox * bx_));
        const uint64_t n = boxWidth * static_cast<uint64_t>(bandRows_);  // missing rows count as clear
        const uint64_t a = s[3];
        // A box without any alpha is left as the buffer was, which also avoids dividing by zero.
        if (a != 0) {
            // Colour is divided by the alpha sum, so clear pixels do not darken it. Opaque black
            // beside opaque white gives 32768, which is byte 188 rather than 128. The quotient
            // cannot pass 65535, the table's last index.
            o[0] = srgb[(s[0] + a / 2) / a];
            o[1] = srgb[(s[1] + a / 2) / a];
            o[2] = srgb[(s[2] + a / 2) / a];
            // Alpha is divided by the pixel count instead: one opaque pixel in a box of four gives
            // (255 + 2) / 4 = 64.
            o[3] = static_cast<uint8_t>((a + n / 2) / n);
        }
        s[0] = s[1] = s[2] = s[3] = 0;
    }
    bandRows_ = 0;
}

// ---- pixels in any order --------------------------------------------------------------------

bool BoxGrid::start(int width, int height, int bx, int by, int64_t maxBytes, Reduced& out) {
    out_ = &out;
    width_ = width;
    height_ = height;
    bx_ = std::max(1, bx);
    by_ = std::max(1, by);
    const int outWidth = (width + bx_ - 1) / bx_, outHeight = (height + by_ - 1) / by_;
    out.width = outWidth;
    out.height = outHeight;
    out.scaleX = bx_;
    out.scaleY = by_;
    out.partial = false;
    const int64_t count = int64_t{outWidth} * outHeight * 4;
    const bool boxes = bx_ > 1 || by_ > 1;
    // One pixel adds at most 65535 x 255 = 16711425 to a sum; 257 of them make 4294836225, which
    // still fits in 32 bits, and 258 would not.
    const bool small = int64_t{bx_} * by_ <= 257;
    // The count already includes four channels, so the sums cost 16 or 32 bytes per output pixel.
    // The limit is tested before anything is allocated.
    if (boxes && count * (small ? 4 : 8) > maxBytes) return false;
    try {
        out.pixels = takeBuffer(static_cast<size_t>(count), true);
        if (boxes && small) small_.assign(static_cast<size_t>(count), 0);
        if (boxes && !small) large_.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        out.pixels = std::vector<uint8_t>();
        // Either allocation may be the one that failed, so whatever was obtained is given back.
        small_ = std::vector<uint32_t>();
        large_ = std::vector<uint64_t>();
        return false;
    }
    if (boxes) tables();
    return true;
}

int64_t BoxGrid::bytes() const {
    return static_cast<int64_t>(small_.size() * sizeof(uint32_t) + large_.size() * sizeof(uint64_t));
}

// Adds each pixel to the box it falls in, whatever the order of calls. The step is in input
// pixels, so neighbours in the run may land in the same box or skip several.
template <typename Sum>
void BoxGrid::addTo(std::vector<Sum>& sums, int y, int x, int step, const uint8_t* p, int count) {
    const uint16_t* lin = tables().toLinear;
    Sum* row = sums.data() + static_cast<size_t>(y / by_) * static_cast<size_t>((width_ + bx_ - 1) / bx_) * 4;
    for (int i = 0; i < count; ++i, x += step, p += 4) {
        const uint32_t alpha = p[3];
        if (alpha == 0) continue;
        Sum* s = row + static_cast<size_t>(x / bx_) * 4;
        s[0] += static_cast<Sum>(uint32_t{lin[p[0]]} * alpha);
        s[1] += static_cast<Sum>(uint32_t{lin[p[1]]} * alpha);
        s[2] += static_cast<Sum>(uint32_t{lin[p[2]]} * alpha);
        s[3] += static_cast<Sum>(alpha);
    }
}

// Whichever sum vector is filled selects the mode, and both empty means boxes of 1 x 1. Only the
// row is checked here: the caller keeps every column within the width.
void BoxGrid::add(int y, int x, int step, const uint8_t* pixels, int count) {
    if (y < 0 || y >= height_ || count < 1) return;
    if (!small_.empty()) return addTo(small_, y, x, step, pixels, count);
    if (!large_.empty()) return addTo(large_, y, x, step, pixels, count);
    uint8_t* row = out_->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
    for (int i = 0; i < count; ++i, x += step, pixels += 4) std::memcpy(row + static_cast<size_t>(x) * 4, pixels, 4);
}

template <typename Sum>
void BoxGrid::finishFrom(std::vector<Sum>& sums) {
    const uint8_t* srgb = tables().toSrgb;
    const int outWidth = (width_ + bx_ - 1) / bx_, outHeight = (height_ + by_ - 1) / by_;
    uint8_t* o = out_->pixels.data();
    const Sum* s = sums.data();
    for (int oy = 0; oy < outHeight; ++oy) {
        // Box sizes come from the picture's dimensions, not from what was added, so pixels that
        // never came count as clear.
        const uint64_t boxHeight = static_cast<uint64_t>(std::min(by_, height_ - oy * by_));
        for (int ox = 0; ox < outWidth; ++ox, o += 4, s += 4) {
            const uint64_t boxWidth = static_cast<uint64_t>(std::min(bx_, width_ - ox * bx_));
            const uint64_t n = boxWidth * boxHeight;
            const uint64_t a = s[3];
            if (a != 0) {
                o[0] = srgb[(uint64_t{s[0]} + a / 2) / a];
                o[1] = srgb[(uint64_t{s[1]} + a / 2) / a];
                o[2] = srgb[(uint64_t{s[2]} + a / 2) / a];
                o[3] = static_cast<uint8_t>((a + n / 2) / n);
            }
        }
    }
    // Assigning a fresh vector frees the memory, which clearing would keep, and leaves a second
    // finish with nothing to do.
    sums = std::vector<Sum>();
}

void BoxGrid::finish() {
    if (!small_.empty()) finishFrom(small_);
    if (!large_.empty()) finishFrom(large_);
}

}  // namespace quirra::pictures
