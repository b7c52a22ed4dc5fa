// The records an instance and the render worker trade: a bitmap asked for, the bitmap made,
// and the check a render asks at its pause points.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quirra {

// A rasterised page region: 8-bit, four channels, colour premultiplied by alpha, rows top to
// bottom without padding.
struct PageBitmap {
    int width = 0;
    int height = 0;
    bool bgra = false;  // byte order B, G, R, A when true, else R, G, B, A
    std::vector<uint8_t> pixels;
};

// Asked at a render's pause points; true abandons the render. May be empty.
using CancelCheck = std::function<bool()>;

// One bitmap an instance wants rasterised.
struct RenderRequest {
    int generation = 0;
    int page = 0;
    int kind = 0;  // 0 preview, 1 detail
    int width = 0;
    int height = 0;
    float cropLeft = 0.f, cropTop = 0.f, cropRight = 1.f, cropBottom = 1.f;
    bool transparent = false;
    int priority = 0;
    // A preview asked for together with a detail of the whole page: that detail's size, so that
    // a document whose decoding costs nearly the same at any size can make both from one
    // decode. 0 when none; a hint that is no part of the request's identity.
    int detailWidth = 0;
    int detailHeight = 0;

    // Same request: every field but the priority and the detail hint (a NaN crop never matches).
    bool sameAs(const RenderRequest& o) const {
        return generation == o.generation && page == o.page && kind == o.kind && width == o.width &&
               height == o.height && cropLeft == o.cropLeft && cropTop == o.cropTop && cropRight == o.cropRight &&
               cropBottom == o.cropBottom && transparent == o.transparent;
    }
};

// One finished or failed request.
struct RenderResult {
    RenderRequest key;  // the request; its priority means nothing here
    PageBitmap bitmap;  // no pixels when failed
    bool trimFound = false;
    float trimX0 = 0.f, trimY0 = 0.f, trimX1 = 1.f, trimY1 = 1.f;
    bool failed = false;
    // Failed because the render ran past its time or memory limits, or ended the process that
    // drew it: the page is shown as too complex rather than as broken.
    bool tooComplex = false;
};

}  // namespace quirra
